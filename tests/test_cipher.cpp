/*
 * Tests TableFileCipher and EncipheringPipe against published Blowfish vectors and against
 * OpenSSL's Blowfish-CBC, which is loaded through its legacy provider as the reference. The stored
 * format is checked as CBC with PKCS#7 padding from a zero or given initial block, except that
 * empty stays empty. Each array, in-place stream, two-stream and piped form must give the same
 * bytes. The tests also cover the padding rules on deciphering, streams read from their start,
 * writing into QSaveFile, refusal of misuse and oversize input, and a failing pipe sink.
 */
#include "cipher/EncipheringPipe.h"
#include "cipher/TableFileCipher.h"
#ifdef KESTRIN_WIDE_CIPHER
#include "cipher/BlowfishWide.h"
#endif
#include "env/KError.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

QByteArray tableKey()
{
    // SHA-256 gives 32 bytes, the largest key length init accepts; refusesMisuse expects 33 to
    // throw.
    return QCryptographicHash::hash(QByteArrayLiteral("CalmSeaWind.318"), QCryptographicHash::Sha256);
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    // Seeded, so each seed gives the same bytes on every run and a failing row can be repeated.
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// Blowfish-CBC with PKCS#7 padding and a zero IV, keyed with every byte of key.
bool openSslBlowfishCbc(const QByteArray &key, const QByteArray &input, bool encrypt, QByteArray &output)
{
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                              &EVP_CIPHER_CTX_free);
    const unsigned char iv[8] = {};
    const int enc = encrypt ? 1 : 0;
    // The cipher is chosen first, then its key length is widened from the default, and only then
    // are the key and IV given. This order is what makes every byte of key count.
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_bf_cbc(), nullptr, nullptr, nullptr, enc) != 1
        || EVP_CIPHER_CTX_set_key_length(ctx.get(), int(key.size())) != 1
        || EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()), iv,
                             enc)
               != 1)
        return false;
    // Room for one extra block, since PKCS#7 padding adds 1 to 8 bytes.
    output.resize(input.size() + 8);
    int written = 0;
    int finalWritten = 0;
    auto *out = reinterpret_cast<unsigned char *>(output.data());
    if (EVP_CipherUpdate(ctx.get(), out, &written, reinterpret_cast<const unsigned char *>(input.constData()),
                         int(input.size()))
            != 1
        || EVP_CipherFinal_ex(ctx.get(), out + written, &finalWritten) != 1)
        return false;
    // Trimmed to what was written. For example, 9 input bytes give 8 from the update and 8 from
    // the final step, 16 in all.
    output.resize(written + finalWritten);
    return true;
}

// Stands for a stream of 2^31 bytes without holding them.
class HugeDevice : public QIODevice
{
public:
    bool isSequential() const override { return false; }
    // 2^31 is one more than the largest 32-bit signed int; refusesHugeStreams expects both stream
    // forms to throw on it.
    qint64 size() const override { return qint64(1) << 31; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // Every read returns zeros, so the device never holds memory for its claimed size.
        std::memset(data, 0, size_t(maxSize));
        return maxSize;
    }
    // Writing always fails; the device is only ever read from.
    qint64 writeData(const char *, qint64) override { return -1; }
};

// plain put through an EncipheringPipe in parts of the given sizes, taken in turn.
QByteArray piped(const QByteArray &plain, const QByteArray &key, const QList<qsizetype> &sizes)
{
    QByteArray stored;
    EncipheringPipe pipe(key, [&stored](QByteArrayView part) { stored.append(part); });
    for (qsizetype at = 0, turn = 0; at < plain.size(); ++turn) {
        // Sizes are taken in turn and cut at the end of plain. For example, 10 bytes with {3, 5}
        // go in as 3, 5, 2.
        const qsizetype size = std::min(sizes.at(turn % sizes.size()), plain.size() - at);
        pipe.put(QByteArrayView(plain).sliced(at, size));
        at += size;
    }
    // Without finish the last bytes would not reach stored.
    pipe.finish();
    return stored;
}

} // namespace

class TestCipher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void publishedVectors_data();
    void publishedVectors();
    void variableKeyLength_data();
    void variableKeyLength();
    void chainFromInitialBlock();

    void storedFormatMatchesOpenSsl_data();
    void storedFormatMatchesOpenSsl();
    void decipherQuirks_data();
    void decipherQuirks();
    void sourceStreamReadFromItsStart();
    void atomicFileDestination();
    void samePlainSameBytes();
    void refusesHugeStreams();
    void refusesMisuse();
    void pipeStopsWhenItsSinkFails();

