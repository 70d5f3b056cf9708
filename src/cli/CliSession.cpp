/*
 * Holds the state of one command's run. The constructor takes the data folder lock, using the
 * timeout set beforehand by setLockTimeout, and then loads the settings; the record store is made
 * lazily by checkOwner or openStore. The owner check is shared through a static flag, so every
 * later session in the process skips it.
 */
#include "cli/CliSession.h"

#include "cipher/SecretBytes.h"
#include "cli/Console.h"
#include "dataset/Values.h"
#include "env/AppConfig.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/TextFormat.h"
#include "env/Translation.h"
#include "store/OwnerAccess.h"
#include "store/TableFile.h"

#include <QFile>
#include <QScopeGuard>

namespace {
// File scope, so the timeout set once from --lock-timeout applies to every session constructed
// after it.
int lockTimeoutMs = DataFolderLock::DefaultTimeoutMs;
}

void CliSession::setLockTimeout(int milliseconds)
{
    lockTimeoutMs = milliseconds;
}

CliSession::CliSession()
    : m_lock(appConfig.filesDir)
{
    m_lock.acquire(lockTimeoutMs);
    settings.load();
}

bool CliSession::ownerChecked = false;

void CliSession::checkOwner()
{
    // One derivation per process: a batch of commands proves the password once.
    if (ownerChecked)
        return;
    if (!ownerHasPassword())
        throw KError(translated(QStringLiteral("ENoPasswordYet")));
    QString password = Console::readLine(translated(QStringLiteral("Password")), true);
    // The guard wipes the password on every exit, including each throw below.
    const auto wipe = qScopeGuard([&password] { wipeText(password); });
    if (trimControl(password).isEmpty())
        throw KError(translated(QStringLiteral("EPasswordEmpty")));
    if (!m_store)
        m_store = std::make_unique<RecordStore>();
    if (!unlockStore(*m_store, settings, password))
        throw KError(translated(QStringLiteral("EPasswordWrong")));
    // Set only after success, so a wrong password is asked for again by the next session.
    ownerChecked = true;
}

bool CliSession::storeExists()
{
    const QString base = joinPath(appConfig.dbDir, QStringLiteral("Folders"));
    return QFile::exists(encipheredTablePath(base)) || QFile::exists(plainTablePath(base));
}

RecordStore &CliSession::openStore()
{
    if (!m_store)
        m_store = std::make_unique<RecordStore>();
    // The logon of a store of the old format opened it to protect it.
    if (!m_store->isOpen())
        m_store->open();
    return *m_store;
}

void CliSession::saveStore()
{
    // Needs m_store, so openStore or checkOwner must have run first.
    m_store->close();
}

QString CliSession::storedName(const Field *field, const QString &typed)
{
    // Trimmed again after cutting, since the cut can end on a blank.
    return trimControl(Values::cutToSize(trimControl(typed), field->size()));
}

void CliSession::goToFolder(const QString &folder)
{
    if (!m_store->folderSet.findKey({storedName(m_store->folderNameField, folder)}))
        throw KError(translated(QStringLiteral("ENoFolderNamed")).arg(folder));
}

void CliSession::goToTable(const QString &folder, const QString &table)
{
    goToFolder(folder);
    // Uses the folder name as stored, read from the current folder row, not the typed one.
    if (!m_store->tableSet.findKey({m_store->folderNameField->asString(), storedName(m_store->tableNameField, table)}))
        throw KError(translated(QStringLiteral("ENoTableInFolder")).arg(table, folder));
}
