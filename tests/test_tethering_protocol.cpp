/*
 * Tests for the tethering sync protocol, using QtTest: discovery datagram encoding and rejection,
 * hello messages, stream framing, resource descriptions and offers, PBKDF2 session keys, the TLS
 * configuration, and parsing of discovery host lists. Most checks are data-driven. Each `_data`
 * slot builds named rows, and the slot of the same name fetches one row per run. The helpers in
 * the anonymous namespace build a valid sample manager and datagram, and also build a request
 * datagram by hand with `WireWriter`, so that text bytes the encoder would never emit can reach
 * the decoder.
 */
#include "sync/tethering/DiscoveryTargets.h"
#include "sync/tethering/FrameReader.h"
#include "sync/tethering/SessionKey.h"
#include "sync/tethering/TetheringProtocol.h"
#include "sync/tethering/WireCodec.h"

#include <QDateTime>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QTest>

#include <openssl/evp.h>

using namespace Qt::StringLiterals;
using namespace SyncProtocol;

namespace {

// The display text mixes a two-byte and a four-byte UTF-8 character, so round trips exercise
// multi-byte and surrogate-pair handling. Identifiers are fresh on every call, so two managers
// never compare equal by id.
ManagerDescriptor sampleManager()
{
    return {QUuid::createUuid(),
            u"Phone of Ana \u00e7\U0001F600"_s,
            40001,
            41762,
            {{QUuid::createUuid(), u"Profile"_s, {u"LocalNextTab"_s, u"LocalPreviousTab"_s}}}};
}

QByteArray sampleDatagram()
{
    return encodeDiscovery({DiscoveryKind::Answer, 0x0123456789ABCDEFull, sampleManager()});
}

// The sample datagram with its manager text replaced by raw bytes (length prefix adjusted).
QByteArray datagramWithText(const QByteArray &text)
{
    // Fields are written in datagram order: magic (4 bytes), version, kind, nonce (8), manager id
    // (16), text length and text, two ports, then the profile count. The rejection rows below
    // patch bytes at offsets that follow from this layout.
    WireWriter out;
    out.bytes("KSYN");
    out.u8(Version);
    out.u8(quint8(DiscoveryKind::Request));
    out.u64(1);
    out.uuid(QUuid::createUuid());
    out.u16(quint16(text.size()));
    out.bytes(text);
    out.u16(40001);
    out.u16(41760);
    out.u8(0);
    return out.data();
}

} // namespace

class TestTetheringProtocol : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void discoveryRoundTrip();
    void discoveryRejects_data();
    void discoveryRejects();
    void ownTextIsClampedOnTheWire_data();
    void ownTextIsClampedOnTheWire();
    void helloRejectsTrailingBytes();
    void frameReader_data();
    void frameReader();
    void frameReaderJoinsSplitInput();
    void description_data();
    void description();
    void descriptionBytes_data();
    void descriptionBytes();
    void offerKeepsDescriptionBytes();
    void sessionKeyKnownAnswer_data();
    void sessionKeyKnownAnswer();
    void sessionKeyMatchesOpenSsl();
    void tlsConfigurationIsPskOverTls12();
    void targets_data();
    void targets();
};

void TestTetheringProtocol::discoveryRoundTrip()
{
    const ManagerDescriptor manager = sampleManager();
    const std::optional<DiscoveryMessage> decoded =
        decodeDiscovery(encodeDiscovery({DiscoveryKind::Request, 42, manager}));
    QVERIFY(decoded);
    QCOMPARE(decoded->kind, DiscoveryKind::Request);
    QCOMPARE(decoded->nonce, 42u);
    QCOMPARE(decoded->manager.id, manager.id);
    QCOMPARE(decoded->manager.text, manager.text);
    QCOMPARE(decoded->manager.sessionPort, manager.sessionPort);
    QCOMPARE(decoded->manager.discoveryPort, manager.discoveryPort);
    QCOMPARE(decoded->manager.profiles.size(), 1);
    QCOMPARE(decoded->manager.profiles.first().id, manager.profiles.first().id);
    QCOMPARE(decoded->manager.profiles.first().actions, manager.profiles.first().actions);
}

