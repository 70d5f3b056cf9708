#pragma once

// A session of the GUI program for tests: a configuration in temporary folders, the main window, a logon, and a
// small store to fill before the logon.
#include "app/AppStart.h"
#include "app/ULogon.h"
#include "app/UMain.h"
#include "env/Translation.h"
#include "env/UConfig.h"
#include "gui_test_support.h"
#include "store/Password.h"
#include "store/UDM.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

// The program's style sheet on every window, as the program applies it at start, until the returned guard goes.
// Needs the session's configuration, which finds the style file in the source tree.
[[nodiscard]] inline auto WithProgramStyle()
{
    if (!ApplyStyleFile(*qApp, Cfg.FilesDirApp))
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

    // Cfg as the program fills it, with every folder in the temporary folder and the language files of the source
    // tree. `iniText` becomes the INI file first.
    void startConfig(const QString &iniText = {})
    {
        QDir().mkpath(m_dir.filePath(QStringLiteral("data")));
        if (!iniText.isEmpty()) {
            QFile ini(dataPath(QStringLiteral("Kestrin.ini")));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write(iniText.toUtf8());
        }
        Cfg = TCfg();
        Cfg.start({QStringLiteral("-datadir"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-docsdir"),
                   m_dir.filePath(QStringLiteral("docs")), QStringLiteral("-filesdir"),
                   QStringLiteral(KESTRIN_RESOURCES_DIR), QStringLiteral("-syncpeers"), QStringLiteral("127.0.0.1")},
                  QCoreApplication::applicationDirPath());
    }

    // The main window, shown; its start-up timer is left running only when asked.
    TFMain &openMain(bool keepTimer = false)
    {
        main = std::make_unique<TFMain>();
        if (!keepTimer)
            control<QTimer>(main.get(), QStringLiteral("StartLogon"))->stop();
        main->show();
        return *main;
    }

    // Fills the store through the record sets, as a previous run would have, and leaves it closed.
    void seed(const QList<QPair<QString, QStringList>> &folders)
    {
        DM->OpenDB();
        for (const auto &[folder, tables] : folders) {
            DM->TFol.append();
            DM->TFolFolderID->setAsString(folder);
            DM->TFol.post();
            for (const QString &table : tables) {
                DM->TTbl.append();
                DM->TTblTableID->setAsString(table);
                DM->TTbl.post();
            }
        }
        DM->CloseDB();
    }

    // Types the password into the logon window and confirms it.
    void typeLogon(const QString &typed)
    {
        FLogon->show();
        control<QLineEdit>(FLogon, QStringLiteral("edPassw"))->setText(typed);
        QTest::mouseClick(control<QPushButton>(FLogon, QStringLiteral("btnOK")), Qt::LeftButton);
    }

    // A successful logon with the session's password.
    void logOn()
    {
        Cfg.HP = PasswordHash(Password);
        typeLogon(Password);
        QVERIFY(main->IsLogged);
        main->ActionList1Update();
    }

    void end()
    {
        main.reset();
        ClearTranslations();
        Cfg = TCfg();
    }

    std::unique_ptr<TFMain> main;
    MessageAnswers boxes;

private:
    QTemporaryDir m_dir;
};
