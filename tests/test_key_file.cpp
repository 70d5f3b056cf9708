// The key file: the libsodium primitives it is built on against published vectors, slots that open with their secret
// and no other, and the refusal of changed, cut or costly files, with the file's name.
#include "cipher/KeyFile.h"
#include "cipher/SecretBytes.h"
#include "cipher/StoreKey.h"
#include "env/KError.h"

#include <QRegularExpression>
#include <QTest>
#include <QtEndian>

#include <sodium.h>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using SlotKind = KeyFile::SlotKind;

namespace {

// The name handed to parse. Each refusal checked here must contain it in its message.
const QString kFileName = u"db/Kestrin.key"_s;
const QString kPassword = u"correct horse battery staple"_s;
const QString kRecoveryCode = u"ABCDE-FGHJK-LMNPQ-RSTUV-WXYZ2"_s;

// Where the fields lie in a file: header, then slots, then the code.
constexpr qsizetype kHeadBytes = 26;
// The slot's fields at these offsets: kind at 0, passes at 1 and memory at 5 (4 bytes each), salt
// 9 to 24, nonce 25 to 48, then the wrapped key from 49 to the slot's end at 97. With two slots,
// the password slot starts at 26, the recovery slot at 123 and the code at 220, so the file is 252
// bytes.
constexpr qsizetype kSlotBytes = 97;
constexpr qsizetype kPassesAt = 1;
// Memory is stored in KiB: parseRefuses writes it with littleEndian32(memoryKiB), and MaxKdfMemory
// >> 10 converts its bytes.
constexpr qsizetype kMemoryAt = 5;
constexpr qsizetype kSaltAt = 9;
constexpr qsizetype kNonceAt = 25;
constexpr qsizetype kWrappedAt = 49;
// The trailing code covers the whole file, so a part changed outside the slot that opens is still
// caught.
constexpr qsizetype kCodeBytes = 32;

// The five ways an unlock attempt can end, as outcomeOf sorts them. A refusal from parse or from
// unlock falls under Unnamed when its message lacks kFileName.
enum class Outcome {
    Refused,      // by parse
    NothingOpens, // unlock gives nullptr
    CodeFails,    // unlock throws
    Opens,
    Unnamed, // a refusal that does not name the file
};

// libsodium takes byte pointers as unsigned char; this is a view of the array's own data, with no
// copy.
const unsigned char *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

// Four bytes, lowest first: 8 gives 08 00 00 00, the byte order in which the file stores passes
// and memory.
QByteArray littleEndian32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// The message of the KError that what throws; empty when it throws none.
QString refusal(const std::function<void()> &what)
{
    // Only KError is caught: any other exception leaves this function and fails the test that
    // called it.
    try {
        what();
    } catch (const KError &error) {
        return error.message();
    }
    return {};
}

// What unlocking bytes with secret comes to.
Outcome outcomeOf(const QByteArray &bytes, const QString &secret)
{
    // Declared outside the try so the unlock step below can use what parse returned.
    KeyFile file;
    try {
        file = KeyFile::parse(bytes, kFileName);
    } catch (const KError &error) {
        return error.message().contains(kFileName) ? Outcome::Refused : Outcome::Unnamed;
    }
    try {
        // unlock gives a null pointer when no slot opens with the secret, and throws when a slot
        // opens but the file's code does not match.
        return file.unlock(secret) ? Outcome::Opens : Outcome::NothingOpens;
    } catch (const KError &error) {
        return error.message().contains(kFileName) ? Outcome::CodeFails : Outcome::Unnamed;
    }
}

} // namespace

// Needed so Outcome can be a QTest data column and compared with QCOMPARE.
Q_DECLARE_METATYPE(Outcome)

class TestKeyFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void argon2idVectors_data();
    void argon2idVectors();
    void xchacha20Poly1305Vector();
    void blake2bVectors_data();
    void blake2bVectors();
    void kdfVectors_data();
    void kdfVectors();

    void secretBytes();
    void createParseUnlock();
    void secretForms_data();
    void secretForms();
    void recoveryCodes_data();
    void recoveryCodes();
    void newRecoveryCodes();
    void changedFile_data();
    void changedFile();
    void noChangedByteGivesAKey();
    void parseRefuses_data();
    void parseRefuses();
    void parseTakesTheHighestCostWithoutDeriving();
    void setSlotReplacesThePassword();
    void removeSlot();
    void defaultCost();

