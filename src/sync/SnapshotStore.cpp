#include "sync/SnapshotStore.h"

#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/UConfig.h"
#include "store/GroupCommit.h"
#include "store/TableFile.h"

#include <QDir>

SnapshotStore::SnapshotStore(bool readOnly, QObject *parent)
    : QObject(parent)
    , StoreSets(UidIndex::With)
    , m_readOnly(readOnly)
{
}

void SnapshotStore::openFrom(const QString &folder)
{
    m_folder = folder;
    for (RecordSet *set : {&TFol, &TTbl, &TVal, &TDel}) {
        LoadTableAsFound(*set, joinPath(folder, set->name()), Cfg.NK1);
        set->setReadOnly(m_readOnly);
    }
    // The peer's rows are checked by the merge instead: it refuses a peer row without an identity.
    if (!m_readOnly)
        AssignMissingUids();
    TFol.setIndexName(QStringLiteral("FolderID"));
    TTbl.setIndexName(QStringLiteral("TableID"));
    TVal.setIndexName(QStringLiteral("Order"));
    TDel.setIndexName(QStringLiteral("UID"));
    for (RecordSet *set : {&TFol, &TTbl, &TVal, &TDel})
        set->first();
}

void SnapshotStore::closeSets()
{
    for (RecordSet *set : {&TFol, &TTbl, &TVal, &TDel}) {
        set->close();
        set->setReadOnly(false);
    }
}

void SnapshotStore::saveTo(const QString &folder)
{
    QList<GroupCommit::File> files;
    for (RecordSet *set : {&TFol, &TTbl, &TVal, &TDel}) {
        if (!set->isActive())
            continue;
        if (set->state() != RecordSet::State::Browse)
            set->cancel();
        set->mergeChangeLog();
        files.append({set->name() + QStringLiteral(".ccds"), {}, [set](const GroupCommit::Put &put) {
                          WriteEncipheredTable(*set, Cfg.NK1, put);
                      }});
    }
    if (files.isEmpty())
        return;
    if (!QDir().mkpath(folder))
        throw FolderCreationError(folder);
    GroupCommit(folder).commit(files);
}

TdmL::TdmL(QObject *parent)
    : SnapshotStore(false, parent)
{
}

void TdmL::OpenDBL()
{
    if (QDir(Cfg.DBDir).exists())
        GroupCommit(Cfg.DBDir).recover();
    openFrom(Cfg.DBDir);
}

void TdmL::CloseDBL()
{
    try {
        saveTo(Cfg.DBDir);
    } catch (const KError &) {
        closeSets();
        throw;
    }
    closeSets();
}

void TdmL::DiscardDBL()
{
    closeSets();
}

TdmR::TdmR(QObject *parent)
    : SnapshotStore(true, parent)
{
}

void TdmR::OpenDBR()
{
    openFrom(Cfg.DBInDir);
}

void TdmR::OpenDBRFrom(const QString &folder)
{
    openFrom(folder);
}

void TdmR::CloseDBR()
{
    closeSets();
}
