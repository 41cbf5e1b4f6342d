#include "singleinstance.h"
#include "uConfiguracoes.h"
#include "uPrincipal.h"

#include "toolkit/device/link.h"
#include "toolkit/ui/application.h"

#include <QScreen>

namespace {

// Until the mounted-folder link is in, the program runs without a handheld:
// every run ends at its connection failure.
class NoHandheld final : public toolkit::device::Link
{
public:
    bool connect() override { return false; }
    toolkit::device::DeviceInfo deviceInfo() override { return {}; }
    void disconnect() override {}
    bool findFiles(const toolkit::device::FindRequest &, QList<toolkit::device::FileInfo> &) override { return false; }
    bool copyOnDevice(const QString &, const QString &) override { return false; }
    bool deleteOnDevice(const QString &) override { return false; }
    bool moveOnDevice(const QString &, const QString &) override { return false; }
    bool copyToDesktop(const QString &, const QString &) override { return false; }
    bool copyFromDesktop(const QString &, const QString &) override { return false; }
};

} // namespace

int main(int argc, char **argv)
{
    toolkit::ui::Application app(argc, argv);
    app.setTitle(QStringLiteral("Módulo para Sincronização com coletor de dados"));

    // A second start hands its command line to the first and ends before it
    // shows anything.
    sincronizador::SingleInstance instance(QCoreApplication::applicationFilePath());
    if (instance.handOver(QCoreApplication::arguments()))
        return 0;

    // THE HANDHELD LINK: the one place where the program chooses it. It is to
    // be the mounted-folder link over key "Pasta" of section "Dispositivo" of
    // the settings file (the program's path with ".ini").
    NoHandheld link;

    using namespace sincronizador;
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
