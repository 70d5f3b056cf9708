#pragma once

#include "sync/tethering/TetheringTypes.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>

class QSslSocket;
class QTcpServer;

// The TCP listener of pairing requests. It hands on only connections that completed the TLS-PSK handshake with the
// key of this side's password; plain bytes, another identity, a wrong key or a handshake that does not finish in time
// end the connection before anything is read from it.
//
// Connections that have not proved the key yet cost a stranger nothing, so they are bounded: each has a few seconds,
// and at the bound the oldest is dropped to make room, never the newest (a partner may share its address with the
// crowd, behind a router or on loopback). The listener never stops accepting: when the socket fails it is made anew.
class SessionListener : public QObject
{
    Q_OBJECT

public:
    // keyProvider gives the key of the current password (empty: refuse every handshake).
    explicit SessionListener(std::function<QByteArray()> keyProvider, QObject *parent = nullptr);
    ~SessionListener() override;

    // Listens on an ephemeral port of address. Throws KError when it cannot.
    void listen(const QHostAddress &address, const TetheringLimits &limits);
    void close();
    quint16 port() const;
    // Incoming connections still in their TLS handshake.
    qsizetype unprovenCount() const { return m_unproven.size(); }

Q_SIGNALS:
    // An authenticated connection; the receiver takes the socket over.
    void authenticated(QSslSocket *socket);

private:
    class Server;

    // Makes the server socket anew on m_address and port (0: any); false when it cannot listen.
    bool openServer(quint16 port);
    void onIncoming(qintptr descriptor);
    // sendAlert: let the TLS stack tell the other side why, then close.
    void drop(QSslSocket *socket, const QString &reason, bool sendAlert = false);
    void onProved(QSslSocket *socket);
    void recreate();
    void armExpiry();
    // Takes the socket off the connections still proving the key, and off this listener's signals; false when it
    // was not among them (already dropped or proved).
    bool takeUnproven(QSslSocket *socket);

    struct Unproven
    {
        QSslSocket *socket;
        QDeadlineTimer deadline;
    };

    std::function<QByteArray()> m_keyProvider;
    QHostAddress m_address;
    quint16 m_port = 0; // where it listens, kept when the socket has to be made anew
    TetheringLimits m_limits;
    Server *m_server = nullptr;
    QList<Unproven> m_unproven; // oldest first, so the first deadline is the next to pass
    QTimer m_expiry;
    QTimer m_retry;
};
