#include "sync/tethering/SessionListener.h"

#include "env/KError.h"
#include "sync/tethering/SessionKey.h"
#include "sync/tethering/TetheringLog.h"

#include <QSslPreSharedKeyAuthenticator>
#include <QSslServer>
#include <QSslSocket>

SessionListener::SessionListener(std::function<QByteArray()> keyProvider, QObject *parent)
    : QObject(parent)
    , m_keyProvider(std::move(keyProvider))
{
}

void SessionListener::listen(const QHostAddress &address, int handshakeTimeoutMs)
{
    close();
    auto *server = new QSslServer(this);
    server->setSslConfiguration(SessionKey::tlsConfiguration());
    server->setHandshakeTimeout(handshakeTimeoutMs);
    connect(server, &QSslServer::preSharedKeyAuthenticationRequired, this,
            [this](QSslSocket *, QSslPreSharedKeyAuthenticator *authenticator) {
                SessionKey::answerAsListener(authenticator, m_keyProvider());
            });
    connect(server, &QSslServer::errorOccurred, this, [](QSslSocket *socket, QAbstractSocket::SocketError) {
        qCDebug(lcTethering) << "pairing connection from" << socket->peerAddress()
                             << "refused:" << socket->errorString();
    });
    connect(server, &QTcpServer::pendingConnectionAvailable, this, &SessionListener::takePending);
    if (!server->listen(address, 0)) {
        const QString error = server->errorString();
        delete server;
        throw KError(QStringLiteral("Cannot listen for pairing on %1: %2").arg(address.toString(), error),
                     QStringLiteral("ENetwork"));
    }
    m_server = server;
}

void SessionListener::close()
{
    delete m_server;
    m_server = nullptr;
}

quint16 SessionListener::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

void SessionListener::takePending()
{
    while (m_server && m_server->hasPendingConnections()) {
        auto *socket = qobject_cast<QSslSocket *>(m_server->nextPendingConnection());
        if (socket)
            Q_EMIT authenticated(socket);
    }
}
