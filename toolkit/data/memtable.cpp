#include "toolkit/data/memtable.h"

#include "toolkit/core/error.h"
#include "toolkit/core/hugepages.h"
#include "toolkit/data/filter.h"
#include "toolkit/text/convert.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

namespace toolkit::data {

using toolkit::GrowableRegion;

namespace {

// Byte length of the first n characters (code points) of a UTF-8 text; the
// whole text when n <= 0 (no size) or when it is no longer.
std::size_t cutUtf8(std::string_view text, int n)
{
    if (n <= 0 || text.size() <= static_cast<std::size_t>(n))
        return text.size();
    int chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == n)
                return i;
            ++chars;
        }
    }
    return text.size();
}

// Orders two UTF-8 texts as their UTF-16 forms compare code unit by code
// unit, the order the tables promise: the byte order of UTF-8 is the order of
// code points, which differs from UTF-16's only between U+E000-U+FFFF and the
// characters beyond U+FFFF (surrogates in UTF-16, so before them). Bytes from
// 0xEE up are always the lead bytes of those, so one remap at the first
// differing byte settles it.
int compareText(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    const auto *pa = reinterpret_cast<const unsigned char *>(a.data());
    const auto *pb = reinterpret_cast<const unsigned char *>(b.data());
    std::size_t i = 0;
    while (i < n && pa[i] == pb[i])
        ++i;
    if (i == n)
        return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    unsigned ca = pa[i], cb = pb[i];
    if (ca >= 0xEE && cb >= 0xEE) {
        const auto remap = [](unsigned c) { return c >= 0xF0 ? c - 2 : c + 5; };
        ca = remap(ca);
        cb = remap(cb);
    }
    return ca < cb ? -1 : 1;
}

bool isAscii(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    if (isAscii(a) && isAscii(b)) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
            if (lower(a[i]) != lower(b[i]))
                return false;
        }
        return true;
    }
    return fromUtf8(a).compare(fromUtf8(b), Qt::CaseInsensitive) == 0;
}

