#include "sync/tethering/SessionListener.h"

#include "env/KError.h"
#include "sync/tethering/SessionKey.h"
#include "sync/tethering/TetheringLog.h"

#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>
#include <QTcpServer>

#include <algorithm>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// How soon a listener whose socket failed is tried again when it cannot be made at once.
constexpr int RetryMs = 1000;
// How long a refused connection may take to carry the TLS alert out before it is dropped.
constexpr int AlertGraceMs = 1000;

} // namespace

// Hands every accepted descriptor to the listener. QTcpServer's own queue of pending connections is never used, so
// its bound can never make it stop accepting.
class SessionListener::Server : public QTcpServer
{
public:
    Server(std::function<void(qintptr)> incoming, QObject *parent)
        : QTcpServer(parent)
        , m_incoming(std::move(incoming))
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override { m_incoming(descriptor); }

private:
    std::function<void(qintptr)> m_incoming;
};

SessionListener::SessionListener(std::function<QByteArray()> keyProvider, QObject *parent)
    : QObject(parent)
    , m_keyProvider(std::move(keyProvider))
{
    m_expiry.setSingleShot(true);
    connect(&m_expiry, &QTimer::timeout, this, [this] {
        while (!m_unproven.isEmpty() && m_unproven.first().deadline.hasExpired())
            drop(m_unproven.first().socket, u"the handshake took too long"_s);
        armExpiry();
    });
    m_retry.setSingleShot(true);
    m_retry.setInterval(RetryMs);
    connect(&m_retry, &QTimer::timeout, this, &SessionListener::recreate);
}

SessionListener::~SessionListener()
{
    close();
}

void SessionListener::listen(const QHostAddress &address, const TetheringLimits &limits)
{
    close();
    m_address = address;
    m_limits = limits;
    if (!openServer(0)) {
        const QString error = m_server->errorString();
        close();
        throw KError(QStringLiteral("Cannot listen for pairing on %1: %2").arg(address.toString(), error),
                     QStringLiteral("ENetwork"));
    }
    m_port = m_server->serverPort();
}

bool SessionListener::openServer(quint16 port)
{
    delete m_server;
    m_server = new Server([this](qintptr descriptor) { onIncoming(descriptor); }, this);
    connect(m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        // QTcpServer stops accepting for good after such an error; a new socket starts afresh.
        qCWarning(lcTethering) << "the pairing listener failed:" << m_server->errorString() << "- making it anew";
        QMetaObject::invokeMethod(this, &SessionListener::recreate, Qt::QueuedConnection);
    });
    return m_server->listen(m_address, port);
}

void SessionListener::recreate()
{
    if (!m_server)
        return;
    // The same port if it can be had, so that the managers that know this one can still reach it.
    if (openServer(m_port) || openServer(0)) {
        m_port = m_server->serverPort();
        return;
    }
    qCWarning(lcTethering) << "the pairing listener cannot be made anew:" << m_server->errorString();
    m_retry.start();
}

void SessionListener::close()
{
    m_retry.stop();
    delete m_server;
    m_server = nullptr;
    while (!m_unproven.isEmpty())
        drop(m_unproven.first().socket, u"the listener closed"_s);
}

quint16 SessionListener::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

void SessionListener::onIncoming(qintptr descriptor)
{
    if (m_unproven.size() >= qMax(1, m_limits.maxUnprovenConnections))
        drop(m_unproven.first().socket, u"too many connections are proving the key"_s);
    auto *socket = new QSslSocket(this);
    socket->setSslConfiguration(SessionKey::tlsConfiguration());
    if (!socket->setSocketDescriptor(descriptor)) {
        qCDebug(lcTethering) << "pairing connection not taken:" << socket->errorString();
        ::close(int(descriptor));
        delete socket;
        return;
    }
    connect(socket, &QSslSocket::preSharedKeyAuthenticationRequired, this,
            [this](QSslPreSharedKeyAuthenticator *authenticator) {
                SessionKey::answerAsListener(authenticator, m_keyProvider());
            });
    connect(socket, &QSslSocket::encrypted, this, [this, socket] { onProved(socket); });
    connect(socket, &QSslSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        drop(socket, socket->errorString(), error == QAbstractSocket::SslHandshakeFailedError);
    });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] { drop(socket, u"closed by the peer"_s); });
    m_unproven.append({socket, QDeadlineTimer(m_limits.keyProofTimeoutMs)});
    armExpiry();
    socket->startServerEncryption();
}

void SessionListener::drop(QSslSocket *socket, const QString &reason, bool sendAlert)
{
    if (!takeUnproven(socket))
        return;
    qCDebug(lcTethering) << "pairing connection from" << socket->peerAddress() << "refused:" << reason;
    if (!sendAlert) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // The TLS stack sends its alert once the error has been reported: closed only afterwards, the connection tells
    // the other side that the key was wrong, rather than that nobody answered.
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(AlertGraceMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    QMetaObject::invokeMethod(socket, &QSslSocket::disconnectFromHost, Qt::QueuedConnection);
}

void SessionListener::onProved(QSslSocket *socket)
{
    if (!takeUnproven(socket))
        return;
    Q_EMIT authenticated(socket);
}

bool SessionListener::takeUnproven(QSslSocket *socket)
{
    const auto it = std::find_if(m_unproven.begin(), m_unproven.end(),
                                 [socket](const Unproven &entry) { return entry.socket == socket; });
    if (it == m_unproven.end())
        return false;
    m_unproven.erase(it);
    armExpiry();
    disconnect(socket, nullptr, this, nullptr);
    return true;
}

void SessionListener::armExpiry()
{
    if (m_unproven.isEmpty())
        m_expiry.stop();
    else
        m_expiry.start(int(qMax<qint64>(0, m_unproven.first().deadline.remainingTime())));
}
