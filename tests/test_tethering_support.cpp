/*
 * Builds the fixtures the tethering tests share: free loopback port ranges, random names, short
 * time limits, and Peer, a real manager with one profile whose signal handlers record offers,
 * received resources and pairing failures. The free functions drive a Peer through discovery,
 * pairing, profile connection and sending, each waiting on Qt signal spies with bounded timeouts,
 * and stillUsable chains them with a throwaway second Peer. RawPeer speaks the wire format by hand
 * over TLS-PSK, queueing decoded frames for nextFrame unless onFrame takes them. TamperProxy
 * relays TCP between a client and a target port and can corrupt one chunk of the client's bytes.
 */
#include "test_tethering_support.h"

#include "sync/tethering/SessionKey.h"
#include "sync/tethering/WireCodec.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

using namespace Qt::StringLiterals;
using namespace SyncProtocol;

namespace TetherTest {

quint16 freePortBase(int count)
{
    // Up to 50 random tries; each picks a multiple of 8 from 20000 (for example 100 gives 20800,
    // and the top is 20000 + 8 × 1499 = 31992) and probes `count` consecutive ports from there.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const auto base = quint16(20000 + 8 * QRandomGenerator::global()->bounded(1500));
        bool free = true;
        for (int i = 0; i < count && free; ++i) {
            // Each probe socket closes at the end of its iteration, so a free answer only says the
            // ports were free when probed; the inner loop stops at the first port that fails to
            // bind.
            QUdpSocket probe;
            free = probe.bind(QHostAddress::LocalHost, quint16(base + i), QAbstractSocket::DontShareAddress);
        }
        if (free)
            return base;
    }
    // 0 means no free range turned up in 50 tries.
    return 0;
}

QString randomText(const QString &prefix)
{
    // Appends a random 64-bit number written in base 36, so two calls practically never give the
    // same text.
    return prefix + QString::number(QRandomGenerator::global()->generate64(), 36);
}

TetheringLimits shortLimits(const QString &temporaryFolder)
{
    TetheringLimits limits;
    limits.discoveryTimeoutMs = 400;
    limits.connectTimeoutMs = 2000;
    limits.handshakeTimeoutMs = 3000;
    limits.keyProofTimeoutMs = 2000;
    limits.answerTimeoutMs = 2000;
    limits.idleTimeoutMs = 1500;
    // 8 << 20 is 8 MiB and 1 << 20 is 1 MiB.
    limits.maxResourceSize = qint64(8) << 20;
    limits.memoryResourceLimit = qint64(1) << 20;
    limits.temporaryFolder = temporaryFolder;
    return limits;
}

// Each Peer gets its own random name; the password and limits come from the test, so two peers
// built with one password can pair.
Peer::Peer(quint16 portBase, const QString &password_, const TetheringLimits &limits)
    : name(randomText(u"device-"_s))
    , password(password_)
{
    // Discovery looks only at loopback, starting at the given port base, so a test's peers search
    // within the test's own port range.
    manager.setText(name);
    manager.setPassword(password);
    manager.setDiscoveryTargets({u"127.0.0.1"_s});
    manager.setDiscoveryPortRange(portBase);
    manager.setLimits(limits);
    manager.setEnabled(true);
    profile.setText(name);
    profile.setActionNames({u"LocalNextTab"_s, u"LocalPreviousTab"_s});
    profile.setEnabled(true);
    // The handlers capture `this`, so a Peer must stay at one address while it lives; using the
    // profile and manager as context objects drops the connections when those members are
    // destroyed with the Peer.
    QObject::connect(&profile, &TetheringProfile::acceptResource, &profile,
                     [this](const TetheringProfileInfo &, const QString &description, qint64, bool &accept) {
                         offered.append(description);
                         // Setting acceptOffers to false makes this side refuse offers, which are
                         // still recorded in `offered`.
                         accept = acceptOffers;
                     });
    QObject::connect(&profile, &TetheringProfile::resourceReceived, &profile,
                     [this](const TetheringProfileInfo &from, const TetheringResource &resource) {
                         // The whole content is read at once into the record, together with the
                         // sending profile.
                         received.append({resource.description, resource.content->readAll(), from});
                     });
    QObject::connect(&manager, &TetheringManager::pairingFailed, &manager,
                     [this](const TetheringManagerInfo &, PairingFailure, const QString &) { ++pairingFailures; });
}

