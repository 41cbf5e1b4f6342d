/*
 * Starts the program: shows the splash dialog, builds the main form and runs its start-up load,
 * then closes the splash, centres the main form on its screen and runs the event loop until it
 * ends, deleting the form afterwards.
 */
#include "uPrincipal.h"
#include "uSplach.h"

#include "toolkit/device/runningmarker.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/screen.h"

#include <QCoreApplication>
#include <QIcon>
#include <QScreen>

int main(int argc, char **argv)
{
    toolkit::ui::Application app(argc, argv);
    // Seen by the desktop module's running-program test for as long as the program runs.
    const toolkit::device::RunningMarker running(QCoreApplication::applicationFilePath());
    app.setTitle(QStringLiteral("Emblocamento de Fardos"));
    app.setWindowIcon(QIcon(QStringLiteral(":/emblocamento/MAINICON")));

    using namespace emblocamento;
    dfmSplash = new TdfmSplash;
    dfmSplash->show();
    dfmSplash->repaint();
    // Lets the splash paint before the start-up load runs.
    toolkit::ui::processMessages();

    auto *principal = new TdfmPrincipal(QCoreApplication::applicationDirPath());
    // A failure of the start-up load ends in the guard's error box; the form is still shown
    // afterwards.
    toolkit::ui::guard([principal] { principal->FormCreate(); });

    dfmSplash->close();
    delete dfmSplash;
    dfmSplash = nullptr;

    if (const QScreen *screen = principal->screen())
        principal->move(screen->availableGeometry().center() - principal->rect().center());
    principal->show();
    const int rc = app.exec();
    delete principal;
    return rc;
}
