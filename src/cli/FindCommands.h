#pragma once

#include "cli/CliCommand.h"

// find WORD... [--folder NAME] [--table NAME]: prints the folders, tables and lines where every word occurs. Exits
// as grep does: 0 when something was found, 1 when nothing was, 2 on a usage error or a failure.
QList<CliCommand> findCommands();
