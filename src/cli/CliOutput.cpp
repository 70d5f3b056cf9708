/*
 * Writes UTF-8 lines to standard output and escapes values so that each record stays on one line.
 */
#include "cli/CliOutput.h"

#include <cstdio>

void printLine(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

QString escapeValue(const QString &value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'\t':
            escaped += QStringLiteral("\\t");
            break;
        case u'\r':
            escaped += QStringLiteral("\\r");
            break;
        case u'\n':
            escaped += QStringLiteral("\\n");
            break;
        // The backslash itself is doubled, so a literal backslash-t in a value prints as "\\t" and
        // can be told apart from an escaped TAB.
        case u'\\':
            escaped += QStringLiteral("\\\\");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}
