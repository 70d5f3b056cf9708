/*
 * Runs the program's main window from start to close. The constructor builds the actions and
 * widgets, then initialize loads the language and settings, creates the stores and the table list
 * model, and starts a timer that brings the logon window. Once the work area is shown it lists the
 * current folder's tables, a slide-in drawer offers the folders and the application commands, and
 * updateActions applies the enabling rules whenever the event loop is about to wait. Closing hides
 * the panel, clears the clipboard, closes the record store and saves the settings; if that fails
 * the window stays open.
 */
#include "app/main/MainWindow.h"

#include "app/account/LogonWindow.h"
#include "app/account/ProfileDialog.h"
#include "app/backup/BackupWindow.h"
#include "app/folder/FolderDialog.h"
#include "app/lock/ClipboardGuard.h"
#include "app/lock/SessionLock.h"
#include "app/main/AboutDialog.h"
#include "app/main/TableItemDelegate.h"
#include "app/main/TableListModel.h"
#include "app/search/SearchPanel.h"
#include "app/shell/AppLanguage.h"
#include "app/shell/AppMessages.h"
#include "app/shell/FieldBinder.h"
#include "app/shell/ImageList.h"
#include "app/shell/WindowParts.h"
#include "app/sync/SyncWindow.h"
#include "app/table/TableDialog.h"
#include "app/table/TableWindow.h"
#include "env/AppConfig.h"
#include "env/KError.h"
#include "env/Translation.h"
#include "store/OwnerAccess.h"
#include "store/RecordStore.h"
#include "store/SettingsStore.h"
#include "store/StoreKeys.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// Set by the constructor; the destructor clears it only while it still points at this window.
MainWindow *mainWindow = nullptr;

namespace {
constexpr int kClientWidth = 350;
constexpr int kClientHeight = 550;
constexpr int kTopBarHeight = 54;
constexpr int kDrawerWidth = 200;
// Delay in milliseconds between start (or scheduleLogon) and the logon window.
constexpr int kStartLogonInterval = 500;
constexpr int kAddButtonSize = 56;
// Room between the add button and the window's edges.
constexpr int kAddButtonMargin = 14;
constexpr int kFooterHeight = 8;
// A long folder name is drawn smaller, down to this size, before it is cut.
constexpr int kFolderLeastPointSize = 13;

// The table list, whose items end `bottomRoom` pixels above its bottom edge: the add button sits there and never
// covers an item's open arrow.
class TablesView final : public QListView
{
public:
    TablesView(QWidget *parent, int bottomRoom)
        : QListView(parent)
    {
        // The margin shrinks the viewport itself, so scrolling to the end brings the last row
        // above the button rather than under it.
        setViewportMargins(0, 0, 0, bottomRoom);
    }
};

// For the key "DeleteFolder" and the name Work this gives the translated question followed by `
// "Work" ?`.
QString quotedQuestion(const QString &questionKey, const QString &name)
{
    return translated(questionKey) + QStringLiteral(" \"") + name + QStringLiteral("\" ?");
}
}

// Each owned window and store member is bound here to its global pointer; the objects themselves
// are made later by create, the settings, store, profile and logon windows in initialize and the
// work windows in createWorkWindows.
MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_settings(settingsStore)
    , m_store(recordStore)
    , m_account(profileDialog)
    , m_logon(logonWindow)
    , m_folderDetail(folderDialog)
    , m_tableDetail(tableDialog)
    , m_values(tableWindow)
    , m_sync(syncWindow)
    , m_about(aboutDialog)
    , m_backup(backupWindow)
{
    mainWindow = this;
    setObjectName(QStringLiteral("mainWindow"));
    // The filter is parented to this window and watches the whole application, not only this
    // window.
    qApp->installEventFilter(new DialogPlacement(this));
    setWindowTitle(QStringLiteral("Kestrin"));
    // The actions come before the controls: the add button and the top bar buttons take them as
    // default actions.
    buildActions();
    buildControls();
    initialize();
    // The enabling rules run when the interface is idle, as often as the user can act and no more.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            &MainWindow::updateActions);
}

MainWindow::~MainWindow()
{
    // Stopped so that a pending bringLogon cannot fire while the window is torn down.
    m_logonTimer->stop();
    // The owned windows and stores go after this, in the reverse of their making (see the header).
    if (mainWindow == this)
        mainWindow = nullptr;
}

