#include "app/AppStart.h"

#include "app/AppLanguage.h"
#include "app/AppMessages.h"
#include "app/UMain.h"
#include "env/DataFolderLock.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/Translation.h"
#include "env/UConfig.h"

#include <QApplication>
#include <QFile>
#include <QIcon>

#include <cstdio>

namespace {
constexpr qint64 kMaxStyleFileSize = 4 * 1024 * 1024;
}

bool ApplyStyleFile(QApplication &app, const QString &filesDirApp)
{
    QFile file(joinPath(filesDirApp, QStringLiteral("Vazeved_Win.style")));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxStyleFileSize)
        return false;
    app.setStyleSheet(QString::fromUtf8(file.readAll()));
    return true;
}

bool LockDataFolder(DataFolderLock &lock, int timeoutMs)
{
    try {
        lock.acquire(timeoutMs);
        return true;
    } catch (const KError &e) {
        std::fprintf(stderr, "kestrin: %s\n", qPrintable(e.message()));
        LoadLanguage(Cfg.LanguageID);
        ShowErrorMessage(nullptr, Translate(QStringLiteral("EOpenElsewhere")));
        return false;
    }
}

void SetProgramIdentity()
{
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/kestrin.svg")));
    // Lets a Wayland shell match the windows with the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(KESTRIN_APP_ID));
}

int RunKestrin(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrin"));
    SetProgramIdentity();
    try {
        Cfg.start(QApplication::arguments(), QApplication::applicationDirPath());
    } catch (const KError &e) {
        std::fprintf(stderr, "kestrin: %s\n", qPrintable(e.message()));
        LoadLanguage(Cfg.LanguageID);
        ShowErrorMessage(nullptr, e.userText());
        return 1;
    }

    ApplyStyleFile(app, Cfg.FilesDirApp);

    DataFolderLock lock(Cfg.FilesDir);
    if (!LockDataFolder(lock, DataFolderLock::DefaultTimeoutMs)) {
        // Another program works on the data folder: nothing of its files is touched on the way out.
        Cfg.NK1.fill('\0');
        Cfg = TCfg();
        return 1;
    }

    int rc = 0;
    bool startFailed = false;
    {
        TFMain mainWindow;
        mainWindow.show();
        rc = QApplication::exec();
        startFailed = mainWindow.startFailed();
    }
    if (startFailed) {
        // The settings could not be read: no file is written on the way out, not even the INI file.
        Cfg.NK1.fill('\0');
        Cfg = TCfg();
        return 1;
    }
    Cfg.end();
    return rc;
}
