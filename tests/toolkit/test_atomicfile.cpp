// The file writer every program uses: a file is replaced only by a complete
// new one, whatever way the write fails, and nothing is left behind.
#include "toolkit/core/atomicfile.h"
#include "toolkit/core/error.h"
#include "toolkit/core/filecalls.h"

#include "writefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::FailAt;
using testsupport::WriteFault;
using testsupport::WriteFaultCase;
using toolkit::AtomicFile;

namespace {

const QString name = QStringLiteral("FARDOS_EMBLOCADOS.xml");

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Bytes that differ from place to place, so a short or shifted file shows.
std::string content(std::size_t size, char seed)
{
    std::string s(size, ' ');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('A' + (i * 7 + static_cast<unsigned char>(seed)) % 26);
    return s;
}

QString errorOf(const QString &path, const std::string &bytes)
{
    try {
        toolkit::writeFileAtomically(path, bytes);
    } catch (const toolkit::Error &e) {
        return e.message();
    }
    return {};
}

class WriteFailure : public ::testing::TestWithParam<WriteFaultCase>
{
};

// How the writer's calls on the target answer; 0: as the disk does.
struct TargetTroubles
{
    int stat = 0; // the look at the file to be replaced
    int renameNoReplace = 0; // EINVAL: the file system has no such rename
    int link = 0; // EPERM: nor hard links
    int lstat = 0; // the fallback's look
    int fchmod = 0; // setting the new file's mode (any file's, while it lives)
};

// While it lives, the writer's calls on one path answer as troubles says: a
// file system that cannot look at the file, or that has neither the
// no-replace rename nor hard links.
class TroubledTarget
{
public:
    TroubledTarget(const QString &target, TargetTroubles troubles)
    {
        s_target = QFile::encodeName(target);
        s_troubles = troubles;
        s_lookedAgain = false;
        toolkit::setFileCalls(&table());
    }
    ~TroubledTarget() { toolkit::setFileCalls(nullptr); }
    TroubledTarget(const TroubledTarget &) = delete;
    TroubledTarget &operator=(const TroubledTarget &) = delete;

    // Whether the no-replace rename's fallback looked at the target.
    static bool lookedAgain() { return s_lookedAgain; }

private:
    // The call's own answer, or -1 with the planned error for the target.
    template <class Call> static int answer(const char *path, int error, Call call)
    {
        if (error == 0 || s_target != path)
            return call();
        errno = error;
        return -1;
    }

    static const toolkit::FileCalls &table()
    {
        static const toolkit::FileCalls calls = [] {
            toolkit::FileCalls c = toolkit::systemFileCalls();
            c.stat = [](const char *p, struct stat *st) {
                return answer(p, s_troubles.stat, [&] { return toolkit::systemFileCalls().stat(p, st); });
            };
            c.renameNoReplace = [](const char *from, const char *to) {
                return answer(to, s_troubles.renameNoReplace,
                    [&] { return toolkit::systemFileCalls().renameNoReplace(from, to); });
            };
            c.link = [](const char *from, const char *to) {
                return answer(to, s_troubles.link, [&] { return toolkit::systemFileCalls().link(from, to); });
            };
            c.fchmod = [](int fd, mode_t mode) {
                if (s_troubles.fchmod == 0)
                    return toolkit::systemFileCalls().fchmod(fd, mode);
                errno = s_troubles.fchmod;
                return -1;
            };
            c.lstat = [](const char *p, struct stat *st) {
                s_lookedAgain = s_lookedAgain || s_target == p;
                return answer(p, s_troubles.lstat, [&] { return toolkit::systemFileCalls().lstat(p, st); });
            };
            return c;
        }();
        return calls;
    }

