/*
 * A synchronization window that sits over a SynchController, which does the device discovery,
 * pairing and exchange over the record store. The window builds its controls once and passes
 * clicks and edits to the controller. It turns the controller's signals into device entries, lines
 * in the message box, the busy indicator and error boxes. A non-spontaneous show runs FormShow,
 * which loads the device name and password from Cfg and starts the controller. A non-spontaneous
 * hide runs FormClose, which stops the controller and announces the reopened store with its
 * current folder.
 */
#include "app/USynch.h"

#include "app/AppMessages.h"
#include "app/ImageList.h"
#include "app/UMain.h"
#include "app/WindowParts.h"
#include "env/TextFormat.h"
#include "env/Translation.h"
#include "env/UConfig.h"
#include "sync/SynchController.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// The program's global name for the window; the destructor clears it only while it still points to
// this window.
TFSynch *FSynch = nullptr;

namespace {
// The window's fixed size in pixels, applied at the end of buildControls.
constexpr int kClientWidth = 350;
constexpr int kClientHeight = 550;
// Each device entry is 36 pixels high. Its width is the text's advance plus the icon width plus
// kEntryPadding: a 100-pixel text with a 16-pixel icon gives 140.
constexpr int kDeviceEntryHeight = 36;
constexpr int kEntryPadding = 24;

// The text stays empty here; FormShow sets it from the translations at every showing.
QLabel *panelLabel(QWidget *parent, const QString &objectName)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}
}

TFSynch::TFSynch(TDM &store, QWidget *parent)
    : QDialog(parent)
    , m_controller(new SynchController(store, this))
{
    setObjectName(QStringLiteral("FSynch"));
    m_controller->setObjectName(QStringLiteral("m_controller"));
    buildControls();
    connectController();
    // aboutToBlock fires each time the event loop is about to wait, so the rules follow every
    // change; the m_showing test keeps a hidden window from re-reading them.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this, [this] {
        if (m_showing)
            ActionList1Update();
    });
}

TFSynch::~TFSynch()
{
    // Gone before the widget parts of the window: its last signals must not reach a half-destroyed window.
    m_controller->disconnect();
    // Deleting it also takes it out of this window's children, so Qt's own cleanup does not delete
    // it a second time.
    delete m_controller;
    if (FSynch == this)
        FSynch = nullptr;
}

void TFSynch::buildControls()
{
    acDiscover = new QAction(this);
    acDiscover->setObjectName(QStringLiteral("acDiscover"));
    acDiscover->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    acDiscover->setText(QStringLiteral("\u21BB"));
    connect(acDiscover, &QAction::triggered, this,
            [this] { RunShowingErrors(this, [this] { m_controller->acDiscoverExecute(); }); });
    acSynch = new QAction(this);
    acSynch->setObjectName(QStringLiteral("acSynch"));
    acSynch->setIcon(ImageList::icon(ImageList::Archive));
    connect(acSynch, &QAction::triggered, this, &TFSynch::acSynchExecute);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(buildTitleBar());

    auto *body = new QVBoxLayout;
    body->setContentsMargins(10, 6, 10, 10);
    body->addWidget(buildDevicePanel());
    // The device list takes 2 and the message box 3 parts of the spare height.
    body->addWidget(buildOtherDevicesPanel(), 2);

    auto *synchRow = new QHBoxLayout;
    btnDoSynch = new QToolButton(this);
    btnDoSynch->setObjectName(QStringLiteral("btnDoSynch"));
    btnDoSynch->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btnDoSynch->setDefaultAction(acSynch);
    synchRow->addWidget(btnDoSynch);
    AniIndicator1 = new QProgressBar(this);
    AniIndicator1->setObjectName(QStringLiteral("AniIndicator1"));
    AniIndicator1->setRange(0, 0); // an endless busy indicator
    AniIndicator1->setTextVisible(false);
    // Keeps its place while hidden, so that the row does not jump when an exchange starts.
    QSizePolicy keepPlace = AniIndicator1->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    AniIndicator1->setSizePolicy(keepPlace);
    AniIndicator1->hide();
    synchRow->addWidget(AniIndicator1, 1);
    // A gap as wide as the button on the other side keeps the busy indicator centred in the row.
    synchRow->addSpacing(btnDoSynch->sizeHint().width());
    body->addLayout(synchRow);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    // A message is one paragraph, wrapped to the window's width so that it reads whole.
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    body->addWidget(Memo1, 3);
    layout->addLayout(body, 1);

    // btnBack comes from the title bar built above, so the title bar must exist before this chain
    // is set.
    setTabOrder(btnBack, edDevName);
    setTabOrder(edDevName, edDevPassword);
    setTabOrder(edDevPassword, btnShowPassword);
    setTabOrder(btnShowPassword, btnRefreshDev);
    setTabOrder(btnRefreshDev, ListBox1);
    setTabOrder(ListBox1, btnDoSynch);
    setTabOrder(btnDoSynch, Memo1);
    setFixedSize(kClientWidth, kClientHeight);
}

