#pragma once

#include "app/GlobalInstance.h"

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
class TDM;
class TdmSgr;
class TDlgFolderDetail;
class TDlgTableDetail;
class TFAbout;
class TFAccount;
class TFBackup;
class TFLogon;
class TFSynch;
class TFValues;

// The main window. Until a logon it shows only the busy indicator and the close hint; afterwards the tables of the
// current folder, with a side drawer for the folders and the program's commands. It owns every other window and
// both stores; closing it saves them and ends the program.
class TFMain : public QMainWindow
{
    Q_OBJECT

public:
    // Data of the drawer's items.
    enum DrawerRole { TagRole = Qt::UserRole + 1, TagStringRole, ImageRole };

    explicit TFMain(QWidget *parent = nullptr);
    ~TFMain() override;

    // The name of the folder the window shows; the drawer marks it.
    QString FolderID;
    bool IsLogged = false;

    // The enabling rules of the actions; runs whenever the event loop is about to wait.
    void ActionList1Update();
    // Runs an action as a click does: only when its rule enables it. Returns whether it ran.
    bool execute(QAction *action);

    // The start-up timer, which brings the logon window (or, without a password, the profile window) after its
    // interval.
    void scheduleLogon();
    void setLogonInterval(int msec);
    // The working area in place of the busy indicator; the logon shows it first, before the store opens.
    void showWorkArea();
    bool workAreaShown() const;
    // The logon has finished: the commands that need it come on and the close hint goes.
    void loggedOn();
    // Creates the windows that need the open record store; the logon calls it.
    void CreateWorkWindows();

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
    // The lock empties and hides the working area and takes the lock command to the other windows.
    friend class SessionLock;

    void buildControls();
    QWidget *buildTopBar(QWidget *parent);
    void buildDrawer(QWidget *parent);
    void buildActions();
    void FormCreate();
    void FormClose();
    void followCurrentTable(int row);
    void ListViewTablesItemClickEx(const QPoint &position);
    void showTableMenu(const QPoint &position);
    QListWidgetItem *addDrawerItem(const QString &text, int image, int tag, const QString &tagString);
    void addDrawerGroup(const QString &text, int image);
    void addDrawerFooter();
    void StartLogonTimer();
    void DoShowMenu();
    void ListBox1ItemClick(QListWidgetItem *item);
    // The list's delete gesture on the table at `row`: asks first, then deletes; false when the table stays.
    bool ListViewTablesDeletingItem(int row);

    void acNewFolderExecute();
    void acEditFolderExecute();
    void acDelFolderExecute();
    void acNewTableExecute();
    void acConfigExecute();
    void acAboutExecute();
    void acBackupExecute();
    void acSynchExecute();
    void acCloseAppExecute();
    void acSearchExecute();
    void acLockExecute();

    QWidget *PanelMain = nullptr;
    QLabel *lblFolder = nullptr;
    QToolButton *btnChooseFolder = nullptr;
    QToolButton *btnEditFolder = nullptr;
    QToolButton *btnDelFolder = nullptr;
    QToolButton *btnSearch = nullptr;
    // The search over the whole store, in place of the table list while it shows.
    SearchPanel *PanelSearch = nullptr;
    QListView *ListViewTables = nullptr;
    QToolButton *btnAddTable = nullptr;
    QWidget *MultiView1 = nullptr;
    QListWidget *ListBox1 = nullptr;
    QProgressBar *AniIndicator1 = nullptr;
    QLabel *lblCloseHint = nullptr;
    QTimer *StartLogon = nullptr;

    QAction *acNewFolder = nullptr;
    QAction *acEditFolder = nullptr;
    QAction *acDelFolder = nullptr;
    QAction *acNewTable = nullptr;
    QAction *acConfig = nullptr;
    QAction *acAbout = nullptr;
    QAction *acBackup = nullptr;
    QAction *acSynch = nullptr;
    QAction *acCloseApp = nullptr;
    QAction *acSearch = nullptr;
    // Locks the window until the password is given again (Ctrl+L; also after a time without input).
    QAction *acLock = nullptr;
    // The table list's context menu command: the list's delete gesture.
    QAction *acDeleteTableItem = nullptr;

    QWidget *m_drawerShade = nullptr;
    // Where the focus was when the drawer opened; it goes back there when the drawer closes.
    QPointer<QWidget> m_focusBeforeDrawer;
    QMenu *m_tableMenu = nullptr;
    SessionLock *m_sessionLock = nullptr;
    QString m_startError;

    // The stores and windows this window owns, known to the program by their global names (dmSgr, DM, FAccount,
    // ...). They are declared in the order they are made, so C++ destroys them in reverse: every window, and the
    // models over the record store, go before the stores they show; the settings store goes last. The windows also
    // have this window as their Qt parent, for their place on screen; being deleted here first, they leave it.
    GlobalInstance<TdmSgr> m_dmSgr;
    GlobalInstance<TDM> m_dm;
    std::unique_ptr<TableListModel> m_tables;
    std::unique_ptr<FieldBinder> m_binder;
    GlobalInstance<TFAccount> m_account;
    GlobalInstance<TFLogon> m_logon;
    GlobalInstance<TDlgFolderDetail> m_folderDetail;
    GlobalInstance<TDlgTableDetail> m_tableDetail;
    GlobalInstance<TFValues> m_values;
    GlobalInstance<TFSynch> m_synch;
    GlobalInstance<TFAbout> m_about;
    GlobalInstance<TFBackup> m_backup;
};

extern TFMain *FMain;
