#pragma once

#include "sync/tethering/TetheringProtocol.h"

#include <QHostAddress>
#include <QObject>
#include <QStringList>

class QUdpSocket;

// The UDP side of discovery: one socket bound to the first free port of a small range, sending requests to every
// port of that range on every target host, and passing on the well-formed datagrams it receives.
class DiscoveryEndpoint : public QObject
{
    Q_OBJECT

public:
    explicit DiscoveryEndpoint(QObject *parent = nullptr);

    // Binds the first free port of [firstPort, firstPort + portCount) on address, exclusively. Throws KError naming
    // the range when no port is free.
    void bind(const QHostAddress &address, quint16 firstPort, int portCount);
    void close();
    bool isBound() const;
    quint16 port() const;

    // Literal IPv4 addresses are sent to at once, names when they are resolved (IPv4 results only).
    void sendToTargets(const QStringList &hosts, const QByteArray &datagram);
    void sendTo(const QHostAddress &address, quint16 port, const QByteArray &datagram);

Q_SIGNALS:
    void messageReceived(const SyncProtocol::DiscoveryMessage &message, const QHostAddress &sender, quint16 senderPort);

private:
    void readPending();
    void sendToRange(const QHostAddress &address, const QByteArray &datagram);

    QUdpSocket *m_socket = nullptr;
    quint16 m_firstPort = 0;
    int m_portCount = 0;
    // Name look-ups answer later; one that answers after a close or a new bind is dropped.
    quint64 m_generation = 0;
};
