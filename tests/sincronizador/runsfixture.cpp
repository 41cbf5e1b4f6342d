/*
 * Supports end-to-end tests of the synchronisation window. A fixture builds a mounted-folder
 * handheld with program folders, then stacks a fault-injecting link and an arming link over it. It
 * swaps in recorded message boxes and clicks the window's buttons. Helpers read exchange files
 * into records and compare them as multisets or by key, to show that no record was lost. A second
 * part reruns the test binary as a child process that kills itself at the nth rename or unlink.
 * Tests first record a clean run's file steps, pick one to cut at, reach that state and check that
 * later runs recover.
 */
#include "runsfixture.h"

#include "sincronizador/exchangetables.h"

#include "toolkit/core/filestep.h"
#include "toolkit/ui/application.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

using sincronizador::WorkflowId;
using toolkit::device::Operation;

// Counts calls per operation and calls m_arm once, either before or after the nth call of the
// chosen operation. The next wrapped call of any operation first runs m_disarm. With FindFiles,
// n=2 and When::After, the second findFiles runs and then arms; the following call disarms before
// it does anything.
template <class F> auto ArmingLink::around(Operation op, F call)
{
    if (m_armedNow && m_disarm) {
        m_armedNow = false;
        m_disarm();
    }
    // Counts start at 1 and last for the link's lifetime, so n means the nth call since
    // construction.
    const int n = ++m_calls[static_cast<int>(op)];
    // m_armedOnce stops a later matching call from arming a second time.
    const bool here = m_op && *m_op == op && n == m_n && !m_armedOnce;
    if (here && m_when == When::Before) {
        m_armedOnce = m_armedNow = true;
        m_arm();
    }
    // The result is kept so that After can arm once the inner call has returned. A call that
    // throws skips the After arming.
    auto result = call();
    if (here && m_when == When::After) {
        m_armedOnce = m_armedNow = true;
        m_arm();
    }
    return result;
}

bool ArmingLink::connect()
{
    return around(Operation::Connect, [&] { return m_inner.connect(); });
}

toolkit::device::DeviceInfo ArmingLink::deviceInfo()
{
    return around(Operation::DeviceInfo, [&] { return m_inner.deviceInfo(); });
}

void ArmingLink::disconnect()
{
    // The lambda returns 0 only so that around's result has a type for this void operation.
    around(Operation::Disconnect, [&] {
        m_inner.disconnect();
        return 0;
    });
}

bool ArmingLink::findFiles(const toolkit::device::FindRequest &request, QList<toolkit::device::FileInfo> &files)
{
    return around(Operation::FindFiles, [&] { return m_inner.findFiles(request, files); });
}

bool ArmingLink::copyOnDevice(const QString &source, const QString &target)
{
    return around(Operation::CopyOnDevice, [&] { return m_inner.copyOnDevice(source, target); });
}

bool ArmingLink::deleteOnDevice(const QString &path)
{
    return around(Operation::DeleteOnDevice, [&] { return m_inner.deleteOnDevice(path); });
}

bool ArmingLink::moveOnDevice(const QString &source, const QString &target, toolkit::device::Overwrite overwrite)
{
    return around(Operation::MoveOnDevice, [&] { return m_inner.moveOnDevice(source, target, overwrite); });
}

bool ArmingLink::copyToDesktop(const QString &deviceSource, const QString &desktopTarget)
{
    return around(Operation::CopyToDesktop, [&] { return m_inner.copyToDesktop(deviceSource, desktopTarget); });
}

bool ArmingLink::copyFromDesktop(
    const QString &desktopSource, const QString &deviceTarget, toolkit::device::Overwrite overwrite)
{
    return around(
        Operation::CopyFromDesktop, [&] { return m_inner.copyFromDesktop(desktopSource, deviceTarget, overwrite); });
}

