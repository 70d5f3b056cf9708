// The merge of a peer's store at 10,000 and 100,000 lines: two stores that started equal, each with a tenth of
// its lines changed and a hundredth deleted since, different lines on each side. Times SynchronizeData whole
// (opening both copies, the five passes, writing the local files) so that the growth of its cost is visible, and
// beside it the opening and closing of both copies alone, on the same files, to show what the passes add.

#include "env/UConfig.h"
#include "store/StoreSchema.h"
#include "store/UDM.h"
#include "sync/Merge.h"
#include "sync/SnapshotStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

constexpr int kLinesPerTable = 10;
constexpr int kTablesPerFolder = 10;

void useDevice(const QString &root)
{
    Cfg = TCfg();
    Cfg.start({u"-datadir"_s, root}, QString());
}

QString text(int n, int length)
{
    QString s = u"value %1 "_s.arg(n);
    while (s.size() < length)
        s += u"lorem ipsum "_s;
    return s.left(length);
}

// `lines` lines, 10 to a table and 10 tables to a folder, written through second cursors (no rules run).
void fill(TDM &dm, int lines, const QDateTime &time)
{
    RecordSet fol, tbl, val;
    fol.cloneCursor(dm.TFol);
    tbl.cloneCursor(dm.TTbl);
    val.cloneCursor(dm.TVal);
    const int tables = lines / kLinesPerTable;
    for (int t = 0; t < tables; ++t) {
        const QString folder = u"Folder %1"_s.arg(t / kTablesPerFolder);
        const QString table = u"Table %1"_s.arg(t % kTablesPerFolder);
        if (t % kTablesPerFolder == 0) {
            fol.append();
            fol.fieldByName(u"FolderID"_s)->setAsString(folder);
            fol.fieldByName(u"Order"_s)->setAsInteger(t / kTablesPerFolder + 1);
            fol.fieldByName(u"UpdTime"_s)->setAsDateTime(time);
            fol.fieldByName(u"UID"_s)->setAsGuid(QUuid::createUuid());
            fol.post();
        }
        tbl.append();
        tbl.fieldByName(u"FolderID"_s)->setAsString(folder);
        tbl.fieldByName(u"TableID"_s)->setAsString(table);
        tbl.fieldByName(u"Order"_s)->setAsInteger(t % kTablesPerFolder + 1);
        tbl.fieldByName(u"UpdTime"_s)->setAsDateTime(time);
        tbl.fieldByName(u"UID"_s)->setAsGuid(QUuid::createUuid());
        tbl.post();
        for (int l = 0; l < kLinesPerTable; ++l) {
            const int n = t * kLinesPerTable + l;
            val.append();
            val.fieldByName(u"FolderID"_s)->setAsString(folder);
            val.fieldByName(u"TableID"_s)->setAsString(table);
            val.fieldByName(u"Order"_s)->setAsInteger(l + 1);
            val.fieldByName(u"Value1"_s)->setAsString(text(n, 20 + n % 40));
            val.fieldByName(u"Value2"_s)->setAsString(text(n, 30));
            val.fieldByName(u"Value3"_s)->setAsString(text(n, 60));
            val.fieldByName(u"UpdTime"_s)->setAsDateTime(time);
            val.fieldByName(u"UID"_s)->setAsGuid(QUuid::createUuid());
            val.post();
        }
    }
}

// Changes every tenth line and deletes every hundredth (logging it as the rules would), starting at `offset`, so
// that each device touches other lines.
void editApart(TDM &dm, int offset, const QDateTime &time)
{
    RecordSet val, del;
    val.cloneCursor(dm.TVal);
    del.cloneCursor(dm.TDel);
    int n = 0;
    for (val.first(); !val.eof(); ++n) {
        if (n % 100 == offset + 5) {
            del.append();
            del.fieldByName(u"UID"_s)->setValue(val.fieldByName(u"UID"_s)->value());
            del.fieldByName(u"RowType"_s)->setAsString(QString::fromUtf16(RowTypeLine));
            del.fieldByName(u"DelTime"_s)->setAsDateTime(time);
            del.post();
            val.deleteRecord();
            continue;
        }
        if (n % 10 == offset % 10) {
            val.edit();
            val.fieldByName(u"Value1"_s)->setAsString(text(n, 25) + u" changed"_s);
            val.fieldByName(u"UpdTime"_s)->setAsDateTime(time);
            val.post();
        }
        val.next();
    }
}

void copyFiles(const QString &from, const QString &to)
{
    QDir(to).removeRecursively();
    QDir().mkpath(to);
    for (const QString &name : QDir(from).entryList(QDir::Files))
        QFile::copy(from + u'/' + name, to + u'/' + name);
}

double milliseconds(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Figures
{
    double merge = 0;
    // Opening both copies and writing the local one back, alone, without the passes.
    double open = 0, close = 0;
    int linesAfter = 0; // lines in the merged store: the peer's deletions gone, its changes taken
};

Figures measure(int lines)
{
    QTemporaryDir root;
    const QString local = root.filePath(u"local"_s);
    const QString peer = root.filePath(u"peer"_s);
    const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);

    useDevice(local);
    {
        TDM dm;
        dm.OpenDB();
        fill(dm, lines, start);
        dm.CloseDB();
    }
    copyFiles(local + u"/db"_s, peer + u"/db"_s);
    for (const auto &[device, offset] : {std::pair{peer, 1}, std::pair{local, 0}}) {
        useDevice(device);
        TDM dm;
        dm.OpenDB();
        editApart(dm, offset, start.addSecs(60 * (offset + 1)));
        dm.CloseDB();
    }
    copyFiles(peer + u"/db"_s, local + u"/datain/db"_s);

    useDevice(local);
    TdmL mine;
    TdmR theirs;
    Figures fig;
    fig.open = milliseconds([&] {
        theirs.OpenDBR();
        mine.OpenDBL();
    });
    fig.close = milliseconds([&] {
        mine.CloseDBL();
        theirs.CloseDBR();
    });
    PeerMerge merge(mine, theirs, [](const QString &) {});
    fig.merge = milliseconds([&] { merge.SynchronizeData(); });

    TDM dm;
    dm.OpenDB();
    RecordSet all;
    all.cloneCursor(dm.TVal);
    fig.linesAfter = all.recordCount();
    all.close();
    dm.CloseDB();
    return fig;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::printf("merge of a peer's store (10 lines a table, 10 tables a folder; 10%% of the lines changed and 1%%\n"
                "deleted on each side, other lines on each; SynchronizeData with its opening and closing)\n");
    std::printf("  %10s %12s %12s %17s %17s %12s\n", "lines", "merge", "per line", "of it: opening", "closing",
                "lines after");
    double previous = 0;
    for (const int lines : {10000, 100000}) {
        const Figures fig = measure(lines);
        std::printf("  %10d %9.1f ms %9.2f us %14.1f ms %14.1f ms %12d", lines, fig.merge, fig.merge * 1000.0 / lines,
                    fig.open, fig.close, fig.linesAfter);
        if (previous > 0)
            std::printf("   merge %.1fx for 10x the lines", fig.merge / previous);
        std::printf("\n");
        previous = fig.merge;
    }
    std::printf("  target: under 1 s at 100,000 lines, growing no faster than n log n (about 12x for 10x)\n");
    return 0;
}
