/*
 * The main window. It stays hidden behind a busy indicator until the logon window, shown by a
 * single-shot start-up timer, reveals the working panel. FormCreate reads the settings, creates
 * the record store and the table list model, and creates the profile and logon windows. The other
 * work windows are created once, at the first logon. Whether an action is enabled is recomputed
 * each time the event loop goes idle, and execute() recomputes it before it triggers an action.
 * FolderID holds the name of the folder being shown. The drawer, search, restore, synchronisation
 * and folder deletion set it, and the folder set is placed back on it. Closing the window closes
 * the store and saves the settings.
 */
#include "app/UMain.h"

#include "app/AppLanguage.h"
#include "app/AppMessages.h"
#include "app/ClipboardGuard.h"
#include "app/ImageList.h"
#include "app/SearchPanel.h"
#include "app/SessionLock.h"
#include "app/UAbout.h"
#include "app/UAccount.h"
#include "app/UBackup.h"
#include "app/UDlgFolderDetail.h"
#include "app/UDlgTableDetail.h"
#include "app/ULogon.h"
#include "app/USynch.h"
#include "app/UValues.h"
#include "app/WindowParts.h"
#include "app/models/FieldBinder.h"
#include "app/models/TableItemDelegate.h"
#include "app/models/TableListModel.h"
#include "env/KError.h"
#include "env/Translation.h"
#include "env/UConfig.h"

#include "store/UDM.h"
#include "store/UdmSgr.h"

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

// Set by the constructor. The destructor clears it only if it still points to this window.
TFMain *FMain = nullptr;

namespace {
constexpr int kClientWidth = 350;
constexpr int kClientHeight = 550;
constexpr int kTopBarHeight = 54;
constexpr int kDrawerWidth = 200;
// The delay, in milliseconds, before the logon window appears after start-up, or after it closes
// without a logon. setLogonInterval changes it.
constexpr int kStartLogonInterval = 500;
// The add button is square; TablesView keeps 56 + 2 * 14 = 84 pixels free below its items.
constexpr int kAddButtonSize = 56;
// Room between the add button and the window's edges.
constexpr int kAddButtonMargin = 14;
// The height of the blank spacer rows that separate groups in the drawer.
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
        // The viewport ends bottomRoom pixels above the widget's edge, so the last item can scroll
        // clear of the button drawn over that corner.
        setViewportMargins(0, 0, 0, bottomRoom);
    }
};

QString quotedQuestion(const QString &questionKey, const QString &name)
{
    // For example, the key "DeleteTable" and the name Bank give the translated question followed
    // by "Bank" in quotes and a question mark.
    return Translate(questionKey) + QStringLiteral(" \"") + name + QStringLiteral("\" ?");
}
}

// Each m_ member is initialised from one of the global store or window pointers. FormCreate and
// CreateWorkWindows later call create() on them.
TFMain::TFMain(QWidget *parent)
    : QMainWindow(parent)
    , m_dmSgr(dmSgr)
    , m_dm(DM)
    , m_account(FAccount)
    , m_logon(FLogon)
    , m_folderDetail(DlgFolderDetail)
    , m_tableDetail(DlgTableDetail)
    , m_values(FValues)
    , m_synch(FSynch)
    , m_about(FAbout)
    , m_backup(FBackup)
{
    // Set before the controls and FormCreate, so the windows made there can already reach this
    // window through the global.
    FMain = this;
    setObjectName(QStringLiteral("FMain"));
    qApp->installEventFilter(new DialogPlacement(this));
    setWindowTitle(QStringLiteral("Kestrin"));
    buildActions();
    buildControls();
    FormCreate();
    // The enabling rules run when the interface is idle, as often as the user can act and no more.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            &TFMain::ActionList1Update);
}

TFMain::~TFMain()
{
    // Stops the timer first, so no logon can be started while the window is being taken apart.
    StartLogon->stop();
    // The owned windows and stores go after this, in the reverse of their making (see the header).
    if (FMain == this)
        FMain = nullptr;
}

