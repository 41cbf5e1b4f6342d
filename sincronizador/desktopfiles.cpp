/*
 * Wraps the system's file calls, taken from the toolkit's call table, for the desktop's own files:
 * looking, reading whole, hashing, deleting, replacing by rename, listing and copying. Every error
 * number is sorted the same way: ENOENT and ENOTDIR mean absence, and anything else is a failure
 * told as "path: system message" through an optional *why. OpenFile closes a descriptor when its
 * scope ends. readAll streams a descriptor in blocks and is shared by the read, the digest and the
 * copy. Identities are strings built from a stat result.
 */
#include "desktopfiles.h"

#include "toolkit/core/atomicfile.h"
#include "toolkit/core/filecalls.h"
#include "toolkit/core/filestep.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace sincronizador {

namespace {

using toolkit::fileCalls;

// ENOTDIR counts as absence: when a part of the path is a plain file, nothing can stand below it.
bool isAbsence(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// A null why means the caller wants no reason.
void tell(QString *why, const QString &path, int error)
{
    if (why)
        *why = reasonFor(path, error);
}

// An open file, closed when the scope ends.
struct OpenFile
{
    // A failed open stores a negative value, so the destructor skips the close.
    int fd = -1;
    ~OpenFile()
    {
        if (fd >= 0)
            fileCalls().close(fd);
    }
};

// Reads the whole of an open file into each block handed to `take`; false
// with errno set when a read fails.
template <class Take> bool readAll(int fd, Take take)
{
    // One 1 MiB buffer per call, reused for each block, so memory stays bounded whatever the
    // file's size.
    std::vector<char> block(1 << 20);
    for (;;) {
        const ssize_t n = fileCalls().read(fd, block.data(), block.size());
        // An interrupted read is retried, not counted as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        // When take answers false, reading also ends with false. A caller that must tell this
        // apart from a read error tracks it itself.
        if (!take(block.data(), static_cast<std::size_t>(n)))
            return false;
    }
}

} // namespace

DesktopLook lookAtDesktopFile(const QString &path)
{
    DesktopLook look;
    // An empty path is an absence (ENOENT), with no system call made.
    if (path.isEmpty()) {
        look.kind = DesktopLook::Kind::Absent;
        look.error = ENOENT;
        return look;
    }
    if (fileCalls().stat(native(path).constData(), &look.st) == 0) {
        look.kind = DesktopLook::Kind::Found;
        return look;
    }
    // errno is kept at once, before any other call can change it.
    look.error = errno;
    look.kind = isAbsence(look.error) ? DesktopLook::Kind::Absent : DesktopLook::Kind::Failed;
    return look;
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString reasonFor(const QString &path, int error)
{
    return QStringLiteral("%1: %2").arg(path, systemReason(error));
}

DeleteOnExit::~DeleteOnExit()
{
    deleteDesktopFile(m_path);
}

bool deleteDesktopFile(const QString &path, QString *why)
{
    if (path.isEmpty())
        return true;
    const QByteArray name = native(path);
    const toolkit::FileCalls &fs = fileCalls();
    struct stat st;
    // lstat looks at a link itself, not at its target. A look that fails other than by absence is
    // a failure, because the file may still be there.
    if (fs.lstat(name.constData(), &st) != 0) {
        if (isAbsence(errno))
            return true;
        tell(why, path, errno);
        return false;
    }
    const int unlinked = toolkit::observedStep(
        toolkit::FileStep::Unlink, name.constData(), [&] { return fs.unlink(name.constData()); });
    // ENOENT from unlink means the file went away after the look; it is gone either way.
    if (unlinked == 0 || errno == ENOENT)
        return true;
    tell(why, path, errno);
    return false;
}

bool replaceDesktopFile(const QString &from, const QString &to, QString *why)
{
    const toolkit::FileCalls &fs = fileCalls();
    const QByteArray source = native(from);
    const QByteArray target = native(to);
    // The new file takes the mode of the one it replaces; a look that fails
    // says nothing about that file, so the rename does not go ahead.
    struct stat former;
    if (fs.stat(target.constData(), &former) == 0) {
        // Only a regular file lends its mode. For any other kind of target the chmod is skipped
        // and the rename decides.
        if (S_ISREG(former.st_mode)) {
            // O_NOFOLLOW makes the open fail when the source is a link, so the replace fails
            // before the rename.
            OpenFile file { fs.open(source.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0) };
            // & 07777 keeps the permission, setuid, setgid and sticky bits and drops the type
            // bits. When chmod is refused with EPERM or ENOTSUP, the new file keeps its own mode
            // and the rename still goes ahead.
            if (file.fd < 0
                || (fs.fchmod(file.fd, former.st_mode & 07777) != 0 && errno != EPERM && errno != ENOTSUP)) {
                tell(why, from, errno);
                return false;
            }
        }
    } else if (!isAbsence(errno)) {
        // The target could not be looked at for a reason other than absence.
        tell(why, to, errno);
        return false;
    }
    const int renamed = toolkit::observedStep(toolkit::FileStep::Rename, source.constData(),
        [&] { return fs.rename(source.constData(), target.constData()); });
    if (renamed != 0) {
        tell(why, to, errno);
        return false;
    }
    // The new name survives a power loss only once the folder is on disk too.
    // The file stands already, so a failure here is none of the rename's.
    const int fd = fs.open(native(QFileInfo(to).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    // A folder that cannot be opened, or an fsync that fails, is passed over.
    if (fd >= 0) {
        fs.fsync(fd);
        fs.close(fd);
    }
    return true;
}

std::optional<QByteArray> readDesktopFile(const QString &path, DesktopLook *look, QString *why)
{
    DesktopLook seen;
    // On failure, seen may already hold the stat result. For a non-regular file it carries that
    // status with kind Failed, since EISDIR is not an absence.
    const auto fail = [&](int error) -> std::optional<QByteArray> {
        seen.error = error;
        seen.kind = isAbsence(error) ? DesktopLook::Kind::Absent : DesktopLook::Kind::Failed;
        if (look)
            *look = seen;
        tell(why, path, error);
        return std::nullopt;
    };
    OpenFile file { fileCalls().open(native(path).constData(), O_RDONLY | O_CLOEXEC, 0) };
    if (file.fd < 0)
        return fail(errno);
    if (fileCalls().fstat(file.fd, &seen.st) != 0)
        return fail(errno);
    // A directory or any other non-regular file is a failure, not an absence.
    if (!S_ISREG(seen.st.st_mode))
        return fail(EISDIR);
    QByteArray bytes;
    if (!readAll(file.fd, [&](const char *data, std::size_t size) {
            bytes.append(data, static_cast<qsizetype>(size));
            return true;
        }))
        return fail(errno);
    // The look returned is the fstat of the descriptor actually read, not a separate look at the
    // path.
    seen.kind = DesktopLook::Kind::Found;
    if (look)
        *look = seen;
    return bytes;
}

QByteArray digestOf(const QString &path, QString *why)
{
    OpenFile file { fileCalls().open(native(path).constData(), O_RDONLY | O_CLOEXEC, 0) };
    if (file.fd < 0) {
        tell(why, path, errno);
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    if (!readAll(file.fd, [&](const char *data, std::size_t size) {
            hash.addData(QByteArrayView(data, static_cast<qsizetype>(size)));
            return true;
        })) {
        tell(why, path, errno);
        return {};
    }
    // 256 bits make 64 hexadecimal characters. An empty file still hashes to a non-empty text, so
    // an empty result always means failure.
    return hash.result().toHex();
}

QString fileIdentity(const QString &path)
{
    const DesktopLook look = lookAtDesktopFile(path);
    return look.found() ? fileIdentity(look.st) : QString();
}

QString fileIdentity(const struct stat &st)
{
    // Nanoseconds since the epoch. For example, tv_sec 1 with tv_nsec 5 gives 1000000005.
    const long long modified = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return QStringLiteral("%1:%2:%3:%4")
        .arg(static_cast<qulonglong>(st.st_dev))
        .arg(static_cast<qulonglong>(st.st_ino))
        .arg(static_cast<qlonglong>(st.st_size))
        .arg(modified);
}

QString fileIdentityOf(const struct stat &st)
{
    // Leaves out size and time, so a rewrite in place keeps this identity.
    return QStringLiteral("%1:%2").arg(static_cast<qulonglong>(st.st_dev)).arg(static_cast<qulonglong>(st.st_ino));
}

QRegularExpression partialWrites(const QString &file, QRegularExpression::PatternOptions options)
{
    // file goes into the pattern unescaped. For example, the file text A\.xml yields a pattern
    // that matches "A.xml.ab12CD.tmp".
    return QRegularExpression(QStringLiteral("^(?:%1)\\.[A-Za-z0-9]{6}\\.tmp$").arg(file), options);
}

QStringList desktopFilesIn(const QString &folder, const QRegularExpression &names, bool *failed)
{
    const toolkit::FileCalls &fs = fileCalls();
    // Reset first, so it ends true only on an error below.
    if (failed)
        *failed = false;
    DIR *dir = fs.opendir(native(folder).constData());
    if (!dir) {
        if (failed)
            *failed = !isAbsence(errno);
        return {};
    }
    QStringList found;
    for (;;) {
        // A null readdir means either the end or an error; only errno, cleared beforehand, tells
        // the two apart.
        errno = 0;
        const dirent *e = fs.readdir(dir);
        if (!e) {
            if (errno != 0) {
                // What was listed is not the folder.
                if (failed)
                    *failed = true;
                found.clear();
            }
            break;
        }
        // decodeName reverses the encodeName that native applies.
        const QString name = QFile::decodeName(e->d_name);
        if (name != QLatin1String(".") && name != QLatin1String("..") && names.match(name).hasMatch())
            found << name;
    }
    fs.closedir(dir);
    // In name order: what the runs do with them does not depend on the order
    // the folder keeps.
    found.sort();
    return found;
}

QStringList removeDesktopFiles(const QString &folder, const QRegularExpression &names)
{
    QStringList removed;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    for (const QString &name : desktopFilesIn(folder, names)) {
        const DesktopLook look = lookAtDesktopFile(prefix + name);
        // A look that finds something other than a regular file skips the entry. A look that fails
        // or finds nothing still goes on to the delete, which treats absence as success.
        if (look.found() && !S_ISREG(look.st.st_mode))
            continue;
        // A name whose delete fails is left out of the result.
        if (deleteDesktopFile(prefix + name))
            removed << name;
    }
    return removed;
}

bool copyWithoutReplace(const QString &source, const QString &target, QString *why)
{
    OpenFile in { fileCalls().open(native(source).constData(), O_RDONLY | O_CLOEXEC, 0) };
    if (in.fd < 0) {
        tell(why, source, errno);
        return false;
    }
    toolkit::AtomicFile out(target);
    const auto failedWrite = [&] {
        if (why)
            *why = out.errorString();
        return false;
    };
    if (!out.open())
        return failedWrite();
    // Whole exchange files are large: they pass in blocks, never whole in memory.
    bool writeFailed = false;
    // A false result can come from a failed read or a failed write. writeFailed tells them apart,
    // and otherwise errno is the read's.
    if (!readAll(in.fd, [&](const char *data, std::size_t size) {
            writeFailed = !out.write(data, size);
            return !writeFailed;
        })) {
        if (writeFailed)
            return failedWrite();
        tell(why, source, errno);
        return false;
    }
    // At commit the target must not already exist. Any failure there is reported through the
    // writer's own error text.
    if (!out.commit(toolkit::AtomicFile::Replace::Never))
        return failedWrite();
    return true;
}

} // namespace sincronizador
