// The record store at full size and at a tenth of it: opening, closing, renaming and deleting a folder, and
// renumbering, so that the growth of each cost is visible.

#include "bench_stores.h"
#include "env/AppConfig.h"
#include "env/Translation.h"
#include "store/RecordStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct Figures
{
    int lines = 0;
    double open = 0, close = 0, rename = 0, remove = 0, renumber = 0;
    double backup = 0, restore = 0, infoZip = 0, infoUnzip = 0;
};

Figures measure(int folders, int bigLines)
{
    QTemporaryDir dir;
    appConfig = AppConfig();
    appConfig.start({u"-datadir"_s, dir.path()}, QString());
    Figures fig;
    {
        RecordStore store;
        store.open();
        fillFoldersAndBig(store, folders, bigLines);
        RecordSet all;
        all.cloneCursor(store.lineSet);
        fig.lines = all.recordCount();
        all.close();
        store.close();
    }
    auto store = std::make_unique<RecordStore>();
    fig.open = milliseconds([&] { store->open(); });
    fig.close = milliseconds([&] { store->close(); });

    // Backups of the closed store, against Info-ZIP on the same four files.
    QString note;
    QString archive;
    fig.backup = milliseconds([&] { archive = store->createBackup(appConfig.backupDir, note, true); });
    // The restore has a bound against unzip -o of the same archive: both are the best of a few runs, so that one
    // run disturbed by the machine's other work does not decide.
    constexpr int kRestoreRuns = 3;
    const auto best = [](const std::function<void()> &work) {
        double fastest = milliseconds(work);
        for (int run = 1; run < kRestoreRuns; ++run)
            fastest = std::min(fastest, milliseconds(work));
        return fastest;
    };
    fig.restore = best([&] { store->restoreBackup(archive, appConfig.dbDir); });
    if (!QStandardPaths::findExecutable(u"zip"_s).isEmpty()) {
        const QString other = dir.filePath(u"infozip.zip"_s);
        const QString out = dir.filePath(u"unzipped"_s);
        QDir().mkpath(out);
        const auto run = [](const QString &program, const QStringList &args, const QString &cwd) {
            QProcess p;
            p.setWorkingDirectory(cwd);
            p.start(program, args);
            p.waitForFinished(-1);
        };
        fig.infoZip = milliseconds([&] { run(u"zip"_s, {u"-r"_s, u"-q"_s, other, u"."_s}, appConfig.dbDir); });
        fig.infoUnzip = best([&] { run(u"unzip"_s, {u"-q"_s, u"-o"_s, archive}, out); });
    }

    store->open();
    store->folderSet.findKey({u"Big"_s});
    fig.rename = milliseconds([&] {
        store->mergeAllChanges();
        store->folderSet.edit();
        store->folderNameField->setAsString(u"Bigger"_s);
        store->folderSet.post();
    });
    fig.renumber =
        milliseconds([&] { RecordStore::renumber(store->lineSet, RecordStore::folderCondition(u"Bigger"_s)); });
    fig.remove = milliseconds([&] {
        store->mergeAllChanges();
        store->folderSet.deleteRecord();
    });
    return fig;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    loadLanguageFile(QCoreApplication::applicationDirPath() + u"/../bin/language-en.ini"_s);
    const Figures small = measure(99, 1000);
    const Figures large = measure(999, 10000);
    std::printf("record store (1,000 folders, ~10,000 tables, ~100,000 lines; and a tenth of it)\n");
    std::printf("  %-34s %12s %12s %8s\n", "operation", "tenth", "full", "ratio");
    const auto row = [](const char *what, double a, double b) {
        std::printf("  %-34s %9.1f ms %9.1f ms %7.1fx\n", what, a, b, b / a);
    };
    std::printf("  %-34s %12d %12d\n", "lines", small.lines, large.lines);
    row("OpenDB", small.open, large.open);
    row("CloseDB (merge and save)", small.close, large.close);
    row("rename a folder (1,000 / 10,000 lines)", small.rename, large.rename);
    row("RenumberTable (1,000 / 10,000 lines)", small.renumber, large.renumber);
    row("delete a folder (1,000 / 10,000 lines)", small.remove, large.remove);
    row("CreateBackup (store closed)", small.backup, large.backup);
    row("  zip -r (Info-ZIP, same files)", small.infoZip, large.infoZip);
    row("RestoreBackup (checked, then swapped in)", small.restore, large.restore);
    row("  unzip -o (Info-ZIP, same archive)", small.infoUnzip, large.infoUnzip);
    if (large.infoUnzip > 0)
        std::printf("  RestoreBackup of the full store: %.2fx unzip -o (target: at most 1.5x)\n",
                    large.restore / large.infoUnzip);
    std::printf("  targets: OpenDB and CloseDB of the full store under 300 ms; bulk work growing about 10x\n");
    return 0;
}
