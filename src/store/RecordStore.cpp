/*
 * Loads and saves the record store's folder, table, line and deletion-log sets from table files in
 * appConfig.dbDir. open first completes any interrupted GroupCommit, then loads the files through
 * loadFiles, and then sets the indexes, master links and the preview cursor. close merges the
 * changes, saves and then closes the sets. saveFiles writes sets as one GroupCommit under the next
 * generation, and m_generation tracks the generation last read or written. Protected reads and
 * writes go through the session key.
 */
#include "store/RecordStore.h"

#include "env/AppConfig.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/Translation.h"
#include "store/StoreKeys.h"
#include "store/TableFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

RecordStore *recordStore = nullptr;

namespace {

// A missing file counts as removed, so callers may pass a plain file that never existed; only a
// failed removal of an existing file throws.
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
    // The preview set's fields are declared once here, and their pointers are kept in the public
    // members.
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
        // Recovery runs before any file is read, so loadFiles sees each commit's files either all
        // old or all new; a folder that does not exist yet has nothing to recover.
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

    // Indexes and master links are set only after every set has loaded; tableSet is linked to
    // folderSet by FolderID, and lineSet to tableSet by FolderID and TableID.
    folderSet.setIndexName(QStringLiteral("FolderID"));
    tableSet.setIndexName(QStringLiteral("TableID"));
    lineSet.setIndexName(QStringLiteral("Order"));
    deletionLog.setIndexName(QStringLiteral("UID"));

    tableSet.setMasterSource(&folderSet, {QStringLiteral("FolderID")});
    lineSet.setMasterSource(&tableSet, {QStringLiteral("FolderID"), QStringLiteral("TableID")});

