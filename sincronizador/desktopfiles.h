#pragma once

#include <QString>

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

// Copies source to target, failing when target exists (also one that appears
// meanwhile): the target is made whole or not at all. False on any failure.
bool copyWithoutReplace(const QString &source, const QString &target);

} // namespace sincronizador
