#pragma once

#include "toolkit/ui/messageboxes.h"
#include "toolkit/ui/sound.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>

namespace testsupport {

struct ShownBox
{
    QString text;
    QString caption;
    toolkit::ui::Icon icon;
    toolkit::ui::Buttons buttons;
};

// Records every message box and answers from a script; without a scripted
// answer it answers OK (Ok/OkCancel boxes) or No (Yes/No boxes), the answers
// that change nothing. A scripted answer the box has no button for fails the
// test: the script no longer matches what the code asks.
class RecordingMessageBoxes final : public toolkit::ui::MessageBoxes
{
public:
    toolkit::ui::Answer show(
        const QString &text, const QString &caption, toolkit::ui::Icon icon, toolkit::ui::Buttons buttons) override;

    void answerNext(toolkit::ui::Answer answer) { m_script.push_back(answer); }
    // Runs while the box is "up" (before it answers), e.g. to type into a box behind it.
    void onShow(std::function<void(const ShownBox &)> hook) { m_hook = std::move(hook); }

    const QList<ShownBox> &shown() const { return m_shown; }
    QStringList captions() const;
    void reset();

private:
    std::deque<toolkit::ui::Answer> m_script;
    QList<ShownBox> m_shown;
    std::function<void(const ShownBox &)> m_hook;
};

class RecordingSoundPlayer final : public toolkit::ui::SoundPlayer
{
public:
    void playAsync(const QString &wavPath) override { played.append(wavPath); }
    QStringList played;
};

// Runs action on the next modal widget shown (a QDialog's exec()) from a
// timer, so a test can act inside exec(); records that it fired. A modal
// widget already up when the helper is made is not "next": this lets a test
// acting inside one form's exec() wait for the form that form opens.
// When no modal widget appears within timeoutMs it adds a test failure and
// stops looking, so a test fails instead of waiting for ever.
class ModalHelper
{
public:
    explicit ModalHelper(std::function<void(QWidget *modal)> action, int timeoutMs = 5000);
    ModalHelper(const ModalHelper &) = delete;
    ModalHelper &operator=(const ModalHelper &) = delete;

    bool fired() const { return m_fired; }

private:
    void poll();

    std::function<void(QWidget *)> m_action;
    bool m_fired = false;
    int m_timeout;
    QPointer<QWidget> m_alreadyUp;
    QElapsedTimer m_clock;
    QTimer m_timer;
};

} // namespace testsupport
