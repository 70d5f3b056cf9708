/*
 * Drives one TLS-PSK connection through the states Connecting, Handshaking, AwaitingHello, Paired
 * and Ended. An initiator connects, starts client encryption with the key and sends its hello once
 * encrypted. A responder takes over a socket that is already encrypted and waits for the
 * initiator's hello, answering with its own only after admitting it. onReadyRead, handleFrame and
 * admitHello report through their return value whether the session still runs, because the signals
 * they emit may end it. close, abort, deadline expiry, socket errors and disconnection all go
 * through finish, which acts once, wipes the key, emits ended and schedules deletion.
 */
#include "sync/tethering/TetheringSession.h"

#include "sync/tethering/SessionKey.h"
#include "sync/tethering/TetheringLog.h"

#include <QPointer>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>

using namespace Qt::StringLiterals;
using namespace SyncProtocol;

namespace {

// Decrypted bytes Qt may hold for us; we read everything on each notification, so this only bounds a burst.
constexpr qint64 ReadBufferSize = 256 * 1024;
// Bytes waiting for a peer that does not read: the sender of a resource stays far below; only a peer that floods
// requests without reading the answers gets here.
constexpr qint64 MaxQueuedBytes = qint64(16) << 20;
// How long a closing connection may take to flush its last bytes before it is dropped.
constexpr int CloseGraceMs = 2000;

} // namespace

TetheringSession::TetheringSession(Role role, QSslSocket *socket, const ManagerDescriptor &own, Admission admit,
                                   const TetheringLimits &limits, QObject *parent)
    : QObject(parent)
    , m_role(role)
    , m_socket(socket)
    , m_own(own)
    , m_admit(std::move(admit))
    , m_limits(limits)
{
    // Parenting the socket makes the session's deleteLater delete it too; the read buffer bound
    // limits how much decrypted data Qt holds between notifications.
    m_socket->setParent(this);
    m_socket->setReadBufferSize(ReadBufferSize);
    m_deadline.setSingleShot(true);
    // One timer serves every wait; startDeadline replaces the label, so the abort reason names the
    // wait that was running when it fired.
    connect(&m_deadline, &QTimer::timeout, this, [this] { abort(u"timed out while "_s + m_deadlineWhat); });
}

TetheringSession *TetheringSession::initiate(const QHostAddress &address, quint16 port, const QByteArray &key,
                                             const QUuid &target, const ManagerDescriptor &own, Admission admit,
                                             const TetheringLimits &limits, QObject *parent)
{
    auto *socket = new QSslSocket;
    socket->setSslConfiguration(SessionKey::tlsConfiguration());
    auto *session = new TetheringSession(Role::Initiator, socket, own, std::move(admit), limits, parent);
    session->m_key = key;
    session->m_target = target;
    session->m_peerAddress = address;
    session->watchSocket();
    connect(socket, &QSslSocket::connected, session, &TetheringSession::onConnected);
    connect(socket, &QSslSocket::preSharedKeyAuthenticationRequired, session,
            [session](QSslPreSharedKeyAuthenticator *authenticator) {
                // m_key is read here during the TLS handshake, and it stays set until onEncrypted
                // or finish wipes it.
                SessionKey::answerAsInitiator(authenticator, session->m_key);
            });
    // Kept for start(), which is the call that actually connects.
    session->m_peerPort = port;
    return session;
}

TetheringSession *TetheringSession::respond(QSslSocket *socket, const ManagerDescriptor &own, Admission admit,
                                            const TetheringLimits &limits, QObject *parent)
{
    auto *session = new TetheringSession(Role::Responder, socket, own, std::move(admit), limits, parent);
    // The listener already connected and encrypted this socket, so the session starts in
    // AwaitingHello and skips Connecting and Handshaking; m_failure is therefore never reassigned
    // for a responder.
    session->m_peerAddress = socket->peerAddress();
    session->tuneSocket();
    session->watchSocket();
    session->m_state = State::AwaitingHello;
    return session;
}

