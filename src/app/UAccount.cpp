/*
 * Runs the owner's profile dialog. Its widgets are built once. Each show reloads the language,
 * name, e-mail and lock settings from Cfg, clears the password boxes and shows only the password
 * boxes that apply. OK runs confirm() under RunShowingErrors, in three stages. First all checks
 * run, and a failed one marks the box at fault so that box can be selected. Then the new values
 * are written into Cfg and saved through the TdmSgr, and on a KError from the save they are rolled
 * back. Last, the lock settings are applied. Closing clears every password box, refreshes the
 * logon window's strings and, before a logon, starts the logon cycle again.
 */
#include "app/UAccount.h"

#include "app/AppLanguage.h"
#include "app/AppMessages.h"
#include "app/LockSettingsBox.h"
#include "app/ULogon.h"
#include "app/UMain.h"
#include "app/WindowParts.h"
#include "env/KError.h"
#include "env/TextFormat.h"
#include "env/Translation.h"
#include "env/UConfig.h"
#include "store/Password.h"
#include "store/UdmSgr.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSysInfo>
#include <QTimer>
#include <QVBoxLayout>

TFAccount *FAccount = nullptr;

namespace {
constexpr int kClientWidth = 350;
constexpr int kClientHeight = 550;
// Milliseconds, passed to the main window's logon interval when this dialog closes before a logon.
constexpr int kStartLogonAfterProfile = 2000;

QLineEdit *passwordBox(QWidget *parent, const char16_t *name)
{
    auto *box = new QLineEdit(parent);
    box->setObjectName(QString::fromUtf16(name));
    box->setEchoMode(QLineEdit::Password);
    return box;
}
}

TFAccount::TFAccount(TdmSgr &settings, QWidget *parent)
    : QDialog(parent)
    , m_dmSgr(settings)
{
    setObjectName(QStringLiteral("FAccount"));
    buildControls();
}

void TFAccount::buildControls()
{
    auto *layout = new QVBoxLayout(this);
    // Each label is added to the layout as soon as it is made, so it sits directly above the box
    // created next.
    auto label = [this, layout](const char16_t *name) {
        auto *l = new QLabel(this);
        l->setObjectName(QString::fromUtf16(name));
        layout->addWidget(l);
        return l;
    };

    lblLanguage = label(u"lblLanguage");
    comboLanguage = new QComboBox(this);
    comboLanguage->setObjectName(QStringLiteral("comboLanguage"));
    comboLanguage->addItems({QStringLiteral("English"), QStringLiteral("Português")});
    layout->addWidget(comboLanguage);

    lblOwner = label(u"lblOwner");
    edOwner = new QLineEdit(this);
    edOwner->setObjectName(QStringLiteral("edOwner"));
    layout->addWidget(edOwner);

    lblEMail = label(u"lblEMail");
    edEMail = new QLineEdit(this);
    edEMail->setObjectName(QStringLiteral("edEMail"));
    layout->addWidget(edEMail);

    lblPassword = label(u"lblPassword");
    edPassword = passwordBox(this, u"edPassword");
    layout->addWidget(edPassword);
    lblNewPassword1 = label(u"lblNewPassword1");
    edNewPassword1 = passwordBox(this, u"edNewPassword1");
    layout->addWidget(edNewPassword1);
    lblNewPassword2 = label(u"lblNewPassword2");
    edNewPassword2 = passwordBox(this, u"edNewPassword2");
    layout->addWidget(edNewPassword2);
    // The buddy links let a label's mnemonic move focus to its password box.
    lblPassword->setBuddy(edPassword);
    lblNewPassword1->setBuddy(edNewPassword1);
    lblNewPassword2->setBuddy(edNewPassword2);
    LockSettings = new LockSettingsBox(this);
    layout->addWidget(LockSettings);
    layout->addStretch(1);

    // MakeCancelOkBar fills btnCancel and btnOK, which the tab order and the connections below
    // rely on.
    layout->addLayout(MakeCancelOkBar(this, btnCancel, btnOK));

    lblInfo = new QLabel(this);
    lblInfo->setObjectName(QStringLiteral("lblInfo"));
    lblInfo->setAlignment(Qt::AlignCenter);
    lblInfo->setWordWrap(true);
    SetPointSize(lblInfo, 9);
    layout->addWidget(lblInfo);

    setTabOrder(comboLanguage, edOwner);
    setTabOrder(edOwner, edEMail);
    setTabOrder(edEMail, edPassword);
    setTabOrder(edPassword, edNewPassword1);
    setTabOrder(edNewPassword1, edNewPassword2);
    // The lock settings box puts its own controls into the tab chain between the last password box
    // and Cancel.
    LockSettings->setTabOrderBetween(edNewPassword2, btnCancel);
    setTabOrder(btnCancel, btnOK);
    setFixedSize(kClientWidth, kClientHeight);

    connect(btnOK, &QPushButton::clicked, this, &TFAccount::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TFAccount::btnCancelClick);
    connect(edPassword, &QLineEdit::textChanged, this, &TFAccount::showNewPasswordBoxes);
    // Only the user's choice switches the language, not the selection the window makes when it is shown.
    connect(comboLanguage, &QComboBox::activated, this, &TFAccount::comboLanguageChange);
}