QWidget *TFSynch::buildTitleBar()
{
    const TitleBar titleBar = MakeTitleBar(this, QStringLiteral("lblTitle"));
    btnBack = titleBar.back;
    lblTitle = titleBar.title;
    return titleBar.bar;
}

QWidget *TFSynch::buildDevicePanel()
{
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("PanelDevice"));
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    lblDevice = panelLabel(panel, QStringLiteral("lblDevice"));
    layout->addWidget(lblDevice);
    edDevName = new QLineEdit(panel);
    edDevName->setObjectName(QStringLiteral("edDevName"));
    // textChanged also fires for FormShow's setText calls, which then write the trimmed value back
    // to Cfg and the controller.
    connect(edDevName, &QLineEdit::textChanged, this, &TFSynch::edDevNameChangeTracking);
    layout->addWidget(edDevName);

    auto *passwordRow = new QHBoxLayout;
    edDevPassword = new QLineEdit(panel);
    edDevPassword->setObjectName(QStringLiteral("edDevPassword"));
    edDevPassword->setEchoMode(QLineEdit::Password);
    connect(edDevPassword, &QLineEdit::textChanged, this, &TFSynch::edDevPasswordChangeTracking);
    passwordRow->addWidget(edDevPassword, 1);
    btnShowPassword = new QToolButton(panel);
    btnShowPassword->setObjectName(QStringLiteral("btnShowPassword"));
    btnShowPassword->setCheckable(true);
    btnShowPassword->setText(QStringLiteral("\u2299"));
    // Checking the button shows the password as plain text; unchecking hides it again.
    connect(btnShowPassword, &QToolButton::toggled, this, &TFSynch::showPasswordInClear);
    passwordRow->addWidget(btnShowPassword);
    layout->addLayout(passwordRow);
    return panel;
}

QWidget *TFSynch::buildOtherDevicesPanel()
{
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("PanelOtherDevices"));
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 6, 0, 0);
    auto *header = new QHBoxLayout;
    lblAvailableDev = panelLabel(panel, QStringLiteral("lblAvailableDev"));
    header->addWidget(lblAvailableDev, 1);
    btnRefreshDev = new QToolButton(panel);
    btnRefreshDev->setObjectName(QStringLiteral("btnRefreshDev"));
    btnRefreshDev->setDefaultAction(acDiscover);
    header->addWidget(btnRefreshDev);
    layout->addLayout(header);
    ListBox1 = new QListWidget(panel);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    // A single click on an entry asks the controller to pair with that device.
    connect(ListBox1, &QListWidget::itemClicked, this, &TFSynch::ListBox1ItemClick);
    // Enter taps the current entry; handled here so that a double click does not pair twice.
    ListBox1->installEventFilter(this);
    layout->addWidget(ListBox1, 1);
    return panel;
}

void TFSynch::connectController()
{
    // Each new device list from the controller rebuilds the list box.
    connect(m_controller, &SynchController::devicesChanged, this, &TFSynch::RefreshDeviceList);
    connect(m_controller, &SynchController::stateChanged, this, &TFSynch::ActionList1Update);
    connect(m_controller, &SynchController::message, this, &TFSynch::AddMessage);
    connect(m_controller, &SynchController::merged, this, [this](const MergeReport &report) {
        for (const QString &line : report.translatedText())
            AddMessage(line);
    });
    // The controller refused a merge; the note reports how many of how many entries it would have
    // deleted.
    connect(m_controller, &SynchController::mergeRefused, this, [this](int wouldDelete, int of) {
        AddMessage(Translate(QStringLiteral("MergeRefusedNote")).arg(wouldDelete).arg(of));
    });
    // The controller asks its deletion question through this callback and gets the user's yes or
    // no back as the result.
    m_controller->setDeletionQuestion([this](const QString &question) { return AskYesNo(this, question); });
    // The busy indicator follows the controller's busy state directly; its kept place means the
    // row does not move.
    connect(m_controller, &SynchController::busyChanged, AniIndicator1, &QWidget::setVisible);
    connect(m_controller, &SynchController::pairingFailed, this, [this](const QString &device, PairingFailure failure) {
        AddMessage(PairingFailureMessage(device, failure));
    });
    connect(m_controller, &SynchController::waitingForAnswer, this,
            [this](const QString &device) { AddMessage(Translate(QStringLiteral("SyncWaiting")).arg(device)); });
    connect(m_controller, &SynchController::noAnswer, this,
            [this](const QString &device) { AddMessage(Translate(QStringLiteral("SyncNoAnswer")).arg(device)); });
    // Shown once the event that raised it is over, as an error leaving an event handler would be.
    connect(m_controller, &SynchController::failure, this, [this](const QString &text) {
        QTimer::singleShot(0, this, [this, text] { ShowErrorMessage(this, text); });
    });
}

