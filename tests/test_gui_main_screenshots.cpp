// Pictures of the start-up, logon, main, folder, table, profile, table grid, backups, about and synchronisation
// windows over a small sample store: each window must render. With KESTRIN_SCREENSHOTS_DIR set (`make screenshots`), the PNG files are kept there.
#include "test_gui_main_fixture.h"

#include "app/UAbout.h"
#include "app/UAccount.h"
#include "app/UBackup.h"
#include "app/UDlgFolderDetail.h"
#include "app/UDlgTableDetail.h"
#include "app/USynch.h"
#include "app/UValues.h"

#include <QDir>
#include <QPixmap>
#include <QPlainTextEdit>

class TestGuiMainScreenshots : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_fallback;
    QString m_dir;

    void shoot(QWidget *window, const QString &name)
    {
        QVERIFY(window->isVisible());
        QCoreApplication::processEvents();
        const QPixmap picture = window->grab();
        QVERIFY(!picture.isNull());
        QCOMPARE(picture.size() / picture.devicePixelRatio(), window->size());
        const QString path = QDir(m_dir).filePath(name + QStringLiteral(".png"));
        QVERIFY2(picture.save(path), qPrintable(path));
    }

    static void addLine(const QString &v1, const QString &v2, const QString &v3)
    {
        DM->TVal.append();
        DM->TValValue1->setAsString(v1);
        DM->TValValue2->setAsString(v2);
        DM->TValValue3->setAsString(v3);
        DM->TVal.post();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_dir = qEnvironmentVariable("KESTRIN_SCREENSHOTS_DIR");
        if (m_dir.isEmpty())
            m_dir = m_fallback.path();
        QVERIFY(QDir().mkpath(m_dir));
    }

    void everyWindow()
    {
        GuiSession s;
        s.startConfig();
        TFMain &window = s.openMain();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        shoot(&window, QStringLiteral("main-before-logon"));

        s.seed({{QStringLiteral("Home"), {QStringLiteral("Books"), QStringLiteral("Films")}},
                {QStringLiteral("Work"), {QStringLiteral("Contacts")}}});
        Cfg.HP = PasswordHash(GuiSession::Password);
        FLogon->show();
        FLogon->edPassw->setText(GuiSession::Password);
        shoot(FLogon, QStringLiteral("logon"));
        QTest::mouseClick(FLogon->btnOK, Qt::LeftButton);
        QVERIFY(window.IsLogged);

        DM->TTbl.edit();
        DM->TTblCol1Title->setAsString(QStringLiteral("Title"));
        DM->TTblCol2Title->setAsString(QStringLiteral("Author"));
        DM->TTbl.post();
        addLine(QStringLiteral("The Hobbit"), QStringLiteral("Tolkien"), {});
        addLine(QStringLiteral("Dune"), QStringLiteral("Herbert"), {});
        addLine(QStringLiteral("Emma"), QStringLiteral("Austen"), {});
        shoot(&window, QStringLiteral("main-tables"));

        window.showDrawer();
        shoot(&window, QStringLiteral("main-drawer"));
        window.hideDrawer();

        DM->TFol.edit();
        DlgFolderDetail->open();
        DlgFolderDetail->MemoFolder->setPlainText(QStringLiteral("Things kept at home."));
        shoot(DlgFolderDetail, QStringLiteral("folder-dialog"));
        QTest::mouseClick(DlgFolderDetail->btnCancel, Qt::LeftButton);

        DM->TTbl.edit();
        DlgTableDetail->open();
        shoot(DlgTableDetail, QStringLiteral("table-dialog"));
        QTest::mouseClick(DlgTableDetail->btnCancel, Qt::LeftButton);

        FValues->open();
        shoot(FValues, QStringLiteral("table-window"));
        FValues->close();

        QString note = QStringLiteral("Before the move");
        DM->CreateBackup(Cfg.BKDir, note, true);
        FBackup->open();
        shoot(FBackup, QStringLiteral("backups"));
        FBackup->close();

        FAbout->open();
        shoot(FAbout, QStringLiteral("about"));
        FAbout->close();

        // Discovery looks at 127.0.0.1 only (the session's -syncpeers) and finds nobody.
        Cfg.DeviceName = QStringLiteral("Laptop");
        Cfg.ComPassword = QStringLiteral("shared secret");
        FSynch->open();
        QTest::qWait(200);
        shoot(FSynch, QStringLiteral("synchronisation"));
        FSynch->close();
        QVERIFY(DM->isOpen());

        FAccount->open();
        shoot(FAccount, QStringLiteral("profile-with-password"));
        FAccount->close();
        Cfg.HP.clear();
        FAccount->open();
        shoot(FAccount, QStringLiteral("profile-first-run"));
        FAccount->close();
    }
};

QTEST_MAIN(TestGuiMainScreenshots)
#include "test_gui_main_screenshots.moc"
