// The synchronisation controller: several devices in one process, each with its own data folder, talking over
// loopback with their own random ports, names and passwords.
#include "env/KError.h"
#include "sync/MergeExchange.h"
#include "sync/exchange/SyncController.h"
#include "test_sync_support.h"
#include "test_tethering_support.h"
#include "zip_fixture.h"

#include <QBuffer>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <memory>

using namespace SyncTest;

namespace {

// Runs several SyncController instances in one process, each a Side that owns a Device folder, a
// RecordStore and a controller, and that records the controller's message, failure and
// exchangeFinished signals. init gives every test a fresh temporary root, a free port base and a
// random password that side() hands to each device unless another is given, and link starts two
// sides, waits until the first lists the second and pairs them. The tests cover the SyncPeers
// setting, discovery and marks, refused and second pairings, whole exchanges, a failed merge, and
// archives or names refused at the offer. kWaitMs bounds each wait on the shared event loop.
constexpr int kWaitMs = 15000;

// One device: its data folder, its record store and a controller over them, recording what the controller reports.
struct Side
{
    Side(QTemporaryDir &root, const QString &name, const QString &password, quint16 portBase)
        : device(root, name)
    {
        // The device's folder is made current before the empty edit and before the controller is
        // built over this side's store.
        device.use();
        device.edit([](RecordStore &) {});
        // A loopback peer, which syncPeersSetting shows keeps the listener on loopback; cleanup
        // clears this global again.
        appConfig.syncPeers = u"127.0.0.1"_s;
        controller = std::make_unique<SyncController>(store);
        // All sides of one test share the base taken in init.
        controller->manager().setDiscoveryPortRange(portBase);
        controller->manager().setLimits(TetherTest::shortLimits(root.path()));
        // Random names, so that two sides never report the same name.
        controller->setDeviceName(TetherTest::randomText(name + u'-'));
        controller->setSyncPassword(password);
        // The controller is the context of each connection, so the lambdas go with it; they
        // capture this, which is why sides live behind unique_ptr and are never moved.
        QObject::connect(controller.get(), &SyncController::message, controller.get(),
                         [this](const QString &text) { messages << text; });
        QObject::connect(controller.get(), &SyncController::failure, controller.get(),
                         [this](const QString &text) { failures << text; });
        QObject::connect(controller.get(), &SyncController::exchangeFinished, controller.get(),
                         [this](bool merged) { finished << merged; });
    }

    SyncController &c() { return *controller; }
    QString id() const { return controller->manager().identifier(); }

    Device device;
    RecordStore store;
    std::unique_ptr<SyncController> controller;
    QStringList messages;
    QStringList failures;
    // The merged flag of each exchangeFinished: {true} after a merge, {false} when it failed.
    QList<bool> finished;
};

// Returns other's mark as c lists it, or Mark(-1) when c does not list other at all.
SyncDevice::Mark markOf(SyncController &c, const Side &other)
{
    for (const SyncDevice &device : c.devices()) {
        if (device.identifier == other.id())
            return device.mark;
    }
    return SyncDevice::Mark(-1);
}

// True only once c has finished discovering and lists other among its remote managers.
bool lists(SyncController &c, const Side &other)
{
    return !c.isDiscovering() && c.indexOfRemoteManager(other.id()) >= 0;
}

} // namespace

class TestSyncController : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_root;
    quint16 m_ports = 0;
    QString m_password;

    // An empty password stands for the test's shared one, so a differing password has to be
    // non-empty.
    std::unique_ptr<Side> side(const QString &name, const QString &password = {})
    {
        return std::make_unique<Side>(*m_root, name, password.isEmpty() ? m_password : password, m_ports);
    }

    // Both started; `from` has found `to` and pairs with it; true once both see one connected profile.
    static bool link(Side &from, Side &to)
    {
        // Both sides start before waiting, and the wait also needs `to` to be done discovering
        // before `from` pairs with it.
        from.c().start();
        to.c().start();
        if (!QTest::qWaitFor([&] { return lists(from.c(), to) && !to.c().isDiscovering(); }, kWaitMs))
            return false;
        from.c().pairWithDevice(to.id());
        return QTest::qWaitFor([&] { return from.c().canSync() && to.c().canSync(); }, kWaitMs);
    }

