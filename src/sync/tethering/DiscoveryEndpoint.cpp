/*
 * Binds one UDP socket to the first free port of a range and addresses peers on every port of that
 * same range, so each instance reaches the others whatever port they ended up with. bind has to
 * come first: without a socket sendTo drops the datagram, and sendToRange uses the range kept by
 * the last successful bind. readPending decodes what arrives and passes it on with a plain IPv4
 * sender. A generation counter, raised by bind and close, lets name look-ups that answer late see
 * that the socket they were meant for is gone.
 */
#include "sync/tethering/DiscoveryEndpoint.h"

#include "env/KError.h"
#include "sync/tethering/TetheringLog.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QUdpSocket>

DiscoveryEndpoint::DiscoveryEndpoint(QObject *parent)
    : QObject(parent)
{
}

void DiscoveryEndpoint::bind(const QHostAddress &address, quint16 firstPort, int portCount)
{
    // Dropping the previous socket first also raises the generation, so look-ups started for it
    // are ignored; a failed bind leaves the endpoint unbound.
    close();
    ++m_generation;
    QString lastError;
    // The second test stops at port 65535: firstPort 65530 with portCount 10 tries only 65530 to
    // 65535.
    for (int i = 0; i < portCount && int(firstPort) + i <= 0xFFFF; ++i) {
        auto *socket = new QUdpSocket(this);
        // Exclusive, so that the next instance on this machine moves on to the next port of the range.
        if (socket->bind(address, quint16(firstPort + i), QAbstractSocket::DontShareAddress)) {
            m_socket = socket;
            m_firstPort = firstPort;
            m_portCount = portCount;
            connect(m_socket, &QUdpSocket::readyRead, this, &DiscoveryEndpoint::readPending);
            return;
        }
        // Only the last failure's text reaches the thrown error; each failed socket is deleted at
        // once.
        lastError = socket->errorString();
        delete socket;
    }
    // Reached when portCount is zero or every port of the range refused the exclusive bind.
    throw KError(QStringLiteral("No free discovery port from %1 to %2 on %3: %4")
                     .arg(firstPort)
                     .arg(int(firstPort) + portCount - 1)
                     .arg(address.toString(), lastError),
                 QStringLiteral("ENetwork"));
}

void DiscoveryEndpoint::close()
{
    ++m_generation;
    delete m_socket;
    m_socket = nullptr;
}

bool DiscoveryEndpoint::isBound() const
{
    return m_socket != nullptr;
}

quint16 DiscoveryEndpoint::port() const
{
    return m_socket ? m_socket->localPort() : 0;
}

void DiscoveryEndpoint::sendToTargets(const QStringList &hosts, const QByteArray &datagram)
{
    for (const QString &host : hosts) {
        const QHostAddress address(host);
        if (!address.isNull()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                sendToRange(address, datagram);
            else
                qCWarning(lcTethering) << "discovery target is not an IPv4 address, skipped:" << host;
            continue;
        }
        // The generation at the time of the request; the answer compares it with the current one
        // and sends nothing after a close or a new bind.
        const quint64 generation = m_generation;
        QHostInfo::lookupHost(host, this, [this, generation, datagram](const QHostInfo &info) {
            if (generation != m_generation)
                return;
            // A name resolving to several IPv4 addresses gets the whole port range on each of
            // them; IPv6 results are skipped.
            const QList<QHostAddress> addresses = info.addresses();
            for (const QHostAddress &resolved : addresses) {
                if (resolved.protocol() == QAbstractSocket::IPv4Protocol)
                    sendToRange(resolved, datagram);
            }
        });
    }
}

void DiscoveryEndpoint::sendTo(const QHostAddress &address, quint16 port, const QByteArray &datagram)
{
    if (m_socket)
        m_socket->writeDatagram(datagram, address, port);
}

void DiscoveryEndpoint::sendToRange(const QHostAddress &address, const QByteArray &datagram)
{
    for (int i = 0; i < m_portCount && int(m_firstPort) + i <= 0xFFFF; ++i)
        sendTo(address, quint16(m_firstPort + i), datagram);
}

void DiscoveryEndpoint::readPending()
{
    // The loop ends when the queue is empty or the endpoint no longer has a socket.
    while (m_socket && m_socket->hasPendingDatagrams()) {
        // One byte more than allowed, so that an oversized datagram is seen as such and dropped.
        const QNetworkDatagram datagram = m_socket->receiveDatagram(SyncProtocol::MaxDatagramSize + 1);
        const std::optional<SyncProtocol::DiscoveryMessage> message = SyncProtocol::decodeDiscovery(datagram.data());
        // decodeDiscovery yields nothing for data it rejects, an oversized datagram included; the
        // loop goes on with the next one.
        if (!message) {
            qCDebug(lcTethering) << "malformed discovery datagram dropped from" << datagram.senderAddress();
            continue;
        }
        QHostAddress sender = datagram.senderAddress();
        // A dual-stack socket reports IPv4 peers as mapped IPv6 addresses; keep them plain.
        bool isIpv4 = false;
        const quint32 ipv4 = sender.toIPv4Address(&isIpv4);
        if (isIpv4)
            sender = QHostAddress(ipv4);
        Q_EMIT messageReceived(*message, sender, quint16(datagram.senderPort()));
    }
}
