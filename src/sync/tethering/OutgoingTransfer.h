#pragma once

#include "sync/tethering/TetheringProtocol.h"
#include "sync/tethering/TetheringTypes.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class QIODevice;
class TetheringSession;

// Sends one stream to a connected profile: offer, wait for the answer, data in chunks while the socket keeps up,
// end, wait for the receipt. A silent receiver ends it (and the session) after a deadline.
class OutgoingTransfer : public QObject
{
    Q_OBJECT

public:
    OutgoingTransfer(TetheringSession *session, const SyncProtocol::ProfileHeader &header, quint32 id,
                     const QString &description, QIODevice *stream, qint64 size, const TetheringLimits &limits);

    void start();
    bool isFinished() const { return m_state == State::Finished; }
    bool succeeded() const { return m_succeeded; }
    const QString &error() const { return m_error; }
    // True while it sends to that profile over that session.
    bool isFor(const TetheringSession *session, const QUuid &profile) const;
    // True for the answers that belong to this transfer.
    bool concerns(const TetheringSession *session, const QUuid &profile, quint32 id) const;
    void handleAnswer(SyncProtocol::FrameType type);
    void fail(const QString &reason);

Q_SIGNALS:
    void finished();

private:
    enum class State {
        Idle,
        Offered,
        Sending,
        AwaitingReceipt,
        Finished,
    };

    void pump();
    void sendFrame(SyncProtocol::FrameType type, QByteArrayView data = {});
    // A broken exchange: fail, and drop the session whose state is now unknown.
    void breakOff(const QString &reason);
    void succeed();

    QPointer<TetheringSession> m_session;
    SyncProtocol::ProfileHeader m_header;
    quint32 m_id;
    QString m_description;
    QIODevice *m_stream;
    qint64 m_size;
    qint64 m_sent = 0;
    TetheringLimits m_limits;
    State m_state = State::Idle;
    bool m_succeeded = false;
    QString m_error;
    QTimer m_deadline;
};