bool TFSynch::eventFilter(QObject *watched, QEvent *event)
{
    // Enter is taken only when an entry is current. Returning true consumes the key, so the list
    // does not act on it as well.
    if (watched == ListBox1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && ListBox1->currentItem()) {
            ListBox1ItemClick(ListBox1->currentItem());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFSynch::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when the window is
    // restored; only a show by the program starts a session, and m_showing prevents a second
    // start.
    if (!event->spontaneous() && !m_showing)
        FormShow();
}

void TFSynch::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    // Likewise only a hide by the program, while a session runs, ends it.
    if (!event->spontaneous() && m_showing)
        FormClose();
}

void TFSynch::FormShow()
{
    // Set before the fields are filled, so the change handlers triggered by the setText calls
    // below already see the window as showing.
    m_showing = true;
    setWindowTitle(Translate(QStringLiteral("Synchronize")));
    lblTitle->setText(windowTitle());
    lblDevice->setText(Translate(QStringLiteral("ThisDevice")));
    lblAvailableDev->setText(Translate(QStringLiteral("OtherDevices")));
    edDevName->setPlaceholderText(Translate(QStringLiteral("DeviceName")));
    edDevPassword->setPlaceholderText(Translate(QStringLiteral("SyncPassword")));
    btnRefreshDev->setToolTip(Translate(QStringLiteral("LookForDevices")));
    btnRefreshDev->setAccessibleName(btnRefreshDev->toolTip());
    acSynch->setText(windowTitle());
    btnShowPassword->setToolTip(Translate(QStringLiteral("ShowPassword")));
    btnShowPassword->setAccessibleName(btnShowPassword->toolTip());
    // Unchecking fires toggled, so the password always starts hidden.
    btnShowPassword->setChecked(false);

    // setText fires the change handlers only when the field's text changes. The two calls after it
    // give the values to the controller in either case.
    edDevPassword->setText(Cfg.ComPassword);
    edDevName->setText(Cfg.DeviceName);
    m_controller->setDeviceName(Cfg.DeviceName);
    m_controller->setSyncPassword(Cfg.ComPassword);
    // Each session starts with an empty device list and message box.
    ListBox1->clear();
    Memo1->clear();

    // Closes the record store, clears the exchange's names and flags and discovers when the rules allow it.
    RunShowingErrors(this, [this] { m_controller->start(); });
    // The rules are read at once, without waiting for the event loop to block.
    ActionList1Update();
    // Each missing setting gets its own notice. They are queued so that they appear after the
    // window is on screen.
    const QStringList missing = m_controller->missingSettingsMessages();
    if (!missing.isEmpty()) {
        // Over the window once it is on screen; it stays open.
        QTimer::singleShot(0, this, [this, missing] {
            for (const QString &text : missing)
                ShowNotice(this, text);
        });
    }
}

void TFSynch::FormClose()
{
    // Cleared first, so the aboutToBlock handler stops reading the rules of a window that is
    // closing.
    m_showing = false;
    ListBox1->clear();
    Memo1->clear();
    btnShowPassword->setChecked(false);
    // Disables the tethering components, empties the exchange folders, reopens the store and finds the folder
    // that was current again; "Closing Synch" goes to the log.
    if (!RunShowingErrors(parentWidget(), [this] { m_controller->stop(); }))
        return;
    // FMain's FolderID is set before the signal goes out, so receivers already find the restored
    // folder there.
    const QString folderID = m_controller->lastFolder();
    if (FMain)
        FMain->FolderID = folderID;
    Q_EMIT StoreReopened(folderID);
}

