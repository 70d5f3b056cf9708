#pragma once

#include "cli/CliCommand.h"

#include <QByteArray>

class CliSession;

// encipher [--legacy] IN OUT / decipher [--legacy] IN OUT: the protected format under the store's key, which the
// owner's password opens; with --legacy the old format under the table-file key, without a password.
QList<CliCommand> formatCommands();

// The plain packet of a store file of any format: a plain ".cds" as it is, the old format with the table-file key, a
// protected file with the store's key (asking for the owner's password once).
QByteArray readStoreFile(CliSession &session, const QString &path);
