#include "collectorwriter.h"

#include "toolkit/core/atomicfile.h"
#include "toolkit/core/error.h"
#include "toolkit/core/hugepages.h"
#include "toolkit/xml/utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <numeric>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace toolkit::xml {

namespace {

constexpr std::string_view declaration = "<?xml version=\"1.0\"?>\r\n";
constexpr std::string_view desktopDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The most bytes one UTF-16 unit or one UTF-8 byte of a value can become:
// "&quot;". A surrogate pair (two units) becomes four bytes, a lone one three.
constexpr std::size_t maxEscapedPerUnit = 6;
// The vector loops store a whole block past the part they keep, and an
// element's pieces are copied 32 bytes at a time: the buffers keep this much
// room after what they hold.
constexpr std::size_t storeSlack = 32;

// A piece of an element: short ones, nearly all, by one fixed-size copy
// (both sides have storeSlack bytes of room after the piece).
inline char *copyPiece(char *o, const char *from, std::size_t size)
{
    if (size <= storeSlack)
        std::memcpy(o, from, storeSlack);
    else
        std::memcpy(o, from, size);
    return o + size;
}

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

// The escape of each ASCII character, empty for those written as they are.
struct Escapes
{
    std::array<std::string_view, 128> text {};
    constexpr Escapes()
    {
        text['&'] = "&amp;";
        text['<'] = "&lt;";
        text['"'] = "&quot;";
        text['\t'] = "&#x9;";
        text['\n'] = "&#xA;";
        text['\r'] = "&#xD;";
    }
};
constexpr Escapes escapes;

// One ASCII character, escaped where it must be.
inline char *putAscii(char *o, unsigned char c)
{
    const std::string_view e = escapes.text[c];
    if (e.empty()) {
        *o = static_cast<char>(c);
        return o + 1;
    }
    std::memcpy(o, e.data(), e.size());
    return o + e.size();
}

#ifdef __SSE2__
// Lanes that hold one of the six characters to escape, in bytes or in
// UTF-16 units.
template <int LaneBytes> inline __m128i specialLanes(__m128i v)
{
    const auto is = [v](char c) {
        if constexpr (LaneBytes == 1)
            return _mm_cmpeq_epi8(v, _mm_set1_epi8(c));
        else
            return _mm_cmpeq_epi16(v, _mm_set1_epi16(c));
    };
    return _mm_or_si128(_mm_or_si128(_mm_or_si128(is('&'), is('<')), _mm_or_si128(is('"'), is('\t'))),
        _mm_or_si128(is('\n'), is('\r')));
}

// Steps both pointers over the plain lanes of a block of sixteen bytes, given
// the mask of the lanes that are not plain: over all of them, and true, when
// there is none; else over those before the first.
template <class Unit> inline bool stepOverPlain(char *&o, const Unit *&p, int mask)
{
    constexpr int lanes = 16 / sizeof(Unit);
    const int plain = mask == 0 ? lanes : __builtin_ctz(static_cast<unsigned>(mask)) / int(sizeof(Unit));
    o += plain;
    p += plain;
    return mask == 0;
}
#endif

// UTF-16 to escaped UTF-8. Runs of plain ASCII, most of every value, go
// eight units at a time; a lone surrogate becomes U+FFFD, as Qt's own
// conversion makes it. `o` has room for maxEscapedPerUnit bytes per unit
// and storeSlack more.
char *escapeUtf16(char *o, const char16_t *p, const char16_t *end)
{
    while (p != end) {
#ifdef __SSE2__
        while (end - p >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128i ascii
                = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), _mm_setzero_si128());
            const __m128i stop = _mm_or_si128(_mm_andnot_si128(ascii, _mm_set1_epi16(-1)), specialLanes<2>(v));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(v, v));
            if (!stepOverPlain(o, p, _mm_movemask_epi8(stop)))
                break;
        }
        if (p == end)
            break;