FileContents readExchangeFile(const QString &path)
{
    FileContents contents;
    const QByteArray bytes = readBytes(path);
    // The root's name: the first element after the declaration.
    const qsizetype declarationEnd = bytes.indexOf("?>");
    // Without a declaration the search starts at 0. The name ends at '>', '/' or a space, so
    // `<ROWS a="1">` and `<ROWS/>` both give ROWS.
    const qsizetype open = bytes.indexOf('<', declarationEnd < 0 ? 0 : declarationEnd + 2);
    qsizetype end = open + 1;
    while (end < bytes.size() && bytes[end] != '>' && bytes[end] != '/' && bytes[end] != ' ')
        ++end;
    contents.root = QString::fromUtf8(bytes.mid(open + 1, end - open - 1));
    // forEachRecord may throw on a broken file; recordsOf catches this and turns it into a test
    // failure.
    sincronizador::forEachRecord(path, [&](const sincronizador::ExchangeRecord &record) {
        Record r;
        for (const toolkit::xml::ReadAttribute &a : record.attributes()) {
            const QString name = QString::fromUtf8(a.name.data(), static_cast<qsizetype>(a.name.size()));
            // names keeps the attribute order, which multiset() relies on; values is for lookup by
            // name.
            r.names << name;
            r.values.insert(name, QString::fromUtf8(a.value.data(), static_cast<qsizetype>(a.value.size())));
        }
        contents.records << r;
    });
    return contents;
}

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty array, the same as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    // Parent folders are created first. On failure the ASSERT only returns from this function, so
    // the caller carries on.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray fixture(const QString &name)
{
    const QByteArray bytes = readBytes(QStringLiteral(FIXTURES_DIR "/sincronizador/runs/") + name);
    // An empty fixture is flagged but still returned.
    EXPECT_FALSE(bytes.isEmpty()) << name.toStdString();
    return bytes;
}

RunsFixture::RunsFixture(const QString &exchangeFolder, const QString &baseFolder)
    : m_base(baseFolder.isEmpty() ? std::make_unique<QTemporaryDir>() : nullptr)
    , m_basePath(baseFolder.isEmpty() ? m_base->path() : baseFolder)
    , m_exchangeFolder(exchangeFolder.isEmpty() ? m_basePath + QStringLiteral("/troca") : exchangeFolder)
{
    // Unless given, the exchange folder is "troca" under the base, which is a temporary directory
    // when no base is given.
    QDir().mkpath(m_exchangeFolder);
    // A handheld without the storage volume: the program folders at its root.
    for (const WorkflowId id : { sincronizador::ShippingExport, sincronizador::BlockingExport }) {
        const QString folder = programFolder(id);
        // When reusing a given base, existing program folders are left as they are, so a child
        // sees the state an earlier killed run left.
        if (!baseFolder.isEmpty() && QFileInfo::exists(folder))
            continue;
        QDir().mkpath(folder);
        // mid(1) drops the first character of the workflow's program path before joining it to the
        // folder.
        writeBytes(folder + QLatin1Char('/') + sincronizador::workflows()[id].program.mid(1), programBytes);
    }
    toolkit::device::Timeouts timeouts { 2000, 2000, 2000 };
    // The window talks to arming, which wraps faulty, which wraps mounted. Each holds a reference
    // to the one below, so they are built bottom up.
    mounted = std::make_unique<toolkit::device::MountedFolderLink>(mountFolder(), timeouts, &progress);
    faulty = std::make_unique<toolkit::device::FaultyLink>(*mounted, toolkit::device::Timeouts { 200, 200, 200 });
    arming = std::make_unique<ArmingLink>(*faulty);

    auto *app = toolkit::ui::Application::instance();
    // The previous boxes are saved so that the destructor can put them back.
    m_formerBoxes = &app->messageBoxes();
    app->setMessageBoxes(&boxes);
    app->setTitle(QStringLiteral("Módulo para Sincronização com coletor de dados"));
    // Each box is stored together with the log as it stood when the box appeared.
    boxes.onShow([this](const ShownBox &box) { shown << Box { box, lastLog() }; });

    m_window = std::make_unique<sincronizador::TdfmPrincipal>(programPath(), *arming);
    m_window->FormCreate();
    m_window->PastaDestino = m_exchangeFolder;
    // Any attempt by the program to end counts as a test failure instead of ending the process.
    m_window->setTerminate([] { ADD_FAILURE() << "the program was ended"; });
    m_window->show();
}

RunsFixture::~RunsFixture()
{
    // The window goes first, while the links and boxes it uses still exist; the previous boxes are
    // restored afterwards.
    m_window.reset();
    toolkit::ui::Application::instance()->setMessageBoxes(m_formerBoxes);
}

