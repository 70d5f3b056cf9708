#pragma once

#include "sync/Merge.h"
#include "sync/SnapshotStore.h"
#include "sync/tethering/TetheringManager.h"
#include "sync/tethering/TetheringProfile.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class RecordStore;

// The fixed English texts of a failed exchange (never translated).
inline constexpr char16_t FailureSendingText[] = u"Failure sending data. Can't continue synchronization";
inline constexpr char16_t ReceivedNotCorrectText[] = u"Received data not correct.";
inline constexpr char16_t DataInNotFoundText[] = u"Data IN not found. Can't continue synchronization";
inline constexpr char16_t DataOutNotFoundText[] = u"Data OUT not found. Can't continue synchronization";

// The folders an exchange works in. appConfig's by default; a controller applies its own to appConfig while it works,
// so that two controllers can share one process (tests and benchmarks).
struct SyncFolders
{
    QString dbDir;
    QString inDir;
    QString dbInDir;
    QString outDir;

    static SyncFolders fromConfig();
};

// The translated message of a pairing with the device named deviceText that did not succeed.
QString pairingFailureMessage(const QString &deviceText, PairingFailure failure);

// One entry of the device list: another device known from discovery or pairing.
struct SyncDevice
{
    enum class Mark {
        More,   // nothing is paired: choosing the entry pairs with it
        None,   // another device is paired
        Detail, // this device is paired, its profile not connected (yet)
        Check,  // this device is paired and connected: the exchange can start
    };

    QString identifier; // the remote manager's identifier: pass it to pairWithDevice
    QString text;       // the other device's name
    Mark mark = Mark::More;

    bool operator==(const SyncDevice &) const = default;
};

// Discovery, pairing and the archive exchange of the synchronisation window, without any widget. Everything runs on
// the UI thread. The window (or kestrin-cli) drives it like this:
//   - setDeviceName / setSyncPassword from the settings values, and again whenever the user edits them (the
//     controller does not store them; the window writes appConfig.deviceName / appConfig.syncPassword itself);
//   - on showing: show missingSettingsMessages() (if any), then start(): it closes the record store (remembering
//     lastFolder()), clears the names and flags, enables the tethering components and discovers when allowed
//     (KError when the network cannot be used: show it);
//   - canDiscover() / canSync() are the enabling rules of the refresh and synchronise buttons;
//     re-evaluate them on stateChanged(); the buttons call discover() / startSync();
//   - devices() is the device list, devicesChanged() says when to rebuild it (then clear the selection unless
//     connectedProfileCount() > 0); tapping an entry calls pairWithDevice(entry.identifier);
//   - message(text) adds a line to the message list; failure(text) is an error to show in a message box;
//     busyChanged(on) runs the activity indicator;
//   - on closing: stop(): it disables the components, empties dbInDir, inDir and outDir (recursively), opens the
//     record store and makes lastFolder() its current folder again (the window then sets the main window's folder to
//     it).
class SyncController : public QObject
{
    Q_OBJECT

public:
    // `store` is the record store: closed while the controller runs, used for the archives of the exchange.
    explicit SyncController(RecordStore &store, QObject *parent = nullptr);
    ~SyncController() override;

    // The tethering components. Their discovery targets come from appConfig.syncPeers at construction; tests and
    // benchmarks adjust ports and limits here before start().
    TetheringManager &manager() { return m_manager; }
    TetheringProfile &profile() { return m_profile; }

    void setFolders(const SyncFolders &folders) { m_folders = folders; }
    const SyncFolders &folders() const { return m_folders; }
    // The one-shot delay of pairing-to-connection and of the processing of a received archive (1000 ms).
    void setTimerInterval(int ms);
    // How long a sent archive waits for the answer before the exchange is given up (60 s).
    void setAnswerTimeout(int ms);
    // Asked, with the question to show, when the merge of a received archive would delete most of this device's
    // lines; true goes ahead. Without it such a merge is refused (and logged): nothing is written.
    void setDeletionQuestion(std::function<bool(const QString &question)> ask) { m_askDeletion = std::move(ask); }

    QString deviceName() const { return m_deviceName; }
    // Trimmed of characters of code 32 or less; also becomes the text of the manager and the profile.
    void setDeviceName(const QString &name);
    QString syncPassword() const { return m_syncPassword; }
    // Trimmed; also becomes the manager's password.
    void setSyncPassword(const QString &password);
    // The translated texts of "EDevicename" and "EComPassword" for the values that are empty.
    QStringList missingSettingsMessages() const;

