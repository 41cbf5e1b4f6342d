// One table over every step of both exports and both imports: a device
// operation that fails or stalls, or a file write that meets a read-only
// exchange folder, a full disk or a file-size limit, at exactly that step.
// Whatever the step, no bale record is lost, the exchange folder's file is
// the former one or the complete new one, no temporary stays but those the
// run keeps, and the user sees the boxes of that failure.
#include "mountcalls.h"
#include "runsfixture.h"
#include "writefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>

#include <sys/mount.h>

using namespace testsupport;
using sincronizador::WorkflowId;
using toolkit::device::FaultyLink;
using toolkit::device::Operation;
using When = testsupport::ArmingLink::When;

namespace {

const QString pronto = QStringLiteral("Pronto!");
const QString semDispositivo = QStringLiteral("Atenção!!! Não foi possível localizar o dispositivo móvel.");
const QString atencao3 = QStringLiteral("Atenção!!!");
const QString atencao2 = QStringLiteral("Atenção!!");
const QString falhaBackup = QStringLiteral("Atenção!! Falha ao gerar um backup do arquivo no dispositivo.");
const QString falhaCopia = QStringLiteral("Atenção!! Falha ao copiar o arquivo");
const QString falhaGerar = QStringLiteral("Atenção!! Falha ao gerar o arquivo");
const QString LfCr = QStringLiteral("\n\r");

// The system's message for an error, as the boxes quote it.
QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
const QString semResposta = QStringLiteral("O dispositivo móvel não respondeu dentro do tempo limite");

// A failure box's last line: the one that says why.
QString reasonLine(const QString &boxText)
{
    return boxText.section(LfCr, -1);
}

enum class Kind { Device, ReadOnly, FullDisk, SizeLimit };

const char *kindName(Kind k)
{
    switch (k) {
    case Kind::Device:
        return "Device";
    case Kind::ReadOnly:
        return "ReadOnlyFolder";
    case Kind::FullDisk:
        return "FullDisk";
    case Kind::SizeLimit:
        return "FileSizeLimit";
    }
    return "";
}

struct Fault
{
    Operation op;
    int n;
    FaultyLink::Fault fault = FaultyLink::Fault::Fail;
};

struct Row
{
    std::string name;
    WorkflowId id;
    bool present = true; // the handheld holds its exchange file
    Kind kind = Kind::Device;
    QList<Fault> device; // Device: the calls that fail
    Operation armAt = Operation::Connect; // write faults: armed at this call
    int armN = 1;
    When when = When::Before;
    QStringList boxes; // after the confirmation
    bool newExchangeFile = false;
    QStringList keptTemporaries; // prefixes of the temporaries the run keeps
    bool backupAfter = false; // the handheld backup is left (a delete or a put-back failed)
    QString boxNames; // a pattern of the file name the last box names, with the reason after it
};

void PrintTo(const Row &r, std::ostream *os)
{
    *os << r.name;
}

const char *workflowName(WorkflowId id)
{
    switch (id) {
    case sincronizador::ShippingExport:
        return "ShippingExport";
    case sincronizador::ShippingImport:
        return "ShippingImport";
    case sincronizador::BlockingExport:
        return "BlockingExport";
    default:
        return "BlockingImport";
    }
}

QString officeFixture(WorkflowId id)
{
    return QStringLiteral("%1_%2_escritorio.xml")
        .arg(isShipping(id) ? QStringLiteral("embarcados") : QStringLiteral("emblocados"),
            isImport(id) ? QStringLiteral("importacao") : QStringLiteral("exportacao"));
}

QString handheldFixture(WorkflowId id)
{
    return QString(officeFixture(id)).replace(QStringLiteral("escritorio"), QStringLiteral("coletor"));
}

QList<Row> rows()
{
    QList<Row> out;
    const WorkflowId all[] = { sincronizador::ShippingExport, sincronizador::ShippingImport,
        sincronizador::BlockingExport, sincronizador::BlockingImport };
    for (const WorkflowId id : all) {
        const bool import = isImport(id);
        const std::string w = workflowName(id);
        auto device = [&](const std::string &what, QList<Fault> faults, QStringList boxes, bool newFile = false,
                          QStringList kept = {}, bool present = true) {
            Row r { w + "_" + what, id, present, Kind::Device, std::move(faults) };
            r.boxes = std::move(boxes);
            r.newExchangeFile = newFile;
            r.keptTemporaries = std::move(kept);
            out.append(r);
        };
        const bool success = import; // a run that ends well writes the exchange folder's file only in an import

        // The opening, the same in every run.
        device("Connect", { { Operation::Connect, 1 } }, { semDispositivo });
        // A handheld that cannot be read is no handheld without the storage
        // volume, and a program that cannot be copied is not tested: both stop.
        device("DeviceInfo", { { Operation::DeviceInfo, 1 } }, { atencao2 });
        device("Disconnect", { { Operation::Disconnect, 1 } }, { pronto }, success);
        device("CopyProgramToTestCopy", { { Operation::CopyOnDevice, 1 } }, { atencao2 });
        device("DeleteProgram", { { Operation::DeleteOnDevice, 1 } }, { atencao2 });
        device("CopyTestCopyBack", { { Operation::CopyOnDevice, 2 } }, { atencao3, pronto }, success);
        device("DeleteTestCopy", { { Operation::DeleteOnDevice, 2 } }, { pronto }, success);
        device("FindFiles", { { Operation::FindFiles, 1 } }, { atencao2 });
        device("FindFiles_Stall", { { Operation::FindFiles, 1, FaultyLink::Fault::Stall } }, { atencao2 });

        // The run's own steps.
        const QStringList kept
            = import ? QStringList { QString(sincronizador::workflows()[id].temporaryPrefixes[1]) } : QStringList {};
        device("CopyHandheldFileToDesktop", { { Operation::CopyToDesktop, 1 } }, { atencao3 }, false, kept);
        device("CopyHandheldFileToDesktop_Stall", { { Operation::CopyToDesktop, 1, FaultyLink::Fault::Stall } },
            { atencao3 }, false, kept);
        device("MoveToBackup", { { Operation::MoveOnDevice, 1 } }, { falhaBackup });
        device("MoveToBackup_Stall", { { Operation::MoveOnDevice, 1, FaultyLink::Fault::Stall } }, { falhaBackup });
        // An import first leaves its token on the handheld: the new file is its second copy there.
        const int newFileCopy = import ? 2 : 1;
        device("CopyNewFileToHandheld", { { Operation::CopyFromDesktop, newFileCopy } }, { falhaCopia });
        device("CopyNewFileToHandheld_Stall", { { Operation::CopyFromDesktop, newFileCopy, FaultyLink::Fault::Stall } },
            { falhaCopia });
        // While the backup stays, so does the import's journal that tells what it holds.
        const QStringList journal = import
            ? QStringList { QFileInfo(sincronizador::workflows()[id].exchangeFile).completeBaseName()
                  + QLatin1Char('.') }
            : QStringList {};
        device("CopyNewFileToHandheld_PutBackFails",
            { { Operation::CopyFromDesktop, newFileCopy }, { Operation::MoveOnDevice, 2 } }, { falhaCopia, atencao2 },
            false, journal);
        out.last().backupAfter = true;
        device("DeleteBackup", { { Operation::DeleteOnDevice, 3 } }, { pronto }, success, journal);
        out.last().backupAfter = true;
        if (!import) {
            device("NoHandheldFile_CopyNewFileToHandheld", { { Operation::CopyFromDesktop, 1 } }, { falhaCopia }, false,
                {}, false);
        }

        // The file writes, each met by every kind of write fault.
        for (const Kind kind : { Kind::ReadOnly, Kind::FullDisk, Kind::SizeLimit }) {
            auto write = [&](const std::string &what, Operation op, int n, When when, QStringList boxes,
                             QStringList keep = {}, bool present = true) {
                Row r { w + "_" + what + "_" + kindName(kind), id, present, kind };
                r.armAt = op;
                r.armN = n;
                r.when = when;
                r.boxes = std::move(boxes);
                r.keptTemporaries = std::move(keep);
                out.append(r);
            };
            if (!import) {
                write("WriteHandheldCopy", Operation::CopyToDesktop, 1, When::Before, { atencao3 });
                write("WriteNewFile", Operation::MoveOnDevice, 1, When::After, { falhaGerar });
                // After the search for the writer's partial files.
                // After the searches for the writer's partial files and for import tokens.
                write("NoHandheldFile_WriteNewFile", Operation::FindFiles, 3, When::After, { falhaGerar }, {}, false);
            } else {
                write("WriteRepositoryCopy", Operation::FindFiles, 3, When::After, { atencao3 });
                write("WriteDeviceCopy", Operation::CopyToDesktop, 1, When::Before, { atencao3 }, kept);
                // The journal is the next file written after the device copy
                // and the import's token on the handheld: one that cannot be
                // written stops the import, naming it. (A folder made
                // read-only keeps the temporaries too: nothing can be deleted there.)
                write("WriteJournal", Operation::CopyFromDesktop, 1, When::After, { atencao2 },
                    kind == Kind::ReadOnly ? sincronizador::workflows()[id].temporaryPrefixes : QStringList {});
                out.last().boxNames = QRegularExpression::escape(
                                          QFileInfo(sincronizador::workflows()[id].exchangeFile).completeBaseName())
                    + QStringLiteral("\\.[0-9a-f]{16}\\.diario");
                write("WriteReturnFile", Operation::MoveOnDevice, 1, When::After, { falhaGerar });
                write("WriteExchangeFile", Operation::CopyFromDesktop, 2, When::After, { falhaGerar });
            }
        }
    }
    return out;
}

// The exchange folder's new file after an import that went well.
QByteArray importedFile(WorkflowId id)
{
    static std::map<int, QByteArray> done;
    auto it = done.find(id);
    if (it != done.end())
        return it->second;
    RunsFixture clean;
    writeBytes(clean.exchangeFile(id), fixture(officeFixture(id)));
    writeBytes(clean.handheldFile(id), fixture(handheldFixture(id)));
    EXPECT_EQ(clean.run(id), QStringList { pronto });
    return done[id] = readBytes(clean.exchangeFile(id));
}

class FaultTable : public ::testing::TestWithParam<Row>
{
};

TEST_P(FaultTable, losesNoRecordAndLeavesTheExchangeFileWhole)
{
    const Row &row = GetParam();
    const bool shipping = isShipping(row.id);
    const bool child = qEnvironmentVariableIsSet("GIN_RUNS_FAULT_CHILD");
    if (row.kind == Kind::SizeLimit && !child) {
        // The limit holds for the whole process: the run happens in a child.
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        QString output;
        EXPECT_TRUE(runTestInChild(QString::fromStdString(std::string(info->test_suite_name()) + "." + info->name()),
            { QStringLiteral("GIN_RUNS_FAULT_CHILD=1") }, &output))
            << output.toStdString();
        return;
    }

    // The exchange folder is a small file system of its own for the faults
    // of a disk: it can be filled up or made read-only at one step.
    QTemporaryDir base;
    const QString folder = base.filePath(QStringLiteral("troca"));
    QDir().mkpath(folder);
    std::unique_ptr<SmallFileSystem> fs;
    if (row.kind == Kind::ReadOnly || row.kind == Kind::FullDisk) {
        fs = std::make_unique<SmallFileSystem>(folder, 4 * 1024 * 1024);
        if (!fs->mounted())
            GTEST_SKIP() << fs->why().toStdString();
    }
    auto remount = [&](unsigned long flags) {
        ASSERT_EQ(::mount("tmpfs", folder.toLocal8Bit().constData(), "tmpfs", MS_REMOUNT | flags, nullptr), 0)
            << std::strerror(errno);
    };

    const QByteArray newFile = row.newExchangeFile ? importedFile(row.id) : QByteArray();
    {
        RunsFixture f(folder);
        const QByteArray office = fixture(officeFixture(row.id));
        const QByteArray handheld = fixture(handheldFixture(row.id));
        writeBytes(f.exchangeFile(row.id), office);
        if (row.present)
            writeBytes(f.handheldFile(row.id), handheld);

        for (const Fault &d : row.device)
            f.faulty->inject(d.op, d.n, d.fault);
        switch (row.kind) {
        case Kind::Device:
            break;
        case Kind::ReadOnly:
            f.arming->armAt(
                row.armAt, row.armN, row.when, [&] { remount(MS_RDONLY); }, [&] { remount(0); });
            break;
        case Kind::FullDisk:
            f.arming->armAt(
                row.armAt, row.armN, row.when, [&] { ASSERT_TRUE(fs->leaveFreePages(0)); },
                [&] { fs->removeFiller(); });
            break;
        case Kind::SizeLimit:
            f.arming->armAt(
                row.armAt, row.armN, row.when, [] { setFileSizeLimit(64); }, [] { liftFileSizeLimit(); });
            break;
        }

        const QStringList boxes = f.run(row.id);
        // Whatever was armed is lifted before anything is looked at.
        if (row.kind == Kind::ReadOnly)
            remount(0);
        if (row.kind == Kind::FullDisk)
            fs->removeFiller();
        if (row.kind == Kind::SizeLimit)
            liftFileSizeLimit();
        if (row.kind != Kind::Device) {
            EXPECT_TRUE(f.arming->armed()) << "the fault never came";
        }

        // The boxes of that failure, each ending with the line that says why:
        // the faulty link's own failure (an I/O error) or silence, or the
        // error the exchange folder's file system gave the write. The
        // journal's box names its reason beside the journal's path instead.
        EXPECT_EQ(boxes, row.boxes);
        for (const RunsFixture::Box &shown : f.shown) {
            if (shown.box.icon != toolkit::ui::Icon::Warning || shown.box.caption == semDispositivo
                || !row.boxNames.isEmpty())
                continue;
            const QString line = reasonLine(shown.box.text);
            switch (row.kind) {
            case Kind::Device:
                EXPECT_EQ(line,
                    QStringLiteral("Motivo: ")
                        + (row.device.first().fault == FaultyLink::Fault::Stall ? semResposta : systemMessage(EIO)))
                    << shown.box.text.toStdString();
                break;
            case Kind::ReadOnly:
            case Kind::FullDisk:
            case Kind::SizeLimit: {
                const int error = row.kind == Kind::ReadOnly ? EROFS : row.kind == Kind::FullDisk ? ENOSPC : EFBIG;
                EXPECT_TRUE(line.startsWith(QStringLiteral("Motivo: ")) && line.endsWith(systemMessage(error)))
                    << shown.box.text.toStdString();
                break;
            }
            }
        }
        if (!row.boxNames.isEmpty()) {
            const QString text = f.shown.last().box.text;
            const QRegularExpression named(
                QStringLiteral("\"%1/%2\": ([^\n]+)").arg(QRegularExpression::escape(folder), row.boxNames));
            EXPECT_TRUE(named.match(text).hasMatch()) << "the file and the reason: " << text.toStdString();
        }
        EXPECT_FALSE(f.window().processando());

        // The exchange folder's file: the former one or the complete new one.
        const QByteArray exchange = readBytes(f.exchangeFile(row.id));
        if (row.newExchangeFile)
            EXPECT_EQ(exchange, newFile);
        else
            EXPECT_EQ(exchange, office);

        // No temporary but those the run keeps.
        const QStringList stray = strayFiles(folder, { sincronizador::workflows()[row.id].exchangeFile });
        QStringList unexpected;
        for (const QString &name : stray) {
            bool keptByRun = false;
            for (const QString &prefix : row.keptTemporaries)
                keptByRun = keptByRun || name.startsWith(prefix);
            if (!keptByRun)
                unexpected << name;
        }
        EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(stray.size() - unexpected.size(), row.keptTemporaries.size());

        // On the handheld: nothing half-copied, only the files a run leaves.
        const sincronizador::Workflow &w = sincronizador::workflows()[row.id];
        const QSet<QString> allowed { w.exchangeFile, w.collector->backupFile, w.program.mid(1), w.testCopy.mid(1) };
        // An import's token stays beside the backup it goes with.
        const QRegularExpression token(
            QStringLiteral("^%1\\.[0-9a-f]{16}\\.importacao$")
                .arg(QRegularExpression::escape(QFileInfo(w.collector->backupFile).completeBaseName())));
        for (const QString &name : QDir(f.programFolder(row.id)).entryList(QDir::Files | QDir::Hidden))
            EXPECT_TRUE(allowed.contains(name) || (row.backupAfter && token.match(name).hasMatch()))
                << name.toStdString();

        // The handheld's file is there again (the new one or the former one),
        // unless its records had to stay in the backup.
        const bool putBackFailed = row.backupAfter && row.boxes.size() > 1;
        EXPECT_EQ(QFile::exists(f.handheldFile(row.id)), row.present && !putBackFailed);
        EXPECT_EQ(QFile::exists(f.backupFile(row.id)), row.backupAfter);
        if (row.present && !putBackFailed && row.boxes.last() != pronto) {
            EXPECT_EQ(readBytes(f.handheldFile(row.id)), handheld);
        }

        // Every bale record of the run: in the exchange folder's file, the
        // handheld's file or the handheld backup, with its statuses.
        if (row.present) {
            QMap<QString, QString> kept;
            for (const Record &r : recordsOf(f.handheldFile(row.id)) + recordsOf(f.backupFile(row.id)))
                kept.insert(keyOf(r, shipping) + QLatin1Char('#') + statusOf(r, shipping), QString());
            const QList<Record> before
                = readExchangeFile(QStringLiteral(FIXTURES_DIR "/sincronizador/runs/") + handheldFixture(row.id))
                      .records;
            for (const Record &r : before) {
                const QString key = keyOf(r, shipping);
                const QString status = statusOf(r, shipping);
                const bool onHandheld = kept.contains(key + QLatin1Char('#') + status);
                // A closed record leaves the handheld once the new exchange
                // file (compared whole above) holds its statuses, or, lacking
                // a match there, is dropped.
                const bool returned = row.newExchangeFile && status.endsWith(QLatin1Char('S'));
                EXPECT_TRUE(onHandheld || returned) << key.toStdString() << " " << status.toStdString();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryStep, FaultTable, ::testing::ValuesIn(rows()),
    [](const ::testing::TestParamInfo<Row> &info) { return info.param.name; });

// ---- the line that says why, at the real failure ----------------------------------------------

// What really goes wrong below the handheld's link at one step of a run.
enum class Cause {
    HandheldFull, // the handheld's file system has no room left
    MountError, // the mount answers the step's first call with an I/O error
};

// Where the handheld stands before the run.
enum class Before { File, BackupAlone, BothFiles };

struct ReasonRow
{
    const char *name;
    WorkflowId id;
    Cause cause;
    Operation at; // the cause comes just before this call, and goes at the next call
    int n;
    QString caption; // of the box that says why
    Before before = Before::File;
};

void PrintTo(const ReasonRow &r, std::ostream *os)
{
    *os << r.name;
}

class ReasonTable : public ::testing::TestWithParam<ReasonRow>
{
};

// Every failure box of the handheld's side: its last line names the error
// the file system really gave.
TEST_P(ReasonTable, endsTheBoxWithTheSystemsReason)
{
    const ReasonRow &row = GetParam();
    QTemporaryDir exchange;
    QTemporaryDir base;
    ASSERT_TRUE(exchange.isValid() && base.isValid());
    std::unique_ptr<SmallFileSystem> fs;
    if (row.cause == Cause::HandheldFull) {
        fs = std::make_unique<SmallFileSystem>(base.path(), 4 * 1024 * 1024);
        if (!fs->mounted())
            GTEST_SKIP() << fs->why().toStdString();
    }
    {
        RunsFixture f(exchange.path(), base.path());
        writeBytes(f.exchangeFile(row.id), fixture(officeFixture(row.id)));
        const QByteArray handheld = fixture(handheldFixture(row.id));
        if (row.before != Before::BackupAlone)
            writeBytes(f.handheldFile(row.id), handheld);
        if (row.before != Before::File) {
            // An earlier run's backup; beside the file, not byte for byte
            // the same, so that the two are joined.
            writeBytes(f.backupFile(row.id), row.before == Before::BothFiles ? handheld + '\n' : handheld);
        }
        std::unique_ptr<MountCalls> calls;
        bool errorGiven = false;
        if (row.cause == Cause::MountError)
            calls = std::make_unique<MountCalls>(QFile::encodeName(f.mountFolder()));
        f.arming->armAt(
            row.at, row.n, When::Before,
            [&] {
                if (row.cause == Cause::HandheldFull)
                    ASSERT_TRUE(fs->leaveFreePages(0));
                else
                    calls->inject(1, MountFault::Error);
            },
            [&] {
                if (row.cause == Cause::HandheldFull) {
                    fs->removeFiller();
                } else {
                    errorGiven = calls->given();
                    calls->restart();
                }
            });

        f.run(row.id);
        if (fs)
            fs->removeFiller();
        ASSERT_TRUE(f.arming->armed()) << "the cause never came";
        if (calls) {
            EXPECT_TRUE(errorGiven || calls->given());
        }
        qsizetype at = -1;
        for (qsizetype i = 0; i < f.shown.size() && at < 0; ++i)
            if (f.shown[i].box.caption == row.caption)
                at = i;
        ASSERT_GE(at, 0) << "no box " << row.caption.toStdString();
        const int error = row.cause == Cause::HandheldFull ? ENOSPC : EIO;
        EXPECT_EQ(reasonLine(f.shown[at].box.text), QStringLiteral("Motivo: ") + systemMessage(error))
            << f.shown[at].box.text.toStdString();
        EXPECT_FALSE(f.window().processando());
    }
}

INSTANTIATE_TEST_SUITE_P(Boxes, ReasonTable,
    ::testing::Values(
        // The running-program test.
        ReasonRow { "TestCopy_HandheldFull", sincronizador::BlockingExport, Cause::HandheldFull,
            Operation::CopyOnDevice, 1, atencao2 },
        ReasonRow { "ProgramRestore_HandheldFull", sincronizador::ShippingImport, Cause::HandheldFull,
            Operation::CopyOnDevice, 2, atencao3 },
        ReasonRow { "ProgramDelete_MountError", sincronizador::ShippingExport, Cause::MountError,
            Operation::DeleteOnDevice, 1, atencao2 },
        ReasonRow { "DeviceInfo_MountError", sincronizador::BlockingImport, Cause::MountError, Operation::DeviceInfo, 1,
            atencao2 },
        ReasonRow {
            "Search_MountError", sincronizador::ShippingImport, Cause::MountError, Operation::FindFiles, 1, atencao2 },
        // The copies each way and the backup's move.
        ReasonRow { "CopyFromHandheld_MountError", sincronizador::BlockingExport, Cause::MountError,
            Operation::CopyToDesktop, 1, atencao3 },
        ReasonRow { "BackupMove_HandheldFull", sincronizador::ShippingImport, Cause::HandheldFull,
            Operation::MoveOnDevice, 1, falhaBackup },
        ReasonRow { "BackupMove_MountError", sincronizador::BlockingExport, Cause::MountError, Operation::MoveOnDevice,
            1, falhaBackup },
        ReasonRow { "CopyToHandheld_HandheldFull", sincronizador::ShippingExport, Cause::HandheldFull,
            Operation::CopyFromDesktop, 1, falhaCopia },
        // An import's first copy to the handheld is its token; the return file follows.
        ReasonRow { "ImportToken_MountError", sincronizador::ShippingImport, Cause::MountError,
            Operation::CopyFromDesktop, 1, atencao2 },
        ReasonRow { "ReturnFile_HandheldFull", sincronizador::BlockingImport, Cause::HandheldFull,
            Operation::CopyFromDesktop, 2, falhaCopia },
        // What an earlier run left: the backup put back, or joined to the file beside it.
        ReasonRow { "BackupRestore_MountError", sincronizador::ShippingExport, Cause::MountError,
            Operation::MoveOnDevice, 1, atencao2, Before::BackupAlone },
        ReasonRow { "BackupJoinCopy_MountError", sincronizador::BlockingImport, Cause::MountError,
            Operation::CopyToDesktop, 1, atencao2, Before::BothFiles },
        ReasonRow { "BackupJoinWrite_HandheldFull", sincronizador::ShippingImport, Cause::HandheldFull,
            Operation::CopyFromDesktop, 1, atencao2, Before::BothFiles }),
    [](const ::testing::TestParamInfo<ReasonRow> &info) { return std::string(info.param.name); });

} // namespace
