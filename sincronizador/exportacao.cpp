// The export to the handheld, shared by the shipping and the blocking
// workflows: the handheld's file merged with the exchange folder's open
// records, sent behind a backup of the handheld's file.
#include "uPrincipal.h"

#include "desktopfiles.h"
#include "exchangetables.h"

#include "toolkit/device/link.h"

namespace sincronizador {

using toolkit::data::MemTable;
using toolkit::xml::Node;

namespace {

// The merge: each record the back office still has open is added when the
// handheld lacks it and refreshed when the handheld holds it still open and
// unmarked; what the handheld has marked or closed keeps its values.
void Agrupa(TabelasSincronizacao &tabelas, MemTable &table, const Collector &collector, const ExchangeFile &file)
{
    const std::vector<int> refreshed = tabelas.SelecionaCampos(table, collector.refreshedFields);
    const std::vector<int> status = tabelas.SelecionaCampos(table, collector.statusFields);
    const std::string_view closedField(collector.closedField.constData(), collector.closedField.size());
    const QString no = QStringLiteral("N");
    for (Node record = file.firstRecord(); !record.isNull(); record = ExchangeFile::nextRecord(record)) {
        const std::string_view closed = recordAttribute(record, closedField);
        if (closed.data() == nullptr || closed != "N")
            continue;
        if (tabelas.LocalizaRegistro(table, record)) {
            if (table.textAt(status[0]) == no && table.textAt(status[1]) == no) {
                table.edit();
                tabelas.AtribuiCampos(table, record, refreshed);
                table.post();
            }
        } else {
            tabelas.AnexaRegistro(table, record);
        }
    }
}

} // namespace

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
        try {
            m_tabelas.CarregaArquivo(table, t);
        } catch (const RecordFailure &e) {
            FalhaDadosDispositivo(e.message());
            return;
        }
    }

    Log(QStringLiteral("Agrupando com os dados atualizados..."));
    table.setIndexFieldNames(QLatin1String(family.keyFields));
    {
        // A file that does not parse at all ends the run through the error box.
        const ExchangeFile file = ExchangeFile::open(run.exchangePath);
        try {
            Agrupa(m_tabelas, table, collector, file);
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
            copied = m_link.copyFromDesktop(t, handheldFile);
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
                DevolveBackup(run);
            return;
        }
        if (!copied) {
            FalhaCopiaDispositivo();
            deleteDesktopFile(t);
            if (run.present)
                DevolveBackup(run);
            return;
        }
    }

    table.close();
    Concluido(QStringLiteral("Arquivo Exportado com sucesso."));
}

} // namespace sincronizador
