#pragma once

// Helpers every test file may use: readable Qt strings in failure messages,
// and the message of the toolkit error an action throws.

#include "toolkit/core/error.h"

#include <QString>

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace testsupport {

// Runs f, which must throw toolkit::Error, and returns the error's message.
template<typename F>
QString errorOf(F f)
{
    try {
        f();
    } catch (const toolkit::Error &e) {
        return e.message();
    }
    ADD_FAILURE() << "no toolkit::Error was thrown";
    return {};
}

} // namespace testsupport
