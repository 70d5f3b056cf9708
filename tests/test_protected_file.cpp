// The protected file format: its stored layout, round trips through the writer and reader fed in pieces, and the
// refusal of every kind of damage, with the file's name. The stream is libsodium's secretstream, built on the
// XChaCha20 and Poly1305 that test_key_file checks against published vectors.
#include "cipher/ProtectedFile.h"
#include "cipher/StoreKey.h"
#include "env/KError.h"

#include <QList>
#include <QRandomGenerator>
#include <QTest>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using ProtectedFile::Header;
using ProtectedFile::Kind;
using ProtectedFile::PartBytes;

Q_DECLARE_METATYPE(ProtectedFile::Kind)

namespace {

constexpr qsizetype kStreamHeaderBytes = 24;
constexpr qsizetype kTagBytes = 17;
constexpr qsizetype kChunkBytes = PartBytes + kTagBytes;
constexpr qsizetype kFirstPartAt = ProtectedFile::HeaderBytes + kStreamHeaderBytes;

const QString kFileName = u"db/Tables.kpf"_s;

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// Cuts bytes into pieces of the given sizes, taken in turn, and hands each to take.
void inPieces(QByteArrayView bytes, const QList<qsizetype> &sizes, const std::function<void(QByteArrayView)> &take)
{
    for (qsizetype at = 0, turn = 0; at < bytes.size(); ++turn) {
        const qsizetype size = std::min(sizes.at(turn % sizes.size()), bytes.size() - at);
        take(bytes.sliced(at, size));
        at += size;
    }
}

QByteArray written(const QByteArray &plain, const StoreKey &key, const Header &header, const QList<qsizetype> &sizes)
{
    QByteArray stored;
    ProtectedFile::Writer writer(key, header, [&stored](QByteArrayView bytes) { stored.append(bytes); });
    inPieces(plain, sizes, [&writer](QByteArrayView piece) { writer.put(piece); });
    writer.finish();
    return stored;
}

// The message of the KError that what throws; empty when it throws none.
QString refusal(const std::function<void()> &what)
{
    try {
        what();
    } catch (const KError &error) {
        return error.message();
    }
    return {};
}

} // namespace

class TestProtectedFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void storedLayout();
    void roundTrip_data();
    void roundTrip();
    void damageRefused_data();
    void damageRefused();
    void foreignHeaderRefusedAtOnce();
    void hostileStreamRefusedAtItsFirstBadPart();
    void sinkFailureComesOut();
    void refusesMisuse();

private:
    std::shared_ptr<StoreKey> m_key;
    std::shared_ptr<StoreKey> m_otherStore;
    std::shared_ptr<StoreKey> m_sameIdOtherKey;
};

void TestProtectedFile::initTestCase()
{
    m_key = StoreKey::create();
    m_otherStore = StoreKey::create();
    m_sameIdOtherKey = StoreKey::create();
    m_sameIdOtherKey->id = m_key->id;
}

// The header's bytes as documented, and the size of the smallest file: both headers and one empty final part.
void TestProtectedFile::storedLayout()
{
    const Header header{Kind::Settings, m_key->id, 0x0123456789abcdefULL};
    const QByteArray stored = ProtectedFile::protect({}, *m_key, header);

    QByteArray expected = "KESTRPF1\x01\x05"_ba + m_key->id + "\xef\xcd\xab\x89\x67\x45\x23\x01"_ba;
    expected.append(4, '\0');
    QCOMPARE(stored.first(ProtectedFile::HeaderBytes), expected);
    QCOMPARE(stored.size(), kFirstPartAt + kTagBytes);
    QVERIFY(ProtectedFile::isProtected(stored));
    QVERIFY(!ProtectedFile::isProtected("KESTRPF"_ba));

    const Header read = ProtectedFile::readHeader(stored, kFileName);
    QCOMPARE(read.kind, Kind::Settings);
    QCOMPARE(read.keyId, m_key->id);
    QCOMPARE(read.generation, header.generation);
}

void TestProtectedFile::roundTrip_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("empty") << qsizetype(0);
    QTest::newRow("one byte") << qsizetype(1);
    QTest::newRow("a part less one") << PartBytes - 1;
    QTest::newRow("one part") << PartBytes;
    QTest::newRow("a part and one") << PartBytes + 1;
    QTest::newRow("two parts") << 2 * PartBytes;
}

