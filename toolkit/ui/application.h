#pragma once

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>
#include <utility>

namespace toolkit::ui {

class MessageBoxes;
class SoundPlayer;

// The programs' application object. It holds the seams the forms use (message
// boxes, sound) and the standard error box: any exception that leaves an
// event handler shows its text followed by the toolkit's question, titled with
// the application title; OK goes on, Cancel ends the program.
class Application final : public QApplication
{
    Q_OBJECT

public:
    Application(int &argc, char **argv);
    ~Application() override;

    static Application *instance();

    // The forms' font: shipped in the toolkit's resources and made the
    // default by the constructor, since the forms' fixed places and sizes were
    // laid out for its widths and a machine's own default font is wider.
    static QString formFontFamily();
    static constexpr int FormFontPixels = 11;

    void setTitle(const QString &title) { m_title = title; }
    const QString &title() const { return m_title; }

    MessageBoxes &messageBoxes() const { return *m_messageBoxes; }
    void setMessageBoxes(MessageBoxes *boxes); // nullptr: back to the real boxes
    SoundPlayer &soundPlayer() const { return *m_soundPlayer; }
    void setSoundPlayer(SoundPlayer *player); // nullptr: back to the real player

    // How the program ends when Cancel is chosen in the standard error box.
    // Default: leave at once with exit code 1. Tests record instead.
    void setTerminate(std::function<void()> terminate) { m_terminate = std::move(terminate); }
    const std::function<void()> &terminateFunction() const { return m_terminate; }

    // Shows the standard error box for this exception.
    void handleException(const std::exception &error);
    void handleException(const QString &text);

    bool notify(QObject *receiver, QEvent *event) override;

private:
    QString m_title;
    MessageBoxes *m_messageBoxes;
    SoundPlayer *m_soundPlayer;
    MessageBoxes *m_ownBoxes;
    SoundPlayer *m_ownPlayer;
    std::function<void()> m_terminate;
};

// Runs f; an exception that leaves it goes to the standard error box. False
// when it did, once the box has been answered.
template <class F> bool guard(F &&f)
{
    try {
        std::forward<F>(f)();
        return true;
    } catch (const std::exception &e) {
        Application::instance()->handleException(e);
        return false;
    }
}

// Wraps a handler for connect(): every event handler of the forms is connected
// through this, so its exceptions end at the standard error box and never
// unwind through Qt's own frames.
//   connect(btnSair, &QPushButton::clicked, this, handler(this, &TdfmPrincipal::btnSairClick));
template <class Obj> auto handler(Obj *object, void (Obj::*method)())
{
    return [object, method] { guard([&] { (object->*method)(); }); };
}

} // namespace toolkit::ui
