#include "cli/CliCommand.h"
#include "cli/FindCommands.h"
#include "cli/FormatCommands.h"
#include "cli/StoreCommands.h"
#include "cli/SyncCommands.h"
#include "env/KError.h"
#include "env/UConfig.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kestrin"));
    try {
        Cfg.start(QCoreApplication::arguments(), QCoreApplication::applicationDirPath());
    } catch (const KError &e) {
        std::fprintf(stderr, "kestrin-cli: %s\n", qPrintable(e.message()));
        return 1;
    }

    QList<CliCommand> commands;
    commands << StoreCommands() << SyncCommands() << FormatCommands();
    commands << FindCommands();
    return RunCliCommand(commands, CommandArguments(QCoreApplication::arguments()));
}