// The writer fed in odd pieces, the reader fed in other odd pieces, and the whole-buffer forms all agree: the reader
// finds the parts where the writer put them.
void TestProtectedFile::roundTrip()
{
    QFETCH(qsizetype, size);
    const QByteArray plain = randomBytes(size, quint32(size));
    const Header header{Kind::Lines, m_key->id, 42};

    const QByteArray stored = written(plain, *m_key, header, {1, 7, 65537, 3, PartBytes});
    ProtectedFile::Reader reader(*m_key, Kind::Lines, kFileName);
    inPieces(stored, {5, 100003, 1, kChunkBytes, 38}, [&reader](QByteArrayView piece) { reader.feed(piece); });
    QCOMPARE(reader.finish(), plain);
    QCOMPARE(reader.header().generation, header.generation);

    const QByteArray whole = ProtectedFile::protect(plain, *m_key, header);
    QCOMPARE(whole.size(), stored.size());
    Header read;
    QCOMPARE(ProtectedFile::open(whole, *m_key, Kind::Lines, kFileName, &read), plain);
    QCOMPARE(read.kind, Kind::Lines);
    QCOMPARE(read.keyId, m_key->id);
    QCOMPARE(ProtectedFile::open(stored, *m_key, Kind::Lines, kFileName), plain);
    QByteArray own = stored;
    own.detach();
    QCOMPARE(ProtectedFile::openInPlace(std::move(own), *m_key, Kind::Lines, kFileName), plain);
}

void TestProtectedFile::damageRefused_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<Kind>("expected");
    QTest::addColumn<int>("keyChoice"); // 0 the file's key, 1 another store's, 2 the same id with another key
    QTest::addColumn<QString>("reason");

    // Three parts: two whole ones and a short last one.
    const QByteArray stored = ProtectedFile::protect(randomBytes(2 * PartBytes + 100, 7), *m_key,
                                                     {Kind::Tables, m_key->id, 9});
    const qsizetype lastPartAt = kFirstPartAt + 2 * kChunkBytes;
    const auto flipped = [&stored](qsizetype at) {
        QByteArray bytes = stored;
        bytes[at] = char(bytes[at] ^ 0x01);
        return bytes;
    };

    QTest::newRow("magic") << flipped(0) << Kind::Tables << 0 << u"it is not a protected file"_s;
    QTest::newRow("unknown version") << flipped(8) << Kind::Tables << 0 << u"format version 0 is unknown"_s;
    // The header is every part's associated data.
    QTest::newRow("kind changed to another known kind")
        << flipped(9) << Kind::Lines << 0 << u"part 1 does not verify"_s;
    QTest::newRow("generation") << flipped(30) << Kind::Tables << 0 << u"part 1 does not verify"_s;
    QTest::newRow("reserved bytes") << flipped(36) << Kind::Tables << 0 << u"reserved bytes are not zero"_s;
    QTest::newRow("stream header") << flipped(ProtectedFile::HeaderBytes + 3) << Kind::Tables << 0
                                   << u"part 1 does not verify"_s;
    QTest::newRow("first part") << flipped(kFirstPartAt + 1000) << Kind::Tables << 0 << u"part 1 does not verify"_s;
    QTest::newRow("first part's tag") << flipped(kFirstPartAt + kChunkBytes - 1) << Kind::Tables << 0
                                      << u"part 1 does not verify"_s;
    QTest::newRow("last part") << flipped(stored.size() - 50) << Kind::Tables << 0 << u"part 3 does not verify"_s;
    QTest::newRow("last part's tag") << flipped(stored.size() - 1) << Kind::Tables << 0 << u"part 3 does not verify"_s;
    QTest::newRow("empty") << QByteArray() << Kind::Tables << 0 << u"cut short"_s;
    QTest::newRow("cut in the header") << stored.first(20) << Kind::Tables << 0 << u"cut short"_s;
    QTest::newRow("cut after the headers") << stored.first(kFirstPartAt) << Kind::Tables << 0 << u"cut short"_s;
    QTest::newRow("cut at a part boundary")
        << stored.first(lastPartAt) << Kind::Tables << 0 << u"cut short after part 2"_s;
    QTest::newRow("cut mid-part") << stored.first(kFirstPartAt + kChunkBytes + 1000) << Kind::Tables << 0
                                  << u"part 2 does not verify"_s;
    QTest::newRow("last part's tag cut") << stored.first(stored.size() - 1) << Kind::Tables << 0
                                         << u"part 3 does not verify"_s;
    QTest::newRow("one byte appended") << stored + "x"_ba << Kind::Tables << 0 << u"part 3 does not verify"_s;
    // A last part that is whole is opened as soon as a byte follows it, and its final tag refuses that byte.
    const QByteArray fullLast = ProtectedFile::protect(randomBytes(2 * PartBytes, 8), *m_key,
                                                       {Kind::Tables, m_key->id, 9});
    QTest::newRow("one byte after a whole last part")
        << fullLast + "x"_ba << Kind::Tables << 0 << u"bytes follow its last part"_s;
    QTest::newRow("the last part appended again")
        << stored + stored.sliced(lastPartAt) << Kind::Tables << 0 << u"part 3 does not verify"_s;
    const QByteArray swapped = stored.first(kFirstPartAt) + stored.sliced(kFirstPartAt + kChunkBytes, kChunkBytes)
                               + stored.sliced(kFirstPartAt, kChunkBytes) + stored.sliced(lastPartAt);
    QTest::newRow("parts swapped") << swapped << Kind::Tables << 0 << u"part 1 does not verify"_s;
    QTest::newRow("another kind") << stored << Kind::Folders << 0 << u"it holds the tables, not the folders"_s;
    QTest::newRow("another store's key") << stored << Kind::Tables << 1 << u"another store's key"_s;
    QTest::newRow("another key with the same id") << stored << Kind::Tables << 2 << u"part 1 does not verify"_s;
}

