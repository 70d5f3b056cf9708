/*
 * Turns a record set's packet into stored table-file bytes and back, in two formats. The protected
 * format uses ProtectedFile under the store key with a header carrying the set's kind, key id and
 * generation. The old format is enciphered under appConfig.tableKey, and plain .cds files are only
 * ever read. tablePacket and storedTableFile are the pair for whole files, and writeTableFile
 * streams the same output in parts. loadTableAsFound and checkTableFile share one fallback order
 * and differ only in where bytes come from and what is done with the packet. checkGenerations and
 * keepDamagedFile act on whole files after the fact.
 */
#include "store/TableFile.h"

#include "cipher/EncipheringPipe.h"
#include "cipher/SecretBytes.h"
#include "cipher/TableFileCipher.h"
#include "dataset/Packet.h"
#include "dataset/RecordSet.h"
#include "env/AppConfig.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/Translation.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>

KError invalidTableError(const QString &basePath)
{
    return KError(translated(QStringLiteral("EInvalidDB")) + QStringLiteral(" : ") + basePath,
                  QStringLiteral("EInvalidDB"));
}

QString encipheredTablePath(const QString &basePath)
{
    return basePath + QStringLiteral(".ccds");
}

QString plainTablePath(const QString &basePath)
{
    return basePath + QStringLiteral(".cds");
}

// Lines are stored under the set name "Values". Any other name, the empty one included, throws
// instead of picking a kind.
ProtectedFile::Kind tableFileKind(const QString &setName)
{
    if (setName == u"Folders")
        return ProtectedFile::Kind::Folders;
    if (setName == u"Tables")
        return ProtectedFile::Kind::Tables;
    if (setName == u"Values")
        return ProtectedFile::Kind::Lines;
    if (setName == u"Deleted")
        return ProtectedFile::Kind::DeletionLog;
    throw KError(QStringLiteral("\"%1\" names no table file of the store").arg(setName));
}

namespace {

KError oldFormatRefused(const QString &fileName)
{
    return KError(
        QStringLiteral("The file \"%1\" is in the old format, which a protected store does not take").arg(fileName),
        QStringLiteral("EDamagedFile"), {QFileInfo(fileName).fileName()});
}

KError lockedStore(const QString &fileName)
{
    return KError(QStringLiteral("The file \"%1\" is protected and the store's key is not open").arg(fileName),
                  QStringLiteral("EDamagedFile"), {QFileInfo(fileName).fileName()});
}

} // namespace

QByteArray tablePacket(QByteArray stored, const QString &setName, const QString &fileName, const TableAccess &access,
                       quint64 *generation)
{
    // The bytes, not access, choose the format: a protected file needs a key even when the old
    // format is also taken.
    if (ProtectedFile::isProtected(stored)) {
        if (!access.key)
            throw lockedStore(fileName);
        ProtectedFile::Header header;
        QByteArray plain = ProtectedFile::openInPlace(std::move(stored), *access.key, tableFileKind(setName), fileName,
                                                      &header);
        if (generation)
            *generation = header.generation;
        return plain;
    }
    if (!access.takesOldFormat)
        throw oldFormatRefused(fileName);
    if (generation)
        *generation = 0;
    // Old-format files report generation 0, so next to protected files of any higher generation,
    // checkGenerations finds them older.
    return decipherStored(std::move(stored), appConfig.tableKey);
}

QByteArray storedTableFile(QByteArray packet, const QString &setName, const TableAccess &access)
{
    // The old format enciphers where the bytes lie.
    if (!access.key)
        return encipherStored(std::move(packet), appConfig.tableKey);
    // The kind and generation written here are the ones tablePacket later reads back into the
    // header.
    QByteArray stored = ProtectedFile::protect(packet, *access.key,
                                               {tableFileKind(setName), access.key->id, access.generation});
    // Only the protected path wipes; the old-format path hands the packet itself to
    // encipherStored.
    wipeBytes(packet);
    return stored;
}

QByteArray tableFileBytes(const RecordSet &set, const TableAccess &access)
{
    QByteArray bytes;
    writeTableFile(set, access, [&bytes](QByteArrayView part) { bytes.append(part); });
    return bytes;
}

void writeTableFile(const RecordSet &set, const TableAccess &access,
                    const std::function<void(QByteArrayView part)> &write)
{
    // With a key, parts pass through ProtectedFile::Writer, and without one through
    // EncipheringPipe. In both cases finish() comes only after saveInParts has passed the last
    // part.
    if (access.key) {
        ProtectedFile::Writer writer(*access.key, {tableFileKind(set.name()), access.key->id, access.generation},
                                     write);
        set.saveInParts([&writer](QByteArrayView part) { writer.put(part); });
        writer.finish();
        return;
    }
    EncipheringPipe pipe(appConfig.tableKey, write);
    set.saveInParts([&pipe](QByteArrayView part) { pipe.put(part); });
    pipe.finish();
}

void loadTableFile(RecordSet &set, const QString &path, const TableAccess &access, quint64 *generation)
{
    // The file's bytes go at the end of the first statement and the packet's as the rows are built: either would add
    // the size of the file to the peak. The file's name says what it holds, also to a set not yet named.
    QByteArray packet = tablePacket(readFileBounded(path, kMaxTableFile), QFileInfo(path).completeBaseName(), path,
                                    access, generation);
    set.loadFromBytes(std::move(packet));
}

