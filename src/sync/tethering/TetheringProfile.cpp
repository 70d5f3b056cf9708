/*
 * Implements one application profile's side of the profile protocol over paired sessions:
 * connection requests and answers, disconnects, and single resource transfers in both directions.
 * The manager hands each frame to handleFrame. Connect frames are dispatched at once; every other
 * frame is handled only when its sender has a Link for that session and remote id. Outgoing
 * requests wait in m_pending with a deadline timer until an accept, a refusal or the timeout
 * removes them. m_links holds established connections, each with at most one IncomingTransfer.
 * sendStream runs a nested event loop while m_outgoing points at a stack OutgoingTransfer, which
 * answer frames reach through onTransferAnswer.
 */
#include "sync/tethering/TetheringProfile.h"

#include "sync/tethering/IncomingTransfer.h"
#include "sync/tethering/OutgoingTransfer.h"
#include "sync/tethering/TetheringLog.h"
#include "sync/tethering/TetheringManager.h"
#include "sync/tethering/TetheringSession.h"

#include <QEventLoop>
#include <QIODevice>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace SyncProtocol;

// Each instance gets a fresh random identifier. With a null manager, connectProfile and sendStream
// refuse, because both test m_manager.
TetheringProfile::TetheringProfile(TetheringManager *manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_id(QUuid::createUuid())
{
    if (m_manager)
        m_manager->attachProfile(this);
}

TetheringProfile::~TetheringProfile()
{
    // No events from a profile being destroyed; the other sides still learn that the connections ended.
    const QSignalBlocker blocker(this);
    for (const Link &link : std::as_const(m_links)) {
        if (link.session)
            link.session->sendFrame(encodeProfileFrame(FrameType::ProfileDisconnect, headerTo(link.remoteId)));
    }
    // Links are dropped without profileDisconnected. dropPending always emits
    // connectProfileFailed, but the blocker above suppresses it. Dropping the links also fails a
    // running outgoing transfer to any of them.
    dropLinks([](const Link &) { return true; }, false);
    dropPending([](const PendingConnect &) { return true; }, QString());
    if (m_manager)
        m_manager->detachProfile(this);
}

QString TetheringProfile::identifier() const
{
    // Produces the uppercase form without braces that identifierFromText parses back.
    return identifierText(m_id);
}

void TetheringProfile::setText(const QString &text)
{
    m_text = text;
}

void TetheringProfile::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    // Disabled first, so that no handler of the events below starts a connection again.
    m_enabled = enabled;
    // Enabling only sets the flag. Nothing is reconnected.
    if (enabled)
        return;
    // A pending request may still be accepted remotely, so the other side is told to disconnect.
    // Entries whose session is already gone are skipped.
    for (const PendingConnect &pending : std::as_const(m_pending)) {
        if (pending.session)
            pending.session->sendFrame(encodeProfileFrame(FrameType::ProfileDisconnect, headerTo(pending.remoteId)));
    }
    dropPending([](const PendingConnect &) { return true; }, u"the profile was disabled"_s);
    // This notifies each linked remote and raises profileDisconnected locally for each link.
    clearConnectedProfiles();
}

void TetheringProfile::setActionNames(const QStringList &names)
{
    m_actionNames = names;
}

ProfileDescriptor TetheringProfile::descriptor() const
{
    return {m_id, m_text, m_actionNames};
}

ProfileHeader TetheringProfile::headerTo(const QUuid &remote) const
{
    return {remote, m_id};
}

// Builds the info from the session peer's manager id and the remote profile's own descriptor. Both
// ids are turned into text form.
TetheringProfileInfo TetheringProfile::infoFrom(const TetheringSession *session, const ProfileDescriptor &remote) const
{
    return {identifierText(session->peerId()), identifierText(remote.id), remote.text, remote.actions};
}

// A link is keyed by session and remote id together, so one remote profile id seen over two
// sessions gives two links. Returns -1 when no link matches.
qsizetype TetheringProfile::linkIndex(const TetheringSession *session, const QUuid &remote) const
{
    for (qsizetype i = 0; i < m_links.size(); ++i) {
        if (m_links.at(i).session == session && m_links.at(i).remoteId == remote)
            return i;
    }
    return -1;
}

qsizetype TetheringProfile::pendingIndex(const TetheringSession *session, const QUuid &remote) const
{
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (m_pending.at(i).session == session && m_pending.at(i).remoteId == remote)
            return i;
    }
    return -1;
}

