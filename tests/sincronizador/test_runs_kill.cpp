// The four runs killed (SIGKILL) just before and just after each rename and
// each unlink they make, on the handheld and in the exchange folder: the
// steps of a run are recorded first, then the run is killed at each of them
// in a child process (this test binary run again), run again in a fresh
// process, and then the other direction of the same workflow runs. The runs
// start from a clean handheld and from each state a run cut off leaves for
// the next one to recover (both files, the backup alone, the test copy
// alone). Whatever the step, no bale record and no status is lost, the next
// runs complete and leave what the same runs uncut leave, an imported closed
// record never comes back to the handheld, the collector is on the handheld
// with its mode, and nothing partial, stale or half-tested is left. Then the
// runs cut off where people and the collector meet them: time-stamped copies
// deleted by hand, the back office rewriting its file, a key held twice, the
// collector at work before the next run.
#include "runsfixture.h"

#include "toolkit/core/filestep.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace testsupport;
using sincronizador::WorkflowId;

namespace {

const QString pronto = QStringLiteral("Pronto!");
// The other direction of the same workflow.
WorkflowId opposite(WorkflowId id)
{
    switch (id) {
    case sincronizador::ShippingExport:
        return sincronizador::ShippingImport;
    case sincronizador::ShippingImport:
        return sincronizador::ShippingExport;
    case sincronizador::BlockingExport:
        return sincronizador::BlockingImport;
    default:
        return sincronizador::BlockingExport;
    }
}

// Both directions start from the import's files: a back office file that
// both runs load whole, and a handheld file with open, marked and closed
// records, two closed ones of one key among them.
QString fixtureName(WorkflowId id, const char *side)
{
    return QStringLiteral("%1_importacao_%2.xml")
        .arg(isShipping(id) ? QStringLiteral("embarcados") : QStringLiteral("emblocados"), QLatin1String(side));
}

// ---------------------------------------------------------------- the child

std::atomic<int> stepsSeen { 0 };
int killAt = 0;
std::FILE *record = nullptr;
std::mutex recordMutex;

void watchStep(toolkit::FileStep step, bool after, const char *path)
{
    // A copy's sync changes nothing a later run sees; the rename after it does.
    if (step == toolkit::FileStep::Sync)
        return;
    const int n = ++stepsSeen;
    if (record) {
        const std::lock_guard lock(recordMutex);
        std::fprintf(record, "%s %s %s\n", after ? "after" : "before",
            step == toolkit::FileStep::Rename ? "rename" : "unlink", path);
        std::fflush(record);
    }
    if (n == killAt)
        ::kill(::getpid(), SIGKILL);
}

// One run of one workflow where the parent laid out (or a killed run left)
// the handheld and the exchange folder; killed at the step GIN_KILL_AT, or
// recording every step into GIN_KILL_RECORD.
TEST(KillChild, DISABLED_run)
{
    const QString base = qEnvironmentVariable("GIN_KILL_BASE");
    ASSERT_FALSE(base.isEmpty());
    const auto id = static_cast<WorkflowId>(qEnvironmentVariableIntValue("GIN_KILL_WORKFLOW"));
    killAt = qEnvironmentVariableIntValue("GIN_KILL_AT");
    const QByteArray recordPath = qgetenv("GIN_KILL_RECORD");
    if (!recordPath.isEmpty())
        record = std::fopen(recordPath.constData(), "w");

    RunsFixture f(QString(), base);
    toolkit::setFileStepObserver(watchStep);
    const QStringList boxes = f.run(id);
    toolkit::setFileStepObserver(nullptr);
    if (record)
        std::fclose(record);
    EXPECT_EQ(boxes, QStringList { pronto })
        << f.lastLog().join(QLatin1Char('\n')).toStdString() << "\n"
        << (f.shown.isEmpty() ? std::string() : f.shown.last().box.text.toStdString());
}

struct Child
{
    bool killed = false;
    bool passed = false;
    QString output;
};

Child runChild(const QString &base, WorkflowId id, int killStep, const QString &recordPath = QString())
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GIN_KILL_BASE"), base);
    env.insert(QStringLiteral("GIN_KILL_WORKFLOW"), QString::number(int(id)));
    env.insert(QStringLiteral("GIN_KILL_AT"), QString::number(killStep));
    if (!recordPath.isEmpty())
        env.insert(QStringLiteral("GIN_KILL_RECORD"), recordPath);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=KillChild.DISABLED_run"), QStringLiteral("--gtest_also_run_disabled_tests") });
    Child child;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        child.output = QStringLiteral("(timed out)");
        return child;
    }
    child.output = QString::fromLocal8Bit(process.readAll());
    child.killed = process.exitStatus() == QProcess::CrashExit;
    child.passed = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
        && child.output.contains(QStringLiteral("[  PASSED  ] 1 test."));
    return child;
}

