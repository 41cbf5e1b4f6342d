#pragma once

#include "recording.h"

#include "sincronizador/uPrincipal.h"
#include "sincronizador/workflows.h"

#include "toolkit/device/faultylink.h"
#include "toolkit/device/mountedfolderlink.h"
#include "toolkit/device/progress.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

namespace testsupport {

// The block copies' window, seen by nobody.
class SilentProgress final : public toolkit::device::CopyProgress
{
public:
    void begin(const QString &, const QString &, std::int64_t) override { ++copies; }
    void advance(std::int64_t) override { }
    void end() override { }
    int copies = 0;
};

// Runs something just before or just after the n-th call of one operation of
// the link it wraps, and something else before the next call of any
// operation after that: a fault put at exactly one step of a run and taken
// away at the next step.
class ArmingLink final : public toolkit::device::Link
{
public:
    explicit ArmingLink(toolkit::device::Link &inner)
        : m_inner(inner)
    {
    }

    enum class When { Before, After };
    void armAt(toolkit::device::Operation op, int n, When when, std::function<void()> arm, std::function<void()> disarm)
    {
        m_op = op;
        m_n = n;
        m_when = when;
        m_arm = std::move(arm);
        m_disarm = std::move(disarm);
    }
    bool armed() const { return m_armedOnce; }

    bool connect() override;
    toolkit::device::DeviceInfo deviceInfo() override;
    void disconnect() override;
    bool findFiles(const toolkit::device::FindRequest &request, QList<toolkit::device::FileInfo> &files) override;
    bool copyOnDevice(const QString &source, const QString &target) override;
    bool deleteOnDevice(const QString &path) override;
    bool moveOnDevice(const QString &source, const QString &target, toolkit::device::Overwrite overwrite) override;
    bool copyToDesktop(const QString &deviceSource, const QString &desktopTarget) override;
    bool copyFromDesktop(
        const QString &desktopSource, const QString &deviceTarget, toolkit::device::Overwrite overwrite) override;
    toolkit::device::Answer lastAnswer() const override { return m_inner.lastAnswer(); }
    QString lastReason() const override { return m_inner.lastReason(); }

private:
    template <class F> auto around(toolkit::device::Operation op, F call);

