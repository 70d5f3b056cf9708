/*
 * Packs a row's values into one block of memory and reads them back without building a QVariant or
 * a string per value. A Builder collects each value's tag, payload start and payload bytes through
 * room(). finish() then lays out the header word, the offset table, the tags and the payloads in
 * one allocation, taken from the heap or from an Arena. A RowValues frees a heap block it owns but
 * leaves an arena block to its arena. A builder's calls run in the order start(), one add per
 * value, then finish().
 */
#include "dataset/RowValues.h"

#include "dataset/Arena.h"

#include <QUuid>
#include <QtEndian>

#include <cstdlib>
#include <cstring>
#include <new>

// A block: a header word (the value count, OnHeap when the heap holds the block, Narrow when the offsets are 16-bit
// words), the offsets from the block's start of each payload and of the end (count + 1 of them: 16-bit words when
// the whole block fits below 64 KiB, as nearly every row does, else 32-bit ones), a tag byte per value, then the
// payloads. Every
// payload starts at an even offset, so that UTF-16 code units are aligned; a Latin-1 text of odd length is
// followed by a pad byte, which its tag tells.

RowValues::RowValues(const QList<QVariant> &values, const QList<FieldDef> &fields)
{
    // Values are taken in order and fields.at(i) gives each one's kind, so fields must hold at
    // least as many entries as values. finish(nullptr) puts the block on the heap.
    Builder builder;
    builder.start(values.size());
    for (qsizetype i = 0; i < values.size(); ++i)
        builder.add(values.at(i), fields.at(i).kind);
    *this = builder.finish(nullptr);
}

RowValues::~RowValues()
{
    release();
}

RowValues::RowValues(RowValues &&other) noexcept
    : m_block(other.m_block)
{
    // The source is left empty so that its destructor frees nothing.
    other.m_block = nullptr;
}

RowValues &RowValues::operator=(RowValues &&other) noexcept
{
    // Without this check a self-move would free the block and then keep a dangling pointer.
    if (this != &other) {
        release();
        m_block = other.m_block;
        other.m_block = nullptr;
    }
    return *this;
}

void RowValues::release()
{
    // Only a heap block is freed; the OnHeap flag in the header word tells which kind of block
    // this is.
    if (m_block && (header() & OnHeap))
        std::free(m_block);
    m_block = nullptr;
}

QVariant RowValues::at(qsizetype i) const
{
    switch (tag(i)) {
    case Tag::Null:
        return {};
    case Tag::Integer:
        return QVariant(int(integer(i)));
    case Tag::Stamp:
        return QVariant(stamp(i));
    case Tag::Guid:
        return QVariant::fromValue(QUuid::fromRfc4122(QByteArrayView(guidBytes(i), 16)));
    case Tag::Latin1:
    case Tag::Latin1Padded:
        // latin1() already drops the pad byte of a padded text, so both tags give the same string.
        return QVariant(QString(latin1(i)));
    case Tag::Utf16:
        return QVariant(utf16(i).toString());
    }
    // A tag byte outside the enum reads as null.
    return {};
}

QList<QVariant> RowValues::toList() const
{
    QList<QVariant> values(size());
    for (qsizetype i = 0; i < values.size(); ++i)
        values[i] = at(i);
    return values;
}

// ---- Builder ----

void RowValues::Builder::start(qsizetype count)
{
    // Only the vectors are cleared: m_payload keeps its capacity for the next row, and m_used
    // marks how much of it that row has written.
    m_tags.clear();
    m_starts.clear();
    m_tags.reserve(size_t(count));
    m_starts.reserve(size_t(count) + 1);
    m_used = 0;
}

char *RowValues::Builder::room(Tag tag, qsizetype size)
{
    m_tags.push_back(quint8(tag));
    m_starts.push_back(quint32(m_used));
    // Payloads are rounded up to an even length so the next one starts at an even offset; a 5-byte
    // payload takes 6 bytes, and the sixth is zeroed below.
    const qsizetype padded = size + (size & 1);
    if (m_payload.size() < m_used + padded)
        m_payload.resize(std::max(m_payload.size() * 2, m_used + padded + 256));
    char *at = m_payload.data() + m_used;
    if (size & 1)
        at[size] = 0;
    m_used += padded;
    return at;
}

QAnyStringView RowValues::text(qsizetype i) const
{
    switch (tag(i)) {
    case Tag::Latin1:
    case Tag::Latin1Padded:
        return latin1(i);
    case Tag::Utf16:
        return utf16(i);
    default:
        return {};
    }
}

bool RowValues::sameValue(qsizetype i, const RowValues &other) const
{
    const Tag mine = tag(i);
    const Tag theirs = other.tag(i);
    // Every tag from Latin1 upward is a text, so a text stored as bytes equals the same text
    // stored as UTF-16 units.
    const bool texts = mine >= Tag::Latin1 && theirs >= Tag::Latin1;
    if (texts)
        return text(i) == other.text(i);
    // Other values must share both tag and bytes; two nulls have empty payloads and so compare
    // equal.
    return mine == theirs && payloadSize(i) == other.payloadSize(i)
           && std::memcmp(payload(i), other.payload(i), size_t(payloadSize(i))) == 0;
}