// ---------------------------------------------------------------- the parent

// The handheld and the exchange folder of one row, below base.
struct Layout
{
    QString base;
    WorkflowId id;

    QString programFolder() const
    {
        return base
            + (isShipping(id) ? QStringLiteral("/coletor/Tavelmond/Embarque")
                              : QStringLiteral("/coletor/Tavelmond/Emblocamento"));
    }
    QString onHandheld(const QString &name) const { return programFolder() + QLatin1Char('/') + name; }
    const sincronizador::Workflow &workflow() const { return sincronizador::workflows()[id]; }
    QString handheldFile() const { return onHandheld(workflow().exchangeFile); }
    QString backupFile() const { return onHandheld(workflow().collector->backupFile); }
    QString program() const { return onHandheld(workflow().program.mid(1)); }
    QString testCopy() const { return onHandheld(workflow().testCopy.mid(1)); }
    QString exchangeFolder() const { return base + QStringLiteral("/troca"); }
    QString exchangeFile() const { return exchangeFolder() + QLatin1Char('/') + workflow().exchangeFile; }
    Snapshot snapshot() const { return snapshotOf(exchangeFile(), handheldFile()); }

    // handheld: the handheld's file, the fixture's unless given.
    void layOut(const QByteArray &handheld = QByteArray()) const
    {
        for (const WorkflowId each : { sincronizador::ShippingExport, sincronizador::BlockingExport }) {
            const Layout other { base, each };
            writeBytes(other.program(), programBytes);
            ::chmod(QFile::encodeName(other.program()).constData(), programMode);
        }
        QDir().mkpath(exchangeFolder());
        writeBytes(exchangeFile(), fixture(fixtureName(id, "escritorio")));
        writeBytes(handheldFile(), handheld.isNull() ? fixture(fixtureName(id, "coletor")) : handheld);
    }
};

QString closedOf(const Record &r, bool shipping)
{
    return r[shipping ? QStringLiteral("FECHADA") : QStringLiteral("FECHADO")];
}

void expectNothingLost(const Layout &l)
{
    const QString fixtures = QStringLiteral(FIXTURES_DIR "/sincronizador/runs/");
    testsupport::expectNothingLost(l.id, fixtures + fixtureName(l.id, "escritorio"),
        fixtures + fixtureName(l.id, "coletor"), l.exchangeFile(), l.handheldFile(), l.backupFile());
}

// The steps a run makes where base is laid out, as recorded by a child that
// runs it through; base itself reads "…".
QStringList stepsOf(const Layout &l)
{
    QTemporaryDir recordDir;
    const QString recordPath = recordDir.filePath(QStringLiteral("passos"));
    const Child child = runChild(l.base, l.id, 0, recordPath);
    EXPECT_TRUE(child.passed) << child.output.toStdString();
    QFile file(recordPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList steps = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &step : steps)
        step.replace(l.base, QStringLiteral("…"));
    return steps;
}

// The first step (from 1) that is `when` a `what` of a path on the handheld
// holding `part` and ending in `ending`; 0 when there is none.
int stepAt(const QStringList &steps, const char *when, const char *what, const QString &ending,
    const QString &part = QString())
{
    const QString start = QStringLiteral("%1 %2 …/coletor/").arg(QLatin1String(when), QLatin1String(what));
    for (qsizetype k = 0; k < steps.size(); ++k)
        if (steps[k].startsWith(start) && steps[k].endsWith(ending) && steps[k].contains(part))
            return int(k + 1);
    return 0;
}