    static inline QByteArray s_target;
    static inline TargetTroubles s_troubles;
    static inline bool s_lookedAgain = false;
};

QString failure(const QString &path, const QString &reason)
{
    return QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2").arg(path, reason);
}

QString reasonOf(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

unsigned modeOf(const QString &path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : ~0u;
}

// The process's umask, which open(2) takes from a new file's mode.
unsigned umaskNow()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

TEST_P(WriteFailure, shouldLeaveTheFormerFileAndNoTemporaryThenWriteWholeOnceThereIsRoom)
{
    const WriteFaultCase c = GetParam();
    QTemporaryDir dir;
    const QString folder = dir.filePath("folder");
    ASSERT_TRUE(QDir().mkpath(folder));
    std::unique_ptr<testsupport::SmallFileSystem> fs;
    if (c.fault == WriteFault::FullDisk) {
        fs = std::make_unique<testsupport::SmallFileSystem>(folder);
        if (!fs->mounted())
            GTEST_SKIP() << fs->why().toStdString();
    }
    const QString path = QDir(folder).filePath(name);
    const QByteArray former = QByteArray::fromStdString(content(5000, 'a'));
    put(path, former);
    const std::string next = content(12000, 'b'); // three pages, less than a buffered writer holds back

    QString message;
    if (c.fault == WriteFault::FullDisk) {
        ASSERT_TRUE(fs->leaveFreePages(testsupport::freePagesFor(c.at, qint64(next.size()))));
        message = errorOf(path, next);
    } else {
        const bool failed = testsupport::runWithFileSizeLimit(
            testsupport::sizeLimitFor(c.at, qint64(next.size())),
            [&](QString &m) {
                m = errorOf(path, next);
                return !m.isEmpty();
            },
            &message);
        EXPECT_TRUE(failed) << "the write in the child reported success";
    }
    EXPECT_TRUE(message.startsWith(QStringLiteral("Não foi possível gravar o arquivo \"%1\": ").arg(path)))
        << message.toStdString();
    EXPECT_TRUE(readAll(path) == former) << "the former file changed: now " << readAll(path).size() << " bytes";
    EXPECT_EQ(testsupport::strayFiles(folder, { name }), QStringList());

    // Room again: the next write replaces the file whole.
    if (fs)
        fs->removeFiller();
    EXPECT_EQ(errorOf(path, next), QString());
    EXPECT_TRUE(readAll(path).toStdString() == next) << readAll(path).size() << " bytes of " << next.size();
    EXPECT_EQ(testsupport::strayFiles(folder, { name }), QStringList());
}

INSTANTIATE_TEST_SUITE_P(EveryWay, WriteFailure, ::testing::ValuesIn(testsupport::allWriteFaults()),
    [](const auto &info) { return testsupport::writeFaultName(info.param); });

TEST(AtomicFile, shouldLeaveTheTargetAloneWhenTheFolderIsReadOnlyOrGone)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("folder");
    ASSERT_TRUE(QDir().mkpath(folder));
    testsupport::SmallFileSystem fs(folder);
    if (!fs.mounted())
        GTEST_SKIP() << fs.why().toStdString();
    const QString path = QDir(folder).filePath(name);
    put(path, "former");
    ASSERT_EQ(::mount(nullptr, QFile::encodeName(folder).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_TRUE(errorOf(path, "new").contains(name));
    EXPECT_EQ(readAll(path), QByteArray("former"));
    ASSERT_EQ(::mount(nullptr, QFile::encodeName(folder).constData(), nullptr, MS_REMOUNT, nullptr), 0);

    // The folder vanishes between the last write and the rename.
    const QString gone = dir.filePath("gone");
    ASSERT_TRUE(QDir().mkpath(gone));
    AtomicFile file(QDir(gone).filePath(name));
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("bytes"));
    ASSERT_TRUE(QDir(gone).removeRecursively());
    EXPECT_FALSE(file.commit());
    EXPECT_TRUE(file.errorString().contains(name));
    EXPECT_FALSE(QFileInfo::exists(gone));
}

TEST(AtomicFile, shouldNeverReplaceAnExistingTargetWhenAskedNotTo)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    AtomicFile file(path);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("new"));
    // The target appears while the copy runs.
    put(path, "there first");
    EXPECT_FALSE(file.commit(AtomicFile::Replace::Never));
    EXPECT_EQ(readAll(path), QByteArray("there first"));
    EXPECT_EQ(testsupport::strayFiles(dir.path(), { name }), QStringList());

    AtomicFile fresh(dir.filePath("other.xml"));
    ASSERT_TRUE(fresh.open());
    ASSERT_TRUE(fresh.write("new"));
    EXPECT_TRUE(fresh.commit(AtomicFile::Replace::Never));
    EXPECT_EQ(readAll(dir.filePath("other.xml")), QByteArray("new"));
}

