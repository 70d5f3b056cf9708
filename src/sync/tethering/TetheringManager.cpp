/*
 * Runs one manager. UDP discovery fills the lists of remote managers and their profiles, the
 * session listener turns authenticated TLS-PSK connections into responder sessions, and
 * pairManager starts initiator sessions. Every session is kept in m_sessions together with what is
 * known of its peer. Sessions report back through the connections made in watchSession: paired
 * updates the entry and the remote lists, each frame goes to the profile its header names, and
 * ended removes the entry and tells every profile. Discovery and pairing do nothing until
 * setEnabled(true) has succeeded; disabling or destroying the manager says goodbye over discovery
 * and closes every session.
 */
#include "sync/tethering/TetheringManager.h"

#include "env/KError.h"
#include "sync/tethering/DiscoveryEndpoint.h"
#include "sync/tethering/DiscoveryTargets.h"
#include "sync/tethering/SessionKey.h"
#include "sync/tethering/SessionListener.h"
#include "sync/tethering/TetheringLog.h"
#include "sync/tethering/TetheringProfile.h"
#include "sync/tethering/TetheringSession.h"

#include <QRandomGenerator>

using namespace Qt::StringLiterals;
using namespace SyncProtocol;

namespace {

// Discovery is unauthenticated: a flood of made-up managers must not grow the list without end.
constexpr qsizetype MaxRemoteManagers = 64;

} // namespace

// The listener's key provider reads m_password at each handshake, so a new password applies to the
// next connection without listening anew; an empty password yields an empty key, which refuses
// every handshake.
TetheringManager::TetheringManager(QObject *parent)
    : QObject(parent)
    , m_id(QUuid::createUuid())
    , m_discovery(new DiscoveryEndpoint(this))
    , m_listener(new SessionListener(
          [this] { return m_password.isEmpty() ? QByteArray() : SessionKey::keyFor(m_password); }, this))
{
    m_discoveryTimer.setSingleShot(true);
    // Clearing m_discovering on time-out makes later answers with this nonce count for nothing and
    // lets discoverManagers start again.
    connect(&m_discoveryTimer, &QTimer::timeout, this, [this] {
        m_discovering = false;
        Q_EMIT endManagersDiscovery();
    });
    connect(m_discovery, &DiscoveryEndpoint::messageReceived, this, &TetheringManager::onDiscoveryMessage);
    connect(m_listener, &SessionListener::authenticated, this, &TetheringManager::onAuthenticated);
}

TetheringManager::~TetheringManager()
{
    // No events while being destroyed: whoever listens may be half gone. The peers still learn of the end.
    const QSignalBlocker blocker(this);
    // Profiles learn of the end while the sessions they may refer to still exist.
    for (const QPointer<TetheringProfile> &profile : std::as_const(m_profiles)) {
        if (profile)
            profile->managerDestroyed();
    }
    if (m_enabled)
        sayGoodbye();
    // The list is copied and emptied, and each session is cut off from this manager before it
    // closes, so nothing its close emits reaches a manager that is half destroyed.
    const QList<SessionEntry> sessions = m_sessions;
    m_sessions.clear();
    for (const SessionEntry &entry : sessions) {
        disconnect(entry.session, nullptr, this, nullptr);
        entry.session->close(u"the manager was destroyed"_s);
    }
}

QString TetheringManager::identifier() const
{
    return identifierText(m_id);
}

void TetheringManager::setText(const QString &text)
{
    m_text = text;
}

void TetheringManager::setPassword(const QString &password)
{
    m_password = password;
}

void TetheringManager::setDiscoveryTargets(const QStringList &hosts)
{
    m_targets = hosts;
}

void TetheringManager::setDiscoveryPortRange(quint16 firstPort, int portCount)
{
    m_firstPort = firstPort;
    // For example, 0 becomes 1 and 100 becomes 64.
    m_portCount = qBound(1, portCount, 64);
}

void TetheringManager::setLimits(const TetheringLimits &limits)
{
    m_limits = limits;
}

QHostAddress TetheringManager::listenAddress() const
{
    return m_enabled ? m_listenAddress : QHostAddress();
}

