/*
 * Runs the GUI program from start to end. runKestrin creates the application and its identity,
 * loads the configuration, guards the data folder, applies the style, takes the folder's lock and
 * then runs the main window's event loop. Once the window is gone it clears the session key and
 * the sync password. Only a run whose window started properly ends the configuration with end. On
 * every failure path, runKestrin returns 1 after zeroing the table key and replacing the
 * configuration with a default one.
 */
#include "app/shell/AppStart.h"

#include "app/main/MainWindow.h"
#include "app/shell/AppLanguage.h"
#include "app/shell/AppMessages.h"
#include "cipher/SecretBytes.h"
#include "env/AppConfig.h"
#include "env/DataFolderLock.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/ProcessGuard.h"
#include "env/Translation.h"
#include "store/StoreKeys.h"

#include <QApplication>
#include <QFile>
#include <QIcon>

#include <cstdio>

namespace {
// 4 MiB is the size limit; a larger style file is ignored.
constexpr qint64 kMaxStyleFileSize = 4 * 1024 * 1024;
}

bool applyStyleFile(QApplication &app, const QString &filesDirApp)
{
    QFile file(joinPath(filesDirApp, QStringLiteral("Vazeved_Win.style")));
    // A file that cannot be opened or is too large leaves the style sheet unset and returns false.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxStyleFileSize)
        return false;
    app.setStyleSheet(QString::fromUtf8(file.readAll()));
    return true;
}

bool lockDataFolder(DataFolderLock &lock, int timeoutMs)
{
    try {
        lock.acquire(timeoutMs);
        return true;
    } catch (const KError &e) {
        std::fprintf(stderr, "kestrin: %s\n", qPrintable(e.message()));
        // The configured language is loaded so the message is shown translated.
        loadLanguage(appConfig.languageId);
        showErrorMessage(nullptr, translated(QStringLiteral("EOpenElsewhere")));
        return false;
    }
}

void setProgramIdentity()
{
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/kestrin.svg")));
    // Lets a Wayland shell match the windows with the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(KESTRIN_APP_ID));
}

int runKestrin(int argc, char *argv[])
{
    guardProcess();
    // The QApplication must exist before any window, icon or message box is created.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrin"));
    setProgramIdentity();
    try {
        appConfig.start(QApplication::arguments(), QApplication::applicationDirPath());
    } catch (const KError &e) {
        std::fprintf(stderr, "kestrin: %s\n", qPrintable(e.message()));
        // Configuration failed, so the language is loaded with whatever id appConfig holds so far,
        // before the message is shown.
        loadLanguage(appConfig.languageId);
        showErrorMessage(nullptr, e.userText());
        return 1;
    }

    guardDataFolder(appConfig.filesDir);
    applyStyleFile(app, appConfig.resourceDir);

    DataFolderLock lock(appConfig.filesDir);
    // On failure, lockDataFolder has already shown the message.
    if (!lockDataFolder(lock, DataFolderLock::DefaultTimeoutMs)) {
        // Another program works on the data folder: nothing of its files is touched on the way out.
        appConfig.tableKey.fill('\0');
        appConfig = AppConfig();
        return 1;
    }

    int rc = 0;
    bool startFailed = false;
    {
        MainWindow window;
        window.show();
        rc = QApplication::exec();
        // Read while the window still exists, just before the scope ends.
        startFailed = window.startFailed();
    }
    clearSessionKey();
    wipeText(appConfig.syncPassword);
    if (startFailed) {
        // The settings could not be read: no file is written on the way out, not even the INI file.
        appConfig.tableKey.fill('\0');
        appConfig = AppConfig();
        return 1;
    }
    appConfig.end();
    return rc;
}
