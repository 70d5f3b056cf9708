// The program's start-up, logon and main window, driven as a user drives them.
#include "app/shell/AppStart.h"
#include "env/DataFolderLock.h"
#include "test_gui_main_fixture.h"

#include "store/StoreKeys.h"

#include "app/account/ProfileDialog.h"
#include "app/backup/BackupWindow.h"
#include "app/folder/FolderDialog.h"
#include "app/main/AboutDialog.h"
#include "app/main/TableItemDelegate.h"
#include "app/main/TableListModel.h"
#include "app/sync/SyncWindow.h"
#include "app/table/TableDialog.h"
#include "app/table/TableWindow.h"
#include "store/SettingsStore.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QProgressBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Finds the main window's child timer named "logonTimer" through the fixture's control helper. The
// tests read its interval, whether it is active and its remaining time to follow each step of the
// logon cycle.
QTimer *startLogon(const MainWindow &window)
{
    return control<QTimer>(&window, u"logonTimer"_s);
}

// The folder items of the open drawer (between the "Folders" header and its footer) and the image of each.
QList<QPair<QString, int>> drawerFolders(const MainWindow &window)
{
    QList<QPair<QString, int>> folders;
    const QListWidget *drawer = drawerList(window);
    for (int i = 0; i < drawer->count(); ++i) {
        const QListWidgetItem *item = drawer->item(i);
        // Only items whose TagRole is 1 count as folders. The "Folders" header and the other
        // drawer items carry other values, so storeWithoutFolders gets an empty list even though
        // the header is there.
        if (item->data(MainWindow::TagRole).toInt() == 1)
            folders.append({item->text(), item->data(MainWindow::ImageRole).toInt()});
    }
    return folders;
}

// Reads the display text of column 0 for every row, in model order, so a comparison checks both
// which tables are listed and their order.
QStringList listedTables(const MainWindow &window)
{
    QStringList tables;
    const QAbstractItemModel *model = tableList(window)->model();
    for (int row = 0; row < model->rowCount(); ++row)
        tables << model->index(row, 0).data().toString();
    return tables;
}

// Returns the first item whose text matches exactly, or nullptr when there is none. Callers pass
// folder names or translated item texts.
QListWidgetItem *drawerItem(const MainWindow &window, const QString &text)
{
    const QList<QListWidgetItem *> found = drawerList(window)->findItems(text, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

void clickDrawerItem(MainWindow &window, const QString &text)
{
    QListWidgetItem *item = drawerItem(window, text);
    // On a missing item the check fails and returns from this helper only. Its message is the text
    // that was sought.
    QVERIFY2(item, qPrintable(text));
    QListWidget *drawer = drawerList(window);
    // visualItemRect is in viewport coordinates, so the click goes to the viewport, at the item's
    // centre.
    QTest::mouseClick(drawer->viewport(), Qt::LeftButton, {}, drawer->visualItemRect(item).center());
}

// Clicks at the item's vertical centre, xFromRight pixels left of its right edge. tableListClicks
// uses 200 to land in the selecting part and 10 to land in the rightmost open zone.
void clickTableAt(MainWindow &window, int row, int xFromRight)
{
    QListView *list = tableList(window);
    const QRect item = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(item.right() - xFromRight, item.center().y()));
}

// The first column of `rect` in `image` that differs from the rect's top-left background.
int firstInkColumn(const QImage &image, const QRect &rect)
{
    // The background is sampled one pixel inside the corner so that a frame line on the edge is
    // not taken as the ground. Columns are scanned left to right, each from top to bottom. If text
    // starts 40 pixels into a rect that begins at x 0, the result is 40. A rect that matches the
    // background throughout gives -1.
    const QRgb ground = image.pixel(rect.left() + 1, rect.top() + 1);
    for (int x = rect.left(); x <= rect.right(); ++x) {
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            if (image.pixel(x, y) != ground)
                return x;
        }
    }
    return -1;
}

// The largest difference of grey between any point of `rect` and the rect's top-left background.
int strongestContrast(const QImage &image, const QRect &rect)
{
    // qGray maps each pixel to a value from 0 to 255. Black ink on a white ground gives 255 and
    // ink the same shade as the ground gives 0; drawerLooksSteadyAndReadable requires more than
    // 100.
    const int ground = qGray(image.pixel(rect.left() + 1, rect.top() + 1));
    int strongest = 0;
    for (int x = rect.left(); x <= rect.right(); ++x) {
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            strongest = qMax(strongest, qAbs(qGray(image.pixel(x, y)) - ground));
    }
    return strongest;
}

} // namespace

// Each test slot gets a fresh GuiSession from init, which is dropped again in cleanup. No window,
// store or configuration carries over from one test to the next.
class TestGuiMain : public QObject
{
    Q_OBJECT

private:
    // Owned by the test object and replaced before every slot. Reset after every slot, which ends
    // the session the test used.
    std::unique_ptr<GuiSession> s;

private Q_SLOTS:
    void init()
    {
        s = std::make_unique<GuiSession>();
        // Every test starts from the default configuration; tableListClicks ends the session and
        // starts it again with its own settings text.
        s->startConfig();
    }

    void cleanup() { s.reset(); }

