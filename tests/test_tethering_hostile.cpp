/*
 * Runs tethering managers against hostile or broken peers. These are hand-driven RawPeer clients
 * against a listening manager, a hand-driven SessionListener against a manager that pairs and
 * sends, a proxy that alters a record in transit, and forged discovery datagrams. Each case checks
 * that the manager drops what it must, undoes any pairing it granted, keeps no resource or
 * temporary file, and can still pair with an honest peer through stillUsable. The frame helpers
 * address resource frames from the raw peer's profile, and answerTo reads the next frame the
 * manager sends back. init lowers the in-memory limit so that large transfers go through temporary
 * files, whose removal cleanup checks.
 */
#include "test_tethering_support.h"

#include "sync/tethering/SessionKey.h"
#include "sync/tethering/SessionListener.h"
#include "sync/tethering/WireCodec.h"

#include <QBuffer>
#include <QDir>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace SyncProtocol;
using namespace TetherTest;

namespace {

// Attacks on the side that listens and receives, by a hand-driven client.
enum class ListenerAttack {
    // listenerAttack only compares these values for equality, so their order carries no meaning.
    WrongPassword,
    PlainBytesBeforeProof,
    SilentTcp,
    IdleConnectionFlood,
    SilentAfterHandshake,
    FrameBeforeHello,
    MalformedHello,
    HelloWithVictimsIdentifier,
    OversizedFrame,
    UnknownFrameType,
    SecondHello,
    MalformedFrameInSession,
    OfferFromUnconnectedProfile,
    DataWithoutOffer,
    PathDescription,
    DescriptionTooLong,
    DescriptionWithControlCharacters,
    DescriptionNotUtf8,
    OversizedResource,
    MoreDataThanAnnounced,
    EndBeforeAllData,
    DisconnectMidTransfer,
    SilentMidTransfer,
};

// Attacks on the side that pairs and sends, by a hand-driven listener.
enum class SenderAttack {
    // Order matters here: values before NoAnswerToOffer must make pairing fail.
    SilentListener,
    OtherPassword,
    HelloNamesAnotherManager,
    NoHello,
    MalformedHelloAnswer,
    // From this value on, senderAttack expects pairing to succeed, because it compares with >=.
    NoAnswerToOffer,
    ReceiptBeforeData,
    SilentAfterAccept,
    DisconnectMidTransfer,
};

// Offer for a Stream resource, sent from the raw peer's profile to the given profile under the
// given transfer id. The size is only announced and need not match the data sent afterwards.
QByteArray offerFrame(const RawPeer &raw, const QUuid &to, quint32 id, const QByteArray &description, quint64 size)
{
    return encodeProfileFrame(FrameType::ResourceOffer, {to, raw.profileId},
                              encodeOfferBody({id, quint8(TetheringResourceKind::Stream), description, size}));
}

// One chunk of data for the given transfer id.
QByteArray dataFrame(const RawPeer &raw, const QUuid &to, quint32 id, const QByteArray &data)
{
    return encodeProfileFrame(FrameType::ResourceData, {to, raw.profileId}, encodeTransferBody(id, data));
}

// End of the given transfer id, with a transfer body that carries no data.
QByteArray endFrame(const RawPeer &raw, const QUuid &to, quint32 id)
{
    return encodeProfileFrame(FrameType::ResourceEnd, {to, raw.profileId}, encodeTransferBody(id));
}

// The answer the listener gave to the offer, or nothing.
std::optional<FrameType> answerTo(RawPeer &raw, int ms = 3000)
{
    FrameType type{};
    QByteArray payload;
    // Returns nullopt when no frame arrives within ms.
    if (!raw.nextFrame(type, payload, ms))
        return std::nullopt;
    return type;
}

} // namespace

// Lets both enums serve as QTest data columns and be read with QFETCH.
Q_DECLARE_METATYPE(ListenerAttack)
Q_DECLARE_METATYPE(SenderAttack)

