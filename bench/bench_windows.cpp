// What a user of the windows waits for, at full size and at a tenth of it, each beside its target: the start of
// the program to its main and logon windows (whole processes of the real program), the logon to the table list on
// a store of many folders and on one of a single large table, and on that table: opening its window, paging
// through it from top to bottom, pasting lines, closing the window, and closing the program, which saves the store.
// Each window figure runs from the user's gesture until the window's pixels are painted. Every figure is taken on
// stores of the old format and on protected ones; the protected stores' key files are made with the cheapest
// derivation, so that the logon figures are those of the store (bench_cli times the derivation of a real key file).

#include "app/account/LogonWindow.h"
#include "app/main/MainWindow.h"
#include "app/shell/AppMessages.h"
#include "app/table/TableWindow.h"
#include "bench_stores.h"
#include "env/AppConfig.h"
#include "env/Translation.h"
#include "gui_test_support.h"
#include "store/Password.h"
#include "store/RecordStore.h"
#include "store/SettingsStore.h"
#include "store/StoreKeys.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

extern char **environ;

namespace {

constexpr int kRuns = 3;
const QString kPassword = QString::fromUtf16(BenchPassword);

// Wall-clock and processor time of one piece of work, in milliseconds.
struct Timing
{
    double ms = 1e9;
    double cpu = 1e9;

    // Keeps the better of two runs: the machine is shared, and the best run is the one least disturbed.
    void keepBest(const Timing &other)
    {
        ms = std::min(ms, other.ms);
        cpu = std::min(cpu, other.cpu);
    }
};

double processCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double wallMilliseconds()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs `work`, then the event loop until `widget` has been painted: the time a user waits to see the result.
Timing untilPainted(QWidget *widget, const std::function<void()> &work)
{
    struct PaintWatch : QObject
    {
        QEventLoop loop;
        bool eventFilter(QObject *, QEvent *event) override
        {
            // Quits after the paint has run, on the next turn of the loop.
            if (event->type() == QEvent::Paint)
                QTimer::singleShot(0, &loop, &QEventLoop::quit);
            return false;
        }
    } watch;
    widget->installEventFilter(&watch);
    QTimer::singleShot(10000, &watch.loop, [] { qFatal("nothing was painted within 10 s"); });
    const double wall = wallMilliseconds();
    const double cpu = processCpuMilliseconds();
    work();
    watch.loop.exec();
    return {wallMilliseconds() - wall, processCpuMilliseconds() - cpu};
}

// Runs `work` with the event loop after it until nothing is pending.
Timing measure(const std::function<void()> &work)
{
    const double wall = wallMilliseconds();
    const double cpu = processCpuMilliseconds();
    work();
    QCoreApplication::processEvents();
    return {wallMilliseconds() - wall, processCpuMilliseconds() - cpu};
}

// The folder of the program's own files (language files, style file), next to the program.
QString programFilesDir()
{
    return QFileInfo(QStringLiteral(KESTRIN_PATH)).absolutePath();
}

// Points the configuration at `dataDir`, with the program's own files.
void startConfig(const QString &dataDir)
{
    appConfig = AppConfig();
    appConfig.start({u"-datadir"_s, dataDir, u"-docsdir"_s, dataDir + u"/docs"_s, u"-filesdir"_s, programFilesDir()},
                    QString());
}

// A data folder whose store `fill` fills, and which opens with the owner's password, as after a previous run: a store
// kept in the old format by its INI, whose settings hold the password's hash, or a protected one.
void makeDataFolder(const QString &dataDir, StoreFormat format, const std::function<void(RecordStore &)> &fill)
{
    if (format == StoreFormat::Old) {
        QDir().mkpath(dataDir);
        QFile ini(dataDir + u"/Kestrin.ini"_s);
        if (!ini.open(QIODevice::WriteOnly) || ini.write("[App]\r\nLegacyFormat=1\r\n") < 0)
            qFatal("cannot write %s", qPrintable(ini.fileName()));
    }
    startConfig(dataDir);
    if (format == StoreFormat::Protected)
        useBenchStoreKey();
    {
        RecordStore store;
        store.open();
        fill(store);
        store.close();
    }
    SettingsStore settings;
    settings.load();
    if (format == StoreFormat::Old)
        appConfig.passwordHash = hashPassword(kPassword);
    settings.save();
    clearSessionKey();
    appConfig = AppConfig();
}

// ---- The start, as whole processes ----

struct StartTimes
{
    Timing main, logon;
};

// Starts the program on `dataDir` with the window probe loaded into it, and times the lines it reports: from the
// start of the process to each window painted, wall-clock here and processor time in the program.
StartTimes startProgram(const QString &dataDir)
{
    int out[2];
    if (pipe(out) != 0)
        qFatal("pipe");
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    posix_spawn_file_actions_addclose(&files, out[0]);
    const QByteArray data = QFile::encodeName(dataDir);
    std::vector<char *> argv{const_cast<char *>(KESTRIN_PATH), const_cast<char *>("-datadir"),
                             const_cast<char *>(data.constData()), nullptr};
    std::vector<QByteArray> env{"QT_QPA_PLATFORM=offscreen", "LD_PRELOAD=" WINDOW_PROBE_PATH};
    for (char **e = environ; *e; ++e) {
        if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 && std::strncmp(*e, "LD_PRELOAD=", 11) != 0)
            env.emplace_back(*e);
    }
    std::vector<char *> envp;
    for (QByteArray &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const double wall = wallMilliseconds();
    pid_t pid = 0;
    if (posix_spawn(&pid, KESTRIN_PATH, &files, nullptr, argv.data(), envp.data()) != 0)
        qFatal("cannot start %s", KESTRIN_PATH);
    posix_spawn_file_actions_destroy(&files);
    ::close(out[1]);
    FILE *reports = fdopen(out[0], "r");
    StartTimes times;
    char what[16];
    double cpu = 0;
    while (std::fscanf(reports, "%15s %lf", what, &cpu) == 2)
        (std::strcmp(what, "main") == 0 ? times.main : times.logon) = {wallMilliseconds() - wall, cpu};
    std::fclose(reports);
    int status = 0;
    waitpid(pid, &status, 0);
    if (times.logon.ms >= 1e9)
        qFatal("the program showed no logon window");
    return times;
}

// ---- The windows, in this process ----

struct WindowTimes
{
    Timing logon, open, pages, paste, close, quit;
    double longestPage = 1e9;
    int pageCount = 0;