private Q_SLOTS:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        m_ports = TetherTest::freePortBase();
        QVERIFY(m_ports != 0);
        m_password = TetherTest::randomText(u"pw-"_s);
    }

    // Side sets the global syncPeers, so it is cleared for the next test.
    void cleanup() { appConfig.syncPeers.clear(); }

    void syncPeersSetting_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QString>("expected");
        QTest::addRow("none") << QStringList() << QString() << QString();
        // The INI value is taken as written, blank after the comma included.
        QTest::addRow("ini") << QStringList() << u"127.0.0.1, localhost"_s << u"127.0.0.1, localhost"_s;
        QTest::addRow("switch beats ini")
            << QStringList{u"--syncpeers"_s, u"127.0.0.1"_s} << u"::1"_s << u"127.0.0.1"_s;
        // The switch is accepted with one dash, mixed case and "=" joining the value.
        QTest::addRow("switch with =") << QStringList{u"-SyncPeers=127.0.0.1,localhost"_s} << QString()
                                       << u"127.0.0.1,localhost"_s;
    }

    // The switch or the INI key reaches the controller's discovery; loopback targets keep the listeners on loopback.
    void syncPeersSetting()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, ini);
        QFETCH(QString, expected);
        const QString data = m_root->filePath(u"cfg"_s);
        QDir().mkpath(data);
        if (!ini.isEmpty()) {
            QFile file(data + u"/Kestrin.ini"_s);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[App]\nSyncPeers=" + ini.toUtf8() + "\n");
        }
        // appConfig is replaced whole so nothing from earlier tests carries into start.
        appConfig = AppConfig();
        appConfig.start(QStringList{u"-datadir"_s, data} + args, QString());
        QCOMPARE(appConfig.syncPeers, expected);
        // Without peers there is nothing more to check about the listener.
        if (expected.isEmpty())
            return;
        RecordStore store;
        SyncController controller(store);
        controller.manager().setDiscoveryPortRange(m_ports);
        controller.setDeviceName(u"x"_s);
        controller.setSyncPassword(m_password);
        controller.start();
        QCOMPARE(controller.manager().listenAddress(), QHostAddress(QHostAddress::LocalHost));
        controller.stop();
    }

    void syncPeersWithoutValueIsRefused()
    {
        appConfig = AppConfig();
        // A switch without a value makes start throw KError.
        QVERIFY_THROWS_EXCEPTION(KError, appConfig.start({u"-datadir"_s, m_root->path(), u"--syncpeers"_s}, QString()));
    }

    // Without a name or a password nothing is discovered and nothing can start.
    void missingSettingsBlockDiscovery()
    {
        auto a = side(u"a"_s);
        a->c().setSyncPassword(u"  "_s);
        // A password of blanks counts as missing and yields one message.
        QCOMPARE(a->c().missingSettingsMessages().size(), 1);
        a->c().start();
        QVERIFY(!a->c().isDiscovering());
        QVERIFY(!a->c().canDiscover());
        a->c().setSyncPassword(m_password);
        QVERIFY(a->c().missingSettingsMessages().isEmpty());
        QVERIFY(a->c().canDiscover());
        a->c().stop();
    }

    void discoveryAndMarks()
    {
        auto a = side(u"a"_s);
        auto b = side(u"b"_s);
        a->c().start();
        // While discovering, a new discovery cannot be asked for.
        QVERIFY(a->c().isDiscovering());
        QVERIFY(!a->c().canDiscover());
        b->c().start();
        QTRY_VERIFY_WITH_TIMEOUT(lists(a->c(), *b) && lists(b->c(), *a), kWaitMs);
        QVERIFY(a->c().canDiscover());
        QVERIFY(!a->c().canSync());
        // Mark More stands for a listed device that is not paired; after pairing both sides show
        // Check.
        QCOMPARE(markOf(a->c(), *b), SyncDevice::Mark::More);
        QCOMPARE(a->c().devices().at(a->c().indexOfRemoteManager(b->id())).text, b->c().deviceName());

        a->c().pairWithDevice(b->id());
        QVERIFY(a->c().isConnecting());
        QVERIFY(!a->c().canDiscover());
        QTRY_VERIFY_WITH_TIMEOUT(a->c().canSync() && b->c().canSync(), kWaitMs);
        QVERIFY(!a->c().isConnecting());
        QCOMPARE(markOf(a->c(), *b), SyncDevice::Mark::Check);
        QCOMPARE(markOf(b->c(), *a), SyncDevice::Mark::Check);

        // A new discovery undoes the pairing.
        a->c().discover();
        QTRY_VERIFY_WITH_TIMEOUT(lists(a->c(), *b) && b->c().connectedProfileCount() == 0, kWaitMs);
        QCOMPARE(markOf(a->c(), *b), SyncDevice::Mark::More);
        // The discovery leaves a with no paired manager.
        QVERIFY(a->c().manager().pairedManagers().isEmpty());
    }

    // A refused pairing is reported, ends the connecting state and lists the devices afresh, so that the user can
    // try again at once.
    void pairingWithAnotherPassword()
    {
        auto a = side(u"a"_s);
        auto b = side(u"b"_s, m_password + u"x"_s);
        // The refusal comes through pairingFailed with the device name and the reason, not through
        // failure, as the check on failures at the end shows.
        QSignalSpy failed(&a->c(), &SyncController::pairingFailed);
        a->c().start();
        b->c().start();
        QTRY_VERIFY_WITH_TIMEOUT(lists(a->c(), *b), kWaitMs);
        a->c().pairWithDevice(b->id());
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kWaitMs);
        QCOMPARE(failed.first().first().toString(), b->c().deviceName());
        QCOMPARE(failed.first().at(1).value<PairingFailure>(), PairingFailure::KeyRefused);
        QVERIFY(!a->c().isConnecting());
        QTRY_VERIFY_WITH_TIMEOUT(lists(a->c(), *b) && a->c().canDiscover(), kWaitMs);
        QVERIFY(!a->c().canSync());
        QVERIFY(a->c().manager().pairedManagers().isEmpty());
        QVERIFY(b->c().manager().pairedManagers().isEmpty());
        QVERIFY(a->failures.isEmpty());
    }

    void secondPairingIsUndone()
    {
        auto a = side(u"a"_s);
        auto b = side(u"b"_s);
        auto c = side(u"c"_s);
        QVERIFY(link(*a, *b));
        c->c().start();
        QTRY_VERIFY_WITH_TIMEOUT(lists(c->c(), *a), kWaitMs);

        // A tap on a device while another is paired does nothing.
        a->c().pairWithDevice(c->id());
        QVERIFY(!a->c().isConnecting());

        // c sees its pairing from its own side once and then an unpairing, while a stays paired
        // with b alone.
        QSignalSpy cUnpaired(&c->c().manager(), &TetheringManager::managerUnpaired);
        QSignalSpy cPaired(&c->c().manager(), &TetheringManager::pairedFromLocal);
        c->c().pairWithDevice(a->id());
        QTRY_COMPARE_WITH_TIMEOUT(cUnpaired.size(), 1, kWaitMs);
        QCOMPARE(cPaired.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(c->c().manager().pairedManagers().isEmpty(), kWaitMs);
        QCOMPARE(a->c().manager().pairedManagers().size(), 1);
        QCOMPARE(a->c().manager().pairedManagers().first().managerIdentifier, b->id());
        QVERIFY(a->c().canSync());
        // c stays listed on a, with no mark.
        QCOMPARE(markOf(a->c(), *c), SyncDevice::Mark::None);
    }

    void exchangeEndToEnd()
    {
        auto a = side(u"a"_s);
        auto b = side(u"b"_s);
        a->device.edit([](RecordStore &store) {
            addLine(store, u"Alpha"_s, u"T"_s, u"from a"_s);
            addFolder(store, u"Zeta"_s);
        });
        b->device.edit([](RecordStore &store) { addLine(store, u"Beta"_s, u"T"_s, u"from b"_s); });
        // A's record store is open when the exchange begins, on its second folder.
        a->device.use();
        a->store.open();
        // The lower-case key finds the folder Zeta.
        QVERIFY(a->store.folderSet.findKey({u"zeta"_s}));

        QVERIFY(link(*a, *b));
        // Linking closes a's open store and remembers its folder as lastFolder.
        QVERIFY(!a->store.isOpen());
        QCOMPARE(a->c().lastFolder(), u"Zeta"_s);
        QSignalSpy busy(&a->c(), &SyncController::busyChanged);
        // Starting sets a waiting name of exchange form and changes busy exactly once.
        QVERIFY(a->c().startSync());
        QVERIFY(isExchangeName(a->c().waitingForBackupName()));
        QCOMPARE(busy.size(), 1);
        const QString name = a->c().waitingForBackupName();

        QTRY_COMPARE_WITH_TIMEOUT(a->finished, QList<bool>{true}, kWaitMs);
        QCOMPARE(b->finished, QList<bool>{true});
        QCOMPARE(a->failures, QStringList());
        QCOMPARE(b->failures, QStringList());
        for (Side *s : {a.get(), b.get()}) {
            // Both sides, starting and answering, report the same two messages and end idle.
            QCOMPARE(s->messages, (QStringList{u"Synchronizing..."_s, u"Synchronization done"_s}));
            QVERIFY(!s->c().isBusy());
            QVERIFY(s->c().waitingForBackupName().isEmpty() && s->c().lastReceivedBackupName().isEmpty());
            QVERIFY(!s->c().isReceiving() && !s->c().isSending());
            // The answering side sent under the name it received.
            QVERIFY(QFile::exists(s->c().folders().outDir + u'/' + name + u".zip"_s));
            QVERIFY(QFile::exists(s->c().folders().inDir + u'/' + name + u".zip"_s));
        }
        // The last busyChanged carries false.
        QCOMPARE(busy.last().first().toBool(), false);

        const StoreState sa = a->device.state();
        // After the exchange both stores hold the same state: three folders and both lines.
        QCOMPARE(sa, b->device.state());
        QCOMPARE(sa.folders.keys(), (QStringList{u"Alpha"_s, u"Beta"_s, u"Zeta"_s}));
        QCOMPARE(sa.lines.size(), 2);

        // Closing empties the exchange folders and opens the store on the folder it was on.
        a->c().stop();
        // Stopping clears the device list.
        QVERIFY(a->c().devices().isEmpty());
        for (const QString &folder : {a->c().folders().inDir, a->c().folders().dbInDir, a->c().folders().outDir})
            QVERIFY2(QDir(folder).entryList(QDir::Files).isEmpty(), qPrintable(folder));
        QVERIFY(a->store.isOpen());
        QCOMPARE(a->store.folderNameField->asString(), u"Zeta"_s);
        // The store reopened by stop is closed with a's folder current.
        a->device.use();
        a->store.close();
    }

    // With no delay before the answer, it reaches the starting device while that device's own send is still
    // unwinding (here literally: both devices share one event loop). It must still be taken, and processed after.
    void answerOvertakingTheSend()
    {
        auto a = side(u"a"_s);
        auto b = side(u"b"_s);
        a->device.edit([](RecordStore &store) { addFolder(store, u"Alpha"_s); });
        b->device.edit([](RecordStore &store) { addFolder(store, u"Beta"_s); });
        // Interval 0 removes the delay on both sides, so the answer can arrive before a's send has
        // returned.
        a->c().setTimerInterval(0);
        b->c().setTimerInterval(0);
        QVERIFY(link(*a, *b));
        QVERIFY(a->c().startSync());
        QTRY_COMPARE_WITH_TIMEOUT(a->finished, QList<bool>{true}, kWaitMs);
        QCOMPARE(b->finished, QList<bool>{true});
        // Each side ends with both folders.
        QCOMPARE(a->device.state().folders.keys(), (QStringList{u"Alpha"_s, u"Beta"_s}));
        QCOMPARE(b->device.state().folders.keys(), (QStringList{u"Alpha"_s, u"Beta"_s}));
    }

    // The merge fails on A: its table files return to the state in which it sent them; B's merge stands.
    void mergeFailureRestoresTheStarter()
    {
        auto a = side(u"a"_s);
        auto b = side(u"b"_s);
        prepareFailure(a->device, b->device);
        // Snapshot of a's table files, bytes included, to compare after the failed merge.
        const QMap<QString, QByteArray> before = filesBelow(a->c().folders().dbDir);
        const StoreState bBefore = b->device.state();

        QVERIFY(link(*a, *b));
        QVERIFY(a->c().startSync());
        const QString name = a->c().waitingForBackupName();
        // a reports a failed merge while b reports success.
        QTRY_COMPARE_WITH_TIMEOUT(a->finished, QList<bool>{false}, kWaitMs);
        QCOMPARE(b->finished, QList<bool>{true});
        QCOMPARE(a->failures, QStringList{u"Synchronization failed. Database restored."_s});
        QVERIFY(!a->c().isBusy());
        // The exchange is over: the user can start another at once.
        QVERIFY(!name.isEmpty());
        QVERIFY(a->c().waitingForBackupName().isEmpty());
        QCOMPARE(filesBelow(a->c().folders().dbDir), before);
        QVERIFY(b->device.state().folders != bBefore.folders);
    }

    void foreignMembersAreRefused_data()
    {
        QTest::addColumn<QByteArray>("member");
        QTest::addRow("file in a sub-folder") << QByteArray("sub/dir/big.bin");
        QTest::addRow("sub-folder") << QByteArray("sub/");
        QTest::addRow("other file") << QByteArray("notes.txt");
        QTest::addRow("table file in a sub-folder") << QByteArray("db/Values.ccds");
    }

    // An archive under a proper exchange name that holds anything but the four table files is refused before any
    // of it is written; what an earlier exchange may have left in the exchange folders goes when the window closes.
    void foreignMembersAreRefused()
    {
        QFETCH(QByteArray, member);
        // Loaded so that translated gives the English message compared with b's failure below.
        QVERIFY(loadLanguageFile(QStringLiteral(KESTRIN_RESOURCES_DIR "/language-en.ini")));
        auto a = side(u"a"_s);
        auto b = side(u"b"_s);
        a->device.edit([](RecordStore &store) { addLine(store, u"Alpha"_s, u"T"_s, u"from a"_s); });
        QList<ZipEntry> entries;
        const QDir aTables(a->c().folders().dbDir);
        // The archive holds a's four real table files and the foreign member: a folder entry gets
        // no data, a file 300000 bytes.
        for (const QString &name : RecordStore::tableFileNames())
            entries.append({name.toUtf8(), readFile(aTables.filePath(name))});
        entries.append({member, member.endsWith('/') ? QByteArray() : QByteArray(300000, 'x')});
        QBuffer data;
        data.setData(zipBytes(m_root->filePath(u"crafted.zip"_s), entries));
        QVERIFY(data.open(QIODevice::ReadOnly));
        const StoreState bBefore = b->device.state();
        const QString leftOver = b->c().folders().dbInDir + u"/old/left.bin"_s;
        // A file written into dbInDir before the exchange; after the refusal it must still be the
        // only one there.
        writeFile(leftOver, "left by an older version");

        // B starts; A answers with the crafted archive instead of its own, which it never gets round to.
        QVERIFY(link(*a, *b));
        // A long interval keeps a from sending its own answer, so the crafted archive goes in its
        // place.
        a->c().setTimerInterval(kWaitMs * 10);
        QVERIFY(b->c().startSync());
        // a must be receiving b's archive before the answer is sent under b's waiting name.
        QTRY_VERIFY_WITH_TIMEOUT(a->c().isReceiving(), kWaitMs);
        QVERIFY(a->c().profile().sendStream(a->c().profile().connectedProfiles().first(), b->c().waitingForBackupName(),
                                            &data));
        QTRY_COMPARE_WITH_TIMEOUT(b->finished, QList<bool>{false}, kWaitMs);
        QCOMPARE(b->failures, QStringList{translated(u"EForeignMember"_s).arg(QString::fromUtf8(member))});
        // Nothing of the crafted archive was written: dbInDir holds only the earlier file, and b's
        // store is unchanged.
        QCOMPARE(filesBelow(b->c().folders().dbInDir),
                 (QMap<QString, QByteArray>{{leftOver, "left by an older version"}}));
        QCOMPARE(b->device.state(), bBefore);

        // Stopping empties the exchange folders: inDir keeps only its db subfolder, and the
        // earlier file is gone from dbInDir.
        b->c().stop();
        const auto inside = [](const QString &folder) {
            return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        };
        QCOMPARE(inside(b->c().folders().inDir), QStringList{u"db"_s});
        QCOMPARE(inside(b->c().folders().dbInDir), QStringList());
        QCOMPARE(inside(b->c().folders().outDir), QStringList());
        b->device.use();
        b->store.close();
    }

    void refusedDescriptions_data()
    {
        // The rows vary around one blank followed by an upper-case GUID without braces, each
        // rejected.
        const QString guid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        QTest::addColumn<QString>("description");
        QTest::addRow("parent folder") << u"../x"_s;
        QTest::addRow("blank and parent folder") << u" ../x"_s;
        QTest::addRow("plain name") << u"x"_s;
        QTest::addRow("no blank") << guid;
        QTest::addRow("lower case") << u' ' + guid.toLower();
        QTest::addRow("braces") << u" {"_s + guid + u'}';
        QTest::addRow("two blanks") << u"  "_s + guid;
        QTest::addRow("extension") << u' ' + guid + u".zip"_s;
        QTest::addRow("path after the name") << u' ' + guid + u"/../../x"_s;
    }

    // Only an exchange name may become a file: anything else is refused at the offer and writes nothing.
    void refusedDescriptions()
    {
        QFETCH(QString, description);
        auto a = side(u"a"_s);
        auto b = side(u"b"_s);
        QVERIFY(link(*a, *b));
        const QMap<QString, QByteArray> before = filesBelow(m_root->path());
        QBuffer data;
        data.setData("PK not an archive");
        QVERIFY(data.open(QIODevice::ReadOnly));
        // sendStream fails at once, and the short wait lets anything still on its way land before
        // the whole root is compared.
        QVERIFY(!a->c().profile().sendStream(a->c().profile().connectedProfiles().first(), description, &data));
        QTest::qWait(50);
        QCOMPARE(filesBelow(m_root->path()), before);
        QVERIFY(!b->c().isReceiving() && !b->c().isBusy());
        QVERIFY(b->failures.isEmpty() && b->finished.isEmpty());
    }

    // While a device waits for the answer to its archive, an archive under another name is refused; the answer
    // under the awaited name still arrives.
    void offerWhileWaitingForAnotherName()
    {
        auto a = side(u"a"_s);
        auto b = side(u"b"_s);
        QVERIFY(link(*a, *b));
        QVERIFY(a->c().startSync());
        QBuffer data;
        data.setData("PK");
        QVERIFY(data.open(QIODevice::ReadOnly));
        // A fresh exchange name differs from the one a awaits, so the offer is refused, while b
        // still answers a's own archive.
        QVERIFY(!b->c().profile().sendStream(b->c().profile().connectedProfiles().first(), newExchangeName(), &data));
        QTRY_COMPARE_WITH_TIMEOUT(a->finished, QList<bool>{true}, kWaitMs);
        QCOMPARE(b->finished, QList<bool>{true});
    }
};

QTEST_GUILESS_MAIN(TestSyncController)
#include "test_sync_controller.moc"