private:
    // One store key made in initTestCase: every file here wraps it, and each unlock is compared
    // with it.
    std::shared_ptr<StoreKey> m_key;
    // A file with a password slot, then a recovery slot, both of test cost.
    QByteArray m_twoSlots;
};

// Builds m_twoSlots with the password slot first and the recovery slot after it, the order that
// the offsets in changedFile_data rely on.
void TestKeyFile::initTestCase()
{
    m_key = StoreKey::create();
    KeyFile file = KeyFile::create(*m_key, kPassword, TestKdfCost);
    file.setSlot(SlotKind::RecoveryCode, kRecoveryCode, *m_key, TestKdfCost);
    m_twoSlots = file.toBytes(*m_key);
}

void TestKeyFile::argon2idVectors_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<quint32>("passes");
    QTest::addColumn<quint64>("memoryBytes");
    QTest::addColumn<QByteArray>("hash");

    // libsodium's test/default/pwhash_argon2id.c, tv() cases 5 and 7, with their outputs in pwhash_argon2id.exp (the
    // salt is the first 16 bytes of the listed one: all that the test reads).
    QTest::newRow("tv 5") << QByteArray::fromHex("4a857e2ee8aa9b6056f2424e84d24a72473378906ee04a46cb05311502d5250b82"
                                                 "ad86b83c8f20a23dbb74f6da60b0b6ecffd67134d45946ac8ebfb3064294bc097d"
                                                 "43ced68642bfb8bbbdd0f50b30118f5e")
                          << QByteArray::fromHex("39d82eef32010b8b79cc5ba88ed539fb") << quint32(3) << quint64(1432947)
                          << QByteArray::fromHex(
                                 "08d8cd330c57e1b4643241d05bb468ba4ee4e932cd0858816be9ef15360b27bbd06a87130ee92222be"
                                 "267a29b81f5ae8fe8613324cfc4832dc49387fd0602f1c57b4d0f3855db94fb7e12eb05f9a484aed4a"
                                 "4307abf586cd3d55c809bc081541e00b682772fb2066504ff935b8ebc551a2083882f874bc0fae68e5"
                                 "6848ae34c91097c3bf0cca8e75c0797eef3efde3f75e005815018db3cf7c109a812264c4de69dcb223"
                                 "22dbbcfa447f5b00ecd1b04a7be1569c8e556adb7bba48adf81d");
    QTest::newRow("tv 7") << QByteArray::fromHex("b540beb016a5366524d4605156493f9874514a5aa58818cd0c6dfffaa9e90205f1"
                                                 "7b")
                          << QByteArray::fromHex("44071f6d181561670bda728d43fb79b4") << quint32(1) << quint64(1631659)
                          << QByteArray::fromHex(
                                 "7fb72409b0987f8190c3729710e98c3f80c5a8727d425fdcde7f3644d467fe973f5b5fee683bd3fce8"
                                 "12cb9ae5e9921a2d06c2f1905e4e839692f2b934b682f11a2fe2b90482ea5dd234863516dba6f52dc0"
                                 "702d324ec77d860c2e181f84472bd7104fedce071ffa93c5309494ad51623d214447a7b2b1462dc7d5"
                                 "d55a1f6fd5b54ce024118d86f0c6489d16545aaa87b6689dad9f2fb47fda9894f8e12b87d978b483cc"
                                 "d4cc5fd9595cdc7a818452f915ce2f7df95ec12b1c72e3788d473441d884f9748eb14703c21b45d82f"
                                 "d667b85f5b2d98c13303b3fe76285531a826b6fc0fe8e3dddecf");
}

void TestKeyFile::argon2idVectors()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, salt);
    QFETCH(quint32, passes);
    QFETCH(quint64, memoryBytes);
    QFETCH(QByteArray, hash);
    // libsodium is started before the first primitive is called.
    startSodium();
    QByteArray out(hash.size(), Qt::Uninitialized);
    // crypto_pwhash returns 0 on success; its output length is the length of the expected hash,
    // and memory is given in bytes.
    QCOMPARE(crypto_pwhash(reinterpret_cast<unsigned char *>(out.data()), std::size_t(out.size()), password.constData(),
                           std::size_t(password.size()), bytesOf(salt), passes, std::size_t(memoryBytes),
                           crypto_pwhash_ALG_ARGON2ID13),
             0);
    // Comparing hex strings makes a mismatch print in a readable form.
    QCOMPARE(out.toHex(), hash.toHex());
}

