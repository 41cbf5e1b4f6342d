#include "toolkit/device/worker.h"

#include "toolkit/device/link.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace toolkit::device {

namespace {

// Abandoned threads still inside a call, across all workers.
std::mutex g_abandonedMutex;
std::condition_variable g_abandonedDone;
int g_abandoned = 0;

} // namespace

namespace detail {

struct WorkerState
{
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> pending; // at most one task: the caller waits for each
    bool stop = false;
    std::atomic<bool> abandoned = false;
    std::uint64_t answers = 0; // counts Answered calls and the task's end
    std::vector<std::int64_t> reports; // figures the caller has not taken yet
    bool finished = false; // the current task has ended
    std::shared_ptr<void> left; // what the caller handed over when it gave up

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
            task();
            task = nullptr; // releases what the task holds here, not on the caller's thread
            lock.lock();
            finished = true;
            ++answers;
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
    if (auto state = m_state.lock()) {
        std::lock_guard lock(state->mutex);
        ++state->answers;
        state->changed.notify_all();
    }
}

void Answered::report(std::int64_t figure) const
{
    if (auto state = m_state.lock()) {
        std::lock_guard lock(state->mutex);
        ++state->answers;
        if (!state->abandoned)
            state->reports.push_back(figure);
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

    const auto silence = std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::uint64_t seen = s.answers;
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
            seen = s.answers;
            continue;
        }
        if (s.finished)
            return true;
        if (s.changed.wait_for(
                lock, silence, [&] { return s.finished || s.answers != seen || !s.reports.empty(); })) {
            seen = s.answers;
            continue;
        }
        // Silent for the whole time-out: give up and leave the thread to its call.
        s.abandoned = true;
        s.reports.clear();
        if (keep)
            s.left = std::move(*keep);
        m_abandoned = true;
        std::lock_guard g(g_abandonedMutex);
        ++g_abandoned;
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

bool givenUpCallInside()
{
    return Worker::anyAbandoned();
}

bool waitForGivenUpCalls(int timeoutMs)
{
    return Worker::waitForAbandoned(timeoutMs);
}

} // namespace toolkit::device
