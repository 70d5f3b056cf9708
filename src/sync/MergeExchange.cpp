#include "sync/MergeExchange.h"

#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/Translation.h"
#include "env/UConfig.h"
#include "store/UDM.h"
#include "store/ZipArchive.h"

#include <QRegularExpression>
#include <QUuid>

MergeReport MergeReceivedStore(TDM &store, TdmL &local, TdmR &peer, const QString &ownArchive,
                               const PeerMerge::Progress &progress, const MergeOptions &options)
{
    QString reason;
    try {
        return PeerMerge(local, peer, progress).SynchronizeData(options);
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
    Cfg.AddToLog(QStringLiteral("Merge failed: ") + reason);
    try {
        store.RestoreBackup(ownArchive, Cfg.DBDir);
    } catch (const KError &error) {
        // The archive is now the only copy of the data as it was: it goes where the backups are, never away.
        Cfg.AddToLog(QStringLiteral("Restore after the failed merge failed: ") + error.message());
        try {
            const QString name = TDM::KeepAsBackup(ownArchive, Translate(QStringLiteral("BackupBeforeFailedSync")));
            Cfg.AddToLog(QStringLiteral("The data as it was before the synchronization is kept in \"%1\"")
                             .arg(joinPath(Cfg.BKDir, name + QStringLiteral(".zip"))));
            throw DataNotRestored(name);
        } catch (const DataNotRestored &) {
            throw;
        } catch (const KError &moveError) {
            // It stays where it is: then the message names that file.
            Cfg.AddToLog(moveError.message());
            throw DataNotRestored(ownArchive);
        }
    }
    throw KError(QString::fromUtf16(SynchronizationFailedText));
}

DataNotRestored::DataNotRestored(const QString &backupName)
    : KError(Translate(QStringLiteral("ESyncNotRestored")).arg(backupName))
{
}

void CheckExchangeArchive(const QString &archive)
{
    const QStringList tableFiles = TDM::TableFileNames();
    for (const QString &member : ArchiveMembers(archive)) {
        if (!tableFiles.contains(member)) {
            Cfg.AddToLog(QStringLiteral("Received archive \"%1\" refused: it holds \"%2\"").arg(archive, member));
            throw KError(Translate(QStringLiteral("EForeignMember")).arg(member));
        }
    }
}

QString NewExchangeName()
{
    return u' ' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool IsExchangeName(const QString &name)
{
    static const QRegularExpression form(
        QStringLiteral("\\A [0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\z"));
    return form.match(name).hasMatch();
}