// draft-irtf-cfrg-xchacha-03, A.3.1: the AEAD that wraps the store key in each slot.
void TestKeyFile::xchacha20Poly1305Vector()
{
    const QByteArray plain = QByteArray::fromHex("4c616469657320616e642047656e746c656d656e206f662074686520636c6173"
                                                 "73206f66202739393a204966204920636f756c64206f6666657220796f75206f"
                                                 "6e6c79206f6e652074697020666f7220746865206675747572652c2073756e73"
                                                 "637265656e20776f756c642062652069742e");
    const QByteArray data = QByteArray::fromHex("50515253c0c1c2c3c4c5c6c7");
    const QByteArray key = QByteArray::fromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const QByteArray nonce = QByteArray::fromHex("404142434445464748494a4b4c4d4e4f5051525354555657");
    const QByteArray sealed = QByteArray::fromHex("bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
                                                  "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
                                                  "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
                                                  "21f9664c97637da9768812f615c68b13b52e"
                                                  "c0875924c1c7987947deafd8780acf49");
    startSodium();

    // The ciphertext is the plaintext length plus crypto_aead_xchacha20poly1305_ietf_ABYTES for
    // the tag appended at its end; the length output and nsec are not used.
    QByteArray out(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, Qt::Uninitialized);
    crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char *>(out.data()), nullptr, bytesOf(plain),
                                               std::size_t(plain.size()), bytesOf(data), std::size_t(data.size()),
                                               nullptr, bytesOf(nonce), bytesOf(key));
    QCOMPARE(out.toHex(), sealed.toHex());

    // Opens stored with the vector's key and nonce; decrypt returns 0 when the tag checks and -1
    // otherwise.
    const auto open = [&](const QByteArray &stored, const QByteArray &associated, QByteArray &opened) {
        opened.resize(stored.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES);
        return crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char *>(opened.data()), nullptr,
                                                          nullptr, bytesOf(stored), std::size_t(stored.size()),
                                                          bytesOf(associated), std::size_t(associated.size()),
                                                          bytesOf(nonce), bytesOf(key));
    };
    QByteArray opened;
    QCOMPARE(open(sealed, data, opened), 0);
    QCOMPARE(opened, plain);
    QByteArray changed = sealed;
    // Flipping the top bit of the first ciphertext byte must make the tag check fail.
    changed[0] = char(changed[0] ^ 0x80);
    QCOMPARE(open(changed, data, opened), -1);
    // Cutting the associated data by one byte must fail too: the tag covers the associated data as
    // well as the ciphertext.
    QCOMPARE(open(sealed, data.first(11), opened), -1);
}

void TestKeyFile::blake2bVectors_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("hash");

    // The BLAKE2 reference package's keyed known answers (blake2b-kat.txt): the key is the bytes 00..3f, the input
    // the first n of 00, 01, 02...
    const QByteArray katKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
                                                  "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f");
    // The keyed rows use the same 64-byte key; the last row has an empty key, which blake2bVectors
    // passes as nullptr for unkeyed hashing.
    QTest::newRow("keyed, empty") << katKey << QByteArray()
                                  << QByteArray::fromHex(
                                         "10ebb67700b1868efb4417987acf4690ae9d972fb7a590c2f02871799aaa4786"
                                         "b5e996e8f0f4eb981fc214b005f42d2ff4233499391653df7aefcbc13fc51568");
    QTest::newRow("keyed, 1 byte") << katKey << QByteArray::fromHex("00")
                                   << QByteArray::fromHex(
                                          "961f6dd1e4dd30f63901690c512e78e4b45e4742ed197c3c5e45c549fd25f2e4"
                                          "187b0bc9fe30492b16b0d0bc4ef9b0f34c7003fac09a5ef1532e69430234cebd");
    QTest::newRow("keyed, 3 bytes") << katKey << QByteArray::fromHex("000102")
                                    << QByteArray::fromHex(
                                           "33d0825dddf7ada99b0e7e307104ad07ca9cfd9692214f1561356315e784f3e5"
                                           "a17e364ae9dbb14cb2036df932b77f4b292761365fb328de7afdc6d8998f5fc1");
    QTest::newRow("keyed, 64 bytes") << katKey << katKey
                                     << QByteArray::fromHex(
                                            "65676d800617972fbd87e4b9514e1c67402b7a331096d3bfac22f1abb95374ab"
                                            "c942f16e9ab0ead33b87c91968a6e509e119ff07787b3ef483e1dcdccf6e3022");
    // RFC 7693, appendix A.
    QTest::newRow("RFC 7693 abc") << QByteArray() << "abc"_ba
                                  << QByteArray::fromHex(
                                         "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
                                         "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

// The keyed BLAKE2b that ends a key file.
void TestKeyFile::blake2bVectors()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, hash);
    startSodium();
    QByteArray out(hash.size(), Qt::Uninitialized);
    // An empty key becomes nullptr with length 0, which crypto_generichash treats as unkeyed.
    QCOMPARE(crypto_generichash(reinterpret_cast<unsigned char *>(out.data()), std::size_t(out.size()), bytesOf(input),
                                std::size_t(input.size()), key.isEmpty() ? nullptr : bytesOf(key),
                                std::size_t(key.size())),
             0);
    QCOMPARE(out.toHex(), hash.toHex());
}

