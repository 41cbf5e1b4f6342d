// The opening of the four runs against a handheld mounted as a folder: the
// real link over a temporary folder laid out as a handheld, names spelled in
// other cases than the runs spell them, real processes keeping a collector's
// running marker, a link that fails or stalls any one call (what a folder
// cannot do on demand), and the settings file that names both folders.
#include "sincronizadorfixture.h"

#include "toolkit/device/faultylink.h"
#include "toolkit/device/mountedfolderlink.h"
#include "toolkit/device/runningmarker.h"
#include "toolkit/ui/busybar.h"
#include "toolkit/ui/screen.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <sys/stat.h>

using sincronizador::Workflow;
using sincronizador::workflows;
using toolkit::device::FaultyLink;
using toolkit::device::Link;
using toolkit::device::MountedFolderLink;
using toolkit::device::Operation;
using toolkit::ui::Answer;
using toolkit::ui::Buttons;
using toolkit::ui::Cursor;
using toolkit::ui::Icon;

namespace {

// Short enough for many runs, long enough for a folder on this computer to answer.
constexpr toolkit::device::Timeouts shortTimeouts { .connect = 300, .find = 1000, .copy = 1000 };
constexpr int generousMs = 20000;

const QString LfCr = QStringLiteral("\n\r");
const QString storageVolume = QStringLiteral("\\Storage\\mxip_initdb.vol");
const QByteArray programBytes = QByteArrayLiteral("\x7f"
                                                  "ELF the collector");
constexpr unsigned programMode = 0755;

const QString buscando = QStringLiteral("Buscanco dados no dispotivo...");
const QString verifica = QStringLiteral("Verifica se o aplicativo está sendo executado...");
const QString cancelado = QStringLiteral("Processo cancelado!");
const QString leitura = QStringLiteral("Não foi possível realizar uma leitura no dispositivo!");
const QStringList nenhumLog { QStringLiteral("Nenhum dispositivo móvel conectado ao computador local!"), cancelado };
const QStringList nenhumBox { QStringLiteral("Nenhum dispositivo móvel está conectado ao computador local."),
    QStringLiteral("Verifique se o dispositivo móvel está conectado a este computador.") };
const QString nenhumTitle = QStringLiteral("Atenção!!! Não foi possível localizar o dispositivo móvel.");

// How the mount spells the handheld's names: the handheld ignores case, so
// every spelling names the same file. One spelling per name, whatever case
// the run writes it in, as one folder has one name on disk.
enum class Spelling { Upper, Alternating };

QString spelled(const QString &name, Spelling spelling)
{
    QString s = name.toLower();
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (spelling == Spelling::Upper || i % 2 == 1)
            s[i] = s[i].toUpper();
    }
    return s;
}

// A handheld path as a key of the files on the mount, without regard to case.
QString keyOf(const QString &handheldPath)
{
    QString key = handheldPath.toLower();
    key.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (key.startsWith(QLatin1Char('/')))
        key.remove(0, 1);
    return key;
}

struct Stored
{
    QByteArray bytes;
    unsigned mode = 0;
    bool operator==(const Stored &) const = default;
};

// Every file below the mount, by key: what the handheld holds.
using Snapshot = std::map<QString, Stored>;

Snapshot snapshotOf(const QString &root)
{
    Snapshot files;
    if (root.isEmpty() || !QFileInfo(root).isDir())
        return files;
    QDirIterator it(
        root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        struct stat st = {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        files[QDir(root).relativeFilePath(path).toLower()] = Stored { f.readAll(), st.st_mode & 07777u };
    }
    return files;
}

void printSnapshot(const Snapshot &files, std::ostream *os)
{
    for (const auto &[key, file] : files)
        *os << "  " << key.toStdString() << " (" << file.bytes.size() << " bytes, mode " << std::oct << file.mode
            << std::dec << ")\n";
}

std::string describe(const Snapshot &files)
{
    std::ostringstream os;
    printSnapshot(files, &os);
    return os.str();
}

// The handheld's file system as a folder of this computer, for one run.
struct Device
{
    QString root;
    const Workflow *workflow = nullptr;
    Spelling spelling = Spelling::Upper;

    QString onDisk(const QString &handheldPath) const
    {
        QStringList parts;
        for (const QString &part : handheldPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts))
            parts << spelled(part, spelling);
        return root + QLatin1Char('/') + parts.join(QLatin1Char('/'));
    }

    void put(const QString &handheldPath, const QByteArray &bytes, unsigned mode = 0644) const
    {
        const QString path = onDisk(handheldPath);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
        f.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    }

    QString folder(bool storage) const
    {
        return storage ? workflow->folderWithStorage : workflow->folderWithoutStorage;
    }
    QString program(bool storage) const { return folder(storage) + workflow->program; }
    QString testCopy(bool storage) const { return folder(storage) + workflow->testCopy; }

    // The collector installed, with the storage volume or in the root folders.
    void install(bool storage) const
    {
        if (storage)
            put(storageVolume, QByteArrayLiteral("volume"));
        put(program(storage), programBytes, programMode);
    }

    // The handheld unplugged: its mount point is left behind, empty.
    void unplug() const
    {
        for (const QFileInfo &entry :
            QDir(root).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (entry.isDir())
                ASSERT_TRUE(QDir(entry.filePath()).removeRecursively());
            else
                ASSERT_TRUE(QFile::remove(entry.filePath()));
        }
    }

    void removeFolder(const QString &handheldPath) const
    {
        ASSERT_TRUE(QDir(onDisk(handheldPath)).removeRecursively());
    }
};

