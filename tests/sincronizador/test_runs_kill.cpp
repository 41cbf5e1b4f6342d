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

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace testsupport;
using sincronizador::WorkflowId;

namespace {

const QString pronto = QStringLiteral("Pronto!");

// The child process the rows run their runs in.
TEST(KillChild, DISABLED_run)
{
    runKillChild();
}

// ---------------------------------------------------------------- the parent

QString closedOf(const Record &r, bool shipping)
{
    return r[shipping ? QStringLiteral("FECHADA") : QStringLiteral("FECHADO")];
}

// The last step (from 1) of a run from the start that deals with what the
// cut-off run left: the delete of the backup or of the test copy, and those
// of the journal and the import's token that follow it. The steps after it
// are a clean run's.
int recoveryEnd(Start start, const Layout &l, const QStringList &steps)
{
    const QString left
        = start == Start::TestCopyAlone ? l.workflow().testCopy.mid(1) : l.workflow().collector->backupFile;
    int end = stepAt(steps, "after", "unlink", QLatin1Char('/') + left);
    static const QRegularExpression journal(
        QStringLiteral("^(before|after) unlink (…/troca/.*\\.(diario|novo)|…/coletor/.*\\.importacao)$"));
    while (end > 0 && end < steps.size() && journal.match(steps[end]).hasMatch())
        ++end;
    return end;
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
    unsigned laidMode = ~0u; // the rows' layouts are copies of this one
    {
        const Layout l { startDir.path(), id };
        reach(l, start, kill, QByteArray(), &laidMode);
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
        const bool reopened = readBytes(l.exchangeFile()) != fixture(bothWaysFixtureName(id, "escritorio"));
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
        expectProgramInPlace(l.program(), laidMode);
        const QStringList left = leftoversBelow({ l.base });
        EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFileStep, KillTable, everyWorkflowFromEveryStart(), workflowAndStart);

// ---------------------------------------------------------------- people and the collector

// The files of an import of the family (its journal, its staged file, named
// by the import's own token or by the family alone) in the exchange folder.
QStringList importFiles(const QString &folder, const QString &family, const QString &ending)
{
    QStringList found;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (name.startsWith(family + QLatin1Char('.')) && name.endsWith(ending))
            found << name;
    return found;
}

// Every closed record of the handheld's file (the last of its key) gave its
// statuses to the exchange folder's file: blocking, the four closed records of
// blocks 601 and 605; shipping, bale 5001 of order 9.
void expectClosedDelivered(const Layout &l)
{
    const bool shipping = isShipping(l.id);
    QMap<QString, QString> lastClosed;
    for (const Record &r :
        recordsOf(QStringLiteral(FIXTURES_DIR "/sincronizador/runs/") + bothWaysFixtureName(l.id, "coletor")))
        if (closedOf(r, shipping) == QLatin1String("S"))
            lastClosed.insert(keyOf(r, shipping), statusOf(r, shipping));
    QMap<QString, QString> office;
    for (const Record &r : recordsOf(l.exchangeFile()))
        office.insert(keyOf(r, shipping), statusOf(r, shipping));
    int delivered = 0;
    for (auto it = lastClosed.begin(); it != lastClosed.end(); ++it) {
        if (!office.contains(it.key()))
            continue; // the back office has no such record: an import drops it
        EXPECT_EQ(office.value(it.key()).toStdString(), it.value().toStdString())
            << "closed record not delivered: " << it.key().toStdString();
        ++delivered;
    }
    EXPECT_EQ(delivered, shipping ? 1 : 3) << "the keys of the closed records the back office holds";
}

// How the back office rewrites its file while an import is cut off.
// (Or what people do with the import's files there.)
enum class Rewrite {
    Touched,
    InPlace,
    Replaced,
    FolderMoved, // the exchange folder moved with all its files, the setting changed to its new place
    StagedDeleted, // the staged new file deleted alone
};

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
    Layout l { dir.path(), row.id };
    l.layOut();
    QStringList steps;
    {
        QTemporaryDir clean;
        const Layout c { clean.path(), row.id };
        c.layOut();
        steps = stepsOf(c);
    }
    const QString family = QFileInfo(l.workflow().exchangeFile).completeBaseName();
    const int kill = anyStepAt(steps, QStringLiteral("before rename …/troca/"), QStringLiteral(".novo"));
    ASSERT_GT(kill, 0) << steps.join(QLatin1Char('\n')).toStdString();
    const Child killed = runChild(l.base, row.id, kill);
    ASSERT_TRUE(killed.killed) << killed.output.toStdString();
    // Cut off with the new file whole under its staged name, the journal naming it.
    ASSERT_EQ(readBytes(l.exchangeFile()), fixture(bothWaysFixtureName(row.id, "escritorio")));
    const QStringList staged = importFiles(l.exchangeFolder(), family, QStringLiteral(".novo"));
    ASSERT_EQ(staged.size(), 1);
    const QStringList journals = importFiles(l.exchangeFolder(), family, QStringLiteral(".diario"));
    ASSERT_EQ(journals.size(), 1);
    const QByteArray journal = readBytes(QDir(l.exchangeFolder()).filePath(journals.front()));
    ASSERT_TRUE(journal.contains("gravando")) << journal.toStdString();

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
    case Rewrite::FolderMoved:
        ASSERT_EQ(::rename(QFile::encodeName(l.exchangeFolder()).constData(),
                      QFile::encodeName(dir.filePath(QStringLiteral("troca movida"))).constData()),
            0);
        break;
    case Rewrite::StagedDeleted:
        ASSERT_TRUE(QFile::remove(QDir(l.exchangeFolder()).filePath(staged.front())));
        break;
    }
    if (row.rewrite == Rewrite::FolderMoved)
        l.exchangeAt = dir.filePath(QStringLiteral("troca movida"));