void TFMain::buildActions()
{
    // Each action is parented to the window and added to it, so its shortcut works whenever the
    // window is active. The slot is connected only when one is given.
    auto action = [this](const char16_t *name, void (TFMain::*onTriggered)()) {
        auto *a = new QAction(this);
        a->setObjectName(QString::fromUtf16(name));
        if (onTriggered)
            connect(a, &QAction::triggered, this, onTriggered);
        addAction(a);
        return a;
    };
    acNewFolder = action(u"acNewFolder", &TFMain::acNewFolderExecute);
    acNewFolder->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    acNewFolder->setIcon(ImageList::icon(ImageList::FolderPlus));
    acEditFolder = action(u"acEditFolder", &TFMain::acEditFolderExecute);
    acEditFolder->setIcon(ImageList::icon(ImageList::FolderPencil));
    acDelFolder = action(u"acDelFolder", &TFMain::acDelFolderExecute);
    acDelFolder->setIcon(ImageList::icon(ImageList::FolderCross));
    acNewTable = action(u"acNewTable", &TFMain::acNewTableExecute);
    acNewTable->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    acNewTable->setIcon(ImageList::icon(ImageList::TablePlus));
    acConfig = action(u"acConfig", &TFMain::acConfigExecute);
    acCloseApp = action(u"acCloseApp", &TFMain::acCloseAppExecute);
    acAbout = action(u"acAbout", &TFMain::acAboutExecute);
    acBackup = action(u"acBackup", &TFMain::acBackupExecute);
    acSynch = action(u"acSynch", &TFMain::acSynchExecute);
    acSearch = action(u"acSearch", &TFMain::acSearchExecute);
    acSearch->setShortcut(QKeySequence::Find);
    acSearch->setIcon(QIcon(QStringLiteral(":/images/search.svg")));
    acLock = action(u"acLock", &TFMain::acLockExecute);
    acLock->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    // Made without the helper, so it is not added to the window and has no window-wide shortcut.
    // It is reached only through the list's menu and the Delete key handled in eventFilter.
    acDeleteTableItem = new QAction(this);
    acDeleteTableItem->setObjectName(QStringLiteral("acDeleteTableItem"));
    connect(acDeleteTableItem, &QAction::triggered, this, [this] {
        // m_tables is null until FormCreate has made the model, and a row of -1 means no table is
        // current; in both cases nothing is deleted.
        if (const int row = m_tables ? m_tables->currentRow() : -1; row >= 0)
            ListViewTablesDeletingItem(row);
    });
}

void TFMain::buildControls()
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);

    PanelMain = new QWidget(central);
    PanelMain->setObjectName(QStringLiteral("PanelMain"));
    auto *panel = new QVBoxLayout(PanelMain);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(0);
    panel->addWidget(buildTopBar(PanelMain));

    auto *listArea = new QGridLayout;
    // The view gets 84 pixels of bottom room, the add button's size plus its margins above and
    // below.
    ListViewTables = new TablesView(PanelMain, kAddButtonSize + 2 * kAddButtonMargin);
    ListViewTables->setObjectName(QStringLiteral("ListViewTables"));
    ListViewTables->setUniformItemSizes(true);
    ListViewTables->setSelectionMode(QAbstractItemView::SingleSelection);
    ListViewTables->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewTables->setItemDelegate(new TableItemDelegate(ListViewTables));
    ListViewTables->setContextMenuPolicy(Qt::CustomContextMenu);
    // The view's own key presses and its viewport's mouse releases both go through eventFilter.
    ListViewTables->installEventFilter(this);
    ListViewTables->viewport()->installEventFilter(this);
    connect(ListViewTables, &QListView::customContextMenuRequested, this, &TFMain::showTableMenu);
    // The list and the corner layout share grid cell 0,0, so the add button floats over the list's
    // bottom-right corner.
    listArea->addWidget(ListViewTables, 0, 0);
    btnAddTable = new QToolButton(PanelMain);
    btnAddTable->setObjectName(QStringLiteral("btnAddTable"));
    btnAddTable->setDefaultAction(acNewTable);
    btnAddTable->setFixedSize(kAddButtonSize, kAddButtonSize);
    btnAddTable->setIconSize(QSize(kAddButtonSize / 2, kAddButtonSize / 2));
    // Round in any style: a click beside the circle is no click on the button.
    btnAddTable->setMask(QRegion(btnAddTable->rect(), QRegion::Ellipse));
    auto *opacity = new QGraphicsOpacityEffect(btnAddTable);
    opacity->setOpacity(0.8);
    btnAddTable->setGraphicsEffect(opacity);
    auto *corner = new QHBoxLayout;
    corner->setContentsMargins(0, 0, kAddButtonMargin, kAddButtonMargin);
    corner->addWidget(btnAddTable, 0, Qt::AlignRight | Qt::AlignBottom);
    listArea->addLayout(corner, 0, 0);
    panel->addLayout(listArea, 1);
    PanelSearch = new SearchPanel(PanelMain);
    PanelSearch->setCovered({ListViewTables, btnAddTable});
    // Opening a table from the search results uses the values window, which exists only after the
    // first logon.
    connect(PanelSearch, &SearchPanel::openTable, this, [] {
        if (FValues)
            FValues->exec();
    });
    connect(PanelSearch, &SearchPanel::showFolder, this, [this](const QString &folder) { FolderID = folder; });
    // When the search closes, the folder set is moved to the last folder the search showed, but
    // only while the store is open and a folder name is known.
    connect(PanelSearch, &SearchPanel::finished, this, [this] {
        if (m_dm->isOpen() && !FolderID.isEmpty())
            m_dm->TFol.findKey({FolderID});
    });
    panel->addWidget(PanelSearch, 1);
    layout->addWidget(PanelMain, 1);

    // The context menu for the table list; showTableMenu sets its text and pops it up.
    m_tableMenu = new QMenu(this);
    m_tableMenu->addAction(acDeleteTableItem);

    // Until the logon the indicator and the hint are all there is, centred; afterwards this area takes no room.
    auto *waitArea = new QWidget(central);
    auto *wait = new QVBoxLayout(waitArea);
    wait->setContentsMargins(0, 0, 0, 0);
    wait->addStretch(1);
    AniIndicator1 = new QProgressBar(waitArea);
    AniIndicator1->setObjectName(QStringLiteral("AniIndicator1"));
    AniIndicator1->setRange(0, 0); // an endless busy indicator
    AniIndicator1->setTextVisible(false);
    wait->addWidget(AniIndicator1, 0, Qt::AlignCenter);
    lblCloseHint = new QLabel(waitArea);
    lblCloseHint->setObjectName(QStringLiteral("lblCloseHint"));
    lblCloseHint->setAlignment(Qt::AlignCenter);
    lblCloseHint->setWordWrap(true);
    SetPointSize(lblCloseHint, 16);
    wait->addWidget(lblCloseHint);
    wait->addStretch(1);
    // Placed below the working panel in the same layout. showWorkArea hides the indicator and
    // shows the panel, and loggedOn hides the hint.
    layout->addWidget(waitArea);

    buildDrawer(central);

    StartLogon = new QTimer(this);
    StartLogon->setObjectName(QStringLiteral("StartLogon"));
    // Single-shot: each start gives one timeout, and scheduleLogon starts it again after a logon
    // window closes without logging on.
    StartLogon->setSingleShot(true);
    StartLogon->setInterval(kStartLogonInterval);
    connect(StartLogon, &QTimer::timeout, this, &TFMain::StartLogonTimer);

    setCentralWidget(central);
    setFixedSize(kClientWidth, kClientHeight);
    // Centres the fixed-size window on the available area of its screen.
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