QString RunsFixture::programFolder(WorkflowId id) const
{
    // Both shipping workflows share one folder under the mount, and every other workflow shares
    // the other.
    const bool shipping = id == sincronizador::ShippingExport || id == sincronizador::ShippingImport;
    return mountFolder()
        + (shipping ? QStringLiteral("/Tavelmond/Embarque") : QStringLiteral("/Tavelmond/Emblocamento"));
}

QString RunsFixture::handheldFile(WorkflowId id) const
{
    return programFolder(id) + QLatin1Char('/') + sincronizador::workflows()[id].exchangeFile;
}

QString RunsFixture::backupFile(WorkflowId id) const
{
    return programFolder(id) + QLatin1Char('/') + sincronizador::workflows()[id].collector->backupFile;
}

QString RunsFixture::exchangeFile(WorkflowId id) const
{
    return m_exchangeFolder + QLatin1Char('/') + sincronizador::workflows()[id].exchangeFile;
}

QStringList RunsFixture::lastLog()
{
    if (!m_window)
        return {};
    const QString text = m_window->findChild<QPlainTextEdit *>(QStringLiteral("mmoLog"))->toPlainText();
    // Splitting an empty text would give one empty line, so an empty log gives an empty list.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// Clicks the workflow's button and returns the captions of the boxes shown after the confirmation.
// By default Yes is queued up front and the first box must be the Yes/No question. With
// mayStopBeforeConfirming, Yes is queued only when the first box turns out to be that question, so
// a run that stops earlier with another box is not answered Yes.
QStringList RunsFixture::run(WorkflowId id, bool mayStopBeforeConfirming)
{
    shown.clear();
    boxes.reset();
    const auto question = [](const ShownBox &box) { return box.buttons == toolkit::ui::Buttons::YesNoDefaultNo; };
    boxes.onShow([this, mayStopBeforeConfirming, question](const ShownBox &box) {
        // The confirmation, the first box, is answered Yes.
        if (mayStopBeforeConfirming && shown.isEmpty() && question(box))
            boxes.answerNext(toolkit::ui::Answer::Yes);
        shown << Box { box, lastLog() };
    });
    if (!mayStopBeforeConfirming)
        boxes.answerNext(toolkit::ui::Answer::Yes);
    auto *button = m_window->findChild<QPushButton *>(QLatin1String(sincronizador::workflows()[id].button));
    EXPECT_NE(button, nullptr);
    if (!button)
        return {};
    // shown is read right after click(), so the whole run is expected to finish within it.
    button->click();
    QStringList captions;
    const bool confirmed = !shown.isEmpty() && question(shown.front().box);
    // shown = [question, "Pronto!"] gives ["Pronto!"]; if the first box is not the question, every
    // caption is kept.
    for (qsizetype i = confirmed ? 1 : 0; i < shown.size(); ++i)
        captions << shown[i].box.caption;
    if (!shown.isEmpty() && !mayStopBeforeConfirming) {
        EXPECT_EQ(shown.front().box.buttons, toolkit::ui::Buttons::YesNoDefaultNo);
    }
    return captions;
}

bool isShipping(sincronizador::WorkflowId id)
{
    return id == sincronizador::ShippingExport || id == sincronizador::ShippingImport;
}

bool isImport(sincronizador::WorkflowId id)
{
    return sincronizador::workflows()[id].kind == sincronizador::Workflow::Kind::Import;
}

QString keyOf(const Record &r, bool shipping)
{
    // Shipping and blocking records are keyed by different field lists. Values 1, 2, 3, 4, 5 give
    // "1|2|3|4|5".
    const QStringList fields = (shipping ? QStringLiteral("COD_EMPRESA COD_FILIAL COD_SAFRA SEQ_FARDOS SEQ_SAIDA")
                                         : QStringLiteral("COD_EMPRESA COD_FILIAL COD_SAFRA SEQ_BLOCO SEQ_FARDOS"))
                                   .split(QLatin1Char(' '));
    QStringList values;
    for (const QString &field : fields)
        values << r[field];
    return values.join(QLatin1Char('|'));
}

QString statusOf(const Record &r, bool shipping)
{
    // Two status flags are joined, so "S" and "N" give "SN".
    return shipping ? r[QStringLiteral("EMBARCADO")] + r[QStringLiteral("FECHADA")]
                    : r[QStringLiteral("EMBLOCADO_FISICO")] + r[QStringLiteral("FECHADO")];
}

QList<Record> recordsOf(const QString &path)
{
    // A missing file simply has no records. A file that fails to parse is recorded as a failure
    // and also yields no records.
    if (!QFileInfo::exists(path))
        return {};
    try {
        return readExchangeFile(path).records;
    } catch (const std::exception &e) {
        ADD_FAILURE() << path.toStdString() << " is not whole: " << e.what();
        return {};
    }
}

namespace {

// Counts by key, so a duplicated key shows up as a count above 1.
QMap<QString, int> keyCounts(const QList<Record> &records, bool shipping)
{
    QMap<QString, int> counts;
    for (const Record &r : records)
        ++counts[keyOf(r, shipping)];
    return counts;
}

} // namespace

// Each record becomes its name=value pairs in attribute order, and those strings are counted.
// Record order does not matter, but attribute order does; two records `A=1 B=2` give a count of 2.
QMap<QString, int> multiset(const QList<Record> &records)
{
    QMap<QString, int> out;
    for (const Record &r : records) {
        QStringList parts;
        for (const QString &name : r.names)
            parts << name + QLatin1Char('=') + r[name];
        ++out[parts.join(QLatin1Char(' '))];
    }
    return out;
}

Snapshot snapshotOf(const QString &exchangeFile, const QString &handheldFile)
{
    return { multiset(recordsOf(exchangeFile)), multiset(recordsOf(handheldFile)) };
}

namespace {

// Lists every wanted entry whose count differs, then every extra entry with a wanted count of 0.
// Wanted {x:2} against got {x:1, y:1} gives "2 x x (there: 1)" and "0 x y (there: 1)".
std::string differences(const QMap<QString, int> &wanted, const QMap<QString, int> &got)
{
    std::string out;
    for (auto it = wanted.begin(); it != wanted.end(); ++it)
        if (got.value(it.key()) != it.value())
            out += "  " + std::to_string(it.value()) + " x " + it.key().toStdString()
                + " (there: " + std::to_string(got.value(it.key())) + ")\n";
    for (auto it = got.begin(); it != got.end(); ++it)
        if (!wanted.contains(it.key()))
            out += "  0 x " + it.key().toStdString() + " (there: " + std::to_string(it.value()) + ")\n";
    return out;
}

} // namespace

void expectSnapshot(const Snapshot &got, const Snapshot &wanted)
{
    EXPECT_TRUE(got.exchange == wanted.exchange) << "exchange folder's file:\n"
                                                 << differences(wanted.exchange, got.exchange);
    EXPECT_TRUE(got.handheld == wanted.handheld) << "handheld's file:\n" << differences(wanted.handheld, got.handheld);
}

const char *startName(Start start)
{
    switch (start) {
    case Start::Clean:
        return "Clean";
    case Start::BothFiles:
        return "BothFiles";
    case Start::BackupAlone:
        return "BackupAlone";
    case Start::TestCopyAlone:
        return "TestCopyAlone";
    }
    return "";
}

std::string workflowAndStart(const ::testing::TestParamInfo<std::tuple<WorkflowId, Start>> &info)
{
    // Yields test names such as "<button>_Clean".
    return std::string(sincronizador::workflows()[std::get<0>(info.param)].button) + "_"
        + startName(std::get<1>(info.param));
}

bool underSanitizers()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

unsigned layProgram(const QString &path)
{
    writeBytes(path, programBytes);
    // A mount that keeps no modes refuses or ignores this: the mode it
    // reports is the one a run must leave.
    ::chmod(QFile::encodeName(path).constData(), programMode);
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        ADD_FAILURE() << "the program laid out cannot be looked at: " << path.toStdString();
        return ~0u;
    }
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
    return st.st_mode & 07777u;
}

