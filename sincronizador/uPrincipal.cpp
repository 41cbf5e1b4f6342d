#include "uPrincipal.h"

#include "ui_uPrincipal.h"

#include "desktopfiles.h"
#include "uConfiguracoes.h"

#include "toolkit/device/link.h"
#include "toolkit/settings/inifile.h"
#include "toolkit/text/convert.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/messageboxes.h"
#include "toolkit/ui/screen.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QPalette>

#include <mutex>

// Q_INIT_RESOURCE declares the registration function in the enclosing
// namespace, so it has to be called from the global one.
static void registerSincronizadorResources()
{
    Q_INIT_RESOURCE(sincronizador);
}

namespace sincronizador {

TdfmPrincipal *dfmPrincipal = nullptr;

using toolkit::ui::Buttons;
using toolkit::ui::Cursor;
using toolkit::ui::Icon;

namespace {

const QString settingsSection = QStringLiteral("Configurações");
const QString settingsKey = QStringLiteral("Pasta Destino");
const QString processoCancelado = QStringLiteral("Processo cancelado!");
const QString leitura = QStringLiteral("Não foi possível realizar uma leitura no dispositivo!");

toolkit::ui::MessageBoxes &boxes()
{
    return toolkit::ui::Application::instance()->messageBoxes();
}

void setColour(QWidget *widget, QPalette::ColorRole role, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

} // namespace

TdfmPrincipal::TdfmPrincipal(const QString &programPath, toolkit::device::Link &link, QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TdfmPrincipal>())
    , m_link(link)
    , m_programPath(programPath)
    , m_terminate([] { QCoreApplication::quit(); })
{
    static std::once_flag resources;
    std::call_once(resources, registerSincronizadorResources);
    ui->setupUi(this);
    // A fixed border with the system menu and the minimise button, no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(527, 346);

    const QColor navy(0, 0, 128);
    const QColor green(0, 128, 0);
    setColour(ui->GroupBox1, QPalette::WindowText, navy);
    setColour(ui->GroupBox2, QPalette::WindowText, green);
    for (QWidget *button : { ui->btnExportarFardos, ui->btnImportarFardos })
        setColour(button, QPalette::ButtonText, navy);
    for (QWidget *button : { ui->btnExportaEmblocamento, ui->btnImportaEmblocamento })
        setColour(button, QPalette::ButtonText, green);

    // clMoneyGreen to the colour value 16384 (red 0, green 64, blue 0).
    ui->pgBar->setStartColor(QColor(192, 220, 192));
    ui->pgBar->setEndColor(QColor(0, 64, 0));
    ui->pgBar->setGradientWidth(530);
    ui->pgBar->setInterval(100);
    ui->pgBar->setAlwaysRestart(true);

    using toolkit::ui::handler;
    connect(ui->btnExportarFardos, &QPushButton::clicked, this, handler(this, &TdfmPrincipal::btnExportarFardosClick));
    connect(ui->btnImportarFardos, &QPushButton::clicked, this, handler(this, &TdfmPrincipal::btnImportarFardosClick));
    connect(ui->btnExportaEmblocamento, &QPushButton::clicked, this,
        handler(this, &TdfmPrincipal::btnExportaEmblocamentoClick));
    connect(ui->btnImportaEmblocamento, &QPushButton::clicked, this,
        handler(this, &TdfmPrincipal::btnImportaEmblocamentoClick));
    connect(ui->btnConfiguracoes, &QPushButton::clicked, this, handler(this, &TdfmPrincipal::btnConfiguracoesClick));
    connect(ui->btnFinalizar, &QPushButton::clicked, this, handler(this, &TdfmPrincipal::btnFinalizarClick));

    m_exportStep = [](TdfmPrincipal &window, RunContext &run) { window.Exporta(run); };
    m_importStep = [](TdfmPrincipal &window, RunContext &run) { window.Importa(run); };

    if (!dfmPrincipal)
        dfmPrincipal = this;
}

TdfmPrincipal::~TdfmPrincipal()
{
    if (dfmPrincipal == this)
        dfmPrincipal = nullptr;
}

QString TdfmPrincipal::settingsPath() const
{
    return settingsPathFor(m_programPath);
}

QString TdfmPrincipal::settingsPathFor(const QString &programPath)
{
    // The program has no extension here, so ".ini" is added to its name.
    return programPath + QStringLiteral(".ini");
}

QString TdfmPrincipal::deviceFolderFor(const QString &programPath)
{
    const toolkit::settings::IniFile settings(settingsPathFor(programPath));
    return settings.value(QStringLiteral("Dispositivo"), QStringLiteral("Pasta"));
}

void TdfmPrincipal::FormCreate()
{
    // A missing or unreadable file, section or key: the program's own folder.
    const toolkit::settings::IniFile settings(settingsPath());
    PastaDestino
        = settings.value(settingsSection, settingsKey, QFileInfo(m_programPath).absolutePath() + QLatin1Char('/'));

    toolkit::text::formatSettings().decimalSeparator = QLatin1Char('.');
    toolkit::text::formatSettings().thousandSeparator = QLatin1Char(',');

    Processando = false;
}

void TdfmPrincipal::closeEvent(QCloseEvent *event)
{
    // While a run is in progress the window stays open.
    if (Processando || !AguardaDispositivo())
        event->ignore();
    else
        event->accept();
}

void TdfmPrincipal::btnFinalizarClick()
{
    if (!Processando && AguardaDispositivo())
        m_terminate();
}

bool TdfmPrincipal::AguardaDispositivo()
{
    // A handheld call given up at its time-out may still change the
    // handheld's files: the program ends only once it has returned.
    if (!toolkit::device::givenUpCallInside())
        return true;
    if (m_aguardandoDispositivo)
        return false; // already waiting; that wait ends the program
    m_aguardandoDispositivo = true;
    boxes().show(joinLines({ QStringLiteral("O dispositivo móvel ainda não concluiu a última operação solicitada!"),
                     QStringLiteral("O aplicativo será finalizado assim que o dispositivo responder. Aguarde...") }),
        QStringLiteral("Atenção!!"), Icon::Warning, Buttons::Ok);
    setEnabled(false);
    toolkit::ui::setScreenCursor(Cursor::HourGlass);
    while (!toolkit::device::waitForGivenUpCalls(100))
        toolkit::ui::processMessages();
    toolkit::ui::setScreenCursor(Cursor::Default);
    setEnabled(true);
    m_aguardandoDispositivo = false;
    return true;
}

void TdfmPrincipal::btnConfiguracoesClick()
{
    // A new dialog at each click, so it always shows the current setting; it
    // lives as long as the window.
    dfmConfiguracoes = new TdfmConfiguracoes(this);
    dfmConfiguracoes->FormCreate();
    dfmConfiguracoes->exec();
}

void TdfmPrincipal::FinalizaProcesso(const QString &message)
{
    ui->mmoLog->hide();
    ui->pgBar->setActive(false);
    ui->pgBar->hide();
    ui->pnBar->hide();
    ui->mmoLog->lower();
    ui->pnBar->lower();
    Processando = false;
    toolkit::ui::setScreenCursor(Cursor::Default);
    if (!message.isEmpty())
        boxes().show(message, QStringLiteral("Atenção!!!"), Icon::Warning, Buttons::Ok);
    ui->mmoLog->clear();
}

void TdfmPrincipal::setRunStep(Workflow::Kind kind, RunStep step)
{
    (kind == Workflow::Kind::Export ? m_exportStep : m_importStep) = std::move(step);
}

void TdfmPrincipal::Log(const QString &line)
{
    ui->mmoLog->appendPlainText(line);
}

void TdfmPrincipal::Aviso(const QStringList &lines, const QString &title)
{
    boxes().show(joinLines(lines), title, Icon::Warning, Buttons::Ok);
}

void TdfmPrincipal::Falha(const QStringList &logLines, const QStringList &boxLines, const QString &title)
{
    for (const QString &line : logLines)
        Log(line);
    ui->pgBar->setActive(false);
    toolkit::ui::setScreenCursor(Cursor::Default);
    Aviso(boxLines, title);
}

void TdfmPrincipal::btnExportarFardosClick()
{
    Sincroniza(workflows()[ShippingExport]);
}

void TdfmPrincipal::btnImportarFardosClick()
{
    Sincroniza(workflows()[ShippingImport]);
}

void TdfmPrincipal::btnExportaEmblocamentoClick()
{
    Sincroniza(workflows()[BlockingExport]);
}

void TdfmPrincipal::btnImportaEmblocamentoClick()
{
    Sincroniza(workflows()[BlockingImport]);
}

std::optional<RunContext> TdfmPrincipal::Preparacao(const Workflow &workflow) const
{
    // A text of blanks is a setting; only the empty text is none.
    if (PastaDestino.isEmpty()) {
        boxes().show(workflow.collector->emptySetting, QStringLiteral("Atenção!!"), Icon::Warning, Buttons::Ok);
        return std::nullopt;
    }

    RunContext run;
    run.workflow = &workflow;
    run.folderPrefix = folderPrefix(PastaDestino);
    for (const QString &prefix : workflow.temporaryPrefixes)
        run.temporaries << run.folderPrefix + prefix + timeStamp(QDateTime::currentDateTime()) + QStringLiteral(".xml");
    run.exchangePath = exchangePath(PastaDestino, workflow.exchangeFile);

    // Only a file that is not there is a missing one: a look that fails (a
    // network share that missed an answer) says so, naming the reason.
    const DesktopLook exchange = lookAtDesktopFile(run.exchangePath);
    if (exchange.failed()) {
        boxes().show(joinLines({ QStringLiteral("Não foi possível verificar o arquivo %1 na pasta indicada nas "
                                                "configurações deste aplicativo.")
                                     .arg(workflow.exchangeFile),
                         reasonFor(run.exchangePath, exchange.error) }),
            QStringLiteral("Atenção!!"), Icon::Warning, Buttons::Ok);
        return std::nullopt;
    }
    if (!exchange.isFile()) {
        boxes().show(workflow.collector->missingFile, QStringLiteral("Atenção!!"), Icon::Warning, Buttons::Ok);
        return std::nullopt;
    }
    return run;
}

void TdfmPrincipal::EntraProcessamento(const Workflow &workflow)
{
    toolkit::ui::setScreenCursor(Cursor::HourGlass);
    ui->mmoLog->clear();
    ui->mmoLog->show();
    ui->mmoLog->raise();
    ui->pnBar->show();
    ui->pnBar->raise();
    ui->pgBar->show();
    ui->pgBar->setActive(true);
    Log(workflow.firstLogLine);
    Processando = true;
}

void TdfmPrincipal::Sincroniza(const Workflow &workflow)
{
    std::optional<RunContext> run = Preparacao(workflow);
    if (!run)
        return;
    if (boxes().show(workflow.confirmationText, workflow.confirmationTitle, Icon::Question, Buttons::YesNoDefaultNo)
        != toolkit::ui::Answer::Yes)
        return;

    // From here on the run always leaves the busy state, also when an error
    // nobody catches ends it (the error box comes after).
    struct Closing
    {
        TdfmPrincipal *window;
        ~Closing() { window->FinalizaProcesso(QString()); }
    } closing { this };

    EntraProcessamento(workflow);
    // Partial files of a run killed in a write: never complete data.
    LimpaTemporariosDaPasta();
    if (!Abertura(*run))
        return;
    const RunStep &step = workflow.kind == Workflow::Kind::Export ? m_exportStep : m_importStep;
    if (step)
        step(*this, *run);
}

bool TdfmPrincipal::Abertura(RunContext &run)
{
    const Workflow &workflow = *run.workflow;
    if (!m_link.connect()) {
        Falha({ QStringLiteral("Nenhum dispositivo móvel conectado ao computador local!"), processoCancelado },
            { QStringLiteral("Nenhum dispositivo móvel está conectado ao computador local."),
                QStringLiteral("Verifique se o dispositivo móvel está conectado a este computador.") },
            QStringLiteral("Atenção!!! Não foi possível localizar o dispositivo móvel."));
        return false;
    }

    const toolkit::device::DeviceInfo info = m_link.deviceInfo();
    run.present = false;
    run.storage = info.hasStorageVolume;
    m_link.disconnect();
    run.deviceFolder = run.storage ? workflow.folderWithStorage : workflow.folderWithoutStorage;

    if (workflow.kind == Workflow::Kind::Import)
        Log(QStringLiteral("Verifica se o aplicativo está sendo executado..."));
    // A handheld whose information could not be read has no known program
    // folder: the run does not guess one.
    if (!info.read) {
        Falha({ leitura, processoCancelado }, { leitura }, QStringLiteral("Atenção!!"));
        return false;
    }

    if (!TestaAplicativo(run))
        return false;
    return BuscaArquivo(run);
}

// The handheld refuses to delete the file of a program that runs: a copy of
// the program is made, the program deleted and put back from the copy. A call
// that failed or did not answer may still have done its work, so after one
// nothing is deleted before the folder has been looked at again.
bool TdfmPrincipal::TestaAplicativo(RunContext &run)
{
    const Collector &collector = *run.workflow->collector;
    const QString program = run.deviceFolder + run.workflow->program;
    const QString testCopy = run.deviceFolder + run.workflow->testCopy;

    // A warning after which the run goes on.
    const auto warnAndGoOn = [this](const QStringList &lines) {
        Falha(lines, lines, QStringLiteral("Atenção!!!"));
        toolkit::ui::setScreenCursor(Cursor::HourGlass);
        ui->pgBar->setActive(true);
    };

    // The test copy could not be made: the folder tells why. A test copy in
    // the way is what a run cut off in this test leaves; once it is dealt
    // with the test runs again. Twice at most: a move back whose source
    // stays leaves the copy beside the program.
    bool copied = m_link.copyOnDevice(program, testCopy);
    for (int round = 0; !copied; ++round) {
        const std::optional<ProgramaNaPasta> seen = OlhaPrograma(run);
        if (!seen)
            return FalhaLeitura(run);
        if (!seen->testCopy && !seen->program) {
            warnAndGoOn({ collector.programMissing,
                QStringLiteral("Verifique se este dispositivo possui aplicativo instalado.") });
            return true;
        }
        if (!seen->testCopy || round == 2) {
            // The program is there and could not be copied: it is not tested,
            // so the run does not go on.
            const QString naoCopiou
                = QStringLiteral("Não foi possível fazer a cópia de teste %1 do aplicativo").arg(testCopy);
            Falha({ naoCopiou + QLatin1Char('!'), processoCancelado },
                { naoCopiou + QLatin1Char('.'),
                    QStringLiteral("O aplicativo %1 está intacto no dispositivo.").arg(program),
                    QStringLiteral("Nenhum arquivo de dados foi alterado."),
                    QStringLiteral("Verifique se o dispositivo está conectado e tente novamente.") },
                QStringLiteral("Atenção!!"));
            return false;
        }
        if (!ArrumaCopiaDeTeste(run, seen->program))
            return false;
        copied = m_link.copyOnDevice(program, testCopy);
    }

    if (!m_link.deleteOnDevice(program)) {
        const toolkit::device::Answer answer = m_link.lastAnswer();
        // A delete given up may still land: the test copy may be the only
        // copy of the program, and stays.
        if (answer == toolkit::device::Answer::NoAnswer)
            return SemResposta(run);
        // A delete that answered no may have done part of its work: the test
        // copy goes only once the program is seen in its place.
        const std::optional<ProgramaNaPasta> seen = OlhaPrograma(run);
        if (!seen)
            return FalhaLeitura(run);
        if (!seen->program)
            return SemResposta(run);
        m_link.deleteOnDevice(testCopy);
        if (answer != toolkit::device::Answer::Refused)
            return FalhaLeitura(run);
        const QString fecheOAplicativo = QStringLiteral("Feche o aplicativo e tente novamente.");
        for (const QString &line : { collector.programRunning, fecheOAplicativo, processoCancelado })
            Log(line);
        toolkit::ui::setScreenCursor(Cursor::Default);
        ui->pgBar->setActive(false);
        Aviso({ collector.programRunning, fecheOAplicativo }, QStringLiteral("Atenção!!"));
        FinalizaProcesso(QString());
        return false;
    }
    run.programTested = true;

    if (m_link.copyOnDevice(testCopy, program)) {
        m_link.deleteOnDevice(testCopy);
    } else {
        // The test copy is now the only copy of the program on the handheld
        // (or the copy back landed late): it stays, and the next run sorts it out.
        warnAndGoOn({ QStringLiteral("Não foi possível restaurar o aplicativo para %1!").arg(collector.programName),
            QStringLiteral("O aplicativo está agora somente em %1 no dispositivo.").arg(testCopy) });
    }
    return true;
}

std::optional<TdfmPrincipal::ProgramaNaPasta> TdfmPrincipal::OlhaPrograma(const RunContext &run)
{
    QList<toolkit::device::FileInfo> files;
    if (!ListaPastaDoDispositivo(run, QStringLiteral("*"), files))
        return std::nullopt;
    ProgramaNaPasta seen;
    for (const toolkit::device::FileInfo &file : files) {
        seen.program = seen.program || file.fileName.compare(run.workflow->program.mid(1), Qt::CaseInsensitive) == 0;
        seen.testCopy = seen.testCopy || file.fileName.compare(run.workflow->testCopy.mid(1), Qt::CaseInsensitive) == 0;
    }
    return seen;
}

bool TdfmPrincipal::FalhaLeitura(const RunContext &run)
{
    const QString teste = QStringLiteral("Não foi possível verificar se o aplicativo para %1 está em execução.")
                              .arg(run.workflow->collector->programName);
    Falha({ leitura, teste, processoCancelado }, { leitura, teste }, QStringLiteral("Atenção!!"));
    return false;
}

bool TdfmPrincipal::SemResposta(const RunContext &run)
{
    const QString semResposta = QStringLiteral("O dispositivo móvel não respondeu ao teste do aplicativo para %1!")
                                    .arg(run.workflow->collector->programName);
    const QString copia = QStringLiteral("O aplicativo pode estar somente em %1; a próxima sincronização o devolve "
                                         "ao seu lugar.")
                              .arg(run.deviceFolder + run.workflow->testCopy);
    Falha({ semResposta, copia, processoCancelado }, { semResposta, copia }, QStringLiteral("Atenção!!"));
    return false;
}

// Beside the program the test copy is a leftover and goes; without it, a run
// was cut off between the program's delete and its copy back, and the copy
// goes back to the program's name (never over a file that appeared there).
bool TdfmPrincipal::ArrumaCopiaDeTeste(const RunContext &run, bool hasProgram)
{
    const QString program = run.deviceFolder + run.workflow->program;
    const QString testCopy = run.deviceFolder + run.workflow->testCopy;
    const auto stop = [this](const QString &what, const QString &where) {
        Falha({ what + QLatin1Char('!'), processoCancelado },
            { what + QLatin1Char('.'), where, QStringLiteral("Nenhum arquivo de dados foi alterado."),
                QStringLiteral("Verifique se o dispositivo está conectado e tente novamente.") },
            QStringLiteral("Atenção!!"));
        return false;
    };
    bool done = false;
    if (!hasProgram) {
        Log(QStringLiteral("Restaurando o aplicativo %1 a partir da cópia de teste %2...").arg(program, testCopy));
        try {
            done = m_link.moveOnDevice(testCopy, program, toolkit::device::Overwrite::No);
        } catch (const std::exception &) {
            done = false;
        }
        if (!done)
            return stop(
                QStringLiteral("Não foi possível restaurar o aplicativo %1 a partir de %2").arg(program, testCopy),
                QStringLiteral("O aplicativo está somente em %1 no dispositivo.").arg(testCopy));
        Log(QStringLiteral("Aplicativo %1 restaurado.").arg(program));
    } else {
        Log(QStringLiteral("Excluindo a cópia de teste %1 deixada por uma sincronização anterior...").arg(testCopy));
        try {
            done = m_link.deleteOnDevice(testCopy);
        } catch (const std::exception &) {
            done = false;
        }
        if (!done)
            return stop(QStringLiteral("Não foi possível excluir a cópia de teste %1").arg(testCopy),
                QStringLiteral("O aplicativo %1 está intacto no dispositivo.").arg(program));
    }
    return true;
}

bool TdfmPrincipal::ListaPastaDoDispositivo(
    const RunContext &run, const QString &filter, QList<toolkit::device::FileInfo> &files)
{
    toolkit::device::FindRequest request;
    request.filter = filter;
    request.attributes = toolkit::device::Archive;
    request.directory = run.deviceFolder;
    request.recurse = false;
    return m_link.findFiles(request, files);
}

bool TdfmPrincipal::BuscaArquivo(RunContext &run)
{
    QList<toolkit::device::FileInfo> files;
    if (!ListaPastaDoDispositivo(run, QStringLiteral("*.xml"), files)) {
        Falha({ leitura, processoCancelado }, { leitura }, QStringLiteral("Atenção!!"));
        return false;
    }
    Log(QStringLiteral("Buscanco dados no dispotivo..."));
    // The handheld's file system ignores case, and so does this test.
    for (const toolkit::device::FileInfo &file : files) {
        if (file.fileName.compare(run.workflow->exchangeFile, Qt::CaseInsensitive) == 0)
            run.present = true;
        if (file.fileName.compare(run.workflow->collector->backupFile, Qt::CaseInsensitive) == 0)
            run.backupPresent = true;
    }
    return true;
}

void TdfmPrincipal::Mensagem(const QString &text)
{
    boxes().show(text, toolkit::ui::Application::instance()->title(), Icon::None, Buttons::Ok);
}

void TdfmPrincipal::ParaBarra()
{
    ui->pgBar->setActive(false);
}

toolkit::data::MemTable &TdfmPrincipal::tabelaPrincipal(const Collector &collector)
{
    return &collector.family() == &shippingFamily() ? m_tabelas.cdsFardosEmbarcados : m_tabelas.cdsFardosEmblocados;
}

toolkit::data::MemTable &TdfmPrincipal::tabelaRetorno(const Collector &collector)
{
    return &collector.family() == &shippingFamily() ? m_tabelas.cdsFardosEmbTemp : m_tabelas.cdsFardosEmblocTemp;
}

bool TdfmPrincipal::DevolveBackup(const RunContext &run, toolkit::device::Overwrite overwrite)
{
    const QString file = run.onDevice(run.workflow->exchangeFile);
    const QString backup = run.onDevice(run.workflow->collector->backupFile);
    bool moved = false;
    try {
        moved = m_link.moveOnDevice(backup, file, overwrite);
    } catch (const std::exception &) {
        moved = false;
    }
    if (moved)
        return true;
    const QString where = QStringLiteral("Os registros do dispositivo móvel estão agora no arquivo %1.").arg(backup);
    Falha({ QStringLiteral("Não foi possível devolver o backup ao dispositivo móvel!"), where },
        { QStringLiteral("Não foi possível devolver o backup ao dispositivo móvel."), where,
            QStringLiteral("Reconecte o dispositivo e repita a sincronização: o backup não será substituído.") },
        QStringLiteral("Atenção!!"));
    return false;
}

void TdfmPrincipal::FalhaObterArquivo()
{
    Log(QStringLiteral("Não foi possível obter o arquivo do dispositivo!"));
    Log(QStringLiteral("Processamento cancelado."));
    FinalizaProcesso(QStringLiteral("Não foi possível obter o arquivo com os dados do dispositivo!"));
}

void TdfmPrincipal::FalhaDadosDispositivo(const QString &message)
{
    Mensagem(message);
    FinalizaProcesso(QStringLiteral("Falha ao copiar dados do dispositivo móvel para o sistema!"));
}

namespace {
const QString verifiqueConectado = QStringLiteral("Operação Cancelada! Verifique se o dispositivo está conectado.");
const QString verifiqueConectadoLocal
    = QStringLiteral("Operação Cancelada! Verifique se o dispositivo está conectado ao computador local.");
} // namespace

void TdfmPrincipal::FalhaBackupDispositivo()
{
    Falha({ QStringLiteral("Falha ao gerar um backup do arquivo no dispositivo."), verifiqueConectado },
        { QStringLiteral("Não foi possível gerar um arquivo de backup com os dados do dispositivo!"),
            verifiqueConectadoLocal },
        QStringLiteral("Atenção!! Falha ao gerar um backup do arquivo no dispositivo."));
}

void TdfmPrincipal::FalhaCopiaDispositivo()
{
    const QString naoCopiou = QStringLiteral("Não foi possível copiar o arquivo com os dados para o dispositivo!");
    Falha({ naoCopiou, verifiqueConectado }, { naoCopiou, verifiqueConectadoLocal },
        QStringLiteral("Atenção!! Falha ao copiar o arquivo"));
}

void TdfmPrincipal::FalhaGeracao()
{
    const QString falha = QStringLiteral("Ocorreu uma falha ao gerar o arquivo de exportação!");
    const QString cancelada = QStringLiteral("Operação Cancelada!");
    Falha({ falha, cancelada }, { falha, cancelada }, QStringLiteral("Atenção!! Falha ao gerar o arquivo"));
}

void TdfmPrincipal::Concluido(const QString &text)
{
    toolkit::ui::setScreenCursor(Cursor::Default);
    Log(QStringLiteral("Pronto!"));
    ParaBarra();
    boxes().show(text, QStringLiteral("Pronto!"), Icon::Information, Buttons::Ok);
}

} // namespace sincronizador
