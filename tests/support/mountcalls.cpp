/*
 * Replaces the toolkit's table of file calls with one that counts and records each call on a path
 * below given folders or prefixes. It can make the n-th such call fail, land late or lose its
 * answer, and can run an action when a chosen count is reached. Making a MountCalls installs the
 * table and publishes the object through an atomic pointer that every static function of
 * MountCallsAccess reads; destroying it removes both. Calls that use a descriptor or folder handle
 * are matched to paths through m_fds and m_folders, which successful open, createTemporary and
 * opendir fill and close and closedir empty. inject resets the count and record and arms a fault;
 * count, calls and given are read afterwards, with all shared state under m_mutex.
 */
#include "mountcalls.h"

#include "toolkit/core/filecalls.h"
#include "toolkit/device/worker.h"

#include <atomic>
#include <cerrno>
#include <utility>

#include <dirent.h>
#include <unistd.h>

namespace testsupport {

namespace {
// Read without the lock by every intercepted call; null when no MountCalls exists, and then every
// call passes straight through.
std::atomic<MountCalls *> s_instance { nullptr };
// The system's own calls, to which every wrapper forwards.
const toolkit::FileCalls &real()
{
    return toolkit::systemFileCalls();
}
} // namespace

const char *mountFaultName(MountFault fault)
{
    switch (fault) {
    case MountFault::None:
        return "None";
    case MountFault::Error:
        return "Error";
    case MountFault::CutShort:
        return "CutShort";
    case MountFault::Full:
        return "Full";
    case MountFault::Late:
        return "Late";
    case MountFault::AnswerLost:
        return "AnswerLost";
    }
    // Reached only for a value outside the listed faults.
    return "";
}

// The table put in place of the system's calls: each one asks the living
// MountCalls what to do with a call below the mount.
struct MountCallsAccess
{
    static MountCalls *self() { return s_instance.load(); }

    // The fault of a call on a path; None for a path outside the mount.
    static MountFault onPath(const char *function, const char *path)
    {
        MountCalls *m = self();
        // A null path, or one outside the mount, is neither counted nor recorded.
        if (!m || !path || !m->below(path))
            return MountFault::None;
        return m->enter(function, QByteArray(path));
    }

    static MountFault onFd(const char *function, int fd)
    {
        MountCalls *m = self();
        if (!m)
            return MountFault::None;
        const QByteArray path = m->pathOf(fd);
        // A descriptor not opened below the mount has no recorded path and goes uncounted.
        return path.isNull() ? MountFault::None : m->enter(function, path);
    }

    static MountFault onFolder(const char *function, DIR *folder)
    {
        MountCalls *m = self();
        if (!m)
            return MountFault::None;
        int fd = -1;
        {
            // The handle is found under the lock, which is released before onFd takes it again
            // through pathOf and enter.
            std::lock_guard lock(m->m_mutex);
            for (const auto &[listing, handle] : m->m_folders)
                if (listing == folder)
                    fd = handle;
        }
        return fd < 0 ? MountFault::None : onFd(function, fd);
    }

    static void opened(int fd, const char *path)
    {
        MountCalls *m = self();
        // Only descriptors that opened successfully below the mount are remembered.
        if (m && fd >= 0 && m->below(path)) {
            std::lock_guard lock(m->m_mutex);
            m->m_fds.append({ fd, QByteArray(path) });
        }
    }

    static void closed(int fd)
    {
        if (MountCalls *m = self()) {
            std::lock_guard lock(m->m_mutex);
            // Every entry for the descriptor is dropped, so a number reused by a later open starts
            // fresh.
            m->m_fds.removeIf([fd](const auto &p) { return p.first == fd; });
        }
    }

    // The call fails as the fault says: -1 (or null) with errno set.
    static int failed(MountFault fault)
    {
        // Full fails with ENOSPC; every other fault, including CutShort, fails with EIO.
        errno = fault == MountFault::Full ? ENOSPC : EIO;
        return -1;
    }

    // A late call: the caller gives it up, then it goes on.
    static void late(MountFault fault)
    {
        if (fault == MountFault::Late)
            toolkit::device::giveUpThisCall();
    }

    static int open(const char *path, int flags, mode_t mode)
    {
        if (const MountFault f = onPath("open", path); f != MountFault::None)
            return failed(f);
        const int fd = real().open(path, flags, mode);
        opened(fd, path);
        return fd;
    }

    // Recorded as "mkostemps", the call it stands for.
    static int createTemporary(char *pattern, int suffixLength, int flags, mode_t mode)
    {
        if (const MountFault f = onPath("mkostemps", pattern); f != MountFault::None)
            return failed(f);
        const int fd = real().createTemporary(pattern, suffixLength, flags, mode);
        opened(fd, pattern);
        return fd;
    }