    toolkit::device::Link &m_inner;
    std::optional<toolkit::device::Operation> m_op;
    int m_n = 0;
    When m_when = When::Before;
    std::function<void()> m_arm;
    std::function<void()> m_disarm;
    int m_calls[toolkit::device::operationCount] = {};
    bool m_armedNow = false;
    bool m_armedOnce = false;
};

// One record of an exchange file: its attributes by name, in file order.
struct Record
{
    QStringList names;
    QMap<QString, QString> values;
    QString operator[](const QString &name) const { return values.value(name); }
};

struct FileContents
{
    QString root;
    QList<Record> records;
};

bool isShipping(sincronizador::WorkflowId id);
bool isImport(sincronizador::WorkflowId id);

// The collector programs as the handheld's folders hold them.
inline const QByteArray programBytes = QByteArrayLiteral("MZ program");
inline constexpr unsigned programMode = 0755;
// A record's key fields, "|"-joined, and its two status values, for comparing
// what files hold.
QString keyOf(const Record &r, bool shipping);
QString statusOf(const Record &r, bool shipping);

// The records of an exchange file, none when it is not there; a file that is
// not whole fails the test.
QList<Record> recordsOf(const QString &path);

// The records of a file as a multiset: each record as one text, every
// attribute in file order, with how many times it is there. A lost or doubled
// twin counts.
QMap<QString, int> multiset(const QList<Record> &records);

// What a run leaves in the two files, records compared as multisets.
struct Snapshot
{
    QMap<QString, int> exchange;
    QMap<QString, int> handheld;
    bool operator==(const Snapshot &) const = default;
};
Snapshot snapshotOf(const QString &exchangeFile, const QString &handheldFile);
// Fails the test, naming every record that differs, unless both are alike.
void expectSnapshot(const Snapshot &got, const Snapshot &wanted);

// Where a run cut off (killed, or by a call the handheld answered late)
// leaves the handheld for the next run to recover.
enum class Start {
    Clean,
    BothFiles, // the new file stands beside the backup
    BackupAlone, // the handheld's file is gone into the backup
    TestCopyAlone, // the program is gone: its test copy alone holds it
};
const char *startName(Start start);

// Every workflow from every start, for INSTANTIATE_TEST_SUITE_P; its rows
// are named "<button>_<start>".
inline auto everyWorkflowFromEveryStart()
{
    return ::testing::Combine(::testing::Values(sincronizador::ShippingExport, sincronizador::ShippingImport,
                                  sincronizador::BlockingExport, sincronizador::BlockingImport),
        ::testing::Values(Start::Clean, Start::BothFiles, Start::BackupAlone, Start::TestCopyAlone));
}
std::string workflowAndStart(const ::testing::TestParamInfo<std::tuple<sincronizador::WorkflowId, Start>> &info);

// Under the sanitizers the long tables take a fixed spread of their rows.
bool underSanitizers();

// Lays the collector program at path: its bytes, programMode where the mount
// keeps modes. Returns the mode the mount reports for it then.
unsigned layProgram(const QString &path);
// The collector program at path byte for byte, with laidMode: the mode
// layProgram reported for the program the run started from.
void expectProgramInPlace(const QString &path, unsigned laidMode);
// A file's permission bits as the mount reports them (a failure fails the test).
unsigned modeOf(const QString &path);

// The files below the folders that a run may leave only until the next run:
// partial writes, an import's journal and its staged file, its token on the
// handheld, the test copy, the backup.
QStringList leftoversBelow(const QStringList &folders);

// Every record of the back office (officeBefore, the file a run started from)
// is in the exchange folder's file as many times as before; every record of
// the handheld (handheldBefore), with both statuses, is on the handheld (its
// file or its backup) or, closed, in the exchange folder's file with the
// statuses of the last closed record of its key (or, closed with no match
// there, dropped as an import drops it). closedDelivered: an import delivered
// the closed records before the run (the back office may have reopened them
// since): they count as delivered.
void expectNothingLost(sincronizador::WorkflowId id, const QString &officeBefore, const QString &handheldBefore,
    const QString &exchangeFile, const QString &handheldFile, const QString &backupFile, bool closedDelivered = false);

// Reads an exchange file as written (throws on a file that does not parse).
FileContents readExchangeFile(const QString &path);
QByteArray readBytes(const QString &path);
void writeBytes(const QString &path, const QByteArray &bytes);
QByteArray fixture(const QString &name); // tests/fixtures/sincronizador/runs/<name>

// The desktop module's main window over a real handheld: the handheld's file
// system is a folder below a temporary one (mounted as a folder, as a USB or
// MTP handheld would be), behind the fault-injecting link and an arming link;
// the exchange folder is another folder there. Every box is recorded, with
// the log as it stood.
class RunsFixture
{
public:
    // exchangeFolder: where the exchange folder lies (default: inside the
    // fixture's own temporary folder). baseFolder: where the handheld's
    // folder, the program and its settings lie (default: that temporary
    // folder); a handheld already laid out there is taken as it stands, so
    // that a second process can run where a first one was killed.
    explicit RunsFixture(const QString &exchangeFolder = QString(), const QString &baseFolder = QString());
    ~RunsFixture();

    QString exchangeFolder() const { return m_exchangeFolder; }
    QString mountFolder() const { return m_basePath + QStringLiteral("/coletor"); }
    QString programPath() const { return m_basePath + QStringLiteral("/sincronizador"); }
    // Desktop paths of the collector's program folder and its files.
    QString programFolder(sincronizador::WorkflowId id) const;
    QString handheldFile(sincronizador::WorkflowId id) const;
    QString backupFile(sincronizador::WorkflowId id) const;
    QString exchangeFile(sincronizador::WorkflowId id) const;

    // Clicks the workflow's button and confirms; the captions of the boxes
    // that followed the confirmation. mayStopBeforeConfirming: the run may
    // instead stop with a box before it asks (a look in the exchange folder
    // that failed); the captions are then all the boxes'.
    QStringList run(sincronizador::WorkflowId id, bool mayStopBeforeConfirming = false);

    sincronizador::TdfmPrincipal &window() { return *m_window; }

    struct Box
    {
        ShownBox box;
        QStringList log; // the log as the box came up
    };
    QList<Box> shown; // every box of the last run after its confirmation
    QStringList lastLog(); // the log at the last box