bool TetheringProfile::connectProfile(const TetheringProfileInfo &remote)
{
    if (!m_enabled || !m_manager)
        return false;
    TetheringSession *session = m_manager->pairedSession(remote.managerIdentifier);
    const QUuid remoteId = identifierFromText(remote.profileIdentifier);
    // An unparsable id gives a null UUID and is refused. So are duplicates, whether already linked
    // or already asked, so at most one pending entry exists per session and remote id.
    if (!session || remoteId.isNull() || linkIndex(session, remoteId) >= 0 || pendingIndex(session, remoteId) >= 0)
        return false;
    // The timer is parented to the profile. dropPending or onConnectAnswer schedules its deletion.
    auto *deadline = new QTimer(this);
    deadline->setSingleShot(true);
    m_pending.append({remote, remoteId, session, deadline});
    // The lambda keeps a QPointer because the session may be destroyed before the deadline fires.
    const QPointer<TetheringSession> guard(session);
    connect(deadline, &QTimer::timeout, this, [this, guard, remoteId] {
        // A late acceptance must not leave the other side connected alone.
        if (guard)
            guard->sendFrame(encodeProfileFrame(FrameType::ProfileDisconnect, headerTo(remoteId)));
        // When the session is gone, guard is null and matches entries whose session pointer also
        // became null.
        dropPending([guard, remoteId](const PendingConnect &p) { return p.session == guard && p.remoteId == remoteId; },
                    u"no answer from the remote profile"_s);
    });
    deadline->start(m_manager->limits().answerTimeoutMs);
    // The remote checks that the descriptor's id equals the header's sender before answering.
    session->sendFrame(encodeProfileFrame(FrameType::ProfileConnect, headerTo(remoteId),
                                          encodeProfileBody(descriptor())));
    return true;
}

QList<TetheringProfileInfo> TetheringProfile::connectedProfiles() const
{
    QList<TetheringProfileInfo> profiles;
    for (const Link &link : m_links)
        profiles.append(link.remote);
    return profiles;
}

void TetheringProfile::clearConnectedProfiles()
{
    // Frames go out before the links are dropped, because dropLinks discards the session pointers
    // with the links.
    for (const Link &link : std::as_const(m_links)) {
        if (link.session)
            link.session->sendFrame(encodeProfileFrame(FrameType::ProfileDisconnect, headerTo(link.remoteId)));
    }
    dropLinks([](const Link &) { return true; }, true);
}

bool TetheringProfile::sendStream(const TetheringProfileInfo &target, const QString &description, QIODevice *stream)
{
    if (m_outgoing)
        return false; // a send is running further down this very stack
    // The error is cleared only after the reentrancy check, so a refused nested call leaves the
    // running send's state alone.
    m_lastSendError.clear();
    const auto refuse = [this](const QString &reason) {
        m_lastSendError = reason;
        return false;
    };
    if (!m_enabled || !m_manager)
        return refuse(u"the profile is not enabled"_s);
    if (!stream || !stream->isReadable() || stream->isSequential())
        return refuse(u"the stream is not a readable random-access device"_s);
    if (!isAcceptableDescription(description))
        return refuse(u"the description is too long or holds control characters"_s);
    // Only the bytes from the current position onwards are sent. For example, a 1000-byte device
    // at position 200 gives a size of 800.
    const qint64 size = stream->size() - stream->pos();
    if (size < 0 || size > m_manager->limits().maxResourceSize)
        return refuse(u"the stream is larger than the resource limit"_s);
    TetheringSession *session = m_manager->pairedSession(target.managerIdentifier);
    const QUuid remoteId = identifierFromText(target.profileIdentifier);
    if (!session || linkIndex(session, remoteId) < 0)
        return refuse(u"the target profile is not connected"_s);

    // Transfer ids are pre-incremented from 0, so the first send uses 1.
    OutgoingTransfer transfer(session, headerTo(remoteId), ++m_nextTransferId, description, stream, size,
                              m_manager->limits());
    // The pointer refers to the stack object. onTransferAnswer and dropLinks reach the transfer
    // through it while the loop runs, and it is reset before the object goes out of scope.
    m_outgoing = &transfer;
    QPointer<TetheringProfile> self(this);
    QEventLoop loop;
    connect(&transfer, &OutgoingTransfer::finished, &loop, &QEventLoop::quit);
    // start may finish synchronously. The loop runs only when it has not, because it would
    // otherwise wait for a finished signal that was already emitted.
    transfer.start();
    // The window stays usable meanwhile; its enabling rules keep the user from starting anything that clashes.
    if (!transfer.isFinished())
        loop.exec();
    // If the profile was destroyed during the loop, no member may be touched.
    if (!self)
        return false;
    m_outgoing = nullptr;
    m_lastSendError = transfer.error();
    return transfer.succeeded();
}

