// Hostile bytes as what a peer sends: a discovery datagram, and a session's byte stream cut into frames in pieces
// of varying size. Every decoder either refuses its input or gives a message that encodes and decodes to itself.
#include "sync/tethering/FrameReader.h"
#include "sync/tethering/TetheringProtocol.h"

#include <cstdint>
#include <cstdlib>

using namespace SyncProtocol;

namespace {

template<class Decoded, class Encode, class Decode>
void roundTrip(const std::optional<Decoded> &decoded, Encode encode, Decode decode)
{
    if (!decoded)
        return;
    const QByteArray once = encode(*decoded);
    const auto again = decode(once);
    if (!again || encode(*again) != once)
        std::abort();
}

void decodeFrame(FrameType type, const QByteArray &payload)
{
    if (type == FrameType::Hello) {
        roundTrip(decodeHello(payload), encodeHello, [](QByteArrayView b) { return decodeHello(b); });
        return;
    }
    QByteArrayView body;
    const std::optional<ProfileHeader> header = decodeProfileHeader(payload, body);
    if (!header)
        return;
    if (encodeProfileFrame(type, *header, body) != encodeFrame(type, payload))
        std::abort();
    switch (type) {
    case FrameType::ProfileConnect:
    case FrameType::ProfileAccept:
        roundTrip(decodeProfileBody(body), encodeProfileBody, [](QByteArrayView b) { return decodeProfileBody(b); });
        break;
    case FrameType::ResourceOffer:
        roundTrip(decodeOfferBody(body), encodeOfferBody, [](QByteArrayView b) { return decodeOfferBody(b); });
        break;
    default: {
        QByteArrayView data;
        if (const std::optional<quint32> id = decodeTransferBody(body, data);
            id && encodeTransferBody(*id, data) != body.toByteArray())
            std::abort();
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    roundTrip(decodeDiscovery(bytes), encodeDiscovery, [](QByteArrayView b) { return decodeDiscovery(b); });

    // The first byte chooses how the stream is cut, so frames split across reads are reached too.
    const qsizetype piece = size > 0 ? 1 + data[0] % 97 : 1;
    FrameReader reader;
    for (qsizetype at = 1; at < bytes.size(); at += piece) {
        reader.feed(bytes.sliced(at, std::min(piece, bytes.size() - at)));
        for (;;) {
            FrameType type{};
            QByteArray payload;
            const FrameReader::Status status = reader.next(type, payload);
            if (status != FrameReader::Status::Frame)
                break;
            if (!isKnownFrameType(quint8(type)) || payload.size() + 1 > MaxFrameSize)
                std::abort();
            decodeFrame(type, payload);
        }
    }
    return 0;
}
