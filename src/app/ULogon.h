#pragma once

#include <QDialog>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TDM;

// Asks for the owner's password before any data is shown. Shown (not modally) by the main window's start-up
// timer; a matching password opens the record store and reveals the main window's working area. Closing it
// without a logon brings it back after the timer's interval.
class TFLogon : public QDialog
{
    Q_OBJECT

public:
    explicit TFLogon(TDM &dm, QWidget *parent = nullptr);

    // Sets every text in the current language; the profile window calls it when it closes.
    void UpdateStrings();

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The lock keeps the profile window closed while it waits for the password.
    friend class SessionLock;

    void buildControls();
    void FormShow();
    void DoLogon();
    void CreateWorkWindows();
    void acDoLogonExecute();
    void acAccountExecute();

    TDM &m_dm;
    // The state of a biometric check; this platform has none, so it stays 0.
    quint32 AutState = 0;

    QLabel *Label1 = nullptr;
    QToolButton *btnSettings = nullptr;
    QLabel *lblPIN = nullptr;
    QLineEdit *edPassw = nullptr;
    QPushButton *btnOK = nullptr;
    QPushButton *btnBio = nullptr;
    QLabel *lblInfo = nullptr;

    QAction *acDoLogon = nullptr;
    QAction *acBio = nullptr;
    QAction *acAccount = nullptr;
};

extern TFLogon *FLogon;
