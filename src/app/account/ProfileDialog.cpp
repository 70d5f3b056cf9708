/*
 * Builds the owner's profile window once, then refills it from appConfig and the lock settings box
 * each time it is shown. OK trims every box and runs confirm inside runShowingErrors. A refusal
 * either leaves the window open with the faulty box selected, or accepts and applies the name,
 * e-mail, password and lock settings. The language combo works apart from OK: choosing an entry
 * loads and stores the language at once. done clears the password boxes, retranslates the logon
 * window and, before a logon, restarts the start-up cycle.
 */
#include "app/account/ProfileDialog.h"

#include "app/account/LogonWindow.h"
#include "app/lock/LockSettingsBox.h"
#include "app/main/MainWindow.h"
#include "app/shell/AppLanguage.h"
#include "app/shell/AppMessages.h"
#include "app/shell/WindowParts.h"
#include "cipher/SecretBytes.h"
#include "env/AppConfig.h"
#include "env/KError.h"
#include "env/TextFormat.h"
#include "env/Translation.h"
#include "store/OwnerAccess.h"
#include "store/Password.h"
#include "store/SettingsStore.h"
#include "store/StoreKeys.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSysInfo>
#include <QTimer>
#include <QVBoxLayout>

ProfileDialog *profileDialog = nullptr;

namespace {
// The same fixed client size as the logon window, so the two windows take the same space.
constexpr int kClientWidth = 350;
constexpr int kClientHeight = 550;
// Milliseconds, handed to setLogonInterval in done.
constexpr int kStartLogonAfterProfile = 2000;

// A line edit that hides what is typed, named from a UTF-16 literal; the caller places it in the
// layout.
QLineEdit *passwordBox(QWidget *parent, const char16_t *name)
{
    auto *box = new QLineEdit(parent);
    box->setObjectName(QString::fromUtf16(name));
    box->setEchoMode(QLineEdit::Password);
    return box;
}
}

ProfileDialog::ProfileDialog(RecordStore &store, SettingsStore &settings, QWidget *parent)
    : QDialog(parent)
    , m_store(store)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("profileDialog"));
    buildControls();
}