TetheringManagerInfo Peer::infoFor(const Peer &other) const
{
    // Linear search by manager identifier; when `other` is not among the remote managers a
    // default-constructed info comes back, and discover tests its managerIdentifier for emptiness.
    for (const TetheringManagerInfo &info : manager.remoteManagers()) {
        if (info.managerIdentifier == other.manager.identifier())
            return info;
    }
    return {};
}

TetheringProfileInfo Peer::profileOf(const Peer &other) const
{
    // The same search over the remote profiles, keyed by the other peer's profile identifier.
    for (const TetheringProfileInfo &info : manager.remoteProfiles()) {
        if (info.profileIdentifier == other.profile.identifier())
            return info;
    }
    return {};
}

TetheringManagerInfo Peer::directInfo(const Peer &other)
{
    // Loopback address plus the other manager's current session and discovery ports, so a test can
    // pair without running discovery first.
    return {other.manager.identifier(), other.name, QHostAddress(QHostAddress::LocalHost), other.manager.sessionPort(),
            other.manager.discoveryPort()};
}

bool discover(Peer &from, const Peer &to)
{
    // The spy exists before discoverManagers runs so an end signalled early is not missed; a
    // refused start or no end within 5 s both give false.
    QSignalSpy ended(&from.manager, &TetheringManager::endManagersDiscovery);
    if (!from.manager.discoverManagers() || !ended.wait(5000))
        return false;
    return !from.infoFor(to).managerIdentifier.isEmpty();
}

bool pair(Peer &from, const TetheringManagerInfo &to)
{
    // Both outcomes are watched and whichever comes first ends the wait; after 8 s with neither,
    // only `paired` decides, so a timeout counts as failure.
    QSignalSpy paired(&from.manager, &TetheringManager::pairedFromLocal);
    QSignalSpy failed(&from.manager, &TetheringManager::pairingFailed);
    if (!from.manager.pairManager(to))
        return false;
    (void)QTest::qWaitFor([&] { return !paired.isEmpty() || !failed.isEmpty(); }, 8000);
    return !paired.isEmpty();
}

bool connectProfiles(Peer &from, const Peer &to)
{
    QSignalSpy connected(&from.profile, &TetheringProfile::afterConnectProfile);
    QSignalSpy failed(&from.profile, &TetheringProfile::connectProfileFailed);
    // profileOf looks `to` up among `from`'s remote profiles; when it is absent an empty info is
    // passed on.
    if (!from.profile.connectProfile(from.profileOf(to)))
        return false;
    (void)QTest::qWaitFor([&] { return !connected.isEmpty() || !failed.isEmpty(); }, 8000);
    // The other side records the connection when it answers, before this side hears of it.
    return !connected.isEmpty() && !to.profile.connectedProfiles().isEmpty();
}

bool link(Peer &from, Peer &to)
{
    // Each step runs only when the one before succeeded, and pair uses the entry discovery has
    // just recorded.
    return discover(from, to) && pair(from, from.infoFor(to)) && connectProfiles(from, to);
}

bool send(Peer &from, const Peer &to, const QString &description, const QByteArray &data)
{
    // QBuffer needs a non-const array, so the data is copied; buffer and copy live only until this
    // function returns.
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    TetheringProfileInfo target;
    // When several entries match, the last one wins; when none does, `target` stays
    // default-constructed and is passed to sendStream as it is.
    for (const TetheringProfileInfo &info : from.profile.connectedProfiles()) {
        if (info.profileIdentifier == to.profile.identifier())
            target = info;
    }
    return from.profile.sendStream(target, description, &buffer);
}

