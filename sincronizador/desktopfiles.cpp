#include "desktopfiles.h"

#include "toolkit/core/atomicfile.h"
#include "toolkit/core/filestep.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sincronizador {

DeleteOnExit::~DeleteOnExit()
{
    deleteDesktopFile(m_path);
}

void deleteDesktopFile(const QString &path)
{
    if (path.isEmpty())
        return;
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0)
        return;
    toolkit::observedStep(toolkit::FileStep::Unlink, native.constData(), [&] { return ::unlink(native.constData()); });
}

bool replaceDesktopFile(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    struct stat former;
    if (::stat(target.constData(), &former) == 0 && S_ISREG(former.st_mode))
        ::chmod(source.constData(), former.st_mode & 07777);
    const bool renamed = toolkit::observedStep(toolkit::FileStep::Rename, source.constData(),
        [&] { return ::rename(source.constData(), target.constData()) == 0; });
    if (!renamed)
        return false;
    // The new name survives a power loss only once the folder is on disk too.
    const int fd
        = ::open(QFile::encodeName(QFileInfo(to).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return true;
}

QByteArray digestOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

QString fileIdentity(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    const long long modified = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return QStringLiteral("%1:%2:%3:%4")
        .arg(static_cast<qulonglong>(st.st_dev))
        .arg(static_cast<qulonglong>(st.st_ino))
        .arg(static_cast<qlonglong>(st.st_size))
        .arg(modified);
}

QRegularExpression partialWrites(const QString &file, QRegularExpression::PatternOptions options)
{
    return QRegularExpression(QStringLiteral("^(?:%1)\\.[A-Za-z0-9]{6}\\.tmp$").arg(file), options);
}

QStringList removeDesktopFiles(const QString &folder, const QRegularExpression &names)
{
    QStringList removed;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!names.match(name).hasMatch())
            continue;
        deleteDesktopFile(dir.filePath(name));
        if (!QFileInfo::exists(dir.filePath(name)))
            removed << name;
    }
    return removed;
}

bool copyWithoutReplace(const QString &source, const QString &target, QString *why)
{
    const auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    const auto unread = [&](const QFile &in) {
        return fail(QStringLiteral("Não foi possível ler o arquivo \"%1\": %2").arg(source, in.errorString()));
    };
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return unread(in);
    toolkit::AtomicFile out(target);
    if (!out.open())
        return fail(out.errorString());
    // Whole exchange files are large: they pass in blocks, never whole in memory.
    std::vector<char> block(1 << 20);
    for (;;) {
        const qint64 n = in.read(block.data(), static_cast<qint64>(block.size()));
        if (n < 0)
            return unread(in);
        if (n == 0)
            break;
        if (!out.write(block.data(), static_cast<std::size_t>(n)))
            return fail(out.errorString());
    }
    return out.commit(toolkit::AtomicFile::Replace::Never) || fail(out.errorString());
}

} // namespace sincronizador