void ProfileDialog::buildControls()
{
    auto *layout = new QVBoxLayout(this);
    // Each call adds its label to the layout at once, so the order of the calls below is the
    // top-to-bottom order of the window.
    auto label = [this, layout](const char16_t *name) {
        auto *l = new QLabel(this);
        l->setObjectName(QString::fromUtf16(name));
        layout->addWidget(l);
        return l;
    };

    m_languageLabel = label(u"languageLabel");
    m_languageBox = new QComboBox(this);
    m_languageBox->setObjectName(QStringLiteral("languageBox"));
    // Index 0 stands for "en" and index 1 for "pt"; refreshOnShow and languageChanged both rely on
    // this order.
    m_languageBox->addItems({QStringLiteral("English"), QStringLiteral("Português")});
    layout->addWidget(m_languageBox);

    m_ownerLabel = label(u"ownerLabel");
    m_ownerEdit = new QLineEdit(this);
    m_ownerEdit->setObjectName(QStringLiteral("ownerEdit"));
    layout->addWidget(m_ownerEdit);

    m_emailLabel = label(u"emailLabel");
    m_emailEdit = new QLineEdit(this);
    m_emailEdit->setObjectName(QStringLiteral("emailEdit"));
    layout->addWidget(m_emailEdit);

    m_passwordLabel = label(u"passwordLabel");
    m_currentPasswordEdit = passwordBox(this, u"currentPasswordEdit");
    layout->addWidget(m_currentPasswordEdit);
    m_newPasswordLabel = label(u"newPasswordLabel");
    m_newPasswordEdit = passwordBox(this, u"newPasswordEdit");
    layout->addWidget(m_newPasswordEdit);
    m_repeatPasswordLabel = label(u"repeatPasswordLabel");
    m_repeatPasswordEdit = passwordBox(this, u"repeatPasswordEdit");
    layout->addWidget(m_repeatPasswordEdit);
    m_lossWarningLabel = label(u"lossWarningLabel");
    m_lossWarningLabel->setWordWrap(true);
    m_recoveryButton = new QPushButton(this);
    m_recoveryButton->setObjectName(QStringLiteral("recoveryButton"));
    layout->addWidget(m_recoveryButton);
    // The buddies let each label's mnemonic move the focus to its password box.
    m_passwordLabel->setBuddy(m_currentPasswordEdit);
    m_newPasswordLabel->setBuddy(m_newPasswordEdit);
    m_repeatPasswordLabel->setBuddy(m_repeatPasswordEdit);
    m_lockSettings = new LockSettingsBox(this);
    layout->addWidget(m_lockSettings);
    layout->addStretch(1);

    // The two buttons that the tab order and the connections below use come from makeCancelOkBar.
    layout->addLayout(makeCancelOkBar(this, m_cancelButton, m_okButton));

    m_infoLabel = new QLabel(this);
    m_infoLabel->setObjectName(QStringLiteral("infoLabel"));
    m_infoLabel->setAlignment(Qt::AlignCenter);
    m_infoLabel->setWordWrap(true);
    setPointSize(m_infoLabel, 9);
    layout->addWidget(m_infoLabel);

    setTabOrder(m_languageBox, m_ownerEdit);
    setTabOrder(m_ownerEdit, m_emailEdit);
    setTabOrder(m_emailEdit, m_currentPasswordEdit);
    setTabOrder(m_currentPasswordEdit, m_newPasswordEdit);
    setTabOrder(m_newPasswordEdit, m_repeatPasswordEdit);
    setTabOrder(m_repeatPasswordEdit, m_recoveryButton);
    // The lock settings box puts its own controls between the recovery button and Cancel in the
    // tab chain.
    m_lockSettings->setTabOrderBetween(m_recoveryButton, m_cancelButton);
    setTabOrder(m_cancelButton, m_okButton);
    setFixedSize(kClientWidth, kClientHeight);

    connect(m_okButton, &QPushButton::clicked, this, &ProfileDialog::okClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &ProfileDialog::cancelClicked);
    connect(m_recoveryButton, &QPushButton::clicked, this, &ProfileDialog::makeRecovery);
    // Reacting to every keystroke, the new-password boxes appear as soon as the current password
    // box holds text, and hide again when it is emptied.
    connect(m_currentPasswordEdit, &QLineEdit::textChanged, this, &ProfileDialog::showNewPasswordBoxes);
    // Only the user's choice switches the language, not the selection the window makes when it is shown.
    connect(m_languageBox, &QComboBox::activated, this, &ProfileDialog::languageChanged);
}

void ProfileDialog::showEvent(QShowEvent *event)
{
    refreshOnShow();
    QDialog::showEvent(event);
}

void ProfileDialog::refreshOnShow()
{
    setWindowTitle(translated(QStringLiteral("Settings")));
    // An unknown language id leaves the combo with no selection (-1); since only activated is
    // connected, this never changes the language by itself.
    if (appConfig.languageId == QLatin1String("en"))
        m_languageBox->setCurrentIndex(0);
    else if (appConfig.languageId == QLatin1String("pt"))
        m_languageBox->setCurrentIndex(1);
    else
        m_languageBox->setCurrentIndex(-1);
    m_ownerEdit->setText(appConfig.ownerName);
    m_emailEdit->setText(appConfig.email);
    m_lockSettings->load();
    // Boxes from an earlier showing are emptied before anything else reads them.
    for (QLineEdit *box : {m_currentPasswordEdit, m_newPasswordEdit, m_repeatPasswordEdit})
        box->clear();
    // On the first run there is no current password to type, so its label and box are hidden.
    const bool hasPassword = ownerHasPassword();
    m_passwordLabel->setVisible(hasPassword);
    m_currentPasswordEdit->setVisible(hasPassword);
    // A recovery code wraps the key of a protected store that is open.
    m_recoveryButton->setVisible(hasPassword && sessionKey() && isProtectedStore(appConfig.dbDir));
    // Called after the clearing: with a password set and the current box now empty, the
    // new-password boxes start hidden.
    showNewPasswordBoxes();
    raise();
    retranslate();
    m_ownerEdit->setFocus();
}

