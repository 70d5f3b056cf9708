#pragma once

#include "sync/tethering/TetheringProtocol.h"
#include "sync/tethering/TetheringTypes.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUuid>

class DiscoveryEndpoint;
class SessionListener;
class TetheringProfile;
class TetheringSession;
class QSslSocket;

// Finds other managers on the network (UDP discovery), pairs with them under the synchronisation password (TLS-PSK;
// the password never crosses the wire) and carries the connections of its profiles. Every signal is emitted on the
// thread that runs it (the UI thread). requestManagerPassword carries an out-parameter: connect it directly (the
// default within one thread). The wire format is in docs/sync-protocol.md.
class TetheringManager : public QObject
{
    Q_OBJECT

public:
    explicit TetheringManager(QObject *parent = nullptr);
    ~TetheringManager() override;

    QString identifier() const;
    // The name other devices list for this one.
    QString text() const { return m_text; }
    void setText(const QString &text);
    // What a manager that pairs with this one must present.
    QString password() const { return m_password; }
    void setPassword(const QString &password);

    bool isEnabled() const { return m_enabled; }
    // Enabling binds the discovery socket (first free port of the range) and the pairing listener; it throws KError
    // when it cannot. Disabling says goodbye to the known managers and ends every session (unpair events follow).
    void setEnabled(bool enabled);

    // Hosts discovery requests go to (IPv4 addresses or names); empty: the broadcast addresses of the interfaces
    // that are up. When every host is a loopback address the listeners bind to loopback only. Takes effect at the
    // next enable.
    void setDiscoveryTargets(const QStringList &hosts);
    // The ports of discovery (1 to 64 of them), on every target; takes effect at the next enable.
    void setDiscoveryPortRange(quint16 firstPort, int portCount = SyncProtocol::DefaultDiscoveryPortCount);
    void setLimits(const TetheringLimits &limits);
    const TetheringLimits &limits() const { return m_limits; }

    // Where this manager listens while enabled (null and 0 otherwise).
    QHostAddress listenAddress() const;
    quint16 discoveryPort() const;
    quint16 sessionPort() const;

    // Starts a discovery and returns at once: answers fill the remote managers and remote profiles (newManager for
    // each manager not listed yet); endManagersDiscovery follows after the discovery time-out. False, and no
    // event, when not enabled or a discovery is running.
    bool discoverManagers();
    bool isDiscovering() const { return m_discovering; }

    const QList<TetheringManagerInfo> &remoteManagers() const { return m_remoteManagers; }
    void addRemoteManager(const TetheringManagerInfo &manager);
    void clearRemoteManagers();
    const QList<TetheringProfileInfo> &remoteProfiles() const { return m_remoteProfiles; }
    void clearRemoteProfiles();
    // In the order they paired.
    QList<TetheringManagerInfo> pairedManagers() const;
    // Unpairs every paired manager.
    void clearPairedManagers();

    // Pairs with a remote manager at the address and port of the entry. Raises requestManagerPassword (preset with
    // this manager's password) for the password to present; then pairedFromLocal or pairingFailed follows. False
    // when it cannot start (not enabled, no password, already paired or pairing with it, no address).
    bool pairManager(const TetheringManagerInfo &manager);
    // Ends the pairing (both sides raise managerUnpaired, their connected profiles profileDisconnected).
    bool unpairManager(const TetheringManagerInfo &manager);

Q_SIGNALS:
    void endManagersDiscovery();
    void newManager(const TetheringManagerInfo &manager);
    void remoteManagerShutdown(const TetheringManagerInfo &manager);
    void requestManagerPassword(const QString &managerIdentifier, QString &password);
    // This side paired with the manager.
    void pairedFromLocal(const TetheringManagerInfo &manager);
    // The manager paired with this side (it is listed among the remote managers from then on).
    void pairedToRemote(const TetheringManagerInfo &manager);
    // A pairing this side started did not succeed; reason is for the log.
    void pairingFailed(const TetheringManagerInfo &manager, PairingFailure failure, const QString &reason);
    void managerUnpaired(const TetheringManagerInfo &manager);

private:
    friend class TetheringProfile;

    struct SessionEntry
    {
        TetheringSession *session = nullptr;
        TetheringManagerInfo info; // the target until paired, then what the peer said in its hello
    };

    void attachProfile(TetheringProfile *profile);
    void detachProfile(TetheringProfile *profile);
    TetheringSession *pairedSession(const QString &managerIdentifier) const;

    SyncProtocol::ManagerDescriptor ownDescriptor() const;
    QStringList currentTargets() const;
    void shutDown();
    void sayGoodbye();
    void onDiscoveryMessage(const SyncProtocol::DiscoveryMessage &message, const QHostAddress &sender,
                            quint16 senderPort);
    void rememberManager(const TetheringManagerInfo &info, const QList<SyncProtocol::ProfileDescriptor> &profiles);
    void forgetManager(const QUuid &id, const QHostAddress &sender, quint16 senderPort);
    qsizetype indexOfRemoteManager(const QString &identifier) const;
    void onAuthenticated(QSslSocket *socket);
    bool admitResponder(const SyncProtocol::ManagerDescriptor &peer);
    void watchSession(TetheringSession *session);
    void onSessionPaired(TetheringSession *session);
    void onSessionFrame(TetheringSession *session, SyncProtocol::FrameType type, const QByteArray &payload);
    void onSessionEnded(TetheringSession *session, bool wasPaired, const QString &reason);
    qsizetype entryIndex(const TetheringSession *session) const;

    QUuid m_id;
    QString m_text;
    QString m_password;
    bool m_enabled = false;
    QStringList m_targets;
    quint16 m_firstPort = SyncProtocol::DefaultDiscoveryPort;
    int m_portCount = SyncProtocol::DefaultDiscoveryPortCount;
    TetheringLimits m_limits;
    QHostAddress m_listenAddress;

    DiscoveryEndpoint *m_discovery;
    SessionListener *m_listener;
    bool m_discovering = false;
    quint64 m_nonce = 0;
    QTimer m_discoveryTimer;

    QList<TetheringManagerInfo> m_remoteManagers;
    QList<TetheringProfileInfo> m_remoteProfiles;
    QList<SessionEntry> m_sessions;
    QList<QPointer<TetheringProfile>> m_profiles;
};
