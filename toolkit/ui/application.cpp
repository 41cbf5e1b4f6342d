#include "toolkit/ui/application.h"

#include "toolkit/core/error.h"
#include "toolkit/ui/messageboxes.h"
#include "toolkit/ui/sound.h"
#include "toolkit/ui/strings.h"

#include <cstdio>
#include <cstdlib>

namespace toolkit::ui {

namespace {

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