void TestKeyFile::kdfVectors_data()
{
    QTest::addColumn<quint64>("subkeyId");
    QTest::addColumn<QByteArray>("subkey");

    // libsodium's test/default/kdf.c with its outputs in kdf.exp: master key 00..1f, context "KDF test".
    QTest::newRow("id 0, 64 bytes") << quint64(0)
                                    << QByteArray::fromHex(
                                           "a0c724404728c8bb95e5433eb6a9716171144d61efb23e74b873fcbeda51d807"
                                           "1b5d70aae12066dfc94ce943f145aa176c055040c3dd73b0a15e36254d450614");
    QTest::newRow("id 1, 64 bytes") << quint64(1)
                                    << QByteArray::fromHex(
                                           "02507f144fa9bf19010bf7c70b235b4c2663cc00e074f929602a5e2c10a78075"
                                           "7d2a3993d06debc378a90efdac196dd841817b977d67b786804f6d3cd585bab5");
    QTest::newRow("id 32, 32 bytes") << quint64(
        32) << QByteArray::fromHex("154b291f11196737f8b7f491e4ca11764e0227d34f94295408a869f007aa8618");
}

// The subkey derivation that keys the file's code.
void TestKeyFile::kdfVectors()
{
    QFETCH(quint64, subkeyId);
    QFETCH(QByteArray, subkey);
    startSodium();
    // The master key is crypto_kdf_KEYBYTES long and filled with 00, 01, 02 and so on by the loop.
    QByteArray master(crypto_kdf_KEYBYTES, Qt::Uninitialized);
    for (int i = 0; i < master.size(); ++i)
        master[i] = char(i);
    QByteArray out(subkey.size(), Qt::Uninitialized);
    // The context "KDF test" is 8 characters long, the crypto_kdf_CONTEXTBYTES that the call
    // reads.
    QCOMPARE(crypto_kdf_derive_from_key(reinterpret_cast<unsigned char *>(out.data()), std::size_t(out.size()),
                                        subkeyId, "KDF test", bytesOf(master)),
             0);
    QCOMPARE(out.toHex(), subkey.toHex());
}

void TestKeyFile::secretBytes()
{
    const QString text = u"pässwörd €"_s;
    // The text has characters beyond ASCII, so its UTF-8 form is longer than its QString length.
    SecretBytes bytes = SecretBytes::utf8Of(text);
    QCOMPARE(bytes.view().toByteArray(), text.toUtf8());

    SecretBytes moved = std::move(bytes);
    // After a move the source must be empty, not a second holder of the same secret.
    QVERIFY(bytes.isEmpty());
    QCOMPARE(moved.view().toByteArray(), text.toUtf8());
    // Two random 32-byte values matching would show the generator is not random; by chance it
    // happens with a probability of 2^-256.
    QVERIFY(SecretBytes::random(32).view() != SecretBytes::random(32).view());
}

