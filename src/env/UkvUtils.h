#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>

// The characters a backup note loses before it becomes part of a file name, in the order the backup code passes them
// (the double quote stands twice in that list; removing it again has no effect).
inline constexpr char16_t BackupNameChars[] = u"/\\@#$%&?:;,|\"*'\u00A7\"<>";

// Removes every occurrence of each character of `chars` (exact UTF-16 code unit) from `text`.
QString RemoveChars(const QString &text, QStringView chars);

// Deletes the files lying directly in `folder` whose names match `mask` (empty: every file); sub-folders stay.
// Returns false when the folder does not exist. Throws KError with the system's message and the file's name when a
// deletion fails; files not yet reached stay.
bool DeleteFilesIn(const QString &folder, const QString &mask);

// Removes every character with a code of 32 or less from both ends.
QString TrimControl(const QString &text);

// Joins a folder and a name with "/"; an empty folder gives the name alone.
QString joinPath(const QString &folder, const QString &name);

// The program-wide short date format, "dd/MM/yyyy": Qt has no global default, so every short date goes through here.
QString shortDateFormat();
QString formatShortDate(const QDate &date);
QString formatShortDate(const QDateTime &dateTime);

// Reads a whole file of at most `maxBytes` bytes. Throws KError naming the file when it is missing, larger or
// unreadable.
QByteArray readFileBounded(const QString &fileName, qint64 maxBytes);

// Writes a whole file atomically (temporary file in the same folder, flushed, renamed). Throws KError naming the file.
void writeFileAtomic(const QString &fileName, const QByteArray &bytes);
