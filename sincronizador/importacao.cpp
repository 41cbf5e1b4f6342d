// The import from the handheld, shared by the shipping and the blocking
// workflows: closed loads and blocks give their statuses to the exchange
// folder's file, every other record goes back to the handheld.
#include "uPrincipal.h"

#include "desktopfiles.h"
#include "exchangetables.h"

#include "toolkit/device/link.h"

#include <QFileInfo>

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

    if (QString naoCopiou; !copyWithoutReplace(run.exchangePath, repositoryCopy, &naoCopiou)) {
        Log(QStringLiteral("Falha ao criar backup dados do repositório..."));
        Log(QStringLiteral("Verifique suas permissões no sistema operacional e o espaço em disco..."));
        FinalizaProcesso(
            joinLines({ QStringLiteral("Falha ao criar backup dados do repositório!"), Motivo(naoCopiou) }));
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
        FalhaObterArquivo(MotivoDoDispositivo()); // the repository copy stays
        return;
    }
    // What the backup will hold, for the journal.
    const BackupMark backupMark { QFileInfo(deviceCopy).size(), digestOf(deviceCopy) };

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

    // Before the handheld's file becomes the backup, the journal says that
    // this backup belongs to an import not yet delivered: a run cut off from
    // here on brings its closed records back. One that cannot be written
    // stops the import with nothing changed.
    QString why;
    if (backupMark.digest.isEmpty() || !RegistraBackup(run, backupMark, false, &why)) {
        if (backupMark.digest.isEmpty())
            why = QStringLiteral("Não foi possível ler o arquivo \"%1\".").arg(deviceCopy);
        const QString naoRegistrou
            = QStringLiteral("Não foi possível registrar a importação em %1").arg(journalPath(collector));
        Falha({ naoRegistrou + QLatin1Char('!'), why, QStringLiteral("Processo cancelado!") },
            { naoRegistrou + QLatin1Char('.'), why, QStringLiteral("Nenhum arquivo foi alterado.") },
            QStringLiteral("Atenção!!"));
        deleteDesktopFile(deviceCopy);
        deleteDesktopFile(repositoryCopy);
        return;
    }

    Log(QStringLiteral("Criando um backup do arquivo do dispositivo móvel..."));
    if (!m_link.moveOnDevice(handheldFile, backup)) {
        FalhaBackupDispositivo(MotivoDoDispositivo());
        deleteDesktopFile(deviceCopy);
        deleteDesktopFile(repositoryCopy);
        // Whatever the move did, the handheld holds the former file, the
        // backup or both alike: nothing was delivered.
        ApagaRegistroBackup(collector);
        FinalizaProcesso(QString());
        return;
    }

    Log(QStringLiteral("Indexando os dados para gerar os arquivos de dados..."));
    Ordena(main, family);
    if (back.recordCount() > 0)
        Ordena(back, family);

    const QString staged = stagedPath(collector);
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
            // stays. Before that step the journal says so: from then on a
            // staged file that is gone has taken its place, and the backup's
            // closed records are in the exchange folder's file.
            m_tabelas.GravaArquivo(main, staged);
            if (!RegistraBackup(run, backupMark, true, &why))
                throw WriteFailure(why);
            if (!replaceDesktopFile(staged, run.exchangePath))
                throw WriteFailure(QStringLiteral("Não foi possível gravar o arquivo \"%1\".").arg(run.exchangePath));
            Log(QStringLiteral("Arquivo Importado com sucesso."));
            imported = true;
            // Both new files stand; the backup is no longer needed.
            if (ExcluiBackup(run))
                ApagaRegistroBackup(collector);
        } else {
            FalhaCopiaDispositivo(MotivoDoDispositivo());
            // A copy that failed may have put the return file there all the
            // same: it then stays beside the backup for the next run to join.
            if (DevolveBackup(run, toolkit::device::Overwrite::No))
                ApagaRegistroBackup(collector);
        }
    } catch (const std::exception &e) {
        FalhaGeracao(MotivoDaExcecao(e));
        back.close();
        main.close();
        // The exchange folder kept its former file. The handheld's former
        // file replaces the return file this run sent (and only that).
        if (DevolveBackup(run, returned ? toolkit::device::Overwrite::Yes : toolkit::device::Overwrite::No))
            ApagaRegistroBackup(collector);
        else if (RegistraBackup(run, backupMark, false, &why))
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
