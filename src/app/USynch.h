#pragma once

#include <QDialog>

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QProgressBar;
class QToolButton;
class SynchController;
class TDM;

// The synchronisation window: names this device, takes the synchronisation password, lists the other devices,
// pairs with the one tapped and starts the exchange. A thin view over SynchController, which does the work. While
// the window is shown the record store is closed; hiding it empties the exchange folders and reopens the store on
// the folder that was current. Created once after the logon and shown modally (exec()).
class TFSynch : public QDialog
{
    Q_OBJECT

public:
    // Data of the device list's entries.
    enum DeviceRole { IdentifierRole = Qt::UserRole + 1, MarkRole };

    explicit TFSynch(TDM &store, QWidget *parent = nullptr);
    ~TFSynch() override;

public Q_SLOTS:
    // Back, Escape and the close button wait for a running send to end.
    void reject() override;

Q_SIGNALS:
    // The window closed and the record store is open again; `folderID` is its current folder (may be empty).
    void StoreReopened(const QString &folderID);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QToolButton *btnBack = nullptr;
    QLabel *lblTitle = nullptr;
    QLabel *lblDevice = nullptr;
    QLineEdit *edDevName = nullptr;
    QLineEdit *edDevPassword = nullptr;
    QToolButton *btnShowPassword = nullptr;
    QLabel *lblAvailableDev = nullptr;
    QToolButton *btnRefreshDev = nullptr;
    QListWidget *ListBox1 = nullptr;
    QToolButton *btnDoSynch = nullptr;
    QProgressBar *AniIndicator1 = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QAction *acDiscover = nullptr;
    QAction *acSynch = nullptr;

    // The enabling rules of acDiscover and acSynch; runs whenever the event loop is about to wait while shown.
    void ActionList1Update();
    // Pairs with the device of the entry (a click or Enter on it).
    void ListBox1ItemClick(QListWidgetItem *item);
    void AddMessage(const QString &text);

    void buildControls();
    QWidget *buildTitleBar();
    QWidget *buildDevicePanel();
    QWidget *buildOtherDevicesPanel();
    void connectController();
    void FormShow();
    void FormClose();
    void RefreshDeviceList();
    void edDevNameChangeTracking(const QString &text);
    void edDevPasswordChangeTracking(const QString &text);
    // Starts looking for devices when the name and password boxes have just both been filled.
    void discoverOnceComplete(bool wasComplete);
    void showPasswordInClear(bool clear);
    void acSynchExecute();

    SynchController *m_controller = nullptr;
    bool m_showing = false;
};

extern TFSynch *FSynch;
