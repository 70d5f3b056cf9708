// What a user of kestrin-cli waits for, timed as whole processes at full size and at a tenth of it, on stores of the
// old format and on protected ones: importing lines into a table (empty, then holding as many), adding one line to a
// large store beside the floor of a whole-file store (deciphering and enciphering its lines file), and the memory a
// loaded store costs a line (peak RSS of cat on the large store minus the same on an empty one). The protected
// stores' key files are made with the cheapest derivation (passwd --test-key-cost), so that their figures are those
// of the store; the derivation a real key file costs each command is timed on its own, in this process. Each figure
// is printed beside its target; the add, its floor and the derivation are the best of three runs.

#include "bench_stores.h"

#include "cipher/KeyFile.h"
#include "cipher/StoreKey.h"
#include "store/RecordStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

extern char **environ;

namespace {

const QByteArray kPassword = QString::fromUtf16(BenchPassword).toUtf8();

struct Run
{
    double ms = 0;
    double cpuMs = 0; // user and system time: what the figure would be on an idle machine, less the waits on disk
    long peakKb = 0;
};

// The peak resident memory of a running process (VmHWM), in KiB; 0 once it is gone.
long peakOf(pid_t pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

// Runs kestrin-cli with its standard input from a file and its output dropped; its wall time and peak RSS.
Run runCli(const QStringList &args, const QString &inputFile)
{
    std::vector<QByteArray> owned{QByteArrayLiteral(KESTRIN_CLI_PATH)};
    for (const QString &a : args)
        owned.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : owned)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, QFile::encodeName(inputFile).constData(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0)
        qFatal("cannot start %s", KESTRIN_CLI_PATH);
    posix_spawn_file_actions_destroy(&files);
    // The peak is read from the process's own memory while it runs: the rusage of a child started from this large
    // process would count this process's pages too.
    Run run;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (done != 0)
            qFatal("cannot wait for kestrin-cli");
        run.peakKb = std::max(run.peakKb, peakOf(pid));
        usleep(2000);
    }
    run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    run.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
                + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        qFatal("kestrin-cli %s failed", qPrintable(args.join(u' ')));
    return run;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A data folder whose owner's password is set, with an input file holding the password alone. Its store, and any
// store already in it, is kept in `format`: the old format by its INI, a protected one with a key file of the
// cheapest derivation.
struct DataFolder
{
    DataFolder(const QString &root, StoreFormat format)
        : path(root)
        , password(root + u"/password.txt"_s)
    {
        QDir().mkpath(root);
        writeFile(password, kPassword + '\n');
        const QString twice = root + u"/passwd.txt"_s;
        writeFile(twice, kPassword + '\n' + kPassword + '\n');
        if (format == StoreFormat::Old) {
            writeFile(root + u"/Kestrin.ini"_s, "[App]\r\nLegacyFormat=1\r\n");
            runCli({u"--datadir"_s, path, u"passwd"_s}, twice);
        } else {
            runCli({u"--datadir"_s, path, u"--test-key-cost"_s, u"passwd"_s}, twice);
        }
    }
    Run cli(const QStringList &args, const QString &input = {}) const
    {
        return runCli(QStringList{u"--datadir"_s, path} + args, input.isEmpty() ? password : input);
    }
    QString path, password;
};

// The least wall and the least CPU time of a few runs.
Run bestOf(const std::function<Run()> &once)
{
    Run best = once();
    for (int i = 1; i < 3; ++i) {
        const Run run = once();
        best.ms = std::min(best.ms, run.ms);
        best.cpuMs = std::min(best.cpuMs, run.cpuMs);
    }
    return best;
}

double cpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The derivation that opens a key file of the real cost: KeyFile::unlock of a DefaultKdfCost file, as read from disk.
Run keyDerivation()
{
    const std::shared_ptr<StoreKey> key = StoreKey::create();
    const QString password = QString::fromUtf16(BenchPassword);
    const KeyFile file = KeyFile::parse(KeyFile::create(*key, password, DefaultKdfCost).toBytes(*key), u"bench"_s);
    return bestOf([&] {
        const double cpu = cpuMilliseconds();
        Run run;
        run.ms = milliseconds([&] {
            if (!file.unlock(password))
                qFatal("the key file does not open with its password");
        });
        run.cpuMs = cpuMilliseconds() - cpu;
        return run;
    });
}

struct Figures
{
    Run importEmpty, importFull;
    Run add, decipher, encipher;
    Run derivation;
    double bytesPerLine = 0;
};

Figures measure(int importLines, int storeLines, StoreFormat format)
{
    QTemporaryDir root;
    Figures fig;

    // Import into an empty table, then as many again into the same table.
    const DataFolder imports(root.filePath(u"import"_s), format);
    imports.cli({u"add"_s, u"F"_s, u"T"_s});
    QByteArray input = kPassword + '\n';
    for (int i = 0; i < importLines; ++i)
        input += benchText(i, 30).toUtf8() + '\t' + benchText(i, 20).toUtf8() + '\t' + QByteArray::number(i) + '\n';
    const QString lines = root.filePath(u"lines.txt"_s);
    writeFile(lines, input);
    fig.importEmpty = imports.cli({u"import"_s, u"F"_s, u"T"_s}, lines);
    fig.importFull = imports.cli({u"import"_s, u"F"_s, u"T"_s}, lines);

    // The large store, and an empty one beside it for the memory that is not the store's.
    const QString large = root.filePath(u"large"_s);
    useDevice(large);
    {
        RecordStore store;
        store.open();
        fill(store, storeLines, QDateTime::currentDateTime());
        store.close();
    }
    const DataFolder store(large, format);
    const DataFolder empty(root.filePath(u"empty"_s), format);
    empty.cli({u"add"_s, u"Folder 0"_s, u"Table 0"_s});
    const long loaded = store.cli({u"cat"_s, u"Folder 0"_s, u"Table 0"_s}).peakKb;
    const long bare = empty.cli({u"cat"_s, u"Folder 0"_s, u"Table 0"_s}).peakKb;
    fig.bytesPerLine = double(loaded - bare) * 1024.0 / storeLines;

    // Each of these three is the best of a few runs: whatever else the machine does only adds to a run's time,
    // and the ratio of add to the floor would otherwise follow it.
    fig.add = bestOf([&] { return store.cli({u"add"_s, u"Folder 0"_s, u"Table 0"_s, u"one more line"_s}); });
    const QString plain = root.filePath(u"Values.plain"_s);
    const QStringList legacy = format == StoreFormat::Old ? QStringList{u"--legacy"_s} : QStringList{};
    fig.decipher = bestOf([&] {
        return store.cli(QStringList{u"decipher"_s} + legacy + QStringList{large + u"/db/Values.ccds"_s, plain});
    });
    fig.encipher = bestOf([&] {
        return store.cli(QStringList{u"encipher"_s} + legacy + QStringList{plain, root.filePath(u"Values.again"_s)});
    });
    if (format == StoreFormat::Protected)
        fig.derivation = keyDerivation();
    return fig;
}

} // namespace