void TestKeyFile::createParseUnlock()
{
    // Round trip through bytes: create, toBytes, parse, so every check below reads what was
    // written.
    const KeyFile file = KeyFile::parse(KeyFile::create(*m_key, kPassword, TestKdfCost).toBytes(*m_key), kFileName);
    QCOMPARE(file.keyId(), m_key->id);
    QVERIFY(file.hasSlot(SlotKind::Password));
    QVERIFY(!file.hasSlot(SlotKind::RecoveryCode));
    QCOMPARE(file.cost(SlotKind::Password), TestKdfCost);

    const std::shared_ptr<StoreKey> key = file.unlock(kPassword);
    QVERIFY(key);
    QCOMPARE(key->id, m_key->id);
    QCOMPARE(key->key.view().toByteArray(), m_key->key.view().toByteArray());
    // A wrong password or an empty string gives a null pointer, not an exception.
    QVERIFY(!file.unlock(u"correct horse battery stapler"_s));
    QVERIFY(!file.unlock(QString()));
}

void TestKeyFile::secretForms_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("opens");

    QTest::newRow("as typed") << u"Tr0ub4dor&3"_s << u"Tr0ub4dor&3"_s << true;
    QTest::newRow("blanks and a line break around") << u"Tr0ub4dor&3"_s << u"  Tr0ub4dor&3\r\n"_s << true;
    // \x01 and the escape character \x1b around the password are dropped, like the blanks.
    QTest::newRow("control characters around") << u"Tr0ub4dor&3"_s << u"\x01Tr0ub4dor&3\x1b"_s << true;
    // A no-break space before and a tab after are dropped too, while the letters beyond ASCII
    // inside are kept.
    QTest::newRow("beyond ASCII") << u"pässwörd €"_s << u"\u00a0pässwörd €\t"_s << true;
    // A blank inside is kept, so "pass word" and "password" are different secrets.
    QTest::newRow("a blank inside counts") << u"pass word"_s << u"password"_s << false;
    QTest::newRow("case counts") << u"Secret"_s << u"secret"_s << false;
    QTest::newRow("recovery code as shown") << kPassword << kRecoveryCode << true;
    // In the rows for recovery codes, the password kPassword does not match what is typed, so only
    // the recovery slot can open.
    QTest::newRow("recovery code in lower case, no dashes") << kPassword << u"abcdefghjklmnpqrstuvwxyz2"_s << true;
    QTest::newRow("recovery code with blanks") << kPassword << u" abcde fghjk\tlmnpq rstuv wxyz2 "_s << true;
    QTest::newRow("recovery code with a symbol changed") << kPassword << u"ABCDE-FGHJK-LMNPQ-RSTUV-WXYZ3"_s << false;
}

// A password is taken as typed but for what lies around it; a recovery code in any of the forms a user may type.
void TestKeyFile::secretForms()
{
    QFETCH(QString, password);
    QFETCH(QString, typed);
    QFETCH(bool, opens);
    // Each row builds a file with both slots, so a typed recovery code has a slot to open.
    KeyFile file = KeyFile::create(*m_key, password, TestKdfCost);
    file.setSlot(SlotKind::RecoveryCode, kRecoveryCode, *m_key, TestKdfCost);
    const std::shared_ptr<StoreKey> key = file.unlock(typed);
    QCOMPARE(bool(key), opens);
    if (key)
        QCOMPARE(key->key.view().toByteArray(), m_key->key.view().toByteArray());
}

void TestKeyFile::recoveryCodes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isCode");

    QTest::newRow("as shown") << kRecoveryCode << true;
    QTest::newRow("lower case") << kRecoveryCode.toLower() << true;
    QTest::newRow("no dashes") << u"ABCDEFGHJKLMNPQRSTUVWXYZ2"_s << true;
    QTest::newRow("blanks and tabs") << u"ABCDE FGHJK\tLMNPQ RSTUV WXYZ2"_s << true;
    QTest::newRow("24 symbols") << u"ABCDE-FGHJK-LMNPQ-RSTUV-WXYZ"_s << false;
    QTest::newRow("26 symbols") << u"ABCDE-FGHJK-LMNPQ-RSTUV-WXYZ23"_s << false;
    QTest::newRow("letter O") << u"ABCDE-FGHJK-LMNOQ-RSTUV-WXYZ2"_s << false;
    QTest::newRow("letter I") << u"ABCDE-FGHIK-LMNPQ-RSTUV-WXYZ2"_s << false;
    QTest::newRow("digit 0") << u"ABCDE-FGHJK-LMNPQ-RSTUV-WXYZ0"_s << false;
    QTest::newRow("digit 1") << u"ABCDE-FGHJK-LMNPQ-RSTUV-WXYZ1"_s << false;
    QTest::newRow("other separator") << u"ABCDE_FGHJK_LMNPQ_RSTUV_WXYZ2"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void TestKeyFile::recoveryCodes()
{
    QFETCH(QString, text);
    QFETCH(bool, isCode);
    QCOMPARE(isRecoveryCode(text), isCode);
}

