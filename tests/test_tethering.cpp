/*
 * Drives two or more tethering managers inside this process over loopback, through discovery,
 * pairing, profile connection, resource transfer and teardown, and checks what each side reports.
 * Each test builds Peer objects from the port base and limits that init prepares. It reaches the
 * state it needs through support helpers such as discover, pair, connectProfiles, link and send,
 * and only then asserts. Signal spies count manager and profile signals, and the QTRY macros poll
 * because the far side updates asynchronously. cleanup requires the temporary directory named in
 * the limits to end empty, so every test also checks that received resources leave no files
 * behind.
 */
#include "test_tethering_support.h"

#include "env/KError.h"

#include <QBuffer>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace TetherTest;

// Two (or more) managers in this process, over loopback.
class TestTethering : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void discoveryFindsEachOther();
    void discoveryListsEachManagerOnce();
    void shutdownIsAnnounced();
    void disabledManagerNeitherDiscoversNorPairs();
    void pairing_data();
    void pairing();
    void connectedProfilesOnBothSides();
    void pairingSecondManagerKeepsBothPairings();
    void crossedPairingLeavesOneSession();
    void returningManagerReplacesItsOldSession();
    void endOfConnection_data();
    void endOfConnection();
    void transfer_data();
    void transfer();
    void refusedResourceIsNotDelivered();
    void sendRefusesAtOnce_data();
    void sendRefusesAtOnce();
    void oneSendAtATime();
    void handlersMayTearDown_data();
    void handlersMayTearDown();
    void managersShareThePortRange();

private:
    // First port of the range given to every Peer; 0 means freePortBase found none, and init then
    // fails the test.
    quint16 m_base = 0;
    // Owns the directory whose path goes into m_limits; it is reset only after cleanup has checked
    // that it is empty.
    std::unique_ptr<QTemporaryDir> m_temp;
    // Limits built by shortLimits for this test's temporary directory; transfer copies it and
    // changes the copy.
    TetheringLimits m_limits;
};

// QtTest calls this before every test function and every data row, so each one gets a fresh port
// base and an empty directory. The limits are rebuilt here because they carry that directory's
// path.
void TestTethering::init()
{
    m_base = freePortBase();
    QVERIFY(m_base != 0);
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    m_limits = shortLimits(m_temp->path());
}

// QTRY_VERIFY keeps the event loop running while it polls, so files that are removed
// asynchronously after the test body still pass. The directory is reset only after the check,
// because removing it first would remove what is being checked.
void TestTethering::cleanup()
{
    // Whatever happened, no received resource is left behind.
    QTRY_VERIFY(QDir(m_temp->path()).isEmpty());
    m_temp.reset();
}

