#pragma once

#include "exchangetables.h"
#include "workflows.h"

#include "toolkit/device/link.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace sincronizador {

namespace Ui {
class TdfmPrincipal;
}

class TdfmConfiguracoes;

// The desktop module's main window: the four synchronisation runs, the
// exchange-folder setting and the busy state that keeps the window open while
// a run is in progress.
class TdfmPrincipal final : public QWidget
{
    Q_OBJECT

public:
    // programPath: the program's own full path; the settings file is that
    // path with ".ini". link: the handheld, for every run.
    TdfmPrincipal(const QString &programPath, toolkit::device::Link &link, QWidget *parent = nullptr);
    ~TdfmPrincipal() override;

    void FormCreate();
    // Leaves the busy state; a message that is not empty is shown as a warning.
    void FinalizaProcesso(const QString &message);

    QString PastaDestino;

    bool processando() const { return Processando; }
    QString settingsPath() const;
    // The settings file of a program at programPath.
    static QString settingsPathFor(const QString &programPath);
    // The folder the handheld is mounted at, from the settings file of a
    // program at programPath (key "Pasta" of section "Dispositivo"); empty
    // when the file, the section or the key is missing: no handheld.
    static QString deviceFolderFor(const QString &programPath);

    // What a run does once its opening is over: the export or the import of
    // its workflow, working from what the opening found (by default the
    // window's own Exporta and Importa). Without it the run ends after the
    // opening.
    using RunStep = std::function<void(TdfmPrincipal &window, RunContext &run)>;
    void setRunStep(Workflow::Kind kind, RunStep step);

    // Adds one line to the run's log.
    void Log(const QString &line);
    // A failure of the run: its log lines, the bar stopped, the default
    // cursor, then the warning box.
    void Falha(const QStringList &logLines, const QStringList &boxLines, const QString &title);

    toolkit::device::Link &link() const { return m_link; }
    // The exchange tables of the runs.
    TabelasSincronizacao &tabelas() { return m_tabelas; }

    // How "&Finalizar" ends the program; tests record instead.
    void setTerminate(std::function<void()> terminate) { m_terminate = std::move(terminate); }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void btnExportarFardosClick();
    void btnImportarFardosClick();
    void btnExportaEmblocamentoClick();
    void btnImportaEmblocamentoClick();
    void btnConfiguracoesClick();
    void btnFinalizarClick();
    // Before the program ends: waits, telling the user, for a handheld call
    // given up at its time-out that is still inside the mount.
    bool AguardaDispositivo();

    // The shared run of the four workflow buttons.
    void Sincroniza(const Workflow &workflow);
    std::optional<RunContext> Preparacao(const Workflow &workflow) const;
    void EntraProcessamento(const Workflow &workflow);
    bool Abertura(RunContext &run);
    bool TestaAplicativo(RunContext &run);
    // The test copy could not be made but is there: beside the program it is
    // a leftover and goes, without it it is put back under the program's
    // name. False when the run stops, before any exchange file is touched.
    bool ArrumaCopiaDeTeste(const RunContext &run, bool hasProgram);
    // Which of the program and its test copy the device folder holds; none
    // when it cannot be read.
    struct ProgramaNaPasta
    {
        bool program = false;
        bool testCopy = false;
    };
    std::optional<ProgramaNaPasta> OlhaPrograma(const RunContext &run);
    // The stops of the running-program test that are no running collector.
    bool FalhaLeitura(const RunContext &run);
    bool SemResposta(const RunContext &run);
    // The files of the device folder that match filter, not its subfolders.
    bool ListaPastaDoDispositivo(const RunContext &run, const QString &filter, QList<toolkit::device::FileInfo> &files);
    bool BuscaArquivo(RunContext &run);
    void Aviso(const QStringList &lines, const QString &title);

