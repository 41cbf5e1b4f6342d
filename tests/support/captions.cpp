/*
 * Walks every child widget of a form, measures each label, check box, radio button, push button
 * and grid column title against the rectangle the style gives it, and gathers the outcome in a
 * CaptionReport. measureCaptions polishes each widget and has each data label work out its shown
 * text before the Measurer looks at it, so style-sheet fonts and cut values are in place.
 * Measurer::check records every caption and those that overflow, while dataLabel sorts data labels
 * into elided or misshown. MeasuredMessageBoxes stands in as the application's message boxes: it
 * shows the real box, measures it from a ModalHelper callback while the box is up, then clicks the
 * scripted answer.
 */
#include "captions.h"

#include "recording.h"

#include "toolkit/data/dblabel.h"
#include "toolkit/ui/application.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionHeader>
#include <QTableView>
#include <QTest>
#include <QTextBoundaryFinder>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace testsupport {

namespace {

// Room far larger than any form: the natural size of a text.
constexpr int unbounded = 100000;

// The size of the text laid out with the given flags in a box wrapWidth wide and unbounded high.
// With the default width nothing wraps, so this is the text's natural size; with Qt::TextWordWrap
// and a wrapWidth of 100, a long text breaks into lines and the height grows instead of the width.
QSize textSize(const QFontMetrics &metrics, const QString &text, int flags, int wrapWidth = unbounded)
{
    return metrics.boundingRect(QRect(0, 0, wrapWidth, unbounded), flags, text).size();
}

// One Measurer serves one walk over a form and fills its report as each widget is checked.
class Measurer
{
public:
    CaptionReport report;

    // Every call adds the caption to checked. It is clipped if either dimension is short: a
    // caption needing 120 x 16 in a room of 100 x 20 is reported as "name needs 120 x 16 pixels,
    // has 100 x 20".
    void check(const QWidget *widget, const QString &what, const QString &text, QSize needed, QSize room)
    {
        const QString name = widget->objectName() + what + QStringLiteral(": \"") + text + QLatin1Char('"');
        report.checked << name;
        if (needed.width() > room.width() || needed.height() > room.height())
            report.clipped << QStringLiteral("%1 needs %2 x %3 pixels, has %4 x %5")
                                  .arg(name)
                                  .arg(needed.width())
                                  .arg(needed.height())
                                  .arg(room.width())
                                  .arg(room.height());
    }

    // QLabel draws its text in the contents rectangle less its margin and indent.
    static QRect labelRoom(const QLabel *label)
    {
        const QFontMetrics metrics = label->fontMetrics();
        const int margin = label->margin();
        // The margin is taken from all four sides.
        QRect room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
        int indent = label->indent();
        // A negative indent means the label picks its own: none without a frame, half the width of
        // "x" with one.
        if (indent < 0 && label->frameWidth() > 0)
            indent = metrics.horizontalAdvance(QLatin1Char('x')) / 2;
        if (indent > 0) {
            const Qt::Alignment align = label->alignment();
            // The indent only shrinks the dimension its alignment puts it on. For example, a
            // left-aligned label with indent 6 and a contents width of 100 keeps 94, and a centred
            // one keeps all 100.
            if (align & (Qt::AlignLeft | Qt::AlignRight))
                room.setWidth(room.width() - indent);
            if (align & (Qt::AlignTop | Qt::AlignBottom))
                room.setHeight(room.height() - indent);
        }
        return room;
    }

    static QSize labelNeeds(const QLabel *label, const QString &text, const QRect &room)
    {
        // The label's alignment is part of the layout flags. With a buddy, "&" marks a mnemonic
        // and takes no width. With word wrap, the text wraps at the room's width, so what can
        // overflow is its height.
        int flags = int(label->alignment());
        if (label->buddy())
            flags |= Qt::TextShowMnemonic;
        if (label->wordWrap())
            flags |= Qt::TextWordWrap;
        return textSize(label->fontMetrics(), text, flags, label->wordWrap() ? room.width() : unbounded);
    }

    void label(const QLabel *label)
    {
        // A data label is checked twice: once for its value by dataLabel, and once as a plain
        // label for the text it shows.
        const auto *data = qobject_cast<const toolkit::data::DBLabel *>(label);
        const QRect room = labelRoom(label);
        // dataLabel runs before the empty-text return, so a data label that shows nothing is still
        // reported as misshown.
        if (data)
            dataLabel(data, room);
        if (label->text().isEmpty())
            return;
        check(label, data ? QStringLiteral(" (data)") : QString(), label->text(),
            labelNeeds(label, label->text(), room), room.size());
    }