// The step of a clean run whose kill leaves the start.
int killFor(Start start, const Layout &l, const QStringList &cleanSteps)
{
    switch (start) {
    case Start::Clean:
        return 0;
    case Start::BothFiles:
        // The new file's temporary renamed into place; the backup's is another name.
        return stepAt(cleanSteps, "after", "rename", QStringLiteral(".tmp"),
            QLatin1Char('/') + l.workflow().exchangeFile + QLatin1Char('.'));
    case Start::BackupAlone:
        return stepAt(cleanSteps, "after", "unlink", QLatin1Char('/') + l.workflow().exchangeFile);
    case Start::TestCopyAlone:
        return stepAt(cleanSteps, "after", "unlink", QLatin1Char('/') + l.workflow().program.mid(1));
    }
    return 0;
}

// The last step (from 1) of a run from the start that deals with what the
// cut-off run left: the delete of the backup or of the test copy, and the
// journal's that follows it. The steps after it are a clean run's.
int recoveryEnd(Start start, const Layout &l, const QStringList &steps)
{
    const QString left
        = start == Start::TestCopyAlone ? l.workflow().testCopy.mid(1) : l.workflow().collector->backupFile;
    int end = stepAt(steps, "after", "unlink", QLatin1Char('/') + left);
    static const QRegularExpression journal(QStringLiteral("^(before|after) unlink …/troca/.*\\.(diario|novo)$"));
    while (end > 0 && end < steps.size() && journal.match(steps[end]).hasMatch())
        ++end;
    return end;
}

// The files below from, copied with their modes and times below to.
void copyTree(const QString &from, const QString &to)
{
    QProcess cp;
    cp.start(QStringLiteral("cp"), { QStringLiteral("-a"), from + QStringLiteral("/."), to });
    ASSERT_TRUE(cp.waitForFinished(60000));
    ASSERT_EQ(cp.exitCode(), 0) << cp.readAllStandardError().toStdString();
}

// Lays out base and, for a start other than the clean one, kills a run where it leaves that start.
void reach(const Layout &l, Start start, int kill, const QByteArray &handheld = QByteArray())
{
    l.layOut(handheld);
    if (start == Start::Clean)
        return;
    ASSERT_GT(kill, 0) << "the clean run makes no such step";
    const Child killed = runChild(l.base, l.id, kill);
    ASSERT_TRUE(killed.killed) << killed.output.toStdString();
    switch (start) {
    case Start::Clean:
        break;
    case Start::BothFiles:
        ASSERT_TRUE(QFileInfo::exists(l.handheldFile()) && QFileInfo::exists(l.backupFile()));
        break;
    case Start::BackupAlone:
        ASSERT_TRUE(!QFileInfo::exists(l.handheldFile()) && QFileInfo::exists(l.backupFile()));
        break;
    case Start::TestCopyAlone:
        ASSERT_TRUE(!QFileInfo::exists(l.program()) && QFileInfo::exists(l.testCopy()));
        break;
    }
}

// The back office reopens every block or load.
void reopenAll(const Layout &l)
{
    const QByteArray closed = isShipping(l.id) ? "FECHADA" : "FECHADO";
    QByteArray bytes = readBytes(l.exchangeFile());
    bytes.replace(closed + "=\"S\"", closed + "=\"N\"");
    writeBytes(l.exchangeFile(), bytes);
}

// What the runs give uncut from the start: the run, (the back office
// reopening everything,) the run again, the other direction.
Snapshot uncut(WorkflowId id, Start start, int kill, bool reopened)
{
    QTemporaryDir dir;
    const Layout l { dir.path(), id };
    reach(l, start, kill);
    EXPECT_TRUE(runChild(l.base, id, -1).passed);
    if (reopened)
        reopenAll(l);
    EXPECT_TRUE(runChild(l.base, id, -1).passed);
    EXPECT_TRUE(runChild(l.base, opposite(id), -1).passed);
    return l.snapshot();
}

class KillTable : public ::testing::TestWithParam<std::tuple<WorkflowId, Start>>
{
};