    void keepBest(const WindowTimes &other)
    {
        for (auto [best, now] :
             {std::pair{&logon, &other.logon}, std::pair{&open, &other.open}, std::pair{&pages, &other.pages},
              std::pair{&paste, &other.paste}, std::pair{&close, &other.close}, std::pair{&quit, &other.quit}})
            best->keepBest(*now);
        longestPage = std::min(longestPage, other.longestPage);
        pageCount = other.pageCount;
    }
};

// The main window on the data folder, logged on; the time from the click on OK to the table list painted.
Timing logOn(std::unique_ptr<MainWindow> &main, const QString &dataDir)
{
    startConfig(dataDir);
    main = std::make_unique<MainWindow>();
    control<QTimer>(main.get(), u"logonTimer"_s)->stop();
    main->show();
    if (!QTest::qWaitForWindowExposed(main.get()))
        qFatal("the main window was not shown");
    logonWindow->show();
    control<QLineEdit>(logonWindow, u"passwordEdit"_s)->setText(kPassword);
    const Timing t = untilPainted(control<QListView>(main.get(), u"tableList"_s)->viewport(), [] {
        QTest::mouseClick(control<QPushButton>(logonWindow, u"okButton"_s), Qt::LeftButton);
    });
    if (!main->loggedOn)
        qFatal("the logon failed");
    return t;
}

// Closes the program's main window, which saves both stores, and ends the session, whose key goes with it as it
// goes with the program.
Timing quit(std::unique_ptr<MainWindow> &main)
{
    const Timing t = measure([&main] { main->close(); });
    main.reset();
    clearTranslations();
    clearSessionKey();
    appConfig = AppConfig();
    return t;
}

// Logs on to the store of many folders; the program is closed again, which saves the store.
Timing logOnManyFolders(const QString &dataDir)
{
    std::unique_ptr<MainWindow> main;
    const Timing t = logOn(main, dataDir);
    quit(main);
    return t;
}

// On the store of one large table: logs on, opens the table, pages to its end, pastes `pasted` lines, closes the
// table window and then the program.
WindowTimes workOnOneTable(const QString &dataDir, int pasted)
{
    // A message box would stop the work; any is answered with its default, unseen, and reported.
    MessageAnswers boxes;
    WindowTimes times;
    std::unique_ptr<MainWindow> main;
    times.longestPage = 0;
    times.logon = logOn(main, dataDir);
    QTableView *grid = control<QTableView>(tableWindow, u"grid"_s);
    // The main window opens the table modally; show() is the same window without the nested event loop.
    times.open = untilPainted(grid->viewport(), [&main] {
        main->selectTable(0);
        tableWindow->show();
    });
    grid->setFocus();
    const QModelIndex last = grid->model()->index(grid->model()->rowCount() - 1, 0);
    times.pages = measure([&] {
        // Each PageDown is handled and its page painted before the next: the longest is the longest time the
        // event loop could not turn.
        while (grid->currentIndex().row() < last.row()) {
            const Timing page = untilPainted(grid->viewport(), [grid] { QTest::keyClick(grid, Qt::Key_PageDown); });
            times.longestPage = std::max(times.longestPage, page.ms);
            ++times.pageCount;
        }
    });
    QString text;
    for (int n = 0; n < pasted; ++n)
        text += u"pasted %1\tsecond value\tthird value %1\r\n"_s.arg(n);
    QGuiApplication::clipboard()->setText(text);
    times.paste = untilPainted(grid->viewport(),
                               [] { control<QAction>(tableWindow, u"pasteLinesAction"_s)->trigger(); });
    if (!boxes.texts().isEmpty())
        qFatal("the paste was refused: %s", qPrintable(boxes.lastText()));
    times.close = measure([] { tableWindow->close(); });
    times.quit = quit(main);
    return times;
}

struct Figures
{
    int lines = 0;
    StartTimes start;
    Timing logonFolders;
    WindowTimes table;
};

Figures measureAt(int lines, StoreFormat format)
{
    QTemporaryDir dir;
    const QString pristine = dir.filePath(u"pristine"_s);
    const QString folders = dir.filePath(u"folders"_s);
    const QString one = dir.filePath(u"one"_s);
    // 999 folders of 90 lines and a folder of 100 tables hold about `lines` lines in 1,000 folders.
    makeDataFolder(folders, format,
                   [lines](RecordStore &store) { fillFoldersAndBig(store, lines / 100 - 1, lines / 10); });
    makeDataFolder(one, format, [lines](RecordStore &store) { fillOneTable(store, lines); });
    copyFiles(one + u"/db"_s, pristine);
    Figures fig;
    fig.lines = lines;
    for (int run = 0; run < kRuns; ++run) {
        const StartTimes start = startProgram(folders);
        fig.start.main.keepBest(start.main);
        fig.start.logon.keepBest(start.logon);
        fig.logonFolders.keepBest(logOnManyFolders(folders));
        // Every run starts from the same table: the paste of the run before is dropped.
        copyFiles(pristine, one + u"/db"_s);
        fig.table.keepBest(workOnOneTable(one, lines / 10));
    }
    return fig;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("the windows on the offscreen platform (best of %d runs; wall-clock, then the processor time of the "
                "process)\n",
                kRuns);
    std::printf("  %-52s %21s %21s %6s %9s\n", "", "tenth", "full", "ratio", "target");
    const auto row = [](const char *what, const Timing &a, const Timing &b, const char *target) {
        std::printf("  %-52s %8.1f ms (%6.1f) %8.1f ms (%6.1f) %5.1fx %9s\n", what, a.ms, a.cpu, b.ms, b.cpu,
                    b.ms / a.ms, target);
    };
    for (const StoreFormat format : {StoreFormat::Old, StoreFormat::Protected}) {
        const Figures small = measureAt(10000, format);
        const Figures large = measureAt(100000, format);
        std::printf(format == StoreFormat::Old ? "old format (no key file; the password checked against its hash)\n"
                                               : "protected (key files at the test cost)\n");
        row("start of the process to the main window painted", small.start.main, large.start.main, "< 250 ms");
        row("start of the process to the logon window painted", small.start.logon, large.start.logon, "");
        row("logon to the table list painted: 1,000 folders", small.logonFolders, large.logonFolders, "< 300 ms");
        row("logon to the table list painted: one table", small.table.logon, large.table.logon, "");
        row("opening the table window, its first page painted", small.table.open, large.table.open, "< 200 ms");
        row("paging to the end of the table, all pages", small.table.pages, large.table.pages, "");
        std::printf("  %-52s %8.1f ms %8s %8.1f ms %8s %5.1fx %9s\n", "longest PageDown to its page painted",
                    small.table.longestPage, "", large.table.longestPage, "",
                    large.table.longestPage / small.table.longestPage, "< 30 ms");
        std::printf("  %-52s %11d %21d\n", "pages", small.table.pageCount, large.table.pageCount);
        row("pasting a tenth of the table's lines, grid painted", small.table.paste, large.table.paste, "< 500 ms");
        row("closing the table window (changes merged)", small.table.close, large.table.close, "");
        row("closing the program (the store saved to disk)", small.table.quit, large.table.quit, "");
        std::printf("  the stores: %d and %d lines; the start runs the program itself on the store of 1,000 folders\n",
                    small.lines, large.lines);
    }
    return 0;
}