QWidget *TFMain::buildTopBar(QWidget *parent)
{
    auto *bar = new QWidget(parent);
    bar->setFixedHeight(kTopBarHeight);
    auto *top = new QHBoxLayout(bar);
    // Room above and below for the buttons' focus rings in the bar's fixed height.
    top->setContentsMargins(6, 2, 6, 2);
    btnChooseFolder = new QToolButton(bar);
    btnChooseFolder->setObjectName(QStringLiteral("btnChooseFolder"));
    btnChooseFolder->setText(QStringLiteral("\u2630"));
    btnChooseFolder->setAutoRaise(true);
    connect(btnChooseFolder, &QToolButton::clicked, this, &TFMain::showDrawer);
    top->addWidget(btnChooseFolder);
    auto *folderLabel = new NameLabel(bar);
    // lblFolder is a NameLabel that shrinks a long name down to kFolderLeastPointSize before
    // cutting it.
    folderLabel->setLeastPointSize(kFolderLeastPointSize);
    lblFolder = folderLabel;
    lblFolder->setObjectName(QStringLiteral("lblFolder"));
    lblFolder->setAlignment(Qt::AlignCenter);
    SetPointSize(lblFolder, 22);
    top->addWidget(lblFolder, 1);
    btnSearch = new QToolButton(bar);
    btnSearch->setObjectName(QStringLiteral("btnSearch"));
    btnSearch->setDefaultAction(acSearch);
    btnSearch->setAutoRaise(true);
    top->addWidget(btnSearch);
    btnEditFolder = new QToolButton(bar);
    btnEditFolder->setObjectName(QStringLiteral("btnEditFolder"));
    btnEditFolder->setDefaultAction(acEditFolder);
    btnEditFolder->setAutoRaise(true);
    top->addWidget(btnEditFolder);
    btnDelFolder = new QToolButton(bar);
    btnDelFolder->setObjectName(QStringLiteral("btnDelFolder"));
    btnDelFolder->setDefaultAction(acDelFolder);
    btnDelFolder->setAutoRaise(true);
    top->addWidget(btnDelFolder);
    return bar;
}