    // What a data label shows: its whole value (line breaks as blanks on one
    // line), or a start of it ending between two characters, then "…", when
    // the whole value has no room.
    void dataLabel(const toolkit::data::DBLabel *label, const QRect &room)
    {
        // A label that does not wrap shows line breaks as blanks. "\r\n" is replaced first so that
        // it becomes one blank, not two.
        QString whole = label->value();
        if (!label->wordWrap())
            whole.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace('\n', ' ').replace('\r', ' ');
        const QString shown = label->text();
        const QString name = label->objectName() + QStringLiteral(": \"") + shown + QLatin1Char('"');
        if (shown == whole)
            return;
        if (shown.isEmpty()) {
            report.misshown << name + QStringLiteral(" for the value \"") + label->value() + QLatin1Char('"');
            return;
        }
        const QChar ellipsis(0x2026);
        // The shown text less its last character, which must be the "…" for the label to count as
        // elided.
        const QString start = shown.chopped(1);
        // The cut must fall between two grapheme clusters. A start that splits a combined
        // character or a surrogate pair counts as misshown.
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, whole);
        characters.setPosition(start.size());
        const QSize wholeNeeds = labelNeeds(label, whole, room);
        // A wrapping label must fit in both dimensions; a single-line one only needs to fit in
        // width. Cutting is only right when the whole value does not fit.
        const bool wholeFits
            = wholeNeeds.width() <= room.width() && (!label->wordWrap() || wholeNeeds.height() <= room.height());
        // Take the value "Hello world" shown as "Hello…". The start is "Hello", the value begins
        // with it, 5 < 11, and the cut is at a boundary. If the whole value needs 80 pixels but
        // the room is 60, the label is elided; if the room were 100, it would be misshown.
        if (shown.endsWith(ellipsis) && whole.startsWith(start) && start.size() < whole.size()
            && characters.isAtBoundary() && !wholeFits)
            report.elided << name;
        else
            report.misshown << name + QStringLiteral(" for the value \"") + label->value() + QLatin1Char('"');
    }

    static QStyleOptionButton buttonOption(const QAbstractButton *button)
    {
        // The option is filled as for painting, so the style's subElementRect sees the same
        // features, icon and font the button is drawn with.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        option.features = QStyleOptionButton::None;
        if (const auto *push = qobject_cast<const QPushButton *>(button)) {
            if (push->isFlat())
                option.features |= QStyleOptionButton::Flat;
            if (push->menu())
                option.features |= QStyleOptionButton::HasMenu;
            if (push->autoDefault())
                option.features |= QStyleOptionButton::AutoDefaultButton;
            if (push->isDefault())
                option.features |= QStyleOptionButton::DefaultButton;
        }
        return option;
    }

    // The style centres icon and text together in the button's contents
    // rectangle, 4 pixels apart, and clips the text at its right edge.
    void button(const QAbstractButton *button)
    {
        if (button->text().isEmpty())
            return;
        const QStyleOptionButton option = buttonOption(button);
        // Check boxes and radio buttons have their own contents rectangle. Any other button that
        // is not a push button is not measured.
        QStyle::SubElement contents = QStyle::SE_PushButtonContents;
        if (qobject_cast<const QCheckBox *>(button))
            contents = QStyle::SE_CheckBoxContents;
        else if (qobject_cast<const QRadioButton *>(button))
            contents = QStyle::SE_RadioButtonContents;
        else if (!qobject_cast<const QPushButton *>(button))
            return;
        const QRect room = button->style()->subElementRect(contents, &option, button);
        // Measured on one line with mnemonics, so "&" is not counted.
        QSize needed = textSize(option.fontMetrics, option.text, Qt::TextShowMnemonic);
        // Only push buttons add the icon and its spacing to the need. For example, text 50 wide
        // with a 16-pixel icon needs 70.
        if (contents == QStyle::SE_PushButtonContents && !option.icon.isNull()) {
            const int iconSpacing = 4;
            needed.rwidth() += option.icon.actualSize(option.iconSize).width() + iconSpacing;
        }
        check(button, QString(), button->text(), needed, room.size());
    }

