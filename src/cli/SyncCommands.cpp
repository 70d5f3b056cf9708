#include "cli/SyncCommands.h"

#include "cipher/SecretBytes.h"
#include "cli/CliSession.h"
#include "cli/Console.h"
#include "env/AppConfig.h"
#include "env/KError.h"
#include "env/TextFormat.h"
#include "env/Translation.h"
#include "store/StoreKeys.h"
#include "store/StoreSchema.h"
#include "store/TableFile.h"
#include "sync/MergeExchange.h"
#include "sync/SnapshotStore.h"
#include "sync/exchange/SyncController.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>

#include <cstdio>

namespace {

// The key of a peer folder that belongs to another protected store: the next line of standard input is that store's
// password. Nothing for a folder of this store or of the old format.
std::shared_ptr<StoreKey> peerStoreKey(const QString &folder)
{
    if (!isProtectedStore(folder))
        return nullptr;
    const KeyFile keyFile = readKeyFile(folder);
    if (sessionKey() && keyFile.keyId() == sessionKey()->id)
        return nullptr;
    QString password = Console::readLine(translated(QStringLiteral("PeerPassword")), true);
    const auto wipe = qScopeGuard([&password] { wipeText(password); });
    std::shared_ptr<StoreKey> key = keyFile.unlock(password);
    if (!key)
        throw KError(translated(QStringLiteral("EPeerPasswordWrong")).arg(folder));
    return key;
}

void progress(const QString &line)
{
    std::fprintf(stderr, "%s\n", qPrintable(line));
}

void printReport(const MergeReport &report)
{
    for (const QString &line : report.text())
        std::printf("%s\n", qPrintable(line));
}

QString mergeUsage()
{
    return QStringLiteral("usage: kestrin-cli merge [--dry-run] [--force] PEER_DB_DIR");
}

void merge(const QStringList &args)
{
    MergeOptions options;
    QString peerArg;
    for (const QString &arg : args) {
        if (arg == QStringLiteral("--dry-run"))
            options.dryRun = true;
        else if (arg == QStringLiteral("--force"))
            options.force = true;
        else if (peerArg.isEmpty() && !arg.startsWith(u'-'))
            peerArg = arg;
        else
            throw CliUsageError(mergeUsage());
    }
    if (peerArg.isEmpty())
        throw CliUsageError(mergeUsage());
    options.peerFolder = QDir(peerArg).absolutePath();
    if (!QDir(options.peerFolder).exists())
        throw KError(translated(QStringLiteral("ENoFolderNamed")).arg(options.peerFolder));
    // The merge empties and fills these folders, and reads the table folder as its own side.
    const QString peerFolder = QFileInfo(options.peerFolder).canonicalFilePath();
    for (const QString &folder : {appConfig.dbDir, appConfig.inDir, appConfig.dbInDir, appConfig.outDir}) {
        if (peerFolder == QFileInfo(folder).canonicalFilePath())
            throw KError(translated(QStringLiteral("EMergeFromExchange")).arg(options.peerFolder));
    }
    CliSession session;
    session.checkOwner();
    options.peerKey = peerStoreKey(options.peerFolder);
    LocalSnapshot local;
    PeerSnapshot peer;
    if (options.dryRun) {
        // Read where they are, and nothing archived or opened through the rules: not a byte is written.
        printReport(PeerMerge(local, peer, progress).run(options));
        return;
    }
    // The store is closed during the merge, as in a synchronisation; an archive of its files comes first.
    RecordStore &store = session.openStore();
    store.close();
    QString name = newExchangeName();
    const QString ownArchive = store.createBackup(appConfig.outDir, name, false);
    try {
        printReport(mergeReceivedStore(store, local, peer, ownArchive, progress, options));
    } catch (const DataNotRestored &) {
        throw; // the archive is the way back now
    } catch (const KError &) {
        QFile::remove(ownArchive);
        throw;
    }
    QFile::remove(ownArchive);
}

// A day: the deadline, in milliseconds, stays far inside an int.
constexpr int kMaxTimeoutSeconds = 86400;

struct SyncOptions
{
    bool wait = false;
    bool forever = false;
    bool force = false;
    QString with;
    int timeoutSeconds = 120;
};

QString syncUsage()
{
    return QStringLiteral(
        "usage: kestrin-cli sync --wait [--forever] [--force] [--timeout SECONDS] | sync --with DEVICE "
        "[--force] [--timeout SECONDS]");
}

SyncOptions parseSyncOptions(const QStringList &args)
{
    SyncOptions options;
    bool timeoutGiven = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        const bool hasValue = i + 1 < args.size();
        if (arg == QStringLiteral("--wait")) {
            options.wait = true;
        } else if (arg == QStringLiteral("--forever")) {
            options.forever = true;
        } else if (arg == QStringLiteral("--force")) {
            options.force = true;
        } else if (arg == QStringLiteral("--with") && hasValue) {
            options.with = trimControl(args.at(++i));
            if (options.with.isEmpty())
                throw CliUsageError(syncUsage());
        } else if (arg == QStringLiteral("--timeout") && hasValue) {
            options.timeoutSeconds = numberSwitch(arg, args.at(++i), 1, kMaxTimeoutSeconds);
            timeoutGiven = true;
        } else {
            throw CliUsageError(syncUsage());
        }
    }
    // A hub that runs unattended never forces a merge that would delete most of its lines.
    if (options.wait == !options.with.isEmpty() || (options.forever && !options.wait)
        || (options.forever && options.force))
        throw CliUsageError(syncUsage());
    if (options.forever && !timeoutGiven)
        options.timeoutSeconds = 300;
    return options;
}

