#pragma once

#include <QString>

namespace toolkit::ui {

enum class Icon { None, Information, Question, Warning, Error };
// YesNoDefaultNo: a question whose safe answer is the default (Enter says No).
enum class Buttons { Ok, OkCancel, YesNo, YesNoDefaultNo };
enum class Answer { Ok, Cancel, Yes, No };

// Every message box the programs show goes through this seam; tests put in a
// double that records what was asked and answers from a script.
// Texts keep the programs' line feed + carriage return line breaks; only the
// widget implementation turns them into plain line breaks for display.
class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;
    virtual Answer show(const QString &text, const QString &caption, Icon icon, Buttons buttons) = 0;

    // A notice: OK box with the information icon.
    void inform(const QString &text, const QString &caption) { show(text, caption, Icon::Information, Buttons::Ok); }
    // A question: Yes/No box with the question icon; true only for Yes.
    bool confirm(const QString &text, const QString &caption)
    {
        return show(text, caption, Icon::Question, Buttons::YesNo) == Answer::Yes;
    }
};

// The real boxes: modal QMessageBox with the toolkit's (translated) button texts.
// A box is never wider than the program's forms, which are made for its
// screen: the widest window the program has sized holds it, and a text with
// no room on one line is wrapped, between words where it can be. A program
// with no such window leaves the box to the screen's limits.
class WidgetMessageBoxes final : public MessageBoxes
{
public:
    Answer show(const QString &text, const QString &caption, Icon icon, Buttons buttons) override;
    // LF CR (and CR LF) become one line break for display.
    static QString forDisplay(const QString &text);
    // The width no box may pass; 0 when the program has no window of its own.
    static int widthLimit();
};

} // namespace toolkit::ui
