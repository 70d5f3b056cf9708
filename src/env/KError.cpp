/*
 * Fills a KError's translated window text with its arguments, and falls back to message() when
 * there is no key or no translation.
 */
#include "env/KError.h"

#include "env/Translation.h"

QString KError::userText() const
{
    if (m_userKey.isEmpty())
        return m_message;
    const QString text = translated(m_userKey);
    if (text.isEmpty())
        return m_message;
    // One pass, so that a name holding "%2" is never filled in itself.
    QString result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const qsizetype n = i + 1 < text.size() ? text.at(i + 1).digitValue() : -1;
        // Only one digit is read: "%12" gives the first argument followed by "2", while "%0" and
        // numbers past the arguments stay as written.
        if (c == u'%' && n >= 1 && n <= m_userArgs.size()) {
            result += m_userArgs.at(n - 1);
            ++i;
        } else {
            result += c;
        }
    }
    return result;
}
