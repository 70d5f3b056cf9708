#pragma once

#include "cipher/StoreKey.h"

#include "env/KError.h"

#include <QString>
#include <QStringList>

#include <functional>

class LocalSnapshot;
class PeerSnapshot;

// What a merge did to this device's store, or would do in a dry run.
struct MergeReport
{
    struct Counts
    {
        int added = 0;
        int changed = 0;
        int deleted = 0;
    };
    Counts folders, tables, lines;
    // Rows both devices hold that differed, where this device's newer version stays.
    int newerKept = 0;
    // This device's lines before the merge.
    int linesBefore = 0;

    // One line per kind in fixed English words ("folders: N added, N changed, N deleted", the same for tables and
    // lines), then "newer kept: N".
    QStringList text() const;
    // The same in the configured language.
    QStringList translatedText() const;
};

// A merge that would delete more than half of this device's lines, and at least MinLines of them, stops before it
// writes anything unless it is forced. The message is the fixed English "refused: would delete N of M lines".
class MergeRefused : public KError
{
public:
    static constexpr int MinLines = 20;

    MergeRefused(int wouldDelete, int of);
    int wouldDelete() const { return m_wouldDelete; }
    int of() const { return m_of; }
    // The question to the user, in the configured language.
    QString question() const;

private:
    int m_wouldDelete;
    int m_of;
};

struct MergeOptions
{
    // Reports what the merge would do and writes nothing.
    bool dryRun = false;
    // Goes ahead also when the merge would delete most of this device's lines.
    bool force = false;
    // Where the peer's table files are; empty: appConfig.dbInDir, where an exchange unpacks them.
    QString peerFolder;
    // The key of the peer's table files when they belong to another protected store; else the session's.
    std::shared_ptr<StoreKey> peerKey;
};

// Merges the peer's copy of the store (PeerSnapshot) into the local table files (LocalSnapshot) so that both devices,
// each merging the other's copy, end with the same folders, tables and lines. Rows are matched by identity first;
// folders and tables that neither identity nor a deletion log names are matched by name and both keep the identity that
// sorts first. A matched row takes the newer version whole (names, notes, titles, values, Order, parent, UpdTime);
// equal times take the content that sorts first. The deletion logs are merged: a line in either log goes; a table or
// folder in either log goes unless a surviving line or table still holds it, and then its entry goes instead. Names
// that collide afterwards are resolved the same way on every device (the identity that sorts first keeps the name, the
// others get " (2)", " (3)" ...); Orders are renumbered from 1 in (Order, UID) order, and a row whose Order the
// renumbering changes gets an UpdTime one millisecond later, so that the new order wins at the next merge. Everything
// is computed before anything is written; no editing rule runs.
class PeerMerge
{
public:
    using Progress = std::function<void(const QString &line)>;

    PeerMerge(LocalSnapshot &local, PeerSnapshot &peer, Progress progress);

    // Reports "Synchronizing...", opens both copies, computes the merge, writes the local copy (not in a dry run)
    // and reports "Synchronization done". Throws MergeRefused, or the first failure; after a failure the local
    // files are as they were, and both copies are closed.
    MergeReport run(const MergeOptions &options = {});

private:
    LocalSnapshot &m_local;
    PeerSnapshot &m_peer;
    Progress m_progress;
};