TEST_P(KillTable, aRunKilledAtAnyFileStepLosesNothingAndTheNextRunsComplete)
{
    const auto [id, start] = GetParam();
    const bool shipping = isShipping(id);

    QStringList cleanSteps;
    {
        QTemporaryDir dir;
        const Layout l { dir.path(), id };
        l.layOut();
        cleanSteps = stepsOf(l);
    }
    ASSERT_FALSE(HasFailure());
    const int kill = killFor(start, Layout { QString(), id }, cleanSteps);

    // The start, made once and copied for each row, and the steps of the run from it.
    QTemporaryDir startDir;
    QStringList steps;
    {
        const Layout l { startDir.path(), id };
        reach(l, start, kill);
        ASSERT_FALSE(HasFatalFailure());
        QTemporaryDir dir;
        copyTree(startDir.path(), dir.path());
        ASSERT_FALSE(HasFatalFailure());
        steps = stepsOf(Layout { dir.path(), id });
    }
    ASSERT_FALSE(HasFailure());
    // From a state left behind only the steps that deal with it: the rest
    // are a clean run's, which the clean rows kill.
    const qsizetype rows = start == Start::Clean ? steps.size() : recoveryEnd(start, Layout { QString(), id }, steps);
    ASSERT_GT(rows, 0) << steps.join(QLatin1Char('\n')).toStdString();
    if (start == Start::Clean) {
        // The running-program test and the run's own steps, both sides: the
        // move to the backup is a rename and an unlink on the handheld.
        ASSERT_GE(steps.size(), isImport(id) ? 24 : 16) << steps.join(QLatin1Char('\n')).toStdString();
        const QString handheldName = sincronizador::workflows()[id].exchangeFile;
        for (const QString &wanted :
            { QStringLiteral("after rename …/coletor/"), QStringLiteral("before unlink …/coletor/"),
                QStringLiteral("after rename …/troca/"), QStringLiteral("before unlink …/troca/") })
            EXPECT_FALSE(steps.filter(wanted).isEmpty()) << wanted.toStdString();
        EXPECT_FALSE(
            steps
                .filter(QStringLiteral("unlink …/coletor/Tavelmond/")
                    + (shipping ? QStringLiteral("Embarque/") : QStringLiteral("Emblocamento/")) + handheldName)
                .isEmpty());
    }
    const Snapshot plain = uncut(id, start, kill, false);
    const Snapshot reopenedOnes = isImport(id) ? uncut(id, start, kill, true) : plain;
    ASSERT_FALSE(HasFailure());

    for (qsizetype k = 1; k <= rows; ++k) {
        if (start != Start::Clean && underSanitizers() && k % 3 != 1)
            continue;
        SCOPED_TRACE(QStringLiteral("%1: killed %2 (step %3)")
                         .arg(QLatin1String(startName(start)), steps[k - 1])
                         .arg(k)
                         .toStdString());
        QTemporaryDir dir;
        const Layout l { dir.path(), id };
        copyTree(startDir.path(), dir.path());
        ASSERT_FALSE(HasFatalFailure());

        const Child killed = runChild(l.base, id, int(k));
        ASSERT_TRUE(killed.killed) << killed.output.toStdString();
        expectNothingLost(l);

        // An import whose new file stood: the back office reopens every block
        // or load; no later run may bring an imported closed record back over it.
        const bool reopened = readBytes(l.exchangeFile()) != fixture(fixtureName(id, "escritorio"));
        if (reopened) {
            ASSERT_TRUE(isImport(id));
            reopenAll(l);
        }

        const Child again = runChild(l.base, id, -1);
        EXPECT_TRUE(again.passed) << again.output.toStdString();
        if (reopened) {
            for (const Record &r : recordsOf(l.exchangeFile()))
                EXPECT_NE(closedOf(r, shipping), QStringLiteral("S")) << keyOf(r, shipping).toStdString();
        }
        if (isImport(id)) {
            for (const Record &r : recordsOf(l.handheldFile()))
                EXPECT_NE(closedOf(r, shipping), QStringLiteral("S")) << keyOf(r, shipping).toStdString();
        }
        if (!reopened)
            expectNothingLost(l);

        const Child other = runChild(l.base, opposite(id), -1);
        EXPECT_TRUE(other.passed) << other.output.toStdString();

        // The state every row ends in: what the same runs uncut give, record
        // for record (a record lost, doubled or spelt anew counts).
        if (!reopened)
            expectNothingLost(l);
        expectSnapshot(l.snapshot(), reopened ? reopenedOnes : plain);
        EXPECT_TRUE(QFileInfo::exists(l.handheldFile()));
        expectProgramInPlace(l.program());
        const QStringList left = leftoversBelow({ l.base });
        EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFileStep, KillTable, everyWorkflowFromEveryStart(), workflowAndStart);

// ---------------------------------------------------------------- people and the collector

// The first step (from 1) that starts with prefix and ends with ending, on either side.
int anyStepAt(const QStringList &steps, const QString &prefix, const QString &ending)
{
    for (qsizetype k = 0; k < steps.size(); ++k)
        if (steps[k].startsWith(prefix) && steps[k].endsWith(ending))
            return int(k + 1);
    return 0;
}

// How the back office rewrites its file while an import is cut off.
enum class Rewrite { Touched, InPlace, Replaced };

struct HandRow
{
    const char *name;
    WorkflowId id;
    Rewrite rewrite;
};

void PrintTo(const HandRow &r, std::ostream *os)
{
    *os << r.name;
}

class ByHand : public ::testing::TestWithParam<HandRow>
{
};

// An import cut off after its journal named the new exchange file and before
// that file took its place; someone deletes the time-stamped copies (which no
// run reads), the back office rewrites its file; the next import still brings
// the closed records in, and the backup is not taken for one already imported.
TEST_P(ByHand, anImportCutOffBeforeItsNewFileStoodBringsTheClosedRecordsInWhateverPeopleDoMeanwhile)
{
    const HandRow &row = GetParam();
    QTemporaryDir dir;
    const Layout l { dir.path(), row.id };
    l.layOut();
    QStringList steps;
    {
        QTemporaryDir clean;
        const Layout c { clean.path(), row.id };
        c.layOut();
        steps = stepsOf(c);
    }
    const QString staged = QFileInfo(l.workflow().exchangeFile).completeBaseName() + QStringLiteral(".novo");
    const int kill = anyStepAt(steps, QStringLiteral("before rename …/troca/"), QLatin1Char('/') + staged);
    ASSERT_GT(kill, 0) << steps.join(QLatin1Char('\n')).toStdString();
    const Child killed = runChild(l.base, row.id, kill);
    ASSERT_TRUE(killed.killed) << killed.output.toStdString();
    // Cut off with the new file whole under its staged name, the journal naming it.
    ASSERT_EQ(readBytes(l.exchangeFile()), fixture(fixtureName(row.id, "escritorio")));
    ASSERT_TRUE(QFileInfo::exists(l.exchangeFolder() + QLatin1Char('/') + staged));
    const QString journal = l.exchangeFolder() + QLatin1Char('/')
        + QFileInfo(l.workflow().exchangeFile).completeBaseName() + QStringLiteral(".diario");
    ASSERT_TRUE(readBytes(journal).contains("\nnovo=")) << readBytes(journal).toStdString();

    static const QRegularExpression stamped(QStringLiteral("^(embarque|emblocamento)[DR]?_\\d{17}"));
    for (const QString &name : QDir(l.exchangeFolder()).entryList(QDir::Files)) {
        if (stamped.match(name).hasMatch()) {
            ASSERT_TRUE(QFile::remove(QDir(l.exchangeFolder()).filePath(name))) << name.toStdString();
        }
    }
    const QByteArray office = readBytes(l.exchangeFile());
    switch (row.rewrite) {
    case Rewrite::Touched:
        ASSERT_EQ(::utime(QFile::encodeName(l.exchangeFile()).constData(), nullptr), 0);
        break;
    case Rewrite::InPlace: {
        QFile file(l.exchangeFile());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        ASSERT_EQ(file.write(office + "\n"), office.size() + 1);
        break;
    }
    case Rewrite::Replaced: {
        const QString fresh = l.exchangeFolder() + QStringLiteral("/escritorio.novo.xml");
        writeBytes(fresh, office + "\r\n");
        ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(l.exchangeFile()).constData()), 0);
        break;
    }
    }

    const Child next = runChild(l.base, row.id, -1);
    EXPECT_TRUE(next.passed) << next.output.toStdString();
    // Every closed record is off the handheld, so each gave its statuses to
    // the exchange folder's file (or, lacking a match there, was dropped).
    const bool shipping = isShipping(row.id);
    for (const Record &r : recordsOf(l.handheldFile()))
        EXPECT_NE(closedOf(r, shipping), QStringLiteral("S")) << keyOf(r, shipping).toStdString();
    EXPECT_FALSE(QFileInfo::exists(l.backupFile()));
    expectNothingLost(l);
    const QStringList left = leftoversBelow({ l.base });
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Imports, ByHand,
    ::testing::Values(HandRow { "Shipping_Touched", sincronizador::ShippingImport, Rewrite::Touched },
        HandRow { "Shipping_RewrittenInPlace", sincronizador::ShippingImport, Rewrite::InPlace },
        HandRow { "Shipping_Replaced", sincronizador::ShippingImport, Rewrite::Replaced },
        HandRow { "Blocking_Touched", sincronizador::BlockingImport, Rewrite::Touched },
        HandRow { "Blocking_RewrittenInPlace", sincronizador::BlockingImport, Rewrite::InPlace },
        HandRow { "Blocking_Replaced", sincronizador::BlockingImport, Rewrite::Replaced }),
    [](const auto &info) { return std::string(info.param.name); });