TEST(AtomicFile, shouldKeepTheFormerModeOrTakeTheOneAskedFor)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("emblocamento.exe");
    put(path, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0750), 0);
    toolkit::writeFileAtomically(path, "new");
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);

    const QString copy = dir.filePath("copy.exe");
    AtomicFile file(copy);
    file.setPermissions(0755);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("x"));
    ASSERT_TRUE(file.commit());
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(AtomicFile, shouldLeaveTheTargetWholeWhenTheWriterIsKilledOrGivesUp)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    put(path, "former");
    {
        AtomicFile file(path);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("half of it"));
        file.abort();
        EXPECT_EQ(testsupport::strayFiles(dir.path(), { name }), QStringList());
    }
    {
        AtomicFile file(path);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("dropped without commit"));
    }
    EXPECT_EQ(readAll(path), QByteArray("former"));
    EXPECT_EQ(testsupport::strayFiles(dir.path(), { name }), QStringList());

    // A process killed in the middle of its write: the target is untouched.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        AtomicFile file(path);
        if (file.open() && file.write("part of the new file")) {
            char c = 'x';
            ssize_t n = ::write(ready[1], &c, 1);
            (void)n;
            ::pause();
        }
        ::_exit(1);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(readAll(path), QByteArray("former"));
    // Its temporary stays, named so no search for "*.xml" takes it.
    for (const QString &stray : testsupport::strayFiles(dir.path(), { name }))
        EXPECT_TRUE(stray.endsWith(".tmp")) << stray.toStdString();
}

// Only "not there" lets the new file take the mode of a new one: a look at
// the former file that fails fails the commit, the former file kept.
TEST(AtomicFile, shouldFailTheCommitWhenTheLookAtTheFormerFileFails)
{
    for (const int error : { EIO, EACCES, ENOENT }) {
        SCOPED_TRACE(reasonOf(error).toStdString());
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        const QByteArray former = QByteArray::fromStdString(content(3000, 'a'));
        put(path, former);
        const std::string next = content(5000, 'b');
        QString message;
        {
            TroubledTarget troubled(path, { .stat = error });
            message = errorOf(path, next);
        }
        if (error == ENOENT) {
            EXPECT_EQ(message, QString());
            EXPECT_TRUE(readAll(path).toStdString() == next);
        } else {
            EXPECT_EQ(message, failure(path, reasonOf(error)));
            EXPECT_TRUE(readAll(path) == former) << readAll(path).size() << " bytes";
        }
        EXPECT_EQ(testsupport::strayFiles(dir.path(), { name }), QStringList());
    }
}

// Where the file system has neither the no-replace rename nor hard links,
// the rename goes ahead only when a look says the target is not there.
TEST(AtomicFile, shouldRenameThroughTheFallbackOnlyOverNoFile)
{
    struct Row
    {
        const char *name;
        bool formerThere;
        int lookError;
        bool commits;
    };
    for (const Row &row :
        { Row { "FormerFileCannotBeLookedAt", true, EIO, false }, Row { "NoFileButTheLookFails", false, EIO, false },
            Row { "NoFile", false, 0, true }, Row { "FormerFile", true, 0, false } }) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        if (row.formerThere)
            put(path, "former");
        AtomicFile file(path);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("new"));
        {
            TroubledTarget troubled(path, { .renameNoReplace = EINVAL, .link = EPERM, .lstat = row.lookError });
            EXPECT_EQ(file.commit(AtomicFile::Replace::Never), row.commits);
            EXPECT_TRUE(TroubledTarget::lookedAgain());
        }
        EXPECT_EQ(QFileInfo::exists(path), row.commits || row.formerThere);
        EXPECT_EQ(readAll(path),
            row.commits           ? QByteArray("new")
                : row.formerThere ? QByteArray("former")
                                  : QByteArray());
        if (!row.commits) {
            EXPECT_TRUE(file.errorString().startsWith(failure(path, QString()))) << file.errorString().toStdString();
        }
        EXPECT_EQ(testsupport::strayFiles(dir.path(), { name }), QStringList());
    }
}

