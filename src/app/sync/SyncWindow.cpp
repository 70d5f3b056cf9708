/*
 * Builds the synchronisation dialog and relays between its controls and the SyncController it
 * owns. The constructor builds the widgets, routes controller signals to the message log, device
 * list and busy indicator, and hooks the event dispatcher so the actions' enabled state is
 * recomputed before each wait while the window is shown. A program-made show runs refreshOnShow,
 * which loads the device name and password from appConfig and starts the controller. A
 * program-made hide runs cleanUpOnClose, which stops the controller and announces the reopened
 * folder. Edits to the name or password are written straight back to appConfig and can start
 * discovery.
 */
#include "app/sync/SyncWindow.h"

#include "app/main/MainWindow.h"
#include "app/shell/AppMessages.h"
#include "app/shell/ImageList.h"
#include "app/shell/WindowParts.h"
#include "env/AppConfig.h"
#include "env/TextFormat.h"
#include "env/Translation.h"
#include "sync/exchange/SyncController.h"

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

// Points at the window while it exists; the destructor clears it only if it still names this
// window.
SyncWindow *syncWindow = nullptr;

namespace {
// The fixed client size, applied at the end of buildControls.
constexpr int kClientWidth = 350;
constexpr int kClientHeight = 550;
// Each device entry is 36 pixels tall. Its width is the text plus the icon plus 24 pixels of
// padding.
constexpr int kDeviceEntryHeight = 36;
constexpr int kEntryPadding = 24;

// A bold heading label for a panel; its text is set on every show by refreshOnShow.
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

SyncWindow::SyncWindow(RecordStore &store, QWidget *parent)
    : QDialog(parent)
    , m_controller(new SyncController(store, this))
{
    setObjectName(QStringLiteral("syncWindow"));
    m_controller->setObjectName(QStringLiteral("syncController"));
    buildControls();
    connectController();
    // aboutToBlock fires each time the event loop is about to sleep, so the buttons catch up with
    // the controller's state before the window sits idle. Checking m_showing keeps the hook idle
    // while the window is hidden.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this, [this] {
        if (m_showing)
            updateActions();
    });
}

SyncWindow::~SyncWindow()
{
    // Gone before the widget parts of the window: its last signals must not reach a half-destroyed window.
    m_controller->disconnect();
    delete m_controller;
    if (syncWindow == this)
        syncWindow = nullptr;
}

void SyncWindow::buildControls()
{
    m_discoverAction = new QAction(this);
    m_discoverAction->setObjectName(QStringLiteral("discoverAction"));
    m_discoverAction->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    m_discoverAction->setText(QStringLiteral("\u21BB"));
    connect(m_discoverAction, &QAction::triggered, this,
            [this] { runShowingErrors(this, [this] { m_controller->discover(); }); });
    m_syncAction = new QAction(this);
    m_syncAction->setObjectName(QStringLiteral("syncAction"));
    m_syncAction->setIcon(ImageList::icon(ImageList::Archive));
    // startSync also re-evaluates the enabling rules straight after starting.
    connect(m_syncAction, &QAction::triggered, this, &SyncWindow::startSync);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(buildTitleBar());

    auto *body = new QVBoxLayout;
    body->setContentsMargins(10, 6, 10, 10);
    body->addWidget(buildDevicePanel());
    body->addWidget(buildOtherDevicesPanel(), 2);

    auto *syncRow = new QHBoxLayout;
    m_syncButton = new QToolButton(this);
    m_syncButton->setObjectName(QStringLiteral("syncButton"));
    m_syncButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The tool button takes its icon, text and enabled state from the action, so disabling
    // m_syncAction also disables the button.
    m_syncButton->setDefaultAction(m_syncAction);
    syncRow->addWidget(m_syncButton);
    m_busyIndicator = new QProgressBar(this);
    m_busyIndicator->setObjectName(QStringLiteral("busyIndicator"));
    m_busyIndicator->setRange(0, 0); // an endless busy indicator
    m_busyIndicator->setTextVisible(false);
    // Keeps its place while hidden, so that the row does not jump when an exchange starts.
    QSizePolicy keepPlace = m_busyIndicator->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    m_busyIndicator->setSizePolicy(keepPlace);
    m_busyIndicator->hide();
    syncRow->addWidget(m_busyIndicator, 1);
    // A spacing as wide as the sync button balances the row, so the indicator sits in the middle.
    syncRow->addSpacing(m_syncButton->sizeHint().width());
    body->addLayout(syncRow);

    m_messageLog = new QPlainTextEdit(this);
    m_messageLog->setObjectName(QStringLiteral("messageLog"));
    m_messageLog->setReadOnly(true);
    // A message is one paragraph, wrapped to the window's width so that it reads whole.
    m_messageLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Spare height is shared between the device panel and the log in a ratio of 2 to 3.
    body->addWidget(m_messageLog, 3);
    layout->addLayout(body, 1);

    // The tab order runs from the back arrow down the window to the message log.
    setTabOrder(m_backButton, m_deviceNameEdit);
    setTabOrder(m_deviceNameEdit, m_syncPasswordEdit);
    setTabOrder(m_syncPasswordEdit, m_showPasswordButton);
    setTabOrder(m_showPasswordButton, m_refreshButton);
    setTabOrder(m_refreshButton, m_deviceList);
    setTabOrder(m_deviceList, m_syncButton);
    setTabOrder(m_syncButton, m_messageLog);
    setFixedSize(kClientWidth, kClientHeight);
}