void MainWindow::buildActions()
{
    // A null handler makes an action with no slot. Each action is added to the window, so its
    // shortcut works even where no button shows it.
    auto action = [this](const char16_t *name, void (MainWindow::*onTriggered)()) {
        auto *a = new QAction(this);
        a->setObjectName(QString::fromUtf16(name));
        if (onTriggered)
            connect(a, &QAction::triggered, this, onTriggered);
        addAction(a);
        return a;
    };
    m_newFolderAction = action(u"newFolderAction", &MainWindow::newFolder);
    m_newFolderAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    m_newFolderAction->setIcon(ImageList::icon(ImageList::FolderPlus));
    m_editFolderAction = action(u"editFolderAction", &MainWindow::editFolder);
    m_editFolderAction->setIcon(ImageList::icon(ImageList::FolderPencil));
    m_deleteFolderAction = action(u"deleteFolderAction", &MainWindow::deleteFolder);
    m_deleteFolderAction->setIcon(ImageList::icon(ImageList::FolderCross));
    m_newTableAction = action(u"newTableAction", &MainWindow::newTable);
    m_newTableAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    m_newTableAction->setIcon(ImageList::icon(ImageList::TablePlus));
    m_profileAction = action(u"profileAction", &MainWindow::openProfile);
    m_closeAppAction = action(u"closeAppAction", &MainWindow::closeApp);
    m_aboutAction = action(u"aboutAction", &MainWindow::openAbout);
    m_backupAction = action(u"backupAction", &MainWindow::openBackups);
    m_syncAction = action(u"syncAction", &MainWindow::openSync);
    m_searchAction = action(u"searchAction", &MainWindow::toggleSearch);
    m_searchAction->setShortcut(QKeySequence::Find);
    m_searchAction->setIcon(QIcon(QStringLiteral(":/images/search.svg")));
    m_lockAction = action(u"lockAction", &MainWindow::lockNow);
    m_lockAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    m_deleteTableItemAction = new QAction(this);
    m_deleteTableItemAction->setObjectName(QStringLiteral("deleteTableItemAction"));
    // The row is read when the action fires; before initialize has made the model the row is -1
    // and nothing is deleted.
    connect(m_deleteTableItemAction, &QAction::triggered, this, [this] {
        if (const int row = m_tables ? m_tables->currentRow() : -1; row >= 0)
            deleteTableAt(row);
    });
}

