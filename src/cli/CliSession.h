#pragma once

#include "env/DataFolderLock.h"
#include "store/RecordStore.h"
#include "store/SettingsStore.h"

#include <memory>

// What a command of kestrin-cli works with: the texts of the configured language, the settings store and, once
// opened, the record store.
class CliSession
{
public:
    // Takes the data folder's lock first, waiting up to the lock timeout; throws KError naming the holder.
    CliSession();

    // How long a command waits for another program to leave the data folder.
    static void setLockTimeout(int milliseconds);

    // Reads the owner's password as the first line of standard input and opens the store's key with it (protecting a
    // store of the old format). Throws KError when no password is set or it does not open the store. Once it has
    // passed, later sessions of the same process ask no more.
    void checkOwner();
    static bool ownerChecked;

    // Opens the record store. Only a command that changed it saves it (saveStore).
    RecordStore &openStore();
    void saveStore();
    // Whether the table files exist; reading commands on a store that was never created show nothing.
    static bool storeExists();

    // A name as the store keeps it in `field`: blanks trimmed, cut to the field's size.
    static QString storedName(const Field *field, const QString &typed);

    // Moves the store to a folder, or to a table of it; throws KError naming what is missing.
    void goToFolder(const QString &folder);
    void goToTable(const QString &folder, const QString &table);

private:
    // Declared first: held until everything below has been saved and gone.
    DataFolderLock m_lock;

public:
    SettingsStore settings;

private:
    std::unique_ptr<RecordStore> m_store;
};
