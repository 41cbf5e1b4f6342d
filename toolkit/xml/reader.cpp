/*
 * Checks that a text is well-formed XML 1.0 in UTF-8 in one forward pass, telling a
 * Reader::Handler about each element's start and end (with its attributes) and about the other
 * nodes, and throwing an Error that names the line and column of the first fault. Reader::parse
 * builds a State over the byte range. State::document reads the prolog, the root and the epilog,
 * and element() and content() call each other down through nested elements. Two byte-class tables
 * drive the fast scans of text and attribute values. MappedFile supplies the bytes, mapped on
 * Linux when large or read whole otherwise, and its reader() installs a hook through which the
 * State gives back pages already read; the State keeps the line and column of that point so that
 * later errors can still be placed.
 */
#include "toolkit/xml/reader.h"

#include "toolkit/core/error.h"
#include "toolkit/core/filecalls.h"
#include "toolkit/xml/utf8.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#ifdef __linux__
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace toolkit::xml {

namespace {

// How the single pass sees a byte. Plain bytes need nothing but a step on.
enum ByteClass : std::uint8_t {
    // Only these bytes are stepped over by the tight inner loops; every other class drops to the
    // switch that handles it.
    Plain, // ASCII that needs no check in the place being read
    Blank, // tab, LF, CR, space
    Special, // has a meaning where it is: < & " ' ] > / = ? and friends
    Control, // a C0 control XML does not allow
    High, // starts or continues a multi-byte UTF-8 sequence
};

// Builds a 256-entry table: 0x80 and up are High, the four blanks Blank, the other bytes below
// 0x20 Control, and the rest Plain. Then each character of `special` is overwritten as Special, so
// in textClass '<' (0x3C) ends up Special while 'a' stays Plain.
constexpr std::array<std::uint8_t, 256> classes(const char *special)
{
    std::array<std::uint8_t, 256> t {};
    for (int c = 0; c < 256; ++c) {
        if (c >= 0x80)
            t[c] = High;
        else if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            t[c] = Blank;
        else if (c < 0x20)
            t[c] = Control;
        else
            t[c] = Plain;
    }
    // Runs after the first pass so that it wins. It stops at the string's terminating zero, so
    // byte 0 can never become Special and stays Control.
    for (const char *s = special; *s; ++s)
        t[static_cast<unsigned char>(*s)] = Special;
    return t;
}

// In character data: markup, references and the "]]>" that text may not hold.
constexpr auto textClass = classes("<&]");
// In an attribute value: both quotes, references and the "<" a value may not hold.
constexpr auto valueClass = classes("<&\"'");

// The ASCII part of XML's NameStartChar; non-ASCII characters are decoded first and then go
// through isNameStart.
constexpr bool isAsciiNameStart(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
}

// Adds digits, '-' and '.', which may follow the first character of a name but never begin it.
constexpr bool isAsciiNameChar(unsigned char c)
{
    return isAsciiNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool isNameStart(std::uint32_t c)
{
    if (c < 0x80)
        return isAsciiNameStart(static_cast<unsigned char>(c));
    // The non-ASCII ranges a name may start with. The gaps at 0xD7 and 0xF7 leave out the
    // multiplication and division signs.
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF)
        || (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D)
        || (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF)
        || (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(std::uint32_t c)
{
    if (c < 0x80)
        return isAsciiNameChar(static_cast<unsigned char>(c));
    // On top of the start characters, a name may go on with the middle dot U+00B7, the combining
    // marks U+0300 to U+036F, and U+203F to U+2040.
    return isNameStart(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// XML 1.0's Char: tab, LF, CR and everything from the blank up, less the
// surrogates and U+FFFE, U+FFFF.
bool isXmlChar(std::uint32_t c)
{
    // For example, U+0001 and U+FFFE give false, while U+0085 and U+1F600 give true.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

QString hexCode(std::uint32_t c)
{
    // Upper-case hex padded to at least four digits: 0x1F gives "U+001F" and 0x1F600 gives
    // "U+1F600".
    return QStringLiteral("U+") + QString::number(c, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

// Deeper than any exchange file goes; a text nested deeper is refused
// rather than read with ever more stack.
constexpr std::size_t maxDepth = 256;

// The line ends in [from, to); lineStart is set just after the last of
// them, or to null when there is none.
long countLineEnds(const char *from, const char *to, const char *&lineStart)
{
    // Jumps from LF to LF with memchr. Only LF counts, so CR LF is one line end and a lone CR is
    // none. For "a\nbc\nd" it returns 2 and leaves lineStart at 'd'.
    long ends = 0;
    lineStart = nullptr;
    while (from < to) {
        const void *end = std::memchr(from, '\n', static_cast<std::size_t>(to - from));
        if (!end)
            break;
        ++ends;
        from = static_cast<const char *>(end) + 1;
        lineStart = from;
    }
    return ends;
}

// The characters in [from, to): every byte but UTF-8's continuation bytes.
long countCharacters(const char *from, const char *to)
{
    // Used for error columns, so a multi-byte character counts as one column: "é" (C3 A9) counts
    // 1.
    long n = 0;
#ifdef __SSE2__
    // Continuation bytes, 0x80 to 0xBF, are the signed bytes below -64.
    for (; to - from >= 16; from += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        // Signed compare against -64 marks the bytes 0x80 to 0xBF; movemask packs the 16 results
        // into bits. Sixteen minus their popcount is the number of bytes that start a character,
        // so a block of plain ASCII adds 16.
        n += 16 - __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-64)))));
    }
#endif
    // The tail shorter than 16 bytes, or the whole range where SSE2 is absent.
    for (; from < to; ++from)
        if ((static_cast<unsigned char>(*from) & 0xC0) != 0x80)
            ++n;
    return n;
}

// Overrides only startElement, with an empty body; check() parses with it so that only the checks
// and their errors remain.
class NoHandler final : public Reader::Handler
{
public:
    void startElement(int, std::string_view, std::span<const ReadAttribute>) override { }
};

} // namespace

// The cursor and bookkeeping of one parse. It holds references to the Reader's name, its hook and
// the caller's handler, so it must not outlive Reader::parse.
struct Reader::State
{
    const char *begin;
    const char *end;
    // The position between markup steps. element, endTag, text, content and document move it
    // forward; the helpers take a local pointer and return the byte after what they read.
    const char *p;
    const QString &fileName;
    Handler &handler;
    const std::function<void(std::size_t)> &release;
    // Bytes to read between two calls of the hook; it is only looked at when `release` is set.
    std::size_t releaseEvery;

    // Lines and the column reached in the part already given back.
    std::size_t releasedUpTo = 0;
    // LFs found before releasedUpTo, and characters after the last of them. Together they let
    // fail() place an error without reading bytes that were given back.
    long releasedLines = 0;
    long releasedColumn = 0;

    // Copies rather than views: the root's name lies in bytes the hook may already have unmapped
    // by the time its end tag is compared.
    std::vector<std::string> open; // names of the open elements
    // The current start tag's attributes, rebuilt for each tag. Their views last only until the
    // next tag clears scratch.
    std::vector<ReadAttribute> attributes;
    // Values decoded into scratch, whose pointers are filled in only once the tag is complete,
    // because scratch may reallocate while later values are appended.
    std::vector<std::pair<std::size_t, std::size_t>> decoded; // (attribute, offset in scratch)
    std::string scratch;
    // Kept as copies for the same reason as `open`: they must outlive the bytes of the tag they
    // came from.
    std::vector<std::string> lastNames; // attribute names of the last element, known distinct
    bool sawDoctype = false;
    bool sawRoot = false;

    // --- errors ---------------------------------------------------------------

    [[noreturn]] void fail(const char *at, const QString &what) const
    {
        at = std::clamp(at, begin, end);
        const auto from = begin + releasedUpTo;
        const char *lineStart;
        const long line = releasedLines + 1 + countLineEnds(from, at, lineStart);
        const long column
            = lineStart ? 1 + countCharacters(lineStart, at) : releasedColumn + 1 + countCharacters(from, at);
        throw Error(QStringLiteral("O arquivo \"%1\" não é um XML válido (linha %2, coluna %3): %4")
                        .arg(fileName)
                        .arg(line)
                        .arg(column)
                        .arg(what));
    }

    // Points at the last byte so that the position names a real character; on an empty text, end
    // itself.
    [[noreturn]] void failAtEnd(const QString &what) const { fail(end > begin ? end - 1 : end, what); }

    [[noreturn]] void unclosed() const
    {
        failAtEnd(QStringLiteral("marca de fechamento não corresponde à de abertura, ou elemento não fechado"));
    }

    // --- characters -----------------------------------------------------------

    // Reads one multi-byte UTF-8 character at q (its first byte is 0x80 or
    // more) and checks it is one XML allows; returns the byte after it.
    const char *utf8(const char *q, std::uint32_t *out = nullptr) const
    {
        // cont checks the bound first, so a sequence cut off by the end of the text fails instead
        // of reading past it.
        const auto b = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(q[i]); };
        const auto cont = [&](std::ptrdiff_t i) { return q + i < end && (b(i) & 0xC0) == 0x80; };
        const unsigned char b0 = b(0);
        std::uint32_t c;
        int length;
        // Lead bytes 0xC0 and 0xC1 could only start an overlong form, so two-byte sequences start
        // at 0xC2.
        if (b0 >= 0xC2 && b0 < 0xE0 && cont(1)) {
            c = ((b0 & 0x1Fu) << 6) | (b(1) & 0x3Fu);
            length = 2;
        } else if (b0 >= 0xE0 && b0 < 0xF0 && cont(1) && cont(2)) {
            c = ((b0 & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
            length = 3;
            // Refuses overlong three-byte forms and the surrogate range, which UTF-8 may not
            // encode.
            if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))
                fail(q, QStringLiteral("bytes que não são UTF-8"));
        } else if (b0 >= 0xF0 && b0 < 0xF5 && cont(1) && cont(2) && cont(3)) {
            c = ((b0 & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
            length = 4;
            // Lead bytes above 0xF4 are already excluded; this also refuses overlong forms and,
            // through F4 90 and up, values beyond U+10FFFF.
            if (c < 0x10000 || c > 0x10FFFF)
                fail(q, QStringLiteral("bytes que não são UTF-8"));
        } else {
            fail(q, QStringLiteral("bytes que não são UTF-8"));
        }
        // Well-formed UTF-8 can still be refused here: EF BF BE decodes to U+FFFE and fails naming
        // "(U+FFFE)".
        if (!isXmlChar(c))
            fail(q, QStringLiteral("caractere que o XML não permite (%1)").arg(hexCode(c)));
        if (out)
            *out = c;
        return q + length;
    }

    // Names the raw byte: 0x01 is reported as U+0001.
    [[noreturn]] void control(const char *q) const
    {
        fail(q,
            QStringLiteral("caractere de controle que o XML não permite (%1)")
                .arg(hexCode(static_cast<unsigned char>(*q))));
    }

    // One character of free text (comments, instructions, CDATA, the document
    // type), checked; returns the byte after it.
    const char *anyChar(const char *q) const
    {
        // ASCII is one byte; anything from 0x80 goes through the full decode and check.
        const auto c = static_cast<unsigned char>(*q);
        if (c >= 0x80)
            return utf8(q);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            control(q);
        return q + 1;
    }

    bool startsWith(const char *q, std::string_view s) const
    {
        // The size check comes first, so memcmp never reads past end.
        return static_cast<std::size_t>(end - q) >= s.size() && std::memcmp(q, s.data(), s.size()) == 0;
    }

    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    const char *skipBlanks(const char *q) const
    {
        while (q < end && isBlank(*q))
            ++q;
        return q;
    }

    // A name at q; fails with `what` when there is none. Returns its end.
    const char *name(const char *q, const QString &what) const
    {
        // The first character must be able to start a name, or the call fails with `what`. Later
        // characters end the name at the first one that cannot be part of it, without failing, and
        // the caller judges what follows. A bad UTF-8 byte fails inside utf8() in either place.
        if (q < end && static_cast<unsigned char>(*q) < 0x80) {
            if (!isAsciiNameStart(static_cast<unsigned char>(*q)))
                fail(q, what);
            ++q;
        } else if (q < end) {
            std::uint32_t c;
            const char *next = utf8(q, &c);
            if (!isNameStart(c))
                fail(q, what);
            q = next;
        } else {
            failAtEnd(what);
        }
        while (q < end) {
            const auto c = static_cast<unsigned char>(*q);
            if (c < 0x80) {
                if (!isAsciiNameChar(c))
                    break;
                ++q;
            } else {
                std::uint32_t u;
                const char *next = utf8(q, &u);
                if (!isNameChar(u))
                    break;
                q = next;
            }
        }
        return q;
    }

    // A reference at q ("&..."): checks it and returns the character it
    // stands for; *after is set past its ";".
    std::uint32_t reference(const char *q, const char **after) const
    {
        // r walks past "&"; character references and named entities go separate ways.
        const char *r = q + 1;
        if (r < end && *r == '#') {
            ++r;
            // Only lower-case 'x' marks hex, as XML requires, so "&#X41;" fails on the 'X'.
            const bool hex = r < end && *r == 'x';
            if (hex)
                ++r;
            const char *digits = r;
            std::uint32_t c = 0;
            while (r < end && *r != ';') {
                int d;
                if (*r >= '0' && *r <= '9')
                    d = *r - '0';
                else if (hex && *r >= 'a' && *r <= 'f')
                    d = *r - 'a' + 10;
                else if (hex && *r >= 'A' && *r <= 'F')
                    d = *r - 'A' + 10;
                else
                    fail(q, QStringLiteral("referência a caractere inválida"));
                c = c * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
                // Saturates so that a long run of digits cannot wrap around into a valid value:
                // "&#99999999999;" ends at 0x110000, which isXmlChar refuses.
                if (c > 0x10FFFF)
                    c = 0x110000; // stays out of range, never overflows
                ++r;
            }
            // Catches "&#;" and "&#x;", which have no digits, and a reference the end of the text
            // cuts off before ';'.
            if (r == end || r == digits)
                fail(q, QStringLiteral("referência a caractere inválida"));
            // For example "&#0;" or "&#x1;" fails and quotes the reference as written.
            if (!isXmlChar(c))
                fail(q,
                    QStringLiteral("referência a um caractere que o XML não permite (%1)")
                        .arg(QString::fromUtf8(q, r + 1 - q)));
            *after = r + 1;
            return c;
        }
        // nameEnd stays at r when no name can start there; the empty message passed to name() is
        // never shown, because the first character was checked just before.
        const char *nameEnd = r;
        if (r < end && static_cast<unsigned char>(*r) < 0x80 && isAsciiNameStart(static_cast<unsigned char>(*r)))
            nameEnd = name(r, QString());
        else if (r < end && static_cast<unsigned char>(*r) >= 0x80) {
            std::uint32_t c;
            utf8(r, &c);
            if (isNameStart(c))
                nameEnd = name(r, QString());
        }
        // The name must be followed at once by ';', so "& " and "&lt" both fail here.
        if (nameEnd == r || nameEnd == end || *nameEnd != ';')
            fail(q, QStringLiteral("\"&\" que não começa uma referência"));
        const std::string_view entity(r, static_cast<std::size_t>(nameEnd - r));
        *after = nameEnd + 1;
        // Only the five predefined entities are known, since no internal subset that could declare
        // others is ever accepted.
        if (entity == "lt")
            return '<';
        if (entity == "gt")
            return '>';
        if (entity == "amp")
            return '&';
        if (entity == "quot")
            return '"';
        if (entity == "apos")
            return '\'';
        fail(q, QStringLiteral("referência a entidade não declarada (%1)").arg(QString::fromUtf8(q, *after - q)));
    }

    // --- markup ---------------------------------------------------------------

    // "<!--" at q.
    const char *comment(const char *q) const
    {
        // After "<!--", any "--" must start the closing "-->": XML allows no "--" inside a
        // comment, so "<!-- a--b -->" fails at the first pair.
        const char *r = q + 4;
        for (;;) {
            if (r >= end)
                failAtEnd(QStringLiteral("comentário inválido"));
            if (*r == '-' && r + 1 < end && r[1] == '-') {
                if (r + 2 < end && r[2] == '>')
                    return r + 3;
                fail(r, QStringLiteral("comentário inválido"));
            }
            r = anyChar(r);
        }
    }

    // "<?" at q; `atStart` when the XML declaration may stand here.
    const char *instruction(const char *q, bool atStart) const
    {
        // The data after the target is checked only character by character, up to the first "?>".
        const QString bad = QStringLiteral("instrução de processamento ou declaração inválida");
        const char *target = q + 2;
        const char *r = name(target, bad);
        const std::string_view t(target, static_cast<std::size_t>(r - target));
        // A target spelled "xml" in any case is reserved ((c | 0x20) lowers ASCII letters). Only
        // the exact lower case at the document's start opens a declaration; "<?XML ...?>" or a
        // later "<?xml ...?>" fails.
        if (t.size() == 3 && (t[0] | 0x20) == 'x' && (t[1] | 0x20) == 'm' && (t[2] | 0x20) == 'l') {
            if (!atStart || t != "xml")
                fail(q, bad);
            return declaration(r);
        }
        // A bare "<?target?>" has no data.
        if (r < end && r[0] == '?' && r + 1 < end && r[1] == '>')
            return r + 2;
        // Data must be set off from the target by a blank.
        if (r >= end || !isBlank(*r))
            fail(r, bad);
        for (;;) {
            if (r >= end)
                failAtEnd(bad);
            if (*r == '?' && r + 1 < end && r[1] == '>')
                return r + 2;
            r = anyChar(r);
        }
    }

    // The XML declaration's pseudo-attributes, from after "<?xml".
    const char *declaration(const char *r) const
    {
        const QString bad = QStringLiteral("instrução de processamento ou declaração inválida");
        // Each key is accepted only in its turn. Version must come first and encoding may be left
        // out, so `version="1.0" standalone="yes"` goes 0 to 1 to 3, while a declaration that
        // repeats a key or puts encoding first fails.
        int seen = 0; // version, encoding, standalone, in this order
        for (;;) {
            const char *blanks = r;
            r = skipBlanks(r);
            // "?>" closes the declaration only once version has been seen.
            if (startsWith(r, "?>")) {
                if (seen == 0)
                    fail(r, bad);
                return r + 2;
            }
            // Each pseudo-attribute must be set off from the previous token by a blank.
            if (r == blanks)
                fail(r, bad);
            const char *n = r;
            r = name(r, bad);
            const std::string_view key(n, static_cast<std::size_t>(r - n));
            r = skipBlanks(r);
            if (r >= end || *r != '=')
                fail(r, bad);
            r = skipBlanks(r + 1);
            if (r >= end || (*r != '"' && *r != '\''))
                fail(r, bad);
            const char quote = *r;
            const char *v = ++r;
            while (r < end && *r != quote) {
                if (*r == '<' || *r == '&')
                    fail(r, bad);
                r = anyChar(r);
            }
            if (r >= end)
                failAtEnd(bad);
            const std::string_view value(v, static_cast<std::size_t>(r - v));
            ++r;
            if (key == "version" && seen == 0) {
                // "1." and at least one digit: "1.0" and "1.1" pass, "1." and "2.0" fail.
                if (value.size() < 3 || value.substr(0, 2) != "1."
                    || !std::all_of(value.begin() + 2, value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                    fail(v, bad);
                seen = 1;
            } else if (key == "encoding" && seen == 1) {
                // Compared without regard to case, so "utf-8" passes; any other encoding is
                // refused because every byte is read as UTF-8.
                QByteArray e = QByteArray(value.data(), static_cast<qsizetype>(value.size())).toUpper();
                if (e != "UTF-8" && e != "UTF8")
                    fail(v,
                        QStringLiteral("codificação %1 não suportada: o arquivo deve estar em UTF-8")
                            .arg(QString::fromUtf8(v, static_cast<qsizetype>(value.size()))));
                seen = 2;
            } else if (key == "standalone" && seen >= 1 && seen < 3) {
                if (value != "yes" && value != "no")
                    fail(v, bad);
                seen = 3;
            } else {
                fail(n, bad);
            }
        }
    }

    // A quoted literal at q (a system or public identifier); returns the
    // byte after its closing quote.
    const char *literal(const char *q, const QString &bad) const
    {
        // Either quote may open the literal, and it ends only at the same quote.
        if (q >= end || (*q != '"' && *q != '\''))
            fail(q, bad);
        const char quote = *q++;
        while (q < end && *q != quote)
            q = anyChar(q);
        if (q >= end)
            failAtEnd(bad);
        return q + 1;
    }

    // "<!DOCTYPE" at q: the name and an external identifier at most. An
    // internal subset could declare entities, which this reader does not
    // expand; it is refused rather than read wrongly.
    const char *doctype(const char *q) const
    {
        const QString bad = QStringLiteral("declaração de tipo de documento inválida");
        // Steps past "<!DOCTYPE", which must be followed by a blank and then the root's name.
        const char *r = q + 9;
        if (r >= end || !isBlank(*r))
            fail(r, bad);
        r = name(skipBlanks(r), bad);
        const char *blanks = r;
        r = skipBlanks(r);
        // The keyword must follow a blank. PUBLIC takes two literals and SYSTEM one, each set off
        // by blanks.
        if (r != blanks && (startsWith(r, "SYSTEM") || startsWith(r, "PUBLIC"))) {
            const bool isPublic = *r == 'P';
            r += 6;
            if (r >= end || !isBlank(*r))
                fail(r, bad);
            r = literal(skipBlanks(r), bad);
            if (isPublic) {
                if (r >= end || !isBlank(*r))
                    fail(r, bad);
                r = literal(skipBlanks(r), bad);
            }
            r = skipBlanks(r);
        }
        if (r < end && *r == '[')
            fail(r,
                QStringLiteral("declaração de tipo de documento com subconjunto interno, que este leitor não aceita"));
        if (r >= end)
            failAtEnd(bad);
        if (*r != '>')
            fail(r, bad);
        return r + 1;
    }

    // "<![CDATA[" at q.
    const char *cdata(const char *q) const
    {
        // Steps past "<![CDATA["; the content is checked character by character up to the first
        // "]]>".
        const char *r = q + 9;
        for (;;) {
            if (r >= end)
                failAtEnd(QStringLiteral("seção CDATA inválida"));
            if (*r == ']' && startsWith(r, "]]>"))
                return r + 3;
            r = anyChar(r);
        }
    }

    // An attribute value from just after its opening quote; returns the byte
    // after its closing quote and sets the value (decoded in the scratch
    // buffer when it holds references or literal blanks to normalise).
    const char *value(const char *q, char quote, std::size_t index)
    {
        // Starts true and stays so while the bytes can be given as they stand. A reference or a
        // tab, CR or LF makes the value need the decoded copy: "a&amp;b" becomes "a&b".
        const char *start = q;
        bool plain = true;
        for (;;) {
            while (q < end && valueClass[static_cast<unsigned char>(*q)] == Plain)
                ++q;
            if (q >= end)
                failAtEnd(QStringLiteral("atributo inválido: valor sem as aspas de fechamento"));
            const char c = *q;
            switch (valueClass[static_cast<unsigned char>(c)]) {
            case Special:
                // The goto leaves both the switch and the loop in one step.
                if (c == quote)
                    goto closed;
                if (c == '<')
                    fail(q, QStringLiteral("atributo inválido: \"<\" dentro do valor"));
                if (c == '&') {
                    reference(q, &q);
                    plain = false;
                } else {
                    // Inside a value, the quote that did not open it is an ordinary character.
                    ++q; // the other quote
                }
                break;
            case Blank:
                // A space is kept as it is; tab, CR and LF are normalised to spaces below.
                if (c != ' ')
                    plain = false;
                ++q;
                break;
            case Control:
                // control() always throws, so this case never reaches the next one.
                control(q);
            default: // High
                q = utf8(q);
                break;
            }
        }
    closed:
        // A plain value is a view straight into the input.
        if (plain) {
            attributes[index].value = std::string_view(start, static_cast<std::size_t>(q - start));
        } else {
            const std::size_t offset = scratch.size();
            for (const char *r = start; r < q;) {
                if (*r == '&') {
                    // The reference was checked in the scan above; here it is decoded again and
                    // appended as UTF-8.
                    appendUtf8(scratch, static_cast<char32_t>(reference(r, &r)));
                } else if (*r == '\r') {
                    // A line end, CR LF or CR alone, is one blank.
                    scratch += ' ';
                    // "a\r\nb" and "a\rb" both become "a b".
                    r += (r + 1 < q && r[1] == '\n') ? 2 : 1;
                } else if (*r == '\t' || *r == '\n') {
                    scratch += ' ';
                    ++r;
                } else {
                    scratch += *r++;
                }
            }
            // Only the length is kept for now; the data pointer stays null until finishAttributes,
            // once scratch has stopped growing.
            attributes[index].value = std::string_view(nullptr, scratch.size() - offset);
            decoded.emplace_back(index, offset);
        }
        return q + 1;
    }

    // The attributes of a start tag, from just after its name, up to and
    // including "/>" or ">"; returns whether the element is empty.
    bool attributeList(const char *&q)
    {
        // Clearing scratch here ends the life of the previous tag's decoded values.
        attributes.clear();
        decoded.clear();
        scratch.clear();
        for (;;) {
            const char *blanks = q;
            q = skipBlanks(q);
            // The text ends inside the tag, which is reported as an element left unclosed.
            if (q >= end)
                unclosed();
            if (*q == '>') {
                ++q;
                break;
            }
            // "/>" makes an empty element; a '/' not followed by '>' is a malformed tag.
            if (*q == '/') {
                if (q + 1 >= end || q[1] != '>')
                    fail(q, QStringLiteral("marca de abertura de elemento inválida"));
                q += 2;
                finishAttributes();
                return true;
            }
            // An attribute must be set off by a blank from the name or from the previous value, so
            // `<a b="1"c="2">` fails at c.
            if (q == blanks)
                fail(q, QStringLiteral("atributo inválido: falta um espaço antes do atributo"));
            const char *n = q;
            q = name(q, QStringLiteral("atributo inválido"));
            // The value is filled in by value(), which receives the index of this entry.
            attributes.push_back({ std::string_view(n, static_cast<std::size_t>(q - n)), {} });
            q = skipBlanks(q);
            if (q >= end || *q != '=')
                fail(q, QStringLiteral("atributo inválido: falta \"=\""));
            q = skipBlanks(q + 1);
            if (q >= end || (*q != '"' && *q != '\''))
                fail(q, QStringLiteral("atributo inválido: valor sem aspas"));
            const char quote = *q;
            q = value(q + 1, quote, attributes.size() - 1);
        }
        finishAttributes();
        return false;
    }

    void finishAttributes()
    {
        // scratch is now complete, so each decoded value gets its pointer from its offset.
        for (const auto &[index, offset] : decoded)
            attributes[index].value = std::string_view(scratch.data() + offset, attributes[index].value.size());
        // Exchange files repeat one list of names from element to element:
        // the same list as the last one is known to hold no name twice.
        bool same = attributes.size() == lastNames.size();
        for (std::size_t i = 0; same && i < attributes.size(); ++i)
            same = attributes[i].name == lastNames[i];
        if (same)
            return;
        // Compares every pair of names. The error is placed at the second occurrence, which lies
        // in the tag being read.
        for (std::size_t i = 1; i < attributes.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (attributes[i].name == attributes[j].name)
                    fail(attributes[i].name.data(),
                        QStringLiteral("atributo repetido (%1)")
                            .arg(QString::fromUtf8(
                                attributes[i].name.data(), static_cast<qsizetype>(attributes[i].name.size()))));
        // Remembers this list for the shortcut above; assign copies the bytes.
        lastNames.resize(attributes.size());
        for (std::size_t i = 0; i < attributes.size(); ++i)
            lastNames[i].assign(attributes[i].name);
    }

    // "<" and a name start at q: an element and everything in it.
    void element(const char *q)
    {
        // n is just past '<'; the name must be followed by attributes, "/>" or ">".
        const char *n = q + 1;
        const char *r = name(n, QStringLiteral("marca de abertura de elemento inválida"));
        const std::string_view elementName(n, static_cast<std::size_t>(r - n));
        // attributeList moves r past the end of the tag and says whether it was "/>".
        const bool empty = attributeList(r);
        // The root has depth 1, and each level of nesting adds one.
        const int depth = static_cast<int>(open.size()) + 1;
        // The attributes and their views are good only during this call, since the next start tag
        // clears them.
        handler.startElement(depth, elementName, attributes);
        p = r;
        // An empty element gets both calls and has no content, so it needs no entry in `open`.
        if (empty) {
            handler.endElement(depth);
            return;
        }
        // Only elements with content recurse through content(), so they are the ones the limit
        // bounds.
        if (open.size() >= maxDepth)
            fail(n, QStringLiteral("elementos aninhados em mais de %1 níveis").arg(maxDepth));
        open.emplace_back(elementName);
        content();
    }

    void endTag(const char *q)
    {
        // n is just past "</". The name must equal the innermost open element, and blanks may
        // stand before '>'.
        const char *n = q + 2;
        const char *r = name(n, QStringLiteral("marca de fechamento de elemento inválida"));
        if (std::string_view(n, static_cast<std::size_t>(r - n)) != open.back())
            fail(n, QStringLiteral("marca de fechamento não corresponde à de abertura, ou elemento não fechado"));
        r = skipBlanks(r);
        if (r >= end)
            unclosed();
        if (*r != '>')
            fail(r, QStringLiteral("marca de fechamento de elemento inválida"));
        p = r + 1;
        // Passes open.size() before popping it, which is the depth this element's startElement
        // received.
        handler.endElement(static_cast<int>(open.size()));
        open.pop_back();
    }

    // Character data from p up to the next "<" or the end.
    void text(int depth)
    {
        // blank stays true as long as only the four blank bytes have been seen.
        const char *q = p;
        bool blank = true;
        for (;;) {
            while (q < end && textClass[static_cast<unsigned char>(*q)] == Plain) {
                blank = false;
                ++q;
            }
            if (q >= end)
                break;
            const auto c = static_cast<unsigned char>(*q);
            const std::uint8_t k = textClass[c];
            if (k == Blank) {
                ++q;
            } else if (k == Special) {
                // Stops on '<' and leaves p on it, so content() reads the markup next.
                if (c == '<')
                    break;
                blank = false;
                if (c == '&') {
                    reference(q, &q);
                } else { // ']'
                    // A lone ']' or "]]" is ordinary text; only "]]>" is refused.
                    if (startsWith(q, "]]>"))
                        fail(q, QStringLiteral("texto inválido: \"]]>\" fora de uma seção CDATA"));
                    ++q;
                }
            } else if (k == Control) {
                control(q);
            } else {
                blank = false;
                q = utf8(q);
            }
        }
        // Each run of text between two pieces of markup is reported once. A reference makes the
        // run count as not blank, whatever it stands for.
        if (q != p)
            handler.otherNode(depth, NodeKind::Text, blank);
        p = q;
    }

    // Everything inside the element last opened, through its end tag.
    void content()
    {
        // level is the depth of the element whose content this reads; its children run their own
        // content() calls.
        const std::size_t level = open.size();
        const int childDepth = static_cast<int>(level) + 1;
        while (open.size() >= level) {
            if (p >= end)
                unclosed();
            if (*p != '<') {
                text(childDepth);
                continue;
            }
            const char *q = p;
            if (q + 1 >= end)
                unclosed();
            if (q[1] == '/') {
                endTag(q);
                // A child's end tag is consumed by the child's own content() call, so the one seen
                // here closes this element and ends the loop.
                if (open.size() < level)
                    return;
            } else if (q[1] == '!') {
                // Inside an element "<!" can begin only a comment or CDATA; a DOCTYPE there fails
                // as unknown markup.
                if (startsWith(q, "<!--")) {
                    p = comment(q);
                    handler.otherNode(childDepth, NodeKind::Comment, false);
                } else if (startsWith(q, "<![CDATA[")) {
                    p = cdata(q);
                    handler.otherNode(childDepth, NodeKind::CData, false);
                } else {
                    fail(q + 1, QStringLiteral("marcação não reconhecida"));
                }
            } else if (q[1] == '?') {
                p = instruction(q, false);
                handler.otherNode(childDepth, NodeKind::ProcessingInstruction, false);
            } else {
                element(q);
            }
            // The hook is tried only between the nodes directly inside the root, so bytes are
            // given back at those boundaries.
            if (level == 1)
                maybeRelease();
        }
    }

    void maybeRelease()
    {
        if (!release)
            return;
        const std::size_t at = static_cast<std::size_t>(p - begin);
        // At the end of the text there is nothing left to give back for, and
        // a root left open is then placed at the text's last byte, which must
        // still be counted from a place not given back.
        if (at - releasedUpTo < releaseEvery || p == end)
            return;
        const char *from = begin + releasedUpTo;
        const char *lineStart;
        // Brings the saved line and column forward to p: reading "x\nab" moves releasedLines up by
        // one and sets the column to 2; with no LF the column keeps growing.
        releasedLines += countLineEnds(from, p, lineStart);
        releasedColumn = lineStart ? countCharacters(lineStart, p) : releasedColumn + countCharacters(from, p);
        releasedUpTo = at;
        // The hook receives a byte offset from begin; the receiver decides how much of it it can
        // give back.
        release(at);
    }

    void document()
    {
        // Either UTF-16 byte order mark is refused with its own message, since the text would
        // otherwise fail on its first byte.
        if (end - begin >= 2
            && ((static_cast<unsigned char>(begin[0]) == 0xFE && static_cast<unsigned char>(begin[1]) == 0xFF)
                || (static_cast<unsigned char>(begin[0]) == 0xFF && static_cast<unsigned char>(begin[1]) == 0xFE)))
            fail(begin, QStringLiteral("o arquivo está em UTF-16; deve estar em UTF-8"));
        // A UTF-8 byte order mark is skipped; error columns still count it, as they count from
        // begin.
        if (startsWith(p, "\xEF\xBB\xBF"))
            p += 3;
        // The declaration is looked for only here, and only when "<?xml" is followed by a blank or
        // '?'. So "<?xml-stylesheet ...?>" is read as an ordinary instruction, while "<?xml?>"
        // fails for want of a version.
        if (startsWith(p, "<?xml") && p + 5 < end && (isBlank(p[5]) || p[5] == '?'))
            p = instruction(p, true);
        // Reads the prolog, the root and the epilog; blanks between them are skipped without a
        // call to the handler.
        for (;;) {
            p = skipBlanks(p);
            if (p >= end)
                break;
            if (*p != '<')
                fail(p, QStringLiteral("texto fora do elemento raiz"));
            const char *q = p;
            if (startsWith(q, "<!--")) {
                p = comment(q);
            } else if (startsWith(q, "<?")) {
                p = instruction(q, false);
            } else if (startsWith(q, "<!DOCTYPE")) {
                // At most one document type, and only before the root.
                if (sawDoctype || sawRoot)
                    fail(q, QStringLiteral("declaração de tipo de documento inválida"));
                sawDoctype = true;
                p = doctype(q);
            } else if (startsWith(q, "<![CDATA[")) {
                fail(q, QStringLiteral("texto fora do elemento raiz"));
            } else if (q + 1 < end && q[1] == '/') {
                fail(q + 1,
                    QStringLiteral("marca de fechamento não corresponde à de abertura, ou elemento não fechado"));
            } else if (q + 1 < end && q[1] == '!') {
                fail(q + 1, QStringLiteral("marcação não reconhecida"));
            } else {
                // name() runs first so that a malformed name gets its own message before the one
                // for a second root.
                if (sawRoot) {
                    name(q + 1, QStringLiteral("marca de abertura de elemento inválida"));
                    fail(q + 1, QStringLiteral("mais de um elemento raiz"));
                }
                sawRoot = true;
                // Returns after the root's end tag; the loop then reads what follows it.
                element(q);
            }
        }
        // An empty text, or one with nothing but blanks, comments and instructions, fails here,
        // placed at its end.
        if (!sawRoot)
            fail(end, QStringLiteral("o documento não tem elemento raiz"));
    }
};

// Keeps a pointer only: the bytes must stay alive and unchanged for as long as parse() runs.
Reader::Reader(const char *data, std::size_t size, QString nameForMessages)
    : m_data(data)
    , m_size(size)
    , m_name(std::move(nameForMessages))
{
}

// An empty hook turns releasing off; maybeRelease checks for it first.
void Reader::setReleaseHook(std::function<void(std::size_t)> hook, std::size_t every)
{
    m_release = std::move(hook);
    m_releaseEvery = every;
}

void Reader::parse(Handler &handler)
{
    // p starts at begin. The State refers to this Reader's name and hook, so the Reader must live
    // through the parse.
    State s { m_data, m_data + m_size, m_data, m_name, handler, m_release, m_releaseEvery };
    s.document();
}

// Runs the full parse with a handler that ignores elements, for a caller that wants only the
// outcome: either it returns or it throws.
void Reader::check()
{
    NoHandler none;
    parse(none);
}

// --- MappedFile ----------------------------------------------------------------

MappedFile::MappedFile(const QString &path)
{
    // Every call goes through the toolkit's table, so that a test can fail
    // any one of them; the message names the file and the system's reason.
    const toolkit::FileCalls &fs = toolkit::fileCalls();
    // Builds the message from the error number given, so each caller passes errno straight after
    // the call that failed.
    const auto cannotOpen = [&](int error) {
        return Error(QStringLiteral("Não foi possível abrir o arquivo \"%1\": %2")
                         .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    };
    // O_CLOEXEC keeps the descriptor from leaking into a child process started meanwhile.
    const int fd = fs.open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        throw cannotOpen(errno);
    // Closes the descriptor on every way out, throws included. A mapping made below stays valid
    // after the close.
    struct Closing
    {
        int fd;
        ~Closing() { toolkit::fileCalls().close(fd); }
    } closing { fd };
    struct stat st
    {
    };
    if (fs.fstat(fd, &st) != 0)
        throw cannotOpen(errno);
    // Directories, pipes and devices are refused, all with EISDIR's text.
    if (!S_ISREG(st.st_mode))
        throw cannotOpen(EISDIR);
    m_size = static_cast<std::size_t>(st.st_size);
    if (m_size == 0) {
        // A zero-length file gets a non-null pointer to an empty literal; parsing it then fails
        // for lack of a root.
        m_data = "";
        return;
    }
#ifdef __linux__
    // Only a large file gains from being mapped and given back as the
    // reading goes; a small one is read whole.
    if (m_size >= releaseEvery) {
        // MAP_PRIVATE with read-only protection: the reader only reads, and changes others make to
        // the file are not meant to reach it.
        void *map = fs.mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            // Tells the kernel the pages will be read in order, so it can read ahead and drop them
            // early.
            madvise(map, m_size, MADV_SEQUENTIAL);
            m_data = static_cast<const char *>(map);
            return;
        }
    }
#endif
    // No mapping here: the whole file read at once.
    m_copy.resize(static_cast<qsizetype>(m_size));
    std::size_t got = 0;
    while (got < m_size) {
        const ssize_t n = fs.read(fd, m_copy.data() + got, m_size - got);
        // A read cut short by a signal is retried, not reported.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw cannotOpen(errno);
        if (n == 0)
            break; // shorter than it was a moment ago: what is there is the file
        got += static_cast<std::size_t>(n);
    }
    // Keeps only what was read, and if the file grew meanwhile it keeps no more than the size
    // fstat gave.
    m_copy.truncate(static_cast<qsizetype>(got));
    m_data = m_copy.constData();
    m_size = got;
}

MappedFile::~MappedFile()
{
#ifdef __linux__
    // A null m_copy means the data was mapped. Only the pages from m_released on are unmapped
    // here, because release() already gave back the ones before it.
    if (m_copy.isNull() && m_size > 0) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t from = m_released / page * page;
        munmap(const_cast<char *>(m_data) + from, m_size - from);
    }
#endif
}

void MappedFile::release([[maybe_unused]] std::size_t upTo)
{
#ifdef __linux__
    if (!m_copy.isNull() || m_size == 0)
        return;
    // Rounds both ends down to whole pages, so the page holding upTo stays mapped: the reader
    // still counts lines from that offset. With 4096-byte pages, upTo 10000 unmaps [0, 8192), and
    // a later upTo 20000 unmaps [8192, 16384).
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t from = m_released / page * page;
    const std::size_t to = std::min(upTo, m_size) / page * page;
    // Less than a page of new progress unmaps nothing, and m_released stays page-aligned.
    if (to > from) {
        munmap(const_cast<char *>(m_data) + from, to - from);
        m_released = to;
    }
#endif
}

Reader MappedFile::reader(const QString &nameForMessages)
{
    // The Reader points into this file's bytes and its hook captures this, so it must not outlive
    // the MappedFile.
    Reader r(m_data, m_size, nameForMessages);
    r.setReleaseHook([this](std::size_t upTo) { release(upTo); }, releaseEvery);
    return r;
}

} // namespace toolkit::xml
