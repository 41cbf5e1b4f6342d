// The handheld link against a real mounted-folder handheld: a folder in a
// temporary directory laid out as a handheld's file system.
#include "toolkit/core/filecalls.h"
#include "toolkit/device/faultylink.h"
#include "toolkit/device/mountedfolderlink.h"
#include "toolkit/device/progress.h"
#include "toolkit/device/runningmarker.h"
#include "toolkit/device/worker.h"

#include "mountcalls.h"
#include "stepgate.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace toolkit::device;

namespace toolkit::device {
// gtest finds this overload by argument-dependent lookup, as it sits in Answer's namespace, so a
// failed comparison prints a name; the array is indexed by the enum's value, so its order must
// follow the enum's.
void PrintTo(Answer answer, std::ostream *os)
{
    static const char *const names[] = { "Done", "Refused", "Failed", "NoAnswer" };
    *os << names[static_cast<int>(answer)];
}
} // namespace toolkit::device

namespace {

// Short limits in milliseconds, so tests that wait for a give-up end quickly; the copy limit is
// what the stalling copies run into.
constexpr Timeouts testTimeouts { .connect = 300, .find = 300, .copy = 400 };
// Long enough for any wait the link should not give up on.
constexpr int generousMs = 20000;

// Bytes cycle through 23 values from seed, e.g. 'a' to 'w' and round again; since 16384 % 23 is 8,
// each block starts at another point of the cycle, so a block put in the wrong place changes the
// bytes compared.
QByteArray pattern(qsizetype size, char seed = 'a')
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i % 23);
    return bytes;
}

// Creates the parent folders, replaces any content, then sets the mode with chmod so it is exactly
// the one asked for whatever the umask; a fatal assertion here ends only this helper, not the
// calling test.
void writeFile(const QString &path, const QByteArray &bytes, unsigned mode = 0644)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// A missing file reads as the text <missing>, so it never equals an expected content, not even an
// empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

// Keeps the permission, set-id and sticky bits and drops the file type, so a mode such as 0755
// compares directly; 0 when stat fails.
unsigned modeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Sets a file's modification time this many milliseconds before now.
void ageFile(const QString &path, int ms)
{
    // Whole seconds and the nanosecond rest for timespec, e.g. 2,500,000,000 ns gives {2,
    // 500000000}; access and modification times are set alike, and flags 0 follows a symbolic link
    // to its target.
    const auto then = std::chrono::system_clock::now() - std::chrono::milliseconds(ms);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(then.time_since_epoch()).count();
    const timespec t { static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000) };
    const timespec times[2] = { t, t };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

