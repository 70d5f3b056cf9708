#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class LockSettingsBox;
class QLineEdit;
class QPushButton;
class TdmSgr;

// The owner's profile: interface language, name, e-mail address and password. Shown modally before a logon (to
// set the first password) and after it. Confirming changes nothing unless every check passes; the language is
// applied and written to the INI file as soon as it is chosen.
class TFAccount : public QDialog
{
    Q_OBJECT

public:
    explicit TFAccount(TdmSgr &settings, QWidget *parent = nullptr);

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildControls();
    void FormShow();
    void UpdateStrings();
    void confirm();
    void showNewPasswordBoxes();
    void btnOKClick();
    void btnCancelClick();
    void comboLanguageChange();

    TdmSgr &m_dmSgr;

    QLabel *lblLanguage = nullptr;
    QComboBox *comboLanguage = nullptr;
    QLabel *lblOwner = nullptr;
    QLineEdit *edOwner = nullptr;
    QLabel *lblEMail = nullptr;
    QLineEdit *edEMail = nullptr;
    // The current password; while it is empty, a password that exists stays as it is.
    QLabel *lblPassword = nullptr;
    QLineEdit *edPassword = nullptr;
    // Shown as soon as the current password is typed, or at once when there is none yet.
    QLabel *lblNewPassword1 = nullptr;
    QLineEdit *edNewPassword1 = nullptr;
    QLabel *lblNewPassword2 = nullptr;
    QLineEdit *edNewPassword2 = nullptr;
    LockSettingsBox *LockSettings = nullptr;
    QPushButton *btnCancel = nullptr;
    QPushButton *btnOK = nullptr;
    QLabel *lblInfo = nullptr;

    // The box whose text the last refused confirmation was about.
    QLineEdit *m_fault = nullptr;
};

extern TFAccount *FAccount;
