#pragma once

#include "sync/Merge.h"
#include "sync/SnapshotStore.h"
#include "sync/tethering/TetheringManager.h"
#include "sync/tethering/TetheringProfile.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class TDM;

// The fixed English texts of a failed exchange (never translated).
inline constexpr char16_t FailureSendingText[] = u"Failure sending data. Can't continue synchronization";
inline constexpr char16_t ReceivedNotCorrectText[] = u"Received data not correct.";
inline constexpr char16_t DataInNotFoundText[] = u"Data IN not found. Can't continue synchronization";
inline constexpr char16_t DataOutNotFoundText[] = u"Data OUT not found. Can't continue synchronization";

// The folders an exchange works in. Cfg's by default; a controller applies its own to Cfg while it works, so that
// two controllers can share one process (tests and benchmarks).
struct SynchFolders
{
    QString DBDir;
    QString InDir;
    QString DBInDir;
    QString OutDir;

    static SynchFolders fromCfg();
};

// The translated message of a pairing with the device named deviceText that did not succeed.
QString PairingFailureMessage(const QString &deviceText, PairingFailure failure);

// One entry of the device list: another device known from discovery or pairing.
struct SynchDevice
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

    bool operator==(const SynchDevice &) const = default;
};

// Discovery, pairing and the archive exchange of the synchronisation window, without any widget. Everything runs on
// the UI thread. The window (or kestrin-cli) drives it like this:
//   - setDeviceName / setSyncPassword from the settings values, and again whenever the user edits them (the
//     controller does not store them; the window writes Cfg.DeviceName / Cfg.ComPassword itself);
//   - on showing: show missingSettingsMessages() (if any), then start(): it closes the record store (remembering
//     lastFolder()), clears the names and flags, enables the tethering components and discovers when allowed
//     (KError when the network cannot be used: show it);
//   - acDiscoverEnabled() / acSynchEnabled() are the enabling rules of the refresh and synchronise buttons;
//     re-evaluate them on stateChanged(); the buttons call acDiscoverExecute() / acSynchExecute();
//   - devices() is the device list, devicesChanged() says when to rebuild it (then clear the selection unless
//     connectedProfileCount() > 0); tapping an entry calls pairWithDevice(entry.identifier);
//   - message(text) adds a line to the message list; failure(text) is an error to show in a message box;
//     busyChanged(on) runs the activity indicator;
//   - on closing: stop(): it disables the components, empties DBInDir, InDir and OutDir (recursively), opens the record store and
//     makes lastFolder() its current folder again (the window then sets the main window's folder to it).
class SynchController : public QObject
{
    Q_OBJECT

public:
    // `store` is the record store: closed while the controller runs, used for the archives of the exchange.
    explicit SynchController(TDM &store, QObject *parent = nullptr);
    ~SynchController() override;

    // The tethering components. Their discovery targets come from Cfg.SyncPeers at construction; tests and
    // benchmarks adjust ports and limits here before start().
    TetheringManager &manager() { return m_manager; }
    TetheringProfile &profile() { return m_profile; }

    void setFolders(const SynchFolders &folders) { m_folders = folders; }
    const SynchFolders &folders() const { return m_folders; }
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
    // Empties DBInDir, InDir and OutDir, sub-folders and all.
    void cleanExchangeFolders();

    bool acDiscoverEnabled() const;
    bool acSynchEnabled() const;
    // Unpairs everything, clears the lists and starts a discovery (whatever the enabling rule says).
    void acDiscoverExecute();
    // Packs the table files and sends them to the connected device under a new exchange name; that device answers
    // with its own archive under the same name, and both merge. False when nothing could be sent.
    bool acSynchExecute();
    // Pairs with a listed device, unless something runs or a device is paired already; the profile connects one
    // timer interval after the pairing succeeded.
    void pairWithDevice(const QString &identifier);

    QList<SynchDevice> devices() const { return m_devices; }
    int connectedProfileCount() const;
    bool isBusy() const { return m_busy; }

    bool isDiscovering() const { return m_isDiscovering; }
    bool isConnecting() const { return m_isConnecting; }
    bool isSending() const { return m_isSending; }
    bool isReceiving() const { return m_isReceiving; }
    QString waitingForBKName() const { return m_waitingForBKName; }
    QString lastReceivedBKName() const { return m_lastReceivedBKName; }
    QString lastFolder() const { return m_lastFolder; }

    // The index of the first entry of each list whose manager identifier equals `managerIdentifier`, or -1.
    int IndexOfRemoteManager(const QString &managerIdentifier) const;
    int IndexOfPairedManager(const QString &managerIdentifier) const;
    int IndexOfRemoteProfile(const QString &managerIdentifier) const;
    int IndexOfConnectedProfile(const QString &managerIdentifier) const;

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
    void RefreshDeviceList();
    void ConnectPairedProfile();
    bool SendBackup(QString &name);
    bool SendFile(const QString &path);
    void onPaired(const TetheringManagerInfo &manager, bool fromLocal);
    void onAcceptResource(const QString &description, bool &accept);
    void onResourceReceived(const TetheringResource &resource);
    void Timer2Timer();
    void answerTimedOut();
    // The paired device's name, or empty.
    QString partnerText() const;
    // Merges the received archive, unpacked in Cfg.DBInDir; false when its deletion guard refused it.
    bool MergeReceived(const QString &ownArchive);
    void applyIdentity();
    void setBusy(bool busy);
    void setFlag(bool &flag, bool value);
    void refreshUnlessBusy();

    TDM &m_store;
    TdmL m_local;
    TdmR m_peer;
    TetheringManager m_manager;
    TetheringProfile m_profile{&m_manager};
    QTimer m_timer1;
    QTimer m_timer2;
    QTimer m_answerTimer;
    SynchFolders m_folders;

    QString m_deviceName;
    QString m_syncPassword;
    QList<SynchDevice> m_devices;
    bool m_busy = false;

    QString m_waitingForBKName;
    QString m_lastReceivedBKName;
    QString m_startingName; // the name of the archive acSynchExecute is sending
    bool m_isReceiving = false;
    bool m_isSending = false;
    bool m_isDiscovering = false;
    bool m_isConnecting = false;
    QString m_lastFolder;
    std::function<bool(const QString &)> m_askDeletion;
};
