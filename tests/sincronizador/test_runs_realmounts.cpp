// The four runs with the handheld's folder on real FUSE mounts that nobody
// here wrote, as a handheld's file system reaches a desktop: a FAT32 image
// through fusefat, the same seen through bindfs ignoring chmod, an exFAT
// image through exfat-fuse, and a folder served by the system's SFTP server
// through sshfs with its default options. On each: the four workflows give
// what they give on a plain folder; a collector running on the handheld's
// side of the mount (renewing its marker behind it, while the module looks
// through it) stops the run with nothing changed, whatever the mount's cache
// says of the marker's time stamp; and a run killed where it leaves the
// program gone, both files on the handheld, or the handheld's file gone into
// the backup is followed by runs that complete and leave what the uncut runs
// leave. Each mount is made and taken down here, and its image checked by
// fsck afterwards.
#include "runsfixture.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;
using sincronizador::WorkflowId;

namespace {

const QString pronto = QStringLiteral("Pronto!");

// The boxes' captions as one readable text.
std::string captions(const QStringList &boxes)
{
    return boxes.join(QStringLiteral(" | ")).toStdString();
}

// ---------------------------------------------------------------- the child

// The child process the killed rows run their runs in.
TEST(KillChild, DISABLED_run)
{
    runKillChild();
}

// ---------------------------------------------------------------- the handheld's files

// Empties a folder, the folder itself kept (a mount point stays one).
void empty(const QString &folder)
{
    QDir dir(folder);
    for (const QFileInfo &entry :
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                                 : QFile::remove(entry.filePath());
        ASSERT_TRUE(removed) << entry.filePath().toStdString();
    }
}

// The next row starts from nothing: the handheld's mount emptied through the
// mount, as a person would, and the desktop's side below base removed.
void clearBase(const QString &base)
{
    const QString handheld = base + QStringLiteral("/coletor");
    empty(handheld);
    for (const QFileInfo &entry : QDir(base).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (entry.filePath() == handheld)
            continue;
        if (entry.isDir())
            ASSERT_TRUE(QDir(entry.filePath()).removeRecursively()) << entry.filePath().toStdString();
        else
            ASSERT_TRUE(QFile::remove(entry.filePath())) << entry.filePath().toStdString();
    }
}

// ---------------------------------------------------------------- the mounts

struct Command
{
    int exitCode = -1;
    QString output;
};

Command runCommand(const QString &program, const QStringList &arguments, int timeoutMs = 60000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Command result;
    if (!process.waitForStarted(timeoutMs)) {
        result.output = program + QStringLiteral(": not started");
        return result;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.output = program + QStringLiteral(": timed out");
        return result;
    }
    result.output = QString::fromLocal8Bit(process.readAll());
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

// The mount points of this process's mount table at or below folder, the
// deepest first (a mount over another is taken down first).
QStringList mountsAtOrBelow(const QString &folder)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    QStringList points;
    if (!table.open(QIODevice::ReadOnly))
        return points;
    static const QRegularExpression escaped(QStringLiteral("\\\\([0-7]{3})"));
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        QString point = QString::fromLocal8Bit(fields[4]);
        QRegularExpressionMatch m;
        while ((m = escaped.match(point)).hasMatch())
            point.replace(m.capturedStart(), 4, QChar(m.captured(1).toInt(nullptr, 8)));
        if (point == folder || point.startsWith(folder + QLatin1Char('/')))
            points << point;
    }
    std::sort(points.begin(), points.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    points.removeDuplicates();
    return points;
}

bool isMountPoint(const QString &folder)
{
    return mountsAtOrBelow(folder).contains(folder);
}

// Takes down the mount at point: a busy one is tried again for a while, then
// detached lazily.
bool unmount(const QString &point)
{
    for (int i = 0; i < 50 && isMountPoint(point); ++i) {
        runCommand(QStringLiteral("umount"), { point });
        if (isMountPoint(point))
            QThread::msleep(100);
    }
    if (isMountPoint(point))
        runCommand(QStringLiteral("umount"), { QStringLiteral("-l"), point });
    return !isMountPoint(point);
}

// The loop devices that hold image.
QStringList loopDevicesOf(const QString &image)
{
    QStringList devices;
    const Command listed = runCommand(QStringLiteral("losetup"), { QStringLiteral("-j"), image });
    for (const QString &line : listed.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (line.startsWith(QLatin1String("/dev/")))
            devices << line.section(QLatin1Char(':'), 0, 0);
    return devices;
}

bool waitForMount(const QString &point, QProcess *daemon)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        if (isMountPoint(point))
            return true;
        if (daemon && daemon->state() == QProcess::NotRunning)
            return false;
        QThread::msleep(50);
    }
    return false;
}