void TetheringProfile::handleFrame(TetheringSession *session, const QUuid &from, FrameType type, QByteArrayView body)
{
    // Connect and answer frames come before any link exists, so they skip the link check below.
    switch (type) {
    case FrameType::ProfileConnect:
        onConnectRequest(session, from, body);
        return;
    case FrameType::ProfileAccept:
    case FrameType::ProfileRefuse:
        onConnectAnswer(session, from, type, body);
        return;
    default:
        break;
    }
    // Frames from unlinked senders are logged and ignored rather than aborting the session.
    if (linkIndex(session, from) < 0) {
        qCDebug(lcTethering) << "frame from a profile that is not connected dropped";
        return;
    }
    switch (type) {
    case FrameType::ProfileDisconnect:
        dropLinks([session, from](const Link &link) { return link.session == session && link.remoteId == from; }, true);
        return;
    case FrameType::ResourceOffer:
        onOffer(session, from, body);
        return;
    case FrameType::ResourceData:
        onData(session, from, body);
        return;
    case FrameType::ResourceEnd:
        onEnd(session, from, body);
        return;
    case FrameType::ResourceAccept:
    case FrameType::ResourceRefuse:
    case FrameType::ResourceDone:
        onTransferAnswer(session, from, type, body);
        return;
    default:
        // Any other frame type from a linked profile ends the whole session.
        session->abort(u"unexpected frame"_s);
        return;
    }
}

void TetheringProfile::onConnectRequest(TetheringSession *session, const QUuid &from, QByteArrayView body)
{
    const std::optional<ProfileDescriptor> remote = decodeProfileBody(body);
    // The descriptor must name the same profile as the frame header. Otherwise the session is
    // aborted.
    if (!remote || remote->id != from) {
        session->abort(u"malformed profile connection request"_s);
        return;
    }
    const TetheringProfileInfo info = infoFrom(session, *remote);
    const qsizetype index = linkIndex(session, from);
    // A repeated request from a profile that is already linked refreshes its info and is accepted
    // again. It creates no second link and no connectedFromRemote. This check comes before the
    // enabled test.
    if (index >= 0) {
        m_links[index].remote = info;
        session->sendFrame(encodeProfileFrame(FrameType::ProfileAccept, headerTo(from),
                                              encodeProfileBody(descriptor())));
        return;
    }
    // Only links over this session count. At MaxProfiles of them, further requests are refused.
    const auto linksOfSession = std::count_if(m_links.cbegin(), m_links.cend(),
                                              [session](const Link &link) { return link.session == session; });
    if (!m_enabled || linksOfSession >= MaxProfiles) {
        session->sendFrame(encodeProfileFrame(FrameType::ProfileRefuse, headerTo(from)));
        return;
    }
    // Links created by a remote request bypass m_pending and have no deadline.
    m_links.append({info, from, session, nullptr});
    session->sendFrame(encodeProfileFrame(FrameType::ProfileAccept, headerTo(from), encodeProfileBody(descriptor())));
    Q_EMIT connectedFromRemote(info);
}

void TetheringProfile::onConnectAnswer(TetheringSession *session, const QUuid &from, FrameType type,
                                       QByteArrayView body)
{
    const qsizetype index = pendingIndex(session, from);
    // This covers answers that arrive after the deadline dropped the entry. The timeout already
    // sent a disconnect for that case.
    if (index < 0) {
        qCDebug(lcTethering) << "answer to no profile connection request dropped";
        return;
    }
    // A refusal goes through dropPending, so connectProfileFailed carries the reason.
    if (type == FrameType::ProfileRefuse) {
        dropPending([session, from](const PendingConnect &p) { return p.session == session && p.remoteId == from; },
                    u"the remote profile refused the connection"_s);
        return;
    }
    const std::optional<ProfileDescriptor> remote = decodeProfileBody(body);
    // A malformed accept aborts the session. The pending entry stays until its deadline or the end
    // of the session.
    if (!remote || remote->id != from) {
        session->abort(u"malformed profile connection answer"_s);
        return;
    }
    // The entry is taken out directly, so no connectProfileFailed is raised for it.
    PendingConnect pending = m_pending.takeAt(index);
    pending.deadline->deleteLater();
    const TetheringProfileInfo info = infoFrom(session, *remote);
    // When both sides asked each other at once, the remote's request may already have created this
    // link in onConnectRequest. The answer then only clears the pending entry.
    if (linkIndex(session, from) >= 0)
        return;
    m_links.append({info, from, session, nullptr});
    Q_EMIT afterConnectProfile(info);
}

