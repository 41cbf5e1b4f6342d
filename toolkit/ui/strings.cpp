/*
 * Holds the toolkit's user-facing texts in one process-wide table indexed by StringId and filled
 * with English on first use. translateFromPo reads a gettext .po file and parses it completely
 * with PoReader before any text changes. Then every built-in English text that appears as a msgid
 * is replaced by its msgstr. Any parse, read or encoding problem throws Error with the path and,
 * for parse errors, the line. resetToolkitStrings puts the English back.
 */
#include "toolkit/ui/strings.h"

#include "toolkit/core/error.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <QStringList>

#include <array>

namespace toolkit::ui {

namespace {

// This assumes ExceptionQuestion is the last enumerator and the values run from 0 without gaps,
// since the table is indexed by the enum's value.
constexpr int kStringCount = int(StringId::ExceptionQuestion) + 1;

// The switch has no default so that a new StringId without its English text
// is a compiler warning, not an empty button.
QString builtInText(StringId id)
{
    switch (id) {
    case StringId::ButtonOk:
        return QStringLiteral("&OK");
    case StringId::ButtonCancel:
        return QStringLiteral("&Cancel");
    case StringId::ButtonYes:
        return QStringLiteral("&Yes");
    case StringId::ButtonNo:
        return QStringLiteral("&No");
    case StringId::ButtonClose:
        return QStringLiteral("&Close");
    case StringId::TitleError:
        return QStringLiteral("Error");
    case StringId::TitleInformation:
        return QStringLiteral("Information");
    case StringId::TitleConfirmation:
        return QStringLiteral("Confirmation");
    case StringId::TitleWarning:
        return QStringLiteral("Warning");
    case StringId::ExceptionQuestion:
        return QStringLiteral("Press OK to ignore this error and carry on.\n"
                              "Press Cancel to close the program now.");
    }
    return {};
}

using StringTable = std::array<QString, kStringCount>;

StringTable builtInTable()
{
    StringTable table;
    for (int i = 0; i < kStringCount; ++i)
        table[i] = builtInText(StringId(i));
    return table;
}

StringTable &currentTable()
{
    // Built once, on first use. Translations overwrite entries in place, and later toolkitString
    // calls see them.
    static StringTable table = builtInTable();
    return table;
}

// Reads the gettext catalogue format: entries of an optional msgctxt, a msgid
// and a msgstr (or msgid_plural with msgstr[n]), each value one or more quoted
// strings that are joined, '#' comment lines anywhere between them. The result
// maps msgid to msgstr; entries without a translation and the header entry
// (empty msgid) are left out, as are plural entries, which no toolkit text has.
class PoReader
{
public:
    explicit PoReader(const QString &path)
        : m_path(path)
    {
    }

    QHash<QString, QString> read(const QString &content)
    {
        const QStringList lines = content.split(QLatin1Char('\n'));
        // m_line is a member, 1-based, so that fail, called from deep inside keyword or unquote,
        // can report the line being read.
        for (m_line = 1; m_line <= lines.size(); ++m_line) {
            const QStringView line = QStringView(lines[m_line - 1]).trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            if (line.startsWith(QLatin1Char('"'))) {
                // A line that is only a quoted string continues the value that the last keyword
                // opened. After finishEntry, m_target is null, so such a line is an error.
                if (!m_target)
                    fail(QStringLiteral("a quoted string without msgid, msgstr or msgctxt before it"));
                *m_target += unquote(line);
                continue;
            }
            keyword(line);
        }
        finishEntry();
        return m_translations;
    }

private:
    struct Entry
    {
        bool hasContext = false;
        bool hasId = false;
        bool hasPlural = false;
        bool hasStr = false;
        int idLine = 0;
        QString context;
        QString id;
        QString plural;
        QString str;
        QString pluralStr; // read and dropped
    };

    void keyword(QStringView line)
    {
        qsizetype end = 0;
        // The keyword ends at whitespace or at the opening quote, so both msgid "x" and msgid"x"
        // are accepted.
        while (end < line.size() && !line[end].isSpace() && line[end] != QLatin1Char('"'))
            ++end;
        const QStringView word = line.left(end);
        const QStringView rest = line.mid(end).trimmed();
        if (!rest.startsWith(QLatin1Char('"')))
            fail(QStringLiteral("expected a quoted string after \"%1\"").arg(word));

        if (word == u"msgctxt") {
            // Entries have no terminator. A msgctxt or msgid that comes after a msgstr is what
            // closes the previous entry.
            if (m_entry.hasStr)
                finishEntry();
            if (m_entry.hasContext || m_entry.hasId)
                fail(QStringLiteral("msgctxt inside an entry that has no msgstr yet"));
            m_entry.hasContext = true;
            m_target = &m_entry.context;
        } else if (word == u"msgid") {
            if (m_entry.hasStr)
                finishEntry();
            if (m_entry.hasId)
                fail(QStringLiteral("msgid follows a msgid that has no msgstr"));
            m_entry.hasId = true;
            // Kept so that a missing msgstr, which is only noticed when the entry closes, is
            // reported at the msgid's line.
            m_entry.idLine = m_line;
            m_target = &m_entry.id;
        } else if (word == u"msgid_plural") {
            if (!m_entry.hasId || m_entry.hasPlural || m_entry.hasStr)
                fail(QStringLiteral("msgid_plural without a msgid before it"));
            m_entry.hasPlural = true;
            m_target = &m_entry.plural;
        } else if (word == u"msgstr") {
            if (!m_entry.hasId || m_entry.hasStr)
                fail(QStringLiteral("msgstr without a msgid before it"));
            if (m_entry.hasPlural)
                fail(QStringLiteral("a plural entry needs msgstr[n], not msgstr"));
            m_entry.hasStr = true;
            m_target = &m_entry.str;
        } else if (isPluralStr(word)) {
            if (!m_entry.hasPlural)
                fail(QStringLiteral("msgstr[n] without a msgid_plural before it"));
            m_entry.hasStr = true;
            // Each msgstr[n] overwrites the one before it, because plural entries never reach the
            // result.
            m_entry.pluralStr.clear();
            m_target = &m_entry.pluralStr;
        } else {
            fail(QStringLiteral("unknown keyword \"%1\"").arg(word));
        }
        *m_target += unquote(rest);
    }

