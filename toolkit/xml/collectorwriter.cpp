#include "collectorwriter.h"

#include "toolkit/core/atomicfile.h"
#include "toolkit/core/error.h"
#include "toolkit/core/hugepages.h"
#include "toolkit/xml/utf8.h"

#include <algorithm>
#include <numeric>

namespace toolkit::xml {

namespace {

constexpr std::string_view declaration = "<?xml version=\"1.0\"?>\r\n";
constexpr std::string_view desktopDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The handheld's XML document keeps an element's attributes in a
// list sorted by name, shorter names first, equal lengths by code; its
// writer emits them in that order, so the file's order does not depend on
// the order in which the program sets them.
bool attributeNameLess(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

void appendEscapedAscii(std::string &out, char c)
{
    switch (c) {
    case '&':
        out += "&amp;";
        break;
    case '<':
        out += "&lt;";
        break;
    case '"':
        out += "&quot;";
        break;
    case '\t':
        out += "&#x9;";
        break;
    case '\n':
        out += "&#xA;";
        break;
    case '\r':
        out += "&#xD;";
        break;
    default:
        out += c;
        break;
    }
}

// UTF-16 to escaped UTF-8 in one pass; a lone surrogate becomes U+FFFD, as
// Qt's own conversion makes it.
void appendEscaped(std::string &out, QStringView value)
{
    const char16_t *p = value.utf16();
    const char16_t *end = p + value.size();
    while (p != end) {
        char16_t c = *p++;
        if (c < 0x80) {
            appendEscapedAscii(out, static_cast<char>(c));
        } else if (c >= 0xD800 && c < 0xDC00 && p != end && *p >= 0xDC00 && *p < 0xE000) {
            char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(*p++) - 0xDC00);
            appendUtf8(out, cp);
        } else if (c >= 0xD800 && c < 0xE000) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, c);
        }
    }
}

bool needsEscape(char c)
{
    return c == '&' || c == '<' || c == '"' || c == '\t' || c == '\n' || c == '\r';
}

void appendEscaped(std::string &out, std::string_view utf8)
{
    // Values rarely hold a character to escape: copy the runs between them whole.
    const char *p = utf8.data();
    const char *end = p + utf8.size();
    while (p != end) {
        const char *run = p;
        while (p != end && !needsEscape(*p))
            ++p;
        out.append(run, static_cast<std::size_t>(p - run));
        if (p != end)
            appendEscapedAscii(out, *p++);
    }
}

} // namespace

QList<QByteArray> collectorAttributeOrder(const QList<QByteArray> &names)
{
    QList<QByteArray> sorted = names;
    std::stable_sort(sorted.begin(), sorted.end(), attributeNameLess);
    return sorted;
}

CollectorWriter::CollectorWriter(
    QByteArray rootName, QByteArray elementName, const QList<QByteArray> &attributeNames, Layout layout)
    : m_root(std::move(rootName))
    , m_element(std::move(elementName))
    , m_names(attributeNames.begin(), attributeNames.end())
    , m_sorted(m_names.size())
    , m_values(m_names.size())
    , m_set(m_names.size(), 0)
    , m_layout(layout)
{
    std::iota(m_sorted.begin(), m_sorted.end(), 0);
    if (m_layout == Layout::Collector)
        std::stable_sort(m_sorted.begin(), m_sorted.end(),
            [this](int a, int b) { return attributeNameLess(m_names[a], m_names[b]); });
    m_out.append(m_layout == Layout::Collector ? declaration : desktopDeclaration);
    m_out += '<';
    m_out.append(m_root.constData(), static_cast<std::size_t>(m_root.size()));
    // The root's '>' or '/>' follows once it is known whether an element comes.
}

void CollectorWriter::reserve(std::size_t elements)
{
    std::size_t perElement = 2 + 2 + 1 + static_cast<std::size_t>(m_element.size()) + 2;
    // A name, '=""', a blank and some ten bytes of value per attribute.
    for (const QByteArray &name : m_names)
        perElement += static_cast<std::size_t>(name.size()) + 4 + 10;
    m_out.reserve(m_out.size() + elements * perElement + 64);
    toolkit::adviseHugePages(m_out.data(), m_out.capacity());
}

void CollectorWriter::checkIndex(int index) const
{
    if (m_finished)
        throw Error(QStringLiteral("CollectorWriter: attribute set after finish()"));
    if (index < 0 || static_cast<std::size_t>(index) >= m_names.size())
        throw Error(QStringLiteral("CollectorWriter: no attribute number %1").arg(index));
}

void CollectorWriter::setAttribute(int index, QStringView value)
{
    checkIndex(index);
    std::string &v = m_values[index];
    v.clear();
    appendEscaped(v, value);
    m_set[index] = 1;
}

void CollectorWriter::setAttributeUtf8(int index, std::string_view value)
{
    checkIndex(index);
    std::string &v = m_values[index];
    v.clear();
    appendEscaped(v, value);
    m_set[index] = 1;
}

void CollectorWriter::endElement()
{
    if (m_finished)
        throw Error(QStringLiteral("CollectorWriter: element ended after finish()"));
    if (m_elements == 0)
        m_out += '>';
    m_out.append(m_layout == Layout::Collector ? "\r\n  <" : "<");
    m_out.append(m_element.constData(), static_cast<std::size_t>(m_element.size()));
    for (int i : m_sorted) {
        // An attribute never set is absent, as it is from a DOM element.
        if (!m_set[i])
            continue;
        const QByteArray &name = m_names[i];
        m_out += ' ';
        m_out.append(name.constData(), static_cast<std::size_t>(name.size()));
        m_out.append("=\"");
        m_out.append(m_values[i]);
        m_out += '"';
        m_set[i] = 0;
    }
    m_out.append("/>");
    ++m_elements;
}

const std::string &CollectorWriter::finish()
{
    if (m_finished)
        return m_out;
    const char *lineEnd = m_layout == Layout::Collector ? "\r\n" : "\n";
    if (m_elements == 0) {
        m_out.append("/>");
    } else {
        if (m_layout == Layout::Collector)
            m_out.append(lineEnd);
        m_out.append("</");
        m_out.append(m_root.constData(), static_cast<std::size_t>(m_root.size()));
        m_out.append(">");
    }
    m_out.append(lineEnd);
    m_finished = true;
    return m_out;
}

void writeFileAtomically(const QString &path, std::string_view bytes)
{
    toolkit::writeFileAtomically(path, bytes);
}

} // namespace toolkit::xml
