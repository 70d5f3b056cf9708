#include "sync/MergeExchange.h"

#include "env/KError.h"
#include "env/UConfig.h"
#include "store/UDM.h"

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
    store.RestoreBackup(ownArchive, Cfg.DBDir);
    throw KError(QString::fromUtf16(SynchronizationFailedText));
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
