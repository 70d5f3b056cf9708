#include "store/TableFile.h"

#include "cipher/EncipheringPipe.h"
#include "cipher/TableFileCipher.h"
#include "dataset/Packet.h"
#include "dataset/RecordSet.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/Translation.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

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

QByteArray encipheredTableBytes(const RecordSet &set, const QByteArray &key)
{
    QByteArray bytes;
    writeEncipheredTable(set, key, [&bytes](QByteArrayView part) { bytes.append(part); });
    return bytes;
}

void writeEncipheredTable(const RecordSet &set, const QByteArray &key,
                          const std::function<void(QByteArrayView part)> &write)
{
    EncipheringPipe pipe(key, write);
    set.saveInParts([&pipe](QByteArrayView part) { pipe.put(part); });
    pipe.finish();
}

void loadEncipheredTable(RecordSet &set, const QString &path, const QByteArray &key)
{
    // The file's bytes, and then the packet's, go before the rows are built and indexed: each would add the size
    // of the file to the peak.
    QByteArray packet = decipherStored(readFileBounded(path, kMaxTableFile), key);
    set.loadFromBytes(std::move(packet));
}

void loadPlainTable(RecordSet &set, const QString &path)
{
    set.loadFromBytes(readFileBounded(path, kMaxTableFile));
}

namespace {

// Takes the packet of "<base>.ccds", or, when that is missing or refused, of "<base>.cds". read(path) gives a file's
// bytes, or nothing when there is no such file; decipher(stored) the packet of an enciphered one.
template<typename Read, typename Decipher, typename Take>
void takeTableAsFound(const QString &basePath, Read read, Decipher decipher, Take take)
{
    try {
        std::optional<QByteArray> stored = read(encipheredTablePath(basePath));
        if (stored) {
            // The file's bytes go first, as in loadEncipheredTable.
            QByteArray packet = decipher(*stored);
            stored.reset();
            take(std::move(packet));
            return;
        }
    } catch (const KError &) {
        // An older plain file beside it may still be readable.
    }
    try {
        if (std::optional<QByteArray> plain = read(plainTablePath(basePath))) {
            take(std::move(*plain));
            return;
        }
    } catch (const KError &) {
        // Reported below like a missing file.
    }
    throw invalidTableError(basePath);
}

std::optional<QByteArray> readIfThere(const QString &path)
{
    if (!QFile::exists(path))
        return std::nullopt;
    return readFileBounded(path, kMaxTableFile);
}

} // namespace

void loadTableAsFound(RecordSet &set, const QString &basePath, const QByteArray &key)
{
    takeTableAsFound(
        basePath, readIfThere, [&](const QByteArray &stored) { return decipherStored(stored, key); },
        [&](QByteArray packet) { set.loadFromBytes(std::move(packet)); });
}

void checkTableFile(const RecordSet &set, const QHash<QString, QByteArray> &files, const QByteArray &key)
{
    const auto read = [&](const QString &name) -> std::optional<QByteArray> {
        const auto found = files.constFind(name);
        return found == files.cend() ? std::nullopt : std::optional(found.value());
    };
    takeTableAsFound(
        set.name(), read, [&](const QByteArray &stored) { return decipherStored(stored, key); },
        [&](const QByteArray &packet) { set.checkPacket(packet); });
}

bool encipheredTableStartsWell(QByteArrayView head, const QByteArray &key)
{
    constexpr qsizetype kBlock = 8;
    if (head.size() < kBlock)
        return false;
    QByteArray block = head.first(kBlock).toByteArray();
    TableFileCipher cipher;
    cipher.init(key, int(key.size()));
    cipher.decipherChainBlock(block, 0);
    return Packet::startsLikePacket(block);
}

void keepDamagedFile(const QString &path, const QString &damagedFolder, DamagedKeeping how)
{
    const QString target = joinPath(damagedFolder,
                                    QFileInfo(path).fileName() + QStringLiteral(".damaged-")
                                        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz")));
    const bool kept = QDir().mkpath(damagedFolder)
                      && (how == DamagedKeeping::Move ? QFile::rename(path, target) : QFile::copy(path, target));
    if (!kept)
        throw KError(QStringLiteral("Cannot keep the damaged file \"%1\" in \"%2\".").arg(path, damagedFolder),
                     QStringLiteral("EKeepDamaged"), {QFileInfo(path).fileName()});
}
