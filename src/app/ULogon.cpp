#include "app/ULogon.h"

#include "app/AppMessages.h"
#include "app/ImageList.h"
#include "app/UAccount.h"
#include "app/UMain.h"
#include "app/WindowParts.h"
#include "env/TextFormat.h"
#include "env/Translation.h"
#include "env/UConfig.h"
#include "store/Password.h"
#include "store/UDM.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

TFLogon *FLogon = nullptr;

namespace {
constexpr int kClientWidth = 350;
constexpr int kClientHeight = 550;
constexpr int kTopBarHeight = 48;
constexpr int kPasswordMaxLength = 40;
}

TFLogon::TFLogon(TDM &dm, QWidget *parent)
    : QDialog(parent)
    , m_dm(dm)
{
    setObjectName(QStringLiteral("FLogon"));
    setWindowTitle(QStringLiteral("Kestrin"));
    buildControls();
}

void TFLogon::buildControls()
{
    acDoLogon = new QAction(this);
    acDoLogon->setObjectName(QStringLiteral("acDoLogon"));
    acBio = new QAction(this);
    acBio->setObjectName(QStringLiteral("acBio"));
    // No biometric check on this platform: the action is never offered.
    acBio->setEnabled(false);
    acBio->setVisible(false);
    acAccount = new QAction(this);
    acAccount->setObjectName(QStringLiteral("acAccount"));
    acAccount->setIcon(ImageList::icon(ImageList::Gear));
    connect(acDoLogon, &QAction::triggered, this, &TFLogon::acDoLogonExecute);
    connect(acAccount, &QAction::triggered, this, &TFLogon::acAccountExecute);

    auto *layout = new QVBoxLayout(this);
    auto *topBar = new QWidget(this);
    topBar->setFixedHeight(kTopBarHeight);
    auto *top = new QHBoxLayout(topBar);
    top->setContentsMargins(0, 0, 0, 0);
    Label1 = new QLabel(QStringLiteral(" Kestrin"), topBar);
    Label1->setObjectName(QStringLiteral("Label1"));
    SetPointSize(Label1, 24);
    top->addWidget(Label1, 1);
    btnSettings = new QToolButton(topBar);
    btnSettings->setObjectName(QStringLiteral("btnSettings"));
    btnSettings->setDefaultAction(acAccount);
    btnSettings->setAutoRaise(true);
    btnSettings->setIconSize(QSize(32, 32));
    top->addWidget(btnSettings);
    layout->addWidget(topBar);
    layout->addStretch(1);

    lblPIN = new QLabel(this);
    lblPIN->setObjectName(QStringLiteral("lblPIN"));
    lblPIN->setAlignment(Qt::AlignCenter);
    SetPointSize(lblPIN, 24);
    layout->addWidget(lblPIN);

    edPassw = new QLineEdit(this);
    edPassw->setObjectName(QStringLiteral("edPassw"));
    edPassw->setEchoMode(QLineEdit::Password);
    edPassw->setMaxLength(kPasswordMaxLength);
    edPassw->setAlignment(Qt::AlignCenter);
    edPassw->installEventFilter(this);
    layout->addWidget(edPassw);

    btnOK = new QPushButton(this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, acDoLogon, &QAction::trigger);
    layout->addWidget(btnOK);

    btnBio = new QPushButton(this);
    btnBio->setObjectName(QStringLiteral("btnBio"));
    btnBio->setEnabled(false);
    btnBio->hide();
    layout->addWidget(btnBio);
    layout->addStretch(2);

    lblInfo = new QLabel(this);
    lblInfo->setObjectName(QStringLiteral("lblInfo"));
    lblInfo->setAlignment(Qt::AlignCenter);
    SetPointSize(lblInfo, 9);
    layout->addWidget(lblInfo);

    setFixedSize(kClientWidth, kClientHeight);
}

void TFLogon::showEvent(QShowEvent *event)
{
    FormShow();
    QDialog::showEvent(event);
}

void TFLogon::FormShow()
{
    AutState = 0;
    btnBio->hide();
    UpdateStrings();
    edPassw->setFocus();
}

void TFLogon::UpdateStrings()
{
    lblInfo->setText(ProgramInfoText());
    lblPIN->setText(Translate(QStringLiteral("Password")));
    acDoLogon->setText(Translate(QStringLiteral("OK")));
    acBio->setText(Translate(QStringLiteral("UseBiometrics")));
    acAccount->setText(Translate(QStringLiteral("Account")));
    btnOK->setText(acDoLogon->text());
    btnBio->setText(acBio->text());
}

// The password box taking the focus before any password exists leads to the profile window, where one is set.
bool TFLogon::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edPassw && event->type() == QEvent::FocusIn && isVisible() && Cfg.HP.isEmpty()) {
        // After the focus change has finished: a modal window must not open in the middle of it.
        QTimer::singleShot(0, this, [this] {
            if (isVisible() && Cfg.HP.isEmpty())
                acAccountExecute();
        });
    }
    return QDialog::eventFilter(watched, event);
}

void TFLogon::acAccountExecute()
{
    FAccount->exec();
}

void TFLogon::acDoLogonExecute()
{
    if (Cfg.HP.isEmpty()) {
        acAccountExecute();
        return;
    }
    if (AutState != 0)
        return;
    const QString password = TrimControl(edPassw->text());
    if (password.isEmpty()) {
        ShowErrorMessage(this, Translate(QStringLiteral("EPasswordEmpty")));
        SelectFault(edPassw);
        return;
    }
    if (!PasswordMatches(password, Cfg.HP)) {
        ShowErrorMessage(this, Translate(QStringLiteral("EPasswordWrong")));
        SelectFault(edPassw);
        return;
    }
    RunShowingErrors(this, [this] { DoLogon(); });
}

void TFLogon::DoLogon()
{
    FMain->showWorkArea();
    // A store that cannot be opened stays closed (OpenDB leaves nothing half open), and the logon goes on all the
    // same: the commands that need the data stay off, and the Backups window can restore the files.
    QString openError;
    try {
        // After a lock whose save failed the store stayed open, holding changes the files lack.
        if (!m_dm.isOpen())
            m_dm.OpenDB();
    } catch (const std::exception &error) {
        openError = ErrorText(error);
    }
    CreateWorkWindows();
    FMain->loggedOn();
    close();
    if (!openError.isEmpty())
        ShowErrorMessage(FMain, openError);
}

void TFLogon::CreateWorkWindows()
{
    FMain->FolderID = !m_dm.isOpen() || m_dm.TFol.isEmpty() ? QString() : m_dm.TFolFolderID->asString();
    FMain->CreateWorkWindows();
}

// FormClose: no password stays in the hidden window; without a logon the start-up timer brings the window back.
void TFLogon::done(int result)
{
    QDialog::done(result);
    edPassw->clear();
    if (!FMain->workAreaShown())
        FMain->scheduleLogon();
}
