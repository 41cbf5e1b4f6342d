#pragma once

// Measures a form's fixed captions against the room their widgets give them,
// the way the style draws them: the text of a label, of a button beside its
// icon, of a check box beside its indicator, and each shown column title of a
// grid. Labels bound to a field show data, not captions, and are left out.

#include <QString>
#include <QStringList>

class QWidget;

namespace testsupport {

struct CaptionReport
{
    QStringList checked; // "widget: text" of every caption measured
    QStringList clipped; // the captions that do not fit, with their widths
};

// Polishes the form (style sheets set their fonts then) and measures every
// caption in it, hidden widgets included: they are shown at some time.
CaptionReport measureCaptions(QWidget *form);

} // namespace testsupport
