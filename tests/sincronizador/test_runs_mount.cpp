// The four runs over a handheld mount whose file-system calls misbehave one
// at a time, below the link: the calls of a clean run are counted, and then,
// for every one of them, that call fails (an I/O error, a listing cut short,
// a full disk for a write) or, for a rename or an unlink, lands only after
// the run has given it up. Whatever the call, the run shows its success box
// only when it did its whole work, no record and no status is lost, the
// collector stays on the handheld, and the next clean run brings the folders
// to what two clean runs give.
#include "mountcalls.h"
#include "runsfixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

using namespace testsupport;
using sincronizador::WorkflowId;

namespace {

const QString pronto = QStringLiteral("Pronto!");
QString fixtureName(WorkflowId id, const char *side)
{
    return QStringLiteral("%1_%2_%3.xml")
        .arg(QLatin1String(isShipping(id) ? "embarcados" : "emblocados"),
            QLatin1String(isImport(id) ? "importacao" : "exportacao"), QLatin1String(side));
}

QString fixturePath(WorkflowId id, const char *side)
{
    return QStringLiteral(FIXTURES_DIR "/sincronizador/runs/") + fixtureName(id, side);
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
    writeBytes(f.exchangeFile(id), fixture(fixtureName(id, "escritorio")));
    writeBytes(f.handheldFile(id), fixture(fixtureName(id, "coletor")));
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

QList<Row> rowsOf(const QList<MountCall> &calls)
{
    QList<Row> rows;
    for (const MountCall &call : calls)
        for (const MountFault fault : MountCalls::faultsFor(call.function))
            rows.append({ call, fault });
    return rows;
}

std::string rowName(const Row &row, const RunsFixture &f)
{
    QString path = QString::fromLocal8Bit(row.call.path);
    path.replace(f.mountFolder(), QStringLiteral("…"));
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
        SCOPED_TRACE(std::string(startName(start)) + ": " + rowName(row, f));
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
        SCOPED_TRACE(rowName(row, f));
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

} // namespace