void TestTetheringProtocol::discoveryRejects_data()
{
    // Each row mutates one aspect of a valid datagram, so a rejection can be pinned on that single
    // change.
    QTest::addColumn<QByteArray>("datagram");
    const QByteArray good = sampleDatagram();
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("truncated by one") << good.chopped(1);
    QTest::newRow("trailing byte") << good + '\0';
    QByteArray magic = good;
    magic[0] = 'X';
    QTest::newRow("other magic") << magic;
    QByteArray version = good;
    // Offset 4 is the version byte, right after the four magic bytes; offset 5 is the kind byte.
    version[4] = char(Version + 1);
    QTest::newRow("other version") << version;
    QByteArray kind = good;
    kind[5] = 9;
    QTest::newRow("unknown kind") << kind;
    QByteArray nullId = good;
    // Offset 14 is 4 magic + 1 version + 1 kind + 8 nonce, so these 16 zero bytes overwrite
    // exactly the manager UUID.
    nullId.replace(14, 16, QByteArray(16, '\0'));
    QTest::newRow("null manager identifier") << nullId;
    // Appending a full `MaxDatagramSize` of padding pushes the total past the bound, whatever the
    // length of the valid part.
    QTest::newRow("oversized") << good + QByteArray(MaxDatagramSize, 'x');
    QTest::newRow("control character in text") << datagramWithText("bad\nname");
    QTest::newRow("malformed UTF-8") << datagramWithText("bad\xC3");
    QTest::newRow("overlong UTF-8") << datagramWithText("\xC0\xAF");
    QTest::newRow("encoded surrogate") << datagramWithText("\xED\xA0\x80");
    // The length prefix is written honestly here, so only the size bound itself can cause the
    // rejection.
    QTest::newRow("text above its bound") << datagramWithText(QByteArray(MaxTextBytes + 1, 'a'));
    WireWriter tooMany;
    // Chopping one byte removes the trailing profile count of zero; the new count then claims
    // `MaxProfiles + 1` entries, and no entries follow it.
    tooMany.bytes(datagramWithText("n").chopped(1));
    tooMany.u8(MaxProfiles + 1);
    QTest::newRow("too many profiles") << tooMany.data();
    QByteArray noPort = datagramWithText("n");
    // The last five bytes are two 16-bit ports and the one-byte count, so these two bytes are the
    // first port field, which the row name calls the session port.
    noPort[noPort.size() - 5] = 0;
    noPort[noPort.size() - 4] = 0;
    QTest::newRow("no session port") << noPort;
}

void TestTetheringProtocol::discoveryRejects()
{
    QFETCH(QByteArray, datagram);
    QVERIFY(decodeDiscovery(datagram) == std::nullopt);
}

void TestTetheringProtocol::ownTextIsClampedOnTheWire_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Both a tab and the C1 control U+0085 must turn into plain spaces rather than be dropped or
    // rejected.
    QTest::newRow("control characters become blanks") << u"a\tb\u0085c"_s << u"a b c"_s;
    // U+00E7 takes two UTF-8 bytes, so `MaxTextBytes / 2 + 1` copies overflow the bound. The
    // encoder must stop after the last whole character that fits instead of splitting one.
    QTest::newRow("cut at a whole character")
        << QString(MaxTextBytes / 2, u'\u00e7') + u'\u00e7' << QString(MaxTextBytes / 2, u'\u00e7');
    // Each emoji is four UTF-8 bytes and a UTF-16 surrogate pair. The overflow forces a cut among
    // the emoji, and no replacement character may show a half pair.
    QTest::newRow("surrogate pair kept whole") << u"x"_s + u"\U0001F600"_s.repeated(MaxTextBytes / 4 + 1) << u"x"_s;
}

