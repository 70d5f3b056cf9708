// Backup archive speed against Info-ZIP's zip and unzip, on the same four files in the same run: files shaped like the
// enciphered table files of a 100,000-line store (random bytes, which no compressor shrinks).

#include "env/KError.h"
#include "store/ZipArchive.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

constexpr int kRuns = 7;

struct TableFile
{
    QString name;
    qsizetype size;
};

// Each size is a multiple of 4, because the fill below writes whole 32-bit words: a size of 1,026
// would leave its last two bytes unwritten. Together the four files come to 13,734,912 bytes,
// which prints as about 13.1 MiB.
const TableFile kFiles[] = {{u"Folders.ccds"_s, 1024},
                            {u"Tables.ccds"_s, 1024 * 1024},
                            {u"Values.ccds"_s, 12 * 1024 * 1024},
                            {u"Deleted.ccds"_s, 100 * 1024}};

// Measures elapsed wall-clock time on the steady clock, in seconds, so changes to the system clock
// cannot bend a run.
double seconds(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Best
{
    // 1e9 seconds stands for "not yet run", so the first run's time always replaces it.
    double ours = 1e9;
    double theirs = 1e9;
};

// Runs alternate between the two sides so that load from other processes hits both alike; the best run counts.
// `prepare` runs untimed before each side's run.
Best race(const std::function<void()> &prepare, const std::function<void()> &ours, const std::function<void()> &theirs)
{
    Best best;
    for (int run = 0; run < kRuns; ++run) {
        // prepare runs before each side and outside the timing. For the write race it deletes the
        // Info-ZIP archive, so that zip writes a new archive each run instead of updating the one
        // from the run before.
        prepare();
        best.ours = std::min(best.ours, seconds(ours));
        prepare();
        best.theirs = std::min(best.theirs, seconds(theirs));
    }
    return best;
}

void runTool(const QString &program, const QStringList &args, const QString &workingDirectory)
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.start(program, args);
    // A tool that runs past 120 seconds, crashes or exits nonzero stops the whole bench with its
    // standard error.
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qFatal("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool sameFiles(const QString &folder, const QString &copy)
{
    // Compares each of the four files byte for byte with its copy in the other folder.
    return std::all_of(std::begin(kFiles), std::end(kFiles), [&](const TableFile &file) {
        return readAll(folder + u'/' + file.name) == readAll(copy + u'/' + file.name);
    });
}

void print(const char *what, const Best &best)
{
    // A ratio below 1 means ours was faster: 80 ms against 100 ms prints 0.80.
    std::printf("  %-8s ours %7.1f ms   Info-ZIP %7.1f ms   ours/Info-ZIP time %.2f\n", what, best.ours * 1e3,
                best.theirs * 1e3, best.ours / best.theirs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString zip = QStandardPaths::findExecutable(u"zip"_s);
    const QString unzip = QStandardPaths::findExecutable(u"unzip"_s);
    if (zip.isEmpty() || unzip.isEmpty()) {
        std::fprintf(stderr, "bench_zip: Info-ZIP's zip and unzip are needed (scripts/install-deps)\n");
        return 1;
    }

    const QTemporaryDir dir;
    const QString db = dir.filePath(u"db"_s);
    QDir().mkpath(db);
    // The fixed seed makes every run of the bench write the same bytes.
    QRandomGenerator generator(2024);
    qint64 total = 0;
    for (const TableFile &file : kFiles) {
        QByteArray bytes(file.size, Qt::Uninitialized);
        // Writes file.size / 4 random words: the 1,024-byte file gets 256 of them.
        generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), file.size / 4);
        QFile out(db + u'/' + file.name);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(out.fileName()));
        total += file.size;
    }

    const QString ours = dir.filePath(u"ours.zip"_s);
    const QString theirs = dir.filePath(u"infozip.zip"_s);
    const QString oursOut = dir.filePath(u"out-ours"_s);
    const QString theirsOut = dir.filePath(u"out-infozip"_s);
    try {
        const Best write = race([&] { QFile::remove(theirs); }, [&] { zipDirectory(db, ours); },
                                [&] {
                                    // zip runs inside db and is given ".", so the names stored in
                                    // the archive are relative to db.
                                    runTool(zip, {u"-r"_s, u"-q"_s, theirs, u"."_s}, db);
                                });
        // Both tools extract the same archive, ours, so that they do the same work.
        const Best read = race([] {}, [&] { extractArchive(ours, oursOut); },
                               [&] {
                                   // -o overwrites without asking, so later runs into the same
                                   // folder do not stop at a prompt. This is why this race needs
                                   // no prepare step.
                                   runTool(unzip, {u"-q"_s, u"-o"_s, ours, u"-d"_s, theirsOut}, db);
                               });
        // The outputs are checked only after all timed runs, so the comparison never counts in
        // either time.
        if (!sameFiles(db, oursOut) || !sameFiles(db, theirsOut)) {
            std::fprintf(stderr, "bench_zip: an extracted file differs from its original\n");
            return 1;
        }
        std::printf("ZIP archives of four table files, %.1f MiB of random bytes, best of %d runs "
                    "(Info-ZIP timed as a process)\n",
                    double(total) / (1024 * 1024), kRuns);
        print("zip", write);
        print("unzip", read);
        std::printf("  archive size: ours %lld bytes (Deflate)   Info-ZIP %lld bytes\n",
                    qlonglong(QFileInfo(ours).size()), qlonglong(QFileInfo(theirs).size()));
    } catch (const KError &error) {
        std::fprintf(stderr, "bench_zip: %s\n", qPrintable(error.message()));
        return 1;
    }
    return 0;
}