    // No password yet: a notice and the profile window at the first tick; closing the profile window brings the
    // notice back 2 seconds later; once a password is set, the logon window comes 2 seconds after that.
    void firstRunCycle()
    {
        MainWindow &window = s->openMain(true);
        // The first tick of the logon timer comes 500 ms after the main window opens.
        QCOMPARE(startLogon(window)->interval(), 500);
        QVERIFY(startLogon(window)->isActive());

        // The handler is registered before the timer fires, so it is in place when the profile
        // window opens at the first tick. It cancels without entering a password.
        OnNextModalDialog([](QDialog *) {
            QTest::mouseClick(control<QPushButton>(profileDialog, u"cancelButton"_s), Qt::LeftButton);
        });
        // QTRY_COMPARE polls for up to its default of 5 seconds until the notice has been shown.
        QTRY_COMPARE(s->boxes.texts().size(), 1);
        // The text's CR line break is shown as a line break.
        QCOMPARE(s->boxes.lastText(), translated(QStringLiteral("SetPassword")).replace(u'\r', u'\n'));
        QTRY_VERIFY(!profileDialog->isVisible());
        // After the profile window is cancelled, the same timer is started again with the longer
        // 2000 ms interval.
        QCOMPARE(startLogon(window)->interval(), 2000);
        QVERIFY(startLogon(window)->isActive());

        // Measured against the timer's own remaining time, less the 5% a coarse timer may fire early: the
        // profile's work after it closed (the save of the settings) counts on a busy machine.
        QElapsedTimer clock;
        clock.start();
        // The remaining time is read together with the clock start, so the elapsed time can be
        // compared with it. For a remaining time of 2000, the notice must come after at least 1900
        // ms (remaining less remaining / 20).
        int remaining = startLogon(window)->remainingTime();
        // This time the profile is filled with an owner, an address and a matching new password,
        // then confirmed with OK.
        OnNextModalDialog([](QDialog *) {
            control<QLineEdit>(profileDialog, u"ownerEdit"_s)->setText(QStringLiteral("Ana"));
            control<QLineEdit>(profileDialog, u"emailEdit"_s)->setText(QStringLiteral("ana@example.org"));
            control<QLineEdit>(profileDialog, u"newPasswordEdit"_s)->setText(QStringLiteral("abc"));
            control<QLineEdit>(profileDialog, u"repeatPasswordEdit"_s)->setText(QStringLiteral("abc"));
            QTest::mouseClick(control<QPushButton>(profileDialog, u"okButton"_s), Qt::LeftButton);
        });
        // 5000 ms leaves room for the 2 s interval plus the settings save on a slow machine.
        QTRY_COMPARE_WITH_TIMEOUT(s->boxes.texts().size(), 2, 5000);
        QVERIFY(clock.elapsed() >= remaining - remaining / 20);
        QTRY_VERIFY(!profileDialog->isVisible());
        // The new password unlocks the key file in the database folder, and the settings file is
        // now kept in protected form.
        QVERIFY(readKeyFile(appConfig.dbDir).unlock(QStringLiteral("abc")));
        QVERIFY(SettingsStore::isProtectedFile());

        QCOMPARE(startLogon(window)->interval(), 2000);
        QVERIFY(startLogon(window)->isActive());
        clock.restart();
        remaining = startLogon(window)->remainingTime();
        // The logon window must not appear at once; it waits for the next 2 s tick, checked with
        // the same 5% allowance.
        QVERIFY(!logonWindow->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(logonWindow->isVisible(), 5000);
        QVERIFY(clock.elapsed() >= remaining - remaining / 20);
    }

    // With a password the logon window comes after 500 ms; closing it without a logon brings it back.
    void logonWindowCycle()
    {
        QElapsedTimer clock;
        clock.start();
        MainWindow &window = s->openMain(true);
        // The hash is stored after openMain but before the first 500 ms tick, so that tick finds a
        // password and shows the logon window instead of the notice.
        appConfig.passwordHash = hashPassword(GuiSession::Password);
        QTRY_VERIFY(logonWindow->isVisible());
        // 450 ms allows the 10% a coarse timer may fire early on a 500 ms interval.
        QVERIFY(clock.elapsed() >= 450);
        QVERIFY(s->boxes.texts().isEmpty());

        logonWindow->close();
        // Closing the logon window without logging on restarts the timer at 500 ms, not 2000.
        QVERIFY(startLogon(window)->isActive());
        QCOMPARE(startLogon(window)->interval(), 500);
        QTRY_VERIFY(logonWindow->isVisible());
    }

    void logon_data()
    {
        // Each row gives the stored hash, the typed text and either an empty message, meaning a
        // successful logon, or the key of the expected error text.
        QTest::addColumn<QString>("storedHash");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message"); // empty: logged on
        const QString hash = hashPassword(GuiSession::Password);
        QTest::addRow("exact") << hash << GuiSession::Password << QString();
        // Blanks and a tab around the password still log on, so the typed text is trimmed before
        // it is checked. Text that is blank only counts as empty.
        QTest::addRow("blanks around") << hash << QStringLiteral("  secret \t") << QString();
        QTest::addRow("blanks only") << hash << QStringLiteral("   ") << QStringLiteral("EPasswordEmpty");
        QTest::addRow("wrong") << hash << QStringLiteral("Secret") << QStringLiteral("EPasswordWrong");
        // An upper-cased stored hash is refused, so the hash text is compared case-sensitively.
        QTest::addRow("upper-case stored hash")
            << hash.toUpper() << GuiSession::Password << QStringLiteral("EPasswordWrong");
        QTest::addRow("non-ASCII") << hashPassword(QStringLiteral("sé中")) << QStringLiteral("sé中") << QString();
    }

    void logon()
    {
        QFETCH(QString, storedHash);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        MainWindow &window = s->openMain();
        // "beta" has no tables and "Alpha" has one; a successful logon must pick Alpha and list
        // its single table.
        s->seed({{QStringLiteral("beta"), {}}, {QStringLiteral("Alpha"), {QStringLiteral("T1")}}});
        appConfig.passwordHash = storedHash;
        // typeLogon enters the password in the logon window; its effect is read from the message
        // boxes and the window state below.
        s->typeLogon(typed);

        if (message.isEmpty()) {
            QVERIFY(s->boxes.texts().isEmpty());
            QVERIFY(window.loggedOn);
            QVERIFY(control<QWidget>(&window, u"mainPanel"_s)->isVisible());
            QVERIFY(!control<QProgressBar>(&window, u"busyIndicator"_s)->isVisible());
            QVERIFY(!control<QLabel>(&window, u"closeHintLabel"_s)->isVisible());
            QVERIFY(!logonWindow->isVisible());
            QVERIFY(!startLogon(window)->isActive());
            // The first folder by name is current, shown with its tables.
            QCOMPARE(window.currentFolder, QStringLiteral("Alpha"));
            QCOMPARE(control<QLabel>(&window, u"folderLabel"_s)->text(), QStringLiteral("Alpha"));
            QCOMPARE(listedTables(window), QStringList{QStringLiteral("T1")});
        } else {
            QCOMPARE(s->boxes.texts(), QStringList{translated(message)});
            QVERIFY(!window.loggedOn);
            QVERIFY(logonWindow->isVisible());
            QCOMPARE(control<QLineEdit>(logonWindow, u"passwordEdit"_s)->text(), typed);
            // The password box has the focus back, its text selected, so the next try replaces it.
            QCOMPARE(logonWindow->focusWidget(), control<QLineEdit>(logonWindow, u"passwordEdit"_s));
            QCOMPARE(control<QLineEdit>(logonWindow, u"passwordEdit"_s)->selectedText(), typed);
            // A failed logon leaves the record store closed.
            QVERIFY(!recordStore->isOpen());
        }
    }

    // A table file that cannot be read: the message is shown and the logon goes on with the store closed, so that
    // nothing that needs the data can be used but the Backups window can restore it.
    void storeThatCannotOpen()
    {
        MainWindow &window = s->openMain();
        s->seed({{QStringLiteral("Alpha"), {QStringLiteral("T1")}}});
        QString note;
        // A backup is made while the data is still good; the Backups window restores it later in
        // this test.
        recordStore->createBackup(appConfig.backupDir, note, true);
        QFile damaged(s->dataPath(QStringLiteral("db/Tables.ccds")));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        // Overwriting the table file with 64 'x' bytes makes it unreadable when the store opens at
        // logon.
        damaged.write(QByteArray(64, 'x'));
        damaged.close();

        appConfig.passwordHash = hashPassword(GuiSession::Password);
        s->typeLogon(GuiSession::Password);
        QCOMPARE(s->boxes.texts().size(), 1);
        // The message starts with the invalid-database text; startsWith allows for further detail
        // after it.
        QVERIFY(s->boxes.lastText().startsWith(translated(QStringLiteral("EInvalidDB"))));
        QVERIFY(window.loggedOn);
        QVERIFY(!recordStore->isOpen());
        window.updateActions();
        // With the store closed, every action that needs the data is off, while the backup action
        // stays on so the data can be restored.
        for (QAction *action :
             {control<QAction>(&window, u"newFolderAction"_s), control<QAction>(&window, u"editFolderAction"_s),
              control<QAction>(&window, u"deleteFolderAction"_s), control<QAction>(&window, u"newTableAction"_s),
              control<QAction>(&window, u"syncAction"_s)})
            QVERIFY2(!action->isEnabled(), qPrintable(action->objectName()));
        QVERIFY(!control<QToolButton>(&window, u"chooseFolderButton"_s)->isEnabled());
        QVERIFY(control<QAction>(&window, u"backupAction"_s)->isEnabled());
        // The damaged file is still 64 bytes: the failed open did not rewrite it.
        QCOMPARE(QFileInfo(damaged).size(), 64);

        // The backup made before the damage, restored from the Backups window, opens the store.
        s->boxes.answer(QMessageBox::Yes);
        OnNextModalDialog([](QDialog *dialog) {
            // The first backup is made both current and selected before Restore is clicked. The
            // dialog is then rejected so that the action's trigger returns.
            control<QListWidget>(backupWindow, u"backupList"_s)->setCurrentRow(0);
            control<QListWidget>(backupWindow, u"backupList"_s)->item(0)->setSelected(true);
            QTest::mouseClick(control<QPushButton>(backupWindow, u"restoreButton"_s), Qt::LeftButton);
            dialog->reject();
        });
        control<QAction>(&window, u"backupAction"_s)->trigger();
        QVERIFY(recordStore->isOpen());
        QCOMPARE(listedTables(window), QStringList{QStringLiteral("T1")});
        // The unreadable file is kept as exactly one file in the damaged folder, with a name
        // starting with the table file's name and a "damaged-" suffix.
        const QStringList kept = QDir(appConfig.damagedDir).entryList(QDir::Files);
        QCOMPARE(kept.size(), 1);
        QVERIFY(kept.first().startsWith(QStringLiteral("Tables.ccds.damaged-")));
    }

    // A second window on a data folder that another program holds says so and writes nothing.
    void dataFolderHeldElsewhere()
    {
        DataFolderLock other(appConfig.filesDir);
        // The first lock on the files folder is held for the whole test, so the second attempt
        // below fails.
        other.acquire(0);
        DataFolderLock mine(appConfig.filesDir);
        // The failure shows one message and nothing else.
        QVERIFY(!lockDataFolder(mine, 100));
        QCOMPARE(s->boxes.texts(), QStringList{translated(QStringLiteral("EOpenElsewhere"))});
    }

    // A settings file that cannot be read stops the start-up: the message, then the window closes, writing nothing.
    void unreadableSettingsFile()
    {
        // The settings file is filled with 100 bytes that are not valid settings before the main
        // window opens.
        QFile settings(s->dataPath(QStringLiteral("Kestrin.ccds")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(QByteArray(100, '\x07'));
        settings.close();

        MainWindow &window = s->openMain(true);
        // The start-up is marked as failed, the logon timer never starts and the window closes on
        // its own.
        QVERIFY(window.startFailed());
        QVERIFY(!startLogon(window)->isActive());
        QTRY_VERIFY(!window.isVisible());
        QCOMPARE(s->boxes.texts(), QStringList{translated(QStringLiteral("EInvalidData"))});
        // The data folder still holds only the settings file, unchanged at 100 bytes: nothing was
        // written.
        QCOMPARE(QDir(s->dataPath({})).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("Kestrin.ccds")});
        QCOMPARE(QFileInfo(settings).size(), 100);
    }

    // Folders are listed by name, each once however often the drawer opens, the current one marked; choosing one
    // shows it at once and closes the drawer.
    void drawerFoldersAndChoice()
    {
        MainWindow &window = s->openMain();
        // The names mix upper and lower case to check the sort. Alpha's tables are listed "a1"
        // before "A2", so names are compared without regard to case; a plain character-code order
        // would put "A2" first.
        s->seed({{QStringLiteral("beta"), {QStringLiteral("B1")}},
                 {QStringLiteral("Alpha"), {QStringLiteral("A2"), QStringLiteral("a1")}},
                 {QStringLiteral("gamma"), {QStringLiteral("G1")}}});
        s->logOn();
        // The tester watches the table model through every change for the rest of the test and
        // fails it on any breach of the model rules.
        QAbstractItemModelTester tester(tableList(window)->model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(listedTables(window), (QStringList{QStringLiteral("a1"), QStringLiteral("A2")}));

        // Alpha is current, so its entry carries a different image from the other two folders.
        const QList<QPair<QString, int>> expected{
            {QStringLiteral("Alpha"), 5}, {QStringLiteral("beta"), 4}, {QStringLiteral("gamma"), 4}};
        // The drawer is opened twice to prove that reopening rebuilds the folder group instead of
        // adding the folders again.
        for (int opening = 0; opening < 2; ++opening) {
            QTest::mouseClick(control<QToolButton>(&window, u"chooseFolderButton"_s), Qt::LeftButton);
            QVERIFY(window.drawerShowing());
            QCOMPARE(drawerFolders(window), expected);
            QCOMPARE(drawerList(window)->item(0)->text(), translated(QStringLiteral("Folders")));
            window.hideDrawer();
        }

        QTest::mouseClick(control<QToolButton>(&window, u"chooseFolderButton"_s), Qt::LeftButton);
        // Choosing gamma closes the drawer, makes gamma current and lists its tables at once.
        clickDrawerItem(window, QStringLiteral("gamma"));
        QVERIFY(!window.drawerShowing());
        QCOMPARE(window.currentFolder, QStringLiteral("gamma"));
        QCOMPARE(control<QLabel>(&window, u"folderLabel"_s)->text(), QStringLiteral("gamma"));
        QCOMPARE(listedTables(window), QStringList{QStringLiteral("G1")});
        QTest::mouseClick(control<QToolButton>(&window, u"chooseFolderButton"_s), Qt::LeftButton);
        // On the next opening, the current-folder image has moved to gamma, third in name order.
        QCOMPARE(drawerFolders(window).at(2), qMakePair(QStringLiteral("gamma"), 5));
    }

    // A store without folders: nothing current, the folder actions off, the drawer with an empty folder group.
    void storeWithoutFolders()
    {
        MainWindow &window = s->openMain();
        s->logOn();
        QVERIFY(window.currentFolder.isEmpty());
        // Only New folder is on; the folder actions and New table need a current folder.
        QVERIFY(control<QAction>(&window, u"newFolderAction"_s)->isEnabled());
        for (QAction *action :
             {control<QAction>(&window, u"editFolderAction"_s), control<QAction>(&window, u"deleteFolderAction"_s),
              control<QAction>(&window, u"newTableAction"_s)})
            QVERIFY2(!action->isEnabled(), qPrintable(action->objectName()));

        window.showDrawer();
        QVERIFY(drawerFolders(window).isEmpty());
        QCOMPARE(drawerList(window)->item(0)->text(), translated(QStringLiteral("Folders")));
        // With no folders, the group holds the header, one blank row and the new-folder footer,
        // identified by TagStringRole. No item is current.
        QVERIFY(drawerList(window)->item(1)->text().isEmpty());
        QCOMPARE(drawerList(window)->item(2)->data(MainWindow::TagStringRole).toString(), QStringLiteral("NewFolder"));
        QCOMPARE(drawerList(window)->item(2)->data(MainWindow::ImageRole).toInt(), 6);
        QVERIFY(!drawerList(window)->currentItem());
    }

    // While the drawer is open, Tab and Shift+Tab keep the focus in it, so Escape still closes it; the focus then
    // goes back to the table list, where it was.
    void drawerKeepsTheFocus()
    {
        MainWindow &window = s->openMain();
        s->seed({{QStringLiteral("Work"), {QStringLiteral("T1"), QStringLiteral("T2")}}});
        s->logOn();
        // The window must really be active for keyboard focus to be set and checked.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        tableList(window)->setFocus();
        QTRY_VERIFY(tableList(window)->hasFocus());

        QTest::mouseClick(control<QToolButton>(&window, u"chooseFolderButton"_s), Qt::LeftButton);
        QVERIFY(window.drawerShowing());
        QVERIFY(drawerList(window)->hasFocus());
        // Tab, Shift+Tab and Tab again are each sent to whichever widget has the focus. After
        // every press the focus must still lie inside the drawer panel.
        for (const Qt::KeyboardModifiers modifiers :
             {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier),
              Qt::KeyboardModifiers(Qt::NoModifier)}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
            QVERIFY2(control<QWidget>(&window, u"drawerPanel"_s)->isAncestorOf(QApplication::focusWidget()),
                     qPrintable(QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                            : QStringLiteral("nothing")));
        }
        // Escape goes to the focused drawer widget. The drawer closes and the focus returns to the
        // table list.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!window.drawerShowing());
        QVERIFY(tableList(window)->hasFocus());
    }

    // With the program's style sheet, the drawer's headers stand out from their background, and an item stays where
    // it is when it becomes selected.
    void drawerLooksSteadyAndReadable()
    {
        // The returned object keeps the program's style sheet applied for as long as it lives,
        // here the whole test.
        const auto styled = WithProgramStyle();
        MainWindow &window = s->openMain();
        s->seed({{QStringLiteral("Home"), {}}, {QStringLiteral("Work"), {}}});
        s->logOn();
        window.showDrawer();
        QListWidget *list = drawerList(window);
        const QRect work = list->visualItemRect(drawerItem(window, QStringLiteral("Work")));
        // Home is made current first, so that Work's first ink column is measured while Work is
        // not selected. Work is then selected and measured again; the column must not change, so
        // selection adds no shift of padding or border.
        list->setCurrentItem(drawerItem(window, QStringLiteral("Home")));
        const int plainColumn = firstInkColumn(list->viewport()->grab().toImage(), work);
        list->setCurrentItem(drawerItem(window, QStringLiteral("Work")));
        QCOMPARE(firstInkColumn(list->viewport()->grab().toImage(), work), plainColumn);

        const QImage image = list->viewport()->grab().toImage();
        // Each header's rect must hold some pixel more than 100 grey levels away from its
        // background.
        for (const QString &header : {translated(QStringLiteral("Folders")), translated(QStringLiteral("Application"))})
            QVERIFY2(strongestContrast(image, list->visualItemRect(drawerItem(window, header))) > 100,
                     qPrintable(header));
    }

    // The table list's preview shows whole lines only, as many as fit, each cut with "..." when too long.
    void previewShowsWholeLines()
    {
        const QFontMetrics metrics(QApplication::font());
        const int width = 100;
        // The height fits three full lines plus half of another, so the fourth source line must be
        // dropped.
        const int roomForThreeAndAHalf = 3 * metrics.lineSpacing() + metrics.height() / 2;
        const QString longLine(200, u'x');
        // Preview lines are split at CR. The 200-character third line is too wide for 100 pixels
        // and is cut.
        const QStringList lines = TableItemDelegate::previewLines(
            QStringLiteral("one\rtwo\r") + longLine + QStringLiteral("\rfour"), metrics, width, roomForThreeAndAHalf);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), QStringLiteral("one"));
        QCOMPARE(lines.at(1), QStringLiteral("two"));
        // The cut line ends with U+2026, the ellipsis character, and its advance stays within the
        // width.
        QVERIFY(lines.at(2).endsWith(QChar(0x2026)));
        QVERIFY(metrics.horizontalAdvance(lines.at(2)) <= width);
        // A height one pixel short of a single line gives no lines at all.
        QCOMPARE(TableItemDelegate::previewLines(QStringLiteral("one"), metrics, width, metrics.height() - 1),
                 QStringList());
    }

