/*
 * Dispatches kestrin-cli's arguments: commandArguments strips the configuration and lock-timeout
 * switches, runCliHelp answers help and version without any configuration, and runCliCommand finds
 * the named command, checks its argument count and runs it. Exceptions become exit codes here:
 * CliUsageError gives 2, any other KError gives 1, each with its message on standard error.
 */
#include "cli/CliCommand.h"

#include "env/AppConfig.h"
#include "env/Translation.h"

#include <cstdio>

namespace {

constexpr int kFailure = 1;
constexpr int kUsageError = 2;

void printUsage(std::FILE *to, const QList<CliCommand> &commands)
{
    std::fprintf(to, "usage: kestrin-cli [--datadir DIR] [--lock-timeout SECONDS] COMMAND [ARGS]\n"
                     "       kestrin-cli --help | --version | help COMMAND\n");
    for (const CliCommand &c : commands)
        std::fprintf(to, "  %s\n", qPrintable(c.usage));
}

void fail(const QString &message)
{
    std::fprintf(stderr, "kestrin-cli: %s\n", qPrintable(message));
}

const CliCommand *findCommand(const QList<CliCommand> &commands, const QString &name)
{
    for (const CliCommand &c : commands) {
        if (c.name == name)
            return &c;
    }
    return nullptr;
}

} // namespace

QStringList commandArguments(const QStringList &programArgs)
{
    QStringList result;
    // Starts at 1 to skip the program name. A switch and its value go as a unit: for "--datadir
    // DIR ls" the switch reports 2 consumed, i moves one extra step past DIR, and only "ls" is
    // kept.
    for (qsizetype i = 1; i < programArgs.size(); ++i) {
        qsizetype consumed = configSwitchLength(programArgs, i);
        if (const std::optional<SwitchMatch> match = matchSwitch(programArgs, i, QStringLiteral("lock-timeout")))
            consumed = match->consumed;
        if (consumed > 0)
            i += consumed - 1;
        else
            result << programArgs.at(i);
    }
    return result;
}

int numberSwitch(const QString &name, const QString &value, int min, int max)
{
    bool ok = false;
    // Parsed as the widest integer so that a huge value is out of bounds, not wrapped or cut.
    const qlonglong number = value.trimmed().toLongLong(&ok, 10);
    // Blanks are trimmed first, so " 5 " gives 5; "abc" fails to parse and "99999999999" parses
    // but exceeds max, and both end in CliUsageError.
    if (!ok || number < min || number > max)
        throw CliUsageError(translated(QStringLiteral("ENumberSwitch")).arg(name).arg(min).arg(max));
    return int(number);
}

int LockTimeoutMs(const QString &seconds)
{
    constexpr int kMaxSeconds = 3600;
    // 3600 seconds gives 3,600,000 ms, well inside int.
    return numberSwitch(QStringLiteral("--lock-timeout"), seconds, 0, kMaxSeconds) * 1000;
}

std::optional<int> runCliHelp(const QList<CliCommand> &commands, const QStringList &args)
{
    if (args.isEmpty())
        return std::nullopt;
    const QString &first = args.first();
    // --version counts only when it stands alone; "--version ls" falls through to normal dispatch.
    if (first == QStringLiteral("--version") && args.size() == 1) {
        std::printf("kestrin-cli %s\n", qPrintable(programVersion()));
        return 0;
    }
    if (first != QStringLiteral("help") && first != QStringLiteral("--help") && first != QStringLiteral("-h"))
        return std::nullopt;
    if (args.size() == 1) {
        printUsage(stdout, commands);
        return 0;
    }
    // More than one word after help, or an unknown command name, is a usage error with exit code
    // 2.
    const CliCommand *command = args.size() == 2 ? findCommand(commands, args.at(1)) : nullptr;
    if (!command) {
        fail(QStringLiteral("usage: kestrin-cli help COMMAND"));
        printUsage(stderr, commands);
        return kUsageError;
    }
    std::printf("usage: kestrin-cli %s\n", qPrintable(command->usage));
    return 0;
}

int runCliCommand(const QList<CliCommand> &commands, const QStringList &args)
{
    if (args.isEmpty()) {
        printUsage(stderr, commands);
        return kUsageError;
    }
    const CliCommand *c = findCommand(commands, args.first());
    if (!c) {
        fail(translated(QStringLiteral("EUnknownCommand")).arg(args.first()));
        printUsage(stderr, commands);
        return kUsageError;
    }
    const QStringList rest = args.mid(1);
    // The count is checked before run is called, so each command may index its arguments up to
    // maxArgs without checking again.
    if (rest.size() < c->minArgs || rest.size() > c->maxArgs) {
        fail(QStringLiteral("usage: kestrin-cli ") + c->usage);
        return kUsageError;
    }
    try {
        return c->run(rest);
    } catch (const CliUsageError &e) {
        fail(e.message());
        return kUsageError;
    } catch (const KError &e) {
        fail(e.message());
        return kFailure;
    }
}