// a starts a discovery round and must report isDiscovering until endManagersDiscovery; a second
// discoverManagers during the round returns false. The round also tells b about a through the
// request itself, so both sides end up holding each other's manager and profile entries.
void TestTethering::discoveryFindsEachOther()
{
    Peer a(m_base, randomText(u"pw"_s), m_limits);
    Peer b(m_base, randomText(u"pw"_s), m_limits);
    QSignalSpy aEnded(&a.manager, &TetheringManager::endManagersDiscovery);
    QSignalSpy bFound(&b.manager, &TetheringManager::newManager);

    QVERIFY(a.manager.discoverManagers());
    QVERIFY(a.manager.isDiscovering());
    QVERIFY(!a.manager.discoverManagers()); // one at a time
    QVERIFY(aEnded.wait(3000));
    QVERIFY(!a.manager.isDiscovering());

    const TetheringManagerInfo seen = a.infoFor(b);
    QCOMPARE(seen.managerText, b.name);
    QCOMPARE(seen.address, QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(seen.sessionPort, b.manager.sessionPort());
    QCOMPARE(seen.discoveryPort, b.manager.discoveryPort());
    const TetheringProfileInfo profile = a.profileOf(b);
    QCOMPARE(profile.managerIdentifier, b.manager.identifier());
    QCOMPARE(profile.profileText, b.name);
    QCOMPARE(profile.actionNames, (QStringList{u"LocalNextTab"_s, u"LocalPreviousTab"_s}));
    // a's own answer must never show up in its list of remote managers.
    for (const TetheringManagerInfo &info : a.manager.remoteManagers())
        QVERIFY(info.managerIdentifier != a.manager.identifier());

    // The request told b about a.
    QCOMPARE(bFound.size(), 1);
    // The first argument of newManager carries a TetheringManagerInfo; b must have seen exactly a.
    QCOMPARE(bFound.first().first().value<TetheringManagerInfo>().managerIdentifier, a.manager.identifier());
    QCOMPARE(b.infoFor(a).managerText, a.name);
    QCOMPARE(b.profileOf(a).profileText, a.name);
    // Leaves time for a stray second endManagersDiscovery before the test asserts there was only
    // one.
    QTest::qWait(100);
    QCOMPARE(aEnded.size(), 1);
}

// The first two rounds together raise found to 2, one for each of b and c. After both lists are
// cleared, a single round naming only b raises found from 2 to 4, so that round reports b and c
// again.
void TestTethering::discoveryListsEachManagerOnce()
{
    Peer a(m_base, randomText(u"pw"_s), m_limits);
    Peer b(m_base, randomText(u"pw"_s), m_limits);
    Peer c(m_base, randomText(u"pw"_s), m_limits);
    QSignalSpy found(&a.manager, &TetheringManager::newManager);
    QVERIFY(discover(a, b));
    QVERIFY(discover(a, c));
    // Counts the entries in a's list that carry other's identifier; a duplicate entry would make
    // it 2.
    const auto count = [&a](const Peer &other) {
        return std::count_if(a.manager.remoteManagers().cbegin(), a.manager.remoteManagers().cend(),
                             [&other](const TetheringManagerInfo &info) {
                                 return info.managerIdentifier == other.manager.identifier();
                             });
    };
    QCOMPARE(count(b), 1);
    QCOMPARE(count(c), 1);
    QCOMPARE(found.size(), 2);

    a.manager.clearRemoteManagers();
    a.manager.clearRemoteProfiles();
    QVERIFY(a.manager.remoteManagers().isEmpty());
    QVERIFY(a.manager.remoteProfiles().isEmpty());
    QVERIFY(discover(a, b));
    QCOMPARE(found.size(), 4);
}

// b is on the heap so it can be destroyed partway through. Both disabling b and destroying it must
// make a emit remoteManagerShutdown and drop b's manager and profile entries.
void TestTethering::shutdownIsAnnounced()
{
    Peer a(m_base, randomText(u"pw"_s), m_limits);
    auto b = std::make_unique<Peer>(m_base, randomText(u"pw"_s), m_limits);
    QVERIFY(discover(a, *b));
    const QString gone = b->manager.identifier();
    QSignalSpy shutdown(&a.manager, &TetheringManager::remoteManagerShutdown);
    b->manager.setEnabled(false);
    QVERIFY(shutdown.wait(2000));
    QCOMPARE(shutdown.first().first().value<TetheringManagerInfo>().managerIdentifier, gone);
    // After the goodbye a holds no entry for b, which shows up here as an empty identifier.
    QVERIFY(a.infoFor(*b).managerIdentifier.isEmpty());
    QVERIFY(a.profileOf(*b).profileIdentifier.isEmpty());
    // Enabled again, it is found again; destroyed, it says goodbye as well.
    b->manager.setEnabled(true);
    QVERIFY(discover(a, *b));
    b.reset();
    // The spy already holds one emission from the disable; wait returns true on the next one, the
    // one caused by the destruction.
    QVERIFY(shutdown.wait(2000));
}

// A disabled manager gives up its discovery port, reported as 0, and refuses both discovery and
// pairing. After it is enabled again, pairing works with the info captured before it was disabled.
void TestTethering::disabledManagerNeitherDiscoversNorPairs()
{
    Peer a(m_base, randomText(u"pw"_s), m_limits);
    Peer b(m_base, a.password, m_limits);
    QVERIFY(discover(a, b));
    const TetheringManagerInfo target = a.infoFor(b);
    a.manager.setEnabled(false);
    QVERIFY(!a.manager.isEnabled());
    QCOMPARE(a.manager.discoveryPort(), quint16(0));
    QVERIFY(!a.manager.discoverManagers());
    QVERIFY(!a.manager.pairManager(target));
    a.manager.setEnabled(true);
    QVERIFY(pair(a, target));
}

// Each row gives a's password, what a's handler puts in its place, and b's password. Pairing
// succeeds exactly when the password a finally presents equals b's, case included. So the row
// where the two passwords differ only in case must fail.
void TestTethering::pairing_data()
{
    QTest::addColumn<QString>("ownPassword");    // a's manager password
    QTest::addColumn<QString>("presented");      // what a's request-password handler answers; empty: no answer
    QTest::addColumn<QString>("remotePassword"); // b's
    QTest::addColumn<bool>("pairs");
    const QString pw = randomText(u"pw-"_s);
    const QString other = randomText(u"other-"_s);
    QTest::newRow("same password") << pw << QString() << pw << true;
    QTest::newRow("different passwords") << pw << QString() << other << false;
    QTest::newRow("handler presents the right one") << other << pw << pw << true;
    QTest::newRow("handler presents a wrong one") << pw << other << pw << false;
    QTest::newRow("passwords differ in case") << pw << QString() << pw.toUpper() << false;
}

// a's requestManagerPassword handler gets a's own password by reference; writing to that reference
// replaces the password a presents to b.
void TestTethering::pairing()
{
    QFETCH(QString, ownPassword);
    QFETCH(QString, presented);
    QFETCH(QString, remotePassword);
    QFETCH(bool, pairs);
    Peer a(m_base, ownPassword, m_limits);
    Peer b(m_base, remotePassword, m_limits);
    QStringList asked;
    connect(&a.manager, &TetheringManager::requestManagerPassword, &a.manager,
            [&](const QString &managerIdentifier, QString &password) {
                asked.append(managerIdentifier);
                QCOMPARE(password, ownPassword);
                if (!presented.isEmpty())
                    password = presented;
            });
    QSignalSpy pairedToRemote(&b.manager, &TetheringManager::pairedToRemote);
    QSignalSpy failed(&a.manager, &TetheringManager::pairingFailed);
    QVERIFY(discover(a, b));

    QCOMPARE(pair(a, a.infoFor(b)), pairs);
    // The handler runs exactly once, for b, whether pairing succeeds or not.
    QCOMPARE(asked, QStringList{b.manager.identifier()});
    if (!pairs) {
        QCOMPARE(failed.size(), 1);
        QVERIFY(a.manager.pairedManagers().isEmpty());
        // Gives b time to record a pairing it must not make before the test checks that it has
        // none.
        QTest::qWait(200);
        QVERIFY(b.manager.pairedManagers().isEmpty());
        QVERIFY(pairedToRemote.isEmpty());
        // With no pairing there is no profile connection, so nothing can reach b.
        QVERIFY(!a.profile.connectProfile(a.profileOf(b)));
        QVERIFY(b.offered.isEmpty());
        QVERIFY(b.received.isEmpty());
        return;
    }
    QVERIFY(failed.isEmpty());
    QCOMPARE(a.manager.pairedManagers().size(), 1);
    QCOMPARE(a.manager.pairedManagers().first().managerIdentifier, b.manager.identifier());
    QCOMPARE(a.manager.pairedManagers().first().managerText, b.name);
    // b learns about the pairing asynchronously, hence the polling compare.
    QTRY_COMPARE(pairedToRemote.size(), 1);
    QCOMPARE(b.manager.pairedManagers().size(), 1);
    QCOMPARE(b.manager.pairedManagers().first().managerIdentifier, a.manager.identifier());
    // Pairing again with a paired manager is no new pairing.
    QVERIFY(!a.manager.pairManager(a.infoFor(b)));
}

// Connecting needs a pairing first, and connecting a profile that is already connected returns
// false. Once connected, each side lists exactly the other's profile with its manager and text,
// and b emits connectedFromRemote once.
void TestTethering::connectedProfilesOnBothSides()
{
    Peer a(m_base, randomText(u"pw"_s), m_limits);
    Peer b(m_base, a.password, m_limits);
    QSignalSpy fromRemote(&b.profile, &TetheringProfile::connectedFromRemote);
    QVERIFY(discover(a, b));
    // Before the pairing there is nothing to connect to.
    QVERIFY(!a.profile.connectProfile(a.profileOf(b)));
    QVERIFY(pair(a, a.infoFor(b)));
    QVERIFY(connectProfiles(a, b));
    QVERIFY(!a.profile.connectProfile(a.profileOf(b))); // already connected

    QCOMPARE(a.profile.connectedProfiles().size(), 1);
    QCOMPARE(a.profile.connectedProfiles().first().profileIdentifier, b.profile.identifier());
    QCOMPARE(a.profile.connectedProfiles().first().managerIdentifier, b.manager.identifier());
    QCOMPARE(a.profile.connectedProfiles().first().profileText, b.name);
    QCOMPARE(b.profile.connectedProfiles().size(), 1);
    QCOMPARE(b.profile.connectedProfiles().first().profileIdentifier, a.profile.identifier());
    QCOMPARE(b.profile.connectedProfiles().first().managerIdentifier, a.manager.identifier());
    QCOMPARE(fromRemote.size(), 1);
    QCOMPARE(a.manager.pairedManagers().size(), 1);
    QCOMPARE(b.manager.pairedManagers().size(), 1);
    // b learnt a through the pairing, with a's profile.
    QCOMPARE(b.infoFor(a).managerText, a.name);
    QCOMPARE(b.profileOf(a).profileText, a.name);
}

// A resource sent to c reaches only c. Unpairing c then leaves the pairing with b usable.
void TestTethering::pairingSecondManagerKeepsBothPairings()
{
    // The layer pairs with any number of managers; keeping one is the window's rule.
    Peer a(m_base, randomText(u"pw"_s), m_limits);
    Peer b(m_base, a.password, m_limits);
    Peer c(m_base, a.password, m_limits);
    QVERIFY(link(a, b));
    QVERIFY(link(a, c));
    QCOMPARE(a.manager.pairedManagers().size(), 2);
    QCOMPARE(a.profile.connectedProfiles().size(), 2);
    QVERIFY(send(a, c, u" to c"_s, "for c"));
    QCOMPARE(c.received.size(), 1);
    QVERIFY(b.received.isEmpty());
    // c learns about the unpairing asynchronously.
    QVERIFY(a.manager.unpairManager(a.infoFor(c)));
    QTRY_VERIFY(c.manager.pairedManagers().isEmpty());
    QCOMPARE(a.manager.pairedManagers().size(), 1);
    QVERIFY(send(a, b, u" to b"_s, "for b"));
    QCOMPARE(b.received.size(), 1);
}

// Both managers pair with each other at the same moment. Once the polls settle, the 300 ms wait
// checks that neither side gains a second entry or loses the one it has. The remaining session
// then carries a resource from b to a.
void TestTethering::crossedPairingLeavesOneSession()
{
    Peer a(m_base, randomText(u"pw"_s), m_limits);
    Peer b(m_base, a.password, m_limits);
    QVERIFY(discover(a, b));
    QVERIFY(discover(b, a));
    QVERIFY(a.manager.pairManager(a.infoFor(b)));
    QVERIFY(b.manager.pairManager(b.infoFor(a)));
    QTRY_COMPARE(a.manager.pairedManagers().size(), 1);
    QTRY_COMPARE(b.manager.pairedManagers().size(), 1);
    QTest::qWait(300);
    QCOMPARE(a.manager.pairedManagers().size(), 1);
    QCOMPARE(b.manager.pairedManagers().size(), 1);
    QVERIFY(connectProfiles(a, b));
    QVERIFY(send(b, a, u" crossed"_s, "ok"));
    QCOMPARE(a.received.size(), 1);
}

// Two hand-driven RawPeer clients connect to victim; the second copies the first's managerId, so
// the same manager arrives on a new connection.
void TestTethering::returningManagerReplacesItsOldSession()
{
    // A manager whose connection died unnoticed on this side pairs again: the new session wins.
    Peer victim(m_base, randomText(u"pw"_s), m_limits);
    QSignalSpy pairedToRemote(&victim.manager, &TetheringManager::pairedToRemote);
    QSignalSpy unpaired(&victim.manager, &TetheringManager::managerUnpaired);
    auto first = RawPeer::connectTo(victim.manager.sessionPort(), victim.password);
    QVERIFY(first->waitEncrypted());
    QVERIFY(first->hello());
    QTRY_COMPARE(pairedToRemote.size(), 1);
    auto second = RawPeer::connectTo(victim.manager.sessionPort(), victim.password);
    // The same manager identifier on a new connection makes victim replace the old session. It
    // emits managerUnpaired once for the old one and pairedToRemote for the new one, and it closes
    // the first socket.
    second->managerId = first->managerId;
    QVERIFY(second->waitEncrypted());
    QVERIFY(second->hello());
    QTRY_COMPARE(pairedToRemote.size(), 2);
    QCOMPARE(unpaired.size(), 1);
    QVERIFY(first->waitClosed());
    QVERIFY(!second->isClosed());
    QCOMPARE(victim.manager.pairedManagers().size(), 1);
    // The surviving session is fully usable: a profile connection over it succeeds.
    QVERIFY(second->connectProfile(QUuid::fromString(victim.profile.identifier())));
    QCOMPARE(victim.profile.connectedProfiles().size(), 1);
}

// Each row names one way to end the connection. staysPaired is true when only the profile link
// ends (profile disabled, connected profiles cleared) and false when the manager pairing ends with
// it.
void TestTethering::endOfConnection_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("staysPaired");
    QTest::newRow("this side unpairs") << u"local unpair"_s << false;
    QTest::newRow("the other side unpairs") << u"remote unpair"_s << false;
    QTest::newRow("clearing the paired managers") << u"clear paired"_s << false;
    QTest::newRow("the other side disables its manager") << u"remote disable"_s << false;
    QTest::newRow("the other side disables its profile") << u"remote profile disable"_s << true;
    QTest::newRow("clearing the connected profiles") << u"clear connected"_s << true;
}

