/*
 * Wraps another link and, for each operation, counts every call; the call whose number matches the
 * planned one is failed or stalled instead of being forwarded. Every operation goes through
 * pass(), which keeps the count, clears the previous fault and records Failed or NoAnswer. While
 * that record is set, lastAnswer() and lastReason() report it in place of the wrapped link's.
 */
#include "toolkit/device/faultylink.h"

#include <cerrno>
#include <chrono>
#include <thread>

namespace toolkit::device {

FaultyLink::FaultyLink(Link &inner, Timeouts timeouts)
    : m_inner(inner)
    , m_timeouts(timeouts)
{
}

void FaultyLink::inject(Operation operation, int n, Fault fault)
{
    m_planned[index(operation)] = Planned { n, fault };
}

void FaultyLink::clear()
{
    // Only the plans are dropped: the call counts stay, so a later inject still counts from the
    // first call ever made.
    m_planned = {};
}

bool FaultyLink::pass(Operation operation)
{
    const int i = index(operation);
    // Counting starts at 1. With n = 3, the third call faults and the fourth and later pass, since
    // only equality is tested. The default n = 0 never matches, and neither does an n the count
    // has already passed.
    const int call = ++m_calls[i];
    const Planned planned = m_planned[i];
    // Cleared on every call, so a call that passes reports the wrapped link's answer rather than
    // an earlier fault.
    m_faulted.reset();
    if (planned.n != call)
        return true;
    m_faulted = planned.fault == Fault::Stall ? Answer::NoAnswer : Answer::Failed;
    if (planned.fault == Fault::Stall) {
        int wait = m_timeouts.copy;
        // Connect and DeviceInfo wait the connect time-out and FindFiles the find one; every other
        // operation waits the copy one. With the default Timeouts, a stalled Disconnect blocks
        // 5000 ms.
        if (operation == Operation::Connect || operation == Operation::DeviceInfo)
            wait = m_timeouts.connect;
        else if (operation == Operation::FindFiles)
            wait = m_timeouts.find;
        // Blocks as the real link blocks while it waits for an answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
    return false;
}

bool FaultyLink::connect()
{
    // The && short-circuits, so a faulted call never reaches the wrapped link.
    return pass(Operation::Connect) && m_inner.connect();
}

DeviceInfo FaultyLink::deviceInfo()
{
    return pass(Operation::DeviceInfo) ? m_inner.deviceInfo() : DeviceInfo {};
}

void FaultyLink::disconnect()
{
    if (pass(Operation::Disconnect))
        m_inner.disconnect();
}

bool FaultyLink::findFiles(const FindRequest &request, QList<FileInfo> &files)
{
    if (pass(Operation::FindFiles))
        return m_inner.findFiles(request, files);
    // Emptied so that a faulted listing is never taken for the folder's contents.
    files.clear();
    return false;
}

bool FaultyLink::copyOnDevice(const QString &source, const QString &target)
{
    return pass(Operation::CopyOnDevice) && m_inner.copyOnDevice(source, target);
}

bool FaultyLink::deleteOnDevice(const QString &path)
{
    return pass(Operation::DeleteOnDevice) && m_inner.deleteOnDevice(path);
}

bool FaultyLink::moveOnDevice(const QString &source, const QString &target, Overwrite overwrite)
{
    return pass(Operation::MoveOnDevice) && m_inner.moveOnDevice(source, target, overwrite);
}

bool FaultyLink::copyToDesktop(const QString &deviceSource, const QString &desktopTarget)
{
    return pass(Operation::CopyToDesktop) && m_inner.copyToDesktop(deviceSource, desktopTarget);
}

bool FaultyLink::copyFromDesktop(const QString &desktopSource, const QString &deviceTarget, Overwrite overwrite)
{
    return pass(Operation::CopyFromDesktop) && m_inner.copyFromDesktop(desktopSource, deviceTarget, overwrite);
}

Answer FaultyLink::lastAnswer() const
{
    return m_faulted ? *m_faulted : m_inner.lastAnswer();
}

QString FaultyLink::lastReason() const
{
    if (!m_faulted)
        return m_inner.lastReason();
    return *m_faulted == Answer::NoAnswer ? noAnswerReason() : systemReason(EIO);
}

} // namespace toolkit::device
