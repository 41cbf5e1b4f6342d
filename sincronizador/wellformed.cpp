#include "wellformed.h"

#include <cstdint>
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
        while (i < n && !isSpace(p[i]) && p[i] != '>' && p[i] != '/')
            character();
        names.clear();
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
            while (i < n && !isSpace(p[i]) && p[i] != '=' && p[i] != '>' && p[i] != '/')
                character();
            const std::string_view name(reinterpret_cast<const char *>(p + nameStart), i - nameStart);
            for (const std::string_view seen : names)
                if (seen == name)
                    return fail(nameStart, "atributo repetido");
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
