#pragma once

#include "store/UDM.h"
#include "store/UdmSgr.h"

#include <memory>

// What a command of kestrin-cli works with: the texts of the configured language, the settings store and, once
// opened, the record store.
class CliSession
{
public:
    CliSession();

    // Reads the owner's password as the first line of standard input and checks it against the stored hash.
    // Throws KError when no password is set or it does not match.
    void checkOwner();

    // Opens the record store. Only a command that changed it saves it (saveStore).
    TDM &openStore();
    void saveStore();
    // Whether the table files exist; reading commands on a store that was never created show nothing.
    static bool storeExists();

    // Moves the store to a folder, or to a table of it; throws KError naming what is missing.
    void goToFolder(const QString &folder);
    void goToTable(const QString &folder, const QString &table);

    TdmSgr settings;

private:
    std::unique_ptr<TDM> m_store;
};
