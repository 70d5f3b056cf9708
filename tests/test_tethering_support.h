#pragma once

#include "sync/tethering/FrameReader.h"
#include "sync/tethering/TetheringManager.h"
#include "sync/tethering/TetheringProfile.h"
#include "sync/tethering/TetheringProtocol.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslSocket>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

// Helpers of the tethering tests. Everything runs on loopback; each test draws its own port range, device names and
// passwords so that parallel test runs never meet.
namespace TetherTest {

// A random base of a free range of discovery ports in 20000-32000 (below the system's ephemeral ports).
quint16 freePortBase(int count = SyncProtocol::DefaultDiscoveryPortCount);
QString randomText(const QString &prefix);
// Waits short enough for a test, long enough for a loaded machine with sanitizers.
TetheringLimits shortLimits(const QString &temporaryFolder);

struct Received
{
    QString description;
    QByteArray data;
    TetheringProfileInfo from;
};

// A manager with one profile, enabled on loopback, recording what it is offered and what it receives.
class Peer
{
public:
    Peer(quint16 portBase, const QString &password, const TetheringLimits &limits);

    QString name;
    QString password;
    TetheringManager manager;
    TetheringProfile profile{&manager};
    bool acceptOffers = true;
    QStringList offered;
    QList<Received> received;
    int pairingFailures = 0;

    TetheringManagerInfo infoFor(const Peer &other) const;   // from this side's remote managers
    TetheringProfileInfo profileOf(const Peer &other) const; // from this side's remote profiles
    // The entry discovery would make for the other peer, without discovery.
    static TetheringManagerInfo directInfo(const Peer &other);
};

// Runs a discovery on `from` and waits for its end; true when `to` was found.
bool discover(Peer &from, const Peer &to);
// Pairs `from` with `to` (found by discovery or given) and waits for the outcome.
bool pair(Peer &from, const TetheringManagerInfo &to);
// Connects the profile of `from` to the profile of `to` (both paired) and waits for the outcome.
bool connectProfiles(Peer &from, const Peer &to);
// discover, pair, connect.
bool link(Peer &from, Peer &to);
// Sends bytes from `from` to `to`'s profile.
bool send(Peer &from, const Peer &to, const QString &description, const QByteArray &data);
// A fresh peer with the victim's password pairs with it and sends it a resource that arrives: proof that the victim
// is still usable after whatever happened to it.
// With victimInitiates the victim starts the pairing; either way resources go both ways.
bool stillUsable(Peer &victim, quint16 portBase, const TetheringLimits &limits, bool victimInitiates = false);

// A hand-driven TLS-PSK peer speaking the wire format directly, for the hostile cases.
class RawPeer : public QObject
{
    Q_OBJECT

public:
    explicit RawPeer(QSslSocket *socket, QObject *parent = nullptr);
    // Connects to a pairing listener and runs the handshake with the key of `password`.
    static std::unique_ptr<RawPeer> connectTo(quint16 port, const QString &password);

    QSslSocket *socket() const { return m_socket; }
    bool waitEncrypted(int ms = 5000);
    bool waitClosed(int ms = 5000);
    bool isClosed() const { return m_closed; }
    void sendFrame(const QByteArray &frame);
    // The next frame, or false when none arrives in time or the stream is malformed.
    bool nextFrame(SyncProtocol::FrameType &type, QByteArray &payload, int ms = 5000);

    // Protocol steps of an honest peer, so that a case can misbehave at exactly one point.
    QUuid managerId = QUuid::createUuid();
    QUuid profileId = QUuid::createUuid();
    SyncProtocol::ManagerDescriptor descriptor() const;
    bool hello();                                    // as initiator: send ours, read theirs
    bool answerHello();                              // as responder: read theirs, send ours
    bool connectProfile(const QUuid &remoteProfile); // ask and wait for the acceptance
    SyncProtocol::ManagerDescriptor peerHello;
    // When set, frames go to this script instead of the queue nextFrame reads.
    std::function<void(SyncProtocol::FrameType, const QByteArray &)> onFrame;

private:
    void onReadyRead();

    QSslSocket *m_socket;
    FrameReader m_reader;
    QList<QPair<SyncProtocol::FrameType, QByteArray>> m_frames;
    bool m_malformed = false;
    bool m_closed = false;
};

// Accepts TCP connections and forwards them to a target, optionally flipping one byte of the client's stream: a
// tampered TLS record in transit.
class TamperProxy : public QObject
{
    Q_OBJECT

public:
    explicit TamperProxy(quint16 targetPort, QObject *parent = nullptr);
    quint16 port() const { return m_server.serverPort(); }
    // The next bytes from the client get one byte flipped.
    void armFlip() { m_armed = true; }
    bool flipped() const { return m_flipped; }

private:
    void onNewConnection();

    QTcpServer m_server;
    quint16 m_targetPort;
    bool m_armed = false;
    bool m_flipped = false;
};

} // namespace TetherTest
