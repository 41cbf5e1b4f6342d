#pragma once

#include <QElapsedTimer>

class QDialog;
class QProgressBar;
class QWidget;

namespace toolkit::ui {

// The screen cursor as the forms set it: the hourglass or the default.
enum class Cursor { Default, HourGlass };
void setScreenCursor(Cursor cursor);
Cursor screenCursor();

// Processes pending events once (the toolkit's ProcessMessages).
void processMessages();

// Pumps pending events when at least interval ms have passed since the last
// pump: long loops call it once per step and keep the screen moving without
// paying an event-loop pass per step.
class ThrottledPump
{
public:
    explicit ThrottledPump(int intervalMs = 10);
    void operator()();

private:
    QElapsedTimer m_timer;
    int m_interval;
};

// One tick of a splash screen's progress bar: at or above the maximum it
// goes back to 1, otherwise one step on.
void advanceSplashProgress(QProgressBar *bar);

// The collectors' forms: a fixed single border with only the system menu
// (so the caption has its close box) around a client area of this size; with
// fontPixels > 0 the form's font is that many pixels high.
void setFixedForm(QWidget *form, int width, int height, int fontPixels = 0);

// The capture, list and information forms are left only through their own
// buttons and the caption's close box: Esc, which a dialog takes as
// "reject", does nothing on them.
void keepOpenOnEscape(QDialog *form);

// A waiting panel ("Aguarde Processando...") shown in front of its siblings
// or sent to the back and hidden.
void showWaitingPanel(QWidget *panel);
void hideWaitingPanel(QWidget *panel);

} // namespace toolkit::ui
