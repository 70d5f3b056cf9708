#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

// Where discovery requests go: a list of hosts (IPv4 addresses or names), by default the broadcast addresses of the
// interfaces that are up.
namespace DiscoveryTargets {

// "a, b ,,c" gives a, b, c: blanks trimmed, empty entries dropped.
QStringList parseHostList(const QString &commaSeparated);

// True for a non-empty list whose every host is a loopback address or "localhost": the listeners then bind to the
// loopback address only.
bool allLoopback(const QStringList &hosts);

// The IPv4 broadcast addresses of the interfaces that are up, running and not loopback, as text.
QStringList broadcastHosts();

} // namespace DiscoveryTargets
