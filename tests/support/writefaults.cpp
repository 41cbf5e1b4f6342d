/*
 * Sets up real write failures for tests and names each failure case. A full disk is a tmpfs
 * mounted on the test folder and filled by a filler file until only the chosen pages are free. A
 * size limit is RLIMIT_FSIZE with SIGXFSZ ignored, set in a forked child or in a rerun of the test
 * binary. freePagesFor and sizeLimitFor turn a FailAt and a file size into the free pages or the
 * limit that make the write fail at that point.
 */
#include "writefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

QList<WriteFaultCase> allWriteFaults()
{
    QList<WriteFaultCase> out;
    // Six cases: each fault at each of the three points, with the fault in the outer loop.
    for (WriteFault f : { WriteFault::FullDisk, WriteFault::FileSizeLimit })
        for (FailAt at : { FailAt::FirstByte, FailAt::Middle, FailAt::LastBlock })
            out.append({ f, at });
    return out;
}

std::string writeFaultName(const WriteFaultCase &c)
{
    std::string name = c.fault == WriteFault::FullDisk ? "FullDisk" : "FileSizeLimit";
    switch (c.at) {
    case FailAt::FirstByte:
        return name + "_FirstByte";
    case FailAt::Middle:
        return name + "_Middle";
    case FailAt::LastBlock:
        return name + "_LastBlock";
    }
    return name;
}

std::ostream &operator<<(std::ostream &out, const WriteFaultCase &c)
{
    return out << writeFaultName(c);
}

SmallFileSystem::SmallFileSystem(QString folder, qint64 size)
    : m_folder(std::move(folder))
    , m_filler(QDir(m_folder).filePath(QStringLiteral(".filler")))
{
    const QByteArray options = "size=" + QByteArray::number(size);
    if (::mount("tmpfs", QFile::encodeName(m_folder).constData(), "tmpfs", 0, options.constData()) == 0) {
        m_mounted = true;
    } else {
        m_why = QStringLiteral("cannot mount a tmpfs on %1 (%2); needs root")
                    .arg(m_folder, QString::fromLocal8Bit(std::strerror(errno)));
    }
}

SmallFileSystem::~SmallFileSystem()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

bool SmallFileSystem::leaveFreePages(qint64 pages)
{
    removeFiller();
    const int fd = ::open(QFile::encodeName(m_filler).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Whole pages until the file system is full, then give back `pages` of them.
    const QByteArray page(pageSize, 'f');
    qint64 written = 0;
    for (;;) {
        const ssize_t n = ::write(fd, page.constData(), page.size());
        if (n != page.size())
            break;
        written += n;
    }
    // Truncating the filler to written minus pages * pageSize frees those pages; for example, 120
    // pages written with pages 1 leaves 119 pages, 487424 bytes, in the filler. It fails when
    // fewer pages were written than were asked to be freed.
    const bool ok = written >= pages * pageSize && ::ftruncate(fd, written - pages * pageSize) == 0;
    ::close(fd);
    return ok;
}

void SmallFileSystem::removeFiller()
{
    ::unlink(QFile::encodeName(m_filler).constData());
}

qint64 freePagesFor(FailAt at, qint64 size)
{
    // The file's pages are rounded up: 12000 bytes give 3 pages, so Middle leaves 1 free page and
    // the write meets a full disk at byte 4096, while LastBlock leaves 2 and the write fails at
    // byte 8192.
    const qint64 pages = (size + pageSize - 1) / pageSize;
    switch (at) {
    case FailAt::FirstByte:
        return 0;
    case FailAt::Middle:
        return pages / 2;
    case FailAt::LastBlock:
        return pages - 1;
    }
    return 0;
}

qint64 sizeLimitFor(FailAt at, qint64 size)
{
    switch (at) {
    case FailAt::FirstByte:
        return 0;
    case FailAt::Middle:
        // For 12000 bytes, Middle gives a 6000-byte limit and LastBlock gives 11999, so only the
        // final byte is refused.
        return size / 2;
    case FailAt::LastBlock:
        return size - 1;
    }
    return 0;
}

void setFileSizeLimit(qint64 limit)
{
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the
    // process; only the soft limit is lowered.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit r {};
    ::getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = static_cast<rlim_t>(limit);
    ::setrlimit(RLIMIT_FSIZE, &r);
}

bool runWithFileSizeLimit(qint64 limit, const std::function<bool(QString &)> &fn, QString *message)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return false;
    const pid_t pid = ::fork();
    // The child applies the limit, runs fn, sends fn's message through the pipe and exits with 0
    // only when fn returned true; _exit skips the inherited exit handlers and static destructors.
    if (pid == 0) {
        ::close(pipeFds[0]);
        setFileSizeLimit(limit);
        QString text;
        const bool ok = fn(text);
        const QByteArray bytes = text.toUtf8();
        ssize_t ignored = ::write(pipeFds[1], bytes.constData(), static_cast<std::size_t>(bytes.size()));
        (void)ignored;
        ::_exit(ok ? 0 : 1);
    }
    ::close(pipeFds[1]);
    QByteArray received;
    char buffer[4096];
    ssize_t n;
    // Reading ends once the child has exited and its write end is closed; the parent closed its
    // own copy of that end first, or this read would never end.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        received.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (message)
        *message = QString::fromUtf8(received);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool runTestInChild(const QString &testName, const QStringList &env, QString *output)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &item : env)
        environment.insert(item.section(QLatin1Char('='), 0, 0), item.section(QLatin1Char('='), 1));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=") + testName, QStringLiteral("--gtest_also_run_disabled_tests") });
    const bool finished = child.waitForFinished(120000);
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    const QString text = QString::fromLocal8Bit(child.readAll());
    if (output)
        *output = finished ? text : text + QStringLiteral("\n(timed out)");
    // Passing also needs gtest's summary of exactly one passed test, so a filter that matches no
    // test fails even though the child exits with 0.
    return finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
        && text.contains(QStringLiteral("[  PASSED  ] 1 test."));
}

void liftFileSizeLimit()
{
    rlimit r {};
    ::getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_FSIZE, &r);
}

QStringList strayFiles(const QString &folder, const QStringList &keep)
{
    QStringList out;
    const QStringList names
        = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names)
        if (!keep.contains(name) && name != QStringLiteral(".filler") && name != QStringLiteral("lost+found"))
            out.append(name);
    return out;
}

} // namespace testsupport
