#pragma once

#include "dataset/FieldTypes.h"

#include <QByteArray>
#include <QList>
#include <QStringView>
#include <QVariant>
#include <QtEndian>

#include <vector>

class Arena;

// The stored values of one row in one block of memory: no QVariant and no string of its own per value, so that
// a row costs little more than its data and a walk over rows touches few places. Texts whose code units all lie
// below 256 take one byte per unit, others two; GUIDs are kept in RFC 4122 order. at() gives a value in the form
// of Values.h (int, qint64 stamp, QUuid, QString, or an invalid QVariant for null).
//
// The block lives on the heap or in a Arena (then it goes with the arena).
class RowValues
{
public:
    enum class Tag : quint8 { Null, Integer, Stamp, Guid, Latin1, Latin1Padded, Utf16 };

    RowValues() = default;
    // Stored values by field, of the fields' kinds (other types are converted as Values::toStored would keep them).
    RowValues(const QList<QVariant> &values, const QList<FieldDef> &fields);
    ~RowValues();
    RowValues(RowValues &&other) noexcept;
    RowValues &operator=(RowValues &&other) noexcept;
    RowValues(const RowValues &) = delete;
    RowValues &operator=(const RowValues &) = delete;

    qsizetype size() const { return m_block ? qsizetype(header() & CountMask) : 0; }
    Tag tag(qsizetype i) const { return Tag(tags()[i]); }
    bool isNull(qsizetype i) const { return tag(i) == Tag::Null; }
    QVariant at(qsizetype i) const;
    QList<QVariant> toList() const;

    // Typed reads of a value of the matching tag.
    qint32 integer(qsizetype i) const { return qFromUnaligned<qint32>(payload(i)); }
    qint64 stamp(qsizetype i) const { return qFromUnaligned<qint64>(payload(i)); }
    const char *guidBytes(qsizetype i) const { return payload(i); }
    // A Latin-1 text: its bytes; a UTF-16 text: its code units.
    QLatin1StringView latin1(qsizetype i) const
    {
        return {payload(i), payloadSize(i) - (tag(i) == Tag::Latin1Padded ? 1 : 0)};
    }
    QStringView utf16(qsizetype i) const
    {
        return {reinterpret_cast<const char16_t *>(payload(i)), payloadSize(i) / 2};
    }
    // The stored bytes of a value, in the form its tag says.
    QByteArrayView bytes(qsizetype i) const { return {payload(i), payloadSize(i)}; }
    // A text of either form without a copy; null and values that are not texts read as empty.
    QAnyStringView text(qsizetype i) const;
    // Whether value i equals other's value i exactly (texts by their code units, whichever form holds them).
    bool sameValue(qsizetype i, const RowValues &other) const;

    // Builds blocks value by value; one builder serves many rows.
    class Builder
    {
    public:
        void start(qsizetype count);
        void addNull();
        void addInteger(qint32 value);
        void addStamp(qint64 value);
        void addGuid(const char *rfc4122);
        void addText(QStringView text);
        // A text of Latin-1 bytes (ASCII among them).
        void addLatin1(const char *data, qsizetype size);
        void add(const QVariant &value, FieldKind kind);
        // The block, in the arena or, without one, on the heap.
        RowValues finish(Arena *arena);

    private:
        char *room(Tag tag, qsizetype size);

        std::vector<quint8> m_tags;
        std::vector<quint32> m_starts; // within m_payload
        QByteArray m_payload;
        qsizetype m_used = 0;
    };

private:
    static constexpr quint32 OnHeap = 0x80000000u;
    static constexpr quint32 Narrow = 0x40000000u;
    static constexpr quint32 CountMask = 0x3FFFFFFFu;

    explicit RowValues(char *block)
        : m_block(block)
    {
    }
    quint32 header() const { return *reinterpret_cast<const quint32 *>(m_block); }
    qsizetype offsetWidth() const { return header() & Narrow ? 2 : 4; }
    // The offset of payload i from the block's start (i == size(): the block's end).
    quint32 start(qsizetype i) const
    {
        return header() & Narrow ? quint32(reinterpret_cast<const quint16 *>(m_block + 4)[i])
                                 : reinterpret_cast<const quint32 *>(m_block + 4)[i];
    }
    const quint8 *tags() const { return reinterpret_cast<const quint8 *>(m_block + 4 + offsetWidth() * (size() + 1)); }
    const char *payload(qsizetype i) const { return m_block + start(i); }
    qsizetype payloadSize(qsizetype i) const { return qsizetype(start(i + 1) - start(i)); }
    void release();

    char *m_block = nullptr;
};