void TetheringProfile::refuseOffer(TetheringSession *session, const QUuid &from, quint32 transferId)
{
    session->sendFrame(encodeProfileFrame(FrameType::ResourceRefuse, headerTo(from), encodeTransferBody(transferId)));
}

void TetheringProfile::onOffer(TetheringSession *session, const QUuid &from, QByteArrayView body)
{
    const std::optional<ResourceOffer> offer = decodeOfferBody(body);
    if (!offer) {
        session->abort(u"malformed resource offer"_s);
        return;
    }
    const TetheringLimits &limits = m_manager->limits();
    const std::optional<QString> description = acceptableDescription(offer->description);
    // The index is valid because handleFrame checked the link. The offer is refused without asking
    // when this link already has an incoming transfer, the kind is not Stream, the description
    // fails decoding or checks, or the size is above the limit.
    if (m_links.at(linkIndex(session, from)).incoming || offer->kind != quint8(TetheringResourceKind::Stream)
        || !description || offer->size > quint64(limits.maxResourceSize)) {
        qCDebug(lcTethering) << "resource offer refused before asking";
        refuseOffer(session, from, offer->transferId);
        return;
    }
    // The cast cannot overflow, because size was just checked against maxResourceSize.
    const qint64 size = qint64(offer->size);
    // accept stays false unless a directly connected handler sets it during the emit.
    bool accept = false;
    QPointer<TetheringSession> guard(session);
    Q_EMIT acceptResource(m_links.at(linkIndex(session, from)).remote, *description, size, accept);
    // The handler may have disconnected or disabled anything.
    if (!guard || !guard->isPaired() || linkIndex(session, from) < 0 || !m_manager)
        return;
    if (!accept) {
        refuseOffer(session, from, offer->transferId);
        return;
    }
    QString error;
    // On failure, create reports the reason in error. The offer is then refused instead of
    // aborting the session.
    std::unique_ptr<IncomingResource> resource = IncomingResource::create(size, m_manager->limits(), error);
    if (!resource) {
        qCWarning(lcTethering) << "cannot receive a resource:" << error;
        refuseOffer(session, from, offer->transferId);
        return;
    }
    auto *transfer = new IncomingTransfer(offer->transferId, *description, std::move(resource),
                                          m_manager->limits().idleTimeoutMs, this);
    // A stalled incoming transfer aborts the whole session, not just this link.
    connect(transfer, &IncomingTransfer::idle, this, [guard] {
        if (guard)
            guard->abort(u"the incoming transfer stalled"_s);
    });
    // The index is looked up again because the handler may have changed m_links.
    m_links[linkIndex(session, from)].incoming = transfer;
    session->sendFrame(encodeProfileFrame(FrameType::ResourceAccept, headerTo(from),
                                          encodeTransferBody(offer->transferId)));
}

void TetheringProfile::onData(TetheringSession *session, const QUuid &from, QByteArrayView body)
{
    QByteArrayView data;
    const std::optional<quint32> transferId = decodeTransferBody(body, data);
    IncomingTransfer *transfer = m_links.at(linkIndex(session, from)).incoming;
    // Data is accepted only for the accepted transfer id. Data without an offer, with a wrong id
    // or with an empty chunk aborts the session.
    if (!transfer || !transferId || *transferId != transfer->id() || data.isEmpty()) {
        session->abort(u"data without an accepted offer"_s);
        return;
    }
    // append fails when the data exceeds the announced size or cannot be stored.
    if (!transfer->resource().append(data)) {
        session->abort(u"more data than announced, or the data cannot be stored"_s);
        return;
    }
    transfer->touch();
}