    void start();
    void stop();
    // Empties dbInDir, inDir and outDir, sub-folders and all.
    void cleanExchangeFolders();

    bool canDiscover() const;
    bool canSync() const;
    // Unpairs everything, clears the lists and starts a discovery (whatever the enabling rule says).
    void discover();
    // Packs the table files and sends them to the connected device under a new exchange name; that device answers
    // with its own archive under the same name, and both merge. False when nothing could be sent.
    bool startSync();
    // Pairs with a listed device, unless something runs or a device is paired already; the profile connects one
    // timer interval after the pairing succeeded.
    void pairWithDevice(const QString &identifier);

    QList<SyncDevice> devices() const { return m_devices; }
    int connectedProfileCount() const;
    bool isBusy() const { return m_busy; }

    bool isDiscovering() const { return m_isDiscovering; }
    bool isConnecting() const { return m_isConnecting; }
    bool isSending() const { return m_isSending; }
    bool isReceiving() const { return m_isReceiving; }
    QString waitingForBackupName() const { return m_waitingForBackupName; }
    QString lastReceivedBackupName() const { return m_lastReceivedBackupName; }
    QString lastFolder() const { return m_lastFolder; }

    // The index of the first entry of each list whose manager identifier equals `managerIdentifier`, or -1.
    int indexOfRemoteManager(const QString &managerIdentifier) const;
    int indexOfPairedManager(const QString &managerIdentifier) const;
    int indexOfRemoteProfile(const QString &managerIdentifier) const;
    int indexOfConnectedProfile(const QString &managerIdentifier) const;

Q_SIGNALS:
    void devicesChanged();
    // A flag or a name changed: the enabling rules may have changed.
    void stateChanged();
    void message(const QString &text);
    void failure(const QString &text);
    void busyChanged(bool busy);
    // A received archive was processed: merged (true) or not. Raised on both devices, once per exchange.
    void exchangeFinished(bool merged);
    // What the merge of a received archive changed on this device.
    void merged(const MergeReport &report);
    // The merge of a received archive would have deleted wouldDelete of this device's `of` lines and was refused.
    void mergeRefused(int wouldDelete, int of);
    // A pairing this device started did not succeed; a fresh discovery follows when the rules allow it.
    void pairingFailed(const QString &deviceText, PairingFailure failure);
    // This device's archive went out; the exchange waits for the other device's answer.
    void waitingForAnswer(const QString &deviceText);
    // The answer did not come in time: the exchange is given up and a fresh discovery follows.
    void noAnswer(const QString &deviceText);

private:
    void refreshDeviceList();
    void connectPairedProfile();
    bool sendBackup(QString &name);
    bool sendFile(const QString &path);
    void onPaired(const TetheringManagerInfo &manager, bool fromLocal);
    void onAcceptResource(const QString &description, bool &accept);
    void onResourceReceived(const TetheringResource &resource);
    void checkExchange();
    void answerTimedOut();
    // The paired device's name, or empty.
    QString partnerText() const;
    // Merges the received archive, unpacked in appConfig.dbInDir; false when its deletion guard refused it.
    bool mergeReceived(const QString &ownArchive);
    void applyIdentity();
    void setBusy(bool busy);
    void setFlag(bool &flag, bool value);
    void refreshUnlessBusy();

    RecordStore &m_store;
    LocalSnapshot m_local;
    PeerSnapshot m_peer;
    TetheringManager m_manager;
    TetheringProfile m_profile{&m_manager};
    QTimer m_timer1;
    QTimer m_timer2;
    QTimer m_answerTimer;
    SyncFolders m_folders;

    QString m_deviceName;
    QString m_syncPassword;
    QList<SyncDevice> m_devices;
    bool m_busy = false;

    QString m_waitingForBackupName;
    QString m_lastReceivedBackupName;
    QString m_startingName; // the name of the archive startSync is sending
    bool m_isReceiving = false;
    bool m_isSending = false;
    bool m_isDiscovering = false;
    bool m_isConnecting = false;
    QString m_lastFolder;
    std::function<bool(const QString &)> m_askDeletion;
};
