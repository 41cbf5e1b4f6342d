#pragma once

#include <QByteArray>
#include <QList>

#include <functional>
#include <mutex>

// A handheld mount that misbehaves one call at a time, below the handheld
// link: while a MountCalls lives, every file-system call the link and the
// atomic writer make goes through it. It counts the calls on paths below the
// mount folder (those on the desktop's own files pass untouched) and gives the
// chosen one its fault: an I/O error, a folder listing cut short, a full disk
// for a write, or, for a rename, a link or an unlink, an answer so late that
// the caller has given the call up when it lands.
namespace testsupport {

enum class MountFault {
    None,
    Error, // fails with EIO; a close or closedir releases its handle all the same
    CutShort, // a folder's listing ends with EIO
    Full, // a write fails with ENOSPC
    Late, // the caller gives the call up first, then it is carried out
    AnswerLost, // a rename, link or unlink is carried out, and answers EIO (a share that lost the answer)
};

const char *mountFaultName(MountFault fault);

struct MountCall
{
    int n = 0; // from 1, in the order the calls were made
    QByteArray function;
    QByteArray path; // for a call on a handle, the path it was opened on
};

class MountCalls
{
public:
    // mount: the folder the handheld is mounted at (absolute).
    explicit MountCalls(QByteArray mount);
    // folders: each counts the paths equal to it or below it (absolute);
    // prefixes: each counts the paths that start with it, as
    // "<folder>/sincronizador." does for the files beside the settings file.
    MountCalls(QList<QByteArray> folders, QList<QByteArray> prefixes);
    ~MountCalls();
    MountCalls(const MountCalls &) = delete;
    MountCalls &operator=(const MountCalls &) = delete;

    // The n-th call below the mount from now on (from 1) gets fault; the
    // count and the record start again.
    void inject(int n, MountFault fault);
    // Just before the n-th counted call from now on (from 1) goes on, act runs
    // (its own file calls are not counted): something else changing the mount
    // at that very call.
    void actAt(int n, std::function<void()> act);
    // Counts and records from zero, with no fault.
    void restart() { inject(0, MountFault::None); }

    int count() const;
    QList<MountCall> calls() const;
    // Whether the planned fault has been given.
    bool given() const;

    // The faults a call of this function can meet.
    static QList<MountFault> faultsFor(const QByteArray &function);
    // The same without a late answer: for the desktop's own files, whose calls
    // a run makes on its own thread and never gives up.
    static QList<MountFault> faultsWithoutLateFor(const QByteArray &function);

private:
    friend struct MountCallsAccess;
    // A call below the mount: counted, recorded, and its fault, if it is the one.
    MountFault enter(const char *function, const QByteArray &path);
    bool below(const char *path) const;
    QByteArray pathOf(int fd) const;

    const QList<QByteArray> m_roots;
    const QList<QByteArray> m_prefixes;
    mutable std::mutex m_mutex;
    int m_count = 0;
    int m_at = 0;
    MountFault m_fault = MountFault::None;
    bool m_given = false;
    int m_actAt = 0;
    std::function<void()> m_act;
    QList<MountCall> m_calls;
    QList<QPair<int, QByteArray>> m_fds; // handles opened below the mount
    QList<QPair<void *, int>> m_folders; // their listings and the handle of each
};

} // namespace testsupport