void TetheringProfile::onEnd(TetheringSession *session, const QUuid &from, QByteArrayView body)
{
    QByteArrayView rest;
    const std::optional<quint32> transferId = decodeTransferBody(body, rest);
    const qsizetype index = linkIndex(session, from);
    IncomingTransfer *transfer = m_links.at(index).incoming;
    // The end frame must carry exactly the transfer id, with nothing after it.
    if (!transfer || !transferId || *transferId != transfer->id() || !rest.isEmpty()) {
        session->abort(u"end without an accepted offer"_s);
        return;
    }
    if (!transfer->resource().isComplete()) {
        session->abort(u"resource shorter than announced"_s);
        return;
    }
    // The slot is cleared before ResourceDone and the signal, so the sender may offer again. It
    // also lets dropLinks skip discarding this transfer during the handler.
    m_links[index].incoming = nullptr;
    session->sendFrame(encodeProfileFrame(FrameType::ResourceDone, headerTo(from), encodeTransferBody(*transferId)));
    TetheringResource resource;
    resource.kind = TetheringResourceKind::Stream;
    resource.description = transfer->description();
    resource.size = transfer->resource().size();
    resource.content = transfer->resource().content();
    // The sender info is copied because the handler may drop links and move indices.
    const TetheringProfileInfo sender = m_links.at(index).remote;
    // The transfer is a child of the profile, so it can vanish while the handler runs. The guard
    // stops discard from touching a deleted object.
    QPointer<IncomingTransfer> guard(transfer);
    Q_EMIT resourceReceived(sender, resource);
    if (guard)
        guard->discard();
}

void TetheringProfile::onTransferAnswer(TetheringSession *session, const QUuid &from, FrameType type,
                                        QByteArrayView body)
{
    QByteArrayView rest;
    const std::optional<quint32> transferId = decodeTransferBody(body, rest);
    // A malformed answer aborts the session. A well-formed one that matches no running send, for
    // example one arriving late, is only logged.
    if (!transferId || !rest.isEmpty()) {
        session->abort(u"malformed transfer answer"_s);
        return;
    }
    if (!m_outgoing || !m_outgoing->concerns(session, from, *transferId)) {
        qCDebug(lcTethering) << "answer to no running transfer dropped";
        return;
    }
    m_outgoing->handleAnswer(type);
}

void TetheringProfile::sessionEnded(TetheringSession *session)
{
    // Entries whose session pointer already turned null are dropped as well, since they can never
    // be matched again.
    dropPending([session](const PendingConnect &p) { return p.session == session || !p.session; },
                u"the connection ended"_s);
    dropLinks([session](const Link &link) { return link.session == session || !link.session; }, true);
}

void TetheringProfile::managerDestroyed()
{
    const QSignalBlocker blocker(this);
    // No signals are raised, and afterwards m_manager is null, so connectProfile and sendStream
    // refuse.
    dropLinks([](const Link &) { return true; }, false);
    dropPending([](const PendingConnect &) { return true; }, QString());
    m_manager = nullptr;
}

void TetheringProfile::dropLinks(const std::function<bool(const Link &)> &which, bool raiseEvents)
{
    QList<TetheringProfileInfo> dropped;
    // Walking backwards keeps takeAt from shifting indices not yet visited. Prepending restores
    // the original order: links A, B, C are visited as C, B, A and reported as A, B, C.
    for (qsizetype i = m_links.size() - 1; i >= 0; --i) {
        if (!which(m_links.at(i)))
            continue;
        Link link = m_links.takeAt(i);
        if (link.incoming)
            link.incoming->discard();
        // A send running to the dropped link is failed, which ends sendStream's nested loop
        // through the transfer's finished signal.
        if (m_outgoing && m_outgoing->isFor(link.session, link.remoteId))
            m_outgoing->fail(u"the profile was disconnected"_s);
        dropped.prepend(link.remote);
    }
    if (!raiseEvents)
        return;
    QPointer<TetheringProfile> self(this);
    // Signals go out only after m_links is consistent. The loop stops if a handler destroyed the
    // profile.
    for (const TetheringProfileInfo &info : std::as_const(dropped)) {
        Q_EMIT profileDisconnected(info);
        if (!self)
            return;
    }
}

void TetheringProfile::dropPending(const std::function<bool(const PendingConnect &)> &which, const QString &reason)
{
    QList<TetheringProfileInfo> dropped;
    for (qsizetype i = m_pending.size() - 1; i >= 0; --i) {
        if (!which(m_pending.at(i)))
            continue;
        PendingConnect pending = m_pending.takeAt(i);
        // The timer is stopped first because deleteLater removes it only later, and it must not
        // fire for an entry that is gone.
        pending.deadline->stop();
        pending.deadline->deleteLater();
        dropped.prepend(pending.remote);
    }
    QPointer<TetheringProfile> self(this);
    for (const TetheringProfileInfo &info : std::as_const(dropped)) {
        // This is always emitted, even with an empty reason, so callers that need silence block
        // signals.
        Q_EMIT connectProfileFailed(info, reason);
        if (!self)
            return;
    }
}