// Whichever side acts, both profiles emit profileDisconnected once and empty their lists. When the
// pairing ends, a emits managerUnpaired for b.
void TestTethering::endOfConnection()
{
    QFETCH(QString, how);
    QFETCH(bool, staysPaired);
    Peer a(m_base, randomText(u"pw"_s), m_limits);
    Peer b(m_base, a.password, m_limits);
    QVERIFY(link(a, b));
    QSignalSpy aUnpaired(&a.manager, &TetheringManager::managerUnpaired);
    QSignalSpy bUnpaired(&b.manager, &TetheringManager::managerUnpaired);
    QSignalSpy aDisconnected(&a.profile, &TetheringProfile::profileDisconnected);
    QSignalSpy bDisconnected(&b.profile, &TetheringProfile::profileDisconnected);
    const TetheringProfileInfo target = a.profile.connectedProfiles().first();

    if (how == u"local unpair"_s)
        QVERIFY(a.manager.unpairManager(a.infoFor(b)));
    else if (how == u"remote unpair"_s)
        QVERIFY(b.manager.unpairManager(b.infoFor(a)));
    else if (how == u"clear paired"_s)
        a.manager.clearPairedManagers();
    else if (how == u"remote disable"_s)
        b.manager.setEnabled(false);
    else if (how == u"remote profile disable"_s)
        b.profile.setEnabled(false);
    else
        a.profile.clearConnectedProfiles();

    QTRY_COMPARE(aDisconnected.size(), 1);
    QTRY_COMPARE(bDisconnected.size(), 1);
    QCOMPARE(aDisconnected.first().first().value<TetheringProfileInfo>().profileIdentifier, b.profile.identifier());
    QVERIFY(a.profile.connectedProfiles().isEmpty());
    QVERIFY(b.profile.connectedProfiles().isEmpty());
    if (staysPaired) {
        QTest::qWait(100);
        QVERIFY(aUnpaired.isEmpty());
        QCOMPARE(a.manager.pairedManagers().size(), 1);
    } else {
        QTRY_COMPARE(aUnpaired.size(), 1);
        QCOMPARE(aUnpaired.first().first().value<TetheringManagerInfo>().managerIdentifier, b.manager.identifier());
        QVERIFY(a.manager.pairedManagers().isEmpty());
        // b's own managerUnpaired is not checked when b disabled its whole manager.
        if (how != u"remote disable"_s) {
            QTRY_COMPARE(bUnpaired.size(), 1);
            QVERIFY(b.manager.pairedManagers().isEmpty());
        }
    }
    // Nothing goes to a profile that is gone; after a new connection everything works again.
    QByteArray bytes("late");
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // target still names b's former profile; sendStream must refuse at once, and b must see no
    // offer.
    QVERIFY(!a.profile.sendStream(target, u" late"_s, &buffer));
    QVERIFY(b.offered.isEmpty());
    // Both are enabled again whatever the row, so every row continues from the same footing.
    b.manager.setEnabled(true);
    b.profile.setEnabled(true);
    // a forgets its remote managers so that the entries link uses come from a new discovery, not
    // from before b was disabled.
    a.manager.clearRemoteManagers();
    // A side that stayed paired only needs its profiles connected again; otherwise the whole link
    // is redone.
    if (staysPaired)
        QVERIFY(connectProfiles(a, b));
    else
        QVERIFY(link(a, b));
    QVERIFY(send(a, b, u" again"_s, "again"));
    QCOMPARE(b.received.size(), 1);
}