void TFAccount::showEvent(QShowEvent *event)
{
    // The fields are filled before the base class shows the window, so its first paint already has
    // the loaded values.
    FormShow();
    QDialog::showEvent(event);
}

void TFAccount::FormShow()
{
    setWindowTitle(Translate(QStringLiteral("Settings")));
    // A language other than "en" or "pt" leaves the combo with no item selected (index -1).
    if (Cfg.LanguageID == QLatin1String("en"))
        comboLanguage->setCurrentIndex(0);
    else if (Cfg.LanguageID == QLatin1String("pt"))
        comboLanguage->setCurrentIndex(1);
    else
        comboLanguage->setCurrentIndex(-1);
    edOwner->setText(Cfg.OwnerName);
    edEMail->setText(Cfg.EMail);
    LockSettings->load();
    for (QLineEdit *box : {edPassword, edNewPassword1, edNewPassword2})
        box->clear();
    // Cfg.HP holds the password hash; empty means no password has been set yet, so there is no
    // current password to ask for.
    const bool hasPassword = !Cfg.HP.isEmpty();
    lblPassword->setVisible(hasPassword);
    edPassword->setVisible(hasPassword);
    // Runs after the boxes are cleared and the current-password box shown or hidden, so on a first
    // run the new-password boxes appear at once.
    showNewPasswordBoxes();
    raise();
    UpdateStrings();
    edOwner->setFocus();
}

void TFAccount::UpdateStrings()
{
    lblLanguage->setText(Translate(QStringLiteral("Language")));
    lblOwner->setText(Translate(QStringLiteral("OwnerName")));
    lblEMail->setText(Translate(QStringLiteral("EMail")));
    lblPassword->setText(Translate(QStringLiteral("CurrentPassword")));
    lblNewPassword1->setText(Translate(QStringLiteral("NewPassword")));
    lblNewPassword2->setText(Translate(QStringLiteral("RepeatPassword")));
    edPassword->setPlaceholderText(Translate(QStringLiteral("Password")));
    btnOK->setText(Translate(QStringLiteral("OK")));
    btnCancel->setText(Translate(QStringLiteral("Cancel")));
    LockSettings->UpdateStrings();
    lblInfo->setText(ProgramInfoText() + QLatin1Char('\n') + QLatin1Char('(') + Translate(QStringLiteral("RunOn"))
                     + QLatin1Char(' ') + QSysInfo::prettyProductName() + QLatin1Char(')'));
}

// The new password is asked for once there is a current one to check it against, or at once on the first run.
void TFAccount::showNewPasswordBoxes()
{
    // For example, with a password stored and the current-password box empty, the new boxes are
    // hidden and emptied, so no stale new password can reach confirm().
    const bool shown = Cfg.HP.isEmpty() || !edPassword->text().isEmpty();
    if (!shown) {
        edNewPassword1->clear();
        edNewPassword2->clear();
    }
    for (QWidget *part : {static_cast<QWidget *>(lblNewPassword1), static_cast<QWidget *>(edNewPassword1),
                          static_cast<QWidget *>(lblNewPassword2), static_cast<QWidget *>(edNewPassword2)})
        part->setVisible(shown);
}