bool stillUsable(Peer &victim, quint16 portBase, const TetheringLimits &limits, bool victimInitiates)
{
    // The checker uses its own port base and the victim's password, so pairing with the victim can
    // succeed.
    Peer checker(portBase, victim.password, limits);
    const qsizetype before = victim.received.size();
    // The checker's random name makes the payload unique to this check.
    const QByteArray data = "still usable " + checker.name.toUtf8();
    const bool linked = victimInitiates ? link(victim, checker) : link(checker, victim);
    // Resources go both ways, checker to victim first, then back.
    if (!linked || !send(checker, victim, u" check"_s, data) || !send(victim, checker, u" back"_s, data))
        return false;
    // Exactly one new resource at the victim and exactly one at the fresh checker, both holding
    // the payload: a victim with 3 entries before must now hold 4.
    const bool arrived = victim.received.size() == before + 1 && victim.received.last().data == data
                         && checker.received.size() == 1 && checker.received.first().data == data;
    // Unpairing and waiting up to 3 s keeps the victim from staying paired with a checker about to
    // be destroyed; the wait's result is ignored and only `arrived` is returned.
    checker.manager.unpairManager(checker.infoFor(victim));
    (void)QTest::qWaitFor([&] { return victim.manager.pairedManagers().isEmpty(); }, 3000);
    return arrived;
}

RawPeer::RawPeer(QSslSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
{
    // The socket becomes a child of the RawPeer and is deleted with it.
    m_socket->setParent(this);
    connect(m_socket, &QSslSocket::readyRead, this, &RawPeer::onReadyRead);
    // A disconnect and any socket error both mark the peer closed; the waits and nextFrame stop on
    // this flag.
    connect(m_socket, &QSslSocket::disconnected, this, [this] { m_closed = true; });
    connect(m_socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) { m_closed = true; });
}

std::unique_ptr<RawPeer> RawPeer::connectTo(quint16 port, const QString &password)
{
    auto *socket = new QSslSocket;
    // The key is derived once from the password and captured by value, then handed to the PSK
    // callback whenever the handshake asks for it.
    socket->setSslConfiguration(SessionKey::tlsConfiguration());
    const QByteArray key = SessionKey::keyFor(password);
    QObject::connect(socket, &QSslSocket::preSharedKeyAuthenticationRequired, socket,
                     [key](QSslPreSharedKeyAuthenticator *authenticator) {
                         SessionKey::answerAsInitiator(authenticator, key);
                     });
    // The RawPeer, and so its handlers, exists before the connection starts; connectTo returns at
    // once and the caller waits with waitEncrypted.
    auto peer = std::make_unique<RawPeer>(socket);
    socket->connectToHostEncrypted(u"127.0.0.1"_s, port);
    return peer;
}

bool RawPeer::waitEncrypted(int ms)
{
    // True only when the socket ended up encrypted and was not marked closed; a timeout or an
    // early close both give false.
    return QTest::qWaitFor([this] { return m_socket->isEncrypted() || m_closed; }, ms) && m_socket->isEncrypted()
           && !m_closed;
}

bool RawPeer::waitClosed(int ms)
{
    // Either the closed flag or an unconnected socket counts as closed.
    return QTest::qWaitFor([this] { return m_closed || m_socket->state() == QAbstractSocket::UnconnectedState; }, ms);
}

void RawPeer::sendFrame(const QByteArray &frame)
{
    // The frame must already be encoded, for example by encodeFrame; the bytes go out as given.
    m_socket->write(frame);
}

void RawPeer::onReadyRead()
{
    // All available bytes go into the reader, then complete frames are taken out until it needs
    // more.
    m_reader.feed(m_socket->readAll());
    FrameType type{};
    QByteArray payload;
    for (;;) {
        const FrameReader::Status status = m_reader.next(type, payload);
        if (status == FrameReader::Status::NeedMore)
            return;
        // Reading of this chunk stops; the flag stays set and ends nextFrame's wait early.
        if (status == FrameReader::Status::Malformed) {
            m_malformed = true;
            return;
        }
        // With a script in onFrame, frames skip the queue, so nextFrame sees none of them.
        if (onFrame)
            onFrame(type, payload);
        else
            m_frames.append({type, payload});
    }
}

