#include "filestep.h"

#include <atomic>
#include <cerrno>

namespace toolkit {

namespace {
std::atomic<FileStepObserver> observer { nullptr };
} // namespace

void setFileStepObserver(FileStepObserver o)
{
    observer.store(o);
}

void observeFileStep(FileStep step, bool after, const char *path)
{
    if (const FileStepObserver o = observer.load()) {
        // The caller reads errno of the call it watches after this.
        const int error = errno;
        o(step, after, path);
        errno = error;
    }
}

} // namespace toolkit
