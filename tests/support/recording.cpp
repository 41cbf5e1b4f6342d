#include "recording.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace testsupport {

using toolkit::ui::Answer;
using toolkit::ui::Buttons;

Answer RecordingMessageBoxes::show(const QString &text, const QString &caption, toolkit::ui::Icon icon,
                                   Buttons buttons)
{
    ShownBox box{text, caption, icon, buttons};
    m_shown.append(box);
    if (m_hook)
        m_hook(box);
    if (!m_script.empty()) {
        Answer a = m_script.front();
        m_script.pop_front();
        return a;
    }
    return buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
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

ModalHelper::ModalHelper(std::function<void(QWidget *)> action)
    : m_action(std::move(action))
    , m_timer(new QTimer)
{
    m_timer->setInterval(0);
    QObject::connect(m_timer, &QTimer::timeout, [this] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            m_timer->stop();
            m_fired = true;
            m_action(modal);
            return;
        }
        // about 5 s of polling at 10 ms
        if (++m_tries > 500) {
            m_timer->stop();
            qFatal("ModalHelper: no modal widget appeared");
        }
        m_timer->setInterval(10);
    });
    m_timer->start();
}

ModalHelper::~ModalHelper()
{
    delete m_timer;
}

} // namespace testsupport
