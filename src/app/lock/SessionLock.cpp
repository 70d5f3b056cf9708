#include "app/lock/SessionLock.h"

#include "app/account/LogonWindow.h"
#include "app/account/ProfileDialog.h"
#include "app/backup/BackupWindow.h"
#include "app/folder/FolderDialog.h"
#include "app/lock/ClipboardGuard.h"
#include "app/lock/IdleWatcher.h"
#include "app/main/AboutDialog.h"
#include "app/main/MainWindow.h"
#include "app/search/SearchPanel.h"
#include "app/shell/AppMessages.h"
#include "app/shell/FieldBinder.h"
#include "app/sync/SyncWindow.h"
#include "app/table/TableDialog.h"
#include "app/table/TableWindow.h"
#include "env/AppConfig.h"
#include "store/RecordStore.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QFocusEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <QTimer>

#include <chrono>
#include <utility>

namespace {
constexpr int kMostWindowsToClose = 64;

// The next window the lock closes: the innermost modal one first (a question before the window it is asked over),
// then any other working window. The logon window stays.
QWidget *nextWindowToClose()
{
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != logonWindow && modal->isVisible())
        return modal;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window != logonWindow && window->isVisible() && qobject_cast<QDialog *>(window))
            return window;
    }
    return nullptr;
}

// Closes a window the way its Escape key does, so that its own closing rules run; a question is answered No.
void dismiss(QWidget *window)
{
    if (auto *box = qobject_cast<QMessageBox *>(window); box && box->escapeButton())
        box->escapeButton()->click();
    else if (auto *dialog = qobject_cast<QDialog *>(window))
        dialog->reject();
    if (window->isVisible())
        window->hide();
}
}

SessionLock::SessionLock(MainWindow *main, RecordStore &store)
    : QObject(main)
    , m_main(main)
    , m_store(store)
{
    m_idle = new IdleWatcher(this);
    connect(m_idle, &IdleWatcher::idle, this, &SessionLock::onIdle);
    connect(logonWindow, &QDialog::finished, this, &SessionLock::onLogonClosed);
    connect(profileDialog, &QDialog::accepted, this, &SessionLock::applySettings);
    applySettings();
    // Without a session bus (a server, a test) there is no screen saver to follow.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        bus.connect(QString(), QStringLiteral("/org/freedesktop/ScreenSaver"),
                    QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                    SLOT(screenSaverActiveChanged(bool)));
}

void SessionLock::applySettings()
{
    using namespace std::chrono;
    m_idle->setLimit(m_lockSeconds > 0 ? milliseconds(seconds(m_lockSeconds))
                                       : milliseconds(minutes(appConfig.lockMinutes)));
}

void SessionLock::setLockSeconds(int seconds)
{
    m_lockSeconds = seconds;
    applySettings();
}

void SessionLock::screenSaverActiveChanged(bool active)
{
    if (active)
        lock();
}

bool SessionLock::syncShowing() const
{
    return syncWindow && syncWindow->isVisible();
}

void SessionLock::onIdle()
{
    // The synchronisation window is left alone; closing it is input, after which the wait starts again.
    if (!m_main->loggedOn || syncShowing())
        return;
    appConfig.addToLog(QStringLiteral("No input for %1 seconds").arg(m_idle->limit().count() / 1000));
    lock();
}

void SessionLock::syncClosed()
{
    if (m_lockWhenSyncCloses)
        lock();
    else if (m_main->loggedOn)
        m_idle->restart();
}

void SessionLock::lock()
{
    // Closing the windows may run an event loop (an error shown while a window closes): no second lock meanwhile.
    if (m_locked || m_locking || !m_main->loggedOn)
        return;
    if (syncShowing()) {
        m_lockWhenSyncCloses = true;
        return;
    }
    const QScopedValueRollback<bool> locking(m_locking, true);
    m_lockWhenSyncCloses = false;
    m_idle->stop();
    m_tableWindowShown = tableWindow && tableWindow->isVisible();
    m_main->hideDrawer();
    m_main->finishSearch();
    finishEdits();
    closeWindows();
    m_folder = m_main->currentFolder;
    m_table = m_store.isOpen() && !m_store.tableSet.isEmpty() ? m_store.tableNameField->asString() : QString();
    m_main->hideWorkArea();
    m_main->loggedOn = false;
    m_locked = true;
    ClipboardGuard::instance().clearNow();
    saveAndClose();
    appConfig.addToLog(QStringLiteral("Locked"));
    logonWindow->setProfileEnabled(false);
    logonWindow->show();
    logonWindow->raise();
    logonWindow->activateWindow();
}

