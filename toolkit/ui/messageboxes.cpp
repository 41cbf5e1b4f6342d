#include "toolkit/ui/messageboxes.h"

#include "toolkit/ui/strings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <vector>

namespace toolkit::ui {

namespace {

QMessageBox::Icon qtIcon(Icon icon)
{
    switch (icon) {
    case Icon::None:
        return QMessageBox::NoIcon;
    case Icon::Information:
        return QMessageBox::Information;
    case Icon::Question:
        return QMessageBox::Question;
    case Icon::Warning:
        return QMessageBox::Warning;
    case Icon::Error:
        return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

struct Choice
{
    QMessageBox::StandardButton button;
    StringId label;
    Answer answer;
};

// The first choice is the default button (the last one for YesNoDefaultNo),
// the last one answers Escape and the window's close button.
std::vector<Choice> choicesFor(Buttons buttons)
{
    switch (buttons) {
    case Buttons::Ok:
        return { { QMessageBox::Ok, StringId::ButtonOk, Answer::Ok } };
    case Buttons::OkCancel:
        return { { QMessageBox::Ok, StringId::ButtonOk, Answer::Ok },
            { QMessageBox::Cancel, StringId::ButtonCancel, Answer::Cancel } };
    case Buttons::YesNo:
    case Buttons::YesNoDefaultNo:
        return { { QMessageBox::Yes, StringId::ButtonYes, Answer::Yes },
            { QMessageBox::No, StringId::ButtonNo, Answer::No } };
    }
    return { { QMessageBox::Ok, StringId::ButtonOk, Answer::Ok } };
}

// The lines of a text laid out no wider than `width`, broken between words
// where a word boundary leaves room, else between two characters.
QString wrapped(const QString &text, const QFont &font, int width)
{
    QStringList lines;
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        if (paragraph.isEmpty()) {
            lines << QString();
            continue;
        }
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            QString piece = paragraph.mid(line.textStart(), line.textLength());
            while (!piece.isEmpty() && piece.back().isSpace())
                piece.chop(1);
            lines << piece;
        }
        layout.endLayout();
    }
    return lines.join(QLatin1Char('\n'));
}

// Gives the box's text line breaks until the box, laid out, is no wider than
// `limit`. The box's own sizing then keeps that width.
void fitText(QMessageBox &box, const QString &text, int limit)
{
    auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    if (!label || !box.layout())
        return;
    box.ensurePolished();
    const auto boxWidth = [&] {
        box.layout()->activate();
        return box.layout()->totalMinimumSize().width();
    };
    int excess = boxWidth() - limit;
    int room = label->sizeHint().width();
    // Each pass narrows the text by what the box still has too much; a few
    // passes settle the rounding between the layout and the label.
    for (int pass = 0; excess > 0 && pass < 4; ++pass) {
        room = std::max(room - excess, label->fontMetrics().averageCharWidth());
        box.setText(wrapped(text, label->font(), room));
        excess = boxWidth() - limit;
    }
}

} // namespace

int WidgetMessageBoxes::widthLimit()
{
    int widest = 0;
    for (const QWidget *window : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = window->windowType();
        const bool form = type == Qt::Window || type == Qt::Dialog || type == Qt::SplashScreen;
        // A window never sized has Qt's default size, nothing the program chose.
        if (form && !qobject_cast<const QMessageBox *>(window)
            && (window->isVisible() || window->testAttribute(Qt::WA_Resized)))
            widest = std::max(widest, window->width());
    }
    return widest;
}

Answer WidgetMessageBoxes::show(const QString &text, const QString &caption, Icon icon, Buttons buttons)
{
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(caption);
    // Error texts quote file contents and paths; they must never be taken for markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(forDisplay(text));
    box.setIcon(qtIcon(icon));

    const std::vector<Choice> choices = choicesFor(buttons);
    std::vector<QPushButton *> shown;
    for (const Choice &choice : choices) {
        QPushButton *button = box.addButton(choice.button);
        button->setText(toolkitString(choice.label));
        shown.push_back(button);
    }
    box.setDefaultButton(buttons == Buttons::YesNoDefaultNo ? shown.back() : shown.front());
    box.setEscapeButton(shown.back());
    if (const int limit = widthLimit(); limit > 0)
        fitText(box, forDisplay(text), limit);

    box.exec();

    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (box.clickedButton() == shown[i])
            return choices[i].answer;
    }
    return choices.back().answer;
}

QString WidgetMessageBoxes::forDisplay(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool pair = i + 1 < text.size()
            && ((c == QLatin1Char('\n') && text[i + 1] == QLatin1Char('\r'))
                || (c == QLatin1Char('\r') && text[i + 1] == QLatin1Char('\n')));
        out += pair ? QLatin1Char('\n') : c;
        if (pair)
            ++i;
    }
    return out;
}

} // namespace toolkit::ui
