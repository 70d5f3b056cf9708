#pragma once

#include "cli/CliCommand.h"

// The commands over the record store and the settings store: passwd, ls, cat, add, rm, import, dump, set.
QList<CliCommand> storeCommands();
