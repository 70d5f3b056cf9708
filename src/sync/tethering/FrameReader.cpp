/*
 * Buffers the bytes fed to it and cuts them into frames of a four-byte big-endian length, one type
 * byte and the payload, the length counting the type byte. Callers feed, then call next until it
 * stops returning Frame.
 */
#include "sync/tethering/FrameReader.h"

#include <QtEndian>

using namespace SyncProtocol;

void FrameReader::feed(QByteArrayView bytes)
{
    if (!m_malformed)
        m_buffer.append(bytes.data(), bytes.size());
}

FrameReader::Status FrameReader::next(FrameType &type, QByteArray &payload)
{
    if (m_malformed)
        return Status::Malformed;
    if (m_buffer.size() < 4)
        return Status::NeedMore;
    const quint32 length = qFromBigEndian<quint32>(m_buffer.constData());
    if (length == 0 || length > quint32(MaxFrameSize)) {
        m_malformed = true;
        m_buffer.clear();
        return Status::Malformed;
    }
    // The type is checked as soon as its byte arrives, before the rest of the frame is in.
    if (m_buffer.size() >= 5 && !isKnownFrameType(quint8(m_buffer.at(4)))) {
        m_malformed = true;
        m_buffer.clear();
        return Status::Malformed;
    }
    if (m_buffer.size() - 4 < qsizetype(length))
        return Status::NeedMore;
    type = FrameType(quint8(m_buffer.at(4)));
    // A length of 5 gives a four-byte payload, and the frame takes 9 bytes off the buffer.
    payload = m_buffer.mid(5, qsizetype(length) - 1);
    m_buffer.remove(0, 4 + qsizetype(length));
    return Status::Frame;
}