void TestKeyFile::newRecoveryCodes()
{
    static const QRegularExpression shown(u"^([A-HJ-NP-Z2-9]{5}-){4}[A-HJ-NP-Z2-9]{5}$"_s);
    const QString first = newRecoveryCode();
    const QString second = newRecoveryCode();
    QVERIFY2(shown.match(first).hasMatch(), qPrintable(first));
    QVERIFY2(shown.match(second).hasMatch(), qPrintable(second));
    QVERIFY(isRecoveryCode(first));
    // Two fresh codes that matched would show the codes are not random.
    QVERIFY(first != second);
}

void TestKeyFile::changedFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Outcome>("outcome");

    // With two slots: password = 26, recovery = 123, code = 252 - 32 = 220.
    const qsizetype password = kHeadBytes;
    const qsizetype recovery = kHeadBytes + kSlotBytes;
    const qsizetype code = m_twoSlots.size() - kCodeBytes;
    // A copy of m_twoSlots with one byte XORed by mask: changed(0, 1) flips the lowest bit of the
    // first byte.
    const auto changed = [this](qsizetype at, char mask) {
        QByteArray bytes = m_twoSlots;
        bytes[at] = char(bytes[at] ^ mask);
        return bytes;
    };

    // Unlocked with the password throughout. The layout is checked first: nothing is derived for a file refused.
    QTest::newRow("magic") << changed(0, 1) << Outcome::Refused;
    QTest::newRow("version") << changed(8, 1) << Outcome::Refused;
    QTest::newRow("slot count") << changed(9, 1) << Outcome::Refused;
    QTest::newRow("password slot's kind") << changed(password, 3) << Outcome::Refused;
    // Every slot binds the key id and its own kind, cost and salt as associated data, and its nonce and wrapped key
    // are what the AEAD checks: a change there leaves a slot that opens with nothing.
    QTest::newRow("key id") << changed(10, 1) << Outcome::NothingOpens;
    // Mask 2, not 1: the test cost has 1 pass, the libsodium least, and 1 XOR 1 = 0 would be
    // refused by parse ("no pass"). 1 XOR 2 = 3 is a valid cost, so the change reaches the AEAD.
    QTest::newRow("password slot's passes") << changed(password + kPassesAt, 2) << Outcome::NothingOpens;
    QTest::newRow("password slot's memory") << changed(password + kMemoryAt, 2) << Outcome::NothingOpens;
    QTest::newRow("password slot's salt") << changed(password + kSaltAt, 1) << Outcome::NothingOpens;
    QTest::newRow("password slot's nonce") << changed(password + kNonceAt, 1) << Outcome::NothingOpens;
    QTest::newRow("password slot's wrapped key") << changed(password + kWrappedAt, 1) << Outcome::NothingOpens;
    // recovery - 1 is the last byte of the password slot, which the AEAD tag ends.
    QTest::newRow("password slot's tag") << changed(recovery - 1, 0x80) << Outcome::NothingOpens;
    // The password slot opens, and the code over the whole file then tells that another part was changed.
    QTest::newRow("recovery slot's salt") << changed(recovery + kSaltAt, 1) << Outcome::CodeFails;
    QTest::newRow("recovery slot's wrapped key") << changed(recovery + kWrappedAt, 1) << Outcome::CodeFails;
    QTest::newRow("code's first byte") << changed(code, 1) << Outcome::CodeFails;
    QTest::newRow("code's last byte") << changed(m_twoSlots.size() - 1, 1) << Outcome::CodeFails;
    // Header, password slot and the old code, with the slot count at byte 9 set to 1. The layout
    // parses, but the code was made over both slots; toBytes with the key would have made a new
    // one.
    QByteArray withoutRecovery = m_twoSlots.first(recovery) + m_twoSlots.last(kCodeBytes);
    withoutRecovery[9] = 1;
    QTest::newRow("recovery slot removed without the key") << withoutRecovery << Outcome::CodeFails;
    // Recovery slot first, then password slot: each still opens alone, but the code covers the
    // order.
    QByteArray swapped = m_twoSlots.first(password) + m_twoSlots.sliced(recovery, kSlotBytes)
                         + m_twoSlots.sliced(password, kSlotBytes) + m_twoSlots.last(kCodeBytes);
    QTest::newRow("slots swapped") << swapped << Outcome::CodeFails;
}

