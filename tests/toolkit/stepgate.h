#pragma once

#include "toolkit/core/filestep.h"
#include "toolkit/device/link.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testsupport {

// A mount that answers one call only late: the thread that makes one step (a
// copy's final sync, a rename, a delete) on a path holding part is held just
// before it, the n-th time it gets there, until letGo(). Then the step goes
// on as the mount would carry it out at last.
class StepGate
{
public:
    using Step = toolkit::FileStep;

    // Held just before the step; one gate at a time.
    StepGate(Step step, QByteArray part, int n = 1)
        : m_step(step)
        , m_part(std::move(part))
        , m_n(n)
    {
        s_gate = this;
        toolkit::setFileStepObserver(&StepGate::atStep);
    }

    ~StepGate()
    {
        letGo();
        toolkit::device::waitForGivenUpCalls(60000);
        toolkit::setFileStepObserver(nullptr);
        s_gate = nullptr;
    }

    StepGate(const StepGate &) = delete;
    StepGate &operator=(const StepGate &) = delete;

    // Whether the worker is held at the step now.
    bool held()
    {
        std::lock_guard lock(m_mutex);
        return m_held;
    }

    // Whether a held step has gone on since.
    bool passed()
    {
        std::lock_guard lock(m_mutex);
        return m_passed;
    }

    void letGo()
    {
        std::lock_guard lock(m_mutex);
        m_letGo = true;
        m_changed.notify_all();
    }

    // Lets the step go on and waits until the call it was in has returned.
    bool letGoAndWait(int timeoutMs = 60000)
    {
        letGo();
        return toolkit::device::waitForGivenUpCalls(timeoutMs);
    }

private:
    static void atStep(Step step, bool after, const char *path)
    {
        if (StepGate *gate = s_gate)
            gate->hold(step, after, path);
    }

    void hold(Step step, bool after, const char *path)
    {
        if (after || step != m_step || !QByteArray(path).contains(m_part))
            return;
        std::unique_lock lock(m_mutex);
        if (++m_seen != m_n)
            return;
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_letGo; });
        m_held = false;
        m_passed = true;
        m_changed.notify_all();
    }

    static inline std::atomic<StepGate *> s_gate { nullptr };

    const Step m_step;
    const QByteArray m_part;
    const int m_n;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_letGo = false;
    bool m_passed = false;
    int m_seen = 0;
};

} // namespace testsupport
