#pragma once

#include <QList>
#include <QString>

#include <cstdint>

namespace toolkit::data {

// One term of a table filter: FIELD = 123 or FIELD = 'text'.
struct FilterTerm
{
    QString field;
    bool isText = false;
    std::int64_t number = 0;
    QString text;
};

// Parses the filter texts the forms build: terms joined by AND (any case),
// each an upper- or lower-case field name, '=', and a whole number or a
// single-quoted text ('' stands for one quote); blanks are free around
// every token. An empty text gives no terms. Anything else throws
// toolkit::Error naming the position and what was found there.
QList<FilterTerm> parseFilter(const QString &text);

} // namespace toolkit::data
