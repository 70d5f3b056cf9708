#include "sync/MergeExchange.h"

#include "env/AppConfig.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/Translation.h"
#include "store/RecordStore.h"
#include "store/ZipArchive.h"

#include <QRegularExpression>
#include <QUuid>

MergeReport mergeReceivedStore(RecordStore &store, LocalSnapshot &local, PeerSnapshot &peer, const QString &ownArchive,
                               const PeerMerge::Progress &progress, const MergeOptions &options)
{
    QString reason;
    try {
        return PeerMerge(local, peer, progress).run(options);
    } catch (const MergeRefused &) {
        throw;
    } catch (const KError &error) {
        reason = error.message();
    } catch (const std::exception &error) {
        reason = QString::fromLocal8Bit(error.what());
    } catch (...) {
        reason = QStringLiteral("an unknown failure");
    }
    // Every failure restores, whatever its kind: the merge writes nothing before its last step, but that step may
    // have been the one that failed.
    appConfig.addToLog(QStringLiteral("Merge failed: ") + reason);
    try {
        store.restoreBackup(ownArchive, appConfig.dbDir);
    } catch (const KError &error) {
        // The archive is now the only copy of the data as it was: it goes where the backups are, never away.
        appConfig.addToLog(QStringLiteral("Restore after the failed merge failed: ") + error.message());
        try {
            const QString name = RecordStore::keepAsBackup(ownArchive,
                                                           translated(QStringLiteral("BackupBeforeFailedSync")));
            appConfig.addToLog(QStringLiteral("The data as it was before the synchronization is kept in \"%1\"")
                                   .arg(joinPath(appConfig.backupDir, name + QStringLiteral(".zip"))));
            throw DataNotRestored(name);
        } catch (const DataNotRestored &) {
            throw;
        } catch (const KError &moveError) {
            // It stays where it is: then the message names that file.
            appConfig.addToLog(moveError.message());
            throw DataNotRestored(ownArchive);
        }
    }
    throw KError(QString::fromUtf16(SyncFailedText));
}

DataNotRestored::DataNotRestored(const QString &backupName)
    : KError(translated(QStringLiteral("ESyncNotRestored")).arg(backupName))
{
}

QString newExchangeName()
{
    return u' ' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool isExchangeName(const QString &name)
{
    static const QRegularExpression form(
        QStringLiteral("\\A [0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\z"));
    return form.match(name).hasMatch();
}