class TestTetheringHostile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void listenerAttack_data();
    void listenerAttack();
    void senderAttack_data();
    void senderAttack();
    void tamperedRecordInTransit();
    void discoveryCannotRedirectPairing();
    void discoveryDatagramsOfStrangers();

private:
    quint16 m_base = 0;
    std::unique_ptr<QTemporaryDir> m_temp;
    TetheringLimits m_limits;
};

// Runs before each test function and data row, giving each a fresh port base and temporary
// directory.
void TestTetheringHostile::init()
{
    m_base = freePortBase();
    QVERIFY(m_base != 0);
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    m_limits = shortLimits(m_temp->path());
    // Small enough that the large cases go through a temporary file, whose removal is checked.
    m_limits.memoryResourceLimit = 64 * 1024;
}

// Polls until every temporary file from the test is gone, then removes the directory.
void TestTetheringHostile::cleanup()
{
    QTRY_VERIFY(QDir(m_temp->path()).isEmpty());
    m_temp.reset();
}

// One row for each ListenerAttack value; every row ends with the same checks on the victim.
void TestTetheringHostile::listenerAttack_data()
{
    QTest::addColumn<ListenerAttack>("attack");
    QTest::newRow("wrong password") << ListenerAttack::WrongPassword;
    QTest::newRow("plain bytes before the proof") << ListenerAttack::PlainBytesBeforeProof;
    QTest::newRow("silent TCP connection") << ListenerAttack::SilentTcp;
    QTest::newRow("200 idle connections") << ListenerAttack::IdleConnectionFlood;
    QTest::newRow("silent after the handshake") << ListenerAttack::SilentAfterHandshake;
    QTest::newRow("frame before the hello") << ListenerAttack::FrameBeforeHello;
    QTest::newRow("malformed hello") << ListenerAttack::MalformedHello;
    QTest::newRow("hello with the victim's identifier") << ListenerAttack::HelloWithVictimsIdentifier;
    QTest::newRow("oversized frame") << ListenerAttack::OversizedFrame;
    QTest::newRow("unknown frame type") << ListenerAttack::UnknownFrameType;
    QTest::newRow("second hello") << ListenerAttack::SecondHello;
    QTest::newRow("malformed frame in the session") << ListenerAttack::MalformedFrameInSession;
    QTest::newRow("offer from a profile that is not connected") << ListenerAttack::OfferFromUnconnectedProfile;
    QTest::newRow("data without an offer") << ListenerAttack::DataWithoutOffer;
    QTest::newRow("description ../x") << ListenerAttack::PathDescription;
    QTest::newRow("description too long") << ListenerAttack::DescriptionTooLong;
    QTest::newRow("description with control characters") << ListenerAttack::DescriptionWithControlCharacters;
    QTest::newRow("description not UTF-8") << ListenerAttack::DescriptionNotUtf8;
    QTest::newRow("announced size above the bound") << ListenerAttack::OversizedResource;
    QTest::newRow("more data than announced") << ListenerAttack::MoreDataThanAnnounced;
    QTest::newRow("end before all the data") << ListenerAttack::EndBeforeAllData;
    QTest::newRow("disconnect in the middle of a transfer") << ListenerAttack::DisconnectMidTransfer;
    QTest::newRow("silent in the middle of a transfer") << ListenerAttack::SilentMidTransfer;
}

