/*
 * Turns the configured host text and the state of the network interfaces into the host lists that
 * discovery sends to; the functions keep no state and can be called in any order.
 */
#include "sync/tethering/DiscoveryTargets.h"

#include <QNetworkInterface>

namespace DiscoveryTargets {

QStringList parseHostList(const QString &commaSeparated)
{
    QStringList hosts;
    const QStringList parts = commaSeparated.split(u',');
    for (const QString &part : parts) {
        const QString host = part.trimmed();
        if (!host.isEmpty())
            hosts.append(host);
    }
    return hosts;
}

bool allLoopback(const QStringList &hosts)
{
    // An empty list is not all-loopback, so no configured hosts never narrows the listeners to
    // loopback.
    if (hosts.isEmpty())
        return false;
    for (const QString &host : hosts) {
        if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
            continue;
        // A name other than localhost parses to a null address and makes the answer false, even
        // when it would resolve to loopback.
        const QHostAddress address(host);
        if (address.isNull() || !address.isLoopback())
            return false;
    }
    return true;
}

QStringList broadcastHosts()
{
    QStringList hosts;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)
            || !flags.testFlag(QNetworkInterface::CanBroadcast) || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            const QHostAddress broadcast = entry.broadcast();
            // IPv6 entries have no IPv4 broadcast and are skipped; the contains test keeps one
            // copy when two interfaces share a broadcast address.
            if (broadcast.protocol() == QAbstractSocket::IPv4Protocol && !hosts.contains(broadcast.toString()))
                hosts.append(broadcast.toString());
        }
    }
    return hosts;
}

} // namespace DiscoveryTargets