// A key the handheld holds twice: an open record and a closed one in one
// block or load, in either order; the shipping key in two blocks of one
// shipping order, the closed one in the later block or in the earlier one;
// the shipping order written without and with its blanks (a pair the runs
// take for one record), both open, or closed then open.
enum class Twins {
    OpenThenClosed,
    ClosedThenOpen,
    ClosedInLaterBlock,
    ClosedInEarlierBlock,
    SpeltTwiceOpen,
    SpeltClosedThenOpen,
};
// What the collector does between the cut-off run and the next one.
enum class Edit { None, Mark, Close, MarkAndClose, CloseAndReopen };

struct TwinRow
{
    WorkflowId id; // the run cut off, and then run again
    Twins twins;
    Edit edit;
};

std::string twinName(const TwinRow &r)
{
    static const char *twins[] = { "OpenThenClosed", "ClosedThenOpen", "ClosedInLaterBlock", "ClosedInEarlierBlock",
        "SpeltTwiceOpen", "SpeltClosedThenOpen" };
    static const char *edits[] = { "None", "Mark", "Close", "MarkAndClose", "CloseAndReopen" };
    return std::string(isShipping(r.id) ? "Shipping_" : "Blocking_") + twins[int(r.twins)] + "_" + edits[int(r.edit)];
}

