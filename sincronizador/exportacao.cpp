// The export to the handheld, shared by the shipping and the blocking
// workflows: the handheld's file merged with the exchange folder's open
// records, sent behind a backup of the handheld's file.
#include "uPrincipal.h"

#include "desktopfiles.h"
#include "exchangetables.h"

#include "toolkit/device/link.h"

namespace sincronizador {

using toolkit::data::MemTable;

void TdfmPrincipal::Exporta(RunContext &run)
{
    const Workflow &workflow = *run.workflow;
    const Collector &collector = *workflow.collector;
    const Family &family = collector.family();
    MemTable &table = tabelaPrincipal(collector);
    const QString t = run.temporaries.front();
    const QString handheldFile = run.onDevice(workflow.exchangeFile);
    const QString backup = run.onDevice(collector.backupFile);

    LimpaTemporariosDoDispositivo(run);
    if (!RecuperaBackup(run))
        return;

    m_tabelas.PreparaTabela(table);

    if (run.present) {
        if (!m_link.copyToDesktop(handheldFile, t)) {
            FalhaObterArquivo();
            return;
        }
        Log(QStringLiteral("Carregando informações do dispositivo..."));
        const DeleteOnExit deleteT(t);
        QStringList descartados;
        try {
            m_tabelas.CarregaArquivo(table, t, &descartados);
        } catch (const RecordFailure &e) {
            FalhaDadosDispositivo(e.message());
            return;
        }
        for (const QString &linha : descartados)
            Log(linha);
    }

    Log(QStringLiteral("Agrupando com os dados atualizados..."));
    table.setIndexFieldNames(QLatin1String(family.keyFields));
    {
        try {
            m_tabelas.Agrupa(table, run.exchangePath, collector.refreshedFields);
        } catch (const DocumentFailure &) {
            // A file that does not parse at all ends the run through the error box.
            throw;
        } catch (const toolkit::Error &) {
            try {
                table.cancel();
            } catch (const std::exception &) {
            }
            table.close();
            FinalizaProcesso(collector.mergeFailure);
            return;
        }
    }

    if (run.present) {
        Log(QStringLiteral("Criando um backup do arquivo do dispositivo móvel..."));
        if (!m_link.moveOnDevice(handheldFile, backup)) {
            FalhaBackupDispositivo();
            deleteDesktopFile(t);
            FinalizaProcesso(QString());
            return;
        }
    }

    table.setIndexFieldNames(QLatin1String(family.outputOrder));
    Log(QStringLiteral("Gerando o arquivo de dados..."));
    {
        const DeleteOnExit deleteT(t);
        bool copied = false;
        try {
            m_tabelas.GravaArquivo(table, t);
            Log(QStringLiteral("Copiando arquivo para o dispositivo móvel..."));
            // Without a backup the run believes the handheld holds no file:
            // one that is there all the same keeps its place.
            copied = m_link.copyFromDesktop(
                t, handheldFile, run.present ? toolkit::device::Overwrite::Yes : toolkit::device::Overwrite::No);
            if (copied) {
                // The new file stands; the backup is no longer needed.
                if (run.present)
                    ExcluiBackup(run);
                Log(QStringLiteral("Dispositivo móvel atualizado..."));
                Log(QStringLiteral("Arquivo Exportado com sucesso."));
            }
        } catch (const std::exception &) {
            FalhaGeracao();
            table.close();
            deleteDesktopFile(t);
            if (run.present)
                DevolveBackup(run, toolkit::device::Overwrite::No);
            return;
        }
        if (!copied) {
            FalhaCopiaDispositivo();
            deleteDesktopFile(t);
            // A copy that failed may have put the new file there all the
            // same: it then stays beside the backup for the next run to join.
            if (run.present)
                DevolveBackup(run, toolkit::device::Overwrite::No);
            return;
        }
    }

    table.close();
    Concluido(QStringLiteral("Arquivo Exportado com sucesso."));
}

} // namespace sincronizador
