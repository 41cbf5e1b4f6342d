#include "singleinstance.h"
#include "uConfiguracoes.h"
#include "uPrincipal.h"

#include "toolkit/device/mountedfolderlink.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/strings.h"

#include <QScreen>

int main(int argc, char **argv)
{
    toolkit::ui::Application app(argc, argv);
    app.setTitle(QStringLiteral("Módulo para Sincronização com coletor de dados"));
    // The boxes' buttons in Brazilian Portuguese, as the desktop's own boxes are.
    toolkit::ui::translateFromPo(QStringLiteral(":/sincronizador/lclstrconsts.pb.po"));

    // A second start hands its command line to the first and ends before it
    // shows anything.
    sincronizador::SingleInstance instance(QCoreApplication::applicationFilePath());
    if (instance.handOver(QCoreApplication::arguments()))
        return 0;

    // The handheld: its file system mounted as a folder on this computer,
    // named by key "Pasta" of section "Dispositivo" of the settings file. No
    // key means no handheld: every run then stops at its connection.
    using namespace sincronizador;
    toolkit::device::MountedFolderLink link(TdfmPrincipal::deviceFolderFor(QCoreApplication::applicationFilePath()));

    auto *principal = new TdfmPrincipal(QCoreApplication::applicationFilePath(), link);
    toolkit::ui::guard([principal] { principal->FormCreate(); });
    instance.setWindow(principal);

    dfmConfiguracoes = new TdfmConfiguracoes(principal);
    toolkit::ui::guard([] { dfmConfiguracoes->FormCreate(); });

    if (const QScreen *screen = principal->screen())
        principal->move(screen->availableGeometry().center() - principal->rect().center());
    principal->show();
    const int rc = app.exec();
    delete principal;
    return rc;
}
