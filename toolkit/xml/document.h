#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <string_view>

namespace pugi {
class xml_document;
struct xml_node_struct;
struct xml_attribute_struct;
}

// Reading an exchange file into a document object model.
namespace toolkit::xml {

enum class NodeKind { Element, Text, CData, Comment, ProcessingInstruction, Declaration, Doctype, Other };

// An attribute of an element, in the order of the file: a thin view, valid
// while its Document lives.
class Attribute
{
public:
    Attribute() = default;
    bool isNull() const { return m_attr == nullptr; }
    std::string_view name() const;
    std::string_view value() const;
    Attribute next() const;

private:
    friend class Node;
    explicit Attribute(pugi::xml_attribute_struct *attr)
        : m_attr(attr)
    {
    }
    pugi::xml_attribute_struct *m_attr = nullptr;
};

// A node of a parsed document: a thin view, valid while its Document lives.
class Node
{
public:
    Node() = default;

    bool isNull() const { return m_node == nullptr; }
    NodeKind kind() const;
    // Element name, or empty for other kinds; UTF-8 as in the file.
    std::string_view name() const;
    // For text and CData nodes: their text. Empty otherwise.
    std::string_view text() const;
    // True for a text node holding only blanks, tabs, CR and LF.
    bool isWhitespace() const;

    // Every child in document order, elements and everything else alike.
    Node firstChild() const;
    Node nextSibling() const;

    // The value of the attribute with exactly this name, or nullptr-data
    // (data() == nullptr) when the element has no such attribute.
    std::string_view attribute(std::string_view name) const;
    bool hasAttribute(std::string_view name) const;
    // Every attribute in the order of the file, for readers that take them all.
    Attribute firstAttribute() const;

private:
    friend class Document;
    explicit Node(pugi::xml_node_struct *node)
        : m_node(node)
    {
    }
    pugi::xml_node_struct *m_node = nullptr;
};

class Document
{
public:
    Document();
    ~Document();
    Document(Document &&) noexcept;
    Document &operator=(Document &&) noexcept;

    // Parses the whole file. Throws toolkit::Error with the user's message:
    // "Não foi possível abrir o arquivo \"<path>\"" for a missing or unreadable
    // file, or a parse error naming the line and column for text that is not
    // well-formed XML 1.0 in UTF-8 (a truncated file, garbage, an empty file,
    // and everything Reader::parse refuses).
    static Document parseFile(const QString &path);
    static Document parseBytes(QByteArray bytes, const QString &nameForMessages);

    // The document's root element (never null on a parsed document).
    Node root() const;

private:
    std::unique_ptr<pugi::xml_document> m_doc;
    QByteArray m_buffer; // the parse is done in place, over this buffer
};

// Decodes an attribute value (UTF-8) to a QString.
inline QString toQString(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace toolkit::xml