void TestTetheringProtocol::ownTextIsClampedOnTheWire()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    ManagerDescriptor manager = sampleManager();
    manager.text = text;
    // Encoding this user-supplied text is the point: the encoder itself must clamp it, and the
    // decoder must then accept the result.
    const std::optional<DiscoveryMessage> decoded = decodeDiscovery(encodeDiscovery({DiscoveryKind::Bye, 0, manager}));
    QVERIFY(decoded);
    // `startsWith` plus the byte bound pins the result without requiring the exact cut position.
    QVERIFY(decoded->manager.text.toUtf8().size() <= MaxTextBytes);
    QVERIFY(decoded->manager.text.startsWith(expected));
    QVERIFY(!decoded->manager.text.contains(QChar(QChar::ReplacementCharacter)));
}

void TestTetheringProtocol::helloRejectsTrailingBytes()
{
    // A hello frame must match its encoded length exactly; one byte more or one byte less is
    // refused.
    const QByteArray hello = encodeHello(sampleManager());
    QVERIFY(decodeHello(hello));
    QVERIFY(!decodeHello(hello + 'x'));
    QVERIFY(!decodeHello(hello.chopped(1)));
    QByteArray otherVersion = hello;
    // Byte 0 of a hello is its version, unlike the discovery datagram, where the version follows
    // the magic.
    otherVersion[0] = char(Version + 1);
    QVERIFY(!decodeHello(otherVersion));
}

void TestTetheringProtocol::frameReader_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("frames");
    QTest::addColumn<bool>("malformed");
    const QByteArray unpair = encodeFrame(FrameType::Unpair, {});
    // The payload is one byte under `MaxFrameSize`, and the row expects it to be accepted as a
    // single frame.
    const QByteArray largest = encodeFrame(FrameType::ResourceData, QByteArray(MaxFrameSize - 1, 'd'));
    QTest::newRow("two frames") << unpair + unpair << 2 << false;
    QTest::newRow("largest frame") << largest << 1 << false;
    // A prefix yields no frame and no error: the reader must wait for more input rather than fail.
    QTest::newRow("half a frame") << largest.left(1000) << 0 << false;
    QTest::newRow("zero length") << QByteArray::fromHex("00000000") << 0 << true;
    QTest::newRow("length above the bound") << QByteArray::fromHex("0001004101") << 0 << true;
    QTest::newRow("huge length, nothing else") << QByteArray::fromHex("ffffffff") << 0 << true;
    QTest::newRow("unknown type after a good frame") << unpair + QByteArray::fromHex("0000000199") << 1 << true;
}

void TestTetheringProtocol::frameReader()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, frames);
    QFETCH(bool, malformed);
    FrameReader reader;
    reader.feed(stream);
    FrameType type{};
    QByteArray payload;
    int count = 0;
    FrameReader::Status status;
    // The loop stops on the first non-Frame status, so `status` records why reading ended.
    while ((status = reader.next(type, payload)) == FrameReader::Status::Frame)
        ++count;
    QCOMPARE(count, frames);
    QCOMPARE(status == FrameReader::Status::Malformed, malformed);
    // Malformed is for good: later bytes cannot resynchronise the stream.
    if (malformed) {
        reader.feed(encodeFrame(FrameType::Unpair, {}));
        QCOMPARE(reader.next(type, payload), FrameReader::Status::Malformed);
    }
}

void TestTetheringProtocol::frameReaderJoinsSplitInput()
{
    // The 5000-byte body is fed in 7-byte slices, so lengths, types and payloads all straddle
    // `feed` calls; the final slice may be shorter because `mid` clips at the end.
    const QByteArray body = QByteArray("0123456789").repeated(500);
    const QByteArray stream = encodeFrame(FrameType::ResourceData, body) + encodeFrame(FrameType::Unpair, {});
    FrameReader reader;
    QList<QPair<FrameType, QByteArray>> frames;
    for (qsizetype i = 0; i < stream.size(); i += 7) {
        reader.feed(stream.mid(i, 7));
        FrameType type{};
        QByteArray payload;
        // Draining after every feed checks that a partial frame reports no frame yet and is
        // completed by later input.
        while (reader.next(type, payload) == FrameReader::Status::Frame)
            frames.append({type, payload});
    }
    QCOMPARE(frames.size(), 2);
    QCOMPARE(frames.at(0).first, FrameType::ResourceData);
    QCOMPARE(frames.at(0).second, body);
    QCOMPARE(frames.at(1).first, FrameType::Unpair);
}

