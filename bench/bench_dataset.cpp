// Costs of the record-set engine on tables of lines, at 10,000 and 100,000 rows: the per-operation figures of the
// two sizes side by side show how each grows (a lookup or a post should cost O(log n), a walk O(k)).
// Figures are the CPU time of this thread, which other processes on a shared machine disturb less than the
// wall clock. Lookups and walks run on the set as the record store has it after opening (loaded from a packet),
// and once more on the set built by the appends, whose index entries lie scattered in memory.

#include "dataset/RecordSet.h"
#include "store/StoreSchema.h"

#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

#include <time.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace Qt::StringLiterals;

namespace {

constexpr int kLinesPerTable = 100;
constexpr int kFolders = 10;
constexpr int kFindKeys = 100'000;

double cpuNow()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Bytes the allocator has handed out and not taken back; 0 where the C library cannot tell.
double heapInUse()
{
#ifdef __GLIBC__
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd);
#else
    return 0;
#endif
}

double seconds(const std::function<void()> &work)
{
    const double start = cpuNow();
    work();
    return cpuNow() - start;
}

QString randomText(QRandomGenerator &random)
{
    static const QString letters = u"abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789çãé"_s;
    QString text(random.bounded(20, 61), Qt::Uninitialized);
    for (QChar &c : text)
        c = letters.at(random.bounded(letters.size()));
    return text;
}

// One line of figures: total seconds, operations, and the cost of one operation.
struct Figure
{
    double seconds = 0;
    long operations = 0;
    double perOp() const { return seconds / double(operations); }
};

std::map<QString, std::map<int, Figure>> g_figures;

void report(const QString &what, int rows, Figure figure)
{
    g_figures[what][rows] = figure;
    std::printf("  %-50s %9.1f ms  %9ld ops  %9.3f us/op\n", qPrintable(what), figure.seconds * 1e3, figure.operations,
                figure.perOp() * 1e6);
}