enum class Kind { FatFusefat, FatBindfs, ExfatFuse, Sshfs };

struct MountRow
{
    const char *name;
    Kind kind;
    // The mount keeps a file's status for a while (its time stamp lags the
    // file behind it).
    bool keepsStatus;
};

void PrintTo(const MountRow &r, std::ostream *os)
{
    *os << r.name;
}

// One real mount below a place of its own, the same place every time, so that
// a mount a killed earlier run left is found and taken down first. Made by
// set(); taken down, and its image checked, when it goes.
class RealMount
{
public:
    RealMount(const MountRow &row)
        : m_row(row)
        , m_place(QStringLiteral(REALMOUNTS_DIR "/") + QLatin1String(row.name))
    {
    }

    ~RealMount() { takeDown(); }
    RealMount(const RealMount &) = delete;
    RealMount &operator=(const RealMount &) = delete;

    QString base() const { return m_place + QStringLiteral("/base"); }
    QString handheld() const { return base() + QStringLiteral("/coletor"); }
    // The handheld's own side: where a collector on the handheld writes.
    QString behind() const { return m_behind; }

    // Sets the mount up. skip: why the machine cannot have it (the row is
    // then skipped); a failure fails the test.
    void set(QString &skip)
    {
        clearPlace();
        if (::testing::Test::HasFatalFailure())
            return;
        QDir().mkpath(handheld());
        m_image = m_place + (m_row.kind == Kind::ExfatFuse ? QStringLiteral("/exfat.img") : QStringLiteral("/fat.img"));
        switch (m_row.kind) {
        case Kind::FatFusefat:
            makeImage(QStringLiteral("mkfs.vfat"), { QStringLiteral("-F"), QStringLiteral("32") });
            startDaemon(QStringLiteral("fusefat"),
                { QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("rw+"), m_image, handheld() });
            m_behind = handheld();
            break;
        case Kind::FatBindfs: {
            const QString under = m_place + QStringLiteral("/fat");
            QDir().mkpath(under);
            makeImage(QStringLiteral("mkfs.vfat"), { QStringLiteral("-F"), QStringLiteral("32") });
            startDaemon(QStringLiteral("fusefat"),
                { QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("rw+"), m_image, under });
            if (::testing::Test::HasFatalFailure())
                return;
            startDaemon(QStringLiteral("bindfs"),
                { QStringLiteral("-f"), QStringLiteral("--chmod-ignore"), under, handheld() });
            m_behind = under;
            break;
        }
        case Kind::ExfatFuse: {
            makeImage(QStringLiteral("mkfs.exfat"), {});
            if (::testing::Test::HasFatalFailure())
                return;
            // exfat-fuse run as root mounts a block device only.
            const Command loop
                = runCommand(QStringLiteral("losetup"), { QStringLiteral("-f"), QStringLiteral("--show"), m_image });
            if (loop.exitCode != 0) {
                skip = QStringLiteral("no loop device for the exFAT image (exfat-fuse needs one): ")
                    + loop.output.trimmed();
                return;
            }
            m_loop = loop.output.trimmed();
            const Command mounted = runCommand(QStringLiteral("mount.exfat-fuse"), { m_loop, handheld() });
            ASSERT_EQ(mounted.exitCode, 0) << mounted.output.toStdString();
            ASSERT_TRUE(waitForMount(handheld(), nullptr));
            m_points.prepend(handheld());
            m_behind = handheld();
            break;
        }
        case Kind::Sshfs: {
            // The system's SFTP server over a pipe, through sshfs's own
            // ssh_command: no network, no daemon listening anywhere.
            const QString server = QStringLiteral("/usr/lib/openssh/sftp-server");
            ASSERT_TRUE(QFileInfo(server).isExecutable())
                << server.toStdString() << " missing: scripts/install-deps installs openssh-sftp-server";
            m_behind = m_place + QStringLiteral("/servido");
            QDir().mkpath(m_behind);
            const QString wrapper = m_place + QStringLiteral("/sftp-server.sh");
            writeBytes(wrapper, "#!/bin/sh\nexec " + QFile::encodeName(server) + "\n");
            ASSERT_EQ(::chmod(QFile::encodeName(wrapper).constData(), 0700), 0);
            startDaemon(QStringLiteral("sshfs"),
                { QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("ssh_command=") + wrapper,
                    QStringLiteral("localhost:") + m_behind, handheld() });
            break;
        }
        }
    }

