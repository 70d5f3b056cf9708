#pragma once

#include <QStringList>

#include <functional>

// One command of kestrin-cli: its name, a usage line and the function that runs it on the
// command's own arguments. A command throws KError to fail; the caller prints the message.
struct CliCommand
{
    QString name;
    QString usage;
    int minArgs = 0;
    int maxArgs = 0;
    std::function<void(const QStringList &args)> run;
};

// Thrown by a command to end with its own exit code (find: 1 when nothing was found), after the message, if any, is
// printed on standard error as a failure's is.
struct CliExit
{
    int code;
    QString message;
};

// The program's arguments without the program name and without the switches that the
// configuration reads (datadir, docsdir, filesdir and their values).
QStringList CommandArguments(const QStringList &programArgs);

// Finds the command named by args[0] and runs it. Returns the process exit code.
int RunCliCommand(const QList<CliCommand> &commands, const QStringList &args);
