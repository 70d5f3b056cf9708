#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// Messages of the synchronisation protocol: discovery datagrams and the frames of a paired session. The layout of
// every message is in docs/sync-protocol.md; every parser here treats its input as hostile and refuses anything
// longer, shorter or stranger than the layout allows.
namespace SyncProtocol {

inline constexpr quint8 Version = 1;
inline constexpr quint16 DefaultDiscoveryPort = 41760;
inline constexpr int DefaultDiscoveryPortCount = 8;

inline constexpr qsizetype MaxTextBytes = 255; // manager and profile texts
inline constexpr qsizetype MaxActionNameBytes = 64;
inline constexpr int MaxActions = 8;
inline constexpr int MaxProfiles = 4;
inline constexpr qsizetype MaxDatagramSize = 4096;
inline constexpr qsizetype MaxDescriptionLength = 100; // UTF-16 code units of a resource description
inline constexpr qsizetype MaxDescriptionBytes = 4 * MaxDescriptionLength;
inline constexpr qsizetype MaxChunkSize = 64 * 1024;
inline constexpr qsizetype MaxFrameSize = MaxChunkSize + 64; // type byte and payload, without the length prefix

struct ProfileDescriptor
{
    QUuid id;
    QString text;
    QStringList actions;
};

struct ManagerDescriptor
{
    QUuid id;
    QString text;
    quint16 sessionPort = 0;
    quint16 discoveryPort = 0;
    QList<ProfileDescriptor> profiles;
};

enum class DiscoveryKind : quint8 {
    Request = 1,
    Answer = 2,
    Bye = 3,
};

struct DiscoveryMessage
{
    DiscoveryKind kind = DiscoveryKind::Request;
    quint64 nonce = 0; // an answer echoes the request's
    ManagerDescriptor manager;
};

// Identifiers as the layer's lists show them: the UUID in upper case without braces.
QString identifierText(const QUuid &id);
QUuid identifierFromText(const QString &text);

QByteArray encodeDiscovery(const DiscoveryMessage &message);
std::optional<DiscoveryMessage> decodeDiscovery(QByteArrayView datagram);

enum class FrameType : quint8 {
    Hello = 0x01,
    Unpair = 0x02,
    ProfileConnect = 0x10,
    ProfileAccept = 0x11,
    ProfileRefuse = 0x12,
    ProfileDisconnect = 0x13,
    ResourceOffer = 0x20,
    ResourceAccept = 0x21,
    ResourceRefuse = 0x22,
    ResourceData = 0x23,
    ResourceEnd = 0x24,
    ResourceDone = 0x25,
};

bool isKnownFrameType(quint8 type);
bool isProfileFrame(FrameType type);

// A length prefix (u32, counting the type byte and the payload), the type byte and the payload.
QByteArray encodeFrame(FrameType type, QByteArrayView payload);

QByteArray encodeHello(const ManagerDescriptor &manager);
std::optional<ManagerDescriptor> decodeHello(QByteArrayView payload);

// Every profile frame starts with the receiving and the sending profile.
struct ProfileHeader
{
    QUuid to;
    QUuid from;
};

QByteArray encodeProfileFrame(FrameType type, const ProfileHeader &header, QByteArrayView body = {});
// Splits a profile frame's payload into its header and body.
std::optional<ProfileHeader> decodeProfileHeader(QByteArrayView payload, QByteArrayView &body);

QByteArray encodeProfileBody(const ProfileDescriptor &profile);
std::optional<ProfileDescriptor> decodeProfileBody(QByteArrayView body);

// The description travels as raw bytes: a description that is too long, malformed or holds a control character is
// refused with an answer, not treated as a broken frame.
struct ResourceOffer
{
    quint32 transferId = 0;
    quint8 kind = 0;
    QByteArray description;
    quint64 size = 0;
};

QByteArray encodeOfferBody(const ResourceOffer &offer);
std::optional<ResourceOffer> decodeOfferBody(QByteArrayView body);

// Accept, refuse, end and done carry the transfer identifier alone; data carries it and the bytes.
QByteArray encodeTransferBody(quint32 transferId, QByteArrayView data = {});
std::optional<quint32> decodeTransferBody(QByteArrayView body, QByteArrayView &data);

// A description this layer passes on: at most MaxDescriptionLength code units, no control character. Its meaning
// (an exchange name) is for the caller to check.
bool isAcceptableDescription(const QString &description);
// The same check on the bytes of an offer, decoding them strictly.
std::optional<QString> acceptableDescription(const QByteArray &bytes);

} // namespace SyncProtocol