void ProfileDialog::retranslate()
{
    m_languageLabel->setText(translated(QStringLiteral("Language")));
    m_ownerLabel->setText(translated(QStringLiteral("OwnerName")));
    m_emailLabel->setText(translated(QStringLiteral("EMail")));
    m_passwordLabel->setText(translated(QStringLiteral("CurrentPassword")));
    m_newPasswordLabel->setText(translated(QStringLiteral("NewPassword")));
    m_repeatPasswordLabel->setText(translated(QStringLiteral("RepeatPassword")));
    m_currentPasswordEdit->setPlaceholderText(translated(QStringLiteral("Password")));
    m_lossWarningLabel->setText(translated(QStringLiteral("PasswordLossWarning")));
    m_recoveryButton->setText(translated(QStringLiteral("MakeRecoveryCode")));
    m_okButton->setText(translated(QStringLiteral("OK")));
    m_cancelButton->setText(translated(QStringLiteral("Cancel")));
    m_lockSettings->retranslate();
    // For example: the program info, a line break, then "(RunOn <system name>)" in the current
    // language.
    m_infoLabel->setText(programInfoText() + QLatin1Char('\n') + QLatin1Char('(') + translated(QStringLiteral("RunOn"))
                         + QLatin1Char(' ') + QSysInfo::prettyProductName() + QLatin1Char(')'));
}

// The new password is asked for once there is a current one to check it against, or at once on the first run.
void ProfileDialog::showNewPasswordBoxes()
{
    // With a password set and nothing typed in the current box, shown is false; on the first run
    // it is always true.
    const bool shown = !ownerHasPassword() || !m_currentPasswordEdit->text().isEmpty();
    if (!shown) {
        // Hiding empties the boxes too, so text typed before the current box was cleared cannot
        // reach confirm.
        m_newPasswordEdit->clear();
        m_repeatPasswordEdit->clear();
    }
    for (QWidget *part : {static_cast<QWidget *>(m_newPasswordLabel), static_cast<QWidget *>(m_newPasswordEdit),
                          static_cast<QWidget *>(m_repeatPasswordLabel), static_cast<QWidget *>(m_repeatPasswordEdit)})
        part->setVisible(shown);
}

void ProfileDialog::cancelClicked()
{
    reject();
}

void ProfileDialog::okClicked()
{
    // Reset so that a failure not tied to any box selects none.
    m_fault = nullptr;
    if (runShowingErrors(this, [this] { confirm(); }))
        accept();
    else if (m_fault)
        selectFault(m_fault);
}

