// The record-set packet: round trips, the rules for sets with declared fields, and damaged or hostile bytes.

#include "test_dataset_schema.h"

#include "dataset/Packet.h"
#include "dataset/Values.h"
#include "env/KError.h"

#include <QBuffer>
#include <QDir>
#include <QtEndian>
#include <QtTest>

namespace {

// CRC-32 (IEEE, reflected), bit by bit: an independent check of the checksum the format documents.
quint32 crc32(const QByteArray &data)
{
    // The CRC starts from all ones and is inverted at the end; for empty data the loop does
    // nothing and the result is ~0xFFFFFFFF, i.e. 0.
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Writes a packet byte by byte as docs/packet-format.md describes it.
class PacketBuilder
{
public:
    // Every appender returns the builder so that calls chain; u8 keeps only the low 8 bits of v.
    PacketBuilder &u8(int v)
    {
        m_body.append(char(v));
        return *this;
    }
    // The integer appenders write little-endian through le; u16 truncates v to 16 bits.
    PacketBuilder &u16(int v) { return raw(le<quint16>(quint16(v))); }
    PacketBuilder &u32(quint32 v) { return raw(le<quint32>(v)); }
    PacketBuilder &i64(qint64 v) { return raw(le<qint64>(v)); }
    // text writes a u32 count of UTF-8 bytes, not of characters, then the bytes with no
    // terminator: "Ação" gives a count of 6.
    PacketBuilder &text(const QString &s)
    {
        const QByteArray utf8 = s.toUtf8();
        u32(quint32(utf8.size()));
        return raw(utf8);
    }
    PacketBuilder &raw(const QByteArray &bytes)
    {
        m_body.append(bytes);
        return *this;
    }

    // finish is const and gives the same bytes each time it is called, which
    // builtByTheDocumentedFormat relies on when it compares a save with b.finish(). The header is
    // the four-byte tag, the version word and a zero flags word; the checksum covers header and
    // body and is appended last, little-endian.
    QByteArray finish(int version = 1) const
    {
        QByteArray packet("KRSP");
        packet.append(le<quint16>(quint16(version)));
        packet.append(le<quint16>(0));
        packet.append(m_body);
        packet.append(le<quint32>(crc32(packet)));
        return packet;
    }

private:
    // le copies the little-endian representation of v into a byte array of exactly sizeof(T)
    // bytes.
    template<typename T>
    static QByteArray le(T v)
    {
        const T x = qToLittleEndian(v);
        return QByteArray(reinterpret_cast<const char *>(&x), sizeof(x));
    }

    // m_body holds everything between the eight-byte header and the checksum.
    QByteArray m_body;
};

// The definitions of a small set named "Tiny": Name String(10) required, Count Integer, When DateTime,
// UID Guid, Notes Memo; a unique case-insensitive index "Name". Rows follow.
PacketBuilder tinyHeader(quint32 rows, int fieldCount = 5)
{
    // In each field definition the u8 after the name is the kind, the u32 the size (nonzero only
    // for the String) and the last u8 the flags; builtByTheDocumentedFormat shows Notes' flag 2
    // loading as read-only, and the hostile cases refuse 4 as an unknown flag.
    PacketBuilder b;
    b.text(u"Tiny"_s).u16(fieldCount);
    b.text(u"Name"_s).u8(1).u32(10).u8(1);
    b.text(u"Count"_s).u8(4).u32(0).u8(0);
    b.text(u"When"_s).u8(5).u32(0).u8(0);
    b.text(u"UID"_s).u8(6).u32(0).u8(0);
    b.text(u"Notes"_s).u8(3).u32(0).u8(2);
    // The index block: a count of one index, its name, option byte 3, one field, and field number
    // 0, which is Name.
    b.u16(1).text(u"Name"_s).u8(3).u8(1).u16(0);
    // rows is only the count declared in the header; callers append that many rows, or a different
    // number on purpose in the refusal cases.
    b.u32(rows);
    return b;
}

PacketBuilder &tinyRow(PacketBuilder &b, const QString &name)
{
    // Each value starts with a marker byte: 1 when a value follows, 0 for null, as the Notes value
    // shows when it loads null.
    b.u8(1).text(name);
    // -7 goes out as its 32-bit two's complement and builtByTheDocumentedFormat reads it back as
    // -7.
    b.u8(1).u32(quint32(-7));
    // The value is 2460000 days of 86400000 ms plus 1234 ms; the check in
    // builtByTheDocumentedFormat reads it back as 00:00:01.234 on that day.
    b.u8(1).i64(qint64(2460000) * 86400000 + 1234); // a date in 2023, 1.234 s after midnight
    // A Guid value is the 16 bytes given by QUuid::toRfc4122, with no length word.
    b.u8(1).raw(QUuid::fromString(u"{0F8FAD5B-D9CB-469F-A165-70867728950E}"_s).toRfc4122());
    b.u8(0);
    return b;
}

// Why checkPacket and then loadFromBytes refuse a packet: their messages in that order, a null text where one
// accepted it.
QStringList refusals(RecordSet &s, const QByteArray &packet)
{
    // reasons always ends with exactly two entries, the check's first and the load's second.
    QStringList reasons;
    for (const bool load : {false, true}) {
        try {
            // Only KError is caught; any other exception leaves refusals and fails the calling
            // test.
            load ? s.loadFromBytes(packet) : s.checkPacket(packet);
            reasons.append(QString());
        } catch (const KError &e) {
            reasons.append(e.message());
        }
    }
    return reasons;
}

} // namespace

// Each private slot is one test; a slot ending in _data adds the rows that QFETCH reads in the
// slot of the same name, which runs once per row.
class TestDatasetPacket : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip();
    void largeSetWrittenInParts();
    void builtByTheDocumentedFormat();
    void repeatedTextsAndCommonKeyPrefixes();
    void declaredFields();
    void foreignPacketsAreRefused_data();
    void foreignPacketsAreRefused();
    void cutPacketsAreRefused();
    void flippedBytesAreRefused();
    void hostilePacketsAreRefused_data();
    void hostilePacketsAreRefused();
    void savingAndDevices();
    void largePackets();
    void fuzzInputs_data();
    void fuzzInputs();

private:
    // Each call builds a new folders set with a freshly created random UID, so two calls do not
    // give equal bytes.
    static QByteArray smallPacket();
};