// Runs one hand-driven client against a fresh victim manager. Cases split by how far they get:
// plain TCP that never proves the password, a flood of idle connections, a wrong password, and
// clients that finish the encrypted handshake and then misbehave before or after their hello.
// Every branch ends in the same checks: no pairing left, one managerUnpaired for each
// pairedToRemote, no connected profile, no received resource, no leftover file, and the victim
// still pairs with an honest peer.
void TestTetheringHostile::listenerAttack()
{
    QFETCH(ListenerAttack, attack);
    Peer victim(m_base, randomText(u"pw"_s), m_limits);
    const quint16 port = victim.manager.sessionPort();
    const QUuid victimProfile = QUuid::fromString(victim.profile.identifier());
    QSignalSpy paired(&victim.manager, &TetheringManager::pairedToRemote);
    QSignalSpy unpaired(&victim.manager, &TetheringManager::managerUnpaired);

    // Cases that never get past the proof of the password.
    if (attack == ListenerAttack::PlainBytesBeforeProof || attack == ListenerAttack::SilentTcp) {
        QTcpSocket plain;
        plain.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(plain.waitForConnected(2000));
        if (attack == ListenerAttack::PlainBytesBeforeProof) {
            // A RawPeer created only to produce a well-formed hello descriptor, which is then sent
            // as plain bytes.
            RawPeer shape(new QSslSocket);
            plain.write(encodeFrame(FrameType::Hello, encodeHello(shape.descriptor())));
        }
        // The victim must close the plain connection within 4 s.
        QTRY_COMPARE_WITH_TIMEOUT(plain.state(), QAbstractSocket::UnconnectedState, 4000);
    } else if (attack == ListenerAttack::IdleConnectionFlood) {
        // Connections that never start the handshake, all open at once: the listener keeps a few of them and
        // keeps accepting, so a partner with the password pairs during the flood and after it.
        // In waves below the kernel's accept backlog, so that every connection reaches the listener rather than
        // some being lost in the kernel.
        constexpr int kFlood = 200;
        constexpr int kWave = 20;
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        // Counts the connections this side sees established.
        int connected = 0;
        for (int i = 0; i < kFlood; ++i) {
            flood.push_back(std::make_unique<QTcpSocket>());
            connect(flood.back().get(), &QTcpSocket::connected, this, [&connected] { ++connected; });
            flood.back()->connectToHost(QHostAddress::LocalHost, port);
            // After socket 20, 40 and so on, the loop waits up to 10 s until connected equals i +
            // 1.
            if ((i + 1) % kWave == 0)
                QTRY_COMPARE_WITH_TIMEOUT(connected, i + 1, 10000);
        }
        // An honest partner must still pair while all 200 connections are open.
        QVERIFY(stillUsable(victim, m_base, m_limits));
        // Cleared so that the final check of received sees nothing from this stillUsable call.
        victim.received.clear();
        // The victim must then close every flooding socket within the key-proof timeout plus 4 s.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(flood.cbegin(), flood.cend(),
                                             [](const auto &socket) {
                                                 return socket->state() == QAbstractSocket::UnconnectedState;
                                             }),
                                 m_limits.keyProofTimeoutMs + 4000);
    } else if (attack == ListenerAttack::WrongPassword) {
        // The password with one character added: the encrypted handshake must fail and the victim
        // must close.
        auto raw = RawPeer::connectTo(port, victim.password + u"x"_s);
        QVERIFY(!raw->waitEncrypted());
        QVERIFY(raw->waitClosed());
    } else {
        auto raw = RawPeer::connectTo(port, victim.password);
        QVERIFY(raw->waitEncrypted());
        // closes says whether the victim must close the connection. Cases that leave the session
        // standing set it to false and abort from this side instead.
        bool closes = true;
        // The first switch covers what comes before or in place of a valid hello. Its default
        // pairs properly, so that the second switch can misbehave inside a paired session.
        switch (attack) {
        case ListenerAttack::SilentAfterHandshake:
            // No hello at all: the victim closes after its handshake timeout.
            QVERIFY(raw->waitClosed(m_limits.handshakeTimeoutMs + 2000));
            break;
        case ListenerAttack::FrameBeforeHello:
            // A profile frame sent before any hello.
            raw->sendFrame(encodeProfileFrame(FrameType::ProfileConnect, {victimProfile, raw->profileId},
                                              encodeProfileBody({raw->profileId, u"x"_s, {}})));
            break;
        case ListenerAttack::MalformedHello:
            // A valid hello followed by trailing bytes.
            raw->sendFrame(encodeFrame(FrameType::Hello, encodeHello(raw->descriptor()) + "trailing"));
            break;
        case ListenerAttack::HelloWithVictimsIdentifier:
            // The hello claims the victim's own manager identifier.
            raw->managerId = QUuid::fromString(victim.manager.identifier());
            raw->sendFrame(encodeFrame(FrameType::Hello, encodeHello(raw->descriptor())));
            break;
        default:
            QVERIFY(raw->hello());
            QTRY_COMPARE(victim.manager.pairedManagers().size(), 1);
            break;
        }
        // The second switch covers misbehaviour inside the session, for the cases that took the
        // default above.
        switch (attack) {
        case ListenerAttack::OversizedFrame:
            raw->sendFrame(QByteArray::fromHex("7fffffff01") + QByteArray(1000, 'x'));
            break;
        case ListenerAttack::UnknownFrameType:
            raw->sendFrame(QByteArray::fromHex("000000017e"));
            break;
        case ListenerAttack::SecondHello:
            raw->sendFrame(encodeFrame(FrameType::Hello, encodeHello(raw->descriptor())));
            break;
        case ListenerAttack::MalformedFrameInSession:
            // A profile frame too short to hold its header.
            raw->sendFrame(encodeFrame(FrameType::ResourceOffer, QByteArray(20, '\1')));
            break;
        case ListenerAttack::OfferFromUnconnectedProfile:
            // No ProfileConnect was sent first. The victim must send nothing back within 500 ms
            // for these three frames and keep the session.
            raw->sendFrame(offerFrame(*raw, victimProfile, 1, " x", 4));
            raw->sendFrame(dataFrame(*raw, victimProfile, 1, "data"));
            raw->sendFrame(endFrame(*raw, victimProfile, 1));
            QVERIFY(!answerTo(*raw, 500));
            closes = false;
            break;
        case ListenerAttack::DataWithoutOffer:
            // The profile is connected, but the data names a transfer that was never offered.
            QVERIFY(raw->connectProfile(victimProfile));
            raw->sendFrame(dataFrame(*raw, victimProfile, 1, "data"));
            break;
        case ListenerAttack::PathDescription:
            // Passed up unchanged; the receiving application refuses it.
            victim.acceptOffers = false;
            QVERIFY(raw->connectProfile(victimProfile));
            raw->sendFrame(offerFrame(*raw, victimProfile, 1, "../x", 4));
            QCOMPARE(answerTo(*raw), FrameType::ResourceRefuse);
            // The application saw the description unchanged. Data for the refused transfer that
            // follows must end the session.
            QCOMPARE(victim.offered, QStringList{u"../x"_s});
            raw->sendFrame(dataFrame(*raw, victimProfile, 1, "data"));
            break;
        case ListenerAttack::DescriptionTooLong:
        case ListenerAttack::DescriptionWithControlCharacters:
        case ListenerAttack::DescriptionNotUtf8:
        case ListenerAttack::OversizedResource: {
            // Each of these rows sends one offer that breaks a protocol rule.
            QVERIFY(raw->connectProfile(victimProfile));
            QByteArray description = "../x";
            quint64 size = 4;
            // MaxDescriptionLength / 3 + 1 copies of three bytes always exceed
            // MaxDescriptionLength; for example 255 gives 86 copies, which is 258 bytes. The size
            // case announces one byte more than maxResourceSize.
            if (attack == ListenerAttack::DescriptionTooLong)
                description = QByteArray("../").repeated(MaxDescriptionLength / 3 + 1);
            else if (attack == ListenerAttack::DescriptionWithControlCharacters)
                description = " x\x1b[2J\r\n";
            else if (attack == ListenerAttack::DescriptionNotUtf8)
                description = "..\xC0\xAFx";
            else
                size = quint64(m_limits.maxResourceSize) + 1;
            raw->sendFrame(offerFrame(*raw, victimProfile, 1, description, size));
            // Refused at the protocol level: the application is never asked, the session stays.
            QCOMPARE(answerTo(*raw), FrameType::ResourceRefuse);
            QVERIFY(victim.offered.isEmpty());
            closes = false;
            break;
        }
        case ListenerAttack::MoreDataThanAnnounced:
        case ListenerAttack::EndBeforeAllData:
        case ListenerAttack::DisconnectMidTransfer:
        case ListenerAttack::SilentMidTransfer: {
            QVERIFY(raw->connectProfile(victimProfile));
            // 10 bytes for the overflow case; 3 MiB (3145728) for the others, well above the 64
            // KiB memory limit.
            const quint64 size = attack == ListenerAttack::MoreDataThanAnnounced ? 10 : 3 << 20;
            raw->sendFrame(offerFrame(*raw, victimProfile, 1, " 6F9619FF-8B86-D011-B42D-00C04FC964FF", size));
            QCOMPARE(answerTo(*raw), FrameType::ResourceAccept);
            if (attack == ListenerAttack::MoreDataThanAnnounced) {
                // 11 bytes against the 10 that were announced.
                raw->sendFrame(dataFrame(*raw, victimProfile, 1, QByteArray(11, 'm')));
                raw->sendFrame(endFrame(*raw, victimProfile, 1));
                break;
            }
            // Sixteen full chunks, which the branches below cut short.
            for (int i = 0; i < 16; ++i)
                raw->sendFrame(dataFrame(*raw, victimProfile, 1, QByteArray(MaxChunkSize, 'd')));
            if (attack == ListenerAttack::EndBeforeAllData) {
                raw->sendFrame(endFrame(*raw, victimProfile, 1));
            } else if (attack == ListenerAttack::DisconnectMidTransfer) {
                // Waits until every queued plain and encrypted byte has left before aborting, so
                // the victim receives the chunks before the drop.
                QTRY_COMPARE(raw->socket()->bytesToWrite() + raw->socket()->encryptedBytesToWrite(), 0);
                raw->socket()->abort();
                closes = false;
            } else {
                // Sending stops, and the victim must close after its idle timeout.
                QVERIFY(raw->waitClosed(m_limits.idleTimeoutMs + 2000));
            }
            break;
        }
        default:
            break;
        }
        // Cases that keep the session are closed from this side.
        if (closes)
            QVERIFY(raw->waitClosed());
        else
            raw->socket()->abort();
    }

    // The victim drops the pairing whether it closed the session itself or this side aborted.
    QTRY_VERIFY(victim.manager.pairedManagers().isEmpty());
    // Every pairing the attacker got was undone, and said so.
    QCOMPARE(unpaired.size(), paired.size());
    QVERIFY(victim.profile.connectedProfiles().isEmpty());
    QVERIFY(victim.received.isEmpty());
    QTRY_VERIFY(QDir(m_temp->path()).isEmpty());
    victim.acceptOffers = true;
    // Accepting is turned back on because PathDescription turned it off.
    QVERIFY(stillUsable(victim, m_base, m_limits));
}