    // The preview cursor is cloned from lineSet only after lineSet is loaded, then given its own
    // index and master link.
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
    // If saving throws, closeSets is never reached and the sets stay open.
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

TableAccess RecordStore::tableAccess() const
{
    // An unprotected store gets a default TableAccess, which every caller here uses for plain
    // access.
    if (isProtectedStore(appConfig.dbDir))
        return {sessionKey(), false, m_generation};
    return {};
}

void RecordStore::loadFiles()
{
    const std::initializer_list<RecordSet *> sets{&folderSet, &tableSet, &lineSet, &deletionLog};
    const bool protectedStore = isProtectedStore(appConfig.dbDir);
    QStringList missing;
    for (const RecordSet *set : sets) {
        const QString base = basePath(*set);
        // A protected store accepts only enciphered files; an unprotected one also accepts a plain
        // file in place of a missing enciphered one.
        if (!QFile::exists(encipheredTablePath(base)) && (protectedStore || !QFile::exists(plainTablePath(base))))
            missing << encipheredTablePath(base);
    }
    // A store without any of its files is new: its sets start empty and the first save writes them. A store that
    // lacks only some has lost them, and starting those empty would orphan or lose the rows of the others.
    m_generation = 0;
    // All four missing means a new store; one of four missing reports the first missing path as
    // EMissingDB.
    if (missing.size() == qsizetype(sets.size())) {
        for (RecordSet *set : sets)
            set->createDataSet();
        return;
    }
    if (!missing.isEmpty())
        throw KError(translated(QStringLiteral("EMissingDB")) + QStringLiteral(" : ") + missing.first(),
                     QStringLiteral("EMissingDB"));
    if (!protectedStore) {
        for (RecordSet *set : sets)
            loadSet(*set);
        return;
    }
    // Each file's generation is collected, and checkGenerations refuses files from different
    // commits; for example, if all four files read generation 7, then m_generation becomes 7.
    const TableAccess access = tableAccess();
    QList<std::pair<QString, quint64>> generations;
    for (RecordSet *set : sets) {
        const QString path = encipheredTablePath(basePath(*set));
        quint64 generation = 0;
        try {
            loadTableFile(*set, path, access, &generation);
        } catch (const KError &e) {
            // The base path names the failing set, and the inner reason follows in brackets.
            throw KError(invalidTableError(basePath(*set)).message() + QStringLiteral(" (") + e.message() + u')',
                         QStringLiteral("EInvalidDB"));
        }
        generations.append({path, generation});
    }
    try {
        checkGenerations(generations);
    } catch (const KError &e) {
        throw KError(translated(QStringLiteral("EInvalidDB")) + QStringLiteral(" : ") + e.message(),
                     QStringLiteral("EInvalidDB"));
    }
    m_generation = generations.first().second;
}

void RecordStore::saveFiles()
{
    saveFiles({});
}

void RecordStore::saveFiles(const QList<GroupCommit::File> &companions)
{
    // A companion such as protectWith's key file makes this a protected save even before the key
    // file exists on disk.
    const bool protectedStore = isProtectedStore(appConfig.dbDir) || !companions.isEmpty();
    QList<RecordSet *> active;
    QList<RecordSet *> changed;
    for (RecordSet *set : {&folderSet, &tableSet, &lineSet, &deletionLog}) {
        if (!set->isActive())
            continue;
        set->mergeChangeLog();
        active << set;
        // A set read from its file and not changed since is left as that file holds it.
        const QString base = basePath(*set);
        // A set is rewritten when its rows changed, when its enciphered file is missing, or when
        // an unprotected store still holds a plain file for it.
        if (!set->rowsAsRead() || !QFile::exists(encipheredTablePath(base))
            || (!protectedStore && QFile::exists(plainTablePath(base))))
            changed << set;
    }
    if (changed.isEmpty() && companions.isEmpty())
        return;
    // Every file of a protected store's commit carries the commit's generation, so a file older than its companions
    // is told apart: all of them are written together.
    const QList<RecordSet *> &saved = protectedStore ? active : changed;
    // With files read at generation 7, this commit writes 8; m_generation moves only after the
    // commit succeeds, so after a failure it still matches the files on disk.
    const TableAccess access = protectedStore ? TableAccess{sessionKey(), false, m_generation + 1} : TableAccess{};
    if (protectedStore && !access.key)
        throw KError(QStringLiteral("The store in \"%1\" cannot be saved: its key is not open").arg(appConfig.dbDir),
                     QStringLiteral("EInvalidDB"));
    QList<GroupCommit::File> files = companions;
    for (RecordSet *set : saved) {
        // The lambda captures set and access by value, so the write that runs later inside commit
        // uses this save's generation.
        files.append({set->name() + QStringLiteral(".ccds"), {}, [set, access](const GroupCommit::Put &put) {
                          writeTableFile(*set, access, put);
                      }});
    }
    if (!QDir().mkpath(appConfig.dbDir))
        throw folderCreationError(appConfig.dbDir);
    GroupCommit commit(appConfig.dbDir);
    if (m_deviceOpener)
        commit.setDeviceOpener(m_deviceOpener);
    commit.commit(files);
    if (protectedStore)
        m_generation = access.generation;
    // The rows of an older plain file are now safe in its successor.
    for (const RecordSet *set : saved)
        removeFile(plainTablePath(basePath(*set)));
}

void RecordStore::protectWith(const QByteArray &keyFileBytes)
{
    // The key file goes into the same commit as the tables, and as a companion it makes saveFiles
    // write every active set under the session key.
    saveFiles({{KeyFile::fileName(), keyFileBytes}});
}

void RecordStore::loadSet(RecordSet &set)
{
    const QString base = basePath(set);
    const QString enciphered = encipheredTablePath(base);
    const QString plain = plainTablePath(base);

    // An enciphered file that loads wins, and a leftover plain file is deleted; if it fails to
    // load, the plain file is used instead, and without one the load throws.
    if (QFile::exists(enciphered)) {
        try {
            loadTableFile(set, enciphered, {});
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
    // The enciphered file is written first; the plain file is removed only afterwards, inside
    // saveSet.
    saveSet(set);
}

void RecordStore::saveSet(RecordSet &set)
{
    if (!set.isActive())
        return;
    set.mergeChangeLog();
    const QString base = basePath(set);
    // Written with default access and atomically on its own, outside any GroupCommit.
    writeFileAtomic(encipheredTablePath(base), tableFileBytes(set, {}));
    removeFile(plainTablePath(base));
}

void RecordStore::mergeAllChanges()
{
    // Inactive sets are skipped, and previewLineSet is never merged here.
    for (RecordSet *set : {&folderSet, &tableSet, &lineSet, &deletionLog}) {
        if (set->isActive())
            set->mergeChangeLog();
    }
}
