/*
 * Shows the owner's exchange folder in a box, lets the user pick or type another, and on saving
 * checks it, stores it in the owner and writes it to the settings file. The caller runs FormCreate
 * after construction to fill the box and centre the dialog. The folder picker is a replaceable
 * function shared by every dialog, and the shell's picker is the default.
 */
#include "uConfiguracoes.h"

#include "ui_uConfiguracoes.h"

#include "uPrincipal.h"

#include "toolkit/settings/inifile.h"
#include "toolkit/text/convert.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/messageboxes.h"
#include "toolkit/ui/screen.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStyle>

namespace sincronizador {

// Set to the latest dialog made by the main window's settings button. The destructor clears it
// only while it still points at that dialog.
TdfmConfiguracoes *dfmConfiguracoes = nullptr;

namespace {

// The shell's folder picker, opened at the top of the file system with no
// folder chosen, showing folders only.
std::optional<QString> shellFolderPicker(QWidget *parent, const QString &title)
{
    const QString folder = QFileDialog::getExistingDirectory(
        parent, title, QDir::rootPath(), QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // A cancelled picker returns an empty string, which becomes "nothing" so the box keeps its
    // text.
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

TdfmConfiguracoes::FolderPicker &folderPicker()
{
    // Built on first use and shared by all dialogs. setFolderPicker writes into this same object.
    static TdfmConfiguracoes::FolderPicker picker = shellFolderPicker;
    return picker;
}

void warn(const QString &text)
{
    toolkit::ui::Application::instance()->messageBoxes().show(
        text, QStringLiteral("Atenção!!!"), toolkit::ui::Icon::Warning, toolkit::ui::Buttons::Ok);
}

} // namespace

void TdfmConfiguracoes::setFolderPicker(FolderPicker picker)
{
    // An empty function falls back to the shell's picker, so the call in btnLocalizarClick never
    // hits an empty std::function.
    folderPicker() = picker ? std::move(picker) : FolderPicker(shellFolderPicker);
}

TdfmConfiguracoes::TdfmConfiguracoes(TdfmPrincipal *owner)
    : QDialog(owner)
    , ui(std::make_unique<Ui::TdfmConfiguracoes>())
    , m_owner(owner)
{
    ui->setupUi(this);
    // A fixed border with the close icon only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(337, 91);
    ui->btnLocalizar->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    // Enter types into the box; only Esc has a button of its own ("&Cancelar").
    ui->btnGravar->setAutoDefault(false);
    ui->btnFinalizar->setAutoDefault(false);

    using toolkit::ui::handler;
    connect(ui->btnLocalizar, &QToolButton::clicked, this, handler(this, &TdfmConfiguracoes::btnLocalizarClick));
    connect(ui->btnGravar, &QPushButton::clicked, this, handler(this, &TdfmConfiguracoes::btnGravarClick));
    connect(ui->btnFinalizar, &QPushButton::clicked, this, handler(this, &TdfmConfiguracoes::btnFinalizarClick));
}

TdfmConfiguracoes::~TdfmConfiguracoes()
{
    if (dfmConfiguracoes == this)
        dfmConfiguracoes = nullptr;
}

void TdfmConfiguracoes::FormCreate()
{
    ui->edPath->setText(m_owner->PastaDestino);
    // Centred on its owner.
    if (m_owner)
        move(m_owner->geometry().center() - rect().center());
}

void TdfmConfiguracoes::btnLocalizarClick()
{
    // A picker that returns nothing leaves the box unchanged. A chosen folder is trimmed before it
    // is shown.
    if (const std::optional<QString> folder = folderPicker()(this, QStringLiteral("Selecione uma pasta")))
        ui->edPath->setText(toolkit::text::trim(*folder));
}

void TdfmConfiguracoes::btnGravarClick()
{
    // The lambda reads the box again at each call, so the calls after the trailing separator is
    // chopped see the shorter text. For example, "/dados/" is stored as "/dados".
    const auto typed = [this] { return toolkit::text::trim(ui->edPath->text()); };
    if (typed().isEmpty()) {
        warn(QStringLiteral("Informe o caminho completo do local onde deseja armazenar os arquivos!"));
        return;
    }
    if (!QFileInfo(typed()).isDir()) {
        warn(QStringLiteral("O caminho não é uma pasta ou não existe!"));
        return;
    }
    // The owner's settings path is its program path with ".ini" added.
    toolkit::settings::IniFile settings(m_owner->settingsPath());
    // One trailing separator goes; the file system's root stays as it is, so
    // the setting never becomes empty.
    const QString folder = typed();
    if (folder.endsWith(QLatin1Char('/')) && folder != QStringLiteral("/"))
        ui->edPath->setText(folder.chopped(1));
    m_owner->PastaDestino = typed();
    settings.setValue(QStringLiteral("Configurações"), QStringLiteral("Pasta Destino"), typed());
    accept();
}

void TdfmConfiguracoes::btnFinalizarClick()
{
    // Closes without touching the owner's setting or the file.
    reject();
}

} // namespace sincronizador
