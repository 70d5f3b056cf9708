#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

class PiecewiseDecipher;
class RecordSet;

// The files of one record set: "<base>.ccds" holds the set's packet in the enciphered stored format, "<base>.cds"
// the plain packet of older versions. Both are read whole; the enciphered one with the table-file key.

QString EncipheredTablePath(const QString &basePath);
QString PlainTablePath(const QString &basePath);

// The enciphered file content for the set's rows (the caller merges the change log first).
QByteArray EncipheredTableBytes(const RecordSet &set, const QByteArray &key);

// Opens the set with the rows of an enciphered or a plain table file. Throws KError: a file that cannot be read
// with the system's reason and the file's name; a damaged file, another key or another set's file with the
// engine's reason.
void LoadEncipheredTable(RecordSet &set, const QString &path, const QByteArray &key);
void LoadPlainTable(RecordSet &set, const QString &path);

// Opens the set from "<base>.ccds", or, when that is missing or unreadable, from "<base>.cds", without converting,
// creating or deleting any file. Throws KError with the text of "EInvalidDB" + " : " + base when neither is
// readable.
void LoadTableAsFound(RecordSet &set, const QString &basePath, const QByteArray &key);
// Proves, as LoadTableAsFound would open it, that the set can be opened from its files held in memory by file name
// ("<set name>.ccds", "<set name>.cds"), without building its rows (RecordSet::checkPacket). Throws as
// LoadTableAsFound does, naming the set. With `arrived`, keyed alike, the enciphered file is deciphered there, and
// so without waiting for what it has already done as the file arrived.
void CheckTableFiles(const RecordSet &set, const QHash<QString, QByteArray> &files, const QByteArray &key,
                     PiecewiseDecipher *arrived = nullptr);
