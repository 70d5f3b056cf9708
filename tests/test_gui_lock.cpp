// The lock of the main window (after a time without input, on demand, with the desktop's screen saver) and the
// guard of what the program copies to the clipboard.
#include "test_clock.h"
#include "test_gui_main_fixture.h"

#include "app/account/ProfileDialog.h"
#include "app/folder/FolderDialog.h"
#include "app/lock/ClipboardGuard.h"
#include "app/lock/IdleWatcher.h"
#include "app/lock/LockSettingsBox.h"
#include "app/lock/SessionLock.h"
#include "app/sync/SyncWindow.h"
#include "app/table/LinesTableModel.h"
#include "app/table/TableWindow.h"
#include "env/IniDocument.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QSpinBox>
#include <QTableView>
#include <QToolButton>

#include <chrono>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
const QString kFolder = u"Beta"_s;
const QString kTable = u"Phones"_s;
// A line as the copy command puts it: the visible columns (a new table shows three), TAB between them.
const QString kCopied = u"Anna\t\t"_s;

int listedTables(const MainWindow &window)
{
    return tableList(window)->model()->rowCount();
}

// The values of the current table's lines, "Value1" each.
QStringList lineValues()
{
    QStringList values;
    for (recordStore->lineSet.first(); !recordStore->lineSet.eof(); recordStore->lineSet.next())
        values << recordStore->lineValue1Field->asString();
    return values;
}

QString clipboardHint()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return data ? QString::fromLatin1(data->data(QString::fromLatin1(ClipboardGuard::SecretFormat))) : QString();
}
}

class TestGuiLock : public QObject
{
    Q_OBJECT

private:
    // The program's clock for every case: it is set before the session starts and goes after it has ended, so that
    // no wait is ever measured across two clocks.
    std::unique_ptr<TestClock> clock;
    std::unique_ptr<GuiSession> s;

    SessionLock &sessionLock() { return *s->main->sessionLock(); }

    QAction *mainAction(const QString &name) { return control<QAction>(s->main.get(), name); }

    // Time passes without input: the clock moves on, and the idle watch and the clipboard guard look at it as they
    // do when their timers run out.
    void letTimePass(std::chrono::milliseconds time)
    {
        clock->advance(time);
        sessionLock().idleWatcher()->check();
        ClipboardGuard::instance().check();
    }

    // The window logged on, on the table kTable of the folder kFolder (not the first folder), with one line.
    void logOnAtTable()
    {
        s->seed({{u"Alpha"_s, {u"First"_s}}, {kFolder, {u"Mail"_s, kTable}}});
        s->logOn();
        QVERIFY(recordStore->folderSet.findKey({kFolder}));
        s->main->currentFolder = kFolder;
        QVERIFY(recordStore->tableSet.findKey({kFolder, kTable}));
        recordStore->lineSet.append();
        recordStore->lineValue1Field->setAsString(u"Anna"_s);
        recordStore->lineSet.post();
        // The logon window was the active one; the desktop would now activate the main window.
        s->main->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(s->main.get()));
        QCOMPARE(tableList(*s->main)->currentIndex().data().toString(), kTable);
    }

    void openTableWindow()
    {
        tableWindow->show();
        tableWindow->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(tableWindow));
    }

    // The lock's face: an empty main window under the logon window, the store closed, no data in any view.
    void verifyLocked()
    {
        QVERIFY(sessionLock().isLocked());
        QVERIFY(!s->main->loggedOn);
        QVERIFY(control<QWidget>(s->main.get(), u"mainPanel"_s)->isHidden());
        QVERIFY(logonWindow->isVisible());
        QVERIFY(!control<QToolButton>(logonWindow, u"settingsButton"_s)->isEnabled());
        QVERIFY(!recordStore->isOpen());
        QCOMPARE(listedTables(*s->main), 0);
        QCOMPARE(drawerList(*s->main)->count(), 0);
        QCOMPARE(control<LinesTableModel>(tableWindow, u"linesModel"_s)->rowCount(), 0);
        QVERIFY(!tableWindow->isVisible());
        QVERIFY(control<QLabel>(s->main.get(), u"folderLabel"_s)->text().isEmpty());
    }

    void unlock()
    {
        s->typeLogon(GuiSession::Password);
        QVERIFY(!sessionLock().isLocked());
        QVERIFY(s->main->loggedOn);
        QVERIFY(control<QWidget>(s->main.get(), u"mainPanel"_s)->isVisible());
        QVERIFY(control<QToolButton>(logonWindow, u"settingsButton"_s)->isEnabled());
    }

