#pragma once

#include "toolkit/device/link.h"

#include <memory>

// The handheld link over the handheld's file system mounted as a folder on
// the desktop (USB mass storage, MTP, sshfs, NFS). Handheld paths such as
// "\Storage\Tavelmond\Emblocamento\x.xml" resolve below that folder, each
// component matched without regard to case as the handheld's file system does;
// no component may be "." or "..", and links inside the mount are not
// followed, so no path reaches outside the mount.
//
// A missing, unnamed or empty mount folder is a handheld that is not there (an
// unplugged device leaves its mount point behind, empty).
//
// Every file-system call runs on a worker thread; the caller waits at most the
// operation's time-out for each answer. A copy writes its target under a
// temporary name in the target's folder and renames it only once every byte is
// on disk, and only while its caller still waits: an operation given up takes
// no further step. While a call given up is still inside the mount, every
// operation answers false at once (see givenUpCallInside()).
namespace toolkit::device {

class CopyProgress;

class MountedFolderLink final : public Link
{
public:
    // progress: the block copies' window; none given: the link shows its own.
    explicit MountedFolderLink(QString mountFolder, Timeouts timeouts = {}, CopyProgress *progress = nullptr);
    ~MountedFolderLink() override;

    bool connect() override;
    DeviceInfo deviceInfo() override;
    void disconnect() override;
    bool findFiles(const FindRequest &request, QList<FileInfo> &files) override;
    bool copyOnDevice(const QString &source, const QString &target) override;
    bool deleteOnDevice(const QString &path) override;
    bool moveOnDevice(const QString &source, const QString &target, Overwrite overwrite = Overwrite::Yes) override;
    bool copyToDesktop(const QString &deviceSource, const QString &desktopTarget) override;
    bool copyFromDesktop(
        const QString &desktopSource, const QString &deviceTarget, Overwrite overwrite = Overwrite::Yes) override;
    Answer lastAnswer() const override;
    QString lastReason() const override;

    // The block copies move files in blocks of this many bytes.
    static constexpr int blockSize = 16384;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace toolkit::device