    // Takes every mount down, releases the loop device and checks the image.
    void takeDown()
    {
        for (const QString &point : std::as_const(m_points))
            EXPECT_TRUE(unmount(point)) << point.toStdString() << " is still mounted";
        m_points.clear();
        for (const std::unique_ptr<QProcess> &daemon : m_daemons) {
            if (!daemon->waitForFinished(20000)) {
                ADD_FAILURE() << daemon->program().toStdString() << " did not end once unmounted";
                daemon->kill();
                daemon->waitForFinished();
            }
        }
        m_daemons.clear();
        if (!m_loop.isEmpty()) {
            const Command detached = runCommand(QStringLiteral("losetup"), { QStringLiteral("-d"), m_loop });
            EXPECT_EQ(detached.exitCode, 0) << detached.output.toStdString();
            m_loop.clear();
        }
        if (!m_image.isEmpty() && QFileInfo::exists(m_image)) {
            const bool exfat = m_row.kind == Kind::ExfatFuse;
            const Command checked = runCommand(
                exfat ? QStringLiteral("fsck.exfat") : QStringLiteral("fsck.vfat"), { QStringLiteral("-n"), m_image });
            EXPECT_EQ(checked.exitCode, 0) << "the image is not clean:\n" << checked.output.toStdString();
            std::cout << "[ fsck     ] " << m_row.name << ": "
                      << checked.output.trimmed().replace(QLatin1Char('\n'), QStringLiteral("; ")).toStdString()
                      << std::endl;
            m_image.clear();
        }
    }

private:
    // What a killed earlier run left at this place: its mounts, its loop
    // devices, its files.
    void clearPlace()
    {
        for (const QString &point : mountsAtOrBelow(m_place)) {
            std::cout << "[ mount    ] taking down " << point.toStdString() << ", left by an earlier run" << std::endl;
            ASSERT_TRUE(unmount(point)) << point.toStdString();
        }
        for (const QString &image : { m_place + QStringLiteral("/exfat.img"), m_place + QStringLiteral("/fat.img") })
            for (const QString &device : loopDevicesOf(image))
                runCommand(QStringLiteral("losetup"), { QStringLiteral("-d"), device });
        ASSERT_TRUE(mountsAtOrBelow(m_place).isEmpty());
        ASSERT_TRUE(QDir(m_place).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(m_place));
    }

    void makeImage(const QString &mkfs, QStringList arguments)
    {
        QFile image(m_image);
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        ASSERT_TRUE(image.resize(64 << 20));
        image.close();
        arguments << m_image;
        const Command made = runCommand(mkfs, arguments);
        ASSERT_EQ(made.exitCode, 0) << mkfs.toStdString() << ": " << made.output.toStdString()
                                    << " (scripts/install-deps installs dosfstools and exfatprogs)";
    }

    // A FUSE daemon in the foreground, as a child of this process; its mount
    // point is the last argument.
    void startDaemon(const QString &program, const QStringList &arguments)
    {
        auto daemon = std::make_unique<QProcess>();
        daemon->setProcessChannelMode(QProcess::MergedChannels);
        daemon->setStandardOutputFile(m_place + QLatin1Char('/') + program + QStringLiteral(".log"));
        daemon->start(program, arguments);
        ASSERT_TRUE(daemon->waitForStarted(10000))
            << program.toStdString() << " could not be started: scripts/install-deps installs it";
        const QString point = arguments.last();
        const bool up = waitForMount(point, daemon.get());
        m_daemons.push_back(std::move(daemon));
        ASSERT_TRUE(up) << program.toStdString() << " did not mount " << point.toStdString() << ":\n"
                        << readBytes(m_place + QLatin1Char('/') + program + QStringLiteral(".log")).toStdString();
        m_points.prepend(point);
    }

    MountRow m_row;
    QString m_place;
    QString m_behind;
    QString m_image;
    QString m_loop;
    QStringList m_points; // the mounts made, the last made first
    std::vector<std::unique_ptr<QProcess>> m_daemons;
};

// Whether this machine can have a FUSE mount at all.
QString noFuse()
{
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("/dev/fuse cannot be opened (%1): this machine has no FUSE")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    return {};
}

