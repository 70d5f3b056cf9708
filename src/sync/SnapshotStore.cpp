/*
 * Opens, saves and closes the four stored sets of one folder for a synchronisation. openFrom loads
 * every set with one access setting, records the generation of each file, checks those generations
 * only for the local copy of a protected store, and keeps the first set's generation. saveTo later
 * writes every active set as one GroupCommit under that generation plus one, so a save must follow
 * an open of the same copy. LocalSnapshot recovers an interrupted commit before reading
 * appConfig.dbDir and closes its sets whether its write succeeds or throws. PeerSnapshot reads
 * appConfig.dbInDir or a given folder read-only and only closes.
 */
#include "sync/SnapshotStore.h"

#include "env/AppConfig.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "store/GroupCommit.h"
#include "store/StoreKeys.h"
#include "store/TableFile.h"

#include <QDir>

SnapshotStore::SnapshotStore(bool readOnly, QObject *parent)
    : QObject(parent)
    , StoreSets(UidIndex::With)
    , m_readOnly(readOnly)
{
}

void SnapshotStore::openFrom(const QString &folder, const StoreKey *key)
{
    m_folder = folder;
    // The local store takes only its own format; a peer's files may come from a device of an older version.
    const bool local = !m_readOnly;
    // Without a key the session's key is used. The second field is false only for the local copy
    // of a protected folder and true for a peer or an unprotected folder.
    const TableAccess access{key ? key : sessionKey(), !local || !isProtectedStore(folder), 0};
    // Each entry pairs the enciphered file path with the generation read from it, in set order:
    // folders, tables, lines, deletion log.
    QList<std::pair<QString, quint64>> generations;
    for (RecordSet *set : {&folderSet, &tableSet, &lineSet, &deletionLog}) {
        quint64 generation = 0;
        loadTableAsFound(*set, joinPath(folder, set->name()), access, &generation);
        generations.append({encipheredTablePath(joinPath(folder, set->name())), generation});
        set->setReadOnly(m_readOnly);
    }
    if (local && isProtectedStore(folder))
        checkGenerations(generations);
    // The folder set's generation stands for all four; saveTo writes the next one.
    m_generation = generations.first().second;
    // The peer's rows are checked by the merge instead: it refuses a peer row without an identity.
    if (!m_readOnly)
        assignMissingUids();
    folderSet.setIndexName(QStringLiteral("FolderID"));
    tableSet.setIndexName(QStringLiteral("TableID"));
    lineSet.setIndexName(QStringLiteral("Order"));
    deletionLog.setIndexName(QStringLiteral("UID"));
    for (RecordSet *set : {&folderSet, &tableSet, &lineSet, &deletionLog})
        set->first();
}

// Also clears the read-only flag, so the same object can later be opened as either kind.
void SnapshotStore::closeSets()
{
    for (RecordSet *set : {&folderSet, &tableSet, &lineSet, &deletionLog}) {
        set->close();
        set->setReadOnly(false);
    }
}

void SnapshotStore::saveTo(const QString &folder)
{
    QList<GroupCommit::File> files;
    // A protected folder's files of one commit share the next generation; elsewhere the old format stays.
    const TableAccess access = isProtectedStore(folder) ? TableAccess{sessionKey(), false, m_generation + 1}
                                                        : TableAccess{};
    // A protected folder is never written without a session key. This check runs before any set is
    // changed.
    if (isProtectedStore(folder) && !access.key)
        throw KError(QStringLiteral("The store in \"%1\" cannot be saved: its key is not open").arg(folder),
                     QStringLiteral("EInvalidDB"));
    for (RecordSet *set : {&folderSet, &tableSet, &lineSet, &deletionLog}) {
        // A set that was never opened is not written, so its file in the folder stays as it was.
        if (!set->isActive())
            continue;
        // Pending edits are dropped, not posted, before the change log is merged.
        if (set->state() != RecordSet::State::Browse)
            set->cancel();
        set->mergeChangeLog();
        files.append({set->name() + QStringLiteral(".ccds"), {}, [set, access](const GroupCommit::Put &put) {
                          writeTableFile(*set, access, put);
                      }});
    }
    // With no active set, nothing is written and the folder is not even created.
    if (files.isEmpty())
        return;
    if (!QDir().mkpath(folder))
        throw folderCreationError(folder);
    GroupCommit(folder).commit(files);
}

LocalSnapshot::LocalSnapshot(QObject *parent)
    : SnapshotStore(false, parent)
{
}

void LocalSnapshot::open()
{
    // Finishes or undoes a commit that was interrupted earlier, so the sets never see a
    // half-written group of files.
    if (QDir(appConfig.dbDir).exists())
        GroupCommit(appConfig.dbDir).recover();
    openFrom(appConfig.dbDir);
}

void LocalSnapshot::close()
{
    // The sets are closed on both paths; a failed save rethrows after closing, leaving the folder
    // to GroupCommit.
    try {
        saveTo(appConfig.dbDir);
    } catch (const KError &) {
        closeSets();
        throw;
    }
    closeSets();
}

void LocalSnapshot::discard()
{
    closeSets();
}

PeerSnapshot::PeerSnapshot(QObject *parent)
    : SnapshotStore(true, parent)
{
}

void PeerSnapshot::open()
{
    openFrom(appConfig.dbInDir);
}

void PeerSnapshot::openFolder(const QString &folder, const StoreKey *key)
{
    openFrom(folder, key);
}

void PeerSnapshot::close()
{
    closeSets();
}
