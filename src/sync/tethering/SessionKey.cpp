#include "sync/tethering/SessionKey.h"

#include <QCryptographicHash>
#include <QList>
#include <QMessageAuthenticationCode>
#include <QMutex>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSslCipher>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace SessionKey {

QByteArray derive(const QString &password)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), QByteArray(Salt),
                                              Iterations, Length);
}

QSslConfiguration tlsConfiguration()
{
    // AEAD suites only; the ECDHE one adds forward secrecy and is what two peers of ours agree on.
    static const QStringList wanted{u"ECDHE-PSK-CHACHA20-POLY1305"_s, u"PSK-AES256-GCM-SHA384"_s,
                                    u"PSK-CHACHA20-POLY1305"_s};
    QList<QSslCipher> ciphers;
    const QList<QSslCipher> supported = QSslConfiguration::supportedCiphers();
    for (const QString &name : wanted) {
        const auto it = std::find_if(supported.cbegin(), supported.cend(),
                                     [&name](const QSslCipher &cipher) { return cipher.name() == name; });
        if (it != supported.cend())
            ciphers.append(*it);
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2);
    configuration.setCiphers(ciphers);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setCaCertificates({});
    return configuration;
}

void answerAsInitiator(QSslPreSharedKeyAuthenticator *authenticator, const QByteArray &key)
{
    authenticator->setIdentity(QByteArray(Identity));
    authenticator->setPreSharedKey(key);
}

void answerAsListener(QSslPreSharedKeyAuthenticator *authenticator, const QByteArray &key)
{
    if (authenticator->identity() == QByteArray(Identity) && !key.isEmpty())
        authenticator->setPreSharedKey(key);
}

QByteArray keyFor(const QString &password)
{
    // An entry is found by a keyed hash of its password: the memory holds derived keys only, never a password. The
    // hash's key is drawn once per process, so its hashes mean nothing outside it.
    struct Entry
    {
        QByteArray fingerprint;
        QByteArray key;
    };
    static constexpr qsizetype Remembered = 4;
    static QMutex mutex;
    static QList<Entry> recent;
    static const QByteArray secret = [] {
        QByteArray bytes(32, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        return bytes;
    }();
    const QByteArray fingerprint = QMessageAuthenticationCode::hash(password.toUtf8(), secret,
                                                                    QCryptographicHash::Sha256);
    const QMutexLocker locker(&mutex);
    for (qsizetype i = 0; i < recent.size(); ++i) {
        if (recent.at(i).fingerprint == fingerprint) {
            recent.move(i, 0);
            return recent.first().key;
        }
    }
    if (recent.size() == Remembered) {
        // Best effort: copies handed out earlier keep their own bytes.
        recent.last().key.fill('\0');
        recent.removeLast();
    }
    recent.prepend({fingerprint, derive(password)});
    return recent.first().key;
}

} // namespace SessionKey
