/*
 * Runs one offer-and-send exchange over a session through the states Idle, Offered, Sending,
 * AwaitingReceipt and Finished. start sends the offer; the owner routes matching answers to
 * handleAnswer; pump writes chunks while the session's queue stays below HighWater. One deadline
 * timer covers each wait, answerTimeoutMs for the offer and idleTimeoutMs afterwards. Every ending
 * passes through succeed or fail, which stop the timer and emit finished; breakOff also aborts the
 * session.
 */
#include "sync/tethering/OutgoingTransfer.h"

#include "sync/tethering/TetheringLog.h"
#include "sync/tethering/TetheringSession.h"

#include <QIODevice>

using namespace Qt::StringLiterals;
using namespace SyncProtocol;

namespace {

// Bytes queued in the socket before the sender waits for them to leave: bounds memory, keeps the pipe full.
constexpr qint64 HighWater = qint64(1) << 20;

} // namespace

OutgoingTransfer::OutgoingTransfer(TetheringSession *session, const ProfileHeader &header, quint32 id,
                                   const QString &description, QIODevice *stream, qint64 size,
                                   const TetheringLimits &limits)
    : m_session(session)
    , m_header(header)
    , m_id(id)
    , m_description(description)
    , m_stream(stream)
    , m_size(size)
    , m_limits(limits)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this,
            [this] { breakOff(m_state == State::Offered ? u"no answer to the offer"_s : u"the transfer stalled"_s); });
    // Each write that leaves the socket pushes the deadline back and, while sending, refills the
    // queue; this is what resumes pump after it stopped at HighWater.
    connect(session, &TetheringSession::written, this, [this] {
        if (m_state == State::Sending || m_state == State::AwaitingReceipt)
            m_deadline.start(m_limits.idleTimeoutMs);
        if (m_state == State::Sending)
            pump();
    });
}

void OutgoingTransfer::start()
{
    ResourceOffer offer;
    offer.transferId = m_id;
    offer.kind = quint8(TetheringResourceKind::Stream);
    offer.description = m_description.toUtf8();
    offer.size = quint64(m_size);
    m_state = State::Offered;
    // Armed before the connection check; fail stops it again when there is no paired session.
    m_deadline.start(m_limits.answerTimeoutMs);
    if (!m_session || !m_session->isPaired()) {
        fail(u"not connected"_s);
        return;
    }
    m_session->sendFrame(encodeProfileFrame(FrameType::ResourceOffer, m_header, encodeOfferBody(offer)));
}

bool OutgoingTransfer::isFor(const TetheringSession *session, const QUuid &profile) const
{
    return m_state != State::Finished && session == m_session && profile == m_header.to;
}

bool OutgoingTransfer::concerns(const TetheringSession *session, const QUuid &profile, quint32 id) const
{
    return isFor(session, profile) && id == m_id;
}

void OutgoingTransfer::handleAnswer(FrameType type)
{
    if (m_state == State::Offered && type == FrameType::ResourceAccept) {
        m_state = State::Sending;
        m_deadline.start(m_limits.idleTimeoutMs);
        pump();
    } else if (m_state == State::Offered && type == FrameType::ResourceRefuse) {
        fail(u"the receiver refused the resource"_s);
    } else if (m_state == State::AwaitingReceipt && type == FrameType::ResourceDone) {
        succeed();
    } else {
        // Any other frame, such as ResourceDone while still Sending, means both sides disagree on
        // the state, so the session is dropped.
        breakOff(u"answer out of turn"_s);
    }
}

void OutgoingTransfer::pump()
{
    while (m_state == State::Sending && m_sent < m_size && m_session && m_session->queuedBytes() < HighWater) {
        // Never asks beyond the announced size: with 10 bytes left, a single read of 10 follows.
        const QByteArray chunk = m_stream->read(qMin<qint64>(MaxChunkSize, m_size - m_sent));
        // An empty read before m_sent reaches m_size means the stream ended early or failed.
        if (chunk.isEmpty()) {
            breakOff(u"cannot read the stream: "_s + m_stream->errorString());
            return;
        }
        m_sent += chunk.size();
        sendFrame(FrameType::ResourceData, chunk);
    }
    // Also reached at once with a size of 0: no data frame goes out, only the end frame.
    if (m_state == State::Sending && m_sent == m_size) {
        m_state = State::AwaitingReceipt;
        sendFrame(FrameType::ResourceEnd);
    }
}

void OutgoingTransfer::sendFrame(FrameType type, QByteArrayView data)
{
    if (m_session)
        m_session->sendFrame(encodeProfileFrame(type, m_header, encodeTransferBody(m_id, data)));
}

void OutgoingTransfer::succeed()
{
    m_state = State::Finished;
    m_succeeded = true;
    m_deadline.stop();
    Q_EMIT finished();
}

void OutgoingTransfer::fail(const QString &reason)
{
    // A second ending, such as the deadline firing after another failure, keeps the first reason
    // and emits nothing.
    if (m_state == State::Finished)
        return;
    m_state = State::Finished;
    m_error = reason;
    m_deadline.stop();
    qCDebug(lcTethering) << "sending" << m_description << "failed:" << reason;
    Q_EMIT finished();
}

void OutgoingTransfer::breakOff(const QString &reason)
{
    fail(reason);
    if (m_session)
        m_session->abort(reason);
}
