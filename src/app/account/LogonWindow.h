#pragma once

#include <QDialog>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class RecordStore;
class SettingsStore;

// Asks for the owner's password before any data is shown. Shown (not modally) by the main window's start-up
// timer; a matching password opens the record store and reveals the main window's working area. Closing it
// without a logon brings it back after the timer's interval.
class LogonWindow : public QDialog
{
    Q_OBJECT

public:
    LogonWindow(RecordStore &store, SettingsStore &settings, QWidget *parent = nullptr);

    // Sets every text in the current language; the profile window calls it when it closes.
    void retranslate();

    void done(int result) override;
    // The lock keeps the profile window closed while it waits for the password.
    void setProfileEnabled(bool enabled);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void refreshOnShow();
    void logOn();
    void createWorkWindows();
    void submitPassword();
    void openProfile();

    RecordStore &m_store;
    SettingsStore &m_settings;
    // The state of a biometric check; this platform has none, so it stays 0.
    quint32 m_authState = 0;

    QLabel *m_titleLabel = nullptr;
    QToolButton *m_settingsButton = nullptr;
    QLabel *m_passwordLabel = nullptr;
    QLineEdit *m_passwordEdit = nullptr;
    QPushButton *m_okButton = nullptr;
    QPushButton *m_biometricsButton = nullptr;
    QLabel *m_infoLabel = nullptr;

    QAction *m_logonAction = nullptr;
    QAction *m_biometricsAction = nullptr;
    QAction *m_profileAction = nullptr;
};

extern LogonWindow *logonWindow;
