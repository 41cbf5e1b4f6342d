#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>

// The four synchronisation runs of the main window differ only in these
// values; one shared algorithm runs each of them with its own.
namespace sincronizador {

struct Family;

// The collector application a run works with; the boxes that name the
// application or its exchange file are the same for its export and import.
struct Collector
{
    QString emptySetting; // box text when the exchange folder is not set
    QString missingFile; // box text when the exchange file is not in it
    QString programMissing; // first line when the program is not on the handheld
    QString programRunning; // first line when the program is running there
    QString programName; // the application's name in the texts that follow

    // Its exchange file's records, as the export and the import handle them.
    const Family &(*family)();
    QString backupFile; // the handheld's file while a run has it away
    QStringList refreshedFields; // all but the key and status fields: what an export refreshes
    QString mergeFailure; // box text when an exchange-folder record does not convert
};

struct Workflow
{
    enum class Kind { Export, Import };

    Kind kind;
    const Collector *collector;
    const char *button; // the button's component name
    QString exchangeFile;
    QStringList temporaryPrefixes; // one for an export; device copy, then exchange-folder copy for an import
    QString confirmationTitle;
    QString confirmationText;
    QString firstLogLine;
    QString folderWithStorage; // handheld program folder with the storage volume
    QString folderWithoutStorage; // and without it
    QString program; // appended to the program folder
    QString testCopy; // the running-program test's copy of it
};

enum WorkflowId { ShippingExport, ShippingImport, BlockingExport, BlockingImport, WorkflowCount };

const std::array<Workflow, WorkflowCount> &workflows();

// The lines of a multi-line box text, joined by line feed + carriage return.
QString joinLines(const QStringList &lines);

// "ddmmyyyyhhnnsszzz": the time stamp of the temporaries' names.
QString timeStamp(const QDateTime &when);

// The exchange folder with exactly one trailing separator.
QString folderPrefix(const QString &pastaDestino);

// The exchange folder followed directly by a separator and the file's name
// (a folder that ends in a separator gives two in a row, which the file
// system takes as one).
QString exchangePath(const QString &pastaDestino, const QString &fileName);

// What a run knows once its opening is over; the export or import that
// follows works from it.
struct RunContext
{
    const Workflow *workflow = nullptr;
    QString folderPrefix;
    QString exchangePath;
    QStringList temporaries; // in the order of the workflow's prefixes
    bool storage = false; // the handheld has the persistent storage volume
    QString deviceFolder;
    bool present = false; // the device folder holds the exchange file
    bool backupPresent = false; // and the handheld backup, left by an earlier run
    bool programTested = false; // the running-program test found the collector not running

    // Handheld paths of a file in the device folder.
    QString onDevice(const QString &fileName) const { return deviceFolder + QLatin1Char('\\') + fileName; }
};

} // namespace sincronizador