QStringList entriesOf(const QString &folder)
{
    // Hidden and system entries are included so a leftover temporary starting with a dot is still
    // seen; the name order lets tests compare against literal lists.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Every file below folder, "path=content", the path relative to folder.
QStringList contentsOf(const QString &folder)
{
    // Only files produce lines, each content read as Latin-1; folders are walked with a trailing
    // slash added to their relative path, so an empty folder leaves no trace.
    QStringList out;
    const QString base = folder + QLatin1Char('/');
    // A std::function, so the lambda can call itself by name for each sub-folder.
    std::function<void(const QString &)> walk = [&](const QString &rel) {
        for (const QString &name : entriesOf(base + rel)) {
            const QString r = rel + name;
            if (QFileInfo(base + r).isDir())
                walk(r + QLatin1Char('/'));
            else
                out.append(r + QLatin1Char('=') + QString::fromLatin1(readFile(base + r)));
        }
    };
    walk(QString());
    return out;
}

QStringList namesOf(const QList<FileInfo> &files)
{
    QStringList names;
    for (const FileInfo &f : files)
        names.append(f.fileName);
    return names;
}

// What the user would see of the progress window.
class RecordingProgress final : public CopyProgress
{
public:
    // Keeps the last begin's texts and total and counts the calls, so tests can check that every
    // begin is matched by an end.
    void begin(const QString &c, const QString &l, std::int64_t total) override
    {
        caption = c;
        label = l;
        totalBytes = total;
        ++begun;
    }
    void advance(std::int64_t copied) override
    {
        advances.append(copied);
        // The hook runs inside the report, letting a test hold the reporting thread or wait there
        // for the copy to go on.
        if (onAdvance)
            onAdvance(copied);
    }
    void end() override { ++ended; }

    QString caption, label;
    // -1 until begin is called, which tells a copy that never showed the window from one of an
    // empty file with a total of 0.
    std::int64_t totalBytes = -1;
    QList<std::int64_t> advances;
    int begun = 0, ended = 0;
    std::function<void(std::int64_t)> onAdvance;
};

class HandheldTest : public ::testing::Test
{
public:
    QString onMount(const QString &relative) const { return mount + QLatin1Char('/') + relative; }
    QString onDesktop(const QString &relative) const { return desktop + QLatin1Char('/') + relative; }

protected:
    void SetUp() override
    {
        // mount and desktop are the two sides every operation works between; both live in the
        // temporary directory removed with the fixture.
        ASSERT_TRUE(m_tmp.isValid());
        mount = m_tmp.filePath(QStringLiteral("mount"));
        desktop = m_tmp.filePath(QStringLiteral("desktop"));
        QDir().mkpath(mount);
        QDir().mkpath(desktop);
        // An empty mount point is an unplugged handheld: every handheld holds its root folders.
        QDir().mkpath(mount + QStringLiteral("/Windows"));
    }

    // Each test must end with Worker::waitForAbandoned answering true within generousMs, the same
    // wait the stall tests use before checking that a given-up copy did not land.
    void TearDown() override { EXPECT_TRUE(Worker::waitForAbandoned(generousMs)); }

    MountedFolderLink &link(Timeouts timeouts = testTimeouts)
    {
        // Each call builds a new link and destroys the previous one, so a reference from an
        // earlier call must not be used afterwards; m_link is always the latest, which the
        // lastAnswer checks read.
        m_link = std::make_unique<MountedFolderLink>(mount, timeouts, &progress);
        return *m_link;
    }

    QTemporaryDir m_tmp;
    QString mount, desktop;
    RecordingProgress progress;
    std::unique_ptr<MountedFolderLink> m_link;
};

// ---- connect and the storage flag ------------------------------------------------

struct ConnectCase
{
    const char *name;
    // Gets the temporary directory's root and may create files there before naming the folder the
    // link is given.
    std::function<QString(const QString &tmp)> mountFolder; // prepares and names the folder
    bool connects;
};

class ConnectTest : public HandheldTest, public ::testing::WithParamInterface<ConnectCase>
{
};

TEST_P(ConnectTest, shouldAnswerWhetherTheHandheldIsThere)
{
    const QString folder = GetParam().mountFolder(m_tmp.path());
    MountedFolderLink l(folder, testTimeouts, &progress);
    EXPECT_EQ(l.connect(), GetParam().connects);
}

// Only the mount folder made by SetUp holds the Windows folder; no path, a missing path, an empty
// folder and a plain file all fail, and a trailing slash changes nothing.
INSTANTIATE_TEST_SUITE_P(Mounts, ConnectTest,
    ::testing::Values(ConnectCase { "NoFolderSet", [](const QString &) { return QString(); }, false },
        ConnectCase { "MissingFolder", [](const QString &t) { return t + QStringLiteral("/nowhere"); }, false },
        ConnectCase { "EmptyMountPoint",
            [](const QString &t) {
                QDir().mkpath(t + QStringLiteral("/empty"));
                return t + QStringLiteral("/empty");
            },
            false },
        ConnectCase { "AFileInsteadOfAFolder",
            [](const QString &t) {
                writeFile(t + QStringLiteral("/plain"), "x");
                return t + QStringLiteral("/plain");
            },
            false },
        ConnectCase { "MountedHandheld", [](const QString &t) { return t + QStringLiteral("/mount"); }, true },
        ConnectCase {
            "MountFolderWithTrailingSlash", [](const QString &t) { return t + QStringLiteral("/mount/"); }, true }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HandheldTest, shouldConnectToAHandheldPluggedInWhileItWaits)
{
    // A folder without Windows inside is an unplugged handheld until the thread creates it 150 ms
    // later, well inside the generous connect limit, so connect must keep waiting rather than
    // answer at its first look.
    const QString empty = m_tmp.filePath(QStringLiteral("later"));
    QDir().mkpath(empty);
    // Only the connect limit is given; the other members keep their default initialisers.
    MountedFolderLink l(empty, { .connect = generousMs }, &progress);
    std::thread plug([empty] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        QDir().mkpath(empty + QStringLiteral("/Windows"));
    });
    EXPECT_TRUE(l.connect());
    plug.join();
}

struct StorageCase
{
    const char *name;
    const char *volume; // created below the mount, "" for none
    bool asFolder;
    bool expected;
};

class StorageTest : public HandheldTest, public ::testing::WithParamInterface<StorageCase>
{
};

TEST_P(StorageTest, shouldSetTheStorageFlagFromTheDatabaseVolume)
{
    const StorageCase &c = GetParam();
    // An empty volume string, the NoStorage case, creates nothing.
    if (*c.volume) {
        if (c.asFolder)
            QDir().mkpath(onMount(QString::fromLatin1(c.volume)));
        else
            writeFile(onMount(QString::fromLatin1(c.volume)), "vol");
    }
    MountedFolderLink &l = link();
    // Before a connect, the information is unread and the flag false in every case.
    EXPECT_FALSE(l.deviceInfo().read) << "only after a successful connect";
    EXPECT_FALSE(l.deviceInfo().hasStorageVolume);
    ASSERT_TRUE(l.connect());
    const DeviceInfo info = l.deviceInfo();
    EXPECT_TRUE(info.read);
    EXPECT_EQ(info.hasStorageVolume, c.expected);
    l.disconnect();
}

// The volume counts in any letter case but only as a file directly below Storage: a folder of that
// name, another volume, or the volume at the root leave the flag false.
INSTANTIATE_TEST_SUITE_P(Volumes, StorageTest,
    ::testing::Values(StorageCase { "Present", "Storage/mxip_initdb.vol", false, true },
        StorageCase { "PresentInOtherCase", "STORAGE/MXIP_InitDB.VOL", false, true },
        StorageCase { "StorageWithoutVolume", "Storage/other.vol", false, false },
        StorageCase { "NoStorage", "", false, false },
        StorageCase { "FolderOfThatName", "Storage/mxip_initdb.vol", true, false },
        StorageCase { "VolumeAtTheRoot", "mxip_initdb.vol", false, false }),
    [](const auto &info) { return std::string(info.param.name); });

// ---- paths -------------------------------------------------------------------------

TEST_F(HandheldTest, shouldResolveHandheldPathsWithoutRegardToCase)
{
    // The file exists in one spelling only; each handheld path below spells it otherwise, with
    // backslashes as separators.
    writeFile(onMount(QStringLiteral("Storage/Tavelmond/Emblocamento/FARDOS_EMBLOCADOS.xml")), "blocks");
    MountedFolderLink &l = link();
    // The last path has no leading backslash and a doubled separator, and still resolves to the
    // same file.
    for (const char *path : { "\\Storage\\Tavelmond\\Emblocamento\\FARDOS_EMBLOCADOS.xml",
             "\\storage\\tavelmond\\emblocamento\\fardos_emblocados.XML",
             "\\STORAGE\\TAVELMOND\\EMBLOCAMENTO\\Fardos_Emblocados.Xml",
             "Storage\\\\Tavelmond\\Emblocamento\\FARDOS_EMBLOCADOS.xml" }) {
        SCOPED_TRACE(path);
        // Removing the copy first keeps an earlier iteration's file from passing this one's check.
        QFile::remove(onDesktop(QStringLiteral("copy.xml")));
        EXPECT_TRUE(l.copyToDesktop(QString::fromLatin1(path), onDesktop(QStringLiteral("copy.xml"))));
        EXPECT_EQ(readFile(onDesktop(QStringLiteral("copy.xml"))), "blocks");
    }
    // A new file in a folder spelt otherwise lands in that folder, under the name asked for.
    writeFile(onDesktop(QStringLiteral("new.xml")), "new");
    // Only the folders are spelt otherwise here; the file name Novo.xml is new and is kept as
    // given.
    EXPECT_TRUE(l.copyFromDesktop(
        onDesktop(QStringLiteral("new.xml")), QStringLiteral("\\STORAGE\\tavelmond\\EMBLOCAMENTO\\Novo.xml")));
    EXPECT_EQ(readFile(onMount(QStringLiteral("Storage/Tavelmond/Emblocamento/Novo.xml"))), "new");
    // An existing file spelt otherwise is replaced, not doubled.
    EXPECT_TRUE(l.copyFromDesktop(onDesktop(QStringLiteral("new.xml")),
        QStringLiteral("\\storage\\tavelmond\\emblocamento\\fardos_emblocados.xml")));
    EXPECT_EQ(readFile(onMount(QStringLiteral("Storage/Tavelmond/Emblocamento/FARDOS_EMBLOCADOS.xml"))), "new");
    // Exactly two entries prove the lowercase spelling replaced the existing file rather than
    // adding a second one beside it.
    EXPECT_EQ(entriesOf(onMount(QStringLiteral("Storage/Tavelmond/Emblocamento"))),
        (QStringList { QStringLiteral("FARDOS_EMBLOCADOS.xml"), QStringLiteral("Novo.xml") }));
}

TEST_F(HandheldTest, shouldNeverReachOutsideTheMount)
{
    writeFile(m_tmp.filePath(QStringLiteral("outside.txt")), "secret");
    QDir().mkpath(onMount(QStringLiteral("Tavelmond")));
    // out points at the temporary root, above the mount, and file.txt at the file outside it; both
    // reach outside only through a symbolic link inside the mount.
    ASSERT_EQ(::symlink(QFile::encodeName(m_tmp.path()).constData(),
                  QFile::encodeName(onMount(QStringLiteral("Tavelmond/out"))).constData()),
        0);
    ASSERT_EQ(::symlink(QFile::encodeName(m_tmp.filePath(QStringLiteral("outside.txt"))).constData(),
                  QFile::encodeName(onMount(QStringLiteral("Tavelmond/file.txt"))).constData()),
        0);
    writeFile(onDesktop(QStringLiteral("evil.txt")), "evil");
    MountedFolderLink &l = link();
    const QString desk = onDesktop(QStringLiteral("got.txt"));
    // Each path climbs above the mount with .., mixes in forward slashes, or passes through one of
    // the two links; every operation must fail on all of them.
    for (const char *path : { "\\..\\outside.txt", "\\Tavelmond\\..\\..\\outside.txt", "\\Tavelmond/../../outside.txt",
             "\\Tavelmond\\out\\outside.txt", "\\Tavelmond\\file.txt", "\\.\\..\\outside.txt" }) {
        SCOPED_TRACE(path);
        const QString p = QString::fromLatin1(path);
        EXPECT_FALSE(l.copyToDesktop(p, desk));
        EXPECT_FALSE(l.deleteOnDevice(p));
        EXPECT_FALSE(l.copyFromDesktop(onDesktop(QStringLiteral("evil.txt")), p));
        EXPECT_FALSE(l.moveOnDevice(p, QStringLiteral("\\Tavelmond\\moved.txt")));
        // Here p is the target with an allowed source, so a target outside the mount is refused as
        // well as a source.
        EXPECT_FALSE(l.copyOnDevice(QStringLiteral("\\Tavelmond\\file.txt"), p));
    }
    EXPECT_EQ(readFile(m_tmp.filePath(QStringLiteral("outside.txt"))), "secret");
    EXPECT_FALSE(QFile::exists(desk));
    // The temporary root still holds only its three entries: nothing was written beside the mount
    // either.
    EXPECT_EQ(entriesOf(m_tmp.path()),
        (QStringList { QStringLiteral("desktop"), QStringLiteral("mount"), QStringLiteral("outside.txt") }));
    QList<FileInfo> files;
    // Recursing through a folder that holds only the two links lists nothing, so links are neither
    // returned nor followed.
    EXPECT_TRUE(l.findFiles(
        { .filter = QStringLiteral("*"), .attributes = 0, .directory = QStringLiteral("\\Tavelmond"), .recurse = true },
        files));
    EXPECT_TRUE(files.isEmpty()) << namesOf(files).join(u',').toStdString();
    // A directory above the root fails rather than giving an empty list.
    EXPECT_FALSE(l.findFiles({ .directory = QStringLiteral("\\..") }, files));
}

// ---- find --------------------------------------------------------------------------

struct FindCase
{
    const char *name;
    const char *filter;
    Attributes attributes;
    const char *directory;
    bool recurse;
    QStringList expected; // in name order, sub-folders' after their folder's
};

class FindTest : public HandheldTest, public ::testing::WithParamInterface<FindCase>
{
protected:
    void SetUp() override
    {
        HandheldTest::SetUp();
        // The folder mixes what the find must tell apart: a dot file, a read-only 0444 file, an
        // executable, a sub-folder, a folder whose name ends in .xml and a symbolic link, which
        // appears in no expected list.
        const QString f = onMount(QStringLiteral("Tavelmond/Embarque/"));
        writeFile(f + QStringLiteral("FARDOS_EMBARCADOS.xml"), "x");
        writeFile(f + QStringLiteral("backup.XML"), "x");
        writeFile(f + QStringLiteral("embarque.exe"), "x", 0755);
        writeFile(f + QStringLiteral(".oculto.xml"), "x");
        writeFile(f + QStringLiteral("somente.xml"), "x", 0444);
        writeFile(f + QStringLiteral("sub/interno.xml"), "x");
        QDir().mkpath(f + QStringLiteral("pasta.xml"));
        ASSERT_EQ(::symlink("FARDOS_EMBARCADOS.xml", QFile::encodeName(f + QStringLiteral("link.xml")).constData()), 0);
    }
};

TEST_P(FindTest, shouldListTheMatchingEntriesOfTheFolder)
{
    const FindCase &c = GetParam();
    // The list starts with a stray entry, so an exact match proves findFiles replaces the list
    // rather than appending to it.
    QList<FileInfo> files { FileInfo { QStringLiteral("left over") } };
    ASSERT_TRUE(link().findFiles({ .filter = QString::fromLatin1(c.filter),
                                     .attributes = c.attributes,
                                     .directory = QString::fromLatin1(c.directory),
                                     .recurse = c.recurse },
        files));
    EXPECT_EQ(namesOf(files), c.expected);
    for (const FileInfo &f : files)
        EXPECT_EQ(f.attributes & c.attributes, c.attributes) << f.fileName.toStdString();
}

// *.* matches sub, which has no dot, and attributes 0 return files and folders alike; a missing
// folder and a file given as folder answer true with nothing found, unlike an unplugged handheld.
INSTANTIATE_TEST_SUITE_P(Requests, FindTest,
    ::testing::Values(FindCase { "ArchiveXml", "*.xml", Archive, "\\Tavelmond\\Embarque", false,
                          { ".oculto.xml", "FARDOS_EMBARCADOS.xml", "backup.XML", "somente.xml" } },
        FindCase { "OtherCaseFolder", "*.xml", Archive, "\\tavelmond\\EMBARQUE", false,
            { ".oculto.xml", "FARDOS_EMBARCADOS.xml", "backup.XML", "somente.xml" } },
        FindCase { "Hidden", "*.xml", Archive | Hidden, "\\Tavelmond\\Embarque", false, { ".oculto.xml" } },
        FindCase { "ReadOnly", "*", ReadOnly, "\\Tavelmond\\Embarque", false, { "somente.xml" } },
        FindCase { "Directories", "*", Directory, "\\Tavelmond\\Embarque", false, { "pasta.xml", "sub" } },
        FindCase { "EveryEntry", "*.*", 0, "\\Tavelmond\\Embarque", false,
            { ".oculto.xml", "FARDOS_EMBARCADOS.xml", "backup.XML", "embarque.exe", "pasta.xml", "somente.xml",
                "sub" } },
        FindCase { "QuestionMarks", "embarque.e??", Archive, "\\Tavelmond\\Embarque", false, { "embarque.exe" } },
        FindCase { "ExactName", "fardos_embarcados.xml", Archive, "\\Tavelmond\\Embarque", false,
            { "FARDOS_EMBARCADOS.xml" } },
        FindCase { "Recursive", "*.xml", Archive, "\\Tavelmond\\Embarque", true,
            { ".oculto.xml", "FARDOS_EMBARCADOS.xml", "backup.XML", "somente.xml", "interno.xml" } },
        FindCase { "RecursiveFromTheRoot", "interno.*", Archive, "\\", true, { "interno.xml" } },
        FindCase { "NoMatch", "*.txt", Archive, "\\Tavelmond\\Embarque", false, {} },
        FindCase { "MissingFolder", "*.xml", Archive, "\\Storage\\Tavelmond\\Embarque", false, {} },
        FindCase { "AFileAsFolder", "*", 0, "\\Tavelmond\\Embarque\\embarque.exe", false, {} }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HandheldTest, shouldFailAFindOnlyWhenTheHandheldIsNotThere)
{
    // The stray entry must be cleared when the find fails too.
    QList<FileInfo> files { FileInfo { QStringLiteral("left over") } };
    // The unplugged folder is never created, so the link has no mount to look in.
    MountedFolderLink gone(m_tmp.filePath(QStringLiteral("unplugged")), testTimeouts, &progress);
    EXPECT_FALSE(gone.findFiles({ .directory = QStringLiteral("\\Tavelmond\\Embarque") }, files));
    EXPECT_TRUE(files.isEmpty());
}

// ---- operations on the handheld ---------------------------------------------------

struct DeviceCase
{
    const char *name;
    std::function<void(HandheldTest &)> arrange;
    std::function<bool(Link &, HandheldTest &)> act;
    bool expected;
    // Every file below the mount's Tavelmond folder afterwards, "path=content".
    QStringList after;
};

class DeviceOperationTest : public HandheldTest, public ::testing::WithParamInterface<DeviceCase>
{
};

TEST_P(DeviceOperationTest, shouldGiveTheResultTheRunsRelyOn)
{
    const DeviceCase &c = GetParam();
    // Every case starts from the program and the data file; arrange then adds or removes files
    // before the act.
    writeFile(onMount(QStringLiteral("Tavelmond/Emblocamento/emblocamento.exe")), "program", 0755);
    writeFile(onMount(QStringLiteral("Tavelmond/Emblocamento/FARDOS_EMBLOCADOS.xml")), "blocks");
    if (c.arrange)
        c.arrange(*this);
    EXPECT_EQ(c.act(link(), *this), c.expected);
    // Every false answer of these is the handheld saying no, its files as they were.
    EXPECT_EQ(m_link->lastAnswer(), c.expected ? Answer::Done : Answer::Refused);
    // Compared below that folder only, so the mount's Windows folder and the desktop stay out of
    // the lists.
    EXPECT_EQ(contentsOf(onMount(QStringLiteral("Tavelmond"))), c.after);
}

// Program, its test copy, data file and backup, all in one folder; C and B differ from P and X
// only in the extension.
const QString P = QStringLiteral("\\Tavelmond\\Emblocamento\\emblocamento.exe");
const QString C = QStringLiteral("\\Tavelmond\\Emblocamento\\emblocamento.ex_");
const QString X = QStringLiteral("\\Tavelmond\\Emblocamento\\FARDOS_EMBLOCADOS.xml");
const QString B = QStringLiteral("\\Tavelmond\\Emblocamento\\FARDOS_EMBLOCADOS.bak");

// A marker as a collector renewed it last ms ago: its content and its time stamp.
void ageMarker(const QString &marker, int ms)
{
    const auto then = std::chrono::duration_cast<std::chrono::milliseconds>(
        (std::chrono::system_clock::now() - std::chrono::milliseconds(ms)).time_since_epoch())
                          .count();
    writeFile(marker, markerContentFor(then));
    // The stamp is set back after writing, since the write itself renews it.
    ageFile(marker, ms);
}

void markRunning(HandheldTest &t, const char *markerName, int ageMs)
{
    // An empty marker with only its stamp set back; with no time in its content, the stamp alone
    // decides whether the program runs.
    const QString marker = t.onMount(QStringLiteral("Tavelmond/Emblocamento/") + QString::fromLatin1(markerName));
    writeFile(marker, "");
    ageFile(marker, ageMs);
}

// A marker of another spelling still blocks the delete when fresh, 2000 ms short of markerStaleMs;
// one 1000 ms past it lets the delete go ahead and is itself left in place; a marker only guards
// the file it is named after.
INSTANTIATE_TEST_SUITE_P(Operations, DeviceOperationTest,
    ::testing::Values(DeviceCase { "CopyMakesTheTestCopy", nullptr,
                          [](Link &l, HandheldTest &) { return l.copyOnDevice(P, C); }, true,
                          { "Emblocamento/FARDOS_EMBLOCADOS.xml=blocks", "Emblocamento/emblocamento.ex_=program",
                              "Emblocamento/emblocamento.exe=program" } },
        DeviceCase { "CopyRefusesAnExistingTarget",
            [](HandheldTest &t) {
                // An existing target is not replaced by copyOnDevice: the old content stays and
                // the answer is a refusal.
                writeFile(t.onMount(QStringLiteral("Tavelmond/Emblocamento/emblocamento.ex_")), "old");
            },
            [](Link &l, HandheldTest &) { return l.copyOnDevice(P, C); }, false,
            { "Emblocamento/FARDOS_EMBLOCADOS.xml=blocks", "Emblocamento/emblocamento.ex_=old",
                "Emblocamento/emblocamento.exe=program" } },
        DeviceCase { "CopyRefusesATargetSpeltOtherwise",
            [](HandheldTest &t) {
                // The target in another spelling is in the way just the same, rather than getting
                // a second spelling beside it.
                writeFile(t.onMount(QStringLiteral("Tavelmond/Emblocamento/EMBLOCAMENTO.EX_")), "old");
            },
            [](Link &l, HandheldTest &) { return l.copyOnDevice(P, C); }, false,
            { "Emblocamento/EMBLOCAMENTO.EX_=old", "Emblocamento/FARDOS_EMBLOCADOS.xml=blocks",
                "Emblocamento/emblocamento.exe=program" } },
        DeviceCase { "CopyOfAMissingProgram",
            [](HandheldTest &t) {
                // With the source gone the copy is refused and creates no target.
                QFile::remove(t.onMount(QStringLiteral("Tavelmond/Emblocamento/emblocamento.exe")));
            },
            [](Link &l, HandheldTest &) { return l.copyOnDevice(P, C); }, false,
            { "Emblocamento/FARDOS_EMBLOCADOS.xml=blocks" } },
        DeviceCase { "CopyIntoAMissingFolder", nullptr,
            [](Link &l, HandheldTest &) {
                // The Embarque folder does not exist in these cases, so the target's folder is
                // missing.
                return l.copyOnDevice(P, QStringLiteral("\\Tavelmond\\Embarque\\emblocamento.ex_"));
            },
            false, { "Emblocamento/FARDOS_EMBLOCADOS.xml=blocks", "Emblocamento/emblocamento.exe=program" } },
        DeviceCase { "DeleteOfAProgramNotRunning", nullptr, [](Link &l, HandheldTest &) { return l.deleteOnDevice(P); },
            true, { "Emblocamento/FARDOS_EMBLOCADOS.xml=blocks" } },
        DeviceCase { "DeleteOfAMissingFile", nullptr, [](Link &l, HandheldTest &) { return l.deleteOnDevice(C); },
            false, { "Emblocamento/FARDOS_EMBLOCADOS.xml=blocks", "Emblocamento/emblocamento.exe=program" } },
        DeviceCase { "DeleteOfAFolder", nullptr,
            [](Link &l, HandheldTest &) { return l.deleteOnDevice(QStringLiteral("\\Tavelmond\\Emblocamento")); },
            false, { "Emblocamento/FARDOS_EMBLOCADOS.xml=blocks", "Emblocamento/emblocamento.exe=program" } },
        DeviceCase { "DeleteOfARunningProgram", [](HandheldTest &t) { markRunning(t, "emblocamento.exe.running", 0); },
            [](Link &l, HandheldTest &) { return l.deleteOnDevice(P); }, false,
            { "Emblocamento/FARDOS_EMBLOCADOS.xml=blocks", "Emblocamento/emblocamento.exe=program",
                "Emblocamento/emblocamento.exe.running=" } },
        DeviceCase { "DeleteOfARunningProgramMarkedInOtherCase",
            [](HandheldTest &t) { markRunning(t, "EMBLOCAMENTO.EXE.RUNNING", markerStaleMs - 2000); },
            [](Link &l, HandheldTest &) { return l.deleteOnDevice(P); }, false,
            { "Emblocamento/EMBLOCAMENTO.EXE.RUNNING=", "Emblocamento/FARDOS_EMBLOCADOS.xml=blocks",
                "Emblocamento/emblocamento.exe=program" } },
        DeviceCase { "DeleteWithAStaleMarker",
            [](HandheldTest &t) { markRunning(t, "emblocamento.exe.running", markerStaleMs + 1000); },
            [](Link &l, HandheldTest &) { return l.deleteOnDevice(P); }, true,
            { "Emblocamento/FARDOS_EMBLOCADOS.xml=blocks", "Emblocamento/emblocamento.exe.running=" } },
        DeviceCase { "DeleteOfTheTestCopyWhileTheProgramRuns",
            [](HandheldTest &t) {
                // The running marker names emblocamento.exe only, so the test copy beside it may
                // still be deleted.
                markRunning(t, "emblocamento.exe.running", 0);
                writeFile(t.onMount(QStringLiteral("Tavelmond/Emblocamento/emblocamento.ex_")), "program");
            },
            [](Link &l, HandheldTest &) { return l.deleteOnDevice(C); }, true,
            { "Emblocamento/FARDOS_EMBLOCADOS.xml=blocks", "Emblocamento/emblocamento.exe=program",
                "Emblocamento/emblocamento.exe.running=" } },
        DeviceCase { "MoveToTheBackup", nullptr, [](Link &l, HandheldTest &) { return l.moveOnDevice(X, B); }, true,
            { "Emblocamento/FARDOS_EMBLOCADOS.bak=blocks", "Emblocamento/emblocamento.exe=program" } },
        DeviceCase { "MoveReplacesAnOlderBackup",
            [](HandheldTest &t) {
                // The older backup in another spelling is replaced and keeps its own spelling, as
                // the after list shows it now holding blocks.
                writeFile(t.onMount(QStringLiteral("Tavelmond/Emblocamento/fardos_emblocados.BAK")), "older");
            },
            [](Link &l, HandheldTest &) { return l.moveOnDevice(X, B); }, true,
            { "Emblocamento/emblocamento.exe=program", "Emblocamento/fardos_emblocados.BAK=blocks" } },
        DeviceCase { "MoveBackFromTheBackup",
            [](HandheldTest &t) {
                // Moving back replaces the data file with the backup's content.
                writeFile(t.onMount(QStringLiteral("Tavelmond/Emblocamento/FARDOS_EMBLOCADOS.bak")), "saved");
            },
            [](Link &l, HandheldTest &) { return l.moveOnDevice(B, X); }, true,
            { "Emblocamento/FARDOS_EMBLOCADOS.xml=saved", "Emblocamento/emblocamento.exe=program" } },
        DeviceCase { "MoveOfAMissingFile", nullptr, [](Link &l, HandheldTest &) { return l.moveOnDevice(B, X); }, false,
            { "Emblocamento/FARDOS_EMBLOCADOS.xml=blocks", "Emblocamento/emblocamento.exe=program" } },
        DeviceCase { "MoveOntoItself", nullptr,
            [](Link &l,
                HandheldTest
                    &) { return l.moveOnDevice(X, QStringLiteral("\\tavelmond\\emblocamento\\fardos_emblocados.xml")); },
            false, { "Emblocamento/FARDOS_EMBLOCADOS.xml=blocks", "Emblocamento/emblocamento.exe=program" } },
        DeviceCase { "MoveIntoAMissingFolder", nullptr,
            [](Link &l, HandheldTest &) { return l.moveOnDevice(X, QStringLiteral("\\Tavelmond\\Nada\\x.bak")); },
            false, { "Emblocamento/FARDOS_EMBLOCADOS.xml=blocks", "Emblocamento/emblocamento.exe=program" } },
        DeviceCase { "CopyToDesktopOfAMissingFile", nullptr,
            [](Link &l, HandheldTest &t) { return l.copyToDesktop(B, t.onDesktop(QStringLiteral("never-made.xml"))); },
            false, { "Emblocamento/FARDOS_EMBLOCADOS.xml=blocks", "Emblocamento/emblocamento.exe=program" } },
        DeviceCase { "CopyFromAMissingDesktopFile", nullptr,
            [](Link &l,
                HandheldTest &) { return l.copyFromDesktop(QStringLiteral("/nowhere/FARDOS_EMBLOCADOS.xml"), X); },
            false, { "Emblocamento/FARDOS_EMBLOCADOS.xml=blocks", "Emblocamento/emblocamento.exe=program" } },
        DeviceCase { "CopyFromDesktopIntoAMissingFolder",
            [](HandheldTest &t) { writeFile(t.onDesktop(QStringLiteral("d.xml")), "desk"); },
            [](Link &l, HandheldTest &t) {
                return l.copyFromDesktop(
                    t.onDesktop(QStringLiteral("d.xml")), QStringLiteral("\\Tavelmond\\Nada\\x.xml"));
            },
            false, { "Emblocamento/FARDOS_EMBLOCADOS.xml=blocks", "Emblocamento/emblocamento.exe=program" } },
        // A case-sensitive mount holds the other spelling beside the name asked for: it is in the way.
        DeviceCase { "MoveThatMayNotReplaceRefusesATargetSpeltOtherwise",
            [](HandheldTest &t) {
                // With Overwrite::No the older backup stays untouched and the data file stays
                // where it was.
                writeFile(t.onMount(QStringLiteral("Tavelmond/Emblocamento/fardos_emblocados.BAK")), "older");
            },
            [](Link &l, HandheldTest &) { return l.moveOnDevice(X, B, Overwrite::No); }, false,
            { "Emblocamento/FARDOS_EMBLOCADOS.xml=blocks", "Emblocamento/emblocamento.exe=program",
                "Emblocamento/fardos_emblocados.BAK=older" } },
        DeviceCase { "CopyFromDesktopThatMayNotReplaceRefusesATargetSpeltOtherwise",
            [](HandheldTest &t) { writeFile(t.onDesktop(QStringLiteral("d.xml")), "desk"); },
            [](Link &l, HandheldTest &t) {
                // The existing data file's other spelling is in the way of a copy that may not
                // replace, so its content stays blocks.
                return l.copyFromDesktop(t.onDesktop(QStringLiteral("d.xml")),
                    QStringLiteral("\\Tavelmond\\Emblocamento\\Fardos_Emblocados.XML"), Overwrite::No);
            },
            false, { "Emblocamento/FARDOS_EMBLOCADOS.xml=blocks", "Emblocamento/emblocamento.exe=program" } }),
    [](const auto &info) { return std::string(info.param.name); });

// Every operation on a handheld that is not there answers false and changes nothing on the desktop.
TEST_F(HandheldTest, shouldFailEveryOperationWithoutAHandheld)
{
    // The loop tries no folder, a missing one and one without Windows; the empty folder is made
    // inside the loop, which mkpath allows again and again.
    writeFile(onDesktop(QStringLiteral("d.xml")), "desk");
    for (const QString &folder :
        { QString(), m_tmp.filePath(QStringLiteral("gone")), m_tmp.filePath(QStringLiteral("empty")) }) {
        SCOPED_TRACE(folder.toStdString());
        QDir().mkpath(m_tmp.filePath(QStringLiteral("empty")));
        MountedFolderLink l(folder, testTimeouts, &progress);
        EXPECT_FALSE(l.connect());
        EXPECT_FALSE(l.deviceInfo().hasStorageVolume);
        QList<FileInfo> files;
        EXPECT_FALSE(l.findFiles({}, files));
        EXPECT_FALSE(l.copyOnDevice(P, C));
        EXPECT_FALSE(l.deleteOnDevice(P));
        EXPECT_FALSE(l.moveOnDevice(X, B));
        // The target is the existing d.xml, whose unchanged content afterwards shows a failed
        // fetch does not touch it.
        EXPECT_FALSE(l.copyToDesktop(X, onDesktop(QStringLiteral("d.xml"))));
        EXPECT_FALSE(l.copyFromDesktop(onDesktop(QStringLiteral("d.xml")), X));
    }
    EXPECT_EQ(readFile(onDesktop(QStringLiteral("d.xml"))), "desk");
    EXPECT_EQ(entriesOf(desktop), QStringList { QStringLiteral("d.xml") });
    // No operation got as far as showing the progress window.
    EXPECT_EQ(progress.begun, 0);
}

// ---- block copies --------------------------------------------------------------------

struct BlockCase
{
    const char *name;
    qsizetype size;
    QList<std::int64_t> advances;
};

class BlockCopyTest : public HandheldTest, public ::testing::WithParamInterface<BlockCase>
{
};

TEST_P(BlockCopyTest, shouldCopyToTheDesktopInBlocksShowingTheWindow)
{
    // Progress reports the bytes copied so far after each 16384-byte block, e.g. 40000 bytes give
    // 16384, 32768, 40000; an empty file reports nothing but still opens and closes the window
    // once.
    const BlockCase &c = GetParam();
    const QByteArray bytes = pattern(c.size);
    writeFile(onMount(QStringLiteral("Tavelmond/Embarque/FARDOS_EMBARCADOS.xml")), bytes, 0640);
    // An older desktop file of the target's name must be replaced whole.
    writeFile(onDesktop(QStringLiteral("embarqueD_1.xml")), "an older file");
    const QString source = QStringLiteral("\\Tavelmond\\Embarque\\FARDOS_EMBARCADOS.xml");
    ASSERT_TRUE(link().copyToDesktop(source, onDesktop(QStringLiteral("embarqueD_1.xml"))));
    EXPECT_EQ(readFile(onDesktop(QStringLiteral("embarqueD_1.xml"))), bytes);
    // The desktop copy takes the handheld file's 0640 mode.
    EXPECT_EQ(modeOf(onDesktop(QStringLiteral("embarqueD_1.xml"))), 0640u);
    EXPECT_EQ(progress.caption, QStringLiteral("Copiando arquivo..."));
    EXPECT_EQ(progress.label, QStringLiteral("Copiando o arquivo : ") + source);
    EXPECT_EQ(progress.totalBytes, c.size);
    EXPECT_EQ(progress.advances, c.advances);
    EXPECT_EQ(progress.begun, 1);
    EXPECT_EQ(progress.ended, 1);
    // One entry only: no temporary is left beside the copy.
    EXPECT_EQ(entriesOf(desktop), QStringList { QStringLiteral("embarqueD_1.xml") });
}

TEST_P(BlockCopyTest, shouldCopyFromTheDesktopInBlocksKeepingTheMode)
{
    const BlockCase &c = GetParam();
    const QByteArray bytes = pattern(c.size, 'k');
    writeFile(onDesktop(QStringLiteral("embarque.exe")), bytes, 0755);
    // The older program on the handheld has 0644; the copy must end with the desktop file's 0755.
    writeFile(onMount(QStringLiteral("Tavelmond/Embarque/embarque.exe")), "old program", 0644);
    const QString source = onDesktop(QStringLiteral("embarque.exe"));
    ASSERT_TRUE(link().copyFromDesktop(source, QStringLiteral("\\Tavelmond\\Embarque\\embarque.exe")));
    EXPECT_EQ(readFile(onMount(QStringLiteral("Tavelmond/Embarque/embarque.exe"))), bytes);
    EXPECT_EQ(modeOf(onMount(QStringLiteral("Tavelmond/Embarque/embarque.exe"))), 0755u);
    EXPECT_EQ(progress.label, QStringLiteral("Copiando o arquivo : ") + source);
    EXPECT_EQ(progress.advances, c.advances);
    EXPECT_EQ(progress.ended, 1);
    EXPECT_EQ(entriesOf(onMount(QStringLiteral("Tavelmond/Embarque"))), QStringList { QStringLiteral("embarque.exe") });
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlockCopyTest,
    ::testing::Values(BlockCase { "Empty", 0, {} }, BlockCase { "OneByte", 1, { 1 } },
        BlockCase { "OneBlock", 16384, { 16384 } }, BlockCase { "BlockAndOneByte", 16385, { 16384, 16385 } },
        BlockCase { "SeveralBlocks", 40000, { 16384, 32768, 40000 } }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HandheldTest, shouldKeepTheModeOnTheHandheldsOwnCopies)
{
    // 50000 bytes span several blocks, yet copies within the handheld report no progress.
    writeFile(onMount(QStringLiteral("Tavelmond/Embarque/embarque.exe")), pattern(50000), 0755);
    MountedFolderLink &l = link();
    // The copy, the delete and the copy back restore the program, which keeps 0755 through each
    // step.
    ASSERT_TRUE(l.copyOnDevice(
        QStringLiteral("\\Tavelmond\\Embarque\\embarque.exe"), QStringLiteral("\\Tavelmond\\Embarque\\embarque.ex_")));
    ASSERT_TRUE(l.deleteOnDevice(QStringLiteral("\\Tavelmond\\Embarque\\embarque.exe")));
    ASSERT_TRUE(l.copyOnDevice(
        QStringLiteral("\\Tavelmond\\Embarque\\embarque.ex_"), QStringLiteral("\\Tavelmond\\Embarque\\embarque.exe")));
    EXPECT_EQ(readFile(onMount(QStringLiteral("Tavelmond/Embarque/embarque.exe"))), pattern(50000));
    EXPECT_EQ(modeOf(onMount(QStringLiteral("Tavelmond/Embarque/embarque.exe"))), 0755u);
    EXPECT_EQ(progress.begun, 0) << "only the block copies show the window";
}

TEST_F(HandheldTest, shouldShowTheProgressWindowCentredWithItsTexts)
{
    writeFile(onDesktop(QStringLiteral("FARDOS_EMBLOCADOS.xml")), pattern(3 * 16384 + 5));
    QDir().mkpath(onMount(QStringLiteral("Tavelmond/Emblocamento")));
    // Without a progress object the link shows its own window, which the timer finds by object
    // name; the names CopyProgressWindow, lblCopiando and pbCopia are what this test depends on.
    MountedFolderLink l(mount, testTimeouts); // with its own window
    QStringList seen;
    // Fires while the copy lets events through after a block.
    QTimer::singleShot(0, [&] {
        // A single shot, so seen holds one reading of each visible window.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() != QLatin1String("CopyProgressWindow") || !w->isVisible())
                continue;
            seen << w->windowTitle() << w->findChild<QLabel *>(QStringLiteral("lblCopiando"))->text()
                 << QString::number(w->findChild<QProgressBar *>(QStringLiteral("pbCopia"))->value());
        }
    });
    ASSERT_TRUE(l.copyFromDesktop(onDesktop(QStringLiteral("FARDOS_EMBLOCADOS.xml")), X));
    EXPECT_EQ(seen,
        (QStringList { QStringLiteral("Copiando arquivo..."),
            QStringLiteral("Copiando o arquivo : ") + onDesktop(QStringLiteral("FARDOS_EMBLOCADOS.xml")),
            QStringLiteral("0") }));
    // After the copy no window of that name is still visible.
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->objectName() == QLatin1String("CopyProgressWindow") && w->isVisible()) << "closed at the end";
}

// ---- nothing half-written -------------------------------------------------------------

// Mounts a small tmpfs; empty when this machine does not let the test mount.
QString mountTmpfs(const QString &where, const char *size)
{
    // The mount needs privileges the test may lack; the caller then skips, with errno still naming
    // the reason.
    QDir().mkpath(where);
    const QByteArray options = QByteArray("size=") + size;
    if (::mount("tmpfs", QFile::encodeName(where).constData(), "tmpfs", 0, options.constData()) != 0)
        return {};
    return where;
}

TEST_F(HandheldTest, shouldLeaveTheFormerFileWholeWhenTheHandheldIsFull)
{
    // A 64k tmpfs over the folder below the mount: the 200000-byte copy cannot fit, so its writes
    // meet ENOSPC.
    const QString folder = mountTmpfs(onMount(QStringLiteral("Tavelmond")), "64k");
    if (folder.isEmpty())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Unmounts when the test leaves the scope, even through an ASSERT, so the temporary directory
    // can be removed.
    const std::unique_ptr<const QString, void (*)(const QString *)> unmount(
        &folder, [](const QString *f) { ::umount(QFile::encodeName(*f).constData()); });
    QDir().mkpath(folder + QStringLiteral("/Embarque"));
    writeFile(folder + QStringLiteral("/Embarque/FARDOS_EMBARCADOS.xml"), "the former file");
    writeFile(onDesktop(QStringLiteral("embarque_1.xml")), pattern(200000));
    EXPECT_FALSE(link().copyFromDesktop(
        onDesktop(QStringLiteral("embarque_1.xml")), QStringLiteral("\\Tavelmond\\Embarque\\FARDOS_EMBARCADOS.xml")));
    // The answer is Failed, not Refused, since writing was under way, and the reason is the
    // system's message for ENOSPC.
    EXPECT_EQ(m_link->lastAnswer(), Answer::Failed);
    EXPECT_EQ(m_link->lastReason(), systemReason(ENOSPC));
    EXPECT_EQ(readFile(folder + QStringLiteral("/Embarque/FARDOS_EMBARCADOS.xml")), "the former file");
    // The former file keeps its content and is the only entry: the failed temporary was removed.
    EXPECT_EQ(entriesOf(folder + QStringLiteral("/Embarque")), QStringList { QStringLiteral("FARDOS_EMBARCADOS.xml") });
    // Whether or not the window was shown, every begin has its end.
    EXPECT_EQ(progress.ended, progress.begun);
    // A copy that must not replace fails the same way and leaves no temporary.
    writeFile(folder + QStringLiteral("/Embarque/big.exe"), QByteArray(40000, 'b'));
    EXPECT_FALSE(link().copyOnDevice(
        QStringLiteral("\\Tavelmond\\Embarque\\big.exe"), QStringLiteral("\\Tavelmond\\Embarque\\big.ex_")));
    EXPECT_EQ(m_link->lastReason(), systemReason(ENOSPC));
    EXPECT_EQ(entriesOf(folder + QStringLiteral("/Embarque")),
        (QStringList { QStringLiteral("FARDOS_EMBARCADOS.xml"), QStringLiteral("big.exe") }));
}

TEST_F(HandheldTest, shouldLeaveNoHalfFileWhenTheCopyingProcessIsKilled)
{
    writeFile(onMount(QStringLiteral("Tavelmond/Embarque/FARDOS_EMBARCADOS.xml")), "the former file");
    writeFile(onDesktop(QStringLiteral("embarque_1.xml")), pattern(5 * 16384));
    QProcess helper;
    // The copy runs in a helper process killed after its first block, which can run no clean-up of
    // its own.
    helper.start(QStringLiteral(DEVICE_HELPER),
        { QStringLiteral("copy-and-die"), mount, onDesktop(QStringLiteral("embarque_1.xml")),
            QStringLiteral("\\Tavelmond\\Embarque\\FARDOS_EMBARCADOS.xml") });
    ASSERT_TRUE(helper.waitForFinished(generousMs));
    ASSERT_EQ(helper.exitStatus(), QProcess::CrashExit) << "killed after the first block";
    EXPECT_EQ(readFile(onMount(QStringLiteral("Tavelmond/Embarque/FARDOS_EMBARCADOS.xml"))), "the former file");
    // What the killed copy left is a temporary of another name, never a part of the file.
    for (const QString &name : entriesOf(onMount(QStringLiteral("Tavelmond/Embarque")))) {
        if (name != QLatin1String("FARDOS_EMBARCADOS.xml")) {
            // A leftover starts with the target's name but must not end in .xml.
            EXPECT_FALSE(name.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive)) << name.toStdString();
            EXPECT_TRUE(name.startsWith(QLatin1String("FARDOS_EMBARCADOS.xml"))) << name.toStdString();
        }
    }
}