void TestKeyFile::changedFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Outcome, outcome);
    QCOMPARE(outcomeOf(bytes, kPassword), outcome);
}

// Whatever byte changes, the file never gives a key: it is refused, or nothing opens, or the code fails.
void TestKeyFile::noChangedByteGivesAKey()
{
    // Flips the lowest bit of each of the 252 bytes in turn and tries both secrets, so a change
    // that disables one slot cannot hide behind the other.
    for (qsizetype at = 0; at < m_twoSlots.size(); ++at) {
        QByteArray bytes = m_twoSlots;
        bytes[at] = char(bytes[at] ^ 0x01);
        for (const QString &secret : {kPassword, kRecoveryCode}) {
            const Outcome outcome = outcomeOf(bytes, secret);
            // Unnamed fails as well: every refusal must name the file.
            QVERIFY2(outcome != Outcome::Opens && outcome != Outcome::Unnamed,
                     qPrintable(u"byte %1, outcome %2"_s.arg(at).arg(int(outcome))));
        }
    }
}

void TestKeyFile::parseRefuses_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const qsizetype recovery = kHeadBytes + kSlotBytes;
    // Overwrites field.size() bytes at the offset with field, so the length of the file stays the
    // same.
    const auto with = [this](qsizetype at, const QByteArray &field) {
        QByteArray bytes = m_twoSlots;
        bytes.replace(at, field.size(), field);
        return bytes;
    };
    // Writes passes and memory (in KiB) over the password slot's bytes 27 to 34.
    const auto cost = [&with](quint32 passes, quint32 memoryKiB) {
        return with(kHeadBytes + kPassesAt, littleEndian32(passes) + littleEndian32(memoryKiB));
    };

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("header only") << m_twoSlots.first(kHeadBytes);
    QTest::newRow("another format") << with(0, "KESTRPF1"_ba);
    QTest::newRow("version 2") << with(8, "\x02"_ba);
    QTest::newRow("no slot") << with(9, QByteArray(1, '\0'));
    // A count of 5 over the bytes of two slots, so the length no longer matches.
    QTest::newRow("five slots") << with(9, "\x05"_ba);
    QTest::newRow("a byte more") << m_twoSlots + "\0"_ba;
    QTest::newRow("a byte less") << m_twoSlots.chopped(1);
    // Writes 1 into the recovery slot's kind, so the file holds two password slots.
    QTest::newRow("two password slots") << with(recovery, "\x01"_ba);
    QTest::newRow("unknown kind") << with(recovery, "\x03"_ba);
    // A derivation at such a cost would take hours or more memory than there is: parse refuses before any.
    QTest::newRow("no pass") << cost(0, 8);
    QTest::newRow("passes above the bound") << cost(MaxKdfPasses + 1, 8);
    // 4 KiB is below libsodium's least of 8192 bytes.
    QTest::newRow("memory below libsodium's least") << cost(1, 4);
    // One KiB above the bound: MaxKdfMemory >> 10 turns its bytes into KiB.
    QTest::newRow("memory above the bound") << cost(1, quint32(MaxKdfMemory >> 10) + 1);
    // 0xffffffff KiB is about 2^42 bytes, 4 TiB; the passes stay at the highest allowed, so only
    // the memory is wrong.
    QTest::newRow("4 TiB of memory") << cost(MaxKdfPasses, 0xffffffffU);
}

void TestKeyFile::parseRefuses()
{
    QFETCH(QByteArray, bytes);
    try {
        KeyFile::parse(bytes, kFileName);
        QFAIL("parse took the file");
    } catch (const KError &error) {
        QVERIFY2(error.message().contains(kFileName), qPrintable(error.message()));
        QVERIFY(error.isSystemError());
    }
}

