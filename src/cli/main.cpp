#include "cli/CliCommand.h"
#include "cli/CliSession.h"
#include "cli/EditCommands.h"
#include "cli/FindCommands.h"
#include "cli/FormatCommands.h"
#include "cli/StoreCommands.h"
#include "cli/SyncCommands.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/Translation.h"
#include "env/UConfig.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kestrin"));
    const QList<CliCommand> commands = StoreCommands() + SyncCommands() + FormatCommands() + FindCommands()
                                       + EditCommands();
    const QStringList args = CommandArguments(QCoreApplication::arguments());
    // The help and the version touch no data folder, not even its log.
    if (const std::optional<int> exitCode = RunCliHelp(commands, args))
        return *exitCode;
    try {
        Cfg.start(QCoreApplication::arguments(), QCoreApplication::applicationDirPath());
    } catch (const KError &e) {
        // Only the switches can make the start fail: a usage error.
        std::fprintf(stderr, "kestrin-cli: %s\n", qPrintable(e.message()));
        return 2;
    }
    // Before anything can fail: every message comes from the language files.
    LoadLanguageFile(joinPath(Cfg.FilesDirApp, QStringLiteral("language-") + Cfg.LanguageID + QStringLiteral(".ini")));

    try {
        if (const std::optional<QString> seconds = findSwitchValue(QCoreApplication::arguments(),
                                                                   QStringLiteral("lock-timeout")))
            CliSession::setLockTimeout(LockTimeoutMs(*seconds));
    } catch (const KError &e) {
        std::fprintf(stderr, "kestrin-cli: %s\n", qPrintable(e.message()));
        return 2;
    }
    return RunCliCommand(commands, args);
}
