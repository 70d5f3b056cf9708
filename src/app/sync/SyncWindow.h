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
class SyncController;
class RecordStore;

// The synchronisation window: names this device, takes the synchronisation password, lists the other devices,
// pairs with the one tapped and starts the exchange. A thin view over SyncController, which does the work. While
// the window is shown the record store is closed; hiding it empties the exchange folders and reopens the store on
// the folder that was current. Created once after the logon and shown modally (exec()).
class SyncWindow : public QDialog
{
    Q_OBJECT

public:
    // Data of the device list's entries.
    enum DeviceRole { IdentifierRole = Qt::UserRole + 1, MarkRole };

    explicit SyncWindow(RecordStore &store, QWidget *parent = nullptr);
    ~SyncWindow() override;

public Q_SLOTS:
    // Back, Escape and the close button wait for a running send to end.
    void reject() override;

Q_SIGNALS:
    // The window closed and the record store is open again; `folderID` is its current folder (may be empty).
    void storeReopened(const QString &folderID);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QToolButton *m_backButton = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_deviceLabel = nullptr;
    QLineEdit *m_deviceNameEdit = nullptr;
    QLineEdit *m_syncPasswordEdit = nullptr;
    QToolButton *m_showPasswordButton = nullptr;
    QLabel *m_otherDevicesLabel = nullptr;
    QToolButton *m_refreshButton = nullptr;
    QListWidget *m_deviceList = nullptr;
    QToolButton *m_syncButton = nullptr;
    QProgressBar *m_busyIndicator = nullptr;
    QPlainTextEdit *m_messageLog = nullptr;
    QAction *m_discoverAction = nullptr;
    QAction *m_syncAction = nullptr;

    // The enabling rules of m_discoverAction and m_syncAction; runs whenever the event loop is about to wait while
    // shown.
    void updateActions();
    // Pairs with the device of the entry (a click or Enter on it).
    void deviceClicked(QListWidgetItem *item);
    void addMessage(const QString &text);

    void buildControls();
    QWidget *buildTitleBar();
    QWidget *buildDevicePanel();
    QWidget *buildOtherDevicesPanel();
    void connectController();
    void refreshOnShow();
    void cleanUpOnClose();
    void refreshDeviceList();
    void deviceNameEdited(const QString &text);
    void syncPasswordEdited(const QString &text);
    // Starts looking for devices when the name and password boxes have just both been filled.
    void discoverOnceComplete(bool wasComplete);
    void showPasswordInClear(bool clear);
    void startSync();

    SyncController *m_controller = nullptr;
    bool m_showing = false;
};

extern SyncWindow *syncWindow;
