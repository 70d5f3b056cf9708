#pragma once

#include <QString>
#include <QVariant>

#include <functional>

class RecordSet;
class TdmL;
class TdmR;

// Merges the peer's copy of the store (TdmR, from Cfg.DBInDir) into the local table files (TdmL, Cfg.DBDir).
// Rows are matched by identity, folders and tables also by name; a matched row takes the peer's name, notes and
// values only when the peer's modification time is later; the peer's deletion log removes local lines, and local
// tables and folders once they are empty; finally every Order is renumbered from 1. No editing rule runs.
class PeerMerge
{
public:
    using Progress = std::function<void(const QString &line)>;

    PeerMerge(TdmL &local, TdmR &peer, Progress progress);

    // Reports "Synchronizing...", opens both copies, runs the five passes, closes both copies (the local one is
    // written also after a failure) and reports "Synchronization done". Throws the first failure after closing.
    void SynchronizeData();

private:
    void MergeFolders();
    void MergeFolder();
    void MergeTables(const QString &F);
    // Returns the folder in which the local table stands after the merge (see MergeTables).
    QString MergeTable(const QString &F);
    void MergeValues(const QString &F, const QString &T);
    void UpdateValue(const QString &F, const QString &T);
    void DeleteRemovedValues();
    void DeleteRemovedTables();
    void DeleteRemovedFolders();
    void RenumberAll();

    // Positions `set` on the row whose key on `index` is `key`; the set keeps its current index.
    static bool findOn(RecordSet &set, const QString &index, const QVariantList &key);
    bool inLocalDeletionLog(const QVariant &uid);

    TdmL &m_local;
    TdmR &m_peer;
    Progress m_progress;
};
