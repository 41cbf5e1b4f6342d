#include "toolkit/ui/application.h"

#include "toolkit/core/error.h"
#include "toolkit/ui/messageboxes.h"
#include "toolkit/ui/sound.h"
#include "toolkit/ui/strings.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

// The resources of a static library are not registered on their own, and
// Q_INIT_RESOURCE must be used outside any namespace.
static void registerToolkitFonts()
{
    Q_INIT_RESOURCE(toolkit_fonts);
}

namespace toolkit::ui {

namespace {

const QString fontFamily = QStringLiteral("Liberation Sans");

// Installs the shipped font and makes it the default of every widget created
// after this. Arial is what the shipping collector's grid asks for by name:
// the shipped font has its widths, so it stands in where Arial is missing.
void installFormFont()
{
    registerToolkitFonts();
    for (const char *file :
        { ":/toolkit/fonts/LiberationSans-Regular.ttf", ":/toolkit/fonts/LiberationSans-Bold.ttf" }) {
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(file)) < 0)
            qWarning("the forms' font %s could not be installed", file);
    }
    QFont font(fontFamily);
    font.setPixelSize(Application::FormFontPixels);
    QApplication::setFont(font);
    QFont::insertSubstitution(QStringLiteral("Arial"), fontFamily);
}

// Cancel must end the program at once, also during start-up before the event
// loop runs, so leaving the event loop is not enough; nothing is saved on the way.
void leaveAtOnce()
{
    std::fflush(nullptr);
    std::_Exit(1);
}

} // namespace

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
    , m_messageBoxes(new WidgetMessageBoxes)
    , m_soundPlayer(new QtSoundPlayer)
    , m_ownBoxes(m_messageBoxes)
    , m_ownPlayer(m_soundPlayer)
    , m_terminate(leaveAtOnce)
{
    installFormFont();
}

Application::~Application()
{
    delete m_ownBoxes;
    delete m_ownPlayer;
}

Application *Application::instance()
{
    return qobject_cast<Application *>(QCoreApplication::instance());
}

QString Application::formFontFamily()
{
    return fontFamily;
}

void Application::setMessageBoxes(MessageBoxes *boxes)
{
    m_messageBoxes = boxes ? boxes : m_ownBoxes;
}

void Application::setSoundPlayer(SoundPlayer *player)
{
    m_soundPlayer = player ? player : m_ownPlayer;
}

void Application::handleException(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const Error *>(&error))
        handleException(own->message());
    else
        handleException(QString::fromUtf8(error.what()));
}

void Application::handleException(const QString &text)
{
    const Answer answer
        = messageBoxes().show(text + QStringLiteral("\n\n") + toolkitString(StringId::ExceptionQuestion), m_title,
            Icon::Error, Buttons::OkCancel);
    if (answer == Answer::Cancel && m_terminate)
        m_terminate();
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    // Qt's own frames are not meant to be unwound; the forms connect through
    // handler(), and this only catches what slipped past that.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        handleException(e);
        return false;
    }
}

} // namespace toolkit::ui