    const Child next = runChild(l, -1);
    EXPECT_TRUE(next.passed) << next.output.toStdString();
    // Every closed record is off the handheld, so each gave its statuses to
    // the exchange folder's file (or, lacking a match there, was dropped).
    const bool shipping = isShipping(row.id);
    for (const Record &r : recordsOf(l.handheldFile()))
        EXPECT_NE(closedOf(r, shipping), QStringLiteral("S")) << keyOf(r, shipping).toStdString();
    EXPECT_FALSE(QFileInfo::exists(l.backupFile()));
    expectClosedDelivered(l);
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
        HandRow { "Blocking_Replaced", sincronizador::BlockingImport, Rewrite::Replaced },
        HandRow { "Shipping_FolderMoved", sincronizador::ShippingImport, Rewrite::FolderMoved },
        HandRow { "Shipping_StagedDeleted", sincronizador::ShippingImport, Rewrite::StagedDeleted },
        HandRow { "Blocking_FolderMoved", sincronizador::BlockingImport, Rewrite::FolderMoved },
        HandRow { "Blocking_StagedDeleted", sincronizador::BlockingImport, Rewrite::StagedDeleted }),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- several handhelds

// Two handhelds run through one desktop, mounted in turn at one folder: the
// one in use is base/coletor, the other waits beside it.
class Handhelds
{
public:
    // Lays out the exchange folder, handheld A with a and handheld B with b.
    Handhelds(const QString &base, WorkflowId id, const QByteArray &a, const QByteArray &b)
        : m_base(base)
    {
        const Layout l { base, id };
        l.layOut(b);
        EXPECT_TRUE(QDir(base).rename(QStringLiteral("coletor"), QStringLiteral("coletor_B")));
        l.layOut(a);
    }

    void mount(char which)
    {
        if (which == m_mounted)
            return;
        ASSERT_TRUE(
            QDir(m_base).rename(QStringLiteral("coletor"), QStringLiteral("coletor_") + QLatin1Char(m_mounted)));
        ASSERT_TRUE(QDir(m_base).rename(QStringLiteral("coletor_") + QLatin1Char(which), QStringLiteral("coletor")));
        m_mounted = which;
    }

private:
    QString m_base;
    char m_mounted = 'A';
};

