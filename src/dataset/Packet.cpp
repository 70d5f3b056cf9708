#include "dataset/Packet.h"

#include "dataset/RowStore.h"
#include "dataset/Values.h"
#include "env/KError.h"

#include <QStringDecoder>
#include <QUuid>
#include <QtEndian>

#include <zlib.h>

namespace {

constexpr char Magic[4] = {'K', 'R', 'S', 'P'};
constexpr qsizetype HeaderSize = 8;
constexpr qsizetype ChecksumSize = 4;
constexpr quint32 Utf16Flag = 0x80000000u;
constexpr quint8 FieldRequired = 1;
constexpr quint8 FieldReadOnly = 2;
constexpr quint8 IndexUnique = 1;
constexpr quint8 IndexCaseInsensitive = 2;

quint32 checksum(const char *data, qsizetype size)
{
    return quint32(crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef *>(data), size_t(size)));
}

class Writer
{
public:
    void u8(quint8 v) { m_out.append(char(v)); }
    void u16(quint16 v) { put(qToLittleEndian(v)); }
    void u32(quint32 v) { put(qToLittleEndian(v)); }
    void i64(qint64 v) { put(qToLittleEndian(v)); }

    void text(const QString &s)
    {
        if (s.isValidUtf16()) {
            const QByteArray utf8 = s.toUtf8();
            u32(quint32(utf8.size()));
            m_out.append(utf8);
            return;
        }
        // A lone surrogate has no UTF-8 form: such a text is kept as UTF-16 code units.
        u32(quint32(s.size()) | Utf16Flag);
        for (const QChar c : s)
            u16(c.unicode());
    }

    QByteArray &bytes() { return m_out; }

private:
    template<typename T>
    void put(T v)
    {
        m_out.append(reinterpret_cast<const char *>(&v), sizeof(v));
    }

    QByteArray m_out;
};

class Reader
{
public:
    Reader(const char *begin, const char *end)
        : m_begin(begin), m_p(begin), m_end(end)
    {
    }

    [[noreturn]] void fail(const QString &what) const
    {
        throw KError(QStringLiteral("The record set packet is damaged: %1 (byte %2)").arg(what).arg(m_p - m_begin));
    }

    qsizetype remaining() const { return m_end - m_p; }
    bool atEnd() const { return m_p == m_end; }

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

    QString text(qsizetype maxUnits, const char *what)
    {
        const quint32 header = u32(what);
        const qsizetype length = qsizetype(header & ~Utf16Flag);
        QString s;
        if (header & Utf16Flag) {
            if (length > maxUnits || length > remaining() / 2)
                fail(QStringLiteral("%1 is too long").arg(QLatin1String(what)));
            const char *data = take(length * 2, what);
            s.resize(length);
            qFromLittleEndian<quint16>(data, length, s.data());
            return s;
        }
        // UTF-8 never takes fewer bytes than UTF-16 code units, so the byte length bounds the text.
        const char *data = take(length, what);
        if (isAscii(data, length)) {
            s = QString::fromLatin1(data, length);
        } else {
            m_decoder.resetState();
            s = m_decoder.decode(QByteArrayView(data, length));
            if (m_decoder.hasError())
                fail(QStringLiteral("%1 is not valid UTF-8").arg(QLatin1String(what)));
        }
        if (s.size() > maxUnits)
            fail(QStringLiteral("%1 is too long").arg(QLatin1String(what)));
        return s;
    }

private:
    static bool isAscii(const char *data, qsizetype n)
    {
        for (qsizetype i = 0; i < n; ++i) {
            if (uchar(data[i]) >= 0x80)
                return false;
        }
        return true;
    }