QByteArray TestDatasetPacket::smallPacket()
{
    // Three rows: Work, a non-ASCII name with a character outside the BMP, and Notes with CRLF in
    // its notes and a leap-day time at its last millisecond.
    RecordSet s;
    defineFolders(s);
    s.createDataSet();
    addFolder(s, u"Work"_s, 1);
    addFolder(s, u"Ação \U0001F600"_s, 2);
    s.append();
    s.fieldByName(u"FolderID"_s)->setAsString(u"Notes"_s);
    s.fieldByName(u"Order"_s)->setAsInteger(3);
    s.fieldByName(u"Notes"_s)->setAsString(u"line\r\nline"_s);
    s.fieldByName(u"UID"_s)->setAsGuid(QUuid::createUuid());
    s.fieldByName(u"UpdTime"_s)->setAsDateTime(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999)));
    s.post();
    return s.saveToBytes();
}

// A large set's packet comes in parts of whole rows, each of Packet::PartBytes or more but the last; joined they
// are the packet, whose checksum covers every part.
void TestDatasetPacket::largeSetWrittenInParts()
{
    // 4000 rows, each with a 200-character note, so that saveInParts has to split the packet; the
    // test needs at least three parts.
    RecordSet s;
    defineFolders(s);
    s.createDataSet();
    for (int i = 0; i < 4000; ++i) {
        addFolder(s, u"Folder %1"_s.arg(i), i + 1);
        s.edit();
        s.fieldByName(u"Notes"_s)->setAsString(QString(200, QChar(u'a' + i % 26)));
        s.post();
    }
    QList<QByteArray> parts;
    // Each part is copied out of its view with toByteArray before it is kept.
    s.saveInParts([&parts](QByteArrayView part) { parts.append(part.toByteArray()); });
    QVERIFY(parts.size() >= 3);
    // Every part except the last must reach PartBytes; the last may be shorter.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i)
        QVERIFY(parts.at(i).size() >= Packet::PartBytes);
    const QByteArray joined = parts.join();
    // The joined parts equal the one-piece save, so writing in parts changes no byte.
    QCOMPARE(joined, s.saveToBytes());
    // The last four bytes, read little-endian, must be the CRC of all the bytes before them, taken
    // over the joined packet and not per part.
    QCOMPARE(qFromLittleEndian<quint32>(joined.constData() + joined.size() - 4), crc32(joined.chopped(4)));
    RecordSet loaded;
    loaded.loadFromBytes(joined);
    QCOMPARE(loaded.recordCount(), 4000);
}

