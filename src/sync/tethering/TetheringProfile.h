#pragma once

#include "sync/tethering/TetheringProtocol.h"
#include "sync/tethering/TetheringTypes.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>

class IncomingTransfer;
class OutgoingTransfer;
class QIODevice;
class QTimer;
class TetheringManager;
class TetheringSession;

// An application profile attached to a manager: it connects to profiles of paired managers and sends and receives
// streams with a description. Every signal is emitted on the thread that runs the manager (the UI thread).
// acceptResource carries an out-parameter: connect it directly (the default within one thread).
class TetheringProfile : public QObject
{
    Q_OBJECT

public:
    explicit TetheringProfile(TetheringManager *manager, QObject *parent = nullptr);
    ~TetheringProfile() override;

    QString identifier() const;
    QString text() const { return m_text; }
    void setText(const QString &text);
    bool isEnabled() const { return m_enabled; }
    // Disabling disconnects every connected profile and stops advertising this one.
    void setEnabled(bool enabled);
    // Names of remote actions this profile advertises; nothing runs them.
    QStringList actionNames() const { return m_actionNames; }
    void setActionNames(const QStringList &names);

    // Asks a profile of a paired manager for a connection. Returns false when it cannot be asked (not enabled, its
    // manager not paired, already connected or asked); otherwise afterConnectProfile or connectProfileFailed follows.
    bool connectProfile(const TetheringProfileInfo &remote);
    QList<TetheringProfileInfo> connectedProfiles() const;
    // Disconnects every connected profile (each raises profileDisconnected, here and on the other side).
    void clearConnectedProfiles();

    // Sends the rest of stream (from its position to its end; a random-access device) to a connected profile with the
    // description. Runs a local event loop, without user input, until the receiver confirmed the whole stream or the
    // transfer failed (refused, connection lost, a deadline passed); returns which. One send at a time: a call while
    // another runs returns false at once. The profile must not be destroyed while it sends.
    bool sendStream(const TetheringProfileInfo &target, const QString &description, QIODevice *stream);
    bool isSending() const { return m_outgoing != nullptr; }
    // Why the last send failed (diagnostics, not for users).
    QString lastSendError() const { return m_lastSendError; }

Q_SIGNALS:
    // This side's connectProfile succeeded.
    void afterConnectProfile(const TetheringProfileInfo &profile);
    void connectProfileFailed(const TetheringProfileInfo &profile, const QString &reason);
    // A remote profile connected to this one.
    void connectedFromRemote(const TetheringProfileInfo &profile);
    // A connection ended, whichever side ended it.
    void profileDisconnected(const TetheringProfileInfo &profile);
    // A connected profile offers a resource; set accept to receive it (it stays false otherwise). Offers whose
    // description is too long or holds control characters, or whose size is above the limit, never get here.
    void acceptResource(const TetheringProfileInfo &from, const QString &description, qint64 size, bool &accept);
    // An accepted resource arrived whole; its content is valid while the signal runs.
    void resourceReceived(const TetheringProfileInfo &from, const TetheringResource &resource);

private:
    friend class TetheringManager;

    struct Link
    {
        TetheringProfileInfo remote;
        QUuid remoteId;
        QPointer<TetheringSession> session;
        IncomingTransfer *incoming = nullptr;
    };
    struct PendingConnect
    {
        TetheringProfileInfo remote;
        QUuid remoteId;
        QPointer<TetheringSession> session;
        QTimer *deadline = nullptr;
    };

    SyncProtocol::ProfileDescriptor descriptor() const;
    SyncProtocol::ProfileHeader headerTo(const QUuid &remote) const;
    TetheringProfileInfo infoFrom(const TetheringSession *session, const SyncProtocol::ProfileDescriptor &remote) const;
    qsizetype linkIndex(const TetheringSession *session, const QUuid &remote) const;
    qsizetype pendingIndex(const TetheringSession *session, const QUuid &remote) const;

    // Called by the manager.
    void handleFrame(TetheringSession *session, const QUuid &from, SyncProtocol::FrameType type, QByteArrayView body);
    void sessionEnded(TetheringSession *session);
    void managerDestroyed();

    void onConnectRequest(TetheringSession *session, const QUuid &from, QByteArrayView body);
    void onConnectAnswer(TetheringSession *session, const QUuid &from, SyncProtocol::FrameType type,
                         QByteArrayView body);
    void onOffer(TetheringSession *session, const QUuid &from, QByteArrayView body);
    void onData(TetheringSession *session, const QUuid &from, QByteArrayView body);
    void onEnd(TetheringSession *session, const QUuid &from, QByteArrayView body);
    void onTransferAnswer(TetheringSession *session, const QUuid &from, SyncProtocol::FrameType type,
                          QByteArrayView body);
    void refuseOffer(TetheringSession *session, const QUuid &from, quint32 transferId);
    // Removes links or pending requests; the events are raised after the lists are consistent.
    void dropLinks(const std::function<bool(const Link &)> &which, bool raiseEvents);
    void dropPending(const std::function<bool(const PendingConnect &)> &which, const QString &reason);

    QPointer<TetheringManager> m_manager;
    QUuid m_id;
    QString m_text;
    bool m_enabled = false;
    QStringList m_actionNames;
    QList<Link> m_links;
    QList<PendingConnect> m_pending;
    OutgoingTransfer *m_outgoing = nullptr;
    quint32 m_nextTransferId = 0;
    QString m_lastSendError;
};
