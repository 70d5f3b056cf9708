#include "dataset/Packet.h"

#include "dataset/RowStore.h"
#include "dataset/Values.h"
#include "env/HugePages.h"
#include "env/KError.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <future>
#include <vector>

namespace {

constexpr char Magic[4] = {'K', 'R', 'S', 'P'};
constexpr qsizetype HeaderSize = 8;
constexpr qsizetype ChecksumSize = 4;
constexpr quint32 Utf16Flag = 0x80000000u;
constexpr quint8 FieldRequired = 1;
constexpr quint8 FieldReadOnly = 2;
constexpr quint8 IndexUnique = 1;
constexpr quint8 IndexCaseInsensitive = 2;
// From this size on the checksum runs on a thread of its own: below it, starting the thread costs more.
constexpr qsizetype ParallelChecksumBytes = qsizetype(1) << 20;

quint32 checksum(const char *data, qsizetype size)
{
    return quint32(crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef *>(data), size_t(size)));
}

// Writes into one buffer that grows by doubling, and is emptied as its parts are passed on; values are encoded in
// place, with no temporaries per value.
class Writer
{
public:
    explicit Writer(qsizetype capacity) { grow(std::max<qsizetype>(capacity, 64)); }

    void u8(quint8 v)
    {
        ensure(1);
        m_out.data()[m_size++] = char(v);
    }
    void u16(quint16 v) { put(v); }
    void u32(quint32 v) { put(v); }
    void i64(qint64 v) { put(v); }

    void raw(const char *data, qsizetype size)
    {
        ensure(size);
        std::memcpy(m_out.data() + m_size, data, size_t(size));
        m_size += size;
    }

    // Latin-1 in UTF-8: ASCII as it is, other bytes as two.
    void text(QLatin1StringView s)
    {
        ensure(4 + 2 * s.size());
        char *header = m_out.data() + m_size;
        char *out = header + 4;
        for (const char c : s) {
            const uchar b = uchar(c);
            if (b < 0x80) {
                *out++ = char(b);
            } else {
                *out++ = char(0xC0 | (b >> 6));
                *out++ = char(0x80 | (b & 0x3F));
            }
        }
        qToLittleEndian(quint32(out - (header + 4)), header);
        m_size = out - m_out.data();
    }

    void text(QStringView s)
    {
        // Room for the UTF-8 form, which also holds the UTF-16 form if that is needed.
        ensure(4 + std::max(m_encoder.requiredSpace(s.size()), 2 * s.size()));
        char *header = m_out.data() + m_size;
        m_encoder.resetState();
        const char *end = m_encoder.appendToBuffer(header + 4, s);
        if (!m_encoder.hasError()) {
            const qsizetype length = end - (header + 4);
            qToLittleEndian(quint32(length), header);
            m_size += 4 + length;
            return;
        }
        // A lone surrogate has no UTF-8 form: such a text is kept as UTF-16 code units.
        qToLittleEndian(quint32(s.size()) | Utf16Flag, header);
        qToLittleEndian<quint16>(s.utf16(), s.size(), header + 4);
        m_size += 4 + 2 * s.size();
    }

    qsizetype size() const { return m_size; }
    QByteArrayView bytes() const { return QByteArrayView(m_out).first(m_size); }
    // Starts again at the front, keeping the buffer.
    void clear() { m_size = 0; }

private:
    template<typename T>
    void put(T v)
    {
        ensure(sizeof(T));
        qToLittleEndian(v, m_out.data() + m_size);
        m_size += qsizetype(sizeof(T));
    }

    void ensure(qsizetype n)
    {
        if (m_out.size() - m_size < n)
            grow(std::max(m_out.size() * 2, m_size + n));
    }

    void grow(qsizetype capacity)
    {
        // Only the bytes written are carried over to the larger buffer: a reallocation would copy the whole of the
        // old one, most of it unused after a first guess.
        QByteArray larger = HugePages::uninitialized(capacity);
        if (m_size > 0)
            std::memcpy(larger.data(), m_out.constData(), size_t(m_size));
        m_out = std::move(larger);
    }

    QByteArray m_out; // its size is the capacity; m_size counts the bytes written
    qsizetype m_size = 0;
    QStringEncoder m_encoder{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
};

// Gives the memory of a packet back to the system behind its two readers, the rows and the checksum, each of which
// reads it once from front to back. Either may read anywhere up to where the other has gone.
class Consumer
{
public:
    explicit Consumer(const char *begin)
        : m_summed(begin)
        , m_released(begin)
    {
    }

