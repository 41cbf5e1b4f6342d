#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A handheld will not delete the executable of a running program. Through a
// mounted folder (MTP above all) that lock cannot be seen, so each collector
// keeps a marker file beside its executable ("<program file>.running") and
// renews its time stamp every markerRefreshMs while it runs; the handheld link
// refuses to delete a program file whose marker is fresh. A collector that dies
// cannot remove its marker, but the marker stops being renewed and goes stale
// by itself after markerStaleMs.
//
// Header-only: the collectors use it from their main.cpp and link nothing more.
namespace toolkit::device {

inline constexpr int markerRefreshMs = 2000;
inline constexpr int markerStaleMs = 3 * markerRefreshMs;
inline constexpr char markerSuffix[] = ".running";

inline QString markerPathFor(const QString &programPath)
{
    return programPath + QLatin1String(markerSuffix);
}

// Fresh: renewed less than markerStaleMs before now. A time stamp ahead of now
// (the handheld's clock a little ahead of the desktop's) counts as fresh.
inline bool markerIsFresh(std::int64_t markerMsecsSinceEpoch, std::int64_t nowMsecsSinceEpoch)
{
    return nowMsecsSinceEpoch - markerMsecsSinceEpoch < markerStaleMs;
}

// Keeps the marker of one program file for its own lifetime. The time stamp is
// renewed from a thread of its own, so a collector busy in a long load (which
// lets events through only now and then) still shows as running.
class RunningMarker final
{
public:
    explicit RunningMarker(const QString &programPath, int refreshMs = markerRefreshMs)
        : m_path(QFile::encodeName(markerPathFor(programPath)))
        , m_refreshMs(refreshMs)
    {
        touch();
        m_thread = std::thread([this] { run(); });
    }

    ~RunningMarker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
        ::unlink(m_path.constData());
    }

    RunningMarker(const RunningMarker &) = delete;
    RunningMarker &operator=(const RunningMarker &) = delete;

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(m_refreshMs), [this] { return m_stop; }))
            touch();
    }

    // Creates the marker when it is missing (someone removed it) and sets its
    // time stamps to now. A failure only makes the program look not running.
    void touch()
    {
        const int fd = ::open(m_path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
            return;
        ::futimens(fd, nullptr);
        ::close(fd);
    }

    QByteArray m_path;
    int m_refreshMs;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace toolkit::device