void TestTetheringHostile::senderAttack_data()
{
    QTest::addColumn<SenderAttack>("attack");
    QTest::newRow("listener that never answers") << SenderAttack::SilentListener;
    QTest::newRow("listener with another password") << SenderAttack::OtherPassword;
    QTest::newRow("hello that names another manager") << SenderAttack::HelloNamesAnotherManager;
    QTest::newRow("no hello") << SenderAttack::NoHello;
    QTest::newRow("malformed hello") << SenderAttack::MalformedHelloAnswer;
    QTest::newRow("no answer to the offer") << SenderAttack::NoAnswerToOffer;
    QTest::newRow("receipt before the data") << SenderAttack::ReceiptBeforeData;
    QTest::newRow("silent after accepting") << SenderAttack::SilentAfterAccept;
    QTest::newRow("disconnect in the middle of a transfer") << SenderAttack::DisconnectMidTransfer;
}

// The victim pairs with a hand-driven listener. That listener is either a plain TCP server that
// never speaks, or a SessionListener keyed with the victim's password or with a different one.
// Cases that pair then spoil a 3 MiB send. Afterwards the victim must have dropped the session and
// must still work.
void TestTetheringHostile::senderAttack()
{
    QFETCH(SenderAttack, attack);
    Peer victim(m_base, randomText(u"pw"_s), m_limits);
    const bool pairs = attack >= SenderAttack::NoAnswerToOffer;
    std::unique_ptr<RawPeer> raw;
    QTcpServer silent;
    quint16 port = 0;
    const QString password = attack == SenderAttack::OtherPassword ? victim.password + u"x"_s : victim.password;
    // The listener derives its key from the chosen password; OtherPassword adds one character, so
    // the key proof fails.
    SessionListener listener([password] { return SessionKey::keyFor(password); });
    // Supplies the identifiers the hand-driven side presents; target names its managerId as the
    // manager the victim expects.
    RawPeer shape(new QSslSocket);
    if (attack == SenderAttack::SilentListener) {
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        port = silent.serverPort();
    } else {
        listener.listen(QHostAddress::LocalHost, m_limits);
        port = listener.port();
        // The socket that passed the key proof becomes a RawPeer carrying shape's identifiers.
        connect(&listener, &SessionListener::authenticated, this, [&](QSslSocket *socket) {
            raw = std::make_unique<RawPeer>(socket);
            raw->managerId = shape.managerId;
            raw->profileId = shape.profileId;
        });
    }
    const TetheringManagerInfo target{shape.managerId.toString(QUuid::WithoutBraces).toUpper(), u"raw"_s,
                                      QHostAddress(QHostAddress::LocalHost), port, 1};
    QSignalSpy paired(&victim.manager, &TetheringManager::pairedFromLocal);
    QSignalSpy failed(&victim.manager, &TetheringManager::pairingFailed);
    QVERIFY(victim.manager.pairManager(target));

    if (attack == SenderAttack::SilentListener || attack == SenderAttack::OtherPassword) {
        // Waits for the failure within the connect and handshake timeouts plus 2 s.
        QVERIFY(failed.wait(m_limits.connectTimeoutMs + m_limits.handshakeTimeoutMs + 2000));
        // Only the other password is blamed on the password.
        QCOMPARE(failed.first().at(1).value<PairingFailure>(),
                 attack == SenderAttack::OtherPassword ? PairingFailure::KeyRefused : PairingFailure::NoAnswer);
    } else {
        QTRY_VERIFY(raw);
        QVERIFY(raw->waitEncrypted());
        FrameType type{};
        QByteArray payload;
        // The victim sends its hello first.
        QVERIFY(raw->nextFrame(type, payload));
        QCOMPARE(type, FrameType::Hello);
        // Each case answers differently or not at all. The wait that follows ignores its result,
        // because the checks below decide which outcome was expected.
        if (attack == SenderAttack::HelloNamesAnotherManager) {
            raw->managerId = QUuid::createUuid();
            raw->sendFrame(encodeFrame(FrameType::Hello, encodeHello(raw->descriptor())));
        } else if (attack == SenderAttack::MalformedHelloAnswer) {
            raw->sendFrame(encodeFrame(FrameType::Hello, QByteArray("\x01garbage")));
        } else if (attack != SenderAttack::NoHello) {
            raw->sendFrame(encodeFrame(FrameType::Hello, encodeHello(raw->descriptor())));
        }
        (void)QTest::qWaitFor([&] { return !paired.isEmpty() || !failed.isEmpty(); },
                              m_limits.handshakeTimeoutMs + 2000);
    }
    if (!pairs) {
        QCOMPARE(failed.size(), 1);
        QVERIFY(paired.isEmpty());
        QVERIFY(victim.manager.pairedManagers().isEmpty());
        QVERIFY(stillUsable(victim, m_base, m_limits, true));
        return;
    }
    QCOMPARE(paired.size(), 1);
    const TetheringProfileInfo rawProfile{
        target.managerIdentifier, shape.profileId.toString(QUuid::WithoutBraces).toUpper(), u"raw"_s, {}};
    // From here on the raw listener answers the victim's frames. It accepts any profile
    // connection. For an offer it sends a receipt early, stays silent or accepts, depending on the
    // case. For DisconnectMidTransfer it aborts on the first data chunk.
    raw->onFrame = [&](FrameType type, const QByteArray &payload) {
        QByteArrayView body;
        const std::optional<ProfileHeader> header = decodeProfileHeader(payload, body);
        QVERIFY(header);
        // Takes the incoming from as the new to, so the reply is addressed back to the victim's
        // profile.
        const ProfileHeader back{header->from, header->to};
        if (type == FrameType::ProfileConnect) {
            raw->sendFrame(encodeProfileFrame(FrameType::ProfileAccept, back,
                                              encodeProfileBody({raw->profileId, u"raw"_s, {}})));
        } else if (type == FrameType::ResourceOffer) {
            const quint32 id = decodeOfferBody(body)->transferId;
            if (attack == SenderAttack::ReceiptBeforeData)
                raw->sendFrame(encodeProfileFrame(FrameType::ResourceDone, back, encodeTransferBody(id)));
            else if (attack != SenderAttack::NoAnswerToOffer)
                raw->sendFrame(encodeProfileFrame(FrameType::ResourceAccept, back, encodeTransferBody(id)));
        } else if (type == FrameType::ResourceData && attack == SenderAttack::DisconnectMidTransfer) {
            raw->socket()->abort();
        }
    };
    QSignalSpy afterConnect(&victim.profile, &TetheringProfile::afterConnectProfile);
    QVERIFY(victim.profile.connectProfile(rawProfile));
    QVERIFY(afterConnect.wait(3000));

    // 3 MiB, far above the 64 KiB memory limit.
    QByteArray data(3 << 20, 's');
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    // Every case that pairs must make this send fail.
    QVERIFY(!victim.profile.sendStream(victim.profile.connectedProfiles().first(), u" hostile"_s, &buffer));
    qInfo() << "send failed as expected:" << victim.profile.lastSendError();
    // No send may remain marked as running after one has failed.
    QVERIFY(!victim.profile.isSending());
    // The session with a peer that broke the exchange is gone.
    QTRY_VERIFY(victim.manager.pairedManagers().isEmpty());
    QVERIFY(victim.profile.connectedProfiles().isEmpty());
    QVERIFY(stillUsable(victim, m_base, m_limits, true));
}