// Handheld B's file: the fixture's records with other blocks or loads closed
// (block 602; bale 5002), none of handheld A's.
QByteArray otherHandheld(WorkflowId id)
{
    const bool shipping = isShipping(id);
    const QString closed = shipping ? QStringLiteral("FECHADA") : QStringLiteral("FECHADO");
    const QString own = shipping ? QStringLiteral("SEQ_FARDOS=\"5002\"") : QStringLiteral("SEQ_BLOCO=\"602\"");
    QStringList lines = QString::fromUtf8(fixture(bothWaysFixtureName(id, "coletor"))).split(QLatin1Char('\n'));
    for (QString &line : lines) {
        line.replace(QRegularExpression(QStringLiteral(" ") + closed + QStringLiteral("=\"[^\"]*\"")),
            QStringLiteral(" ") + closed + (line.contains(own) ? QStringLiteral("=\"S\"") : QStringLiteral("=\"N\"")));
    }
    return lines.join(QLatin1Char('\n')).toUtf8();
}

// One step of a row: mount a handheld, run a workflow (cut off where a run
// leaves S or D, or through), or the back office reopening some imported records.
struct Act
{
    enum Kind { Mount, Run, CutStaged, CutDelivered, Reopen } kind;
    char handheld = 'A';
    bool import = true;
};

enum class Several { ReopenedThenOtherExport, OtherImportWhileStaged, IdenticalBackups };

struct SeveralRow
{
    WorkflowId id; // the import
    Several row;
};

std::string severalName(const SeveralRow &r)
{
    static const char *rows[] = { "ReopenedThenOtherExport", "OtherImportWhileStaged", "IdenticalBackups" };
    return std::string(isShipping(r.id) ? "Shipping_" : "Blocking_") + rows[int(r.row)];
}

void PrintTo(const SeveralRow &r, std::ostream *os)
{
    *os << severalName(r);
}

QList<Act> actsOf(Several row)
{
    switch (row) {
    case Several::ReopenedThenOtherExport:
        // A's import cut off once delivered; an export with B, which has no backup; A's next import.
        return { { Act::CutDelivered }, { Act::Reopen }, { Act::Mount, 'B' }, { Act::Run, 'B', false },
            { Act::Mount, 'A' }, { Act::Run } };
    case Several::OtherImportWhileStaged:
        return { { Act::CutStaged }, { Act::Mount, 'B' }, { Act::Run, 'B' }, { Act::Mount, 'A' }, { Act::Run } };
    case Several::IdenticalBackups:
        return { { Act::CutStaged }, { Act::Mount, 'B' }, { Act::CutDelivered, 'B' }, { Act::Mount, 'A' }, { Act::Run },
            { Act::Mount, 'B' }, { Act::Run, 'B' } };
    }
    return {};
}

struct SeveralOutcome
{
    Snapshot a;
    Snapshot b;
    QSet<QString> reopened;
};

// Plays the acts below base (cut off, or each run through when uncut) and
// gives both handhelds' outcome.
SeveralOutcome play(const QString &base, const SeveralRow &r, const QByteArray &b, bool uncut)
{
    SeveralOutcome out;
    Handhelds handhelds(base, r.id, fixture(bothWaysFixtureName(r.id, "coletor")), b);
    const WorkflowId exportId = opposite(r.id);
    for (const Act &act : actsOf(r.row)) {
        const Layout l { base, act.import ? r.id : exportId };
        SCOPED_TRACE(std::string("handheld ") + act.handheld + ", act " + std::to_string(int(act.kind)));
        switch (act.kind) {
        case Act::Mount:
            handhelds.mount(act.handheld);
            break;
        case Act::Reopen:
            out.reopened = reopenSome(l);
            break;
        case Act::Run: {
            const Child run = runChild(l, -1);
            EXPECT_TRUE(run.passed) << run.output.toStdString();
            break;
        }
        case Act::CutStaged:
        case Act::CutDelivered: {
            if (uncut) {
                EXPECT_TRUE(runChild(l, -1).passed);
                break;
            }
            // The steps this run makes from here, in a copy.
            QTemporaryDir copy;
            copyTree(base, copy.path());
            const QStringList steps = stepsOf(Layout { copy.path(), l.id });
            const int kill = act.kind == Act::CutStaged
                ? anyStepAt(steps, QStringLiteral("before rename …/troca/"), QStringLiteral(".novo"))
                : stepAt(steps, "before", "unlink", QLatin1Char('/') + l.workflow().collector->backupFile);
            EXPECT_GT(kill, 0) << steps.join(QLatin1Char('\n')).toStdString();
            const Child killed = runChild(l, kill);
            EXPECT_TRUE(killed.killed) << killed.output.toStdString();
            EXPECT_TRUE(QFileInfo::exists(l.backupFile()));
            break;
        }
        }
        if (::testing::Test::HasFatalFailure())
            return out;
    }
    handhelds.mount('B');
    out.b = Layout { base, r.id }.snapshot();
    handhelds.mount('A');
    out.a = Layout { base, r.id }.snapshot();
    return out;
}

