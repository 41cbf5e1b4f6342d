#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A handheld will not delete the executable of a running program. Through a
// mounted folder (MTP above all) that lock cannot be seen, so each collector
// keeps a marker file beside its executable ("<program file>.running") and
// renews it every markerRefreshMs while it runs: its time stamp, and its
// content, the time of the renewal; the handheld link refuses to delete a
// program file whose marker is fresh by either. A collector that dies cannot
// remove its marker, but the marker stops being renewed and goes stale by
// itself after markerStaleMs.
//
// The content is there because a mount may report a time stamp long after it
// changed (sshfs keeps a file's status for up to 20 s) while it reads the
// file's bytes as they are, and because FAT keeps its stamps in local time in
// 2-second steps; the content is milliseconds since the epoch, whatever zone.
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

// The marker's content for a renewal at msecs since the epoch: always
// markerContentSize bytes, so that each renewal is one write over the last at
// the same size (a mount that keeps a file's size for a while still reads the
// whole of it).
inline constexpr int markerContentSize = 20;

inline QByteArray markerContentFor(std::int64_t msecsSinceEpoch)
{
    char text[markerContentSize + 1];
    std::snprintf(text, sizeof text, "%019lld\n", static_cast<long long>(msecsSinceEpoch));
    return QByteArray(text, markerContentSize);
}

// The renewal's time a marker's content holds; none for an empty content or
// one that is not such a time (a marker of an older collector, or not whole).
inline std::optional<std::int64_t> markerTimeOf(const QByteArray &content)
{
    bool ok = false;
    const qlonglong msecs = content.trimmed().toLongLong(&ok);
    if (!ok || msecs <= 0)
        return std::nullopt;
    return msecs;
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

    // Creates the marker when it is missing (someone removed it), writes the
    // time of now into it and sets its time stamps to now. Never truncated
    // first: a reader never finds it empty between two renewals. A failure
    // only makes the program look not running.
    void touch()
    {
        const int fd = ::open(m_path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
            return;
        const auto now
            = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
        const QByteArray content = markerContentFor(now);
        struct stat st;
        if (::pwrite(fd, content.constData(), static_cast<size_t>(content.size()), 0) == content.size()
            && ::fstat(fd, &st) == 0 && st.st_size > content.size()) {
            // Longer (not written by a marker): cut to the renewal's time,
            // which stands first even where the cut fails.
            const int cut = ::ftruncate(fd, content.size());
            static_cast<void>(cut);
        }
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
