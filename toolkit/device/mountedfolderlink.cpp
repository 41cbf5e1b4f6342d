#include "toolkit/device/mountedfolderlink.h"

#include "toolkit/core/atomicfile.h"
#include "toolkit/core/filecalls.h"
#include "toolkit/core/filestep.h"
#include "toolkit/device/progress.h"
#include "toolkit/device/runningmarker.h"
#include "toolkit/device/worker.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace toolkit::device {

namespace {

using toolkit::fileCalls;

const QString copyCaption = QStringLiteral("Copiando arquivo...");
const QString copyLabel = QStringLiteral("Copiando o arquivo : ");
const QString storageVolume = QStringLiteral("\\Storage\\mxip_initdb.vol");

// How often connect() looks again for a handheld that is not there yet.
constexpr int connectPollMs = 100;

// The components of a handheld path, or none when one of them could leave the
// folder it names (".", "..", a NUL) — those never reach the file system.
std::optional<QStringList> pathComponents(const QString &handheldPath)
{
    QStringList parts;
    for (const QString &part : handheldPath.split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".") || part == QLatin1String("..") || part.contains(QChar(0)))
            return std::nullopt;
        parts.append(part);
    }
    return parts;
}

QByteArray childPath(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

struct Entry
{
    QByteArray name;
    struct stat st = {};
};

// Reads one folder, telling the wait of every answer. False when it cannot be read.
bool listFolder(const QByteArray &folder, std::vector<Entry> &entries, const Answered &answered)
{
    DIR *dir = fileCalls().opendir(folder.constData());
    if (!dir)
        return false;
    answered();
    while (const dirent *e = fileCalls().readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            continue;
        Entry entry { name };
        if (fileCalls().fstatat(::dirfd(dir), e->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) == 0)
            entries.push_back(std::move(entry));
        answered();
    }
    fileCalls().closedir(dir);
    return true;
}

// The handheld is there when its mount folder holds anything at all.
bool mountPresent(const QByteArray &root, const Answered &answered)
{
    if (root.isEmpty())
        return false;
    DIR *dir = fileCalls().opendir(root.constData());
    if (!dir)
        return false;
    answered();
    bool any = false;
    while (const dirent *e = fileCalls().readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            any = true;
            break;
        }
    }
    fileCalls().closedir(dir);
    return any;
}

// The entry of folder named like name without regard to case; the exact
// spelling wins, then the first in byte order, so a case-sensitive mount
// holding both "A" and "a" still gives one answer every time.
std::optional<Entry> findEntry(const QByteArray &folder, const QString &name, const Answered &answered)
{
    Entry exact { QFile::encodeName(name) };
    if (fileCalls().lstat(childPath(folder, exact.name).constData(), &exact.st) == 0) {
        answered();
        return exact;
    }
    answered();
    std::vector<Entry> entries;
    if (!listFolder(folder, entries, answered))
        return std::nullopt;
    std::optional<Entry> found;
    for (Entry &entry : entries) {
        if (QFile::decodeName(entry.name).compare(name, Qt::CaseInsensitive) == 0
            && (!found || entry.name < found->name))
            found = std::move(entry);
    }
    return found;
}

// Where a handheld path lies below the mount.
struct Resolved
{
    bool folderFound = false; // every folder on the way exists
    bool exists = false; // and so does the last component
    QByteArray path; // the entry's path, or the one a new file gets
    QByteArray name; // its last component as the folder spells it
    QByteArray folder; // the folder holding it
    struct stat st = {};
};