    // Called by the checksum's thread.
    void summedUpTo(const char *p) { m_summed.store(p, std::memory_order_release); }
    // Called by the row reader.
    void readUpTo(const char *p)
    {
        // Whole huge pages: the memory is mostly backed by them, and giving back part of one splits it.
        const auto done = reinterpret_cast<std::uintptr_t>(std::min(p, m_summed.load(std::memory_order_acquire)))
                          / HugePages::PageSize * HugePages::PageSize;
        const auto released = reinterpret_cast<std::uintptr_t>(m_released);
        if (done > released && done - released >= std::uintptr_t(Step)) {
            HugePages::release(const_cast<char *>(m_released), size_t(done - released));
            m_released = reinterpret_cast<const char *>(done);
        }
    }

    // Checksummed at a time, and the least released at a time: the size of a huge page.
    static constexpr qsizetype Step = qsizetype(HugePages::PageSize);

private:
    std::atomic<const char *> m_summed;
    const char *m_released;
};

class Reader
{
public:
    Reader(const char *begin, const char *end)
        : m_begin(begin)
        , m_p(begin)
        , m_end(end)
    {
    }

    [[noreturn]] void fail(const QString &what) const
    {
        throw KError(QStringLiteral("The record set packet is damaged: %1 (byte %2)").arg(what).arg(m_p - m_begin));
    }

    qsizetype remaining() const { return m_end - m_p; }
    bool atEnd() const { return m_p == m_end; }
    const char *position() const { return m_p; }

    const char *take(qsizetype n, const char *what)
    {
        if (n < 0 || n > remaining())
            fail(QStringLiteral("%1 runs past the end").arg(QLatin1String(what)));
        const char *at = m_p;
        m_p += n;
        return at;
    }

    quint8 u8(const char *what) { return quint8(*take(1, what)); }
    quint16 u16(const char *what) { return qFromLittleEndian<quint16>(take(2, what)); }
    quint32 u32(const char *what) { return qFromLittleEndian<quint32>(take(4, what)); }
    qint32 i32(const char *what) { return qFromLittleEndian<qint32>(take(4, what)); }
    qint64 i64(const char *what) { return qFromLittleEndian<qint64>(take(8, what)); }

    // Checks a text as text() does and adds it to a row, or only checks it without one. Plain ASCII is copied as it
    // is; other UTF-8 is decoded into a buffer that every call reuses.
    void textValue(qsizetype maxUnits, RowValues::Builder *row)
    {
        const char *what = "a text";
        const quint32 header = u32(what);
        const qsizetype length = qsizetype(header & ~Utf16Flag);
        if (header & Utf16Flag) {
            if (length > maxUnits || length > remaining() / 2)
                fail(QStringLiteral("%1 is too long").arg(QLatin1String(what)));
            const char *data = take(length * 2, what);
            if (row) {
                reserveScratch(length);
                qFromLittleEndian<quint16>(data, length, m_scratch.data());
                row->addText(QStringView(m_scratch.constData(), length));
            }
            return;
        }
        const char *data = take(length, what);
        qsizetype ascii = 0;
        while (ascii < length && uchar(data[ascii]) < 0x80)
            ++ascii;
        if (ascii == length) {
            if (length > maxUnits)
                fail(QStringLiteral("%1 is too long").arg(QLatin1String(what)));
            if (row)
                row->addLatin1(data, length);
            return;
        }
        reserveScratch(m_decoder.requiredSpace(length));
        m_decoder.resetState();
        const QChar *end = m_decoder.appendToBuffer(m_scratch.data(), QByteArrayView(data, length));
        if (m_decoder.hasError())
            fail(QStringLiteral("%1 is not valid UTF-8").arg(QLatin1String(what)));
        const qsizetype units = end - m_scratch.constData();
        if (units > maxUnits)
            fail(QStringLiteral("%1 is too long").arg(QLatin1String(what)));
        if (row)
            row->addText(QStringView(m_scratch.constData(), units));
    }