unsigned modeOf(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        ADD_FAILURE() << "cannot be looked at: " << path.toStdString();
        return ~0u;
    }
    return st.st_mode & 07777u;
}

void expectProgramInPlace(const QString &path, unsigned laidMode)
{
    EXPECT_EQ(readBytes(path), programBytes) << path.toStdString();
    struct stat st = {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    EXPECT_EQ(st.st_mode & 07777u, laidMode) << path.toStdString();
}

QStringList leftoversBelow(const QStringList &folders)
{
    // (The time-stamped copies of a run cut off, "…_backup.xml" among them,
    // are whole files no run reads; they are not among these.)
    static const QRegularExpression names(
        QStringLiteral("\\.tmp$|\\.diario$|\\.novo$|\\.importacao$|\\.ex_$|_BACKUP\\.xml$"));
    QStringList found;
    for (const QString &folder : folders) {
        // Hidden and system files are included, and subfolders are searched; files are picked by
        // name suffix only.
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (names.match(QFileInfo(path).fileName()).hasMatch())
                found << path;
        }
    }
    return found;
}

// On the office side, the exchange file must hold exactly the keys, with their counts, that the
// office file had before. On the handheld side, every open record from before must appear with the
// same key and status in the handheld file or the backup. A closed record passes if it is kept
// there, if closedDelivered is set, if its key's last closed status was imported, or if the office
// never had the key.
void expectNothingLost(WorkflowId id, const QString &officeBefore, const QString &handheldBefore,
    const QString &exchangeFile, const QString &handheldFile, const QString &backupFile, bool closedDelivered)
{
    const bool shipping = isShipping(id);
    const QString closedField = shipping ? QStringLiteral("FECHADA") : QStringLiteral("FECHADO");
    const QList<Record> office = recordsOf(exchangeFile);
    const QMap<QString, int> officeKeys = keyCounts(readExchangeFile(officeBefore).records, shipping);
    EXPECT_EQ(keyCounts(office, shipping), officeKeys);
    QSet<QString> kept;
    // Entries have the form "key#status", drawn from both the handheld file and its backup.
    for (const Record &r : recordsOf(handheldFile) + recordsOf(backupFile))
        kept.insert(keyOf(r, shipping) + QLatin1Char('#') + statusOf(r, shipping));
    QSet<QString> imported;
    for (const Record &r : office)
        imported.insert(keyOf(r, shipping) + QLatin1Char('#') + statusOf(r, shipping));
    const QList<Record> handheld = readExchangeFile(handheldBefore).records;
    // Two closed records of one key: the later one's statuses are the ones imported.
    QMap<QString, QString> lastClosed;
    // insert overwrites, so the later record wins: closed records for key K with statuses "SS" and
    // then "NS" leave "NS".
    for (const Record &r : handheld)
        if (r[closedField] == QLatin1String("S"))
            lastClosed.insert(keyOf(r, shipping), statusOf(r, shipping));
    for (const Record &r : handheld) {
        const QString entry = keyOf(r, shipping) + QLatin1Char('#') + statusOf(r, shipping);
        const bool closed = r[closedField] == QLatin1String("S");
        if (closed && (kept.contains(entry) || closedDelivered))
            continue;
        if (closed)
            EXPECT_TRUE(imported.contains(keyOf(r, shipping) + QLatin1Char('#') + lastClosed.value(keyOf(r, shipping)))
                || !officeKeys.contains(keyOf(r, shipping)))
                << "closed handheld record lost: " << entry.toStdString();
        else
            EXPECT_TRUE(kept.contains(entry)) << "handheld record lost: " << entry.toStdString();
    }
}

