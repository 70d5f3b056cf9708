#include "cli/SyncCommands.h"

#include "cli/CliSession.h"
#include "env/KError.h"
#include "env/UConfig.h"
#include "env/UkvUtils.h"
#include "store/StoreSchema.h"
#include "store/TableFile.h"
#include "sync/MergeExchange.h"
#include "sync/SnapshotStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

void progress(const QString &line)
{
    std::fprintf(stderr, "%s\n", qPrintable(line));
}

// Puts the peer's table files where an exchange unpacks them, replacing what an earlier run left there.
void stagePeerFiles(const QString &peerDir)
{
    if (!QDir().mkpath(Cfg.DBInDir))
        throw KError(QCoreApplication::translate("Cli", "Cannot create the folder \"%1\".").arg(Cfg.DBInDir));
    DeleteFilesIn(Cfg.DBInDir, QString());
    for (const char16_t *name : {u"Folders", u"Tables", u"Values", u"Deleted"}) {
        const QString base = QString::fromUtf16(name);
        for (const QString &file : {EncipheredTablePath(base), PlainTablePath(base)}) {
            const QString from = joinPath(peerDir, file);
            if (QFile::exists(from) && !QFile::copy(from, joinPath(Cfg.DBInDir, file)))
                throw KError(QCoreApplication::translate("Cli", "Cannot copy \"%1\".").arg(from));
        }
    }
}

void merge(const QStringList &args)
{
    const QString peerDir = QDir(args.first()).absolutePath();
    if (!QDir(peerDir).exists())
        throw KError(QCoreApplication::translate("Cli", "There is no folder \"%1\".").arg(peerDir));
    CliSession session;
    session.checkOwner();
    // The store is closed during the merge, as in a synchronisation; an archive of its files comes first.
    TDM &store = session.openStore();
    store.CloseDB();
    QString name = NewExchangeName();
    const QString ownArchive = store.CreateBackup(Cfg.OutDir, name, false);
    const auto cleanUp = [&] {
        DeleteFilesIn(Cfg.DBInDir, QString());
        QFile::remove(ownArchive);
    };
    try {
        stagePeerFiles(peerDir);
        TdmL local;
        TdmR peer;
        MergeReceivedStore(store, local, peer, ownArchive, progress);
    } catch (const KError &) {
        cleanUp();
        throw;
    }
    cleanUp();
}

} // namespace

QList<CliCommand> SyncCommands()
{
    return {
        {QStringLiteral("merge"),
         QStringLiteral("merge PEER_DB_DIR            merge another installation's table files into this store"), 1, 1,
         merge},
    };
}