// Rows set the size relative to the chunk size and the in-memory limit, and one row starts partway
// into the stream. The two 3 MiB rows differ only in the limit: 3145728 > 1048576 sends one
// through a file, and 3145728 < 8388608 keeps the other in memory.
void TestTethering::transfer_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("memoryLimit");
    QTest::addColumn<qint64>("startAt");
    QTest::addColumn<QString>("description");
    const QString name = u" 6F9619FF-8B86-D011-B42D-00C04FC964FF"_s;
    // Zero bytes with a 1-byte limit: 0 > 1 is false, so even this resource must stay in memory.
    QTest::newRow("empty") << qint64(0) << qint64(1) << qint64(0) << name;
    QTest::newRow("one byte") << qint64(1) << qint64(1 << 20) << qint64(0) << name;
    QTest::newRow("one whole chunk") << qint64(SyncProtocol::MaxChunkSize) << qint64(1 << 20) << qint64(0) << name;
    // One byte past a whole chunk, with a description in non-ASCII characters that must arrive
    // unchanged.
    QTest::newRow("a chunk and a byte") << qint64(SyncProtocol::MaxChunkSize + 1) << qint64(1 << 20) << qint64(0)
                                        << u"Ação ✓ \U0001F600"_s;
    QTest::newRow("3 MiB through a temporary file") << qint64(3 << 20) << qint64(1 << 20) << qint64(0) << name;
    QTest::newRow("3 MiB in memory") << qint64(3 << 20) << qint64(8 << 20) << qint64(0) << name;
    // 100000 bytes read from offset 777, so 99223 bytes must arrive.
    QTest::newRow("from the stream's position") << qint64(100000) << qint64(1 << 20) << qint64(777) << name;
}