void MainWindow::buildControls()
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);

    m_mainPanel = new QWidget(central);
    m_mainPanel->setObjectName(QStringLiteral("mainPanel"));
    auto *panel = new QVBoxLayout(m_mainPanel);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(0);
    panel->addWidget(buildTopBar(m_mainPanel));

    auto *listArea = new QGridLayout;
    // The list keeps 56 + 2 × 14 = 84 pixels free under its last item for the add button.
    m_tableList = new TablesView(m_mainPanel, kAddButtonSize + 2 * kAddButtonMargin);
    m_tableList->setObjectName(QStringLiteral("tableList"));
    m_tableList->setUniformItemSizes(true);
    m_tableList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableList->setItemDelegate(new TableItemDelegate(m_tableList));
    m_tableList->setContextMenuPolicy(Qt::CustomContextMenu);
    // Keys are filtered on the list itself, mouse releases on its viewport (see eventFilter).
    m_tableList->installEventFilter(this);
    m_tableList->viewport()->installEventFilter(this);
    connect(m_tableList, &QListView::customContextMenuRequested, this, &MainWindow::showTableMenu);
    listArea->addWidget(m_tableList, 0, 0);
    m_addTableButton = new QToolButton(m_mainPanel);
    m_addTableButton->setObjectName(QStringLiteral("addTableButton"));
    m_addTableButton->setDefaultAction(m_newTableAction);
    m_addTableButton->setFixedSize(kAddButtonSize, kAddButtonSize);
    m_addTableButton->setIconSize(QSize(kAddButtonSize / 2, kAddButtonSize / 2));
    // Round in any style: a click beside the circle is no click on the button.
    m_addTableButton->setMask(QRegion(m_addTableButton->rect(), QRegion::Ellipse));
    auto *opacity = new QGraphicsOpacityEffect(m_addTableButton);
    opacity->setOpacity(0.8);
    m_addTableButton->setGraphicsEffect(opacity);
    auto *corner = new QHBoxLayout;
    // The corner layout shares cell 0,0 with the list, so the button floats over the list's
    // bottom-right corner, 14 pixels in from both edges.
    corner->setContentsMargins(0, 0, kAddButtonMargin, kAddButtonMargin);
    corner->addWidget(m_addTableButton, 0, Qt::AlignRight | Qt::AlignBottom);
    listArea->addLayout(corner, 0, 0);
    panel->addLayout(listArea, 1);
    m_searchPanel = new SearchPanel(m_mainPanel);
    m_searchPanel->setCovered({m_tableList, m_addTableButton});
    connect(m_searchPanel, &SearchPanel::openTable, this, [] {
        if (tableWindow)
            tableWindow->exec();
    });
    // Only the name is kept here; the folder set is moved to it when the search finishes.
    connect(m_searchPanel, &SearchPanel::showFolder, this, [this](const QString &folder) { currentFolder = folder; });
    connect(m_searchPanel, &SearchPanel::finished, this, [this] {
        if (m_store->isOpen() && !currentFolder.isEmpty())
            m_store->folderSet.findKey({currentFolder});
    });
    panel->addWidget(m_searchPanel, 1);
    layout->addWidget(m_mainPanel, 1);

    // A one-entry context menu whose delete text is set each time it pops up.
    m_tableMenu = new QMenu(this);
    m_tableMenu->addAction(m_deleteTableItemAction);

    // Until the logon the indicator and the hint are all there is, centred; afterwards this area takes no room.
    auto *waitArea = new QWidget(central);
    auto *wait = new QVBoxLayout(waitArea);
    wait->setContentsMargins(0, 0, 0, 0);
    wait->addStretch(1);
    m_busyIndicator = new QProgressBar(waitArea);
    m_busyIndicator->setObjectName(QStringLiteral("busyIndicator"));
    m_busyIndicator->setRange(0, 0); // an endless busy indicator
    m_busyIndicator->setTextVisible(false);
    wait->addWidget(m_busyIndicator, 0, Qt::AlignCenter);
    m_closeHintLabel = new QLabel(waitArea);
    m_closeHintLabel->setObjectName(QStringLiteral("closeHintLabel"));
    m_closeHintLabel->setAlignment(Qt::AlignCenter);
    m_closeHintLabel->setWordWrap(true);
    setPointSize(m_closeHintLabel, 16);
    wait->addWidget(m_closeHintLabel);
    wait->addStretch(1);
    // Added with no stretch factor: once the indicator is hidden the main panel takes the whole
    // height.
    layout->addWidget(waitArea);

    buildDrawer(central);

    m_logonTimer = new QTimer(this);
    m_logonTimer->setObjectName(QStringLiteral("logonTimer"));
    // Single shot: each start brings the logon window once.
    m_logonTimer->setSingleShot(true);
    m_logonTimer->setInterval(kStartLogonInterval);
    connect(m_logonTimer, &QTimer::timeout, this, &MainWindow::bringLogon);

    setCentralWidget(central);
    setFixedSize(kClientWidth, kClientHeight);
    // Centred on the available area of its screen, when there is one.
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

QWidget *MainWindow::buildTopBar(QWidget *parent)
{
    auto *bar = new QWidget(parent);
    bar->setFixedHeight(kTopBarHeight);
    auto *top = new QHBoxLayout(bar);
    // Room above and below for the buttons' focus rings in the bar's fixed height.
    top->setContentsMargins(6, 2, 6, 2);
    m_chooseFolderButton = new QToolButton(bar);
    m_chooseFolderButton->setObjectName(QStringLiteral("chooseFolderButton"));
    m_chooseFolderButton->setText(QStringLiteral("\u2630"));
    m_chooseFolderButton->setAutoRaise(true);
    connect(m_chooseFolderButton, &QToolButton::clicked, this, &MainWindow::showDrawer);
    top->addWidget(m_chooseFolderButton);
    auto *nameLabel = new NameLabel(bar);
    nameLabel->setLeastPointSize(kFolderLeastPointSize);
    m_folderLabel = nameLabel;
    m_folderLabel->setObjectName(QStringLiteral("folderLabel"));
    m_folderLabel->setAlignment(Qt::AlignCenter);
    setPointSize(m_folderLabel, 22);
    top->addWidget(m_folderLabel, 1);
    m_searchButton = new QToolButton(bar);
    m_searchButton->setObjectName(QStringLiteral("searchButton"));
    m_searchButton->setDefaultAction(m_searchAction);
    m_searchButton->setAutoRaise(true);
    top->addWidget(m_searchButton);
    m_editFolderButton = new QToolButton(bar);
    m_editFolderButton->setObjectName(QStringLiteral("editFolderButton"));
    m_editFolderButton->setDefaultAction(m_editFolderAction);
    m_editFolderButton->setAutoRaise(true);
    top->addWidget(m_editFolderButton);
    m_deleteFolderButton = new QToolButton(bar);
    m_deleteFolderButton->setObjectName(QStringLiteral("deleteFolderButton"));
    m_deleteFolderButton->setDefaultAction(m_deleteFolderAction);
    m_deleteFolderButton->setAutoRaise(true);
    top->addWidget(m_deleteFolderButton);
    return bar;
}

