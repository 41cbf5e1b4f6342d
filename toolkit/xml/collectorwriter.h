#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {
class AtomicFile;
}

// The collectors' exchange-file writer, byte for byte:
//   <?xml version="1.0"?>CRLF<ROOT>CRLF  <ELEM A="v" .../>CRLF...</ROOT>CRLF
// or, without elements, <?xml version="1.0"?>CRLF<ROOT/>CRLF.
// Each element's attributes come out sorted by name length, then by character
// code: the handheld's XML document keeps them in that order whatever order
// they are set in. Values escape & < " TAB LF CR as &amp; &lt; &quot; &#x9;
// &#xA; &#xD;; everything else is written as it is, in UTF-8.
namespace toolkit::xml {

class CollectorWriter
{
public:
    // Desktop: the desktop module's layout instead, for files that stand in
    // for its output: <?xml version="1.0" encoding="UTF-8"?>, LF, the root,
    // the elements with their attributes in the order of attributeNames, no
    // indentation, LF at the end.
    enum class Layout { Collector, Desktop };

    // Into a file: the bytes go out in chunks of a fixed buffer, reused, to a
    // temporary beside path (toolkit::AtomicFile: every write checked, synced,
    // its size checked, renamed over path). commit() ends the document and
    // replaces the file; a writer dropped before that, or any failure, leaves
    // the former file as it was and no temporary. Failures throw
    // toolkit::Error "Não foi possível gravar o arquivo "<path>": <reason>".
    // attributeNames: every element's attributes, in the order the caller sets them.
    CollectorWriter(const QString &path, QByteArray rootName, QByteArray elementName,
        const QList<QByteArray> &attributeNames, Layout layout = Layout::Collector);
    // Into memory: finish() gives the whole document (small files, tests).
    CollectorWriter(QByteArray rootName, QByteArray elementName, const QList<QByteArray> &attributeNames,
        Layout layout = Layout::Collector);
    ~CollectorWriter();
    CollectorWriter(const CollectorWriter &) = delete;
    CollectorWriter &operator=(const CollectorWriter &) = delete;

    // The size of the buffer a file's bytes are built in and written from.
    static constexpr std::size_t chunkSize = std::size_t(2) << 20;

    // Into memory: room for about this many elements (speeds up large documents).
    void reserve(std::size_t elements);

    // One element: set every attribute by its position in attributeNames, then end it.
    // An attribute not set for an element is left out of it, as from a DOM element;
    // one set twice keeps the last value.
    void setAttribute(int index, QStringView value)
    {
        setAttributeUtf16(index, std::u16string_view(value.utf16(), std::size_t(value.size())));
    }
    void setAttributeUtf16(int index, std::u16string_view value); // a lone surrogate is written as U+FFFD
    void setAttributeUtf8(int index, std::string_view value); // already UTF-8, escaped here
    void setAttributeInteger(int index, long long value); // decimal digits, '-' before a negative value
    void endElement();

    // Into memory: the whole document's bytes.
    const std::string &finish();
    // Into a file: the document ended, written, synced and put in the file's place.
    void commit();

private:
    void checkIndex(int index) const;
    char *valueRoom(std::size_t size);
    void endValue(int index, char *end);
    void closeDocument();
    void put(const char *data, std::size_t size);
    char *room(std::size_t size);
    void drain(std::size_t needed);

    QByteArray m_root;
    QByteArray m_element;
    std::vector<QByteArray> m_names; // in caller's order
    std::vector<int> m_sorted; // caller indexes in output order
    // The fixed pieces of an element: first its opening (line break,
    // indent, '<' and its name), then ' NAME="' for each caller index.
    struct Piece
    {
        std::size_t offset;
        std::size_t size;
    };
    std::vector<Piece> m_pieces;
    std::string m_pieceBytes;

    // The current element's escaped values, one after the other.
    std::string m_scratch;
    std::size_t m_scratchUsed = 0;
    struct Value
    {
        std::size_t offset = 0;
        std::size_t size = 0;
        bool set = false;
    };
    std::vector<Value> m_values;

    // The output: into memory, m_out grows; into a file, a fixed chunk that
    // is written out each time it is full.
    std::string m_out;
    std::unique_ptr<toolkit::AtomicFile> m_file;
    struct Free
    {
        void operator()(char *p) const { std::free(p); }
    };
    std::unique_ptr<char, Free> m_ownChunk;
    char *m_chunk = nullptr;
    char *m_pos = nullptr;
    char *m_end = nullptr;

    std::size_t m_elements = 0;
    bool m_finished = false;
    Layout m_layout;
};

// Sorts names the way the collectors' document keeps attributes.
QList<QByteArray> collectorAttributeOrder(const QList<QByteArray> &names);

// The texts a number format gives, remembered by the number's bits: the
// weights and quantities of an exchange file repeat, and formatting a double
// to decimal digits costs far more than copying its text.
class NumberTexts
{
public:
    using Format = void (*)(std::string &out, double value);
    explicit NumberTexts(Format format);
    std::string_view operator()(double value);

private:
    struct Slot
    {
        std::uint64_t bits = 0;
        std::uint8_t size = 0; // 0: empty
        char text[23];
    };
    Format m_format;
    std::vector<Slot> m_slots;
    std::string m_text;
};

// Writes bytes to path through a temporary file in the same folder, every
// byte checked, synced to disk and renamed over the target: a failed write
// leaves the former file whole (see toolkit/core/atomicfile.h). Throws
// toolkit::Error naming the path and the system's reason.
void writeFileAtomically(const QString &path, std::string_view bytes);

} // namespace toolkit::xml