// ---------------------------------------------------------------- runs in child processes

QString bothWaysFixtureName(WorkflowId id, const char *side)
{
    // Always uses the import name; for shipping and side "coletor" this gives
    // "embarcados_importacao_coletor.xml".
    return QStringLiteral("%1_importacao_%2.xml")
        .arg(isShipping(id) ? QStringLiteral("embarcados") : QStringLiteral("emblocados"), QLatin1String(side));
}

QString ownKindFixtureName(WorkflowId id, const char *side)
{
    // For a blocking export and side "escritorio" this gives
    // "emblocados_exportacao_escritorio.xml".
    return QStringLiteral("%1_%2_%3.xml")
        .arg(QLatin1String(isShipping(id) ? "embarcados" : "emblocados"),
            QLatin1String(isImport(id) ? "importacao" : "exportacao"), QLatin1String(side));
}

WorkflowId opposite(WorkflowId id)
{
    switch (id) {
    case sincronizador::ShippingExport:
        return sincronizador::ShippingImport;
    case sincronizador::ShippingImport:
        return sincronizador::ShippingExport;
    case sincronizador::BlockingExport:
        return sincronizador::BlockingImport;
    // The default branch covers BlockingImport and any other value.
    default:
        return sincronizador::BlockingExport;
    }
}

