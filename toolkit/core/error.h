#pragma once

#include <QString>

#include <stdexcept>

namespace toolkit {

// The one exception type of the toolkit and the programs. Its text is what the
// standard error box shows, so it is always written for the user.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }

    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};

} // namespace toolkit