    // The drawer's new-folder item runs the folder dialog, then the drawer closes on the new folder.
    void newFolderFromDrawer()
    {
        MainWindow &window = s->openMain();
        s->logOn();
        window.showDrawer();
        // The handler types the folder name into the dialog opened by the drawer item and confirms
        // with OK.
        OnNextModalDialog([](QDialog *) {
            QTest::keyClicks(control<QLineEdit>(folderDialog, u"folderNameEdit"_s), QStringLiteral("Work"));
            QTest::mouseClick(control<QPushButton>(folderDialog, u"okButton"_s), Qt::LeftButton);
        });
        clickDrawerItem(window, translated(QStringLiteral("NewFolder")));
        QVERIFY(!window.drawerShowing());
        QCOMPARE(window.currentFolder, QStringLiteral("Work"));
        QCOMPARE(control<QLabel>(&window, u"folderLabel"_s)->text(), QStringLiteral("Work"));
        // Action states are updated on request, so they are refreshed before New table is checked.
        window.updateActions();
        QVERIFY(control<QAction>(&window, u"newTableAction"_s)->isEnabled());
    }

    void shortcuts_data()
    {
        QTest::addColumn<QKeyCombination>("keys");
        QTest::addColumn<QString>("dialog");
        // Ctrl+Shift+N must open the folder dialog and Ctrl+N the table dialog, matched by each
        // dialog's object name.
        QTest::addRow("new folder") << (Qt::CTRL | Qt::SHIFT | Qt::Key_N) << QStringLiteral("folderDialog");
        QTest::addRow("new table") << (Qt::CTRL | Qt::Key_N) << QStringLiteral("tableDialog");
    }