QWidget *SyncWindow::buildTitleBar()
{
    // No title text is given here; refreshOnShow sets it from the translated window title.
    const TitleBar titleBar = makeTitleBar(this, QStringLiteral("titleLabel"));
    m_backButton = titleBar.back;
    m_titleLabel = titleBar.title;
    return titleBar.bar;
}

QWidget *SyncWindow::buildDevicePanel()
{
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("PanelDevice"));
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    m_deviceLabel = panelLabel(panel, QStringLiteral("deviceLabel"));
    layout->addWidget(m_deviceLabel);
    m_deviceNameEdit = new QLineEdit(panel);
    m_deviceNameEdit->setObjectName(QStringLiteral("deviceNameEdit"));
    connect(m_deviceNameEdit, &QLineEdit::textChanged, this, &SyncWindow::deviceNameEdited);
    layout->addWidget(m_deviceNameEdit);

    auto *passwordRow = new QHBoxLayout;
    m_syncPasswordEdit = new QLineEdit(panel);
    m_syncPasswordEdit->setObjectName(QStringLiteral("syncPasswordEdit"));
    m_syncPasswordEdit->setEchoMode(QLineEdit::Password);
    connect(m_syncPasswordEdit, &QLineEdit::textChanged, this, &SyncWindow::syncPasswordEdited);
    passwordRow->addWidget(m_syncPasswordEdit, 1);
    m_showPasswordButton = new QToolButton(panel);
    m_showPasswordButton->setObjectName(QStringLiteral("showPasswordButton"));
    // Checking the button shows the password in clear text. It is unchecked on every show and
    // close, so the password always starts hidden.
    m_showPasswordButton->setCheckable(true);
    m_showPasswordButton->setText(QStringLiteral("\u2299"));
    connect(m_showPasswordButton, &QToolButton::toggled, this, &SyncWindow::showPasswordInClear);
    passwordRow->addWidget(m_showPasswordButton);
    layout->addLayout(passwordRow);
    return panel;
}

QWidget *SyncWindow::buildOtherDevicesPanel()
{
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("PanelOtherDevices"));
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 6, 0, 0);
    auto *header = new QHBoxLayout;
    m_otherDevicesLabel = panelLabel(panel, QStringLiteral("otherDevicesLabel"));
    header->addWidget(m_otherDevicesLabel, 1);
    m_refreshButton = new QToolButton(panel);
    m_refreshButton->setObjectName(QStringLiteral("refreshButton"));
    // The refresh button mirrors m_discoverAction, including its enabled state.
    m_refreshButton->setDefaultAction(m_discoverAction);
    header->addWidget(m_refreshButton);
    layout->addLayout(header);
    m_deviceList = new QListWidget(panel);
    m_deviceList->setObjectName(QStringLiteral("deviceList"));
    m_deviceList->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(m_deviceList, &QListWidget::itemClicked, this, &SyncWindow::deviceClicked);
    // Enter taps the current entry; handled here so that a double click does not pair twice.
    m_deviceList->installEventFilter(this);
    layout->addWidget(m_deviceList, 1);
    return panel;
}