private:
    OSSL_PROVIDER *m_legacy = nullptr;
    OSSL_PROVIDER *m_default = nullptr;
};

void TestCipher::initTestCase()
{
    // Blowfish is in OpenSSL's legacy provider. Loading a provider explicitly stops the default
    // one from loading on its own, so both are loaded.
    m_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    m_default = OSSL_PROVIDER_load(nullptr, "default");
    QVERIFY2(m_legacy && m_default, "OpenSSL's legacy provider (Blowfish) is needed as the test oracle");
}

void TestCipher::cleanupTestCase()
{
    if (m_legacy)
        OSSL_PROVIDER_unload(m_legacy);
    if (m_default)
        OSSL_PROVIDER_unload(m_default);
}

void TestCipher::publishedVectors_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("cipher");

    // The 34 published ECB vectors: key, clear and cipher bytes.
    static const char *const vectors[][3] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
        {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
        {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
        {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
        {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
        {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
        {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
        {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
        {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
        {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
        {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
        {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
        {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
        {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
        {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
        {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
        {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
        {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
        {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
        {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
        {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
        {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
        {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
        {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
        {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
        {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
    };
    // Rows are named from a counter, ecb 01 to ecb 34, in table order.
    int row = 0;
    for (const auto &vector : vectors)
        QTest::addRow("ecb %02d", ++row) << QByteArray::fromHex(vector[0]) << QByteArray::fromHex(vector[1])
                                         << QByteArray::fromHex(vector[2]);
}

// Through the block call at an offset (nothing around the block may change) and through the stream: with a zero
// initial block the first enciphered block of the stored format is the plain ECB block.
void TestCipher::publishedVectors()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, cipher);

    TableFileCipher blowfish;
    // The whole key is used, since the length argument is its size.
    blowfish.init(key, int(key.size()));
    // Guard bytes put the block at offset 3, and any byte changed outside those 8 shows in the
    // comparison.
    const QByteArray before(3, '\xA5');
    const QByteArray after(2, '\x5A');
    QByteArray block = before + plain + after;
    blowfish.encipherChainBlock(block, 3);
    QCOMPARE(block, before + cipher + after);
    // reset returns the chain to the initial block, zero here, so deciphering starts from the
    // state enciphering started from.
    blowfish.reset();
    blowfish.decipherChainBlock(block, 3);
    QCOMPARE(block, before + plain + after);

    blowfish.reset();
    QBuffer stream;
    stream.setData(plain);
    QVERIFY(stream.open(QIODevice::ReadWrite));
    blowfish.encipherStream(stream);
    // Eight plain bytes plus a whole padding block make 16 stored bytes. With a zero initial
    // block, CBC XORs the first block with zeros, so its 8 bytes equal the ECB vector.
    QCOMPARE(stream.size(), 16);
    QCOMPARE(stream.data().left(8), cipher);
}

void TestCipher::variableKeyLength_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("cipher");

    static const char *const ciphers[] = {
        "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05", "B39E44481BDB1E6E",
        "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0",
        "3A833C9AFFC537F6", "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
        "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
        "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
    };
    int length = 0;
    for (const char *cipher : ciphers) {
        ++length;
        QTest::addRow("key of %d bytes", length) << length << QByteArray::fromHex(cipher);
    }
}

// The published set keys with the first 1..24 bytes of one key: this is what the length argument of init selects.
void TestCipher::variableKeyLength()
{
    QFETCH(int, length);
    QFETCH(QByteArray, cipher);

    // init with length n uses the first n bytes of this key; the rows run n from 1 to 24.
    const QByteArray key = QByteArray::fromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
    TableFileCipher blowfish;
    blowfish.init(key, length);
    QByteArray block = QByteArray::fromHex("FEDCBA9876543210");
    // A fresh cipher chains from zero, so the block at offset 0 enciphers as plain ECB.
    blowfish.encipherChainBlock(block, 0);
    QCOMPARE(block, cipher);
}

// The published chaining vector: a given initial block, the chain carried across blocks, and reset going back to
// the initial block (not to zero).
void TestCipher::chainFromInitialBlock()
{
    const QByteArray key = QByteArray::fromHex("0123456789ABCDEFF0E1D2C3B4A59687");
    const QByteArray iv = QByteArray::fromHex("FEDCBA9876543210");
    const QByteArray plain = QByteArray::fromHex("37363534333231204E6F77206973207468652074696D6520666F722000000000");
    const QByteArray cipher = QByteArray::fromHex("6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");

    TableFileCipher blowfish;
    // The third argument is the initial block that the chain starts from and that reset returns
    // to.
    blowfish.init(key, int(key.size()), iv);
    // The second round repeats the first exactly, which shows that reset after deciphering leaves
    // the cipher as init did.
    for (int round = 0; round < 2; ++round) {
        QByteArray data = plain;
        for (int offset = 0; offset < data.size(); offset += 8)
            blowfish.encipherChainBlock(data, offset);
        QCOMPARE(data, cipher);
        blowfish.reset();
        for (int offset = 0; offset < data.size(); offset += 8)
            blowfish.decipherChainBlock(data, offset);
        QCOMPARE(data, plain);
        blowfish.reset();
    }
}

void TestCipher::storedFormatMatchesOpenSsl_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("wide");

    const QByteArray key = tableKey();
    // Lengths sit around the 8-byte block and around 256 and 65536, plus some megabytes. For
    // example, 7 bytes store as 8 and 8 bytes as 16.
    for (const int length : {0, 1, 7, 8, 9, 15, 16, 17, 255, 256, 257, 1000, 65536 + 3, 3 * 1024 * 1024 + 5})
        QTest::addRow("table key, %d bytes", length) << key << length << true;
    for (const int keyLength : {1, 5, 16, 56})
        QTest::addRow("key of %d bytes, 4099 bytes", keyLength) << randomBytes(keyLength, 77) << 4099 << true;
#ifdef KESTRIN_WIDE_CIPHER
    // Where the processor has AVX-512, the rows above decipher most blocks with it: these take the other path.
    for (const int length : {1000, 65536 + 3, 3 * 1024 * 1024 + 5})
        QTest::addRow("table key, %d bytes, without AVX-512", length) << key << length << false;
#endif
}

// Every array and stream form gives OpenSSL's bytes (empty stays empty where OpenSSL would give one block), and
// deciphers OpenSSL's bytes back.
void TestCipher::storedFormatMatchesOpenSsl()
{
    QFETCH(QByteArray, key);
    QFETCH(int, length);
#ifdef KESTRIN_WIDE_CIPHER
    QFETCH(bool, wide);
    // The flag is global, so the guard turns it back on even when a failing check returns early.
    BlowfishWide::setEnabled(wide);
    const auto restore = qScopeGuard([] { BlowfishWide::setEnabled(true); });
#endif

    // The seed follows the length, so each row has its own data.
    const QByteArray plain = randomBytes(length, quint32(length) + 1);
    QByteArray stored;
    // OpenSSL is not called for empty input: the stored format keeps empty as empty, where OpenSSL
    // would give one padding block.
    if (length > 0)
        QVERIFY(openSslBlowfishCbc(key, plain, true, stored));
    // For example, 9 bytes store as (9 / 8 + 1) * 8 = 16, and 8 bytes also as 16, because a length
    // that is a multiple of 8 gets a whole padding block.
    QCOMPARE(stored.size(), length == 0 ? 0 : (length / 8 + 1) * 8);

    TableFileCipher blowfish;
    blowfish.init(key, int(key.size()));

    QByteArray array = plain;
    blowfish.encipherArray(array);
    QCOMPARE(array, stored);
    blowfish.decipherArray(array);
    QCOMPARE(array, plain);
    QByteArray other;
    blowfish.encipherArray(plain, other);
    QCOMPARE(other, stored);
    blowfish.decipherArray(stored, other);
    QCOMPARE(other, plain);
    QCOMPARE(encipherStored(plain, key), stored);
    QCOMPARE(decipherStored(stored, key), plain);
    // In parts: whole, by single bytes and odd sizes, and by sizes around the part the pipe hands on.
    QCOMPARE(piped(plain, key, {length + 1}), stored);
    QCOMPARE(piped(plain, key, {1, 5, 3000, 70001}), stored);
    QCOMPARE(piped(plain, key, {EncipheringPipe::PartBytes - 3, EncipheringPipe::PartBytes + 11}), stored);

    QBuffer memory;
    memory.setData(plain);
    QVERIFY(memory.open(QIODevice::ReadWrite));
    blowfish.encipherStream(memory);
    QCOMPARE(memory.data(), stored);
    // Each in-place stream form is expected to leave the position back at 0.
    QCOMPARE(memory.pos(), 0);
    blowfish.decipherStream(memory);
    QCOMPARE(memory.data(), plain);
    QCOMPARE(memory.pos(), 0);

    // As the stores use it: memory -> file and back, each destination holding older, longer content first.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(u"Values.ccds"_s));
    QVERIFY(file.open(QIODevice::ReadWrite));
    // The destination starts 20 bytes longer than the new content, so leftover old bytes would
    // show after the stored ones.
    QVERIFY(file.write(QByteArray(length + 20, 'x')) == length + 20);
    QBuffer source;
    source.setData(plain);
    QVERIFY(source.open(QIODevice::ReadOnly));
    blowfish.encipherStream(source, file);
    // The destination is expected back at position 0, so readAll reads the whole file.
    QCOMPARE(file.pos(), 0);
    QCOMPARE(file.readAll(), stored);

    QBuffer target;
    QVERIFY(target.open(QIODevice::ReadWrite));
    target.write(QByteArray(length + 20, 'y'));
    // After readAll the file's position is at its end; the source is still expected to be read
    // from its start.
    blowfish.decipherStream(file, target);
    QCOMPARE(target.data(), plain);
    QCOMPARE(target.pos(), 0);

    blowfish.decipherStream(file);
    // Deciphering the file in place must shrink it to the plain length, dropping the padding.
    QCOMPARE(file.size(), length);
    QCOMPARE(file.pos(), 0);
    QCOMPARE(file.readAll(), plain);
}

void TestCipher::decipherQuirks_data()
{
    QTest::addColumn<QByteArray>("blocks"); // plain blocks, enciphered as they are (no padding added)
    QTest::addColumn<QByteArray>("tail");   // appended to the enciphered blocks as it is
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("fails");

    const QByteArray zeroLast("ABCDEFG\0", 8);
    QTest::newRow("last byte 0 drops nothing") << zeroLast << QByteArray() << zeroLast << false;
    QTest::newRow("last byte 8, a whole padding block")
        << QByteArray("01234567\x08\x08\x08\x08\x08\x08\x08\x08") << QByteArray() << QByteArray("01234567") << false;
    // The last byte, 11, drops 11 of the 16 bytes and keeps 5, and the bytes it drops are not
    // checked.
    QTest::newRow("last byte above 8 is obeyed, padding unchecked")
        << QByteArray("0123456789abcde\x0B") << QByteArray() << QByteArray("01234") << false;
    QTest::newRow("last byte equal to the size") << QByteArray("abcdefg\x08") << QByteArray() << QByteArray() << false;
    // A last byte of 9 asks to drop more than the 8 bytes there are, so deciphering throws.
    QTest::newRow("last byte above the size") << QByteArray("abcdefg\x09") << QByteArray() << QByteArray() << true;
    // The tail follows the deciphered blocks as it is. Its last byte, 2, drops 2 of the 11 bytes,
    // leaving abcdefgh plus x.
    QTest::newRow("tail kept, its last byte decides")
        << QByteArray("abcdefgh") << QByteArray("xy\x02") << QByteArray("abcdefghx") << false;
    QTest::newRow("tail with last byte 0")
        << QByteArray("abcdefgh") << QByteArray("xy\0", 3) << QByteArray("abcdefghxy\0", 11) << false;
    // Six bytes of tail with no whole block: the last byte, 3, leaves "hel".
    QTest::newRow("tail alone") << QByteArray() << QByteArray("hello\x03") << QByteArray("hel") << false;
    // The last byte is 0x20, which is 32, more than the 9 bytes present, so deciphering throws.
    QTest::newRow("tail byte above the size") << QByteArray("abcdefgh") << QByteArray("\x20") << QByteArray() << true;
}

// The same outcome through all four deciphering forms; a failure leaves the data and the destinations untouched.
void TestCipher::decipherQuirks()
{
    QFETCH(QByteArray, blocks);
    QFETCH(QByteArray, tail);
    QFETCH(QByteArray, expected);
    QFETCH(bool, fails);

    TableFileCipher blowfish;
    // A length of 32 uses the whole SHA-256 key.
    blowfish.init(tableKey(), 32);
    QByteArray stored = blocks;
    // Blocks are chained by hand so that no padding is added, letting each row choose its own last
    // byte.
    for (int offset = 0; offset < stored.size(); offset += 8)
        blowfish.encipherChainBlock(stored, offset);
    stored += tail;
    // reset makes the deciphering calls start from the initial block rather than from where the
    // hand chaining stopped.
    blowfish.reset();

    QByteArray array = stored;
    QByteArray other("untouched");
    QBuffer memory;
    memory.setData(stored);
    QVERIFY(memory.open(QIODevice::ReadWrite));
    QBuffer source;
    source.setData(stored);
    QVERIFY(source.open(QIODevice::ReadOnly));
    QBuffer target;
    target.setData("untouched");
    QVERIFY(target.open(QIODevice::ReadWrite));

    if (fails) {
        QVERIFY_THROWS_EXCEPTION(KError, blowfish.decipherArray(array));
        QVERIFY_THROWS_EXCEPTION(KError, blowfish.decipherArray(stored, other));
        QVERIFY_THROWS_EXCEPTION(KError, blowfish.decipherStream(memory));
        QVERIFY_THROWS_EXCEPTION(KError, blowfish.decipherStream(source, target));
        // After a throw, the in-place array, the output array and both buffers are expected to be
        // exactly as before.
        QCOMPARE(array, stored);
        QCOMPARE(other, "untouched");
        QCOMPARE(memory.data(), stored);
        QCOMPARE(target.data(), "untouched");
        return;
    }
    blowfish.decipherArray(array);
    QCOMPARE(array, expected);
    blowfish.decipherArray(stored, other);
    QCOMPARE(other, expected);
    blowfish.decipherStream(memory);
    QCOMPARE(memory.data(), expected);
    blowfish.decipherStream(source, target);
    QCOMPARE(target.data(), expected);
}

void TestCipher::sourceStreamReadFromItsStart()
{
    const QByteArray key = tableKey();
    const QByteArray plain = randomBytes(100, 5);
    const QByteArray stored = encipherStored(plain, key);
    TableFileCipher blowfish;
    blowfish.init(key, 32);

    QBuffer source;
    source.setData(plain);
    QVERIFY(source.open(QIODevice::ReadOnly));
    // The source is positioned at its end, yet the two-stream form must read it from its start.
    QVERIFY(source.seek(source.size()));
    QBuffer target;
    QVERIFY(target.open(QIODevice::ReadWrite));
    blowfish.encipherStream(source, target);
    QCOMPARE(target.data(), stored);

    QBuffer inPlace;
    inPlace.setData(plain);
    QVERIFY(inPlace.open(QIODevice::ReadWrite));
    // Enciphering in place from position 60 must still cover all 100 bytes.
    QVERIFY(inPlace.seek(60));
    blowfish.encipherStream(inPlace);
    QCOMPARE(inPlace.data(), stored);
    QVERIFY(inPlace.seek(inPlace.size()));
    blowfish.decipherStream(inPlace);
    QCOMPARE(inPlace.data(), plain);
}

// The stores write through QSaveFile (write-only, new temporary file): the old file stays until commit.
void TestCipher::atomicFileDestination()
{
    const QByteArray key = tableKey();
    const QByteArray plain = randomBytes(5000, 3);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"Kestrin.ccds"_s);
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    QVERIFY(old.write(QByteArray(9000, 'o')) == 9000);
    old.close();

    TableFileCipher blowfish;
    blowfish.init(key, 32);
    QBuffer source;
    source.setData(plain);
    QVERIFY(source.open(QIODevice::ReadOnly));
    QSaveFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    blowfish.encipherStream(source, file);
    // Until commit, QSaveFile writes to a temporary file, so the path still holds the old 9000
    // bytes.
    QCOMPARE(QFileInfo(path).size(), 9000);
    QVERIFY(file.commit());

    QFile stored(path);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), encipherStored(plain, key));
}

// Every whole operation starts from the initial block and ends with reset, so neither an earlier operation nor a
// chain moved by hand changes the bytes.
void TestCipher::samePlainSameBytes()
{
    const QByteArray key = tableKey();
    const QByteArray plain = randomBytes(1000, 9);
    TableFileCipher first;
    first.init(key, 32);
    QByteArray once;
    first.encipherArray(plain, once);

    QBuffer stream;
    stream.setData(plain);
    QVERIFY(stream.open(QIODevice::ReadWrite));
    // A stream operation between array calls must leave the chain at the initial block.
    first.encipherStream(stream);
    QCOMPARE(stream.data(), once);
    QByteArray twice;
    first.encipherArray(plain, twice);
    QCOMPARE(twice, once);

    QByteArray block(8, 'z');
    // Moving the chain by hand in between must not change the next whole operation.
    first.encipherChainBlock(block, 0);
    first.encipherArray(plain, twice);
    QCOMPARE(twice, once);

    // A separate cipher keyed the same way must give the same bytes.
    TableFileCipher second;
    second.init(key, 32);
    QByteArray again;
    second.encipherArray(plain, again);
    QCOMPARE(again, once);
}

void TestCipher::refusesHugeStreams()
{
    TableFileCipher blowfish;
    blowfish.init(tableKey(), 32);
    HugeDevice huge;
    QVERIFY(huge.open(QIODevice::ReadOnly));
    QBuffer target;
    target.setData("untouched");
    QVERIFY(target.open(QIODevice::ReadWrite));
    // Both directions must refuse the 2^31-byte source without writing to target.
    QVERIFY_THROWS_EXCEPTION(KError, blowfish.encipherStream(huge, target));
    QVERIFY_THROWS_EXCEPTION(KError, blowfish.decipherStream(huge, target));
    QCOMPARE(target.data(), "untouched");
}

void TestCipher::refusesMisuse()
{
    const QByteArray key = tableKey();
    TableFileCipher blowfish;
    QByteArray data("12345678");
    // Every operation throws before init.
    QVERIFY_THROWS_EXCEPTION(KError, blowfish.encipherArray(data));
    // Key lengths run from 1 to 32, so 0 and 33 both throw.
    QVERIFY_THROWS_EXCEPTION(KError, blowfish.init(key, 0));
    QVERIFY_THROWS_EXCEPTION(KError, blowfish.init(key, 33));
    // An initial block that is not 8 bytes long throws; "short" has 5.
    QVERIFY_THROWS_EXCEPTION(KError, blowfish.init(key, 32, QByteArray("short")));

    blowfish.init(key, 32);
    // A block must lie whole inside the data: offset 1 would need index 8 of an 8-byte array, and
    // -1 lies before the start.
    QVERIFY_THROWS_EXCEPTION(KError, blowfish.encipherChainBlock(data, 1));
    QVERIFY_THROWS_EXCEPTION(KError, blowfish.decipherChainBlock(data, -1));
    QCOMPARE(data, "12345678");

    QBuffer closed;
    // In-place enciphering must write back, so both an unopened buffer and a read-only one throw.
    QVERIFY_THROWS_EXCEPTION(KError, blowfish.encipherStream(closed));
    QBuffer readOnly;
    readOnly.setData(data);
    QVERIFY(readOnly.open(QIODevice::ReadOnly));
    QVERIFY_THROWS_EXCEPTION(KError, blowfish.encipherStream(readOnly));
    QCOMPARE(readOnly.data(), "12345678");
}

// A sink that fails (a full disk) comes out of put() or finish(); the pipe's thread then stops with it.
void TestCipher::pipeStopsWhenItsSinkFails()
{
    // Three whole parts plus 100 bytes, enough input for the sink to be called a fourth time.
    const QByteArray plain = randomBytes(3 * EncipheringPipe::PartBytes + 100, 5);
    // The first, second and fourth sink calls fail in turn, and each time the error must come out
    // of put or finish.
    for (const int failingCall : {1, 2, 4}) {
        int calls = 0;
        bool thrown = false;
        try {
            EncipheringPipe pipe(tableKey(), [&](QByteArrayView) {
                if (++calls == failingCall)
                    throw KError(u"disk full"_s);
            });
            for (qsizetype at = 0; at < plain.size(); at += 1000)
                pipe.put(QByteArrayView(plain).sliced(at, std::min<qsizetype>(1000, plain.size() - at)));
            pipe.finish();
        } catch (const KError &e) {
            thrown = true;
            QCOMPARE(e.message(), u"disk full"_s);
        }
        QVERIFY2(thrown, qPrintable(u"failing call %1"_s.arg(failingCall)));
        // The count stops at the failing call, so the sink is never called again after its error.
        QCOMPARE(calls, failingCall);
    }
}

QTEST_GUILESS_MAIN(TestCipher)
#include "test_cipher.moc"
