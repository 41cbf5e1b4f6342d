#pragma once

#include <QList>
#include <QString>

#include <cstdint>

// The handheld link: the operations of the device components, each with the
// result its callers rely on. Every operation but deviceInfo() and
// disconnect() waits at most its time-out for the handheld to answer and
// answers false when it does not; the time-out is how long the handheld may
// stay silent, not a cap on the operation's whole length.
//
// Handheld paths are written as on the handheld ("\Tavelmond\Embarque\x.exe"),
// desktop paths as on this platform.
namespace toolkit::device {

// A file's attributes as the handheld reports them.
enum Attribute : unsigned {
    ReadOnly = 0x1,
    Hidden = 0x2,
    Directory = 0x10,
    Archive = 0x20,
};
using Attributes = unsigned;

struct FileInfo
{
    QString fileName; // the bare name, without folder
    Attributes attributes = 0;
    std::int64_t size = 0;
};

struct DeviceInfo
{
    bool read = false; // the handheld answered; else nothing below is known
    bool hasStorageVolume = false; // "\Storage\mxip_initdb.vol" exists
};

struct FindRequest
{
    QString filter = QStringLiteral("*.xml");
    Attributes attributes = Archive; // every asked attribute must be set on a match
    QString directory; // handheld folder
    bool recurse = false;
};

// How the last operation of a link ended. A false answer alone cannot tell a
// handheld that said no from one that failed or fell silent, and only the
// first leaves its files as they were.
enum class Answer {
    Done, // the operation did what was asked (it answered true)
    Refused, // the handheld said no: a file missing, in use, or in the way of one that may not replace it
    Failed, // the handheld or its mount reported an error: the call may have done part of its work
    NoAnswer, // given up at its time-out, or not started while one given up is still inside: it may yet land
};

// Whether a copy or a move may take the place of a file at its target.
// Overwrite::No looks the target's name up, without regard to case, right
// before the file takes its name, on every mount (a mount may accept a
// no-replace rename and replace all the same): any answer but "absent" fails
// the operation with nothing replaced.
enum class Overwrite { Yes, No };

// Time-outs of the three components, in milliseconds.
struct Timeouts
{
    int connect = 5000; // cdiPalm
    int find = 500; // cffArquivo
    int copy = 5000; // cfoCopia
};

class Link
{
public:
    virtual ~Link() = default;

    // cdiPalm
    virtual bool connect() = 0; // true when the handheld answered
    virtual DeviceInfo deviceInfo() = 0; // only after a successful connect()
    virtual void disconnect() = 0;

    // cffArquivo.Execute: true with every match when the folder could be
    // read, also when it is missing or holds no match; false when no
    // connection can be opened or the folder (or a matching entry's
    // attributes) could not be read, with no files: a listing that failed
    // is never an empty folder.
    virtual bool findFiles(const FindRequest &request, QList<FileInfo> &files) = 0;

    // cfoCopia.Execute, one call per operation.
    // Never over a file: false when one is there by any spelling.
    virtual bool copyOnDevice(const QString &source, const QString &target) = 0;
    // False when the file is missing or in use.
    virtual bool deleteOnDevice(const QString &path) = 0;
    // Copies source over target and deletes source; true when the copy was
    // made, unless the source's delete did not answer (it may land later).
    virtual bool moveOnDevice(const QString &source, const QString &target, Overwrite overwrite = Overwrite::Yes) = 0;
    virtual bool copyToDesktop(const QString &deviceSource, const QString &desktopTarget) = 0;
    virtual bool copyFromDesktop(
        const QString &desktopSource, const QString &deviceTarget, Overwrite overwrite = Overwrite::Yes)
        = 0;

    // How the last operation ended (deviceInfo() tells its own by `read`).
    virtual Answer lastAnswer() const = 0;
    // Why the last operation did not answer true, for the user; empty when it
    // did. Failed, and Refused where a system call said no: the system's
    // message for its error (in the language of the system's messages). A
    // refusal of the handheld's own rules, or an answer that never came: a
    // text that says which (noAnswerReason(), stillInsideReason()).
    virtual QString lastReason() const = 0;
};

// The system's message for an error number, in the language of the system's
// messages under the program's regional setting.
QString systemReason(int error);
// The reasons of a call given up at its time-out, and of one refused at once
// because a call given up earlier is still inside the mount.
QString noAnswerReason();
QString stillInsideReason();
// What the handheld refused where no system call said no, or why it could not
// be reached where none failed.
enum class Refusal {
    Running, // the file of a collector that runs (its marker is fresh)
    InTheWay, // a file by that name is where a copy that may not replace one goes
    NotAHandheldPath, // a component that could leave its folder ("..", ".")
    NotAFile, // a folder or a link where a file was asked for
    SameFile, // a move onto the file itself
    NoDesktopFile, // no desktop file named
    NotConnected, // the mount folder is missing or empty: no handheld there
};
QString refusalReason(Refusal refusal);

// A call given up at its time-out may still be inside the mount, and a
// stalled mount may yet carry it out (a rename, a delete). Until every such
// call has returned, no call starts: every operation of every link of this
// program answers false at once, and afterwards they work again.
bool givenUpCallInside();
// Waits at most timeoutMs for those calls to return; true when none is left.
bool waitForGivenUpCalls(int timeoutMs);

} // namespace toolkit::device
