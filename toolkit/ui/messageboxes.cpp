#include "toolkit/ui/messageboxes.h"

#include "toolkit/ui/strings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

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

} // namespace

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