    QString text(qsizetype maxUnits, const char *what)
    {
        const quint32 header = u32(what);
        const qsizetype length = qsizetype(header & ~Utf16Flag);
        // Strings are made at their size: resize() would leave room to grow in every one of them.
        if (header & Utf16Flag) {
            if (length > maxUnits || length > remaining() / 2)
                fail(QStringLiteral("%1 is too long").arg(QLatin1String(what)));
            const char *data = take(length * 2, what);
            QString s(length, Qt::Uninitialized);
            qFromLittleEndian<quint16>(data, length, s.data());
            return s;
        }
        // UTF-8 never takes fewer bytes than UTF-16 code units, so the byte length bounds the text.
        const char *data = take(length, what);
        if (length == 0)
            return QStringLiteral("");
        QString s(m_decoder.requiredSpace(length), Qt::Uninitialized);
        m_decoder.resetState();
        const QChar *end = m_decoder.appendToBuffer(s.data(), QByteArrayView(data, length));
        if (m_decoder.hasError())
            fail(QStringLiteral("%1 is not valid UTF-8").arg(QLatin1String(what)));
        s.truncate(end - s.constData());
        if (s.size() > maxUnits)
            fail(QStringLiteral("%1 is too long").arg(QLatin1String(what)));
        return s;
    }

private:
    void reserveScratch(qsizetype units)
    {
        if (m_scratch.size() < units)
            m_scratch.resize(units);
    }