// The caller's own look, made once the new file is whole and just before
// the rename, keeps the former file (or its absence) when it says no.
TEST(AtomicFile, shouldKeepTheFormerFileWhenTheCheckBeforeTheRenameSaysNo)
{
    const std::string next = content(20000, 'c');
    for (const AtomicFile::Replace replace : { AtomicFile::Replace::Existing, AtomicFile::Replace::Never }) {
        const bool formerThere = replace == AtomicFile::Replace::Existing;
        SCOPED_TRACE(formerThere ? "replacing" : "never replacing");
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        if (formerThere)
            put(path, "former");
        AtomicFile file(path);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write(next));
        bool wholeAndNotRenamed = false;
        EXPECT_FALSE(file.commit(replace, [&](QString *why) {
            wholeAndNotRenamed = readAll(file.temporaryPath()).toStdString() == next
                && QFileInfo::exists(path) == formerThere && (!formerThere || readAll(path) == "former");
            *why = QStringLiteral("já existe um arquivo com esse nome");
            return false;
        }));
        EXPECT_TRUE(wholeAndNotRenamed);
        EXPECT_EQ(file.errorString(), failure(path, QStringLiteral("já existe um arquivo com esse nome")));
        EXPECT_EQ(readAll(path), formerThere ? QByteArray("former") : QByteArray());
        EXPECT_EQ(QFileInfo::exists(path), formerThere);
        EXPECT_EQ(testsupport::strayFiles(dir.path(), { name }), QStringList());

        // A check that says yes lets the file take its place.
        AtomicFile again(path);
        ASSERT_TRUE(again.open());
        ASSERT_TRUE(again.write(next));
        EXPECT_TRUE(again.commit(replace, [](QString *) { return true; }));
        EXPECT_TRUE(readAll(path).toStdString() == next);
    }
}

// The temporary is a file of its own beside the target, named so no search
// for the exchange files takes it, and made with the mode the copy asked for.
TEST(AtomicFile, shouldMakeTheTemporaryBesideTheTargetWithTheModeAskedFor)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("emblocamento.exe");
    const QRegularExpression shape(QStringLiteral("^%1\\.[A-Za-z0-9]{6}\\.tmp$").arg(QRegularExpression::escape(path)));
    AtomicFile first(path);
    first.setPermissions(0755);
    ASSERT_TRUE(first.open());
    EXPECT_TRUE(shape.match(first.temporaryPath()).hasMatch()) << first.temporaryPath().toStdString();
    EXPECT_EQ(modeOf(first.temporaryPath()), 0755u & ~umaskNow());
    AtomicFile second(path);
    ASSERT_TRUE(second.open());
    EXPECT_TRUE(shape.match(second.temporaryPath()).hasMatch()) << second.temporaryPath().toStdString();
    EXPECT_NE(second.temporaryPath(), first.temporaryPath());
    EXPECT_EQ(modeOf(second.temporaryPath()), 0666u & ~umaskNow());

    QByteArray noPlace = QFile::encodeName(dir.filePath("name.tmp"));
    errno = 0;
    EXPECT_EQ(toolkit::systemFileCalls().createTemporary(noPlace.data(), 4, O_CLOEXEC, 0644), -1);
    EXPECT_EQ(errno, EINVAL);
}

// A mount that keeps no modes refuses to set one in its own way; the copy
// goes on with the mode its temporary was made with. Any other failure of
// setting the mode fails the commit, the former file kept.
TEST(AtomicFile, shouldGoOnWithoutTheModeWhereTheMountKeepsNone)
{
    struct Row
    {
        int error;
        bool commits;
    };
    const std::string next = content(9000, 'd');
    for (const Row &row : { Row { ENOSYS, true }, Row { ENOTSUP, true }, Row { EPERM, true }, Row { EACCES, true },
             Row { EIO, false }, Row { EROFS, false } }) {
        // A copy that asks for its source's mode, and a file that replaces
        // another (whose mode it cannot take there).
        for (const bool modeAsked : { true, false }) {
            SCOPED_TRACE(reasonOf(row.error).toStdString() + (modeAsked ? ", mode asked for" : ", former mode"));
            QTemporaryDir dir;
            const QString path = dir.filePath("embarque.exe");
            const QByteArray former = QByteArray::fromStdString(content(4000, 'e'));
            put(path, former);
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
            AtomicFile file(path);
            if (modeAsked)
                file.setPermissions(0755);
            ASSERT_TRUE(file.open());
            ASSERT_TRUE(file.write(next));
            bool committed = false;
            {
                TroubledTarget troubled(path, { .fchmod = row.error });
                committed = file.commit();
            }
            EXPECT_EQ(committed, row.commits) << file.errorString().toStdString();
            if (row.commits) {
                EXPECT_TRUE(readAll(path).toStdString() == next) << readAll(path).size() << " bytes";
                EXPECT_EQ(modeOf(path), (modeAsked ? 0755u : 0666u) & ~umaskNow());
            } else {
                EXPECT_EQ(file.errorString(), failure(path, reasonOf(row.error)));
                EXPECT_TRUE(readAll(path) == former) << readAll(path).size() << " bytes";
                EXPECT_EQ(modeOf(path), 0640u);
            }
            EXPECT_EQ(testsupport::strayFiles(dir.path(), { QStringLiteral("embarque.exe") }), QStringList());
        }
    }
}
