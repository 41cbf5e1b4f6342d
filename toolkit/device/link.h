#pragma once

#include <QList>
#include <QString>

#include <cstdint>

// The handheld link: the operations of the device components, each with the
// result its callers rely on. Every operation but deviceInfo() and
// disconnect() waits at most its time-out for the handheld to answer and
// answers false when it does not; the time-out is how long the handheld may
// stay silent, not a cap on the operation's whole length.
//
// Handheld paths are written as on the handheld ("\Tavelmond\Embarque\x.exe"),
// desktop paths as on this platform.
namespace toolkit::device {

// A file's attributes as the handheld reports them.
enum Attribute : unsigned {
    ReadOnly = 0x1,
    Hidden = 0x2,
    Directory = 0x10,
    Archive = 0x20,
};
using Attributes = unsigned;

struct FileInfo
{
    QString fileName; // the bare name, without folder
    Attributes attributes = 0;
    std::int64_t size = 0;
};

struct DeviceInfo
{
    bool hasStorageVolume = false; // "\Storage\mxip_initdb.vol" exists
};

struct FindRequest
{
    QString filter = QStringLiteral("*.xml");
    Attributes attributes = Archive; // every asked attribute must be set on a match
    QString directory;               // handheld folder
    bool recurse = false;
};

// Time-outs of the three components, in milliseconds.
struct Timeouts
{
    int connect = 5000; // cdiPalm
    int find = 500;     // cffArquivo
    int copy = 5000;    // cfoCopia
};

class Link
{
public:
    virtual ~Link() = default;

    // cdiPalm
    virtual bool connect() = 0;                 // true when the handheld answered
    virtual DeviceInfo deviceInfo() = 0;        // only after a successful connect()
    virtual void disconnect() = 0;

    // cffArquivo.Execute: false only when no connection can be opened; true
    // otherwise, also when the folder is missing or holds no match.
    virtual bool findFiles(const FindRequest &request, QList<FileInfo> &files) = 0;

    // cfoCopia.Execute, one call per operation.
    virtual bool copyOnDevice(const QString &source, const QString &target) = 0; // false also when target exists
    virtual bool deleteOnDevice(const QString &path) = 0;                         // false when missing or in use
    virtual bool moveOnDevice(const QString &source, const QString &target) = 0;  // replaces target; true when copied
    virtual bool copyToDesktop(const QString &deviceSource, const QString &desktopTarget) = 0;
    virtual bool copyFromDesktop(const QString &desktopSource, const QString &deviceTarget) = 0;
};

// A call given up at its time-out may still be inside the mount, and a
// stalled mount may yet carry it out (a rename, a delete). Until every such
// call has returned, no call starts: every operation of every link of this
// program answers false at once, and afterwards they work again.
bool givenUpCallInside();
// Waits at most timeoutMs for those calls to return; true when none is left.
bool waitForGivenUpCalls(int timeoutMs);

} // namespace toolkit::device
