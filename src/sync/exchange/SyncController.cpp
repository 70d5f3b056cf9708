#include "sync/exchange/SyncController.h"

#include "env/AppConfig.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/TextFormat.h"
#include "env/Translation.h"
#include "store/RecordStore.h"
#include "sync/MergeExchange.h"
#include "sync/tethering/DiscoveryTargets.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>

namespace {

constexpr int DefaultTimerIntervalMs = 1000;
// How long a sent archive waits for the other device's answer: its send, its merge and its own send back.
constexpr int DefaultAnswerTimeoutMs = 60000;
constexpr qint64 ReceiveChunkSize = 1048576;

// Makes a controller's folders appConfig's while it works and puts the previous ones back afterwards. Scopes nest: a
// send runs a local event loop in which another controller of the same process may work.
class FolderScope
{
public:
    explicit FolderScope(const SyncFolders &folders)
        : m_saved(SyncFolders::fromConfig())
    {
        apply(folders);
    }
    ~FolderScope() { apply(m_saved); }
    FolderScope(const FolderScope &) = delete;
    FolderScope &operator=(const FolderScope &) = delete;

private:
    static void apply(const SyncFolders &folders)
    {
        appConfig.dbDir = folders.dbDir;
        appConfig.inDir = folders.inDir;
        appConfig.dbInDir = folders.dbInDir;
        appConfig.outDir = folders.outDir;
    }

    SyncFolders m_saved;
};

QString fixedText(const char16_t *text)
{
    return QString::fromUtf16(text);
}

template<typename List>
int indexOfManager(const List &list, const QString &managerIdentifier)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).managerIdentifier == managerIdentifier)
            return int(i);
    }
    return -1;
}

} // namespace

QString pairingFailureMessage(const QString &deviceText, PairingFailure failure)
{
    switch (failure) {
    case PairingFailure::NoAnswer:
        return translated(QStringLiteral("EPairNoAnswer")).arg(deviceText);
    case PairingFailure::KeyRefused:
        return translated(QStringLiteral("EPairPassword")).arg(deviceText);
    case PairingFailure::Refused:
        break;
    }
    return translated(QStringLiteral("EPairRefused")).arg(deviceText);
}

SyncFolders SyncFolders::fromConfig()
{
    return {appConfig.dbDir, appConfig.inDir, appConfig.dbInDir, appConfig.outDir};
}

