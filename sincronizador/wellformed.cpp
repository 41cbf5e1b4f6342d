#include "wellformed.h"

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <vector>

namespace sincronizador {

namespace {

// XML's Char production.
bool isXmlChar(std::uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

// Bytes that end a run of plain ASCII text: markup, references, control
// characters and the start of a multi-byte character; in a value also its quotes.
struct Stops
{
    bool text[256] = {};
    bool value[256] = {};
    constexpr Stops()
    {
        for (int c = 0; c < 256; ++c) {
            const bool control = c < 0x20 && c != 0x9 && c != 0xA && c != 0xD;
            text[c] = control || c >= 0x80 || c == '<' || c == '&';
            value[c] = text[c] || c == '"' || c == '\'';
        }
    }
};
constexpr Stops stops;

// The first byte at or after i that is a stop of `table` (n when none):
// sixteen plain bytes at a time where the machine allows.
std::size_t skipPlain(const unsigned char *p, std::size_t i, std::size_t n, const bool (&table)[256])
{
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i dq = _mm_set1_epi8('"');
    const __m128i sq = _mm_set1_epi8('\'');
    while (i + 16 <= n) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        // Signed: bytes of 0x80 and above are negative, so below 0x20 as well.
        __m128i hit = _mm_cmplt_epi8(b, space);
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(b, lt));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(b, amp));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(b, dq));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(b, sq));
        const int mask = _mm_movemask_epi8(hit);
        if (mask == 0) {
            i += 16;
            continue;
        }
        // A candidate; the table decides (tab, line breaks, quotes in text are plain).
        i += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        if (table[p[i]])
            return i;
        ++i;
    }
#endif
    while (i < n && !table[p[i]])
        ++i;
    return i;
}

class Scanner
{
public:
    explicit Scanner(std::string_view text)
        : p(reinterpret_cast<const unsigned char *>(text.data()))
        , n(text.size())
    {
    }

    std::optional<Malformation> run()
    {
        while (i < n && !fault) {
            // Plain text runs in one step; the exchange files are mostly markup and ASCII.
            i = skipPlain(p, i, n, stops.text);
            if (i >= n)
                break;
            const unsigned char c = p[i];
            if (c == '<')
                markup();
            else if (c == '&')
                reference();
            else
                character();
        }
        return fault;
    }

private:
    void fail(std::size_t at, const char *what)
    {
        if (!fault)
            fault = Malformation { at, QString::fromUtf8(what) };
        i = n;
    }