private Q_SLOTS:
    void init()
    {
        clock = std::make_unique<TestClock>();
        s = std::make_unique<GuiSession>();
        s->startConfig();
        s->openMain();
    }

    void cleanup()
    {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<QDialog *>(window); dialog && dialog->isVisible())
                dialog->reject();
        }
        // The guard outlives the session: it keeps no time of this case's clock.
        ClipboardGuard::instance().clearNow();
        QGuiApplication::clipboard()->clear();
        s.reset();
        clock.reset();
    }

    // Idle with a line half typed in the grid: the line is saved, nothing shows, and the logon comes back to the
    // same table with the line in it.
    void idleLockKeepsTheEditInProgress()
    {
        logOnAtTable();
        openTableWindow();
        control<QAction>(tableWindow, u"addLineAction"_s)->trigger();
        QTRY_VERIFY(qobject_cast<QLineEdit *>(QApplication::focusWidget()));
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        QTest::keyClicks(editor, u"Bruno"_s);
        sessionLock().setLockSeconds(1);
        letTimePass(1s);
        verifyLocked();

        unlock();
        QCOMPARE(s->main->currentFolder, kFolder);
        QCOMPARE(control<QLabel>(s->main.get(), u"folderLabel"_s)->text(), kFolder);
        QCOMPARE(recordStore->tableNameField->asString(), kTable);
        QTRY_VERIFY(tableWindow->isVisible());
        QCOMPARE(lineValues(), QStringList({u"Anna"_s, u"Bruno"_s}));
        // Saved, not only kept in memory: the files hold it after the next close.
        tableWindow->reject();
        s->main->close();
        recordStore->open();
        QVERIFY(recordStore->folderSet.findKey({kFolder}));
        QVERIFY(recordStore->tableSet.findKey({kFolder, kTable}));
        QCOMPARE(lineValues(), QStringList({u"Anna"_s, u"Bruno"_s}));
        recordStore->close();
    }

    // A change its rules refuse (a folder renamed onto another's name) cannot be saved: it stays in memory through
    // the lock and its window shows it again after the logon.
    void refusedChangeComesBackAfterTheLogon()
    {
        logOnAtTable();
        QVERIFY(recordStore->folderSet.findKey({kFolder}));
        recordStore->folderSet.edit();
        folderDialog->show();
        folderDialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(folderDialog));
        auto *name = folderDialog->findChild<QLineEdit *>(u"folderNameEdit"_s);
        name->setFocus();
        name->selectAll();
        QTest::keyClicks(name, u"Alpha"_s);
        mainAction(u"lockAction"_s)->trigger();
        verifyLocked();
        QVERIFY(!folderDialog->isVisible());

        unlock();
        QTRY_VERIFY(folderDialog->isVisible());
        QCOMPARE(recordStore->folderSet.state(), RecordSet::State::Edit);
        QCOMPARE(recordStore->folderNameField->asString(), u"Alpha"_s);
        QCOMPARE(name->text(), u"Alpha"_s);
        folderDialog->reject();
        QVERIFY(recordStore->folderSet.findKey({kFolder}));
    }

    // The lock comes while a dialog runs modally (its own event loop): the folder typed into it is saved, the dialog
    // closes and its caller goes on over the closed store without harm.
    void idleLockInsideAModalDialogSavesWhatWasTyped()
    {
        logOnAtTable();
        sessionLock().setLockSeconds(1);
        // The time runs out inside the dialog's own event loop, as the watcher's timer would.
        OnNextModalDialog([this](QDialog *dialog) {
            QTest::keyClicks(dialog->findChild<QLineEdit *>(u"folderNameEdit"_s), u"Gamma"_s);
            letTimePass(1s);
            // Should the lock not come, the dialog is still closed, so the test fails instead of waiting for ever.
            if (dialog->isVisible())
                dialog->reject();
        });
        QTimer::singleShot(0, s->main.get(), [this] { s->main->execute(mainAction(u"newFolderAction"_s)); });
        QTRY_VERIFY(sessionLock().isLocked());
        QVERIFY(!folderDialog->isVisible());
        verifyLocked();
        unlock();
        QCOMPARE(s->main->currentFolder, kFolder);
        QVERIFY(recordStore->folderSet.findKey({u"Gamma"_s}));
    }

    // The lock comes while a real question is open: the question is answered No, so nothing is deleted, and the
    // lock closes the windows under it.
    void idleLockAnswersAnOpenQuestionNo()
    {
        logOnAtTable();
        sessionLock().setLockSeconds(1);
        QString asked;
        // Runs in the question's own event loop, the first thing once it is shown.
        QTimer::singleShot(0, s->main.get(), [this, &asked] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            asked = box->text();
            letTimePass(1s);
            // Should the lock not come, the question is still closed, so the test fails instead of waiting for ever.
            if (box->isVisible())
                box->done(QMessageBox::Yes);
        });
        s->boxes.showNextBox();
        QTest::keyClick(tableList(*s->main), Qt::Key_Delete);
        QCOMPARE(asked, translated(u"DeleteTable"_s) + u" \""_s + kTable + u"\" ?"_s);
        QVERIFY(s->boxes.texts().isEmpty());
        verifyLocked();
        unlock();
        QVERIFY(recordStore->tableSet.findKey({kFolder, kTable}));
    }

    // A store that cannot be saved stays open behind the logon window: the reason is shown, nothing shows the data,
    // and after the logon the change is still there to be saved later.
    void failedSaveKeepsTheChangesInMemory()
    {
        logOnAtTable();
        recordStore->lineSet.append();
        recordStore->lineValue1Field->setAsString(u"Carla"_s);
        recordStore->lineSet.post();
        const QString nowhere = appConfig.filesDir + u"/missing/file"_s;
        recordStore->setDeviceOpener([&nowhere](const QString &) { return std::make_unique<QFile>(nowhere); });
        mainAction(u"lockAction"_s)->trigger();
        QVERIFY(sessionLock().isLocked());
        QVERIFY(control<QWidget>(s->main.get(), u"mainPanel"_s)->isHidden());
        QVERIFY(recordStore->isOpen());
        QTRY_COMPARE(s->boxes.texts().size(), 1);
        // The message names the table file the save could not write (a save writes all four).
        QVERIFY2(s->boxes.lastText().contains(u"Folders.ccds"_s), qPrintable(s->boxes.lastText()));

        recordStore->setDeviceOpener(nullptr);
        unlock();
        QVERIFY(recordStore->folderSet.findKey({kFolder}));
        QVERIFY(recordStore->tableSet.findKey({kFolder, kTable}));
        QCOMPARE(lineValues(), QStringList({u"Anna"_s, u"Carla"_s}));
        s->main->close();
        recordStore->open();
        QVERIFY(recordStore->folderSet.findKey({kFolder}));
        QVERIFY(recordStore->tableSet.findKey({kFolder, kTable}));
        QCOMPARE(lineValues(), QStringList({u"Anna"_s, u"Carla"_s}));
        recordStore->close();
    }

    void noLockWhileInputArrives_data()
    {
        QTest::addColumn<bool>("keys");
        QTest::newRow("mouse") << false;
        QTest::newRow("keyboard") << true;
    }

    void noLockWhileInputArrives()
    {
        QFETCH(bool, keys);
        logOnAtTable();
        sessionLock().setLockSeconds(2);
        QListView *tables = tableList(*s->main);
        for (int step = 0; step < 16; ++step) {
            if (keys)
                QTest::keyClick(tables, step % 2 ? Qt::Key_Up : Qt::Key_Down);
            else
                QTest::mouseMove(tables->viewport(), QPoint(10 + step % 2 * 20, 10));
            letTimePass(250ms);
        }
        QVERIFY(!sessionLock().isLocked());
        letTimePass(2s);
        QVERIFY(sessionLock().isLocked());
    }

    void lockOnDemand_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("Ctrl+L") << u"shortcut"_s;
        QTest::newRow("Ctrl+L in the table window") << u"table window"_s;
        QTest::newRow("drawer") << u"drawer"_s;
        QTest::newRow("screen saver") << u"screen saver"_s;
    }

    void lockOnDemand()
    {
        QFETCH(QString, way);
        logOnAtTable();
        if (way == u"shortcut"_s) {
            QTest::keyClick(s->main.get(), Qt::Key_L, Qt::ControlModifier);
        } else if (way == u"table window"_s) {
            openTableWindow();
            QTest::keyClick(control<QTableView>(tableWindow, u"grid"_s), Qt::Key_L, Qt::ControlModifier);
        } else if (way == u"drawer"_s) {
            s->main->showDrawer();
            QListWidget *drawer = drawerList(*s->main);
            const QList<QListWidgetItem *> items = drawer->findItems(translated(u"Lock"_s), Qt::MatchExactly);
            QCOMPARE(items.size(), 1);
            QTest::mouseClick(drawer->viewport(), Qt::LeftButton, {}, drawer->visualItemRect(items.first()).center());
        } else {
            sessionLock().screenSaverActiveChanged(false);
            QVERIFY(!sessionLock().isLocked());
            sessionLock().screenSaverActiveChanged(true);
        }
        verifyLocked();
        QVERIFY(!s->main->drawerShowing());
        unlock();
        QCOMPARE(s->main->currentFolder, kFolder);
        QCOMPARE(recordStore->tableNameField->asString(), kTable);
    }

    // The desktop's own signal, where a session bus exists (run under dbus-run-session to see it; skipped without).
    void screenSaverSignalOnTheSessionBusLocks()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no session bus");
        logOnAtTable();
        QDBusMessage signal = QDBusMessage::createSignal(u"/org/freedesktop/ScreenSaver"_s,
                                                         u"org.freedesktop.ScreenSaver"_s, u"ActiveChanged"_s);
        signal << true;
        QVERIFY(bus.send(signal));
        QTRY_VERIFY(sessionLock().isLocked());
        verifyLocked();
    }

    void wrongPasswordKeepsTheDataHidden()
    {
        logOnAtTable();
        mainAction(u"lockAction"_s)->trigger();
        s->typeLogon(u"not the password"_s);
        QCOMPARE(s->boxes.lastText(), translated(u"EPasswordWrong"_s));
        verifyLocked();
        // Nor does the profile window open from the logon window while locked.
        control<QAction>(logonWindow, u"profileAction"_s)->trigger();
        QVERIFY(!profileDialog->isVisible());
        unlock();
    }

    // The synchronisation window is never closed by the idle lock; a lock asked for meanwhile comes once it closes.
    void synchronisationIsNeverInterrupted()
    {
        logOnAtTable();
        sessionLock().setLockSeconds(1);
        syncWindow->show();
        letTimePass(2500ms);
        QVERIFY(syncWindow->isVisible());
        QVERIFY(!sessionLock().isLocked());
        sessionLock().screenSaverActiveChanged(true);
        QVERIFY(syncWindow->isVisible());
        QVERIFY(!sessionLock().isLocked());
        syncWindow->reject();
        QTRY_VERIFY(sessionLock().isLocked());
        verifyLocked();
        unlock();
        QCOMPARE(s->main->currentFolder, kFolder);
    }

    // The text stays on the clipboard for the set time, then goes, unless something else was copied meanwhile.
    void clipboardIsClearedAfterTheDelay_data()
    {
        QTest::addColumn<QString>("copiedMeanwhile");
        QTest::newRow("still Kestrin's text") << QString();
        QTest::newRow("the user copied something else") << u"my own text"_s;
    }

    void clipboardIsClearedAfterTheDelay()
    {
        QFETCH(QString, copiedMeanwhile);
        logOnAtTable();
        appConfig.clipboardSeconds = 1;
        openTableWindow();
        control<QAction>(tableWindow, u"copyLineAction"_s)->trigger();
        QClipboard *clipboard = QGuiApplication::clipboard();
        QCOMPARE(clipboard->text(), kCopied);
        QCOMPARE(clipboardHint(), u"secret"_s);
        if (!copiedMeanwhile.isEmpty())
            clipboard->setText(copiedMeanwhile);
        letTimePass(500ms);
        QCOMPARE(clipboard->text(), copiedMeanwhile.isEmpty() ? kCopied : copiedMeanwhile);
        // The second has passed: Kestrin's text is gone, the user's stays.
        letTimePass(500ms);
        QCOMPARE(clipboard->text(), copiedMeanwhile);
    }

    // Ctrl+C in a cell editor goes through the guard too, and both locking and closing take the text off at once.
    void cellEditorCopyIsGuardedAndLockClearsIt()
    {
        logOnAtTable();
        appConfig.clipboardSeconds = 0;
        openTableWindow();
        auto *grid = control<QTableView>(tableWindow, u"grid"_s);
        grid->setCurrentIndex(control<LinesTableModel>(tableWindow, u"linesModel"_s)->index(0, 0));
        grid->edit(grid->currentIndex());
        QTRY_VERIFY(qobject_cast<QLineEdit *>(QApplication::focusWidget()));
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"Anna"_s);
        QCOMPARE(clipboardHint(), u"secret"_s);
        letTimePass(200ms);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"Anna"_s);

        mainAction(u"lockAction"_s)->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        unlock();
        tableWindow->reject();
        control<QAction>(tableWindow, u"copyLineAction"_s)->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), kCopied);
        s->main->close();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    }

    // The profile window sets both times; the lock takes its new time at once and the INI file keeps both.
    void profileWindowSetsTheTimes()
    {
        logOnAtTable();
        appConfig.ownerName = u"Owner"_s;
        appConfig.email = u"owner@example.org"_s;
        QCOMPARE(sessionLock().idleWatcher()->limit().count(), std::chrono::milliseconds(5min).count());
        profileDialog->show();
        auto *lockMinutes = control<QSpinBox>(profileDialog, u"lockMinutesBox"_s);
        auto *clipboardSeconds = control<QSpinBox>(profileDialog, u"clipboardSecondsBox"_s);
        QCOMPARE(lockMinutes->value(), 5);
        QCOMPARE(clipboardSeconds->value(), 30);
        QCOMPARE(lockMinutes->maximum(), 1440);
        QCOMPARE(clipboardSeconds->maximum(), 3600);
        lockMinutes->setValue(12);
        clipboardSeconds->setValue(0);
        QTest::mouseClick(control<QPushButton>(profileDialog, u"okButton"_s), Qt::LeftButton);
        QVERIFY(!profileDialog->isVisible());
        QCOMPARE(appConfig.lockMinutes, 12);
        QCOMPARE(appConfig.clipboardSeconds, 0);
        QCOMPARE(sessionLock().idleWatcher()->limit().count(), std::chrono::milliseconds(12min).count());
        const IniDocument ini = IniDocument::load(appConfig.iniFile);
        QCOMPARE(ini.value(u"App"_s, u"LockMinutes"_s), u"12"_s);
        QCOMPARE(ini.value(u"App"_s, u"ClipboardSeconds"_s), u"0"_s);
    }
};

QTEST_MAIN(TestGuiLock)
#include "test_gui_lock.moc"
