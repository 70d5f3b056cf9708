// The record store at full size and at a tenth of it: opening, closing, renaming and deleting a folder, and
// renumbering, so that the growth of each cost is visible.

#include "env/Translation.h"
#include "env/UConfig.h"
#include "store/UDM.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

double milliseconds(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

QString text(int n, int length)
{
    QString s = u"value %1 "_s.arg(n);
    while (s.size() < length)
        s += u"lorem ipsum "_s;
    return s.left(length);
}

// Rows written through second cursors (no rules): `folders` folders of 10 tables of 9 lines, plus the folder
// "Big" holding `bigLines` lines in 100 tables.
void fill(TDM &dm, int folders, int bigLines)
{
    RecordSet fol, tbl, val;
    fol.cloneCursor(dm.TFol);
    tbl.cloneCursor(dm.TTbl);
    val.cloneCursor(dm.TVal);
    const QDateTime now = QDateTime::currentDateTime();
    int n = 0;
    auto addLine = [&](const QString &f, const QString &t, int order) {
        val.append();
        val.fieldByName(u"FolderID"_s)->setAsString(f);
        val.fieldByName(u"TableID"_s)->setAsString(t);
        val.fieldByName(u"Order"_s)->setAsInteger(order);
        ++n;
        val.fieldByName(u"Value1"_s)->setAsString(text(n, 20 + n % 40));
        val.fieldByName(u"Value2"_s)->setAsString(text(n, 30));
        val.fieldByName(u"Value3"_s)->setAsString(text(n, 60));
        val.fieldByName(u"UpdTime"_s)->setAsDateTime(now);
        val.fieldByName(u"UID"_s)->setAsGuid(QUuid::createUuid());
        val.post();
    };
    auto addTable = [&](const QString &f, const QString &t, int order) {
        tbl.append();
        tbl.fieldByName(u"FolderID"_s)->setAsString(f);
        tbl.fieldByName(u"TableID"_s)->setAsString(t);
        tbl.fieldByName(u"Order"_s)->setAsInteger(order);
        tbl.fieldByName(u"UID"_s)->setAsGuid(QUuid::createUuid());
        tbl.post();
    };
    auto addFolder = [&](const QString &f, int order) {
        fol.append();
        fol.fieldByName(u"FolderID"_s)->setAsString(f);
        fol.fieldByName(u"Order"_s)->setAsInteger(order);
        fol.fieldByName(u"UID"_s)->setAsGuid(QUuid::createUuid());
        fol.post();
    };
    for (int f = 0; f < folders; ++f) {
        const QString folder = u"Folder %1"_s.arg(f);
        addFolder(folder, f + 1);
        for (int t = 0; t < 10; ++t) {
            addTable(folder, u"Table %1"_s.arg(t), t + 1);
            for (int l = 0; l < 9; ++l)
                addLine(folder, u"Table %1"_s.arg(t), l + 1);
        }
    }
    addFolder(u"Big"_s, folders + 1);
    for (int t = 0; t < 100; ++t) {
        addTable(u"Big"_s, u"Table %1"_s.arg(t), t + 1);
        for (int l = 0; l < bigLines / 100; ++l)
            addLine(u"Big"_s, u"Table %1"_s.arg(t), l + 1);
    }
}

struct Figures
{
    int lines = 0;
    double open = 0, close = 0, rename = 0, remove = 0, renumber = 0;
    double backup = 0, restore = 0, infoZip = 0, infoUnzip = 0;
};

Figures measure(int folders, int bigLines)
{
    QTemporaryDir dir;
    Cfg = TCfg();
    Cfg.start({u"-datadir"_s, dir.path()}, QString());
    Figures fig;
    {
        TDM dm;
        dm.OpenDB();
        fill(dm, folders, bigLines);
        RecordSet all;
        all.cloneCursor(dm.TVal);
        fig.lines = all.recordCount();
        all.close();
        dm.CloseDB();
    }
    auto dm = std::make_unique<TDM>();
    fig.open = milliseconds([&] { dm->OpenDB(); });
    fig.close = milliseconds([&] { dm->CloseDB(); });

    // Backups of the closed store, against Info-ZIP on the same four files.
    QString note;
    QString archive;
    fig.backup = milliseconds([&] { archive = dm->CreateBackup(Cfg.BKDir, note, true); });
    fig.restore = milliseconds([&] { dm->RestoreBackup(archive, Cfg.DBDir); });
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
        fig.infoZip = milliseconds([&] { run(u"zip"_s, {u"-r"_s, u"-q"_s, other, u"."_s}, Cfg.DBDir); });
        fig.infoUnzip = milliseconds([&] { run(u"unzip"_s, {u"-q"_s, u"-o"_s, other}, out); });
    }

    dm->OpenDB();
    dm->TFol.findKey({u"Big"_s});
    fig.rename = milliseconds([&] {
        dm->MergeAllChanges();
        dm->TFol.edit();
        dm->TFolFolderID->setAsString(u"Bigger"_s);
        dm->TFol.post();
    });
    fig.renumber = milliseconds([&] { TDM::RenumberTable(dm->TVal, TDM::FolderCondition(u"Bigger"_s)); });
    fig.remove = milliseconds([&] {
        dm->MergeAllChanges();
        dm->TFol.deleteRecord();
    });
    return fig;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    LoadLanguageFile(QCoreApplication::applicationDirPath() + u"/../bin/language-en.ini"_s);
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
    std::printf("  targets: OpenDB and CloseDB of the full store under 300 ms; bulk work growing about 10x\n");
    return 0;
}
