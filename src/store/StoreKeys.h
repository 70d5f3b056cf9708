#pragma once

#include "cipher/KeyFile.h"
#include "cipher/StoreKey.h"

#include <QString>

#include <memory>

// The key of the store once the owner's password has opened it (nullptr before, and for a store of the old format),
// held for the session and wiped when it goes.
const StoreKey *sessionKey();
std::shared_ptr<StoreKey> sharedSessionKey();
void setSessionKey(std::shared_ptr<StoreKey> key);
void clearSessionKey();

// The key file of the table folder dbDir.
QString keyFilePath(const QString &dbDir);
// Whether the store of dbDir is protected: its key file exists. Its table files are then only taken in the protected
// format.
bool isProtectedStore(const QString &dbDir);
// Reads and checks the key file of dbDir (see KeyFile::parse).
KeyFile readKeyFile(const QString &dbDir);
// The key file's bytes under key, written atomically in place of the old ones.
void writeKeyFile(const QString &dbDir, const KeyFile &file, const StoreKey &key);

// The cost a new key file gets: the real one, or the test cost when the program was started for a test store.
KdfCost newKeyCost();
