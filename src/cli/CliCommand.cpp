#include "cli/CliCommand.h"

#include "env/KError.h"
#include "env/UConfig.h"

#include <cstdio>

namespace {

void printUsage(const QList<CliCommand> &commands)
{
    std::fprintf(stderr, "usage: kestrin-cli [--datadir DIR] COMMAND [ARGS]\n");
    for (const CliCommand &c : commands)
        std::fprintf(stderr, "  %s\n", qPrintable(c.usage));
}

void fail(const QString &message)
{
    std::fprintf(stderr, "kestrin-cli: %s\n", qPrintable(message));
}

} // namespace

QStringList CommandArguments(const QStringList &programArgs)
{
    QStringList result;
    for (qsizetype i = 1; i < programArgs.size(); ++i) {
        const qsizetype consumed = ConfigSwitchLength(programArgs, i);
        if (consumed > 0)
            i += consumed - 1;
        else
            result << programArgs.at(i);
    }
    return result;
}

int RunCliCommand(const QList<CliCommand> &commands, const QStringList &args)
{
    if (args.isEmpty()) {
        printUsage(commands);
        return 1;
    }
    for (const CliCommand &c : commands) {
        if (c.name != args.first())
            continue;
        const QStringList rest = args.mid(1);
        if (rest.size() < c.minArgs || rest.size() > c.maxArgs) {
            fail(QStringLiteral("usage: kestrin-cli ") + c.usage);
            return 1;
        }
        try {
            c.run(rest);
            return 0;
        } catch (const KError &e) {
            fail(e.message());
            return 1;
        } catch (const CliExit &e) {
            if (!e.message.isEmpty())
                fail(e.message);
            return e.code;
        }
    }
    fail(QStringLiteral("unknown command \"%1\"").arg(args.first()));
    printUsage(commands);
    return 1;
}