    static int close(int fd)
    {
        // The fault is looked up while the descriptor is still known. The real close runs even
        // when the fault is set, so the descriptor is released; only the result reports the
        // failure.
        const MountFault f = onFd("close", fd);
        closed(fd);
        const int result = real().close(fd);
        return f != MountFault::None ? failed(f) : result;
    }

    static ssize_t read(int fd, void *buffer, size_t size)
    {
        if (const MountFault f = onFd("read", fd); f != MountFault::None)
            return failed(f);
        return real().read(fd, buffer, size);
    }

    static ssize_t write(int fd, const void *buffer, size_t size)
    {
        if (const MountFault f = onFd("write", fd); f != MountFault::None)
            return failed(f);
        return real().write(fd, buffer, size);
    }

    static int fsync(int fd)
    {
        if (const MountFault f = onFd("fsync", fd); f != MountFault::None)
            return failed(f);
        return real().fsync(fd);
    }

    static int syncFileRange(int fd, off_t offset, off_t size, unsigned flags)
    {
        if (const MountFault f = onFd("sync_file_range", fd); f != MountFault::None)
            return failed(f);
        return real().syncFileRange(fd, offset, size, flags);
    }

    static int fstat(int fd, struct stat *st)
    {
        if (const MountFault f = onFd("fstat", fd); f != MountFault::None)
            return failed(f);
        return real().fstat(fd, st);
    }

    static int fchmod(int fd, mode_t mode)
    {
        if (const MountFault f = onFd("fchmod", fd); f != MountFault::None)
            return failed(f);
        return real().fchmod(fd, mode);
    }

    static int stat(const char *path, struct stat *st)
    {
        if (const MountFault f = onPath("stat", path); f != MountFault::None)
            return failed(f);
        return real().stat(path, st);
    }

    static int lstat(const char *path, struct stat *st)
    {
        if (const MountFault f = onPath("lstat", path); f != MountFault::None)
            return failed(f);
        return real().lstat(path, st);
    }

    static int fstatat(int folderFd, const char *name, struct stat *st, int flags)
    {
        // Counted against the folder's descriptor, not the name inside it.
        if (const MountFault f = onFd("fstatat", folderFd); f != MountFault::None)
            return failed(f);
        return real().fstatat(folderFd, name, st, flags);
    }

    static DIR *opendir(const char *path)
    {
        if (const MountFault f = onPath("opendir", path); f != MountFault::None) {
            failed(f);
            return nullptr;
        }
        DIR *folder = real().opendir(path);
        MountCalls *m = self();
        if (folder && m && m->below(path)) {
            std::lock_guard lock(m->m_mutex);
            // The folder's descriptor is recorded as a path too, so fstatat on it and the
            // listing's own calls are counted against the folder.
            m->m_fds.append({ ::dirfd(folder), QByteArray(path) });
            m->m_folders.append({ folder, ::dirfd(folder) });
        }
        return folder;
    }

    static struct dirent *readdir(DIR *folder)
    {
        if (const MountFault f = onFolder("readdir", folder); f != MountFault::None) {
            failed(f);
            return nullptr;
        }
        return real().readdir(folder);
    }

    static int closedir(DIR *folder)
    {
        // As with close, the folder is forgotten and really closed whatever the fault; only the
        // result reports it.
        const MountFault f = onFolder("closedir", folder);
        if (MountCalls *m = self()) {
            std::lock_guard lock(m->m_mutex);
            for (const auto &[listing, handle] : m->m_folders)
                if (listing == folder)
                    m->m_fds.removeIf([handle](const auto &p) { return p.first == handle; });
            m->m_folders.removeIf([folder](const auto &p) { return p.first == folder; });
        }
        const int result = real().closedir(folder);
        return f != MountFault::None ? failed(f) : result;
    }

    // A call that changes a name: failed, or landing late, or carried out
    // (with its answer lost, or not).
    template <class Call> static int naming(const char *function, const char *path, Call call)
    {
        // Only the source path decides whether the call is counted.
        const MountFault f = onPath(function, path);
        // Error, Full and CutShort fail without touching the file system. Late and AnswerLost let
        // the call run.
        if (f != MountFault::None && f != MountFault::Late && f != MountFault::AnswerLost)
            return failed(f);
        late(f);
        const int result = call();
        // For example, unlink with AnswerLost removes the file but returns -1 with errno EIO. A
        // real failure is passed on as it is.
        if (f == MountFault::AnswerLost && result == 0) {
            errno = EIO;
            return -1;
        }
        return result;
    }

    static int rename(const char *from, const char *to)
    {
        return naming("rename", from, [&] { return real().rename(from, to); });
    }

    static int renameNoReplace(const char *from, const char *to)
    {
        return naming("renameat2", from, [&] { return real().renameNoReplace(from, to); });
    }

