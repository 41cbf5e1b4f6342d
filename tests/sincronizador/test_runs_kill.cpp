// The four runs killed (SIGKILL) just before and just after each rename and
// each unlink they make, on the handheld, in the exchange folder and beside
// the settings file: the steps of a clean run are recorded first, then the
// run is killed at each of them in a child process (this test binary run
// again), run again in a fresh process, and then the other direction of the
// same workflow runs. Whatever the step, no bale record and no status is
// lost, the next runs complete, an imported closed record never comes back
// to the handheld, no key is there twice, the collector is on the handheld
// with its mode, and nothing partial, stale or half-tested is left.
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
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;
using sincronizador::WorkflowId;

namespace {

const QString pronto = QStringLiteral("Pronto!");
const QByteArray programBytes = QByteArrayLiteral("MZ program");
constexpr unsigned programMode = 0755;

bool isImport(WorkflowId id)
{
    return id == sincronizador::ShippingImport || id == sincronizador::BlockingImport;
}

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

    void layOut() const
    {
        for (const WorkflowId each : { sincronizador::ShippingExport, sincronizador::BlockingExport }) {
            const Layout other { base, each };
            writeBytes(other.program(), programBytes);
            ::chmod(QFile::encodeName(other.program()).constData(), programMode);
        }
        QDir().mkpath(exchangeFolder());
        writeBytes(exchangeFile(), fixture(fixtureName(id, "escritorio")));
        writeBytes(handheldFile(), fixture(fixtureName(id, "coletor")));
    }
};

QString closedOf(const Record &r, bool shipping)
{
    return r[shipping ? QStringLiteral("FECHADA") : QStringLiteral("FECHADO")];
}

QMap<QString, int> keyCounts(const QList<Record> &records, bool shipping)
{
    QMap<QString, int> counts;
    for (const Record &r : records)
        ++counts[keyOf(r, shipping)];
    return counts;
}

void expectNothingLost(const Layout &l)
{
    const QString fixtures = QStringLiteral(FIXTURES_DIR "/sincronizador/runs/");
    testsupport::expectNothingLost(l.id, fixtures + fixtureName(l.id, "escritorio"),
        fixtures + fixtureName(l.id, "coletor"), l.exchangeFile(), l.handheldFile(), l.backupFile());
}

QStringList filesBelow(const QString &folder, const QRegularExpression &names)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (names.match(QFileInfo(path).fileName()).hasMatch())
            found << path;
    }
    return found;
}

class KillTable : public ::testing::TestWithParam<WorkflowId>
{
};

TEST_P(KillTable, aRunKilledAtAnyFileStepLosesNothingAndTheNextRunsComplete)
{
    const WorkflowId id = GetParam();
    const bool shipping = isShipping(id);

    // The steps of a clean run.
    QStringList steps;
    {
        QTemporaryDir clean;
        const Layout l { clean.path(), id };
        l.layOut();
        const QString recordPath = clean.filePath(QStringLiteral("passos"));
        const Child child = runChild(l.base, id, 0, recordPath);
        ASSERT_TRUE(child.passed) << child.output.toStdString();
        QFile file(recordPath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        steps = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (QString &step : steps)
            step.replace(l.base, QStringLiteral("…"));
    }
    // The running-program test and the run's own steps, both sides: the
    // move to the backup is a rename and an unlink on the handheld.
    ASSERT_GE(steps.size(), isImport(id) ? 24 : 16) << steps.join(QLatin1Char('\n')).toStdString();
    const QString handheldName = sincronizador::workflows()[id].exchangeFile;
    for (const QString &wanted :
        { QStringLiteral("after rename …/coletor/"), QStringLiteral("before unlink …/coletor/"),
            QStringLiteral("after rename …/troca/"), QStringLiteral("before unlink …/troca/") })
        EXPECT_FALSE(steps.filter(wanted).isEmpty()) << wanted.toStdString();
    EXPECT_FALSE(steps
                     .filter(QStringLiteral("unlink …/coletor/Tavelmond/")
                         + (shipping ? QStringLiteral("Embarque/") : QStringLiteral("Emblocamento/")) + handheldName)
                     .isEmpty());

    const QString closedAttribute = shipping ? QStringLiteral("FECHADA") : QStringLiteral("FECHADO");
    for (qsizetype k = 1; k <= steps.size(); ++k) {
        SCOPED_TRACE(QStringLiteral("killed %1 (step %2)").arg(steps[k - 1]).arg(k).toStdString());
        QTemporaryDir dir;
        const Layout l { dir.path(), id };
        l.layOut();

        const Child killed = runChild(l.base, id, int(k));
        ASSERT_TRUE(killed.killed) << killed.output.toStdString();
        expectNothingLost(l);

        // An import whose new file stood: the back office reopens every block
        // or load; no later run may bring an imported closed record back over it.
        const bool reopened = readBytes(l.exchangeFile()) != fixture(fixtureName(id, "escritorio"));
        if (reopened) {
            ASSERT_TRUE(isImport(id));
            QByteArray bytes = readBytes(l.exchangeFile());
            bytes.replace(closedAttribute.toLatin1() + "=\"S\"", closedAttribute.toLatin1() + "=\"N\"");
            writeBytes(l.exchangeFile(), bytes);
            for (const Record &r : recordsOf(l.exchangeFile()))
                ASSERT_NE(closedOf(r, shipping), QStringLiteral("S"));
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

        // The state every row ends in.
        if (!reopened)
            expectNothingLost(l);
        for (auto [key, count] : keyCounts(recordsOf(l.handheldFile()), shipping).asKeyValueRange())
            EXPECT_EQ(count, 1) << key.toStdString();
        EXPECT_TRUE(QFileInfo::exists(l.handheldFile()));
        EXPECT_FALSE(QFileInfo::exists(l.backupFile()));
        EXPECT_FALSE(QFileInfo::exists(l.testCopy()));
        EXPECT_EQ(readBytes(l.program()), programBytes);
        struct stat st = {};
        EXPECT_EQ(::stat(QFile::encodeName(l.program()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777u, programMode);
        const QStringList left
            = filesBelow(l.base, QRegularExpression(QStringLiteral("\\.tmp$|\\.diario$|\\.ex_$|_BACKUP\\.xml$")));
        EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFileStep, KillTable,
    ::testing::Values(sincronizador::ShippingExport, sincronizador::ShippingImport, sincronizador::BlockingExport,
        sincronizador::BlockingImport),
    [](const ::testing::TestParamInfo<WorkflowId> &info) {
        return std::string(sincronizador::workflows()[info.param].button);
    });

} // namespace
