// The shared single-pass reader of exchange files, on its own. Whatever the
// bytes, it either refuses them with its error for the user, naming a line
// and a column that are in the text, or hands over elements that nest, one
// root, names that are names and values that are well-formed UTF-8 of
// characters XML allows. Checking alone refuses the same texts with the same
// message; a second read, one that gives the text back behind it as it goes
// (the mapped file unmaps those pages), sees the same.

#include "fuzz.h"

#include "toolkit/xml/reader.h"

#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace {

using toolkit::xml::NodeKind;
using toolkit::xml::ReadAttribute;

struct Event
{
    enum Kind { Start, End, Other } kind;
    int depth;
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    NodeKind node = NodeKind::Text;
    bool blank = false;
    bool operator==(const Event &) const = default;
};

bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

bool isText(std::string_view utf8)
{
    if (!QUtf8StringView(utf8).isValidUtf8())
        return false;
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    for (const char32_t c : text.toUcs4())
        if (!isXmlChar(c))
            return false;
    return true;
}

// No more than the reader can be held to: a name is text that holds none of
// the characters that end one and does not start as a number does.
bool isName(std::string_view name)
{
    return !name.empty() && isText(name) && name.find_first_of(" \t\r\n<>/=\"'&;") == std::string_view::npos
        && std::strchr("0123456789-.", name.front()) == nullptr;
}

class Record final : public toolkit::xml::Reader::Handler
{
public:
    void startElement(int depth, std::string_view name, std::span<const ReadAttribute> attributes) override
    {
        if (depth != m_open + 1)
            fuzz::finding("an element's depth is not one below the element it is in");
        if (depth == 1 && ++m_roots > 1)
            fuzz::finding("a second root element");
        if (!isName(name))
            fuzz::finding("an element name that is no name");
        Event e { Event::Start, depth, std::string(name), {} };
        for (const ReadAttribute &a : attributes) {
            if (!isName(a.name))
                fuzz::finding("an attribute name that is no name");
            if (!isText(a.value))
                fuzz::finding("an attribute value that is not UTF-8 of characters XML allows");
            for (const auto &before : e.attributes)
                if (before.first == a.name)
                    fuzz::finding("an attribute handed over twice");
            e.attributes.emplace_back(a.name, a.value);
        }
        ++m_open;
        events.push_back(std::move(e));
    }

    void endElement(int depth) override
    {
        if (depth != m_open)
            fuzz::finding("an element ends at another depth than it started");
        --m_open;
        events.push_back({ Event::End, depth, {}, {} });
    }

    void otherNode(int depth, NodeKind kind, bool blank) override
    {
        if (depth < 2 || depth != m_open + 1)
            fuzz::finding("a node outside the root or at another depth than its element's children");
        if (blank && kind != NodeKind::Text)
            fuzz::finding("a blank node that is not text");
        events.push_back({ Event::Other, depth, {}, {}, kind, blank });
    }

    // After a read the reader accepted.
    void checkWhole() const
    {
        if (m_roots != 1 || m_open != 0)
            fuzz::finding("an accepted text without one whole root element");
    }

    std::vector<Event> events;

private:
    int m_open = 0;
    int m_roots = 0;
};

// The reader's error, or nothing when it accepts the text.
template <typename F> std::optional<QString> errorOf(F &&read)
{
    std::optional<QString> error;
    if (fuzz::refused([&] {
            try {
                read();
            } catch (const toolkit::Error &e) {
                error = e.message();
                throw;
            }
        }))
        return error;
    return std::nullopt;
}

// The message names the file and a place in the text: a line it has, and a
// column no further than one past that line's end.
void checkMessage(const QString &message, std::string_view text)
{
    static const QRegularExpression form(
        QStringLiteral("^O arquivo \"f\\.xml\" não é um XML válido \\(linha (\\d+), coluna (\\d+)\\): .+$"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = form.match(message);
    if (!m.hasMatch())
        fuzz::finding("an error without the reader's message");
    const long line = m.captured(1).toLong();
    const long column = m.captured(2).toLong();
    std::size_t start = 0;
    for (long l = 1; l < line; ++l) {
        start = text.find('\n', start);
        if (start == std::string_view::npos)
            fuzz::finding("an error on a line past the text's last");
        ++start;
    }
    const std::size_t lineEnd = std::min(text.find('\n', start), text.size());
    if (line < 1 || column < 1 || static_cast<std::size_t>(column) > lineEnd - start + 1)
        fuzz::finding("an error at a column the line does not have");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const QString name = QStringLiteral("f.xml");

    Record first;
    const std::optional<QString> error = errorOf([&] { toolkit::xml::Reader(text.data(), size, name).parse(first); });
    if (error)
        checkMessage(*error, text);
    else
        first.checkWhole();

    if (errorOf([&] { toolkit::xml::Reader(text.data(), size, name).check(); }) != error)
        fuzz::finding("checking alone and reading disagree");

    // Again over a copy whose bytes are made unreadable as soon as they are
    // given back, after every child of the root.
    const auto copy = std::make_unique<char[]>(size + 1);
    std::memcpy(copy.get(), text.data(), size);
    std::size_t released = 0;
    toolkit::xml::Reader again(copy.get(), size, name);
    again.setReleaseHook(
        [&](std::size_t upTo) {
            if (upTo < released || upTo > size)
                fuzz::finding("a release before the last one or past the text");
            std::memset(copy.get() + released, 0xFF, upTo - released);
            ASAN_POISON_MEMORY_REGION(copy.get(), upTo);
            released = upTo;
        },
        1);
    Record second;
    const std::optional<QString> againError = errorOf([&] { again.parse(second); });
    ASAN_UNPOISON_MEMORY_REGION(copy.get(), size + 1);
    if (againError != error || second.events != first.events)
        fuzz::finding("a second read, giving the text back as it goes, sees another text");
    return 0;
}
