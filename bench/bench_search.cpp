// The search over the record store of the store benchmark, at a tenth of its size and at full size: the first
// hits, all hits, and a query that finds nothing; and the longest pause of the event loop while a query is typed
// into the main window's search field.

#include "app/search/SearchPanel.h"
#include "bench_stores.h"
#include "env/AppConfig.h"
#include "store/RecordStore.h"
#include "store/StoreSearch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace Qt::StringLiterals;

namespace {

constexpr int kRuns = 5;

struct Timing
{
    double ms = 0;
    double cpu = 0;
    qsizetype hits = 0;
};

// The processor time of this thread, in milliseconds: on a shared machine it shows what the work costs when other
// programs hold up the clock on the wall.
double threadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Best of a few runs: the machine is shared, and the best run is the one least disturbed.
Timing best(RecordStore &store, const QString &query, qsizetype maxHits)
{
    Timing t{1e9, 1e9, 0};
    for (int run = 0; run < kRuns; ++run) {
        QList<SearchHit> hits;
        const double cpuStart = threadMilliseconds();
        const double ms = milliseconds([&] { StoreSearch(store, SearchQuery(query)).fetch(hits, maxHits); });
        t.cpu = std::min(t.cpu, threadMilliseconds() - cpuStart);
        t.ms = std::min(t.ms, ms);
        t.hits = hits.size();
    }
    return t;
}

// Types into the search field as a quick typist does, a key every 80 ms with pauses in which the search runs, and
// measures the longest time the event loop went without turning (a timer asks to run every millisecond).
double longestPauseWhileTyping(RecordStore &store)
{
    SearchPanel panel;
    panel.resize(350, 500);
    panel.show();
    panel.start(store);
    // Keys, and the pause after each: a query that finds every line, one letter more while that search still runs,
    // letters taken back, and a query that finds nothing.
    const QList<std::pair<int, int>> script = {{Qt::Key_L, 80},          {Qt::Key_O, 80},     {Qt::Key_R, 400},
                                               {Qt::Key_E, 80},          {Qt::Key_M, 600},    {Qt::Key_Backspace, 80},
                                               {Qt::Key_Backspace, 400}, {Qt::Key_Space, 80}, {Qt::Key_X, 80},
                                               {Qt::Key_Y, 80},          {Qt::Key_Z, 600}};
    double longest = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(1);
    QObject::connect(&ticks, &QTimer::timeout, &ticks, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, double(now - last) / 1e6);
        last = now;
    });
    ticks.start();
    int at = 0;
    for (const auto &[key, pause] : script) {
        at += pause;
        QTimer::singleShot(at, &panel, [&panel, key] {
            QTest::keyClick(panel.findChild<QLineEdit *>(u"searchEdit"_s), Qt::Key(key));
        });
    }
    QTest::qWait(at + 100);
    while (panel.searching())
        QTest::qWait(10);
    return longest;
}

struct Figures
{
    int lines = 0;
    Timing first50, all, oneMore, none, rare;
    double typingPause = 0;
};

Figures measure(int folders, int bigLines)
{
    QTemporaryDir dir;
    appConfig = AppConfig();
    appConfig.start({u"-datadir"_s, dir.path()}, QString());
    RecordStore store;
    store.open();
    fillFoldersAndBig(store, folders, bigLines);
    Figures fig;
    RecordSet all;
    all.cloneCursor(store.lineSet);
    fig.lines = all.recordCount();
    fig.first50 = best(store, u"lor"_s, 50);
    fig.all = best(store, u"lor"_s, -1);
    fig.oneMore = best(store, u"lore"_s, -1);
    fig.none = best(store, u"xyz"_s, -1);
    fig.rare = best(store, u"Value 777 ipsum"_s, -1);
    fig.typingPause = longestPauseWhileTyping(store);
    return fig;
}

} // namespace

int main(int argc, char *argv[])
{
    // The window part runs without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Figures small = measure(99, 1000);
    const Figures large = measure(999, 10000);
    std::printf("search over the store of the store benchmark (best of %d runs)\n", kRuns);
    std::printf("  %-36s %9s %9s %6s %9s %9s %7s %6s %9s\n", "query", "tenth", "(cpu)", "hits", "full", "(cpu)", "hits",
                "ratio", "target");
    std::printf("  %-36s %22d %29d\n", "lines", small.lines, large.lines);
    const auto row = [](const char *what, const Timing &a, const Timing &b, const char *target) {
        std::printf("  %-36s %6.2f ms %6.2f ms %6lld %6.2f ms %6.2f ms %7lld %5.1fx %9s\n", what, a.ms, a.cpu,
                    qlonglong(a.hits), b.ms, b.cpu, qlonglong(b.hits), b.ms / a.ms, target);
    };
    row("\"lor\": first 50 hits", small.first50, large.first50, "< 20 ms");
    row("\"lor\": all hits", small.all, large.all, "< 100 ms");
    row("\"lore\": all hits (one letter more)", small.oneMore, large.oneMore, "< 100 ms");
    row("\"xyz\": nothing found", small.none, large.none, "< 100 ms");
    row("\"Value 777 ipsum\": few hits", small.rare, large.rare, "< 100 ms");
    std::printf("  %-36s %9.2f ms %26.2f ms %14s %9s\n", "longest event-loop pause while typing", small.typingPause,
                large.typingPause, "", "< 50 ms");
    std::printf("  wall-clock time, best of the runs, and the processor time of the search; the cost should grow "
                "about 10x\n");
    return 0;
}
