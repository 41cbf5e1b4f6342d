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

    Log(QStringLiteral("Criando um backup do arquivo do dispositivo móvel..."));
    if (!m_link.moveOnDevice(handheldFile, backup)) {
        FalhaBackupDispositivo();
        deleteDesktopFile(deviceCopy);
        deleteDesktopFile(repositoryCopy);
        FinalizaProcesso(QString());
        return;
    }

    Log(QStringLiteral("Indexando os dados para gerar os arquivos de dados..."));
    Ordena(main, family);
    if (back.recordCount() > 0)
        Ordena(back, family);

    bool imported = false;
    try {
        Log(QStringLiteral("Gerando o arquivo de dados..."));
        m_tabelas.GravaArquivo(back, deviceCopy);
        Log(QStringLiteral("Copiando arquivo para o dispositivo móvel..."));
        if (m_link.copyFromDesktop(deviceCopy, handheldFile)) {
            Log(QStringLiteral("Dispositivo móvel atualizado..."));
            Log(QStringLiteral("Gravando dados no repositório..."));
            // The new file is made whole beside the former one (in the device
            // copy, sent already) and takes its place in one step; on failure
            // the former one stays. Before that step the journal names the
            // backup and the new file: from then on the backup's closed
            // records are in the exchange folder's file, and a run cut off
            // before the backup's delete must not bring them back.
            m_tabelas.GravaArquivo(main, deviceCopy);
            if (!RegistraBackup(run, backupMark, deviceCopy))
                Log(QStringLiteral("Não foi possível registrar o backup %1 em %2.")
                        .arg(backup, journalPath(collector)));
            if (!replaceDesktopFile(deviceCopy, run.exchangePath))
                throw WriteFailure(QStringLiteral("Não foi possível gravar o arquivo \"%1\".").arg(run.exchangePath));
            Log(QStringLiteral("Arquivo Importado com sucesso."));
            imported = true;
            // Both new files stand; the backup is no longer needed.
            if (ExcluiBackup(run))
                ApagaRegistroBackup(collector);
        } else {
            FalhaCopiaDispositivo();
            DevolveBackup(run);
        }
    } catch (const std::exception &) {
        FalhaGeracao();
        back.close();
        main.close();
        // The exchange folder kept its former file: the backup is not stale.
        ApagaRegistroBackup(collector);
        // The handheld's former file replaces the return file, if that was sent.
        DevolveBackup(run);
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
