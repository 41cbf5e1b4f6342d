/*
 * Turns a filter text into its terms with one scanner that moves a position forward through the
 * text. parse reads a term, skips blanks, and then either stops at the end or requires AND before
 * the next term. Each term is a field name, '=', and then a quoted text or a whole number. Any
 * mismatch throws at once, naming the expected token and the text at the current position.
 */
#include "toolkit/data/filter.h"

#include "toolkit/core/error.h"

namespace toolkit::data {

namespace {

class Parser
{
public:
    explicit Parser(const QString &text)
        : m_text(text)
    {
    }

    QList<FilterTerm> parse()
    {
        QList<FilterTerm> terms;
        skipBlanks();
        if (atEnd())
            return terms;
        // An AND at the end, as in "A=1 AND", reaches term() with no text left, so identifier()
        // fails there.
        for (;;) {
            terms.append(term());
            skipBlanks();
            if (atEnd())
                return terms;
            if (!keyword(u"AND"))
                fail(QStringLiteral("AND"));
        }
    }

private:
    FilterTerm term()
    {
        FilterTerm t;
        skipBlanks();
        t.field = identifier();
        skipBlanks();
        if (atEnd() || m_text[m_pos] != QLatin1Char('='))
            fail(QStringLiteral("'='"));
        ++m_pos;
        skipBlanks();
        if (!atEnd() && m_text[m_pos] == QLatin1Char('\'')) {
            t.isText = true;
            t.text = quoted();
        } else {
            t.number = number();
        }
        return t;
    }

    QString identifier()
    {
        const qsizetype start = m_pos;
        while (!atEnd()) {
            const QChar c = m_text[m_pos];
            // The first character must be an ASCII letter or '_'; digits are allowed only after
            // it, so "_1" is taken but "1A" is not.
            const bool ok = c == QLatin1Char('_') || (c.unicode() < 128 && c.isLetter())
                || (m_pos > start && c.unicode() < 128 && c.isDigit());
            if (!ok)
                break;
            ++m_pos;
        }
        if (m_pos == start)
            fail(QStringLiteral("um nome de campo"));
        return m_text.mid(start, m_pos - start);
    }

    std::int64_t number()
    {
        const qsizetype start = m_pos;
        if (!atEnd() && (m_text[m_pos] == QLatin1Char('-') || m_text[m_pos] == QLatin1Char('+')))
            ++m_pos;
        const qsizetype digits = m_pos;
        while (!atEnd() && m_text[m_pos].unicode() >= '0' && m_text[m_pos].unicode() <= '9')
            ++m_pos;
        // At most 18 digits always fit in int64, so toLongLong cannot overflow. Rewinding to start
        // puts a failing sign, as in "+x", at the reported position.
        if (m_pos == digits || m_pos - digits > 18) {
            m_pos = start;
            fail(QStringLiteral("um número inteiro ou um texto entre apóstrofos"));
        }
        return m_text.mid(start, m_pos - start).toLongLong();
    }

    QString quoted()
    {
        ++m_pos; // opening quote
        QString out;
        for (;;) {
            if (atEnd())
                fail(QStringLiteral("o apóstrofo que fecha o texto"));
            const QChar c = m_text[m_pos++];
            // A doubled quote is one literal quote, so 'it''s' gives it's; a single quote ends the
            // text.
            if (c == QLatin1Char('\'')) {
                if (!atEnd() && m_text[m_pos] == QLatin1Char('\'')) {
                    out += c;
                    ++m_pos;
                    continue;
                }
                return out;
            }
            out += c;
        }
    }

    bool keyword(const char16_t *word)
    {
        const QString w = QString::fromUtf16(word);
        if (m_text.mid(m_pos, w.size()).compare(w, Qt::CaseInsensitive) != 0)
            return false;
        const qsizetype after = m_pos + w.size();
        // The word must be followed by a blank or the end: "ANDB=1" does not match, and the scan
        // stays where it was.
        if (after < m_text.size() && m_text[after] != QLatin1Char(' ') && m_text[after] != QLatin1Char('\t'))
            return false;
        m_pos = after;
        return true;
    }

    void skipBlanks()
    {
        while (!atEnd() && (m_text[m_pos] == QLatin1Char(' ') || m_text[m_pos] == QLatin1Char('\t')))
            ++m_pos;
    }

    bool atEnd() const { return m_pos >= m_text.size(); }

    [[noreturn]] void fail(const QString &expected) const
    {
        // Shows at most 12 characters of what follows; the position in the message counts from 1.
        const QString found = atEnd() ? QStringLiteral("o fim do texto") : QLatin1Char('"') + m_text.mid(m_pos, 12) + QLatin1Char('"');
        throw Error(QStringLiteral("Filtro inválido \"%1\": na posição %2 esperava-se %3, encontrou-se %4.")
                        .arg(m_text)
                        .arg(m_pos + 1)
                        .arg(expected, found));
    }

    // Only a reference to the text: the Parser must not outlive the string it was given.
    const QString &m_text;
    qsizetype m_pos = 0;
};

} // namespace

QList<FilterTerm> parseFilter(const QString &text)
{
    return Parser(text).parse();
}

} // namespace toolkit::data