#endif
        const char16_t c = *p++;
        if (c < 0x80) {
            o = putAscii(o, static_cast<unsigned char>(c));
        } else if (c >= 0xD800 && c < 0xE000) {
            if (c < 0xDC00 && p != end && *p >= 0xDC00 && *p < 0xE000) {
                const char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(*p++) - 0xDC00);
                o = putUtf8(o, cp);
            } else {
                o = putUtf8(o, 0xFFFD);
            }
        } else {
            o = putUtf8(o, c);
        }
    }
    return o;
}

// UTF-8 copied with the six escapes, sixteen bytes at a time between them.
char *escapeUtf8(char *o, const char *p, const char *end)
{
    while (p != end) {
#ifdef __SSE2__
        while (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
            if (!stepOverPlain(o, p, _mm_movemask_epi8(specialLanes<1>(v))))
                break;
        }
        if (p == end)
            break;
#endif
        const unsigned char c = static_cast<unsigned char>(*p++);
        if (c < 0x80)
            o = putAscii(o, c);
        else
            *o++ = static_cast<char>(c);
    }
    return o;
}

} // namespace

QList<QByteArray> collectorAttributeOrder(const QList<QByteArray> &names)
{
    QList<QByteArray> sorted = names;
    std::stable_sort(sorted.begin(), sorted.end(), attributeNameLess);
    return sorted;
}

CollectorWriter::CollectorWriter(const QString &path, QByteArray rootName, QByteArray elementName,
    const QList<QByteArray> &attributeNames, Layout layout)
    : CollectorWriter(std::move(rootName), std::move(elementName), attributeNames, layout)
{
    auto file = std::make_unique<toolkit::AtomicFile>(path);
    if (!file->open())
        throw Error(file->errorString());
    // The chunk is one huge page: the kernel faults it in at once, and it is
    // filled and written again and again instead of a fresh buffer the size
    // of the file, whose every new page costs a fault and the kernel's zeroing.
    m_ownChunk.reset(static_cast<char *>(std::aligned_alloc(chunkSize, chunkSize)));
    if (!m_ownChunk)
        throw std::bad_alloc();
    toolkit::adviseHugePages(m_ownChunk.get(), chunkSize);
    // The declaration and the root's start, put in m_out by the other
    // constructor, move to the chunk.
    const std::size_t start = static_cast<std::size_t>(m_pos - m_chunk);
    std::memcpy(m_ownChunk.get(), m_chunk, start);
    m_out = std::string();
    m_chunk = m_ownChunk.get();
    m_pos = m_chunk + start;
    m_end = m_chunk + chunkSize;
    m_file = std::move(file);
}

CollectorWriter::CollectorWriter(
    QByteArray rootName, QByteArray elementName, const QList<QByteArray> &attributeNames, Layout layout)
    : m_root(std::move(rootName))
    , m_element(std::move(elementName))
    , m_names(attributeNames.begin(), attributeNames.end())
    , m_sorted(m_names.size())
    , m_values(m_names.size())
    , m_layout(layout)
{
    std::iota(m_sorted.begin(), m_sorted.end(), 0);
    if (m_layout == Layout::Collector)
        std::stable_sort(m_sorted.begin(), m_sorted.end(),
            [this](int a, int b) { return attributeNameLess(m_names[a], m_names[b]); });
    // All the fixed pieces in one buffer with room after the last.
    const auto addPiece = [this](const std::string &piece) {
        m_pieces.push_back({ m_pieceBytes.size(), piece.size() });
        m_pieceBytes += piece;
    };
    addPiece((m_layout == Layout::Collector ? "\r\n  <" : "<") + m_element.toStdString());
    for (const QByteArray &name : m_names)
        addPiece(' ' + name.toStdString() + "=\"");
    m_pieceBytes.append(storeSlack, '\0');

    // Until there is a file to write, the output is m_out, grown as needed.
    const std::string_view decl = m_layout == Layout::Collector ? declaration : desktopDeclaration;
    m_out.resize(4096);
    m_chunk = m_out.data();
    m_pos = m_chunk;
    m_end = m_chunk + m_out.size();
    put(decl.data(), decl.size());
    put("<", 1);
    put(m_root.constData(), static_cast<std::size_t>(m_root.size()));
    // The root's '>' or '/>' follows once it is known whether an element comes.
}