void TestDatasetPacket::roundTrip()
{
    RecordSet s;
    s.setName(u"Everything"_s);
    // Short has size 1024 and the required flag; the first row fills it with exactly 1024
    // characters that each take two bytes in UTF-8.
    s.addField(u"Short"_s, FieldKind::String, 1024, true);
    s.addField(u"Wide"_s, FieldKind::WideString, 40);
    s.addField(u"Memo"_s, FieldKind::Memo);
    s.addField(u"Number"_s, FieldKind::Integer);
    s.addField(u"Time"_s, FieldKind::DateTime);
    s.addField(u"UID"_s, FieldKind::Guid);
    // Shown is a calculated field, which the packet does not carry, so the loaded sets report 6
    // fields and not 7.
    s.addCalcField(u"Shown"_s, FieldKind::String, 20);
    s.addIndex({u"Short"_s, {u"Short"_s}, IndexOption::Unique | IndexOption::CaseInsensitive});
    s.addIndex({u"Pair"_s, {u"Number"_s, u"Time"_s}, {}});
    s.createDataSet();
    // Memo is made writable after creation; the loop below checks that both loaded sets see it as
    // writable too.
    s.fieldByName(u"Memo"_s)->setReadOnly(false);
    // Values follow field order 0 to 5; an invalid QVariant means null, and a short row leaves the
    // rest null. The rows cover INT_MIN and INT_MAX, years 1 and 9999, lone and reversed
    // surrogates, a NUL inside text, a leading BOM and a null QUuid next to a missing one.
    const QList<QVariantList> rows = {
        {QString(1024, u'é'), u"\U0001F600\U0001F601"_s, QString(), INT_MIN, QDateTime(QDate(1, 1, 1), QTime(0, 0)),
         QUuid::createUuid()},
        {u"\uFEFFbom first"_s, QVariant(), u"lone \xD800 surrogate"_s, INT_MAX,
         QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999)), QVariant()},
        {u"nul\u0000inside"_s, QString(), u"memo\U00010400"_s, QVariant(), QVariant(), QVariant()},
        {u"\xDC00 low first"_s, u"high last \xD83D"_s, u"\xD83D"_s, -1, QVariant(), QVariant()},
        {u"z"_s, u"abc"_s, QVariant(), 0, QDateTime(QDate(2024, 3, 31), QTime(2, 30)), QUuid()},
    };
    for (const QVariantList &row : rows) {
        s.append();
        for (qsizetype i = 0; i < row.size(); ++i)
            s.field(int(i))->setValue(row.at(i));
        s.post();
    }
    const QByteArray packet = s.saveToBytes();
    QCOMPARE(s.changeCount(), rows.size()); // saving leaves the change log alone

    // declared repeats every stored field's name, kind and size but not the required flag, and
    // declares only the Short index.
    RecordSet declared;
    declared.setName(u"Everything"_s);
    for (const FieldDef &def : s.fieldDefs())
        declared.addField(def.name, def.kind, def.size);
    declared.addIndex({u"Short"_s, {u"Short"_s}, IndexOption::Unique | IndexOption::CaseInsensitive});
    RecordSet generic;
    // The same checks run on a set with declared fields and on a generic set that takes all its
    // definitions from the packet.
    for (RecordSet *loaded : {&declared, &generic}) {
        loaded->loadFromBytes(packet);
        QCOMPARE(loaded->name(), u"Everything"_s);
        QCOMPARE(loaded->changeCount(), 0);
        QCOMPARE(loaded->recordCount(), rows.size());
        QCOMPARE(loaded->fieldCount(), 6);
        // declared added Short without the required flag, so true here comes from the packet.
        QCOMPARE(loaded->fieldByName(u"Short"_s)->isRequired(), true);
        int r = 0;
        for (loaded->first(); !loaded->eof(); loaded->next(), ++r) {
            for (int f = 0; f < 6; ++f) {
                // value(f) returns an invalid QVariant past the end of a short row, which then
                // counts as an expected null.
                const QVariant want = rows.at(r).value(f);
                const Field *field = loaded->field(f);
                QCOMPARE(field->isNull(), !want.isValid());
                if (want.isValid()) {
                    // The expected value goes through Values::toStored and then toPublic, so it is
                    // compared in the form the set holds rather than as the raw QVariant that was
                    // written.
                    const QVariant stored = Values::toStored(want, field->kind(), {});
                    QCOMPARE(field->value(), Values::toPublic(stored, field->kind()));
                }
            }
        }
        QVERIFY(!loaded->fieldByName(u"Memo"_s)->isReadOnly());
    }
    // Only generic is checked for indexes, since it took both definitions from the packet while
    // declared declared just one.
    QCOMPARE(generic.indexDefs().size(), 2);
    QCOMPARE(generic.indexDefs().at(1).fields, QStringList({u"Number"_s, u"Time"_s}));
    QCOMPARE(generic.indexDefs().at(0).options, IndexOption::Unique | IndexOption::CaseInsensitive);
    QCOMPARE(generic.saveToBytes(), packet); // the same rows and definitions give the same bytes

    // Indexes work on loaded rows: the unique index still refuses a repeated key.
    generic.append();
    // "Z" collides with the stored "z" under the case-insensitive unique index, so post throws.
    generic.fieldByName(u"Short"_s)->setAsString(u"Z"_s);
    QVERIFY_THROWS_EXCEPTION(KError, generic.post());
}

void TestDatasetPacket::builtByTheDocumentedFormat()
{
    // Two rows, so last() lands on the second one.
    PacketBuilder b = tinyHeader(2);
    tinyRow(b, u"first"_s);
    tinyRow(b, u"Ação"_s);
    RecordSet s;
    s.loadFromBytes(b.finish());
    QCOMPARE(s.name(), u"Tiny"_s);
    QCOMPARE(s.recordCount(), 2);
    // The size 10 comes from the u32 in the Name definition.
    QCOMPARE(s.fieldByName(u"Name"_s)->size(), 10);
    QVERIFY(s.fieldByName(u"Notes"_s)->isReadOnly());
    s.last();
    QCOMPARE(s.fieldByName(u"Name"_s)->asString(), u"Ação"_s);
    QCOMPARE(s.fieldByName(u"Count"_s)->asInteger(), -7);
    // asString shows the DateTime in ISO form with milliseconds.
    QCOMPARE(s.fieldByName(u"When"_s)->asString(), u"2023-02-24T00:00:01.234"_s);
    QCOMPARE(s.fieldByName(u"UID"_s)->asString(), u"{0F8FAD5B-D9CB-469F-A165-70867728950E}"_s);
    QVERIFY(s.fieldByName(u"Notes"_s)->isNull());
    // Saving reproduces the hand-built bytes exactly: header, definitions, rows and checksum.
    QCOMPARE(s.saveToBytes(), b.finish());

    // The example of the format's description, byte for byte.
    RecordSet t;
    t.setName(u"T"_s);
    t.addField(u"N"_s, FieldKind::Integer);
    t.createDataSet();
    t.append();
    t.fieldByName(u"N"_s)->setAsInteger(5);
    t.post();
    // The expected bytes for a set T with one Integer field N and one row holding 5, written out
    // without their checksum.
    QByteArray example = QByteArray::fromHex("4B 52 53 50  01 00  00 00"
                                             "01 00 00 00  54"
                                             "01 00"
                                             "01 00 00 00  4E  04  00 00 00 00  00"
                                             "00 00"
                                             "01 00 00 00"
                                             "01  05 00 00 00");
    // Guards the hand-written hex: 37 bytes before the checksum is appended.
    QCOMPARE(example.size(), 37);
    // Converting with qToLittleEndian and then appending the raw four bytes writes the checksum
    // little-endian, as PacketBuilder::finish does.
    const quint32 crc = qToLittleEndian(crc32(example));
    example.append(reinterpret_cast<const char *>(&crc), 4);
    QCOMPARE(t.saveToBytes(), example);
}