void MainWindow::buildDrawer(QWidget *parent)
{
    // A click beside the open drawer closes it.
    m_drawerShade = new QWidget(parent);
    // The shade is a translucent black layer over the whole central area, hidden until showDrawer.
    m_drawerShade->setObjectName(QStringLiteral("DrawerShade"));
    m_drawerShade->setAttribute(Qt::WA_StyledBackground);
    m_drawerShade->setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 0, 80);"));
    m_drawerShade->installEventFilter(this);
    m_drawerShade->hide();

    // Made after the shade, so it lies above it; showDrawer raises both again in that order.
    m_drawerPanel = new QWidget(parent);
    m_drawerPanel->setObjectName(QStringLiteral("drawerPanel"));
    m_drawerPanel->setAttribute(Qt::WA_StyledBackground);
    m_drawerPanel->setAutoFillBackground(true);
    auto *drawer = new QVBoxLayout(m_drawerPanel);
    drawer->setContentsMargins(0, 0, 0, 0);
    m_drawerList = new QListWidget(m_drawerPanel);
    m_drawerList->setObjectName(QStringLiteral("drawerList"));
    m_drawerList->setIconSize(QSize(24, 24));
    m_drawerList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(m_drawerList, &QListWidget::itemClicked, this, &MainWindow::drawerItemClicked);
    // Enter and Escape on the list are handled in eventFilter.
    m_drawerList->installEventFilter(this);
    drawer->addWidget(m_drawerList);
    m_drawerPanel->hide();
}

void MainWindow::initialize()
{
    // No folder is current and the work area stays hidden until showWorkArea.
    currentFolder.clear();
    m_mainPanel->hide();
    loadLanguage(appConfig.languageId);
    m_searchAction->setToolTip(translated(QStringLiteral("Search")));
    m_closeHintLabel->setText(translated(QStringLiteral("CloseHint")));
    m_chooseFolderButton->setToolTip(translated(QStringLiteral("SelectFolder")));
    m_chooseFolderButton->setAccessibleName(m_chooseFolderButton->toolTip());
    // Icon-only buttons: the texts name them in their tips and to screen readers.
    m_editFolderAction->setText(translated(QStringLiteral("EditFolder")));
    m_deleteFolderAction->setText(translated(QStringLiteral("DeleteFolder")));

    m_settings.create();
    try {
        // A KError from loading is kept, not shown: the message waits until the windows exist and
        // the start check below.
        m_settings->load();
    } catch (const KError &error) {
        m_startError = error.message();
    }
    m_store.create();
    // The model lists the table set through its name, lines-text and image fields; rows of the
    // line set count as detail too.
    m_tables = std::make_unique<TableListModel>(m_store->tableSet, m_store->tableNameField,
                                                m_store->tableLinesTextField, m_store->tableImageField);
    m_tables->addDetailSource(m_store->lineSet);
    m_tableList->setModel(m_tables.get());
    // The user's choice moves the table set (selectTable) and the set's own moves mark the list
    // (followCurrentTable); followCurrentTable only sets an index that differs, which keeps the
    // two from echoing each other.
    connect(m_tableList->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) { selectTable(current.row()); });
    connect(m_tables.get(), &TableListModel::currentRowChanged, this, &MainWindow::followCurrentTable);
    // After the rows change the list marks the current table again, once the set has finished its change.
    auto markCurrent = [this] { followCurrentTable(m_tables->currentRow()); };
    connect(m_tables.get(), &TableListModel::modelReset, this, markCurrent, Qt::QueuedConnection);
    connect(m_tables.get(), &TableListModel::rowsInserted, this, markCurrent, Qt::QueuedConnection);
    connect(m_tables.get(), &TableListModel::rowsRemoved, this, markCurrent, Qt::QueuedConnection);
    m_binder = std::make_unique<FieldBinder>();
    // From here the folder label always shows the current folder's name, which deleteTableAt uses
    // as the folder key.
    m_binder->bind(m_folderLabel, m_store->folderNameField);

    m_account.create(*m_store, *m_settings, this);
    m_logon.create(*m_store, *m_settings, this);
    loggedOn = false;
    // Made after the logon window and with the store, which it saves and reopens across a lock.
    m_sessionLock = new SessionLock(this, *m_store);

    if (startFailed()) {
        // A damaged settings file must not be replaced by an empty profile: say so and stop, writing nothing.
        QTimer::singleShot(0, this, [this] {
            showErrorMessage(this, m_startError);
            close();
        });
        // The logon timer is not started, so the logon window never comes.
        return;
    }
    m_logonTimer->start();
}