// Passes every call on to the link it wraps, first telling which operation it
// is: the handheld can be pulled away at a chosen moment of the run.
class Watched final : public Link
{
public:
    explicit Watched(Link &inner)
        : m_inner(inner)
    {
    }

    std::function<void(Operation)> before;

    bool connect() override { return tell(Operation::Connect), m_inner.connect(); }
    toolkit::device::DeviceInfo deviceInfo() override { return tell(Operation::DeviceInfo), m_inner.deviceInfo(); }
    void disconnect() override
    {
        tell(Operation::Disconnect);
        m_inner.disconnect();
    }
    bool findFiles(const toolkit::device::FindRequest &request, QList<toolkit::device::FileInfo> &files) override
    {
        return tell(Operation::FindFiles), m_inner.findFiles(request, files);
    }
    bool copyOnDevice(const QString &source, const QString &target) override
    {
        return tell(Operation::CopyOnDevice), m_inner.copyOnDevice(source, target);
    }
    bool deleteOnDevice(const QString &path) override
    {
        return tell(Operation::DeleteOnDevice), m_inner.deleteOnDevice(path);
    }
    bool moveOnDevice(const QString &source, const QString &target, toolkit::device::Overwrite overwrite) override
    {
        return tell(Operation::MoveOnDevice), m_inner.moveOnDevice(source, target, overwrite);
    }
    bool copyToDesktop(const QString &deviceSource, const QString &desktopTarget) override
    {
        return tell(Operation::CopyToDesktop), m_inner.copyToDesktop(deviceSource, desktopTarget);
    }
    bool copyFromDesktop(
        const QString &desktopSource, const QString &deviceTarget, toolkit::device::Overwrite overwrite) override
    {
        return tell(Operation::CopyFromDesktop), m_inner.copyFromDesktop(desktopSource, deviceTarget, overwrite);
    }
    toolkit::device::Answer lastAnswer() const override { return m_inner.lastAnswer(); }
    QString lastReason() const override { return m_inner.lastReason(); }

private:
    void tell(Operation operation)
    {
        if (before)
            before(operation);
    }

    Link &m_inner;
};

// What the window looked like when the opening handed over to the run.
struct AtRunStep
{
    bool reached = false;
    sincronizador::RunContext run;
    QStringList log;
    bool busy = false;
    bool barActive = false;
    Cursor cursor = Cursor::Default;
};

struct Box
{
    QString text;
    QString title;
    Icon icon = Icon::Warning;
    Buttons buttons = Buttons::Ok;
};

// A run's window over a handheld folder of its own.
class OverAFolder : protected testsupport::SincronizadorFixture
{
protected:
    // The window over the real link to mountFolder, wrapped as the tests need.
    void makeWindow(const QString &mountFolder)
    {
        real = std::make_unique<MountedFolderLink>(mountFolder, shortTimeouts);
        watched = std::make_unique<Watched>(*real);
        faulty = std::make_unique<FaultyLink>(*watched, shortTimeouts);
        link = faulty.get();
        const auto record = [this](sincronizador::TdfmPrincipal &w, sincronizador::RunContext &run) {
            at = AtRunStep { .reached = true,
                .run = run,
                .log = logLines(),
                .busy = w.processando(),
                .barActive = find<toolkit::ui::BusyGradientBar>("pgBar")->isActive(),
                .cursor = toolkit::ui::screenCursor() };
        };
        window().setRunStep(Workflow::Kind::Export, record);
        window().setRunStep(Workflow::Kind::Import, record);
    }

    // Clicks the run's button, answering Yes to its confirmation when it comes.
    void click(const Workflow &workflow, bool confirmationComes = true)
    {
        at = AtRunStep();
        resetBoxes();
        if (confirmationComes)
            boxes.answerNext(Answer::Yes);
        find<QPushButton>(workflow.button)->click();
    }

    static Box confirmation(const Workflow &workflow)
    {
        return Box { workflow.confirmationText, workflow.confirmationTitle, Icon::Question, Buttons::YesNoDefaultNo };
    }

    void expectBoxes(const QList<Box> &expected)
    {
        ASSERT_EQ(boxes.shown().size(), expected.size()) << boxes.captions().join(QStringLiteral(" | ")).toStdString();
        ASSERT_EQ(atBox.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(boxes.shown()[i].text, expected[i].text);
            EXPECT_EQ(boxes.shown()[i].caption, expected[i].title);
            EXPECT_EQ(boxes.shown()[i].icon, expected[i].icon);
            EXPECT_EQ(boxes.shown()[i].buttons, expected[i].buttons);
            if (i > 0) {
                // Every stop and warning of the run: busy, bar stopped, default cursor.
                EXPECT_TRUE(atBox[i].busy);
                EXPECT_TRUE(atBox[i].logShown);
                EXPECT_FALSE(atBox[i].barActive);
                EXPECT_EQ(atBox[i].cursor, Cursor::Default);
            }
        }
    }

