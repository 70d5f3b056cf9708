// Pictures of the start-up, logon, main, folder, table, profile, table grid, backups, about and synchronisation
// windows, in English and in Portuguese, with the program's style sheet, over a sample store of long names, accents
// and right-to-left text: each window must render. With KESTRIN_SCREENSHOTS_DIR set (`make screenshots`), the PNG
// files are kept there, one folder per language.
#include "test_gui_main_fixture.h"

#include "app/account/ProfileDialog.h"
#include "app/backup/BackupWindow.h"
#include "app/folder/FolderDialog.h"
#include "app/main/AboutDialog.h"
#include "app/sync/SyncWindow.h"
#include "app/table/TableDialog.h"
#include "app/table/TableWindow.h"

#include <QDir>
#include <QPixmap>
#include <QPlainTextEdit>

using namespace Qt::StringLiterals;

// One data-driven test that takes a picture of each window in turn. All windows share one session
// and one seeded store, and each language writes into its own folder under m_root.
class TestGuiMainScreenshots : public QObject
{
    Q_OBJECT

private:
    // Used as the root when KESTRIN_SCREENSHOTS_DIR is empty or unset. QTemporaryDir deletes its
    // folder when destroyed, so those pictures go away with the test object.
    QTemporaryDir m_fallback;
    // Root of all pictures; m_dir below is the current language's folder inside it and is set at
    // the start of each data row.
    QString m_root;
    QString m_dir;

    // Saves the window as name.png in m_dir. The test fails if the window is hidden, the grab is
    // empty, the grab's logical size differs from the window's, or the file cannot be written.
    void shoot(QWidget *window, const QString &name)
    {
        QVERIFY(window->isVisible());
        // Runs pending layout and paint events first, so the grab shows the window's current
        // state.
        QCoreApplication::processEvents();
        const QPixmap picture = window->grab();
        QVERIFY(!picture.isNull());
        // grab() returns device pixels, so dividing by the ratio gives the logical size. For
        // example, with a ratio of 2 a 400x300 window grabs as 800x600, which divides back to
        // 400x300.
        QCOMPARE(picture.size() / picture.devicePixelRatio(), window->size());
        const QString path = QDir(m_dir).filePath(name + QStringLiteral(".png"));
        QVERIFY2(picture.save(path), qPrintable(path));
    }

    // Appends to whatever table record tableSet is on, so the caller must position it first; here
    // that is findKey on the books table. The third value is left empty in every call below.
    static void addLine(const QString &v1, const QString &v2, const QString &v3)
    {
        recordStore->lineSet.append();
        recordStore->lineValue1Field->setAsString(v1);
        recordStore->lineValue2Field->setAsString(v2);
        recordStore->lineValue3Field->setAsString(v3);
        recordStore->lineSet.post();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // qEnvironmentVariable gives an empty string both when the variable is unset and when it
        // is empty.
        m_root = qEnvironmentVariable("KESTRIN_SCREENSHOTS_DIR");
        if (m_root.isEmpty())
            m_root = m_fallback.path();
    }