class SeveralHandhelds : public ::testing::TestWithParam<SeveralRow>
{
};

// Each handheld's cut-off import ends as its own uncut runs end, whatever
// the other handheld ran meanwhile: no record of one lost or closed again
// over a reopened block, none mixed into the other, nothing left over.
TEST_P(SeveralHandhelds, eachHandheldsCutOffImportEndsAsItsUncutRunsWhateverTheOtherRan)
{
    const SeveralRow &row = GetParam();
    const bool shipping = isShipping(row.id);
    const QByteArray b = row.row == Several::IdenticalBackups ? fixture(bothWaysFixtureName(row.id, "coletor"))
                                                              : otherHandheld(row.id);
    ASSERT_FALSE(HasFailure());

    QTemporaryDir uncutDir;
    const SeveralOutcome uncut = play(uncutDir.path(), row, b, true);
    ASSERT_FALSE(HasFailure()) << "the uncut runs";

    QTemporaryDir dir;
    const SeveralOutcome cut = play(dir.path(), row, b, false);
    ASSERT_FALSE(HasFatalFailure());

    SCOPED_TRACE("handheld A mounted, the exchange folder after the last run");
    const Layout l { dir.path(), row.id };
    for (const Record &r : recordsOf(l.exchangeFile())) {
        if (cut.reopened.contains(keyOf(r, shipping))) {
            EXPECT_NE(closedOf(r, shipping), QStringLiteral("S"))
                << "a block or load the back office reopened is closed again: " << keyOf(r, shipping).toStdString();
        }
    }
    // Nothing of A lost: its closed records were delivered (before the
    // reopening, where the back office reopened some).
    const QString fixtures = QStringLiteral(FIXTURES_DIR "/sincronizador/runs/");
    testsupport::expectNothingLost(row.id, fixtures + bothWaysFixtureName(row.id, "escritorio"),
        fixtures + bothWaysFixtureName(row.id, "coletor"), l.exchangeFile(), l.handheldFile(), l.backupFile(),
        row.row == Several::ReopenedThenOtherExport);
    // Record for record, the uncut runs' outcome: the exchange folder's file
    // and each handheld's.
    {
        SCOPED_TRACE("handheld A");
        expectSnapshot(cut.a, uncut.a);
    }
    {
        SCOPED_TRACE("handheld B");
        expectSnapshot(cut.b, uncut.b);
    }
    EXPECT_EQ(cut.reopened, uncut.reopened);
    const QStringList left = leftoversBelow({ dir.path() });
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Imports, SeveralHandhelds,
    ::testing::Values(SeveralRow { sincronizador::BlockingImport, Several::ReopenedThenOtherExport },
        SeveralRow { sincronizador::ShippingImport, Several::ReopenedThenOtherExport },
        SeveralRow { sincronizador::BlockingImport, Several::OtherImportWhileStaged },
        SeveralRow { sincronizador::ShippingImport, Several::OtherImportWhileStaged },
        SeveralRow { sincronizador::BlockingImport, Several::IdenticalBackups },
        SeveralRow { sincronizador::ShippingImport, Several::IdenticalBackups }),
    [](const auto &info) { return severalName(info.param); });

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
    QStringList lines = QString::fromUtf8(fixture(bothWaysFixtureName(r.id, "coletor"))).split(QLatin1Char('\n'));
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