// The receiver's checks run inside b's resourceReceived handler. The data follows a pattern that
// depends on position, so a misplaced chunk would change the comparison.
void TestTethering::transfer()
{
    QFETCH(qint64, size);
    QFETCH(qint64, memoryLimit);
    QFETCH(qint64, startAt);
    QFETCH(QString, description);
    TetheringLimits limits = m_limits;
    limits.memoryResourceLimit = memoryLimit;
    Peer a(m_base, randomText(u"pw"_s), limits);
    Peer b(m_base, a.password, limits);
    QVERIFY(link(a, b));
    // Left uninitialised because the loop below writes every byte.
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char((i * 7919) >> 3);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    // sendStream reads from the buffer's current position, so every size check below expects size
    // - startAt.
    buffer.seek(startAt);
    bool inFile = false;
    connect(&b.profile, &TetheringProfile::resourceReceived, &b.profile,
            [&](const TetheringProfileInfo &, const TetheringResource &resource) {
                // Content that is a QFileDevice means the resource was held in a temporary file.
                inFile = qobject_cast<QFileDevice *>(resource.content) != nullptr;
                QCOMPARE(resource.kind, TetheringResourceKind::Stream);
                QCOMPARE(resource.size, size - startAt);
            });

    // b's lists are asserted right after this call without polling, so the test relies on
    // sendStream returning only once b has the resource.
    QVERIFY(a.profile.sendStream(a.profile.connectedProfiles().first(), description, &buffer));
    QVERIFY2(a.profile.lastSendError().isEmpty(), qPrintable(a.profile.lastSendError()));
    QCOMPARE(b.offered, QStringList{description});
    QCOMPARE(b.received.size(), 1);
    QCOMPARE(b.received.first().description, description);
    QCOMPARE(b.received.first().data.size(), size - startAt);
    QVERIFY(b.received.first().data == data.mid(startAt));
    QCOMPARE(b.received.first().from.profileIdentifier, a.profile.identifier());
    // Large resources wait in a temporary file, not in memory.
    QCOMPARE(inFile, size - startAt > memoryLimit);

    // And back, on the same connection.
    QVERIFY(send(b, a, description, "answer"));
    QCOMPARE(a.received.size(), 1);
    QCOMPARE(a.received.first().data, QByteArray("answer"));
}