void SyncWindow::connectController()
{
    connect(m_controller, &SyncController::devicesChanged, this, &SyncWindow::refreshDeviceList);
    connect(m_controller, &SyncController::stateChanged, this, &SyncWindow::updateActions);
    connect(m_controller, &SyncController::message, this, &SyncWindow::addMessage);
    // A merge report becomes one log line per translated line.
    connect(m_controller, &SyncController::merged, this, [this](const MergeReport &report) {
        for (const QString &line : report.translatedText())
            addMessage(line);
    });
    connect(m_controller, &SyncController::mergeRefused, this, [this](int wouldDelete, int of) {
        // arg() fills the lowest-numbered marker first, so wouldDelete goes into %1 and the total
        // into %2. For example, 5 of 40 gives "...5...40...".
        addMessage(translated(QStringLiteral("MergeRefusedNote")).arg(wouldDelete).arg(of));
    });
    // The controller asks its deletion question through this callback and receives askYesNo's
    // answer over this window.
    m_controller->setDeletionQuestion([this](const QString &question) { return askYesNo(this, question); });
    // busyChanged's flag drives the indicator's visibility directly.
    connect(m_controller, &SyncController::busyChanged, m_busyIndicator, &QWidget::setVisible);
    connect(m_controller, &SyncController::pairingFailed, this, [this](const QString &device, PairingFailure failure) {
        addMessage(pairingFailureMessage(device, failure));
    });
    connect(m_controller, &SyncController::waitingForAnswer, this,
            [this](const QString &device) { addMessage(translated(QStringLiteral("SyncWaiting")).arg(device)); });
    connect(m_controller, &SyncController::noAnswer, this,
            [this](const QString &device) { addMessage(translated(QStringLiteral("SyncNoAnswer")).arg(device)); });
    // Shown once the event that raised it is over, as an error leaving an event handler would be.
    connect(m_controller, &SyncController::failure, this, [this](const QString &text) {
        // text is captured by value because the lambda runs after the signal has returned and its
        // argument is gone.
        QTimer::singleShot(0, this, [this, text] { showErrorMessage(this, text); });
    });
}

bool SyncWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Only Return or Enter with a current entry is taken; every other key and every other watched
    // object goes on to QDialog.
    if (watched == m_deviceList && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_deviceList->currentItem()) {
            deviceClicked(m_deviceList->currentItem());
            // Returning true keeps the list from handling the key as well.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void SyncWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when the window is
    // restored. Only the program's own show refreshes, and m_showing stops a second refresh.
    if (!event->spontaneous() && !m_showing)
        refreshOnShow();
}

void SyncWindow::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    // Likewise, a spontaneous hide such as minimising leaves the exchange running.
    if (!event->spontaneous() && m_showing)
        cleanUpOnClose();
}

void SyncWindow::refreshOnShow()
{
    m_showing = true;
    // The texts are translated again on every show, so a language chosen since the last opening
    // appears.
    setWindowTitle(translated(QStringLiteral("Synchronize")));
    m_titleLabel->setText(windowTitle());
    m_deviceLabel->setText(translated(QStringLiteral("ThisDevice")));
    m_otherDevicesLabel->setText(translated(QStringLiteral("OtherDevices")));
    m_deviceNameEdit->setPlaceholderText(translated(QStringLiteral("DeviceName")));
    m_syncPasswordEdit->setPlaceholderText(translated(QStringLiteral("SyncPassword")));
    m_refreshButton->setToolTip(translated(QStringLiteral("LookForDevices")));
    m_refreshButton->setAccessibleName(m_refreshButton->toolTip());
    m_syncAction->setText(windowTitle());
    m_showPasswordButton->setToolTip(translated(QStringLiteral("ShowPassword")));
    m_showPasswordButton->setAccessibleName(m_showPasswordButton->toolTip());
    // Unchecking emits toggled when the button was checked, which restores the Password echo mode.
    m_showPasswordButton->setChecked(false);

    m_syncPasswordEdit->setText(appConfig.syncPassword);
    m_deviceNameEdit->setText(appConfig.deviceName);
    // The saved values are passed to the controller explicitly, because setText emits textChanged
    // only when the text differs from what the box held.
    m_controller->setDeviceName(appConfig.deviceName);
    m_controller->setSyncPassword(appConfig.syncPassword);
    // Nothing from the previous opening remains in the list or the log.
    m_deviceList->clear();
    m_messageLog->clear();

    // Closes the record store, clears the exchange's names and flags and discovers when the rules allow it.
    runShowingErrors(this, [this] { m_controller->start(); });
    updateActions();
    // An empty list means the name and password are both set.
    const QStringList missing = m_controller->missingSettingsMessages();
    if (!missing.isEmpty()) {
        // Over the window once it is on screen; it stays open.
        QTimer::singleShot(0, this, [this, missing] {
            for (const QString &text : missing)
                showNotice(this, text);
        });
    }
}

void SyncWindow::cleanUpOnClose()
{
    // m_showing is cleared first, so the dispatcher hook and discoverOnceComplete stop acting.
    m_showing = false;
    m_deviceList->clear();
    m_messageLog->clear();
    m_showPasswordButton->setChecked(false);
    // Disables the tethering components, empties the exchange folders, reopens the store and finds the folder
    // that was current again; "Closing Synch" goes to the log.
    if (!runShowingErrors(parentWidget(), [this] { m_controller->stop(); }))
        return;
    const QString folderID = m_controller->lastFolder();
    // mainWindow may be null; the signal is emitted either way.
    if (mainWindow)
        mainWindow->currentFolder = folderID;
    Q_EMIT storeReopened(folderID);
}