bool RawPeer::nextFrame(FrameType &type, QByteArray &payload, int ms)
{
    (void)QTest::qWaitFor([this] { return !m_frames.isEmpty() || m_malformed || m_closed; }, ms);
    // Frames queued before the stream closed or went malformed are still handed out; false only
    // when the queue is empty after the wait.
    if (m_frames.isEmpty())
        return false;
    std::tie(type, payload) = m_frames.takeFirst();
    return true;
}

ManagerDescriptor RawPeer::descriptor() const
{
    // One manager with one profile, under this peer's random identifiers.
    return {managerId, u"raw peer"_s, 1, 1, {{profileId, u"raw profile"_s, {}}}};
}

bool RawPeer::hello()
{
    // As initiator the own Hello goes first; the first frame back must be a Hello that decodes,
    // and it is kept in peerHello.
    sendFrame(encodeFrame(FrameType::Hello, encodeHello(descriptor())));
    FrameType type{};
    QByteArray payload;
    if (!nextFrame(type, payload) || type != FrameType::Hello)
        return false;
    const std::optional<ManagerDescriptor> peer = decodeHello(payload);
    if (!peer)
        return false;
    peerHello = *peer;
    return true;
}

bool RawPeer::answerHello()
{
    FrameType type{};
    QByteArray payload;
    // As responder the other side's Hello is read and decoded first, and the own Hello is sent
    // only when that succeeded.
    if (!nextFrame(type, payload) || type != FrameType::Hello)
        return false;
    const std::optional<ManagerDescriptor> peer = decodeHello(payload);
    if (!peer)
        return false;
    peerHello = *peer;
    sendFrame(encodeFrame(FrameType::Hello, encodeHello(descriptor())));
    return true;
}

bool RawPeer::connectProfile(const QUuid &remoteProfile)
{
    // Names the remote profile and this peer's profile and carries this profile's body; any first
    // answer other than ProfileAccept, or none within 5 s, gives false.
    sendFrame(encodeProfileFrame(FrameType::ProfileConnect, {remoteProfile, profileId},
                                 encodeProfileBody({profileId, u"raw profile"_s, {}})));
    FrameType type{};
    QByteArray payload;
    return nextFrame(type, payload) && type == FrameType::ProfileAccept;
}

TamperProxy::TamperProxy(quint16 targetPort, QObject *parent)
    : QObject(parent)
    , m_targetPort(targetPort)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TamperProxy::onNewConnection);
    // Port 0 lets the system pick a free port, which port() reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
}

void TamperProxy::onNewConnection()
{
    // Drains every pending connection; each gets its own upstream socket, a child of the client so
    // it is deleted with the client.
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        auto *upstream = new QTcpSocket(client);
        const auto forward = [this, client, upstream] {
            // Bytes from the client wait in its buffer until the upstream connection stands.
            if (upstream->state() != QAbstractSocket::ConnectedState)
                return;
            QByteArray bytes = client->readAll();
            if (m_armed && !bytes.isEmpty()) {
                // Past the 5-byte record header: the record's body no longer authenticates.
                const qsizetype at = qMin<qsizetype>(bytes.size() - 1, 10);
                bytes[at] = char(bytes.at(at) ^ 0x5A);
                // Disarming makes each armFlip change a single chunk of a single connection.
                m_armed = false;
                m_flipped = true;
            }
            upstream->write(bytes);
        };
        // Forwarding runs when the upstream connects, for bytes that arrived meanwhile, and on
        // every later read from the client.
        connect(upstream, &QTcpSocket::connected, client, forward);
        connect(client, &QTcpSocket::readyRead, upstream, forward);
        // The target's answers go back to the client unchanged.
        connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        // A close on either side closes the other one.
        connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
        upstream->connectToHost(QHostAddress::LocalHost, m_targetPort);
    }
}

} // namespace TetherTest