    // The export and the import that follow the opening.
    void Exporta(RunContext &run);
    void Importa(RunContext &run);
    // What an earlier run cut off left behind, dealt with before the run
    // changes anything: the partial files of the writer in the exchange
    // folder and (once the collector is known not to run) on the handheld,
    // and a handheld backup, put back or joined to the exchange file beside
    // it. RecuperaBackup is false when the run must stop.
    void LimpaTemporariosDaPasta();
    void LimpaTemporariosDoDispositivo(const RunContext &run);
    bool RecuperaBackup(RunContext &run);
    bool UneBackup(RunContext &run, const QStringList &tokens);
    // Each import has a token of its own: an empty file beside the backup on
    // the handheld names it, and so do the import's journal and staged file
    // in the exchange folder, so that a run tells one handheld's import from
    // another's. The journal, written before the handheld's file becomes the
    // backup, names the backup (by its digest) as belonging to an import not
    // yet delivered; written again once the exchange folder's new file is
    // whole under its staged name, with that file's identity, just before it
    // takes the exchange file's place; and once more right after.
    struct BackupMark
    {
        qint64 size = 0;
        QByteArray digest;
    };
    enum class Fase { Pendente, Gravando, Entregue };
    // The token file's bare name on the handheld.
    QString tokenFile(const Collector &collector, const QString &token) const;
    // An empty token: the journal and staged file of the version before
    // tokens, one for all handhelds.
    QString journalPath(const Collector &collector, const QString &token) const;
    QString stagedPath(const Collector &collector, const QString &token) const;
    // The journal an older version kept beside the settings file.
    QString formerJournalPath(const Collector &collector) const;
    // This handheld's import tokens; none when its folder cannot be read.
    std::optional<QStringList> TokensNoDispositivo(const RunContext &run);
    bool MarcaImportacao(const RunContext &run, const QString &token, QString *why);
    bool RegistraBackup(const RunContext &run, const QString &token, const BackupMark &backup, Fase fase,
        const QString &stagedIdentity, QString *why);
    // The journals and staged files of the tokens, then the tokens on the
    // handheld, in the order that never leaves a journal no handheld names.
    // backup: the backup dealt with, whose journals of the versions before
    // tokens go too.
    void ApagaRegistroBackup(const RunContext &run, const QStringList &tokens, const BackupMark *backup);
    enum class Uniao {
        JaImportado, // its closed records are in the exchange folder's file: the backup goes
        Fechados, // an import not yet delivered, or one nobody can tell: its closed records come back
        Faltantes, // no import known: what the file lacks comes back
    };
    // None, with the file and the reason in *why, when a file the decision
    // needs cannot be read: the run then stops.
    std::optional<Uniao> DecideUniao(
        const RunContext &run, const QStringList &tokens, const BackupMark &backup, QString *why);
    // Deletes the handheld backup; a failure is logged. True when it is gone.
    bool ExcluiBackup(const RunContext &run);
    // Moves the handheld backup back to the exchange file's name after a
    // failure; when it cannot, says where the handheld's records now lie.
    // Overwrite::No after a call that may have put a file there: it stays,
    // and the next run joins the two. True when the backup was put back.
    bool DevolveBackup(const RunContext &run, toolkit::device::Overwrite overwrite);
    // The platform's plain message dialog: the text, the application title, OK.
    void Mensagem(const QString &text);
    // The failures and the ending the export and the import share.
    void FalhaObterArquivo();
    void FalhaDadosDispositivo(const QString &message);
    void FalhaBackupDispositivo();
    void FalhaCopiaDispositivo();
    void FalhaGeracao();
    void Concluido(const QString &text);
    void ParaBarra();
    toolkit::data::MemTable &tabelaPrincipal(const Collector &collector);
    toolkit::data::MemTable &tabelaRetorno(const Collector &collector);

    std::unique_ptr<Ui::TdfmPrincipal> ui;
    toolkit::device::Link &m_link;
    TabelasSincronizacao m_tabelas;
    QString m_programPath;
    bool Processando = false;
    RunStep m_exportStep;
    RunStep m_importStep;
    std::function<void()> m_terminate;
    bool m_aguardandoDispositivo = false;
};

extern TdfmPrincipal *dfmPrincipal;

} // namespace sincronizador
