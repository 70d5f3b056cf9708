// Pictures of the start-up, logon, main, folder, table, profile, table grid, backups, about and synchronisation
// windows, in English and in Portuguese, with the program's style sheet, over a sample store of long names, accents
// and right-to-left text: each window must render. With KESTRIN_SCREENSHOTS_DIR set (`make screenshots`), the PNG
// files are kept there, one folder per language.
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

using namespace Qt::StringLiterals;

class TestGuiMainScreenshots : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_fallback;
    QString m_root;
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
        m_root = qEnvironmentVariable("KESTRIN_SCREENSHOTS_DIR");
        if (m_root.isEmpty())
            m_root = m_fallback.path();
    }

    void everyWindow_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addRow("English") << QStringLiteral("en");
        QTest::addRow("Portuguese") << QStringLiteral("pt");
    }

    void everyWindow()
    {
        QFETCH(QString, language);
        m_dir = QDir(m_root).filePath(language);
        QVERIFY(QDir().mkpath(m_dir));
        GuiSession s;
        s.startConfig(QStringLiteral("[App]\nLanguageID=") + language + QLatin1Char('\n'));
        const auto styled = WithProgramStyle();
        TFMain &window = s.openMain();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        shoot(&window, QStringLiteral("main-before-logon"));

        const QString family = QStringLiteral("Receitas da avó: bacalhau à Gomes de Sá, pastéis de nata e açorda");
        const QString books = QStringLiteral("Livros lidos em 2026, com notas sobre cada capítulo e citações");
        s.seed({{family,
                 {books, QStringLiteral("Films"), QStringLiteral("כתובות וטלפונים של המשפחה"),
                  QStringLiteral("Contactos — Lisboa, Porto, Évora e Coimbra")}},
                {QStringLiteral("Home"), {QStringLiteral("Books")}},
                {QStringLiteral("מתכונים של סבתא"), {QStringLiteral("ספרים")}},
                {QStringLiteral("Trabalho e projetos em curso"), {QStringLiteral("Reuniões")}}});
        Cfg.HP = PasswordHash(GuiSession::Password);
        FLogon->show();
        control<QLineEdit>(FLogon, u"edPassw"_s)->setText(GuiSession::Password);
        shoot(FLogon, QStringLiteral("logon"));
        QTest::mouseClick(control<QPushButton>(FLogon, u"btnOK"_s), Qt::LeftButton);
        QVERIFY(window.IsLogged);

        QVERIFY(DM->TFol.findKey({family}));
        window.FolderID = family;
        QVERIFY(DM->TTbl.findKey({family, books}));
        DM->TTbl.edit();
        DM->TTblCol1Title->setAsString(QStringLiteral("Título"));
        DM->TTblCol2Title->setAsString(QStringLiteral("Autor"));
        DM->TTblNotes->setAsString(QStringLiteral("Os livros emprestados estão marcados com um asterisco."));
        DM->TTbl.post();
        addLine(QStringLiteral("Memorial do Convento"), QStringLiteral("José Saramago"), {});
        addLine(QStringLiteral("Os Maias, episódios da vida romântica"), QStringLiteral("Eça de Queirós"), {});
        addLine(QStringLiteral("שירים"), QStringLiteral("לאה גולדברג"), {});
        addLine(QStringLiteral("Mensagem"), QStringLiteral("Fernando Pessoa"), {});
        shoot(&window, QStringLiteral("main-tables"));

        window.showDrawer();
        shoot(&window, QStringLiteral("main-drawer"));
        window.hideDrawer();

        DM->TFol.edit();
        DlgFolderDetail->open();
        control<QPlainTextEdit>(DlgFolderDetail, u"MemoFolder"_s)
            ->setPlainText(QStringLiteral("As receitas da família, com as notas da avó."));
        shoot(DlgFolderDetail, QStringLiteral("folder-dialog"));
        QTest::mouseClick(control<QPushButton>(DlgFolderDetail, u"btnCancel"_s), Qt::LeftButton);

        DM->TTbl.edit();
        DlgTableDetail->open();
        shoot(DlgTableDetail, QStringLiteral("table-dialog"));
        QTest::mouseClick(control<QPushButton>(DlgTableDetail, u"btnCancel"_s), Qt::LeftButton);

        FValues->open();
        shoot(FValues, QStringLiteral("table-window"));
        FValues->close();

        QString note = QStringLiteral("Antes da mudança para Évora");
        DM->CreateBackup(Cfg.BKDir, note, true);
        FBackup->open();
        shoot(FBackup, QStringLiteral("backups"));
        FBackup->close();

        FAbout->open();
        shoot(FAbout, QStringLiteral("about"));
        FAbout->close();

        // Discovery looks at 127.0.0.1 only (the session's -syncpeers) and finds nobody.
        Cfg.DeviceName = QStringLiteral("Portátil da cozinha");
        Cfg.ComPassword = QStringLiteral("shared secret");
        FSynch->open();
        QTest::qWait(200);
        shoot(FSynch, QStringLiteral("synchronisation"));
        FSynch->close();
        QVERIFY(DM->isOpen());

        Cfg.OwnerName = QStringLiteral("Ana Luísa Gonçalves");
        Cfg.EMail = QStringLiteral("ana@example.org");
        FAccount->open();
        shoot(FAccount, QStringLiteral("profile-with-password"));
        QTest::keyClicks(control<QLineEdit>(FAccount, u"edPassword"_s), GuiSession::Password);
        shoot(FAccount, QStringLiteral("profile-changing-password"));
        FAccount->close();
        Cfg.HP.clear();
        FAccount->open();
        shoot(FAccount, QStringLiteral("profile-first-run"));
        FAccount->close();
    }
};

QTEST_MAIN(TestGuiMainScreenshots)
#include "test_gui_main_screenshots.moc"