    std::unique_ptr<MountedFolderLink> real;
    std::unique_ptr<Watched> watched;
    std::unique_ptr<FaultyLink> faulty;
    AtRunStep at;
};

// ---- the opening over a handheld folder -----------------------------------------------------

// What stands where the handheld's folder should be.
enum class Mount { Laid, NoKey, Missing, Empty };
// How the running-program test ends.
enum class ProgramTest {
    Passed,
    Missing,
    NotRestored,
    Running,
    RepairFailed,
    NotCopied, // the program is there and its test copy could not be made
    ReadFailed, // the handheld could not be read: whether the collector runs is not known
    NoAnswer, // the program's delete was given up: the test copy stays
};
// What the run leaves changed on the handheld.
enum class Change { None, OnlyTheTestCopy, TestCopyLeft, TestCopyRemoved, TestCopyMovedBack };
// What the opening does first about a test copy left by a run cut off.
enum class Repair { None, Removed, MovedBack };
// Who keeps the program's running marker.
enum class Collector { None, Helper, Real };
// Why the box that stops the run or warns says the step failed: its last line.
enum class Cause {
    None, // no such line: nothing failed, or the box says why itself
    Io, // the faulty link's failure: the system's message for EIO
    Silent, // a call given up at its time-out
    Unplugged, // the mount point left empty
};

struct Fault
{
    Operation operation;
    int call;
    FaultyLink::Fault fault;
};

