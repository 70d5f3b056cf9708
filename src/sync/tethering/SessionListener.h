#pragma once

#include <QHostAddress>
#include <QObject>

#include <functional>

class QSslServer;
class QSslSocket;

// The TCP listener of pairing requests. It hands on only connections that completed the TLS-PSK handshake with the
// key of this side's password; plain bytes, another identity, a wrong key or a handshake that does not finish in time
// end the connection before anything is read from it.
class SessionListener : public QObject
{
    Q_OBJECT

public:
    // keyProvider gives the key of the current password (empty: refuse every handshake).
    explicit SessionListener(std::function<QByteArray()> keyProvider, QObject *parent = nullptr);

    // Listens on an ephemeral port of address. Throws KError when it cannot.
    void listen(const QHostAddress &address, int handshakeTimeoutMs);
    void close();
    quint16 port() const;

Q_SIGNALS:
    // An authenticated connection; the receiver takes the socket over.
    void authenticated(QSslSocket *socket);

private:
    void takePending();

    std::function<QByteArray()> m_keyProvider;
    QSslServer *m_server = nullptr;
};
