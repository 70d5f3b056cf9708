// The GUI program's start: configuration, style sheet, main window before logon.
#include "app/AppStart.h"
#include "app/UMain.h"
#include "env/Translation.h"
#include "env/UConfig.h"
#include "gui_test_support.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestAppStart : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    void startConfig(const QString &filesDir)
    {
        Cfg = TCfg();
        Cfg.start({QStringLiteral("-datadir"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-docsdir"),
                   m_dir.filePath(QStringLiteral("docs")), QStringLiteral("-filesdir"), filesDir},
                  QCoreApplication::applicationDirPath());
    }

private Q_SLOTS:
    void cleanup()
    {
        qApp->setStyleSheet(QString());
        ClearTranslations();
    }

    void styleFileIsApplied()
    {
        startConfig(QStringLiteral(KESTRIN_RESOURCES_DIR));
        QVERIFY(ApplyStyleFile(*qApp, Cfg.FilesDirApp));
        QVERIFY(qApp->styleSheet().contains(QStringLiteral("QPushButton")));
    }

    void missingStyleFileIsIgnored()
    {
        startConfig(m_dir.path());
        QVERIFY(!ApplyStyleFile(*qApp, Cfg.FilesDirApp));
        QVERIFY(qApp->styleSheet().isEmpty());
    }

    // Every window shows the program's icon, drawn from its SVG.
    void windowsShowTheProgramsIcon()
    {
        SetProgramIdentity();
        QVERIFY(!QApplication::windowIcon().pixmap(64, 64).isNull());
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral(KESTRIN_APP_ID));
        startConfig(QStringLiteral(KESTRIN_RESOURCES_DIR));
        TFMain mainWindow;
        QCOMPARE(mainWindow.windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
    }

    void mainWindowBeforeLogon_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("okText");
        QTest::addRow("en") << QStringLiteral("en") << QStringLiteral("OK");
        QTest::addRow("pt") << QStringLiteral("pt") << QStringLiteral("OK");
    }

    void mainWindowBeforeLogon()
    {
        QFETCH(QString, language);
        QFETCH(QString, okText);
        startConfig(QStringLiteral(KESTRIN_RESOURCES_DIR));
        Cfg.LanguageID = language;

        TFMain window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), QStringLiteral("Kestrin"));
        QCOMPARE(window.size(), QSize(350, 550));
        QVERIFY(!control<QWidget>(&window, u"PanelMain"_s)->isVisible());
        QVERIFY(control<QProgressBar>(&window, u"AniIndicator1"_s)->isVisible());
        QCOMPARE(control<QLabel>(&window, u"lblCloseHint"_s)->text(), Translate(QStringLiteral("CloseHint")));
        QVERIFY(window.FolderID.isEmpty());
        QVERIFY(!window.IsLogged);
        // The language file of the configured language was loaded when the window was created.
        QCOMPARE(Translate(QStringLiteral("OK")), okText);
        QVERIFY(!Translate(QStringLiteral("EInvalidDB")).isEmpty());
    }
};

QTEST_MAIN(TestAppStart)
#include "test_app_start.moc"