SyncController::SyncController(RecordStore &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_folders(SyncFolders::fromConfig())
{
    m_manager.setDiscoveryTargets(DiscoveryTargets::parseHostList(appConfig.syncPeers));
    m_profile.setActionNames({QStringLiteral("LocalNextTab"), QStringLiteral("LocalPreviousTab")});
    for (QTimer *timer : {&m_timer1, &m_timer2}) {
        timer->setSingleShot(true);
        timer->setInterval(DefaultTimerIntervalMs);
    }
    connect(&m_timer1, &QTimer::timeout, this, [this] {
        m_timer1.stop();
        connectPairedProfile();
    });
    connect(&m_timer2, &QTimer::timeout, this, &SyncController::checkExchange);
    m_answerTimer.setSingleShot(true);
    m_answerTimer.setInterval(DefaultAnswerTimeoutMs);
    connect(&m_answerTimer, &QTimer::timeout, this, &SyncController::answerTimedOut);

    connect(&m_manager, &TetheringManager::endManagersDiscovery, this, [this] {
        setFlag(m_isDiscovering, false);
        refreshDeviceList();
    });
    connect(&m_manager, &TetheringManager::newManager, this, &SyncController::refreshUnlessBusy);
    connect(&m_manager, &TetheringManager::remoteManagerShutdown, this, &SyncController::refreshUnlessBusy);
    connect(&m_manager, &TetheringManager::managerUnpaired, this, &SyncController::refreshDeviceList);
    connect(&m_manager, &TetheringManager::requestManagerPassword, this,
            [this](const QString &, QString &password) { password = m_syncPassword; });
    connect(&m_manager, &TetheringManager::pairedFromLocal, this,
            [this](const TetheringManagerInfo &manager) { onPaired(manager, true); });
    connect(&m_manager, &TetheringManager::pairedToRemote, this,
            [this](const TetheringManagerInfo &manager) { onPaired(manager, false); });
    connect(&m_manager, &TetheringManager::pairingFailed, this,
            [this](const TetheringManagerInfo &manager, PairingFailure failure, const QString &reason) {
                appConfig.addToLog(QStringLiteral("Pairing with \"%1\" failed: %2").arg(manager.managerText, reason));
                setFlag(m_isConnecting, false);
                Q_EMIT pairingFailed(manager.managerText, failure);
                // A device that stopped answering drops out of the list; one that answers comes back at once.
                if (canDiscover())
                    discover();
            });

    // A connection this device asked for, or one the other device asked for: either way pairing is over.
    const auto connected = [this] {
        setFlag(m_isConnecting, false);
        refreshDeviceList();
    };
    connect(&m_profile, &TetheringProfile::afterConnectProfile, this, connected);
    connect(&m_profile, &TetheringProfile::connectedFromRemote, this, connected);
    connect(&m_profile, &TetheringProfile::profileDisconnected, this, connected);
    connect(&m_profile, &TetheringProfile::acceptResource, this,
            [this](const TetheringProfileInfo &, const QString &description, qint64, bool &accept) {
                onAcceptResource(description, accept);
            });
    connect(&m_profile, &TetheringProfile::resourceReceived, this,
            [this](const TetheringProfileInfo &, const TetheringResource &resource) { onResourceReceived(resource); });
}

SyncController::~SyncController() = default;

void SyncController::setTimerInterval(int ms)
{
    m_timer1.setInterval(ms);
    m_timer2.setInterval(ms);
}

void SyncController::setDeviceName(const QString &name)
{
    m_deviceName = trimControl(name);
    applyIdentity();
    Q_EMIT stateChanged();
}

void SyncController::setSyncPassword(const QString &password)
{
    m_syncPassword = trimControl(password);
    applyIdentity();
    Q_EMIT stateChanged();
}

void SyncController::applyIdentity()
{
    m_profile.setText(m_deviceName);
    m_manager.setText(m_deviceName);
    m_manager.setPassword(m_syncPassword);
}

QStringList SyncController::missingSettingsMessages() const
{
    QStringList messages;
    if (m_deviceName.isEmpty())
        messages << translated(QStringLiteral("EDevicename"));
    if (m_syncPassword.isEmpty())
        messages << translated(QStringLiteral("EComPassword"));
    return messages;
}

void SyncController::start()
{
    applyIdentity();
    m_waitingForBackupName.clear();
    m_lastReceivedBackupName.clear();
    m_isReceiving = m_isSending = m_isDiscovering = m_isConnecting = false;
    setBusy(false);
    {
        const FolderScope scope(m_folders);
        m_lastFolder.clear();
        if (m_store.isOpen()) {
            m_lastFolder = m_store.folderNameField->asString();
            m_store.close();
        }
    }
    m_manager.setEnabled(true);
    m_profile.setEnabled(true);
    Q_EMIT stateChanged();
    if (canDiscover())
        discover();
}

void SyncController::setAnswerTimeout(int ms)
{
    m_answerTimer.setInterval(ms);
}

void SyncController::stop()
{
    m_timer1.stop();
    m_timer2.stop();
    m_answerTimer.stop();
    m_profile.setEnabled(false);
    m_manager.setEnabled(false);
    // After disabling: its unpair events refresh the list from the managers still known.
    m_devices.clear();
    Q_EMIT devicesChanged();
    cleanExchangeFolders();
    const FolderScope scope(m_folders);
    m_store.open();
    if (!m_lastFolder.isEmpty())
        m_store.folderSet.findKey({m_lastFolder});
    appConfig.addToLog(QStringLiteral("Closing Synch"));
}

void SyncController::cleanExchangeFolders()
{
    const FolderScope scope(m_folders);
    // Recursively: nothing a peer's archive held may outlive the exchange. The folders themselves stay, also the one
    // inside another.
    const QStringList folders{appConfig.dbInDir, appConfig.inDir, appConfig.outDir};
    for (const QString &folder : folders)
        emptyFolder(folder, folders);
}

bool SyncController::canDiscover() const
{
    return !m_deviceName.isEmpty() && !m_syncPassword.isEmpty() && m_manager.isEnabled() && !m_isDiscovering
           && !m_isSending && !m_isReceiving && !m_isConnecting && m_waitingForBackupName.isEmpty();
}

bool SyncController::canSync() const
{
    // One exchange at a time: from the send until the answer was merged, failed or timed out.
    return !m_deviceName.isEmpty() && !m_syncPassword.isEmpty() && m_profile.connectedProfiles().size() == 1
           && !m_isDiscovering && !m_isSending && !m_isReceiving && !m_isConnecting && !m_busy
           && m_waitingForBackupName.isEmpty();
}

void SyncController::discover()
{
    if (m_isDiscovering)
        return;
    setFlag(m_isDiscovering, true);
    m_manager.clearPairedManagers();
    m_profile.clearConnectedProfiles();
    m_manager.clearRemoteProfiles();
    m_manager.clearRemoteManagers();
    applyIdentity();
    // Refused only by a disabled manager, which would never end the discovery.
    if (!m_manager.discoverManagers()) {
        setFlag(m_isDiscovering, false);
        refreshDeviceList();
    }
}

void SyncController::pairWithDevice(const QString &identifier)
{
    if (m_isReceiving || m_isSending || m_isDiscovering)
        return;
    applyIdentity();
    if (!m_manager.pairedManagers().isEmpty())
        return;
    setFlag(m_isConnecting, true);
    const int index = indexOfRemoteManager(identifier);
    if (index < 0) {
        setFlag(m_isConnecting, false);
        return;
    }
    m_manager.pairManager(m_manager.remoteManagers().at(index));
}

void SyncController::onPaired(const TetheringManagerInfo &manager, bool fromLocal)
{
    if (indexOfRemoteManager(manager.managerIdentifier) < 0)
        m_manager.addRemoteManager(manager);
    // One partner at a time: a second pairing, from whichever side, is undone at once.
    if (m_manager.pairedManagers().size() > 1)
        m_manager.unpairManager(manager);
    refreshDeviceList();
    // The side that paired connects the profiles, a moment later so that the pairing has settled.
    if (fromLocal)
        m_timer1.start();
}

void SyncController::connectPairedProfile()
{
    const QList<TetheringManagerInfo> paired = m_manager.pairedManagers();
    if (paired.size() != 1 || !m_profile.connectedProfiles().isEmpty())
        return;
    const int index = indexOfRemoteProfile(paired.first().managerIdentifier);
    if (index >= 0)
        m_profile.connectProfile(m_manager.remoteProfiles().at(index));
    refreshDeviceList();
}

void SyncController::refreshDeviceList()
{
    const bool anyPaired = !m_manager.pairedManagers().isEmpty();
    m_devices.clear();
    for (const TetheringManagerInfo &manager : m_manager.remoteManagers()) {
        SyncDevice device{manager.managerIdentifier, manager.managerText, SyncDevice::Mark::More};
        if (anyPaired) {
            if (indexOfPairedManager(manager.managerIdentifier) < 0)
                device.mark = SyncDevice::Mark::None;
            else if (indexOfConnectedProfile(manager.managerIdentifier) < 0)
                device.mark = SyncDevice::Mark::Detail;
            else
                device.mark = SyncDevice::Mark::Check;
        }
        m_devices << device;
    }
    Q_EMIT devicesChanged();
    Q_EMIT stateChanged();
}

void SyncController::refreshUnlessBusy()
{
    if (!m_isReceiving && !m_isSending && !m_isDiscovering)
        refreshDeviceList();
}

int SyncController::connectedProfileCount() const
{
    return int(m_profile.connectedProfiles().size());
}

int SyncController::indexOfRemoteManager(const QString &managerIdentifier) const
{
    return indexOfManager(m_manager.remoteManagers(), managerIdentifier);
}

int SyncController::indexOfPairedManager(const QString &managerIdentifier) const
{
    return indexOfManager(m_manager.pairedManagers(), managerIdentifier);
}

int SyncController::indexOfRemoteProfile(const QString &managerIdentifier) const
{
    return indexOfManager(m_manager.remoteProfiles(), managerIdentifier);
}

int SyncController::indexOfConnectedProfile(const QString &managerIdentifier) const
{
    return indexOfManager(m_profile.connectedProfiles(), managerIdentifier);
}

bool SyncController::startSync()
{
    setBusy(true);
    // Drawn here rather than in sendBackup so that the answer is known while the send still runs (see
    // onAcceptResource).
    QString name = newExchangeName();
    m_startingName = name;
    bool sent = false;
    try {
        sent = sendBackup(name);
    } catch (const KError &error) {
        Q_EMIT failure(error.message());
    }
    m_startingName.clear();
    if (sent) {
        m_waitingForBackupName = name;
        // An answer accepted while the send was finishing stays; any older name goes.
        if (!m_isReceiving) {
            m_lastReceivedBackupName.clear();
            m_answerTimer.start();
            Q_EMIT waitingForAnswer(partnerText());
        }
        Q_EMIT stateChanged();
    } else if (!m_isReceiving) {
        setBusy(false);
    }
    return sent;
}

bool SyncController::sendBackup(QString &name)
{
    if (m_manager.pairedManagers().size() != 1 || m_profile.connectedProfiles().size() != 1 || m_isSending)
        return false;
    setFlag(m_isSending, true);
    const auto reset = qScopeGuard([this] { setFlag(m_isSending, false); });
    if (name.isEmpty())
        name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const FolderScope scope(m_folders);
    const QString path = m_store.createBackup(appConfig.outDir, name, false);
    return sendFile(path);
}

bool SyncController::sendFile(const QString &path)
{
    const QList<TetheringProfileInfo> connected = m_profile.connectedProfiles();
    if (m_manager.pairedManagers().size() != 1 || connected.size() != 1)
        return false;
    QBuffer buffer;
    buffer.setData(RecordStore::exchangeArchive(path));
    buffer.open(QIODevice::ReadOnly);
    return m_profile.sendStream(connected.first(), QFileInfo(path).completeBaseName(), &buffer);
}

QString SyncController::partnerText() const
{
    const QList<TetheringManagerInfo> paired = m_manager.pairedManagers();
    return paired.isEmpty() ? QString() : paired.first().managerText;
}

void SyncController::answerTimedOut()
{
    if (m_waitingForBackupName.isEmpty() || m_isReceiving)
        return;
    appConfig.addToLog(QStringLiteral("No answer to the exchange %1").arg(m_waitingForBackupName));
    const QString partner = partnerText();
    m_waitingForBackupName.clear();
    setBusy(false);
    Q_EMIT noAnswer(partner);
    // The partner may be gone: a fresh discovery lists only the devices that still answer.
    discover();
}

void SyncController::onAcceptResource(const QString &description, bool &accept)
{
    // The answer to this device's own archive can overtake the end of its send on a busy machine: the other side
    // answers only after it has received the whole archive, so the send is over in all but name.
    const bool answerToOwnSend = m_isSending && !m_startingName.isEmpty() && description == m_startingName;
    // The description names a file here: anything but an exchange name is refused before it gets that far.
    accept = !m_isReceiving && (!m_isSending || answerToOwnSend) && !m_isDiscovering
             && (m_waitingForBackupName.isEmpty() || m_waitingForBackupName == description)
             && isExchangeName(description);
    if (accept) {
        m_answerTimer.stop();
        setBusy(true);
    }
}

void SyncController::onResourceReceived(const TetheringResource &resource)
{
    if (resource.kind != TetheringResourceKind::Stream || m_isReceiving || !isExchangeName(resource.description))
        return;
    setFlag(m_isReceiving, true);
    const FolderScope scope(m_folders);
    const QString path = joinPath(appConfig.inDir, resource.description + QStringLiteral(".zip"));
    try {
        if (!QDir().mkpath(appConfig.inDir))
            throw folderCreationError(appConfig.inDir);
        // The archive comes in the format every version reads; it reaches the disk only protected.
        QByteArray received;
        while (!resource.content->atEnd()) {
            const QByteArray chunk = resource.content->read(ReceiveChunkSize);
            if (chunk.isEmpty())
                break;
            received.append(chunk);
        }
        if (!resource.content->atEnd())
            throw fileReadError(path, resource.content->errorString());
        RecordStore::keepReceivedArchive(received, path);
    } catch (const KError &error) {
        // An archive refused on arrival ends the exchange here, as one refused before its merge does.
        m_waitingForBackupName.clear();
        m_lastReceivedBackupName.clear();
        setBusy(false);
        setFlag(m_isReceiving, false);
        Q_EMIT failure(error.message());
        Q_EMIT exchangeFinished(false);
        return;
    }
    m_lastReceivedBackupName = resource.description;
    Q_EMIT stateChanged();
    m_timer2.start();
}

void SyncController::checkExchange()
{
    m_timer2.stop();
    // An answer that overtook this device's own send waits until that send has returned and named what it awaits.
    if (m_isSending) {
        m_timer2.start();
        return;
    }
    bool merged = false;
    try {
        const FolderScope scope(m_folders);
        if (m_waitingForBackupName.isEmpty()) {
            // This device answers: its own archive goes out first, made before its merge.
            QString name = m_lastReceivedBackupName;
            bool sent = false;
            try {
                sent = sendBackup(name);
            } catch (const KError &error) {
                appConfig.addToLog(error.message());
            }
            if (!sent)
                throw KError(fixedText(FailureSendingText));
        } else if (m_waitingForBackupName != m_lastReceivedBackupName) {
            throw KError(fixedText(ReceivedNotCorrectText));
        }
        const QString name = m_lastReceivedBackupName;
        const QString received = joinPath(appConfig.inDir, name + QStringLiteral(".zip"));
        const QString own = joinPath(appConfig.outDir, name + QStringLiteral(".zip"));
        if (!QFileInfo::exists(received))
            throw KError(fixedText(DataInNotFoundText));
        if (!QFileInfo::exists(own))
            throw KError(fixedText(DataOutNotFoundText));
        QDir().mkpath(appConfig.dbInDir);
        QDir().mkpath(appConfig.inDir);
        m_store.restoreBackup(received, appConfig.dbInDir);
        merged = mergeReceived(own);
        m_waitingForBackupName.clear();
        m_lastReceivedBackupName.clear();
        setBusy(false);
    } catch (const KError &error) {
        // The exchange is over either way: the user may start another at once.
        m_waitingForBackupName.clear();
        m_lastReceivedBackupName.clear();
        setBusy(false);
        Q_EMIT failure(error.message());
    }
    setFlag(m_isReceiving, false);
    Q_EMIT stateChanged();
    Q_EMIT exchangeFinished(merged);
}

bool SyncController::mergeReceived(const QString &ownArchive)
{
    const auto progress = [this](const QString &line) { Q_EMIT message(line); };
    MergeReport report;
    try {
        report = mergeReceivedStore(m_store, m_local, m_peer, ownArchive, progress);
    } catch (const MergeRefused &refused) {
        appConfig.addToLog(refused.message());
        if (!m_askDeletion || !m_askDeletion(refused.question())) {
            Q_EMIT mergeRefused(refused.wouldDelete(), refused.of());
            return false;
        }
        MergeOptions forced;
        forced.force = true;
        report = mergeReceivedStore(m_store, m_local, m_peer, ownArchive, progress, forced);
    }
    Q_EMIT merged(report);
    return true;
}

void SyncController::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged(busy);
}

void SyncController::setFlag(bool &flag, bool value)
{
    if (flag == value)
        return;
    flag = value;
    Q_EMIT stateChanged();
}