void TestDatasetPacket::repeatedTextsAndCommonKeyPrefixes()
{
    // Lines repeat their folder's name, and every key of the index begins with the same bytes ("folder "): the
    // loader shares repeated strings between rows and sorts on the bytes after the common ones.
    auto define = [](RecordSet &s) {
        // define declares only the fields; each caller adds its own index, so the unique variant
        // further down can differ.
        s.setName(u"Lines"_s);
        s.addField(u"Folder"_s, FieldKind::String, 80);
        s.addField(u"Value"_s, FieldKind::String, 80);
    };
    RecordSet s;
    define(s);
    s.addIndex({u"ByFolder"_s, {u"Folder"_s, u"Value"_s}, IndexOption::CaseInsensitive});
    s.createDataSet();
    // "Folder 10" and "Folder 2" appear twice each, "Folder 2/x" is repeated exactly, and "folder
    // 2" differs from "Folder 2" only in case.
    const QList<QStringList> rows = {{u"Folder 10"_s, u"b"_s}, {u"Folder 10"_s, u"a"_s}, {u"Folder 2"_s, u"x"_s},
                                     {u"Folder 2"_s, u"x"_s},  {u"Folder 1"_s, u"z"_s},  {u"folder 2"_s, u"a"_s}};
    for (const QStringList &row : rows) {
        s.append();
        s.field(0)->setAsString(row.at(0));
        s.field(1)->setAsString(row.at(1));
        s.post();
    }
    const QByteArray packet = s.saveToBytes();

    RecordSet loaded;
    loaded.loadFromBytes(packet);
    auto pairs = [&loaded] {
        QStringList out;
        for (loaded.first(); !loaded.eof(); loaded.next())
            out << loaded.field(0)->asString() + u'/' + loaded.field(1)->asString();
        return out;
    };
    // Case-insensitive order over (Folder, Value): "folder 2/a" comes before both "Folder 2/x"
    // because the folders compare equal and a < x, and "Folder 10" sorts before "Folder 2" because
    // '1' < '2'.
    loaded.setIndexName(u"ByFolder"_s);
    QCOMPARE(pairs(), QStringList({u"Folder 1/z"_s, u"Folder 10/a"_s, u"Folder 10/b"_s, u"folder 2/a"_s,
                                   u"Folder 2/x"_s, u"Folder 2/x"_s}));
    // A shared string is the row's own: changing one row leaves the row it came from alone.
    loaded.setIndexName(QString());
    loaded.first();
    loaded.edit();
    // Only the first row (Folder 10/b) changes; the second row, which holds the same folder text,
    // must keep "Folder 10".
    loaded.field(0)->setAsString(u"Moved"_s);
    loaded.post();
    QCOMPARE(pairs(), QStringList({u"Moved/b"_s, u"Folder 10/a"_s, u"Folder 2/x"_s, u"Folder 2/x"_s, u"Folder 1/z"_s,
                                   u"folder 2/a"_s}));
    // The row count stays the same; only the text shrinks, from 9 UTF-8 bytes to 5, behind a
    // fixed-size length word.
    QCOMPARE(loaded.saveToBytes().size(), packet.size() - 4); // "Folder 10" became "Moved"

    // The same keys under a unique index: the repeated one is found although all keys share their first bytes.
    RecordSet unique;
    define(unique);
    // The unique index is declared on the loading set, so the duplicate can only come from the
    // packet's rows.
    unique.addIndex({u"ByFolder"_s, {u"Folder"_s, u"Value"_s}, IndexOption::Unique | IndexOption::CaseInsensitive});
    // Both the check and the load must name the repeated key pair.
    for (const QString &why : refusals(unique, packet))
        QVERIFY2(why.contains(u"(Folder 2, x) twice"_s), qPrintable(why.isNull() ? u"the packet was accepted"_s : why));
}