    // One run per language code; the code is written as LanguageID into the INI file that the
    // session reads at start.
    void everyWindow_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addRow("English") << QStringLiteral("en");
        QTest::addRow("Portuguese") << QStringLiteral("pt");
    }

    void everyWindow()
    {
        QFETCH(QString, language);
        // Each language has its own folder, created with its parents.
        m_dir = QDir(m_root).filePath(language);
        QVERIFY(QDir().mkpath(m_dir));
        GuiSession s;
        // The INI text exists before appConfig starts, so the language is read from it.
        s.startConfig(QStringLiteral("[App]\nLanguageID=") + language + QLatin1Char('\n'));
        // Declared after the session, so the style sheet is cleared before the session ends.
        const auto styled = WithProgramStyle();
        // openMain stops the logon timer, so the logon window appears only when the test shows it
        // below.
        MainWindow &window = s.openMain();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // This picture is taken before any data or logon.
        shoot(&window, QStringLiteral("main-before-logon"));

        // The folder and table that later steps position on, edit and open.
        const QString family = QStringLiteral("Receitas da avó: bacalhau à Gomes de Sá, pastéis de nata e açorda");
        const QString books = QStringLiteral("Livros lidos em 2026, com notas sobre cada capítulo e citações");
        // Filled through the record sets while no one is logged on; seed leaves the store closed.
        s.seed({{family,
                 {books, QStringLiteral("Films"), QStringLiteral("כתובות וטלפונים של המשפחה"),
                  QStringLiteral("Contactos — Lisboa, Porto, Évora e Coimbra")}},
                {QStringLiteral("Home"), {QStringLiteral("Books")}},
                {QStringLiteral("מתכונים של סבתא"), {QStringLiteral("ספרים")}},
                {QStringLiteral("Trabalho e projetos em curso"), {QStringLiteral("Reuniões")}}});
        // As GuiSession::logOn does for a store that has no key yet, the configuration gets the
        // hash of the session's password before the typed one is confirmed.
        appConfig.passwordHash = hashPassword(GuiSession::Password);
        logonWindow->show();
        control<QLineEdit>(logonWindow, u"passwordEdit"_s)->setText(GuiSession::Password);
        // The logon picture shows the password typed but not yet confirmed.
        shoot(logonWindow, QStringLiteral("logon"));
        QTest::mouseClick(control<QPushButton>(logonWindow, u"okButton"_s), Qt::LeftButton);
        QVERIFY(window.loggedOn);

        // The folder record is positioned first; the table key is the pair of folder name and
        // table name.
        QVERIFY(recordStore->folderSet.findKey({family}));
        window.currentFolder = family;
        QVERIFY(recordStore->tableSet.findKey({family, books}));
        // Column titles and notes are given to the table record, so the table dialog and table
        // window show them.
        recordStore->tableSet.edit();
        recordStore->tableTitle1Field->setAsString(QStringLiteral("Título"));
        recordStore->tableTitle2Field->setAsString(QStringLiteral("Autor"));
        recordStore->tableNotesField->setAsString(
            QStringLiteral("Os livros emprestados estão marcados com um asterisco."));
        recordStore->tableSet.post();
        addLine(QStringLiteral("Memorial do Convento"), QStringLiteral("José Saramago"), {});
        addLine(QStringLiteral("Os Maias, episódios da vida romântica"), QStringLiteral("Eça de Queirós"), {});
        addLine(QStringLiteral("שירים"), QStringLiteral("לאה גולדברג"), {});
        addLine(QStringLiteral("Mensagem"), QStringLiteral("Fernando Pessoa"), {});
        // The table set is still on the books table, so its four lines belong to it.
        shoot(&window, QStringLiteral("main-tables"));

        window.showDrawer();
        shoot(&window, QStringLiteral("main-drawer"));
        // The drawer is hidden again so the later pictures show the main window without it.
        window.hideDrawer();

        // The dialog opens on the current folder record, which is put in edit first. The notes are
        // typed only for the picture, and the dialog is left with Cancel.
        recordStore->folderSet.edit();
        folderDialog->open();
        control<QPlainTextEdit>(folderDialog, u"notesEdit"_s)
            ->setPlainText(QStringLiteral("As receitas da família, com as notas da avó."));
        shoot(folderDialog, QStringLiteral("folder-dialog"));
        QTest::mouseClick(control<QPushButton>(folderDialog, u"cancelButton"_s), Qt::LeftButton);

        // Same pattern for the current table record, with no field changed.
        recordStore->tableSet.edit();
        tableDialog->open();
        shoot(tableDialog, QStringLiteral("table-dialog"));
        QTest::mouseClick(control<QPushButton>(tableDialog, u"cancelButton"_s), Qt::LeftButton);

        tableWindow->open();
        shoot(tableWindow, QStringLiteral("table-window"));
        tableWindow->close();

        QString note = QStringLiteral("Antes da mudança para Évora");
        // A backup with a note is made, so the backups window has an entry to list.
        recordStore->createBackup(appConfig.backupDir, note, true);
        backupWindow->open();
        shoot(backupWindow, QStringLiteral("backups"));
        backupWindow->close();

        aboutDialog->open();
        shoot(aboutDialog, QStringLiteral("about"));
        aboutDialog->close();

        // Discovery looks at 127.0.0.1 only (the session's -syncpeers) and finds nobody.
        appConfig.deviceName = QStringLiteral("Portátil da cozinha");
        appConfig.syncPassword = QStringLiteral("shared secret");
        syncWindow->open();
        // Gives the window a short time to start its discovery before the picture.
        QTest::qWait(200);
        shoot(syncWindow, QStringLiteral("synchronisation"));
        syncWindow->close();
        // The synchronisation window closes the store while shown; after closing, the store must
        // be open again for the profile dialog.
        QVERIFY(recordStore->isOpen());

        // These values fill the profile dialog's owner fields.
        appConfig.ownerName = QStringLiteral("Ana Luísa Gonçalves");
        appConfig.email = QStringLiteral("ana@example.org");
        profileDialog->open();
        shoot(profileDialog, QStringLiteral("profile-with-password"));
        // The second profile picture shows the current password typed.
        QTest::keyClicks(control<QLineEdit>(profileDialog, u"currentPasswordEdit"_s), GuiSession::Password);
        shoot(profileDialog, QStringLiteral("profile-changing-password"));
        profileDialog->close();
        // With no password hash, the dialog is opened again for the first-run picture.
        appConfig.passwordHash.clear();
        profileDialog->open();
        shoot(profileDialog, QStringLiteral("profile-first-run"));
        profileDialog->close();
    }
};

// Because widgets are included, QTEST_MAIN creates a QApplication, which the windows need.
QTEST_MAIN(TestGuiMainScreenshots)
#include "test_gui_main_screenshots.moc"