    const char *m_begin;
    const char *m_p;
    const char *m_end;
    QStringDecoder m_decoder{QStringConverter::Utf8,
                             QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom};
    QString m_scratch;
};

bool validKind(quint8 kind)
{
    return kind >= quint8(FieldKind::String) && kind <= quint8(FieldKind::Guid);
}

void readName(Reader &in, QStringList &seen, QString *name, const char *what)
{
    *name = in.text(Packet::MaxNameLength, what);
    if (name->isEmpty())
        in.fail(QStringLiteral("an empty %1").arg(QLatin1String(what)));
    for (const QString &other : std::as_const(seen)) {
        if (other.compare(*name, Qt::CaseInsensitive) == 0)
            in.fail(QStringLiteral("the %1 \"%2\" is repeated").arg(QLatin1String(what), *name));
    }
    seen.append(*name);
}

QList<FieldDef> readFields(Reader &in)
{
    const quint16 count = in.u16("the field count");
    if (count > Packet::MaxFields)
        in.fail(QStringLiteral("%1 fields").arg(count));
    QList<FieldDef> fields;
    QStringList names;
    for (quint16 i = 0; i < count; ++i) {
        FieldDef def;
        readName(in, names, &def.name, "field name");
        const quint8 kind = in.u8("a field kind");
        if (!validKind(kind))
            in.fail(QStringLiteral("field \"%1\" has the unknown kind %2").arg(def.name).arg(kind));
        def.kind = FieldKind(kind);
        const quint32 size = in.u32("a field size");
        if (isSizedKind(def.kind) ? (size == 0 || size > quint32(Packet::MaxFieldSize)) : size != 0)
            in.fail(QStringLiteral("field \"%1\" has the size %2").arg(def.name).arg(size));
        def.size = int(size);
        const quint8 flags = in.u8("field flags");
        if (flags & ~(FieldRequired | FieldReadOnly))
            in.fail(QStringLiteral("field \"%1\" has unknown flags").arg(def.name));
        def.required = flags & FieldRequired;
        def.readOnly = flags & FieldReadOnly;
        fields.append(def);
    }
    return fields;
}

QList<IndexDef> readIndexes(Reader &in, const QList<FieldDef> &fields)
{
    const quint16 count = in.u16("the index count");
    if (count > Packet::MaxIndexes)
        in.fail(QStringLiteral("%1 indexes").arg(count));
    QList<IndexDef> indexes;
    QStringList names;
    for (quint16 i = 0; i < count; ++i) {
        IndexDef def;
        readName(in, names, &def.name, "index name");
        if (def.name.compare(QLatin1String("DEFAULT_ORDER"), Qt::CaseInsensitive) == 0)
            in.fail(QStringLiteral("an index named DEFAULT_ORDER"));
        const quint8 options = in.u8("index options");
        if (options & ~(IndexUnique | IndexCaseInsensitive))
            in.fail(QStringLiteral("index \"%1\" has unknown options").arg(def.name));
        def.options.setFlag(IndexOption::Unique, options & IndexUnique);
        def.options.setFlag(IndexOption::CaseInsensitive, options & IndexCaseInsensitive);
        const quint8 parts = in.u8("an index field count");
        if (parts == 0 || parts > Packet::MaxIndexFields)
            in.fail(QStringLiteral("index \"%1\" has %2 fields").arg(def.name).arg(parts));
        for (quint8 p = 0; p < parts; ++p) {
            const quint16 field = in.u16("an index field");
            if (field >= fields.size() || def.fields.contains(fields.at(field).name))
                in.fail(QStringLiteral("index \"%1\" names a wrong field").arg(def.name));
            def.fields.append(fields.at(field).name);
        }
        indexes.append(def);
    }
    return indexes;
}

// Reads one value into a row, or only checks it without one.
void readValue(Reader &in, const FieldDef &def, RowValues::Builder *row)
{
    const quint8 presence = in.u8("a value");
    if (presence == 0) {
        if (row)
            row->addNull();
        return;
    }
    if (presence != 1)
        in.fail(QStringLiteral("a value of field \"%1\" has the marker %2").arg(def.name).arg(presence));
    switch (def.kind) {
    case FieldKind::Integer: {
        const qint32 number = in.i32("an integer");
        if (row)
            row->addInteger(number);
        break;
    }
    case FieldKind::DateTime: {
        const qint64 stamp = in.i64("a date-time");
        if (!Values::isValidStamp(stamp))
            in.fail(QStringLiteral("a date-time of field \"%1\" is out of range").arg(def.name));
        if (row)
            row->addStamp(stamp);
        break;
    }
    case FieldKind::Guid: {
        const char *bytes = in.take(16, "a GUID");
        if (row)
            row->addGuid(bytes);
        break;
    }
    default:
        in.textValue(isSizedKind(def.kind) ? def.size : std::numeric_limits<qsizetype>::max(), row);
        break;
    }
}

Packet::Contents readBody(const char *begin, const char *end, const Packet::FieldChoice *choose, Consumer *consumer);

// consumer, when given, gives the bytes back to the system as they are read.
Packet::Contents readPacket(const QByteArray &bytes, const Packet::FieldChoice *choose, Consumer *consumer = nullptr)
{
    if (bytes.size() < HeaderSize + ChecksumSize || !bytes.startsWith(QByteArrayView(Magic, sizeof(Magic))))
        throw KError(QStringLiteral("Not a record set packet (a wrong key, or not a table file)"));
    const char *begin = bytes.constData();
    const char *end = begin + bytes.size() - ChecksumSize;
    const quint16 version = qFromLittleEndian<quint16>(begin + 4);
    if (version != Packet::Version)
        throw KError(QStringLiteral("The record set packet has the unknown version %1").arg(version));
    const quint32 expectedSum = qFromLittleEndian<quint32>(end);
    auto checksumError = [] {
        return KError(QStringLiteral("The record set packet is damaged: its checksum does not match"));
    };
    if (end - begin < ParallelChecksumBytes) {
        if (checksum(begin, end - begin) != expectedSum)
            throw checksumError();
        return readBody(begin, end, choose, nullptr);
    }
    // A large packet's checksum is computed beside the reading, which takes about as long; the reader bounds
    // whatever it meets, so reading before the checksum is known is safe. A mismatch is reported before any
    // fault the reader found, as a damaged packet is the cause of both.
    auto sumMatches = std::async(std::launch::async, [=] {
        if (!consumer)
            return checksum(begin, end - begin) == expectedSum;
        // In steps, telling the consumer how far it has come; a CRC continues from the one of the bytes before.
        quint32 sum = quint32(crc32_z(0, nullptr, 0));
        for (const char *p = begin; p < end;) {
            const qsizetype step = std::min(Consumer::Step, qsizetype(end - p));
            sum = quint32(crc32_z(sum, reinterpret_cast<const Bytef *>(p), size_t(step)));
            p += step;
            consumer->summedUpTo(p);
        }
        return sum == expectedSum;
    });
    Packet::Contents c;
    try {
        c = readBody(begin, end, choose, consumer);
    } catch (const KError &) {
        if (!sumMatches.get())
            throw checksumError();
        throw;
    }
    if (!sumMatches.get())
        throw checksumError();
    return c;
}

Packet::Contents readBody(const char *begin, const char *end, const Packet::FieldChoice *choose, Consumer *consumer)
{
    Reader in(begin, end);
    in.take(6, "the header");
    if (in.u16("the header") != 0)
        in.fail(QStringLiteral("unknown header flags"));
    Packet::Contents c;
    c.name = in.text(Packet::MaxSetNameLength, "the set name");
    c.fields = readFields(in);
    c.indexes = readIndexes(in, c.fields);
    const quint32 rowCount = in.u32("the row count");
    // Every value takes at least one byte, which bounds the rows by what is left.
    if (c.fields.isEmpty() ? rowCount != 0 : rowCount > quint64(in.remaining()) / quint64(c.fields.size()))
        in.fail(QStringLiteral("%1 rows cannot fit").arg(rowCount));
    const QList<bool> keep = choose ? (*choose)(c) : QList<bool>(c.fields.size(), true);
    qsizetype kept = 0;
    for (qsizetype f = 0; f < c.fields.size(); ++f)
        kept += f < keep.size() && keep.at(f) ? 1 : 0;
    c.rows.reserve(rowCount);
    c.arena = std::make_unique<Arena>();
    // A row's block holds about what the packet holds for it (texts in one byte a unit take no more than in UTF-8),
    // and a few bytes per value more. A packet of wider texts makes the arena add a chunk.
    const size_t perRow = size_t(8 + 5 * kept);
    c.arena->expect((kept == c.fields.size() ? size_t(in.remaining()) : size_t(rowCount) * 16 * size_t(kept))
                    + size_t(rowCount) * perRow);
    RowValues::Builder row;
    for (quint32 r = 0; r < rowCount; ++r) {
        row.start(kept);
        for (qsizetype f = 0; f < c.fields.size(); ++f)
            readValue(in, c.fields.at(f), f < keep.size() && keep.at(f) ? &row : nullptr);
        c.rows.push_back(row.finish(c.arena.get()));
        if (consumer && r % 1024 == 0)
            consumer->readUpTo(in.position());
    }
    if (!in.atEnd())
        in.fail(QStringLiteral("bytes after the last row"));
    return c;
}

} // namespace