void SyncWindow::updateActions()
{
    m_discoverAction->setEnabled(m_controller->canDiscover());
    m_syncAction->setEnabled(m_controller->canSync());
    // The back arrow is disabled during a send, matching reject(), which refuses to close while
    // one runs.
    m_backButton->setEnabled(!m_controller->isSending());
}

void SyncWindow::reject()
{
    // A send runs in a local event loop: the window closes once it has ended.
    if (!m_controller->isSending())
        QDialog::reject();
}

void SyncWindow::refreshDeviceList()
{
    // The current entry's identifier is remembered before clearing, so the same device can regain
    // the keyboard position after the rebuild.
    const QString current = m_deviceList->currentItem() ? m_deviceList->currentItem()->data(IdentifierRole).toString()
                                                        : QString();
    m_deviceList->clear();
    QListWidgetItem *keep = nullptr;
    QListWidgetItem *partner = nullptr;
    for (const SyncDevice &device : m_controller->devices()) {
        auto *item = new QListWidgetItem(device.text, m_deviceList);
        item->setData(IdentifierRole, device.identifier);
        item->setData(MarkRole, int(device.mark));
        switch (device.mark) {
        case SyncDevice::Mark::More:
            item->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
            break;
        case SyncDevice::Mark::None:
            break;
        case SyncDevice::Mark::Detail:
            item->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
            break;
        case SyncDevice::Mark::Check:
            item->setIcon(ImageList::icon(ImageList::Tick));
            break;
        }
        // Example: text 180 pixels wide with a 16-pixel icon gives an entry of 180 + 16 + 24 = 220
        // by 36.
        const int width = m_deviceList->fontMetrics().horizontalAdvance(device.text) + m_deviceList->iconSize().width();
        item->setSizeHint(QSize(width + kEntryPadding, kDeviceEntryHeight));
        if (device.identifier == current)
            keep = item;
        // If several entries carry the Check mark, the last one becomes the partner.
        if (device.mark == SyncDevice::Mark::Check)
            partner = item;
    }
    // The connected partner is shown selected; otherwise nothing is, and the keyboard keeps its place.
    if (partner && m_controller->connectedProfileCount() > 0)
        m_deviceList->setCurrentItem(partner);
    else if (keep)
        m_deviceList->setCurrentItem(keep, QItemSelectionModel::NoUpdate);
    // A changed device list can change what may be done, so the rules run again at once.
    updateActions();
}

void SyncWindow::deviceClicked(QListWidgetItem *item)
{
    if (item)
        m_controller->pairWithDevice(item->data(IdentifierRole).toString());
}

void SyncWindow::addMessage(const QString &text)
{
    m_messageLog->appendPlainText(text);
    // Moving the cursor to the end and making it visible scrolls the newest message into view.
    m_messageLog->moveCursor(QTextCursor::End);
    m_messageLog->ensureCursorVisible();
}

void SyncWindow::deviceNameEdited(const QString &text)
{
    // Completeness is taken before the change, so discoverOnceComplete can detect the step from
    // incomplete to complete.
    const bool wasComplete = m_controller->missingSettingsMessages().isEmpty();
    // appConfig and the controller both keep the trimControl result, not the raw box text.
    appConfig.deviceName = trimControl(text);
    m_controller->setDeviceName(appConfig.deviceName);
    discoverOnceComplete(wasComplete);
}

void SyncWindow::syncPasswordEdited(const QString &text)
{
    const bool wasComplete = m_controller->missingSettingsMessages().isEmpty();
    appConfig.syncPassword = trimControl(text);
    m_controller->setSyncPassword(appConfig.syncPassword);
    discoverOnceComplete(wasComplete);
}

void SyncWindow::discoverOnceComplete(bool wasComplete)
{
    // Discovery starts only on the transition. Example: with the name filled and the password
    // empty, the first password character makes the settings complete and discovers once; later
    // keystrokes see wasComplete true and do nothing.
    if (m_showing && !wasComplete && m_controller->missingSettingsMessages().isEmpty() && m_controller->canDiscover())
        runShowingErrors(this, [this] { m_controller->discover(); });
}

void SyncWindow::showPasswordInClear(bool clear)
{
    m_syncPasswordEdit->setEchoMode(clear ? QLineEdit::Normal : QLineEdit::Password);
}

void SyncWindow::startSync()
{
    m_controller->startSync();
    // Re-evaluated at once rather than waiting for the next aboutToBlock.
    updateActions();
}
