#pragma once

// A session of the GUI program for tests: a configuration in temporary folders, the main window, a logon, and a
// small store to fill before the logon.
#include "app/account/LogonWindow.h"
#include "app/main/MainWindow.h"
#include "app/shell/AppStart.h"
#include "env/AppConfig.h"
#include "env/Translation.h"
#include "gui_test_support.h"
#include "store/OwnerAccess.h"
#include "store/Password.h"
#include "store/RecordStore.h"
#include "store/SettingsStore.h"
#include "store/StoreKeys.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

// The main window's drawer of folders and commands, and its list of the current folder's tables.
inline QListWidget *drawerList(const MainWindow &window)
{
    return control<QListWidget>(&window, QStringLiteral("drawerList"));
}

inline QListView *tableList(const MainWindow &window)
{
    return control<QListView>(&window, QStringLiteral("tableList"));
}

// The program's style sheet on every window, as the program applies it at start, until the returned guard goes.
// Needs the session's configuration, which finds the style file in the source tree.
[[nodiscard]] inline auto WithProgramStyle()
{
    if (!applyStyleFile(*qApp, appConfig.resourceDir))
        QTest::qFail("the style file cannot be read", __FILE__, __LINE__);
    return qScopeGuard([] { qApp->setStyleSheet(QString()); });
}

class GuiSession
{
public:
    static inline const QString Password = QStringLiteral("secret");

    GuiSession() = default;
    ~GuiSession() { end(); }

    QString dataPath(const QString &name) const { return m_dir.filePath(QStringLiteral("data/") + name); }

    // appConfig as the program fills it, with every folder in the temporary folder and the language files of the source
    // tree. `iniText` becomes the INI file first.
    void startConfig(const QString &iniText = {})
    {
        QDir().mkpath(m_dir.filePath(QStringLiteral("data")));
        if (!iniText.isEmpty()) {
            QFile ini(dataPath(QStringLiteral("Kestrin.ini")));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write(iniText.toUtf8());
        }
        appConfig = AppConfig();
        appConfig.start({QStringLiteral("-datadir"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-docsdir"),
                         m_dir.filePath(QStringLiteral("docs")), QStringLiteral("-filesdir"),
                         QStringLiteral(KESTRIN_RESOURCES_DIR), QStringLiteral("-syncpeers"),
                         QStringLiteral("127.0.0.1"), QStringLiteral("-test-key-cost")},
                        QCoreApplication::applicationDirPath());
    }

    // The main window, shown; its start-up timer is left running only when asked.
    MainWindow &openMain(bool keepTimer = false)
    {
        main = std::make_unique<MainWindow>();
        if (!keepTimer)
            control<QTimer>(main.get(), QStringLiteral("logonTimer"))->stop();
        main->show();
        return *main;
    }

    // Fills the store through the record sets, as a previous run would have, and leaves it closed.
    void seed(const QList<QPair<QString, QStringList>> &folders)
    {
        recordStore->open();
        for (const auto &[folder, tables] : folders) {
            recordStore->folderSet.append();
            recordStore->folderNameField->setAsString(folder);
            recordStore->folderSet.post();
            for (const QString &table : tables) {
                recordStore->tableSet.append();
                recordStore->tableNameField->setAsString(table);
                recordStore->tableSet.post();
            }
        }
        recordStore->close();
    }

    // Gives the store of the session's data folder a key that the session's password opens, as the first logon of
    // the program does.
    void protectStore() { setFirstPassword(*recordStore, *settingsStore, Password, Password); }

    // Every file of the data folder by its path inside it.
    QMap<QString, QByteArray> storeFiles() const
    {
        QMap<QString, QByteArray> files;
        const QDir root(m_dir.filePath(QStringLiteral("data")));
        QDirIterator it(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            files.insert(root.relativeFilePath(path), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        }
        return files;
    }

    // Types the password into the logon window and confirms it.
    void typeLogon(const QString &typed)
    {
        logonWindow->show();
        control<QLineEdit>(logonWindow, QStringLiteral("passwordEdit"))->setText(typed);
        QTest::mouseClick(control<QPushButton>(logonWindow, QStringLiteral("okButton")), Qt::LeftButton);
    }

    // A successful logon with the session's password.
    void logOn()
    {
        // A store that has no key yet is one of an older version: its hash, which the logon protects.
        if (!isProtectedStore(appConfig.dbDir))
            appConfig.passwordHash = hashPassword(Password);
        typeLogon(Password);
        QVERIFY(main->loggedOn);
        main->updateActions();
    }

    void end()
    {
        main.reset();
        clearSessionKey();
        clearTranslations();
        appConfig = AppConfig();
    }

    std::unique_ptr<MainWindow> main;
    MessageAnswers boxes;

private:
    QTemporaryDir m_dir;
};