// A text as the table stores it: UTF-8 (a lone surrogate becomes U+FFFD, as
// in the files), cut to n characters.
std::string toStored(QStringView value, int n)
{
    std::string out(static_cast<std::size_t>(value.size()) * 3, '\0');
    char *o = out.data();
    int chars = 0;
    const char16_t *p = value.utf16();
    const char16_t *const end = p + value.size();
    while (p != end && (n <= 0 || chars < n)) {
        char32_t c = *p++;
        ++chars;
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
            continue;
        }
        if (c >= 0xD800 && c < 0xDC00 && p != end && *p >= 0xDC00 && *p < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(*p++) - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        if (c < 0x800) {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            *o++ = static_cast<char>(0xE0 | (c >> 12));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            *o++ = static_cast<char>(0xF0 | (c >> 18));
            *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

QString typeName(FieldType t)
{
    switch (t) {
    case FieldType::Integer:
        return QStringLiteral("integer");
    case FieldType::Float:
        return QStringLiteral("float");
    case FieldType::Text:
        return QStringLiteral("text");
    case FieldType::Date:
        return QStringLiteral("date");
    }
    return {};
}

// Dates are held as their Julian day number, in the whole-number storage.
bool holdsInts(FieldType t)
{
    return t == FieldType::Integer || t == FieldType::Date;
}

[[noreturn]] void notADate(const QString &field)
{
    throw Error(QStringLiteral("O campo %1 não é uma data.").arg(field));
}

// A row with a required field null cannot be stored.
template <typename IsNull> void checkRequired(const QList<FieldDef> &defs, IsNull isNull)
{
    for (int c = 0; c < defs.size(); ++c)
        if (defs[c].required && isNull(c))
            throw Error(QStringLiteral("Field %1 is required").arg(defs[c].name));
}

// A text cell is 8 bytes in its row. Up to 7 bytes stand in the cell itself
// (flags, codes, plates: most fields); its last byte is then 0x80 plus the
// length. A longer text lives in the table's text heap, and the cell's first
// 7 bytes hold its offset there; the heap holds the length (7 bits a byte,
// low bits first) and then the bytes.
constexpr std::size_t CellBytes = 8;
constexpr std::size_t InlineMax = 7;
constexpr unsigned char InlineTag = 0x80;

} // namespace

struct MemTable::Impl
{
    struct Column
    {
        FieldType type = FieldType::Text;
        int size = 0;
        std::size_t offset = 0; // of the field in a row's bytes
        int textSlot = -1; // text fields: their repeated-text memory
    };

    // The last texts stored in one column, by a hash of their bytes: a
    // producer, a customer or an address repeats from bale to bale, in
    // whatever order the bales come, and is then stored once.
    struct Repeats
    {
        static constexpr std::size_t Slots = 64; // see the hash in setText
        std::array<std::uint64_t, Slots> offsets {};
        std::array<bool, Slots> used {};
    };

    // The last texts handed out as QStrings from one column, by their cell
    // (which names a text's bytes for as long as the heap stands): a walk
    // that reads a column of repeated texts then shares one QString instead
    // of decoding each row's anew.
    struct Memo
    {
        static constexpr std::size_t Slots = 8;
        std::array<std::uint64_t, Slots> cells {};
        std::array<QString, Slots> texts {};
        std::array<bool, Slots> used {};
    };

    struct Cell
    {
        std::int32_t i = 0;
        double f = 0;
        std::string s; // UTF-8, cut to size
        bool null = true;
    };

    struct Index
    {
        QString name;
        QList<int> columns;
        std::vector<int> order;
        bool fieldList = false; // the unnamed index of setIndexFieldNames
    };

    // A value in one column's own type, for the filter's terms and the
    // keys of a locate alike.
    struct Condition
    {
        int column = -1;
        bool null = false;
        std::int64_t i = 0;
        double f = 0;
        std::string s; // UTF-8
    };

    // Rows are records of fixed size, one after the other in one region:
    // the null flags, then each field (whole numbers and dates 4 bytes,
    // floats 8, texts a cell of 8). One region with huge pages costs a
    // loader few page faults, and a row's fields lie together for the sort.
    std::vector<Column> columns;
    std::vector<std::size_t> textOffsets; // of the text cells in a row, for the walk's read-ahead
    std::size_t rowBytes = 0;
    std::vector<unsigned char> nullRow; // a row whose every field is null
    GrowableRegion rows;
    GrowableRegion heap;
    std::vector<Repeats> repeats;
    mutable std::vector<Memo> memos; // one per text column, as repeats
    std::size_t rowSlots = 0; // rows ever stored since the last compaction

    std::vector<int> insertion; // live rows in the order they were appended
    std::vector<Index> indexes;
    int currentIndex = -1;

    // The visible rows: either a range of the current order (no filter, or a
    // filter on a prefix of the current index) or a materialised list.
    bool rangeView = true;
    std::size_t rangeBegin = 0;
    std::size_t rangeEnd = 0;
    std::vector<int> viewRows;
    int prefixColumns = 0; // index columns the range fixes (locate may use the next ones)

    bool filterActive = false;
    std::vector<Condition> terms;

    int pos = -1;
    bool eof = true;
    bool bof = true;

    std::vector<Cell> buffer;
    int editRow = -1; // row in edit; -1 while inserting

    // --- storage ---

    void layOut(const QList<FieldDef> &defs)
    {
        columns.clear();
        textOffsets.clear();
        repeats.clear();
        memos.clear();
        // Packed without padding: every field is read and written by a copy
        // of its bytes, so none needs its natural alignment.
        std::size_t offset = (static_cast<std::size_t>(defs.size()) + 7) / 8;
        for (const FieldDef &f : defs) {
            Column c;
            c.type = f.type;
            c.size = f.size;
            columns.push_back(c);
        }
        for (Column &c : columns)
            if (c.type == FieldType::Float || c.type == FieldType::Text) {
                c.offset = offset;
                offset += 8;
                if (c.type == FieldType::Text) {
                    textOffsets.push_back(c.offset);
                    c.textSlot = static_cast<int>(repeats.size());
                    repeats.emplace_back();
                    memos.emplace_back();
                }
            }
        for (Column &c : columns)
            if (holdsInts(c.type)) {
                c.offset = offset;
                offset += 4;
            }
        rowBytes = std::max<std::size_t>(offset, 1);
        nullRow.assign(rowBytes, 0);
        for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
            setNullFlag(nullRow.data(), c, true);
            if (columns[c].type == FieldType::Text)
                nullRow[columns[c].offset + 7] = InlineTag;
        }
    }

    unsigned char *rowPtr(int row) { return rows.data() + static_cast<std::size_t>(row) * rowBytes; }
    const unsigned char *rowPtr(int row) const { return rows.data() + static_cast<std::size_t>(row) * rowBytes; }

    bool isNull(int row, int col) const { return (rowPtr(row)[col >> 3] >> (col & 7)) & 1; }

    static void setNullFlag(unsigned char *r, int col, bool null)
    {
        if (null)
            r[col >> 3] = static_cast<unsigned char>(r[col >> 3] | (1u << (col & 7)));
        else
            r[col >> 3] = static_cast<unsigned char>(r[col >> 3] & ~(1u << (col & 7)));
    }

    std::int32_t intAt(int row, int col) const
    {
        std::int32_t v;
        std::memcpy(&v, rowPtr(row) + columns[col].offset, sizeof v);
        return v;
    }

    double floatAt(int row, int col) const
    {
        double v;
        std::memcpy(&v, rowPtr(row) + columns[col].offset, sizeof v);
        return v;
    }

    // Where an out-of-row text starts in the heap: the cell's first 7 bytes.
    static std::uint64_t heapOffset(const unsigned char *cell)
    {
        std::uint64_t offset = 0;
        for (int k = 6; k >= 0; --k)
            offset = (offset << 8) | cell[k];
        return offset;
    }

    static void setHeapOffset(unsigned char *cell, std::uint64_t offset)
    {
        for (int k = 0; k < 7; ++k)
            cell[k] = static_cast<unsigned char>(offset >> (8 * k));
    }

    std::string_view cellText(const unsigned char *cell) const
    {
        if (cell[7] & InlineTag)
            return { reinterpret_cast<const char *>(cell), static_cast<std::size_t>(cell[7] & 0x0F) };
        return heapText(heapOffset(cell));
    }

    std::string_view heapText(std::uint64_t offset) const
    {
        const unsigned char *p = heap.data() + offset;
        std::size_t length = 0;
        for (int shift = 0;; shift += 7) {
            const unsigned char b = *p++;
            length |= static_cast<std::size_t>(b & 0x7F) << shift;
            if (!(b & 0x80))
                break;
        }
        return { reinterpret_cast<const char *>(p), length };
    }

    std::string_view textAt(int row, int col) const { return cellText(rowPtr(row) + columns[col].offset); }

    QString qtextAt(int row, int col) const
    {
        const unsigned char *cell = rowPtr(row) + columns[col].offset;
        std::uint64_t bits;
        std::memcpy(&bits, cell, sizeof bits);
        Memo &memo = memos[static_cast<std::size_t>(columns[col].textSlot)];
        const std::size_t slot = ((bits * 0x9E3779B97F4A7C15ull) >> 61) & (Memo::Slots - 1);
        if (!memo.used[slot] || memo.cells[slot] != bits) {
            memo.texts[slot] = fromUtf8(cellText(cell));
            memo.cells[slot] = bits;
            memo.used[slot] = true;
        }
        return memo.texts[slot];
    }

    // Every field of a row null.
    void clearRow(unsigned char *r) const { std::memcpy(r, nullRow.data(), rowBytes); }

    // The row slot stored last (a bulk appender's row being built).
    int lastSlot() const { return static_cast<int>(rowSlots) - 1; }

    // A fresh row slot at the end, every field null.
    int addSlot()
    {
        clearRow(rows.grow(rowBytes));
        return static_cast<int>(rowSlots++);
    }

    void setInt(int row, int col, std::int32_t v)
    {
        unsigned char *r = rowPtr(row);
        std::memcpy(r + columns[col].offset, &v, sizeof v);
        setNullFlag(r, col, false);
    }

    void setFloat(int row, int col, double v)
    {
        unsigned char *r = rowPtr(row);
        std::memcpy(r + columns[col].offset, &v, sizeof v);
        setNullFlag(r, col, false);
    }

    void setNull(int row, int col)
    {
        unsigned char *r = rowPtr(row);
        setNullFlag(r, col, true);
        unsigned char *cell = r + columns[col].offset;
        if (columns[col].type == FieldType::Text) {
            std::memset(cell, 0, CellBytes);
            cell[7] = InlineTag;
        } else {
            std::memset(cell, 0, holdsInts(columns[col].type) ? 4 : 8);
        }
    }

    // Stores a text (already cut to size) in a row's cell.
    void setText(int row, int col, std::string_view text)
    {
        unsigned char cell[CellBytes] = {};
        if (text.size() <= InlineMax) {
            std::memcpy(cell, text.data(), text.size());
            cell[7] = static_cast<unsigned char>(InlineTag | text.size());
        } else {
            Repeats &memory = repeats[static_cast<std::size_t>(columns[col].textSlot)];
            // The length and the first and last eight bytes tell repeated
            // texts apart well enough for a memory of 64; the bytes decide.
            std::uint64_t head, tail;
            std::memcpy(&head, text.data(), 8);
            std::memcpy(&tail, text.data() + text.size() - 8, 8);
            std::uint64_t h = head * 0x9E3779B97F4A7C15ull;
            h = (h ^ (h >> 29)) + (tail + text.size()) * 0xC2B2AE3D27D4EB4Full;
            h = (h ^ (h >> 32)) * 0x165667B19E3779F9ull;
            const std::size_t slot = h >> 58; // the best-mixed bits: 64 slots
            std::uint64_t offset = 0;
            bool found = false;
            if (memory.used[slot]) {
                offset = memory.offsets[slot];
                found = heapText(offset) == text;
            }
            if (!found) {
                offset = heap.size();
                unsigned char length[10];
                std::size_t n = 0;
                for (std::size_t v = text.size();; v >>= 7) {
                    length[n++] = static_cast<unsigned char>((v & 0x7F) | (v > 0x7F ? 0x80 : 0));
                    if (v <= 0x7F)
                        break;
                }
                unsigned char *p = heap.grow(n + text.size());
                std::memcpy(p, length, n);
                std::memcpy(p + n, text.data(), text.size());
                memory.offsets[slot] = offset;
                memory.used[slot] = true;
            }
            setHeapOffset(cell, offset);
        }
        unsigned char *r = rowPtr(row);
        std::memcpy(r + columns[col].offset, cell, CellBytes);
        setNullFlag(r, col, false);
    }

    // --- order ---

    const std::vector<int> &order() const
    {
        return currentIndex >= 0 ? indexes[static_cast<std::size_t>(currentIndex)].order : insertion;
    }

    int count() const
    {
        return rangeView ? static_cast<int>(rangeEnd - rangeBegin) : static_cast<int>(viewRows.size());
    }

    int rowAt(int p) const
    {
        return rangeView ? order()[rangeBegin + static_cast<std::size_t>(p)] : viewRows[static_cast<std::size_t>(p)];
    }

    int currentRow() const { return (pos >= 0 && pos < count()) ? rowAt(pos) : -1; }

    // A walk row after row in an index's order reads rows stored in the order
    // they were appended, which for a file in no index order are scattered
    // over the whole region, and so are the texts held apart from them: each
    // row would wait on memory. Moving to the next row therefore asks the
    // processor for what the walk reads a few rows later: the bytes of the row
    // RowsAhead on, and the texts of the row TextsAhead on, whose cells that
    // earlier request has brought in by then. Only a hint: nothing changes.
    static constexpr int TextsAhead = 8;
    static constexpr int RowsAhead = 16;

    // Always inlined: the compiler takes a call to it for one without effect and drops it.
    inline __attribute__((always_inline)) void readAhead() const
    {
        const int n = count();
        // Rows stored in the walk's order already: the processor reads ahead by itself.
        const int here = rowAt(pos);
        if (pos + RowsAhead < n ? rowAt(pos + RowsAhead) - here == RowsAhead
                                : pos + TextsAhead >= n || rowAt(pos + TextsAhead) - here == TextsAhead)
            return;
        if (pos + RowsAhead < n) {
            const unsigned char *r = rowPtr(rowAt(pos + RowsAhead));
            for (std::size_t line = 0; line < rowBytes; line += 64)
                __builtin_prefetch(r + line);
            __builtin_prefetch(r + rowBytes - 1);
        }
        if (pos + TextsAhead < n) {
            const unsigned char *r = rowPtr(rowAt(pos + TextsAhead));
            const unsigned char *const base = heap.data();
            for (const std::size_t offset : textOffsets) {
                const unsigned char *cell = r + offset;
                if (!(cell[7] & InlineTag))
                    __builtin_prefetch(base + heapOffset(cell));
            }
        }
    }

    // Orders two rows by the given columns: nulls first, numbers by value,
    // texts by UTF-16 code unit. Returns <0, 0, >0.
    int compareRows(int a, int b, const QList<int> &cols, int from = 0, int to = -1) const
    {
        if (to < 0)
            to = static_cast<int>(cols.size());
        const unsigned char *ra = rowPtr(a);
        const unsigned char *rb = rowPtr(b);
        for (int k = from; k < to; ++k) {
            const int col = cols[k];
            const Column &c = columns[col];
            const bool na = (ra[col >> 3] >> (col & 7)) & 1, nb = (rb[col >> 3] >> (col & 7)) & 1;
            if (na || nb) {
                if (na != nb)
                    return na ? -1 : 1;
                continue;
            }
            int r = 0;
            switch (c.type) {
            case FieldType::Integer:
            case FieldType::Date: {
                std::int32_t x, y;
                std::memcpy(&x, ra + c.offset, 4);
                std::memcpy(&y, rb + c.offset, 4);
                r = x < y ? -1 : (x > y ? 1 : 0);
                break;
            }
            case FieldType::Float: {
                double x, y;
                std::memcpy(&x, ra + c.offset, 8);
                std::memcpy(&y, rb + c.offset, 8);
                r = x < y ? -1 : (x > y ? 1 : 0);
                break;
            }
            case FieldType::Text:
                r = compareText(cellText(ra + c.offset), cellText(rb + c.offset));
                break;
            }
            if (r != 0)
                return r;
        }
        return 0;
    }

    // Sorts rows by an index's columns, equal keys in the order of the rows
    // (their order of appending).
    void sortRows(std::vector<int> &rowsToSort, const QList<int> &cols) const
    {
        const auto less = [&](int a, int b) {
            const int r = compareRows(a, b, cols);
            return r < 0 || (r == 0 && a < b);
        };
        // Exchange files often arrive in index order already: a linear check
        // saves the sort.
        if (std::is_sorted(rowsToSort.begin(), rowsToSort.end(), less))
            return;
#ifdef __SIZEOF_INT128__
        if (rowsToSort.size() > 64) {
            sortByPackedKeys(rowsToSort, cols);
            return;
        }
#endif
        std::sort(rowsToSort.begin(), rowsToSort.end(), less);
    }

#ifdef __SIZEOF_INT128__
    using Key = unsigned __int128;

    // Sorts by a 128-bit key per row that orders the rows as their fields do:
    // each whole number as its distance from the column's least value in as
    // few bits as the column's range needs, each text as its bytes (in UTF-16
    // order), a null flag only where a column holds nulls. A bale's index
    // (a handful of codes, a block, a machine, a bale number) mostly fits
    // whole, and the sort then compares two integers instead of the fields;
    // what does not fit is settled by the fields where the keys are equal.
    void sortByPackedKeys(std::vector<int> &rowsToSort, const QList<int> &cols) const
    {
        struct Part
        {
            int column;
            bool nulls = false;
            int bits = 0; // whole numbers: the width of a value; texts: bytes
            std::int64_t least = 0;
        };
        std::vector<Part> parts;
        int room = 128;
        bool complete = true; // the keys hold every field whole
        for (const int col : cols) {
            Part part { col };
            const FieldType type = columns[col].type;
            std::int64_t least = std::numeric_limits<std::int64_t>::max(),
                         most = std::numeric_limits<std::int64_t>::min();
            std::size_t longest = 0;
            bool zeroByte = false;
            for (const int row : rowsToSort) {
                if (isNull(row, col)) {
                    part.nulls = true;
                    continue;
                }
                if (holdsInts(type)) {
                    least = std::min<std::int64_t>(least, intAt(row, col));
                    most = std::max<std::int64_t>(most, intAt(row, col));
                } else if (type == FieldType::Text) {
                    const std::string_view text = textAt(row, col);
                    longest = std::max(longest, text.size());
                    zeroByte = zeroByte || text.find('\0') != std::string_view::npos;
                }
            }
            // Floats, and texts whose zero bytes padding could not tell from
            // their end, end the key.
            if (type == FieldType::Float || zeroByte) {
                complete = false;
                break;
            }
            int need = part.nulls ? 1 : 0;
            if (holdsInts(type)) {
                part.least = least <= most ? least : 0;
                const auto range = static_cast<std::uint64_t>(least <= most ? most - least : 0);
                while (part.bits < 64 && (range >> part.bits) != 0)
                    ++part.bits;
                need += part.bits;
            } else {
                part.bits = static_cast<int>(longest);
                need += 8 * part.bits;
            }
            if (need > room) {
                complete = false;
                if (holdsInts(type) || room < (part.nulls ? 9 : 8))
                    break;
                part.bits = (room - (part.nulls ? 1 : 0)) / 8; // the first bytes of the texts
                need = (part.nulls ? 1 : 0) + 8 * part.bits;
            }
            room -= need;
            parts.push_back(part);
            if (!complete)
                break;
        }

        struct Entry
        {
            std::uint64_t high, low; // the key, in two halves: 24 bytes an entry, not 32
            int row;
        };
        std::vector<Entry> entries;
        entries.reserve(rowsToSort.size());
        for (const int row : rowsToSort) {
            Key key = 0;
            int used = 0;
            for (const Part &part : parts) {
                const bool null = isNull(row, part.column);
                if (part.nulls) {
                    key = (key << 1) | (null ? 0 : 1);
                    ++used;
                }
                if (holdsInts(columns[part.column].type)) {
                    const auto v = null ? 0 : static_cast<std::uint64_t>(intAt(row, part.column) - part.least);
                    if (part.bits > 0)
                        key = (key << part.bits) | v;
                    used += part.bits;
                } else {
                    const std::string_view text = null ? std::string_view() : textAt(row, part.column);
                    for (int k = 0; k < part.bits; ++k) {
                        unsigned byte
                            = static_cast<std::size_t>(k) < text.size() ? static_cast<unsigned char>(text[k]) : 0;
                        if (byte >= 0xEE) // UTF-16 order (see compareText)
                            byte = byte >= 0xF0 ? byte - 2 : byte + 5;
                        key = (key << 8) | byte;
                    }
                    used += 8 * part.bits;
                }
            }
            if (used > 0 && used < 128)
                key <<= 128 - used;
            entries.push_back(Entry { static_cast<std::uint64_t>(key >> 64), static_cast<std::uint64_t>(key), row });
        }
        std::sort(entries.begin(), entries.end(), [&](const Entry &a, const Entry &b) {
            if (a.high != b.high)
                return a.high < b.high;
            if (a.low != b.low)
                return a.low < b.low;
            if (!complete) {
                const int r = compareRows(a.row, b.row, cols);
                if (r != 0)
                    return r < 0;
            }
            return a.row < b.row;
        });
        for (std::size_t i = 0; i < entries.size(); ++i)
            rowsToSort[i] = entries[i].row;
    }
#endif

    void sortIndex(Index &ix) const
    {
        ix.order = insertion;
        sortRows(ix.order, ix.columns);
    }

    void insertIntoIndexes(int row)
    {
        for (Index &ix : indexes) {
            const auto it = std::upper_bound(
                ix.order.begin(), ix.order.end(), row, [&](int a, int b) { return compareRows(a, b, ix.columns) < 0; });
            ix.order.insert(it, row);
        }
    }

    // Rows appended in one go (their numbers above every row already there)
    // join each index: sorted among themselves, then merged after the equal
    // keys already there, as appending them one by one would place them.
    void mergeIntoIndexes(std::size_t fromInsertion)
    {
        if (fromInsertion >= insertion.size())
            return;
        for (Index &ix : indexes) {
            std::vector<int> added(insertion.begin() + static_cast<std::ptrdiff_t>(fromInsertion), insertion.end());
            sortRows(added, ix.columns);
            if (ix.order.empty()) {
                ix.order = std::move(added);
                continue;
            }
            std::vector<int> merged;
            merged.reserve(ix.order.size() + added.size());
            std::merge(ix.order.begin(), ix.order.end(), added.begin(), added.end(), std::back_inserter(merged),
                [&](int a, int b) { return compareRows(a, b, ix.columns) < 0; });
            ix.order = std::move(merged);
        }
    }

    void removeFromOrders(int row)
    {
        insertion.erase(std::find(insertion.begin(), insertion.end(), row));
        for (Index &ix : indexes)
            ix.order.erase(std::find(ix.order.begin(), ix.order.end(), row));
    }

    // A cell against a value of its column's type: nulls first, numbers by
    // value, texts by UTF-16 code unit (or, ignoring case, 0 when equal).
    int compareCell(int row, const Condition &v, Qt::CaseSensitivity cs = Qt::CaseSensitive) const
    {
        const Column &c = columns[v.column];
        const bool null = isNull(row, v.column);
        if (null || v.null)
            return null == v.null ? 0 : (null ? -1 : 1);
        switch (c.type) {
        case FieldType::Integer:
        case FieldType::Date: {
            const std::int64_t x = intAt(row, v.column);
            return x < v.i ? -1 : (x > v.i ? 1 : 0);
        }
        case FieldType::Float: {
            const double x = floatAt(row, v.column);
            return x < v.f ? -1 : (x > v.f ? 1 : 0);
        }
        case FieldType::Text:
            if (cs == Qt::CaseInsensitive)
                return equalIgnoringCase(textAt(row, v.column), v.s) ? 0 : 1;
            return compareText(textAt(row, v.column), v.s);
        }
        return 0;
    }

    // A row against the conditions on the index's columns [from, to), in
    // index order; each column's condition is found among conditions.
    int compareOnIndex(int row, const Index &ix, int from, int to, const std::vector<Condition> &conditions) const
    {
        for (int k = from; k < to; ++k) {
            const int col = ix.columns[k];
            const Condition &v = *std::find_if(
                conditions.begin(), conditions.end(), [&](const Condition &x) { return x.column == col; });
            if (const int cmp = compareCell(row, v))
                return cmp;
        }
        return 0;
    }

    bool passes(int row) const
    {
        if (!filterActive)
            return true;
        for (const Condition &t : terms)
            if (compareCell(row, t) != 0)
                return false;
        return true;
    }

    // How many leading columns of the current index the filter fixes by
    // equality (0 when it cannot be served by a range of the index).
    int filterPrefix() const
    {
        if (currentIndex < 0)
            return 0;
        const Index &ix = indexes[static_cast<std::size_t>(currentIndex)];
        if (static_cast<int>(terms.size()) > ix.columns.size())
            return 0;
        for (std::size_t k = 0; k < terms.size(); ++k) {
            const int col = ix.columns[static_cast<int>(k)];
            if (std::none_of(terms.begin(), terms.end(), [&](const Condition &t) { return t.column == col; }))
                return 0;
        }
        for (std::size_t a = 0; a < terms.size(); ++a)
            for (std::size_t b = a + 1; b < terms.size(); ++b)
                if (terms[a].column == terms[b].column)
                    return 0;
        return static_cast<int>(terms.size());
    }

    void rebuildView()
    {
        const std::vector<int> &ord = order();
        prefixColumns = 0;
        if (!filterActive) {
            rangeView = true;
            rangeBegin = 0;
            rangeEnd = ord.size();
            viewRows.clear();
            return;
        }
        const int prefix = filterPrefix();
        if (prefix > 0) {
            const Index &ix = indexes[static_cast<std::size_t>(currentIndex)];
            const auto lo = std::partition_point(
                ord.begin(), ord.end(), [&](int row) { return compareOnIndex(row, ix, 0, prefix, terms) < 0; });
            const auto hi = std::partition_point(
                lo, ord.end(), [&](int row) { return compareOnIndex(row, ix, 0, prefix, terms) == 0; });
            rangeView = true;
            rangeBegin = static_cast<std::size_t>(lo - ord.begin());
            rangeEnd = static_cast<std::size_t>(hi - ord.begin());
            prefixColumns = prefix;
            viewRows.clear();
            return;
        }
        rangeView = false;
        viewRows.clear();
        for (int row : ord)
            if (passes(row))
                viewRows.push_back(row);
    }

    // Where a row stands in the current order, found without a scan of the
    // whole table (appends during a load must stay cheap).
    std::ptrdiff_t orderPosition(int row) const
    {
        const std::vector<int> &ord = order();
        if (currentIndex < 0) {
            if (!ord.empty() && ord.back() == row)
                return static_cast<std::ptrdiff_t>(ord.size()) - 1;
            const auto it = std::find(ord.begin(), ord.end(), row);
            return it == ord.end() ? -1 : it - ord.begin();
        }
        const Index &ix = indexes[static_cast<std::size_t>(currentIndex)];
        auto it = std::lower_bound(
            ord.begin(), ord.end(), row, [&](int a, int b) { return compareRows(a, b, ix.columns) < 0; });
        for (; it != ord.end() && compareRows(*it, row, ix.columns) == 0; ++it)
            if (*it == row)
                return it - ord.begin();
        return -1;
    }

    int positionOf(int row) const
    {
        if (rangeView) {
            const std::ptrdiff_t p = orderPosition(row);
            if (p < static_cast<std::ptrdiff_t>(rangeBegin) || p >= static_cast<std::ptrdiff_t>(rangeEnd))
                return -1;
            return static_cast<int>(p - static_cast<std::ptrdiff_t>(rangeBegin));
        }
        const auto it = std::find(viewRows.begin(), viewRows.end(), row);
        return it == viewRows.end() ? -1 : static_cast<int>(it - viewRows.begin());
    }

    // The cursor after the rows changed: at visible position p, or, when p
    // is -1, where it was as far as the visible rows still reach.
    void placeCursor(int p, int oldPos)
    {
        pos = p >= 0 ? p : std::min(oldPos, count() - 1);
        eof = count() == 0;
        bof = count() == 0;
    }

    void loadBuffer(int row)
    {
        buffer.resize(columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c) {
            Cell &cell = buffer[c];
            const int col = static_cast<int>(c);
            const Column &column = columns[c];
            if (row < 0 || isNull(row, col)) {
                cell = Cell {};
                continue;
            }
            cell.null = false;
            cell.i = holdsInts(column.type) ? intAt(row, col) : 0;
            cell.f = column.type == FieldType::Float ? floatAt(row, col) : 0;
            if (column.type == FieldType::Text)
                cell.s.assign(textAt(row, col));
            else
                cell.s.clear();
        }
    }

    void compactIfEmpty()
    {
        if (!insertion.empty())
            return;
        // The room stays for the rows to come (a capture table is emptied
        // and filled again block after block).
        rows.shrinkTo(0);
        heap.shrinkTo(0);
        for (Repeats &r : repeats)
            r = Repeats {};
        for (Memo &m : memos)
            m = Memo {};
        for (Index &ix : indexes)
            ix.order.clear();
        rowSlots = 0;
    }
};

// ---------------------------------------------------------------- Field

const QString &Field::name() const
{
    return m_table->m_defs[m_column].name;
}

FieldType Field::type() const
{
    return m_table->m_defs[m_column].type;
}

int Field::size() const
{
    return m_table->m_defs[m_column].size;
}

bool Field::isNull() const
{
    return m_table->isNull(m_column);
}

QString Field::asString() const
{
    if (isNull())
        return {};
    switch (type()) {
    case FieldType::Integer:
        return QString::number(m_table->integerAt(m_column));
    case FieldType::Float:
        return text::formatGeneral(m_table->floatAt(m_column), text::formatSettings().decimalSeparator);
    case FieldType::Text:
        return m_table->textAt(m_column);
    case FieldType::Date:
        return QLocale::system().toString(m_table->dateAt(m_column), QLocale::ShortFormat);
    }
    return {};
}

std::int32_t Field::asInteger() const
{
    if (isNull())
        return 0;
    switch (type()) {
    case FieldType::Integer:
        return m_table->integerAt(m_column);
    case FieldType::Float:
        return static_cast<std::int32_t>(std::lround(m_table->floatAt(m_column)));
    case FieldType::Text:
        return text::strToInt(QStringView(m_table->textAt(m_column)));
    case FieldType::Date:
        return m_table->integerAt(m_column);
    }
    return 0;
}

double Field::asFloat() const
{
    if (isNull())
        return 0;
    switch (type()) {
    case FieldType::Integer:
        return m_table->integerAt(m_column);
    case FieldType::Float:
        return m_table->floatAt(m_column);
    case FieldType::Text: {
        QString t = m_table->textAt(m_column);
        t.replace(text::formatSettings().decimalSeparator, QLatin1Char('.'));
        return text::strToFloat(t);
    }
    case FieldType::Date:
        return m_table->integerAt(m_column);
    }
    return 0;
}

QDate Field::asDate() const
{
    if (isNull())
        return {};
    switch (type()) {
    case FieldType::Date:
        return m_table->dateAt(m_column);
    case FieldType::Text: {
        const QDate date = QLocale::system().toDate(m_table->textAt(m_column), QLocale::ShortFormat);
        if (!date.isValid())
            throw Error(QStringLiteral("\"%1\" is an invalid date").arg(m_table->textAt(m_column)));
        return date;
    }
    case FieldType::Integer:
    case FieldType::Float:
        break;
    }
    return {};
}

void Field::setAsDate(QDate value) const
{
    m_table->setDate(m_column, value);
}

void Field::setAsString(const QString &value) const
{
    switch (type()) {
    case FieldType::Integer:
        m_table->setInteger(m_column, text::strToInt(QStringView(value)));
        return;
    case FieldType::Float: {
        QString t = value;
        t.replace(text::formatSettings().decimalSeparator, QLatin1Char('.'));
        m_table->setFloat(m_column, text::strToFloat(t));
        return;
    }
    case FieldType::Text:
        m_table->setText(m_column, value);
        return;
    case FieldType::Date: {
        const QDate date = QLocale::system().toDate(value, QLocale::ShortFormat);
        if (!date.isValid())
            throw Error(QStringLiteral("\"%1\" is an invalid date").arg(value));
        m_table->setDate(m_column, date);
        return;
    }
    }
}

void Field::setAsInteger(std::int32_t value) const
{
    switch (type()) {
    case FieldType::Integer:
        m_table->setInteger(m_column, value);
        return;
    case FieldType::Float:
        m_table->setFloat(m_column, value);
        return;
    case FieldType::Text:
        m_table->setText(m_column, QString::number(value));
        return;
    case FieldType::Date:
        notADate(name());
    }
}

void Field::setAsFloat(double value) const
{
    switch (type()) {
    case FieldType::Integer:
        m_table->setInteger(m_column, static_cast<std::int32_t>(std::lround(value)));
        return;
    case FieldType::Float:
        m_table->setFloat(m_column, value);
        return;
    case FieldType::Text:
        m_table->setText(m_column, text::formatGeneral(value, text::formatSettings().decimalSeparator));
        return;
    case FieldType::Date:
        notADate(name());
    }
}

void Field::clear() const
{
    m_table->setNull(m_column);
}

// ---------------------------------------------------------------- MemTable

MemTable::MemTable(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Impl>())
{
}

MemTable::~MemTable() = default;

void MemTable::addFieldDef(const QString &name, FieldType type, int size, bool required)
{
    if (m_open)
        throw Error(QStringLiteral("Não é possível definir campos com a tabela aberta (%1).").arg(name));
    if (fieldIndex(name) >= 0)
        throw Error(QStringLiteral("Campo duplicado: %1").arg(name));
    m_defs.append(FieldDef { name, type, type == FieldType::Text ? size : 0, required });
}

void MemTable::setFieldDefs(const QList<FieldDef> &defs)
{
    if (m_open)
        throw Error(QStringLiteral("Não é possível definir campos com a tabela aberta."));
    m_defs.clear();
    d->columns.clear();
    for (const FieldDef &f : defs)
        addFieldDef(f.name, f.type, f.size, f.required);
}

int MemTable::fieldIndex(const QString &name) const
{
    for (int i = 0; i < m_defs.size(); ++i)
        if (m_defs[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

Field MemTable::fieldByName(const QString &name)
{
    const int i = fieldIndex(name);
    if (i < 0)
        throw Error(QStringLiteral("Field not found: %1").arg(name));
    return Field(this, i);
}

void MemTable::open()
{
    if (m_open)
        return;
    if (m_defs.isEmpty())
        throw Error(QStringLiteral("A tabela não tem campos definidos."));
    // The storage follows the definitions; rows survive a close/open only
    // while they stay the same.
    const bool sameShape = d->columns.size() == static_cast<std::size_t>(m_defs.size())
        && std::equal(d->columns.begin(), d->columns.end(), m_defs.begin(),
            [](const Impl::Column &c, const FieldDef &f) { return c.type == f.type && c.size == f.size; });
    if (!sameShape) {
        d->columns.clear();
        d->insertion.clear();
        d->indexes.clear();
        d->currentIndex = -1;
        m_indexName.clear();
        m_indexFieldNames.clear();
        d->rowSlots = 0;
        d->rows.release();
        d->heap.release();
        d->layOut(m_defs);
    }
    m_open = true;
    m_state = TableState::Browse;
    // Compiles the filter now that the fields exist, builds the view and goes to the first row.
    setFiltered(m_filtered);
}

void MemTable::close()
{
    if (!m_open)
        return;
    m_open = false;
    m_state = TableState::Inactive;
    d->pos = -1;
    d->eof = d->bof = true;
    d->rangeView = true;
    d->rangeBegin = d->rangeEnd = 0;
    d->viewRows.clear();
    emit rowsReset();
}

void MemTable::clear()
{
    close();
    m_defs.clear();
    d = std::make_unique<Impl>();
    m_indexName.clear();
    m_indexFieldNames.clear();
    emit rowsReset();
}

void MemTable::reserve(int rows)
{
    // Reserved room is only address space until rows are written into it.
    const auto n = static_cast<std::size_t>(std::max(rows, 0));
    if (d->rowBytes > 0)
        d->rows.reserve(n * d->rowBytes);
    d->insertion.reserve(n);
}

bool MemTable::beginMove()
{
    // A move starts from a posted row; a closed table does not move.
    if (!m_open)
        return false;
    if (m_state != TableState::Browse)
        post();
    return true;
}

void MemTable::first()
{
    if (!beginMove())
        return;
    d->pos = d->count() > 0 ? 0 : -1;
    d->bof = true;
    d->eof = d->count() == 0;
    emit afterScroll();
}

void MemTable::last()
{
    if (!beginMove())
        return;
    d->pos = d->count() - 1;
    d->bof = d->count() == 0;
    d->eof = true;
    emit afterScroll();
}

void MemTable::next()
{
    if (!beginMove())
        return;
    if (d->pos + 1 < d->count()) {
        ++d->pos;
        d->bof = false;
        d->eof = false;
        d->readAhead();
        emit afterScroll();
    } else {
        d->eof = true;
    }
}

void MemTable::prior()
{
    if (!beginMove())
        return;
    if (d->pos > 0) {
        --d->pos;
        d->bof = false;
        d->eof = false;
        emit afterScroll();
    } else {
        d->bof = true;
    }
}

bool MemTable::eof() const
{
    return !m_open || d->eof;
}

bool MemTable::bof() const
{
    return !m_open || d->bof;
}

int MemTable::recordCount() const
{
    return m_open ? d->count() : 0;
}

int MemTable::recNo() const
{
    return m_open ? d->pos : -1;
}

void MemTable::moveTo(int position)
{
    if (!m_open || d->count() == 0)
        return;
    if (m_state != TableState::Browse)
        post();
    d->pos = std::clamp(position, 0, d->count() - 1);
    d->eof = false;
    d->bof = false;
    emit afterScroll();
}

void MemTable::append()
{
    if (!m_open)
        throw Error(QStringLiteral("A tabela não está aberta."));
    if (m_state != TableState::Browse)
        post();
    d->loadBuffer(-1);
    d->editRow = -1;
    m_state = TableState::Insert;
}

void MemTable::edit()
{
    if (!m_open)
        throw Error(QStringLiteral("A tabela não está aberta."));
    if (m_state == TableState::Edit)
        return;
    if (m_state == TableState::Insert)
        post();
    const int row = d->currentRow();
    if (row < 0)
        throw Error(QStringLiteral("Não há registro para editar."));
    d->loadBuffer(row);
    d->editRow = row;
    m_state = TableState::Edit;
}

void MemTable::post()
{
    if (m_state == TableState::Browse || m_state == TableState::Inactive)
        return;
    checkRequired(m_defs, [&](int c) { return d->buffer[static_cast<std::size_t>(c)].null; });

    const bool inserting = m_state == TableState::Insert;
    int row = d->editRow;
    bool keyChanged = inserting;
    bool filterChanged = inserting;
    if (inserting)
        row = d->addSlot();
    for (std::size_t c = 0; c < d->columns.size(); ++c) {
        const int col = static_cast<int>(c);
        const Impl::Cell &cell = d->buffer[c];
        bool changed = false;
        const bool wasNull = d->isNull(row, col);
        if (cell.null) {
            changed = !wasNull;
            if (!wasNull)
                d->setNull(row, col);
        } else {
            switch (d->columns[c].type) {
            case FieldType::Integer:
            case FieldType::Date:
                changed = wasNull || d->intAt(row, col) != cell.i;
                d->setInt(row, col, cell.i);
                break;
            case FieldType::Float:
                changed = wasNull || d->floatAt(row, col) != cell.f;
                d->setFloat(row, col, cell.f);
                break;
            case FieldType::Text:
                changed = wasNull || d->textAt(row, col) != cell.s;
                if (changed)
                    d->setText(row, col, cell.s);
                break;
            }
        }
        if (changed && !inserting) {
            for (const Impl::Index &ix : d->indexes)
                if (ix.columns.contains(static_cast<int>(c)))
                    keyChanged = true;
            for (const Impl::Condition &t : d->terms)
                if (t.column == static_cast<int>(c))
                    filterChanged = true;
        }
    }
    m_state = TableState::Browse;
    d->buffer.clear();
    d->editRow = -1;

    if (inserting) {
        d->insertion.push_back(row);
        d->insertIntoIndexes(row);
    } else if (keyChanged) {
        for (Impl::Index &ix : d->indexes)
            ix.order.erase(std::find(ix.order.begin(), ix.order.end(), row));
        d->insertIntoIndexes(row);
    }

    if (!keyChanged && !filterChanged) {
        emit rowChanged(d->pos);
        return;
    }
    const int oldPos = d->pos;
    d->rebuildView();
    // A row that no longer passes the filter leaves the cursor where it was.
    const int p = d->positionOf(row);
    d->placeCursor(p, oldPos);
    emit rowsReset();
    if (inserting || d->pos != oldPos || p < 0)
        emit afterScroll();
}

void MemTable::cancel()
{
    if (m_state == TableState::Edit || m_state == TableState::Insert) {
        m_state = TableState::Browse;
        d->buffer.clear();
        d->editRow = -1;
    }
}

void MemTable::deleteRecord()
{
    if (!m_open)
        throw Error(QStringLiteral("A tabela não está aberta."));
    if (m_state == TableState::Insert) {
        cancel();
        return;
    }
    cancel();
    const int row = d->currentRow();
    if (row < 0)
        throw Error(QStringLiteral("Não há registro para apagar."));
    const int oldPos = d->pos;
    d->removeFromOrders(row);
    d->compactIfEmpty();
    d->rebuildView();
    d->placeCursor(-1, oldPos);
    emit rowsReset();
    emit afterScroll();
}

bool MemTable::isNull(int column) const
{
    if (m_state == TableState::Edit || m_state == TableState::Insert)
        return d->buffer[static_cast<std::size_t>(column)].null;
    const int row = m_open ? d->currentRow() : -1;
    return row < 0 || d->isNull(row, column);
}

std::int32_t MemTable::integerAt(int column) const
{
    if (m_state == TableState::Edit || m_state == TableState::Insert)
        return d->buffer[static_cast<std::size_t>(column)].i;
    const int row = m_open ? d->currentRow() : -1;
    if (row < 0 || d->columns[column].type != FieldType::Integer)
        return 0;
    return d->intAt(row, column);
}

double MemTable::floatAt(int column) const
{
    if (m_state == TableState::Edit || m_state == TableState::Insert)
        return d->buffer[static_cast<std::size_t>(column)].f;
    const int row = m_open ? d->currentRow() : -1;
    if (row < 0 || d->columns[column].type != FieldType::Float)
        return 0;
    return d->floatAt(row, column);
}

QString MemTable::textAt(int column) const
{
    if (m_state == TableState::Edit || m_state == TableState::Insert)
        return fromUtf8(d->buffer[static_cast<std::size_t>(column)].s);
    const int row = m_open ? d->currentRow() : -1;
    if (row < 0 || d->columns[column].type != FieldType::Text || d->isNull(row, column))
        return {};
    return d->qtextAt(row, column);
}

std::string_view MemTable::textUtf8(int column) const
{
    if (m_state == TableState::Edit || m_state == TableState::Insert)
        return d->buffer[static_cast<std::size_t>(column)].s;
    const int row = m_open ? d->currentRow() : -1;
    if (row < 0 || d->columns[column].type != FieldType::Text)
        return {};
    return d->textAt(row, column);
}

QDate MemTable::dateAt(int column) const
{
    if (m_defs[column].type != FieldType::Date)
        return {};
    if (m_state == TableState::Edit || m_state == TableState::Insert) {
        const auto &cell = d->buffer[static_cast<std::size_t>(column)];
        return cell.null ? QDate() : QDate::fromJulianDay(cell.i);
    }
    const int row = m_open ? d->currentRow() : -1;
    if (row < 0 || d->isNull(row, column))
        return {};
    return QDate::fromJulianDay(d->intAt(row, column));
}

namespace {
[[noreturn]] void notEditing(const QString &field)
{
    throw Error(QStringLiteral("Dataset not in edit or insert mode (field %1)").arg(field));
}
} // namespace

void MemTable::setInteger(int column, std::int32_t value)
{
    if (m_state != TableState::Edit && m_state != TableState::Insert)
        notEditing(m_defs[column].name);
    if (m_defs[column].type != FieldType::Integer) {
        Field(this, column).setAsInteger(value);
        return;
    }
    auto &cell = d->buffer[static_cast<std::size_t>(column)];
    cell.i = value;
    cell.null = false;
}

void MemTable::setFloat(int column, double value)
{
    if (m_state != TableState::Edit && m_state != TableState::Insert)
        notEditing(m_defs[column].name);
    if (m_defs[column].type != FieldType::Float) {
        Field(this, column).setAsFloat(value);
        return;
    }
    auto &cell = d->buffer[static_cast<std::size_t>(column)];
    cell.f = value;
    cell.null = false;
}

void MemTable::setText(int column, const QString &value)
{
    if (m_state != TableState::Edit && m_state != TableState::Insert)
        notEditing(m_defs[column].name);
    if (m_defs[column].type != FieldType::Text) {
        Field(this, column).setAsString(value);
        return;
    }
    auto &cell = d->buffer[static_cast<std::size_t>(column)];
    cell.s = toStored(value, m_defs[column].size);
    cell.null = false;
}

void MemTable::setTextUtf8(int column, std::string_view utf8)
{
    if (m_state != TableState::Edit && m_state != TableState::Insert)
        notEditing(m_defs[column].name);
    if (m_defs[column].type != FieldType::Text) {
        Field(this, column).setAsString(fromUtf8(utf8));
        return;
    }
    auto &cell = d->buffer[static_cast<std::size_t>(column)];
    cell.s.assign(utf8.substr(0, cutUtf8(utf8, m_defs[column].size)));
    cell.null = false;
}

void MemTable::setDate(int column, QDate value)
{
    if (m_state != TableState::Edit && m_state != TableState::Insert)
        notEditing(m_defs[column].name);
    if (m_defs[column].type != FieldType::Date)
        notADate(m_defs[column].name);
    auto &cell = d->buffer[static_cast<std::size_t>(column)];
    if (!value.isValid()) {
        cell = Impl::Cell {};
        return;
    }
    cell.i = static_cast<std::int32_t>(value.toJulianDay());
    cell.null = false;
}

void MemTable::setNull(int column)
{
    if (m_state != TableState::Edit && m_state != TableState::Insert)
        notEditing(m_defs[column].name);
    d->buffer[static_cast<std::size_t>(column)] = Impl::Cell {};
}

QVariant MemTable::valueAt(int position, int column) const
{
    if (!m_open || position < 0 || position >= d->count() || column < 0 || column >= m_defs.size())
        return {};
    const int row = d->rowAt(position);
    if (d->isNull(row, column))
        return {};
    switch (d->columns[column].type) {
    case FieldType::Integer:
        return QVariant(d->intAt(row, column));
    case FieldType::Float:
        return QVariant(d->floatAt(row, column));
    case FieldType::Text:
        return QVariant(d->qtextAt(row, column));
    case FieldType::Date:
        return QVariant(QDate::fromJulianDay(d->intAt(row, column)));
    }
    return {};
}

std::string_view MemTable::textUtf8At(int position, int column) const
{
    if (!m_open || position < 0 || position >= d->count() || column < 0 || column >= m_defs.size()
        || d->columns[column].type != FieldType::Text)
        return {};
    return d->textAt(d->rowAt(position), column);
}

void MemTable::setFilter(const QString &filterText)
{
    // Parse now so that a bad text fails where it is set.
    parseFilter(filterText);
    m_filterText = filterText;
    if (m_filtered)
        setFiltered(true);
}

void MemTable::setFiltered(bool on)
{
    if (m_state != TableState::Browse && m_state != TableState::Inactive)
        post();
    // Compile first: a filter that cannot apply leaves the table as it was.
    std::vector<Impl::Condition> terms;
    if (on && !m_filterText.isEmpty() && m_open) {
        for (const FilterTerm &t : parseFilter(m_filterText)) {
            const int col = fieldIndex(t.field);
            if (col < 0)
                throw Error(QStringLiteral("Filtro inválido \"%1\": campo %2 não existe.").arg(m_filterText, t.field));
            if ((t.isText && m_defs[col].type != FieldType::Text) || m_defs[col].type == FieldType::Date)
                throw Error(
                    QStringLiteral("Filtro inválido \"%1\": o campo %2 (%3) não pode ser comparado com um texto.")
                        .arg(m_filterText, t.field, typeName(m_defs[col].type)));
            // Each term in its column's own type: a number against a text
            // column is the number's text.
            Impl::Condition c { col };
            if (m_defs[col].type == FieldType::Integer)
                c.i = t.number;
            else if (m_defs[col].type == FieldType::Float)
                c.f = static_cast<double>(t.number);
            else
                c.s = (t.isText ? t.text : QString::number(t.number)).toStdString();
            terms.push_back(std::move(c));
        }
    }
    m_filtered = on;
    d->filterActive = on && !m_filterText.isEmpty() && m_open;
    d->terms = std::move(terms);
    if (!m_open)
        return;
    d->rebuildView();
    emit rowsReset();
    first();
}

namespace {
QList<int> indexColumns(const MemTable &table, const QString &fields)
{
    QList<int> columns;
    for (const QString &f : fields.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int col = table.fieldIndex(f.trimmed());
        if (col < 0)
            throw Error(QStringLiteral("Field not found: %1").arg(f.trimmed()));
        columns.append(col);
    }
    return columns;
}
} // namespace

void MemTable::addIndex(const QString &name, const QString &fields)
{
    const auto named = static_cast<std::size_t>(
        std::count_if(d->indexes.begin(), d->indexes.end(), [](const Impl::Index &ix) { return !ix.fieldList; }));
    if (named + 1 >= static_cast<std::size_t>(std::max(m_maxIndexes, 2)))
        throw Error(QStringLiteral("Número máximo de índices atingido (%1).").arg(m_maxIndexes));
    if (!m_open)
        throw Error(QStringLiteral("A tabela não está aberta."));
    Impl::Index ix;
    ix.name = name;
    ix.columns = indexColumns(*this, fields);
    if (ix.columns.isEmpty())
        throw Error(QStringLiteral("Índice %1 sem campos.").arg(name));
    d->sortIndex(ix);
    d->indexes.push_back(std::move(ix));
}

void MemTable::setIndexName(const QString &name)
{
    int found = -1;
    if (!name.isEmpty()) {
        for (std::size_t i = 0; i < d->indexes.size(); ++i)
            if (!d->indexes[i].fieldList && d->indexes[i].name.compare(name, Qt::CaseInsensitive) == 0)
                found = static_cast<int>(i);
        if (found < 0)
            throw Error(QStringLiteral("Index %1 not found").arg(name));
    }
    if (m_state != TableState::Browse && m_state != TableState::Inactive)
        post();
    // A named index takes the place of an index field list.
    const auto fieldList
        = std::find_if(d->indexes.begin(), d->indexes.end(), [](const Impl::Index &ix) { return ix.fieldList; });
    if (fieldList != d->indexes.end()) {
        if (found > fieldList - d->indexes.begin())
            --found;
        d->indexes.erase(fieldList);
        m_indexFieldNames.clear();
    }
    d->currentIndex = found;
    m_indexName = name;
    if (!m_open)
        return;
    d->rebuildView();
    emit rowsReset();
    first();
}

QStringList MemTable::indexNames() const
{
    QStringList out;
    for (const auto &ix : d->indexes)
        if (!ix.fieldList)
            out << ix.name;
    return out;
}

void MemTable::setIndexFieldNames(const QString &fields)
{
    const QList<int> columns = indexColumns(*this, fields);
    if (m_state != TableState::Browse && m_state != TableState::Inactive)
        post();
    const auto existing
        = std::find_if(d->indexes.begin(), d->indexes.end(), [](const Impl::Index &ix) { return ix.fieldList; });
    const bool same = existing != d->indexes.end() && existing->columns == columns;
    if (!same) {
        // Only the current list is kept: every index costs a step on each append.
        if (existing != d->indexes.end())
            d->indexes.erase(existing);
        if (!columns.isEmpty()) {
            Impl::Index ix;
            ix.columns = columns;
            ix.fieldList = true;
            d->sortIndex(ix);
            d->indexes.push_back(std::move(ix));
        }
    }
    d->currentIndex = -1;
    for (std::size_t i = 0; i < d->indexes.size(); ++i)
        if (d->indexes[i].fieldList)
            d->currentIndex = static_cast<int>(i);
    m_indexName.clear();
    m_indexFieldNames = columns.isEmpty() ? QString() : fields;
    if (!m_open)
        return;
    d->rebuildView();
    emit rowsReset();
    first();
}

void MemTable::emptyTable()
{
    cancel();
    d->insertion.clear();
    d->compactIfEmpty();
    d->pos = -1;
    d->eof = d->bof = true;
    if (!m_open)
        return;
    d->rebuildView();
    emit rowsReset();
    emit afterScroll();
}

bool MemTable::locate(const QString &fields, const QVariantList &values, int options)
{
    if (!m_open)
        return false;
    if (m_state != TableState::Browse)
        post();
    const QList<int> cols = indexColumns(*this, fields);
    if (cols.size() != values.size())
        throw Error(QStringLiteral("Locate: %1 campos e %2 valores.").arg(cols.size()).arg(values.size()));
    const bool ci = (options & CaseInsensitive) != 0;

    // Key values in each column's own type; a value that cannot be one never matches.
    std::vector<Impl::Condition> keys;
    for (int k = 0; k < cols.size(); ++k) {
        const QVariant &v = values[k];
        Impl::Condition key { cols[k], v.isNull() };
        bool ok = true;
        if (!key.null) {
            switch (m_defs[cols[k]].type) {
            case FieldType::Integer:
                key.i = v.toLongLong(&ok);
                break;
            case FieldType::Date: {
                const QDate date = v.toDate();
                ok = date.isValid();
                key.i = date.toJulianDay();
                break;
            }
            case FieldType::Float:
                key.f = v.toDouble(&ok);
                break;
            case FieldType::Text:
                key.s = v.toString().toStdString();
                break;
            }
        }
        if (!ok)
            return false;
        keys.push_back(std::move(key));
    }

    const Qt::CaseSensitivity cs = ci ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const auto matches = [&](int row) {
        return std::all_of(
            keys.begin(), keys.end(), [&](const Impl::Condition &key) { return d->compareCell(row, key, cs) == 0; });
    };

    int found = -1;
    const int n = d->count();
    // When the looked-up fields are the index fields right after the ones the
    // filter fixes, the visible rows are sorted by them: binary search.
    bool useIndex = d->rangeView && d->currentIndex >= 0 && !keys.empty();
    if (useIndex) {
        const Impl::Index &ix = d->indexes[static_cast<std::size_t>(d->currentIndex)];
        const int from = d->prefixColumns;
        if (from + static_cast<int>(keys.size()) > ix.columns.size())
            useIndex = false;
        for (std::size_t k = 0; useIndex && k < keys.size(); ++k) {
            const int col = ix.columns[from + static_cast<int>(k)];
            const auto it
                = std::find_if(keys.begin(), keys.end(), [&](const Impl::Condition &x) { return x.column == col; });
            if (it == keys.end() || it->null)
                useIndex = false;
            // Case-insensitive matches of a text with letters are not
            // contiguous in code-unit order.
            else if (ci && d->columns[col].type == FieldType::Text) {
                const QString text = fromUtf8(it->s);
                if (text.toLower() != text.toUpper())
                    useIndex = false;
            }
        }
        if (useIndex) {
            const int to = from + static_cast<int>(keys.size());
            int lo = 0, hi = n;
            while (lo < hi) {
                const int mid = lo + (hi - lo) / 2;
                if (d->compareOnIndex(d->rowAt(mid), ix, from, to, keys) < 0)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            if (lo < n && matches(d->rowAt(lo)))
                found = lo;
        }
    }
    if (!useIndex) {
        for (int p = 0; p < n; ++p)
            if (matches(d->rowAt(p))) {
                found = p;
                break;
            }
    }
    if (found < 0)
        return false;
    d->pos = found;
    d->eof = false;
    d->bof = false;
    emit afterScroll();
    return true;
}

// ---------------------------------------------------------------- BulkAppend

BulkAppend::BulkAppend(MemTable &table, int expectedRows)
    : m_table(table)
{
    if (!table.m_open)
        throw Error(QStringLiteral("A tabela não está aberta."));
    if (table.m_state != TableState::Browse)
        table.post();
    MemTable::Impl &d = *table.d;
    if (expectedRows > 0)
        table.reserve(
            static_cast<int>(std::min<std::size_t>(d.insertion.size() + static_cast<std::size_t>(expectedRows),
                static_cast<std::size_t>(std::numeric_limits<int>::max()))));
    m_firstInsertion = d.insertion.size();
    d.addSlot();
}

BulkAppend::~BulkAppend()
{
    if (!m_finished) {
        try {
            finish();
        } catch (...) {
            // Only memory can fail here; the rows stay appended, the indexes as they were.
        }
    }
}

namespace {
[[noreturn]] void wrongType(const FieldDef &def, FieldType wanted)
{
    throw Error(QStringLiteral("O campo %1 (%2) não recebe um valor do tipo %3.")
                    .arg(def.name, typeName(def.type), typeName(wanted)));
}
} // namespace

void BulkAppend::setInteger(int column, std::int32_t value)
{
    if (m_table.m_defs.at(column).type != FieldType::Integer)
        wrongType(m_table.m_defs.at(column), FieldType::Integer);
    m_table.d->setInt(m_table.d->lastSlot(), column, value);
}

void BulkAppend::setFloat(int column, double value)
{
    if (m_table.m_defs.at(column).type != FieldType::Float)
        wrongType(m_table.m_defs.at(column), FieldType::Float);
    m_table.d->setFloat(m_table.d->lastSlot(), column, value);
}

void BulkAppend::setText(int column, std::string_view utf8)
{
    const FieldDef &def = m_table.m_defs.at(column);
    if (def.type != FieldType::Text)
        wrongType(def, FieldType::Text);
    m_table.d->setText(m_table.d->lastSlot(), column, utf8.substr(0, cutUtf8(utf8, def.size)));
}

void BulkAppend::setText(int column, QStringView value)
{
    const FieldDef &def = m_table.m_defs.at(column);
    if (def.type != FieldType::Text)
        wrongType(def, FieldType::Text);
    m_table.d->setText(m_table.d->lastSlot(), column, toStored(value, def.size));
}

void BulkAppend::setDate(int column, QDate value)
{
    if (m_table.m_defs.at(column).type != FieldType::Date)
        notADate(m_table.m_defs.at(column).name);
    const int row = m_table.d->lastSlot();
    if (value.isValid())
        m_table.d->setInt(row, column, static_cast<std::int32_t>(value.toJulianDay()));
    else
        m_table.d->setNull(row, column);
}

void BulkAppend::setNull(int column)
{
    (void)m_table.m_defs.at(column);
    m_table.d->setNull(m_table.d->lastSlot(), column);
}

void BulkAppend::commit()
{
    MemTable::Impl &d = *m_table.d;
    const int row = d.lastSlot();
    checkRequired(m_table.m_defs, [&](int c) { return d.isNull(row, c); });
    d.insertion.push_back(row);
    ++m_committed;
    d.addSlot();
}

void BulkAppend::discard()
{
    MemTable::Impl &d = *m_table.d;
    d.clearRow(d.rowPtr(d.lastSlot()));
}

void BulkAppend::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    MemTable::Impl &d = *m_table.d;
    // The slot of the row that was being built goes.
    d.rows.shrinkTo(d.rows.size() - d.rowBytes);
    --d.rowSlots;
    if (m_committed == 0)
        return;
    d.mergeIntoIndexes(m_firstInsertion);
    const int oldPos = d.pos;
    d.rebuildView();
    // As after posting each row: the cursor on the last new row the filter
    // lets through, or where it was when none passes.
    int p = -1;
    for (std::size_t k = d.insertion.size(); p < 0 && k > m_firstInsertion; --k)
        if (d.passes(d.insertion[k - 1]))
            p = d.positionOf(d.insertion[k - 1]);
    d.placeCursor(p, oldPos);
    emit m_table.rowsReset();
    emit m_table.afterScroll();
}

} // namespace toolkit::data