    static int link(const char *from, const char *to)
    {
        return naming("link", from, [&] { return real().link(from, to); });
    }

    static int unlink(const char *path)
    {
        return naming("unlink", path, [&] { return real().unlink(path); });
    }

    static void *mmap(void *address, size_t size, int protection, int flags, int fd, off_t offset)
    {
        if (const MountFault f = onFd("mmap", fd); f != MountFault::None) {
            failed(f);
            // mmap reports failure with MAP_FAILED rather than -1.
            return MAP_FAILED;
        }
        return real().mmap(address, size, protection, flags, fd, offset);
    }

    static constexpr toolkit::FileCalls table {
        .open = open,
        .createTemporary = createTemporary,
        .close = close,
        .read = read,
        .write = write,
        .fsync = fsync,
        .syncFileRange = syncFileRange,
        .fstat = fstat,
        .fchmod = fchmod,
        .stat = stat,
        .lstat = lstat,
        .fstatat = fstatat,
        .opendir = opendir,
        .readdir = readdir,
        .closedir = closedir,
        .rename = rename,
        .renameNoReplace = renameNoReplace,
        .link = link,
        .unlink = unlink,
        .mmap = mmap,
    };
};

MountCalls::MountCalls(QByteArray mount)
    : MountCalls(QList<QByteArray> { std::move(mount) }, {})
{
}

MountCalls::MountCalls(QList<QByteArray> folders, QList<QByteArray> prefixes)
    : m_roots(std::move(folders))
    , m_prefixes(std::move(prefixes))
{
    // The instance is published before the table is installed, so the first intercepted call finds
    // it. The destructor undoes these in reverse order.
    s_instance.store(this);
    toolkit::setFileCalls(&MountCallsAccess::table);
}

MountCalls::~MountCalls()
{
    toolkit::setFileCalls(nullptr);
    s_instance.store(nullptr);
}

void MountCalls::inject(int n, MountFault fault)
{
    std::lock_guard lock(m_mutex);
    // Counts start again, so n is the n-th counted call after this one, counting from 1; an n of 0
    // or less never matches. The action set by actAt is left as it is.
    m_count = 0;
    m_at = n;
    m_fault = fault;
    m_given = false;
    m_calls.clear();
}

void MountCalls::actAt(int n, std::function<void()> act)
{
    std::lock_guard lock(m_mutex);
    m_actAt = n;
    m_act = std::move(act);
}

int MountCalls::count() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

QList<MountCall> MountCalls::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

bool MountCalls::given() const
{
    std::lock_guard lock(m_mutex);
    return m_given;
}

QList<MountFault> MountCalls::faultsFor(const QByteArray &function)
{
    // The faults a test may give each function: a listing cut short, a full disk on write, a late
    // landing for the calls that change names, and a plain error otherwise.
    if (function == "readdir")
        return { MountFault::CutShort };
    if (function == "write")
        return { MountFault::Full };
    if (function == "rename" || function == "renameat2" || function == "link" || function == "unlink")
        return { MountFault::Error, MountFault::Late };
    return { MountFault::Error };
}

QList<MountFault> MountCalls::faultsWithoutLateFor(const QByteArray &function)
{
    QList<MountFault> faults = faultsFor(function);
    faults.removeAll(MountFault::Late);
    return faults;
}

MountFault MountCalls::enter(const char *function, const QByteArray &path)
{
    std::function<void()> act;
    MountFault fault = MountFault::None;
    {
        std::lock_guard lock(m_mutex);
        // Counts are 1-based. Every counted call is recorded whether or not it faults.
        const int n = ++m_count;
        m_calls.append(MountCall { n, QByteArray(function), path });
        if (n == m_actAt)
            act = std::exchange(m_act, {});
        if (n == m_at) {
            m_given = true;
            fault = m_fault;
        }
    }
    // The action runs outside the lock. The table is removed while it runs, so its own file calls
    // go to the system uncounted, and it is put back afterwards.
    if (act) {
        // Its calls pass uncounted: the double is out of the way meanwhile.
        toolkit::setFileCalls(nullptr);
        act();
        toolkit::setFileCalls(&MountCallsAccess::table);
    }
    return fault;
}

bool MountCalls::below(const char *path) const
{
    const QByteArray p(path);
    for (const QByteArray &folder : m_roots)
        if (p == folder || (p.startsWith(folder) && p.size() > folder.size() && p[folder.size()] == '/'))
            return true;
    for (const QByteArray &prefix : m_prefixes)
        if (p.startsWith(prefix))
            return true;
    return false;
}

QByteArray MountCalls::pathOf(int fd) const
{
    std::lock_guard lock(m_mutex);
    for (const auto &[handle, path] : m_fds)
        if (handle == fd)
            return path;
    // A null array when the descriptor is not known, which onFd treats as outside the mount.
    return {};
}

} // namespace testsupport