    void shortcuts()
    {
        QFETCH(QKeyCombination, keys);
        QFETCH(QString, dialog);
        MainWindow &window = s->openMain();
        s->seed({{QStringLiteral("Work"), {}}});
        s->logOn();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QString opened;
        // The handler records which dialog opened and closes it with Escape.
        OnNextModalDialog([&opened](QDialog *shown) {
            opened = shown->objectName();
            QTest::keyClick(shown, Qt::Key_Escape);
        });
        QTest::keyClick(&window, keys.key(), keys.keyboardModifiers());
        QTRY_COMPARE(opened, dialog);
        QVERIFY(!tableDialog->isVisible() && !folderDialog->isVisible());
        // Escape adds nothing: the store still has its one folder and no tables.
        QCOMPARE(recordStore->folderSet.recordCount(), 1);
        QVERIFY(recordStore->tableSet.isEmpty());
    }

    void deleteFolder_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<QString>("folderAfter");
        QTest::addColumn<QStringList>("tablesAfter");
        // In every row the folder asked about is Work, which sorts first. Deleting the only folder
        // leaves nothing current, deleting the first of two makes Zoo current, and No keeps
        // everything.
        QTest::addRow("only folder") << QStringList{QStringLiteral("Work")} << QMessageBox::Yes << QString()
                                     << QStringList{};
        QTest::addRow("first of two") << QStringList{QStringLiteral("Work"), QStringLiteral("Zoo")} << QMessageBox::Yes
                                      << QStringLiteral("Zoo") << QStringList{QStringLiteral("Zoo table")};
        QTest::addRow("answered No") << QStringList{QStringLiteral("Work")} << QMessageBox::No << QStringLiteral("Work")
                                     << QStringList{QStringLiteral("Work table")};
    }

    void deleteFolder()
    {
        QFETCH(QStringList, folders);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(QString, folderAfter);
        QFETCH(QStringList, tablesAfter);
        QList<QPair<QString, QStringList>> seeded;
        for (const QString &folder : folders)
            seeded.append({folder, {folder + QStringLiteral(" table")}});
        MainWindow &window = s->openMain();
        s->seed(seeded);
        s->logOn();
        s->boxes.answer(answer);
        QTest::mouseClick(control<QToolButton>(&window, u"deleteFolderButton"_s), Qt::LeftButton);
        // The question is the translated text followed by the folder name in quotes and " ?".
        QCOMPARE(s->boxes.texts(),
                 QStringList{translated(QStringLiteral("DeleteFolder")) + QStringLiteral(" \"Work\" ?")});
        QCOMPARE(window.currentFolder, folderAfter);
        QCOMPARE(control<QLabel>(&window, u"folderLabel"_s)->text(), folderAfter);
        QCOMPARE(listedTables(window), tablesAfter);
    }

    // The close button while the drawer is open closes the drawer only; the next one closes the window and saves.
    void closeWithDrawerOpen()
    {
        MainWindow &window = s->openMain();
        s->seed({{QStringLiteral("Work"), {}}});
        s->logOn();
        // The notes of the current folder are changed and posted, so the save on close can be seen
        // afterwards.
        recordStore->folderSet.edit();
        recordStore->folderNotesField->setAsString(QStringLiteral("changed"));
        recordStore->folderSet.post();
        window.showDrawer();
        // close() returns false while the drawer is open: it only hides the drawer and the window
        // stays.
        QVERIFY(!window.close());
        QVERIFY(!window.drawerShowing());
        QVERIFY(window.isVisible());
        QVERIFY(control<QWidget>(&window, u"mainPanel"_s)->isVisible());

        QVERIFY(window.close());
        // The second close closes the record store. Reopening it shows that the changed notes were
        // written.
        QVERIFY(!recordStore->isOpen());
        recordStore->open();
        QCOMPARE(recordStore->folderNotesField->asString(), QStringLiteral("changed"));
        recordStore->close();
    }

    // "Logout" in the drawer closes the program, saving both stores.
    void logoutClosesTheProgram()
    {
        MainWindow &window = s->openMain();
        s->logOn();
        // The settings file is removed, so its presence after logout proves that the settings were
        // saved.
        QFile::remove(SettingsStore::filePath());
        window.showDrawer();
        clickDrawerItem(window, translated(QStringLiteral("Logout")));
        QVERIFY(!window.isVisible());
        QVERIFY(QFile::exists(SettingsStore::filePath()));
        QVERIFY(QFile::exists(s->dataPath(QStringLiteral("db/Folders.ccds"))));
    }

    // A click in the left part of an item selects the table, one in the rightmost 75 units opens the table window
    // on it; the log records each click.
    void tableListClicks()
    {
        s->end();
        // The session is ended and started again with settings that turn on the logging checked at
        // the end of the test.
        s->startConfig(QStringLiteral("[App]\nLogMode=2\n"));
        MainWindow &window = s->openMain();
        s->seed({{QStringLiteral("Work"), {QStringLiteral("One"), QStringLiteral("Two")}}});
        s->logOn();
        QCOMPARE(recordStore->tableNameField->asString(), QStringLiteral("One"));
        // The list's current row may follow after pending events, so it is polled.
        QTRY_COMPARE(tableList(window)->currentIndex().row(), 0);

        // 200 pixels from the right lies outside the 75-pixel open zone, so row 1 is only selected
        // and "Two" becomes the current table.
        clickTableAt(window, 1, 200);
        QCOMPARE(recordStore->tableNameField->asString(), QStringLiteral("Two"));
        QString shownTable;
        OnNextModalDialog([&shownTable](QDialog *dialog) {
            QCOMPARE(dialog, tableWindow);
            shownTable = control<QLabel>(tableWindow, u"tableLabel"_s)->text();
            dialog->reject();
        });
        // 10 pixels from the right lies inside the open zone. The table window opens on row 0, and
        // row 0's table becomes current.
        clickTableAt(window, 0, 10);
        QCOMPARE(shownTable, QStringLiteral("One"));
        QCOMPARE(recordStore->tableNameField->asString(), QStringLiteral("One"));

        QFile log(appConfig.logFileName);
        QVERIFY(log.open(QIODevice::ReadOnly));
        // Each of the two clicks writes one "Clic tables item" entry to the log.
        QCOMPARE(QString::fromUtf8(log.readAll()).count(QStringLiteral("Clic tables item")), 2);
    }

    // The round add button sits clear of the window's edges and below the list's last item: a click on that
    // item's open arrow opens the table, never the New table dialog. Disabled, it looks it.
    void addTableButtonClearOfTheList_data()
    {
        QTest::addColumn<bool>("styled");
        QTest::addRow("program style") << true;
        QTest::addRow("no style file") << false;
    }

    void addTableButtonClearOfTheList()
    {
        QFETCH(bool, styled);
        // The style guard is created only for the styled row and lives until the end of the test.
        std::optional<decltype(WithProgramStyle())> style;
        if (styled)
            style.emplace(WithProgramStyle());
        MainWindow &window = s->openMain();
        QStringList tables;
        // Twelve names from "Table 00" to "Table 11", zero-padded to two digits so that the sort
        // keeps number order. That is enough for the list to scroll.
        for (int i = 0; i < 12; ++i)
            tables << QStringLiteral("Table %1").arg(i, 2, 10, QLatin1Char('0'));
        s->seed({{QStringLiteral("Work"), tables}});
        s->logOn();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QListView *list = tableList(window);
        QToolButton *addButton = control<QToolButton>(&window, u"addTableButton"_s);
        QWidget *panelMain = control<QWidget>(&window, u"mainPanel"_s);
        const int last = list->model()->rowCount() - 1;
        list->scrollToBottom();
        // Pending events are processed so that the scroll and layout have taken effect before
        // geometry is read.
        QCoreApplication::processEvents();

        const QRect button = addButton->geometry();
        const QRect panel = panelMain->rect();
        // The button must keep at least 8 pixels from the panel's right and bottom edges.
        QVERIFY2(panel.right() - button.right() >= 8 && panel.bottom() - button.bottom() >= 8,
                 qPrintable(QStringLiteral("button %1,%2 %3x%4 in %5x%6")
                                .arg(button.x())
                                .arg(button.y())
                                .arg(button.width())
                                .arg(button.height())
                                .arg(panel.width())
                                .arg(panel.height())));
        // Round: its corners are not the button's.
        QVERIFY(addButton->mask().contains(addButton->rect().center()));
        QVERIFY(!addButton->mask().contains(QPoint(1, 1)));

        const QRect item = list->visualRect(list->model()->index(last, 0));
        // The point aimed at is the middle of the last item's open zone, half of OpenZoneWidth in
        // from its right edge.
        const QPoint arrow(item.right() - TableItemDelegate::OpenZoneWidth / 2, item.center().y());
        QVERIFY(list->viewport()->rect().contains(arrow));
        const QPoint inPanel = list->viewport()->mapTo(panelMain, arrow);
        // The point lies outside the button, and childAt confirms that the list's viewport is the
        // topmost widget there, so the click reaches the list.
        QVERIFY(!button.contains(inPanel));
        QCOMPARE(panelMain->childAt(inPanel), list->viewport());
        QDialog *shown = nullptr;
        OnNextModalDialog([&shown](QDialog *dialog) {
            shown = dialog;
            dialog->reject();
        });
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, arrow);
        QTRY_VERIFY(shown);
        QCOMPARE(shown, tableWindow);
        // The click opened the table window on the last table and made it current.
        QCOMPARE(recordStore->tableNameField->asString(), tables.last());

        if (styled) {
            window.updateActions();
            QVERIFY(addButton->isEnabled());
            // The disabled button's image must differ from the enabled one.
            const QImage enabled = addButton->grab().toImage();
            addButton->setEnabled(false);
            QVERIFY(addButton->grab().toImage() != enabled);
        }
    }

    // Every dialog opens with its middle on the main window's middle, the second time as the first, wherever it was
    // moved to in between.
    void dialogsOpenOnTheirParent()
    {
        MainWindow &window = s->openMain();
        s->seed({{QStringLiteral("Work"), {QStringLiteral("One")}}});
        s->logOn();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (QDialog *dialog : QList<QDialog *>{aboutDialog, backupWindow, profileDialog, tableWindow}) {
            QList<QPoint> centres;
            for (int opening = 0; opening < 2; ++opening) {
                dialog->open();
                QVERIFY(dialog->isVisible());
                centres << dialog->geometry().center();
                // Each dialog is moved by (37, 23) before it is closed. The second opening must
                // still be centred at the same point as the first.
                dialog->move(dialog->pos() + QPoint(37, 23));
                dialog->reject();
                QVERIFY(!dialog->isVisible());
            }
            QCOMPARE(centres.at(1), centres.at(0));
            // A distance of up to 2 pixels allows for rounding when the centres are computed.
            QVERIFY2((centres.at(0) - window.geometry().center()).manhattanLength() <= 2,
                     qPrintable(dialog->objectName()));
        }
    }

    // The about, backup and synchronisation windows open from their actions once logged on.
    void workWindowsOpen_data()
    {
        QTest::addColumn<QString>("action");
        // The index picks the expected dialog from the list built after the logon.
        QTest::addColumn<int>("window"); // 0 about, 1 backups, 2 synchronisation
        QTest::newRow("about") << QStringLiteral("aboutAction") << 0;
        QTest::newRow("backup") << QStringLiteral("backupAction") << 1;
        QTest::newRow("synchronize") << QStringLiteral("syncAction") << 2;
    }

    void workWindowsOpen()
    {
        QFETCH(QString, action);
        QFETCH(int, window);
        MainWindow &main = s->openMain();
        auto *run = main.findChild<QAction *>(action);
        QVERIFY(run);
        // Before the logon, execute refuses the action and returns false.
        QVERIFY(!main.execute(run));
        s->seed({{QStringLiteral("Work"), {QStringLiteral("One")}}});
        s->logOn();
        const QList<QDialog *> expected{aboutDialog, backupWindow, syncWindow};
        QDialog *shown = nullptr;
        OnNextModalDialog([&shown](QDialog *dialog) {
            shown = dialog;
            dialog->reject();
        });
        // Once logged on, the same action runs, shows its dialog and leaves the current folder as
        // it was.
        QVERIFY(main.execute(run));
        QCOMPARE(shown, expected.at(window));
        QCOMPARE(main.currentFolder, QStringLiteral("Work"));
    }

    // The list's preview follows the lines as they are added and deleted.
    void previewFollowsLines()
    {
        MainWindow &window = s->openMain();
        s->seed({{QStringLiteral("Work"), {QStringLiteral("One"), QStringLiteral("Two")}}});
        s->logOn();
        QAbstractItemModel *model = tableList(window)->model();
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The first table starts with an empty preview.
        QVERIFY(model->index(0, 0).data(TableListModel::DetailRole).toString().isEmpty());
        QCOMPARE(model->index(0, 0).data(TableListModel::ImageIndexRole).toInt(), 11);

        // Preview changes reach the view through dataChanged, so the spy shows when the model has
        // passed them on.
        QSignalSpy repainted(model, &QAbstractItemModel::dataChanged);
        // The line is added to the current table, "One" in row 0. Only row 0's preview changes;
        // row 1's stays empty.
        recordStore->lineSet.append();
        recordStore->lineValue1Field->setAsString(QStringLiteral("first line"));
        recordStore->lineSet.post();
        QTRY_VERIFY(!repainted.isEmpty());
        const QString preview = model->index(0, 0).data(TableListModel::DetailRole).toString();
        QVERIFY2(preview.contains(QStringLiteral("first line")), qPrintable(preview));
        QVERIFY(model->index(1, 0).data(TableListModel::DetailRole).toString().isEmpty());

        repainted.clear();
        // Deleting the line empties row 0's preview again, signalled the same way.
        recordStore->lineSet.deleteRecord();
        QTRY_VERIFY(!repainted.isEmpty());
        QVERIFY(model->index(0, 0).data(TableListModel::DetailRole).toString().isEmpty());
    }

    // The list's delete gesture asks the table window's question first and deletes only on Yes.
    void deleteTableGesture_data()
    {
        QTest::addColumn<bool>("contextMenu");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<QStringList>("tablesAfter");
        // Both the Delete key and the context menu's action ask the same question. Only Yes
        // removes "Two".
        QTest::addRow("Delete key, Yes") << false << QMessageBox::Yes << QStringList{QStringLiteral("One")};
        QTest::addRow("Delete key, No") << false << QMessageBox::No
                                        << QStringList{QStringLiteral("One"), QStringLiteral("Two")};
        QTest::addRow("menu, Yes") << true << QMessageBox::Yes << QStringList{QStringLiteral("One")};
    }

    void deleteTableGesture()
    {
        QFETCH(bool, contextMenu);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(QStringList, tablesAfter);
        MainWindow &window = s->openMain();
        s->seed({{QStringLiteral("Work"), {QStringLiteral("One"), QStringLiteral("Two")}}});
        s->logOn();
        // Row 1 is selected first, so the question names "Two" and the delete applies to it.
        clickTableAt(window, 1, 200);
        s->boxes.answer(answer);
        if (contextMenu)
            control<QAction>(&window, u"deleteTableItemAction"_s)->trigger();
        else
            QTest::keyClick(tableList(window), Qt::Key_Delete);
        QCOMPARE(s->boxes.texts(),
                 QStringList{translated(QStringLiteral("DeleteTable")) + QStringLiteral(" \"Two\" ?")});
        QCOMPARE(listedTables(window), tablesAfter);
    }
};

// QTEST_MAIN creates the application and runs every slot of the test class, calling init before
// each one and cleanup after it.
QTEST_MAIN(TestGuiMain)
#include "test_gui_main.moc"