quint16 TetheringManager::discoveryPort() const
{
    return m_discovery->port();
}

quint16 TetheringManager::sessionPort() const
{
    return m_listener->port();
}

void TetheringManager::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    if (!enabled) {
        shutDown();
        return;
    }
    // Loopback only when every configured target is a loopback address; otherwise every IPv4
    // interface.
    const QHostAddress address(DiscoveryTargets::allLoopback(m_targets) ? QHostAddress::LocalHost
                                                                        : QHostAddress::AnyIPv4);
    m_listener->listen(address, m_limits);
    // The listener is already open here, so a failed bind closes it again: the manager is either
    // fully enabled or not at all.
    try {
        m_discovery->bind(address, m_firstPort, m_portCount);
    } catch (const KError &) {
        m_listener->close();
        throw;
    }
    // Set only after both sockets are bound, so a throw leaves m_enabled false.
    m_listenAddress = address;
    m_enabled = true;
    // Derived now rather than inside the first handshake, whose deadline it would eat into.
    if (!m_password.isEmpty())
        SessionKey::keyFor(m_password);
}

void TetheringManager::shutDown()
{
    // Cleared first, so datagrams that arrive and pairings that are asked for during the shutdown
    // are refused.
    m_enabled = false;
    // Sent before the discovery socket closes, since sayGoodbye needs it bound.
    sayGoodbye();
    const bool wasDiscovering = m_discovering;
    m_discovering = false;
    m_discoveryTimer.stop();
    m_discovery->close();
    m_listener->close();
    // Walked over a copy, since a session's ended signal removes its entry from m_sessions.
    const QList<SessionEntry> sessions = m_sessions;
    for (const SessionEntry &entry : sessions)
        entry.session->close(u"the manager was disabled"_s);
    // Stopping the timer means it will not emit this itself, so it is emitted here instead.
    if (wasDiscovering)
        Q_EMIT endManagersDiscovery();
}

void TetheringManager::sayGoodbye()
{
    if (!m_discovery->isBound())
        return;
    // The Bye goes to the configured or broadcast targets and directly to each known manager's
    // discovery port; managers with port 0 have none to address.
    const QByteArray bye = encodeDiscovery({DiscoveryKind::Bye, 0, ownDescriptor()});
    m_discovery->sendToTargets(currentTargets(), bye);
    for (const TetheringManagerInfo &manager : std::as_const(m_remoteManagers)) {
        if (manager.discoveryPort != 0)
            m_discovery->sendTo(manager.address, manager.discoveryPort, bye);
    }
}

ManagerDescriptor TetheringManager::ownDescriptor() const
{
    ManagerDescriptor own;
    own.id = m_id;
    own.text = m_text;
    own.sessionPort = m_listener->port();
    own.discoveryPort = m_discovery->port();
    // Only enabled profiles are listed, and never more than MaxProfiles; the rest are left out of
    // the descriptor.
    for (const QPointer<TetheringProfile> &profile : m_profiles) {
        if (profile && profile->isEnabled() && own.profiles.size() < MaxProfiles)
            own.profiles.append(profile->descriptor());
    }
    return own;
}

QStringList TetheringManager::currentTargets() const
{
    // No configured hosts means the broadcast addresses of the interfaces that are up.
    return m_targets.isEmpty() ? DiscoveryTargets::broadcastHosts() : m_targets;
}

bool TetheringManager::discoverManagers()
{
    if (!m_enabled || m_discovering)
        return false;
    if (!m_password.isEmpty())
        SessionKey::keyFor(m_password); // pairing requests may follow the discovery
    m_discovering = true;
    // A fresh random nonce for each discovery: only answers that echo it are accepted.
    m_nonce = QRandomGenerator::system()->generate64();
    m_discoveryTimer.start(m_limits.discoveryTimeoutMs);
    m_discovery->sendToTargets(currentTargets(), encodeDiscovery({DiscoveryKind::Request, m_nonce, ownDescriptor()}));
    return true;
}