void TFMain::buildDrawer(QWidget *parent)
{
    // A click beside the open drawer closes it.
    m_drawerShade = new QWidget(parent);
    m_drawerShade->setObjectName(QStringLiteral("DrawerShade"));
    m_drawerShade->setAttribute(Qt::WA_StyledBackground);
    m_drawerShade->setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 0, 80);"));
    m_drawerShade->installEventFilter(this);
    m_drawerShade->hide();

    MultiView1 = new QWidget(parent);
    MultiView1->setObjectName(QStringLiteral("MultiView1"));
    MultiView1->setAttribute(Qt::WA_StyledBackground);
    MultiView1->setAutoFillBackground(true);
    auto *drawer = new QVBoxLayout(MultiView1);
    drawer->setContentsMargins(0, 0, 0, 0);
    ListBox1 = new QListWidget(MultiView1);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setIconSize(QSize(24, 24));
    ListBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(ListBox1, &QListWidget::itemClicked, this, &TFMain::ListBox1ItemClick);
    ListBox1->installEventFilter(this);
    drawer->addWidget(ListBox1);
    // Hidden until showDrawer fills and places it.
    MultiView1->hide();
}

void TFMain::FormCreate()
{
    FolderID.clear();
    PanelMain->hide();
    // The language is loaded before any Translate call below.
    LoadLanguage(Cfg.LanguageID);
    acSearch->setToolTip(Translate(QStringLiteral("Search")));
    lblCloseHint->setText(Translate(QStringLiteral("CloseHint")));
    btnChooseFolder->setToolTip(Translate(QStringLiteral("SelectFolder")));
    btnChooseFolder->setAccessibleName(btnChooseFolder->toolTip());
    // Icon-only buttons: the texts name them in their tips and to screen readers.
    acEditFolder->setText(Translate(QStringLiteral("EditFolder")));
    acDelFolder->setText(Translate(QStringLiteral("DeleteFolder")));

    m_dmSgr.create();
    // A KError from reading the settings is kept in m_startError instead of being thrown, so the
    // window is still built and can report it.
    try {
        m_dmSgr->ReadInfo();
    } catch (const KError &error) {
        m_startError = error.message();
    }
    m_dm.create();
    // The model lists the table set's records by name, values text and image index; changes in the
    // values set are also followed.
    m_tables = std::make_unique<TableListModel>(m_dm->TTbl, m_dm->TTblTableID, m_dm->TTblValuesTxt, m_dm->TTblImgIdx);
    m_tables->addDetailSource(m_dm->TVal);
    ListViewTables->setModel(m_tables.get());
    // A click or key in the view moves the table set through selectTable. The model's row change
    // calls followCurrentTable, which moves the view only if it differs, so the two never chase
    // each other.
    connect(ListViewTables->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) { selectTable(current.row()); });
    connect(m_tables.get(), &TableListModel::currentRowChanged, this, &TFMain::followCurrentTable);
    // After the rows change the list marks the current table again, once the set has finished its change.
    auto markCurrent = [this] { followCurrentTable(m_tables->currentRow()); };
    // Queued, so the current row is read only after the set and the model have finished the change
    // that reset, added or removed rows.
    connect(m_tables.get(), &TableListModel::modelReset, this, markCurrent, Qt::QueuedConnection);
    connect(m_tables.get(), &TableListModel::rowsInserted, this, markCurrent, Qt::QueuedConnection);
    connect(m_tables.get(), &TableListModel::rowsRemoved, this, markCurrent, Qt::QueuedConnection);
    m_binder = std::make_unique<FieldBinder>();
    // The label shows the current folder's name. ListViewTablesDeletingItem also reads it as the
    // folder half of a table's key.
    m_binder->bind(lblFolder, m_dm->TFolFolderID);

    m_account.create(*m_dmSgr, this);
    // The logon window needs the store, so it is created only after m_dm.
    m_logon.create(*m_dm, this);
    IsLogged = false;
    m_sessionLock = new SessionLock(this);

    if (startFailed()) {
        // A damaged settings file must not be replaced by an empty profile: say so and stop, writing nothing.
        QTimer::singleShot(0, this, [this] {
            ShowErrorMessage(this, m_startError);
            close();
        });
        return;
    }
    // The first logon comes from this timer, kStartLogonInterval milliseconds after creation.
    StartLogon->start();
}

void TFMain::CreateWorkWindows()
{
    // Each window is created only once. Later logons, such as those after a lock, reuse the
    // windows already made.
    if (!m_folderDetail)
        m_folderDetail.create(*m_dm, this);
    if (!m_tableDetail)
        m_tableDetail.create(*m_dm, this);
    if (!m_values)
        m_values.create(*DM, this);
    if (!m_synch)
        m_synch.create(*DM, this);
    if (!m_about)
        m_about.create(this);
    // The connection is made only inside this branch, so it is made once, together with the
    // window.
    if (!m_backup) {
        m_backup.create(*DM, this);
        // The restored store is shown on its first folder.
        connect(FBackup, &TFBackup::Restored, this, [this](const QString &folderID) { FolderID = folderID; });
    }
}

