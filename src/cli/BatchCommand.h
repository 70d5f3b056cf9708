#pragma once

#include "cli/CliCommand.h"

#include <optional>

// "batch": the owner's password on the first line of standard input, then one command a line, all under one logon
// (one key derivation for the lot). Lines are split into arguments like a shell's words: blanks separate them, single
// and double quotes keep blanks, a backslash takes the next character as it is. Empty lines and lines that begin with
// "#" are skipped. Every line runs; the exit code is that of the first that failed.
CliCommand batchCommand(const QList<CliCommand> &commands);

// The words of one line, or nothing when a quote is left open.
std::optional<QStringList> splitCommandLine(const QString &line);