    const char *m_begin;
    const char *m_p;
    const char *m_end;
    QStringDecoder m_decoder{QStringConverter::Utf8,
                             QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom};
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

QVariant readValue(Reader &in, const FieldDef &def)
{
    const quint8 presence = in.u8("a value");
    if (presence == 0)
        return {};
    if (presence != 1)
        in.fail(QStringLiteral("a value of field \"%1\" has the marker %2").arg(def.name).arg(presence));
    switch (def.kind) {
    case FieldKind::Integer:
        return QVariant(int(in.i32("an integer")));
    case FieldKind::DateTime: {
        const qint64 stamp = in.i64("a date-time");
        if (!Values::isValidStamp(stamp))
            in.fail(QStringLiteral("a date-time of field \"%1\" is out of range").arg(def.name));
        return QVariant(stamp);
    }
    case FieldKind::Guid:
        return QVariant::fromValue(QUuid::fromRfc4122(QByteArrayView(in.take(16, "a GUID"), 16)));
    default:
        return QVariant(in.text(isSizedKind(def.kind) ? def.size : std::numeric_limits<qsizetype>::max(), "a text"));
    }
}

}  // namespace

namespace Packet {

QByteArray write(const RowStore &store)
{
    Writer out;
    out.bytes().append(Magic, sizeof(Magic));
    out.u16(Version);
    out.u16(0);
    out.text(store.name());
    const QList<FieldDef> &fields = store.fields();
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
    for (const KeyTree::Node *n = store.tree(0).first(); n; n = n->next()) {
        for (qsizetype i = 0; i < fields.size(); ++i) {
            const QVariant &v = n->row->values.at(i);
            if (!v.isValid()) {
                out.u8(0);
                continue;
            }
            out.u8(1);
            switch (fields.at(i).kind) {
            case FieldKind::Integer:
                out.u32(quint32(v.toInt()));
                break;
            case FieldKind::DateTime:
                out.i64(v.toLongLong());
                break;
            case FieldKind::Guid:
                out.bytes().append(v.value<QUuid>().toRfc4122());
                break;
            default:
                out.text(*static_cast<const QString *>(v.constData()));
                break;
            }
        }
    }
    out.u32(checksum(out.bytes().constData(), out.bytes().size()));
    return out.bytes();
}

Contents read(const QByteArray &bytes)
{
    if (bytes.size() < HeaderSize + ChecksumSize || !bytes.startsWith(QByteArrayView(Magic, sizeof(Magic))))
        throw KError(QStringLiteral("Not a record set packet (a wrong key, or not a table file)"));
    const char *begin = bytes.constData();
    const char *end = begin + bytes.size() - ChecksumSize;
    const quint16 version = qFromLittleEndian<quint16>(begin + 4);
    if (version != Version)
        throw KError(QStringLiteral("The record set packet has the unknown version %1").arg(version));
    if (checksum(begin, end - begin) != qFromLittleEndian<quint32>(end))
        throw KError(QStringLiteral("The record set packet is damaged: its checksum does not match"));
    Reader in(begin, end);
    in.take(6, "the header");
    if (in.u16("the header") != 0)
        in.fail(QStringLiteral("unknown header flags"));
    Contents c;
    c.name = in.text(MaxSetNameLength, "the set name");
    c.fields = readFields(in);
    c.indexes = readIndexes(in, c.fields);
    const quint32 rowCount = in.u32("the row count");
    // Every value takes at least one byte, which bounds the rows by what is left.
    if (c.fields.isEmpty() ? rowCount != 0 : rowCount > quint64(in.remaining()) / quint64(c.fields.size()))
        in.fail(QStringLiteral("%1 rows cannot fit").arg(rowCount));
    c.rows.reserve(rowCount);
    for (quint32 r = 0; r < rowCount; ++r) {
        QList<QVariant> values;
        values.reserve(c.fields.size());
        for (const FieldDef &def : std::as_const(c.fields))
            values.append(readValue(in, def));
        c.rows.append(std::move(values));
    }
    if (!in.atEnd())
        in.fail(QStringLiteral("bytes after the last row"));
    return c;
}

}  // namespace Packet