// Each window is created only once; later calls keep the ones that exist.
void MainWindow::createWorkWindows()
{
    if (!m_folderDetail)
        m_folderDetail.create(*m_store, this);
    if (!m_tableDetail)
        m_tableDetail.create(*m_store, this);
    if (!m_values)
        m_values.create(*m_store, this);
    if (!m_sync)
        m_sync.create(*m_store, this);
    if (!m_about)
        m_about.create(this);
    if (!m_backup) {
        m_backup.create(*m_store, this);
        // The restored store is shown on its first folder.
        connect(backupWindow, &BackupWindow::restored, this,
                [this](const QString &folderID) { currentFolder = folderID; });
    }
}

void MainWindow::bringLogon()
{
    // Stopped as well when called directly, so a pending start cannot bring the window a second
    // time.
    m_logonTimer->stop();
    if (ownerHasPassword()) {
        logonWindow->show();
        return;
    }
    // Without an owner password there is no logon: the profile window asks for one first.
    showNotice(this, translated(QStringLiteral("SetPassword")));
    execute(m_profileAction);
}

void MainWindow::scheduleLogon()
{
    // A start before the timer fires restarts it, pushing the logon back by a full interval.
    m_logonTimer->start();
}

void MainWindow::setLogonInterval(int msec)
{
    // Takes effect at the next start.
    m_logonTimer->setInterval(msec);
}

void MainWindow::showWorkArea()
{
    m_busyIndicator->hide();
    m_mainPanel->show();
}

bool MainWindow::workAreaShown() const
{
    // isHidden reads the panel's own flag, so this is true even while the main window itself is
    // off screen.
    return !m_mainPanel->isHidden();
}

void MainWindow::finishSearch()
{
    if (m_searchPanel->isVisible())
        m_searchPanel->finish();
}

void MainWindow::hideWorkArea()
{
    // The drawer's items name the store's folders, so they go with the work area.
    m_drawerList->clear();
    m_mainPanel->hide();
}

void MainWindow::addLockShortcutTo(QWidget *window)
{
    // The lock shortcut then works while that window has the focus.
    window->addAction(m_lockAction);
}

void MainWindow::finishLogon()
{
    loggedOn = true;
    m_closeHintLabel->hide();
}

// ---- Actions ----

void MainWindow::updateActions()
{
    // Every store rule needs the logon. For example, logged on with an open store but no folders:
    // new folder is enabled, edit and delete folder, new table and delete table are not.
    const bool storeOpen = loggedOn && m_store && m_store->isOpen();
    const bool folderCurrent = storeOpen && !m_store->folderSet.eof();
    m_newFolderAction->setEnabled(storeOpen);
    m_editFolderAction->setEnabled(storeOpen && !m_store->folderSet.isEmpty());
    m_deleteFolderAction->setEnabled(storeOpen && !m_store->folderSet.isEmpty());
    m_newTableAction->setEnabled(folderCurrent);
    m_deleteTableItemAction->setEnabled(folderCurrent);
    m_chooseFolderButton->setEnabled(storeOpen);
    m_searchAction->setEnabled(storeOpen);
    // Locking depends only on the logon, not on the store being open.
    m_lockAction->setEnabled(loggedOn);
    // The windows exist from the logon on.
    m_aboutAction->setEnabled(aboutDialog != nullptr);
    // A store that could not be opened may still be restored from a backup.
    m_backupAction->setEnabled(backupWindow != nullptr && loggedOn);
    m_syncAction->setEnabled(syncWindow != nullptr && storeOpen);
}

bool MainWindow::execute(QAction *action)
{
    // The rules are applied again first, since a call can come between two idle passes, from the
    // drawer or from bringLogon.
    updateActions();
    // A disabled action is not triggered; the drawer keeps itself open on false.
    if (!action->isEnabled())
        return false;
    action->trigger();
    return true;
}

void MainWindow::newFolder()
{
    // Pending changes are merged before the new record; if either step throws, the error is shown
    // and the dialog is not opened.
    if (!runShowingErrors(this, [this] {
            m_store->mergeAllChanges();
            m_store->folderSet.append();
        }))
        return;
    folderDialog->exec();
}

void MainWindow::editFolder()
{
    if (!runShowingErrors(this, [this] {
            m_store->mergeAllChanges();
            m_store->folderSet.edit();
        }))
        return;
    folderDialog->exec();
}

