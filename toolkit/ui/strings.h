#pragma once

#include <QString>

// The toolkit's own texts a user can see, English as built in, translated
// from a gettext .po file (msgid = the built-in text, msgstr = the translation).
namespace toolkit::ui {

enum class StringId {
    ButtonOk,
    ButtonCancel,
    ButtonYes,
    ButtonNo,
    ButtonClose,
    TitleError,
    TitleInformation,
    TitleConfirmation,
    TitleWarning,
    ExceptionQuestion, // the standard error box's question after the error's text
};

QString toolkitString(StringId id);

// Translates the toolkit's texts from the .po file. Returns false, changing
// nothing, when the file does not exist; throws toolkit::Error when it
// exists but cannot be read or is not a valid .po file.
bool translateFromPo(const QString &path);
// The same over the file's bytes, the path naming it in the messages.
void translateFromPoBytes(const QByteArray &bytes, const QString &path);

// Back to the built-in texts (tests).
void resetToolkitStrings();

} // namespace toolkit::ui