    // A title is drawn in the section's label rectangle, which the grid's
    // style sheet narrows by its padding and border.
    void titles(const QTableView *grid)
    {
        const QHeaderView *header = grid->horizontalHeader();
        const QAbstractItemModel *model = grid->model();
        // A grid with no model or a hidden header has no titles to measure.
        if (!model || header->isHidden())
            return;
        // A header that is not yet shown may not have its height yet, so its size hint stands in.
        const int height = header->isVisible() ? header->height() : header->sizeHint().height();
        for (int logical = 0; logical < header->count(); ++logical) {
            if (header->isSectionHidden(logical))
                continue;
            QStyleOptionHeader option;
            option.initFrom(header);
            option.state |= QStyle::State_Horizontal;
            option.orientation = Qt::Horizontal;
            option.section = logical;
            // The section's own width and the header's height, placed at the origin; only the size
            // of the label rectangle is used.
            option.rect = QRect(0, 0, header->sectionSize(logical), height);
            option.text = model->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString();
            const QVariant alignment = model->headerData(logical, Qt::Horizontal, Qt::TextAlignmentRole);
            // Alignment and font given by the model take the place of the header's own, as they
            // would when the title is painted.
            if (alignment.isValid())
                option.textAlignment = Qt::Alignment(alignment.toInt());
            const QVariant font = model->headerData(logical, Qt::Horizontal, Qt::FontRole);
            if (font.isValid() && font.canConvert<QFont>())
                option.fontMetrics = QFontMetrics(qvariant_cast<QFont>(font));
            // The option is still built for an empty title, but nothing is measured.
            if (option.text.isEmpty())
                continue;
            const QRect room = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header);
            check(
                grid, QStringLiteral(" title"), option.text, textSize(option.fontMetrics, option.text, 0), room.size());
        }
    }
};

} // namespace

CaptionReport measureCaptions(QWidget *form)
{
    // The form is polished first so that its style sheet reaches the children before each of them
    // is polished.
    form->ensurePolished();
    Measurer measurer;
    // Children at every depth, hidden ones included.
    const QList<QWidget *> widgets = form->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        // Style sheets reach a widget's font when it is polished.
        widget->ensurePolished();
        // A data label works out what it shows when it is painted.
        if (auto *data = qobject_cast<toolkit::data::DBLabel *>(widget))
            data->shownText();
        // A data label is also a QLabel, so it takes the label branch. The else-if chain measures
        // each widget at most once.
        if (const auto *label = qobject_cast<const QLabel *>(widget))
            measurer.label(label);
        else if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
            measurer.button(button);
        else if (const auto *grid = qobject_cast<const QTableView *>(widget))
            measurer.titles(grid);
    }
    return measurer.report;
}