void TetheringManager::onDiscoveryMessage(const DiscoveryMessage &message, const QHostAddress &sender,
                                          quint16 senderPort)
{
    // Messages carrying this manager's own id are ignored, as is everything while disabled.
    if (message.manager.id == m_id || !m_enabled)
        return;
    // The address is where the datagram came from, never something it says: an answer cannot send a pairing
    // anywhere else.
    const TetheringManagerInfo info{identifierText(message.manager.id), message.manager.text, sender,
                                    message.manager.sessionPort, senderPort};
    switch (message.kind) {
    // A request is answered to the sender's port with the requester's nonce, and the requester is
    // remembered even when this side is not discovering.
    case DiscoveryKind::Request:
        m_discovery->sendTo(sender, senderPort,
                            encodeDiscovery({DiscoveryKind::Answer, message.nonce, ownDescriptor()}));
        rememberManager(info, message.manager.profiles);
        return;
    // Answers count only during this side's own discovery and only with the current nonce, so
    // unsolicited or late answers are dropped.
    case DiscoveryKind::Answer:
        if (m_discovering && message.nonce == m_nonce)
            rememberManager(info, message.manager.profiles);
        return;
    case DiscoveryKind::Bye:
        forgetManager(message.manager.id, sender, senderPort);
        return;
    }
}

qsizetype TetheringManager::indexOfRemoteManager(const QString &identifier) const
{
    for (qsizetype i = 0; i < m_remoteManagers.size(); ++i) {
        if (m_remoteManagers.at(i).managerIdentifier == identifier)
            return i;
    }
    return -1;
}

void TetheringManager::rememberManager(const TetheringManagerInfo &info, const QList<ProfileDescriptor> &profiles)
{
    const qsizetype index = indexOfRemoteManager(info.managerIdentifier);
    // A known manager is updated in place even when the list is full; a new one is dropped once 64
    // are listed.
    if (index >= 0)
        m_remoteManagers[index] = info;
    else if (m_remoteManagers.size() < MaxRemoteManagers)
        m_remoteManagers.append(info);
    else
        return;
    // The manager's profiles are replaced wholesale: with 2 listed and a new descriptor naming 1,
    // both are removed and 1 is appended.
    m_remoteProfiles.removeIf([&info](const TetheringProfileInfo &profile) {
        return profile.managerIdentifier == info.managerIdentifier;
    });
    for (const ProfileDescriptor &profile : profiles)
        m_remoteProfiles.append({info.managerIdentifier, identifierText(profile.id), profile.text, profile.actions});
    // newManager is raised only for a manager that was not listed yet.
    if (index < 0)
        Q_EMIT newManager(info);
}

void TetheringManager::forgetManager(const QUuid &id, const QHostAddress &sender, quint16 senderPort)
{
    const QString identifier = identifierText(id);
    const qsizetype index = indexOfRemoteManager(identifier);
    // Only the manager's own discovery socket may say it is gone.
    if (index < 0 || m_remoteManagers.at(index).address != sender
        || m_remoteManagers.at(index).discoveryPort != senderPort)
        return;
    const TetheringManagerInfo info = m_remoteManagers.takeAt(index);
    m_remoteProfiles.removeIf([&identifier](const TetheringProfileInfo &profile) {
        return profile.managerIdentifier == identifier;
    });
    Q_EMIT remoteManagerShutdown(info);
}

void TetheringManager::addRemoteManager(const TetheringManagerInfo &manager)
{
    m_remoteManagers.append(manager);
}

void TetheringManager::clearRemoteManagers()
{
    m_remoteManagers.clear();
}

void TetheringManager::clearRemoteProfiles()
{
    m_remoteProfiles.clear();
}

QList<TetheringManagerInfo> TetheringManager::pairedManagers() const
{
    QList<TetheringManagerInfo> paired;
    for (const SessionEntry &entry : m_sessions) {
        if (entry.session->isPaired())
            paired.append(entry.info);
    }
    return paired;
}

void TetheringManager::clearPairedManagers()
{
    // pairedManagers returns a copy, so sessions that end during the loop do not disturb it.
    for (const TetheringManagerInfo &manager : pairedManagers())
        unpairManager(manager);
}

