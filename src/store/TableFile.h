#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>

class RecordSet;

// The files of one record set: "<base>.ccds" holds the set's packet in the enciphered stored format, "<base>.cds"
// the plain packet of older versions. Both are read whole; the enciphered one with the table-file key.

// The stored format ends below 2^31 bytes.
inline constexpr qint64 kMaxTableFile = (qint64(1) << 31) - 1;
// No table file Kestrin writes comes near this; an archive member declaring more is refused before it is read.
inline constexpr qint64 kMaxRestoredTableFile = qint64(512) * 1024 * 1024;

class KError;

// "EInvalidDB" for the table file of `basePath`: the message names the path, the window's text does not.
KError invalidTableError(const QString &basePath);

QString encipheredTablePath(const QString &basePath);
QString plainTablePath(const QString &basePath);

// The enciphered file content for the set's rows (the caller merges the change log first).
QByteArray encipheredTableBytes(const RecordSet &set, const QByteArray &key);
// The same content passed on in parts as it is made: the rows are written out on this thread while another
// enciphers the parts before them, and write receives the enciphered parts in order, on this thread.
void writeEncipheredTable(const RecordSet &set, const QByteArray &key,
                          const std::function<void(QByteArrayView part)> &write);

// Opens the set with the rows of an enciphered or a plain table file. Throws KError: a file that cannot be read
// with the system's reason and the file's name; a damaged file, another key or another set's file with the
// engine's reason.
void loadEncipheredTable(RecordSet &set, const QString &path, const QByteArray &key);
void loadPlainTable(RecordSet &set, const QString &path);

// Opens the set from "<base>.ccds", or, when that is missing or unreadable, from "<base>.cds", without converting,
// creating or deleting any file. Throws KError with the text of "EInvalidDB" + " : " + base when neither is
// readable.
void loadTableAsFound(RecordSet &set, const QString &basePath, const QByteArray &key);
// Proves, as loadTableAsFound would open it, that the set can be opened from its files held in memory by file name
// ("<set name>.ccds", "<set name>.cds"), without building its rows (RecordSet::checkPacket). Throws as
// loadTableAsFound does, naming the set.
void checkTableFile(const RecordSet &set, const QHash<QString, QByteArray> &files, const QByteArray &key);

// Whether the first bytes of an enciphered table file (at least one 8-byte block) decipher under key to the start of
// a packet: a file that does not is refused before the rest of it is read.
bool encipheredTableStartsWell(QByteArrayView head, const QByteArray &key);

// Keeps a table file that cannot be read in `damagedFolder` under "<name>.damaged-<time>", outside the table folder so
// that no backup or exchange packs it: moved when the opening falls back on an older file, copied when a restore is
// about to replace it. Throws KError naming the file when it cannot be kept.
enum class DamagedKeeping { Move, Copy };
void keepDamagedFile(const QString &path, const QString &damagedFolder, DamagedKeeping how);
