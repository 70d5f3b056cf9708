// The merge of a peer's store at 10,000 and 100,000 lines, in the old format and protected (both devices sharing one
// store key, as the files of an exchange arrive): two stores that started equal, each with a tenth of its lines
// changed and a hundredth deleted since, different lines on each side; the peer's deletion log is carried into the
// local one, whose size after the merge is printed. Times run whole (opening both copies, the five passes, writing
// the local files) so that the growth of its cost is visible, and beside it the opening and closing of both copies
// alone, on the same files, to show what the passes add. Each figure is the best of three runs, every run on the
// files as they were before the first.

#include "bench_stores.h"

#include "env/AppConfig.h"
#include "store/RecordStore.h"
#include "store/StoreSchema.h"
#include "sync/Merge.h"
#include "sync/SnapshotStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

struct Figures
{
    double merge = 0;
    // Opening both copies and writing the local one back, alone, without the passes.
    double open = 0, close = 0;
    int linesAfter = 0;     // lines in the merged store: the peer's deletions gone, its changes taken
    int deletionsAfter = 0; // entries in the merged deletion log: both devices' deletions carried over
};

constexpr int kRuns = 3;

Figures measure(int lines, StoreFormat format)
{
    QTemporaryDir root;
    const QString local = root.filePath(u"local"_s);
    const QString peer = root.filePath(u"peer"_s);
    const QString pristine = root.filePath(u"pristine"_s);
    makeDevicePair(local, peer, lines, QDateTime::currentDateTime().addSecs(-3600), format);
    copyFiles(peer + u"/db"_s, local + u"/datain/db"_s);
    copyFiles(local + u"/db"_s, pristine);

    useDevice(local, format);
    Figures fig;
    fig.merge = fig.open = fig.close = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        copyFiles(pristine, local + u"/db"_s);
        LocalSnapshot mine;
        PeerSnapshot theirs;
        fig.open = std::min(fig.open, milliseconds([&] {
                                theirs.open();
                                mine.open();
                            }));
        fig.close = std::min(fig.close, milliseconds([&] {
                                 mine.close();
                                 theirs.close();
                             }));
        PeerMerge merge(mine, theirs, [](const QString &) {});
        fig.merge = std::min(fig.merge, milliseconds([&] { merge.run(); }));
    }

    RecordStore store;
    store.open();
    RecordSet all;
    all.cloneCursor(store.lineSet);
    fig.linesAfter = all.recordCount();
    all.close();
    fig.deletionsAfter = store.deletionLog.recordCount();
    store.close();
    return fig;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::printf(
        "merge of a peer's store (10 lines a table, 10 tables a folder; 10%% of the lines changed and 1%%\n"
        "deleted on each side, other lines on each; SynchronizeData with its opening and closing; best of %d)\n",
        kRuns);
    std::printf("  %-10s %10s %12s %12s %17s %17s %12s %16s\n", "format", "lines", "merge", "per line",
                "of it: opening", "closing", "lines after", "deletion log");
    for (const StoreFormat format : {StoreFormat::Old, StoreFormat::Protected}) {
        double previous = 0;
        for (const int lines : {10000, 100000}) {
            const Figures fig = measure(lines, format);
            std::printf("  %-10s %10d %9.1f ms %9.2f us %14.1f ms %14.1f ms %12d %16d", formatName(format), lines,
                        fig.merge, fig.merge * 1000.0 / lines, fig.open, fig.close, fig.linesAfter, fig.deletionsAfter);
            if (previous > 0)
                std::printf("   merge %.1fx for 10x the lines", fig.merge / previous);
            if (format == StoreFormat::Protected && lines == 100000)
                std::printf("   under 1 s: %s", verdict(fig.merge < 1000));
            std::printf("\n");
            previous = fig.merge;
        }
    }
    std::printf("  target: under 1 s at 100,000 lines, growing no faster than n log n (about 12x for 10x)\n");
    return 0;
}