TetheringSession *TetheringManager::pairedSession(const QString &managerIdentifier) const
{
    for (const SessionEntry &entry : m_sessions) {
        // A session with that manager that is still in its handshake does not count.
        if (entry.session->isPaired() && entry.info.managerIdentifier == managerIdentifier)
            return entry.session;
    }
    return nullptr;
}

qsizetype TetheringManager::entryIndex(const TetheringSession *session) const
{
    for (qsizetype i = 0; i < m_sessions.size(); ++i) {
        if (m_sessions.at(i).session == session)
            return i;
    }
    return -1;
}

bool TetheringManager::pairManager(const TetheringManagerInfo &manager)
{
    const QUuid target = identifierFromText(manager.managerIdentifier);
    // The identifier must parse to a UUID other than this manager's, and the entry needs an
    // address and a session port.
    if (!m_enabled || target.isNull() || target == m_id || manager.address.isNull() || manager.sessionPort == 0)
        return false;
    // Any existing session with the target blocks a second one, whether or not it has paired.
    for (const SessionEntry &entry : std::as_const(m_sessions)) {
        if (entry.session->peerId() == target)
            return false;
    }
    QString password = m_password;
    QPointer<TetheringManager> self(this);
    // The handler may change password through the reference; it may also disable or destroy the
    // manager, hence the QPointer and the checks that follow.
    Q_EMIT requestManagerPassword(manager.managerIdentifier, password);
    if (!self || !m_enabled || password.isEmpty())
        return false;
    TetheringManagerInfo targetInfo = manager;
    // The identifier is rewritten in the form identifierText gives, so that later lookups by
    // identifier compare equal.
    targetInfo.managerIdentifier = identifierText(target);
    const auto admit = [this](const ManagerDescriptor &peer) {
        // The peer may have paired with us meanwhile.
        return pairedSession(identifierText(peer.id)) == nullptr;
    };
    // The key comes from SessionKey::keyFor, whose memory usually spares a second derivation of
    // the same password.
    auto *session = TetheringSession::initiate(manager.address, manager.sessionPort, SessionKey::keyFor(password),
                                               target, ownDescriptor(), admit, m_limits, this);
    m_sessions.append(SessionEntry{session, targetInfo});
    watchSession(session);
    session->start();
    return true;
}

bool TetheringManager::unpairManager(const TetheringManagerInfo &manager)
{
    TetheringSession *session = pairedSession(manager.managerIdentifier);
    if (!session)
        return false;
    // The session's ended signal later leads onSessionEnded to raise managerUnpaired.
    session->close(u"unpaired by this side"_s);
    return true;
}

void TetheringManager::onAuthenticated(QSslSocket *socket)
{
    const auto admit = [this](const ManagerDescriptor &peer) { return admitResponder(peer); };
    auto *session = TetheringSession::respond(socket, ownDescriptor(), admit, m_limits, this);
    // A responder's info stays empty until it pairs; whether it is admitted is decided by
    // admitResponder on the peer's descriptor.
    m_sessions.append(SessionEntry{session, {}});
    watchSession(session);
    session->start();
}

bool TetheringManager::admitResponder(const ManagerDescriptor &peer)
{
    // One session per pair of managers. A manager that pairs again proved the password again: its new session
    // replaces the old one, which it evidently lost. When both sides start pairing at once, both keep the session that
    // the manager with the smaller identifier started, so that exactly one survives.
    TetheringSession *replaced = nullptr;
    TetheringSession *crossed = nullptr;
    // Example: with this id smaller than the peer's and an unpaired session with it here, the
    // incoming one is refused; with this id larger, the unpaired one is aborted and the incoming
    // one admitted.
    for (const SessionEntry &entry : std::as_const(m_sessions)) {
        if (entry.session->peerId() != peer.id)
            continue;
        if (entry.session->isPaired())
            replaced = entry.session;
        else if (m_id < peer.id)
            return false;
        else
            crossed = entry.session;
    }
    if (replaced)
        replaced->close(u"the manager paired again"_s);
    if (crossed)
        crossed->abort(u"the other side started pairing too"_s);
    return true;
}

