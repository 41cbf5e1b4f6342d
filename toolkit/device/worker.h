#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// Runs the handheld link's file-system calls away from the GUI thread, so that
// a mount that stops answering (an unplugged MTP device, a stalled network
// mount) costs the caller its time-out and not the window.
namespace toolkit::device {

namespace detail {
struct WorkerState;
}

// Handed to each task: the task calls it whenever the file system has answered
// one of its calls, and the caller's wait starts again from there. A time-out is
// how long the handheld may stay silent, not a cap on the task's whole length.
class Answered
{
public:
    void operator()() const;
    // An answer with a figure for the caller (the bytes copied so far): the
    // caller gets every figure, in order, on its own thread, while the task
    // goes on.
    void report(std::int64_t figure) const;
    // The caller gave up waiting: the task is to take no further step.
    bool givenUp() const;

private:
    friend class Worker;
    explicit Answered(std::weak_ptr<detail::WorkerState> state)
        : m_state(std::move(state))
    {
    }
    std::weak_ptr<detail::WorkerState> m_state;
};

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
    // onReport, when given, gets the task's reported figures on the caller's
    // thread while it waits.
    bool run(std::function<void(const Answered &)> task, int timeoutMs, std::shared_ptr<void> *keep = nullptr,
        const std::function<void(std::int64_t)> &onReport = {});

    bool abandoned() const { return m_abandoned; }

    // Whether a call given up by any worker is still inside the file system.
    static bool anyAbandoned();
    // Waits until every abandoned worker's stuck call has returned and its
    // task has been released, or timeoutMs has passed; true when none is left.
    static bool waitForAbandoned(int timeoutMs);

private:
    std::shared_ptr<detail::WorkerState> m_state;
    bool m_abandoned = false;
};

// For tests of a mount that answers late, called by a task on its worker's
// thread: the caller waiting for the task gives up now, as at its time-out,
// and this returns once it has. The caller then waits, before it goes on,
// until the task has ended, so that whatever the task does from here (the
// call the mount answers late) lands after the give-up and before the
// caller's next step. The programs never call it.
void giveUpThisCall();

} // namespace toolkit::device
