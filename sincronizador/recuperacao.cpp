// What a run finds left on the handheld by an earlier run that was killed or
// cut off: the writers' partial files, and the handheld backup beside (or in
// place of) the exchange file. Each is dealt with before the run changes
// anything.
#include "uPrincipal.h"

#include "desktopfiles.h"
#include "exchangetables.h"

#include "toolkit/core/atomicfile.h"
#include "toolkit/device/link.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <string>
#include <utility>
#include <vector>

namespace sincronizador {

using toolkit::data::MemTable;

namespace {

const QString processoCancelado = QStringLiteral("Processo cancelado!");

// The file names of the exchange folder that the runs write: the exchange
// files and the temporaries (a prefix, the time stamp, ".xml").
QString exchangeFolderFiles()
{
    QStringList names;
    QStringList prefixes;
    for (const Workflow &workflow : workflows()) {
        names << QRegularExpression::escape(workflow.exchangeFile);
        for (const QString &prefix : workflow.temporaryPrefixes)
            prefixes << QRegularExpression::escape(prefix);
    }
    names.removeDuplicates();
    return names.join(QLatin1Char('|'))
        + QStringLiteral("|(?:%1)\\d{17}(?:_backup|_atual)?\\.xml").arg(prefixes.join(QLatin1Char('|')));
}

// The journal's lines: "key=value".
QString journalValue(const QStringList &lines, const QString &key)
{
    for (const QString &line : lines)
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    return {};
}

} // namespace

void TdfmPrincipal::LimpaTemporariosDaPasta()
{
    removeDesktopFiles(folderPrefix(PastaDestino), partialWrites(exchangeFolderFiles()));
    // And the journals' partial files, beside the settings file.
    QStringList journals;
    for (const Workflow &workflow : workflows())
        journals << QRegularExpression::escape(QFileInfo(journalPath(*workflow.collector)).fileName());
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
    return m_programPath + QLatin1Char('.') + QFileInfo(collector.backupFile).completeBaseName()
        + QStringLiteral(".diario");
}

bool TdfmPrincipal::RegistraBackup(const RunContext &run, const BackupMark &backup, const QString &newFile)
{
    const QString text
        = QStringLiteral("backup=%1\ntamanho=%2\nresumo=%3\nrepositorio=%4\nnovo=%5\nidentidade_nova=%6\n"
                         "identidade_anterior=%7\n")
              .arg(run.onDevice(run.workflow->collector->backupFile))
              .arg(backup.size)
              .arg(QString::fromLatin1(backup.digest), run.exchangePath, newFile, fileIdentity(newFile),
                  fileIdentity(run.exchangePath));
    try {
        toolkit::writeFileAtomically(journalPath(*run.workflow->collector), text.toStdString());
        return true;
    } catch (const toolkit::Error &) {
        return false;
    }
}

void TdfmPrincipal::ApagaRegistroBackup(const Collector &collector)
{
    deleteDesktopFile(journalPath(collector));
}

bool TdfmPrincipal::BackupJaImportado(const RunContext &run, const QString &backupCopy) const
{
    QFile file(journalPath(*run.workflow->collector));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    const QString backup = run.onDevice(run.workflow->collector->backupFile);
    // The handheld ignores case; the journal names the backup of the run that wrote it.
    if (journalValue(lines, QStringLiteral("backup")).compare(backup, Qt::CaseInsensitive) != 0)
        return false;
    if (journalValue(lines, QStringLiteral("tamanho")) != QString::number(QFileInfo(backupCopy).size()))
        return false;
    const QByteArray digest = digestOf(backupCopy);
    if (digest.isEmpty() || journalValue(lines, QStringLiteral("resumo")).toLatin1() != digest)
        return false;
    // Stale only once the exchange folder's new file stood: before, the
    // backup's closed records are in no other file. The journal is written
    // just before the new file takes the former one's place: the former file
    // still there, it did not; the new one there, it did; neither (the back
    // office wrote the file since), it did if the new file's former name is gone.
    if (journalValue(lines, QStringLiteral("repositorio")) != run.exchangePath)
        return false;
    const QString exchange = fileIdentity(run.exchangePath);
    if (exchange.isEmpty() || exchange == journalValue(lines, QStringLiteral("identidade_anterior")))
        return false;
    if (exchange == journalValue(lines, QStringLiteral("identidade_nova")))
        return true;
    const QString newFile = journalValue(lines, QStringLiteral("novo"));
    return !newFile.isEmpty() && !QFileInfo::exists(newFile);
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
// handheld: the backup's records the new file lacks are added to it, unless
// the journal tells that an import already brought them into the exchange
// folder's file.
bool TdfmPrincipal::RecuperaBackup(RunContext &run)
{
    const Collector &collector = *run.workflow->collector;
    if (!run.backupPresent) {
        ApagaRegistroBackup(collector); // the backup's delete went through
        return true;
    }
    const QString file = run.onDevice(run.workflow->exchangeFile);
    const QString backup = run.onDevice(collector.backupFile);
    if (run.present)
        return UneBackup(run);

    Log(QStringLiteral("Restaurando o backup %1 deixado por uma sincronização anterior...").arg(backup));
    bool moved = false;
    try {
        moved = m_link.moveOnDevice(backup, file);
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
    const Family &family = collector.family();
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

    if (!m_link.copyToDesktop(backup, backupCopy))
        return stop(QStringLiteral("Não foi possível obter o backup do dispositivo."));
    if (BackupJaImportado(run, backupCopy)) {
        // Its closed records are in the exchange folder's file; brought back
        // they could overwrite a block or load reopened since.
        Log(QStringLiteral("O backup %1 já foi importado e será excluído.").arg(backup));
        if (ExcluiBackup(run))
            ApagaRegistroBackup(collector);
        return true;
    }
    if (!m_link.copyToDesktop(file, fileCopy))
        return stop(QStringLiteral("Não foi possível obter o arquivo %1 do dispositivo.").arg(file));

    MemTable &table = tabelaPrincipal(collector);
    int added = 0;
    try {
        m_tabelas.PreparaTabela(table);
        m_tabelas.CarregaArquivo(table, fileCopy);
        table.setIndexFieldNames(QLatin1String(family.keyFields));
        // A record in both keeps the exchange file's values: it is the newer.
        // Every backup record of a key the file lacks comes, two of one key
        // included (an import gives the later one's statuses): all are looked
        // up among the file's records before any is added. The pass hands a
        // record over only while it reads it, so those missing are kept.
        std::vector<KeptRecord> missing;
        forEachRecord(backupCopy, [&](const ExchangeRecord &record) {
            if (!m_tabelas.LocalizaRegistro(table, record))
                missing.emplace_back(record);
        });
        std::vector<toolkit::xml::ReadAttribute> attributes;
        for (const KeptRecord &record : missing) {
            m_tabelas.AnexaRegistro(table, record.view(attributes));
            ++added;
        }
        table.setIndexFieldNames(QString());
        table.first();
        table.setIndexFieldNames(QLatin1String(family.outputOrder));
        m_tabelas.GravaArquivo(table, fileCopy);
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
    if (ExcluiBackup(run))
        ApagaRegistroBackup(collector);
    return true;
}

} // namespace sincronizador
