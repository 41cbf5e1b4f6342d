#include "toolkit/device/worker.h"

#include "toolkit/device/link.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace toolkit::device {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Abandoned threads still inside a call, across all workers.
std::mutex g_abandonedMutex;
std::condition_variable g_abandonedDone;
int g_abandoned = 0;

} // namespace

namespace detail {

struct WorkerState;
// The state of the worker whose task runs on this thread.
thread_local WorkerState *t_current = nullptr;

struct WorkerState
{
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> pending; // at most one task: the caller waits for each
    bool stop = false;
    std::atomic<bool> abandoned = false;
    // When the file system last answered the task. Kept without the lock and
    // without waking the caller, which looks at it only when its wait is over.
    std::atomic<std::int64_t> lastAnswerNs = 0;
    std::vector<std::int64_t> reports; // figures the caller has not taken yet
    bool finished = false; // the current task has ended
    bool waiting = false; // the caller sleeps until a figure, the end or its deadline
    std::shared_ptr<void> left; // what the caller handed over when it gave up
    bool forced = false; // a test has the caller give up now (giveUpThisCall)

    void loop()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stop || pending; });
            if (!pending)
                break; // stopped while idle
            std::function<void()> task = std::move(pending);
            pending = nullptr;
            lock.unlock();
            t_current = this;
            task();
            task = nullptr; // releases what the task holds here, not on the caller's thread
            t_current = nullptr;
            lock.lock();
            finished = true;
            changed.notify_all();
            if (abandoned)
                break;
        }
        const bool wasAbandoned = abandoned;
        std::shared_ptr<void> handedOver = std::move(left);
        lock.unlock();
        handedOver.reset();
        if (wasAbandoned) {
            std::lock_guard g(g_abandonedMutex);
            --g_abandoned;
            g_abandonedDone.notify_all();
        }
    }
};

} // namespace detail

void Answered::operator()() const
{
    if (auto state = m_state.lock())
        state->lastAnswerNs.store(nowNs(), std::memory_order_relaxed);
}

void Answered::report(std::int64_t figure) const
{
    if (auto state = m_state.lock()) {
        std::lock_guard lock(state->mutex);
        state->lastAnswerNs.store(nowNs(), std::memory_order_relaxed);
        if (state->abandoned)
            return;
        state->reports.push_back(figure);
        // A caller busy with earlier figures takes this one when it comes back.
        if (state->waiting)
            state->changed.notify_all();
    }
}

bool Answered::givenUp() const
{
    const auto state = m_state.lock();
    return !state || state->abandoned;
}

Worker::Worker()
    : m_state(std::make_shared<detail::WorkerState>())
{
    // The thread keeps the state alive for as long as it may touch it.
    std::thread([state = m_state] { state->loop(); }).detach();
}

Worker::~Worker()
{
    if (m_abandoned)
        return;
    std::lock_guard lock(m_state->mutex);
    m_state->stop = true;
    m_state->changed.notify_all();
}

bool Worker::run(std::function<void(const Answered &)> task, int timeoutMs, std::shared_ptr<void> *keep,
    const std::function<void(std::int64_t)> &onReport)
{
    if (m_abandoned)
        return false;
    detail::WorkerState &s = *m_state;
    const Answered answered { std::weak_ptr<detail::WorkerState>(m_state) };

    std::unique_lock lock(s.mutex);
    s.finished = false;
    s.reports.clear();
    s.pending = [task = std::move(task), answered] { task(answered); };
    s.changed.notify_all();

    const std::int64_t silenceNs = std::int64_t(timeoutMs < 0 ? 0 : timeoutMs) * 1000000;
    // The wait starts again at each answer, and after the caller has taken figures.
    std::int64_t resumedNs = nowNs();
    std::vector<std::int64_t> figures;
    for (;;) {
        if (!s.reports.empty()) {
            // The task goes on while the caller takes its figures.
            figures.swap(s.reports);
            lock.unlock();
            if (onReport) {
                for (const std::int64_t figure : figures)
                    onReport(figure);
            }
            figures.clear();
            lock.lock();
            resumedNs = nowNs();
            continue;
        }
        if (s.finished)
            return true;
        const std::int64_t deadlineNs = std::max(s.lastAnswerNs.load(std::memory_order_relaxed), resumedNs) + silenceNs;
        const std::int64_t leftNs = deadlineNs - nowNs();
        if (leftNs > 0 && !s.forced) {
            s.waiting = true;
            s.changed.wait_for(
                lock, std::chrono::nanoseconds(leftNs), [&] { return s.finished || !s.reports.empty() || s.forced; });
            s.waiting = false;
            continue;
        }
        // Silent for the whole time-out: give up and leave the thread to its call.
        s.abandoned = true;
        s.reports.clear();
        if (keep)
            s.left = std::move(*keep);
        m_abandoned = true;
        {
            std::lock_guard g(g_abandonedMutex);
            ++g_abandoned;
        }
        s.changed.notify_all();
        if (s.forced) {
            lock.unlock();
            waitForAbandoned(600000);
        }
        return false;
    }
}

bool Worker::anyAbandoned()
{
    std::lock_guard lock(g_abandonedMutex);
    return g_abandoned > 0;
}

bool Worker::waitForAbandoned(int timeoutMs)
{
    std::unique_lock lock(g_abandonedMutex);
    return g_abandonedDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return g_abandoned == 0; });
}

void giveUpThisCall()
{
    detail::WorkerState *s = detail::t_current;
    if (!s)
        return;
    std::unique_lock lock(s->mutex);
    s->forced = true;
    s->changed.notify_all();
    s->changed.wait(lock, [s] { return s->abandoned.load(); });
}

bool givenUpCallInside()
{
    return Worker::anyAbandoned();
}

bool waitForGivenUpCalls(int timeoutMs)
{
    return Worker::waitForAbandoned(timeoutMs);
}

} // namespace toolkit::device
