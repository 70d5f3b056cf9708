#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class LockSettingsBox;
class QLineEdit;
class QPushButton;
class RecordStore;
class SettingsStore;

// The owner's profile: interface language, name, e-mail address, password and recovery code. Shown modally before a logon (to
// set the first password) and after it. Confirming changes nothing unless every check passes; the language is
// applied and written to the INI file as soon as it is chosen.
class ProfileDialog : public QDialog
{
    Q_OBJECT

public:
    ProfileDialog(RecordStore &store, SettingsStore &settings, QWidget *parent = nullptr);

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildControls();
    void refreshOnShow();
    void retranslate();
    void confirm();
    void showNewPasswordBoxes();
    void okClicked();
    void cancelClicked();
    void languageChanged();
    // Makes a recovery code and shows it, once.
    void makeRecovery();

    RecordStore &m_store;
    SettingsStore &m_settings;

    QLabel *m_languageLabel = nullptr;
    QComboBox *m_languageBox = nullptr;
    QLabel *m_ownerLabel = nullptr;
    QLineEdit *m_ownerEdit = nullptr;
    QLabel *m_emailLabel = nullptr;
    QLineEdit *m_emailEdit = nullptr;
    // The current password; while it is empty, a password that exists stays as it is.
    QLabel *m_passwordLabel = nullptr;
    QLineEdit *m_currentPasswordEdit = nullptr;
    // Shown as soon as the current password is typed, or at once when there is none yet.
    QLabel *m_newPasswordLabel = nullptr;
    QLineEdit *m_newPasswordEdit = nullptr;
    QLabel *m_repeatPasswordLabel = nullptr;
    QLineEdit *m_repeatPasswordEdit = nullptr;
    // Without the password or a recovery code the data is lost: the window says so.
    QLabel *m_lossWarningLabel = nullptr;
    QPushButton *m_recoveryButton = nullptr;
    LockSettingsBox *m_lockSettings = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_okButton = nullptr;
    QLabel *m_infoLabel = nullptr;

    // The box whose text the last refused confirmation was about.
    QLineEdit *m_fault = nullptr;
};

extern ProfileDialog *profileDialog;
