#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>

// The characters a backup note loses before it becomes part of a file name, in the order the backup code passes them
// (the double quote stands twice in that list; removing it again has no effect).
inline constexpr char16_t BackupNameChars[] = u"/\\@#$%&?:;,|\"*'\u00A7\"<>";

// Removes every occurrence of each character of `chars` (exact UTF-16 code unit) from `text`.
QString removeChars(const QString &text, QStringView chars);

// Removes every character with a code of 32 or less from both ends.
QString trimControl(QStringView text);

// The program-wide short date format, "dd/MM/yyyy": Qt has no global default, so every short date goes through here.
QString shortDateFormat();
QString formatShortDate(const QDate &date);
QString formatShortDate(const QDateTime &dateTime);
