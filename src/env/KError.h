#pragma once

#include <QString>
#include <stdexcept>

// The one exception type of the program. Its message is what the user sees:
// the translated text for rule failures, or what happened and which file for system errors.
class KError : public std::runtime_error
{
public:
    explicit KError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }

    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};