namespace Packet {

bool startsLikePacket(QByteArrayView head)
{
    return head.startsWith(QByteArrayView(Magic, sizeof(Magic)));
}

void write(const RowStore &store, const PartSink &sink)
{
    const QList<FieldDef> &fields = store.fields();
    Writer out(PartBytes + 4096);
    // The checksum goes on from part to part.
    quint32 sum = quint32(crc32_z(0, nullptr, 0));
    const auto sumUp = [&] {
        sum = quint32(crc32_z(sum, reinterpret_cast<const Bytef *>(out.bytes().data()), size_t(out.size())));
    };
    const auto pass = [&] {
        sumUp();
        sink(out.bytes());
        out.clear();
    };
    out.raw(Magic, sizeof(Magic));
    out.u16(Version);
    out.u16(0);
    out.text(store.name());
    out.u16(quint16(fields.size()));
    for (const FieldDef &def : fields) {
        out.text(def.name);
        out.u8(quint8(def.kind));
        out.u32(quint32(def.size));
        out.u8((def.required ? FieldRequired : 0) | (def.readOnly ? FieldReadOnly : 0));
    }
    out.u16(quint16(store.indexes().size()));
    for (const IndexDef &def : store.indexes()) {
        out.text(def.name);
        out.u8((def.options.testFlag(IndexOption::Unique) ? IndexUnique : 0)
               | (def.options.testFlag(IndexOption::CaseInsensitive) ? IndexCaseInsensitive : 0));
        out.u8(quint8(def.fields.size()));
        for (const QString &name : def.fields)
            out.u16(quint16(store.fieldIndex(name)));
    }
    out.u32(quint32(store.rowCount()));
    store.forEachRow([&](const Row *row) {
        const RowValues &values = row->values;
        for (qsizetype i = 0; i < fields.size(); ++i) {
            // Blocks hold each value in the form of its field's kind: read in place, without a conversion.
            switch (values.tag(i)) {
            case RowValues::Tag::Null:
                out.u8(0);
                break;
            case RowValues::Tag::Integer:
                out.u8(1);
                out.u32(quint32(values.integer(i)));
                break;
            case RowValues::Tag::Stamp:
                out.u8(1);
                out.i64(values.stamp(i));
                break;
            case RowValues::Tag::Guid:
                out.u8(1);
                out.raw(values.guidBytes(i), 16);
                break;
            case RowValues::Tag::Latin1:
            case RowValues::Tag::Latin1Padded:
                out.u8(1);
                out.text(values.latin1(i));
                break;
            case RowValues::Tag::Utf16:
                out.u8(1);
                out.text(values.utf16(i));
                break;
            }
        }
        if (out.size() >= PartBytes)
            pass();
    });
    sumUp();
    out.u32(sum);
    sink(out.bytes());
}

QByteArray write(const RowStore &store)
{
    QByteArray bytes;
    write(store, [&bytes](QByteArrayView part) { bytes.append(part); });
    return bytes;
}

Contents read(const QByteArray &bytes)
{
    return readPacket(bytes, nullptr);
}

Contents readConsuming(QByteArray bytes)
{
    // Bytes shared with someone else are only read.
    if (!bytes.isDetached())
        return readPacket(bytes, nullptr);
    Consumer consumer(bytes.constData());
    return readPacket(bytes, nullptr, &consumer);
}

Contents read(const QByteArray &bytes, const FieldChoice &choose)
{
    return readPacket(bytes, &choose);
}

} // namespace Packet
