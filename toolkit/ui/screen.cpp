#include "toolkit/ui/screen.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDialog>
#include <QFont>
#include <QKeyEvent>
#include <QKeySequence>
#include <QProgressBar>
#include <QWidget>

namespace toolkit::ui {

namespace {

// The forms set the cursor as a value, not as a stack: two hourglasses in a
// row need one default to undo. Only the overrides pushed here are popped,
// so one that someone else pushed survives.
Cursor g_cursor = Cursor::Default;
int g_overrides = 0;

// Sees the key presses that reach the form itself, that is those none of
// its controls took, which is where a dialog turns Esc into reject().
class EscapeFilter final : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Cancel)) {
            event->accept();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void setScreenCursor(Cursor cursor)
{
    if (cursor == Cursor::HourGlass) {
        if (g_cursor != Cursor::HourGlass) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            ++g_overrides;
        }
    } else {
        for (; g_overrides > 0; --g_overrides)
            QApplication::restoreOverrideCursor();
    }
    g_cursor = cursor;
}

Cursor screenCursor()
{
    return g_cursor;
}

void processMessages()
{
    QCoreApplication::processEvents();
}

ThrottledPump::ThrottledPump(int intervalMs)
    : m_interval(intervalMs)
{
}

void ThrottledPump::operator()()
{
    if (m_timer.isValid() && m_timer.elapsed() < m_interval)
        return;
    processMessages();
    m_timer.start();
}

void advanceSplashProgress(QProgressBar *bar)
{
    if (bar->value() >= bar->maximum())
        bar->setValue(1);
    else
        bar->setValue(bar->value() + 1);
}

void showWaitingPanel(QWidget *panel)
{
    panel->show();
    panel->raise();
}

void hideWaitingPanel(QWidget *panel)
{
    panel->lower();
    panel->hide();
}

void keepOpenOnEscape(QDialog *form)
{
    form->installEventFilter(new EscapeFilter(form));
}

void setFixedForm(QWidget *form, int width, int height, int fontPixels)
{
    if (fontPixels > 0) {
        QFont font = form->font();
        font.setPixelSize(fontPixels);
        form->setFont(font);
    }
    const Qt::WindowType type = form->windowType() == Qt::Widget ? Qt::Window : form->windowType();
    form->setWindowFlags(type | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    form->setFixedSize(width, height);
}

} // namespace toolkit::ui
