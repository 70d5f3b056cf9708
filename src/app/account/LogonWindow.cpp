#include "app/account/LogonWindow.h"

#include "app/account/ProfileDialog.h"
#include "app/main/MainWindow.h"
#include "app/shell/AppMessages.h"
#include "app/shell/ImageList.h"
#include "app/shell/WindowParts.h"
#include "cipher/SecretBytes.h"
#include "env/AppConfig.h"
#include "env/TextFormat.h"
#include "env/Translation.h"
#include "store/OwnerAccess.h"
#include "store/RecordStore.h"
#include "store/SettingsStore.h"
#include "store/StoreKeys.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

LogonWindow *logonWindow = nullptr;

namespace {
constexpr int kClientWidth = 350;
constexpr int kClientHeight = 550;
constexpr int kTopBarHeight = 48;
constexpr int kPasswordMaxLength = 40;
}

LogonWindow::LogonWindow(RecordStore &store, SettingsStore &settings, QWidget *parent)
    : QDialog(parent)
    , m_store(store)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("logonWindow"));
    setWindowTitle(QStringLiteral("Kestrin"));
    buildControls();
}

void LogonWindow::buildControls()
{
    m_logonAction = new QAction(this);
    m_logonAction->setObjectName(QStringLiteral("logonAction"));
    m_biometricsAction = new QAction(this);
    m_biometricsAction->setObjectName(QStringLiteral("biometricsAction"));
    // No biometric check on this platform: the action is never offered.
    m_biometricsAction->setEnabled(false);
    m_biometricsAction->setVisible(false);
    m_profileAction = new QAction(this);
    m_profileAction->setObjectName(QStringLiteral("profileAction"));
    m_profileAction->setIcon(ImageList::icon(ImageList::Gear));
    connect(m_logonAction, &QAction::triggered, this, &LogonWindow::submitPassword);
    connect(m_profileAction, &QAction::triggered, this, &LogonWindow::openProfile);

    auto *layout = new QVBoxLayout(this);
    auto *topBar = new QWidget(this);
    topBar->setFixedHeight(kTopBarHeight);
    auto *top = new QHBoxLayout(topBar);
    top->setContentsMargins(0, 0, 0, 0);
    m_titleLabel = new QLabel(QStringLiteral(" Kestrin"), topBar);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    setPointSize(m_titleLabel, 24);
    top->addWidget(m_titleLabel, 1);
    m_settingsButton = new QToolButton(topBar);
    m_settingsButton->setObjectName(QStringLiteral("settingsButton"));
    m_settingsButton->setDefaultAction(m_profileAction);
    m_settingsButton->setAutoRaise(true);
    m_settingsButton->setIconSize(QSize(32, 32));
    top->addWidget(m_settingsButton);
    layout->addWidget(topBar);
    layout->addStretch(1);

    m_passwordLabel = new QLabel(this);
    m_passwordLabel->setObjectName(QStringLiteral("passwordLabel"));
    m_passwordLabel->setAlignment(Qt::AlignCenter);
    setPointSize(m_passwordLabel, 24);
    layout->addWidget(m_passwordLabel);

    m_passwordEdit = new QLineEdit(this);
    m_passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_passwordEdit->setMaxLength(kPasswordMaxLength);
    m_passwordEdit->setAlignment(Qt::AlignCenter);
    m_passwordEdit->installEventFilter(this);
    layout->addWidget(m_passwordEdit);

    m_okButton = new QPushButton(this);
    m_okButton->setObjectName(QStringLiteral("okButton"));
    m_okButton->setDefault(true);
    connect(m_okButton, &QPushButton::clicked, m_logonAction, &QAction::trigger);
    layout->addWidget(m_okButton);

    m_biometricsButton = new QPushButton(this);
    m_biometricsButton->setObjectName(QStringLiteral("biometricsButton"));
    m_biometricsButton->setEnabled(false);
    m_biometricsButton->hide();
    layout->addWidget(m_biometricsButton);
    layout->addStretch(2);

    m_infoLabel = new QLabel(this);
    m_infoLabel->setObjectName(QStringLiteral("infoLabel"));
    m_infoLabel->setAlignment(Qt::AlignCenter);
    setPointSize(m_infoLabel, 9);
    layout->addWidget(m_infoLabel);

    setFixedSize(kClientWidth, kClientHeight);
}