// Every check comes before any change, so a refused confirmation leaves the profile and the password as they were.
// The password goes first among the changes: its key file is written only once its checks have passed, and the
// settings follow it.
void ProfileDialog::confirm()
{
    // The trimmed text is written back, so the boxes show exactly what the checks and changes
    // below use.
    for (QLineEdit *box : {m_ownerEdit, m_emailEdit, m_currentPasswordEdit, m_newPasswordEdit, m_repeatPasswordEdit})
        box->setText(trimControl(box->text()));

    const bool firstPassword = !ownerHasPassword();
    // A password change happens on the first run, or when the user typed the current password;
    // otherwise the existing password is kept.
    const bool passwordChange = firstPassword || !m_currentPasswordEdit->text().isEmpty();
    // The text says which check failed, and so which box is at fault.
    const auto blame = [this](const KError &error) {
        // Matching on the translated text means this works only while the password checks throw
        // with these same translated messages; any other message blames the new-password box.
        if (error.message() == translated(QStringLiteral("EPasswordWrong")))
            m_fault = m_currentPasswordEdit;
        else if (error.message() == translated(QStringLiteral("ERepeatPassword")))
            m_fault = m_repeatPasswordEdit;
        else
            m_fault = m_newPasswordEdit;
    };
    if (passwordChange) {
        try {
            // The new password is checked before the name and address, so its fault is the one
            // reported when both are wrong.
            checkNewPassword(m_newPasswordEdit->text(), m_repeatPasswordEdit->text());
        } catch (const KError &error) {
            blame(error);
            throw;
        }
    }
    if (m_ownerEdit->text().isEmpty()) {
        m_fault = m_ownerEdit;
        throw KError(translated(QStringLiteral("EOwnerEmpty")));
    }
    if (m_emailEdit->text().isEmpty()) {
        m_fault = m_emailEdit;
        throw KError(translated(QStringLiteral("EEMailEmpty")));
    }

    // Kept so that a failed password step or save can put the profile back as it was.
    const QString oldOwner = appConfig.ownerName;
    const QString oldEMail = appConfig.email;
    appConfig.ownerName = m_ownerEdit->text();
    appConfig.email = m_emailEdit->text();
    try {
        // On the first run setFirstPassword receives the store and the settings; the separate
        // settings save below is skipped in that case.
        if (firstPassword) {
            setFirstPassword(m_store, m_settings, m_newPasswordEdit->text(), m_repeatPasswordEdit->text());
        } else if (passwordChange) {
            try {
                changePassword(m_settings, m_currentPasswordEdit->text(), m_newPasswordEdit->text(),
                               m_repeatPasswordEdit->text());
            } catch (const KError &error) {
                blame(error);
                throw;
            }
        }
        // Reached with or without a password change, so a name or address edit alone is saved
        // here.
        if (!firstPassword)
            m_settings.save();
    } catch (const KError &) {
        // Only a KError restores the old name and address before it is passed on to
        // runShowingErrors.
        appConfig.ownerName = oldOwner;
        appConfig.email = oldEMail;
        throw;
    }
    // The lock settings are applied last, only once every earlier step has succeeded.
    m_lockSettings->apply();
}

void ProfileDialog::makeRecovery()
{
    QString code;
    // On failure the error has already been shown and no code exists to display.
    if (!runShowingErrors(this, [&code] { code = makeRecoveryCode(); }))
        return;
    QString text = translated(QStringLiteral("RecoveryCodeShown")) + QStringLiteral("\n\n") + code;
    showNotice(this, text);
    // Both copies of the code are wiped once the notice has been closed.
    wipeText(text);
    wipeText(code);
}

void ProfileDialog::languageChanged()
{
    // Index 1 gives "pt"; any other index, including -1, gives "en".
    const QString code = m_languageBox->currentIndex() == 1 ? QStringLiteral("pt") : QStringLiteral("en");
    // Choosing the language already in use skips the reload and the INI write, but the texts are
    // still refreshed.
    if (code != appConfig.languageId) {
        loadLanguage(code);
        appConfig.languageId = code;
        // The choice holds for this run even when the INI file cannot take it.
        appConfig.setIniKey(QStringLiteral("App"), QStringLiteral("LanguageID"), code);
    }
    retranslate();
}

// cleanUpOnClose: the logon window takes the current language; before a logon the start-up cycle goes on, now
// every 2 seconds.
void ProfileDialog::done(int result)
{
    // The base class hides the window first; the clearing below then happens on a hidden window.
    QDialog::done(result);
    // No password stays in a hidden window.
    for (QLineEdit *box : {m_currentPasswordEdit, m_newPasswordEdit, m_repeatPasswordEdit})
        box->clear();
    // Any language change made here appears on the logon window as well.
    logonWindow->retranslate();
    // Before a logon the profile window interrupts the start-up cycle, so it is rescheduled with
    // the profile interval.
    if (!mainWindow->loggedOn) {
        mainWindow->setLogonInterval(kStartLogonAfterProfile);
        mainWindow->scheduleLogon();
    }
}