void TFMain::StartLogonTimer()
{
    // Stopped explicitly, so a timeout already being handled cannot start a second logon.
    StartLogon->stop();
    if (!Cfg.HP.isEmpty()) {
        // Shown without exec(), so this call returns at once and the logon window runs beside the
        // main window.
        FLogon->show();
        return;
    }
    ShowNotice(this, Translate(QStringLiteral("SetPassword")));
    // acConfig is never disabled by ActionList1Update, so the profile window opens whenever there
    // is no password yet.
    execute(acConfig);
}

void TFMain::scheduleLogon()
{
    // Restarts the single-shot timer; the logon window calls this when it closes without a logon.
    StartLogon->start();
}

void TFMain::setLogonInterval(int msec)
{
    StartLogon->setInterval(msec);
}

void TFMain::showWorkArea()
{
    AniIndicator1->hide();
    PanelMain->show();
}

bool TFMain::workAreaShown() const
{
    // isHidden reflects only the panel's own state, so the result is right even while the main
    // window itself is hidden.
    return !PanelMain->isHidden();
}

void TFMain::loggedOn()
{
    IsLogged = true;
    lblCloseHint->hide();
}

// ---- Actions ----

void TFMain::ActionList1Update()
{
    // Data commands need a logon and an open store. A store that failed to open leaves the user
    // logged on, with only lock, backup and the settings usable.
    const bool storeOpen = IsLogged && m_dm && m_dm->isOpen();
    // A table needs a current folder record, while editing or deleting a folder only needs the set
    // to have any folder at all.
    const bool folderCurrent = storeOpen && !m_dm->TFol.eof();
    acNewFolder->setEnabled(storeOpen);
    acEditFolder->setEnabled(storeOpen && !m_dm->TFol.isEmpty());
    acDelFolder->setEnabled(storeOpen && !m_dm->TFol.isEmpty());
    acNewTable->setEnabled(folderCurrent);
    acDeleteTableItem->setEnabled(folderCurrent);
    btnChooseFolder->setEnabled(storeOpen);
    acSearch->setEnabled(storeOpen);
    acLock->setEnabled(IsLogged);
    // The windows exist from the logon on.
    acAbout->setEnabled(FAbout != nullptr);
    // A store that could not be opened may still be restored from a backup.
    acBackup->setEnabled(FBackup != nullptr && IsLogged);
    acSynch->setEnabled(FSynch != nullptr && storeOpen);
}

bool TFMain::execute(QAction *action)
{
    // The enabling rules normally run only when the event loop goes idle, so they are brought up
    // to date before the action's state is checked.
    ActionList1Update();
    if (!action->isEnabled())
        return false;
    action->trigger();
    // True only when the action ran; the drawer closes only then.
    return true;
}

void TFMain::acNewFolderExecute()
{
    // Pending changes are merged before the new folder record is started. On any error the message
    // is shown and the dialog is not opened.
    if (!RunShowingErrors(this, [this] {
            m_dm->MergeAllChanges();
            m_dm->TFol.append();
        }))
        return;
    DlgFolderDetail->exec();
}

void TFMain::acEditFolderExecute()
{
    if (!RunShowingErrors(this, [this] {
            m_dm->MergeAllChanges();
            m_dm->TFol.edit();
        }))
        return;
    DlgFolderDetail->exec();
}

void TFMain::acDelFolderExecute()
{
    // The question names the current folder, and nothing changes unless the user confirms.
    if (!AskYesNo(this, quotedQuestion(QStringLiteral("DeleteFolder"), m_dm->TFolFolderID->asString())))
        return;
    try {
        m_dm->MergeAllChanges();
        m_dm->TFol.deleteRecord();
        // After the delete, FolderID follows the record the set moved to, or is emptied when no
        // folder is left.
        FolderID = m_dm->TFol.isEmpty() ? QString() : m_dm->TFolFolderID->asString();
    } catch (const std::exception &) {
        // The reason is not the user's concern here: the folder stays, selected as before.
        m_dm->TFol.findKey({FolderID});
        ShowErrorMessage(this, Translate(QStringLiteral("EDelFolder")));
    }
}

