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
#include <functional>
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

// What a look at the handheld's file system found. Only "no such file or
// folder" is an absence; any other error is a failure, never an absence. The
// looks below also hand back the error of the call that found an absence or
// a failure, for the reason the user is given.
enum class Look { Found, Absent, Failed };

// Why an operation did not do what was asked: the error of the system call
// that said no, or where none did, a text that says what did.
struct Why
{
    int error = 0;
    QString text;
};

Why whyOfError(int error)
{
    return Why { error, {} };
}

Why whyOf(Refusal refusal)
{
    return Why { 0, refusalReason(refusal) };
}

// A failure of the atomic writer: its system error, or its own text where
// the check it failed was none of the system's.
Why whyOf(const AtomicFile &file)
{
    return file.errorNumber() != 0 ? whyOfError(file.errorNumber()) : Why { 0, file.errorString() };
}

bool isAbsence(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

Look lookOfError(int error, int &failure)
{
    failure = error;
    return isAbsence(error) ? Look::Absent : Look::Failed;
}

// The folder's next entry but "." and ".."; null at its end, or with cutShort
// set when the folder could not be read further (readdir tells the two apart
// by errno alone), with its error in failure.
const dirent *nextEntry(DIR *dir, bool &cutShort, int &failure)
{
    for (;;) {
        errno = 0;
        const dirent *e = fileCalls().readdir(dir);
        if (!e) {
            cutShort = errno != 0;
            if (cutShort)
                failure = errno;
            return nullptr;
        }
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            return e;
    }
}

// Reads one folder, telling the wait of every answer: the entries whose names
// `wanted` takes, with their status. Absent when the folder is not there;
// Failed when it, or the status of a wanted entry, cannot be read, or the
// listing is cut short. An entry that vanishes before its status is read is
// left out, as it would be a moment later.
Look listFolder(const QByteArray &folder, std::vector<Entry> &entries, const Answered &answered,
    const std::function<bool(const QByteArray &)> &wanted, int &failure)
{
    const FileCalls &fs = fileCalls();
    DIR *dir = fs.opendir(folder.constData());
    if (!dir)
        return lookOfError(errno, failure);
    answered();
    // The names first, then the status of each wanted one in name order: the
    // calls a listing makes do not depend on the order the folder keeps.
    std::vector<QByteArray> names;
    bool cutShort = false;
    while (const dirent *e = nextEntry(dir, cutShort, failure)) {
        answered();
        QByteArray name(e->d_name);
        if (wanted(name))
            names.push_back(std::move(name));
    }
    Look look = cutShort ? Look::Failed : Look::Found; // a listing cut short is not the folder
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; look == Look::Found && i < names.size(); ++i) {
        Entry entry { names[i] };
        if (fs.fstatat(::dirfd(dir), names[i].constData(), &entry.st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            failure = errno;
            look = Look::Failed;
            break;
        }
        answered();
        entries.push_back(std::move(entry));
    }
    fs.closedir(dir);
    return look;
}

// The handheld is there when its mount folder holds anything at all.
Look mountPresent(const QByteArray &root, const Answered &answered, int &failure)
{
    if (root.isEmpty())
        return Look::Absent;
    const FileCalls &fs = fileCalls();
    DIR *dir = fs.opendir(root.constData());
    if (!dir)
        return lookOfError(errno, failure);
    answered();
    bool cutShort = false;
    const Look look = nextEntry(dir, cutShort, failure) ? Look::Found : cutShort ? Look::Failed : Look::Absent;
    fs.closedir(dir);
    return look;
}

bool sameName(const QByteArray &entry, const QString &name)
{
    return QFile::decodeName(entry).compare(name, Qt::CaseInsensitive) == 0;
}

// The entry of folder named like name without regard to case; the exact
// spelling wins, then the first in byte order, so a case-sensitive mount
// holding both "A" and "a" still gives one answer every time.
Look findEntry(const QByteArray &folder, const QString &name, const Answered &answered, Entry &found, int &failure)
{
    Entry exact { QFile::encodeName(name) };
    if (fileCalls().lstat(childPath(folder, exact.name).constData(), &exact.st) == 0) {
        answered();
        found = std::move(exact);
        return Look::Found;
    }
    if (lookOfError(errno, failure) == Look::Failed)
        return Look::Failed;
    answered();
    std::vector<Entry> entries;
    const Look listed = listFolder(
        folder, entries, answered, [&name](const QByteArray &n) { return sameName(n, name); }, failure);
    if (listed != Look::Found)
        return listed;
    const Entry *first = nullptr;
    for (const Entry &entry : entries)
        if (!first || entry.name < first->name)
            first = &entry;
    if (!first)
        return Look::Absent;
    found = *first;
    return Look::Found;
}

// Where a handheld path lies below the mount.
struct Resolved
{
    bool failed = false; // a folder on the way, or the entry, could not be read
    bool folderFound = false; // every folder on the way exists
    bool exists = false; // and so does the last component
    QByteArray path; // the entry's path, or the one a new file gets
    QByteArray name; // its last component as the folder spells it
    QByteArray folder; // the folder holding it
    struct stat st = {};
    int error = 0; // of the look that failed, or found the entry or a folder on the way absent
};

Resolved resolve(const QByteArray &root, const QStringList &parts, const Answered &answered)
{
    Resolved r;
    QByteArray folder = root;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        Entry entry;
        const Look look = findEntry(folder, parts[i], answered, entry, r.error);
        r.failed = look == Look::Failed;
        // Links are not followed: they could lead outside the mount.
        if (look != Look::Found || !S_ISDIR(entry.st.st_mode)) {
            if (look == Look::Found)
                r.error = ENOTDIR;
            return r;
        }
        folder = childPath(folder, entry.name);
    }
    r.folderFound = true;
    r.folder = folder;
    if (parts.isEmpty()) {
        r.path = root;
        if (fileCalls().lstat(root.constData(), &r.st) == 0)
            r.exists = true;
        else
            r.failed = lookOfError(errno, r.error) == Look::Failed;
        return r;
    }
    Entry entry;
    switch (findEntry(folder, parts.last(), answered, entry, r.error)) {
    case Look::Found:
        r.exists = true;
        r.name = entry.name;
        r.st = entry.st;
        break;
    case Look::Absent:
        r.name = QFile::encodeName(parts.last());
        break;
    case Look::Failed:
        r.failed = true;
        return r;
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

// The renewal's time a marker's content holds, read through the mount (its
// bytes are read as they are where its status may be kept for a while).
// Found with none for a content that holds no such time; Absent when the
// marker is gone since it was seen; Failed when it cannot be read.
Look readMarkerTime(const QByteArray &path, const Answered &answered, std::optional<std::int64_t> &msecs, int &failure)
{
    const FileCalls &fs = fileCalls();
    const int fd = fs.open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) {
        failure = errno;
        return errno == ENOENT ? Look::Absent : Look::Failed;
    }
    answered();
    // A marker longer than its time is none of a collector's.
    char bytes[markerContentSize + 1];
    qsizetype got = 0;
    while (got < qsizetype(sizeof bytes)) {
        const ssize_t n = fs.read(fd, bytes + got, sizeof bytes - static_cast<std::size_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failure = errno;
            fs.close(fd);
            return Look::Failed;
        }
        answered();
        if (n == 0)
            break;
        got += n;
    }
    fs.close(fd);
    msecs = got <= markerContentSize ? markerTimeOf(QByteArray(bytes, got)) : std::nullopt;
    return Look::Found;
}

// The reason a missing file is refused: the error its look met.
Why whyAbsent(const Resolved &file)
{
    return whyOfError(file.error != 0 ? file.error : ENOENT);
}

// Why an operation refuses its source, if it does: missing, or no file.
std::optional<Why> refusedSource(const Resolved &from)
{
    if (!from.exists)
        return whyAbsent(from);
    if (!isFile(from.st))
        return whyOf(Refusal::NotAFile);
    return std::nullopt;
}

// The handheld's delete: a missing file, a folder or the file of a running
// collector (its marker fresh by its time stamp or by the time it holds) is
// refused. A marker that cannot be looked at or read is not an absent one:
// the delete then fails, the file untouched.
Answer deleteFile(const Resolved &file, const Answered &answered, Why &why)
{
    if (file.failed) {
        why = whyOfError(file.error);
        return Answer::Failed;
    }
    if (const std::optional<Why> refused = refusedSource(file)) {
        why = *refused;
        return Answer::Refused;
    }
    Entry marker;
    int failure = 0;
    switch (findEntry(file.folder, markerPathFor(QFile::decodeName(file.name)), answered, marker, failure)) {
    case Look::Failed:
        why = whyOfError(failure);
        return Answer::Failed;
    case Look::Found: {
        if (!isFile(marker.st))
            break;
        if (markerIsFresh(msecsOf(marker.st.st_mtim), QDateTime::currentMSecsSinceEpoch())) {
            why = whyOf(Refusal::Running);
            return Answer::Refused;
        }
        // The stamp may be one the mount has kept since long before.
        std::optional<std::int64_t> renewed;
        const Look read = readMarkerTime(childPath(file.folder, marker.name), answered, renewed, failure);
        if (read == Look::Failed) {
            why = whyOfError(failure);
            return Answer::Failed;
        }
        if (read == Look::Found && renewed && markerIsFresh(*renewed, QDateTime::currentMSecsSinceEpoch())) {
            why = whyOf(Refusal::Running);
            return Answer::Refused;
        }
        break;
    }
    case Look::Absent:
        break;
    }
    if (observedStep(FileStep::Unlink, file.path.constData(), [&] { return fileCalls().unlink(file.path.constData()); })
        == 0)
        return Answer::Done;
    // A file in use stays, as one that is gone already does; anything else
    // is the mount's failure.
    const int error = errno;
    why = whyOfError(error);
    return error == ENOENT || error == EBUSY || error == ETXTBSY ? Answer::Refused : Answer::Failed;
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
    Answer answer = Answer::Failed; // of the steps so far
    Why why; // of a step that did not answer Done
    // A copy that may not replace a file: the target's folder and name, looked
    // up without regard to case right before the rename.
    bool keepExisting = false;
    QByteArray targetFolder;
    QString targetName;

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
        const FileCalls &fs = fileCalls();
        answer = Answer::Failed;
        source = fs.open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
        if (source < 0) {
            why = whyOfError(errno);
            if (why.error == ENOENT)
                answer = Answer::Refused; // gone since it was seen
            return;
        }
        answered();
        struct stat st;
        if (fs.fstat(source, &st) != 0) {
            why = whyOfError(errno);
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            why = whyOf(Refusal::NotAFile);
            answer = Answer::Refused;
            return;
        }
        size = st.st_size;
        target = std::make_unique<AtomicFile>(QFile::decodeName(to));
        // The copy keeps the source's mode: a program stays executable.
        target->setPermissions(st.st_mode & 07777);
        if (target->open())
            answer = Answer::Done;
        else
            why = whyOf(*target);
        answered();
    }

    // Reads up to one block (a short read is not the end of the file) and writes it.
    bool copyBlock(const Answered &answered)
    {
        block.resize(MountedFolderLink::blockSize);
        lastRead = 0;
        while (lastRead < MountedFolderLink::blockSize) {
            const ssize_t n = fileCalls().read(source, block.data() + lastRead, block.size() - lastRead);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                why = whyOfError(errno);
                return false;
            }
            answered();
            if (n == 0)
                break;
            lastRead += n;
        }
        if (lastRead == 0 || target->write(block.data(), static_cast<std::size_t>(lastRead)))
            return true;
        why = whyOf(*target);
        return false;
    }

    // Every block in turn, each reported with the bytes copied so far, without
    // waiting for the caller between them; then the sync and the rename into
    // place. A copy given up takes no further block and is never renamed.
    void copyAll(AtomicFile::Replace replace, const Answered &answered)
    {
        const FileCalls &fs = fileCalls();
        answer = Answer::Failed;
        std::int64_t copied = 0;
        for (;;) {
            if (answered.givenUp() || !copyBlock(answered))
                return;
            if (lastRead == 0)
                break;
            copied += lastRead;
            answered.report(copied);
        }
        fs.close(source);
        source = -1;
        // The bytes go to disk before the last look at the caller, so that
        // the commit that follows is quick: a sync the mount answers only
        // after the give-up leaves the temporary unrenamed. The commit syncs
        // again and judges the result; this sync only moves the wait here.
        const QByteArray temporary = QFile::encodeName(target->temporaryPath());
        toolkit::observeFileStep(toolkit::FileStep::Sync, false, temporary.constData());
        const int fd = fs.open(temporary.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
        if (fd >= 0) {
            fs.fsync(fd);
            fs.close(fd);
        }
        if (answered.givenUp())
            return;
        answered();
        bool inTheWay = false;
        int lookFailure = 0;
        AtomicFile::RenameCheck check;
        if (keepExisting) {
            check = [this, &answered, &inTheWay, &lookFailure](QString *why) {
                Entry entry;
                int failure = 0;
                const Look look = findEntry(targetFolder, targetName, answered, entry, failure);
                if (look == Look::Absent)
                    return true;
                inTheWay = look == Look::Found;
                if (!inTheWay)
                    lookFailure = failure;
                *why = inTheWay ? QStringLiteral("já existe um arquivo com esse nome")
                                : QStringLiteral("não foi possível ler a pasta");
                return false;
            };
        }
        if (target->commit(replace, check)) {
            answer = Answer::Done;
        } else {
            why = inTheWay ? whyOf(Refusal::InTheWay) : lookFailure != 0 ? whyOfError(lookFailure) : whyOf(*target);
            if (inTheWay || target->errorNumber() == EEXIST)
                answer = Answer::Refused; // a file that appeared at the rename itself kept its place
        }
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
    Answer last = Answer::Done;
    Why lastWhy; // for lastReason(), but of an answer that never came
    // The last call was refused at once: one given up earlier is still inside.
    bool refusedAtOnce = false;

    // The answer of an operation, kept for lastAnswer() with its reason: true when done.
    bool answer(Answer a, Why why = {})
    {
        last = a;
        lastWhy = a == Answer::Done ? Why {} : std::move(why);
        return a == Answer::Done;
    }

    // Runs task on the worker, waiting at most timeoutMs for each answer. A
    // task must hold nothing of the caller's by reference: after a give-up it
    // may still run while the caller has moved on.
    //
    // While a call given up is still inside the mount no call starts: it
    // could race what that call does when the mount answers at last.
    bool call(int timeoutMs, std::function<void(const Answered &)> task, std::shared_ptr<void> *keep = nullptr,
        const std::function<void(std::int64_t)> &onReport = {})
    {
        refusedAtOnce = Worker::anyAbandoned();
        if (refusedAtOnce)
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

    // Why the mount is not there to be used, from what a look at it found.
    static Why whyNotPresent(Look look, int failure)
    {
        return look == Look::Failed ? whyOfError(failure) : whyOf(Refusal::NotConnected);
    }

    // The handheld's side of an operation: the mount is there and each path
    // resolved. None when the handheld is not there, does not answer, cannot
    // be read or a path is not a handheld path; `last` then says which.
    std::optional<std::vector<Resolved>> locate(int timeoutMs, const QStringList &handheldPaths)
    {
        std::vector<QStringList> parts;
        for (const QString &path : handheldPaths) {
            std::optional<QStringList> p = pathComponents(path);
            if (!p) {
                answer(Answer::Refused, whyOf(Refusal::NotAHandheldPath));
                return std::nullopt;
            }
            parts.push_back(*p);
        }
        struct Found
        {
            std::optional<std::vector<Resolved>> resolved;
            Why why;
        };
        std::optional<Found> found = ask<Found>(timeoutMs, [root = root, parts](const Answered &answered) -> Found {
            int failure = 0;
            if (const Look present = mountPresent(root, answered, failure); present != Look::Found)
                return Found { std::nullopt, whyNotPresent(present, failure) };
            std::vector<Resolved> resolved;
            for (const QStringList &p : parts) {
                resolved.push_back(resolve(root, p, answered));
                if (resolved.back().failed)
                    return Found { std::nullopt, whyOfError(resolved.back().error) };
            }
            return Found { std::move(resolved), {} };
        });
        if (!found) {
            answer(Answer::NoAnswer);
            return std::nullopt;
        }
        answer(found->resolved ? Answer::Done : Answer::Failed, found->why);
        return found->resolved;
    }

    // Copies from into to block by block through a temporary beside to,
    // renamed into place with the given rule once complete. keepExisting:
    // to's folder is looked at again right before the rename, and a file
    // there by any spelling keeps its place.
    // The copy's answer and its reason are kept as the operation's.
    bool blockCopy(const QByteArray &from, const Resolved &to, AtomicFile::Replace replace, bool keepExisting,
        CopyProgress *window, const QString &shownSource)
    {
        const int timeout = timeouts.copy;
        // The caller's hold on the copy; handed to the worker when a call is
        // given up, so that the files are closed and the temporary removed
        // there, once the stuck call returns, and never renamed.
        std::shared_ptr<void> keep = std::make_shared<CopyState>();
        CopyState *const state = static_cast<CopyState *>(keep.get());
        state->keepExisting = keepExisting;
        state->targetFolder = to.folder;
        state->targetName = QFile::decodeName(to.name);
        auto held = [&keep] { return std::static_pointer_cast<CopyState>(keep); };

        if (!call(
                timeout,
                [s = held(), from, path = to.path](const Answered &answered) { s->open(from, path, answered); }, &keep))
            return answer(Answer::NoAnswer);
        // From here on the copy is released on the worker, where its files are.
        auto finish = [&] {
            const Answer result = state->answer;
            Why why = state->why;
            call(
                timeout, [s = held()](const Answered &) { s->release(); }, &keep);
            return answer(result, std::move(why));
        };
        if (state->answer != Answer::Done)
            return finish();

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
            return answer(Answer::NoAnswer);
        return finish();
    }

    // A desktop file as the place a copy goes to.
    static Resolved desktopTarget(const QString &path)
    {
        Resolved r;
        r.path = QFile::encodeName(path);
        return r;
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

Answer MountedFolderLink::lastAnswer() const
{
    return d->last;
}

QString MountedFolderLink::lastReason() const
{
    switch (d->last) {
    case Answer::Done:
        return {};
    case Answer::NoAnswer:
        return d->refusedAtOnce ? stillInsideReason() : noAnswerReason();
    case Answer::Refused:
    case Answer::Failed:
        break;
    }
    return d->lastWhy.error != 0 ? systemReason(d->lastWhy.error) : d->lastWhy.text;
}

bool MountedFolderLink::connect()
{
    // Waits for the handheld to appear, as the device component waits for it to answer.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(d->timeouts.connect);
    d->connected = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return d->answer(Answer::Failed, whyOf(Refusal::NotConnected));
        using Present = std::pair<Look, int>;
        const std::optional<Present> present
            = d->ask<Present>(static_cast<int>(left), [root = d->root](const Answered &a) {
                  int failure = 0;
                  const Look look = mountPresent(root, a, failure);
                  return Present { look, failure };
              });
        if (!present)
            return d->answer(Answer::NoAnswer); // the mount did not answer for the whole time-out
        if (present->first == Look::Found) {
            d->connected = true;
            return d->answer(Answer::Done);
        }
        if (present->first == Look::Failed)
            return d->answer(Answer::Failed, Private::whyNotPresent(present->first, present->second));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(connectPollMs, left)));
    }
}

DeviceInfo MountedFolderLink::deviceInfo()
{
    DeviceInfo info;
    if (!d->connected)
        return info;
    if (const auto found = d->locate(d->timeouts.connect, { storageVolume })) {
        info.read = true;
        info.hasStorageVolume = found->front().exists && S_ISREG(found->front().st.st_mode);
    }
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
        return d->answer(Answer::Done); // a missing folder holds no match

    QList<FileInfo> found;
    std::vector<QByteArray> folders { start.path };
    while (!folders.empty()) {
        const QByteArray folder = folders.back();
        folders.pop_back();
        struct Listing
        {
            Look look = Look::Failed;
            std::vector<Entry> entries;
            int failure = 0;
        };
        // Only the entries that can match are looked at, and each of them
        // must be: one that cannot be read could be the file asked for.
        const std::optional<Listing> listing
            = d->ask<Listing>(timeout, [folder, filter = request.filter, recurse = request.recurse](const Answered &a) {
                  Listing l;
                  l.look = listFolder(
                      folder, l.entries, a,
                      [&](const QByteArray &name) { return recurse || matchesFilter(QFile::decodeName(name), filter); },
                      l.failure);
                  return l;
              });
        if (!listing)
            return d->answer(Answer::NoAnswer); // the handheld stopped answering
        if (listing->look == Look::Failed)
            return d->answer(Answer::Failed, whyOfError(listing->failure));
        if (listing->look == Look::Absent)
            continue; // gone since it was found: it holds no match
        std::vector<Entry> entries = listing->entries;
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
    return d->answer(Answer::Done);
}

bool MountedFolderLink::copyOnDevice(const QString &source, const QString &target)
{
    const auto located = d->locate(d->timeouts.copy, { source, target });
    if (!located)
        return false;
    const Resolved &from = (*located)[0];
    const Resolved &to = (*located)[1];
    if (const std::optional<Why> refused = refusedSource(from))
        return d->answer(Answer::Refused, *refused);
    if (!to.folderFound)
        return d->answer(Answer::Refused, whyAbsent(to));
    if (to.exists)
        return d->answer(Answer::Refused, whyOf(Refusal::InTheWay));
    // Never over an existing file, not even one that appears meanwhile.
    return d->blockCopy(from.path, to, AtomicFile::Replace::Never, true, nullptr, source);
}

bool MountedFolderLink::deleteOnDevice(const QString &path)
{
    std::optional<QStringList> parts = pathComponents(path);
    if (!parts)
        return d->answer(Answer::Refused, whyOf(Refusal::NotAHandheldPath));
    using Deleted = std::pair<Answer, Why>;
    const std::optional<Deleted> deleted
        = d->ask<Deleted>(d->timeouts.copy, [root = d->root, p = *parts](const Answered &a) {
              int failure = 0;
              const Look present = mountPresent(root, a, failure);
              if (present != Look::Found)
                  return Deleted { Answer::Failed, Private::whyNotPresent(present, failure) };
              Why why;
              const Answer answer = deleteFile(resolve(root, p, a), a, why);
              return Deleted { answer, why };
          });
    if (!deleted)
        return d->answer(Answer::NoAnswer);
    return d->answer(deleted->first, deleted->second);
}

bool MountedFolderLink::moveOnDevice(const QString &source, const QString &target, Overwrite overwrite)
{
    const auto located = d->locate(d->timeouts.copy, { source, target });
    if (!located)
        return false;
    const Resolved from = (*located)[0];
    const Resolved &to = (*located)[1];
    const bool keep = overwrite == Overwrite::No;
    if (const std::optional<Why> refused = refusedSource(from))
        return d->answer(Answer::Refused, *refused);
    if (!to.folderFound)
        return d->answer(Answer::Refused, whyAbsent(to));
    // A move onto itself would delete the only copy once "copied".
    if (from.path == to.path || (to.exists && from.st.st_dev == to.st.st_dev && from.st.st_ino == to.st.st_ino))
        return d->answer(Answer::Refused, whyOf(Refusal::SameFile));
    if (to.exists && !isFile(to.st))
        return d->answer(Answer::Refused, whyOf(Refusal::NotAFile));
    if (to.exists && keep)
        return d->answer(Answer::Refused, whyOf(Refusal::InTheWay));
    if (!d->blockCopy(
            from.path, to, keep ? AtomicFile::Replace::Never : AtomicFile::Replace::Existing, keep, nullptr, source))
        return false;
    // The copy is made; the source's delete follows the handheld's rules and
    // its result is not the move's. But a delete that does not answer is a
    // failed move: it may still land after the caller has moved on.
    const bool answered = d->call(d->timeouts.copy, [from](const Answered &a) {
        Why ignored;
        deleteFile(from, a, ignored);
    });
    return d->answer(answered ? Answer::Done : Answer::NoAnswer);
}

bool MountedFolderLink::copyToDesktop(const QString &deviceSource, const QString &desktopTarget)
{
    if (desktopTarget.isEmpty())
        return d->answer(Answer::Refused, whyOf(Refusal::NoDesktopFile));
    const auto located = d->locate(d->timeouts.copy, { deviceSource });
    if (!located)
        return false;
    if (const std::optional<Why> refused = refusedSource(located->front()))
        return d->answer(Answer::Refused, *refused);
    return d->blockCopy(located->front().path, Private::desktopTarget(desktopTarget), AtomicFile::Replace::Existing,
        false, d->progress, deviceSource);
}

bool MountedFolderLink::copyFromDesktop(const QString &desktopSource, const QString &deviceTarget, Overwrite overwrite)
{
    if (desktopSource.isEmpty())
        return d->answer(Answer::Refused, whyOf(Refusal::NoDesktopFile));
    const auto located = d->locate(d->timeouts.copy, { deviceTarget });
    if (!located)
        return false;
    const Resolved &to = located->front();
    const bool keep = overwrite == Overwrite::No;
    if (!to.folderFound)
        return d->answer(Answer::Refused, whyAbsent(to));
    if (to.exists && !isFile(to.st))
        return d->answer(Answer::Refused, whyOf(Refusal::NotAFile));
    if (to.exists && keep)
        return d->answer(Answer::Refused, whyOf(Refusal::InTheWay));
    return d->blockCopy(QFile::encodeName(desktopSource), to,
        keep ? AtomicFile::Replace::Never : AtomicFile::Replace::Existing, keep, d->progress, desktopSource);
}

} // namespace toolkit::device