void TestDatasetPacket::declaredFields()
{
    RecordSet flagged; // a packet whose stored definitions carry other flags
    flagged.setName(u"Folders"_s);
    // FolderID has size 100 here against 80 in defineFolders, and it lacks the required flag.
    flagged.addField(u"FolderID"_s, FieldKind::String, 100);
    flagged.addField(u"Order"_s, FieldKind::Integer, 0, true);
    // UID is read-only only in the packet's definitions.
    flagged.addField(u"UID"_s, FieldKind::Guid)->setReadOnly(true);
    flagged.createDataSet();
    flagged.append();
    // The stored value fills all 100 characters, more than the declared size of 80.
    flagged.fieldByName(u"FolderID"_s)->setAsString(QString(100, u'x'));
    flagged.fieldByName(u"Order"_s)->setAsInteger(4);
    flagged.post();
    const QByteArray packet = flagged.saveToBytes();

    // With update true the packet's size and flags replace the declared ones; with false the
    // declared ones stay.
    for (const bool update : {true, false}) {
        RecordSet s;
        defineFolders(s); // FolderID(80) required, Order required, Notes, UpdTime, UID
        s.setUpdatePersistentFields(update);
        s.loadFromBytes(packet);
        Field *folder = s.fieldByName(u"FolderID"_s);
        QCOMPARE(folder->size(), update ? 100 : 80);
        QCOMPARE(folder->isRequired(), !update);
        QCOMPARE(s.fieldByName(u"UID"_s)->isReadOnly(), update);
        QCOMPARE(folder->asString().size(), 100);     // loading never cuts
        QVERIFY(s.fieldByName(u"Notes"_s)->isNull()); // declared, missing from the packet
        QVERIFY(s.fieldByName(u"UpdTime"_s)->isNull());
        s.edit();
        // A 120-character write is cut to the field's effective size, 100 or 80.
        folder->setAsString(QString(120, u'y'));
        QCOMPARE(folder->asString().size(), update ? 100 : 80);
        // cancel drops the edit, so the next pass starts from a fresh set and this one ends
        // unchanged.
        s.cancel();
        // The set keeps its own definitions when it saves again, missing fields included.
        QCOMPARE(s.fieldDefs().size(), 5);
    }
}

void TestDatasetPacket::foreignPacketsAreRefused_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("problem");
    RecordSet tables;
    defineTables(tables);
    tables.createDataSet();
    // A packet from the set that defineTables describes, loaded into a folders set.
    QTest::newRow("another set") << tables.saveToBytes() << u"not \"Folders\""_s;
    RecordSet renamed;
    defineFolders(renamed);
    renamed.setName(u"Other"_s);
    renamed.createDataSet();
    QTest::newRow("another name") << renamed.saveToBytes() << u"\"Other\", not \"Folders\""_s;
    RecordSet extra;
    defineFolders(extra);
    extra.addField(u"Colour"_s, FieldKind::Integer);
    extra.createDataSet();
    // One field more than the folders set declares is refused; fewer is accepted, as
    // declaredFields shows.
    QTest::newRow("an undeclared field") << extra.saveToBytes() << u"\"Colour\" is not a field"_s;
    RecordSet kinds;
    kinds.setName(u"Folders"_s);
    kinds.addField(u"FolderID"_s, FieldKind::WideString, 80);
    kinds.createDataSet();
    QTest::newRow("another kind") << kinds.saveToBytes() << u"kind WideString"_s;
    RecordSet duplicates;
    duplicates.setName(u"Folders"_s);
    duplicates.addField(u"FolderID"_s, FieldKind::String, 80);
    duplicates.addField(u"Order"_s, FieldKind::Integer);
    duplicates.createDataSet();
    addFolder(duplicates, u"Work"_s, 1);
    // Work and WORK differ only in case; the expected "twice" means the folders set treats them as
    // the same unique key, although the duplicates set that saved them has no index.
    addFolder(duplicates, u"WORK"_s, 2);
    QTest::newRow("a repeated unique key") << duplicates.saveToBytes() << u"twice"_s;
    QTest::newRow("garbage") << QByteArray(64, '\x5A') << u"Not a record set packet"_s;
    QTest::newRow("empty") << QByteArray() << u"Not a record set packet"_s;
    QByteArray version = smallPacket();
    // Byte 4 is the low byte of the version word right after the four-byte tag. The checksum is
    // left stale, yet the expected message names the version.
    version[4] = 2;
    QTest::newRow("a later version") << version << u"version 2"_s;
}

void TestDatasetPacket::foreignPacketsAreRefused()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, problem);
    RecordSet s;
    defineFolders(s);
    // A valid packet is checked and loaded first, so the refusals below meet a loaded set whose
    // state they must leave alone.
    s.checkPacket(smallPacket());
    s.loadFromBytes(smallPacket());
    s.setIndexName(u"FolderID"_s);
    // findKey moves the current row to Work; the closing checks show that a refusal does not move
    // it.
    QVERIFY(s.findKey({u"Work"_s}));
    // The check without loading refuses what the load refuses, for the same reason.
    for (const QString &why : refusals(s, packet))
        QVERIFY2(why.contains(problem), qPrintable(why.isNull() ? u"the packet was accepted"_s : why));
    // The set is as it was.
    QCOMPARE(s.recordCount(), 3);
    // The refusal leaves the chosen index in place as well as the rows and the current row.
    QCOMPARE(s.indexName(), u"FolderID"_s);
    QCOMPARE(s.fieldByName(u"FolderID"_s)->asString(), u"Work"_s);
}

void TestDatasetPacket::cutPacketsAreRefused()
{
    const QByteArray packet = smallPacket();
    // Every proper prefix, from empty to one byte short, is refused by the check, by the declared
    // load and by the generic load.
    for (qsizetype size = 0; size < packet.size(); ++size) {
        RecordSet declared;
        defineFolders(declared);
        RecordSet generic;
        QVERIFY_THROWS_EXCEPTION(KError, declared.checkPacket(packet.left(size)));
        QVERIFY_THROWS_EXCEPTION(KError, declared.loadFromBytes(packet.left(size)));
        QVERIFY_THROWS_EXCEPTION(KError, generic.loadFromBytes(packet.left(size)));
        // A failed load leaves neither set active.
        QVERIFY(!declared.isActive() && !generic.isActive());
    }
    // A whole packet followed by one extra byte is refused too.
    QVERIFY_THROWS_EXCEPTION(KError, RecordSet().loadFromBytes(packet + '\0'));
}