// "wall ms (cpu ms)" of a run.
QByteArray timed(double wall, double cpu)
{
    return u"%1 (%2) ms"_s.arg(wall, 0, 'f', 0).arg(cpu, 0, 'f', 0).toUtf8();
}

QByteArray timed(const Run &run)
{
    return timed(run.ms, run.cpuMs);
}

Run floorOf(const Figures &fig)
{
    return {fig.decipher.ms + fig.encipher.ms, fig.decipher.cpuMs + fig.encipher.cpuMs, 0};
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::printf("kestrin-cli as whole processes (Release): wall time, and in brackets the processes' own CPU time,\n"
                "which other load on the machine does not inflate\n");
    std::printf("  %-58s %20s %20s   %s\n", "", "a tenth", "full", "target (full size)");
    const auto row = [](const char *what, const QByteArray &a, const QByteArray &b, const char *target,
                        const char *mark = "") {
        printRow("  %-58s %20s %20s   %-16s %s", what, a.constData(), b.constData(), target, mark);
    };
    const auto ratio = [](const Figures &fig) {
        return u"%1x (%2x)"_s.arg(fig.add.ms / floorOf(fig).ms, 0, 'f', 2)
            .arg(fig.add.cpuMs / floorOf(fig).cpuMs, 0, 'f', 2)
            .toUtf8();
    };
    const auto perLine = [](const Figures &fig) { return u"%1 B"_s.arg(fig.bytesPerLine, 0, 'f', 0).toUtf8(); };
    for (const StoreFormat format : {StoreFormat::Old, StoreFormat::Protected}) {
        const Figures tenth = measure(10000, 20000, format);
        const Figures full = measure(100000, 200000, format);
        if (format == StoreFormat::Old) {
            std::printf("old format (no key file; the password checked against its hash)\n");
            row("import of 100,000 lines into an empty table", timed(tenth.importEmpty), timed(full.importEmpty),
                "under 700 ms");
            row("  the same into a table holding as many", timed(tenth.importFull), timed(full.importFull),
                "under 700 ms");
            row("add of one line to a store of 200,000 lines", timed(tenth.add), timed(full.add), "");
            row("  decipher + encipher of its lines file", timed(floorOf(tenth)), timed(floorOf(full)), "");
            row("  add against that floor", ratio(tenth), ratio(full), "within 1.3x");
            row("memory of a loaded store, a line", perLine(tenth), perLine(full), "under 400 bytes");
            continue;
        }
        std::printf("protected (key files made with passwd --test-key-cost: the cheapest derivation)\n");
        row("import of 100,000 lines into an empty table", timed(tenth.importEmpty), timed(full.importEmpty),
            "under 700 ms", verdict(full.importEmpty.ms < 700));
        row("  the same into a table holding as many", timed(tenth.importFull), timed(full.importFull), "under 700 ms",
            verdict(full.importFull.ms < 700));
        row("add of one line to a store of 200,000 lines (test key cost)", timed(tenth.add), timed(full.add),
            "under 400 ms", verdict(full.add.ms < 400));
        row("  decipher + encipher of its lines file", timed(floorOf(tenth)), timed(floorOf(full)), "");
        row("  add against that floor", ratio(tenth), ratio(full), "within 1.3x",
            verdict(full.add.ms <= 1.3 * floorOf(full).ms));
        row("key derivation at DefaultKdfCost (KeyFile::unlock, in-process)", timed(tenth.derivation),
            timed(full.derivation), "0.3 to 0.5 s", verdict(full.derivation.ms >= 300 && full.derivation.ms <= 500));
        row("memory of a loaded store, a line", perLine(tenth), perLine(full), "under 400 bytes",
            verdict(full.bytesPerLine < 400));
    }
    return 0;
}