void TetheringManager::watchSession(TetheringSession *session)
{
    // Each lambda keeps the session pointer so the handlers know which entry the event concerns;
    // the connections end with this manager.
    connect(session, &TetheringSession::paired, this, [this, session] { onSessionPaired(session); });
    connect(session, &TetheringSession::frameReceived, this,
            [this, session](FrameType type, const QByteArray &payload) { onSessionFrame(session, type, payload); });
    connect(session, &TetheringSession::ended, this,
            [this, session](bool wasPaired, const QString &reason) { onSessionEnded(session, wasPaired, reason); });
}

void TetheringManager::onSessionPaired(TetheringSession *session)
{
    const qsizetype index = entryIndex(session);
    // A session that is no longer tracked is ignored.
    if (index < 0)
        return;
    const ManagerDescriptor &peer = session->peer();
    // Built from the peer's hello, but with the address the session is actually connected to.
    const TetheringManagerInfo info{identifierText(peer.id), peer.text, session->peerAddress(), peer.sessionPort,
                                    peer.discoveryPort};
    m_sessions[index].info = info;
    QPointer<TetheringManager> self(this);
    // rememberManager may emit newManager, whose receiver could destroy the manager or end the
    // session; both are checked afterwards.
    rememberManager(info, peer.profiles);
    if (!self || !session->isPaired())
        return;
    // The role picks the signal: initiators report pairedFromLocal, responders pairedToRemote.
    if (session->role() == TetheringSession::Role::Initiator)
        Q_EMIT pairedFromLocal(info);
    else
        Q_EMIT pairedToRemote(info);
}

void TetheringManager::onSessionFrame(TetheringSession *session, FrameType type, const QByteArray &payload)
{
    // A session carries only profile frames once paired; anything else ends it.
    if (!isProfileFrame(type)) {
        session->abort(u"unexpected frame"_s);
        return;
    }
    QByteArrayView body;
    const std::optional<ProfileHeader> header = decodeProfileHeader(payload, body);
    if (!header) {
        session->abort(u"malformed profile frame"_s);
        return;
    }
    for (const QPointer<TetheringProfile> &profile : std::as_const(m_profiles)) {
        // The frame goes to the first enabled profile whose id matches the header's target.
        if (profile && profile->m_id == header->to && profile->isEnabled()) {
            profile->handleFrame(session, header->from, type, body);
            return;
        }
    }
    // A connect to a profile that is absent or disabled is answered with a refusal; any other
    // frame for it is dropped.
    if (type == FrameType::ProfileConnect)
        session->sendFrame(encodeProfileFrame(FrameType::ProfileRefuse, {header->from, header->to}));
    else
        qCDebug(lcTethering) << "frame for a profile that is not here dropped";
}

void TetheringManager::onSessionEnded(TetheringSession *session, bool wasPaired, const QString &reason)
{
    const qsizetype index = entryIndex(session);
    if (index < 0)
        return;
    // The entry is taken out first, so a later lookup of this session finds nothing.
    const SessionEntry entry = m_sessions.takeAt(index);
    QPointer<TetheringManager> self(this);
    // Walked over a copy with a check after each profile, since a profile's handler may detach
    // profiles or destroy the manager.
    const QList<QPointer<TetheringProfile>> profiles = m_profiles;
    for (const QPointer<TetheringProfile> &profile : profiles) {
        if (profile)
            profile->sessionEnded(session);
        if (!self)
            return;
    }
    // A session that never paired is reported only when this side started it; a responder that
    // failed raises nothing.
    if (wasPaired)
        Q_EMIT managerUnpaired(entry.info);
    else if (session->role() == TetheringSession::Role::Initiator)
        Q_EMIT pairingFailed(entry.info, session->failure(), reason);
}

void TetheringManager::attachProfile(TetheringProfile *profile)
{
    m_profiles.append(profile);
}

void TetheringManager::detachProfile(TetheringProfile *profile)
{
    // Pointers to profiles already destroyed are pruned in the same pass.
    m_profiles.removeIf([profile](const QPointer<TetheringProfile> &p) { return p == profile || !p; });
}
