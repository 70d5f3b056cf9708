#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include "cipher/ProtectedFile.h"

#include <functional>

class RecordSet;

// The files of one record set: "<base>.ccds" holds the set's packet, protected under the store key or, in a store not
// yet protected, in the old enciphered format; "<base>.cds" the plain packet of older versions.

// The stored format ends below 2^31 bytes.
inline constexpr qint64 kMaxTableFile = (qint64(1) << 31) - 1;
// No table file Kestrin writes comes near this; an archive member declaring more is refused before it is read.
inline constexpr qint64 kMaxRestoredTableFile = qint64(512) * 1024 * 1024;

class KError;

// "EInvalidDB" for the table file of `basePath`: the message names the path, the window's text does not.
KError invalidTableError(const QString &basePath);

QString encipheredTablePath(const QString &basePath);
QString plainTablePath(const QString &basePath);

// How table files are read and written. A protected store reads and writes them under its key, in the protected
// format; a store not yet protected reads and writes the old format under appConfig.tableKey.
struct TableAccess
{
    // The protected format's key; nullptr: files are written in the old format.
    const StoreKey *key = nullptr;
    // Whether files of the old format are taken too (a store not yet protected, an old archive).
    bool takesOldFormat = true;
    // The generation written into protected files: every file of one commit carries the same.
    quint64 generation = 0;
};

// What the protected header calls the file of the stored set named setName.
ProtectedFile::Kind tableFileKind(const QString &setName);

// The packet of a table file of set setName from its stored bytes, in either format as access allows; the protected
// file's generation goes to *generation (0 for the old format). Throws KError naming fileName.
QByteArray tablePacket(QByteArray stored, const QString &setName, const QString &fileName, const TableAccess &access,
                       quint64 *generation = nullptr);

// The stored bytes of the table file of set setName from its packet, as access writes them; the packet's plaintext
// does not outlive the call.
QByteArray storedTableFile(QByteArray packet, const QString &setName, const TableAccess &access);

// The file content for the set's rows as access writes it (the caller merges the change log first).
QByteArray tableFileBytes(const RecordSet &set, const TableAccess &access);
// The same content passed on in parts as it is made, in order, on this thread.
void writeTableFile(const RecordSet &set, const TableAccess &access,
                    const std::function<void(QByteArrayView part)> &write);

// Opens the set with the rows of the table file at path (either format, as access allows). Throws KError: a file
// that cannot be read with the system's reason and the file's name; a damaged file, another key or another set's
// file with the reason.
void loadTableFile(RecordSet &set, const QString &path, const TableAccess &access, quint64 *generation = nullptr);
void loadPlainTable(RecordSet &set, const QString &path);

// Opens the set from "<base>.ccds", or, when that is missing or unreadable and access takes the old format, from
// "<base>.cds", without converting, creating or deleting any file. Throws KError with the text of "EInvalidDB" +
// " : " + base when neither is readable.
void loadTableAsFound(RecordSet &set, const QString &basePath, const TableAccess &access,
                      quint64 *generation = nullptr);
// Proves, as loadTableAsFound would open it, that the set can be opened from its files held in memory by file name
// ("<set name>.ccds", "<set name>.cds"), without building its rows (RecordSet::checkPacket); returns the packet.
// Throws as loadTableAsFound does, naming the set.
QByteArray checkTableFile(const RecordSet &set, const QHash<QString, QByteArray> &files, const TableAccess &access,
                          quint64 *generation = nullptr);

// Whether the first bytes of a table file (at least one 8-byte block) can begin a file access takes: a protected
// header, or an old-format file whose first block deciphers to the start of a packet.
bool tableFileStartsWell(QByteArrayView head, const TableAccess &access);

// Refuses (KError naming the file of the lowest generation) table files of one store whose generations differ: a file
// older than the rest of its commit.
void checkGenerations(const QList<std::pair<QString, quint64>> &files);

// Keeps a table file that cannot be read in `damagedFolder` under "<name>.damaged-<time>", outside the table folder so
// that no backup or exchange packs it: moved when the opening falls back on an older file, copied when a restore is
// about to replace it. Throws KError naming the file when it cannot be kept.
enum class DamagedKeeping { Move, Copy };
void keepDamagedFile(const QString &path, const QString &damagedFolder, DamagedKeeping how);