void PrintTo(const TwinRow &r, std::ostream *os)
{
    *os << twinName(r);
}

QString twinKey(const TwinRow &r)
{
    return isShipping(r.id) ? QStringLiteral("SEQ_FARDOS=\"5002\"") : QStringLiteral("SEQ_FARDOS=\"6\"");
}

QString markedField(const TwinRow &r)
{
    return isShipping(r.id) ? QStringLiteral("EMBARCADO") : QStringLiteral("EMBLOCADO_FISICO");
}

QString closedField(const TwinRow &r)
{
    return isShipping(r.id) ? QStringLiteral("FECHADA") : QStringLiteral("FECHADO");
}

// The block (shipping: of the shipping order) where the key's open record stands.
QString openBlock(const TwinRow &r)
{
    if (!isShipping(r.id))
        return QStringLiteral("SEQ_BLOCO=\"605\"");
    return r.twins == Twins::ClosedInEarlierBlock ? QStringLiteral("SEQ_BLOCO=\"8\"")
                                                  : QStringLiteral("SEQ_BLOCO=\"7\"");
}

// The handheld's file of the fixture with the key held twice.
QByteArray twinFile(const TwinRow &r)
{
    const QString key = twinKey(r);
    const QString marked = markedField(r);
    const QString closed = closedField(r);
    const auto withStatuses = [&](QString line, const char *m, const char *c) {
        line.replace(QRegularExpression(marked + QStringLiteral("=\"[^\"]*\"")),
            marked + QStringLiteral("=\"%1\"").arg(QLatin1String(m)));
        line.replace(QRegularExpression(QStringLiteral(" ") + closed + QStringLiteral("=\"[^\"]*\"")),
            QStringLiteral(" ") + closed + QStringLiteral("=\"%1\"").arg(QLatin1String(c)));
        return line;
    };
    const auto inBlock8 = [](QString line) {
        return line.replace(QStringLiteral(" SEQ_BLOCO=\"7\""), QStringLiteral(" SEQ_BLOCO=\"8\""));
    };
    const auto padded = [](QString line) {
        return line.replace(QStringLiteral(" SEQ_SAIDA=\"9\""), QStringLiteral(" SEQ_SAIDA=\"         9\""));
    };
    QStringList lines = QString::fromUtf8(fixture(fixtureName(r.id, "coletor"))).split(QLatin1Char('\n'));
    const qsizetype at = lines.indexOf(
        QRegularExpression(QStringLiteral(".*") + QRegularExpression::escape(key) + QStringLiteral(".*")));
    EXPECT_GE(at, 0);
    const QString model = lines[at];
    EXPECT_TRUE(!isShipping(r.id)
        || (model.contains(QStringLiteral(" SEQ_SAIDA=\"9\"")) && model.contains(QStringLiteral(" SEQ_BLOCO=\"7\""))));
    lines.removeIf([&](const QString &line) { return line.contains(key); });
    QStringList pair;
    switch (r.twins) {
    case Twins::OpenThenClosed:
        pair = { withStatuses(model, "N", "N"), withStatuses(model, "S", "S") };
        break;
    case Twins::ClosedThenOpen:
        pair = { withStatuses(model, "N", "S"), withStatuses(model, "N", "N") };
        break;
    // A load closed without the bale, the bale in the other block of the order
    // still open, as the collector writes them: in the blocks' order, the
    // shipping order right-aligned.
    case Twins::ClosedInLaterBlock:
        pair = { padded(withStatuses(model, "N", "N")), padded(inBlock8(withStatuses(model, "N", "S"))) };
        break;
    case Twins::ClosedInEarlierBlock:
        pair = { padded(withStatuses(model, "N", "S")), padded(inBlock8(withStatuses(model, "N", "N"))) };
        break;
    case Twins::SpeltTwiceOpen:
        pair = { withStatuses(model, "N", "N"), padded(withStatuses(model, "N", "N")) };
        break;
    case Twins::SpeltClosedThenOpen:
        pair = { withStatuses(model, "N", "S"), padded(withStatuses(model, "N", "N")) };
        break;
    }
    lines.insert(at, pair[1]);
    lines.insert(at, pair[0]);
    return lines.join(QLatin1Char('\n')).toUtf8();
}

