#pragma once

#include "env/KError.h"
#include "sync/Merge.h"

class RecordStore;

// The text of a failed merge after the local table files were put back.
inline constexpr char16_t SyncFailedText[] = u"Synchronization failed. Database restored.";

// A merge failed and its restore failed too: the local table files may be half merged. The archive made before the
// exchange was kept as a backup; the message (translated) says which one to restore.
class DataNotRestored : public KError
{
public:
    explicit DataNotRestored(const QString &backupName);
};

// Merges the peer's store, already unpacked into appConfig.dbInDir, into the local table files and returns the report.
// The record store must be closed. A merge refused by its deletion guard throws MergeRefused: nothing was written.
// Any other failure restores the local table files from ownArchive (the archive of them made before the exchange)
// and throws KError with SyncFailedText. When that restore fails, ownArchive is moved into the backups
// folder and DataNotRestored names it.
MergeReport mergeReceivedStore(RecordStore &store, LocalSnapshot &local, PeerSnapshot &peer, const QString &ownArchive,
                               const PeerMerge::Progress &progress, const MergeOptions &options = {});

// A new exchange name: one blank and a GUID of 36 upper-case characters without braces.
QString newExchangeName();
// Whether a received description has exactly that form; only such a name may become a file name.
bool isExchangeName(const QString &name);
