#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

#include <sys/stat.h>

// The runs' own files in the exchange folder and beside the settings file.
// Every call goes through the toolkit's table of file-system calls, so that a
// test can fail any one of them; and only "no such file or folder" is ever
// an absence: any other error of a look, an open or a read is a failure that
// the caller must not take for "not there".
namespace sincronizador {

// What a look at a desktop file found.
struct DesktopLook
{
    enum class Kind { Found, Absent, Failed };
    Kind kind = Kind::Failed;
    int error = 0; // the system's error number of a failure or an absence
    struct stat st = {};

    bool found() const { return kind == Kind::Found; }
    bool absent() const { return kind == Kind::Absent; }
    bool failed() const { return kind == Kind::Failed; }
    // A regular file stands there.
    bool isFile() const { return found() && S_ISREG(st.st_mode); }
};

// The file's status, its links followed.
DesktopLook lookAtDesktopFile(const QString &path);

// The system's message for an error number, for the user.
QString systemReason(int error);
// "<path>: <reason>", the form every failure on a desktop file is told in.
QString reasonFor(const QString &path, int error);

// Deletes a desktop file when the scope it guards ends, however it ends.
class DeleteOnExit final
{
public:
    explicit DeleteOnExit(QString path)
        : m_path(std::move(path))
    {
    }
    ~DeleteOnExit();
    DeleteOnExit(const DeleteOnExit &) = delete;
    DeleteOnExit &operator=(const DeleteOnExit &) = delete;

private:
    QString m_path;
};

// Deletes a desktop file. True when it is gone, also when it was not there;
// false, with the reason in *why, when it may still be there.
bool deleteDesktopFile(const QString &path, QString *why = nullptr);

// Puts the complete file from in the place of to, in one step (both in one
// folder); the new file keeps the permission bits of the one it replaces.
// False on failure, with the reason in *why.
bool replaceDesktopFile(const QString &from, const QString &to, QString *why = nullptr);

// The whole of a small desktop file (a journal). None when it cannot be read:
// *look then tells an absence from a failure, and *why says why.
std::optional<QByteArray> readDesktopFile(const QString &path, DesktopLook *look = nullptr, QString *why = nullptr);

// A digest of a file's bytes (BLAKE2b, 256 bits), in hexadecimal; empty when
// it cannot be read, with the reason in *why. It tells one file's contents
// from another's, nothing more.
QByteArray digestOf(const QString &path, QString *why = nullptr);

// Which file stands at path, as "device:inode:size:modification time" (the
// time in nanoseconds); empty when none can be read. A rename keeps it, a
// rewrite changes it. (What the former version's journal recorded.)
QString fileIdentity(const QString &path);
// The same of the file a look found.
QString fileIdentity(const struct stat &st);

// Which file stands at path as "device:inode": a rename keeps it, and so
// does a rewrite in place; a file copied or written anew and renamed over it
// has another.
QString fileIdentityOf(const struct stat &st);

// The partial files the toolkit's atomic writer leaves behind when its
// process is killed in a write: "<file>.XXXXXX.tmp", XXXXXX six letters or
// digits. file: a pattern for the names of the files written.
QRegularExpression partialWrites(const QString &file, QRegularExpression::PatternOptions options = {});

// The names of a desktop folder's entries that match; none when the folder
// cannot be read (or is cut short), *failed then set.
QStringList desktopFilesIn(const QString &folder, const QRegularExpression &names, bool *failed = nullptr);

// Removes from a desktop folder the files whose names match; the names removed.
QStringList removeDesktopFiles(const QString &folder, const QRegularExpression &names);

// Copies source to target, failing when target exists (also one that appears
// meanwhile): the target is made whole or not at all. False on any failure,
// with the reason in *why.
bool copyWithoutReplace(const QString &source, const QString &target, QString *why = nullptr);

} // namespace sincronizador
