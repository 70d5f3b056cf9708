#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class LockSettingsBox;
class QLineEdit;
class QPushButton;
class QToolButton;

// The owner's profile: interface language, name, e-mail address and password. Shown modally before a logon (to
// set the first password) and after it. Confirming changes nothing unless every check passes; the language is
// applied and written to the INI file as soon as it is chosen.
class TFAccount : public QDialog
{
    Q_OBJECT

public:
    // Stands in the current-password box while the password is kept: its presence leaves the password unchanged.
    static const QString PasswordPlaceholder;

    explicit TFAccount(QWidget *parent = nullptr);

    QLabel *lblLanguage = nullptr;
    QComboBox *comboLanguage = nullptr;
    QLabel *lblOwner = nullptr;
    QLineEdit *edOwner = nullptr;
    QLabel *lblEMail = nullptr;
    QLineEdit *edEMail = nullptr;
    QLabel *lblPassword = nullptr;
    QToolButton *btnChangePassword = nullptr;
    QLineEdit *edPassword = nullptr;
    QLineEdit *edNewPassword1 = nullptr;
    QLineEdit *edNewPassword2 = nullptr;
    LockSettingsBox *LockSettings = nullptr;
    QPushButton *btnCancel = nullptr;
    QPushButton *btnOK = nullptr;
    QLabel *lblInfo = nullptr;

    void UpdateStrings();
    void btnOKClick();
    void btnCancelClick();
    void btnChangePasswordClick();
    void comboLanguageChange();

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildControls();
    void FormShow();
    void confirm();
};

extern TFAccount *FAccount;
