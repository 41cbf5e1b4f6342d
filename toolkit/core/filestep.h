#pragma once

// A watch on the steps that make a file change visible: every rename and
// every unlink the programs' file writers and the handheld link make, and the
// sync that ends a copy to the handheld. Nobody watches unless a test sets an
// observer (the tests that kill a run at each such step, or hold the link's
// worker there as a mount that answers late); the programs never do.
namespace toolkit {

enum class FileStep { Sync, Rename, Unlink };

// path: the file renamed (its former name), unlinked or synced (a copy's
// temporary). after: false just before the call, true just after it (whatever
// it answered; a sync is watched before only). Called on the thread that
// makes the step.
using FileStepObserver = void (*)(FileStep step, bool after, const char *path);

void setFileStepObserver(FileStepObserver observer);
void observeFileStep(FileStep step, bool after, const char *path);

// Makes a step, call(), watched before and after; what it answered (errno
// too is the call's own).
template <class Call> auto observedStep(FileStep step, const char *path, Call &&call)
{
    observeFileStep(step, false, path);
    const auto answer = call();
    observeFileStep(step, true, path);
    return answer;
}

} // namespace toolkit