void run(int rows)
{
    std::printf("%d rows\n", rows);
    QRandomGenerator random(12345);
    const int tables = rows / kLinesPerTable;
    RecordSet lines;
    declareLines(lines);
    lines.createDataSet();
    std::vector<QUuid> uids;
    uids.reserve(size_t(rows));
    const QDateTime now = QDateTime::currentDateTime();
    report(u"append + post"_s, rows,
           {seconds([&] {
                // Lines arrive table after table, as a user fills one table and then the next.
                for (int i = 0; i < rows; ++i) {
                    const int table = i / kLinesPerTable;
                    lines.append();
                    lines.field(0)->setAsString(u"Folder "_s + QString::number(table % kFolders));
                    lines.field(1)->setAsString(u"Table "_s + QString::number(table));
                    lines.field(2)->setAsInteger(i % kLinesPerTable + 1);
                    lines.field(3)->setAsString(randomText(random));
                    lines.field(4)->setAsString(randomText(random));
                    lines.field(5)->setAsString(randomText(random));
                    lines.field(6)->setAsDateTime(now);
                    uids.push_back(QUuid::createUuid());
                    lines.field(7)->setAsGuid(uids.back());
                    lines.post();
                }
            }),
            rows});
    lines.mergeChangeLog();
    QByteArray packet;
    report(u"save to a packet"_s, rows, {seconds([&] { packet = lines.saveToBytes(); }), rows});
    std::printf("  packet: %.1f MB\n", double(packet.size()) / 1e6);
    RecordSet loaded;
    declareLines(loaded);
    const double heapBefore = heapInUse();
    report(u"load the packet (first)"_s, rows, {seconds([&] { loaded.loadFromBytes(packet); }), rows});
    const double heldByLoad = heapInUse() - heapBefore;
    std::printf("  memory held by the loaded set: %.1f MB, %.0f bytes a row\n", heldByLoad / 1e6, heldByLoad / rows);
    double bestLoad = 1e9;
    for (int attempt = 0; attempt < 3; ++attempt) {
        RecordSet again;
        declareLines(again);
        bestLoad = std::min(bestLoad, seconds([&] { again.loadFromBytes(packet); }));
    }
    report(u"load the packet (best of 3 more)"_s, rows, {bestLoad, rows});
    // The store saves sets it loaded, whose rows lie together in memory, unlike those of the appends above.
    report(u"save the loaded set to a packet"_s, rows, {seconds([&] { packet = loaded.saveToBytes(); }), rows});

    for (RecordSet *set : {&loaded, &lines}) {
        const QString suffix = set == &loaded ? u", loaded"_s : u", appended"_s;
        set->setIndexName(u"UID"_s);
        int found = 0;
        // The keys are drawn before the clock starts and read in order: picking them at random from all the rows'
        // keys inside the loop would add a cache miss of the benchmark's own to every search of the larger set.
        std::vector<QUuid> wanted(kFindKeys);
        for (QUuid &key : wanted)
            key = uids[size_t(random.bounded(rows))];
        // Best of three passes: one pass lasts a few tens of milliseconds, and on a shared machine another
        // guest's burst can double it.
        double bestFind = 1e9;
        for (int pass = 0; pass < 3; ++pass) {
            bestFind = std::min(bestFind, seconds([&] {
                                    for (const QUuid &key : wanted)
                                        found += set->findKey({QVariant::fromValue(key)}) ? 1 : 0;
                                }));
        }
        report(u"findKey on UID (best of 3)"_s + suffix, rows, {bestFind, kFindKeys});
        if (found != 3 * kFindKeys)
            std::printf("  !! findKey missed %d keys\n", 3 * kFindKeys - found);
        set->setIndexName(u"Order"_s);
        const int walks = 1000;
        report(u"range walk over one table (100 rows)"_s + suffix, rows,
               {seconds([&] {
                    for (int w = 0; w < walks; ++w) {
                        const int table = random.bounded(tables);
                        const QString folder = u"Folder "_s + QString::number(table % kFolders);
                        const QString name = u"Table "_s + QString::number(table);
                        set->setRange({folder, name, 0}, {folder, name, INT_MAX});
                        for (set->first(); !set->eof(); set->next())
                            set->field(3)->asString();
                    }
                }),
                walks});
        set->cancelRange();
        report(u"walk every row by Order"_s + suffix, rows,
               {seconds([&] {
                    for (set->first(); !set->eof(); set->next())
                        set->field(3)->asString();
                }),
                rows});
    }

    // The store's updateColumn: a filtered clone in storage order; every post takes its row out of the filter,
    // so the walk restarts at the first matching row each time.
    int changed = 0;
    report(u"UpdateColumn walk over 10% of the rows"_s, rows,
           {seconds([&] {
                RecordSet cursor;
                cursor.cloneCursor(loaded);
                cursor.setFilter(u"FolderID = 'FOLDER 3'"_s, FilterOption::CaseInsensitive);
                cursor.first();
                while (!cursor.eof()) {
                    const int count = cursor.recordCount();
                    cursor.edit();
                    cursor.field(0)->setAsString(u"Moved"_s);
                    cursor.post();
                    ++changed;
                    if (cursor.recordCount() != count)
                        cursor.first();
                    else
                        cursor.next();
                }
            }),
            std::max(changed, 1)});

    // The store's renumber on one table, as the merge runs it for every table.
    const int renumbers = 100;
    report(u"RenumberTable on one table (100 rows)"_s, rows,
           {seconds([&] {
                for (int r = 0; r < renumbers; ++r) {
                    const int table = random.bounded(tables);
                    RecordSet cursor;
                    cursor.cloneCursor(loaded);
                    cursor.setFilter(
                        u"(FolderID = 'Folder %1') AND (TableID = 'Table %2')"_s.arg(table % kFolders).arg(table),
                        FilterOption::CaseInsensitive);
                    Field *order = cursor.fieldByName(u"Order"_s);
                    for (cursor.first(); !cursor.eof(); cursor.next()) {
                        cursor.edit();
                        order->setAsInteger(order->asInteger() + 1000000);
                        cursor.post();
                    }
                    cursor.setIndexFieldNames(u"Order"_s);
                    int next = 1;
                    for (cursor.first(); !cursor.eof(); cursor.next()) {
                        cursor.edit();
                        order->setAsInteger(next++);
                        cursor.post();
                    }
                }
            }),
            renumbers});
    const int logged = loaded.changeCount();
    report(u"rollback of every logged change"_s, rows, {seconds([&] { loaded.rollbackTo(0); }), logged});
}

} // namespace

int main()
{
    std::printf("Record-set engine, lines of 20-60 characters; indexes UID (unique) and Order (case-insensitive)\n");
    run(10'000);
    run(100'000);
    std::printf("\nGrowth of the cost per operation from 10,000 to 100,000 rows (target: within 2x):\n");
    for (const auto &[what, bySize] : g_figures) {
        const double small = bySize.at(10'000).perOp();
        const double large = bySize.at(100'000).perOp();
        std::printf("  %-50s x%.2f\n", qPrintable(what), large / small);
    }
    std::printf("\nLoad of the 100,000-row packet: %.1f ms the first time, %.1f ms at best after (target: under 150 ms "
                "in Release)\n",
                g_figures.at(u"load the packet (first)"_s).at(100'000).seconds * 1e3,
                g_figures.at(u"load the packet (best of 3 more)"_s).at(100'000).seconds * 1e3);
    return 0;
}
