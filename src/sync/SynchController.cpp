/*
 * Drives a synchronisation between two devices over the tethering manager and profile: discovery,
 * pairing with one partner, connecting the profiles, sending this device's archive, receiving the
 * partner's and merging it. The starting side draws an exchange name in acSynchExecute, sends its
 * archive and waits under an answer timer. The other side accepts only a resource named like an
 * exchange, writes it to InDir, and in Timer2Timer sends its own archive under that name before
 * both sides unpack the received archive into DBInDir and merge. The flags m_isSending,
 * m_isReceiving, m_isDiscovering and m_isConnecting, plus m_busy, gate each action. Every step
 * that touches files runs inside a FolderScope, so Cfg points at this controller's folders.
 */
#include "sync/SynchController.h"

#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/TextFormat.h"
#include "env/Translation.h"
#include "env/UConfig.h"
#include "store/UDM.h"
#include "sync/MergeExchange.h"
#include "sync/tethering/DiscoveryTargets.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>

namespace {

// Delay for both single-shot timers, connecting after pairing and merging after receiving;
// setTimerInterval changes both.
constexpr int DefaultTimerIntervalMs = 1000;
// How long a sent archive waits for the other device's answer: its send, its merge and its own send back.
constexpr int DefaultAnswerTimeoutMs = 60000;
// A received stream is copied in pieces of 1024 × 1024 bytes.
constexpr qint64 ReceiveChunkSize = 1048576;

// Makes a controller's folders Cfg's while it works and puts the previous ones back afterwards. Scopes nest: a
// send runs a local event loop in which another controller of the same process may work.
class FolderScope
{
public:
    // Cfg's current folders are saved before this controller's are applied, and the destructor
    // puts them back even when a KError leaves the scope.
    explicit FolderScope(const SynchFolders &folders)
        : m_saved(SynchFolders::fromCfg())
    {
        apply(folders);
    }
    ~FolderScope() { apply(m_saved); }
    FolderScope(const FolderScope &) = delete;
    FolderScope &operator=(const FolderScope &) = delete;

private:
    static void apply(const SynchFolders &folders)
    {
        Cfg.DBDir = folders.DBDir;
        Cfg.InDir = folders.InDir;
        Cfg.DBInDir = folders.DBInDir;
        Cfg.OutDir = folders.OutDir;
    }