void MainWindow::deleteFolder()
{
    // The question names the current folder, which is the one deleted.
    if (!askYesNo(this, quotedQuestion(QStringLiteral("DeleteFolder"), m_store->folderNameField->asString())))
        return;
    try {
        m_store->mergeAllChanges();
        m_store->folderSet.deleteRecord();
        // The folder now current becomes currentFolder, or none when the last one went.
        currentFolder = m_store->folderSet.isEmpty() ? QString() : m_store->folderNameField->asString();
    } catch (const std::exception &) {
        // The reason is not the user's concern here: the folder stays, selected as before.
        m_store->folderSet.findKey({currentFolder});
        showErrorMessage(this, translated(QStringLiteral("EDelFolder")));
    }
}

void MainWindow::newTable()
{
    // The table dialog opens only if the append did not throw.
    if (!runShowingErrors(this, [this] { m_store->tableSet.append(); }))
        return;
    tableDialog->exec();
}

void MainWindow::openProfile()
{
    profileDialog->exec();
}

void MainWindow::openAbout()
{
    // Reached only through the about action, which is enabled only while the dialog exists.
    aboutDialog->exec();
}

void MainWindow::openBackups()
{
    backupWindow->exec();
}

void MainWindow::openSync()
{
    syncWindow->exec();
    // The store was closed while the window was shown and reopened on the folder that was current, which a merge
    // may have renamed or removed.
    currentFolder = m_store->folderSet.eof() ? QString() : m_store->folderNameField->asString();
}

void MainWindow::toggleSearch()
{
    // Starts the search panel on the open store each time.
    m_searchPanel->start(*m_store);
}

void MainWindow::lockNow()
{
    m_sessionLock->lock();
}

void MainWindow::closeApp()
{
    // Hidden before the close; closeEvent shows it again if cleaning up fails while logged on.
    m_mainPanel->hide();
    close();
}

// ---- Drawer ----

void MainWindow::showDrawer()
{
    // The folder chooser is disabled while no store is open, and the drawer then stays shut.
    if (!m_chooseFolderButton->isEnabled())
        return;
    QWidget *before = focusWidget();
    // The focus from before the first opening is kept, so a second call while the drawer shows
    // does not replace it with a drawer widget.
    if (!m_drawerPanel->isAncestorOf(before))
        m_focusBeforeDrawer = before;
    // The items are rebuilt at each opening, so the folder list and the open-folder mark follow
    // the store.
    toggleDrawer();
    QWidget *area = centralWidget();
    m_drawerShade->setGeometry(area->rect());
    // The shade covers the whole central area; the panel is 200 pixels wide on the left, full
    // height.
    m_drawerPanel->setGeometry(0, 0, kDrawerWidth, area->height());
    m_drawerShade->show();
    m_drawerShade->raise();
    m_drawerPanel->show();
    m_drawerPanel->raise();
    m_drawerList->setFocus();
}

void MainWindow::hideDrawer()
{
    // Moved before hiding, so that Qt does not pass the focus on to whatever follows the drawer.
    if (drawerShowing() && m_drawerPanel->isAncestorOf(focusWidget()) && m_focusBeforeDrawer
        && m_focusBeforeDrawer->isVisible() && m_focusBeforeDrawer->isEnabled())
        m_focusBeforeDrawer->setFocus(Qt::OtherFocusReason);
    // Cleared on every hide, so a later opening records the focus afresh.
    m_focusBeforeDrawer = nullptr;
    m_drawerPanel->hide();
    m_drawerShade->hide();
}

bool MainWindow::drawerShowing() const
{
    return !m_drawerPanel->isHidden();
}

QListWidgetItem *MainWindow::addDrawerItem(const QString &text, int image, int tag, const QString &tagString)
{
    auto *item = new QListWidgetItem(ImageList::icon(image), text, m_drawerList);
    // Tag 1 marks a folder item, which is found by its text; tag 0 marks a command, named by the
    // tag string.
    item->setData(TagRole, tag);
    item->setData(TagStringRole, tagString);
    item->setData(ImageRole, image);
    return item;
}

void MainWindow::addDrawerGroup(const QString &text, int image)
{
    auto *header = new QListWidgetItem(ImageList::icon(image), text, m_drawerList);
    // Enabled but not selectable: a click reaches drawerItemClicked, where the missing tag gives 0
    // and an empty tag string, so nothing happens.
    header->setFlags(Qt::ItemIsEnabled);
    header->setData(ImageRole, image);
    QFont bold = m_drawerList->font();
    bold.setBold(true);
    header->setFont(bold);
}