    // One character of text, checked as UTF-8 and as an XML character.
    void character()
    {
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD)
                return fail(i, "caractere de controle");
            ++i;
            return;
        }
        std::uint32_t cp = 0;
        std::size_t len = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            len = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            len = 4;
        } else {
            return fail(i, "bytes que não são UTF-8");
        }
        if (i + len > n)
            return fail(i, "bytes que não são UTF-8");
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return fail(i, "bytes que não são UTF-8");
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms and surrogates are no UTF-8 either.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return fail(i, "bytes que não são UTF-8");
        if (!isXmlChar(cp))
            return fail(i, "caractere que o XML não admite");
        i += len;
    }

    // "&...;": the five predefined entities or a character reference to an XML character.
    void reference()
    {
        const std::size_t at = i;
        std::size_t end = i + 1;
        while (end < n && end - at <= 12 && p[end] != ';')
            ++end;
        if (end >= n || p[end] != ';')
            return fail(at, "\"&\" fora de uma referência");
        const std::string_view name(reinterpret_cast<const char *>(p + at + 1), end - at - 1);
        if (name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot") {
            i = end + 1;
            return;
        }
        if (name.size() >= 2 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            std::uint32_t cp = 0;
            bool ok = !digits.empty();
            for (const char d : digits) {
                int v = -1;
                if (d >= '0' && d <= '9')
                    v = d - '0';
                else if (hex && d >= 'a' && d <= 'f')
                    v = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F')
                    v = d - 'A' + 10;
                if (v < 0 || cp > 0x10FFFF) {
                    ok = false;
                    break;
                }
                cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
            }
            if (!ok || !isXmlChar(cp))
                return fail(at, "referência a um caractere que o XML não admite");
            i = end + 1;
            return;
        }
        fail(at, "referência a uma entidade não declarada");
    }

    bool startsWith(const char *s) const
    {
        const std::size_t len = std::strlen(s);
        return i + len <= n && std::memcmp(p + i, s, len) == 0;
    }

    // Skips to just past `close`, checking the characters on the way.
    void skipPast(const char *close)
    {
        const std::size_t len = std::strlen(close);
        while (i < n && !fault) {
            if (i + len <= n && std::memcmp(p + i, close, len) == 0) {
                i += len;
                return;
            }
            character();
        }
    }

    static bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    void markup()
    {
        if (startsWith("<!--"))
            return (i += 4, skipPast("-->"));
        if (startsWith("<![CDATA["))
            return (i += 9, skipPast("]]>"));
        if (startsWith("<?"))
            return (i += 2, skipPast("?>"));
        if (startsWith("<!"))
            return fail(i, "declaração de tipo de documento");
        ++i;
        if (i < n && p[i] == '/')
            return skipPast(">");
        // A start tag: its name, then name="value" pairs.
        while (i < n && !isSpace(p[i]) && p[i] != '>' && p[i] != '/') {
            if (p[i] < 0x80 && p[i] >= 0x20)
                ++i;
            else
                character();
        }
        names.clear();
        seenMask[0] = seenMask[1] = seenMask[2] = seenMask[3] = 0;
        for (;;) {
            while (i < n && isSpace(p[i]))
                ++i;
            if (i >= n || fault)
                return;
            if (p[i] == '>') {
                ++i;
                return;
            }
            if (p[i] == '/')
                return skipPast(">");
            const std::size_t nameStart = i;
            while (i < n && !isSpace(p[i]) && p[i] != '=' && p[i] != '>' && p[i] != '/') {
                if (p[i] < 0x80 && p[i] >= 0x20)
                    ++i;
                else
                    character();
            }
            const std::string_view name(reinterpret_cast<const char *>(p + nameStart), i - nameStart);
            // A mask of the names seen in this tag spares the comparisons
            // for all but the few names that share a bit.
            const std::size_t bit = name.empty()
                ? 0
                : (name.size() * 31 + static_cast<unsigned char>(name.front()) * 7
                      + static_cast<unsigned char>(name.back()) * 3 + static_cast<unsigned char>(name[name.size() / 2]))
                    % 256;
            if (seenMask[bit / 64] & (std::uint64_t(1) << (bit % 64))) {
                for (const std::string_view seen : names)
                    if (seen == name)
                        return fail(nameStart, "atributo repetido");
            }
            seenMask[bit / 64] |= std::uint64_t(1) << (bit % 64);
            names.push_back(name);
            while (i < n && isSpace(p[i]))
                ++i;
            if (i >= n || p[i] != '=')
                return; // the parser says what is wrong
            ++i;
            while (i < n && isSpace(p[i]))
                ++i;
            if (i >= n || (p[i] != '"' && p[i] != '\''))
                return;
            const unsigned char quote = p[i++];
            while (i < n && !fault && p[i] != quote) {
                if (!stops.value[p[i]]) {
                    i = skipPlain(p, i, n, stops.value);
                    continue;
                }
                if (p[i] == '<')
                    return fail(i, "\"<\" no valor de um atributo");
                if (p[i] == '&')
                    reference();
                else
                    character();
            }
            if (i >= n)
                return;
            ++i;
        }
    }

    const unsigned char *p;
    std::size_t n;
    std::size_t i = 0;
    std::vector<std::string_view> names;
    std::uint64_t seenMask[4] = {};
    std::optional<Malformation> fault;
};

} // namespace

std::optional<Malformation> findMalformation(std::string_view text)
{
    // A byte-order mark is no character of the text.
    if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) {
        std::optional<Malformation> m = Scanner(text.substr(3)).run();
        if (m)
            m->offset += 3;
        return m;
    }
    return Scanner(text).run();
}

} // namespace sincronizador