class RealMountTest : public ::testing::TestWithParam<MountRow>
{
protected:
    void SetUp() override
    {
        if (const QString why = noFuse(); !why.isEmpty()) {
            std::cout << "[ skipped  ] " << why.toStdString() << std::endl;
            GTEST_SKIP() << why.toStdString();
        }
        mount = std::make_unique<RealMount>(GetParam());
        QString skip;
        mount->set(skip);
        if (!skip.isEmpty()) {
            std::cout << "[ skipped  ] " << GetParam().name << ": " << skip.toStdString() << std::endl;
            GTEST_SKIP() << skip.toStdString();
        }
    }
    void TearDown() override { mount.reset(); }

    std::unique_ptr<RealMount> mount;
};

// ---------------------------------------------------------------- the four workflows

// What a workflow gives on a plain folder, run twice from its fixtures.
struct Plain
{
    Snapshot once;
    Snapshot twice;
};

Plain plainRuns(WorkflowId id)
{
    static QMap<int, Plain> cache;
    if (cache.contains(int(id)))
        return cache.value(int(id));
    QTemporaryDir dir;
    const Layout l { .base = dir.path(), .id = id, .fixtures = Fixtures::OwnKind };
    l.layOut();
    Plain plain;
    {
        RunsFixture f(QString(), dir.path());
        EXPECT_EQ(captions(f.run(id)), pronto.toStdString());
        plain.once = l.snapshot();
        EXPECT_EQ(captions(f.run(id)), pronto.toStdString());
        plain.twice = l.snapshot();
    }
    cache.insert(int(id), plain);
    return plain;
}

TEST_P(RealMountTest, theFourWorkflowsGiveWhatTheyGiveOnAPlainFolder)
{
    for (const WorkflowId id : { sincronizador::ShippingExport, sincronizador::ShippingImport,
             sincronizador::BlockingExport, sincronizador::BlockingImport }) {
        SCOPED_TRACE(sincronizador::workflows()[id].button);
        const Plain plain = plainRuns(id);
        clearBase(mount->base());
        const Layout l { .base = mount->base(), .id = id, .fixtures = Fixtures::OwnKind };
        const unsigned laidMode = l.layOut();
        ASSERT_FALSE(HasFatalFailure());
        RunsFixture f(QString(), mount->base());
        for (const Snapshot *wanted : { &plain.once, &plain.twice }) {
            const QStringList boxes = f.run(id);
            EXPECT_EQ(captions(boxes), pronto.toStdString())
                << f.lastLog().join(QLatin1Char('\n')).toStdString() << "\n"
                << (f.shown.isEmpty() ? std::string() : f.shown.last().box.text.toStdString());
            expectSnapshot(l.snapshot(), *wanted);
            expectNothingLost(l);
            expectProgramInPlace(l.program(), laidMode);
            const QStringList left = leftoversBelow({ mount->base() });
            EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
        }
    }
}

// ---------------------------------------------------------------- a collector running behind the mount