QString Layout::fixtureName(const char *side) const
{
    return fixtures == Fixtures::OwnKind ? ownKindFixtureName(id, side) : bothWaysFixtureName(id, side);
}

QString Layout::programFolder() const
{
    return base
        + (isShipping(id) ? QStringLiteral("/coletor/Tavelmond/Embarque")
                          : QStringLiteral("/coletor/Tavelmond/Emblocamento"));
}

unsigned Layout::layOut(const QByteArray &handheld) const
{
    unsigned laid = ~0u;
    // Both program files are laid out. The result is the mode of this layout's own program, or ~0u
    // if neither path matches it.
    for (const WorkflowId each : { sincronizador::ShippingExport, sincronizador::BlockingExport }) {
        const Layout other { base, each };
        const unsigned mode = layProgram(other.program());
        if (other.program() == program())
            laid = mode;
    }
    QDir().mkpath(exchangeFolder());
    writeBytes(exchangeFile(), fixture(fixtureName("escritorio")));
    // isNull rather than isEmpty is tested, so an empty but non-null array writes an empty
    // handheld file.
    writeBytes(handheldFile(), handheld.isNull() ? fixture(fixtureName("coletor")) : handheld);
    return laid;
}

void expectNothingLost(const Layout &l)
{
    const QString fixtures = QStringLiteral(FIXTURES_DIR "/sincronizador/runs/");
    expectNothingLost(l.id, fixtures + l.fixtureName("escritorio"), fixtures + l.fixtureName("coletor"),
        l.exchangeFile(), l.handheldFile(), l.backupFile());
}

namespace {

// The counter is atomic and record writes share a mutex, so concurrent observer calls each get a
// distinct number and whole lines.
std::atomic<int> stepsSeen { 0 };
// Steps are numbered from 1, so 0 or -1 never matches and the run goes to its end.
int killAt = 0;
std::FILE *stepRecord = nullptr;
std::mutex stepRecordMutex;

void watchStep(toolkit::FileStep step, bool after, const char *path)
{
    // A copy's sync changes nothing a later run sees; the rename after it does.
    if (step == toolkit::FileStep::Sync)
        return;
    const int n = ++stepsSeen;
    if (stepRecord) {
        const std::lock_guard lock(stepRecordMutex);
        std::fprintf(stepRecord, "%s %s %s\n", after ? "after" : "before",
            step == toolkit::FileStep::Rename ? "rename" : "unlink", path);
        // Each line is flushed at once so the record survives the SIGKILL.
        std::fflush(stepRecord);
    }
    // SIGKILL cannot be caught, so no destructor or handler runs and the files stay as this step
    // left them.
    if (n == killAt)
        ::kill(::getpid(), SIGKILL);
}

} // namespace

// Body of the disabled test that runChild starts; everything it needs comes from the environment
// variables set there.
void runKillChild()
{
    const QString base = qEnvironmentVariable("GIN_KILL_BASE");
    ASSERT_FALSE(base.isEmpty());
    const auto id = static_cast<WorkflowId>(qEnvironmentVariableIntValue("GIN_KILL_WORKFLOW"));
    killAt = qEnvironmentVariableIntValue("GIN_KILL_AT");
    const QByteArray recordPath = qgetenv("GIN_KILL_RECORD");
    if (!recordPath.isEmpty())
        stepRecord = std::fopen(recordPath.constData(), "w");

    // Reuses the parent's base so the run works on the files laid out there; an unset exchange
    // variable falls back to the fixture's default.
    RunsFixture f(qEnvironmentVariable("GIN_KILL_EXCHANGE"), base);
    toolkit::setFileStepObserver(watchStep);
    const QStringList boxes = f.run(id);
    toolkit::setFileStepObserver(nullptr);
    if (stepRecord)
        std::fclose(stepRecord);
    // A whole run must show exactly one box after the confirmation. On failure the message carries
    // the log and the last box's text.
    EXPECT_EQ(boxes, QStringList { QStringLiteral("Pronto!") })
        << f.lastLog().join(QLatin1Char('\n')).toStdString() << "\n"
        << (f.shown.isEmpty() ? std::string() : f.shown.last().box.text.toStdString());
}

