// The four runs over a handheld mount whose file-system calls misbehave one
// at a time, below the link: the calls of a clean run are counted, and then,
// for every one of them, that call fails (an I/O error, a listing cut short,
// a full disk for a write) or, for a rename or an unlink, lands only after
// the run has given it up. Whatever the call, the run shows its success box
// only when it did its whole work, no record and no status is lost, the
// collector stays on the handheld, and the next clean run brings the folders
// to what two clean runs give. Then the same for the calls in the exchange
// folder and beside the settings file, from a clean start and from the states
// a run killed in a child process leaves there.
#include "mountcalls.h"
#include "runsfixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

using namespace testsupport;
using sincronizador::WorkflowId;

namespace {

const QString pronto = QStringLiteral("Pronto!");

QString fixturePath(WorkflowId id, const char *side)
{
    return QStringLiteral(FIXTURES_DIR "/sincronizador/runs/") + ownKindFixtureName(id, side);
}

QString programPath(const RunsFixture &f, WorkflowId id)
{
    return f.programFolder(id) + QLatin1Char('/') + sincronizador::workflows()[id].program.mid(1);
}

QString testCopyPath(const RunsFixture &f, WorkflowId id)
{
    return f.programFolder(id) + QLatin1Char('/') + sincronizador::workflows()[id].testCopy.mid(1);
}

// Returns the mode the mount gave the workflow's program (~0u for none).
unsigned layOut(RunsFixture &f, WorkflowId id)
{
    writeBytes(f.exchangeFile(id), fixture(ownKindFixtureName(id, "escritorio")));
    writeBytes(f.handheldFile(id), fixture(ownKindFixtureName(id, "coletor")));
    unsigned laid = ~0u;
    for (const WorkflowId each : { sincronizador::ShippingExport, sincronizador::BlockingExport }) {
        const unsigned mode = layProgram(programPath(f, each));
        if (programPath(f, each) == programPath(f, id))
            laid = mode;
    }
    return laid;
}

Snapshot snapshot(const RunsFixture &f, WorkflowId id)
{
    return snapshotOf(f.exchangeFile(id), f.handheldFile(id));
}

QStringList leftovers(const RunsFixture &f)
{
    return leftoversBelow({ f.mountFolder(), f.exchangeFolder() });
}

// What two clean runs of a workflow give, and the calls below the mount of the first.
struct CleanRuns
{
    QList<MountCall> calls;
    Snapshot once;
    Snapshot twice;
};

CleanRuns cleanRuns(WorkflowId id, const std::function<void(RunsFixture &)> &prepare = {})
{
    CleanRuns clean;
    RunsFixture f;
    layOut(f, id);
    if (prepare)
        prepare(f);
    MountCalls calls(QFile::encodeName(f.mountFolder()));
    const QStringList first = f.run(id);
    clean.calls = calls.calls();
    EXPECT_EQ(first, QStringList { pronto });
    clean.once = snapshot(f, id);
    EXPECT_EQ(f.run(id), QStringList { pronto });
    clean.twice = snapshot(f, id);
    EXPECT_TRUE(leftovers(f).isEmpty()) << leftovers(f).join(QLatin1Char(' ')).toStdString();
    return clean;
}

struct Row
{
    MountCall call;
    MountFault fault;
};

// faultsOf: the faults each call is tried with.
QList<Row> rowsOf(
    const QList<MountCall> &calls, QList<MountFault> (*faultsOf)(const QByteArray &function) = MountCalls::faultsFor)
{
    QList<Row> rows;
    for (const MountCall &call : calls)
        for (const MountFault fault : faultsOf(call.function))
            rows.append({ call, fault });
    return rows;
}

// base, in the call's path, reads "…".
std::string rowName(const Row &row, const QString &base)
{
    QString path = QString::fromLocal8Bit(row.call.path);
    path.replace(base, QStringLiteral("…"));
    return QStringLiteral("call %1 %2 %3: %4")
        .arg(row.call.n)
        .arg(QString::fromLatin1(row.call.function), path, QLatin1String(mountFaultName(row.fault)))
        .toStdString();
}

// Under the sanitizers a fixed spread of the rows serves: every call of the
// normal build's table is tried there.
bool inSpread(qsizetype i)
{
    return !underSanitizers() || i % 7 == 0;
}

// The first call of a clean run of this function on a path whose name ends
// so (and holds part); 0 when there is none.
int callOf(const QList<MountCall> &calls, const QList<QByteArray> &functions, const QString &ending,
    const QString &part = QString())
{
    for (const MountCall &call : calls) {
        const QString path = QString::fromLocal8Bit(call.path);
        if (functions.contains(call.function) && path.endsWith(ending) && path.contains(part))
            return call.n;
    }
    return 0;
}

// The call that, landing late, leaves the start.
int lateCallFor(Start start, WorkflowId id, const QList<MountCall> &calls)
{
    const sincronizador::Workflow &w = sincronizador::workflows()[id];
    switch (start) {
    case Start::Clean:
        return 0;
    case Start::BothFiles:
        return callOf(calls, { "rename", "renameat2" }, QStringLiteral(".tmp"),
            QLatin1Char('/') + w.exchangeFile + QLatin1Char('.'));
    case Start::BackupAlone:
        return callOf(calls, { "unlink" }, QLatin1Char('/') + w.exchangeFile);
    case Start::TestCopyAlone:
        return callOf(calls, { "unlink" }, QLatin1Char('/') + w.program.mid(1));
    }
    return 0;
}

// The last call of a run from the start that deals with what was left: the
// delete of the backup or of the test copy, and that of an import's token
// right after it. The calls after it are a clean run's.
int recoveryEnd(Start start, WorkflowId id, const QList<MountCall> &calls)
{
    const sincronizador::Workflow &w = sincronizador::workflows()[id];
    const int end = callOf(calls, { "unlink" },
        QLatin1Char('/') + (start == Start::TestCopyAlone ? w.testCopy.mid(1) : w.collector->backupFile));
    for (const MountCall &call : calls)
        if (call.n > end && call.function == "unlink")
            return call.path.endsWith(".importacao") ? call.n : end;
    return end;
}

class MountTable : public ::testing::TestWithParam<std::tuple<WorkflowId, Start>>
{
};

TEST_P(MountTable, aCallThatFailsOrAnswersLateCostsNoStatusNoCollectorAndNoLaterRun)
{
    const auto [id, start] = GetParam();
    // The start: a run whose one call lands late.
    int late = 0;
    if (start != Start::Clean) {
        late = lateCallFor(start, id, cleanRuns(id).calls);
        ASSERT_GT(late, 0) << "a clean run makes no such call";
    }
    const auto reach = [id = id, late](RunsFixture &f) {
        if (late == 0)
            return;
        MountCalls calls(QFile::encodeName(f.mountFolder()));
        calls.inject(late, MountFault::Late);
        EXPECT_NE(f.run(id), QStringList { pronto });
        ASSERT_TRUE(calls.given());
    };
    const CleanRuns clean = cleanRuns(id, reach);
    ASSERT_FALSE(HasFailure());
    // The opening, the running-program test, the search and the run's own steps.
    ASSERT_GE(clean.calls.size(), 100);
    EXPECT_TRUE(clean.once == clean.twice) << "a second clean run changes what the first gave";
    // From a state left behind only the calls that deal with it: the rest are
    // a clean run's, which the clean rows try.
    const int last = start == Start::Clean ? int(clean.calls.size()) : recoveryEnd(start, id, clean.calls);
    ASSERT_GT(last, 0);

    const QList<Row> rows = rowsOf(clean.calls.mid(0, last));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!inSpread(i))
            continue;
        const Row &row = rows[i];
        RunsFixture f;
        const unsigned laidMode = layOut(f, id);
        reach(f);
        ASSERT_FALSE(HasFatalFailure());
        SCOPED_TRACE(std::string(startName(start)) + ": " + rowName(row, f.mountFolder()));
        QStringList boxes;
        {
            MountCalls calls(QFile::encodeName(f.mountFolder()));
            calls.inject(row.call.n, row.fault);
            boxes = f.run(id);
            ASSERT_TRUE(calls.given()) << "the run made fewer calls than the clean one";
            ASSERT_EQ(calls.calls()[row.call.n - 1].function, row.call.function) << "the calls went another way";
        }
        EXPECT_FALSE(f.window().processando());
        EXPECT_FALSE(toolkit::device::givenUpCallInside());
        // The success box only for the whole work.
        if (boxes.contains(pronto)) {
            EXPECT_EQ(boxes.last(), pronto);
            expectSnapshot(snapshot(f, id), clean.once);
        }
        expectNothingLost(id, fixturePath(id, "escritorio"), fixturePath(id, "coletor"), f.exchangeFile(id),
            f.handheldFile(id), f.backupFile(id));
        // The collector is on the handheld, under its name or its test copy's.
        EXPECT_TRUE(readBytes(programPath(f, id)) == programBytes || readBytes(testCopyPath(f, id)) == programBytes);