// An AtomicFile not committed removes its temporary.
CollectorWriter::~CollectorWriter() = default;

void CollectorWriter::reserve(std::size_t elements)
{
    if (m_file)
        return;
    // "/>", the fixed pieces, and per attribute its closing quote and some
    // ten bytes of value.
    std::size_t perElement = 2 + m_names.size() * 11;
    for (const Piece &piece : m_pieces)
        perElement += piece.size;
    const std::size_t used = static_cast<std::size_t>(m_pos - m_chunk);
    const std::size_t wanted = used + elements * perElement + 64;
    if (wanted <= m_out.size())
        return;
    m_out.resize(wanted);
    toolkit::adviseHugePages(m_out.data(), m_out.size());
    m_chunk = m_out.data();
    m_pos = m_chunk + used;
    m_end = m_chunk + m_out.size();
}

// --- the output ---------------------------------------------------------------

void CollectorWriter::drain(std::size_t needed)
{
    const std::size_t used = static_cast<std::size_t>(m_pos - m_chunk);
    if (m_file) {
        if (used > 0 && !m_file->write(m_chunk, used))
            throw Error(m_file->errorString());
        m_pos = m_chunk;
        return;
    }
    m_out.resize(std::max(m_out.size() * 2, used + needed));
    m_chunk = m_out.data();
    m_pos = m_chunk + used;
    m_end = m_chunk + m_out.size();
}

// Room for size bytes at once; size is at most a chunk.
char *CollectorWriter::room(std::size_t size)
{
    if (static_cast<std::size_t>(m_end - m_pos) < size)
        drain(size);
    return m_pos;
}

void CollectorWriter::put(const char *data, std::size_t size)
{
    while (size > static_cast<std::size_t>(m_end - m_pos)) {
        const std::size_t part = static_cast<std::size_t>(m_end - m_pos);
        std::memcpy(m_pos, data, part);
        m_pos += part;
        data += part;
        size -= part;
        drain(size);
    }
    std::memcpy(m_pos, data, size);
    m_pos += size;
}

// --- values -------------------------------------------------------------------

inline char *CollectorWriter::valueRoom(std::size_t size)
{
    if (m_finished)
        throw Error(QStringLiteral("CollectorWriter: attribute set after the document ended"));
    const std::size_t needed = m_scratchUsed + size + storeSlack;
    if (m_scratch.size() < needed) [[unlikely]]
        m_scratch.resize(std::max(needed, m_scratch.size() * 2));
    return m_scratch.data() + m_scratchUsed;
}

inline void CollectorWriter::endValue(int index, char *end)
{
    Value &v = m_values[static_cast<std::size_t>(index)];
    v.offset = m_scratchUsed;
    v.size = static_cast<std::size_t>(end - (m_scratch.data() + m_scratchUsed));
    v.set = true;
    m_scratchUsed += v.size;
}

inline void CollectorWriter::checkIndex(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_names.size())
        throw Error(QStringLiteral("CollectorWriter: no attribute number %1").arg(index));
}

void CollectorWriter::setAttributeUtf16(int index, std::u16string_view value)
{
    checkIndex(index);
    char *o = valueRoom(value.size() * maxEscapedPerUnit);
    endValue(index, escapeUtf16(o, value.data(), value.data() + value.size()));
}

void CollectorWriter::setAttributeUtf8(int index, std::string_view value)
{
    checkIndex(index);
    char *o = valueRoom(value.size() * maxEscapedPerUnit);
    endValue(index, escapeUtf8(o, value.data(), value.data() + value.size()));
}

void CollectorWriter::setAttributeInteger(int index, long long value)
{
    checkIndex(index);
    char *o = valueRoom(24);
    endValue(index, std::to_chars(o, o + 24, value).ptr);
}