// A TamperProxy sits between sender and receiver, and the first send passes through untouched.
// After armFlip the proxy alters a record. The second send must then fail, deliver nothing more
// and end the pairing on both sides.
void TestTetheringHostile::tamperedRecordInTransit()
{
    Peer sender(m_base, randomText(u"pw"_s), m_limits);
    Peer receiver(m_base, sender.password, m_limits);
    TamperProxy proxy(receiver.manager.sessionPort());
    // The receiver's direct info with the proxy's port in place of the session port, so the
    // sender's session runs through the proxy.
    TetheringManagerInfo viaProxy = Peer::directInfo(receiver);
    viaProxy.sessionPort = proxy.port();
    QVERIFY(pair(sender, viaProxy));
    QVERIFY(connectProfiles(sender, receiver));
    QVERIFY(send(sender, receiver, u" before"_s, "clean"));
    QCOMPARE(receiver.received.size(), 1);

    proxy.armFlip();
    QVERIFY(!send(sender, receiver, u" tampered"_s, QByteArray(300000, 't')));
    QVERIFY(proxy.flipped());
    QCOMPARE(receiver.received.size(), 1);
    // The receiver's application saw at most two offers, the clean one and the altered one.
    QVERIFY(receiver.offered.size() <= 2);
    QTRY_VERIFY(sender.manager.pairedManagers().isEmpty());
    QTRY_VERIFY(receiver.manager.pairedManagers().isEmpty());
    // Cleared so the receiver's list only shows what stillUsable delivers.
    receiver.received.clear();
    QVERIFY(stillUsable(receiver, m_base, m_limits));
    QVERIFY(stillUsable(sender, m_base, m_limits, true));
}

