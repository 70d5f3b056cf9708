#pragma once

#include "sync/tethering/TetheringProtocol.h"

#include <QByteArray>

// Cuts the byte stream of a session into frames. Holds at most one incomplete frame: a length prefix of zero, above
// MaxFrameSize or an unknown type makes the stream malformed for good.
class FrameReader
{
public:
    enum class Status {
        NeedMore,
        Frame,
        Malformed,
    };

    void feed(QByteArrayView bytes);
    // The next complete frame, if any.
    Status next(SyncProtocol::FrameType &type, QByteArray &payload);

private:
    QByteArray m_buffer;
    bool m_malformed = false;
};