// The collector's work on the handheld's file: marking the key's open record
// (the bale scanned), closing every record of the block or load it stands in,
// both, or closing and reopening that block or load. The shipping collector
// then writes its whole file again, every shipping order right-aligned in ten
// characters, as it stores it as a number.
void edit(const Layout &l, const TwinRow &r)
{
    if (r.edit == Edit::None)
        return;
    const QString key = twinKey(r);
    const QString group = openBlock(r);
    const QString marked = markedField(r);
    const QString closed = closedField(r);
    const bool mark = r.edit == Edit::Mark || r.edit == Edit::MarkAndClose;
    const bool close = r.edit == Edit::Close || r.edit == Edit::MarkAndClose || r.edit == Edit::CloseAndReopen;
    QStringList lines = QString::fromUtf8(readBytes(l.handheldFile())).split(QLatin1Char('\n'));
    bool keyHeld = false;
    bool openKeyHeld = false;
    bool markedOne = false;
    bool closedOne = false;
    static const QRegularExpression order(QStringLiteral(" SEQ_SAIDA=\"\\s*([^\"\\s]*)\\s*\""));
    for (QString &line : lines) {
        const bool open = line.contains(QStringLiteral(" ") + closed + QStringLiteral("=\"N\""));
        keyHeld = keyHeld || line.contains(key);
        openKeyHeld = openKeyHeld || (line.contains(key) && open);
        if (mark && line.contains(key) && open && line.contains(group)) {
            markedOne = true;
            line.replace(marked + QStringLiteral("=\"N\""), marked + QStringLiteral("=\"S\""));
        }
        if (close && line.contains(group)) {
            closedOne = true;
            line.replace(QStringLiteral(" ") + closed + QStringLiteral("=\"N\""),
                QStringLiteral(" ") + closed
                    + (r.edit == Edit::CloseAndReopen ? QStringLiteral("=\"N\"") : QStringLiteral("=\"S\"")));
        }
        if (isShipping(r.id)) {
            const QRegularExpressionMatch m = order.match(line);
            if (m.hasMatch())
                line.replace(
                    m.capturedStart(), m.capturedLength(), QStringLiteral(" SEQ_SAIDA=\"%1\"").arg(m.captured(1), 10));
        }
    }
    // A run that left no open record of the key (an import delivered it, or
    // kept the closed one of a pair) leaves the collector only the rewrite.
    ASSERT_TRUE(!mark || markedOne || !openKeyHeld) << "the open record of the key is on the handheld";
    ASSERT_TRUE(!close || closedOne || !keyHeld) << "the block or load of the key is on the handheld";
    writeBytes(l.handheldFile(), lines.join(QLatin1Char('\n')).toUtf8());
}

