/*
 * Small text helpers: removing given characters, trimming codes 32 and below from both ends, and
 * formatting dates in the fixed dd/MM/yyyy form.
 */
#include "env/TextFormat.h"

QString removeChars(const QString &text, QStringView chars)
{
    QString result = text;
    for (const QChar c : chars)
        result.remove(c, Qt::CaseSensitive);
    return result;
}

QString trimControl(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Codes 0 to 32 cover space, tab, CR, LF and the other control characters, so an all-blank
    // text gives an empty string.
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.sliced(begin, end - begin).toString();
}

QString shortDateFormat()
{
    return QStringLiteral("dd/MM/yyyy");
}

QString formatShortDate(const QDate &date)
{
    return date.toString(shortDateFormat());
}

QString formatShortDate(const QDateTime &dateTime)
{
    return formatShortDate(dateTime.date());
}