void TFMain::acNewTableExecute()
{
    // A failed append shows its error and leaves the dialog closed; the dialog itself posts or
    // cancels the new record.
    if (!RunShowingErrors(this, [this] { m_dm->TTbl.append(); }))
        return;
    DlgTableDetail->exec();
}

void TFMain::acConfigExecute()
{
    FAccount->exec();
}

void TFMain::acAboutExecute()
{
    FAbout->exec();
}

void TFMain::acBackupExecute()
{
    FBackup->exec();
}

void TFMain::acSynchExecute()
{
    FSynch->exec();
    // The store was closed while the window was shown and reopened on the folder that was current, which a merge
    // may have renamed or removed.
    FolderID = m_dm->TFol.eof() ? QString() : m_dm->TFolFolderID->asString();
}

void TFMain::acSearchExecute()
{
    // The search panel takes over the list area and reports back through the openTable, showFolder
    // and finished signals connected in buildControls.
    PanelSearch->start(*m_dm);
}

void TFMain::acLockExecute()
{
    m_sessionLock->lock();
}

void TFMain::acCloseAppExecute()
{
    // Hidden before close() so the data is not shown while the stores are saved. closeEvent shows
    // it again if closing fails after a logon.
    PanelMain->hide();
    close();
}

// ---- Drawer ----

void TFMain::showDrawer()
{
    // The button is enabled only while the store is open, so this also keeps a keyboard or other
    // call from opening an empty drawer.
    if (!btnChooseFolder->isEnabled())
        return;
    QWidget *before = focusWidget();
    // Remembered only when the focus is outside the drawer, so reopening the drawer does not
    // replace the saved widget with one inside it.
    if (!MultiView1->isAncestorOf(before))
        m_focusBeforeDrawer = before;
    // The list is rebuilt on every opening, so folder names and texts are always current.
    DoShowMenu();
    QWidget *area = centralWidget();
    // The shade covers the whole central area; the drawer takes the leftmost kDrawerWidth pixels
    // at full height.
    m_drawerShade->setGeometry(area->rect());
    MultiView1->setGeometry(0, 0, kDrawerWidth, area->height());
    m_drawerShade->show();
    // Raised above the working panel and the wait area, with the drawer raised above the shade.
    m_drawerShade->raise();
    MultiView1->show();
    MultiView1->raise();
    ListBox1->setFocus();
}

void TFMain::hideDrawer()
{
    // Moved before hiding, so that Qt does not pass the focus on to whatever follows the drawer.
    if (drawerShowing() && MultiView1->isAncestorOf(focusWidget()) && m_focusBeforeDrawer
        && m_focusBeforeDrawer->isVisible() && m_focusBeforeDrawer->isEnabled())
        m_focusBeforeDrawer->setFocus(Qt::OtherFocusReason);
    // Cleared on every close, so a stale widget is never given the focus later.
    m_focusBeforeDrawer = nullptr;
    MultiView1->hide();
    m_drawerShade->hide();
}

bool TFMain::drawerShowing() const
{
    return !MultiView1->isHidden();
}

QListWidgetItem *TFMain::addDrawerItem(const QString &text, int image, int tag, const QString &tagString)
{
    auto *item = new QListWidgetItem(ImageList::icon(image), text, ListBox1);
    // TagRole marks folder items with 1 and all others with 0, and TagStringRole names the command
    // that ListBox1ItemClick carries out.
    item->setData(TagRole, tag);
    item->setData(TagStringRole, tagString);
    item->setData(ImageRole, image);
    return item;
}

void TFMain::addDrawerGroup(const QString &text, int image)
{
    auto *header = new QListWidgetItem(ImageList::icon(image), text, ListBox1);
    // Enabled but not selectable, so a header never becomes the current item. A click on it
    // reaches ListBox1ItemClick with no tag and matches no branch.
    header->setFlags(Qt::ItemIsEnabled);
    header->setData(ImageRole, image);
    QFont bold = ListBox1->font();
    bold.setBold(true);
    header->setFont(bold);
}

void TFMain::addDrawerFooter()
{
    auto *footer = new QListWidgetItem(ListBox1);
    // An inert spacer row, kDrawerWidth by kFooterHeight pixels, that cannot be clicked into a
    // command.
    footer->setFlags(Qt::NoItemFlags);
    footer->setSizeHint(QSize(kDrawerWidth, kFooterHeight));
}