// b refuses the offer, so send returns false with an error that mentions refused. b saw the offer
// but received nothing, and a later accepted send on the same link succeeds.
void TestTethering::refusedResourceIsNotDelivered()
{
    Peer a(m_base, randomText(u"pw"_s), m_limits);
    Peer b(m_base, a.password, m_limits);
    QVERIFY(link(a, b));
    b.acceptOffers = false;
    QVERIFY(!send(a, b, u" refused"_s, QByteArray(200000, 'r')));
    QVERIFY(a.profile.lastSendError().contains(u"refused"_s));
    QCOMPARE(b.offered, QStringList{u" refused"_s});
    QVERIFY(b.received.isEmpty());
    // A refusal leaves the connection as it was.
    b.acceptOffers = true;
    QVERIFY(send(a, b, u" accepted"_s, "yes"));
    QCOMPARE(b.received.size(), 1);
    QCOMPARE(b.received.first().description, u" accepted"_s);
}

// Every row must fail inside sendStream before anything is sent: a control character, a
// description one over the maximum, a size one byte above 8 MiB, or a target that is paired but
// never connected.
void TestTethering::sendRefusesAtOnce_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("connected");
    QTest::newRow("control character") << u" a\nb"_s << qint64(1) << true;
    QTest::newRow("description too long") << QString(SyncProtocol::MaxDescriptionLength + 1, u'x') << qint64(1) << true;
    QTest::newRow("above the resource limit") << u" big"_s << (qint64(8) << 20) + 1 << true;
    QTest::newRow("not connected") << u" lonely"_s << qint64(1) << false;
}