// The highest cost allowed would take many seconds to derive: parse takes it at once, since it derives nothing.
void TestKeyFile::parseTakesTheHighestCostWithoutDeriving()
{
    QByteArray bytes = m_twoSlots;
    // Writes the highest passes and memory over the password slot's cost. The test stays fast only
    // because parse derives nothing.
    bytes.replace(kHeadBytes + kPassesAt, 8, littleEndian32(MaxKdfPasses) + littleEndian32(MaxKdfMemory >> 10));
    const KeyFile file = KeyFile::parse(bytes, kFileName);
    // cost() gives memory in bytes, so the stored KiB times 1024 must give MaxKdfMemory back; the
    // recovery slot's cost is unchanged.
    QCOMPARE(file.cost(SlotKind::Password), (KdfCost{MaxKdfPasses, MaxKdfMemory}));
    QCOMPARE(file.cost(SlotKind::RecoveryCode), TestKdfCost);
}

void TestKeyFile::setSlotReplacesThePassword()
{
    KeyFile file = KeyFile::parse(m_twoSlots, kFileName);
    // 2 passes and 16 << 10 = 16384 bytes of memory, both above the test cost.
    const KdfCost dearer{2, quint64(16) << 10};
    file.setSlot(SlotKind::Password, u"a new password"_s, *m_key, dearer);

    // Written and parsed again, so the new slot is checked as stored, with the recovery slot kept
    // unchanged.
    const KeyFile reread = KeyFile::parse(file.toBytes(*m_key), kFileName);
    QCOMPARE(reread.cost(SlotKind::Password), dearer);
    QVERIFY(!reread.unlock(kPassword));
    QVERIFY(reread.unlock(u"a new password"_s));
    QVERIFY(reread.unlock(kRecoveryCode));

    // Each call must throw a KError: text that is not a recovery code, a cost of 1000 bytes below
    // libsodium's 8192, and a store key other than the file's.
    QVERIFY(!refusal([&] { file.setSlot(SlotKind::RecoveryCode, u"not a code"_s, *m_key, TestKdfCost); }).isEmpty());
    QVERIFY(!refusal([&] { file.setSlot(SlotKind::Password, kPassword, *m_key, {1, 1000}); }).isEmpty());
    QVERIFY(!refusal([&] { file.setSlot(SlotKind::Password, kPassword, *StoreKey::create(), TestKdfCost); }).isEmpty());
}

void TestKeyFile::removeSlot()
{
    KeyFile file = KeyFile::parse(m_twoSlots, kFileName);
    file.removeSlot(SlotKind::RecoveryCode);
    // Removing a slot that is already gone does not throw; if it did, the test would stop here.
    file.removeSlot(SlotKind::RecoveryCode);

    KeyFile reread = KeyFile::parse(file.toBytes(*m_key), kFileName);
    QVERIFY(!reread.hasSlot(SlotKind::RecoveryCode));
    QVERIFY(!reread.unlock(kRecoveryCode));
    QVERIFY(reread.unlock(kPassword));
    // The password slot is the only one left, so removing it is refused with a message that
    // contains "last slot", and the slot stays.
    QVERIFY(refusal([&] { reread.removeSlot(SlotKind::Password); }).contains(u"last slot"_s));
    QVERIFY(reread.hasSlot(SlotKind::Password));

    // With the recovery slot alone, the password opens nothing and the code still does.
    reread.setSlot(SlotKind::RecoveryCode, kRecoveryCode, *m_key, TestKdfCost);
    // Allowed now, since the recovery slot was added back first.
    reread.removeSlot(SlotKind::Password);
    const KeyFile recoveryOnly = KeyFile::parse(reread.toBytes(*m_key), kFileName);
    QVERIFY(!recoveryOnly.unlock(kPassword));
    QVERIFY(recoveryOnly.unlock(kRecoveryCode));
}

void TestKeyFile::defaultCost()
{
    // The default cost has at least 3 passes and 64 << 20 = 67108864 bytes (64 MiB), within the
    // bounds that parse accepts.
    QVERIFY(DefaultKdfCost.passes >= 3);
    QVERIFY(DefaultKdfCost.memoryBytes >= quint64(64) << 20);
    QVERIFY(DefaultKdfCost.passes <= MaxKdfPasses && DefaultKdfCost.memoryBytes <= MaxKdfMemory);
    // The test cost equals libsodium's argon2id least, which keeps each derivation in these tests
    // short.
    QCOMPARE(TestKdfCost.passes, quint32(crypto_pwhash_argon2id_opslimit_min()));
    QCOMPARE(TestKdfCost.memoryBytes, quint64(crypto_pwhash_argon2id_memlimit_min()));
}

QTEST_GUILESS_MAIN(TestKeyFile)
#include "test_key_file.moc"
