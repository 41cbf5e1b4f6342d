/*
 * Holds the table of the system's own file functions and an atomic pointer to the table in use,
 * which a test may swap for its own. Wrappers stand in for calls the platform may lack, failing
 * with -1 and errno ENOSYS when built without them.
 */
#include "filecalls.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace toolkit {

namespace {

int systemOpen(const char *path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

// Built without SYNC_FILE_RANGE_WRITE, every call fails with ENOSYS.
int systemSyncFileRange(int fd, off_t offset, off_t size, unsigned flags)
{
#ifdef SYNC_FILE_RANGE_WRITE
    return ::sync_file_range(fd, offset, size, flags);
#else
    (void)fd, (void)offset, (void)size, (void)flags;
    errno = ENOSYS;
    return -1;
#endif
}

int systemFstatat(int folderFd, const char *name, struct stat *st, int flags)
{
    return ::fstatat(folderFd, name, st, flags);
}

// Both paths are resolved against the current folder, as rename() resolves them.
int systemRenameNoReplace(const char *from, const char *to)
{
#ifdef RENAME_NOREPLACE
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#else
    (void)from, (void)to;
    errno = ENOSYS;
    return -1;
#endif
}

const FileCalls systemCalls {
    .open = systemOpen,
    .mkostemps = ::mkostemps,
    .close = ::close,
    .read = ::read,
    .write = ::write,
    .fsync = ::fsync,
    .syncFileRange = systemSyncFileRange,
    .fstat = ::fstat,
    .fchmod = ::fchmod,
    .stat = ::stat,
    .lstat = ::lstat,
    .fstatat = systemFstatat,
    .opendir = ::opendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .rename = ::rename,
    .renameNoReplace = systemRenameNoReplace,
    .link = ::link,
    .unlink = ::unlink,
    .mmap = ::mmap,
};

// The release store in setFileCalls() pairs with the acquire load in fileCalls(), so a reader sees
// the table fully filled.
std::atomic<const FileCalls *> current { &systemCalls };

} // namespace

const FileCalls &systemFileCalls()
{
    return systemCalls;
}

const FileCalls &fileCalls()
{
    return *current.load(std::memory_order_acquire);
}

void setFileCalls(const FileCalls *calls)
{
    // Null restores the system table, so fileCalls() never dereferences null.
    current.store(calls ? calls : &systemCalls, std::memory_order_release);
}

} // namespace toolkit
