// The shipping collector: splash, main form with the whole start-up load,
// then the message loop until the main form closes. Nothing is saved on exit.
#include "uPrincipal.h"
#include "uSplach.h"

#include "toolkit/device/runningmarker.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/screen.h"

#include <QCoreApplication>
#include <QIcon>

int main(int argc, char **argv)
{
    toolkit::ui::Application app(argc, argv);
    // Seen by the desktop module's running-program test for as long as the program runs.
    const toolkit::device::RunningMarker running(QCoreApplication::applicationFilePath());
    app.setTitle(QStringLiteral("Embarque de Fardos"));
    embarque::initResources();
    app.setWindowIcon(QIcon(QStringLiteral(":/embarque/MAINICON")));

    // Drawn before any loading starts: the loader only lets events through now and then.
    embarque::frmSplash = new embarque::TfrmSplash;
    embarque::frmSplash->show();
    embarque::frmSplash->repaint();
    toolkit::ui::processMessages();

    embarque::dfmPrincipal = new embarque::TdfmPrincipal(QCoreApplication::applicationDirPath());
    toolkit::ui::guard([] { embarque::dfmPrincipal->FormCreate(); });

    embarque::frmSplash->close();
    delete embarque::frmSplash;
    embarque::frmSplash = nullptr;

    embarque::dfmPrincipal->show();
    const int result = app.exec();
    delete embarque::dfmPrincipal;
    return result;
}
