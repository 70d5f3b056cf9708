// A whole exchange of two 100,000-line stores between two processes on loopback (this program starts a copy of
// itself as the answering device), against the same work without a network in one process: making and zipping
// both archives, unpacking each into the other device and merging there. The difference is what discovery-free
// transfer over TLS, the framing and the process boundary add. Both stores started equal; since then each changed a
// tenth of its lines and deleted a hundredth, other lines on each side. The two processes merge at the same time
// on a machine with two cores or more, which the single process cannot, so the difference can come out below zero.
//
// The two one-shot delays of the exchange (1000 ms each in the window, pacing for the eye) run at 20 ms here.

#include "bench_stores.h"

#include "env/AppConfig.h"
#include "store/RecordStore.h"
#include "store/StoreSchema.h"
#include "sync/MergeExchange.h"
#include "sync/SnapshotStore.h"
#include "sync/exchange/SyncController.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr int kLines = 100000;
constexpr int kTimerMs = 20;
constexpr int kWaitMs = 300000;

int lineCount(const QString &device)
{
    useDevice(device);
    RecordStore store;
    store.open();
    RecordSet all;
    all.cloneCursor(store.lineSet);
    const int count = all.recordCount();
    all.close();
    store.close();
    return count;
}

// Without a network: both archives, then each device unpacks the other's and merges.
double withoutNetwork(const QString &a, const QString &b)
{
    QElapsedTimer clock;
    clock.start();
    const QString name = newExchangeName();
    QMap<QString, QString> archives;
    for (const QString &device : {a, b}) {
        useDevice(device);
        RecordStore store;
        QString n = name;
        archives.insert(device, store.createBackup(appConfig.outDir, n, false));
        std::printf("    archive of %s: %.1f ms, %lld bytes\n", device == a ? "A" : "B",
                    double(clock.nsecsElapsed()) / 1e6, QFileInfo(archives.value(device)).size());
    }
    for (const auto &[device, peer] : {std::pair{a, b}, std::pair{b, a}}) {
        useDevice(device);
        RecordStore store;
        QDir().mkpath(appConfig.dbInDir);
        store.restoreBackup(archives.value(peer), appConfig.dbInDir);
        LocalSnapshot local;
        PeerSnapshot remote;
        mergeReceivedStore(store, local, remote, archives.value(device), [](const QString &) {});
        std::printf("    unpacked and merged on %s: %.1f ms\n", device == a ? "A" : "B",
                    double(clock.nsecsElapsed()) / 1e6);
    }
    return double(clock.nsecsElapsed()) / 1e6;
}

SyncController *makeController(RecordStore &store, const QString &name, const QString &password, quint16 ports)
{
    auto *controller = new SyncController(store);
    controller->manager().setDiscoveryTargets({u"127.0.0.1"_s});
    controller->manager().setDiscoveryPortRange(ports);
    controller->setTimerInterval(kTimerMs);
    controller->setDeviceName(name);
    controller->setSyncPassword(password);
    QObject::connect(controller, &SyncController::failure, controller,
                     [](const QString &text) { std::fprintf(stderr, "%s\n", qPrintable(text)); });
    return controller;
}

// The answering device: waits for one exchange and exits with 0 when its merge succeeded.
int answer(const QString &device, const QString &name, const QString &password, quint16 ports)
{
    useDevice(device);
    RecordStore store;
    std::unique_ptr<SyncController> controller(makeController(store, name, password, ports));
    int result = 2;
    // An event loop that waits for the end, not a polling one: polling would read the socket only between naps
    // and make the transfer look slow.
    QEventLoop loop;
    QObject::connect(controller.get(), &SyncController::exchangeFinished, &loop, [&](bool merged) {
        result = merged ? 0 : 1;
        loop.quit();
    });
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    controller->start();
    std::printf("ready\n");
    std::fflush(stdout);
    loop.exec();
    return result;
}

