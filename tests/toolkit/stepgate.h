#pragma once

#include "toolkit/device/link.h"
#include "toolkit/device/mountedfolderlink.h"

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testsupport {

// A mount that answers one call only late: the mounted-folder link's worker
// is held just before one step (a copy's final sync, a rename, a delete) on a
// path holding part, the n-th time it gets there, until letGo(). Then the
// step goes on as the mount would carry it out at last.
class StepGate
{
public:
    using Step = toolkit::device::MountedFolderLink::Step;

    StepGate(Step step, QByteArray part, int n = 1)
    {
        toolkit::device::MountedFolderLink::setStepHook(
            [this, step, part = std::move(part), n](Step at, const QByteArray &path) {
                if (at != step || !path.contains(part))
                    return;
                std::unique_lock lock(m_mutex);
                if (++m_seen != n)
                    return;
                m_held = true;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_letGo; });
                m_held = false;
                m_passed = true;
                m_changed.notify_all();
            });
    }

    ~StepGate()
    {
        letGo();
        toolkit::device::waitForGivenUpCalls(60000);
        toolkit::device::MountedFolderLink::setStepHook({});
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
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_letGo = false;
    bool m_passed = false;
    int m_seen = 0;
};

} // namespace testsupport
