/*
 * Records message boxes and answers them for tests, and acts on modal dialogs from inside their
 * exec(). RecordingMessageBoxes::show stores each box, runs the hook while the box is notionally
 * up, then answers from the script or with the answer that changes nothing. ModalHelper polls from
 * a timer for a new visible modal widget and runs its action on it, or fails the test once its
 * timeout has passed.
 */
#include "recording.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace testsupport {

using toolkit::ui::Answer;
using toolkit::ui::Buttons;

namespace {

// Whether the box's buttons offer a scripted answer; for example, Cancel on a YesNo box gives
// false, so show reports a test failure and gives the unchanged answer.
bool fits(Answer answer, Buttons buttons)
{
    switch (buttons) {
    case Buttons::Ok:
        return answer == Answer::Ok;
    case Buttons::OkCancel:
        return answer == Answer::Ok || answer == Answer::Cancel;
    case Buttons::YesNo:
    case Buttons::YesNoDefaultNo:
        return answer == Answer::Yes || answer == Answer::No;
    }
    return false;
}

} // namespace

Answer RecordingMessageBoxes::show(const QString &text, const QString &caption, toolkit::ui::Icon icon, Buttons buttons)
{
    ShownBox box { text, caption, icon, buttons };
    // The box is recorded before the hook runs, so a hook already sees it in shown().
    m_shown.append(box);
    if (m_hook)
        m_hook(box);
    const bool question = buttons == Buttons::YesNo || buttons == Buttons::YesNoDefaultNo;
    const Answer unchanged = question ? Answer::No : Answer::Ok;
    if (m_script.empty())
        return unchanged;
    const Answer answer = m_script.front();
    m_script.pop_front();
    if (!fits(answer, buttons)) {
        ADD_FAILURE() << "scripted answer " << int(answer) << " does not fit the box \"" << text.toStdString() << "\"";
        return unchanged;
    }
    return answer;
}

QStringList RecordingMessageBoxes::captions() const
{
    QStringList out;
    for (const auto &b : m_shown)
        out << b.caption;
    return out;
}

void RecordingMessageBoxes::reset()
{
    m_script.clear();
    m_shown.clear();
    m_hook = nullptr;
}

ModalHelper::ModalHelper(std::function<void(QWidget *)> action, int timeoutMs)
    : m_action(std::move(action))
    , m_timeout(timeoutMs)
    , m_alreadyUp(QApplication::activeModalWidget())
{
    QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
    m_clock.start();
    // The first look comes at the first event-loop pass, which is inside exec()
    // when exec() is what runs next; later looks are spaced out.
    m_timer.start(0);
}

void ModalHelper::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    // The widget that was up when the helper was made is skipped, and a modal widget not yet
    // visible is looked at again on the next tick.
    if (modal && modal != m_alreadyUp && modal->isVisible()) {
        m_timer.stop();
        m_fired = true;
        m_action(modal);
        return;
    }
    // Once the widget that was up has gone, the same one shown again is new.
    if (modal != m_alreadyUp)
        m_alreadyUp = nullptr;
    if (m_clock.elapsed() > m_timeout) {
        m_timer.stop();
        ADD_FAILURE() << "ModalHelper: no modal widget appeared within " << m_timeout << " ms";
        return;
    }
    m_timer.setInterval(10);
}

} // namespace testsupport
