/*
 * WireWriter appends big-endian integers, 16-byte RFC 4122 UUIDs and text prefixed with a u16
 * length to one growing buffer. WireReader walks a view with a position and a sticky ok flag: take
 * checks the remaining room before every read, and after one failure every later read returns zero
 * or empty. The free functions hold the text rules: strict UTF-8 decoding, control-character
 * detection, and clamping this side's own names to a byte bound.
 */
#include "sync/tethering/WireCodec.h"

#include <QStringDecoder>
#include <QtEndian>

void WireWriter::u8(quint8 value)
{
    m_data.append(char(value));
}

void WireWriter::u16(quint16 value)
{
    char buffer[2];
    qToBigEndian(value, buffer);
    m_data.append(buffer, 2);
}

void WireWriter::u32(quint32 value)
{
    char buffer[4];
    qToBigEndian(value, buffer);
    m_data.append(buffer, 4);
}

void WireWriter::u64(quint64 value)
{
    char buffer[8];
    qToBigEndian(value, buffer);
    m_data.append(buffer, 8);
}

void WireWriter::uuid(const QUuid &value)
{
    m_data.append(value.toRfc4122());
}

void WireWriter::text(const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    // The length field is 16 bits wide; callers bound the text first, for instance with
    // clampWireText.
    Q_ASSERT(utf8.size() <= 0xFFFF);
    u16(quint16(utf8.size()));
    m_data.append(utf8);
}

void WireWriter::bytes(QByteArrayView value)
{
    m_data.append(value.data(), value.size());
}

WireReader::WireReader(QByteArrayView data)
    : m_data(data)
{
}

bool WireReader::take(qsizetype count)
{
    // Subtracting from the size avoids overflowing m_pos + count. For example, with 3 bytes left,
    // a u32 read fails and marks the reader.
    if (!m_ok || count < 0 || m_data.size() - m_pos < count) {
        m_ok = false;
        return false;
    }
    return true;
}

quint8 WireReader::u8()
{
    if (!take(1))
        return 0;
    return quint8(m_data[m_pos++]);
}

quint16 WireReader::u16()
{
    if (!take(2))
        return 0;
    const auto value = qFromBigEndian<quint16>(m_data.data() + m_pos);
    m_pos += 2;
    return value;
}

quint32 WireReader::u32()
{
    if (!take(4))
        return 0;
    const auto value = qFromBigEndian<quint32>(m_data.data() + m_pos);
    m_pos += 4;
    return value;
}

quint64 WireReader::u64()
{
    if (!take(8))
        return 0;
    const auto value = qFromBigEndian<quint64>(m_data.data() + m_pos);
    m_pos += 8;
    return value;
}

QUuid WireReader::uuid()
{
    if (!take(16))
        return {};
    const QUuid value = QUuid::fromRfc4122(m_data.sliced(m_pos, 16));
    m_pos += 16;
    if (value.isNull())
        m_ok = false;
    return value;
}

QByteArray WireReader::rawText(qsizetype maxBytes)
{
    const quint16 size = u16();
    // A count above the bound fails before any bytes are taken. For example, 300 with maxBytes 255
    // fails.
    if (!m_ok || size > maxBytes || !take(size)) {
        m_ok = false;
        return {};
    }
    const QByteArray value = m_data.sliced(m_pos, size).toByteArray();
    m_pos += size;
    return value;
}

QString WireReader::text(qsizetype maxBytes)
{
    const QByteArray bytes = rawText(maxBytes);
    QString value;
    if (!m_ok || !decodeUtf8Strict(bytes, value) || hasControlCharacter(value)) {
        m_ok = false;
        return {};
    }
    return value;
}

QByteArrayView WireReader::rest()
{
    if (!m_ok)
        return {};
    const QByteArrayView value = m_data.sliced(m_pos);
    // Consumes everything, so finished() holds after rest() on a good reader.
    m_pos = m_data.size();
    return value;
}

bool decodeUtf8Strict(QByteArrayView bytes, QString &out)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    out = decoder.decode(bytes);
    return !decoder.hasError();
}

bool hasControlCharacter(QStringView text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

QString clampWireText(const QString &text, qsizetype maxBytes)
{
    QString clean = text;
    // Control characters are replaced before measuring, so the peer's text() check accepts the
    // result.
    for (QChar &c : clean) {
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    qsizetype bytes = 0;
    qsizetype end = 0;
    while (end < clean.size()) {
        // A surrogate pair is measured and kept as one unit, so the cut never splits it. For
        // example, "aé😀" with maxBytes 4 measures 1, then 3, then 7, which exceeds 4, so the
        // result is "aé".
        const bool pair = clean.at(end).isHighSurrogate() && end + 1 < clean.size()
                          && clean.at(end + 1).isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        const qsizetype size = clean.mid(end, units).toUtf8().size();
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        end += units;
    }
    return clean.left(end);
}