// A copy that must not replace an existing target does not, even when the
// target appears while the copy runs (its rename does not replace either).
TEST_F(HandheldTest, shouldNotReplaceATargetThatAppearsDuringTheCopy)
{
    // A fifo stands in for the program: the copy reads it, so the writer thread decides when each
    // block arrives.
    const QString fifo = onMount(QStringLiteral("Tavelmond/Emblocamento/emblocamento.exe"));
    QDir().mkpath(QFileInfo(fifo).absolutePath());
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0755), 0);
    const QString target = onMount(QStringLiteral("Tavelmond/Emblocamento/emblocamento.ex_"));
    // Between the two blocks the thread creates the target, so it appears while the copy is under
    // way.
    std::thread writer([&] {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
        const QByteArray block = pattern(16384);
        [[maybe_unused]] ssize_t n = ::write(fd, block.constData(), block.size());
        writeFile(target, "another run's copy");
        n = ::write(fd, block.constData(), block.size());
        ::close(fd);
    });
    // The generous copy limit lets the copy run to its end instead of giving up, so its no-replace
    // rename is what meets the new target.
    EXPECT_FALSE(link({ .connect = 300, .find = 300, .copy = generousMs }).copyOnDevice(P, C));
    writer.join();
    EXPECT_EQ(readFile(target), "another run's copy");
    // Only the fifo and the other run's copy remain: the temporary was removed.
    EXPECT_EQ(entriesOf(onMount(QStringLiteral("Tavelmond/Emblocamento"))),
        (QStringList { QStringLiteral("emblocamento.ex_"), QStringLiteral("emblocamento.exe") }));
}