void TFMain::DoShowMenu()
{
    // A closed store still gets the Folders header, with no folders under it, and all the command
    // rows.
    ListBox1->clear();
    addDrawerGroup(Translate(QStringLiteral("Folders")), ImageList::Document);
    if (m_dm->isOpen()) {
        // A second cursor, so that the folder set's own record, and with it the table list, stays where it is.
        RecordSet folders;
        folders.cloneCursor(m_dm->TFol);
        folders.setIndexName(QStringLiteral("FolderID"));
        // The filter is cleared, so every folder is listed in FolderID index order whatever the
        // main set is filtered on.
        folders.setFilter({});
        const int nameField = m_dm->TFolFolderID->index();
        for (int row = 0; row < folders.recordCount(); ++row) {
            const QString name = folders.valueAt(row, nameField).toString();
            QListWidgetItem *item = addDrawerItem(name, ImageList::Folder, 1, QStringLiteral("Folder"));
            // Only the first name equal to FolderID, ignoring case, is marked; for example
            // FolderID "bank" marks "Bank" with the open-folder icon and makes it current.
            if (!ListBox1->currentItem() && name.compare(FolderID, Qt::CaseInsensitive) == 0) {
                item->setIcon(ImageList::icon(ImageList::OpenFolder));
                item->setData(ImageRole, ImageList::OpenFolder);
                ListBox1->setCurrentItem(item);
            }
        }
    }
    addDrawerFooter();
    addDrawerItem(Translate(QStringLiteral("NewFolder")), ImageList::FolderPlus, 0, QStringLiteral("NewFolder"));
    addDrawerFooter();
    // The group is given the image index -1.
    addDrawerGroup(Translate(QStringLiteral("Application")), -1);
    addDrawerItem(Translate(QStringLiteral("About")), ImageList::Help, 0, QStringLiteral("About"));
    addDrawerItem(Translate(QStringLiteral("Settings")), ImageList::Gear, 0, QStringLiteral("Settings"));
    addDrawerItem(Translate(QStringLiteral("Backup")), ImageList::Archive, 0, QStringLiteral("Backup"));
    addDrawerItem(Translate(QStringLiteral("Synchronize")), ImageList::Archive, 0, QStringLiteral("Synchronize"));
    addDrawerItem(Translate(QStringLiteral("Lock")), ImageList::LockedDatabase, 0, QStringLiteral("Lock"));
    addDrawerItem(Translate(QStringLiteral("Logout")), ImageList::LockedDatabase, 0, QStringLiteral("Logout"));
}

void TFMain::ListBox1ItemClick(QListWidgetItem *item)
{
    if (!item)
        return;
    if (item->data(TagRole).toInt() == 1) {
        // The drawer stays open if no folder with that name is found.
        if (m_dm->TFol.findKey({item->text()})) {
            FolderID = item->text();
            hideDrawer();
        }
        return;
    }
    const QString tag = item->data(TagStringRole).toString();
    if (tag == QLatin1String("NewFolder")) {
        if (execute(acNewFolder))
            hideDrawer();
    } else if (tag == QLatin1String("Settings")) {
        if (execute(acConfig))
            hideDrawer();
    } else if (tag == QLatin1String("Backup")) {
        if (execute(acBackup))
            hideDrawer();
    } else if (tag == QLatin1String("Synchronize")) {
        if (execute(acSynch))
            hideDrawer();
    } else if (tag == QLatin1String("About")) {
        // About leaves the drawer open. Lock and Logout close it first, because their action
        // either hides the work or closes the window.
        execute(acAbout);
    } else if (tag == QLatin1String("Lock")) {
        hideDrawer();
        execute(acLock);
    } else if (tag == QLatin1String("Logout")) {
        hideDrawer();
        execute(acCloseApp);
    }
}

// ---- Table list ----

void TFMain::selectTable(int row)
{
    // A negative row, which the view reports when nothing is current, is ignored. A failure to
    // move the set is shown as an error.
    if (row >= 0)
        RunShowingErrors(this, [this, row] { m_tables->setCurrentRow(row); });
}

void TFMain::followCurrentTable(int row)
{
    // Compared first, so setting the view's index does not start another round through
    // selectTable.
    if (ListViewTables->currentIndex().row() != row)
        ListViewTables->setCurrentIndex(m_tables->index(row));
}

void TFMain::openTableWindow()
{
    const int row = ListViewTables->currentIndex().row();
    if (row < 0)
        return;
    selectTable(row);
    // The values window opens only if the set really moved to that row; a failed move leaves it
    // closed.
    if (FValues && m_tables->currentRow() == row)
        FValues->exec();
}

void TFMain::ListViewTablesItemClickEx(const QPoint &position)
{
    const QModelIndex index = ListViewTables->indexAt(position);
    if (!index.isValid())
        return;
    Cfg.AddToLog(QStringLiteral("Clic tables item"));
    selectTable(index.row());
    // The click's x is measured from the item's left edge. With a 334-pixel viewport and a
    // 40-pixel open zone, for example, only x above 294 opens the table.
    const int x = position.x() - ListViewTables->visualRect(index).left();
    if (x > ListViewTables->viewport()->width() - TableItemDelegate::OpenZoneWidth)
        openTableWindow();
}

