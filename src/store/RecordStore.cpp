#include "store/RecordStore.h"

#include "env/AppConfig.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/Translation.h"
#include "store/TableFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

RecordStore *recordStore = nullptr;

namespace {

void removeFile(const QString &path)
{
    QFile file(path);
    if (file.exists() && !file.remove())
        throw fileDeletionError(path, file.errorString());
}

} // namespace

RecordStore::RecordStore(QObject *parent)
    : QObject(parent)
    , StoreSets(UidIndex::Without)
{
    const LineFields tmp = declarePreviewLines(previewLineSet);
    previewFolderField = tmp.FolderID;
    previewTableField = tmp.TableID;
    previewOrderField = tmp.Order;
    previewValue1Field = tmp.Value1;
    previewValue2Field = tmp.Value2;
    previewValue3Field = tmp.Value3;
    previewUpdatedField = tmp.UpdTime;
    previewUidField = tmp.UID;
    previewTextField = tmp.ValueTxt;

    bindRules();
}

RecordStore::~RecordStore() = default;

QString RecordStore::basePath(const RecordSet &set)
{
    return joinPath(appConfig.dbDir, set.name());
}

void RecordStore::setDeviceOpener(GroupCommit::DeviceOpener opener)
{
    m_deviceOpener = std::move(opener);
}

void RecordStore::open()
{
    try {
        if (QDir(appConfig.dbDir).exists())
            GroupCommit(appConfig.dbDir).recover();
        loadFiles();
        assignMissingUids();
    } catch (...) {
        // All or nothing: the sets that did load go with the failure, which the caller reports.
        closeSets();
        throw;
    }
    appConfig.addToLog(QStringLiteral("End Load DBFiles"));

    folderSet.setIndexName(QStringLiteral("FolderID"));
    tableSet.setIndexName(QStringLiteral("TableID"));
    lineSet.setIndexName(QStringLiteral("Order"));
    deletionLog.setIndexName(QStringLiteral("UID"));

    tableSet.setMasterSource(&folderSet, {QStringLiteral("FolderID")});
    lineSet.setMasterSource(&tableSet, {QStringLiteral("FolderID"), QStringLiteral("TableID")});

    previewLineSet.cloneCursor(lineSet);
    previewLineSet.setIndexName(QStringLiteral("Order"));
    previewLineSet.setMasterSource(&tableSet, {QStringLiteral("FolderID"), QStringLiteral("TableID")});

    folderSet.first();
    tableSet.first();
    lineSet.first();
    deletionLog.first();
}

void RecordStore::close()
{
    mergeAllChanges();
    saveFiles();
    closeSets();
}

void RecordStore::closeSets()
{
    tableSet.clearMasterSource();
    lineSet.clearMasterSource();
    previewLineSet.clearMasterSource();
    for (RecordSet *set : {&folderSet, &tableSet, &lineSet, &previewLineSet, &deletionLog})
        set->close();
}

void RecordStore::loadFiles()
{
    const std::initializer_list<RecordSet *> sets{&folderSet, &tableSet, &lineSet, &deletionLog};
    QStringList missing;
    for (const RecordSet *set : sets) {
        const QString base = basePath(*set);
        if (!QFile::exists(encipheredTablePath(base)) && !QFile::exists(plainTablePath(base)))
            missing << encipheredTablePath(base);
    }
    // A store without any of its files is new: its sets start empty and the first save writes them. A store that
    // lacks only some has lost them, and starting those empty would orphan or lose the rows of the others.
    if (missing.size() == qsizetype(sets.size())) {
        for (RecordSet *set : sets)
            set->createDataSet();
        return;
    }
    if (!missing.isEmpty())
        throw KError(translated(QStringLiteral("EMissingDB")) + QStringLiteral(" : ") + missing.first(),
                     QStringLiteral("EMissingDB"));
    for (RecordSet *set : sets)
        loadSet(*set);
}

void RecordStore::saveFiles()
{
    QList<GroupCommit::File> files;
    QList<RecordSet *> saved;
    for (RecordSet *set : {&folderSet, &tableSet, &lineSet, &deletionLog}) {
        if (!set->isActive())
            continue;
        set->mergeChangeLog();
        // A set read from its enciphered file and not changed since is left as that file holds it.
        const QString base = basePath(*set);
        if (set->rowsAsRead() && QFile::exists(encipheredTablePath(base)) && !QFile::exists(plainTablePath(base)))
            continue;
        files.append({set->name() + QStringLiteral(".ccds"), {}, [set](const GroupCommit::Put &put) {
                          writeEncipheredTable(*set, appConfig.tableKey, put);
                      }});
        saved << set;
    }
    if (files.isEmpty())
        return;
    if (!QDir().mkpath(appConfig.dbDir))
        throw folderCreationError(appConfig.dbDir);
    GroupCommit commit(appConfig.dbDir);
    if (m_deviceOpener)
        commit.setDeviceOpener(m_deviceOpener);
    commit.commit(files);
    // The rows of an older plain file are now safe in its enciphered successor.
    for (const RecordSet *set : saved)
        removeFile(plainTablePath(basePath(*set)));
}

void RecordStore::loadSet(RecordSet &set)
{
    const QString base = basePath(set);
    const QString enciphered = encipheredTablePath(base);
    const QString plain = plainTablePath(base);

    if (QFile::exists(enciphered)) {
        try {
            loadEncipheredTable(set, enciphered, appConfig.tableKey);
            removeFile(plain);
            return;
        } catch (const KError &) {
            if (!QFile::exists(plain))
                throw invalidTableError(base);
        }
    }

    try {
        loadPlainTable(set, plain);
    } catch (const KError &) {
        throw invalidTableError(base);
    }
    // The unreadable file is kept aside; the plain file goes only once its rows are on disk in the new one.
    if (QFile::exists(enciphered))
        keepDamagedFile(enciphered, appConfig.damagedDir, DamagedKeeping::Move);
    saveSet(set);
}

void RecordStore::saveSet(RecordSet &set)
{
    if (!set.isActive())
        return;
    set.mergeChangeLog();
    const QString base = basePath(set);
    writeFileAtomic(encipheredTablePath(base), encipheredTableBytes(set, appConfig.tableKey));
    removeFile(plainTablePath(base));
}

void RecordStore::mergeAllChanges()
{
    for (RecordSet *set : {&folderSet, &tableSet, &lineSet, &deletionLog}) {
        if (set->isActive())
            set->mergeChangeLog();
    }
}