void TestTetheringHostile::discoveryCannotRedirectPairing()
{
    // A forged answer names the victim's own session port and a made-up manager; the entry keeps the address the
    // datagram came from, and pairing with it fails instead of reaching anything else.
    Peer victim(m_base, randomText(u"pw"_s), m_limits);
    QUdpSocket forger;
    QVERIFY(forger.bind(QHostAddress::LocalHost, 0));
    const QUuid forged = QUuid::createUuid();
    QSignalSpy found(&victim.manager, &TetheringManager::newManager);
    // A Request that carries a random manager identifier and the victim's own session port.
    const QByteArray request =
        encodeDiscovery({DiscoveryKind::Request, 1, {forged, u"forged"_s, victim.manager.sessionPort(), 9, {}}});
    forger.writeDatagram(request, QHostAddress::LocalHost, victim.manager.discoveryPort());
    QVERIFY(found.wait(2000));
    const TetheringManagerInfo entry = found.first().first().value<TetheringManagerInfo>();
    // The entry's address and discovery port come from where the datagram came from, not from its
    // contents.
    QCOMPARE(entry.address, QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(entry.discoveryPort, forger.localPort());
    // The victim's own listener answers, but its hello names the victim, not the forged manager.
    QSignalSpy failed(&victim.manager, &TetheringManager::pairingFailed);
    QVERIFY(victim.manager.pairManager(entry));
    QVERIFY(failed.wait(4000));
    QVERIFY(victim.manager.pairedManagers().isEmpty());
    // The forger got an answer at the port it sent from, and nothing more.
    QTRY_VERIFY(forger.hasPendingDatagrams());
    // The reply must decode as a discovery message.
    QVERIFY(decodeDiscovery(forger.receiveDatagram().data()));
    QVERIFY(stillUsable(victim, m_base, m_limits, true));
}

// Stray datagrams must change nothing. These are 3000 bytes of garbage, an Answer nobody asked
// for, and a Bye that names other but comes from another socket. After that, 100 Requests with
// fresh identifiers add entries only until the list holds 64.
void TestTetheringHostile::discoveryDatagramsOfStrangers()
{
    Peer victim(m_base, randomText(u"pw"_s), m_limits);
    Peer other(m_base, randomText(u"pw"_s), m_limits);
    QVERIFY(discover(victim, other));
    QUdpSocket stranger;
    QVERIFY(stranger.bind(QHostAddress::LocalHost, 0));
    QSignalSpy shutdown(&victim.manager, &TetheringManager::remoteManagerShutdown);
    QSignalSpy found(&victim.manager, &TetheringManager::newManager);
    // Garbage, an answer to no request and a goodbye from another socket are all ignored.
    stranger.writeDatagram(QByteArray(3000, '\xff'), QHostAddress::LocalHost, victim.manager.discoveryPort());
    stranger.writeDatagram(
        encodeDiscovery({DiscoveryKind::Answer, 12345, {QUuid::createUuid(), u"unasked"_s, 1, 1, {}}}),
        QHostAddress::LocalHost, victim.manager.discoveryPort());
    const QUuid otherId = QUuid::fromString(other.manager.identifier());
    // A Bye for other's identifier from the wrong socket must not drop other.
    stranger.writeDatagram(encodeDiscovery({DiscoveryKind::Bye, 0, {otherId, u"x"_s, 1, 1, {}}}),
                           QHostAddress::LocalHost, victim.manager.discoveryPort());
    QTest::qWait(300);
    QVERIFY(found.isEmpty());
    QVERIFY(shutdown.isEmpty());
    // other is still the only entry.
    QCOMPARE(victim.manager.remoteManagers().size(), 1);
    // A flood of made-up requests fills the list only up to its bound.
    for (int i = 0; i < 100; ++i) {
        stranger.writeDatagram(
            encodeDiscovery({DiscoveryKind::Request, 1, {QUuid::createUuid(), u"flood"_s, 1, 1, {}}}),
            QHostAddress::LocalHost, victim.manager.discoveryPort());
    }
    // Waits until at least 60 newManager signals show the flood has been handled.
    QTRY_VERIFY(found.size() >= 60);
    QTest::qWait(200);
    // 101 managers were announced, other plus 100 in the flood, yet the list holds 64 entries.
    QCOMPARE(victim.manager.remoteManagers().size(), 64);
}

QTEST_GUILESS_MAIN(TestTetheringHostile)
#include "test_tethering_hostile.moc"