    SynchFolders m_saved;
};

QString fixedText(const char16_t *text)
{
    return QString::fromUtf16(text);
}

// Linear search by managerIdentifier over any list whose items carry that field. It returns the
// first match, or -1 when there is none.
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

// Refused and any value not listed both give the EPairRefused text.
QString PairingFailureMessage(const QString &deviceText, PairingFailure failure)
{
    switch (failure) {
    case PairingFailure::NoAnswer:
        return Translate(QStringLiteral("EPairNoAnswer")).arg(deviceText);
    case PairingFailure::KeyRefused:
        return Translate(QStringLiteral("EPairPassword")).arg(deviceText);
    case PairingFailure::Refused:
        break;
    }
    return Translate(QStringLiteral("EPairRefused")).arg(deviceText);
}

SynchFolders SynchFolders::fromCfg()
{
    return {Cfg.DBDir, Cfg.InDir, Cfg.DBInDir, Cfg.OutDir};
}

SynchController::SynchController(TDM &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_folders(SynchFolders::fromCfg())
{
    m_manager.setDiscoveryTargets(DiscoveryTargets::parseHostList(Cfg.SyncPeers));
    m_profile.setActionNames({QStringLiteral("LocalNextTab"), QStringLiteral("LocalPreviousTab")});
    // Both timers fire once per start: m_timer1 connects the profile after a pairing, m_timer2
    // merges after a receive.
    for (QTimer *timer : {&m_timer1, &m_timer2}) {
        timer->setSingleShot(true);
        timer->setInterval(DefaultTimerIntervalMs);
    }
    connect(&m_timer1, &QTimer::timeout, this, [this] {
        m_timer1.stop();
        ConnectPairedProfile();
    });
    connect(&m_timer2, &QTimer::timeout, this, &SynchController::Timer2Timer);
    m_answerTimer.setSingleShot(true);
    m_answerTimer.setInterval(DefaultAnswerTimeoutMs);
    connect(&m_answerTimer, &QTimer::timeout, this, &SynchController::answerTimedOut);

    connect(&m_manager, &TetheringManager::endManagersDiscovery, this, [this] {
        setFlag(m_isDiscovering, false);
        RefreshDeviceList();
    });
    connect(&m_manager, &TetheringManager::newManager, this, &SynchController::refreshUnlessBusy);
    connect(&m_manager, &TetheringManager::remoteManagerShutdown, this, &SynchController::refreshUnlessBusy);
    connect(&m_manager, &TetheringManager::managerUnpaired, this, &SynchController::RefreshDeviceList);
    // The remote side's password request is answered with this device's sync password.
    connect(&m_manager, &TetheringManager::requestManagerPassword, this,
            [this](const QString &, QString &password) { password = m_syncPassword; });
    connect(&m_manager, &TetheringManager::pairedFromLocal, this,
            [this](const TetheringManagerInfo &manager) { onPaired(manager, true); });
    connect(&m_manager, &TetheringManager::pairedToRemote, this,
            [this](const TetheringManagerInfo &manager) { onPaired(manager, false); });
    connect(&m_manager, &TetheringManager::pairingFailed, this,
            [this](const TetheringManagerInfo &manager, PairingFailure failure, const QString &reason) {
                Cfg.AddToLog(QStringLiteral("Pairing with \"%1\" failed: %2").arg(manager.managerText, reason));
                setFlag(m_isConnecting, false);
                Q_EMIT pairingFailed(manager.managerText, failure);
                // A device that stopped answering drops out of the list; one that answers comes back at once.
                if (acDiscoverEnabled())
                    acDiscoverExecute();
            });

    // A connection this device asked for, or one the other device asked for: either way pairing is over.
    const auto connected = [this] {
        setFlag(m_isConnecting, false);
        RefreshDeviceList();
    };
    // Connecting from either side, and disconnecting, all end the connecting state and refresh the
    // list.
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

SynchController::~SynchController() = default;

void SynchController::setTimerInterval(int ms)
{
    m_timer1.setInterval(ms);
    m_timer2.setInterval(ms);
}

// The trimmed name reaches the manager and profile at once through applyIdentity.
void SynchController::setDeviceName(const QString &name)
{
    m_deviceName = TrimControl(name);
    applyIdentity();
    Q_EMIT stateChanged();
}

void SynchController::setSyncPassword(const QString &password)
{
    m_syncPassword = TrimControl(password);
    applyIdentity();
    Q_EMIT stateChanged();
}

void SynchController::applyIdentity()
{
    m_profile.setText(m_deviceName);
    m_manager.setText(m_deviceName);
    m_manager.setPassword(m_syncPassword);
}

// Empty when both name and password are set; both messages appear when both are missing.
QStringList SynchController::missingSettingsMessages() const
{
    QStringList messages;
    if (m_deviceName.isEmpty())
        messages << Translate(QStringLiteral("EDevicename"));
    if (m_syncPassword.isEmpty())
        messages << Translate(QStringLiteral("EComPassword"));
    return messages;
}

// Resets every exchange and activity flag, then closes the record store under this controller's
// folders. The folder ID noted here lets stop reopen the store at the same folder. Only then are
// the manager and profile enabled.
void SynchController::start()
{
    applyIdentity();
    m_waitingForBKName.clear();
    m_lastReceivedBKName.clear();
    m_isReceiving = m_isSending = m_isDiscovering = m_isConnecting = false;
    setBusy(false);
    {
        const FolderScope scope(m_folders);
        m_lastFolder.clear();
        if (m_store.isOpen()) {
            m_lastFolder = m_store.TFolFolderID->asString();
            m_store.CloseDB();
        }
    }
    m_manager.setEnabled(true);
    m_profile.setEnabled(true);
    Q_EMIT stateChanged();
    if (acDiscoverEnabled())
        acDiscoverExecute();
}

void SynchController::setAnswerTimeout(int ms)
{
    m_answerTimer.setInterval(ms);
}

// Timers stop first so that no delayed connect or merge runs after the manager is disabled. The
// exchange folders are emptied before the store is reopened.
void SynchController::stop()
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
    // The scope lasts to the end, so OpenDB and the folder lookup use this controller's DBDir.
    const FolderScope scope(m_folders);
    m_store.OpenDB();
    if (!m_lastFolder.isEmpty())
        m_store.TFol.findKey({m_lastFolder});
    Cfg.AddToLog(QStringLiteral("Closing Synch"));
}

void SynchController::cleanExchangeFolders()
{
    // The scope makes Cfg's folders this controller's while they are read.
    const FolderScope scope(m_folders);
    // Recursively: nothing a peer's archive held may outlive the exchange. The folders themselves stay, also the one
    // inside another.
    const QStringList folders{Cfg.DBInDir, Cfg.InDir, Cfg.OutDir};
    for (const QString &folder : folders)
        EmptyFolder(folder, folders);
}

// Needs a name, a password and an enabled manager, with no activity running and no answer awaited.
bool SynchController::acDiscoverEnabled() const
{
    return !m_deviceName.isEmpty() && !m_syncPassword.isEmpty() && m_manager.isEnabled() && !m_isDiscovering
           && !m_isSending && !m_isReceiving && !m_isConnecting && m_waitingForBKName.isEmpty();
}

// Unlike acDiscoverEnabled, it needs exactly one connected profile and a controller that is not
// busy, but it does not check that the manager is enabled.
bool SynchController::acSynchEnabled() const
{
    // One exchange at a time: from the send until the answer was merged, failed or timed out.
    return !m_deviceName.isEmpty() && !m_syncPassword.isEmpty() && m_profile.connectedProfiles().size() == 1
           && !m_isDiscovering && !m_isSending && !m_isReceiving && !m_isConnecting && !m_busy
           && m_waitingForBKName.isEmpty();
}

void SynchController::acDiscoverExecute()
{
    if (m_isDiscovering)
        return;
    setFlag(m_isDiscovering, true);
    // A discovery drops the current pairing, connection and known devices, so the partner must be
    // paired again afterwards.
    m_manager.clearPairedManagers();
    m_profile.clearConnectedProfiles();
    m_manager.clearRemoteProfiles();
    m_manager.clearRemoteManagers();
    applyIdentity();
    // Refused only by a disabled manager, which would never end the discovery.
    if (!m_manager.discoverManagers()) {
        setFlag(m_isDiscovering, false);
        RefreshDeviceList();
    }
}

// Returns silently while busy, when a partner is already paired, or for an unknown identifier.
// Otherwise m_isConnecting stays set until a profile event or a pairing failure clears it.
void SynchController::pairWithDevice(const QString &identifier)
{
    if (m_isReceiving || m_isSending || m_isDiscovering)
        return;
    applyIdentity();
    if (!m_manager.pairedManagers().isEmpty())
        return;
    setFlag(m_isConnecting, true);
    const int index = IndexOfRemoteManager(identifier);
    if (index < 0) {
        setFlag(m_isConnecting, false);
        return;
    }
    m_manager.pairManager(m_manager.remoteManagers().at(index));
}

void SynchController::onPaired(const TetheringManagerInfo &manager, bool fromLocal)
{
    // A manager that paired from the other side may not be in the remote list yet, so it is added
    // first.
    if (IndexOfRemoteManager(manager.managerIdentifier) < 0)
        m_manager.addRemoteManager(manager);
    // One partner at a time: a second pairing, from whichever side, is undone at once.
    if (m_manager.pairedManagers().size() > 1)
        m_manager.unpairManager(manager);
    RefreshDeviceList();
    // The side that paired connects the profiles, a moment later so that the pairing has settled.
    if (fromLocal)
        m_timer1.start();
}

void SynchController::ConnectPairedProfile()
{
    const QList<TetheringManagerInfo> paired = m_manager.pairedManagers();
    // Connects only with exactly one paired manager and no connected profile. When the partner's
    // profile is not yet known, nothing connects, but the list is still refreshed.
    if (paired.size() != 1 || !m_profile.connectedProfiles().isEmpty())
        return;
    const int index = IndexOfRemoteProfile(paired.first().managerIdentifier);
    if (index >= 0)
        m_profile.connectProfile(m_manager.remoteProfiles().at(index));
    RefreshDeviceList();
}

// With no pairing, every device is marked More. With one, an unpaired device is None, a paired one
// without a connected profile is Detail, and a connected one is Check.
void SynchController::RefreshDeviceList()
{
    const bool anyPaired = !m_manager.pairedManagers().isEmpty();
    m_devices.clear();
    for (const TetheringManagerInfo &manager : m_manager.remoteManagers()) {
        SynchDevice device{manager.managerIdentifier, manager.managerText, SynchDevice::Mark::More};
        if (anyPaired) {
            if (IndexOfPairedManager(manager.managerIdentifier) < 0)
                device.mark = SynchDevice::Mark::None;
            else if (IndexOfConnectedProfile(manager.managerIdentifier) < 0)
                device.mark = SynchDevice::Mark::Detail;
            else
                device.mark = SynchDevice::Mark::Check;
        }
        m_devices << device;
    }
    Q_EMIT devicesChanged();
    Q_EMIT stateChanged();
}

void SynchController::refreshUnlessBusy()
{
    // During an exchange or a discovery, list refreshes from manager events are skipped; the
    // events that end these steps refresh the list instead.
    if (!m_isReceiving && !m_isSending && !m_isDiscovering)
        RefreshDeviceList();
}

int SynchController::connectedProfileCount() const
{
    return int(m_profile.connectedProfiles().size());
}

int SynchController::IndexOfRemoteManager(const QString &managerIdentifier) const
{
    return indexOfManager(m_manager.remoteManagers(), managerIdentifier);
}

int SynchController::IndexOfPairedManager(const QString &managerIdentifier) const
{
    return indexOfManager(m_manager.pairedManagers(), managerIdentifier);
}

int SynchController::IndexOfRemoteProfile(const QString &managerIdentifier) const
{
    return indexOfManager(m_manager.remoteProfiles(), managerIdentifier);
}

int SynchController::IndexOfConnectedProfile(const QString &managerIdentifier) const
{
    return indexOfManager(m_profile.connectedProfiles(), managerIdentifier);
}

// Returns whether the archive went out. m_startingName is set only while SendBackup runs, which is
// the window in which onAcceptResource may take the answer early. A send failure is reported
// through failure and returns false.
bool SynchController::acSynchExecute()
{
    setBusy(true);
    // Drawn here rather than in SendBackup so that the answer is known while the send still runs (see
    // onAcceptResource).
    QString name = NewExchangeName();
    m_startingName = name;
    bool sent = false;
    try {
        sent = SendBackup(name);
    } catch (const KError &error) {
        Q_EMIT failure(error.message());
    }
    m_startingName.clear();
    // When the answer is already being received, the timer is not started and busy stays on until
    // Timer2Timer ends the exchange.
    if (sent) {
        m_waitingForBKName = name;
        // An answer accepted while the send was finishing stays; any older name goes.
        if (!m_isReceiving) {
            m_lastReceivedBKName.clear();
            m_answerTimer.start();
            Q_EMIT waitingForAnswer(partnerText());
        }
        Q_EMIT stateChanged();
    } else if (!m_isReceiving) {
        setBusy(false);
    }
    return sent;
}

// name is both in and out: the caller's exchange name is used and, when empty, one is filled in
// here. The archive made in OutDir under that name is what Timer2Timer later restores from if the
// merge fails.
bool SynchController::SendBackup(QString &name)
{
    if (m_manager.pairedManagers().size() != 1 || m_profile.connectedProfiles().size() != 1 || m_isSending)
        return false;
    setFlag(m_isSending, true);
    // m_isSending is cleared on every return and on a throw.
    const auto reset = qScopeGuard([this] { setFlag(m_isSending, false); });
    if (name.isEmpty())
        name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const FolderScope scope(m_folders);
    const QString path = m_store.CreateBackup(Cfg.OutDir, name, false);
    return SendFile(path);
}

// Sends the whole file from a memory buffer, described by its base name without .zip. That base
// name is the exchange name the receiver checks. Returns false without a single paired and
// connected partner.
bool SynchController::SendFile(const QString &path)
{
    const QList<TetheringProfileInfo> connected = m_profile.connectedProfiles();
    if (m_manager.pairedManagers().size() != 1 || connected.size() != 1)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileReadError(path, file.errorString());
    QBuffer buffer;
    buffer.setData(file.readAll());
    if (file.error() != QFileDevice::NoError)
        throw FileReadError(path, file.errorString());
    buffer.open(QIODevice::ReadOnly);
    return m_profile.sendStream(connected.first(), QFileInfo(path).completeBaseName(), &buffer);
}

QString SynchController::partnerText() const
{
    const QList<TetheringManagerInfo> paired = m_manager.pairedManagers();
    return paired.isEmpty() ? QString() : paired.first().managerText;
}

// Ignored when nothing is awaited or an answer is already arriving. A timeout ends the exchange,
// frees the controller and starts a new discovery.
void SynchController::answerTimedOut()
{
    if (m_waitingForBKName.isEmpty() || m_isReceiving)
        return;
    Cfg.AddToLog(QStringLiteral("No answer to the exchange %1").arg(m_waitingForBKName));
    const QString partner = partnerText();
    m_waitingForBKName.clear();
    setBusy(false);
    Q_EMIT noAnswer(partner);
    // The partner may be gone: a fresh discovery lists only the devices that still answer.
    acDiscoverExecute();
}

void SynchController::onAcceptResource(const QString &description, bool &accept)
{
    // The answer to this device's own archive can overtake the end of its send on a busy machine: the other side
    // answers only after it has received the whole archive, so the send is over in all but name.
    const bool answerToOwnSend = m_isSending && !m_startingName.isEmpty() && description == m_startingName;
    // The description names a file here: anything but an exchange name is refused before it gets that far.
    accept = !m_isReceiving && (!m_isSending || answerToOwnSend) && !m_isDiscovering
             && (m_waitingForBKName.isEmpty() || m_waitingForBKName == description) && IsExchangeName(description);
    // Accepting stops the answer timer; busy is set before the content arrives.
    if (accept) {
        m_answerTimer.stop();
        setBusy(true);
    }
}

// The description is checked again here because it becomes part of a file path.
void SynchController::onResourceReceived(const TetheringResource &resource)
{
    if (resource.kind != TetheringResourceKind::Stream || m_isReceiving || !IsExchangeName(resource.description))
        return;
    setFlag(m_isReceiving, true);
    const FolderScope scope(m_folders);
    const QString path = joinPath(Cfg.InDir, resource.description + QStringLiteral(".zip"));
    try {
        if (!QDir().mkpath(Cfg.InDir))
            throw FolderCreationError(Cfg.InDir);
        AtomicFile file(path);
        // An empty read ends the loop; the stream not being at its end afterwards counts as a
        // failed write rather than a short archive.
        while (!resource.content->atEnd()) {
            const QByteArray chunk = resource.content->read(ReceiveChunkSize);
            if (chunk.isEmpty())
                break;
            file.write(chunk);
        }
        if (!resource.content->atEnd())
            throw FileWriteError(path, resource.content->errorString());
        file.commit();
    } catch (const KError &error) {
        setFlag(m_isReceiving, false);
        Q_EMIT failure(error.message());
        return;
    }
    // The merge is deferred to m_timer2, outside this signal handler.
    m_lastReceivedBKName = resource.description;
    Q_EMIT stateChanged();
    m_timer2.start();
}

void SynchController::Timer2Timer()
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
        // An empty awaited name means this device is answering. It sends its own archive under the
        // received name before its merge, so the partner gets its data as it was. Otherwise the
        // received name must be the one this device sent.
        if (m_waitingForBKName.isEmpty()) {
            // This device answers: its own archive goes out first, made before its merge.
            QString name = m_lastReceivedBKName;
            bool sent = false;
            try {
                sent = SendBackup(name);
            } catch (const KError &error) {
                Cfg.AddToLog(error.message());
            }
            if (!sent)
                throw KError(fixedText(FailureSendingText));
        } else if (m_waitingForBKName != m_lastReceivedBKName) {
            throw KError(fixedText(ReceivedNotCorrectText));
        }
        const QString name = m_lastReceivedBKName;
        const QString received = joinPath(Cfg.InDir, name + QStringLiteral(".zip"));
        const QString own = joinPath(Cfg.OutDir, name + QStringLiteral(".zip"));
        // The own archive must exist too: it is the restore point if the merge fails.
        if (!QFileInfo::exists(received))
            throw KError(fixedText(DataInNotFoundText));
        if (!QFileInfo::exists(own))
            throw KError(fixedText(DataOutNotFoundText));
        QDir().mkpath(Cfg.DBInDir);
        QDir().mkpath(Cfg.InDir);
        // The received archive is checked, then unpacked into DBInDir, where PeerSnapshot reads
        // it.
        CheckExchangeArchive(received);
        m_store.RestoreBackup(received, Cfg.DBInDir);
        merged = MergeReceived(own);
        m_waitingForBKName.clear();
        m_lastReceivedBKName.clear();
        setBusy(false);
    } catch (const KError &error) {
        // The exchange is over either way: the user may start another at once.
        m_waitingForBKName.clear();
        m_lastReceivedBKName.clear();
        setBusy(false);
        Q_EMIT failure(error.message());
    }
    // m_isReceiving is cleared on every path. exchangeFinished reports false after a failure or a
    // refused merge.
    setFlag(m_isReceiving, false);
    Q_EMIT stateChanged();
    Q_EMIT exchangeFinished(merged);
}

// A refused merge asks through m_askDeletion. With no callback or a no, it emits mergeRefused and
// returns false, with nothing written. With a yes, the merge runs again forced, and any failure of
// that second run reaches Timer2Timer as a KError.
bool SynchController::MergeReceived(const QString &ownArchive)
{
    const auto progress = [this](const QString &line) { Q_EMIT message(line); };
    MergeReport report;
    try {
        report = MergeReceivedStore(m_store, m_local, m_peer, ownArchive, progress);
    } catch (const MergeRefused &refused) {
        Cfg.AddToLog(refused.message());
        if (!m_askDeletion || !m_askDeletion(refused.question())) {
            Q_EMIT mergeRefused(refused.wouldDelete(), refused.of());
            return false;
        }
        MergeOptions forced;
        forced.force = true;
        report = MergeReceivedStore(m_store, m_local, m_peer, ownArchive, progress, forced);
    }
    Q_EMIT merged(report);
    return true;
}

// Emits only on a real change, so repeated calls send no duplicate signals.
void SynchController::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged(busy);
}

// Every flag change emits stateChanged, so views re-read the enabled actions.
void SynchController::setFlag(bool &flag, bool value)
{
    if (flag == value)
        return;
    flag = value;
    Q_EMIT stateChanged();
}
