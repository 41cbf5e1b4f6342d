#include "atomicfile.h"

#include "error.h"
#include "filecalls.h"
#include "filestep.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace toolkit {

namespace {

// The mode a new file gets from open(2) with 0666: the process's umask read
// once. umask(2) can only be read by setting it, so it is read before any
// worker thread can be creating files.
unsigned defaultMode()
{
    static const unsigned mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return 0666u & ~static_cast<unsigned>(mask);
    }();
    return mode;
}

// The answers of a file system that keeps no mode; any other failure of
// setting one is a failure of the file.
bool modeNotKept(int error)
{
    return error == ENOSYS || error == ENOTSUP || error == EPERM || error == EACCES;
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// A rename that fails when the target exists. Where the file system has no
// such rename (FAT under some FUSE layers), a hard link does the same; where
// it has no hard links either, the test and the rename are two steps.
int renameNoReplace(const QByteArray &from, const QByteArray &to)
{
    const FileCalls &fs = fileCalls();
    if (fs.renameNoReplace(from.constData(), to.constData()) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    if (fs.link(from.constData(), to.constData()) == 0) {
        fs.unlink(from.constData());
        return 0;
    }
    if (errno == EEXIST)
        return -1;
    // Only a target that is not there may be renamed over: a look that
    // fails says nothing about it.
    struct stat st;
    if (fs.lstat(to.constData(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT)
        return -1;
    return fs.rename(from.constData(), to.constData());
}

void syncFolder(const QString &path)
{
    // The renamed file survives a power loss only once the folder's entry is
    // on disk too. The file is whole already, so a failure here is not one.
    const FileCalls &fs = fileCalls();
    const int fd = fs.open(native(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd >= 0) {
        fs.fsync(fd);
        fs.close(fd);
    }
}

} // namespace

AtomicFile::AtomicFile(QString target)
    : m_target(std::move(target))
{
}

AtomicFile::~AtomicFile()
{
    closeAndRemove();
}

void AtomicFile::setPermissions(unsigned mode)
{
    m_mode = mode & 07777;
    m_modeSet = true;
}

bool AtomicFile::fail(const QString &reason)
{
    m_error = QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2").arg(m_target, reason);
    m_errorNumber = 0;
    closeAndRemove();
    return false;
}

bool AtomicFile::failErrno(int error)
{
    fail(QString::fromLocal8Bit(std::strerror(error)));
    m_errorNumber = error;
    return false;
}

void AtomicFile::closeAndRemove()
{
    if (m_fd >= 0) {
        fileCalls().close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.isEmpty()) {
        const QByteArray temporary = native(m_temporary);
        observedStep(
            FileStep::Unlink, temporary.constData(), [&] { return fileCalls().unlink(temporary.constData()); });
        m_temporary.clear();
    }
}

bool AtomicFile::open()
{
    closeAndRemove();
    m_error.clear();
    m_written = 0;
    m_writeBackFrom = 0;
    const QFileInfo info(m_target);
    // The temporary's name ends in ".tmp", so no search for the exchange
    // files ("*.xml") ever takes one left by a killed process for the real file.
    QByteArray name = native(info.absolutePath() + QLatin1Char('/') + info.fileName()) + ".XXXXXX.tmp";
    // Made with the mode asked for (less the umask), or a new file's: where
    // the mount refuses the mode set at commit, the copy keeps this one, never
    // narrower than its source.
    const mode_t mode = m_modeSet ? static_cast<mode_t>(m_mode & 0777) : mode_t(0666);
    const int fd = fileCalls().createTemporary(name.data(), 4, O_CLOEXEC, mode);
    if (fd < 0)
        return failErrno(errno);
    m_fd = fd;
    m_temporary = QFile::decodeName(name);
    return true;
}

bool AtomicFile::write(const char *data, std::size_t size)
{
    if (m_fd < 0)
        return fail(QStringLiteral("o arquivo temporário não está aberto"));
    while (size > 0) {
        // Straight to the file: the count each call returns is what the
        // file holds, so a full disk or a size limit shows here and now.
        const std::size_t chunk = std::min<std::size_t>(size, std::size_t(1) << 30);
        const ssize_t n = fileCalls().write(m_fd, data, chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failErrno(errno);
        }
        if (n == 0)
            return failErrno(ENOSPC);
        data += n;
        size -= static_cast<std::size_t>(n);
        m_written += static_cast<unsigned long long>(n);
    }
    startWriteBack();
    return true;
}

void AtomicFile::startWriteBack()
{
#ifdef SYNC_FILE_RANGE_WRITE
    // A large file goes to the disk while the rest of it is still being
    // made, so the sync at the end waits only for the last stretch. This is
    // advice: the sync in commit() is what makes sure, so a file system that
    // refuses it changes nothing.
    constexpr unsigned long long stretch = 8ull << 20;
    if (m_written - m_writeBackFrom < stretch)
        return;
    fileCalls().syncFileRange(m_fd, static_cast<off_t>(m_writeBackFrom),
        static_cast<off_t>(m_written - m_writeBackFrom), SYNC_FILE_RANGE_WRITE);
    m_writeBackFrom = m_written;
#endif
}

bool AtomicFile::commit(Replace replace, const RenameCheck &mayRename)
{
    if (m_fd < 0)
        return fail(QStringLiteral("o arquivo temporário não está aberto"));
    const FileCalls &fs = fileCalls();
    if (fs.fsync(m_fd) != 0)
        return failErrno(errno);
    struct stat st;
    if (fs.fstat(m_fd, &st) != 0)
        return failErrno(errno);
    if (static_cast<unsigned long long>(st.st_size) != m_written)
        return fail(QStringLiteral("o arquivo ficou com %1 de %2 bytes").arg(st.st_size).arg(m_written));

    unsigned mode = m_modeSet ? m_mode : defaultMode();
    if (!m_modeSet) {
        // The file it replaces gives its mode; only "not there" means there
        // is none, any other failure of the look fails the commit.
        struct stat former;
        if (fs.stat(native(m_target).constData(), &former) == 0) {
            if (S_ISREG(former.st_mode))
                mode = former.st_mode & 07777;
        } else if (errno != ENOENT && errno != ENOTDIR) {
            return failErrno(errno);
        }
    }
    // Some mounted file systems (FAT) keep no permission bits: there the
    // mode is whatever the mount says, and that is no failure of the copy.
    // They say so in several ways: EPERM from the kernel's FAT for a mode
    // its mount does not allow, EACCES from mounts that refuse it alike,
    // ENOTSUP (EOPNOTSUPP) from a driver that has no modes, ENOSYS from a
    // FUSE daemon without a chmod at all.
    if (fs.fchmod(m_fd, mode) != 0 && !modeNotKept(errno))
        return failErrno(errno);

    const int fd = m_fd;
    m_fd = -1;
    if (fs.close(fd) != 0)
        return failErrno(errno);

    QString why;
    if (mayRename && !mayRename(&why))
        return fail(why);
    const QByteArray from = native(m_temporary);
    const QByteArray to = native(m_target);
    const int renamed = observedStep(FileStep::Rename, from.constData(), [&] {
        return replace == Replace::Never ? renameNoReplace(from, to) : fs.rename(from.constData(), to.constData());
    });
    if (renamed != 0)
        return failErrno(errno);
    m_temporary.clear();
    syncFolder(m_target);
    return true;
}

void AtomicFile::abort()
{
    closeAndRemove();
}

void writeFileAtomically(const QString &path, std::string_view bytes)
{
    AtomicFile file(path);
    if (!file.open() || !file.write(bytes) || !file.commit())
        throw Error(file.errorString());
}

} // namespace toolkit