// One run of `sync`: waits for exchanges or starts one with a named device, printing progress on stderr. The
// time-out bounds the whole run; with --forever it bounds each exchange from the pairing on.
class SyncRun
{
public:
    SyncRun(SyncController &controller, const SyncOptions &options)
        : m_controller(controller)
        , m_options(options)
    {
        m_deadline.setSingleShot(true);
        m_deadline.setInterval(options.timeoutSeconds * 1000);
        QObject::connect(&m_deadline, &QTimer::timeout, &m_loop, [this] { onDeadline(); });
        QObject::connect(&controller, &SyncController::message, &m_loop, progress);
        QObject::connect(&controller, &SyncController::failure, &m_loop, progress);
        QObject::connect(&controller, &SyncController::exchangeFinished, &m_loop,
                         [this](bool merged) { onExchangeFinished(merged); });
        QObject::connect(&controller, &SyncController::merged, &m_loop, [](const MergeReport &report) {
            printReport(report);
            std::fflush(stdout);
        });
        QObject::connect(&controller, &SyncController::mergeRefused, &m_loop,
                         [](int wouldDelete, int of) { progress(MergeRefused(wouldDelete, of).message()); });
        if (options.force)
            controller.setDeletionQuestion([](const QString &) { return true; });
        if (options.wait) {
            QObject::connect(&controller.manager(), &TetheringManager::pairedToRemote, &m_loop,
                             [this](const TetheringManagerInfo &peer) {
                                 progress(translated(QStringLiteral("SyncPairedWith")).arg(peer.managerText));
                                 if (m_options.forever)
                                     m_deadline.start();
                             });
        } else {
            QObject::connect(&controller, &SyncController::devicesChanged, &m_loop, [this] { pairWhenFound(); });
            QObject::connect(&controller, &SyncController::stateChanged, &m_loop, [this] { syncWhenReady(); });
            QObject::connect(&controller, &SyncController::pairingFailed, &m_loop,
                             [this](const QString &device, PairingFailure failure) {
                                 finish(false, pairingFailureMessage(device, failure));
                             });
        }
    }