// The whole-buffer reader and one fed in pieces refuse alike, naming the file and the reason.
void TestProtectedFile::damageRefused()
{
    QFETCH(QByteArray, stored);
    QFETCH(Kind, expected);
    QFETCH(int, keyChoice);
    QFETCH(QString, reason);
    const StoreKey &key = *(keyChoice == 0 ? m_key : keyChoice == 1 ? m_otherStore : m_sameIdOtherKey);

    const QString whole = refusal([&] { ProtectedFile::open(stored, key, expected, kFileName); });
    QVERIFY2(whole.contains(kFileName) && whole.contains(reason), qPrintable(whole));

    ProtectedFile::Reader reader(key, expected, kFileName);
    const QString pieces = refusal([&] {
        inPieces(stored, {3, 70001, 1}, [&reader](QByteArrayView piece) { reader.feed(piece); });
        reader.finish();
    });
    QVERIFY2(pieces.contains(kFileName), qPrintable(pieces));
    QCOMPARE(pieces, whole);
    QCOMPARE(refusal([&] { ProtectedFile::openInPlace(stored, key, expected, kFileName); }), whole);
}

// A header that is not Kestrin's, or of another kind or store, is refused as soon as its bytes are in.
void TestProtectedFile::foreignHeaderRefusedAtOnce()
{
    const QByteArray header =
        ProtectedFile::protect("data", *m_key, {Kind::Tables, m_key->id, 1}).first(ProtectedFile::HeaderBytes);
    QByteArray foreign = header;
    foreign[0] = 'X';
    struct Case
    {
        QByteArray bytes;
        const StoreKey *key;
        Kind expected;
    };
    const Case cases[] = {{foreign, m_key.get(), Kind::Tables},
                          {header, m_otherStore.get(), Kind::Tables},
                          {header, m_key.get(), Kind::Settings}};
    for (const Case &c : cases) {
        ProtectedFile::Reader reader(*c.key, c.expected, kFileName);
        reader.feed(c.bytes.first(ProtectedFile::HeaderBytes - 1));
        QVERIFY(refusal([&] { reader.feed(c.bytes.last(1)); }).contains(kFileName));
    }
}

// A valid start followed by endless zeros is refused within the first part after it, so the reader never holds more
// than that part of a hostile stream.
void TestProtectedFile::hostileStreamRefusedAtItsFirstBadPart()
{
    const QByteArray stored = ProtectedFile::protect(randomBytes(3 * PartBytes, 1), *m_key,
                                                     {Kind::Folders, m_key->id, 1});
    const QByteArray zeros(64 << 10, '\0');
    ProtectedFile::Reader reader(*m_key, Kind::Folders, kFileName);
    reader.feed(stored.first(kFirstPartAt + kChunkBytes));

    qsizetype zerosFed = 0;
    const QString why = refusal([&] {
        for (; zerosFed < (qsizetype(1) << 30); zerosFed += zeros.size())
            reader.feed(zeros);
    });
    QVERIFY2(why.contains(kFileName), qPrintable(why));
    QVERIFY2(zerosFed <= kChunkBytes + zeros.size(), qPrintable(QString::number(zerosFed)));
}

void TestProtectedFile::sinkFailureComesOut()
{
    const auto failing = [](QByteArrayView) { throw KError(u"disk full"_s); };
    ProtectedFile::Writer big(*m_key, {Kind::Tables, m_key->id, 1}, failing);
    QCOMPARE(refusal([&] { big.put(randomBytes(PartBytes + 1, 2)); }), u"disk full"_s);

    ProtectedFile::Writer small(*m_key, {Kind::Tables, m_key->id, 1}, failing);
    small.put("a few bytes");
    QCOMPARE(refusal([&] { small.finish(); }), u"disk full"_s);
}

void TestProtectedFile::refusesMisuse()
{
    // A header naming another key than the one that writes.
    QVERIFY(!refusal([&] { ProtectedFile::protect("x", *m_key, {Kind::Tables, m_otherStore->id, 1}); }).isEmpty());

    QByteArray stored;
    ProtectedFile::Writer writer(*m_key, {Kind::Tables, m_key->id, 1},
                                 [&stored](QByteArrayView bytes) { stored.append(bytes); });
    writer.finish();
    QVERIFY(!refusal([&] { writer.put("late"); }).isEmpty());
    QVERIFY(!refusal([&] { writer.finish(); }).isEmpty());

    ProtectedFile::Reader reader(*m_key, Kind::Tables, kFileName);
    reader.feed(stored);
    QCOMPARE(reader.finish(), QByteArray());
    QVERIFY(refusal([&] { reader.feed("more"); }).contains(kFileName));
}

QTEST_GUILESS_MAIN(TestProtectedFile)
#include "test_protected_file.moc"
