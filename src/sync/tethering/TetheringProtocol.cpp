/*
 * Encodes and decodes the tethering wire formats through WireWriter and WireReader: discovery
 * datagrams, session frames, the Hello payload, and profile and transfer bodies. A session frame
 * is a 32-bit length, a type byte and the payload, and the length covers the type byte. Profile
 * frames put the recipient and sender profile UUIDs before their body. Encoders clamp texts and
 * lists to the protocol limits. Decoders return nullopt when a count exceeds its limit or the
 * reader fails, so callers treat nullopt as malformed input.
 */
#include "sync/tethering/TetheringProtocol.h"

#include "sync/tethering/WireCodec.h"

namespace SyncProtocol {

namespace {

// Every datagram must start with these four bytes, which are compared before any parsing.
constexpr char DiscoveryMagic[4] = {'K', 'S', 'Y', 'N'};

void writeProfile(WireWriter &out, const ProfileDescriptor &profile)
{
    out.uuid(profile.id);
    out.text(clampWireText(profile.text, MaxTextBytes));
    // Actions beyond MaxActions are dropped. The count byte is written after clamping, so it
    // matches the entries that follow.
    const qsizetype count = qMin<qsizetype>(profile.actions.size(), MaxActions);
    out.u8(quint8(count));
    for (qsizetype i = 0; i < count; ++i)
        out.text(clampWireText(profile.actions.at(i), MaxActionNameBytes));
}

std::optional<ProfileDescriptor> readProfile(WireReader &in)
{
    ProfileDescriptor profile;
    profile.id = in.uuid();
    profile.text = in.text(MaxTextBytes);
    const quint8 count = in.u8();
    if (count > MaxActions)
        return std::nullopt;
    // The loop stops as soon as the reader fails. The check after it rejects truncated input.
    for (quint8 i = 0; i < count && in.ok(); ++i)
        profile.actions.append(in.text(MaxActionNameBytes));
    if (!in.ok())
        return std::nullopt;
    return profile;
}

void writeManager(WireWriter &out, const ManagerDescriptor &manager)
{
    out.uuid(manager.id);
    out.text(clampWireText(manager.text, MaxTextBytes));
    out.u16(manager.sessionPort);
    out.u16(manager.discoveryPort);
    // Profiles beyond MaxProfiles are dropped, as actions are in writeProfile.
    const qsizetype count = qMin<qsizetype>(manager.profiles.size(), MaxProfiles);
    out.u8(quint8(count));
    for (qsizetype i = 0; i < count; ++i)
        writeProfile(out, manager.profiles.at(i));
}

std::optional<ManagerDescriptor> readManager(WireReader &in)
{
    ManagerDescriptor manager;
    manager.id = in.uuid();
    manager.text = in.text(MaxTextBytes);
    manager.sessionPort = in.u16();
    manager.discoveryPort = in.u16();
    const quint8 count = in.u8();
    // A session port of 0 is rejected. The discovery port is not checked.
    if (!in.ok() || count > MaxProfiles || manager.sessionPort == 0)
        return std::nullopt;
    for (quint8 i = 0; i < count; ++i) {
        const std::optional<ProfileDescriptor> profile = readProfile(in);
        if (!profile)
            return std::nullopt;
        manager.profiles.append(*profile);
    }
    return manager;
}

} // namespace

QString identifierText(const QUuid &id)
{
    // identifierFromText parses this form back. Unparsable text yields a null UUID.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QUuid identifierFromText(const QString &text)
{
    return QUuid::fromString(text);
}

QByteArray encodeDiscovery(const DiscoveryMessage &message)
{
    WireWriter out;
    // The datagram layout is magic, version, kind, nonce, then the manager descriptor.
    out.bytes(QByteArrayView(DiscoveryMagic, sizeof DiscoveryMagic));
    out.u8(Version);
    out.u8(quint8(message.kind));
    out.u64(message.nonce);
    writeManager(out, message.manager);
    return out.data();
}

std::optional<DiscoveryMessage> decodeDiscovery(QByteArrayView datagram)
{
    if (datagram.size() > MaxDatagramSize || datagram.size() < qsizetype(sizeof DiscoveryMagic)
        || datagram.first(sizeof DiscoveryMagic) != QByteArrayView(DiscoveryMagic, sizeof DiscoveryMagic))
        return std::nullopt;
    WireReader in(datagram.sliced(sizeof DiscoveryMagic));
    const quint8 version = in.u8();
    const quint8 kind = in.u8();
    DiscoveryMessage message;
    message.nonce = in.u64();
    // The reader state, version and kind are checked together after the nonce. The kind must lie
    // between Request and Bye inclusive.
    if (!in.ok() || version != Version || kind < quint8(DiscoveryKind::Request) || kind > quint8(DiscoveryKind::Bye))
        return std::nullopt;
    message.kind = DiscoveryKind(kind);
    const std::optional<ManagerDescriptor> manager = readManager(in);
    // The datagram must be fully consumed.
    if (!manager || !in.finished())
        return std::nullopt;
    message.manager = *manager;
    return message;
}

bool isKnownFrameType(quint8 type)
{
    // Any byte is cast to FrameType. Only the listed values count as known.
    switch (FrameType(type)) {
    case FrameType::Hello:
    case FrameType::Unpair:
    case FrameType::ProfileConnect:
    case FrameType::ProfileAccept:
    case FrameType::ProfileRefuse:
    case FrameType::ProfileDisconnect:
    case FrameType::ResourceOffer:
    case FrameType::ResourceAccept:
    case FrameType::ResourceRefuse:
    case FrameType::ResourceData:
    case FrameType::ResourceEnd:
    case FrameType::ResourceDone:
        return true;
    }
    return false;
}

bool isProfileFrame(FrameType type)
{
    // The test is an ordering, so any value from ProfileConnect upwards counts, including numbers
    // not listed in isKnownFrameType.
    return quint8(type) >= quint8(FrameType::ProfileConnect);
}

QByteArray encodeFrame(FrameType type, QByteArrayView payload)
{
    // The length covers the type byte. For example, a 10-byte payload is written as length 11,
    // giving a 15-byte frame.
    Q_ASSERT(payload.size() + 1 <= MaxFrameSize);
    WireWriter out;
    out.u32(quint32(payload.size() + 1));
    out.u8(quint8(type));
    out.bytes(payload);
    return out.data();
}

QByteArray encodeHello(const ManagerDescriptor &manager)
{
    WireWriter out;
    out.u8(Version);
    writeManager(out, manager);
    return out.data();
}

std::optional<ManagerDescriptor> decodeHello(QByteArrayView payload)
{
    WireReader in(payload);
    // A Hello must start with the same version byte as discovery, or it is rejected.
    if (in.u8() != Version)
        return std::nullopt;
    std::optional<ManagerDescriptor> manager = readManager(in);
    if (!manager || !in.finished())
        return std::nullopt;
    return manager;
}

QByteArray encodeProfileFrame(FrameType type, const ProfileHeader &header, QByteArrayView body)
{
    WireWriter out;
    // Recipient comes first, then sender. decodeProfileHeader reads them in the same order.
    out.uuid(header.to);
    out.uuid(header.from);
    out.bytes(body);
    return encodeFrame(type, out.data());
}

std::optional<ProfileHeader> decodeProfileHeader(QByteArrayView payload, QByteArrayView &body)
{
    WireReader in(payload);
    ProfileHeader header;
    header.to = in.uuid();
    header.from = in.uuid();
    // body is set even when nullopt is returned, so callers must ignore it then.
    body = in.rest();
    if (!in.ok())
        return std::nullopt;
    return header;
}

QByteArray encodeProfileBody(const ProfileDescriptor &profile)
{
    WireWriter out;
    writeProfile(out, profile);
    return out.data();
}

std::optional<ProfileDescriptor> decodeProfileBody(QByteArrayView body)
{
    WireReader in(body);
    std::optional<ProfileDescriptor> profile = readProfile(in);
    if (!profile || !in.finished())
        return std::nullopt;
    return profile;
}

QByteArray encodeOfferBody(const ResourceOffer &offer)
{
    WireWriter out;
    out.u32(offer.transferId);
    out.u8(offer.kind);
    // The description is a 16-bit byte count followed by the raw bytes.
    out.u16(quint16(offer.description.size()));
    out.bytes(offer.description);
    out.u64(offer.size);
    return out.data();
}

std::optional<ResourceOffer> decodeOfferBody(QByteArrayView body)
{
    WireReader in(body);
    ResourceOffer offer;
    offer.transferId = in.u32();
    offer.kind = in.u8();
    // Only the frame size bounds the description here. acceptableDescription applies the stricter
    // limits later.
    offer.description = in.rawText(MaxFrameSize);
    offer.size = in.u64();
    if (!in.finished())
        return std::nullopt;
    return offer;
}

QByteArray encodeTransferBody(quint32 transferId, QByteArrayView data)
{
    WireWriter out;
    out.u32(transferId);
    // Answer frames pass no data, leaving just the id.
    out.bytes(data);
    return out.data();
}

std::optional<quint32> decodeTransferBody(QByteArrayView body, QByteArrayView &data)
{
    WireReader in(body);
    const quint32 transferId = in.u32();
    data = in.rest();
    if (!in.ok())
        return std::nullopt;
    return transferId;
}

bool isAcceptableDescription(const QString &description)
{
    // The length is counted in QString UTF-16 units.
    return description.size() <= MaxDescriptionLength && !hasControlCharacter(description);
}

std::optional<QString> acceptableDescription(const QByteArray &bytes)
{
    QString description;
    // Checks the byte limit first, then strict UTF-8 decoding, then the character rules.
    if (bytes.size() > MaxDescriptionBytes || !decodeUtf8Strict(bytes, description)
        || !isAcceptableDescription(description))
        return std::nullopt;
    return description;
}

} // namespace SyncProtocol
