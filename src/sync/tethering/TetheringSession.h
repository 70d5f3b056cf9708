#pragma once

#include "sync/tethering/FrameReader.h"
#include "sync/tethering/TetheringProtocol.h"
#include "sync/tethering/TetheringTypes.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <functional>

class QSslSocket;

// One TLS connection with another manager. Before anything else both sides prove the password through the TLS-PSK
// handshake; then they exchange hellos, and only a peer the admission check lets in makes the session paired.
// Every wait has a deadline. The session ends exactly once (ended), then deletes itself.
class TetheringSession : public QObject
{
    Q_OBJECT

public:
    enum class Role {
        Initiator,
        Responder,
    };
    // Decides whether the peer named in a hello may pair; false ends the session.
    using Admission = std::function<bool(const SyncProtocol::ManagerDescriptor &peer)>;

    // Both factories only prepare: connect to the signals, then start().
    // Connects to the peer's pairing listener and authenticates with key; the peer's hello must name target.
    static TetheringSession *initiate(const QHostAddress &address, quint16 port, const QByteArray &key,
                                      const QUuid &target, const SyncProtocol::ManagerDescriptor &own, Admission admit,
                                      const TetheringLimits &limits, QObject *parent);
    // Takes over a socket whose handshake the listener completed, and waits for the initiator's hello.
    static TetheringSession *respond(QSslSocket *socket, const SyncProtocol::ManagerDescriptor &own, Admission admit,
                                     const TetheringLimits &limits, QObject *parent);

    void start();

    Role role() const { return m_role; }
    bool isPaired() const { return m_state == State::Paired; }
    // The manager this session pairs with: the target while it is being set up, the peer's hello afterwards.
    QUuid peerId() const;
    const SyncProtocol::ManagerDescriptor &peer() const { return m_peer; }
    QHostAddress peerAddress() const { return m_peerAddress; }
    // Why a session that never paired ended.
    PairingFailure failure() const { return m_failure; }

    // Writes an encoded frame; ignored unless paired.
    void sendFrame(const QByteArray &frame);
    // Bytes handed to the session but not yet on the wire: the sender of a resource keeps this small.
    qint64 queuedBytes() const;

    // Says goodbye (unpair frame) when paired and closes after the queued bytes are out.
    void close(const QString &reason);
    // Drops the connection at once.
    void abort(const QString &reason);

Q_SIGNALS:
    void paired();
    void frameReceived(SyncProtocol::FrameType type, const QByteArray &payload);
    void written();
    void ended(bool wasPaired, const QString &reason);

private:
    enum class State {
        Connecting,
        Handshaking,
        AwaitingHello,
        Paired,
        Ended,
    };

    TetheringSession(Role role, QSslSocket *socket, const SyncProtocol::ManagerDescriptor &own, Admission admit,
                     const TetheringLimits &limits, QObject *parent);
    void tuneSocket();
    void watchSocket();
    void startDeadline(int milliseconds, const QString &what);
    void onConnected();
    void onEncrypted();
    void onReadyRead();
    // Handles one frame; false when the session ended meanwhile.
    bool handleFrame(SyncProtocol::FrameType type, const QByteArray &payload);
    bool admitHello(const QByteArray &payload);
    void finish(const QString &reason, bool graceful, bool sayGoodbye);

    Role m_role;
    State m_state = State::Connecting;
    QSslSocket *m_socket;
    SyncProtocol::ManagerDescriptor m_own;
    SyncProtocol::ManagerDescriptor m_peer;
    QUuid m_target;
    QHostAddress m_peerAddress;
    quint16 m_peerPort = 0;
    Admission m_admit;
    TetheringLimits m_limits;
    QByteArray m_key;
    FrameReader m_reader;
    QTimer m_deadline;
    QString m_deadlineWhat;
    PairingFailure m_failure = PairingFailure::Refused;
};
