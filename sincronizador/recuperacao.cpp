// What a run finds left on the handheld by an earlier run that was killed or
// cut off: the writers' partial files, and the handheld backup beside (or in
// place of) the exchange file. Each is dealt with before the run changes
// anything.
#include "uPrincipal.h"

#include "desktopfiles.h"
#include "exchangetables.h"
#include "uniao.h"

#include "toolkit/core/atomicfile.h"
#include "toolkit/device/link.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace sincronizador {

using toolkit::data::MemTable;

namespace {

const QString processoCancelado = QStringLiteral("Processo cancelado!");
const QString fasePendente = QStringLiteral("pendente");
const QString faseGravando = QStringLiteral("gravando");

// The file names of the exchange folder that the runs write: the exchange
// files, the temporaries (a prefix, the time stamp, ".xml"), the imports'
// journals and staged files.
QString exchangeFolderFiles()
{
    QStringList names;
    QStringList prefixes;
    for (const Workflow &workflow : workflows()) {
        const QString base = QFileInfo(workflow.exchangeFile).completeBaseName();
        names << QRegularExpression::escape(workflow.exchangeFile)
              << QRegularExpression::escape(base + QStringLiteral(".diario"))
              << QRegularExpression::escape(base + QStringLiteral(".novo"));
        for (const QString &prefix : workflow.temporaryPrefixes)
            prefixes << QRegularExpression::escape(prefix);
    }
    names.removeDuplicates();
    return names.join(QLatin1Char('|'))
        + QStringLiteral("|(?:%1)\\d{17}(?:_backup|_atual)?\\.xml").arg(prefixes.join(QLatin1Char('|')));
}

// A journal's lines: "key=value".
struct Journal
{
    QStringList lines;

    QString value(const QString &key) const
    {
        for (const QString &line : lines)
            if (line.startsWith(key + QLatin1Char('=')))
                return line.mid(key.size() + 1);
        return {};
    }

