#pragma once

#include <functional>
#include <memory>

// Runs the handheld link's file-system calls away from the GUI thread, so that
// a mount that stops answering (an unplugged MTP device, a stalled network
// mount) costs the caller its time-out and not the window.
namespace toolkit::device {

// Handed to each task: the task calls it whenever the file system has answered
// one of its calls, and the caller's wait starts again from there. A time-out is
// how long the handheld may stay silent, not a cap on the task's whole length.
using Answered = std::function<void()>;

class Worker final
{
public:
    Worker();
    ~Worker(); // an idle worker ends its thread; an abandoned one lets it run out

    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // Runs task on the worker's thread and waits until it ends, or until no
    // answer has come for timeoutMs. False on that give-up: the worker is then
    // abandoned (the task is still inside a call that may never return) and
    // takes no further task; whatever the task holds is released on its thread
    // once the call returns. So is *keep, which the caller hands over on a
    // give-up (it keeps it otherwise): what the caller held of the task's
    // files is then released on the worker's thread too, after the stuck call.
    bool run(std::function<void(const Answered &)> task, int timeoutMs, std::shared_ptr<void> *keep = nullptr);

    bool abandoned() const { return m_abandoned; }

    // Waits until every abandoned worker's stuck call has returned and its
    // task has been released, or timeoutMs has passed; true when none is left.
    static bool waitForAbandoned(int timeoutMs);

private:
    struct State;
    std::shared_ptr<State> m_state;
    bool m_abandoned = false;
};

} // namespace toolkit::device
