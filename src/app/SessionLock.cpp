#include "app/SessionLock.h"

#include "app/AppMessages.h"
#include "app/ClipboardGuard.h"
#include "app/IdleWatcher.h"
#include "app/SearchPanel.h"
#include "app/UAbout.h"
#include "app/UAccount.h"
#include "app/UBackup.h"
#include "app/UDlgFolderDetail.h"
#include "app/UDlgTableDetail.h"
#include "app/ULogon.h"
#include "app/UMain.h"
#include "app/USynch.h"
#include "app/UValues.h"
#include "app/models/FieldBinder.h"
#include "env/UConfig.h"
#include "store/UDM.h"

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
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != FLogon && modal->isVisible())
        return modal;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window != FLogon && window->isVisible() && qobject_cast<QDialog *>(window))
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

SessionLock::SessionLock(TFMain *main)
    : QObject(main)
    , m_main(main)
{
    m_idle = new IdleWatcher(this);
    connect(m_idle, &IdleWatcher::idle, this, &SessionLock::onIdle);
    connect(FLogon, &QDialog::finished, this, &SessionLock::onLogonClosed);
    connect(FAccount, &QDialog::accepted, this, &SessionLock::applySettings);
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
    m_idle->setLimit(m_lockSeconds > 0 ? milliseconds(seconds(m_lockSeconds)) : milliseconds(minutes(Cfg.LockMinutes)));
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

bool SessionLock::synchShowing() const
{
    return FSynch && FSynch->isVisible();
}

void SessionLock::onIdle()
{
    // The synchronisation window is left alone; closing it is input, after which the wait starts again.
    if (!m_main->IsLogged || synchShowing())
        return;
    Cfg.AddToLog(QStringLiteral("No input for %1 seconds").arg(m_idle->limit().count() / 1000));
    lock();
}

void SessionLock::synchClosed()
{
    if (m_lockWhenSynchCloses)
        lock();
    else if (m_main->IsLogged)
        m_idle->restart();
}

void SessionLock::lock()
{
    // Closing the windows may run an event loop (an error shown while a window closes): no second lock meanwhile.
    if (m_locked || m_locking || !m_main->IsLogged)
        return;
    if (synchShowing()) {
        m_lockWhenSynchCloses = true;
        return;
    }
    const QScopedValueRollback<bool> locking(m_locking, true);
    m_lockWhenSynchCloses = false;
    m_idle->stop();
    m_tableWindowShown = FValues && FValues->isVisible();
    m_main->hideDrawer();
    if (m_main->PanelSearch->isVisible())
        m_main->PanelSearch->finish();
    finishEdits();
    closeWindows();
    m_folder = m_main->FolderID;
    m_table = DM->isOpen() && !DM->TTbl.isEmpty() ? DM->TTblTableID->asString() : QString();
    m_main->ListBox1->clear();
    m_main->PanelMain->hide();
    m_main->IsLogged = false;
    m_locked = true;
    ClipboardGuard::instance().clearNow();
    saveAndClose();
    Cfg.AddToLog(QStringLiteral("Locked"));
    FLogon->acAccount->setEnabled(false);
    FLogon->show();
    FLogon->raise();
    FLogon->activateWindow();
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
    if (!DM->isOpen())
        return;
    for (RecordSet *set : {&DM->TVal, &DM->TTbl, &DM->TFol}) {
        if (!IsEditing(*set))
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
            Cfg.AddToLog(QStringLiteral("Lock: an unfinished change of %1 is kept until the logon: %2")
                             .arg(set->name(), ErrorText(error)));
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
        const QString text = ErrorText(error);
        Cfg.AddToLog(QStringLiteral("Lock: ") + text);
        QTimer::singleShot(0, FLogon, [text] { ShowErrorMessage(FLogon, text); });
    }
}

void SessionLock::onLogonClosed()
{
    if (!m_main->IsLogged)
        return;
    if (!m_workWindowsWatched && FSynch) {
        connect(FSynch, &QDialog::finished, this, &SessionLock::synchClosed);
        // Ctrl+L also in the windows over the main window (the synchronisation window would only defer it).
        for (QWidget *window :
             std::initializer_list<QWidget *>{FValues, FBackup, FAbout, FAccount, DlgFolderDetail, DlgTableDetail})
            window->addAction(m_main->acLock);
        m_workWindowsWatched = true;
    }
    FLogon->acAccount->setEnabled(true);
    if (m_locked) {
        m_locked = false;
        Cfg.AddToLog(QStringLiteral("Unlocked"));
        returnToView();
    }
    m_idle->restart();
}

void SessionLock::returnToView()
{
    if (!DM->isOpen()) {
        // The logon reports why the store did not open; edits that needed it cannot come back.
        if (!m_kept.isEmpty())
            Cfg.AddToLog(
                QStringLiteral("Unlock: %1 unfinished change(s) dropped, the store did not open").arg(m_kept.size()));
        m_kept.clear();
        return;
    }
    if (!m_folder.isEmpty() && DM->TFol.findKey({m_folder})) {
        m_main->FolderID = DM->TFolFolderID->asString();
        if (!m_table.isEmpty())
            DM->TTbl.findKey({m_main->FolderID, m_table});
    }
    QDialog *window = m_tableWindowShown ? FValues : nullptr;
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
            ShowErrorMessage(m_main, ErrorText(error));
            continue;
        }
        if (kept.set == &DM->TFol)
            window = DlgFolderDetail;
        else if (kept.set == &DM->TTbl)
            window = DlgTableDetail;
        else
            window = FValues;
    }
    // Not exec(): the logon is still finishing, and its caller must not wait for this window.
    if (window)
        window->open();
}
