#include "sync/MergeExchange.h"

#include "env/KError.h"
#include "env/UConfig.h"
#include "store/UDM.h"

#include <QRegularExpression>
#include <QUuid>

void MergeReceivedStore(TDM &store, TdmL &local, TdmR &peer, const QString &ownArchive,
                        const PeerMerge::Progress &progress)
{
    try {
        PeerMerge(local, peer, progress).SynchronizeData();
    } catch (const KError &) {
        store.RestoreBackup(ownArchive, Cfg.DBDir);
        throw KError(QString::fromUtf16(SynchronizationFailedText));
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