Child runChild(const Layout &l, int killStep, const QString &recordPath)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GIN_KILL_BASE"), l.base);
    env.insert(QStringLiteral("GIN_KILL_WORKFLOW"), QString::number(int(l.id)));
    env.insert(QStringLiteral("GIN_KILL_AT"), QString::number(killStep));
    if (!l.exchangeAt.isEmpty())
        env.insert(QStringLiteral("GIN_KILL_EXCHANGE"), l.exchangeAt);
    if (!recordPath.isEmpty())
        env.insert(QStringLiteral("GIN_KILL_RECORD"), recordPath);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Reruns this same binary, filtered to the disabled child test.
    process.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=KillChild.DISABLED_run"), QStringLiteral("--gtest_also_run_disabled_tests") });
    Child child;
    // After 120 seconds the child is killed, and only its output is set.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        child.output = QStringLiteral("(timed out)");
        return child;
    }
    child.output = QString::fromLocal8Bit(process.readAll());
    // A SIGKILL shows up as CrashExit.
    child.killed = process.exitStatus() == QProcess::CrashExit;
    // Passing needs a normal exit, code 0 and gtest's one-test summary, so a filter that matched
    // nothing does not count.
    child.passed = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
        && child.output.contains(QStringLiteral("[  PASSED  ] 1 test."));
    return child;
}

Child runChild(const QString &base, WorkflowId id, int killStep, const QString &recordPath)
{
    return runChild(Layout { base, id }, killStep, recordPath);
}

QStringList stepsOf(const Layout &l)
{
    QTemporaryDir recordDir;
    const QString recordPath = recordDir.filePath(QStringLiteral("passos"));
    // Step 0 never fires, so this records a clean run.
    const Child child = runChild(l, 0, recordPath);
    EXPECT_TRUE(child.passed) << child.output.toStdString();
    QFile file(recordPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList steps = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &step : steps)
        step.replace(l.base, QStringLiteral("…"));
    return steps;
}

// Returns the 1-based index of the first step under "…/coletor/" that matches, or 0 if none does,
// e.g. "after rename …/coletor/…/file.xml.tmp".
int stepAt(const QStringList &steps, const char *when, const char *what, const QString &ending, const QString &part)
{
    const QString start = QStringLiteral("%1 %2 …/coletor/").arg(QLatin1String(when), QLatin1String(what));
    for (qsizetype k = 0; k < steps.size(); ++k)
        if (steps[k].startsWith(start) && steps[k].endsWith(ending) && steps[k].contains(part))
            return int(k + 1);
    return 0;
}

int anyStepAt(const QStringList &steps, const QString &prefix, const QString &ending)
{
    for (qsizetype k = 0; k < steps.size(); ++k)
        if (steps[k].startsWith(prefix) && steps[k].endsWith(ending))
            return int(k + 1);
    return 0;
}

// Picks the step at which to kill so that the child leaves the state named by start; Clean needs
// no kill.
int killFor(Start start, const Layout &l, const QStringList &cleanSteps)
{
    switch (start) {
    case Start::Clean:
        return 0;
    case Start::BothFiles:
        // The new file's temporary renamed into place; the backup's is another name.
        return stepAt(cleanSteps, "after", "rename", QStringLiteral(".tmp"),
            QLatin1Char('/') + l.workflow().exchangeFile + QLatin1Char('.'));
    case Start::BackupAlone:
        return stepAt(cleanSteps, "after", "unlink", QLatin1Char('/') + l.workflow().exchangeFile);
    case Start::TestCopyAlone:
        // Killing after the program's unlink leaves only the test copy, as reach() then checks.
        return stepAt(cleanSteps, "after", "unlink", QLatin1Char('/') + l.workflow().program.mid(1));
    }
    return 0;
}

