#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <string>
#include <vector>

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

    // attributeNames: every element's attributes, in the order the caller sets them.
    CollectorWriter(QByteArray rootName, QByteArray elementName, const QList<QByteArray> &attributeNames,
        Layout layout = Layout::Collector);

    // Reserve room for about this many elements (speeds up large files).
    void reserve(std::size_t elements);

    // One element: set every attribute by its position in attributeNames, then end it.
    // An attribute not set for an element is left out of it, as from a DOM element.
    void setAttribute(int index, QStringView value);
    void setAttributeUtf8(int index, std::string_view value); // already UTF-8, escaped here
    void endElement();

    // The whole file's bytes.
    const std::string &finish();

private:
    void checkIndex(int index) const;

    QByteArray m_root;
    QByteArray m_element;
    std::vector<QByteArray> m_names;     // in caller's order
    std::vector<int> m_sorted;           // caller indexes in output order
    std::vector<std::string> m_values;   // escaped values of the current element
    std::vector<char> m_set;             // which of them the current element has
    std::string m_out;
    std::size_t m_elements = 0;
    bool m_finished = false;
    Layout m_layout;
};

// Sorts names the way the collectors' document keeps attributes.
QList<QByteArray> collectorAttributeOrder(const QList<QByteArray> &names);

// Writes bytes to path through a temporary file in the same folder, every
// byte checked, synced to disk and renamed over the target: a failed write
// leaves the former file whole (see toolkit/core/atomicfile.h). Throws
// toolkit::Error naming the path and the system's reason.
void writeFileAtomically(const QString &path, std::string_view bytes);

} // namespace toolkit::xml