Resolved resolve(const QByteArray &root, const QStringList &parts, const Answered &answered)
{
    Resolved r;
    QByteArray folder = root;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const std::optional<Entry> entry = findEntry(folder, parts[i], answered);
        // Links are not followed: they could lead outside the mount.
        if (!entry || !S_ISDIR(entry->st.st_mode))
            return r;
        folder = childPath(folder, entry->name);
    }
    r.folderFound = true;
    r.folder = folder;
    if (parts.isEmpty()) {
        r.path = root;
        r.exists = fileCalls().lstat(root.constData(), &r.st) == 0;
        return r;
    }
    if (const std::optional<Entry> entry = findEntry(folder, parts.last(), answered)) {
        r.exists = true;
        r.name = entry->name;
        r.st = entry->st;
    } else {
        r.name = QFile::encodeName(parts.last());
    }
    r.path = childPath(folder, r.name);
    return r;
}

// A file name against a handheld filter: '*' any run, '?' one character,
// without regard to case; "*.*" matches every name, as on the handheld.
bool matchesFilter(QStringView name, QStringView filter)
{
    if (filter == u"*.*")
        filter = u"*";
    qsizetype n = 0, f = 0, starF = -1, starN = 0;
    auto same
        = [](QChar a, QChar b) { return QStringView(&a, 1).compare(QStringView(&b, 1), Qt::CaseInsensitive) == 0; };
    while (n < name.size()) {
        if (f < filter.size() && (filter[f] == u'?' || (filter[f] != u'*' && same(filter[f], name[n])))) {
            ++n;
            ++f;
        } else if (f < filter.size() && filter[f] == u'*') {
            starF = f++;
            starN = n;
        } else if (starF >= 0) {
            f = starF + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (f < filter.size() && filter[f] == u'*')
        ++f;
    return f == filter.size();
}

Attributes attributesOf(const Entry &entry)
{
    Attributes a = 0;
    if (S_ISDIR(entry.st.st_mode))
        a |= Directory;
    if (S_ISREG(entry.st.st_mode))
        a |= Archive;
    if ((entry.st.st_mode & 0222) == 0)
        a |= ReadOnly;
    if (entry.name.startsWith('.'))
        a |= Hidden;
    return a;
}

// What the handheld's operations take as a file: anything but a folder or a
// link (links are never followed).
bool isFile(const struct stat &st)
{
    return !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
}

std::int64_t msecsOf(const struct timespec &t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The handheld's delete: a missing file, a folder or the file of a running
// collector (its marker fresh) is not deleted.
bool deleteFile(const Resolved &file, const Answered &answered)
{
    if (!file.exists || !isFile(file.st))
        return false;
    const QString markerName = markerPathFor(QFile::decodeName(file.name));
    if (const std::optional<Entry> marker = findEntry(file.folder, markerName, answered)) {
        if (isFile(marker->st) && markerIsFresh(msecsOf(marker->st.st_mtim), QDateTime::currentMSecsSinceEpoch()))
            return false;
    }
    return observedStep(FileStep::Unlink, file.path.constData(), [&] { return fileCalls().unlink(file.path.constData()); }) == 0;
}

// One copy: the source open, the target's temporary, the block in between.
// Held by shared pointer so that a copy given up is released on the worker's
// thread once its stuck call returns: the temporary is then removed, never renamed.
struct CopyState
{
    int source = -1;
    std::unique_ptr<AtomicFile> target;
    std::int64_t size = 0;
    std::vector<char> block;
    qint64 lastRead = 0;
    bool ok = false;

    ~CopyState() { release(); }

    void release()
    {
        if (source >= 0)
            fileCalls().close(source);
        source = -1;
        if (target)
            target->abort();
        target.reset();
    }

    void open(const QByteArray &from, const QByteArray &to, const Answered &answered)
    {
        source = fileCalls().open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
        if (source < 0)
            return;
        answered();
        struct stat st;
        if (fileCalls().fstat(source, &st) != 0 || S_ISDIR(st.st_mode))
            return;
        size = st.st_size;
        target = std::make_unique<AtomicFile>(QFile::decodeName(to));
        // The copy keeps the source's mode: a program stays executable.
        target->setPermissions(st.st_mode & 07777);
        ok = target->open();
        answered();
    }

    // Reads up to one block (a short read is not the end of the file) and writes it.
    void copyBlock(const Answered &answered)
    {
        block.resize(MountedFolderLink::blockSize);
        lastRead = 0;
        ok = false;
        while (lastRead < MountedFolderLink::blockSize) {
            const ssize_t n = fileCalls().read(source, block.data() + lastRead, block.size() - lastRead);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return;
            answered();
            if (n == 0)
                break;
            lastRead += n;
        }
        ok = lastRead == 0 || target->write(block.data(), static_cast<std::size_t>(lastRead));
    }

    // Every block in turn, each reported with the bytes copied so far, without
    // waiting for the caller between them; then the sync and the rename into
    // place. A copy given up takes no further block and is never renamed.
    void copyAll(AtomicFile::Replace replace, const Answered &answered)
    {
        std::int64_t copied = 0;
        for (;;) {
            if (answered.givenUp()) {
                ok = false;
                return;
            }
            copyBlock(answered);
            if (!ok)
                return;
            if (lastRead == 0)
                break;
            copied += lastRead;
            answered.report(copied);
        }
        fileCalls().close(source);
        source = -1;
        // The bytes go to disk before the last look at the caller, so that
        // the commit that follows is quick: a sync the mount answers only
        // after the give-up leaves the temporary unrenamed. The commit syncs
        // again and judges the result; this sync only moves the wait here.
        const QByteArray temporary = QFile::encodeName(target->temporaryPath());
        toolkit::observeFileStep(toolkit::FileStep::Sync, false, temporary.constData());
        const int fd = fileCalls().open(temporary.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
        if (fd >= 0) {
            fileCalls().fsync(fd);
            fileCalls().close(fd);
        }
        if (answered.givenUp()) {
            ok = false;
            return;
        }
        answered();
        ok = target->commit(replace);
        target.reset();
    }
};

} // namespace

struct MountedFolderLink::Private
{
    QByteArray root;
    Timeouts timeouts;
    CopyProgress *progress = nullptr;
    std::unique_ptr<ProgressWindow> ownProgress;
    std::unique_ptr<Worker> worker;
    bool connected = false;

    // Runs task on the worker, waiting at most timeoutMs for each answer. A
    // task must hold nothing of the caller's by reference: after a give-up it
    // may still run while the caller has moved on.
    //
    // While a call given up is still inside the mount no call starts: it
    // could race what that call does when the mount answers at last.
    bool call(int timeoutMs, std::function<void(const Answered &)> task, std::shared_ptr<void> *keep = nullptr,
        const std::function<void(std::int64_t)> &onReport = {})
    {
        if (Worker::anyAbandoned())
            return false;
        if (!worker || worker->abandoned())
            worker = std::make_unique<Worker>();
        return worker->run(std::move(task), timeoutMs, keep, onReport);
    }

    // The answer of a task that computes one value, or none after a give-up.
    template <class T, class F> std::optional<T> ask(int timeoutMs, F compute)
    {
        auto box = std::make_shared<T>();
        if (!call(timeoutMs, [box, compute](const Answered &answered) { *box = compute(answered); }))
            return std::nullopt;
        return std::move(*box);
    }

    // The handheld's side of an operation: the mount is there and each path
    // resolved. None when the handheld is not there, does not answer or a path
    // is not a handheld path.
    std::optional<std::vector<Resolved>> locate(int timeoutMs, const QStringList &handheldPaths)
    {
        std::vector<QStringList> parts;
        for (const QString &path : handheldPaths) {
            std::optional<QStringList> p = pathComponents(path);
            if (!p)
                return std::nullopt;
            parts.push_back(*p);
        }
        using Answer = std::optional<std::vector<Resolved>>;
        std::optional<Answer> answer = ask<Answer>(timeoutMs, [root = root, parts](const Answered &answered) -> Answer {
            if (!mountPresent(root, answered))
                return std::nullopt;
            std::vector<Resolved> resolved;
            for (const QStringList &p : parts)
                resolved.push_back(resolve(root, p, answered));
            return resolved;
        });
        return answer ? *answer : std::nullopt;
    }

    // Copies from into to block by block through a temporary beside to,
    // renamed into place with the given rule once complete.
    bool blockCopy(const QByteArray &from, const QByteArray &to, AtomicFile::Replace replace, CopyProgress *window,
        const QString &shownSource)
    {
        const int timeout = timeouts.copy;
        // The caller's hold on the copy; handed to the worker when a call is
        // given up, so that the files are closed and the temporary removed
        // there, once the stuck call returns, and never renamed.
        std::shared_ptr<void> keep = std::make_shared<CopyState>();
        CopyState *const state = static_cast<CopyState *>(keep.get());
        auto held = [&keep] { return std::static_pointer_cast<CopyState>(keep); };

        if (!call(
                timeout, [s = held(), from, to](const Answered &answered) { s->open(from, to, answered); }, &keep))
            return false;
        // From here on the copy is released on the worker, where its files are.
        auto finish = [&](bool result) {
            call(
                timeout, [s = held()](const Answered &) { s->release(); }, &keep);
            return result;
        };
        if (!state->ok)
            return finish(false);

        struct WindowScope
        {
            CopyProgress *window;
            ~WindowScope()
            {
                if (window)
                    window->end();
            }
        } scope { window };
        if (window)
            window->begin(copyCaption, copyLabel + shownSource, state->size);

        // The worker copies block after block; each block's report moves the
        // window and lets pending events through here, and restarts the wait.
        const auto advance = [window](std::int64_t copied) {
            if (window)
                window->advance(copied);
        };
        if (!call(
                timeout, [s = held(), replace](const Answered &answered) { s->copyAll(replace, answered); }, &keep,
                advance))
            return false;
        return finish(state->ok);
    }
};

MountedFolderLink::MountedFolderLink(QString mountFolder, Timeouts timeouts, CopyProgress *progress)
    : d(std::make_unique<Private>())
{
    while (mountFolder.size() > 1 && mountFolder.endsWith(QLatin1Char('/')))
        mountFolder.chop(1);
    d->root = QFile::encodeName(mountFolder);
    d->timeouts = timeouts;
    if (!progress) {
        d->ownProgress = std::make_unique<ProgressWindow>();
        progress = d->ownProgress.get();
    }
    d->progress = progress;
}

MountedFolderLink::~MountedFolderLink() = default;

bool MountedFolderLink::connect()
{
    // Waits for the handheld to appear, as the device component waits for it to answer.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(d->timeouts.connect);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        const std::optional<bool> present = d->ask<bool>(
            static_cast<int>(left), [root = d->root](const Answered &a) { return mountPresent(root, a); });
        if (present && *present) {
            d->connected = true;
            return true;
        }
        if (!present)
            break; // the mount did not answer for the whole time-out
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(connectPollMs, left)));
    }
    d->connected = false;
    return false;
}