void copyTree(const QString &from, const QString &to)
{
    QProcess cp;
    // -a keeps modes and times, and "/." copies the contents, hidden files included, into the
    // target.
    cp.start(QStringLiteral("cp"), { QStringLiteral("-a"), from + QStringLiteral("/."), to });
    ASSERT_TRUE(cp.waitForFinished(60000));
    ASSERT_EQ(cp.exitCode(), 0) << cp.readAllStandardError().toStdString();
}

// Lays out the files. For any start but Clean it runs a child killed at step kill, then asserts
// the files that state needs.
void reach(const Layout &l, Start start, int kill, const QByteArray &handheld, unsigned *laidMode)
{
    const unsigned laid = l.layOut(handheld);
    if (laidMode)
        *laidMode = laid;
    if (start == Start::Clean)
        return;
    // A zero kill means the clean step list had no matching step.
    ASSERT_GT(kill, 0) << "the clean run makes no such step";
    const Child killed = runChild(l, kill);
    ASSERT_TRUE(killed.killed) << killed.output.toStdString();
    switch (start) {
    case Start::Clean:
        break;
    case Start::BothFiles:
        ASSERT_TRUE(QFileInfo::exists(l.handheldFile()) && QFileInfo::exists(l.backupFile()));
        break;
    case Start::BackupAlone:
        ASSERT_TRUE(!QFileInfo::exists(l.handheldFile()) && QFileInfo::exists(l.backupFile()));
        break;
    case Start::TestCopyAlone:
        ASSERT_TRUE(!QFileInfo::exists(l.program()) && QFileInfo::exists(l.testCopy()));
        break;
    }
}

void reopenAll(const Layout &l)
{
    const QByteArray closed = isShipping(l.id) ? "FECHADA" : "FECHADO";
    QByteArray bytes = readBytes(l.exchangeFile());
    // Every closed flag in the exchange file turns from S to N by plain text replacement.
    bytes.replace(closed + "=\"S\"", closed + "=\"N\"");
    writeBytes(l.exchangeFile(), bytes);
}

// From the reached state, the workflow runs to its end twice, optionally reopened in between, and
// then the opposite workflow runs. The kill step -1 never fires.
Snapshot uncut(WorkflowId id, Start start, int kill, bool reopened)
{
    QTemporaryDir dir;
    const Layout l { dir.path(), id };
    reach(l, start, kill);
    EXPECT_TRUE(runChild(l.base, id, -1).passed);
    if (reopened)
        reopenAll(l);
    EXPECT_TRUE(runChild(l.base, id, -1).passed);
    EXPECT_TRUE(runChild(l.base, opposite(id), -1).passed);
    return l.snapshot();
}

// The back office reopens the blocks or loads of some of the imported
// records: block 601, the load of bale 5001.
QSet<QString> reopenSome(const Layout &l)
{
    const bool shipping = isShipping(l.id);
    const QByteArray group = shipping ? "SEQ_FARDOS=\"5001\"" : "SEQ_BLOCO=\"601\"";
    const QByteArray closed = (isShipping(l.id) ? QStringLiteral("FECHADA") : QStringLiteral("FECHADO")).toLatin1();
    QList<QByteArray> lines = readBytes(l.exchangeFile()).split('\n');
    bool any = false;
    for (QByteArray &line : lines) {
        // The edit works line by line, so each record must sit on its own line. The leading space
        // stops a match inside a longer attribute name.
        if (line.contains(group) && line.contains(" " + closed + "=\"S\"")) {
            line.replace(" " + closed + "=\"S\"", " " + closed + "=\"N\"");
            any = true;
        }
    }
    EXPECT_TRUE(any) << "the import closed nothing of " << group.toStdString();
    writeBytes(l.exchangeFile(), lines.join('\n'));
    QSet<QString> keys;
    // Returns the keys of every record in that group as it reads after the rewrite.
    for (const Record &r : recordsOf(l.exchangeFile()))
        if (r[shipping ? QStringLiteral("SEQ_FARDOS") : QStringLiteral("SEQ_BLOCO")]
            == QLatin1String(shipping ? "5001" : "601"))
            keys.insert(keyOf(r, shipping));
    return keys;
}

} // namespace testsupport