void LogonWindow::showEvent(QShowEvent *event)
{
    refreshOnShow();
    QDialog::showEvent(event);
}

void LogonWindow::refreshOnShow()
{
    m_authState = 0;
    m_biometricsButton->hide();
    // Before the first logon the profile of a protected store is locked in its file: only setting up a new store's
    // password needs the window then.
    if (!mainWindow->loggedOn)
        m_profileAction->setEnabled(!isProtectedStore(appConfig.dbDir));
    retranslate();
    m_passwordEdit->setFocus();
}

void LogonWindow::retranslate()
{
    m_infoLabel->setText(programInfoText());
    m_passwordLabel->setText(translated(QStringLiteral("Password")));
    m_logonAction->setText(translated(QStringLiteral("OK")));
    m_biometricsAction->setText(translated(QStringLiteral("UseBiometrics")));
    m_profileAction->setText(translated(QStringLiteral("Account")));
    m_okButton->setText(m_logonAction->text());
    m_biometricsButton->setText(m_biometricsAction->text());
}

// The password box taking the focus before any password exists leads to the profile window, where one is set.
bool LogonWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_passwordEdit && event->type() == QEvent::FocusIn && isVisible() && !ownerHasPassword()) {
        // After the focus change has finished: a modal window must not open in the middle of it.
        QTimer::singleShot(0, this, [this] {
            if (isVisible() && !ownerHasPassword())
                openProfile();
        });
    }
    return QDialog::eventFilter(watched, event);
}

void LogonWindow::openProfile()
{
    profileDialog->exec();
}

void LogonWindow::submitPassword()
{
    if (!ownerHasPassword()) {
        openProfile();
        return;
    }
    if (m_authState != 0)
        return;
    QString password = trimControl(m_passwordEdit->text());
    const auto wipe = qScopeGuard([&password] { wipeText(password); });
    if (password.isEmpty()) {
        showErrorMessage(this, translated(QStringLiteral("EPasswordEmpty")));
        selectFault(m_passwordEdit);
        return;
    }
    bool opened = false;
    {
        // The key's derivation takes a noticeable moment on purpose.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const auto restoreCursor = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
        if (!runShowingErrors(this, [&] { opened = unlockStore(m_store, m_settings, password); }))
            return;
    }
    if (!opened) {
        showErrorMessage(this, translated(QStringLiteral("EPasswordWrong")));
        selectFault(m_passwordEdit);
        return;
    }
    m_passwordEdit->clear();
    runShowingErrors(this, [this] { logOn(); });
}

void LogonWindow::logOn()
{
    mainWindow->showWorkArea();
    // A store that cannot be opened stays closed (open leaves nothing half open), and the logon goes on all the
    // same: the commands that need the data stay off, and the Backups window can restore the files.
    QString openError;
    try {
        // After a lock whose save failed the store stayed open, holding changes the files lack.
        if (!m_store.isOpen())
            m_store.open();
    } catch (const std::exception &error) {
        openError = errorText(error);
    }
    createWorkWindows();
    mainWindow->finishLogon();
    close();
    if (!openError.isEmpty())
        showErrorMessage(mainWindow, openError);
}

void LogonWindow::createWorkWindows()
{
    mainWindow->currentFolder = !m_store.isOpen() || m_store.folderSet.isEmpty() ? QString()
                                                                                 : m_store.folderNameField->asString();
    mainWindow->createWorkWindows();
}

void LogonWindow::setProfileEnabled(bool enabled)
{
    m_profileAction->setEnabled(enabled);
}

// cleanUpOnClose: no password stays in the hidden window; without a logon the start-up timer brings the window back.
void LogonWindow::done(int result)
{
    QDialog::done(result);
    m_passwordEdit->clear();
    if (!mainWindow->workAreaShown())
        mainWindow->scheduleLogon();
}
