#pragma once

#include <QString>

#include <cstddef>
#include <functional>
#include <string_view>

// Replaces a file only by a complete new one. The bytes go to a temporary
// file in the target's folder; commit() makes sure every byte handed over is
// in that file and on disk, and only then renames it over the target. Any
// failure before the rename leaves the former file byte for byte as it was
// and removes the temporary.
//
// Nothing here trusts a call's word alone: each write's count is checked, the
// file is synced and its size compared with the bytes written before the
// rename. (A buffered writer may accept bytes it later fails to flush; this
// one writes straight to the file, so a full disk or a size limit shows at
// the write that meets it.)
namespace toolkit {

class AtomicFile
{
public:
    enum class Replace {
        Existing, // the usual case: the new file takes the target's place
        Never, // fail when the target exists, even if it appears meanwhile
    };

    explicit AtomicFile(QString target);
    ~AtomicFile(); // a temporary not committed is removed
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // The new file's permission bits; by default those of the file it
    // replaces, or the usual ones for a new file. Called before open(), the
    // temporary is made with them (less the umask), so a mount that keeps no
    // modes still gives the copy no narrower one than that.
    void setPermissions(unsigned mode);

    bool open();
    bool write(const char *data, std::size_t size);
    bool write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
    // A look of the caller's own at the target just before the rename (the
    // handheld's folders ignore case, which a rename cannot see): false, with
    // the reason in *why, keeps the former file and fails the commit.
    using RenameCheck = std::function<bool(QString *why)>;
    bool commit(Replace replace = Replace::Existing, const RenameCheck &mayRename = {});
    void abort(); // removes the temporary; the target is untouched

    const QString &target() const { return m_target; }
    const QString &temporaryPath() const { return m_temporary; }
    // Why the last call failed, for the user: the path and the system's reason.
    const QString &errorString() const { return m_error; }
    // The system's error number of the last failure; 0 when it was none of the system's.
    int errorNumber() const { return m_errorNumber; }

private:
    bool fail(const QString &reason);
    bool failErrno(int error);
    void closeAndRemove();
    void startWriteBack();

    QString m_target;
    QString m_temporary;
    QString m_error;
    int m_fd = -1;
    unsigned long long m_written = 0;
    unsigned long long m_writeBackFrom = 0;
    int m_errorNumber = 0;
    unsigned m_mode = 0;
    bool m_modeSet = false;
};

// The whole of bytes into path through an AtomicFile. Throws toolkit::Error
// "Não foi possível gravar o arquivo "<path>": <reason>" on any failure.
void writeFileAtomically(const QString &path, std::string_view bytes);

} // namespace toolkit
