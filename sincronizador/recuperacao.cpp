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
#include <QSet>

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
const QString faseEntregue = QStringLiteral("entregue");
const QString tokenSuffix = QStringLiteral(".importacao");
// An import's token: 16 hexadecimal digits.
const QString tokenPattern = QStringLiteral("[0-9a-f]{16}");

QString baseOf(const QString &fileName)
{
    return QFileInfo(fileName).completeBaseName();
}

QString exchangeBase(const Collector &collector)
{
    return baseOf(QLatin1String(collector.family().exchangeFile));
}

// The file names of the exchange folder that the runs write: the exchange
// files, the temporaries (a prefix, the time stamp, ".xml"), the imports'
// journals and staged files.
QString exchangeFolderFiles()
{
    QStringList names;
    QStringList prefixes;
    for (const Workflow &workflow : workflows()) {
        const QString base = QRegularExpression::escape(baseOf(workflow.exchangeFile));
        names << QRegularExpression::escape(workflow.exchangeFile)
              << QStringLiteral("%1(?:\\.%2)?\\.(?:diario|novo)").arg(base, tokenPattern);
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

// A journal read, absent, or one that could not be read (why says so).
struct JournalRead
{
    DesktopLook look;
    Journal journal;
    QString why;
};

JournalRead readJournal(const QString &path)
{
    JournalRead read;
    if (const std::optional<QByteArray> bytes = readDesktopFile(path, &read.look, &read.why))
        read.journal.lines = QString::fromUtf8(*bytes).split(QLatin1Char('\n'));
    return read;
}

} // namespace

void TdfmPrincipal::LimpaTemporariosDaPasta()
{
    const QString folder = folderPrefix(PastaDestino);
    removeDesktopFiles(folder, partialWrites(exchangeFolderFiles()));
    // A staged file goes only where its journal says so, or where there is
    // none: one left as a run deleted its journal, or one the journal went
    // back from. One whose journal cannot be read stays, as does the journal.
    QSet<QString> bases;
    for (const Workflow &workflow : workflows()) {
        const Collector &collector = *workflow.collector;
        if (bases.contains(exchangeBase(collector)))
            continue;
        bases.insert(exchangeBase(collector));
        const QRegularExpression staged(QStringLiteral("^%1(?:\\.(%2))?\\.novo$")
                                            .arg(QRegularExpression::escape(exchangeBase(collector)), tokenPattern));
        for (const QString &name : desktopFilesIn(folder, staged)) {
            const QString token = staged.match(name).captured(1);
            const JournalRead read = readJournal(journalPath(collector, token));
            const bool needed = read.look.found() && read.journal.value(QStringLiteral("fase")) == faseGravando;
            if (read.look.absent() || (read.look.found() && !needed))
                deleteDesktopFile(folder + name);
        }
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
    // And an import's token, which goes to the handheld as a copy too.
    names << QRegularExpression::escape(baseOf(workflow.collector->backupFile) + QLatin1Char('.')) + tokenPattern
            + QRegularExpression::escape(tokenSuffix);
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

QString TdfmPrincipal::tokenFile(const Collector &collector, const QString &token) const
{
    return baseOf(collector.backupFile) + QLatin1Char('.') + token + tokenSuffix;
}

QString TdfmPrincipal::journalPath(const Collector &collector, const QString &token) const
{
    return folderPrefix(PastaDestino) + exchangeBase(collector)
        + (token.isEmpty() ? QString() : QLatin1Char('.') + token) + QStringLiteral(".diario");
}

QString TdfmPrincipal::stagedPath(const Collector &collector, const QString &token) const
{
    return folderPrefix(PastaDestino) + exchangeBase(collector)
        + (token.isEmpty() ? QString() : QLatin1Char('.') + token) + QStringLiteral(".novo");
}

QString TdfmPrincipal::formerJournalPath(const Collector &collector) const
{
    return m_programPath + QLatin1Char('.') + baseOf(collector.backupFile) + QStringLiteral(".diario");
}

std::optional<QStringList> TdfmPrincipal::TokensNoDispositivo(const RunContext &run)
{
    const Collector &collector = *run.workflow->collector;
    QList<toolkit::device::FileInfo> files;
    if (!ListaPastaDoDispositivo(run, baseOf(collector.backupFile) + QStringLiteral(".*") + tokenSuffix, files))
        return std::nullopt;
    const QRegularExpression name(QStringLiteral("^%1\\.(%2)%3$")
                                      .arg(QRegularExpression::escape(baseOf(collector.backupFile)), tokenPattern,
                                          QRegularExpression::escape(tokenSuffix)),
        QRegularExpression::CaseInsensitiveOption);
    QStringList tokens;
    for (const toolkit::device::FileInfo &file : files) {
        const QRegularExpressionMatch match = name.match(file.fileName);
        if (match.hasMatch())
            tokens << match.captured(1).toLower();
    }
    tokens.sort();
    tokens.removeDuplicates();
    return tokens;
}

bool TdfmPrincipal::MarcaImportacao(const RunContext &run, const QString &token, QString *why)
{
    // The token is in the name alone: the file is empty, copied from the
    // desktop's empty device, so nothing is written on the desktop for it.
    const QString target = run.onDevice(tokenFile(*run.workflow->collector, token));
    if (m_link.copyFromDesktop(QStringLiteral("/dev/null"), target, toolkit::device::Overwrite::No))
        return true;
    *why = QStringLiteral("Não foi possível gravar o arquivo %1 no dispositivo móvel.").arg(target);
    return false;
}

bool TdfmPrincipal::RegistraBackup(const RunContext &run, const QString &token, const BackupMark &backup, Fase fase,
    const QString &stagedIdentity, QString *why)
{
    const Collector &collector = *run.workflow->collector;
    const QString phase = fase == Fase::Pendente ? fasePendente : fase == Fase::Gravando ? faseGravando : faseEntregue;
    QString text = QStringLiteral("token=%1\nbackup=%2\ntamanho=%3\nresumo=%4\nfase=%5\n")
                       .arg(token, run.onDevice(collector.backupFile))
                       .arg(backup.size)
                       .arg(QString::fromLatin1(backup.digest), phase);
    // The staged file by its name in the journal's own folder, so that the
    // folder may be moved with both.
    if (fase != Fase::Pendente)
        text += QStringLiteral("novo=%1\nidentidade=%2\n")
                    .arg(QFileInfo(stagedPath(collector, token)).fileName(), stagedIdentity);
    try {
        toolkit::writeFileAtomically(journalPath(collector, token), text.toStdString());
        return true;
    } catch (const toolkit::Error &e) {
        *why = e.message();
        return false;
    }
}

void TdfmPrincipal::ApagaRegistroBackup(const RunContext &run, const QStringList &tokens, const BackupMark *backup)
{
    const Collector &collector = *run.workflow->collector;
    for (const QString &token : tokens) {
        // The journal goes first, then its staged file: a journal left
        // without the staged file it names would read otherwise. The token
        // goes last: a journal whose token no handheld holds would stay for
        // good.
        QString why;
        if (!deleteDesktopFile(journalPath(collector, token), &why)) {
            Log(QStringLiteral("Não foi possível excluir o registro da importação: %1").arg(why));
            continue;
        }
        deleteDesktopFile(stagedPath(collector, token));
        const QString file = run.onDevice(tokenFile(collector, token));
        bool deleted = false;
        try {
            deleted = m_link.deleteOnDevice(file);
        } catch (const std::exception &) {
            deleted = false;
        }
        if (!deleted)
            Log(QStringLiteral("Não foi possível excluir o arquivo %1 do dispositivo móvel.").arg(file));
    }
    if (!backup)
        return;
    // The journals of the versions before tokens name their backup alone:
    // one goes only with the backup it names.
    const QString backupPath = run.onDevice(collector.backupFile);
    for (const QString &path : { journalPath(collector, QString()), formerJournalPath(collector) }) {
        const JournalRead read = readJournal(path);
        if (read.look.found() && read.journal.names(backupPath, backup->size, backup->digest) && deleteDesktopFile(path)
            && path == journalPath(collector, QString()))
            deleteDesktopFile(stagedPath(collector, QString()));
    }
}

std::optional<TdfmPrincipal::Uniao> TdfmPrincipal::DecideUniao(
    const RunContext &run, const QStringList &tokens, const BackupMark &backup, QString *why)
{
    const Collector &collector = *run.workflow->collector;
    const QString backupPath = run.onDevice(collector.backupFile);
    const QString folder = folderPrefix(PastaDestino);

    // "Already imported" only from what positively tells it: the phase
    // written right after the staged file's rename, or, cut off between the
    // two, the exchange file being the staged file (its device and inode,
    // which a rewrite in place keeps). An absence a person or a moved folder
    // can cause tells nothing; where nothing tells, the records are kept.
    const auto decide
        = [&](const Journal &journal, const QString &stagedName, const QString &identity) -> std::optional<Uniao> {
        const QString phase = journal.value(QStringLiteral("fase"));
        if (phase == faseEntregue)
            return Uniao::JaImportado;
        if (phase != faseGravando)
            return Uniao::Fechados;
        const DesktopLook staged = lookAtDesktopFile(folder + stagedName);
        if (staged.failed()) {
            *why = reasonFor(folder + stagedName, staged.error);
            return std::nullopt;
        }
        if (staged.found())
            return Uniao::Fechados; // not renamed: the import was not delivered
        const DesktopLook exchange = lookAtDesktopFile(run.exchangePath);
        if (exchange.failed()) {
            *why = reasonFor(run.exchangePath, exchange.error);
            return std::nullopt;
        }
        if (!identity.isEmpty() && exchange.found() && fileIdentityOf(exchange.st) == identity)
            return Uniao::JaImportado;
        Log(QStringLiteral(
            "Não é possível saber se a importação registrada chegou ao arquivo %1: "
            "os registros fechados do backup %2 voltam ao dispositivo móvel para serem importados de novo.")
                .arg(run.exchangePath, backupPath));
        return Uniao::Fechados;
    };

    // This handheld's imports, by their tokens.
    std::optional<Uniao> rule;
    for (const QString &token : tokens) {
        const JournalRead read = readJournal(journalPath(collector, token));
        if (read.look.failed()) {
            *why = read.why;
            return std::nullopt;
        }
        if (!read.look.found() || !read.journal.names(backupPath, backup.size, backup.digest))
            continue;
        const std::optional<Uniao> one = decide(
            read.journal, read.journal.value(QStringLiteral("novo")), read.journal.value(QStringLiteral("identidade")));
        if (!one)
            return std::nullopt;
        rule = rule && *rule != *one ? Uniao::Fechados : *one;
    }
    if (rule)
        return rule;

    // The version before tokens kept one journal for all handhelds, naming
    // its staged file by its whole path and no identity.
    const JournalRead landed = readJournal(journalPath(collector, QString()));
    if (landed.look.failed()) {
        *why = landed.why;
        return std::nullopt;
    }
    if (landed.look.found() && landed.journal.names(backupPath, backup.size, backup.digest)) {
        QString staged = QFileInfo(landed.journal.value(QStringLiteral("novo"))).fileName();
        if (staged.isEmpty())
            staged = QFileInfo(stagedPath(collector, QString())).fileName();
        return decide(landed.journal, staged, QString());
    }

    // An older version wrote its journal beside the settings file once the
    // return file was on the handheld, just before the exchange file's
    // replacement, and told the two apart by the exchange file's identity.
    // Only the new file itself still standing tells it was imported.
    const JournalRead former = readJournal(formerJournalPath(collector));
    if (former.look.failed()) {
        *why = former.why;
        return std::nullopt;
    }
    if (former.look.found() && former.journal.names(backupPath, backup.size, backup.digest)) {
        const DesktopLook exchange = lookAtDesktopFile(run.exchangePath);
        if (exchange.failed()) {
            *why = reasonFor(run.exchangePath, exchange.error);
            return std::nullopt;
        }
        if (former.journal.value(QStringLiteral("repositorio")) == run.exchangePath && exchange.found()
            && fileIdentity(exchange.st) == former.journal.value(QStringLiteral("identidade_nova")))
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
// folder's file. Only this handheld's tokens tell which journals are its own.
bool TdfmPrincipal::RecuperaBackup(RunContext &run)
{
    const Collector &collector = *run.workflow->collector;
    const std::optional<QStringList> tokens = TokensNoDispositivo(run);
    if (!tokens) {
        const QString leitura = QStringLiteral("Não foi possível realizar uma leitura no dispositivo!");
        Falha({ leitura, processoCancelado }, { leitura, MotivoDoDispositivo() }, QStringLiteral("Atenção!!"));
        return false;
    }
    if (!run.backupPresent) {
        // This handheld's imports whose backup is gone: the folder was read,
        // so their backups' deletes went through (or the backup was never
        // made), and their journals are no longer needed.
        ApagaRegistroBackup(run, *tokens, nullptr);
        return true;
    }
    const QString file = run.onDevice(run.workflow->exchangeFile);
    const QString backup = run.onDevice(collector.backupFile);
    if (run.present)
        return UneBackup(run, *tokens);

    Log(QStringLiteral("Restaurando o backup %1 deixado por uma sincronização anterior...").arg(backup));
    bool moved = false;
    QString motivo;
    try {
        // Never over a file that appeared meanwhile: the next run joins the two.
        moved = m_link.moveOnDevice(backup, file, toolkit::device::Overwrite::No);
        motivo = MotivoDoDispositivo();
    } catch (const std::exception &e) {
        moved = false;
        motivo = MotivoDaExcecao(e);
    }
    if (!moved) {
        Falha(
            { QStringLiteral("Não foi possível restaurar o backup %1 para %2!").arg(backup, file), processoCancelado },
            { QStringLiteral("Não foi possível restaurar o backup %1 para %2.").arg(backup, file),
                QStringLiteral("Os registros do dispositivo móvel estão nesse backup; nada foi alterado."),
                QStringLiteral("Verifique se o dispositivo está conectado e tente novamente."), motivo },
            QStringLiteral("Atenção!!"));
        return false;
    }
    Log(QStringLiteral("Backup restaurado para %1.").arg(file));
    ApagaRegistroBackup(run, *tokens, nullptr);
    run.present = true;
    return true;
}

bool TdfmPrincipal::UneBackup(RunContext &run, const QStringList &tokens)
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
    // Stops the run with nothing changed on the handheld, saying why; after a
    // handheld call, its reason (Motivo()) ends the box.
    const auto stop = [&](const QString &why, const QString &motivo = QString()) {
        QStringList lines { QStringLiteral("Não foi possível recuperar o backup %1.").arg(backup), why,
            QStringLiteral("Nenhum arquivo do dispositivo móvel foi alterado.") };
        if (!motivo.isEmpty())
            lines << motivo;
        Falha({ QStringLiteral("Não foi possível recuperar o backup %1!").arg(backup), why, processoCancelado }, lines,
            QStringLiteral("Atenção!!"));
        return false;
    };
    BackupMark mark;
    // The backup is no longer needed.
    const auto dropBackup = [&] {
        if (ExcluiBackup(run))
            ApagaRegistroBackup(run, tokens, &mark);
        return true;
    };

    if (!m_link.copyToDesktop(backup, backupCopy))
        return stop(QStringLiteral("Não foi possível obter o backup do dispositivo."), MotivoDoDispositivo());
    if (!m_link.copyToDesktop(file, fileCopy))
        return stop(
            QStringLiteral("Não foi possível obter o arquivo %1 do dispositivo.").arg(file), MotivoDoDispositivo());
    QString why;
    const DesktopLook copied = lookAtDesktopFile(backupCopy);
    if (!copied.found())
        return stop(reasonFor(backupCopy, copied.error));
    mark.size = static_cast<qint64>(copied.st.st_size);
    mark.digest = digestOf(backupCopy, &why);
    if (mark.digest.isEmpty())
        return stop(why);
    // A move cut off between its copy and its delete: both hold the same.
    const QByteArray fileDigest = digestOf(fileCopy, &why);
    if (fileDigest.isEmpty())
        return stop(why);
    if (mark.digest == fileDigest) {
        Log(QStringLiteral("O backup %1 é igual ao arquivo %2 e será excluído.").arg(backup, file));
        return dropBackup();
    }
    const std::optional<Uniao> decided = DecideUniao(run, tokens, mark, &why);
    if (!decided)
        return stop(why);
    const Uniao rule = *decided;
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
        return stop(QStringLiteral("Não foi possível copiar o arquivo %1 para o dispositivo.").arg(file),
            MotivoDoDispositivo());
    Log(QStringLiteral("%1 registro(s) do backup %2 acrescentado(s) ao arquivo %3.").arg(added).arg(backup, file));
    return dropBackup();
}

} // namespace sincronizador
