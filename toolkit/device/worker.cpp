#include "toolkit/device/worker.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace toolkit::device {

namespace {

// Abandoned threads still inside a call, across all workers.
std::mutex g_abandonedMutex;
std::condition_variable g_abandonedDone;
int g_abandoned = 0;

} // namespace

struct Worker::State
{
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> pending; // at most one task: the caller waits for each
    bool stop = false;
    bool abandoned = false;
    std::uint64_t answers = 0; // counts Answered calls and the task's end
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

Worker::Worker()
    : m_state(std::make_shared<State>())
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

bool Worker::run(std::function<void(const Answered &)> task, int timeoutMs, std::shared_ptr<void> *keep)
{
    if (m_abandoned)
        return false;
    State &s = *m_state;
    std::weak_ptr<State> weak = m_state;
    Answered answered = [weak] {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            ++state->answers;
            state->changed.notify_all();
        }
    };

    std::unique_lock lock(s.mutex);
    s.finished = false;
    s.pending = [task = std::move(task), answered] { task(answered); };
    s.changed.notify_all();

    const auto silence = std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::uint64_t seen = s.answers;
    while (!s.finished) {
        if (s.changed.wait_for(lock, silence, [&] { return s.finished || s.answers != seen; })) {
            seen = s.answers;
            continue;
        }
        // Silent for the whole time-out: give up and leave the thread to its call.
        s.abandoned = true;
        if (keep)
            s.left = std::move(*keep);
        m_abandoned = true;
        std::lock_guard g(g_abandonedMutex);
        ++g_abandoned;
        return false;
    }
    return true;
}

bool Worker::waitForAbandoned(int timeoutMs)
{
    std::unique_lock lock(g_abandonedMutex);
    return g_abandonedDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return g_abandoned == 0; });
}

} // namespace toolkit::device
