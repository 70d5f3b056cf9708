// The GUI program's start: configuration, style sheet, main window before logon.
#include "app/main/MainWindow.h"
#include "app/shell/AppStart.h"
#include "env/AppConfig.h"
#include "env/Translation.h"
#include "gui_test_support.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Each test builds a fresh appConfig through startConfig. cleanup clears the style sheet and
// translations that a test may leave on the shared qApp, so the next test starts bare.
class TestAppStart : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Resets appConfig and starts it on data and docs folders under the temporary directory, with
    // filesDir as the files folder. The tests then read appConfig.resourceDir from it. The two
    // style tests differ only in that folder.
    void startConfig(const QString &filesDir)
    {
        appConfig = AppConfig();
        appConfig.start({QStringLiteral("-datadir"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-docsdir"),
                         m_dir.filePath(QStringLiteral("docs")), QStringLiteral("-filesdir"), filesDir},
                        QCoreApplication::applicationDirPath());
    }

private Q_SLOTS:
    void cleanup()
    {
        qApp->setStyleSheet(QString());
        clearTranslations();
    }

    void styleFileIsApplied()
    {
        startConfig(QStringLiteral(KESTRIN_RESOURCES_DIR));
        // The resources folder holds the style file, so it is applied and the sheet it sets
        // mentions QPushButton.
        QVERIFY(applyStyleFile(*qApp, appConfig.resourceDir));
        QVERIFY(qApp->styleSheet().contains(QStringLiteral("QPushButton")));
    }

    void missingStyleFileIsIgnored()
    {
        // The temporary folder holds no style file, so applyStyleFile reports false and leaves the
        // sheet empty.
        startConfig(m_dir.path());
        QVERIFY(!applyStyleFile(*qApp, appConfig.resourceDir));
        QVERIFY(qApp->styleSheet().isEmpty());
    }

    // Every window shows the program's icon, drawn from its SVG.
    void windowsShowTheProgramsIcon()
    {
        setProgramIdentity();
        QVERIFY(!QApplication::windowIcon().pixmap(64, 64).isNull());
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral(KESTRIN_APP_ID));
        startConfig(QStringLiteral(KESTRIN_RESOURCES_DIR));
        MainWindow window;
        // Equal cache keys show that the window carries the application icon set by
        // setProgramIdentity.
        QCOMPARE(window.windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
    }

    void mainWindowBeforeLogon_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("okText");
        QTest::addRow("en") << QStringLiteral("en") << QStringLiteral("OK");
        // Both rows expect "OK", so these rows check that each language file loads, not that its
        // texts differ.
        QTest::addRow("pt") << QStringLiteral("pt") << QStringLiteral("OK");
    }

    void mainWindowBeforeLogon()
    {
        QFETCH(QString, language);
        QFETCH(QString, okText);
        startConfig(QStringLiteral(KESTRIN_RESOURCES_DIR));
        // Set after start and before the window exists, because the window loads this language
        // when it is created.
        appConfig.languageId = language;

        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), QStringLiteral("Kestrin"));
        QCOMPARE(window.size(), QSize(350, 550));
        // Before logon the main panel is hidden while the busy indicator is visible.
        QVERIFY(!control<QWidget>(&window, u"mainPanel"_s)->isVisible());
        QVERIFY(control<QProgressBar>(&window, u"busyIndicator"_s)->isVisible());
        QCOMPARE(control<QLabel>(&window, u"closeHintLabel"_s)->text(), translated(QStringLiteral("CloseHint")));
        QVERIFY(window.currentFolder.isEmpty());
        QVERIFY(!window.loggedOn);
        // The language file of the configured language was loaded when the window was created.
        QCOMPARE(translated(QStringLiteral("OK")), okText);
        // Each checked language must give a text for EInvalidDB.
        QVERIFY(!translated(QStringLiteral("EInvalidDB")).isEmpty());
    }
};

QTEST_MAIN(TestAppStart)
#include "test_app_start.moc"
