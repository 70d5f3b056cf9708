#include "store/TableFile.h"

#include "cipher/KvCipher.h"
#include "dataset/RecordSet.h"
#include "env/KError.h"
#include "env/Translation.h"
#include "env/UkvUtils.h"

#include <QFile>

namespace {
// The stored format ends below 2^31 bytes.
constexpr qint64 kMaxTableFile = (qint64(1) << 31) - 1;
}

QString EncipheredTablePath(const QString &basePath)
{
    return basePath + QStringLiteral(".ccds");
}

QString PlainTablePath(const QString &basePath)
{
    return basePath + QStringLiteral(".cds");
}

QByteArray EncipheredTableBytes(const RecordSet &set, const QByteArray &key)
{
    return encipherStored(set.saveToBytes(), key);
}

void LoadEncipheredTable(RecordSet &set, const QString &path, const QByteArray &key)
{
    set.loadFromBytes(decipherStored(readFileBounded(path, kMaxTableFile), key));
}

void LoadPlainTable(RecordSet &set, const QString &path)
{
    set.loadFromBytes(readFileBounded(path, kMaxTableFile));
}

namespace {

// Takes the packet of "<base>.ccds", or, when that is missing or refused, of "<base>.cds".
template<typename Take>
void takeTableAsFound(const QString &basePath, const QByteArray &key, Take take)
{
    const QString enciphered = EncipheredTablePath(basePath);
    const QString plain = PlainTablePath(basePath);
    if (QFile::exists(enciphered)) {
        try {
            take(decipherStored(readFileBounded(enciphered, kMaxTableFile), key));
            return;
        } catch (const KError &) {
            // An older plain file beside it may still be readable.
        }
    }
    if (QFile::exists(plain)) {
        try {
            take(readFileBounded(plain, kMaxTableFile));
            return;
        } catch (const KError &) {
            // Reported below like a missing file.
        }
    }
    throw KError(Translate(QStringLiteral("EInvalidDB")) + QStringLiteral(" : ") + basePath);
}

}  // namespace

void LoadTableAsFound(RecordSet &set, const QString &basePath, const QByteArray &key)
{
    takeTableAsFound(basePath, key, [&](const QByteArray &packet) { set.loadFromBytes(packet); });
}

void CheckTableAsFound(const RecordSet &set, const QString &basePath, const QByteArray &key)
{
    takeTableAsFound(basePath, key, [&](const QByteArray &packet) { set.checkPacket(packet); });
}
