#pragma once

#include "sync/Merge.h"

class TDM;

// The text of a failed merge after the local table files were put back.
inline constexpr char16_t SynchronizationFailedText[] = u"Synchronization failed. Database restored.";

// Merges the peer's store, already unpacked into Cfg.DBInDir, into the local table files and returns the report.
// The record store must be closed. A merge refused by its deletion guard throws MergeRefused: nothing was written.
// Any other failure restores the local table files from ownArchive (the archive of them made before the exchange)
// and throws KError with SynchronizationFailedText; a failing restore throws its own error.
MergeReport MergeReceivedStore(TDM &store, TdmL &local, TdmR &peer, const QString &ownArchive,
                               const PeerMerge::Progress &progress, const MergeOptions &options = {});

// A new exchange name: one blank and a GUID of 36 upper-case characters without braces.
QString NewExchangeName();
// Whether a received description has exactly that form; only such a name may become a file name.
bool IsExchangeName(const QString &name);