class TwinKeys : public ::testing::TestWithParam<TwinRow>
{
};

// A run cut off once its new file stood beside the backup (an import: the
// return file there, the closed records delivered to no file yet; an export:
// its merged file), the collector at work, then the same run and the other
// direction: after each, for every record and every spelling, the same as
// those runs uncut and the same collector work after the first one.
TEST_P(TwinKeys, aRunCutOffOnceItsNewFileStoodGivesWhatTheUncutRunsGive)
{
    const TwinRow &row = GetParam();
    const QByteArray handheld = twinFile(row);
    ASSERT_FALSE(HasFailure());

    QTemporaryDir uncutDir;
    const Layout u { uncutDir.path(), row.id };
    u.layOut(handheld);
    const QStringList steps = stepsOf(u); // the first run, uncut
    edit(u, row);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(runChild(u.base, row.id, -1).passed);
    const Snapshot again = u.snapshot();
    EXPECT_TRUE(runChild(u.base, opposite(row.id), -1).passed);
    const Snapshot other = u.snapshot();
    ASSERT_FALSE(HasFailure());

    QTemporaryDir dir;
    const Layout l { dir.path(), row.id };
    l.layOut(handheld);
    const int kill = killFor(Start::BothFiles, l, steps);
    ASSERT_GT(kill, 0);
    const Child killed = runChild(l.base, row.id, kill);
    ASSERT_TRUE(killed.killed) << killed.output.toStdString();
    ASSERT_TRUE(QFileInfo::exists(l.backupFile()) && QFileInfo::exists(l.handheldFile()));
    edit(l, row);
    ASSERT_FALSE(HasFatalFailure());
    const Child next = runChild(l.base, row.id, -1);
    EXPECT_TRUE(next.passed) << next.output.toStdString();
    {
        SCOPED_TRACE("after the same run");
        expectSnapshot(l.snapshot(), again);
    }
    const Child opposed = runChild(l.base, opposite(row.id), -1);
    EXPECT_TRUE(opposed.passed) << opposed.output.toStdString();
    {
        SCOPED_TRACE("after the other direction");
        expectSnapshot(l.snapshot(), other);
    }
    const QStringList left = leftoversBelow({ l.base });
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
}

QList<TwinRow> twinRows(bool imports)
{
    QList<TwinRow> rows;
    const QList<WorkflowId> ids = imports
        ? QList<WorkflowId> { sincronizador::ShippingImport, sincronizador::BlockingImport }
        : QList<WorkflowId> { sincronizador::ShippingExport, sincronizador::BlockingExport };
    for (const WorkflowId id : ids)
        for (const Twins twins : { Twins::OpenThenClosed, Twins::ClosedThenOpen, Twins::ClosedInLaterBlock,
                 Twins::ClosedInEarlierBlock, Twins::SpeltTwiceOpen, Twins::SpeltClosedThenOpen }) {
            // The blocking key holds the block: no twins in two blocks, and no
            // field compared by value.
            if (!isShipping(id) && twins != Twins::OpenThenClosed && twins != Twins::ClosedThenOpen)
                continue;
            for (const Edit e : { Edit::None, Edit::Mark, Edit::Close, Edit::MarkAndClose, Edit::CloseAndReopen }) {
                // Under the sanitizers a fixed spread: no edit, and the
                // collector's whole work on the key.
                if (underSanitizers() && e != Edit::None && e != Edit::MarkAndClose)
                    continue;
                rows.append({ id, twins, e });
            }
        }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(
    Imports, TwinKeys, ::testing::ValuesIn(twinRows(true)), [](const auto &info) { return twinName(info.param); });
INSTANTIATE_TEST_SUITE_P(
    Exports, TwinKeys, ::testing::ValuesIn(twinRows(false)), [](const auto &info) { return twinName(info.param); });

} // namespace