void MainWindow::addDrawerFooter()
{
    auto *footer = new QListWidgetItem(m_drawerList);
    // No flags: an 8-pixel gap that cannot be clicked, selected or focused.
    footer->setFlags(Qt::NoItemFlags);
    footer->setSizeHint(QSize(kDrawerWidth, kFooterHeight));
}

void MainWindow::toggleDrawer()
{
    m_drawerList->clear();
    addDrawerGroup(translated(QStringLiteral("Folders")), ImageList::Document);
    if (m_store->isOpen()) {
        // A second cursor, so that the folder set's own record, and with it the table list, stays where it is.
        RecordSet folders;
        folders.cloneCursor(m_store->folderSet);
        folders.setIndexName(QStringLiteral("FolderID"));
        // All folders are listed, ordered by the FolderID index, whatever filter the folder set
        // has.
        folders.setFilter({});
        const int nameField = m_store->folderNameField->index();
        for (int row = 0; row < folders.recordCount(); ++row) {
            const QString name = folders.valueAt(row, nameField).toString();
            QListWidgetItem *item = addDrawerItem(name, ImageList::Folder, 1, QStringLiteral("Folder"));
            // Only the first name matching currentFolder, ignoring case, gets the open-folder icon
            // and becomes current.
            if (!m_drawerList->currentItem() && name.compare(currentFolder, Qt::CaseInsensitive) == 0) {
                item->setIcon(ImageList::icon(ImageList::OpenFolder));
                item->setData(ImageRole, ImageList::OpenFolder);
                m_drawerList->setCurrentItem(item);
            }
        }
    }
    addDrawerFooter();
    addDrawerItem(translated(QStringLiteral("NewFolder")), ImageList::FolderPlus, 0, QStringLiteral("NewFolder"));
    addDrawerFooter();
    addDrawerGroup(translated(QStringLiteral("Application")), -1);
    addDrawerItem(translated(QStringLiteral("About")), ImageList::Help, 0, QStringLiteral("About"));
    addDrawerItem(translated(QStringLiteral("Settings")), ImageList::Gear, 0, QStringLiteral("Settings"));
    addDrawerItem(translated(QStringLiteral("Backup")), ImageList::Archive, 0, QStringLiteral("Backup"));
    addDrawerItem(translated(QStringLiteral("Synchronize")), ImageList::Archive, 0, QStringLiteral("Synchronize"));
    addDrawerItem(translated(QStringLiteral("Lock")), ImageList::LockedDatabase, 0, QStringLiteral("Lock"));
    addDrawerItem(translated(QStringLiteral("Logout")), ImageList::LockedDatabase, 0, QStringLiteral("Logout"));
}

void MainWindow::drawerItemClicked(QListWidgetItem *item)
{
    if (!item)
        return;
    if (item->data(TagRole).toInt() == 1) {
        // The drawer stays open when no folder has this name.
        if (m_store->folderSet.findKey({item->text()})) {
            currentFolder = item->text();
            hideDrawer();
        }
        return;
    }
    const QString tag = item->data(TagStringRole).toString();
    if (tag == QLatin1String("NewFolder")) {
        // Commands that open a window close the drawer only if their action ran; About leaves it
        // open.
        if (execute(m_newFolderAction))
            hideDrawer();
    } else if (tag == QLatin1String("Settings")) {
        if (execute(m_profileAction))
            hideDrawer();
    } else if (tag == QLatin1String("Backup")) {
        if (execute(m_backupAction))
            hideDrawer();
    } else if (tag == QLatin1String("Synchronize")) {
        if (execute(m_syncAction))
            hideDrawer();
    } else if (tag == QLatin1String("About")) {
        execute(m_aboutAction);
    } else if (tag == QLatin1String("Lock")) {
        // Lock and Logout hide the drawer first, so the focus is put back before the window is
        // locked or closed.
        hideDrawer();
        execute(m_lockAction);
    } else if (tag == QLatin1String("Logout")) {
        hideDrawer();
        execute(m_closeAppAction);
    }
}

// ---- Table list ----

void MainWindow::selectTable(int row)
{
    // Negative rows, as with no current index, are ignored; an error moving the set is shown.
    if (row >= 0)
        runShowingErrors(this, [this, row] { m_tables->setCurrentRow(row); });
}

void MainWindow::followCurrentTable(int row)
{
    // A row of -1 gives an invalid index, which clears the list's current item.
    if (m_tableList->currentIndex().row() != row)
        m_tableList->setCurrentIndex(m_tables->index(row));
}

void MainWindow::openTableWindow()
{
    const int row = m_tableList->currentIndex().row();
    if (row < 0)
        return;
    selectTable(row);
    // Opened only if the set really reached the row; a failed move leaves another current row.
    if (tableWindow && m_tables->currentRow() == row)
        tableWindow->exec();
}