void RowValues::Builder::addNull()
{
    room(Tag::Null, 0);
}

void RowValues::Builder::addInteger(qint32 value)
{
    qToUnaligned(value, room(Tag::Integer, 4));
}

void RowValues::Builder::addStamp(qint64 value)
{
    qToUnaligned(value, room(Tag::Stamp, 8));
}

void RowValues::Builder::addGuid(const char *rfc4122)
{
    std::memcpy(room(Tag::Guid, 16), rfc4122, 16);
}

void RowValues::Builder::addLatin1(const char *data, qsizetype size)
{
    // An odd length picks the padded tag, which latin1() uses to hide the pad byte that room()
    // wrote.
    char *at = room(size & 1 ? Tag::Latin1Padded : Tag::Latin1, size);
    if (size > 0)
        std::memcpy(at, data, size_t(size));
}

void RowValues::Builder::addText(QStringView text)
{
    const char16_t *units = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = 0;
    // The scan stops at the first unit of 256 or more; one such unit makes the whole text UTF-16.
    while (i < n && units[i] < 0x100)
        ++i;
    if (i < n) {
        if (n > 0)
            std::memcpy(room(Tag::Utf16, 2 * n), units, size_t(2 * n));
        return;
    }
    // An empty text ends up here, stored as a Latin1 value with no bytes.
    char *at = room(n & 1 ? Tag::Latin1Padded : Tag::Latin1, n);
    for (qsizetype k = 0; k < n; ++k)
        at[k] = char(units[k]);
}

void RowValues::Builder::add(const QVariant &value, FieldKind kind)
{
    if (!value.isValid()) {
        addNull();
        return;
    }
    switch (kind) {
    case FieldKind::Integer:
        // When the QVariant already holds the stored type, its value is read in place and the
        // conversion is skipped.
        addInteger(value.typeId() == QMetaType::Int ? *static_cast<const int *>(value.constData()) : value.toInt());
        break;
    case FieldKind::DateTime:
        addStamp(value.typeId() == QMetaType::LongLong ? *static_cast<const qint64 *>(value.constData())
                                                       : value.toLongLong());
        break;
    case FieldKind::Guid: {
        const QUuid id = value.typeId() == QMetaType::QUuid ? *static_cast<const QUuid *>(value.constData())
                                                            : value.value<QUuid>();
        addGuid(id.toRfc4122().constData());
        break;
    }
    default:
        if (value.typeId() == QMetaType::QString)
            addText(*static_cast<const QString *>(value.constData()));
        else
            addText(value.toString());
        break;
    }
}

RowValues RowValues::Builder::finish(Arena *arena)
{
    const qsizetype count = qsizetype(m_tags.size());
    const auto headSize = [&](qsizetype width) {
        const qsizetype head = 4 + width * (count + 1) + count;
        // The head is rounded up to an even size so that payloads keep even offsets in the block.
        // With 3 values and 16-bit offsets: 4 + 2 * 4 + 3 = 15, rounded up to 16.
        return head + (head & 1);
    };
    // Narrow offsets are used when the largest offset, the block's end, fits in 16 bits under the
    // narrow head size.
    const bool narrow = headSize(2) + m_used <= 0xFFFF;
    const qsizetype width = narrow ? 2 : 4;
    const qsizetype head = headSize(width);
    const size_t total = size_t(head + m_used);
    char *block = arena ? arena->allocate(total) : static_cast<char *>(std::malloc(total));
    if (!block)
        throw std::bad_alloc();
    // The count sits in the low 30 bits, under the two flags; OnHeap is set only when malloc gave
    // the block.
    const quint32 word = quint32(count) | (arena ? 0 : OnHeap) | (narrow ? Narrow : 0);
    std::memcpy(block, &word, 4);
    for (qsizetype i = 0; i <= count; ++i) {
        // m_starts counts from the start of the payload area, so the head size is added. The extra
        // entry at i == count is the block's end, which payloadSize() needs for the last value.
        const quint32 start = quint32(head) + (i < count ? m_starts[size_t(i)] : quint32(m_used));
        if (narrow)
            qToUnaligned(quint16(start), block + 4 + 2 * i);
        else
            qToUnaligned(start, block + 4 + 4 * i);
    }
    if (count > 0)
        std::memcpy(block + 4 + width * (count + 1), m_tags.data(), size_t(count));
    if (head > 4 + width * (count + 1) + count)
        block[head - 1] = 0;
    if (m_used > 0)
        std::memcpy(block + head, m_payload.constData(), size_t(m_used));
    return RowValues(block);
}