// Whatever the user typed reaches the record sets: the focused control of each window hands its text over as it
// does when the focus leaves it (also in a window that is not the active one), and each record under edit is
// posted. One that its rules refuse is kept for after the logon.
void SessionLock::finishEdits()
{
    if (QWidget *focus = QApplication::focusWidget())
        focus->clearFocus();
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (QWidget *focus = window->isVisible() ? window->focusWidget() : nullptr) {
            QFocusEvent focusOut(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
            QCoreApplication::sendEvent(focus, &focusOut);
        }
    }
    if (!m_store.isOpen())
        return;
    for (RecordSet *set : {&m_store.lineSet, &m_store.tableSet, &m_store.folderSet}) {
        if (!isEditing(*set))
            continue;
        if (!set->isModified()) {
            set->cancel();
            continue;
        }
        try {
            set->post();
        } catch (const std::exception &error) {
            KeptEdit kept{set, set->state() == RecordSet::State::Insert, {}, {}};
            if (const Field *uid = set->findField(QStringLiteral("UID")))
                kept.uid = uid->asGuid();
            for (int index = 0; index < set->fieldCount(); ++index) {
                const Field *field = set->field(index);
                if (!field->isCalculated() && !field->isReadOnly())
                    kept.values.append({index, field->value()});
            }
            m_kept.append(kept);
            set->cancel();
            appConfig.addToLog(QStringLiteral("Lock: an unfinished change of %1 is kept until the logon: %2")
                                   .arg(set->name(), errorText(error)));
        }
    }
}

void SessionLock::closeWindows()
{
    for (int count = 0; count < kMostWindowsToClose && QApplication::activePopupWidget(); ++count)
        QApplication::activePopupWidget()->close();
    for (int count = 0; count < kMostWindowsToClose; ++count) {
        QWidget *window = nextWindowToClose();
        if (!window)
            break;
        dismiss(window);
    }
}

// As closing the main window does. A store that cannot be saved stays open behind the logon window, so nothing is
// lost; the reason is shown over the logon window.
void SessionLock::saveAndClose()
{
    try {
        m_main->saveStores();
    } catch (const std::exception &error) {
        const QString text = errorText(error);
        appConfig.addToLog(QStringLiteral("Lock: ") + text);
        QTimer::singleShot(0, logonWindow, [text] { showErrorMessage(logonWindow, text); });
    }
}

void SessionLock::onLogonClosed()
{
    if (!m_main->loggedOn)
        return;
    if (!m_workWindowsWatched && syncWindow) {
        connect(syncWindow, &QDialog::finished, this, &SessionLock::syncClosed);
        // Ctrl+L also in the windows over the main window (the synchronisation window would only defer it).
        for (QWidget *window : std::initializer_list<QWidget *>{tableWindow, backupWindow, aboutDialog, profileDialog,
                                                                folderDialog, tableDialog})
            m_main->addLockShortcutTo(window);
        m_workWindowsWatched = true;
    }
    logonWindow->setProfileEnabled(true);
    if (m_locked) {
        m_locked = false;
        appConfig.addToLog(QStringLiteral("Unlocked"));
        returnToView();
    }
    m_idle->restart();
}

void SessionLock::returnToView()
{
    if (!m_store.isOpen()) {
        // The logon reports why the store did not open; edits that needed it cannot come back.
        if (!m_kept.isEmpty())
            appConfig.addToLog(
                QStringLiteral("Unlock: %1 unfinished change(s) dropped, the store did not open").arg(m_kept.size()));
        m_kept.clear();
        return;
    }
    if (!m_folder.isEmpty() && m_store.folderSet.findKey({m_folder})) {
        m_main->currentFolder = m_store.folderNameField->asString();
        if (!m_table.isEmpty())
            m_store.tableSet.findKey({m_main->currentFolder, m_table});
    }
    QDialog *window = m_tableWindowShown ? tableWindow : nullptr;
    for (const KeptEdit &kept : std::exchange(m_kept, {})) {
        try {
            if (kept.inserting)
                kept.set->append();
            else if (!kept.uid.isNull() && kept.set->locate({QStringLiteral("UID")}, {kept.uid}))
                kept.set->edit();
            else
                continue;
            for (const auto &[index, value] : kept.values)
                kept.set->field(index)->setValue(value);
        } catch (const std::exception &error) {
            showErrorMessage(m_main, errorText(error));
            continue;
        }
        if (kept.set == &m_store.folderSet)
            window = folderDialog;
        else if (kept.set == &m_store.tableSet)
            window = tableDialog;
        else
            window = tableWindow;
    }
    // Not exec(): the logon is still finishing, and its caller must not wait for this window.
    if (window)
        window->open();
}
