#pragma once

// The ways a file write really fails, for tests: a small file system that is
// full (a tmpfs mounted for the test, filled up to a chosen point) and a
// file-size limit (RLIMIT_FSIZE with SIGXFSZ ignored, in a child process).
// Each is placed at the first byte of the new file, in its middle or at its
// last block.

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

#include <functional>
#include <ostream>

namespace testsupport {

enum class WriteFault { FullDisk, FileSizeLimit };
enum class FailAt { FirstByte, Middle, LastBlock };

struct WriteFaultCase
{
    WriteFault fault;
    FailAt at;
};

// All six rows, for INSTANTIATE_TEST_SUITE_P.
QList<WriteFaultCase> allWriteFaults();
std::string writeFaultName(const WriteFaultCase &c); // a test name part: "FullDisk_Middle"
std::ostream &operator<<(std::ostream &out, const WriteFaultCase &c);

// A tmpfs of `size` bytes mounted on `folder` (which must exist and may not
// be in use) for the object's life. Mounting needs root; where it cannot be
// done, mounted() is false and why() says so (the test is then skipped).
class SmallFileSystem
{
public:
    explicit SmallFileSystem(QString folder, qint64 size = 512 * 1024);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool mounted() const { return m_mounted; }
    const QString &why() const { return m_why; }

    // Fills the file system with a filler file so that `pages` whole pages
    // stay free: a new file of more than that many pages meets a full disk
    // at its byte number pages * 4096. Returns false when it could not.
    bool leaveFreePages(qint64 pages);
    void removeFiller();

private:
    QString m_folder;
    QString m_filler;
    QString m_why;
    bool m_mounted = false;
};

constexpr qint64 pageSize = 4096;

// The free pages that make a new file of `size` bytes fail at `at`.
qint64 freePagesFor(FailAt at, qint64 size);
// The file-size limit that makes a new file of `size` bytes fail at `at`.
qint64 sizeLimitFor(FailAt at, qint64 size);

// Runs fn in a forked child whose file size is limited to `limit` bytes,
// SIGXFSZ ignored. The child's result: its exit code is 0 when fn returned
// true; what fn writes into `message` comes back in *message.
// Only for code that needs no running event loop (the toolkit's writer).
bool runWithFileSizeLimit(qint64 limit, const std::function<bool(QString &message)> &fn, QString *message);

// For GUI code, where a fork would copy a running event loop: runs this
// very test binary again as a child process with only `testName` selected
// (disabled tests included, so a child-only test can be named DISABLED_...)
// and `env` ("NAME=value" items) added; returns true when the child ran that
// test and it passed; its output comes back in *output.
bool runTestInChild(const QString &testName, const QStringList &env, QString *output);

// In the process itself: limit the size of every file it writes (SIGXFSZ
// ignored, so the write fails instead of the process), and lift it again.
void setFileSizeLimit(qint64 limit);
void liftFileSizeLimit();

// The names in a folder other than `keep`: a temporary left behind shows here.
QStringList strayFiles(const QString &folder, const QStringList &keep);

} // namespace testsupport