        // The next clean run completes and leaves what two clean runs leave.
        const QStringList next = f.run(id);
        EXPECT_EQ(next, QStringList { pronto })
            << f.lastLog().join(QLatin1Char('\n')).toStdString() << "\n"
            << (f.shown.isEmpty() ? std::string() : f.shown.last().box.text.toStdString());
        expectSnapshot(snapshot(f, id), clean.twice);
        expectProgramInPlace(programPath(f, id), laidMode);
        EXPECT_TRUE(leftovers(f).isEmpty()) << leftovers(f).join(QLatin1Char(' ')).toStdString();
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCall, MountTable, everyWorkflowFromEveryStart(), workflowAndStart);

class CollectorRunning : public ::testing::TestWithParam<WorkflowId>
{
};

// A collector running on the handheld (its marker fresh): whatever call
// misbehaves, no file changes and the run never ends well.
TEST_P(CollectorRunning, noCallThatMisbehavesChangesAFile)
{
    const WorkflowId id = GetParam();
    const auto freshMarker = [id](RunsFixture &f) {
        const QString marker = programPath(f, id) + QStringLiteral(".running");
        writeBytes(marker, QByteArray());
        ::utime(QFile::encodeName(marker).constData(), nullptr);
    };
    QList<MountCall> calls;
    {
        RunsFixture f;
        layOut(f, id);
        freshMarker(f);
        MountCalls counting(QFile::encodeName(f.mountFolder()));
        const QStringList boxes = f.run(id);
        calls = counting.calls();
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes.front(), QStringLiteral("Atenção!!"));
        EXPECT_EQ(f.shown.last().box.text.section(QLatin1Char('\n'), 0, 0),
            sincronizador::workflows()[id].collector->programRunning);
    }
    ASSERT_GE(calls.size(), 10);
    const QList<Row> rows = rowsOf(calls);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!inSpread(i))
            continue;
        const Row &row = rows[i];
        RunsFixture f;
        const unsigned laidMode = layOut(f, id);
        SCOPED_TRACE(rowName(row, f.mountFolder()));
        freshMarker(f);
        const QByteArray office = readBytes(f.exchangeFile(id));
        const QByteArray handheld = readBytes(f.handheldFile(id));
        QStringList boxes;
        {
            MountCalls faulty(QFile::encodeName(f.mountFolder()));
            faulty.inject(row.call.n, row.fault);
            boxes = f.run(id);
            ASSERT_TRUE(faulty.given());
        }
        EXPECT_FALSE(boxes.contains(pronto));
        EXPECT_EQ(readBytes(f.exchangeFile(id)), office);
        EXPECT_EQ(readBytes(f.handheldFile(id)), handheld);
        EXPECT_FALSE(QFile::exists(f.backupFile(id)));
        // Still running: the next run says so and leaves no test copy.
        freshMarker(f);
        const QStringList next = f.run(id);
        EXPECT_EQ(next, QStringList { QStringLiteral("Atenção!!") });
        EXPECT_EQ(f.shown.last().box.text.section(QLatin1Char('\n'), 0, 0),
            sincronizador::workflows()[id].collector->programRunning);
        EXPECT_EQ(readBytes(f.exchangeFile(id)), office);
        EXPECT_EQ(readBytes(f.handheldFile(id)), handheld);
        expectProgramInPlace(programPath(f, id), laidMode);
        EXPECT_FALSE(QFile::exists(testCopyPath(f, id)));
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCall, CollectorRunning,
    ::testing::Values(sincronizador::ShippingExport, sincronizador::ShippingImport, sincronizador::BlockingExport,
        sincronizador::BlockingImport),
    [](const ::testing::TestParamInfo<WorkflowId> &info) {
        return std::string(sincronizador::workflows()[info.param].button);
    });