// The starting device: finds and pairs with the answering process, then times the exchange until both merged.
double withNetwork(const QString &a, const QString &b)
{
    const QString password = u"bench-"_s + QString::number(QRandomGenerator::global()->generate64(), 36);
    const QString peerName = u"bench-b-"_s + QString::number(QRandomGenerator::global()->generate64(), 36);
    const auto ports = quint16(20000 + 8 * QRandomGenerator::global()->bounded(1500));
    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QCoreApplication::applicationFilePath(), {u"--answer"_s, b, peerName, password, QString::number(ports)});
    if (!peer.waitForReadyRead(kWaitMs))
        qFatal("the answering process did not start");

    useDevice(a);
    RecordStore store;
    std::unique_ptr<SyncController> controller(makeController(store, u"bench-a"_s, password, ports));
    bool merged = false;
    bool finished = false;
    QObject::connect(controller.get(), &SyncController::exchangeFinished, controller.get(), [&](bool ok) {
        merged = ok;
        finished = true;
    });
    controller->start();
    QString peerId;
    const auto found = [&] {
        for (const SyncDevice &device : controller->devices()) {
            if (device.text == peerName)
                peerId = device.identifier;
        }
        if (peerId.isEmpty() && controller->canDiscover())
            controller->discover();
        return !peerId.isEmpty();
    };
    if (!QTest::qWaitFor(found, 30000))
        qFatal("the answering process was not found");
    controller->pairWithDevice(peerId);
    if (!QTest::qWaitFor([&] { return controller->canSync(); }, 30000))
        qFatal("pairing failed");

    QElapsedTimer clock;
    double answered = 0;
    QObject::connect(controller.get(), &SyncController::message, controller.get(), [&] {
        if (answered == 0)
            answered = double(clock.nsecsElapsed()) / 1e6;
    });
    clock.start();
    if (!controller->startSync())
        qFatal("the archive could not be sent");
    const double sent = double(clock.nsecsElapsed()) / 1e6;
    QEventLoop loop;
    const auto quitWhenBothEnded = [&] {
        if (finished && peer.state() == QProcess::NotRunning)
            loop.quit();
    };
    QObject::connect(controller.get(), &SyncController::exchangeFinished, &loop, quitWhenBothEnded);
    QObject::connect(&peer, &QProcess::finished, &loop, quitWhenBothEnded);
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    if (!finished || peer.state() != QProcess::NotRunning)
        loop.exec();
    if (!finished || peer.state() != QProcess::NotRunning)
        qFatal("the exchange did not end");
    const double elapsed = double(clock.nsecsElapsed()) / 1e6;
    std::printf("    of it: A packs and sends %.1f ms; B's answer is in at %.1f ms; both merged at %.1f ms\n", sent,
                answered, elapsed);
    if (!merged || peer.exitCode() != 0)
        qFatal("the exchange failed");
    return elapsed;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 6 && args.at(1) == u"--answer"_s)
        return answer(args.at(2), args.at(3), args.at(4), args.at(5).toUShort());

    QTemporaryDir root;
    const QString a = root.filePath(u"a"_s), b = root.filePath(u"b"_s);
    const QString a2 = root.filePath(u"a2"_s), b2 = root.filePath(u"b2"_s);
    makeDevicePair(a, b, kLines, QDateTime::currentDateTime().addSecs(-3600));
    copyFiles(a + u"/db"_s, a2 + u"/db"_s);
    copyFiles(b + u"/db"_s, b2 + u"/db"_s);

    std::printf("exchange of two %d-line stores (10%% of the lines changed and 1%% deleted on each side)\n", kLines);
    const double local = withoutNetwork(a2, b2);
    std::printf("  without a network (zip both, unzip and merge on each, one process): %9.1f ms\n", local);
    const double network = withNetwork(a, b);
    std::printf("  exchange between two processes on loopback (send, answer, both merges): %9.1f ms\n", network);
    std::printf("  the network adds %.1f ms, %.0f%% of the work without it (target: under 50%%)\n", network - local,
                100.0 * (network - local) / local);
    const int linesA = lineCount(a), linesB = lineCount(b), linesA2 = lineCount(a2);
    std::printf("  lines afterwards: %d and %d (without a network: %d)\n", linesA, linesB, linesA2);
    return linesA == linesB && linesA == linesA2 ? 0 : 1;
}
