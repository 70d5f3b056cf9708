// The record store at full size and at a tenth of it, in the old format and protected: opening, closing, renaming and
// deleting a folder, renumbering, and backups against Info-ZIP, so that the growth of each cost is visible. The
// protected store's key file is made with the cheapest derivation: the derivation belongs to the logon, not to the
// store (bench_cli times it).

#include "bench_stores.h"
#include "env/AppConfig.h"
#include "env/Translation.h"
#include "store/RecordStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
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

constexpr int kRuns = 3;

// The best of a few runs, each after `prepare` (untimed), so that one run disturbed by the machine's other work does
// not decide.
double best(
    const std::function<void()> &work, const std::function<void()> &prepare = [] {})
{
    double fastest = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        prepare();
        fastest = std::min(fastest, milliseconds(work));
    }
    return fastest;
}

Figures measure(int folders, int bigLines, StoreFormat format)
{
    QTemporaryDir dir;
    useDevice(dir.path(), format);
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
    // Opened and closed a few times: a close without changes writes nothing.
    auto store = std::make_unique<RecordStore>();
    fig.open = fig.close = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        fig.open = std::min(fig.open, milliseconds([&] { store->open(); }));
        fig.close = std::min(fig.close, milliseconds([&] { store->close(); }));
    }

    // Backups of the closed store, against Info-ZIP on the same files, and restores against unzip -o of the same
    // archive. Without a time prefix each backup replaces the one before instead of waiting for the next second.
    QString archive;
    fig.backup = best([&] {
        QString note = u"bench"_s;
        archive = store->createBackup(appConfig.backupDir, note, false);
    });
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
        // zip -r into an archive that exists would update it rather than write it anew.
        fig.infoZip = best(
            [&] {
                run(u"zip"_s, {u"-r"_s, u"-q"_s, other, u"."_s}, appConfig.dbDir);
            },
            [&] { QFile::remove(other); });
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
    std::printf(
        "record store (1,000 folders, ~10,000 tables, ~100,000 lines; and a tenth of it); open, close, backup,\n"
        "restore and the Info-ZIP runs are the best of 3\n");
    std::printf("  %-44s %12s %12s %8s   %s\n", "operation", "tenth", "full", "ratio", "target (full size)");
    const auto row = [](const char *what, double a, double b, const char *target = "", const char *mark = "") {
        printRow("  %-44s %9.1f ms %9.1f ms %7.1fx   %-16s %s", what, a, b, b / a, target, mark);
    };
    const auto against = [](const char *what, double a, double b, const char *target, const char *mark) {
        printRow("  %-44s %11.2fx %11.2fx %8s   %-16s %s", what, a, b, "", target, mark);
    };
    for (const StoreFormat format : {StoreFormat::Old, StoreFormat::Protected}) {
        const Figures small = measure(99, 1000, format);
        const Figures large = measure(999, 10000, format);
        if (format == StoreFormat::Old)
            std::printf("old format (no key file; Blowfish table files)\n");
        else
            std::printf("protected (key file at the test cost; XChaCha20-Poly1305 table files)\n");
        std::printf("  %-44s %12d %12d\n", "lines", small.lines, large.lines);
        if (format == StoreFormat::Old) {
            row("OpenDB", small.open, large.open);
            row("CloseDB (merge and save)", small.close, large.close);
        } else {
            row("OpenDB", small.open, large.open, "under 150 ms", verdict(large.open < 150));
            row("CloseDB (merge and save)", small.close, large.close);
        }
        row("rename a folder (1,000 / 10,000 lines)", small.rename, large.rename);
        row("RenumberTable (1,000 / 10,000 lines)", small.renumber, large.renumber);
        row("delete a folder (1,000 / 10,000 lines)", small.remove, large.remove);
        row("CreateBackup (store closed)", small.backup, large.backup);
        row("  zip -r (Info-ZIP, same files)", small.infoZip, large.infoZip);
        if (format == StoreFormat::Protected && large.infoZip > 0)
            against("  CreateBackup against zip -r", small.backup / small.infoZip, large.backup / large.infoZip,
                    "at most 1.0x", verdict(large.backup <= large.infoZip));
        row("RestoreBackup (checked, then swapped in)", small.restore, large.restore);
        row("  unzip -o (Info-ZIP, same archive)", small.infoUnzip, large.infoUnzip);
        if (format == StoreFormat::Protected && large.infoUnzip > 0)
            against("  RestoreBackup against unzip -o", small.restore / small.infoUnzip,
                    large.restore / large.infoUnzip, "at most 1.5x", verdict(large.restore <= 1.5 * large.infoUnzip));
        if (format == StoreFormat::Old) {
            if (large.infoUnzip > 0)
                std::printf("  RestoreBackup of the full store: %.2fx unzip -o (target: at most 1.5x)\n",
                            large.restore / large.infoUnzip);
            std::printf("  targets: OpenDB and CloseDB of the full store under 300 ms; bulk work growing about 10x\n");
        }
    }
    return 0;
}
