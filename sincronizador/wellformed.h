#pragma once

#include <QString>

#include <cstddef>
#include <optional>
#include <string_view>

namespace sincronizador {

struct Malformation
{
    std::size_t offset; // byte offset of the fault
    QString what; // for the user
};

// What makes a text not well-formed XML although a lenient parser would load
// it: bytes that are not UTF-8, control characters (also as character
// references), references to entities no exchange file declares, a raw "<"
// in an attribute value, an attribute given twice in one element, a document
// type declaration. Anything else is left to the parser. None when none.
std::optional<Malformation> findMalformation(std::string_view text);

} // namespace sincronizador
