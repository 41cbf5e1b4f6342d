#include "filecalls.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace toolkit {

namespace {

int systemOpen(const char *path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

// Random bits for a temporary's name. The kernel's come first, so that two
// processes (a parent and its fork among them) never walk the same names;
// where they cannot be had the clock, the process and a count make do. Either
// way O_EXCL keeps a name that is taken from being used.
std::uint64_t nameBits()
{
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits))
        return bits;
    static std::atomic<std::uint64_t> count { 0 };
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t x = (static_cast<std::uint64_t>(now.tv_sec) << 30) ^ static_cast<std::uint64_t>(now.tv_nsec)
        ^ (static_cast<std::uint64_t>(::getpid()) << 40)
        ^ count.fetch_add(0x9e3779b97f4a7c15u, std::memory_order_relaxed);
    // splitmix64's mixing, so that near stamps give far names
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    return x ^ (x >> 31);
}

int systemCreateTemporary(char *pattern, int suffixLength, int flags, mode_t mode)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr std::uint64_t letterCount = sizeof letters - 1;
    const std::size_t length = std::strlen(pattern);
    if (suffixLength < 0 || length < static_cast<std::size_t>(suffixLength) + 6
        || std::memcmp(pattern + length - suffixLength - 6, "XXXXXX", 6) != 0) {
        errno = EINVAL;
        return -1;
    }
    char *const name = pattern + length - suffixLength - 6;
    // With 62^6 names a taken one is rare (one that differs only in case on
    // a folder that ignores case among them); a folder where every try meets
    // one is not going to free a name soon.
    constexpr int tries = 100;
    for (int i = 0; i < tries; ++i) {
        std::uint64_t bits = nameBits();
        for (int k = 0; k < 6; ++k) {
            name[k] = letters[bits % letterCount];
            bits /= letterCount;
        }
        const int fd = ::open(pattern, O_RDWR | O_CREAT | O_EXCL | flags, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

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
    .createTemporary = systemCreateTemporary,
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
    current.store(calls ? calls : &systemCalls, std::memory_order_release);
}

} // namespace toolkit
