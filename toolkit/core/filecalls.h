#pragma once

#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>

// The file-system calls the handheld link, the atomic writer, the XML reader
// and the desktop module's own files make, as one table. The programs use the
// system's own functions; a test puts a table of its own in their place to
// play a mount or an exchange folder whose calls fail, are cut short or answer
// late, one call at a time (beside the file-step watch, which only looks on).
namespace toolkit {

struct FileCalls
{
    int (*open)(const char *path, int flags, mode_t mode);
    // mkostemps(3): the temporary of a write, made from its pattern.
    int (*mkostemps)(char *pattern, int suffixLength, int flags);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void *buffer, size_t size);
    ssize_t (*write)(int fd, const void *buffer, size_t size);
    int (*fsync)(int fd);
    int (*syncFileRange)(int fd, off_t offset, off_t size, unsigned flags);
    int (*fstat)(int fd, struct stat *st);
    int (*fchmod)(int fd, mode_t mode);
    int (*stat)(const char *path, struct stat *st);
    int (*lstat)(const char *path, struct stat *st);
    // fstatat(2) of a name in a folder opened by opendir.
    int (*fstatat)(int folderFd, const char *name, struct stat *st, int flags);
    DIR *(*opendir)(const char *path);
    // readdir(3): null at the end with errno untouched, or null with errno set
    // when the folder could not be read further.
    struct dirent *(*readdir)(DIR *folder);
    int (*closedir)(DIR *folder);
    int (*rename)(const char *from, const char *to);
    // renameat2(2) with RENAME_NOREPLACE; EINVAL, ENOSYS or ENOTSUP where
    // the file system has no such rename.
    int (*renameNoReplace)(const char *from, const char *to);
    int (*link)(const char *from, const char *to);
    int (*unlink)(const char *path);
    // mmap(2) of an open file, for reading.
    void *(*mmap)(void *address, size_t size, int protection, int flags, int fd, off_t offset);
};

// The system's own functions.
const FileCalls &systemFileCalls();
// The table in use: the system's unless a test set another.
const FileCalls &fileCalls();
// calls: a table that lives as long as it is set; null for the system's.
void setFileCalls(const FileCalls *calls);

} // namespace toolkit
