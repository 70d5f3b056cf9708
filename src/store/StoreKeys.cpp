/*
 * Holds the session's store key in one function-local shared pointer, and finds, reads and writes
 * a table folder's key file. Whether a store counts as protected rests only on whether that file
 * exists.
 */
#include "store/StoreKeys.h"

#include "env/AppConfig.h"
#include "env/FileAccess.h"

#include <QFile>

namespace {

// Larger than any key file Kestrin writes (four slots).
constexpr qint64 kMaxKeyFile = 4096;

std::shared_ptr<StoreKey> &heldKey()
{
    // Function-local static, created on first use; sharedSessionKey hands out a co-owner, so a
    // holder keeps the key alive after clearSessionKey empties this slot.
    static std::shared_ptr<StoreKey> key;
    return key;
}

} // namespace

const StoreKey *sessionKey()
{
    return heldKey().get();
}

std::shared_ptr<StoreKey> sharedSessionKey()
{
    return heldKey();
}

void setSessionKey(std::shared_ptr<StoreKey> key)
{
    heldKey() = std::move(key);
}

void clearSessionKey()
{
    heldKey().reset();
}

QString keyFilePath(const QString &dbDir)
{
    return joinPath(dbDir, KeyFile::fileName());
}

bool isProtectedStore(const QString &dbDir)
{
    return QFile::exists(keyFilePath(dbDir));
}

KeyFile readKeyFile(const QString &dbDir)
{
    const QString path = keyFilePath(dbDir);
    // The read is capped at kMaxKeyFile bytes before KeyFile::parse checks the contents.
    return KeyFile::parse(readFileBounded(path, kMaxKeyFile), path);
}

void writeKeyFile(const QString &dbDir, const KeyFile &file, const StoreKey &key)
{
    writeFileAtomic(keyFilePath(dbDir), file.toBytes(key));
}

KdfCost newKeyCost()
{
    return appConfig.usesTestKeyCost() ? TestKdfCost : DefaultKdfCost;
}