void TestTethering::sendRefusesAtOnce()
{
    QFETCH(QString, description);
    QFETCH(qint64, size);
    QFETCH(bool, connected);
    Peer a(m_base, randomText(u"pw"_s), m_limits);
    Peer b(m_base, a.password, m_limits);
    QVERIFY(discover(a, b));
    QVERIFY(pair(a, a.infoFor(b)));
    if (connected)
        QVERIFY(connectProfiles(a, b));
    QByteArray data(size, 'x');
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    // Without a connection the target is the profile entry from discovery, which sendStream must
    // reject.
    const TetheringProfileInfo target = connected ? a.profile.connectedProfiles().first() : a.profileOf(b);
    QVERIFY(!a.profile.sendStream(target, description, &buffer));
    QVERIFY(!a.profile.lastSendError().isEmpty());
    // A short wait, so that any frame that did go out would reach b before the test checks that b
    // saw nothing.
    QTest::qWait(50);
    QVERIFY(b.offered.isEmpty());
    QVERIFY(b.received.isEmpty());
}

// The nested send must return false without disturbing the outer one, which is the only one
// offered and received.
void TestTethering::oneSendAtATime()
{
    Peer a(m_base, randomText(u"pw"_s), m_limits);
    Peer b(m_base, a.password, m_limits);
    QVERIFY(link(a, b));
    int nestedResults = 0;
    bool nested = true;
    // The receiver's handler runs inside the sender's local event loop: a second send from there must not start.
    connect(&b.profile, &TetheringProfile::acceptResource, &b.profile,
            [&](const TetheringProfileInfo &, const QString &, qint64, bool &) {
                ++nestedResults;
                nested = send(a, b, u" nested"_s, "nested");
                // a is still inside the outer send when b's handler runs.
                QVERIFY(a.profile.isSending());
            });
    QVERIFY(send(a, b, u" outer"_s, "outer"));
    // The handler ran once, for the outer offer, because the nested offer never reached b.
    QCOMPARE(nestedResults, 1);
    QVERIFY(!nested);
    QVERIFY(!a.profile.isSending());
    QCOMPARE(b.offered, QStringList{u" outer"_s});
    QCOMPARE(b.received.size(), 1);
}