// ---- time-outs: a stalled mount --------------------------------------------------------

// A named pipe in place of a file stands for a mount that stops answering: its
// open blocks until someone writes, its read until more bytes come.
class StalledFile
{
public:
    // The fifo is made at construction; nothing opens its writing end until an answer method or
    // release does.
    explicit StalledFile(QString path)
        : m_path(std::move(path))
    {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        EXPECT_EQ(::mkfifo(QFile::encodeName(m_path).constData(), 0644), 0);
    }
    // Releasing in the destructor joins the writer thread and lets go of any reader still blocked,
    // so a failing test cannot hang.
    ~StalledFile() { release(); }

    // Answers the first bytes, then stays silent until release().
    void answerThenStall(const QByteArray &first)
    {
        // open with O_WRONLY blocks until the link opens the reading end, so writing starts only
        // once the copy has begun.
        m_thread = std::thread([this, first] {
            m_fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY);
            [[maybe_unused]] ssize_t n = ::write(m_fd, first.constData(), first.size());
            std::unique_lock lock(m_mutex);
            // Waits until release() sets m_released; the predicate also covers spurious wakeups
            // and a release that came first.
            m_wake.wait(lock, [this] { return m_released; });
            // 12 is the length of the text, so the reader gets more bytes and then end of file.
            n = ::write(m_fd, "and the rest", 12);
            ::close(m_fd);
        });
    }

    // Answers bytes in small pieces, each well inside the time-out, for longer than it in all.
    void answerSlowly(const QByteArray &all, int pieces, int pauseMs)
    {
        m_thread = std::thread([this, all, pieces, pauseMs] {
            m_fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY);
            // One more than the even share, so pieces writes always cover everything: 131072 bytes
            // in 12 pieces give a step of 10923, eleven full pieces and a last one of 10919.
            const qsizetype step = all.size() / pieces + 1;
            for (qsizetype at = 0; at < all.size(); at += step) {
                // The pause comes before each piece, the first included.
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                [[maybe_unused]] ssize_t n = ::write(m_fd, all.constData() + at, std::min(step, all.size() - at));
            }
            ::close(m_fd);
        });
    }

    // The mount answers again: a stalled open or read returns.
    void release()
    {
        // Without a writer thread, a non-blocking open of the writing end succeeds only if a
        // reader waits; closing it at once gives that reader an empty file.
        if (!m_thread.joinable()) {
            // Nobody opened the writing end yet: a reader stuck in its open is let go with an empty file.
            const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            // Setting the flag under the mutex before notifying means the writer thread cannot
            // miss the wake-up.
            m_released = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

private:
    QString m_path;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_released = false;
    int m_fd = -1;
};

struct StallCase
{
    const char *name;
    bool toHandheld; // copyFromDesktop, else copyToDesktop
    bool midCopy; // stalls after the first block, else in the source's open
};

class StallTest : public HandheldTest, public ::testing::WithParamInterface<StallCase>
{
};

TEST_P(StallTest, shouldGiveUpAtTheTimeOutAndNeverTakeEffectLater)
{
    const StallCase &c = GetParam();
    const QString handheldFile = onMount(QStringLiteral("Tavelmond/Embarque/FARDOS_EMBARCADOS.xml"));
    const QString desktopFile = onDesktop(QStringLiteral("embarqueD_1.xml"));
    // The fifo takes the place of the source, on the handheld or the desktop, while the target on
    // the other side holds the former file that must survive.
    const QString targetFolder = c.toHandheld ? onMount(QStringLiteral("Tavelmond/Embarque")) : desktop;
    const QString target = c.toHandheld ? handheldFile : desktopFile;
    StalledFile stalled(c.toHandheld ? desktopFile : handheldFile);
    writeFile(target, "the former file");
    // Only mid-copy cases have a writer; without one the link's open of the fifo blocks, which is
    // the at-open stall.
    if (c.midCopy)
        stalled.answerThenStall(pattern(16384 + 100));

    MountedFolderLink &l = link();
    const QString device = QStringLiteral("\\Tavelmond\\Embarque\\FARDOS_EMBARCADOS.xml");
    // Each operation must give up at the 400 ms copy limit and answer false.
    EXPECT_FALSE(c.toHandheld ? l.copyFromDesktop(desktopFile, device) : l.copyToDesktop(device, desktopFile));
    EXPECT_EQ(progress.ended, progress.begun) << "the window closes with the give-up";
    EXPECT_EQ(progress.advances, c.midCopy ? QList<std::int64_t> { 16384 } : QList<std::int64_t> {});

    // The mount answers again; the copy given up must still not land.
    stalled.release();
    // Only after the given-up work is over can the target and its folder be checked for a late
    // landing.
    ASSERT_TRUE(Worker::waitForAbandoned(generousMs));
    EXPECT_EQ(readFile(target), "the former file");
    const QStringList expected = c.toHandheld ? QStringList { QStringLiteral("FARDOS_EMBARCADOS.xml") }
                                              : QStringList { QStringLiteral("embarqueD_1.xml") };
    EXPECT_EQ(entriesOf(targetFolder), expected) << "the temporary is removed, never renamed";

    // And the link works on once the mount answers.
    writeFile(onMount(QStringLiteral("Tavelmond/Embarque/other.xml")), "fine");
    // A new copy after the stall must work: the give-up leaves the link usable.
    EXPECT_TRUE(
        l.copyToDesktop(QStringLiteral("\\Tavelmond\\Embarque\\other.xml"), onDesktop(QStringLiteral("other.xml"))));
    EXPECT_EQ(readFile(onDesktop(QStringLiteral("other.xml"))), "fine");
}

INSTANTIATE_TEST_SUITE_P(Copies, StallTest,
    ::testing::Values(StallCase { "ToDesktopAtOpen", false, false }, StallCase { "ToDesktopMidCopy", false, true },
        StallCase { "ToHandheldAtOpen", true, false }, StallCase { "ToHandheldMidCopy", true, true }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HandheldTest, shouldRunALongCopyForAsLongAsTheHandheldAnswers)
{
    const QByteArray bytes = pattern(8 * 16384);
    // A fifo again, fed by answerSlowly: 131072 bytes in 12 pieces, each 150 ms after the last.
    StalledFile slow(onMount(QStringLiteral("Tavelmond/Embarque/FARDOS_EMBARCADOS.xml")));
    // Twelve answers a tenth of the time-out apart: the whole copy outlasts the time-out.
    const Timeouts t { .connect = 300, .find = 300, .copy = 1500 };
    // 12 × 150 = 1800 ms of feeding, more than the 1500 ms limit, so the limit must apply to each
    // wait and not to the whole copy.
    slow.answerSlowly(bytes, 12, t.copy / 10);
    MountedFolderLink &l = link(t);
    // Each block's wait is apart from the window's time as well.
    progress.onAdvance = [&](std::int64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(t.copy / 4)); };
    ASSERT_TRUE(l.copyToDesktop(
        QStringLiteral("\\Tavelmond\\Embarque\\FARDOS_EMBARCADOS.xml"), onDesktop(QStringLiteral("d.xml"))));
    EXPECT_EQ(readFile(onDesktop(QStringLiteral("d.xml"))), bytes);
    // 8 × 16384 bytes exactly: one report per block and none for the empty read at the end.
    EXPECT_EQ(progress.advances.size(), 8);
}

// ---- a call given up while the mount still carries it out ------------------------------

using testsupport::StepGate;
using Step = toolkit::FileStep;

struct CallCase
{
    const char *name;
    std::function<bool(Link &, HandheldTest &)> act;
};

// Gives parameterised test names and failure messages the case name instead of the struct's bytes.
void PrintTo(const CallCase &c, std::ostream *os)
{
    *os << c.name;
}

// In this order each call succeeds on the handheld the test lays out.
const QList<CallCase> everyCall {
    { "Connect", [](Link &l, HandheldTest &) { return l.connect(); } },
    { "DeviceInfo", [](Link &l, HandheldTest &) { return l.deviceInfo().hasStorageVolume; } },
    { "FindFiles",
        [](Link &l, HandheldTest &) {
            QList<FileInfo> files;
            // Only the folder is given, the request's other members left at their defaults; the
            // folder holds files, so an empty list counts as failure.
            return l.findFiles({ .directory = QStringLiteral("\\Tavelmond\\Embarque") }, files) && !files.isEmpty();
        } },
    { "CopyOnDevice",
        [](Link &l, HandheldTest &) {
            return l.copyOnDevice(QStringLiteral("\\Tavelmond\\Embarque\\embarque.exe"),
                QStringLiteral("\\Tavelmond\\Embarque\\embarque.ex_"));
        } },
    { "DeleteOnDevice",
        [](Link &l, HandheldTest &) {
            // Removes the test copy the previous call made.
            return l.deleteOnDevice(QStringLiteral("\\Tavelmond\\Embarque\\embarque.ex_"));
        } },
    { "MoveOnDevice",
        [](Link &l, HandheldTest &) {
            // Replaces the former backup with the data file, which the next call fetches.
            return l.moveOnDevice(QStringLiteral("\\Tavelmond\\Embarque\\FARDOS_EMBARCADOS.xml"),
                QStringLiteral("\\Tavelmond\\Embarque\\FARDOS_EMBARCADOS_BACKUP.xml"));
        } },
    { "CopyToDesktop",
        [](Link &l, HandheldTest &t) {
            // Fetches the backup, so the desktop copy ends with the data file's former bytes.
            return l.copyToDesktop(QStringLiteral("\\Tavelmond\\Embarque\\FARDOS_EMBARCADOS_BACKUP.xml"),
                t.onDesktop(QStringLiteral("embarqueD_1.xml")));
        } },
    { "CopyFromDesktop",
        [](Link &l, HandheldTest &t) {
            // Sends the desktop file under the name the move freed.
            return l.copyFromDesktop(t.onDesktop(QStringLiteral("embarque_1.xml")),
                QStringLiteral("\\Tavelmond\\Embarque\\FARDOS_EMBARCADOS.xml"));
        } },
};

class GivenUpTest : public HandheldTest
{
protected:
    void SetUp() override
    {
        HandheldTest::SetUp();
        // Every file the calls in everyCall need: the volume for DeviceInfo, the program to copy,
        // the data file and backup to move and fetch, and old.xml for the gated delete.
        writeFile(onMount(QStringLiteral("Storage/mxip_initdb.vol")), "vol");
        writeFile(onMount(QStringLiteral("Tavelmond/Embarque/embarque.exe")), "program", 0755);
        writeFile(onMount(QStringLiteral("Tavelmond/Embarque/FARDOS_EMBARCADOS.xml")), pattern(3 * 16384 + 11));
        writeFile(onMount(QStringLiteral("Tavelmond/Embarque/FARDOS_EMBARCADOS_BACKUP.xml")), "the former backup");
        writeFile(onMount(QStringLiteral("Tavelmond/Embarque/old.xml")), "old");
        writeFile(onDesktop(QStringLiteral("embarque_1.xml")), pattern(2 * 16384 + 5, 'k'));
        writeFile(onDesktop(QStringLiteral("embarqueD_1.xml")), "the former copy");
    }

    // Every file on both sides, to prove a refused call changed nothing anywhere.
    QStringList snapshot() const { return contentsOf(m_tmp.path()); }
};

TEST_F(GivenUpTest, shouldStartNoCallWhileAGivenUpCallIsInsideTheMount)
{
    MountedFolderLink &l = link();
    ASSERT_TRUE(l.connect());
    // The gate catches the unlink of old.xml, so the delete cannot finish within its limit and the
    // link gives it up.
    StepGate gate(Step::Unlink, "/old.xml");
    EXPECT_FALSE(l.deleteOnDevice(QStringLiteral("\\Tavelmond\\Embarque\\old.xml")));
    ASSERT_TRUE(gate.held());
    EXPECT_TRUE(givenUpCallInside());
    EXPECT_EQ(l.lastReason(), noAnswerReason());

    // Every call of this link and of a fresh one answers false at once and changes nothing.
    const QStringList before = snapshot();
    // A fresh link is held back as well: the call still inside the mount blocks every link, not
    // only the one that gave it up.
    MountedFolderLink fresh(mount, testTimeouts, &progress);
    for (Link *each : { static_cast<Link *>(&l), static_cast<Link *>(&fresh) }) {
        for (const CallCase &c : everyCall) {
            const auto t0 = std::chrono::steady_clock::now();
            EXPECT_FALSE(c.act(*each, *this)) << c.name;
            // Half the 400 ms copy limit: an answer this quick shows the call did not wait on the
            // mount.
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(testTimeouts.copy / 2))
                << c.name << " answers at once";
            // A link never connected reads no information, and says nothing of it.
            if (each == &l || c.name != std::string("DeviceInfo")) {
                EXPECT_EQ(each->lastReason(), stillInsideReason()) << c.name;
            }
        }
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(progress.begun, 0);
    EXPECT_TRUE(gate.held()) << "the mount has not answered yet";

    // The mount answers at last: the late delete lands, and then calls work again.
    ASSERT_TRUE(gate.letGoAndWait());
    EXPECT_FALSE(givenUpCallInside());
    // The held delete of old.xml took effect once let go.
    EXPECT_FALSE(QFile::exists(onMount(QStringLiteral("Tavelmond/Embarque/old.xml"))));
    // In everyCall's order each call prepares the next, so all of them succeed on l, which is
    // still connected.
    for (const CallCase &c : everyCall)
        EXPECT_TRUE(c.act(l, *this)) << c.name;
    // The fetched backup holds what the data file held before the move.
    EXPECT_EQ(readFile(onDesktop(QStringLiteral("embarqueD_1.xml"))), pattern(3 * 16384 + 11));
    // The data file now holds what was sent from the desktop.
    EXPECT_EQ(
        readFile(onMount(QStringLiteral("Tavelmond/Embarque/FARDOS_EMBARCADOS.xml"))), pattern(2 * 16384 + 5, 'k'));
}

// The copies' final sync answers only after the give-up; meanwhile the run
// tries to put its backup back. Neither the copy nor the put-back lands.
class LateSyncTest : public GivenUpTest, public ::testing::WithParamInterface<CallCase>
{
};

TEST_P(LateSyncTest, shouldNeverRenameACopyWhoseSyncAnswersAfterTheGiveUp)
{
    MountedFolderLink &l = link();
    const QStringList before = snapshot();
    // The gate holds the copies' final sync, which comes after all their bytes are written.
    StepGate gate(Step::Sync, "");
    // With its sync held, the call gives up and answers false.
    EXPECT_FALSE(GetParam().act(l, *this));
    ASSERT_TRUE(gate.held());
    EXPECT_EQ(progress.ended, progress.begun);
    // Putting the backup back is refused too while the copy's sync is still inside the mount.
    EXPECT_FALSE(l.moveOnDevice(QStringLiteral("\\Tavelmond\\Embarque\\FARDOS_EMBARCADOS_BACKUP.xml"),
        QStringLiteral("\\Tavelmond\\Embarque\\FARDOS_EMBARCADOS.xml")));
    ASSERT_TRUE(gate.letGoAndWait());
    EXPECT_TRUE(gate.passed());
    // Both sides match the snapshot taken before the call, so for the move the source was not
    // deleted either.
    EXPECT_EQ(snapshot(), before) << "the temporary is removed, never renamed";
}

// everyCall's indices 3, 5, 6 and 7 are the four calls that copy bytes; reordering everyCall
// changes these cases.
INSTANTIATE_TEST_SUITE_P(Copies, LateSyncTest,
    ::testing::Values(everyCall[3], everyCall[5], everyCall[6], everyCall[7]),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(GivenUpTest, shouldFailAMoveWhoseSourceDeleteAnswersAfterTheGiveUp)
{
    MountedFolderLink &l = link();
    // Only the unlink of the source's own name is held; the move's other steps run.
    StepGate gate(Step::Unlink, "/FARDOS_EMBARCADOS.xml");
    EXPECT_FALSE(everyCall[5].act(l, *this)) << "the copy is made, the delete does not answer";
    ASSERT_TRUE(gate.held());
    // What a run does next, the new file under the same name, does not start.
    EXPECT_FALSE(everyCall[7].act(l, *this));
    ASSERT_TRUE(gate.letGoAndWait());
    // Once the held unlink lands, the source is gone, the backup holds the data file's bytes and
    // no new data file was sent.
    EXPECT_EQ(entriesOf(onMount(QStringLiteral("Tavelmond/Embarque"))),
        (QStringList { QStringLiteral("FARDOS_EMBARCADOS_BACKUP.xml"), QStringLiteral("embarque.exe"),
            QStringLiteral("old.xml") }));
    EXPECT_EQ(
        readFile(onMount(QStringLiteral("Tavelmond/Embarque/FARDOS_EMBARCADOS_BACKUP.xml"))), pattern(3 * 16384 + 11));
}

// The worker does not wait for the window between blocks: while the GUI
// thread is held in the first block's report, the rest of the file is written.
TEST_F(HandheldTest, shouldCopyBlockAfterBlockWhileTheWindowTakesItsTime)
{
    const QByteArray bytes = pattern(6 * 16384 + 7);
    writeFile(onDesktop(QStringLiteral("embarque_1.xml")), bytes);
    const QString folder = onMount(QStringLiteral("Tavelmond/Embarque"));
    QDir().mkpath(folder);
    // Set from within the report while the worker keeps writing.
    bool restWritten = false;
    progress.onAdvance = [&](std::int64_t copied) {
        // Only the first report holds the thread: it waits, up to generousMs, until some entry in
        // the folder has the whole file's size.
        if (copied != 16384)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(generousMs);
        while (!restWritten && std::chrono::steady_clock::now() < deadline) {
            for (const QString &name : entriesOf(folder))
                restWritten = restWritten || QFileInfo(folder + QLatin1Char('/') + name).size() == bytes.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    ASSERT_TRUE(link().copyFromDesktop(
        onDesktop(QStringLiteral("embarque_1.xml")), QStringLiteral("\\Tavelmond\\Embarque\\FARDOS_EMBARCADOS.xml")));
    EXPECT_TRUE(restWritten);
    // The held reports are not dropped: all seven arrive afterwards, the last for the 7 bytes past
    // the sixth block.
    EXPECT_EQ(progress.advances,
        (QList<std::int64_t> { 16384, 2 * 16384, 3 * 16384, 4 * 16384, 5 * 16384, 6 * 16384, 6 * 16384 + 7 }));
    EXPECT_EQ(readFile(folder + QStringLiteral("/FARDOS_EMBARCADOS.xml")), bytes);
}

// ---- one call of the mount misbehaving, below the link -----------------------------------

// The call the test picks: the nth call of function ("lstat", "fstatat",
// "opendir", "readdir", "renameat2") on a subject ending so (the path; for
// fstatat the entry's name; for readdir the folder's path).
struct CallFault
{
    const char *function;
    const char *subject;
    // Counts only calls of the function whose subject ends as given: 2 picks the second of them.
    int nth = 1;
    int error = EIO; // 0: the call is carried out, after what the test has happen first
};

// While it lives, the link's file-system calls go to the disk, but the one
// picked fails with its error, or first lets something happen (another
// program writes a file at that very moment) and then goes to the disk.
class FaultyMount
{
public:
    // Only one may live at a time: s_current is one pointer shared by every routed call.
    explicit FaultyMount(CallFault fault, std::function<void()> first = {})
        : m_fault(fault)
        , m_first(std::move(first))
    {
        // s_current is set before the table is installed, so the first routed call already finds
        // this instance; the destructor undoes both in reverse.
        s_current = this;
        toolkit::setFileCalls(&table());
    }
    ~FaultyMount()
    {
        toolkit::setFileCalls(nullptr);
        s_current = nullptr;
    }
    FaultyMount(const FaultyMount &) = delete;
    FaultyMount &operator=(const FaultyMount &) = delete;

    // Whether the link made the picked call.
    bool given() const
    {
        std::lock_guard lock(m_mutex);
        return m_given;
    }

private:
    // m_seen grows only when both function and subject match, through the short-circuit of ||;
    // with nth 2 the first match passes, the second is picked, a third passes again as m_seen is
    // then 3.
    bool picked(const char *function, const QByteArray &subject)
    {
        std::lock_guard lock(m_mutex);
        if (std::strcmp(function, m_fault.function) != 0 || !subject.endsWith(m_fault.subject)
            || ++m_seen != m_fault.nth)
            return false;
        m_given = true;
        return true;
    }

    // R is taken from failure, the value given back in place of the call; with an error, errno is
    // set and the call never reaches the disk, with error 0 the first action runs and then the
    // real call.
    template <class R, class Call>
    static R through(const char *function, const QByteArray &subject, R failure, Call call)
    {
        FaultyMount *m = s_current;
        if (m && m->picked(function, subject)) {
            if (m->m_fault.error != 0) {
                errno = m->m_fault.error;
                return failure;
            }
            // m_first runs after picked has released the mutex, so it may do file work of its own;
            // writeFile there goes through QFile, not through this table.
            if (m->m_first)
                m->m_first();
        }
        return call();
    }

    // readdir gets only the handle, so its subject is the path opendir recorded; an unknown
    // handle, or no live FaultyMount, gives an empty subject.
    static QByteArray folderOf(DIR *folder)
    {
        FaultyMount *m = s_current;
        if (!m)
            return {};
        std::lock_guard lock(m->m_mutex);
        return m->m_folders.value(folder);
    }

    // read likewise gets only a descriptor; its path comes from the open that returned it.
    static QByteArray fileOf(int fd)
    {
        FaultyMount *m = s_current;
        if (!m)
            return {};
        std::lock_guard lock(m->m_mutex);
        return m->m_files.value(fd);
    }

    // The system's own calls, which every wrapped call forwards to.
    static const toolkit::FileCalls &sys() { return toolkit::systemFileCalls(); }

    static const toolkit::FileCalls &table()
    {
        // Built once on first use and shared by every FaultyMount, so its lambdas capture nothing
        // and reach the live instance through s_current; members not replaced keep the system's
        // calls.
        static const toolkit::FileCalls calls = [] {
            toolkit::FileCalls c = sys();
            c.lstat = [](const char *p, struct stat *st) {
                return through("lstat", p, -1, [&] { return sys().lstat(p, st); });
            };
            c.fstatat = [](int fd, const char *name, struct stat *st, int flags) {
                return through("fstatat", name, -1, [&] { return sys().fstatat(fd, name, st, flags); });
            };
            c.opendir = [](const char *p) {
                // The template argument is given because nullptr would make R std::nullptr_t; read
                // names ssize_t and readdir dirent * for the same reason.
                DIR *folder = through<DIR *>("opendir", p, nullptr, [&] { return sys().opendir(p); });
                // Only a folder actually opened is recorded, so a failed opendir leaves no entry
                // behind.
                if (FaultyMount *m = s_current; folder && m) {
                    std::lock_guard lock(m->m_mutex);
                    m->m_folders.insert(folder, p);
                }
                return folder;
            };
            c.readdir = [](DIR *folder) {
                return through<dirent *>("readdir", folderOf(folder), nullptr, [&] { return sys().readdir(folder); });
            };
            c.renameNoReplace = [](const char *from, const char *to) {
                return through("renameat2", from, -1, [&] { return sys().renameNoReplace(from, to); });
            };
            c.open = [](const char *p, int flags, mode_t mode) {
                const int fd = through("open", p, -1, [&] { return sys().open(p, flags, mode); });
                // Only a descriptor actually returned is recorded, for read's subject.
                if (FaultyMount *m = s_current; fd >= 0 && m) {
                    std::lock_guard lock(m->m_mutex);
                    m->m_files.insert(fd, p);
                }
                return fd;
            };
            c.read = [](int fd, void *buffer, size_t size) {
                return through<ssize_t>("read", fileOf(fd), -1, [&] { return sys().read(fd, buffer, size); });
            };
            // Removing the descriptor keeps a later open that reuses the number from inheriting
            // this path.
            c.close = [](int fd) {
                if (FaultyMount *m = s_current) {
                    std::lock_guard lock(m->m_mutex);
                    m->m_files.remove(fd);
                }
                return sys().close(fd);
            };
            return c;
        }();
        return calls;
    }

    static inline std::atomic<FaultyMount *> s_current { nullptr };

    const CallFault m_fault;
    const std::function<void()> m_first;
    mutable std::mutex m_mutex;
    int m_seen = 0;
    bool m_given = false;
    QHash<DIR *, QByteArray> m_folders; // each listing's folder by its handle (a handle used again, its new one)
    QHash<int, QByteArray> m_files; // each file opened through open() by its descriptor, until it is closed
};

// A listing that failed is never an empty folder, and only a matching entry is looked at.
struct FindFaultCase
{
    const char *name;
    CallFault fault;
    bool recurse;
    bool reached; // whether the link makes the picked call at all
    bool answer;
    QStringList files; // found when it answers true
};

void PrintTo(const FindFaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class FindFaultTest : public HandheldTest, public ::testing::WithParamInterface<FindFaultCase>
{
protected:
    void SetUp() override
    {
        HandheldTest::SetUp();
        // Five files, four ending in .xml in some case, one of them in sub; embarque.exe cannot
        // match *.xml.
        for (const char *name :
            { "FARDOS_EMBARCADOS.xml", "backup.XML", "novo.xml", "embarque.exe", "sub/interno.xml" })
            writeFile(onMount(QStringLiteral("Tavelmond/Embarque/") + QLatin1String(name)), "x");
    }
};

TEST_P(FindFaultTest, shouldAnswerFalseWithNoFilesWhenTheFolderCannotBeRead)
{
    const FindFaultCase &c = GetParam();
    MountedFolderLink &l = link();
    QList<FileInfo> files { FileInfo { QStringLiteral("left over") } };
    bool answer = false;
    {
        // Lives only for the find, so the checks after the block go to the disk unhindered.
        FaultyMount faulty(c.fault);
        answer = l.findFiles({ .filter = QStringLiteral("*.xml"),
                                 .attributes = Archive,
                                 .directory = QStringLiteral("\\Tavelmond\\Embarque"),
                                 .recurse = c.recurse },
            files);
        // Checked while the mount still lives, since given() belongs to it.
        EXPECT_EQ(faulty.given(), c.reached);
    }
    EXPECT_EQ(answer, c.answer);
    // A false answer is Failed, not Refused: the folder could not be read.
    EXPECT_EQ(l.lastAnswer(), c.answer ? Answer::Done : Answer::Failed);
    // On failure the stray entry and any entries found before the fault are gone.
    EXPECT_EQ(namesOf(files), c.answer ? c.files : QStringList());
}

// An opendir that finds the folder gone answers true with nothing, like a missing folder; an entry
// gone before its status is skipped and the rest returned; sub holds three entries with . and ..,
// so its third read is still inside the listing.
INSTANTIATE_TEST_SUITE_P(Calls, FindFaultTest,
    ::testing::Values(FindFaultCase { "FolderCannotBeOpened", { "opendir", "/Tavelmond/Embarque", 1, EACCES }, false,
                          true, false, {} },
        FindFaultCase {
            "FolderGoneSinceItWasFound", { "opendir", "/Tavelmond/Embarque", 1, ENOENT }, false, true, true, {} },
        FindFaultCase { "FirstReadFails", { "readdir", "/Tavelmond/Embarque", 1, EIO }, false, true, false, {} },
        // Five of the folder's seven entries (with "." and "..") are read first, so some matches are.
        FindFaultCase {
            "ListingCutShortAfterSomeEntries", { "readdir", "/Tavelmond/Embarque", 6, EIO }, false, true, false, {} },
        FindFaultCase { "StatusOfAMatchingEntryFails", { "fstatat", "backup.XML", 1, EIO }, false, true, false, {} },
        FindFaultCase { "MatchingEntryGoneBeforeItsStatus", { "fstatat", "backup.XML", 1, ENOENT }, false, true, true,
            { "FARDOS_EMBARCADOS.xml", "novo.xml" } },
        FindFaultCase { "EntryThatCannotMatchIsNotLookedAt", { "fstatat", "embarque.exe", 1, EIO }, false, false, true,
            { "FARDOS_EMBARCADOS.xml", "backup.XML", "novo.xml" } },
        FindFaultCase { "SubFolderCannotBeOpened", { "opendir", "/Embarque/sub", 1, EIO }, true, true, false, {} },
        FindFaultCase { "SubFolderCutShort", { "readdir", "/Embarque/sub", 3, EIO }, true, true, false, {} }),
    [](const auto &info) { return std::string(info.param.name); });

// Each operation whose look at a folder on the way, at its file or at the
// place its file goes to fails: it fails, and nothing on either side changes.
// One that may not replace a file finds the one that appeared meanwhile in
// its way and leaves it.
struct LookFaultCase
{
    const char *name;
    std::function<bool(Link &, HandheldTest &)> act;
    CallFault fault;
    std::optional<Answer> answer; // none for deviceInfo(), which lastAnswer() does not tell of
    const char *appears = nullptr; // the file another program writes at the picked call, below the mount
    std::function<void(HandheldTest &)> arrange = {};
};

void PrintTo(const LookFaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class LookFaultTest : public HandheldTest, public ::testing::WithParamInterface<LookFaultCase>
{
protected:
    void SetUp() override
    {
        HandheldTest::SetUp();
        writeFile(onMount(QStringLiteral("Storage/mxip_initdb.vol")), "vol");
        writeFile(onMount(QStringLiteral("Tavelmond/Emblocamento/emblocamento.exe")), "program", 0755);
        writeFile(onMount(QStringLiteral("Tavelmond/Emblocamento/FARDOS_EMBLOCADOS.xml")), "blocks");
        writeFile(onDesktop(QStringLiteral("d.xml")), "desk");
    }

    // Shared by both suites: arrange runs before the snapshot, so its files belong to the state
    // that must be kept.
    void expectFailureWithNothingChanged()
    {
        const LookFaultCase &c = GetParam();
        if (c.arrange)
            c.arrange(*this);
        MountedFolderLink &l = link();
        const QStringList before = contentsOf(m_tmp.path());
        // An empty path means nothing appears at the picked call.
        const QString appears = c.appears ? onMount(QString::fromLatin1(c.appears)) : QString();
        const QByteArray theirs = "another run's file";
        {
            // The action runs only for an error of 0, at the picked call, before the real call
            // goes to the disk.
            FaultyMount faulty(c.fault, [&] {
                if (!appears.isEmpty())
                    writeFile(appears, theirs);
            });
            EXPECT_FALSE(c.act(l, *this));
            // The picked call must have been made, or the case tests nothing.
            EXPECT_TRUE(faulty.given());
        }
        // Skipped for deviceInfo, whose outcome lastAnswer does not report.
        if (c.answer) {
            EXPECT_EQ(l.lastAnswer(), *c.answer);
        }
        // The reason names the error the look met; a file found in the way
        // by the link's own look is its refusal, one met by the rename itself
        // the system's "exists".
        const QString reason = c.fault.error != 0             ? systemReason(c.fault.error)
            : std::strcmp(c.fault.function, "renameat2") == 0 ? systemReason(EEXIST)
                                                              : refusalReason(Refusal::InTheWay);
        EXPECT_EQ(l.lastReason(), reason);
        if (!appears.isEmpty()) {
            EXPECT_EQ(readFile(appears), theirs);
            // The appeared file is checked and removed, so the snapshot comparison covers
            // everything else.
            QFile::remove(appears);
        }
        // Both sides as before the call, with no temporary left.
        EXPECT_EQ(contentsOf(m_tmp.path()), before);
        EXPECT_EQ(progress.ended, progress.begun);
    }
};

TEST_P(LookFaultTest, shouldFailAndChangeNothingWhenALookFailsOrAFileIsInTheWay)
{
    expectFailureWithNothingChanged();
}

// The file appears at the no-replace rename itself, after every look.
class InTheWayAtTheRenameTest : public LookFaultTest
{
};

// Nothing was done, so the answer is a refusal, not a failure that may have
// done part of its work.
TEST_P(InTheWayAtTheRenameTest, shouldRefuseAndKeepTheFileThatAppeared)
{
    expectFailureWithNothingChanged();
}

// A data file name that does not exist yet, for copies that may not replace.
const QString N = QStringLiteral("\\Tavelmond\\Emblocamento\\Novo.xml");

bool makeTestCopy(Link &l, HandheldTest &)
{
    return l.copyOnDevice(P, C);
}
bool deleteProgram(Link &l, HandheldTest &)
{
    return l.deleteOnDevice(P);
}
bool moveToBackup(Link &l, HandheldTest &)
{
    return l.moveOnDevice(X, B);
}
bool moveToBackupKeepingAnyThere(Link &l, HandheldTest &)
{
    return l.moveOnDevice(X, B, Overwrite::No);
}
bool fetch(Link &l, HandheldTest &t)
{
    return l.copyToDesktop(X, t.onDesktop(QStringLiteral("got.xml")));
}
bool fetchSpeltOtherwise(Link &l, HandheldTest &t)
{
    return l.copyToDesktop(
        QStringLiteral("\\tavelmond\\emblocamento\\fardos_emblocados.xml"), t.onDesktop(QStringLiteral("got.xml")));
}
bool send(Link &l, HandheldTest &t)
{
    return l.copyFromDesktop(t.onDesktop(QStringLiteral("d.xml")), X);
}
bool sendNewKeepingAnyThere(Link &l, HandheldTest &t)
{
    return l.copyFromDesktop(t.onDesktop(QStringLiteral("d.xml")), N, Overwrite::No);
}
// Connects first and asserts that works; read is what the case expects false after the failed
// look.
bool readInfo(Link &l, HandheldTest &)
{
    EXPECT_TRUE(l.connect());
    return l.deviceInfo().read;
}

// An nth of 2 picks the second such look, the one right before the rename as the case names say; a
// case with error 0 makes the file appear just before that look, which must then refuse; the Info
// cases have no answer to check.
INSTANTIATE_TEST_SUITE_P(Calls, LookFaultTest,
    ::testing::Values(LookFaultCase { "CopyFolderOnTheWay", makeTestCopy, { "lstat", "/Tavelmond" }, Answer::Failed },
        LookFaultCase {
            "CopyTargetFolderListing", makeTestCopy, { "opendir", "/Tavelmond/Emblocamento" }, Answer::Failed },
        LookFaultCase {
            "CopyLookRightBeforeTheRename", makeTestCopy, { "lstat", "/emblocamento.ex_", 2 }, Answer::Failed },
        LookFaultCase {
            "DeleteFolderOnTheWay", deleteProgram, { "lstat", "/Tavelmond/Emblocamento", 1, EACCES }, Answer::Failed },
        LookFaultCase { "DeleteTarget", deleteProgram, { "lstat", "/emblocamento.exe" }, Answer::Failed },
        LookFaultCase { "DeleteMarker", deleteProgram, { "lstat", "/emblocamento.exe.running" }, Answer::Failed },
        LookFaultCase {
            "DeleteMarkerListingFails", deleteProgram, { "readdir", "/Tavelmond/Emblocamento" }, Answer::Failed },
        // Stale, so that a look that worked would let the delete go ahead.
        LookFaultCase { "DeleteMarkerSpeltOtherwise", deleteProgram, { "fstatat", "EMBLOCAMENTO.EXE.RUNNING" },
            Answer::Failed, nullptr,
            [](HandheldTest &t) { markRunning(t, "EMBLOCAMENTO.EXE.RUNNING", markerStaleMs + 1000); } },
        // A marker whose stamp is stale is read for the time it holds; one
        // that cannot be read is no marker of a closed collector.
        LookFaultCase { "DeleteMarkerCannotBeOpened", deleteProgram, { "open", "/emblocamento.exe.running" },
            Answer::Failed, nullptr,
            [](HandheldTest &t) { markRunning(t, "emblocamento.exe.running", markerStaleMs + 1000); } },
        LookFaultCase { "DeleteMarkerCannotBeRead", deleteProgram, { "read", "/emblocamento.exe.running" },
            Answer::Failed, nullptr,
            [](HandheldTest &t) { markRunning(t, "emblocamento.exe.running", markerStaleMs + 1000); } },
        LookFaultCase { "MoveFolderOnTheWay", moveToBackup, { "lstat", "/Tavelmond" }, Answer::Failed },
        LookFaultCase {
            "MoveTargetFolderListing", moveToBackup, { "opendir", "/Tavelmond/Emblocamento" }, Answer::Failed },
        LookFaultCase { "MoveLookRightBeforeTheRename", moveToBackupKeepingAnyThere,
            { "lstat", "/FARDOS_EMBLOCADOS.bak", 2 }, Answer::Failed },
        LookFaultCase { "MoveListingRightBeforeTheRename", moveToBackupKeepingAnyThere,
            { "opendir", "/Tavelmond/Emblocamento", 2 }, Answer::Failed },
        LookFaultCase { "MoveTargetSpeltOtherwiseAppearsRightBeforeTheLook", moveToBackupKeepingAnyThere,
            { "lstat", "/FARDOS_EMBLOCADOS.bak", 2, 0 }, Answer::Refused,
            "Tavelmond/Emblocamento/fardos_emblocados.BAK" },
        LookFaultCase { "FetchSource", fetch, { "lstat", "/FARDOS_EMBLOCADOS.xml" }, Answer::Failed },
        LookFaultCase { "FetchFolderSpeltOtherwise", fetchSpeltOtherwise, { "fstatat", "Tavelmond" }, Answer::Failed },
        LookFaultCase { "SendTarget", send, { "lstat", "/FARDOS_EMBLOCADOS.xml" }, Answer::Failed },
        LookFaultCase { "SendNewListingRightBeforeTheRename", sendNewKeepingAnyThere,
            { "opendir", "/Tavelmond/Emblocamento", 2 }, Answer::Failed },
        LookFaultCase { "SendNewTargetSpeltOtherwiseAppearsRightBeforeTheLook", sendNewKeepingAnyThere,
            { "lstat", "/Novo.xml", 2, 0 }, Answer::Refused, "Tavelmond/Emblocamento/NOVO.XML" },
        LookFaultCase { "InfoStorageFolder", readInfo, { "lstat", "/Storage" }, std::nullopt },
        LookFaultCase { "InfoVolume", readInfo, { "lstat", "/Storage/mxip_initdb.vol" }, std::nullopt }),
    [](const auto &info) { return std::string(info.param.name); });

// The temporary's name ends in .tmp; with error 0 the file appears just before the no-replace
// rename, which fails with EEXIST and leaves the other run's file as it was.
INSTANTIATE_TEST_SUITE_P(Calls, InTheWayAtTheRenameTest,
    ::testing::Values(LookFaultCase { "Move", moveToBackupKeepingAnyThere, { "renameat2", ".tmp", 1, 0 },
                          Answer::Refused, "Tavelmond/Emblocamento/FARDOS_EMBLOCADOS.bak" },
        LookFaultCase { "CopyOnDevice", makeTestCopy, { "renameat2", ".tmp", 1, 0 }, Answer::Refused,
            "Tavelmond/Emblocamento/emblocamento.ex_" },
        LookFaultCase { "CopyFromDesktop", sendNewKeepingAnyThere, { "renameat2", ".tmp", 1, 0 }, Answer::Refused,
            "Tavelmond/Emblocamento/Novo.xml" }),
    [](const auto &info) { return std::string(info.param.name); });

// A rename or a delete the mount carries out only after the link has given
// it up: the operation answers NoAnswer, and the call lands all the same.
struct LateCase
{
    const char *name;
    bool (*act)(Link &, HandheldTest &);
    const char *function;
    const char *pathEnd;
    QStringList after; // below the mount's Tavelmond folder once the late call has landed
};

void PrintTo(const LateCase &c, std::ostream *os)
{
    *os << c.name;
}

class LateCallTest : public HandheldTest, public ::testing::WithParamInterface<LateCase>
{
protected:
    void SetUp() override
    {
        HandheldTest::SetUp();
        layOut();
    }

    void layOut()
    {
        // Removes the whole folder first, so files left by the clean first run, such as a backup,
        // are gone.
        ASSERT_TRUE(QDir(onMount(QStringLiteral("Tavelmond"))).removeRecursively());
        writeFile(onMount(QStringLiteral("Tavelmond/Emblocamento/emblocamento.exe")), "program", 0755);
        writeFile(onMount(QStringLiteral("Tavelmond/Emblocamento/FARDOS_EMBLOCADOS.xml")), "blocks");
        writeFile(onDesktop(QStringLiteral("d.xml")), "desk");
    }
};

TEST_P(LateCallTest, shouldAnswerNoAnswerForACallThatLandsAfterTheGiveUp)
{
    const LateCase &c = GetParam();
    // Records the calls made below the mount with their numbers, and lets a fault be injected into
    // one of them by number.
    testsupport::MountCalls calls(QFile::encodeName(mount));
    // The call's number in the same operation on the same files, answered in time.
    ASSERT_TRUE(c.act(link(), *this));
    int n = 0;
    for (const testsupport::MountCall &call : calls.calls()) {
        // The first call of the function on a path with that ending is the one made late.
        if (call.function == c.function && call.path.endsWith(c.pathEnd)) {
            n = call.n;
            break;
        }
    }
    ASSERT_GT(n, 0) << "no " << c.function << " on ..." << c.pathEnd;
    layOut();

    // The same operation again, its nth call landing only after the link gave up.
    calls.inject(n, testsupport::MountFault::Late);
    MountedFolderLink &l = link();
    EXPECT_FALSE(c.act(l, *this));
    EXPECT_EQ(l.lastAnswer(), Answer::NoAnswer);
    EXPECT_EQ(l.lastReason(), noAnswerReason());
    // Waits until the late call has landed before looking at the files.
    ASSERT_TRUE(waitForGivenUpCalls(generousMs));
    EXPECT_TRUE(calls.given());
    EXPECT_EQ(contentsOf(onMount(QStringLiteral("Tavelmond"))), c.after);
}

// A copy that may replace ends with a plain rename and one that may not with renameat2; a late
// unlink of a move's source still lands, leaving only the backup.
INSTANTIATE_TEST_SUITE_P(Calls, LateCallTest,
    ::testing::Values(LateCase { "DeleteOfTheProgram", deleteProgram, "unlink", "/emblocamento.exe",
                          { "Emblocamento/FARDOS_EMBLOCADOS.xml=blocks" } },
        LateCase { "SourceDeleteOfAMove", moveToBackup, "unlink", "/FARDOS_EMBLOCADOS.xml",
            { "Emblocamento/FARDOS_EMBLOCADOS.bak=blocks", "Emblocamento/emblocamento.exe=program" } },
        // The source stays: its delete never starts after the give-up.
        LateCase { "RenameOfAMoveThatMayNotReplace", moveToBackupKeepingAnyThere, "renameat2", ".tmp",
            { "Emblocamento/FARDOS_EMBLOCADOS.bak=blocks", "Emblocamento/FARDOS_EMBLOCADOS.xml=blocks",
                "Emblocamento/emblocamento.exe=program" } },
        LateCase { "RenameOfACopyFromTheDesktop", send, "rename", ".tmp",
            { "Emblocamento/FARDOS_EMBLOCADOS.xml=desk", "Emblocamento/emblocamento.exe=program" } }),
    [](const auto &info) { return std::string(info.param.name); });

// ---- why an operation answered no ----------------------------------------------------------

// The reason each operation gives the user: the system's message for the
// error of the call below the mount that said no, chosen by its function and
// path in a clean pass of the same operation; or, where no call said no,
// what the handheld refused.
struct ReasonCase
{
    const char *name;
    bool (*act)(Link &, HandheldTest &);
    Answer answer;
    // A call below the mount that misbehaves: its function, how its path ends, its fault.
    const char *function = nullptr;
    const char *pathEnd = nullptr;
    testsupport::MountFault fault = testsupport::MountFault::Error;
    int error = 0; // the error the reason names
    std::optional<Refusal> refusal = std::nullopt; // else this refusal's text
    std::function<void(HandheldTest &)> arrange = {};
};

void PrintTo(const ReasonCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReasonTest : public HandheldTest, public ::testing::WithParamInterface<ReasonCase>
{
protected:
    void SetUp() override
    {
        HandheldTest::SetUp();
        writeFile(onMount(QStringLiteral("Tavelmond/Emblocamento/emblocamento.exe")), "program", 0755);
        writeFile(onMount(QStringLiteral("Tavelmond/Emblocamento/FARDOS_EMBLOCADOS.xml")), pattern(40000));
        writeFile(onDesktop(QStringLiteral("d.xml")), pattern(40000, 'd'));
    }
};

TEST_P(ReasonTest, shouldNameWhatSaidNo)
{
    const ReasonCase &c = GetParam();
    if (c.arrange)
        c.arrange(*this);
    testsupport::MountCalls calls(QFile::encodeName(mount));
    int n = 0;
    if (c.function) {
        // The call's number in the same operation, done: then the same
        // operation again, that call misbehaving.
        const QStringList before = contentsOf(m_tmp.path());
        ASSERT_TRUE(c.act(link(), *this));
        for (const testsupport::MountCall &call : calls.calls()) {
            if (call.function == c.function && call.path.endsWith(c.pathEnd)) {
                n = call.n;
                break;
            }
        }
        ASSERT_GT(n, 0) << "no " << c.function << " on ..." << c.pathEnd;
        // SetUp again rewrites the fixture's files and the removes take away what the clean pass
        // made, so the faulted pass starts from the same state, checked against the snapshot.
        SetUp();
        if (c.arrange)
            c.arrange(*this);
        QFile::remove(onDesktop(QStringLiteral("got.xml")));
        QFile::remove(onMount(QStringLiteral("Tavelmond/Emblocamento/emblocamento.ex_")));
        QFile::remove(onMount(QStringLiteral("Tavelmond/Emblocamento/FARDOS_EMBLOCADOS.bak")));
        ASSERT_EQ(contentsOf(m_tmp.path()), before);
        calls.inject(n, c.fault);
    }
    MountedFolderLink &l = link();
    EXPECT_FALSE(c.act(l, *this));
    if (c.function) {
        EXPECT_TRUE(calls.given());
    }
    EXPECT_EQ(l.lastAnswer(), c.answer);
    EXPECT_EQ(l.lastReason(), c.refusal ? refusalReason(*c.refusal) : systemReason(c.error));
    // Whatever said no, the reason is never empty.
    EXPECT_FALSE(l.lastReason().isEmpty());
}

using testsupport::MountFault;

// 40000 bytes span three blocks, so write and read faults strike mid-copy; a refusal the link
// found itself is Refused, a mount point left empty is Failed with NotConnected, and a path with
// .. is refused even where it would stay inside the mount.
INSTANTIATE_TEST_SUITE_P(Answers, ReasonTest,
    ::testing::Values(
        // The mount's own errors, below the link.
        ReasonCase { "WriteOfACopyFromTheDesktop", send, Answer::Failed, "write", ".tmp", MountFault::Full, ENOSPC },
        ReasonCase { "ReadOfACopyToTheDesktop", fetch, Answer::Failed, "read", "/FARDOS_EMBLOCADOS.xml",
            MountFault::Error, EIO },
        ReasonCase { "ListingOfTheFolderOnTheWay", makeTestCopy, Answer::Failed, "readdir", "/Tavelmond/Emblocamento",
            MountFault::CutShort, EIO },
        ReasonCase {
            "DeleteItself", deleteProgram, Answer::Failed, "unlink", "/emblocamento.exe", MountFault::Error, EIO },
        ReasonCase { "RenameOfAMove", moveToBackup, Answer::Failed, "rename", ".tmp", MountFault::Error, EIO },
        // What the handheld refused, with no system error.
        ReasonCase { "DeleteOfARunningCollector", deleteProgram, Answer::Refused, nullptr, nullptr, MountFault::Error,
            0, Refusal::Running, [](HandheldTest &t) { markRunning(t, "emblocamento.exe.running", 0); } },
        ReasonCase { "CopyOverAFileInTheWay", makeTestCopy, Answer::Refused, nullptr, nullptr, MountFault::Error, 0,
            Refusal::InTheWay,
            [](HandheldTest &t) {
                writeFile(t.onMount(QStringLiteral("Tavelmond/Emblocamento/EMBLOCAMENTO.EX_")), "another");
            } },
        ReasonCase { "PathThatLeavesItsFolder",
            [](Link &l, HandheldTest &) { return l.deleteOnDevice(QStringLiteral("\\Tavelmond\\..\\Windows")); },
            Answer::Refused, nullptr, nullptr, MountFault::Error, 0, Refusal::NotAHandheldPath },
        ReasonCase { "MountPointLeftEmpty", fetch, Answer::Failed, nullptr, nullptr, MountFault::Error, 0,
            Refusal::NotConnected,
            [](HandheldTest &t) {
                ASSERT_TRUE(QDir(t.onMount(QStringLiteral("Tavelmond"))).removeRecursively());
                ASSERT_TRUE(QDir(t.onMount(QStringLiteral("Windows"))).removeRecursively());
            } },
        // A refusal a system call gave: its message.
        ReasonCase { "SourceMissing",
            [](Link &l, HandheldTest &t) {
                return l.copyToDesktop(
                    QStringLiteral("\\Tavelmond\\Emblocamento\\nada.xml"), t.onDesktop(QStringLiteral("got.xml")));
            },
            Answer::Refused, nullptr, nullptr, MountFault::Error, ENOENT }),
    [](const auto &info) { return std::string(info.param.name); });

// A copy to the desktop under a file-size limit (SIGXFSZ ignored, as the
// platform leaves it for a program that cannot take the signal): the write
// that meets the limit fails, and the reason says so.
TEST_F(HandheldTest, shouldNameTheFileSizeLimitACopyMeets)
{
    writeFile(onMount(QStringLiteral("Tavelmond/Embarque/FARDOS_EMBARCADOS.xml")), pattern(5 * 16384));
    MountedFolderLink &l = link();
    struct rlimit former = {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &former), 0);
    // SIGXFSZ ignored makes the write that meets the limit fail with EFBIG instead of ending the
    // process.
    const auto formerSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = former;
    // A soft limit of one block, 16384 bytes, so the five-block copy fails once it writes past its
    // first block.
    limited.rlim_cur = 16384;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool copied = l.copyToDesktop(
        QStringLiteral("\\Tavelmond\\Embarque\\FARDOS_EMBARCADOS.xml"), onDesktop(QStringLiteral("got.xml")));
    ::setrlimit(RLIMIT_FSIZE, &former);
    // Limit and signal are restored before any check, so nothing after this test runs under the
    // limit.
    std::signal(SIGXFSZ, formerSignal);
    EXPECT_FALSE(copied);
    EXPECT_EQ(l.lastAnswer(), Answer::Failed);
    EXPECT_EQ(l.lastReason(), systemReason(EFBIG));
    // No partial desktop file is left behind.
    EXPECT_FALSE(QFile::exists(onDesktop(QStringLiteral("got.xml"))));
}

// ---- the running-program rule with real processes ----------------------------------------

TEST_F(HandheldTest, shouldRefuseToDeleteTheFileOfARunningCollector)
{
    const QString program = onMount(QStringLiteral("Tavelmond/Embarque/embarque.exe"));
    writeFile(program, "program", 0755);
    QProcess collector;
    // The helper in marker mode stands for a running collector of this program and prints ready,
    // which the test waits for before any delete.
    collector.start(QStringLiteral(DEVICE_HELPER), { QStringLiteral("marker"), program });
    ASSERT_TRUE(collector.waitForReadyRead(generousMs));
    ASSERT_EQ(collector.readLine().trimmed(), "ready");

    MountedFolderLink &l = link();
    const QString P2 = QStringLiteral("\\Tavelmond\\Embarque\\embarque.exe");
    const QString C2 = QStringLiteral("\\Tavelmond\\Embarque\\embarque.ex_");
    // The running-program test: copy, delete refused, copy removed.
    ASSERT_TRUE(l.copyOnDevice(P2, C2));
    EXPECT_FALSE(l.deleteOnDevice(P2));
    EXPECT_TRUE(l.deleteOnDevice(C2));
    EXPECT_EQ(readFile(program), "program");
    EXPECT_EQ(modeOf(program), 0755u);

    // A collector that ends removes its marker: its file can go.
    collector.closeWriteChannel();
    ASSERT_TRUE(collector.waitForFinished(generousMs));
    // A clean exit shows the helper ended on its own and removed its marker.
    EXPECT_EQ(collector.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(markerPathFor(program)));
    EXPECT_TRUE(l.deleteOnDevice(P2));
}

TEST_F(HandheldTest, shouldLetTheMarkerOfADeadCollectorGoStale)
{
    const QString program = onMount(QStringLiteral("Tavelmond/Embarque/embarque.exe"));
    writeFile(program, "program", 0755);
    QProcess collector;
    collector.start(QStringLiteral(DEVICE_HELPER), { QStringLiteral("marker"), program });
    ASSERT_TRUE(collector.waitForReadyRead(generousMs));
    collector.kill();
    ASSERT_TRUE(collector.waitForFinished(generousMs));
    ASSERT_TRUE(QFile::exists(markerPathFor(program))) << "a killed collector cannot remove its marker";

    MountedFolderLink &l = link();
    const QString P2 = QStringLiteral("\\Tavelmond\\Embarque\\embarque.exe");
    EXPECT_FALSE(l.deleteOnDevice(P2)) << "fresh for three refreshes after the last";
    // Its time stamp set back alone, as a mount that kept an old status shows
    // it: the time the marker holds is that of its last renewal.
    ageFile(markerPathFor(program), markerStaleMs + 100);
    EXPECT_FALSE(l.deleteOnDevice(P2)) << "the content says it was renewed a moment ago";
    // Three refresh periods later (both set back instead of waiting for them).
    ageMarker(markerPathFor(program), markerStaleMs + 100);
    EXPECT_TRUE(l.deleteOnDevice(P2));
    EXPECT_FALSE(QFile::exists(program));
}

// The marker's time stamp and the time it holds: fresh by either is running.
// A mount may report a stamp it kept from long before (sshfs), or one in
// local time in 2-second steps (FAT), while the content is read as it is.
struct MarkerCase
{
    const char *name;
    int stampAgeMs;
    std::optional<int> contentAgeMs; // none: the content given below
    QByteArray content;
    bool running;
};

void PrintTo(const MarkerCase &c, std::ostream *os)
{
    *os << c.name;
}

class MarkerContentTest : public HandheldTest, public ::testing::WithParamInterface<MarkerCase>
{
};

TEST_P(MarkerContentTest, shouldTakeTheMarkerAsFreshByItsStampOrByTheTimeItHolds)
{
    const MarkerCase &c = GetParam();
    const QString program = onMount(QStringLiteral("Tavelmond/Emblocamento/emblocamento.exe"));
    writeFile(program, "program", 0755);
    const QString marker = markerPathFor(program);
    const auto now
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
    // A content age gives a marker holding that time; with none, the raw content is written
    // instead, an empty array where none is given.
    writeFile(marker, c.contentAgeMs ? markerContentFor(now - *c.contentAgeMs) : c.content);
    // The stamp is set after writing, as the write itself renews it.
    ageFile(marker, c.stampAgeMs);
    MountedFolderLink &l = link();
    // P is the handheld path of this program.
    EXPECT_EQ(l.deleteOnDevice(P), !c.running);
    EXPECT_EQ(l.lastAnswer(), c.running ? Answer::Refused : Answer::Done);
    EXPECT_EQ(QFile::exists(program), c.running);
    // The marker stays whatever the answer; the delete touches only the program.
    EXPECT_TRUE(QFile::exists(marker));
}

// A negative content age puts the content 3 s ahead of now, which counts as fresh; a content that
// is not a time, or a time with bytes after it, leaves the stamp to decide.
INSTANTIATE_TEST_SUITE_P(Markers, MarkerContentTest,
    ::testing::Values(MarkerCase { "StampKeptByTheMountContentFresh", markerStaleMs + 15000, 500, {}, true },
        MarkerCase { "StampFreshContentOld", 500, markerStaleMs + 15000, {}, true },
        MarkerCase { "BothStale", markerStaleMs + 1000, markerStaleMs + 1000, {}, false },
        // A handheld clock a little ahead of the desktop's.
        MarkerCase { "ContentAheadOfNow", markerStaleMs + 1000, -3000, {}, true },
        // An older collector's empty marker, or one not whole: its stamp decides.
        MarkerCase { "EmptyContentStampStale", markerStaleMs + 1000, std::nullopt, {}, false },
        MarkerCase { "ContentNoTimeStampStale", markerStaleMs + 1000, std::nullopt, "not a time\n", false },
        MarkerCase { "ContentNoTimeStampFresh", 500, std::nullopt, "not a time\n", true },
        MarkerCase { "ContentLongerThanATime", markerStaleMs + 1000, std::nullopt,
            markerContentFor(std::numeric_limits<std::int64_t>::max() / 2) + "more", false }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RunningMarker, shouldRenewItsTimeStampWhileItStands)
{
    QTemporaryDir tmp;
    const QString program = tmp.filePath(QStringLiteral("emblocamento.exe"));
    {
        // The marker exists as soon as it is constructed and is gone once it is destroyed.
        RunningMarker marker(program, 20);
        ASSERT_TRUE(QFile::exists(markerPathFor(program)));
        // Its stamp set a minute back; the loop waits until a renewal brings it within 30 s of
        // now.
        ageFile(markerPathFor(program), 60000);
        // Renewed by its own thread within a refresh period or so.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(generousMs);
        while (QFileInfo(markerPathFor(program)).lastModified().msecsTo(QDateTime::currentDateTime()) > 30000
            && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_LT(QFileInfo(markerPathFor(program)).lastModified().msecsTo(QDateTime::currentDateTime()), 30000);
        // And the time of the renewal in its content, at its one size.
        const QByteArray content = readFile(markerPathFor(program));
        // Every content has markerContentSize bytes, and markerTimeOf reads the renewal time back
        // from it.
        EXPECT_EQ(content.size(), markerContentSize);
        const std::optional<std::int64_t> renewed = markerTimeOf(content);
        ASSERT_TRUE(renewed.has_value()) << content.toStdString();
        EXPECT_LT(QDateTime::currentMSecsSinceEpoch() - *renewed, 30000);
    }
    EXPECT_FALSE(QFile::exists(markerPathFor(program)));
}

#ifdef COLLECTOR_PROGRAM
// The blocking collector itself, installed on the handheld as "emblocamento.exe".
TEST_F(HandheldTest, shouldSeeTheRealCollectorRunning)
{
    const QString folder = onMount(QStringLiteral("Tavelmond/Emblocamento"));
    QDir().mkpath(folder);
    const QString program = folder + QStringLiteral("/emblocamento.exe");
    ASSERT_TRUE(QFile::copy(QStringLiteral(COLLECTOR_PROGRAM), program));
    ASSERT_TRUE(QFile::copy(
        QStringLiteral(COLLECTOR_FOLDER "/lclstrconsts.pb.po"), folder + QStringLiteral("/lclstrconsts.pb.po")));
    QProcess collector;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program start without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    collector.setProcessEnvironment(env);
    collector.start(program, {});
    ASSERT_TRUE(collector.waitForStarted(generousMs));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(generousMs);
    // Stops early if the program exits, so a crash fails at the check below rather than after the
    // whole wait.
    while (!QFile::exists(markerPathFor(program)) && std::chrono::steady_clock::now() < deadline
        && collector.state() == QProcess::Running)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(QFile::exists(markerPathFor(program)));

    MountedFolderLink &l = link();
    // The real program's marker blocks the delete of P just as the helper's did.
    EXPECT_FALSE(l.deleteOnDevice(P));
    EXPECT_TRUE(QFile::exists(program));
    collector.kill();
    ASSERT_TRUE(collector.waitForFinished(generousMs));
}
#endif

// ---- the fault-injecting link -------------------------------------------------------------

struct FaultCase
{
    const char *name;
    Operation operation;
    std::function<bool(Link &, HandheldTest &, int call)> act; // the call-th call of the operation
    std::function<bool(HandheldTest &, int call)> effect; // whether it changed the files; none: no change to see
};

class FaultyLinkTest : public HandheldTest,
                       public ::testing::WithParamInterface<std::tuple<FaultCase, FaultyLink::Fault>>
{
};

TEST_P(FaultyLinkTest, shouldFailOrStallTheChosenCallOnly)
{
    const auto &[c, fault] = GetParam();
    // Three files on each side, one per call, so each call works on files of its own.
    for (int i = 1; i <= 3; ++i) {
        writeFile(onMount(QStringLiteral("Tavelmond/f%1.xml").arg(i)), "handheld");
        writeFile(onDesktop(QStringLiteral("f%1.xml").arg(i)), "desktop");
    }
    // The volume makes hasStorageVolume true, which the DeviceInfo case needs.
    writeFile(onMount(QStringLiteral("Storage/mxip_initdb.vol")), "vol");
    MountedFolderLink &inner = link();
    FaultyLink faulty(inner, testTimeouts);
    // Only the second call of the operation is faulty, failing or stalling.
    faulty.inject(c.operation, 2, fault);
    for (int call = 1; call <= 3; ++call) {
        SCOPED_TRACE(call);
        // Calls 1 and 3 succeed and call 2 fails, for a failed and a stalled call alike.
        EXPECT_EQ(c.act(faulty, *this, call), call != 2);
        if (c.effect) {
            EXPECT_EQ(c.effect(*this, call), call != 2) << "a faulty call has no effect";
        }
    }
    // The faulty call is counted too: three in all.
    EXPECT_EQ(faulty.calls(c.operation), 3);
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultyLinkTest,
    ::testing::Combine(
        ::testing::Values(
            FaultCase { "Connect", Operation::Connect, [](Link &l, HandheldTest &, int) { return l.connect(); } },
            FaultCase { "DeviceInfo", Operation::DeviceInfo,
                [](Link &l, HandheldTest &, int) { return l.connect() && l.deviceInfo().hasStorageVolume; } },
            FaultCase { "FindFiles", Operation::FindFiles,
                [](Link &l, HandheldTest &, int) {
                    QList<FileInfo> files;
                    return l.findFiles({ .directory = QStringLiteral("\\Tavelmond") }, files) && !files.isEmpty();
                } },
            FaultCase { "CopyOnDevice", Operation::CopyOnDevice,
                [](Link &l, HandheldTest &, int i) {
                    return l.copyOnDevice(
                        QStringLiteral("\\Tavelmond\\f%1.xml").arg(i), QStringLiteral("\\Tavelmond\\c%1.bak").arg(i));
                },
                [](HandheldTest &t, int i) {
                    return QFile::exists(t.onMount(QStringLiteral("Tavelmond/c%1.bak").arg(i)));
                } },
            FaultCase { "DeleteOnDevice", Operation::DeleteOnDevice,
                [](Link &l, HandheldTest &, int i) {
                    return l.deleteOnDevice(QStringLiteral("\\Tavelmond\\f%1.xml").arg(i));
                },
                [](HandheldTest &t, int i) {
                    return !QFile::exists(t.onMount(QStringLiteral("Tavelmond/f%1.xml").arg(i)));
                } },
            FaultCase { "MoveOnDevice", Operation::MoveOnDevice,
                [](Link &l, HandheldTest &, int i) {
                    return l.moveOnDevice(
                        QStringLiteral("\\Tavelmond\\f%1.xml").arg(i), QStringLiteral("\\Tavelmond\\m%1.bak").arg(i));
                },
                [](HandheldTest &t, int i) {
                    return QFile::exists(t.onMount(QStringLiteral("Tavelmond/m%1.bak").arg(i)));
                } },
            FaultCase { "CopyToDesktop", Operation::CopyToDesktop,
                [](Link &l, HandheldTest &t, int i) {
                    return l.copyToDesktop(
                        QStringLiteral("\\Tavelmond\\f%1.xml").arg(i), t.onDesktop(QStringLiteral("got%1.xml").arg(i)));
                },
                [](HandheldTest &t, int i) { return QFile::exists(t.onDesktop(QStringLiteral("got%1.xml").arg(i))); } },
            FaultCase { "CopyFromDesktop", Operation::CopyFromDesktop,
                [](Link &l, HandheldTest &t, int i) {
                    return l.copyFromDesktop(
                        t.onDesktop(QStringLiteral("f%1.xml").arg(i)), QStringLiteral("\\Tavelmond\\n%1.xml").arg(i));
                },
                [](HandheldTest &t, int i) {
                    return QFile::exists(t.onMount(QStringLiteral("Tavelmond/n%1.xml").arg(i)));
                } }),
        ::testing::Values(FaultyLink::Fault::Fail, FaultyLink::Fault::Stall)),
    [](const auto &info) {
        // E.g. CopyOnDeviceStalls.
        return std::string(std::get<0>(info.param).name)
            + (std::get<1>(info.param) == FaultyLink::Fault::Fail ? "Fails" : "Stalls");
    });

TEST_F(HandheldTest, shouldPassDisconnectOnUnlessItIsTheFaultyCall)
{
    MountedFolderLink &inner = link();
    FaultyLink faulty(inner, testTimeouts);
    writeFile(onMount(QStringLiteral("Storage/mxip_initdb.vol")), "vol");
    // Only the first disconnect is faulty.
    faulty.inject(Operation::Disconnect, 1, FaultyLink::Fault::Fail);
    ASSERT_TRUE(faulty.connect());
    faulty.disconnect();
    // The inner link is still connected, its information still read.
    EXPECT_TRUE(inner.deviceInfo().hasStorageVolume) << "the faulty disconnect did not reach the link";
    faulty.disconnect();
    // The second disconnect reached the inner link, after which its flag reads false.
    EXPECT_FALSE(inner.deviceInfo().hasStorageVolume);
    EXPECT_EQ(faulty.calls(Operation::Disconnect), 2);
}

} // namespace