void TetheringSession::start()
{
    if (m_role == Role::Initiator) {
        m_state = State::Connecting;
        // Covers only the TCP connection; onConnected replaces it with the handshake deadline.
        startDeadline(m_limits.connectTimeoutMs, u"connecting"_s);
        m_socket->connectToHost(m_peerAddress, m_peerPort);
        return;
    }
    // The handshake deadline keeps running until admitHello stops it, so it also bounds the wait
    // for the hello.
    startDeadline(m_limits.handshakeTimeoutMs, u"waiting for the hello"_s);
    // Bytes may have arrived together with the end of the handshake.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &TetheringSession::onReadyRead, Qt::QueuedConnection);
}

void TetheringSession::tuneSocket()
{
    // Small frames (answers, receipts) go out at once; a peer that vanished is noticed eventually even when idle.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Keep-alive lets a peer that vanished while idle be noticed through a socket error, which
    // ends the session.
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
}

void TetheringSession::watchSocket()
{
    connect(m_socket, &QSslSocket::encrypted, this, &TetheringSession::onEncrypted);
    connect(m_socket, &QSslSocket::readyRead, this, &TetheringSession::onReadyRead);
    // Forwarded so that a resource sender can queue more data once queuedBytes drops.
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this, &TetheringSession::written);
    // Both handlers end the session abruptly; after finish has run they are disconnected, and
    // finish ignores any repeat.
    connect(m_socket, &QSslSocket::disconnected, this,
            [this] { finish(u"the peer closed the connection"_s, false, false); });
    connect(m_socket, &QSslSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError) { finish(m_socket->errorString(), false, false); });
}

void TetheringSession::startDeadline(int milliseconds, const QString &what)
{
    m_deadlineWhat = what;
    m_deadline.start(milliseconds);
}

QUuid TetheringSession::peerId() const
{
    // Before pairing, an initiator reports the target it dialled, while a responder reports
    // m_peer.id, which is still null at that point.
    return m_state == State::Paired || m_role == Role::Responder ? m_peer.id : m_target;
}

void TetheringSession::onConnected()
{
    tuneSocket();
    m_state = State::Handshaking;
    startDeadline(m_limits.handshakeTimeoutMs, u"proving the password and exchanging hellos"_s);
    // The PSK callback registered in initiate supplies the key during this handshake.
    m_socket->startClientEncryption();
}

void TetheringSession::onEncrypted()
{
    // Responder sockets arrive already encrypted, and a late signal after finish finds another
    // state, so only an initiator's fresh handshake proceeds.
    if (m_role != Role::Initiator || m_state != State::Handshaking)
        return;
    // The key has been proved, so its bytes are overwritten before the buffer is released.
    m_key.fill('\0');
    m_key.clear();
    m_state = State::AwaitingHello;
    // The initiator speaks first; the responder sends its hello only after admitting this one.
    m_socket->write(encodeFrame(FrameType::Hello, encodeHello(m_own)));
}

void TetheringSession::onReadyRead()
{
    if (m_state == State::Ended)
        return;
    // Everything is drained at each notification; the reader keeps any partial frame until later
    // bytes complete it.
    m_reader.feed(m_socket->readAll());
    // Handlers emit signals whose slots may close the session or delete it, so the loop rechecks
    // both before parsing the next frame.
    QPointer<TetheringSession> self(this);
    FrameType type{};
    QByteArray payload;
    while (self && m_state != State::Ended) {
        const FrameReader::Status status = m_reader.next(type, payload);
        if (status == FrameReader::Status::NeedMore)
            return;
        if (status == FrameReader::Status::Malformed) {
            abort(u"malformed frame"_s);
            return;
        }
        if (!handleFrame(type, payload))
            return;
    }
}

bool TetheringSession::handleFrame(FrameType type, const QByteArray &payload)
{
    // The only frame accepted before pairing is a hello.
    if (m_state == State::AwaitingHello) {
        if (type != FrameType::Hello) {
            abort(u"frame before the hello"_s);
            return false;
        }
        return admitHello(payload);
    }
    if (m_state != State::Paired) {
        abort(u"frame before the handshake"_s);
        return false;
    }
    if (type == FrameType::Hello) {
        abort(u"second hello"_s);
        return false;
    }
    if (type == FrameType::Unpair) {
        // The peer has already said goodbye, so the session closes gracefully without sending an
        // Unpair back.
        finish(u"the peer unpaired"_s, true, false);
        return false;
    }
    QPointer<TetheringSession> self(this);
    // The return value stops onReadyRead from parsing further frames once a slot has closed the
    // session.
    Q_EMIT frameReceived(type, payload);
    return self && m_state == State::Paired;
}