void TestDatasetPacket::flippedBytesAreRefused()
{
    const QByteArray packet = smallPacket();
    // Each byte is damaged three ways: lowest bit, highest bit and all bits; every copy must fail
    // to load.
    for (qsizetype i = 0; i < packet.size(); ++i) {
        for (const char mask : {'\x01', '\x80', '\xFF'}) {
            QByteArray damaged = packet;
            damaged[i] = char(damaged[i] ^ mask);
            RecordSet generic;
            QVERIFY_THROWS_EXCEPTION(KError, generic.loadFromBytes(damaged));
        }
    }
}

void TestDatasetPacket::hostilePacketsAreRefused_data()
{
    // Every case carries a correct checksum, so that the loader's own checks have to catch it.
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("problem");
    // withRow takes the builder by value, so each case appends its row "x" to its own copy.
    auto withRow = [](PacketBuilder b) { return tinyRow(b, u"x"_s).finish(); };
    // 1000 rows declared but only one present; the refusal names the declared count rather than a
    // missing row.
    QTest::newRow("too many rows") << withRow(tinyHeader(1000)) << u"1000 rows cannot fit"_s;
    // 0xFFFFFFFF, the largest u32, as the row count must get the same kind of refusal.
    QTest::newRow("row count near 2^32") << withRow(tinyHeader(0xFFFFFFFFu)) << u"cannot fit"_s;
    // Only the set name and a field count of 1025 follow the header, so the refusal has to come
    // from the count itself.
    QTest::newRow("too many fields") << PacketBuilder().text(u"Tiny"_s).u16(1025).finish() << u"1025 fields"_s;
    QTest::newRow("field name runs past the end")
        << PacketBuilder().text(u"Tiny"_s).u16(1).u32(0x7FFFFFF0u).finish() << u"runs past the end"_s;
    QTest::newRow("set name too long") << PacketBuilder().text(QString(1025, u'n')).finish() << u"too long"_s;
    QTest::newRow("UTF-16 text longer than the rest")
        << PacketBuilder().u32(0x80000000u | 0x40000000u).finish() << u"too long"_s;
    QTest::newRow("empty field name") << PacketBuilder().text(u"Tiny"_s).u16(1).text(QString()).finish()
                                      << u"an empty field name"_s;
    QTest::newRow("repeated field name")
        << PacketBuilder().text(u"T"_s).u16(2).text(u"A"_s).u8(4).u32(0).u8(0).text(u"a"_s).finish()
        << u"is repeated"_s;
    // Kind 9 is none of the kinds that these tests write.
    QTest::newRow("unknown kind") << PacketBuilder().text(u"T"_s).u16(1).text(u"A"_s).u8(9).finish()
                                  << u"unknown kind 9"_s;
    // A String whose size is 0.
    QTest::newRow("string without size") << PacketBuilder().text(u"T"_s).u16(1).text(u"A"_s).u8(1).u32(0).finish()
                                         << u"the size 0"_s;
    // An Integer whose size is nonzero.
    QTest::newRow("integer with size") << PacketBuilder().text(u"T"_s).u16(1).text(u"A"_s).u8(4).u32(4).finish()
                                       << u"the size 4"_s;
    QTest::newRow("unknown field flags") << PacketBuilder().text(u"T"_s).u16(1).text(u"A"_s).u8(4).u32(0).u8(4).finish()
                                         << u"unknown flags"_s;
    // The index names field number 1 in a set that has only field 0.
    QTest::newRow("index over a missing field") << PacketBuilder()
                                                       .text(u"T"_s)
                                                       .u16(1)
                                                       .text(u"A"_s)
                                                       .u8(4)
                                                       .u32(0)
                                                       .u8(0)
                                                       .u16(1)
                                                       .text(u"I"_s)
                                                       .u8(0)
                                                       .u8(1)
                                                       .u16(1)
                                                       .finish()
                                                << u"wrong field"_s;
    QTest::newRow("index without fields")
        << PacketBuilder().text(u"T"_s).u16(1).text(u"A"_s).u8(4).u32(0).u8(0).u16(1).text(u"I"_s).u8(0).u8(0).finish()
        << u"0 fields"_s;
    // The lowercase name "default_order" is refused with a message naming DEFAULT_ORDER, so the
    // reserved name is matched without regard to case.
    QTest::newRow("index named DEFAULT_ORDER")
        << PacketBuilder().text(u"T"_s).u16(1).text(u"A"_s).u8(4).u32(0).u8(0).u16(1).text(u"default_order"_s).finish()
        << u"DEFAULT_ORDER"_s;
    // Zero fields and zero indexes, with 5 rows declared.
    QTest::newRow("rows without fields") << PacketBuilder().text(u"T"_s).u16(0).u16(0).u32(5).finish()
                                         << u"5 rows cannot fit"_s;
    PacketBuilder badMarker = tinyHeader(1);
    // Marker 2, which is neither 0 nor 1, followed by 8 bytes.
    QTest::newRow("unknown value marker") << badMarker.u8(2).raw(QByteArray(8, 0)).finish() << u"marker 2"_s;
    PacketBuilder longName = tinyHeader(1);
    // 11 characters against Name's size of 10.
    QTest::newRow("text longer than its field") << longName.u8(1).text(QString(11, u'x')).finish() << u"too long"_s;
    PacketBuilder badUtf8 = tinyHeader(1);
    // A length of 2, then a lead byte followed by a byte that cannot continue it.
    QTest::newRow("invalid UTF-8") << badUtf8.u8(1).u32(2).raw("\xC3\x28").finish() << u"not valid UTF-8"_s;
    PacketBuilder cutUtf8 = tinyHeader(1);
    // A three-byte lead byte standing alone.
    QTest::newRow("cut UTF-8 sequence") << cutUtf8.u8(1).u32(1).raw("\xE2").finish() << u"not valid UTF-8"_s;
    PacketBuilder badNotes = tinyHeader(1);
    QTest::newRow("invalid UTF-8 in a field of no index")
        << badNotes.u8(1).text(u"x"_s).u8(0).u8(0).u8(0).u8(1).u32(2).raw("\xC3\x28").finish() << u"not valid UTF-8"_s;
    PacketBuilder badTime = tinyHeader(1);
    // Name "x", null Count, then When holding -1, which the row name places before year 1.
    QTest::newRow("date before year 1") << badTime.u8(1).text(u"x"_s).u8(0).u8(1).i64(-1).finish() << u"out of range"_s;
    PacketBuilder duplicate = tinyHeader(2);
    tinyRow(duplicate, u"Same"_s);
    // "Same" and "SAME" collide under Name's case-insensitive unique index.
    QTest::newRow("repeated unique key") << tinyRow(duplicate, u"SAME"_s).finish() << u"twice"_s;
    PacketBuilder trailing = tinyHeader(1);
    // One zero byte after the single declared row.
    QTest::newRow("bytes after the rows") << tinyRow(trailing, u"x"_s).u8(0).finish() << u"after the last row"_s;
    // A set T with no fields, indexes or rows; byte 6 is the low byte of the flags word after tag
    // and version, and the checksum is recomputed so that only the flag is wrong.
    QByteArray flags = PacketBuilder().text(u"T"_s).u16(0).u16(0).u32(0).finish();
    flags[6] = 1;
    flags.chop(4);
    const quint32 crc = qToLittleEndian(crc32(flags));
    flags.append(reinterpret_cast<const char *>(&crc), 4);
    QTest::newRow("header flags") << flags << u"header flags"_s;
}

