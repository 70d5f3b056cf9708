#pragma once

#include "cli/CliCommand.h"

// encipher IN OUT / decipher IN OUT: the stored format with the table-file key, no password.
QList<CliCommand> formatCommands();