void CollectorWriter::endElement()
{
    if (m_finished)
        throw Error(QStringLiteral("CollectorWriter: element ended after the document ended"));
    const Piece opening = m_pieces[0];
    std::size_t size = (m_elements == 0 ? 1 : 0) + opening.size + 2;
    for (std::size_t i = 0; i < m_values.size(); ++i)
        if (m_values[i].set)
            size += m_pieces[i + 1].size + m_values[i].size + 1;

    const char *pieces = m_pieceBytes.data();
    const char *values = m_scratch.data();
    if (size + storeSlack <= chunkSize) {
        // The usual case: the whole element in the room left, without a
        // check per piece.
        char *o = room(size + storeSlack);
        if (m_elements == 0)
            *o++ = '>';
        o = copyPiece(o, pieces + opening.offset, opening.size);
        for (int i : m_sorted) {
            // An attribute never set is absent, as it is from a DOM element.
            Value &v = m_values[static_cast<std::size_t>(i)];
            if (!v.set)
                continue;
            const Piece name = m_pieces[static_cast<std::size_t>(i) + 1];
            o = copyPiece(o, pieces + name.offset, name.size);
            o = copyPiece(o, values + v.offset, v.size);
            *o++ = '"';
            v.set = false;
        }
        *o++ = '/';
        *o++ = '>';
        m_pos = o;
    } else {
        if (m_elements == 0)
            put(">", 1);
        put(pieces + opening.offset, opening.size);
        for (int i : m_sorted) {
            Value &v = m_values[static_cast<std::size_t>(i)];
            if (!v.set)
                continue;
            const Piece name = m_pieces[static_cast<std::size_t>(i) + 1];
            put(pieces + name.offset, name.size);
            put(values + v.offset, v.size);
            put("\"", 1);
            v.set = false;
        }
        put("/>", 2);
    }
    m_scratchUsed = 0;
    ++m_elements;
}

// --- the end --------------------------------------------------------------------

void CollectorWriter::closeDocument()
{
    const std::string_view lineEnd = m_layout == Layout::Collector ? "\r\n" : "\n";
    if (m_elements == 0) {
        put("/>", 2);
    } else {
        if (m_layout == Layout::Collector)
            put(lineEnd.data(), lineEnd.size());
        put("</", 2);
        put(m_root.constData(), static_cast<std::size_t>(m_root.size()));
        put(">", 1);
    }
    put(lineEnd.data(), lineEnd.size());
    m_finished = true;
}

const std::string &CollectorWriter::finish()
{
    if (m_file)
        throw Error(QStringLiteral("CollectorWriter: a writer into a file ends by commit()"));
    if (m_finished)
        return m_out;
    closeDocument();
    m_out.resize(static_cast<std::size_t>(m_pos - m_chunk));
    m_chunk = m_pos = m_end = nullptr;
    return m_out;
}

void CollectorWriter::commit()
{
    if (!m_file)
        throw Error(QStringLiteral("CollectorWriter: a writer into memory ends by finish()"));
    if (m_finished)
        throw Error(QStringLiteral("CollectorWriter: the document has ended already"));
    closeDocument();
    drain(0);
    if (!m_file->commit())
        throw Error(m_file->errorString());
}

// --- numbers --------------------------------------------------------------------

NumberTexts::NumberTexts(Format format)
    : m_format(format)
    , m_slots(4096)
{
}

std::string_view NumberTexts::operator()(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    Slot &slot = m_slots[static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 52)];
    if (slot.size != 0 && slot.bits == bits)
        return { slot.text, slot.size };
    m_text.clear();
    m_format(m_text, value);
    if (m_text.empty() || m_text.size() > sizeof slot.text)
        return m_text;
    slot.bits = bits;
    slot.size = static_cast<std::uint8_t>(m_text.size());
    std::memcpy(slot.text, m_text.data(), m_text.size());
    return { slot.text, slot.size };
}

void writeFileAtomically(const QString &path, std::string_view bytes)
{
    toolkit::writeFileAtomically(path, bytes);
}

} // namespace toolkit::xml
