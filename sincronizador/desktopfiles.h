#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <utility>

// The runs' own files in the exchange folder.
namespace sincronizador {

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

// Deletes a desktop file if it exists; a failure is not reported.
void deleteDesktopFile(const QString &path);

// Puts the complete file from in the place of to, in one step (both in one
// folder); the new file keeps the permission bits of the one it replaces.
// False on failure, to then as it was.
bool replaceDesktopFile(const QString &from, const QString &to);

// A digest of a file's bytes (BLAKE2b, 256 bits), in hexadecimal; empty when
// it cannot be read. It tells one file's contents from another's, nothing more.
QByteArray digestOf(const QString &path);

// Which file stands at path, as "device:inode:size:modification time" (the
// time in nanoseconds); empty when none. A rename keeps it, a rewrite changes it.
QString fileIdentity(const QString &path);

// The partial files the toolkit's atomic writer leaves behind when its
// process is killed in a write: "<file>.XXXXXX.tmp", XXXXXX six letters or
// digits. file: a pattern for the names of the files written.
QRegularExpression partialWrites(const QString &file, QRegularExpression::PatternOptions options = {});

// Removes from a desktop folder the files whose names match; the names removed.
QStringList removeDesktopFiles(const QString &folder, const QRegularExpression &names);

// Copies source to target, failing when target exists (also one that appears
// meanwhile): the target is made whole or not at all. False on any failure,
// with why, when given, naming the file and the system's reason.
bool copyWithoutReplace(const QString &source, const QString &target, QString *why = nullptr);

} // namespace sincronizador