    // Returns when the run is over; throws KError when it did not end with a merged store.
    void exec()
    {
        if (!m_options.forever)
            m_deadline.start();
        progress(m_options.wait ? translated(QStringLiteral("SyncWaitingAs")).arg(m_controller.deviceName())
                                : translated(QStringLiteral("SyncLookingFor")).arg(m_options.with));
        m_controller.start();
        m_loop.exec();
        m_controller.stop();
        if (!m_merged)
            throw KError(m_error);
    }

private:
    void pairWhenFound()
    {
        if (m_paired || m_controller.isDiscovering())
            return;
        for (const SyncDevice &device : m_controller.devices()) {
            if (device.text == m_options.with && device.mark == SyncDevice::Mark::More) {
                m_paired = true;
                progress(translated(QStringLiteral("SyncPairingWith")).arg(device.text));
                m_controller.pairWithDevice(device.identifier);
                return;
            }
        }
        // Not answering yet: ask again once the event that reported this discovery's end is over.
        QTimer::singleShot(0, &m_loop, [this] {
            if (!m_paired && m_controller.canDiscover())
                m_controller.discover();
        });
    }

    void syncWhenReady()
    {
        if (m_sent || !m_controller.canSync())
            return;
        m_sent = true;
        // Not from inside the event that made it possible: the send runs a local event loop.
        QTimer::singleShot(0, &m_loop, [this] {
            progress(translated(QStringLiteral("SyncSending")));
            if (!m_controller.startSync())
                finish(false, translated(QStringLiteral("ESyncNotSent")));
        });
    }

    void onExchangeFinished(bool merged)
    {
        if (!m_options.forever) {
            finish(merged, translated(QStringLiteral("ESyncFailed")));
            return;
        }
        progress(merged ? translated(QStringLiteral("SyncExchangeDone"))
                        : translated(QStringLiteral("SyncExchangeFailed")));
        QTimer::singleShot(0, &m_loop, [this] { waitAgain(); });
    }

    void onDeadline()
    {
        const QString text = translated(QStringLiteral("ESyncTimeout")).arg(m_options.timeoutSeconds);
        if (!m_options.forever) {
            finish(false, text);
            return;
        }
        progress(text);
        waitAgain();
    }

    // --forever: back to a clean state for the next device.
    void waitAgain()
    {
        m_deadline.stop();
        m_controller.manager().clearPairedManagers();
        m_controller.cleanExchangeFolders();
        m_controller.start();
    }

    void finish(bool merged, const QString &error)
    {
        m_merged = merged;
        m_error = error;
        m_loop.quit();
    }

    SyncController &m_controller;
    SyncOptions m_options;
    QEventLoop m_loop;
    QTimer m_deadline;
    bool m_paired = false;
    bool m_sent = false;
    bool m_merged = false;
    QString m_error;
};

void syncWith(const QStringList &args)
{
    const SyncOptions options = parseSyncOptions(args);
    CliSession session;
    session.checkOwner();
    if (appConfig.syncPassword.isEmpty())
        throw KError(translated(QStringLiteral("ENoComPassword")));
    // Opened as the window finds it: an interrupted save is completed, a fresh installation gets its table files.
    RecordStore store;
    store.open();
    SyncController controller(store);
    controller.setDeviceName(appConfig.deviceName);
    controller.setSyncPassword(appConfig.syncPassword);
    SyncRun(controller, options).exec();
}

} // namespace

QList<CliCommand> syncCommands()
{
    return {
        {QStringLiteral("merge"),
         QStringLiteral("merge [--dry-run] [--force] PEER_DB_DIR  merge another installation's table files into this "
                        "store"),
         1, 3, merge},
        {QStringLiteral("sync"),
         QStringLiteral("sync --wait [--forever] | --with DEVICE  [--force] [--timeout SECONDS] exchange and merge "
                        "with a device"),
         1, 6, syncWith},
    };
}
