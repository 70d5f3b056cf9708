#pragma once

// The tests' stores are protected like a user's: one store key for the whole test process, its key file written
// with the cheapest derivation into the table folder appConfig names, and kept as the session key.

#include "cipher/KeyFile.h"
#include "env/AppConfig.h"
#include "store/StoreKeys.h"

#include <QDir>
#include <QFileInfo>

inline const std::shared_ptr<StoreKey> &testStoreKey()
{
    static const std::shared_ptr<StoreKey> key = StoreKey::create();
    return key;
}

inline constexpr char16_t TestStorePassword[] = u"fixture";

// A store made elsewhere (by kestrin-cli, say) opens with its own password.
inline void useTestStoreKey(const QString &password = QString::fromUtf16(TestStorePassword))
{
    const StoreKey &key = *testStoreKey();
    if (!isProtectedStore(appConfig.dbDir)) {
        QDir().mkpath(appConfig.dbDir);
        writeKeyFile(appConfig.dbDir, KeyFile::create(key, QString::fromUtf16(TestStorePassword), TestKdfCost), key);
    }
    const KeyFile file = readKeyFile(appConfig.dbDir);
    if (file.keyId() == key.id) {
        setSessionKey(testStoreKey());
        return;
    }
    std::shared_ptr<StoreKey> own = file.unlock(password);
    if (!own)
        qFatal("the store in %s does not open with the test's password", qPrintable(appConfig.dbDir));
    setSessionKey(std::move(own));
}

#include "cipher/ProtectedFile.h"
#include "env/FileAccess.h"
#include "store/TableFile.h"

// Reads a table file of the protected store as the store reads it.
inline void loadStoredTable(RecordSet &set, const QString &path)
{
    loadTableFile(set, path, {sessionKey(), false, 0});
}

// The bytes of a table file made by hand in place of the one at path, with the generation that file carries, as if
// the store had written them in the same commit.
inline QByteArray storedTableBytes(const RecordSet &set, const QString &path)
{
    const quint64 generation = ProtectedFile::readHeader(readFileBounded(path, kMaxTableFile), path).generation;
    return tableFileBytes(set, {sessionKey(), false, generation});
}

// The packet a table file of the protected store holds.
inline QByteArray storedPacket(const QString &path)
{
    return tablePacket(readFileBounded(path, kMaxTableFile), QFileInfo(path).completeBaseName(), path,
                       {sessionKey(), false, 0});
}
