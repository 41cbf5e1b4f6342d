#pragma once

// Small helpers shared by the benchmarks. Every figure they report comes
// from fresh processes: the benchmark runs itself (or the yardstick) as a
// child per run, so that no run reuses memory an earlier one faulted in, and
// takes the median of the runs.

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace bench {

inline double seconds(const std::function<void()> &f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs a command to its end; false when it could not run or failed.
inline bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    if (!p.waitForFinished(-1))
        return false;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// One fresh process: its wall time from start to reaping, its peak resident
// memory (the kernel's accounting, VmHWM at its end) and what it printed.
struct ProcessRun
{
    bool ok = false;
    double wall = 0;
    double peakBytes = 0;
    QByteArray output;
};

inline ProcessRun runProcess(const QString &program, const QStringList &args)
{
    ProcessRun r;
    int out[2];
    if (pipe(out) != 0)
        return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<QByteArray> storage { QFile::encodeName(program) };
    for (const QString &a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return r;
    }
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        r.output.append(buffer, n);
    close(out[0]);
    int status = 0;
    struct rusage usage
    {
    };
    if (wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.peakBytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// The yardstick: libxml2's streaming parse of the same file, every byte
// checked, in a process of its own.
inline ProcessRun yardstick(const QString &file)
{
    return runProcess(QStringLiteral("xmllint"), { QStringLiteral("--stream"), QStringLiteral("--noout"), file });
}

// This benchmark again, as a child in one of its modes.
inline ProcessRun child(const QStringList &args)
{
    return runProcess(QCoreApplication::applicationFilePath(), args);
}

// The numbers a child printed on its last line.
inline std::vector<double> numbers(const QByteArray &output)
{
    std::vector<double> v;
    const QList<QByteArray> lines = output.trimmed().split('\n');
    for (const QByteArray &f : lines.last().split(' '))
        if (!f.isEmpty())
            v.push_back(f.toDouble());
    return v;
}

// A line of /proc/self/status in bytes ("VmRSS", "VmHWM").
inline double statusBytes(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(line.indexOf(':') + 1).trimmed().split(' ').first().toDouble() * 1024.0;
    return 0;
}

// Medians of what several fresh runs gave, taken figure by figure.
class Series
{
public:
    void add(const char *name, double value) { m_values[name].push_back(value); }
    double median(const char *name) const
    {
        const auto it = m_values.find(name);
        return it == m_values.end() ? 0 : bench::median(it->second);
    }
    std::pair<double, double> range(const char *name) const
    {
        const auto it = m_values.find(name);
        if (it == m_values.end() || it->second.empty())
            return { 0, 0 };
        const auto [lo, hi] = std::minmax_element(it->second.begin(), it->second.end());
        return { *lo, *hi };
    }

private:
    std::map<std::string, std::vector<double>> m_values;
};

} // namespace bench
