/*
 * Writes a file so that the target path holds either its old contents or the complete new ones.
 * open() creates a uniquely named temporary beside the target, write() fills it, and commit()
 * flushes it to disk before renaming it over the target or, with Replace::Never, hard-linking it
 * into place. abort(), which the destructor also runs, closes the descriptor and removes a
 * temporary that was never committed. Each failing step stores errno's text for errorString().
 */
#pragma once

// The toolkit's atomic writer. Until toolkit/core carries it, a stand-in with
// the same interface keeps the link building; it is dropped when it lands.
#if __has_include("toolkit/core/atomicfile.h")
#include "toolkit/core/atomicfile.h"
#else

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace toolkit {

class AtomicFile final
{
public:
    enum class Replace { Existing, Never };

    explicit AtomicFile(const QString &path)
        : m_path(QFile::encodeName(path))
    {
    }
    ~AtomicFile() { abort(); }
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    bool open()
    {
        // mkostemp replaces the six X's in this buffer in place, so m_temp then holds the real
        // temporary name.
        m_temp = m_path + ".XXXXXX";
        m_fd = ::mkostemp(m_temp.data(), O_CLOEXEC);
        if (m_fd < 0)
            return fail();
        return true;
    }

    bool write(const char *data, qint64 size)
    {
        // A short write continues from where it stopped, an interrupted call is retried, and a
        // zero-byte write counts as failure so the loop cannot spin.
        while (size > 0) {
            const ssize_t n = ::write(m_fd, data, static_cast<size_t>(size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return fail();
            data += n;
            size -= n;
        }
        return true;
    }

    bool setPermissions(unsigned mode) { return ::fchmod(m_fd, mode) == 0 || fail(); }

    bool commit(Replace replace)
    {
        if (m_fd < 0)
            return false;
        // Flushing before the rename keeps the target name from pointing at data not yet on disk;
        // after a failed close the descriptor is unusable either way.
        if (::fsync(m_fd) != 0 || ::close(m_fd) != 0) {
            m_fd = -1;
            return fail();
        }
        m_fd = -1;
        if (replace == Replace::Existing) {
            if (::rename(m_temp.constData(), m_path.constData()) != 0)
                return fail();
        } else {
            // link fails when the target exists, so an existing file is never replaced; the
            // temporary name is then dropped, leaving only the target.
            if (::link(m_temp.constData(), m_path.constData()) != 0)
                return fail();
            ::unlink(m_temp.constData());
        }
        // On the failure paths m_temp stays set so that abort() removes the temporary.
        m_temp.clear();
        return true;
    }

    void abort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        if (!m_temp.isEmpty())
            ::unlink(m_temp.constData());
        m_temp.clear();
    }

    QString errorString() const { return m_error; }

private:
    bool fail()
    {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }

    QByteArray m_path;
    QByteArray m_temp;
    int m_fd = -1;
    QString m_error;
};

} // namespace toolkit

#endif
