#pragma once

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>

class QSslPreSharedKeyAuthenticator;

// The pre-shared key of a session: PBKDF2-SHA256 over the UTF-8 bytes of the synchronisation password with the fixed
// salt and iteration count of docs/sync-protocol.md, 32 bytes. Both sides derive it; it never crosses the wire.
namespace SessionKey {

inline constexpr char Salt[] = "Kestrin/sync/psk/v1";
inline constexpr int Iterations = 100000;
inline constexpr int Length = 32;
// The PSK identity the initiator names; the listener refuses any other.
inline constexpr char Identity[] = "kestrin-sync-1";

QByteArray derive(const QString &password);

// TLS 1.2 only (the PSK callbacks never run under TLS 1.3), PSK cipher suites only, no certificates.
QSslConfiguration tlsConfiguration();

// Answers the TLS stack's request for the key on the connecting side: our identity and the key.
void answerAsInitiator(QSslPreSharedKeyAuthenticator *authenticator, const QByteArray &key);
// The same on the listening side: the key, unless the peer named another identity (the handshake then fails).
void answerAsListener(QSslPreSharedKeyAuthenticator *authenticator, const QByteArray &key);

// derive() through a small process-wide memory of the keys of the last few passwords, so that the slow derivation
// runs once per password, not once per connection or per manager. The memory holds no password. Thread-safe.
QByteArray keyFor(const QString &password);

} // namespace SessionKey
