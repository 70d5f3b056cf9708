#include "store/UDM.h"

#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/Translation.h"
#include "env/UConfig.h"
#include "store/TableFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

TDM *DM = nullptr;

namespace {

void removeFile(const QString &path)
{
    QFile file(path);
    if (file.exists() && !file.remove())
        throw FileDeletionError(path, file.errorString());
}

} // namespace

TDM::TDM(QObject *parent)
    : QObject(parent)
    , StoreSets(UidIndex::Without)
{
    const LineFields tmp = DeclarePreviewLines(TtmpVal);
    TtmpValFolderID = tmp.FolderID;
    TtmpValTableID = tmp.TableID;
    TtmpValOrder = tmp.Order;
    TtmpValValue1 = tmp.Value1;
    TtmpValValue2 = tmp.Value2;
    TtmpValValue3 = tmp.Value3;
    TtmpValUpdTime = tmp.UpdTime;
    TtmpValUID = tmp.UID;
    TtmpValValueTxt = tmp.ValueTxt;

    bindRules();
}

TDM::~TDM() = default;

QString TDM::BasePath(const RecordSet &ATable)
{
    return joinPath(Cfg.DBDir, ATable.name());
}

void TDM::setDeviceOpener(GroupCommit::DeviceOpener opener)
{
    m_deviceOpener = std::move(opener);
}

void TDM::OpenDB()
{
    try {
        if (QDir(Cfg.DBDir).exists())
            GroupCommit(Cfg.DBDir).recover();
        LoadDBFiles();
        AssignMissingUids();
    } catch (...) {
        // All or nothing: the sets that did load go with the failure, which the caller reports.
        closeSets();
        throw;
    }
    Cfg.AddToLog(QStringLiteral("End Load DBFiles"));

    TFol.setIndexName(QStringLiteral("FolderID"));
    TTbl.setIndexName(QStringLiteral("TableID"));
    TVal.setIndexName(QStringLiteral("Order"));
    TDel.setIndexName(QStringLiteral("UID"));

    TTbl.setMasterSource(&TFol, {QStringLiteral("FolderID")});
    TVal.setMasterSource(&TTbl, {QStringLiteral("FolderID"), QStringLiteral("TableID")});

    TtmpVal.cloneCursor(TVal);
    TtmpVal.setIndexName(QStringLiteral("Order"));
    TtmpVal.setMasterSource(&TTbl, {QStringLiteral("FolderID"), QStringLiteral("TableID")});

    TFol.first();
    TTbl.first();
    TVal.first();
    TDel.first();
}

void TDM::CloseDB()
{
    MergeAllChanges();
    SaveDBFiles();
    closeSets();
}

void TDM::closeSets()
{
    TTbl.clearMasterSource();
    TVal.clearMasterSource();
    TtmpVal.clearMasterSource();
    for (RecordSet *set : {&TFol, &TTbl, &TVal, &TtmpVal, &TDel})
        set->close();
}

void TDM::LoadDBFiles()
{
    const std::initializer_list<RecordSet *> sets{&TFol, &TTbl, &TVal, &TDel};
    QStringList missing;
    for (const RecordSet *set : sets) {
        const QString base = BasePath(*set);
        if (!QFile::exists(EncipheredTablePath(base)) && !QFile::exists(PlainTablePath(base)))
            missing << EncipheredTablePath(base);
    }
    // A store without any of its files is new: its sets start empty and the first save writes them. A store that
    // lacks only some has lost them, and starting those empty would orphan or lose the rows of the others.
    if (missing.size() == qsizetype(sets.size())) {
        for (RecordSet *set : sets)
            set->createDataSet();
        return;
    }
    if (!missing.isEmpty())
        throw KError(Translate(QStringLiteral("EMissingDB")) + QStringLiteral(" : ") + missing.first(),
                     QStringLiteral("EMissingDB"));
    for (RecordSet *set : sets)
        LoadTable(*set);
}

void TDM::SaveDBFiles()
{
    QList<GroupCommit::File> files;
    QList<RecordSet *> saved;
    for (RecordSet *set : {&TFol, &TTbl, &TVal, &TDel}) {
        if (!set->isActive())
            continue;
        set->mergeChangeLog();
        // A set read from its enciphered file and not changed since is left as that file holds it.
        const QString base = BasePath(*set);
        if (set->rowsAsRead() && QFile::exists(EncipheredTablePath(base)) && !QFile::exists(PlainTablePath(base)))
            continue;
        files.append({set->name() + QStringLiteral(".ccds"), {}, [set](const GroupCommit::Put &put) {
                          WriteEncipheredTable(*set, Cfg.NK1, put);
                      }});
        saved << set;
    }
    if (files.isEmpty())
        return;
    if (!QDir().mkpath(Cfg.DBDir))
        throw FolderCreationError(Cfg.DBDir);
    GroupCommit commit(Cfg.DBDir);
    if (m_deviceOpener)
        commit.setDeviceOpener(m_deviceOpener);
    commit.commit(files);
    // The rows of an older plain file are now safe in its enciphered successor.
    for (const RecordSet *set : saved)
        removeFile(PlainTablePath(BasePath(*set)));
}

void TDM::LoadTable(RecordSet &ATable)
{
    const QString base = BasePath(ATable);
    const QString enciphered = EncipheredTablePath(base);
    const QString plain = PlainTablePath(base);

    if (QFile::exists(enciphered)) {
        try {
            LoadEncipheredTable(ATable, enciphered, Cfg.NK1);
            removeFile(plain);
            return;
        } catch (const KError &) {
            if (!QFile::exists(plain))
                throw InvalidTableError(base);
        }
    }

    try {
        LoadPlainTable(ATable, plain);
    } catch (const KError &) {
        throw InvalidTableError(base);
    }
    // The unreadable file is kept aside; the plain file goes only once its rows are on disk in the new one.
    if (QFile::exists(enciphered))
        KeepDamagedFile(enciphered, Cfg.DamagedDir, DamagedKeeping::Move);
    SaveTable(ATable);
}

void TDM::SaveTable(RecordSet &ATable)
{
    if (!ATable.isActive())
        return;
    ATable.mergeChangeLog();
    const QString base = BasePath(ATable);
    writeFileAtomic(EncipheredTablePath(base), EncipheredTableBytes(ATable, Cfg.NK1));
    removeFile(PlainTablePath(base));
}

void TDM::MergeAllChanges()
{
    for (RecordSet *set : {&TFol, &TTbl, &TVal, &TDel}) {
        if (set->isActive())
            set->mergeChangeLog();
    }
}