void loadPlainTable(RecordSet &set, const QString &path)
{
    // A plain file is a packet as it stands: no deciphering and no access check.
    set.loadFromBytes(readFileBounded(path, kMaxTableFile));
}

namespace {

// Takes the packet of "<base>.ccds", or, when that is missing or refused and the old format is taken, of
// "<base>.cds". read(path) gives a file's bytes, or nothing when there is no such file.
template<typename Read, typename Take>
void takeTableAsFound(const QString &basePath, const TableAccess &access, quint64 *generation, Read read, Take take)
{
    // Holds the message of a refused .ccds, so the final error can carry it.
    QString reason;
    try {
        std::optional<QByteArray> stored = read(encipheredTablePath(basePath));
        if (stored) {
            QByteArray packet = tablePacket(std::move(*stored), QFileInfo(basePath).fileName(),
                                            encipheredTablePath(basePath), access, generation);
            stored.reset();
            take(std::move(packet));
            return;
        }
    } catch (const KError &e) {
        // An older plain file beside it may still be readable.
        reason = e.message();
    }
    // Errors from reading the plain file are swallowed, so the final message carries only the
    // .ccds reason.
    if (access.takesOldFormat) {
        try {
            if (std::optional<QByteArray> plain = read(plainTablePath(basePath))) {
                if (generation)
                    *generation = 0;
                take(std::move(*plain));
                return;
            }
        } catch (const KError &) {
            // Reported below like a missing file.
        }
    }
    // A .ccds refused for another key, with no .cds beside it, throws "<EInvalidDB text> : base
    // (reason)". When neither file exists, reason stays empty and only the first part is thrown.
    KError error = invalidTableError(basePath);
    if (reason.isEmpty())
        throw error;
    throw KError(error.message() + QStringLiteral(" (") + reason + u')', QStringLiteral("EInvalidDB"));
}

std::optional<QByteArray> readIfThere(const QString &path)
{
    // A missing file gives nullopt, so the caller moves to the fallback instead of failing on the
    // read.
    if (!QFile::exists(path))
        return std::nullopt;
    return readFileBounded(path, kMaxTableFile);
}

} // namespace

void loadTableAsFound(RecordSet &set, const QString &basePath, const TableAccess &access, quint64 *generation)
{
    takeTableAsFound(basePath, access, generation, readIfThere,
                     [&](QByteArray packet) { set.loadFromBytes(std::move(packet)); });
}

QByteArray checkTableFile(const RecordSet &set, const QHash<QString, QByteArray> &files, const TableAccess &access,
                          quint64 *generation)
{
    // checkTableFile passes set.name() as the base, so the lookups are for "<name>.ccds" and
    // "<name>.cds" among the in-memory files.
    const auto read = [&](const QString &name) -> std::optional<QByteArray> {
        const auto found = files.constFind(name);
        return found == files.cend() ? std::nullopt : std::optional(found.value());
    };
    QByteArray checked;
    // The packet is proven with checkPacket, without building rows, and kept as the result.
    takeTableAsFound(set.name(), access, generation, read, [&](QByteArray packet) {
        set.checkPacket(packet);
        checked = std::move(packet);
    });
    return checked;
}

bool tableFileStartsWell(QByteArrayView head, const TableAccess &access)
{
    // A protected header is accepted on sight, even when access has no key.
    if (ProtectedFile::isProtected(head))
        return true;
    constexpr qsizetype kBlock = 8;
    // Fewer than 8 bytes cannot hold the first cipher block, so they are refused.
    if (!access.takesOldFormat || head.size() < kBlock)
        return false;
    QByteArray block = head.first(kBlock).toByteArray();
    TableFileCipher cipher;
    cipher.init(appConfig.tableKey, int(appConfig.tableKey.size()));
    // The first block is deciphered at chain position 0 and must look like the start of a packet.
    cipher.decipherChainBlock(block, 0);
    return Packet::startsLikePacket(block);
}

void checkGenerations(const QList<std::pair<QString, quint64>> &files)
{
    // With (a,3), (b,3), (c,2), newest is 3 and c is refused as generation 2 against 3. Files are
    // checked in list order and the first mismatch throws. An empty list throws nothing.
    quint64 newest = 0;
    for (const auto &[path, generation] : files)
        newest = std::max(newest, generation);
    for (const auto &[path, generation] : files) {
        if (generation != newest)
            throw KError(QStringLiteral("The file \"%1\" is older than the other table files of its store "
                                        "(generation %2, the others %3)")
                             .arg(path)
                             .arg(generation)
                             .arg(newest),
                         QStringLiteral("EDamagedFile"), {QFileInfo(path).fileName()});
    }
}

void keepDamagedFile(const QString &path, const QString &damagedFolder, DamagedKeeping how)
{
    // The millisecond time stamp keeps repeated keeps of one file under different names.
    const QString target = joinPath(damagedFolder,
                                    QFileInfo(path).fileName() + QStringLiteral(".damaged-")
                                        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz")));
    // The folder is made first. Move renames the file away, while Copy leaves it in place for the
    // restore to replace.
    const bool kept = QDir().mkpath(damagedFolder)
                      && (how == DamagedKeeping::Move ? QFile::rename(path, target) : QFile::copy(path, target));
    if (!kept)
        throw KError(QStringLiteral("Cannot keep the damaged file \"%1\" in \"%2\".").arg(path, damagedFolder),
                     QStringLiteral("EKeepDamaged"), {QFileInfo(path).fileName()});
}
