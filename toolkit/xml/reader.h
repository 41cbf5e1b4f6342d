#pragma once

#include <QString>

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The one reader of exchange files: a single pass over the text that checks
// that it is well-formed XML 1.0 in UTF-8 and hands each element to the caller
// as it is read, so that a loader fills its store without a tree in between.
namespace toolkit::xml {

// The nodes other than elements that the reader hands over.
enum class NodeKind { Text, CData, Comment, ProcessingInstruction };

struct ReadAttribute
{
    std::string_view name;
    std::string_view value; // decoded: escapes resolved, literal tabs and line breaks made blanks
};

class Reader
{
public:
    // What the reader found, in document order. Depth 1 is the root element,
    // 2 its children (elements and every other node alike), and so on; the
    // nodes around the root (comments, processing instructions) have depth 0
    // and are not reported. The views are valid during the call only.
    class Handler
    {
    public:
        virtual ~Handler() = default;
        virtual void startElement(int depth, std::string_view name, std::span<const ReadAttribute> attributes) = 0;
        virtual void endElement(int /*depth*/) { }
        // Text (blank when it is only blanks, tabs, CR and LF as written),
        // CDATA, a comment or a processing instruction inside the root.
        virtual void otherNode(int /*depth*/, NodeKind /*kind*/, bool /*blank*/) { }
    };

    // The text to read and the file name its error messages give.
    Reader(const char *data, std::size_t size, QString nameForMessages);

    // Lets the caller give back the memory of the text already read: after a
    // child of the root, once `every` bytes have gone by, the hook is told
    // that nothing before that offset will be looked at again.
    void setReleaseHook(std::function<void(std::size_t upTo)> hook, std::size_t every);

    // Reads the whole text. Throws toolkit::Error with
    // "O arquivo \"<name>\" não é um XML válido (linha L, coluna C): <reason>"
    // at the first place where the text is not well-formed XML: anything the
    // standard refuses (a raw "<" in an attribute value, an entity other than
    // the five predefined ones, a repeated attribute, a character XML does
    // not allow, written or referenced, bytes that are not UTF-8, another
    // declared encoding, a missing or second root element, text outside it).
    // A document type's internal subset may not declare entities here: a
    // reference to one is refused like any other unknown entity.
    void parse(Handler &handler);

    // Reads the whole text only to check it (the same errors as parse).
    void check();

    // The length of the text in bytes.
    std::size_t size() const { return m_size; }

private:
    struct State;
    const char *m_data;
    std::size_t m_size;
    QString m_name;
    std::function<void(std::size_t)> m_release;
    std::size_t m_releaseEvery = 0;
};

// Opens an exchange file for a single pass: the bytes are mapped, not copied,
// and the part already read is given back to the system as the read goes on,
// so a large file never sits whole in memory beside the store it fills.
class MappedFile
{
public:
    // Throws toolkit::Error("Não foi possível abrir o arquivo \"<path>\": <the system's reason>").
    explicit MappedFile(const QString &path);
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    const char *data() const { return m_data; }
    std::size_t size() const { return m_size; }
    // The pages before this offset are not needed any more.
    void release(std::size_t upTo);
    // A reader over the file that gives back what it has read.
    Reader reader(const QString &nameForMessages);

    // How much is read between two givings back.
    static constexpr std::size_t releaseEvery = std::size_t(4) << 20;

private:
    const char *m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_released = 0;
    QByteArray m_copy; // where the file cannot be mapped
};

// Decodes a name or a value the reader handed over (UTF-8) to a QString.
inline QString toQString(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace toolkit::xml