// ---------------------------------------------------------------- a file that appears

// Where a collector's file appears on a handheld the export found without one.
enum class Appears { BeforeTheCopy, AtTheRename };

class AppearingFile : public ::testing::TestWithParam<std::tuple<WorkflowId, Appears>>
{
};

// The export found no file on the handheld, so it has no backup of one: a
// file that appears there before its copy lands (the collector writing it
// meanwhile) keeps its place byte for byte, and the run does not end well.
TEST_P(AppearingFile, keepsItsPlaceAndTheExportDoesNotEndWell)
{
    const auto [id, appears] = GetParam();
    const QByteArray written = fixture(ownKindFixtureName(id, "coletor"));
    const auto noHandheldFile = [id = id](RunsFixture &f) {
        layOut(f, id);
        ASSERT_TRUE(QFile::remove(f.handheldFile(id)));
    };
    // The no-replace rename of the copy's temporary, in a clean run.
    int rename = 0;
    if (appears == Appears::AtTheRename) {
        RunsFixture f;
        noHandheldFile(f);
        MountCalls calls(QFile::encodeName(f.mountFolder()));
        ASSERT_EQ(f.run(id), QStringList { pronto });
        rename = callOf(calls.calls(), { "rename", "renameat2" }, QStringLiteral(".tmp"),
            QLatin1Char('/') + sincronizador::workflows()[id].exchangeFile + QLatin1Char('.'));
        ASSERT_GT(rename, 0);
    }

    RunsFixture f;
    noHandheldFile(f);
    ASSERT_FALSE(HasFatalFailure());
    const unsigned laidMode = modeOf(programPath(f, id));
    const QByteArray office = readBytes(f.exchangeFile(id));
    const auto appear = [&] { writeBytes(f.handheldFile(id), written); };
    QStringList boxes;
    if (appears == Appears::BeforeTheCopy) {
        f.arming->armAt(toolkit::device::Operation::CopyFromDesktop, 1, ArmingLink::When::Before, appear, {});
        boxes = f.run(id);
        EXPECT_TRUE(f.arming->armed());
    } else {
        MountCalls calls(QFile::encodeName(f.mountFolder()));
        calls.actAt(rename, appear);
        boxes = f.run(id);
        ASSERT_GE(calls.count(), rename);
        EXPECT_EQ(calls.calls()[rename - 1].function, QByteArray("renameat2"));
    }
    EXPECT_FALSE(boxes.contains(pronto));
    EXPECT_EQ(readBytes(f.handheldFile(id)), written) << "the export replaced the file that appeared";
    EXPECT_EQ(readBytes(f.exchangeFile(id)), office);
    EXPECT_FALSE(QFileInfo::exists(f.backupFile(id)));
    expectProgramInPlace(programPath(f, id), laidMode);
    EXPECT_TRUE(leftovers(f).isEmpty()) << leftovers(f).join(QLatin1Char(' ')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Exports, AppearingFile,
    ::testing::Combine(::testing::Values(sincronizador::ShippingExport, sincronizador::BlockingExport),
        ::testing::Values(Appears::BeforeTheCopy, Appears::AtTheRename)),
    [](const ::testing::TestParamInfo<std::tuple<WorkflowId, Appears>> &info) {
        return std::string(sincronizador::workflows()[std::get<0>(info.param)].button)
            + (std::get<1>(info.param) == Appears::BeforeTheCopy ? "_BeforeTheCopy" : "_AtTheRename");
    });

// ---------------------------------------------------------------- the exchange folder

// The child process the states are reached in.
TEST(KillChild, DISABLED_run)
{
    runKillChild();
}

// Where a run cut off leaves the exchange folder and the handheld for the next run.
enum class Left {
    Clean,
    Staged, // an import cut off between its journal's last phase before the rename and that rename
    Delivered, // an import cut off after that rename, before the backup's delete; the back office reopens some
    ExportBothFiles, // an export's new file beside the backup
};

const char *leftName(Left left)
{
    switch (left) {
    case Left::Clean:
        return "Clean";
    case Left::Staged:
        return "Staged";
    case Left::Delivered:
        return "Delivered";
    case Left::ExportBothFiles:
        return "ExportBothFiles";
    }
    return "";
}

WorkflowId importOf(WorkflowId id)
{
    return isShipping(id) ? sincronizador::ShippingImport : sincronizador::BlockingImport;
}

WorkflowId exportOf(WorkflowId id)
{
    return isShipping(id) ? sincronizador::ShippingExport : sincronizador::BlockingExport;
}

QString closedField(WorkflowId id)
{
    return isShipping(id) ? QStringLiteral("FECHADA") : QStringLiteral("FECHADO");
}

// The files of one name ending in a folder.
QStringList endingIn(const QString &folder, const QString &ending)
{
    QStringList found;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (name.endsWith(ending))
            found << name;
    return found;
}

// A state reached once, copied for each row.
struct State
{
    std::unique_ptr<QTemporaryDir> dir = std::make_unique<QTemporaryDir>();
    Left left = Left::Clean;
    // The keys of the records the back office reopened after the import was delivered.
    QSet<QString> reopened;
};

// Reaches the state with the runs of id's family in child processes.
void reachState(State &state, WorkflowId id, Left left)
{
    state.left = left;
    const WorkflowId cut = left == Left::ExportBothFiles ? exportOf(id) : importOf(id);
    const Layout l { state.dir->path(), cut };
    if (left == Left::Clean) {
        l.layOut();
        return;
    }
    QStringList steps;
    {
        QTemporaryDir clean;
        const Layout c { clean.path(), cut };
        c.layOut();
        steps = stepsOf(c);
    }
    ASSERT_FALSE(steps.isEmpty());
    if (left == Left::ExportBothFiles) {
        reach(l, Start::BothFiles, killFor(Start::BothFiles, l, steps));
        return;
    }
    l.layOut();
    const int kill = left == Left::Staged
        ? anyStepAt(steps, QStringLiteral("before rename …/troca/"), QStringLiteral(".novo"))
        : stepAt(steps, "before", "unlink", QLatin1Char('/') + l.workflow().collector->backupFile);
    ASSERT_GT(kill, 0) << steps.join(QLatin1Char('\n')).toStdString();
    const Child killed = runChild(l, kill);
    ASSERT_TRUE(killed.killed) << killed.output.toStdString();
    ASSERT_TRUE(QFileInfo::exists(l.backupFile()));
    ASSERT_TRUE(QFileInfo::exists(l.handheldFile()));
    ASSERT_EQ(endingIn(l.exchangeFolder(), QStringLiteral(".diario")).size(), 1);
    if (left == Left::Staged) {
        ASSERT_EQ(endingIn(l.exchangeFolder(), QStringLiteral(".novo")).size(), 1);
        ASSERT_EQ(readBytes(l.exchangeFile()), fixture(bothWaysFixtureName(cut, "escritorio")));
        return;
    }
    ASSERT_TRUE(endingIn(l.exchangeFolder(), QStringLiteral(".novo")).isEmpty());
    // Delivered: every closed record is in the exchange folder's file.
    const QString fixtures = QStringLiteral(FIXTURES_DIR "/sincronizador/runs/");
    expectNothingLost(cut, fixtures + bothWaysFixtureName(cut, "escritorio"),
        fixtures + bothWaysFixtureName(cut, "coletor"), l.exchangeFile(), l.handheldFile(), QString());
    state.reopened = reopenSome(l);
}

// The roots of the desktop's own files a run touches: the exchange folder,
// and the files beside the settings file.
MountCalls desktopCalls(const RunsFixture &f)
{
    return MountCalls(
        { QFile::encodeName(f.exchangeFolder()) }, { QFile::encodeName(f.programPath() + QLatin1Char('.')) });
}

struct DesktopRuns
{
    QList<MountCall> calls; // in the exchange folder and beside the settings file
    qsizetype recoveryEnd = 0; // how many of them deal with what the cut-off run left
    Snapshot once;
    Snapshot twice;
};

// Whether a call is on the handheld.
bool onHandheld(const MountCall &call, const RunsFixture &f)
{
    const QByteArray mount = QFile::encodeName(f.mountFolder());
    return call.path == mount || call.path.startsWith(mount + '/');
}

// The calls of a run from the state as one list with the handheld's, for
// telling where the recovery ends: the delete of the backup, and the deletes
// of the import's journal, staged file and token that follow it.
qsizetype recoveryEndOf(const QList<MountCall> &all, const RunsFixture &f, WorkflowId id)
{
    static const QRegularExpression journal(QStringLiteral("\\.(diario|novo|importacao)$"));
    const QByteArray backup = '/' + sincronizador::workflows()[id].collector->backupFile.toLocal8Bit();
    qsizetype end = -1;
    for (qsizetype k = 0; k < all.size(); ++k)
        if (all[k].function == "unlink" && onHandheld(all[k], f) && all[k].path.endsWith(backup)) {
            end = k;
            break;
        }
    if (end < 0)
        return 0;
    while (end + 1 < all.size()
        && (journal.match(QString::fromLocal8Bit(all[end + 1].path)).hasMatch()
            || all[end + 1].path == QFile::encodeName(f.exchangeFolder())))
        ++end;
    qsizetype desktop = 0;
    for (qsizetype k = 0; k <= end; ++k)
        desktop += !onHandheld(all[k], f);
    return desktop;
}

DesktopRuns desktopRuns(const State &state, WorkflowId id)
{
    DesktopRuns clean;
    QTemporaryDir dir;
    copyTree(state.dir->path(), dir.path());
    RunsFixture f(QString(), dir.path());
    {
        MountCalls calls({ QFile::encodeName(f.mountFolder()), QFile::encodeName(f.exchangeFolder()) },
            { QFile::encodeName(f.programPath() + QLatin1Char('.')) });
        const QStringList first = f.run(id);
        EXPECT_EQ(first, QStringList { pronto }) << f.lastLog().join(QLatin1Char('\n')).toStdString();
        for (MountCall call : calls.calls())
            if (!onHandheld(call, f)) {
                call.n = int(clean.calls.size() + 1);
                clean.calls.append(call);
            }
        clean.recoveryEnd = state.left == Left::Clean ? clean.calls.size() : recoveryEndOf(calls.calls(), f, id);
    }
    clean.once = snapshot(f, id);
    EXPECT_EQ(f.run(id), QStringList { pronto }) << f.lastLog().join(QLatin1Char('\n')).toStdString();
    clean.twice = snapshot(f, id);
    const QStringList left = leftoversBelow({ dir.path() });
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
    for (const Record &r : recordsOf(f.exchangeFile(id))) {
        if (state.reopened.contains(keyOf(r, isShipping(id)))) {
            EXPECT_NE(r[closedField(id)], QStringLiteral("S"))
                << "a clean run closed again " << keyOf(r, isShipping(id)).toStdString();
        }
    }
    return clean;
}

// The calls in the exchange folder and beside the settings file: a run never
// gives them up, so none lands late.
QList<Row> desktopRowsOf(const QList<MountCall> &calls)
{
    return rowsOf(calls, MountCalls::faultsWithoutLateFor);
}

// One call in the exchange folder or beside the settings file fails in a
// run from the state: the checks of the handheld's table, and no block or
// load the back office reopened after the import was delivered is closed again.
void expectRowHolds(const State &state, WorkflowId id, const DesktopRuns &clean, const Row &row)
{
    QTemporaryDir dir;
    copyTree(state.dir->path(), dir.path());
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    SCOPED_TRACE(std::string(leftName(state.left)) + ": " + rowName(row, dir.path()));
    RunsFixture f(QString(), dir.path());
    // The state's copy keeps the mode the program was laid out with.
    const unsigned laidMode = modeOf(programPath(f, id));
    QStringList boxes;
    {
        MountCalls calls = desktopCalls(f);
        calls.inject(row.call.n, row.fault);
        // A failing look at the exchange file stops the run before it asks.
        boxes = f.run(id, true);
        ASSERT_TRUE(calls.given()) << "the run made fewer calls than the clean one";
        ASSERT_EQ(calls.calls()[row.call.n - 1].function, row.call.function) << "the calls went another way";
    }
    EXPECT_FALSE(f.window().processando());
    EXPECT_FALSE(toolkit::device::givenUpCallInside());
    const bool shipping = isShipping(id);
    const auto expectReopenedStayOpen = [&](const char *when) {
        for (const Record &r : recordsOf(f.exchangeFile(id))) {
            if (state.reopened.contains(keyOf(r, shipping))) {
                EXPECT_NE(r[closedField(id)], QStringLiteral("S"))
                    << when << ": a block or load the back office reopened is closed again: "
                    << keyOf(r, shipping).toStdString();
            }
        }
    };
    const QString fixtures = QStringLiteral(FIXTURES_DIR "/sincronizador/runs/");
    const auto expectNoneLost = [&] {
        // Delivered: the closed records were in the exchange folder's file
        // before the back office reopened some.
        expectNothingLost(id, fixtures + bothWaysFixtureName(id, "escritorio"),
            fixtures + bothWaysFixtureName(id, "coletor"), f.exchangeFile(id), f.handheldFile(id), f.backupFile(id),
            state.left == Left::Delivered);
    };
    if (boxes.contains(pronto)) {
        EXPECT_EQ(boxes.last(), pronto);
        expectSnapshot(snapshot(f, id), clean.once);
    }
    expectNoneLost();
    expectReopenedStayOpen("the run");
    EXPECT_TRUE(readBytes(programPath(f, id)) == programBytes || readBytes(testCopyPath(f, id)) == programBytes);

    const QStringList next = f.run(id);
    EXPECT_EQ(next, QStringList { pronto })
        << f.lastLog().join(QLatin1Char('\n')).toStdString() << "\n"
        << (f.shown.isEmpty() ? std::string() : f.shown.last().box.text.toStdString());
    expectSnapshot(snapshot(f, id), clean.twice);
    expectNoneLost();
    expectReopenedStayOpen("the next run");
    expectProgramInPlace(programPath(f, id), laidMode);
    const QStringList left = leftoversBelow({ dir.path() });
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
}

class DesktopTable : public ::testing::TestWithParam<std::tuple<WorkflowId, Left>>
{
};

TEST_P(DesktopTable, aCallInTheExchangeFolderThatFailsCostsNoStatusNoReopenedBlockAndNoLaterRun)
{
    const auto [id, left] = GetParam();
    State state;
    reachState(state, id, left);
    ASSERT_FALSE(HasFailure());
    const DesktopRuns clean = desktopRuns(state, id);
    ASSERT_FALSE(HasFailure());
    // The journal, the staged file, the exchange file, the time-stamped copies.
    ASSERT_GE(clean.calls.size(), 10);
    ASSERT_GT(clean.recoveryEnd, 0) << "the run made no call that deals with the state";
    const QList<Row> rows = desktopRowsOf(clean.calls.mid(0, clean.recoveryEnd));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!inSpread(i))
            continue;
        expectRowHolds(state, id, clean, rows[i]);
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(ExchangeFolder, DesktopTable,
    ::testing::Combine(::testing::Values(sincronizador::ShippingExport, sincronizador::ShippingImport,
                           sincronizador::BlockingExport, sincronizador::BlockingImport),
        ::testing::Values(Left::Clean, Left::Staged, Left::Delivered, Left::ExportBothFiles)),
    [](const ::testing::TestParamInfo<std::tuple<WorkflowId, Left>> &info) {
        return std::string(sincronizador::workflows()[std::get<0>(info.param)].button) + "_"
            + leftName(std::get<1>(info.param));
    });

class LostAnswer : public ::testing::TestWithParam<WorkflowId>
{
};

// The staged file's rename over the exchange file is made, and its answer
// lost (a network share): the exchange file is the staged one, so the import
// was delivered, and the run ends as a clean one, the handheld keeping the
// return file rather than its former one with the closed records.
TEST_P(LostAnswer, aRenameOfTheNewExchangeFileThatWasMadeIsADelivery)
{
    const WorkflowId id = GetParam();
    const auto renameOfStaged
        = [](const QList<MountCall> &calls) { return callOf(calls, { "rename" }, QStringLiteral(".novo")); };
    Snapshot once;
    Snapshot twice;
    int rename = 0;
    {
        RunsFixture f;
        layOut(f, id);
        MountCalls calls = desktopCalls(f);
        ASSERT_EQ(f.run(id), QStringList { pronto });
        rename = renameOfStaged(calls.calls());
        once = snapshot(f, id);
        ASSERT_EQ(f.run(id), QStringList { pronto });
        twice = snapshot(f, id);
    }
    ASSERT_GT(rename, 0) << "a clean import renames no staged file";

    RunsFixture f;
    const unsigned laidMode = layOut(f, id);
    QStringList boxes;
    {
        MountCalls calls = desktopCalls(f);
        calls.inject(rename, MountFault::AnswerLost);
        boxes = f.run(id);
        ASSERT_TRUE(calls.given());
        ASSERT_EQ(calls.calls()[rename - 1].function, QByteArray("rename"));
    }
    EXPECT_EQ(boxes, QStringList { pronto }) << f.lastLog().join(QLatin1Char('\n')).toStdString();
    expectSnapshot(snapshot(f, id), once);
    EXPECT_EQ(f.run(id), QStringList { pronto });
    expectSnapshot(snapshot(f, id), twice);
    expectProgramInPlace(programPath(f, id), laidMode);
    EXPECT_TRUE(leftovers(f).isEmpty()) << leftovers(f).join(QLatin1Char(' ')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Imports, LostAnswer,
    ::testing::Values(sincronizador::ShippingImport, sincronizador::BlockingImport),
    [](const ::testing::TestParamInfo<WorkflowId> &info) {
        return std::string(sincronizador::workflows()[info.param].button);
    });

// The looks the recovery's decision rests on, failing, each a set of rows of
// the table above: a look at the staged file (from Staged), a look at the
// journal (from Staged), an open or a read of the journal (from Delivered), a
// status of the backup's desktop copy (from Delivered). Read as an absence,
// any of them would lose closed records or close reopened blocks again.
struct DecisiveLook
{
    const char *name;
    WorkflowId id;
    Left left;
    QList<QByteArray> functions;
    const char *ending; // of the call's path
};

void PrintTo(const DecisiveLook &r, std::ostream *os)
{
    *os << r.name;
}

class DecisiveLooks : public ::testing::TestWithParam<DecisiveLook>
{
};

TEST_P(DecisiveLooks, theFailingCallEndsInNoSuccessThatLosesRecordsOrClosesReopenedBlocks)
{
    const DecisiveLook &r = GetParam();
    State state;
    reachState(state, r.id, r.left);
    ASSERT_FALSE(HasFailure());
    const DesktopRuns clean = desktopRuns(state, r.id);
    ASSERT_FALSE(HasFailure());
    QList<Row> rows;
    for (const Row &row : desktopRowsOf(clean.calls.mid(0, clean.recoveryEnd)))
        if (r.functions.contains(row.call.function) && row.call.path.endsWith(r.ending))
            rows.append(row);
    ASSERT_FALSE(rows.isEmpty()) << "the run makes no such call through the file calls: "
                                 << QByteArray(r.functions.join(',')).toStdString() << " on *" << r.ending;
    for (const Row &row : rows) {
        expectRowHolds(state, r.id, clean, row);
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Imports, DecisiveLooks,
    ::testing::Values(DecisiveLook { "btnImportarFardos_StagedFileLook", sincronizador::ShippingImport, Left::Staged,
                          { "stat", "lstat" }, ".novo" },
        DecisiveLook { "btnImportarFardos_JournalLook", sincronizador::ShippingImport, Left::Staged,
            { "stat", "lstat" }, ".diario" },
        DecisiveLook { "btnImportarFardos_JournalRead", sincronizador::ShippingImport, Left::Delivered,
            { "open", "read" }, ".diario" },
        DecisiveLook { "btnImportarFardos_BackupCopyStatus", sincronizador::ShippingImport, Left::Delivered,
            { "stat", "lstat", "fstat" }, "_backup.xml" },
        DecisiveLook { "btnImportaEmblocamento_StagedFileLook", sincronizador::BlockingImport, Left::Staged,
            { "stat", "lstat" }, ".novo" },
        DecisiveLook { "btnImportaEmblocamento_JournalLook", sincronizador::BlockingImport, Left::Staged,
            { "stat", "lstat" }, ".diario" },
        DecisiveLook { "btnImportaEmblocamento_JournalRead", sincronizador::BlockingImport, Left::Delivered,
            { "open", "read" }, ".diario" },
        DecisiveLook { "btnImportaEmblocamento_BackupCopyStatus", sincronizador::BlockingImport, Left::Delivered,
            { "stat", "lstat", "fstat" }, "_backup.xml" }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
