#pragma once

#include "toolkit/xml/reader.h"

#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace toolkit::xml {

// Takes the attributes a record needs from an element in one walk over the
// element's attributes. Exchange files keep one attribute order from element
// to element, so each position remembers the name it held last time and a
// name is looked up only when it differs. Names the reader was not asked for
// are passed over. The names it remembers are copies, so one reader serves
// every element of a single pass whatever becomes of the text read before.
class AttributeReader
{
public:
    // The names asked for; one may be asked for more than once.
    explicit AttributeReader(const std::vector<std::string_view> &names);

    void read(std::span<const ReadAttribute> attributes);
    // The value of the i-th name asked for; data() == nullptr when the element lacks it.
    std::string_view value(std::size_t i) const { return m_values[m_attributeOf[i]]; }

private:
    std::vector<std::string_view> m_names; // distinct names
    std::vector<std::size_t> m_attributeOf; // asked-for position -> distinct name
    std::vector<std::string_view> m_values;
    std::vector<std::string> m_lastNames;
    std::vector<int> m_lastIds;
};

// Decodes attribute values of one column of records: runs of equal values (a
// block's producer, a load's customer, the flags) give the same shared string
// without decoding again, which saves both the time and the memory.
class TextDecoder
{
public:
    const QString &decode(std::string_view utf8)
    {
        if (!m_valid || std::string_view(m_bytes) != utf8) {
            m_bytes.assign(utf8.data(), utf8.size());
            m_text = toQString(utf8);
            m_valid = true;
        }
        return m_text;
    }

private:
    std::string m_bytes;
    QString m_text;
    bool m_valid = false;
};

} // namespace toolkit::xml
