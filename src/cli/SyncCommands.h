#pragma once

#include "cli/CliCommand.h"

// merge PEER_DB_DIR: merges another installation's table files into this store.
QList<CliCommand> SyncCommands();
