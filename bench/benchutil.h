#pragma once

// Small helpers shared by the benchmarks. Every figure they report comes
// from fresh processes: the benchmark runs itself (or the yardstick) as a
// child per run, so that no run reuses memory an earlier one faulted in.
// Each ratio is taken pair by pair: run i of the program and run i of the
// yardstick back to back (which of the two goes first alternates), one
// ratio per pair, and the benchmark reports the spread of those ratios.
// A run that fails fails the benchmark: it prints no figure.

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
#include <thread>
#include <vector>

#include <spawn.h>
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
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Least, median and greatest of a figure's values.
struct Spread
{
    double min = 0, median = 0, max = 0;
};

inline Spread spread(const std::vector<double> &v)
{
    if (v.empty())
        return {};
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return { *lo, bench::median(v), *hi };
}

// "1.23 (1.10-1.41)": the median with the least and the greatest value.
inline QString format(const Spread &s, double scale = 1, int decimals = 2)
{
    return QStringLiteral("%1 (%2-%3)")
        .arg(s.median * scale, 0, 'f', decimals)
        .arg(s.min * scale, 0, 'f', decimals)
        .arg(s.max * scale, 0, 'f', decimals);
}

// A figure's goal beside it: "goal <= 0.50: met" or "goal <= 0.50: not met".
// A goal not met is a figure, not a failure of the benchmark.
inline QString goal(double value, double limit)
{
    return QStringLiteral("goal <= %1: %2").arg(limit, 0, 'f', 2).arg(value <= limit ? "met" : "not met");
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The whole of bytes written and synced to disk, so that no writeback of
// a file laid out for a run falls inside the run's time.
inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush())
        return false;
    return ::fsync(f.handle()) == 0;
}

// The machine's state beside the figures: the machines are shared, and a
// figure taken under load or with another huge-page mode is another figure.
inline QString machine(const char *when)
{
    const QList<QByteArray> load = readFile(QStringLiteral("/proc/loadavg")).split(' ');
    const QByteArray thp = readFile(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled")).trimmed();
    const qsizetype open = thp.indexOf('['), close = thp.indexOf(']');
    const QByteArray mode = open >= 0 && close > open ? thp.mid(open + 1, close - open - 1) : QByteArray("unknown");
    return QStringLiteral("machine %6: load average %1 %2 %3 (1, 5, 15 min), %4 cores; transparent huge pages: %5")
        .arg(QString::fromLatin1(load.value(0, "?")), QString::fromLatin1(load.value(1, "?")),
            QString::fromLatin1(load.value(2, "?")))
        .arg(std::thread::hardware_concurrency())
        .arg(QString::fromLatin1(mode), QLatin1String(when));
}

inline void printMachine(const char *when)
{
    std::printf("%s\n", qPrintable(machine(when)));
    std::fflush(stdout);
}

// One fresh process: its wall time from start to reaping and what it
// printed; its error output goes to ours. Its peak memory is not taken from
// the kernel's accounting of the child (ru_maxrss): a child started by fork
// or vfork inherits the parent's high-water mark, and the parent holds the
// files it lays out. A child reports its own (peakResident()).
struct ProcessRun
{
    bool ok = false;
    int status = -1; // exit code, or -signal
    double wall = 0;
    QByteArray output;
};

// environment: "NAME=value" entries that replace or add to ours.
inline ProcessRun runProcess(const QString &program, const QStringList &args, const QStringList &environment = {})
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
    std::vector<QByteArray> envStorage;
    for (const QString &e : environment)
        envStorage.push_back(e.toLocal8Bit());
    std::vector<char *> envp;
    for (char **e = environ; *e; ++e) {
        const QByteArray entry(*e);
        const QByteArray name = entry.left(entry.indexOf('=') + 1);
        if (std::none_of(envStorage.begin(), envStorage.end(), [&](const QByteArray &o) { return o.startsWith(name); }))
            envp.push_back(*e);
    }
    for (QByteArray &e : envStorage)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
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
    if (waitpid(pid, &status, 0) != pid)
        return r;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// Runs a command to its end (a generator); false when it could not run or failed.
inline bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    if (!p.waitForFinished(-1))
        return false;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The yardstick: libxml2's streaming parse of the same file(s), every byte
// checked, in a process of its own.
inline ProcessRun yardstick(const QStringList &files)
{
    return runProcess(QStringLiteral("xmllint"), QStringList { QStringLiteral("--stream"), QStringLiteral("--noout") } + files);
}

// This benchmark again, as a child in one of its modes.
inline ProcessRun child(const QStringList &args, const QStringList &environment = {})
{
    return runProcess(QCoreApplication::applicationFilePath(), args, environment);
}

// Says which run failed and how; the benchmark then stops without figures.
inline bool failed(const ProcessRun &r, const char *what, int run)
{
    if (r.ok)
        return false;
    std::fprintf(stderr, "bench: run %d of %s failed (%s %d)%s%s; no figures\n", run + 1, what,
        r.status < 0 ? "signal" : "exit code", r.status < 0 ? -r.status : r.status, r.output.isEmpty() ? "" : ": ",
        r.output.trimmed().constData());
    return true;
}

// Runs a pair back to back, the yardstick first in even runs and second in
// odd ones, so that a drift of the machine does not always favour one side.
inline void pair(int run, const std::function<void()> &yard, const std::function<void()> &program)
{
    if (run % 2 == 0) {
        yard();
        program();
    } else {
        program();
        yard();
    }
}

// The numbers a child printed on its last line; empty when it printed none.
inline std::vector<double> numbers(const QByteArray &output)
{
    std::vector<double> v;
    const QList<QByteArray> lines = output.trimmed().split('\n');
    for (const QByteArray &f : lines.last().split(' ')) {
        bool ok = false;
        const double d = f.toDouble(&ok);
        if (!f.isEmpty() && ok)
            v.push_back(d);
    }
    return v;
}

// This process's peak resident memory so far in bytes (VmHWM): the mark of
// its own image, begun afresh at its exec.
inline double peakResident()
{
    for (const QByteArray &line : readFile(QStringLiteral("/proc/self/status")).split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() * 1024.0;
    return 0;
}

// The values of several figures over the runs, one value per run.
class Series
{
public:
    void add(const char *name, double value) { m_values[name].push_back(value); }
    Spread spread(const char *name) const
    {
        const auto it = m_values.find(name);
        return it == m_values.end() ? Spread {} : bench::spread(it->second);
    }
    double median(const char *name) const { return spread(name).median; }

private:
    std::map<std::string, std::vector<double>> m_values;
};

} // namespace bench