void TFSynch::ActionList1Update()
{
    acDiscover->setEnabled(m_controller->acDiscoverEnabled());
    acSynch->setEnabled(m_controller->acSynchEnabled());
    // The back button is off while a send runs; reject refuses to close then as well.
    btnBack->setEnabled(!m_controller->isSending());
}

void TFSynch::reject()
{
    // A send runs in a local event loop: the window closes once it has ended.
    if (!m_controller->isSending())
        QDialog::reject();
}

void TFSynch::RefreshDeviceList()
{
    // The identifier of the current entry is saved, because clear() deletes the items.
    const QString current = ListBox1->currentItem() ? ListBox1->currentItem()->data(IdentifierRole).toString()
                                                    : QString();
    ListBox1->clear();
    QListWidgetItem *keep = nullptr;
    QListWidgetItem *partner = nullptr;
    for (const SynchDevice &device : m_controller->devices()) {
        auto *item = new QListWidgetItem(device.text, ListBox1);
        item->setData(IdentifierRole, device.identifier);
        item->setData(MarkRole, int(device.mark));
        // Each mark gets its own icon; an entry with Mark::None has no icon.
        switch (device.mark) {
        case SynchDevice::Mark::More:
            item->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
            break;
        case SynchDevice::Mark::None:
            break;
        case SynchDevice::Mark::Detail:
            item->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
            break;
        case SynchDevice::Mark::Check:
            item->setIcon(ImageList::icon(ImageList::Tick));
            break;
        }
        const int width = ListBox1->fontMetrics().horizontalAdvance(device.text) + ListBox1->iconSize().width();
        item->setSizeHint(QSize(width + kEntryPadding, kDeviceEntryHeight));
        if (device.identifier == current)
            keep = item;
        if (device.mark == SynchDevice::Mark::Check)
            partner = item;
    }
    // The connected partner is shown selected; otherwise nothing is, and the keyboard keeps its place.
    if (partner && m_controller->connectedProfileCount() > 0)
        ListBox1->setCurrentItem(partner);
    else if (keep)
        ListBox1->setCurrentItem(keep, QItemSelectionModel::NoUpdate);
    ActionList1Update();
}

void TFSynch::ListBox1ItemClick(QListWidgetItem *item)
{
    // Pairing goes by the entry's identifier, not by its shown text.
    if (item)
        m_controller->pairWithDevice(item->data(IdentifierRole).toString());
}

void TFSynch::AddMessage(const QString &text)
{
    Memo1->appendPlainText(text);
    // Moving the cursor to the end scrolls the newest message into view.
    Memo1->moveCursor(QTextCursor::End);
    Memo1->ensureCursorVisible();
}

void TFSynch::edDevNameChangeTracking(const QString &text)
{
    // Completeness is measured before the change. Discovery then starts only on the edit that
    // completes the settings, for example typing the name while a password is already set. Later
    // edits, with both present, do not discover again.
    const bool wasComplete = m_controller->missingSettingsMessages().isEmpty();
    // Cfg and the controller get the trimmed text; the field keeps what was typed.
    Cfg.DeviceName = TrimControl(text);
    m_controller->setDeviceName(Cfg.DeviceName);
    discoverOnceComplete(wasComplete);
}

void TFSynch::edDevPasswordChangeTracking(const QString &text)
{
    const bool wasComplete = m_controller->missingSettingsMessages().isEmpty();
    Cfg.ComPassword = TrimControl(text);
    m_controller->setSyncPassword(Cfg.ComPassword);
    discoverOnceComplete(wasComplete);
}

void TFSynch::discoverOnceComplete(bool wasComplete)
{
    // Discovery runs only while the window shows, on the edit that completes the settings, and
    // only when the discovery rule allows it.
    if (m_showing && !wasComplete && m_controller->missingSettingsMessages().isEmpty()
        && m_controller->acDiscoverEnabled())
        RunShowingErrors(this, [this] { m_controller->acDiscoverExecute(); });
}

void TFSynch::showPasswordInClear(bool clear)
{
    edDevPassword->setEchoMode(clear ? QLineEdit::Normal : QLineEdit::Password);
}

void TFSynch::acSynchExecute()
{
    // The rules are read again as soon as the controller's call returns, without waiting for the
    // event loop to block.
    m_controller->acSynchExecute();
    ActionList1Update();
}
