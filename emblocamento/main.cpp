#include "uPrincipal.h"
#include "uSplach.h"

#include "toolkit/ui/application.h"
#include "toolkit/ui/screen.h"

#include <QIcon>
#include <QScreen>

int main(int argc, char **argv)
{
    toolkit::ui::Application app(argc, argv);
    app.setTitle(QStringLiteral("Emblocamento de Fardos"));
    app.setWindowIcon(QIcon(QStringLiteral(":/emblocamento/MAINICON")));

    using namespace emblocamento;
    dfmSplash = new TdfmSplash;
    dfmSplash->show();
    dfmSplash->repaint();
    toolkit::ui::processMessages();

    auto *main = new TdfmPrincipal(QCoreApplication::applicationDirPath());
    toolkit::ui::guard([main] { main->FormCreate(); });

    dfmSplash->close();
    delete dfmSplash;
    dfmSplash = nullptr;

    if (const QScreen *screen = main->screen())
        main->move(screen->availableGeometry().center() - main->rect().center());
    main->show();
    const int rc = app.exec();
    delete main;
    return rc;
}