void MainWindow::tableListClicked(const QPoint &position)
{
    const QModelIndex index = m_tableList->indexAt(position);
    if (!index.isValid())
        return;
    appConfig.addToLog(QStringLiteral("Clic tables item"));
    selectTable(index.row());
    // The click counts as an open when it falls within the OpenZoneWidth pixels at the viewport's
    // right edge, measured from the item's left edge.
    const int x = position.x() - m_tableList->visualRect(index).left();
    if (x > m_tableList->viewport()->width() - TableItemDelegate::OpenZoneWidth)
        openTableWindow();
}

void MainWindow::showTableMenu(const QPoint &position)
{
    const QModelIndex index = m_tableList->indexAt(position);
    if (!index.isValid())
        return;
    m_tableList->setCurrentIndex(index);
    // The rules are applied before the popup, so the delete entry's enabled state fits the current
    // folder.
    updateActions();
    m_deleteTableItemAction->setText(translated(QStringLiteral("Delete")));
    m_tableMenu->popup(m_tableList->viewport()->mapToGlobal(position));
}

bool MainWindow::deleteTableAt(int row)
{
    const QString table = m_tables->index(row).data().toString();
    if (!askYesNo(this, quotedQuestion(QStringLiteral("DeleteTable"), table)))
        return false;
    // The table is found by the folder label's text and the table name; if it is not found nothing
    // is deleted.
    if (!m_store->tableSet.findKey({m_folderLabel->text(), table}))
        return false;
    try {
        m_store->mergeAllChanges();
        m_store->tableSet.deleteRecord();
        return true;
    } catch (const std::exception &) {
        // The list's delete gesture fails quietly: the table simply stays listed.
        return false;
    }
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // A press on the shade closes the drawer and is consumed, so it reaches nothing under the
    // shade.
    if (watched == m_drawerShade && event->type() == QEvent::MouseButtonPress) {
        hideDrawer();
        return true;
    }
    if (watched == m_tableList->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton)
            tableListClicked(mouse->position().toPoint());
    }
    // The drawer by keyboard: Enter chooses the item, Escape closes the drawer.
    if (watched == m_drawerList && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            drawerItemClicked(m_drawerList->currentItem());
            return true;
        }
        if (key == Qt::Key_Escape) {
            hideDrawer();
            return true;
        }
    }
    if (watched == m_tableList && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const int row = m_tableList->currentIndex().row();
        // Delete is consumed even when deleting is disabled, so the list never sees it.
        if (key->key() == Qt::Key_Delete && row >= 0) {
            updateActions();
            if (m_deleteTableItemAction->isEnabled())
                deleteTableAt(row);
            return true;
        }
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && row >= 0) {
            openTableWindow();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::focusNextPrevChild(bool next)
{
    if (!drawerShowing())
        return QMainWindow::focusNextPrevChild(next);
    // While the drawer shows, Tab and Backtab only go round the drawer's widgets; the search
    // starts from the focus widget, or the drawer list when there is none.
    QWidget *start = focusWidget() ? focusWidget() : m_drawerList;
    QWidget *candidate = start;
    do {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (m_drawerPanel->isAncestorOf(candidate) && (candidate->focusPolicy() & Qt::TabFocus)
            && candidate->isVisible() && candidate->isEnabled()) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (candidate != start);
    // When no drawer widget can take the focus, true keeps it where it is.
    return true;
}

// ---- Closing ----

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (startFailed()) {
        // After a failed start the window closes at once, saving nothing.
        event->accept();
        return;
    }
    if (drawerShowing()) {
        hideDrawer();
        // With the drawer open a close only closes the drawer.
        event->ignore();
        return;
    }
    m_mainPanel->hide();
    if (!runShowingErrors(this, [this] { cleanUpOnClose(); })) {
        // Nothing is lost in silence: the window stays so the user can try again.
        m_mainPanel->setVisible(loggedOn);
        event->ignore();
        return;
    }
    event->accept();
}

void MainWindow::cleanUpOnClose()
{
    // The steps run in this order: timer, clipboard, stores, logon window; a throw stops the later
    // ones.
    m_logonTimer->stop();
    ClipboardGuard::instance().clearNow();
    saveStores();
    logonWindow->hide();
}

void MainWindow::saveStores()
{
    // The record store is closed before the settings are written.
    m_store->close();
    // Before a logon a protected settings file was never read: there is nothing of it to write.
    if (sessionKey() || !isProtectedStore(appConfig.dbDir))
        m_settings->save();
}