void TFMain::showTableMenu(const QPoint &position)
{
    const QModelIndex index = ListViewTables->indexAt(position);
    if (!index.isValid())
        return;
    // The item under the pointer becomes current, and the enabling rules are refreshed before the
    // menu shows, so the delete action's state matches that row.
    ListViewTables->setCurrentIndex(index);
    ActionList1Update();
    acDeleteTableItem->setText(Translate(QStringLiteral("Delete")));
    m_tableMenu->popup(ListViewTables->viewport()->mapToGlobal(position));
}

bool TFMain::ListViewTablesDeletingItem(int row)
{
    // The name is read from the model's display text for that row.
    const QString table = m_tables->index(row).data().toString();
    if (!AskYesNo(this, quotedQuestion(QStringLiteral("DeleteTable"), table)))
        return false;
    // Tables are found by the pair of the shown folder name and the table name; if none is found,
    // nothing is deleted.
    if (!m_dm->TTbl.findKey({lblFolder->text(), table}))
        return false;
    try {
        m_dm->MergeAllChanges();
        m_dm->TTbl.deleteRecord();
        return true;
    } catch (const std::exception &) {
        // The list's delete gesture fails quietly: the table simply stays listed.
        return false;
    }
}

bool TFMain::eventFilter(QObject *watched, QEvent *event)
{
    // The press is consumed, so it closes the drawer and reaches nothing underneath it.
    if (watched == m_drawerShade && event->type() == QEvent::MouseButtonPress) {
        hideDrawer();
        return true;
    }
    // The release is handled here and then passed on, so the view's own selection handling still
    // runs.
    if (watched == ListViewTables->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton)
            ListViewTablesItemClickEx(mouse->position().toPoint());
    }
    // The drawer by keyboard: Enter chooses the item, Escape closes the drawer.
    if (watched == ListBox1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            ListBox1ItemClick(ListBox1->currentItem());
            return true;
        }
        if (key == Qt::Key_Escape) {
            hideDrawer();
            return true;
        }
    }
    if (watched == ListViewTables && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const int row = ListViewTables->currentIndex().row();
        if (key->key() == Qt::Key_Delete && row >= 0) {
            // The enabling rules are refreshed first, since the key may come before the next idle
            // update. Delete is consumed even when the action is off.
            ActionList1Update();
            if (acDeleteTableItem->isEnabled())
                ListViewTablesDeletingItem(row);
            return true;
        }
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && row >= 0) {
            // Enter opens the current table in the same way as a click in the open zone.
            openTableWindow();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TFMain::focusNextPrevChild(bool next)
{
    // While the drawer is open, Tab and Shift+Tab move only among the drawer's enabled, visible,
    // tab-focusable widgets.
    if (!drawerShowing())
        return QMainWindow::focusNextPrevChild(next);
    QWidget *start = focusWidget() ? focusWidget() : ListBox1;
    QWidget *candidate = start;
    do {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (MultiView1->isAncestorOf(candidate) && (candidate->focusPolicy() & Qt::TabFocus) && candidate->isVisible()
            && candidate->isEnabled()) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (candidate != start);
    // Returns true even when no candidate is found after a full turn of the chain, so the focus
    // never leaves the open drawer.
    return true;
}

// ---- Closing ----

void TFMain::closeEvent(QCloseEvent *event)
{
    if (startFailed()) {
        // After a failed start the window closes at once, without saving anything.
        event->accept();
        return;
    }
    // With the drawer open, a close request only closes the drawer.
    if (drawerShowing()) {
        hideDrawer();
        event->ignore();
        return;
    }
    PanelMain->hide();
    // FormClose's errors are shown and the close is refused. The working panel comes back only if
    // a logon has happened.
    if (!RunShowingErrors(this, [this] { FormClose(); })) {
        // Nothing is lost in silence: the window stays so the user can try again.
        PanelMain->setVisible(IsLogged);
        event->ignore();
        return;
    }
    event->accept();
}

void TFMain::FormClose()
{
    // Stops the timer first, so the logon window cannot come back while the window closes.
    StartLogon->stop();
    ClipboardGuard::instance().clearNow();
    // An error thrown here passes through to closeEvent, which then keeps the window open.
    saveStores();
    FLogon->hide();
}

void TFMain::saveStores()
{
    // The store is closed before the settings are saved; if CloseDB throws, SaveInfo does not run.
    m_dm->CloseDB();
    m_dmSgr->SaveInfo();
}
