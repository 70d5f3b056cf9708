#pragma once

#include "cli/CliCommand.h"

// merge PEER_DB_DIR: merges another installation's table files into this store.
// sync --wait [--forever] | --with DEVICE [--timeout SECONDS]: exchanges and merges with a device on the network.
QList<CliCommand> syncCommands();