    static bool isPluralStr(QStringView word)
    {
        // The size test rejects "msgstr[]", which is 8 characters. For "msgstr[12]" (size 10),
        // mid(7, 2) checks "12".
        if (!word.startsWith(u"msgstr[") || !word.endsWith(u']') || word.size() <= 8)
            return false;
        for (QChar c : word.mid(7, word.size() - 8)) {
            if (!c.isDigit())
                return false;
        }
        return true;
    }

    void finishEntry()
    {
        if (m_entry.hasContext && !m_entry.hasId)
            fail(QStringLiteral("msgctxt without a msgid after it"));
        if (m_entry.hasId && !m_entry.hasStr) {
            m_line = m_entry.idLine;
            fail(QStringLiteral("msgid without a msgstr"));
        }
        // Only msgid is used as the key, and msgctxt is not part of it. A later entry with the
        // same msgid replaces an earlier one, and an empty msgstr leaves the text untranslated.
        if (m_entry.hasId && !m_entry.hasPlural && !m_entry.id.isEmpty() && !m_entry.str.isEmpty())
            m_translations.insert(m_entry.id, m_entry.str);
        m_entry = Entry();
        m_target = nullptr;
    }

    // One quoted string with the C escapes gettext writes; nothing may follow
    // the closing quote.
    QString unquote(QStringView quoted)
    {
        QString out;
        // The index starts at 1 to skip the opening quote; both callers pass a view that starts
        // with '"'.
        for (qsizetype i = 1; i < quoted.size(); ++i) {
            const QChar c = quoted[i];
            if (c == QLatin1Char('"')) {
                if (i != quoted.size() - 1)
                    fail(QStringLiteral("text after the closing quote"));
                return out;
            }
            if (c != QLatin1Char('\\')) {
                out += c;
                continue;
            }
            // A backslash as the last character stops the loop and ends in the missing-quote
            // failure below.
            if (++i == quoted.size())
                break;
            switch (quoted[i].unicode()) {
            case 'n':
                out += QLatin1Char('\n');
                break;
            case 't':
                out += QLatin1Char('\t');
                break;
            case 'r':
                out += QLatin1Char('\r');
                break;
            case 'a':
                out += QLatin1Char('\a');
                break;
            case 'b':
                out += QLatin1Char('\b');
                break;
            case 'f':
                out += QLatin1Char('\f');
                break;
            case 'v':
                out += QLatin1Char('\v');
                break;
            case '"':
            case '\\':
                out += quoted[i];
                break;
            default:
                fail(QStringLiteral("unknown escape \"\\%1\"").arg(quoted[i]));
            }
        }
        fail(QStringLiteral("a string without its closing quote"));
    }

    [[noreturn]] void fail(const QString &why) const
    {
        throw Error(QStringLiteral("The translation file \"%1\" is not a valid .po file (line %2: %3).")
                        .arg(m_path)
                        .arg(m_line)
                        .arg(why));
    }

    QString m_path;
    int m_line = 0;
    Entry m_entry;
    QString *m_target = nullptr;
    QHash<QString, QString> m_translations;
};

} // namespace

QString toolkitString(StringId id)
{
    const int index = int(id);
    // An id outside the table gives an empty string instead of indexing past the array.
    if (index < 0 || index >= kStringCount)
        return {};
    return currentTable()[index];
}

void translateFromPoBytes(const QByteArray &bytes, const QString &path)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString content = decoder(bytes);
    // Invalid UTF-8 is rejected before parsing, so the table is left as it was.
    if (decoder.hasError())
        throw Error(QStringLiteral("The translation file \"%1\" is not UTF-8 text.").arg(path));

    // Read the whole file before touching a text, so a bad file changes nothing.
    const QHash<QString, QString> translations = PoReader(path).read(content);

    StringTable &table = currentTable();
    for (int i = 0; i < kStringCount; ++i) {
        // The lookup key is the exact English text, mnemonic '&' included. For example, msgid
        // "&Cancel" with msgstr "&Cancelar" replaces ButtonCancel. A text with no entry keeps its
        // current value, so a second catalogue only changes what it lists.
        const auto found = translations.constFind(builtInText(StringId(i)));
        if (found != translations.constEnd())
            table[i] = *found;
    }
}

bool translateFromPo(const QString &path)
{
    const QFileInfo info(path);
    // A missing file is not an error: it returns false and changes nothing. A path that exists but
    // cannot be read throws.
    if (!info.exists())
        return false;

    QFile file(path);
    if (info.isDir() || !file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("The translation file \"%1\" cannot be read: %2.")
                        .arg(path, info.isDir() ? QStringLiteral("it is a folder") : file.errorString()));
    const QByteArray bytes = file.readAll();
    // readAll reports failure only through the file's error state, so it is checked here before
    // the bytes are trusted.
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("The translation file \"%1\" cannot be read: %2.").arg(path, file.errorString()));

    translateFromPoBytes(bytes, path);
    return true;
}

void resetToolkitStrings()
{
    // Rebuilds the table from the English texts and drops every translation applied so far.
    currentTable() = builtInTable();
}

} // namespace toolkit::ui