void TestTetheringProtocol::description_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("acceptable");
    // The leading blank is kept: surrounding spaces are not control characters, and the row
    // expects the text back unchanged.
    QTest::newRow("exchange name") << u" 6F9619FF-8B86-D011-B42D-00C04FC964FF"_s << true;
    QTest::newRow("path is passed on as-is") << u"../x"_s << true;
    QTest::newRow("empty") << QString() << true;
    // Each U+00E7 is one UTF-16 unit but two UTF-8 bytes, so the bound is on string length while
    // the byte path must accept twice as many bytes.
    QTest::newRow("at the bound") << QString(MaxDescriptionLength, u'\u00e7') << true;
    QTest::newRow("above the bound") << QString(MaxDescriptionLength + 1, u'a') << false;
    QTest::newRow("line feed") << u"a\nb"_s << false;
    QTest::newRow("NUL") << QString::fromUtf16(u"a\0b", 3) << false;
    QTest::newRow("DEL") << u"a\x7f"_s << false;
    QTest::newRow("C1 control") << u"a\u0085"_s << false;
}

void TestTetheringProtocol::description()
{
    QFETCH(QString, description);
    QFETCH(bool, acceptable);
    QCOMPARE(isAcceptableDescription(description), acceptable);
    // The string check and the UTF-8 byte check must agree on every row, and accepted bytes must
    // decode back to the same text.
    const std::optional<QString> decoded = acceptableDescription(description.toUtf8());
    QCOMPARE(decoded.has_value(), acceptable);
    if (acceptable)
        QCOMPARE(*decoded, description);
}

void TestTetheringProtocol::descriptionBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("malformed UTF-8") << QByteArray("\xff x");
    QTest::newRow("overlong slash") << QByteArray("..\xC0\xAFx");
    // Raw input is refused by its byte count alone, before any character-level check.
    QTest::newRow("more bytes than any acceptable description") << QByteArray(MaxDescriptionBytes + 1, 'a');
}

void TestTetheringProtocol::descriptionBytes()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(acceptableDescription(bytes) == std::nullopt);
}

void TestTetheringProtocol::offerKeepsDescriptionBytes()
{
    // A description the layer refuses must still parse, so that it is refused with an answer.
    const ResourceOffer offer{7, 1, QByteArray("bad\x01name\xff"), 1234};
    // The offer is built as transfer id 7 and size 1234, with a description containing a control
    // byte and invalid UTF-8. Decoding must keep those bytes verbatim.
    const std::optional<ResourceOffer> decoded = decodeOfferBody(encodeOfferBody(offer));
    QVERIFY(decoded);
    QCOMPARE(decoded->transferId, 7u);
    QCOMPARE(decoded->description, offer.description);
    QCOMPARE(decoded->size, 1234u);
    // The offer body must be consumed exactly, so one trailing byte fails the decode.
    QVERIFY(!decodeOfferBody(encodeOfferBody(offer) + 'x'));
}

void TestTetheringProtocol::sessionKeyKnownAnswer_data()
{
    // The vectors of docs/sync-protocol.md, computed with another PBKDF2 implementation.
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("key");
    // Known answers pin the salt, iteration count, hash and the UTF-8 encoding of the password,
    // including a non-BMP character.
    QTest::newRow("ASCII") << u"correct horse"_s
                           << QByteArray::fromHex("F99AB05BE23F1295786E63F296FEC932E40DA7E622B9093687036258"
                                                  "8A07BE57");
    QTest::newRow("UTF-8") << u"A\u00e7\U0001F600"_s
                           << QByteArray::fromHex("7E1E37D43F01E4D64178D216D2CB2CF4DA402BBF74F9FF35E82F8CED"
                                                  "7C057295");
}