void TestDatasetPacket::hostilePacketsAreRefused()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, problem);
    // A fresh set with nothing declared.
    RecordSet s;
    for (const QString &why : refusals(s, packet))
        QVERIFY2(why.contains(problem), qPrintable(why.isNull() ? u"the packet was accepted"_s : why));
    // After both refusals the set is still not active.
    QVERIFY(!s.isActive());
}

void TestDatasetPacket::savingAndDevices()
{
    RecordSet s;
    defineFolders(s);
    s.createDataSet();
    addFolder(s, u"Work"_s, 1);
    s.edit();
    // Saving while a row is being edited is refused.
    QVERIFY_THROWS_EXCEPTION(KError, s.saveToBytes());
    s.cancel();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    s.saveToDevice(buffer);
    buffer.close();
    // ignoreMessage expects the warning that QIODevice gives for a write to a closed device and
    // keeps it from being reported.
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): device not open");
    QVERIFY_THROWS_EXCEPTION(KError, s.saveToDevice(buffer)); // closed: nothing can be written
    // Reopening read-only starts reading at position 0 of what was written.
    buffer.open(QIODevice::ReadOnly);
    RecordSet loaded;
    defineFolders(loaded);
    loaded.loadFromDevice(buffer);
    QCOMPARE(column(loaded, u"FolderID"_s), QStringList({u"Work"_s}));
    QBuffer closed;
    // A QBuffer that was never opened is refused, and the one row already loaded stays.
    QVERIFY_THROWS_EXCEPTION(KError, loaded.loadFromDevice(closed));
    QCOMPARE(loaded.recordCount(), 1);
    RecordSet empty;
    defineFolders(empty);
    // empty was defined but never created, so there is nothing to save.
    QVERIFY_THROWS_EXCEPTION(KError, empty.saveToBytes());
}