DeviceInfo MountedFolderLink::deviceInfo()
{
    DeviceInfo info;
    if (!d->connected)
        return info;
    if (const auto found = d->locate(d->timeouts.connect, { storageVolume }))
        info.hasStorageVolume = found->front().exists && S_ISREG(found->front().st.st_mode);
    return info;
}

void MountedFolderLink::disconnect()
{
    d->connected = false;
}

bool MountedFolderLink::findFiles(const FindRequest &request, QList<FileInfo> &files)
{
    files.clear();
    const int timeout = d->timeouts.find;
    const auto located = d->locate(timeout, { request.directory });
    if (!located)
        return false;
    const Resolved &start = located->front();
    if (!start.exists || !S_ISDIR(start.st.st_mode))
        return true; // a missing folder holds no match

    QList<FileInfo> found;
    std::vector<QByteArray> folders { start.path };
    while (!folders.empty()) {
        const QByteArray folder = folders.back();
        folders.pop_back();
        using Listing = std::optional<std::vector<Entry>>;
        const std::optional<Listing> listing = d->ask<Listing>(timeout, [folder](const Answered &a) -> Listing {
            std::vector<Entry> entries;
            if (!listFolder(folder, entries, a))
                return std::nullopt;
            return entries;
        });
        if (!listing)
            return false; // the handheld stopped answering
        if (!*listing)
            continue; // vanished or unreadable: holds no match
        std::vector<Entry> entries = **listing;
        std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
        for (const Entry &entry : entries) {
            if (S_ISLNK(entry.st.st_mode))
                continue; // not part of the handheld's file system; never followed
            const QString name = QFile::decodeName(entry.name);
            const Attributes attributes = attributesOf(entry);
            if (matchesFilter(name, request.filter) && (attributes & request.attributes) == request.attributes)
                found.append(FileInfo { name, attributes, static_cast<std::int64_t>(entry.st.st_size) });
            if (request.recurse && S_ISDIR(entry.st.st_mode))
                folders.push_back(childPath(folder, entry.name));
        }
    }
    files = found;
    return true;
}