    // Whether it names this backup: its handheld path (the handheld ignores
    // case), its size and its digest.
    bool names(const QString &backup, qint64 size, const QByteArray &digest) const
    {
        return value(QStringLiteral("backup")).compare(backup, Qt::CaseInsensitive) == 0
            && value(QStringLiteral("tamanho")) == QString::number(size)
            && value(QStringLiteral("resumo")).toLatin1() == digest;
    }
};

std::optional<Journal> readJournal(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return Journal { QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')) };
}

} // namespace

void TdfmPrincipal::LimpaTemporariosDaPasta()
{
    const QString folder = folderPrefix(PastaDestino);
    removeDesktopFiles(folder, partialWrites(exchangeFolderFiles()));
    // A staged file with no journal is one a run cut off left as it deleted
    // the journal: no run reads it any more.
    for (const Workflow &workflow : workflows()) {
        if (!QFileInfo::exists(journalPath(*workflow.collector)))
            deleteDesktopFile(stagedPath(*workflow.collector));
    }
    // And the former journals' partial files, beside the settings file.
    QStringList journals;
    for (const Workflow &workflow : workflows())
        journals << QRegularExpression::escape(QFileInfo(formerJournalPath(*workflow.collector)).fileName());
    journals.removeDuplicates();
    removeDesktopFiles(QFileInfo(m_programPath).absolutePath(), partialWrites(journals.join(QLatin1Char('|'))));
}

void TdfmPrincipal::LimpaTemporariosDoDispositivo(const RunContext &run)
{
    // A collector writes its exchange file through the same writer: only once
    // it is known not to run are its partial files no one's.
    if (!run.programTested)
        return;
    const Workflow &workflow = *run.workflow;
    QStringList names;
    for (const QString &name :
        { workflow.program.mid(1), workflow.testCopy.mid(1), workflow.exchangeFile, workflow.collector->backupFile })
        names << QRegularExpression::escape(name);
    const QRegularExpression partial
        = partialWrites(names.join(QLatin1Char('|')), QRegularExpression::CaseInsensitiveOption);
    QList<toolkit::device::FileInfo> files;
    if (!ListaPastaDoDispositivo(run, QStringLiteral("*.tmp"), files))
        return; // the steps that follow meet the handheld's silence themselves
    for (const toolkit::device::FileInfo &file : files) {
        if (partial.match(file.fileName).hasMatch())
            m_link.deleteOnDevice(run.onDevice(file.fileName));
    }
}

QString TdfmPrincipal::journalPath(const Collector &collector) const
{
    return folderPrefix(PastaDestino) + QFileInfo(QLatin1String(collector.family().exchangeFile)).completeBaseName()
        + QStringLiteral(".diario");
}

QString TdfmPrincipal::stagedPath(const Collector &collector) const
{
    return folderPrefix(PastaDestino) + QFileInfo(QLatin1String(collector.family().exchangeFile)).completeBaseName()
        + QStringLiteral(".novo");
}

QString TdfmPrincipal::formerJournalPath(const Collector &collector) const
{
    return m_programPath + QLatin1Char('.') + QFileInfo(collector.backupFile).completeBaseName()
        + QStringLiteral(".diario");
}

bool TdfmPrincipal::RegistraBackup(const RunContext &run, const BackupMark &backup, bool staged, QString *why)
{
    const Collector &collector = *run.workflow->collector;
    QString text = QStringLiteral("backup=%1\ntamanho=%2\nresumo=%3\nfase=%4\n")
                       .arg(run.onDevice(collector.backupFile))
                       .arg(backup.size)
                       .arg(QString::fromLatin1(backup.digest), staged ? faseGravando : fasePendente);
    if (staged)
        text += QStringLiteral("novo=%1\n").arg(stagedPath(collector));
    try {
        toolkit::writeFileAtomically(journalPath(collector), text.toStdString());
        return true;
    } catch (const toolkit::Error &e) {
        *why = e.message();
        return false;
    }
}

void TdfmPrincipal::ApagaRegistroBackup(const Collector &collector)
{
    // The journal goes first: a journal left without its staged file would
    // read as an import delivered.
    deleteDesktopFile(journalPath(collector));
    deleteDesktopFile(formerJournalPath(collector));
    deleteDesktopFile(stagedPath(collector));
}

TdfmPrincipal::Uniao TdfmPrincipal::DecideUniao(
    const RunContext &run, const QString &backupCopy, const QByteArray &digest) const
{
    const Collector &collector = *run.workflow->collector;
    const QString backup = run.onDevice(collector.backupFile);
    const qint64 size = QFileInfo(backupCopy).size();
    if (const std::optional<Journal> journal = readJournal(journalPath(collector));
        journal && journal->names(backup, size, digest)) {
        // Written before the rename of the staged file and not after it: a
        // staged file gone has taken the exchange file's place.
        if (journal->value(QStringLiteral("fase")) == faseGravando) {
            const QString staged = journal->value(QStringLiteral("novo"));
            if (!staged.isEmpty() && !QFileInfo::exists(staged))
                return Uniao::JaImportado;
        }
        return Uniao::Fechados;
    }
    // The former version wrote its journal once the return file was on the
    // handheld, just before the exchange file's replacement, and told the two
    // apart by the exchange file's identity. Only the new file itself still
    // standing tells it was imported; anything else brings the closed
    // records back rather than lose them.
    if (const std::optional<Journal> former = readJournal(formerJournalPath(collector));
        former && former->names(backup, size, digest)) {
        const QString exchange = fileIdentity(run.exchangePath);
        if (former->value(QStringLiteral("repositorio")) == run.exchangePath && !exchange.isEmpty()
            && exchange == former->value(QStringLiteral("identidade_nova")))
            return Uniao::JaImportado;
        return Uniao::Fechados;
    }
    return Uniao::Faltantes;
}

bool TdfmPrincipal::ExcluiBackup(const RunContext &run)
{
    const QString backup = run.onDevice(run.workflow->collector->backupFile);
    bool deleted = false;
    try {
        deleted = m_link.deleteOnDevice(backup);
    } catch (const std::exception &) {
        deleted = false;
    }
    if (!deleted)
        Log(QStringLiteral("Não foi possível excluir o backup %1 do dispositivo móvel.").arg(backup));
    return deleted;
}

// A backup left by an earlier run that could not put it back holds the
// handheld's records under a name no run would read: it is put back first.
// Beside the exchange file it is a run cut off after the new file reached the
// handheld: the backup's records the file lacks are added to it, unless the
// journal tells that an import already brought them into the exchange
// folder's file.
bool TdfmPrincipal::RecuperaBackup(RunContext &run)
{
    const Collector &collector = *run.workflow->collector;
    if (!run.backupPresent) {
        // The folder was read: the backup's delete went through.
        ApagaRegistroBackup(collector);
        return true;
    }
    const QString file = run.onDevice(run.workflow->exchangeFile);
    const QString backup = run.onDevice(collector.backupFile);
    if (run.present)
        return UneBackup(run);

    Log(QStringLiteral("Restaurando o backup %1 deixado por uma sincronização anterior...").arg(backup));
    bool moved = false;
    try {
        // Never over a file that appeared meanwhile: the next run joins the two.
        moved = m_link.moveOnDevice(backup, file, toolkit::device::Overwrite::No);
    } catch (const std::exception &) {
        moved = false;
    }
    if (!moved) {
        Falha(
            { QStringLiteral("Não foi possível restaurar o backup %1 para %2!").arg(backup, file), processoCancelado },
            { QStringLiteral("Não foi possível restaurar o backup %1 para %2.").arg(backup, file),
                QStringLiteral("Os registros do dispositivo móvel estão nesse backup; nada foi alterado."),
                QStringLiteral("Verifique se o dispositivo está conectado e tente novamente.") },
            QStringLiteral("Atenção!!"));
        return false;
    }
    Log(QStringLiteral("Backup restaurado para %1.").arg(file));
    ApagaRegistroBackup(collector);
    run.present = true;
    return true;
}

bool TdfmPrincipal::UneBackup(RunContext &run)
{
    const Workflow &workflow = *run.workflow;
    const Collector &collector = *workflow.collector;
    const QString file = run.onDevice(workflow.exchangeFile);
    const QString backup = run.onDevice(collector.backupFile);
    const QString stamp = timeStamp(QDateTime::currentDateTime());
    const QString backupCopy
        = run.folderPrefix + workflow.temporaryPrefixes.front() + stamp + QStringLiteral("_backup.xml");
    const QString fileCopy
        = run.folderPrefix + workflow.temporaryPrefixes.front() + stamp + QStringLiteral("_atual.xml");
    const DeleteOnExit deleteBackupCopy(backupCopy);
    const DeleteOnExit deleteFileCopy(fileCopy);

    Log(QStringLiteral("O dispositivo móvel possui o arquivo %1 e também o backup %2.").arg(file, backup));
    // Stops the run with nothing changed on the handheld, saying why.
    const auto stop = [&](const QString &why) {
        Falha({ QStringLiteral("Não foi possível recuperar o backup %1!").arg(backup), why, processoCancelado },
            { QStringLiteral("Não foi possível recuperar o backup %1.").arg(backup), why,
                QStringLiteral("Nenhum arquivo do dispositivo móvel foi alterado.") },
            QStringLiteral("Atenção!!"));
        return false;
    };
    // The backup is no longer needed.
    const auto dropBackup = [&] {
        if (ExcluiBackup(run))
            ApagaRegistroBackup(collector);
        return true;
    };

    if (!m_link.copyToDesktop(backup, backupCopy))
        return stop(QStringLiteral("Não foi possível obter o backup do dispositivo."));
    if (!m_link.copyToDesktop(file, fileCopy))
        return stop(QStringLiteral("Não foi possível obter o arquivo %1 do dispositivo.").arg(file));
    const QByteArray digest = digestOf(backupCopy);
    if (digest.isEmpty())
        return stop(QStringLiteral("Não foi possível ler a cópia %1 do backup.").arg(backupCopy));
    // A move cut off between its copy and its delete: both hold the same.
    if (digest == digestOf(fileCopy)) {
        Log(QStringLiteral("O backup %1 é igual ao arquivo %2 e será excluído.").arg(backup, file));
        return dropBackup();
    }
    const Uniao rule = DecideUniao(run, backupCopy, digest);
    if (rule == Uniao::JaImportado) {
        // Its closed records are in the exchange folder's file; brought back
        // they could overwrite a block or load reopened since.
        Log(QStringLiteral("O backup %1 já foi importado e será excluído.").arg(backup));
        return dropBackup();
    }

    MemTable &table = tabelaPrincipal(collector);
    int added = 0;
    try {
        added = UneRegistros(m_tabelas, table, backupCopy, fileCopy,
            rule == Uniao::Fechados ? RegraUniao::Fechados : RegraUniao::Faltantes);
    } catch (const toolkit::Error &e) {
        try {
            table.cancel();
        } catch (const std::exception &) {
        }
        table.close();
        return stop(e.message());
    }
    table.close();

    if (!m_link.copyFromDesktop(fileCopy, file))
        return stop(QStringLiteral("Não foi possível copiar o arquivo %1 para o dispositivo.").arg(file));
    Log(QStringLiteral("%1 registro(s) do backup %2 acrescentado(s) ao arquivo %3.").arg(added).arg(backup, file));
    return dropBackup();
}

} // namespace sincronizador