bool TetheringSession::admitHello(const QByteArray &payload)
{
    const std::optional<ManagerDescriptor> peer = decodeHello(payload);
    if (!peer) {
        abort(u"malformed hello"_s);
        return false;
    }
    // A hello naming this manager itself is refused, and so is, for an initiator, one naming any
    // manager other than the target it dialled.
    if (peer->id == m_own.id || (m_role == Role::Initiator && peer->id != m_target)) {
        abort(u"unexpected manager in the hello"_s);
        return false;
    }
    QPointer<TetheringSession> self(this);
    // An empty callback admits any peer. The callback may end the session, which is why the state
    // is checked afterwards.
    const bool admitted = !m_admit || m_admit(*peer);
    if (!self || m_state != State::AwaitingHello)
        return false;
    if (!admitted) {
        abort(u"pairing refused"_s);
        return false;
    }
    m_peer = *peer;
    if (m_role == Role::Responder)
        m_socket->write(encodeFrame(FrameType::Hello, encodeHello(m_own)));
    // A paired session has no deadline of its own; the limits for later answers and transfers are
    // applied elsewhere.
    m_deadline.stop();
    m_state = State::Paired;
    // The state is Paired before the signal, so slots can already call sendFrame.
    Q_EMIT paired();
    return self && m_state == State::Paired;
}

void TetheringSession::sendFrame(const QByteArray &frame)
{
    if (m_state != State::Paired)
        return;
    // The check runs before the write, so the queue can exceed 16 MiB by at most one frame; with
    // 17 MiB already queued, the frame is dropped.
    if (queuedBytes() > MaxQueuedBytes) {
        // Later, not inside whatever handler is answering the peer right now.
        QMetaObject::invokeMethod(
            this, [this] { abort(u"the peer does not read"_s); }, Qt::QueuedConnection);
        return;
    }
    m_socket->write(frame);
}

qint64 TetheringSession::queuedBytes() const
{
    // Plaintext still waiting for encryption plus ciphertext still waiting for the socket.
    return m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite();
}

void TetheringSession::close(const QString &reason)
{
    finish(reason, true, true);
}

void TetheringSession::abort(const QString &reason)
{
    finish(reason, false, false);
}

void TetheringSession::finish(const QString &reason, bool graceful, bool sayGoodbye)
{
    if (m_state == State::Ended)
        return;
    // Captured before the state changes; it decides the goodbye and is reported by ended.
    const bool wasPaired = m_state == State::Paired;
    // Only a handshake that the other side failed says something about the password; one that never got that far
    // (no answer, dropped, timed out) says nothing about it.
    if (m_state == State::Connecting || m_state == State::Handshaking)
        m_failure = m_socket->error() == QAbstractSocket::SslHandshakeFailedError ? PairingFailure::KeyRefused
                                                                                  : PairingFailure::NoAnswer;
    // Set first so that a nested call, caused by the socket signals this method triggers, returns
    // at once.
    m_state = State::Ended;
    m_deadline.stop();
    m_key.fill('\0');
    m_key.clear();
    disconnect(m_socket, nullptr, this, nullptr);
    qCDebug(lcTethering) << "session with" << m_peerAddress << "ended:" << reason;
    // A graceful close needs a live connection; Unpair is sent only by close, and only after
    // pairing.
    if (graceful && m_socket->state() == QAbstractSocket::ConnectedState) {
        if (wasPaired && sayGoodbye)
            m_socket->write(encodeFrame(FrameType::Unpair, {}));
        // Deletion happens on disconnection or after the 2000 ms grace, whichever comes first; the
        // timer's context is this object, so it dies with it.
        connect(m_socket, &QSslSocket::disconnected, this, &QObject::deleteLater);
        QTimer::singleShot(CloseGraceMs, this, &QObject::deleteLater);
        m_socket->disconnectFromHost();
    } else {
        // Unsent bytes are discarded.
        m_socket->abort();
        deleteLater();
    }
    // Emitted last; deleteLater is deferred, so slots still see a live object.
    Q_EMIT ended(wasPaired, reason);
}
