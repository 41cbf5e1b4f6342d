#pragma once

// What every fuzz target shares: the input as the bytes of a file, and the
// one kind of failure a reader may end with (its error for the user).
// Anything else escaping a reader is a finding, and so is any disagreement
// a target checks for: both end the run with abort().

#include "toolkit/core/error.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline QByteArray bytes(const std::uint8_t *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

[[noreturn]] inline void finding(const char *what)
{
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

// Runs a reader; its own error is an expected outcome and counts as such.
template <typename F> bool refused(F &&read)
{
    try {
        read();
        return false;
    } catch (const toolkit::Error &e) {
        if (e.message().isEmpty())
            finding("an error without a text for the user");
        return true;
    }
}

} // namespace fuzz
