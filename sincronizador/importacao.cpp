// The import from the handheld, shared by the shipping and the blocking
// workflows: closed loads and blocks give their statuses to the exchange
// folder's file, every other record goes back to the handheld.
#include "uPrincipal.h"

#include "desktopfiles.h"
#include "exchangetables.h"

#include "toolkit/device/link.h"

#include <QRandomGenerator>

namespace sincronizador {

using toolkit::data::MemTable;

namespace {

// The order the files are written in, built afresh.
void Ordena(MemTable &table, const Family &family)
{
    table.setIndexFieldNames(QString());
    table.first();
    table.setIndexFieldNames(QLatin1String(family.outputOrder));
}

} // namespace

void TdfmPrincipal::Importa(RunContext &run)
{
    const Workflow &workflow = *run.workflow;
    const Collector &collector = *workflow.collector;
    const Family &family = collector.family();
    MemTable &main = tabelaPrincipal(collector);
    MemTable &back = tabelaRetorno(collector);
    const QString deviceCopy = run.temporaries.value(0);
    const QString repositoryCopy = run.temporaries.value(1);
    const QString handheldFile = run.onDevice(workflow.exchangeFile);
    const QString backup = run.onDevice(collector.backupFile);

    LimpaTemporariosDoDispositivo(run);
    if (!RecuperaBackup(run))
        return;

    if (!run.present) {
        const QString verifique
            = QStringLiteral("Verifique se o dispositivo móvel possui o arquivo %1,").arg(workflow.exchangeFile);
        const QString caminho = QStringLiteral("no caminho ") + run.deviceFolder;
        Falha({ QStringLiteral("Não foi localizado o arquivo de dados no dispositivo móvel!"), verifique, caminho,
                  QStringLiteral("Processo cancelado!") },
            { QStringLiteral("Não foi localizado o arquivo de dados no dispositivo móvel"), verifique, caminho },
            QStringLiteral("Atenção!!! Não foi possível localizar o arquino no dispositivo móvel."));
        return;
    }

    m_tabelas.PreparaTabela(main);

    if (!copyWithoutReplace(run.exchangePath, repositoryCopy)) {
        Log(QStringLiteral("Falha ao criar backup dados do repositório..."));
        Log(QStringLiteral("Verifique suas permissões no sistema operacional e o espaço em disco..."));
        FinalizaProcesso(QStringLiteral("Falha ao criar backup dados do repositório!"));
        return;
    }

    // A file that does not parse at all ends the run through the error box and
    // leaves the temporaries made so far.
    Log(QStringLiteral("Carregando informações do repositório..."));
    try {
        m_tabelas.CarregaArquivo(main, repositoryCopy);
    } catch (const RecordFailure &e) {
        Mensagem(e.message());
        FinalizaProcesso(QStringLiteral("Falha ao copiar dados do repositório para o sistema!"));
        deleteDesktopFile(repositoryCopy);
        return;
    }

    Log(QStringLiteral("Organizando os dados carregados do repositório..."));
    main.setIndexFieldNames(QLatin1String(family.keyFields));
    m_tabelas.PreparaTabela(back);
    // The records going back arrive in the handheld's order; their order is
    // built once, before they are written.
    back.setIndexFieldNames(QString());

    if (!m_link.copyToDesktop(handheldFile, deviceCopy)) {
        FalhaObterArquivo(); // the repository copy stays
        return;
    }
    // What the backup will hold, for the journal.
    QString why;
    BackupMark backupMark;
    if (const DesktopLook copied = lookAtDesktopFile(deviceCopy); copied.found()) {
        backupMark.size = static_cast<qint64>(copied.st.st_size);
        backupMark.digest = digestOf(deviceCopy, &why);
    } else {
        why = reasonFor(deviceCopy, copied.error);
    }

    Log(QStringLiteral("Carregando informações do dispositivo..."));
    {
        try {
            for (const QString &linha : m_tabelas.Separa(main, back, deviceCopy))
                Log(linha);
        } catch (const RecordFailure &e) {
            FalhaDadosDispositivo(e.message());
            deleteDesktopFile(deviceCopy);
            deleteDesktopFile(repositoryCopy);
            return;
        }
    }

    // This import's own token, on the handheld beside where the backup will
    // be, then its journal, which says that the backup belongs to an import
    // not yet delivered: a run cut off from here on brings its closed
    // records back. Either failing stops the import with nothing changed.
    const QString token
        = QString::fromLatin1(QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0'));
    const auto cannotRegister = [&](const QString &where) {
        const QString naoRegistrou = QStringLiteral("Não foi possível registrar a importação em %1").arg(where);
        Falha({ naoRegistrou + QLatin1Char('!'), why, QStringLiteral("Processo cancelado!") },
            { naoRegistrou + QLatin1Char('.'), why, QStringLiteral("Nenhum arquivo foi alterado.") },
            QStringLiteral("Atenção!!"));
        deleteDesktopFile(deviceCopy);
        deleteDesktopFile(repositoryCopy);
    };
    if (backupMark.digest.isEmpty()) {
        cannotRegister(journalPath(collector, token));
        return;
    }
    if (!MarcaImportacao(run, token, &why)) {
        cannotRegister(run.onDevice(tokenFile(collector, token)));
        // A token the copy may have left there all the same names no
        // journal: the next run with this handheld removes it.
        return;
    }
    if (!RegistraBackup(run, token, backupMark, Fase::Pendente, QString(), &why)) {
        cannotRegister(journalPath(collector, token));
        ApagaRegistroBackup(run, { token }, nullptr);
        return;
    }

    Log(QStringLiteral("Criando um backup do arquivo do dispositivo móvel..."));
    if (!m_link.moveOnDevice(handheldFile, backup)) {
        FalhaBackupDispositivo();
        deleteDesktopFile(deviceCopy);
        deleteDesktopFile(repositoryCopy);
        // Whatever the move did, the handheld holds the former file, the
        // backup or both alike: nothing was delivered.
        ApagaRegistroBackup(run, { token }, nullptr);
        FinalizaProcesso(QString());
        return;
    }

    Log(QStringLiteral("Indexando os dados para gerar os arquivos de dados..."));
    Ordena(main, family);
    if (back.recordCount() > 0)
        Ordena(back, family);

    const QString staged = stagedPath(collector, token);
    bool returned = false; // the handheld holds the return file
    bool imported = false;
    try {
        Log(QStringLiteral("Gerando o arquivo de dados..."));
        m_tabelas.GravaArquivo(back, deviceCopy);
        Log(QStringLiteral("Copiando arquivo para o dispositivo móvel..."));
        if (m_link.copyFromDesktop(deviceCopy, handheldFile)) {
            returned = true;
            Log(QStringLiteral("Dispositivo móvel atualizado..."));
            Log(QStringLiteral("Gravando dados no repositório..."));
            // The new file is made whole under its staged name and takes the
            // exchange file's place in one step; on failure the former one
            // stays. Before that step the journal records the staged file's
            // identity, and right after it says the import was delivered: a
            // run cut off between the two finds the exchange file to be the
            // staged file.
            m_tabelas.GravaArquivo(main, staged);
            const DesktopLook written = lookAtDesktopFile(staged);
            if (!written.found())
                throw WriteFailure(reasonFor(staged, written.error));
            const QString identity = fileIdentityOf(written.st);
            if (!RegistraBackup(run, token, backupMark, Fase::Gravando, identity, &why))
                throw WriteFailure(why);
            if (!replaceDesktopFile(staged, run.exchangePath, &why)) {
                // A rename answered with an error may have been made all the
                // same (a network share): only the exchange file being the
                // staged one tells so.
                const DesktopLook exchange = lookAtDesktopFile(run.exchangePath);
                if (!lookAtDesktopFile(staged).absent() || !exchange.found() || fileIdentityOf(exchange.st) != identity)
                    throw WriteFailure(why);
            }
            if (!RegistraBackup(run, token, backupMark, Fase::Entregue, identity, &why))
                Log(QStringLiteral("Não foi possível registrar a entrega da importação: %1").arg(why));
            Log(QStringLiteral("Arquivo Importado com sucesso."));
            imported = true;
            // Both new files stand; the backup is no longer needed.
            if (ExcluiBackup(run))
                ApagaRegistroBackup(run, { token }, nullptr);
        } else {
            FalhaCopiaDispositivo();
            // A copy that failed may have put the return file there all the
            // same: it then stays beside the backup for the next run to join.
            if (DevolveBackup(run, toolkit::device::Overwrite::No))
                ApagaRegistroBackup(run, { token }, nullptr);
        }
    } catch (const std::exception &) {
        FalhaGeracao();
        back.close();
        main.close();
        // The exchange folder kept its former file. The handheld's former
        // file replaces the return file this run sent (and only that).
        if (DevolveBackup(run, returned ? toolkit::device::Overwrite::Yes : toolkit::device::Overwrite::No))
            ApagaRegistroBackup(run, { token }, nullptr);
        else if (RegistraBackup(run, token, backupMark, Fase::Pendente, QString(), &why))
            deleteDesktopFile(staged); // the journal no longer reads it
    }

    // The exchange folder's file is its former one or the complete new one
    // either way, so the repository copy is no longer needed.
    deleteDesktopFile(deviceCopy);
    deleteDesktopFile(repositoryCopy);
    if (!imported)
        return;

    main.close();
    Concluido(QStringLiteral("Arquivo Importado com sucesso."));
}

} // namespace sincronizador
