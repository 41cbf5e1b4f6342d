#pragma once

// Measures a form's fixed captions against the room their widgets give them,
// the way the style draws them: the text of a label, of a button beside its
// icon, of a check box beside its indicator, and each shown column title of a
// grid. A data label (bound to a field) is measured by what it shows, which is
// its whole value or, where that has no room, a start of it cut between two
// characters and followed by "…".

#include "toolkit/ui/messageboxes.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <deque>

class QDialog;
class QWidget;

namespace testsupport {

struct CaptionReport
{
    QStringList checked; // "widget: text" of every caption measured
    QStringList clipped; // the captions that do not fit, with their widths
    QStringList elided; // "widget: text" of every data label that shows a start of its value
    // The data labels that show something else than their whole value or a
    // start of it and "…", or that cut a value that would fit.
    QStringList misshown;
};

// Polishes the form (style sheets set their fonts then) and measures every
// caption in it, hidden widgets included: they are shown at some time.
CaptionReport measureCaptions(QWidget *form);

// Fails the test when a caption of the form is cut off, when it found no
// caption to measure, or when one of its data labels would read markup or
// does not show its value as told above.
void expectEveryCaptionFits(QWidget &form);

// The form painted and checked as above; each of its data labels adds
// "form.name: shown" to `shown`, and each that shows a start of its value its
// "form.name" to `elided`. Every label must have a value to show.
void lookAtDataLabels(QWidget &form, QStringList &shown, QStringList &elided);

// The real message boxes, each measured while it is up and then answered
// from a script, or without one with the answer that changes nothing (OK, or
// No), as the recording double answers. They are the application's boxes
// from their making; at their end, the boxes before them come back unless
// others have been set meanwhile.
class MeasuredMessageBoxes final : public toolkit::ui::MessageBoxes
{
public:
    MeasuredMessageBoxes();
    ~MeasuredMessageBoxes() override;
    MeasuredMessageBoxes(const MeasuredMessageBoxes &) = delete;
    MeasuredMessageBoxes &operator=(const MeasuredMessageBoxes &) = delete;

    struct Measured
    {
        QString caption;
        QSize size; // the box as shown
        QString text; // as its label shows it
        QStringList linesCut; // lines of its text wider than its text's room
        bool textWhole = false; // the text shown holds every character asked for, line breaks aside
    };

    toolkit::ui::Answer show(
        const QString &text, const QString &caption, toolkit::ui::Icon icon, toolkit::ui::Buttons buttons) override;
    void answerNext(toolkit::ui::Answer answer) { m_script.push_back(answer); }

    QList<Measured> measured;

private:
    std::deque<toolkit::ui::Answer> m_script;
    toolkit::ui::WidgetMessageBoxes m_real;
    toolkit::ui::MessageBoxes *m_before;
};

// Fails the test for each box measured that is wider than `screenWidth`, cuts
// a line of its text or loses some of it; and when none was measured.
void expectEveryBoxFits(const MeasuredMessageBoxes &boxes, int screenWidth = 240);

// Presses Esc at the control with the focus and at the form itself, as a
// keyboard does, and tells whether the form is still shown.
bool staysOpenOnEscape(QDialog &form);

} // namespace testsupport
