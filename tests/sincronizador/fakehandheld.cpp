/*
 * Simulates a handheld device behind the link interface for tests. Files live in a map keyed by
 * lower-cased path, and each entry keeps the path as first written beside its bytes. Each
 * operation records its call, runs the onCall hook, may throw once, and then either returns the
 * next scripted result or acts on the map. Scripted results pass through scripted(), which sets
 * the last answer to Done or Failed. Outcomes the fake decides itself pass through own(), which
 * sets Done or Refused, with a reason taken from refusal().
 */
#include "fakehandheld.h"

#include "toolkit/core/error.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>

namespace testsupport {

namespace {

// Paths compare without case, so the lower-cased path is the map key; "\Temp\A.EXE" and
// "\temp\a.exe" land on one entry.
QString key(const QString &path)
{
    return path.toLower();
}

QString parentOf(const QString &path)
{
    // Keeps everything before the last backslash. A path with no backslash gives -1 from
    // lastIndexOf, which is clamped to 0, so its parent is empty. For example "\a\b\c" gives
    // "\a\b", and "\c" gives "".
    return path.left(std::max<qsizetype>(0, path.lastIndexOf(QLatin1Char('\\'))));
}

// deviceInfo() reports the volume as present exactly when this file exists in the map.
const QString storageVolume = QStringLiteral("\\Storage\\mxip_initdb.vol");

} // namespace

void FakeHandheld::putFile(const QString &path, const QByteArray &bytes)
{
    // Overwrites any entry whose path differs only in case, and the new spelling becomes the one
    // findFiles reports.
    m_files[key(path)] = Entry { path, bytes };
}

bool FakeHandheld::hasFile(const QString &path) const
{
    return m_files.count(key(path)) > 0;
}

QByteArray FakeHandheld::file(const QString &path) const
{
    const auto it = m_files.find(key(path));
    // A missing file reads as an empty array, which here looks the same as an empty file, so
    // callers test hasFile first.
    return it == m_files.end() ? QByteArray() : it->second.bytes;
}

void FakeHandheld::removeFolder(const QString &folder)
{
    // The trailing backslash stops a sibling such as "\abc" from matching folder "\ab". Only files
    // below the folder, at any depth, are erased.
    const QString below = key(folder) + QLatin1Char('\\');
    for (auto it = m_files.begin(); it != m_files.end();)
        it = it->first.startsWith(below) ? m_files.erase(it) : std::next(it);
}

void FakeHandheld::setStorageVolume(bool present)
{
    // Removing a volume that is absent does nothing, because erasing a missing key is a no-op.
    if (present)
        putFile(storageVolume, QByteArrayLiteral("volume"));
    else
        m_files.erase(key(storageVolume));
}

void FakeHandheld::script(Op op, std::initializer_list<std::optional<bool>> results)
{
    auto &queue = m_script[op];
    // Appends to whatever is still queued, so two script calls for one op extend a single queue.
    queue.insert(queue.end(), results.begin(), results.end());
}

QList<FakeHandheld::Op> FakeHandheld::ops() const
{
    QList<Op> out;
    for (const Call &c : calls)
        out << c.op;
    return out;
}

std::optional<bool> FakeHandheld::enter(Call call)
{
    // The call is recorded before the hook and before any throw, so calls and ops() include calls
    // that threw.
    calls << call;
    if (onCall)
        onCall(call);
    if (throwOn && *throwOn == call.op) {
        // throwOn fires only once, because it is cleared before the throw; the next call of the
        // same op runs normally.
        throwOn.reset();
        throw toolkit::Error(QStringLiteral("A ligação com o dispositivo caiu."));
    }
    auto it = m_script.find(call.op);
    if (it == m_script.end() || it->second.empty())
        return std::nullopt;
    // A queued nullopt is consumed as well, so it lets exactly one call reach the real behaviour
    // before the next scripted entry.
    const std::optional<bool> result = it->second.front();
    it->second.pop_front();
    return result;
}

std::optional<bool> FakeHandheld::scripted(Call call)
{
    const std::optional<bool> result = enter(std::move(call));
    // Only a scripted value touches the last answer; on nullopt the caller's own() sets it after
    // acting. A scripted false reports Failed with the EIO message, which tells it apart from a
    // refusal.
    if (result) {
        m_last = *result ? toolkit::device::Answer::Done : toolkit::device::Answer::Failed;
        m_reason = *result ? QString() : toolkit::device::systemReason(EIO);
    }
    return result;
}

QString FakeHandheld::refusal(const QString &source, const QString &target) const
{
    using toolkit::device::Refusal;
    // The checks run in order: not plugged wins over a missing source, which wins over a target in
    // the way. An empty source or target skips its check.
    if (!plugged)
        return toolkit::device::refusalReason(Refusal::NotConnected);
    if (!source.isEmpty() && !hasFile(source))
        return toolkit::device::systemReason(ENOENT);
    if (!target.isEmpty() && hasFile(target))
        return toolkit::device::refusalReason(Refusal::InTheWay);
    return {};
}

bool FakeHandheld::connect()
{
    // A scripted true or false returns at once without looking at plugged. Otherwise connecting
    // succeeds only while plugged.
    if (auto r = scripted({ Op::Connect }))
        return *r;
    return own(plugged, refusal(QString()));
}

toolkit::device::DeviceInfo FakeHandheld::deviceInfo()
{
    // Any queued result for this op is popped but has no effect; read is always true.
    enter({ Op::DeviceInfo });
    return { .read = true, .hasStorageVolume = hasFile(storageVolume) };
}

void FakeHandheld::disconnect()
{
    enter({ Op::Disconnect });
}

bool FakeHandheld::findFiles(const toolkit::device::FindRequest &request, QList<toolkit::device::FileInfo> &files)
{
    // files is cleared first, so even a scripted failure leaves an empty list.
    files.clear();
    // Only a scripted false returns early. A scripted true still runs the real search below, and
    // the final own(true) sets the answer.
    if (auto r = scripted({ Op::Find, request.directory, {}, request }); r && !*r)
        return false;
    if (!plugged)
        return own(false, refusal(QString()));
    const QRegularExpression filter(
        QRegularExpression::wildcardToRegularExpression(request.filter), QRegularExpression::CaseInsensitiveOption);
    const QString folder = key(request.directory);
    for (const auto &[k, entry] : m_files) {
        const QString parent = parentOf(k);
        // When recursing, any key under the folder prefix counts. Otherwise the lower-cased parent
        // must equal the folder. For folder "\a" and key "\a\b\c.xml", a recursive search includes
        // the file and a flat one does not, because its parent is "\a\b".
        const bool inside = request.recurse ? k.startsWith(folder + QLatin1Char('\\')) : parent == folder;
        // The name comes from the stored path, so the case first written is reported and the
        // filter matches it without case.
        const QString name = entry.path.mid(entry.path.lastIndexOf(QLatin1Char('\\')) + 1);
        // Every file here carries the archive attribute only.
        const bool attributes = (request.attributes & ~toolkit::device::Attributes(toolkit::device::Archive)) == 0;
        // A request that names any attribute besides Archive matches nothing.
        if (inside && attributes && filter.match(name).hasMatch())
            files << toolkit::device::FileInfo { name, toolkit::device::Archive, entry.bytes.size() };
    }
    return own(true);
}

bool FakeHandheld::copyOnDevice(const QString &source, const QString &target)
{
    if (auto r = scripted({ Op::CopyOnDevice, source, target }))
        return *r;
    // An existing target always refuses a copy; this operation has no overwrite choice.
    if (!plugged || !hasFile(source) || hasFile(target))
        return own(false, refusal(source, target));
    putFile(target, file(source));
    return own(true);
}

bool FakeHandheld::deleteOnDevice(const QString &path)
{
    if (auto r = scripted({ Op::DeleteOnDevice, path }))
        return *r;
    if (!plugged || !hasFile(path))
        return own(false, refusal(path));
    // The in-use check comes after the existence check, so a missing file reports ENOENT rather
    // than Running.
    if (m_inUse.contains(key(path)))
        return own(false, toolkit::device::refusalReason(toolkit::device::Refusal::Running));
    m_files.erase(key(path));
    return own(true);
}

bool FakeHandheld::moveOnDevice(const QString &source, const QString &target, toolkit::device::Overwrite overwrite)
{
    if (auto r = scripted({ Op::MoveOnDevice, source, target }))
        return *r;
    // Unless overwrite is No, an existing target is replaced. refusal() then gets no target, so it
    // cannot report InTheWay.
    if (!plugged || !hasFile(source) || (overwrite == toolkit::device::Overwrite::No && hasFile(target)))
        return own(false, refusal(source, overwrite == toolkit::device::Overwrite::No ? target : QString()));
    putFile(target, file(source));
    m_files.erase(key(source));
    return own(true);
}

bool FakeHandheld::copyToDesktop(const QString &deviceSource, const QString &desktopTarget)
{
    if (auto r = scripted({ Op::CopyToDesktop, deviceSource, desktopTarget }))
        return *r;
    if (!plugged || !hasFile(deviceSource))
        return own(false, refusal(deviceSource));
    QFile out(desktopTarget);
    // Done requires the whole byte count to be written. On failure QFile's error string becomes
    // the refusal reason; on success own() ignores it.
    return own(out.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && out.write(file(deviceSource)) == file(deviceSource).size(),
        out.errorString());
}

bool FakeHandheld::copyFromDesktop(
    const QString &desktopSource, const QString &deviceTarget, toolkit::device::Overwrite overwrite)
{
    if (auto r = scripted({ Op::CopyFromDesktop, desktopSource, deviceTarget }))
        return *r;
    if (!plugged)
        return own(false, refusal(QString()));
    QFile in(desktopSource);
    // An unreadable desktop source is refused with QFile's message before the target is checked.
    if (!in.open(QIODevice::ReadOnly))
        return own(false, in.errorString());
    if (overwrite == toolkit::device::Overwrite::No && hasFile(deviceTarget))
        return own(false, refusal(QString(), deviceTarget));
    putFile(deviceTarget, in.readAll());
    return own(true);
}

} // namespace testsupport