TEST_P(RealMountTest, aCollectorRunningBehindTheMountStopsTheRunWithNothingChanged)
{
    for (const WorkflowId id : { sincronizador::ShippingExport, sincronizador::BlockingImport }) {
        SCOPED_TRACE(sincronizador::workflows()[id].button);
        clearBase(mount->base());
        const Layout l { .base = mount->base(), .id = id, .fixtures = Fixtures::OwnKind };
        const unsigned laidMode = l.layOut();
        ASSERT_FALSE(HasFatalFailure());
        const QByteArray office = readBytes(l.exchangeFile());
        const QByteArray handheld = readBytes(l.handheldFile());

        // The collector on the handheld's side: its marker kept behind the mount.
        const QString behindProgram = mount->behind() + l.program().mid(mount->handheld().size());
        ASSERT_TRUE(QFileInfo::exists(behindProgram)) << behindProgram.toStdString();
        QProcess collector;
        collector.start(QStringLiteral(DEVICE_HELPER), { QStringLiteral("marker"), behindProgram });
        ASSERT_TRUE(collector.waitForReadyRead(20000));
        ASSERT_EQ(collector.readLine().trimmed(), "ready");
        const QString marker = l.program() + QStringLiteral(".running");

        RunsFixture f(QString(), mount->base());
        if (GetParam().keepsStatus) {
            // The mount's look at the marker, kept until its time stamp is
            // stale by the 6-second rule while the collector renews it: the
            // run then sees what a run long after the module first looked sees.
            QElapsedTimer timer;
            timer.start();
            qint64 age = 0;
            while (timer.elapsed() < 25000) {
                struct stat st = {};
                ASSERT_EQ(::lstat(QFile::encodeName(marker).constData(), &st), 0);
                age = QDateTime::currentMSecsSinceEpoch()
                    - (static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
                if (age >= 7000)
                    break;
                QThread::msleep(200);
            }
            std::cout << "[ marker   ] " << GetParam().name << ": the mount reports the marker " << age
                      << " ms old while it is renewed every 2 s" << std::endl;
            ASSERT_GE(age, 7000) << "this mount's look at the marker never lagged: the row shows nothing";
        }
        const QStringList boxes = f.run(id);
        collector.closeWriteChannel();
        EXPECT_TRUE(collector.waitForFinished(20000));

        EXPECT_EQ(captions(boxes), "Atenção!!")
            << f.lastLog().join(QLatin1Char('\n')).toStdString() << "\n"
            << (f.shown.isEmpty() ? std::string() : f.shown.last().box.text.toStdString());
        ASSERT_FALSE(f.shown.isEmpty());
        EXPECT_EQ(f.shown.last().box.text.section(QLatin1Char('\n'), 0, 0).toStdString(),
            sincronizador::workflows()[id].collector->programRunning.toStdString());
        EXPECT_EQ(readBytes(l.exchangeFile()), office);
        EXPECT_EQ(readBytes(l.handheldFile()), handheld);
        EXPECT_FALSE(QFileInfo::exists(l.backupFile()));
        EXPECT_FALSE(QFileInfo::exists(l.testCopy()));
        expectProgramInPlace(l.program(), laidMode);
        const QStringList left = leftoversBelow({ mount->base() });
        EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
    }
}

// ---------------------------------------------------------------- a run killed, and the next runs

// What the runs give uncut on a plain folder from a clean start.
Snapshot uncutFromClean(WorkflowId id, bool reopened)
{
    static QMap<QPair<int, bool>, Snapshot> cache;
    const QPair<int, bool> key { int(id), reopened };
    if (!cache.contains(key))
        cache.insert(key, testsupport::uncut(id, Start::Clean, 0, reopened));
    return cache.value(key);
}

TEST_P(RealMountTest, aRunKilledWhereItLeavesTheHandheldHalfWayIsFollowedByRunsThatComplete)
{
    // The program gone (its test copy alone), the new file beside the backup,
    // the handheld's file gone into the backup.
    const std::tuple<WorkflowId, Start> rows[] = { { sincronizador::ShippingExport, Start::TestCopyAlone },
        { sincronizador::BlockingImport, Start::BothFiles }, { sincronizador::ShippingImport, Start::BackupAlone } };
    for (const auto &[id, start] : rows) {
        SCOPED_TRACE(std::string(sincronizador::workflows()[id].button) + "_" + startName(start));
        const Layout l { mount->base(), id };
        clearBase(mount->base());
        l.layOut();
        ASSERT_FALSE(HasFatalFailure());
        const QStringList steps = stepsOf(l);
        const int kill = killFor(start, l, steps);
        ASSERT_GT(kill, 0) << steps.join(QLatin1Char('\n')).toStdString();

        clearBase(mount->base());
        unsigned laidMode = ~0u;
        reach(l, start, kill, QByteArray(), &laidMode);
        ASSERT_FALSE(HasFatalFailure());
        expectNothingLost(l);

        // An import whose new file stood: the back office reopens every block
        // or load; no later run may bring an imported closed record back over it.
        const bool reopened = readBytes(l.exchangeFile()) != fixture(l.fixtureName("escritorio"));
        if (reopened)
            reopenAll(l);
        const Child again = runChild(l.base, id, -1);
        EXPECT_TRUE(again.passed) << again.output.toStdString();
        const Child other = runChild(l.base, opposite(id), -1);
        EXPECT_TRUE(other.passed) << other.output.toStdString();

        expectSnapshot(l.snapshot(), uncutFromClean(id, reopened));
        if (!reopened)
            expectNothingLost(l);
        EXPECT_TRUE(QFileInfo::exists(l.handheldFile()));
        expectProgramInPlace(l.program(), laidMode);
        const QStringList left = leftoversBelow({ mount->base() });
        EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Mounts, RealMountTest,
    ::testing::Values(MountRow { "FatFusefat", Kind::FatFusefat, false },
        MountRow { "FatBindfsChmodIgnored", Kind::FatBindfs, false }, MountRow { "ExfatFuse", Kind::ExfatFuse, false },
        MountRow { "Sshfs", Kind::Sshfs, true }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