    SilentProgress progress;
    std::unique_ptr<toolkit::device::MountedFolderLink> mounted;
    std::unique_ptr<toolkit::device::FaultyLink> faulty;
    std::unique_ptr<ArmingLink> arming;
    RecordingMessageBoxes boxes;

private:
    std::unique_ptr<QTemporaryDir> m_base; // none in a base folder given
    QString m_basePath;
    QString m_exchangeFolder;
    std::unique_ptr<sincronizador::TdfmPrincipal> m_window;
    toolkit::ui::MessageBoxes *m_formerBoxes = nullptr;
};

// ---------------------------------------------------------------- runs in child processes

// Both directions start there from the import's files: a back office file
// that both runs load whole, and a handheld file with open, marked and closed
// records, two closed ones of one key among them.
QString bothWaysFixtureName(sincronizador::WorkflowId id, const char *side);

// The fixture a workflow's run starts from: its own kind's (an export from
// the export's files, an import from the import's).
QString ownKindFixtureName(sincronizador::WorkflowId id, const char *side);

// The other direction of the same workflow.
sincronizador::WorkflowId opposite(sincronizador::WorkflowId id);

// Which fixtures a layout is laid out from.
enum class Fixtures {
    BothWays, // bothWaysFixtureName
    OwnKind, // ownKindFixtureName
};

// The handheld and the exchange folder of one run, below base (the exchange
// folder: base/troca unless exchangeAt names another).
struct Layout
{
    QString base;
    sincronizador::WorkflowId id;
    QString exchangeAt;
    Fixtures fixtures = Fixtures::BothWays;

    QString programFolder() const;
    QString onHandheld(const QString &name) const { return programFolder() + QLatin1Char('/') + name; }
    const sincronizador::Workflow &workflow() const { return sincronizador::workflows()[id]; }
    QString handheldFile() const { return onHandheld(workflow().exchangeFile); }
    QString backupFile() const { return onHandheld(workflow().collector->backupFile); }
    QString program() const { return onHandheld(workflow().program.mid(1)); }
    QString testCopy() const { return onHandheld(workflow().testCopy.mid(1)); }
    QString exchangeFolder() const { return exchangeAt.isEmpty() ? base + QStringLiteral("/troca") : exchangeAt; }
    QString exchangeFile() const { return exchangeFolder() + QLatin1Char('/') + workflow().exchangeFile; }
    Snapshot snapshot() const { return snapshotOf(exchangeFile(), handheldFile()); }
    // The name of the fixture this layout lays out on side ("escritorio" or "coletor").
    QString fixtureName(const char *side) const;

    // handheld: the handheld's file, the fixture's unless given. Returns the
    // mode the mount gave this workflow's program (~0u for none).
    unsigned layOut(const QByteArray &handheld = QByteArray()) const;
};

// expectNothingLost for a run where l was laid out from its fixtures.
void expectNothingLost(const Layout &l);

struct Child
{
    bool killed = false;
    bool passed = false;
    QString output;
};

// The body of the child process: a binary that runs children defines
//   TEST(KillChild, DISABLED_run) { runKillChild(); }
// One run of one workflow where the parent laid out (or a killed run left)
// the handheld and the exchange folder; killed at the step GIN_KILL_AT, or
// recording every step into GIN_KILL_RECORD.
void runKillChild();

// One run of l's workflow in a child process (this binary again) where l is
// laid out: killed (SIGKILL) at the file step killStep (from 1; 0 or less:
// none), each step recorded into recordPath when given.
Child runChild(const Layout &l, int killStep, const QString &recordPath = QString());
Child runChild(const QString &base, sincronizador::WorkflowId id, int killStep, const QString &recordPath = QString());

// The steps a run makes where l is laid out, as recorded by a child that
// runs it through; base itself reads "…".
QStringList stepsOf(const Layout &l);

// The first step (from 1) that is `when` a `what` of a path on the handheld
// holding `part` and ending in `ending`; 0 when there is none.
int stepAt(const QStringList &steps, const char *when, const char *what, const QString &ending,
    const QString &part = QString());
// The first step (from 1) that starts with prefix and ends with ending, on either side.
int anyStepAt(const QStringList &steps, const QString &prefix, const QString &ending);

// The step of a clean run whose kill leaves the start.
int killFor(Start start, const Layout &l, const QStringList &cleanSteps);

// The files below from, copied with their modes and times below to.
void copyTree(const QString &from, const QString &to);

// Lays out l and, for a start other than the clean one, kills a run where it
// leaves that start; *laidMode: the mode the program was laid out with.
void reach(
    const Layout &l, Start start, int kill, const QByteArray &handheld = QByteArray(), unsigned *laidMode = nullptr);

// The back office reopens every block or load in l's exchange file.
void reopenAll(const Layout &l);

// What the runs give uncut in a folder of their own from the start (kill:
// killFor's step for it): the run, (the back office reopening everything,)
// the run again, the other direction.
Snapshot uncut(sincronizador::WorkflowId id, Start start, int kill, bool reopened);

// The back office reopens the blocks or loads of some of the records an
// import closed in l's exchange file: block 601, the load of bale 5001. The
// keys of the records it reopened.
QSet<QString> reopenSome(const Layout &l);

} // namespace testsupport
