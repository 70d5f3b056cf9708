#pragma once

#include "app/shell/GlobalInstance.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>

class FieldBinder;
class QAction;
class QLabel;
class QListView;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QProgressBar;
class QTimer;
class QToolButton;
class QWidget;
class SearchPanel;
class SessionLock;
class TableListModel;
class RecordStore;
class SettingsStore;
class FolderDialog;
class TableDialog;
class AboutDialog;
class ProfileDialog;
class BackupWindow;
class LogonWindow;
class SyncWindow;
class TableWindow;

// The main window. Until a logon it shows only the busy indicator and the close hint; afterwards the tables of the
// current folder, with a side drawer for the folders and the program's commands. It owns every other window and
// both stores; closing it saves them and ends the program.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Data of the drawer's items.
    enum DrawerRole { TagRole = Qt::UserRole + 1, TagStringRole, ImageRole };

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The name of the folder the window shows; the drawer marks it.
    QString currentFolder;
    bool loggedOn = false;

    // The enabling rules of the actions; runs whenever the event loop is about to wait.
    void updateActions();
    // Runs an action as a click does: only when its rule enables it. Returns whether it ran.
    bool execute(QAction *action);

    // The start-up timer, which brings the logon window (or, without a password, the profile window) after its
    // interval.
    void scheduleLogon();
    void setLogonInterval(int msec);
    // The working area in place of the busy indicator; the logon shows it first, before the store opens.
    void showWorkArea();
    bool workAreaShown() const;
    // The lock: the search ends, and the working area empties and hides until the next logon.
    void finishSearch();
    void hideWorkArea();
    // Ctrl+L works in `window` too.
    void addLockShortcutTo(QWidget *window);
    // The logon has finished: the commands that need it come on and the close hint goes.
    void finishLogon();
    // Creates the windows that need the open record store; the logon calls it.
    void createWorkWindows();

    // The drawer: rebuilt at every opening.
    void showDrawer();
    void hideDrawer();
    bool drawerShowing() const;

    // The table list: the table at `row` becomes current, a click at the right opens it.
    void selectTable(int row);
    void openTableWindow();

    // Saves and closes the record store, then saves the settings store: closing the window and the lock do this.
    void saveStores();
    SessionLock *sessionLock() const { return m_sessionLock; }

    // Whether the settings could not be read: the program then closes without writing any file.
    bool startFailed() const { return !m_startError.isEmpty(); }

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // While the drawer is open, Tab and Shift+Tab go round the drawer's own controls only.
    bool focusNextPrevChild(bool next) override;

private:
    void buildControls();
    QWidget *buildTopBar(QWidget *parent);
    void buildDrawer(QWidget *parent);
    void buildActions();
    void initialize();
    void cleanUpOnClose();
    void followCurrentTable(int row);
    void tableListClicked(const QPoint &position);
    void showTableMenu(const QPoint &position);
    QListWidgetItem *addDrawerItem(const QString &text, int image, int tag, const QString &tagString);
    void addDrawerGroup(const QString &text, int image);
    void addDrawerFooter();
    void bringLogon();
    void toggleDrawer();
    void drawerItemClicked(QListWidgetItem *item);
    // The list's delete gesture on the table at `row`: asks first, then deletes; false when the table stays.
    bool deleteTableAt(int row);

    void newFolder();
    void editFolder();
    void deleteFolder();
    void newTable();
    void openProfile();
    void openAbout();
    void openBackups();
    void openSync();
    void closeApp();
    void toggleSearch();
    void lockNow();

    QWidget *m_mainPanel = nullptr;
    QLabel *m_folderLabel = nullptr;
    QToolButton *m_chooseFolderButton = nullptr;
    QToolButton *m_editFolderButton = nullptr;
    QToolButton *m_deleteFolderButton = nullptr;
    QToolButton *m_searchButton = nullptr;
    // The search over the whole store, in place of the table list while it shows.
    SearchPanel *m_searchPanel = nullptr;
    QListView *m_tableList = nullptr;
    QToolButton *m_addTableButton = nullptr;
    QWidget *m_drawerPanel = nullptr;
    QListWidget *m_drawerList = nullptr;
    QProgressBar *m_busyIndicator = nullptr;
    QLabel *m_closeHintLabel = nullptr;
    QTimer *m_logonTimer = nullptr;

    QAction *m_newFolderAction = nullptr;
    QAction *m_editFolderAction = nullptr;
    QAction *m_deleteFolderAction = nullptr;
    QAction *m_newTableAction = nullptr;
    QAction *m_profileAction = nullptr;
    QAction *m_aboutAction = nullptr;
    QAction *m_backupAction = nullptr;
    QAction *m_syncAction = nullptr;
    QAction *m_closeAppAction = nullptr;
    QAction *m_searchAction = nullptr;
    // Locks the window until the password is given again (Ctrl+L; also after a time without input).
    QAction *m_lockAction = nullptr;
    // The table list's context menu command: the list's delete gesture.
    QAction *m_deleteTableItemAction = nullptr;

    QWidget *m_drawerShade = nullptr;
    // Where the focus was when the drawer opened; it goes back there when the drawer closes.
    QPointer<QWidget> m_focusBeforeDrawer;
    QMenu *m_tableMenu = nullptr;
    SessionLock *m_sessionLock = nullptr;
    QString m_startError;

    // The stores and windows this window owns, known to the program by their global names (settingsStore, recordStore,
    // profileDialog, ...). They are declared in the order they are made, so C++ destroys them in reverse: every window,
    // and the models over the record store, go before the stores they show; the settings store goes last. The windows
    // also have this window as their Qt parent, for their place on screen; being deleted here first, they leave it.
    GlobalInstance<SettingsStore> m_settings;
    GlobalInstance<RecordStore> m_store;
    std::unique_ptr<TableListModel> m_tables;
    std::unique_ptr<FieldBinder> m_binder;
    GlobalInstance<ProfileDialog> m_account;
    GlobalInstance<LogonWindow> m_logon;
    GlobalInstance<FolderDialog> m_folderDetail;
    GlobalInstance<TableDialog> m_tableDetail;
    GlobalInstance<TableWindow> m_values;
    GlobalInstance<SyncWindow> m_sync;
    GlobalInstance<AboutDialog> m_about;
    GlobalInstance<BackupWindow> m_backup;
};

extern MainWindow *mainWindow;
