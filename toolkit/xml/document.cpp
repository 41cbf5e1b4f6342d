#include "document.h"

#include "toolkit/core/error.h"
#include "toolkit/core/hugepages.h"
#include "toolkit/xml/reader.h"

#include <QFile>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace toolkit::xml {

namespace {

#ifdef __linux__
// The tree's memory: pugixml asks for pages of some 32 KB and frees them
// only with the document, so they are carved from large mapped runs and the
// runs go back to the system when the last page of every open document has
// been freed.
class ParseArena
{
public:
    static void *allocate(std::size_t size)
    {
        const std::lock_guard lock(mutex());
        State &s = state();
        size = (size + 15) & ~std::size_t(15);
        if (s.runs.empty() || s.used + size > s.runs.back().size) {
            const std::size_t next
                = s.runs.empty() ? (std::size_t(1) << 20) : std::min(s.runs.back().size * 2, std::size_t(64) << 20);
            const std::size_t length = std::max(next, size);
            void *run = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (run == MAP_FAILED)
                return nullptr;
            toolkit::adviseHugePages(run, length);
            s.runs.push_back({ static_cast<char *>(run), length });
            s.used = 0;
        }
        void *p = s.runs.back().data + s.used;
        s.used += size;
        ++s.live;
        return p;
    }

    static void deallocate(void *p)
    {
        if (!p)
            return;
        const std::lock_guard lock(mutex());
        State &s = state();
        if (--s.live > 0)
            return;
        for (const Run &run : s.runs)
            munmap(run.data, run.size);
        s.runs.clear();
        s.used = 0;
    }

    static void install()
    {
        static const bool installed = [] {
            pugi::set_memory_management_functions(allocate, deallocate);
            return true;
        }();
        (void)installed;
    }

private:
    struct Run
    {
        char *data;
        std::size_t size;
    };
    struct State
    {
        std::vector<Run> runs;
        std::size_t used = 0;
        long live = 0;
    };
    static State &state()
    {
        static State s;
        return s;
    }
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
};
#else
struct ParseArena
{
    static void install() { }
};
#endif

pugi::xml_node wrap(pugi::xml_node_struct *node)
{
    return pugi::xml_node(node);
}

// Every node kind is kept (comments, processing instructions, the doctype)
// so that the readers can see a child of the root that is not an element and
// refuse it. Text of blanks only between elements is dropped: it carries
// nothing in an exchange file.
constexpr unsigned parseOptions = pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_declaration
    | pugi::parse_doctype;

QString describe(pugi::xml_parse_status status)
{
    switch (status) {
    case pugi::status_ok:
        return {};
    case pugi::status_file_not_found:
    case pugi::status_io_error:
        return QStringLiteral("erro de leitura");
    case pugi::status_out_of_memory:
        return QStringLiteral("memória insuficiente");
    case pugi::status_internal_error:
        return QStringLiteral("erro interno do leitor de XML");
    case pugi::status_unrecognized_tag:
        return QStringLiteral("marcação não reconhecida");
    case pugi::status_bad_pi:
        return QStringLiteral("instrução de processamento ou declaração inválida");
    case pugi::status_bad_comment:
        return QStringLiteral("comentário inválido");
    case pugi::status_bad_cdata:
        return QStringLiteral("seção CDATA inválida");
    case pugi::status_bad_doctype:
        return QStringLiteral("declaração de tipo de documento inválida");
    case pugi::status_bad_pcdata:
        return QStringLiteral("texto inválido");
    case pugi::status_bad_start_element:
        return QStringLiteral("marca de abertura de elemento inválida");
    case pugi::status_bad_attribute:
        return QStringLiteral("atributo inválido");
    case pugi::status_bad_end_element:
        return QStringLiteral("marca de fechamento de elemento inválida");
    case pugi::status_end_element_mismatch:
        return QStringLiteral("marca de fechamento não corresponde à de abertura, ou elemento não fechado");
    case pugi::status_append_invalid_root:
        return QStringLiteral("elemento raiz inválido");
    case pugi::status_no_document_element:
        return QStringLiteral("o documento não tem elemento raiz");
    }
    return QStringLiteral("erro de sintaxe");
}

// Finds the line and column (both from 1, the column in characters) of a
// byte offset into the text as it was before the parse. The parse is done in
// place and changes the buffer (it ends names with NUL bytes, possibly over a
// line break, and folds escapes and line ends), so the line starts are noted
// before it; when the caller still shares the bytes, their unchanged text is
// there for free and is read instead. Within the line of the error the
// columns are counted on the buffer, which the parse changes in ways that
// move them only after an escape or a CR LF folded on that very line.
class TextPositions
{
public:
    explicit TextPositions(const QByteArray &buffer)
    {
        if (!buffer.isDetached()) {
            m_pristine = buffer; // shared: no copy is made
            return;
        }
        const char *data = buffer.constData();
        const char *end = data + buffer.size();
        for (const char *p = data; (p = static_cast<const char *>(std::memchr(p, '\n', end - p))) != nullptr; ++p)
            m_lineStarts.push_back(p - data + 1);
    }

    std::pair<int, int> lineAndColumn(const QByteArray &buffer, std::ptrdiff_t offset) const
    {
        const QByteArray &text = m_pristine.isNull() ? buffer : m_pristine;
        offset = std::clamp<std::ptrdiff_t>(offset, 0, text.size());
        const char *data = text.constData();
        int line = 1;
        std::ptrdiff_t lineStart = 0;
        if (m_pristine.isNull()) {
            auto it = std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), offset);
            line = static_cast<int>(it - m_lineStarts.begin()) + 1;
            lineStart = it == m_lineStarts.begin() ? 0 : it[-1];
        } else {
            for (std::ptrdiff_t i = 0; i < offset; ++i) {
                if (data[i] == '\n') {
                    ++line;
                    lineStart = i + 1;
                }
            }
        }
        int column = 1;
        for (std::ptrdiff_t i = lineStart; i < offset; ++i) {
            // UTF-8 continuation bytes do not start a character.
            if ((static_cast<unsigned char>(data[i]) & 0xC0) != 0x80)
                ++column;
        }
        return { line, column };
    }