void TestTetheringProtocol::sessionKeyKnownAnswer()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, key);
    // `derive` computes the key directly, while `keyFor` goes through the stored keys.
    QCOMPARE(SessionKey::derive(password), key);
    // Through the process's memory of derived keys, found again by the password alone.
    QCOMPARE(SessionKey::keyFor(password), key);
    QCOMPARE(SessionKey::keyFor(QString(password)), key);
}

void TestTetheringProtocol::sessionKeyMatchesOpenSsl()
{
    // Appending the current time makes the password unique to this run, so `keyFor` cannot be
    // answered from an earlier call in the process.
    const QByteArray password = QByteArray("p\xC3\xA4ss ") + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    QByteArray expected(SessionKey::Length, '\0');
    // OpenSSL's PBKDF2 returns 1 on success. The salt length subtracts one because `sizeof` on the
    // character array includes its terminating NUL.
    QVERIFY(PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                              reinterpret_cast<const unsigned char *>(SessionKey::Salt),
                              int(sizeof SessionKey::Salt - 1), SessionKey::Iterations, EVP_sha256(),
                              SessionKey::Length, reinterpret_cast<unsigned char *>(expected.data()))
            == 1);
    QCOMPARE(SessionKey::derive(QString::fromUtf8(password)), expected);
    QCOMPARE(SessionKey::keyFor(QString::fromUtf8(password)), expected);
    // Deriving a key for another password between two lookups checks that it neither collides with
    // nor replaces the stored entry.
    QVERIFY(SessionKey::keyFor(u"other"_s) != expected);
    QCOMPARE(SessionKey::keyFor(QString::fromUtf8(password)), expected);
}

void TestTetheringProtocol::tlsConfigurationIsPskOverTls12()
{
    const QSslConfiguration configuration = SessionKey::tlsConfiguration();
    QCOMPARE(configuration.protocol(), QSsl::TlsV1_2);
    // Without this check an empty cipher list would pass the loop below vacuously.
    QVERIFY(!configuration.ciphers().isEmpty());
    // Every offered suite must be a pre-shared-key suite, so the session can only be set up with
    // the derived key.
    for (const QSslCipher &cipher : configuration.ciphers())
        QVERIFY2(cipher.name().contains(u"PSK"_s), qPrintable(cipher.name()));
}

void TestTetheringProtocol::targets_data()
{
    QTest::addColumn<QString>("switchValue");
    QTest::addColumn<QStringList>("hosts");
    QTest::addColumn<bool>("loopbackOnly");
    QTest::newRow("empty") << QString() << QStringList() << false;
    QTest::newRow("one loopback address") << u"127.0.0.1"_s << QStringList{u"127.0.0.1"_s} << true;
    // Entries are split on commas and trimmed, and empty entries are dropped; the order of the
    // remaining hosts is kept.
    QTest::newRow("blanks and empty entries")
        << u" 127.0.0.1 ,, localhost "_s << QStringList{u"127.0.0.1"_s, u"localhost"_s} << true;
    // The name keeps its capitals and still counts as loopback, so the name comparison is
    // case-insensitive.
    QTest::newRow("name in capitals") << u"LocalHost"_s << QStringList{u"LocalHost"_s} << true;
    // A single non-loopback host makes the whole list non-loopback, and an empty list also yields
    // false.
    QTest::newRow("one other host among loopback (parsed only)")
        << u"127.0.0.1,198.51.100.20"_s << QStringList{u"127.0.0.1"_s, u"198.51.100.20"_s} << false;
    QTest::newRow("a name") << u"laptop.local"_s << QStringList{u"laptop.local"_s} << false;
}

void TestTetheringProtocol::targets()
{
    QFETCH(QString, switchValue);
    QFETCH(QStringList, hosts);
    QFETCH(bool, loopbackOnly);
    QCOMPARE(DiscoveryTargets::parseHostList(switchValue), hosts);
    QCOMPARE(DiscoveryTargets::allLoopback(hosts), loopbackOnly);
}

// Generates a `main` without a GUI application object. The moc include that follows is required
// because the `Q_OBJECT` class is declared in this source file.
QTEST_GUILESS_MAIN(TestTetheringProtocol)
#include "test_tethering_protocol.moc"
