#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>

// The one exception type of the program. A rule failure carries the translated text the user sees. A system error
// carries two texts: message() says what happened and which file, in English, for the log and the command line;
// userText() is the short text of a language file key, without paths, for the windows.
class KError : public std::runtime_error
{
public:
    explicit KError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }

    // `userKey` names the window's text; `userArgs` fill its %1, %2... (names, never paths).
    KError(const QString &message, const QString &userKey, const QStringList &userArgs = {})
        : std::runtime_error(message.toStdString())
        , m_message(message)
        , m_userKey(userKey)
        , m_userArgs(userArgs)
    {
    }

    const QString &message() const noexcept { return m_message; }
    // Whether message() holds details for the log rather than a text for the user.
    bool isSystemError() const noexcept { return !m_userKey.isEmpty(); }
    // The text a window shows, in the loaded language; message() when no language file holds the key.
    QString userText() const;

private:
    QString m_message;
    QString m_userKey;
    QStringList m_userArgs;
};