bool MountedFolderLink::copyOnDevice(const QString &source, const QString &target)
{
    const auto located = d->locate(d->timeouts.copy, { source, target });
    if (!located)
        return false;
    const Resolved &from = (*located)[0];
    const Resolved &to = (*located)[1];
    if (!from.exists || !isFile(from.st) || !to.folderFound || to.exists)
        return false;
    // Never over an existing file, not even one that appears meanwhile.
    return d->blockCopy(from.path, to.path, AtomicFile::Replace::Never, nullptr, source);
}

bool MountedFolderLink::deleteOnDevice(const QString &path)
{
    std::optional<QStringList> parts = pathComponents(path);
    if (!parts)
        return false;
    const std::optional<bool> deleted = d->ask<bool>(d->timeouts.copy, [root = d->root, p = *parts](const Answered &a) {
        return mountPresent(root, a) && deleteFile(resolve(root, p, a), a);
    });
    return deleted && *deleted;
}

bool MountedFolderLink::moveOnDevice(const QString &source, const QString &target)
{
    const auto located = d->locate(d->timeouts.copy, { source, target });
    if (!located)
        return false;
    const Resolved from = (*located)[0];
    const Resolved &to = (*located)[1];
    // A move onto itself would delete the only copy once "copied".
    if (!from.exists || !isFile(from.st) || !to.folderFound || from.path == to.path || (to.exists && !isFile(to.st)))
        return false;
    if (to.exists && from.st.st_dev == to.st.st_dev && from.st.st_ino == to.st.st_ino)
        return false;
    if (!d->blockCopy(from.path, to.path, AtomicFile::Replace::Existing, nullptr, source))
        return false;
    // The copy is made; the source's delete follows the handheld's rules and
    // its result is not the move's. But a delete that does not answer is a
    // failed move: it may still land after the caller has moved on.
    return d->call(d->timeouts.copy, [from](const Answered &a) { deleteFile(from, a); });
}

bool MountedFolderLink::copyToDesktop(const QString &deviceSource, const QString &desktopTarget)
{
    const auto located = d->locate(d->timeouts.copy, { deviceSource });
    if (!located || desktopTarget.isEmpty())
        return false;
    const Resolved &from = located->front();
    if (!from.exists || !isFile(from.st))
        return false;
    return d->blockCopy(
        from.path, QFile::encodeName(desktopTarget), AtomicFile::Replace::Existing, d->progress, deviceSource);
}

bool MountedFolderLink::copyFromDesktop(const QString &desktopSource, const QString &deviceTarget)
{
    const auto located = d->locate(d->timeouts.copy, { deviceTarget });
    if (!located || desktopSource.isEmpty())
        return false;
    const Resolved &to = located->front();
    if (!to.folderFound || (to.exists && !isFile(to.st)))
        return false;
    return d->blockCopy(
        QFile::encodeName(desktopSource), to.path, AtomicFile::Replace::Existing, d->progress, desktopSource);
}

} // namespace toolkit::device
