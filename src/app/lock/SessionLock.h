#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUuid>
#include <QVariant>

class IdleWatcher;
class RecordSet;
class MainWindow;
class RecordStore;

// Locks the main window after a time without input, on demand and when the desktop locks its screen: saves and
// closes the store as closing the window does, closes the working windows, leaves an empty main window and shows
// the logon window. Logging on again opens the store and returns to the folder and table that were shown. A lock
// that comes while the synchronisation window is shown waits until it has closed, so an exchange is never cut.
class SessionLock : public QObject
{
    Q_OBJECT

public:
    // Locks `main`, whose record store is `store`.
    SessionLock(MainWindow *main, RecordStore &store);

    bool isLocked() const { return m_locked; }
    void lock();
    // Takes the lock time of the settings again (after the profile window).
    void applySettings();
    // A lock time in seconds in place of the settings' minutes (for tests); 0 goes back to the settings.
    void setLockSeconds(int seconds);
    IdleWatcher *idleWatcher() const { return m_idle; }

public Q_SLOTS:
    // The desktop's screen saver came on (true) or went off.
    void screenSaverActiveChanged(bool active);

private:
    // An edit that could not be posted when the lock came: put back into its set after the next logon.
    struct KeptEdit
    {
        RecordSet *set = nullptr;
        bool inserting = false;
        QUuid uid;
        QList<QPair<int, QVariant>> values;
    };

    void onIdle();
    void onLogonClosed();
    void syncClosed();
    bool syncShowing() const;
    void finishEdits();
    void closeWindows();
    void saveAndClose();
    void returnToView();
    void restoreKeptEdits();

    MainWindow *m_main = nullptr;
    RecordStore &m_store;
    IdleWatcher *m_idle = nullptr;
    int m_lockSeconds = 0;
    bool m_locked = false;
    bool m_locking = false;
    bool m_lockWhenSyncCloses = false;
    bool m_workWindowsWatched = false;
    QString m_folder;
    QString m_table;
    bool m_tableWindowShown = false;
    QList<KeptEdit> m_kept;
};
