#pragma once

#include "sync/Merge.h"

class TDM;

// The text of a failed merge after the local table files were put back.
inline constexpr char16_t SynchronizationFailedText[] = u"Synchronization failed. Database restored.";

// Merges the peer's store, already unpacked into Cfg.DBInDir, into the local table files. The record store must be
// closed. When the merge fails, the local table files are restored from ownArchive (the archive of them made before
// the exchange) and KError with SynchronizationFailedText is thrown; a failing restore throws its own error.
void MergeReceivedStore(TDM &store, TdmL &local, TdmR &peer, const QString &ownArchive,
                        const PeerMerge::Progress &progress);

// A new exchange name: one blank and a GUID of 36 upper-case characters without braces.
QString NewExchangeName();
// Whether a received description has exactly that form; only such a name may become a file name.
bool IsExchangeName(const QString &name);