void TestDatasetPacket::largePackets()
{
    // Large loads check the checksum and build the indexes on threads of their own: the same results and the
    // same refusals as small ones.
    constexpr int Rows = 12000;
    // 12000 rows with 120-character notes push the packet past 1 MiB, which the check below
    // confirms.
    const QString note(120, QLatin1Char('n'));
    // build writes Rows-1 rows N0 to N11998 with Count i and a note, then one last row named last
    // with Count 0 and null Notes; declared is the row count in the header and may differ from
    // Rows.
    auto build = [&](const QString &last, quint32 declared) {
        PacketBuilder b = tinyHeader(declared);
        for (int i = 0; i < Rows - 1; ++i) {
            b.u8(1).text(u"N"_s + QString::number(i)).u8(1).u32(quint32(i)).u8(0).u8(0).u8(1).text(note);
        }
        b.u8(1).text(last).u8(1).u32(0).u8(0).u8(0).u8(0);
        return b.finish();
    };
    const QByteArray packet = build(u"last"_s, Rows);
    QVERIFY(packet.size() > (1 << 20));
    RecordSet s;
    s.loadFromBytes(packet);
    QCOMPARE(s.recordCount(), Rows);
    s.setIndexName(u"Name"_s);
    // findKey under Name ignores case: "n11998" finds N11998, whose Count is 11998.
    QVERIFY(s.findKey({u"n11998"_s}));
    QCOMPARE(s.fieldByName(u"Count"_s)->asInteger(), 11998);
    // Under the Name index N9999 is last: the comparison goes character by character, so "N9999"
    // exceeds "N11998", and "last" sorts before every "N" name.
    s.last();
    QCOMPARE(s.fieldByName(u"Name"_s)->asString(), u"N9999"_s);
    QCOMPARE(s.saveToBytes(), packet);

    QByteArray flipped = packet;
    // One bit flipped in the middle byte.
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x10);
    QByteArray cutRow = build(u"last"_s, Rows);
    cutRow.remove(cutRow.size() - 4 - 1, 1); // the last row loses its Notes marker
    // The real checksum is replaced with zeros, so the refusal has to come from the checksum.
    cutRow.chop(4);
    cutRow.append(QByteArray(4, '\0'));
    const struct
    {
        QByteArray packet;
        QString problem;
    } refused[] = {
        {flipped, u"checksum does not match"_s},
        {cutRow, u"checksum does not match"_s},
        {build(u"last"_s, Rows + 1), u"runs past the end"_s},
        {build(u"N17"_s, Rows), u"twice"_s},
    };
    for (const auto &c : refused) {
        for (const QString &why : refusals(s, c.packet))
            QVERIFY2(why.contains(c.problem), qPrintable(why.isNull() ? u"the packet was accepted"_s : why));
        // After each refusal the set keeps its rows and its current row.
        QCOMPARE(s.recordCount(), Rows);
        QCOMPARE(s.fieldByName(u"Name"_s)->asString(), u"N9999"_s);
    }
}

void TestDatasetPacket::fuzzInputs_data()
{
    // Inputs from the packet fuzzer's corpus (fuzz/fuzz_packet.cpp), each reaching one check deep in the loader
    // once its checksum is made right, as the fuzzer makes it. An empty problem means the packet loads.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("problem");
    QTest::newRow("loads") << u"loads.bin"_s << QString();
    // A field name that begins with a control character: its index once failed to find it.
    QTest::newRow("index over a field name with a control character")
        << u"index-over-blank-field-name.bin"_s << QString();
    QTest::newRow("repeated GUID key") << u"repeated-guid-key.bin"_s << u"twice"_s;
    QTest::newRow("invalid UTF-8 value") << u"invalid-utf8-value.bin"_s << u"not valid UTF-8"_s;
    QTest::newRow("date out of range") << u"date-out-of-range.bin"_s << u"out of range"_s;
    QTest::newRow("unknown value marker") << u"unknown-value-marker.bin"_s << u"has the marker"_s;
    QTest::newRow("bytes after the rows") << u"bytes-after-rows.bin"_s << u"after the last row"_s;
    QTest::newRow("index names a wrong field") << u"index-names-wrong-field.bin"_s << u"names a wrong field"_s;
    QTest::newRow("rows cannot fit") << u"rows-cannot-fit.bin"_s << u"cannot fit"_s;
    QTest::newRow("text longer than its field") << u"text-longer-than-field.bin"_s << u"too long"_s;
    QTest::newRow("GUID past the end") << u"guid-past-end.bin"_s << u"runs past the end"_s;
    QTest::newRow("repeated field name") << u"repeated-field-name.bin"_s << u"is repeated"_s;
}

void TestDatasetPacket::fuzzInputs()
{
    QFETCH(QString, file);
    QFETCH(QString, problem);
    // The fixture files sit under the directory that KESTRIN_FIXTURES_DIR names.
    QFile input(QStringLiteral(KESTRIN_FIXTURES_DIR "/dataset/") + file);
    QVERIFY(input.open(QIODevice::ReadOnly));
    const QByteArray raw = input.readAll();
    // fixed differs from raw only in its last four bytes, which become the CRC of the rest.
    QByteArray fixed = raw.left(raw.size() - 4);
    const quint32 crc = qToLittleEndian(crc32(fixed));
    fixed.append(reinterpret_cast<const char *>(&crc), 4);
    RecordSet declared;
    defineFolders(declared);
    QVERIFY_THROWS_EXCEPTION(KError, declared.loadFromBytes(fixed)); // none of them is a folders packet
    RecordSet generic;
    // When the file's own checksum was wrong, the unfixed bytes must be refused too.
    if (raw != fixed)
        QVERIFY_THROWS_EXCEPTION(KError, generic.loadFromBytes(raw));
    try {
        generic.loadFromBytes(fixed);
        // Reaching this line when a problem was expected fails the row.
        QVERIFY2(problem.isEmpty(), "the packet was loaded");
        // A loaded packet must come out of save, load and save again with identical bytes.
        const QByteArray saved = generic.saveToBytes();
        RecordSet again;
        again.loadFromBytes(saved);
        QCOMPARE(again.saveToBytes(), saved);
    } catch (const KError &e) {
        // An empty problem means the packet should have loaded, so any KError then fails;
        // otherwise the message must contain the problem.
        QVERIFY2(!problem.isEmpty() && e.message().contains(problem), qPrintable(e.message()));
        QVERIFY(!generic.isActive());
    }
}

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestDatasetPacket)
#include "test_dataset_packet.moc"
