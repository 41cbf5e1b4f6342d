/*
 * Maps each asked-for name to one distinct name, then read() fills a value per distinct name from
 * an element's attributes, caching per position the name seen there last so that names are
 * searched only when they change.
 */
#include "toolkit/xml/attributes.h"

#include <algorithm>

namespace toolkit::xml {

AttributeReader::AttributeReader(const std::vector<std::string_view> &names)
{
    for (const std::string_view name : names) {
        const auto found = std::find(m_names.begin(), m_names.end(), name);
        // For a new name this is m_names.size(), the index push_back gives it next.
        m_attributeOf.push_back(static_cast<std::size_t>(found - m_names.begin()));
        if (found == m_names.end())
            m_names.push_back(name);
    }
    m_values.resize(m_names.size());
}

void AttributeReader::read(std::span<const ReadAttribute> attributes)
{
    std::fill(m_values.begin(), m_values.end(), std::string_view());
    if (attributes.size() > m_lastNames.size()) {
        m_lastNames.resize(attributes.size());
        m_lastIds.resize(attributes.size(), -2);
    }
    for (std::size_t position = 0; position < attributes.size(); ++position) {
        const std::string_view name = attributes[position].name;
        // -2 marks a position never filled; -1 marks a name not asked for.
        if (m_lastIds[position] == -2 || m_lastNames[position] != name) {
            const auto found = std::find(m_names.begin(), m_names.end(), name);
            m_lastNames[position].assign(name);
            m_lastIds[position] = found == m_names.end() ? -1 : static_cast<int>(found - m_names.begin());
        }
        const int id = m_lastIds[position];
        // Only an unfilled slot takes a value, so a repeated attribute keeps its first value.
        if (id >= 0 && m_values[static_cast<std::size_t>(id)].data() == nullptr)
            m_values[static_cast<std::size_t>(id)] = attributes[position].value;
    }
}

} // namespace toolkit::xml