// Rows tear things down from inside a handler. Unpairing in pairedFromLocal ends the pairing on
// both sides. Clearing b's connected profiles in acceptResource makes the send fail. Disabling b's
// manager in resourceReceived comes after delivery, so that send succeeds.
void TestTethering::handlersMayTearDown_data()
{
    QTest::addColumn<QString>("handler");
    QTest::addColumn<bool>("sent");
    QTest::newRow("unpair in paired-from-local") << u"paired"_s << false;
    QTest::newRow("disconnect in accept-resource") << u"accept"_s << false;
    QTest::newRow("disable the manager in resource-received") << u"received"_s << true;
}

void TestTethering::handlersMayTearDown()
{
    // The window reacts to events by unpairing, disconnecting or closing; none of it may pull the ground from under
    // the layer's own code that raised the event.
    QFETCH(QString, handler);
    QFETCH(bool, sent);
    Peer a(m_base, randomText(u"pw"_s), m_limits);
    Peer b(m_base, a.password, m_limits);
    QVERIFY(discover(a, b));
    // pair still returns true although the handler unpaired at once; both sides then end with no
    // pairing.
    if (handler == u"paired"_s) {
        connect(&a.manager, &TetheringManager::pairedFromLocal, &a.manager,
                [&a](const TetheringManagerInfo &manager) { QVERIFY(a.manager.unpairManager(manager)); });
        QVERIFY(pair(a, a.infoFor(b)));
        QVERIFY(a.manager.pairedManagers().isEmpty());
        QTRY_VERIFY(b.manager.pairedManagers().isEmpty());
        return;
    }
    QVERIFY(pair(a, a.infoFor(b)));
    QVERIFY(connectProfiles(a, b));
    if (handler == u"accept"_s) {
        connect(&b.profile, &TetheringProfile::acceptResource, &b.profile,
                [&b](const TetheringProfileInfo &, const QString &, qint64, bool &) {
                    b.profile.clearConnectedProfiles();
                });
    } else {
        connect(&b.profile, &TetheringProfile::resourceReceived, &b.profile,
                [&b](const TetheringProfileInfo &, const TetheringResource &) { b.manager.setEnabled(false); });
    }
    QCOMPARE(send(a, b, u" torn"_s, QByteArray(100000, 't')), sent);
    QCOMPARE(b.received.size(), sent ? 1 : 0);
    // a learns that the link is gone asynchronously; b tore it down itself.
    QTRY_VERIFY(a.profile.connectedProfiles().isEmpty());
    QVERIFY(b.profile.connectedProfiles().isEmpty());
}

// Fills the default discovery port range with managers that share one password. Each must bind a
// different port within [m_base, m_base + count), and one discovery round from the first finds all
// count - 1 others. One more manager then finds no free port: enabling it throws KError and leaves
// it disabled with no session port.
void TestTethering::managersShareThePortRange()
{
    const int count = SyncProtocol::DefaultDiscoveryPortCount;
    const QString password = randomText(u"pw"_s);
    std::vector<std::unique_ptr<Peer>> peers;
    QSet<quint16> ports;
    for (int i = 0; i < count; ++i) {
        peers.push_back(std::make_unique<Peer>(m_base, password, m_limits));
        const TetheringManager &manager = peers.back()->manager;
        QCOMPARE(manager.listenAddress(), QHostAddress(QHostAddress::LocalHost));
        QVERIFY(manager.discoveryPort() >= m_base && manager.discoveryPort() < m_base + count);
        ports.insert(manager.discoveryPort());
    }
    // A set of size count means no two managers share a discovery port.
    QCOMPARE(ports.size(), count);
    // Every instance on the machine is found, whichever port it got.
    QVERIFY(discover(*peers.front(), *peers.back()));
    QCOMPARE(peers.front()->manager.remoteManagers().size(), count - 1);

    // Built directly rather than through Peer, so that its targets and port range are set by hand
    // before it is enabled.
    TetheringManager extra;
    extra.setDiscoveryTargets({u"127.0.0.1"_s});
    extra.setDiscoveryPortRange(m_base, count);
    QVERIFY_THROWS_EXCEPTION(KError, extra.setEnabled(true));
    QVERIFY(!extra.isEnabled());
    QCOMPARE(extra.sessionPort(), quint16(0));
}

QTEST_GUILESS_MAIN(TestTethering)
#include "test_tethering.moc"
