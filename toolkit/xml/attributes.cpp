#include "toolkit/xml/attributes.h"

#include <algorithm>

namespace toolkit::xml {

AttributeReader::AttributeReader(const std::vector<std::string_view> &names)
{
    for (const std::string_view name : names) {
        const auto found = std::find(m_names.begin(), m_names.end(), name);
        m_attributeOf.push_back(static_cast<std::size_t>(found - m_names.begin()));
        if (found == m_names.end())
            m_names.push_back(name);
    }
    m_values.resize(m_names.size());
}

void AttributeReader::take(std::size_t position, std::string_view name, std::string_view value)
{
    if (position >= m_lastNames.size()) {
        m_lastNames.resize(position + 1);
        m_lastIds.resize(position + 1, -2);
    }
    if (m_lastIds[position] == -2 || m_lastNames[position] != name) {
        const auto found = std::find(m_names.begin(), m_names.end(), name);
        m_lastNames[position].assign(name);
        m_lastIds[position] = found == m_names.end() ? -1 : static_cast<int>(found - m_names.begin());
    }
    const int id = m_lastIds[position];
    if (id >= 0 && m_values[static_cast<std::size_t>(id)].data() == nullptr)
        m_values[static_cast<std::size_t>(id)] = value;
}

void AttributeReader::read(const Node &element)
{
    std::fill(m_values.begin(), m_values.end(), std::string_view());
    std::size_t position = 0;
    for (Attribute a = element.firstAttribute(); !a.isNull(); a = a.next(), ++position)
        take(position, a.name(), a.value());
}

void AttributeReader::read(std::span<const ReadAttribute> attributes)
{
    std::fill(m_values.begin(), m_values.end(), std::string_view());
    for (std::size_t position = 0; position < attributes.size(); ++position)
        take(position, attributes[position].name, attributes[position].value);
}

} // namespace toolkit::xml
