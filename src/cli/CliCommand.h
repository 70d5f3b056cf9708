#pragma once

#include "env/KError.h"

#include <QStringList>

#include <functional>
#include <optional>
#include <type_traits>

// One command of kestrin-cli: its name, a usage line and the function that runs it on the command's own arguments.
// A command throws KError to fail (exit code 1) and CliUsageError for arguments it cannot take (exit code 2); the
// caller prints the message. A command that has more to say than success returns its own exit code.
struct CliCommand
{
    template<typename Run>
    CliCommand(QString commandName, QString usageLine, int fewestArgs, int mostArgs, Run body)
        : name(std::move(commandName))
        , usage(std::move(usageLine))
        , minArgs(fewestArgs)
        , maxArgs(mostArgs)
    {
        if constexpr (std::is_void_v<std::invoke_result_t<Run &, const QStringList &>>)
            run = [body = std::move(body)](const QStringList &args) {
                body(args);
                return 0;
            };
        else
            run = std::move(body);
    }

    QString name;
    QString usage;
    int minArgs = 0;
    int maxArgs = 0;
    std::function<int(const QStringList &args)> run;
};

// Arguments that a command cannot take; the message is the command's usage.
class CliUsageError : public KError
{
public:
    using KError::KError;
};

// The program's arguments without the program name and without the switches that the
// configuration reads (datadir, docsdir, filesdir and their values) or the program itself (lock-timeout).
QStringList commandArguments(const QStringList &programArgs);

// The value of a numeric switch: a whole number from min to max, or CliUsageError naming the switch and the bounds.
int numberSwitch(const QString &name, const QString &value, int min, int max);

// The value of --lock-timeout, a whole number of seconds from 0 to 3600, in milliseconds; CliUsageError otherwise.
int LockTimeoutMs(const QString &seconds);

// Answers --help, -h, help [COMMAND] and --version, which need no configuration. Returns the exit code, or nothing
// when args ask for something else.
std::optional<int> runCliHelp(const QList<CliCommand> &commands, const QStringList &args);

// Finds the command named by args[0] and runs it. Returns the process exit code.
int runCliCommand(const QList<CliCommand> &commands, const QStringList &args);
