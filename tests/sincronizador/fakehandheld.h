#pragma once

#include "toolkit/device/link.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <optional>

namespace testsupport {

// A handheld in memory behind the link: files by handheld path (case ignored,
// as on the handheld), a program whose file is in use, and per operation a
// script of results that replace the real outcome of the next calls.
class FakeHandheld final : public toolkit::device::Link
{
public:
    enum class Op {
        Connect,
        DeviceInfo,
        Disconnect,
        Find,
        CopyOnDevice,
        DeleteOnDevice,
        MoveOnDevice,
        CopyToDesktop,
        CopyFromDesktop
    };

    struct Call
    {
        Op op;
        QString first; // source, path or folder
        QString second; // target
        toolkit::device::FindRequest request; // for Find
    };

    // The handheld as it stands.
    bool plugged = true;
    void putFile(const QString &path, const QByteArray &bytes = QByteArrayLiteral("MZ"));
    bool hasFile(const QString &path) const;
    QByteArray file(const QString &path) const;
    void removeFolder(const QString &folder); // with everything below it
    void setInUse(const QString &path) { m_inUse.insert(path.toLower()); }
    // The storage volume decides the program folders.
    void setStorageVolume(bool present);

    // The next calls of op answer these results in turn; nullopt lets a call
    // do what the handheld would. A scripted false changes nothing.
    void script(Op op, std::initializer_list<std::optional<bool>> results);
    // Runs before each operation (e.g. to pull the handheld's folder away).
    std::function<void(const Call &)> onCall;
    // Thrown from the next call of this operation, as a broken link might.
    std::optional<Op> throwOn;

    QList<Call> calls;
    QList<Op> ops() const;

    bool connect() override;
    toolkit::device::DeviceInfo deviceInfo() override;
    void disconnect() override;
    bool findFiles(const toolkit::device::FindRequest &request, QList<toolkit::device::FileInfo> &files) override;
    bool copyOnDevice(const QString &source, const QString &target) override;
    bool deleteOnDevice(const QString &path) override;
    bool moveOnDevice(const QString &source, const QString &target, toolkit::device::Overwrite overwrite) override;
    bool copyToDesktop(const QString &deviceSource, const QString &desktopTarget) override;
    bool copyFromDesktop(
        const QString &desktopSource, const QString &deviceTarget, toolkit::device::Overwrite overwrite) override;
    // A scripted false is a failure; the handheld's own no (a file missing,
    // in use or in the way) is a refusal.
    toolkit::device::Answer lastAnswer() const override { return m_last; }
    // A scripted false's is the system's message for an I/O error (EIO); a
    // refusal's says what the handheld refused.
    QString lastReason() const override { return m_reason; }

private:
    struct Entry
    {
        QString path; // as written when it was made
        QByteArray bytes;
    };

    // Records the call; a scripted result, when there is one.
    std::optional<bool> enter(Call call);
    // enter(), its scripted result kept as the last answer.
    std::optional<bool> scripted(Call call);

    std::map<QString, Entry> m_files; // by lower-case path
    QSet<QString> m_inUse;
    std::map<Op, std::deque<std::optional<bool>>> m_script;
    toolkit::device::Answer m_last = toolkit::device::Answer::Done;
    QString m_reason;
    // The answer of a call the handheld made itself; a refusal's reason.
    bool own(bool done, const QString &refused = QString())
    {
        m_last = done ? toolkit::device::Answer::Done : toolkit::device::Answer::Refused;
        m_reason = done ? QString() : refused;
        return done;
    }
    // Why a call the handheld refuses is refused: not plugged, the file
    // missing, or one in the way.
    QString refusal(const QString &source, const QString &target = QString()) const;
};

} // namespace testsupport
