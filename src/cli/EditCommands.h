#pragma once

#include "cli/CliCommand.h"

class RecordStore;

// The edits of the windows, one command each: rename, move, titles, note and edit. Each goes through the store's
// rules, as the windows do.
QList<CliCommand> editCommands();

// Moves the current table's lines to line `number` (counted from 1 in line order); throws KError when the table
// has no such line.
void goToLine(RecordStore &store, const QString &number);