void TFAccount::btnCancelClick()
{
    reject();
}

void TFAccount::btnOKClick()
{
    // Reset first so that a failure not tied to one box, such as the save, selects nothing.
    m_fault = nullptr;
    if (RunShowingErrors(this, [this] { confirm(); }))
        accept();
    else if (m_fault)
        SelectFault(m_fault);
}

// Every check comes before any change, so a refused confirmation leaves the profile, the password hash in
// memory included, as it was.
void TFAccount::confirm()
{
    // The trimmed text is written back, so the boxes show exactly what is checked and stored.
    for (QLineEdit *box : {edOwner, edEMail, edPassword, edNewPassword1, edNewPassword2})
        box->setText(TrimControl(box->text()));

    // Starting from the current hash keeps the password unchanged when no current password is
    // typed.
    QString newHash = Cfg.HP;
    // The same condition under which showNewPasswordBoxes shows the new-password boxes.
    if (Cfg.HP.isEmpty() || !edPassword->text().isEmpty()) {
        try {
            newHash = NewPasswordHash(Cfg.HP, edPassword->text(), edNewPassword1->text(), edNewPassword2->text());
        } catch (const KError &error) {
            // The text says which check failed, and so which box is at fault.
            if (error.message() == Translate(QStringLiteral("EPasswordWrong")))
                m_fault = edPassword;
            else if (error.message() == Translate(QStringLiteral("ERepeatPassword")))
                m_fault = edNewPassword2;
            else
                m_fault = edNewPassword1;
            // Rethrown so that RunShowingErrors shows the message and btnOKClick selects m_fault.
            throw;
        }
    }
    // The password is checked first, so its error takes precedence over an empty name or e-mail.
    if (edOwner->text().isEmpty()) {
        m_fault = edOwner;
        throw KError(Translate(QStringLiteral("EOwnerEmpty")));
    }
    if (edEMail->text().isEmpty()) {
        m_fault = edEMail;
        throw KError(Translate(QStringLiteral("EEMailEmpty")));
    }

    // The old values are kept so a failed save can restore Cfg to how it was before this
    // confirmation.
    const QString oldHash = Cfg.HP;
    const QString oldOwner = Cfg.OwnerName;
    const QString oldEMail = Cfg.EMail;
    Cfg.HP = newHash;
    Cfg.OwnerName = edOwner->text();
    Cfg.EMail = edEMail->text();
    try {
        // A KError here puts the three values back before it propagates; the lock settings are not
        // touched until the save has succeeded.
        m_dmSgr.SaveInfo();
    } catch (const KError &) {
        Cfg.HP = oldHash;
        Cfg.OwnerName = oldOwner;
        Cfg.EMail = oldEMail;
        throw;
    }
    LockSettings->apply();
}

void TFAccount::comboLanguageChange()
{
    // Index 1 gives "pt"; index 0, or no selection at -1, gives "en".
    const QString code = comboLanguage->currentIndex() == 1 ? QStringLiteral("pt") : QStringLiteral("en");
    // Picking the language already in use reloads nothing and writes nothing to the INI file.
    if (code != Cfg.LanguageID) {
        LoadLanguage(code);
        Cfg.LanguageID = code;
        // The choice holds for this run even when the INI file cannot take it.
        Cfg.TrySetIniKey(QStringLiteral("App"), QStringLiteral("LanguageID"), code);
    }
    UpdateStrings();
}

// FormClose: the logon window takes the current language; before a logon the start-up cycle goes on, now
// every 2 seconds.
void TFAccount::done(int result)
{
    // The base class hides the window and sets the result first; the clean-up below runs for OK,
    // Cancel and Escape alike.
    QDialog::done(result);
    // No password stays in a hidden window.
    for (QLineEdit *box : {edPassword, edNewPassword1, edNewPassword2})
        box->clear();
    FLogon->UpdateStrings();
    // Only before a logon does closing the profile restart the logon cycle, here with a 2000 ms
    // interval.
    if (!FMain->IsLogged) {
        FMain->setLogonInterval(kStartLogonAfterProfile);
        FMain->scheduleLogon();
    }
}