private:
    QByteArray m_pristine;
    std::vector<std::ptrdiff_t> m_lineStarts;
};

QString parseErrorMessage(const QString &name, std::pair<int, int> where, const QString &what)
{
    return QStringLiteral("O arquivo \"%1\" não é um XML válido (linha %2, coluna %3): %4")
        .arg(name)
        .arg(where.first)
        .arg(where.second)
        .arg(what);
}

bool isBlankText(const char *s)
{
    for (; *s; ++s) {
        if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n')
            return false;
    }
    return true;
}

} // namespace

// --- Node -------------------------------------------------------------------

NodeKind Node::kind() const
{
    switch (wrap(m_node).type()) {
    case pugi::node_element:
        return NodeKind::Element;
    case pugi::node_pcdata:
        return NodeKind::Text;
    case pugi::node_cdata:
        return NodeKind::CData;
    case pugi::node_comment:
        return NodeKind::Comment;
    case pugi::node_pi:
        return NodeKind::ProcessingInstruction;
    case pugi::node_declaration:
        return NodeKind::Declaration;
    case pugi::node_doctype:
        return NodeKind::Doctype;
    default:
        return NodeKind::Other;
    }
}

std::string_view Node::name() const
{
    pugi::xml_node n = wrap(m_node);
    if (n.type() != pugi::node_element)
        return {};
    return n.name();
}

std::string_view Node::text() const
{
    pugi::xml_node n = wrap(m_node);
    if (n.type() != pugi::node_pcdata && n.type() != pugi::node_cdata)
        return {};
    return n.value();
}

bool Node::isWhitespace() const
{
    pugi::xml_node n = wrap(m_node);
    return n.type() == pugi::node_pcdata && isBlankText(n.value());
}

Node Node::firstChild() const
{
    return Node(wrap(m_node).first_child().internal_object());
}

Node Node::nextSibling() const
{
    return Node(wrap(m_node).next_sibling().internal_object());
}

std::string_view Node::attribute(std::string_view name) const
{
    pugi::xml_node n = wrap(m_node);
    // A linear walk comparing lengths first: elements carry a few dozen
    // attributes at most, and pugixml wants NUL-terminated names.
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        const char *an = a.name();
        if (std::strncmp(an, name.data(), name.size()) == 0 && an[name.size()] == '\0')
            return a.value();
    }
    return {};
}

bool Node::hasAttribute(std::string_view name) const
{
    return attribute(name).data() != nullptr;
}

Attribute Node::firstAttribute() const
{
    return Attribute(wrap(m_node).first_attribute().internal_object());
}

std::string_view Attribute::name() const
{
    return pugi::xml_attribute(m_attr).name();
}

std::string_view Attribute::value() const
{
    return pugi::xml_attribute(m_attr).value();
}

Attribute Attribute::next() const
{
    return Attribute(pugi::xml_attribute(m_attr).next_attribute().internal_object());
}

// --- Document ---------------------------------------------------------------

Document::Document()
{
    ParseArena::install();
    m_doc = std::make_unique<pugi::xml_document>();
}

Document::~Document()
{
    const bool large = m_buffer.size() > (4 << 20);
    m_doc.reset();
    m_buffer = QByteArray();
#ifdef __GLIBC__
    // The tree of a large file lies in many small blocks between the data
    // the reader kept; hand the free ones back so that a program holding a
    // big store does not also keep the parse's memory.
    if (large)
        malloc_trim(0);
#endif
}
Document::Document(Document &&) noexcept = default;
Document &Document::operator=(Document &&) noexcept = default;

Document Document::parseFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Não foi possível abrir o arquivo \"%1\"").arg(path));
    // Read in one go into a buffer the kernel may back with huge pages.
    QByteArray bytes(file.size(), Qt::Uninitialized);
    toolkit::adviseHugePages(bytes.data(), static_cast<std::size_t>(bytes.size()));
    const qint64 read = file.read(bytes.data(), bytes.size());
    if (read < 0 || file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("Não foi possível abrir o arquivo \"%1\"").arg(path));
    bytes.truncate(read);
    file.close();
    return parseBytes(std::move(bytes), path);
}

Document Document::parseBytes(QByteArray bytes, const QString &nameForMessages)
{
    // The strict single pass first: what it refuses never reaches the tree,
    // and what it lets through is well-formed XML in UTF-8.
    Reader(bytes.constData(), static_cast<std::size_t>(bytes.size()), nameForMessages).check();

    Document doc;
    doc.m_buffer = std::move(bytes);
    const TextPositions positions(doc.m_buffer);
    char *data = doc.m_buffer.data(); // detaches: the parse writes into it
    const std::size_t size = static_cast<std::size_t>(doc.m_buffer.size());
    pugi::xml_parse_result result = doc.m_doc->load_buffer_inplace(data, size, parseOptions, pugi::encoding_utf8);
    if (!result)
        throw Error(parseErrorMessage(
            nameForMessages, positions.lineAndColumn(doc.m_buffer, result.offset), describe(result.status)));
    return doc;
}

Node Document::root() const
{
    if (!m_doc)
        return {};
    return Node(m_doc->document_element().internal_object());
}

} // namespace toolkit::xml
