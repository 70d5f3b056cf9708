#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUuid>

// Big-endian fields of the synchronisation protocol (docs/sync-protocol.md).
class WireWriter
{
public:
    void u8(quint8 value);
    void u16(quint16 value);
    void u32(quint32 value);
    void u64(quint64 value);
    void uuid(const QUuid &value);
    // A u16 byte count and the UTF-8 bytes; the caller keeps the text within the field's bound.
    void text(const QString &value);
    void bytes(QByteArrayView value);

    const QByteArray &data() const { return m_data; }

private:
    QByteArray m_data;
};

// Reads fields from bytes a peer sent. Every read checks what is left; after the first failure every read fails and
// ok() stays false, so a parser reads all its fields and checks once.
class WireReader
{
public:
    explicit WireReader(QByteArrayView data);

    quint8 u8();
    quint16 u16();
    quint32 u32();
    quint64 u64();
    QUuid uuid(); // the null UUID is a failure
    // A u16 byte count and UTF-8 bytes: fails above maxBytes, on malformed UTF-8 and on control characters.
    QString text(qsizetype maxBytes);
    // A u16 byte count and that many bytes, unchecked: for fields whose refusal is an answer, not an error.
    QByteArray rawText(qsizetype maxBytes);
    QByteArrayView rest();

    bool ok() const { return m_ok; }
    // ok() and every byte consumed: a message with trailing bytes is malformed.
    bool finished() const { return m_ok && m_pos == m_data.size(); }

private:
    bool take(qsizetype count);

    QByteArrayView m_data;
    qsizetype m_pos = 0;
    bool m_ok = true;
};

// Strict UTF-8 (no malformed or overlong sequence, no surrogate), byte order mark kept as a character.
bool decodeUtf8Strict(QByteArrayView bytes, QString &out);
// True when the text holds a control character (category Cc: C0, DEL, C1).
bool hasControlCharacter(QStringView text);
// The text with every control character turned into a space, cut to at most maxBytes of UTF-8 at a character
// boundary: how this side's own names go on the wire.
QString clampWireText(const QString &text, qsizetype maxBytes);