struct Case
{
    const char *name;
    std::function<void(const Device &)> lay = [](const Device &d) { d.install(false); };
    Spelling spelling = Spelling::Upper;
    Mount mount = Mount::Laid;
    std::optional<Fault> fault = std::nullopt;
    // Just before the first call of vanishAt, vanish changes the handheld.
    std::optional<Operation> vanishAt = std::nullopt;
    std::function<void(const Device &)> vanish = nullptr;
    Collector collector = Collector::None;
    // What is expected.
    bool connected = true;
    bool storage = false;
    ProgramTest test = ProgramTest::Passed;
    bool readable = true;
    bool present = false;
    Change change = Change::None;
    Repair repair = Repair::None;
    Cause cause = Cause::None;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

const auto withStorage = [](const Device &d) { d.install(true); };
constexpr auto Fail = FaultyLink::Fault::Fail;
constexpr auto Stall = FaultyLink::Fault::Stall;

const Case cases[] = {
    // The handheld as it is found.
    { .name = "StorageVolume", .lay = withStorage, .storage = true },
    { .name = "RootFolders", .spelling = Spelling::Alternating },
    { .name = "StorageVolumeNotAFile",
        .lay =
            [](const Device &d) {
                ASSERT_TRUE(QDir().mkpath(d.onDisk(storageVolume)));
                d.install(false);
            } },
    { .name = "ExchangeFileInOtherCase",
        .lay =
            [](const Device &d) {
                d.install(false);
                d.put(d.folder(false) + QStringLiteral("\\outro.xml"), "<x/>");
                d.put(d.folder(false) + QLatin1Char('\\') + d.workflow->exchangeFile.toLower(), "<ROOT/>");
            },
        .present = true },
    { .name = "ExchangeFileWithStorage",
        .lay =
            [](const Device &d) {
                d.install(true);
                d.put(d.folder(true) + QLatin1Char('\\') + d.workflow->exchangeFile, "<ROOT/>");
            },
        .spelling = Spelling::Alternating,
        .storage = true,
        .present = true },
    { .name = "ExchangeFileOnlyBelowOrAFolder",
        .lay =
            [](const Device &d) {
                d.install(false);
                const QString file = d.folder(false) + QLatin1Char('\\') + d.workflow->exchangeFile;
                d.put(d.folder(false) + QStringLiteral("\\antigo\\") + d.workflow->exchangeFile, "<ROOT/>");
                ASSERT_TRUE(QDir().mkpath(d.onDisk(file)));
                d.put(file + QStringLiteral(".bak"), "<ROOT/>");
            } },
    // No handheld.
    { .name = "NoKey", .mount = Mount::NoKey, .connected = false },
    { .name = "MissingFolder", .mount = Mount::Missing, .connected = false },
    { .name = "EmptyFolder", .mount = Mount::Empty, .connected = false },
    // The program is not where the run looks for it.
    { .name = "ProgramMissing",
        .lay = [](const Device &d) { d.put(d.folder(false) + QStringLiteral("\\outro.xml"), "<x/>"); },
        .test = ProgramTest::Missing },
    // A test copy left by a run cut off in the running-program test: beside
    // the program it goes, in place of the program it is moved back; either
    // way the test runs.
    { .name = "TestCopyLeftOver",
        .lay =
            [](const Device &d) {
                d.install(false);
                d.put(d.testCopy(false), "an earlier run's copy", programMode);
            },
        .spelling = Spelling::Alternating,
        .change = Change::TestCopyRemoved,
        .repair = Repair::Removed },
    { .name = "OnlyTheTestCopyLeft",
        .lay = [](const Device &d) { d.put(d.testCopy(false), programBytes, programMode); },
        .change = Change::TestCopyMovedBack,
        .repair = Repair::MovedBack },
    { .name = "OnlyTheTestCopyLeftWithStorage",
        .lay =
            [](const Device &d) {
                d.put(storageVolume, "volume");
                d.put(d.testCopy(true), programBytes, programMode);
            },
        .spelling = Spelling::Alternating,
        .storage = true,
        .change = Change::TestCopyMovedBack,
        .repair = Repair::MovedBack },
    { .name = "NoDeviceFolder",
        .lay =
            [](const Device &d) {
                d.put(storageVolume, "volume");
                d.install(false); // in the folder the storage volume does not choose
            },
        .storage = true,
        .test = ProgramTest::Missing },
    // The handheld goes away during the run.
    { .name = "FolderVanishesBeforeTheTest",
        .lay =
            [](const Device &d) {
                d.install(false);
                d.put(d.folder(false) + QLatin1Char('\\') + d.workflow->exchangeFile, "<ROOT/>");
            },
        .vanishAt = Operation::CopyOnDevice,
        .vanish = [](const Device &d) { d.removeFolder(d.folder(false)); },
        .test = ProgramTest::Missing },
    { .name = "UnpluggedBeforeTheTest",
        .vanishAt = Operation::CopyOnDevice,
        .vanish = [](const Device &d) { d.unplug(); },
        .test = ProgramTest::ReadFailed,
        .cause = Cause::Unplugged },
    { .name = "UnpluggedBeforeTheSearch",
        .vanishAt = Operation::FindFiles,
        .vanish = [](const Device &d) { d.unplug(); },
        .readable = false,
        .cause = Cause::Unplugged },
    // A collector running on the handheld.
    { .name = "CollectorRunning", .collector = Collector::Helper, .test = ProgramTest::Running },
    { .name = "RealCollectorRunning",
        .spelling = Spelling::Alternating,
        .collector = Collector::Real,
        .test = ProgramTest::Running },
    { .name = "RealCollectorRunningBesideATestCopy",
        .lay =
            [](const Device &d) {
                d.install(false);
                d.put(d.testCopy(false), "an earlier run's copy", programMode);
            },
        .collector = Collector::Real,
        .test = ProgramTest::Running,
        .change = Change::TestCopyRemoved,
        .repair = Repair::Removed },
    // The collector started, then a run cut off after the program's delete.
    { .name = "RealCollectorRunningFromAMovedProgram",
        .spelling = Spelling::Alternating,
        .vanishAt = Operation::Connect,
        .vanish
        = [](const Device &d) { ASSERT_TRUE(QFile::rename(d.onDisk(d.program(false)), d.onDisk(d.testCopy(false)))); },
        .collector = Collector::Real,
        .test = ProgramTest::Running,
        .change = Change::TestCopyMovedBack,
        .repair = Repair::MovedBack },
    // A test copy that cannot be dealt with stops the run before any exchange file.
    { .name = "TestCopyCannotBeRemoved",
        .lay =
            [](const Device &d) {
                d.install(false);
                d.put(d.testCopy(false), "an earlier run's copy", programMode);
                d.put(d.folder(false) + QLatin1Char('\\') + d.workflow->exchangeFile, "<ROOT/>");
            },
        .fault = Fault { Operation::DeleteOnDevice, 1, Fail },
        .test = ProgramTest::RepairFailed,
        .repair = Repair::Removed,
        .cause = Cause::Io },
    { .name = "TestCopyCannotBeMovedBack",
        .lay =
            [](const Device &d) {
                d.put(d.testCopy(false), programBytes, programMode);
                d.put(d.folder(false) + QLatin1Char('\\') + d.workflow->exchangeFile, "<ROOT/>");
            },
        .fault = Fault { Operation::MoveOnDevice, 1, Stall },
        .test = ProgramTest::RepairFailed,
        .repair = Repair::MovedBack,
        .cause = Cause::Silent },
    // Any one call failing, or the handheld not answering it.
    { .name = "ConnectFails", .fault = Fault { Operation::Connect, 1, Fail }, .connected = false },
    { .name = "ConnectStalls", .fault = Fault { Operation::Connect, 1, Stall }, .connected = false },
    // A handheld that cannot be read is not one without the storage volume.
    { .name = "DeviceInfoFails",
        .lay = withStorage,
        .fault = Fault { Operation::DeviceInfo, 1, Fail },
        .readable = false,
        .cause = Cause::Io },
    { .name = "DeviceInfoStalls",
        .lay = withStorage,
        .fault = Fault { Operation::DeviceInfo, 1, Stall },
        .readable = false,
        .cause = Cause::Silent },
    { .name = "DisconnectFails", .fault = Fault { Operation::Disconnect, 1, Fail } },
    // A program there that cannot be copied is not a missing one.
    { .name = "TestCopyFails",
        .fault = Fault { Operation::CopyOnDevice, 1, Fail },
        .test = ProgramTest::NotCopied,
        .cause = Cause::Io },
    { .name = "TestCopyStalls",
        .fault = Fault { Operation::CopyOnDevice, 1, Stall },
        .test = ProgramTest::NotCopied,
        .cause = Cause::Silent },
    // A delete that failed is no running collector; one given up may still
    // land, so the test copy stays.
    { .name = "ProgramDeleteFails",
        .fault = Fault { Operation::DeleteOnDevice, 1, Fail },
        .test = ProgramTest::ReadFailed,
        .cause = Cause::Io },
    { .name = "ProgramDeleteStalls",
        .lay = withStorage,
        .fault = Fault { Operation::DeleteOnDevice, 1, Stall },
        .storage = true,
        .test = ProgramTest::NoAnswer,
        .change = Change::TestCopyLeft,
        .cause = Cause::Silent },
    { .name = "RestoreFails",
        .fault = Fault { Operation::CopyOnDevice, 2, Fail },
        .test = ProgramTest::NotRestored,
        .change = Change::OnlyTheTestCopy,
        .cause = Cause::Io },
    { .name = "RestoreStalls",
        .lay = withStorage,
        .fault = Fault { Operation::CopyOnDevice, 2, Stall },
        .storage = true,
        .test = ProgramTest::NotRestored,
        .change = Change::OnlyTheTestCopy,
        .cause = Cause::Silent },
    { .name = "TestCopyDeleteFails",
        .fault = Fault { Operation::DeleteOnDevice, 2, Fail },
        .change = Change::TestCopyLeft },
    { .name = "SearchFails", .fault = Fault { Operation::FindFiles, 1, Fail }, .readable = false, .cause = Cause::Io },
    { .name = "SearchStalls",
        .fault = Fault { Operation::FindFiles, 1, Stall },
        .readable = false,
        .cause = Cause::Silent },
};

// The folder of a built collector, for a real one on the handheld.
QString collectorFolder(const Workflow &workflow)
{
    if (workflow.collector == workflows()[sincronizador::BlockingExport].collector) {
#ifdef EMBLOCAMENTO_FOLDER
        return QStringLiteral(EMBLOCAMENTO_FOLDER);
#endif
    } else {
#ifdef EMBARQUE_FOLDER
        return QStringLiteral(EMBARQUE_FOLDER);
#endif
    }
    return {};
}

class AberturaDispositivoTest : public ::testing::TestWithParam<std::tuple<sincronizador::WorkflowId, Case>>,
                                protected OverAFolder
{
protected:
    const Workflow &w() const { return workflows()[std::get<0>(GetParam())]; }
    const Case &c() const { return std::get<1>(GetParam()); }

    ~AberturaDispositivoTest() override
    {
        if (collector.state() != QProcess::NotRunning) {
            collector.kill();
            collector.waitForFinished(generousMs);
        }
    }

    // A second process keeping the program's running marker, as the collector does while it runs.
    void startCollector(bool storage)
    {
        const QString program = device.onDisk(device.program(storage));
        if (c().collector == Collector::Helper) {
            collector.start(QStringLiteral(DEVICE_HELPER), { QStringLiteral("marker"), program });
            ASSERT_TRUE(collector.waitForReadyRead(generousMs));
            ASSERT_EQ(collector.readLine().trimmed(), "ready");
            return;
        }
        // The collector itself, installed under its handheld name with the files it needs beside it.
        const QString built = collectorFolder(w());
        if (built.isEmpty())
            GTEST_SKIP() << "the collector is not built";
        const QString name = w().program.mid(1).section(QLatin1Char('.'), 0, 0);
        ASSERT_TRUE(QFile::remove(program));
        for (const QFileInfo &file : QDir(built).entryInfoList(QDir::Files))
            ASSERT_TRUE(QFile::copy(file.filePath(),
                file.fileName() == name ? program : QFileInfo(program).dir().filePath(file.fileName())));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        collector.setProcessEnvironment(env);
        collector.setWorkingDirectory(QFileInfo(program).absolutePath());
        collector.start(program, {});
        ASSERT_TRUE(collector.waitForStarted(generousMs));
        const QString marker = toolkit::device::markerPathFor(program);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(generousMs);
        while (!QFile::exists(marker) && collector.state() == QProcess::Running
            && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(QFile::exists(marker)) << "the collector keeps its marker while it runs";
    }

    // The handheld as the run should leave it, from what it held before.
    Snapshot expectedAfter(Snapshot files, bool storage) const
    {
        const QString program = keyOf(device.program(storage));
        const QString testCopy = keyOf(device.testCopy(storage));
        switch (c().change) {
        case Change::None:
            break;
        case Change::OnlyTheTestCopy:
            files[testCopy] = files.at(program);
            files.erase(program);
            break;
        case Change::TestCopyLeft:
            files[testCopy] = files.at(program);
            break;
        case Change::TestCopyRemoved:
            files.erase(testCopy);
            break;
        case Change::TestCopyMovedBack:
            files[program] = files.at(testCopy);
            files.erase(testCopy);
            break;
        }
        return files;
    }

    QStringList testLines() const
    {
        const sincronizador::Collector &collector = *w().collector;
        switch (c().test) {
        case ProgramTest::Passed:
            return {};
        case ProgramTest::Missing:
            return { collector.programMissing,
                QStringLiteral("Verifique se este dispositivo possui aplicativo instalado.") };
        case ProgramTest::NotRestored:
            return { QStringLiteral("Não foi possível restaurar o aplicativo para %1!").arg(collector.programName),
                QStringLiteral("O aplicativo está agora somente em %1 no dispositivo.")
                    .arg(device.testCopy(c().storage)) };
        case ProgramTest::Running:
            return { collector.programRunning, QStringLiteral("Feche o aplicativo e tente novamente.") };
        case ProgramTest::RepairFailed:
            return {};
        case ProgramTest::NotCopied:
            return { QStringLiteral("Não foi possível fazer a cópia de teste %1 do aplicativo.")
                         .arg(device.testCopy(c().storage)),
                QStringLiteral("O aplicativo %1 está intacto no dispositivo.").arg(device.program(c().storage)),
                QStringLiteral("Nenhum arquivo de dados foi alterado."),
                QStringLiteral("Verifique se o dispositivo está conectado e tente novamente.") };
        case ProgramTest::ReadFailed:
            return { leitura,
                QStringLiteral("Não foi possível verificar se o aplicativo para %1 está em execução.")
                    .arg(collector.programName) };
        case ProgramTest::NoAnswer:
            return { QStringLiteral("O dispositivo móvel não respondeu ao teste do aplicativo para %1!")
                         .arg(collector.programName),
                QStringLiteral("O aplicativo pode estar somente em %1; a próxima sincronização o devolve ao seu "
                               "lugar.")
                    .arg(device.testCopy(c().storage)) };
        }
        return {};
    }

    // The line the failure's box ends with; the log does not get it.
    QString withCause(const QString &box) const
    {
        switch (c().cause) {
        case Cause::None:
            return box;
        case Cause::Io:
            return box + LfCr + QStringLiteral("Motivo: ") + QString::fromLocal8Bit(std::strerror(EIO));
        case Cause::Silent:
            return box + LfCr + QStringLiteral("Motivo: O dispositivo móvel não respondeu dentro do tempo limite");
        case Cause::Unplugged:
            return box + LfCr
                + QStringLiteral("Motivo: O dispositivo móvel não está conectado: a pasta em que ele é montado está "
                                 "vazia ou não existe");
        }
        return box;
    }

    // Whether the test stops the run, and the log lines of its box.
    bool testStops() const
    {
        return c().test != ProgramTest::Passed && c().test != ProgramTest::Missing
            && c().test != ProgramTest::NotRestored;
    }
    QStringList testLog() const
    {
        if (c().test == ProgramTest::NotCopied)
            return { QStringLiteral("Não foi possível fazer a cópia de teste %1 do aplicativo!")
                         .arg(device.testCopy(c().storage)),
                cancelado };
        const QStringList lines = testLines();
        return testStops() ? lines + QStringList { cancelado } : lines;
    }

    // The log lines of the repair, and (failing) its box.
    QStringList repairLines() const
    {
        const QString program = device.program(c().storage);
        const QString testCopy = device.testCopy(c().storage);
        const bool fails = c().test == ProgramTest::RepairFailed;
        switch (c().repair) {
        case Repair::None:
            return {};
        case Repair::Removed:
            return {
                QStringLiteral("Excluindo a cópia de teste %1 deixada por uma sincronização anterior...").arg(testCopy),
                fails ? QStringLiteral("Não foi possível excluir a cópia de teste %1!").arg(testCopy) : QString()
            };
        case Repair::MovedBack:
            return {
                QStringLiteral("Restaurando o aplicativo %1 a partir da cópia de teste %2...").arg(program, testCopy),
                fails ? QStringLiteral("Não foi possível restaurar o aplicativo %1 a partir de %2!")
                            .arg(program, testCopy)
                      : QStringLiteral("Aplicativo %1 restaurado.").arg(program)
            };
        }
        return {};
    }

    QString repairBox() const
    {
        const QString program = device.program(c().storage);
        const QString testCopy = device.testCopy(c().storage);
        const QStringList tail { QStringLiteral("Nenhum arquivo de dados foi alterado."),
            QStringLiteral("Verifique se o dispositivo está conectado e tente novamente.") };
        if (c().repair == Repair::Removed)
            return (QStringList { QStringLiteral("Não foi possível excluir a cópia de teste %1.").arg(testCopy),
                        QStringLiteral("O aplicativo %1 está intacto no dispositivo.").arg(program) }
                + tail)
                .join(LfCr);
        return (QStringList {
                    QStringLiteral("Não foi possível restaurar o aplicativo %1 a partir de %2.").arg(program, testCopy),
                    QStringLiteral("O aplicativo está somente em %1 no dispositivo.").arg(testCopy) }
            + tail)
            .join(LfCr);
    }

    QTemporaryDir handheldDir;
    Device device;
    QProcess collector;
};

TEST_P(AberturaDispositivoTest, shouldOpenTheRunAsTheHandheldAllows)
{
    ASSERT_TRUE(handheldDir.isValid());
    device = Device { handheldDir.filePath(QStringLiteral("coletor")), &w(), c().spelling };
    ASSERT_TRUE(QDir().mkpath(device.root));
    if (c().mount == Mount::Laid)
        c().lay(device);
    if (c().mount == Mount::Missing) {
        ASSERT_TRUE(QDir(device.root).removeRecursively());
    }
    // The program folder the storage volume on the mount chooses, whatever the link is told.
    const bool laidWithStorage = QFileInfo(device.onDisk(storageVolume)).isFile();
    if (c().collector != Collector::None)
        startCollector(laidWithStorage);
    if (HasFatalFailure() || IsSkipped())
        return;

    makeWindow(c().mount == Mount::NoKey ? QString() : device.root);
    if (c().fault)
        faulty->inject(c().fault->operation, c().fault->call, c().fault->fault);
    Snapshot before = snapshotOf(device.root);
    watched->before = [&](Operation operation) {
        if (c().vanishAt == operation) {
            watched->before = nullptr;
            c().vanish(device);
            before = snapshotOf(device.root);
        }
    };
    putExchangeFile(w().exchangeFile);
    window().PastaDestino = exchangeFolder();

    click(w());

    QList<Box> expected { confirmation(w()) };
    QStringList log { w().firstLogLine };
    if (!c().connected) {
        expected << Box { nenhumBox.join(LfCr), nenhumTitle };
        log << nenhumLog;
    } else {
        if (w().kind == Workflow::Kind::Import)
            log << verifica;
        for (const QString &line : repairLines())
            if (!line.isEmpty())
                log << line;
        if (c().test == ProgramTest::RepairFailed) {
            expected << Box { withCause(repairBox()), QStringLiteral("Atenção!!") };
            log << cancelado;
        }
        const QStringList lines = testLines();
        if (!lines.isEmpty()) {
            const bool failed = c().test != ProgramTest::Missing && c().test != ProgramTest::Running;
            expected << Box { failed ? withCause(lines.join(LfCr)) : lines.join(LfCr),
                testStops() ? QStringLiteral("Atenção!!") : QStringLiteral("Atenção!!!") };
            log << testLog();
        }
        if (!testStops()) {
            if (c().readable) {
                log << buscando;
            } else {
                expected << Box { withCause(leitura), QStringLiteral("Atenção!!") };
                log << leitura << cancelado;
            }
        }
    }
    expectBoxes(expected);
    const bool reached = c().connected && !testStops() && c().readable;
    ASSERT_EQ(at.reached, reached);
    if (reached) {
        EXPECT_EQ(at.log, log);
        EXPECT_TRUE(at.busy);
        EXPECT_TRUE(at.barActive);
        EXPECT_EQ(at.cursor, Cursor::HourGlass);
        EXPECT_EQ(at.run.storage, c().storage);
        EXPECT_EQ(at.run.deviceFolder, device.folder(c().storage));
        EXPECT_EQ(at.run.present, c().present);
    } else {
        EXPECT_EQ(atBox.back().log, log);
    }
    expectIdle();

    // Nothing half-written, nothing lost: the handheld holds what it held, but
    // for what the run's outcome changes; the program keeps its mode.
    const Snapshot after = snapshotOf(device.root);
    const Snapshot wanted = expectedAfter(before, laidWithStorage);
    EXPECT_EQ(after, wanted) << "holds:\n" << describe(after) << "should hold:\n" << describe(wanted);
    if (c().collector != Collector::None) {
        // A file the run made again has the run's spelling, not the mount's.
        const auto onDisk = [&](const QString &handheldPath) {
            const QFileInfo spelledByMount(device.onDisk(handheldPath));
            for (const QFileInfo &entry : spelledByMount.dir().entryInfoList(QDir::Files))
                if (entry.fileName().compare(spelledByMount.fileName(), Qt::CaseInsensitive) == 0)
                    return entry;
            return spelledByMount;
        };
        const QFileInfo program = onDisk(device.program(laidWithStorage));
        EXPECT_TRUE(program.isExecutable());
        EXPECT_FALSE(onDisk(device.testCopy(laidWithStorage)).exists());
        EXPECT_EQ(collector.state(), QProcess::Running);
    }
}

INSTANTIATE_TEST_SUITE_P(Handheld, AberturaDispositivoTest,
    ::testing::Combine(::testing::Values(sincronizador::ShippingExport, sincronizador::ShippingImport,
                           sincronizador::BlockingExport, sincronizador::BlockingImport),
        ::testing::ValuesIn(cases)),
    [](const auto &info) {
        return std::string(workflows()[std::get<0>(info.param)].button) + "_" + std::get<1>(info.param).name;
    });

// ---- the settings file that names the exchange folder and the handheld ------------------------

// Where the run ends for a settings file.
enum class Outcome { MissingExchangeFile, NoHandheld, Opened };

struct SettingsCase
{
    const char *name;
    // Writes the settings file at path; exchange and mount are the folders it may name.
    std::function<void(const QString &path, const QString &exchange, const QString &mount)> write;
    bool exchangeBesideProgram; // the exchange files lie in the program's folder, not the exchange folder
    Outcome outcome;
};

void PrintTo(const SettingsCase &c, std::ostream *os)
{
    *os << c.name;
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A settings file as the program and the demo write it: the section names in Windows-1252.
QByteArray settings1252(const QString &exchange, const QString &mount)
{
    return QByteArray("[Configura\xe7\xf5"
                      "es]\r\nPasta Destino=")
        + exchange.toUtf8() + "\r\n\r\n[Dispositivo]\r\nPasta=" + mount.toUtf8() + "\r\n";
}

const auto nothing = [](const QString &, const QString &, const QString &) {};

const SettingsCase settingsCases[] = {
    { "NoFile", nothing, false, Outcome::MissingExchangeFile },
    { "NoFileExchangeBesideProgram", nothing, true, Outcome::NoHandheld },
    { "FolderInPlaceOfTheFile",
        [](const QString &path, const QString &, const QString &) { ASSERT_TRUE(QDir().mkpath(path)); }, true,
        Outcome::NoHandheld },
    { "NotText",
        [](const QString &path, const QString &exchange, const QString &mount) {
            QByteArray bytes = settings1252(exchange, mount);
            // Every byte inverted: no line break, no bracket, no equals sign is left.
            for (char &b : bytes)
                b = static_cast<char>(~b);
            writeBytes(path, bytes);
        },
        true, Outcome::NoHandheld },
    { "NoSection",
        [](const QString &path, const QString &exchange, const QString &mount) {
            writeBytes(path,
                "Pasta Destino=" + exchange.toUtf8() + "\r\nPasta=" + mount.toUtf8()
                    + "\r\n[Outra]\r\nPasta Destino=" + exchange.toUtf8() + "\r\nPasta=" + mount.toUtf8() + "\r\n");
        },
        true, Outcome::NoHandheld },
    { "ExchangeFolderMissing",
        [](const QString &path, const QString &exchange, const QString &mount) {
            writeBytes(path, settings1252(exchange + QStringLiteral("/nao-existe"), mount));
        },
        false, Outcome::MissingExchangeFile },
    { "HandheldFolderMissing",
        [](const QString &path, const QString &exchange, const QString &mount) {
            writeBytes(path, settings1252(exchange, mount + QStringLiteral("/nao-existe")));
        },
        false, Outcome::NoHandheld },
    { "HandheldKeyEmpty",
        [](const QString &path, const QString &exchange, const QString &) {
            writeBytes(path, settings1252(exchange, QString()));
        },
        false, Outcome::NoHandheld },
    { "BothFolders",
        [](const QString &path, const QString &exchange, const QString &mount) {
            writeBytes(path, settings1252(exchange, mount));
        },
        false, Outcome::Opened },
    { "BothFoldersInUtf8",
        [](const QString &path, const QString &exchange, const QString &mount) {
            writeBytes(path,
                "[dispositivo]\r\nPASTA=" + mount.toUtf8() + "\r\n[Configurações]\r\npasta destino=" + exchange.toUtf8()
                    + "\r\n");
        },
        false, Outcome::Opened },
};

class ConfiguracaoDispositivoTest : public ::testing::TestWithParam<SettingsCase>, protected OverAFolder
{
};

// The program reads both folders from its settings file as it starts.
TEST_P(ConfiguracaoDispositivoTest, shouldFindTheFoldersTheSettingsFileNames)
{
    const SettingsCase &s = GetParam();
    QTemporaryDir handheldDir;
    const QString mount = handheldDir.filePath(QStringLiteral("coletor"));
    for (const Workflow &workflow : workflows())
        Device { mount, &workflow, Spelling::Alternating }.install(false);
    s.write(sincronizador::TdfmPrincipal::settingsPathFor(programPath()), exchangeFolder(), mount);
    const QString exchange = s.exchangeBesideProgram ? programDir.path() : exchangeFolder();
    for (const Workflow &workflow : workflows())
        writeBytes(QDir(exchange).filePath(workflow.exchangeFile), "<ROOT/>");
    if (HasFatalFailure())
        return;

    makeWindow(sincronizador::TdfmPrincipal::deviceFolderFor(programPath()));
    const Snapshot before = snapshotOf(mount);
    for (const Workflow &workflow : workflows()) {
        SCOPED_TRACE(workflow.button);
        click(workflow, s.outcome != Outcome::MissingExchangeFile);
        switch (s.outcome) {
        case Outcome::MissingExchangeFile:
            expectBoxes({ Box { workflow.collector->missingFile, QStringLiteral("Atenção!!") } });
            break;
        case Outcome::NoHandheld:
            expectBoxes({ confirmation(workflow), Box { nenhumBox.join(LfCr), nenhumTitle } });
            break;
        case Outcome::Opened:
            expectBoxes({ confirmation(workflow) });
            EXPECT_TRUE(at.reached);
            EXPECT_EQ(at.run.deviceFolder, workflow.folderWithoutStorage);
            EXPECT_EQ(at.run.exchangePath, exchange + QLatin1Char('/') + workflow.exchangeFile);
            break;
        }
        EXPECT_EQ(at.reached, s.outcome == Outcome::Opened);
        expectIdle();
    }
    EXPECT_EQ(snapshotOf(mount), before);
}

INSTANTIATE_TEST_SUITE_P(Settings, ConfiguracaoDispositivoTest, ::testing::ValuesIn(settingsCases),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
