#include "store/OwnerAccess.h"

#include "cipher/SecretBytes.h"
#include "env/AppConfig.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/TextFormat.h"
#include "env/Translation.h"
#include "store/Password.h"
#include "store/RecordStore.h"
#include "store/SettingsStore.h"
#include "store/StoreKeys.h"
#include "store/TableFile.h"

#include <QDir>
#include <QFile>

namespace {

// A settings value that says the backups of a store just protected still wait for their turn.
const QString kBackupsPending = QStringLiteral("ProtectBackups");

// A store whose key file is gone while its table files are protected cannot be opened with any password: a new key
// file must never be made over them.
void refuseLostKeyFile()
{
    for (const QString &name : RecordStore::tableFileNames()) {
        QFile file(joinPath(appConfig.dbDir, name));
        if (file.open(QIODevice::ReadOnly) && ProtectedFile::isProtected(file.read(ProtectedFile::HeaderBytes)))
            throw KError(QStringLiteral("The key file \"%1\" is missing: the protected table files cannot be opened "
                                        "without it. Restore it from a backup.")
                             .arg(keyFilePath(appConfig.dbDir)),
                         QStringLiteral("EKeyFileMissing"), {KeyFile::fileName()});
    }
}

// The backups of a freshly protected store are protected one by one; the settings remember that some still wait,
// so that a logon after a crash goes on with them.
void protectBackups(RecordStore &store, SettingsStore &settings)
{
    QString pending;
    if (!settings.readValue(kBackupsPending, pending) || pending != u"1")
        return;
    store.protectOldBackups();
    settings.setValue(kBackupsPending, QStringLiteral("0"));
    settings.save();
}

bool unlockProtected(RecordStore &store, SettingsStore &settings, const QString &password)
{
    std::shared_ptr<StoreKey> key = readKeyFile(appConfig.dbDir).unlock(password);
    if (!key)
        return false;
    setSessionKey(std::move(key));
    appConfig.passwordHash.clear();
    settings.load();
    // A crash after the table files were protected and before the settings file was leaves the latter to do.
    if (settings.wasOldFormat()) {
        settings.setValue(kBackupsPending, QStringLiteral("1"));
        settings.save();
    }
    protectBackups(store, settings);
    return true;
}

bool hasTableFiles()
{
    for (const QString &name : RecordStore::tableFileNames()) {
        if (QFile::exists(joinPath(appConfig.dbDir, name)))
            return true;
    }
    return false;
}

// Gives a store of the old format (or a store without files) a key for password: the key file and the table files
// as one commit, then the settings file, then the backups.
void protectStore(RecordStore &store, SettingsStore &settings, const QString &password)
{
    std::shared_ptr<StoreKey> key = StoreKey::create();
    const KeyFile keyFile = KeyFile::create(*key, trimControl(password), newKeyCost());
    setSessionKey(key);
    try {
        if (hasTableFiles()) {
            if (!store.isOpen())
                store.open();
            store.protectWith(keyFile.toBytes(*key));
        } else {
            if (!QDir().mkpath(appConfig.dbDir))
                throw folderCreationError(appConfig.dbDir);
            writeKeyFile(appConfig.dbDir, keyFile, *key);
        }
    } catch (...) {
        clearSessionKey();
        throw;
    }
    appConfig.addToLog(QStringLiteral("The store in \"%1\" is now protected").arg(appConfig.dbDir));
    appConfig.passwordHash.clear();
    settings.setValue(kBackupsPending, QStringLiteral("1"));
    settings.save();
    protectBackups(store, settings);
}

bool unlockOld(RecordStore &store, SettingsStore &settings, const QString &password)
{
    if (!passwordMatches(password, appConfig.passwordHash))
        return false;
    if (appConfig.legacyFormat)
        return true;
    try {
        if (!store.isOpen())
            store.open();
    } catch (const KError &error) {
        // A store that cannot be read is protected at a later logon, once a restore has mended it; this logon goes
        // on, and the window says what is wrong with the files.
        appConfig.addToLog(error.message());
        return true;
    }
    protectStore(store, settings, password);
    return true;
}

} // namespace

bool ownerHasPassword()
{
    return isProtectedStore(appConfig.dbDir) || !appConfig.passwordHash.isEmpty();
}

bool unlockStore(RecordStore &store, SettingsStore &settings, const QString &password)
{
    if (isProtectedStore(appConfig.dbDir))
        return unlockProtected(store, settings, password);
    refuseLostKeyFile();
    return unlockOld(store, settings, password);
}

void setFirstPassword(RecordStore &store, SettingsStore &settings, const QString &password, const QString &repetition)
{
    checkNewPassword(password, repetition);
    refuseLostKeyFile();
    if (appConfig.legacyFormat) {
        appConfig.passwordHash = hashPassword(password);
        settings.save();
        return;
    }
    protectStore(store, settings, password);
}

void changePassword(SettingsStore &settings, const QString &current, const QString &fresh, const QString &repetition)
{
    if (!isProtectedStore(appConfig.dbDir)) {
        appConfig.passwordHash = newPasswordHash(appConfig.passwordHash, current, fresh, repetition);
        settings.save();
        return;
    }
    KeyFile keyFile = readKeyFile(appConfig.dbDir);
    const std::shared_ptr<StoreKey> key = keyFile.unlock(current);
    if (!key)
        throw KError(translated(QStringLiteral("EPasswordWrong")));
    checkNewPassword(fresh, repetition);
    keyFile.setSlot(KeyFile::SlotKind::Password, trimControl(fresh), *key, keyFile.cost(KeyFile::SlotKind::Password));
    writeKeyFile(appConfig.dbDir, keyFile, *key);
    appConfig.addToLog(QStringLiteral("The owner's password was changed"));
}

QString makeRecoveryCode()
{
    const StoreKey *key = sessionKey();
    if (!key || !isProtectedStore(appConfig.dbDir))
        throw KError(translated(QStringLiteral("ENoPasswordYet")));
    KeyFile keyFile = readKeyFile(appConfig.dbDir);
    const QString code = newRecoveryCode();
    keyFile.setSlot(KeyFile::SlotKind::RecoveryCode, code, *key, keyFile.cost(KeyFile::SlotKind::Password));
    writeKeyFile(appConfig.dbDir, keyFile, *key);
    appConfig.addToLog(QStringLiteral("A new recovery code was made"));
    return code;
}
