#include "cipher/SecretBytes.h"
#include "cli/BatchCommand.h"
#include "cli/CliCommand.h"
#include "cli/CliSession.h"
#include "cli/EditCommands.h"
#include "cli/FindCommands.h"
#include "cli/FormatCommands.h"
#include "cli/StoreCommands.h"
#include "cli/SyncCommands.h"
#include "env/AppConfig.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/ProcessGuard.h"
#include "env/Translation.h"
#include "store/StoreKeys.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    guardProcess();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kestrin"));
    QList<CliCommand> commands = storeCommands() + syncCommands() + formatCommands() + findCommands() + editCommands();
    commands.append(batchCommand(commands));
    const QStringList args = commandArguments(QCoreApplication::arguments());
    // The help and the version touch no data folder, not even its log.
    if (const std::optional<int> exitCode = runCliHelp(commands, args))
        return *exitCode;
    try {
        appConfig.start(QCoreApplication::arguments(), QCoreApplication::applicationDirPath());
    } catch (const KError &e) {
        // Only the switches can make the start fail: a usage error.
        std::fprintf(stderr, "kestrin-cli: %s\n", qPrintable(e.message()));
        return 2;
    }
    guardDataFolder(appConfig.filesDir);
    // Before anything can fail: every message comes from the language files.
    loadLanguageFile(joinPath(appConfig.resourceDir,
                              QStringLiteral("language-") + appConfig.languageId + QStringLiteral(".ini")));

    try {
        if (const std::optional<QString> seconds = findSwitchValue(QCoreApplication::arguments(),
                                                                   QStringLiteral("lock-timeout")))
            CliSession::setLockTimeout(LockTimeoutMs(*seconds));
    } catch (const KError &e) {
        std::fprintf(stderr, "kestrin-cli: %s\n", qPrintable(e.message()));
        return 2;
    }
    const int exitCode = runCliCommand(commands, args);
    // The secrets the command held go before the process does.
    wipeText(appConfig.syncPassword);
    clearSessionKey();
    return exitCode;
}
