#pragma once

#include "toolkit/device/link.h"

#include <array>
#include <optional>

// A handheld link for tests that fails or stalls any chosen call of any
// operation, for what a mounted folder cannot produce on demand. Every other
// call goes to the link it wraps.
namespace toolkit::device {

enum class Operation {
    Connect,
    DeviceInfo,
    Disconnect,
    FindFiles,
    CopyOnDevice,
    DeleteOnDevice,
    MoveOnDevice,
    CopyToDesktop,
    CopyFromDesktop,
};
inline constexpr int operationCount = 9;

class FaultyLink final : public Link
{
public:
    // A failed call has no effect and answers false (deviceInfo: no storage
    // volume; disconnect: not passed on; findFiles: no files). A stalled call
    // is one the handheld never answers: it has no effect and answers like a
    // failed one after the operation's time-out.
    enum class Fault { Fail, Stall };

    FaultyLink(Link &inner, Timeouts timeouts = {});

    // The n-th call (from 1) of operation gets the fault; one fault per operation.
    void inject(Operation operation, int n, Fault fault);
    void clear();

    // How many calls of operation have been made, faulty ones included.
    int calls(Operation operation) const { return m_calls[index(operation)]; }

    bool connect() override;
    DeviceInfo deviceInfo() override;
    void disconnect() override;
    bool findFiles(const FindRequest &request, QList<FileInfo> &files) override;
    bool copyOnDevice(const QString &source, const QString &target) override;
    bool deleteOnDevice(const QString &path) override;
    bool moveOnDevice(const QString &source, const QString &target, Overwrite overwrite = Overwrite::Yes) override;
    bool copyToDesktop(const QString &deviceSource, const QString &desktopTarget) override;
    bool copyFromDesktop(
        const QString &desktopSource, const QString &deviceTarget, Overwrite overwrite = Overwrite::Yes) override;
    // A failed call is Failed, a stalled one NoAnswer; any other is the wrapped link's.
    Answer lastAnswer() const override;
    // A failed call's is the system's message for an I/O error (EIO), a
    // stalled one's noAnswerReason(); any other is the wrapped link's.
    QString lastReason() const override;

private:
    struct Planned
    {
        int n = 0; // 0: none
        Fault fault = Fault::Fail;
    };

    static int index(Operation operation) { return static_cast<int>(operation); }
    // Counts the call; true when it is to pass, false after failing or stalling it.
    bool pass(Operation operation);

    Link &m_inner;
    Timeouts m_timeouts;
    std::array<int, operationCount> m_calls {};
    std::array<Planned, operationCount> m_planned {};
    std::optional<Answer> m_faulted; // the last call's, when it was given a fault
};

} // namespace toolkit::device