void expectEveryCaptionFits(QWidget &form)
{
    const CaptionReport report = measureCaptions(&form);
    // The clipped and misshown lists are joined one per line into the failure message.
    EXPECT_THAT(report.clipped, testing::IsEmpty()) << report.clipped.join(QLatin1Char('\n')).toStdString();
    EXPECT_THAT(report.misshown, testing::IsEmpty()) << report.misshown.join(QLatin1Char('\n')).toStdString();
    // A walk that found nothing to measure would pass on any form.
    EXPECT_FALSE(report.checked.isEmpty());
    // Every data label must use plain text, so that a value is never read as markup.
    for (const auto *label : form.findChildren<toolkit::data::DBLabel *>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
}

void lookAtDataLabels(QWidget &form, QStringList &shown, QStringList &elided)
{
    SCOPED_TRACE(form.objectName().toStdString());
    // A label works out what it shows when it is painted.
    form.grab();
    for (auto *label : form.findChildren<toolkit::data::DBLabel *>()) {
        // Every label has a value to show, or the test proves nothing of it.
        EXPECT_FALSE(label->value().isEmpty()) << label->objectName().toStdString();
        shown << form.objectName() + "." + label->objectName() + ": " + label->text();
        // What the label holds must be what it works out to show.
        EXPECT_EQ(label->text(), label->shownText()) << label->objectName().toStdString();
    }
    expectEveryCaptionFits(form);
    // The report is taken a second time to read its elided list. section(':', 0, 0) keeps what
    // comes before the first colon, which is the label's object name.
    for (const QString &label : measureCaptions(&form).elided)
        elided << form.objectName() + "." + label.section(':', 0, 0);
}

namespace {

QString withoutBlanks(QString text)
{
    // Removes every whitespace character, so that texts compare equal however the box wraps or
    // breaks them.
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

QMessageBox::StandardButton buttonFor(toolkit::ui::Answer answer)
{
    switch (answer) {
    case toolkit::ui::Answer::Ok:
        return QMessageBox::Ok;
    case toolkit::ui::Answer::Cancel:
        return QMessageBox::Cancel;
    case toolkit::ui::Answer::Yes:
        return QMessageBox::Yes;
    case toolkit::ui::Answer::No:
        return QMessageBox::No;
    }
    // Reached only for a value outside the four listed answers.
    return QMessageBox::Ok;
}

} // namespace

MeasuredMessageBoxes::MeasuredMessageBoxes()
    : m_before(&toolkit::ui::Application::instance()->messageBoxes())
{
    // The boxes in place before are remembered by the initialiser, before this object takes over.
    toolkit::ui::Application::instance()->setMessageBoxes(this);
}

MeasuredMessageBoxes::~MeasuredMessageBoxes()
{
    toolkit::ui::Application *app = toolkit::ui::Application::instance();
    // The earlier boxes are restored only if this object is still installed, so a double set later
    // is left alone.
    if (&app->messageBoxes() == this)
        app->setMessageBoxes(m_before);
}

toolkit::ui::Answer MeasuredMessageBoxes::show(
    const QString &text, const QString &caption, toolkit::ui::Icon icon, toolkit::ui::Buttons buttons)
{
    using toolkit::ui::Answer;
    // Without a script, a question is answered No and anything else Ok. Scripted answers are used
    // first in, first out, one per box.
    const bool question = buttons == toolkit::ui::Buttons::YesNo || buttons == toolkit::ui::Buttons::YesNoDefaultNo;
    Answer answer = question ? Answer::No : Answer::Ok;
    if (!m_script.empty()) {
        answer = m_script.front();
        m_script.pop_front();
    }
    // Only the caption is set. If the callback never fires, the box is recorded with an empty size
    // and text, and textWhole stays false.
    Measured box { caption, {}, {}, {}, false };
    // This runs while the real box is modal. It records the box and then must close it, by a click
    // or by close(), or show would not return.
    ModalHelper helper([&](QWidget *modal) {
        auto *shown = qobject_cast<QMessageBox *>(modal);
        if (!shown) {
            ADD_FAILURE() << "the modal widget is not a message box";
            modal->close();
            return;
        }
        box.size = shown->size();
        // The label inside QMessageBox that carries its text.
        const auto *label = shown->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        if (label) {
            box.text = label->text();
            const int room = label->contentsRect().width();
            // Each line of the shown text is measured on its own against the label's contents
            // width.
            for (const QString &line : label->text().split(QLatin1Char('\n'))) {
                if (label->fontMetrics().horizontalAdvance(line) > room)
                    box.linesCut << line;
            }
            box.textWhole
                = withoutBlanks(label->text()) == withoutBlanks(toolkit::ui::WidgetMessageBoxes::forDisplay(text));
        }
        // If the box has no button for the answer, it is closed instead, and the test fails.
        QAbstractButton *button = shown->button(buttonFor(answer));
        if (!button) {
            ADD_FAILURE() << "the box \"" << caption.toStdString() << "\" has no button for the scripted answer";
            shown->close();
            return;
        }
        button->click();
    });
    // Blocks until the helper clicks or closes the box.
    const Answer given = m_real.show(text, caption, icon, buttons);
    EXPECT_TRUE(helper.fired()) << caption.toStdString();
    EXPECT_EQ(given, answer) << caption.toStdString();
    // The box is recorded whether or not the helper fired.
    measured.append(box);
    return given;
}

void expectEveryBoxFits(const MeasuredMessageBoxes &boxes, int screenWidth)
{
    // A run that measured no box fails rather than passing with nothing checked.
    EXPECT_FALSE(boxes.measured.isEmpty());
    for (const MeasuredMessageBoxes::Measured &box : boxes.measured) {
        SCOPED_TRACE(box.caption.toStdString());
        EXPECT_GT(box.size.width(), 0);
        EXPECT_LE(box.size.width(), screenWidth);
        EXPECT_THAT(box.linesCut, testing::IsEmpty());
        EXPECT_TRUE(box.textWhole);
    }
}

bool staysOpenOnEscape(QDialog &form)
{
    // Without a focused control, the first press goes to the form.
    QWidget *target = form.focusWidget() ? form.focusWidget() : &form;
    QTest::keyClick(target, Qt::Key_Escape);
    QTest::keyClick(&form, Qt::Key_Escape);
    // Lets the close caused by Esc take effect before visibility is read.
    QCoreApplication::processEvents();
    return form.isVisible();
}

} // namespace testsupport
