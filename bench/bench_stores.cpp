#include "bench_stores.h"

#include "env/UConfig.h"
#include "store/StoreSchema.h"
#include "store/UDM.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <chrono>
#include <utility>

using namespace Qt::StringLiterals;

namespace {
constexpr int kLinesPerTable = 10;
constexpr int kTablesPerFolder = 10;
}

double milliseconds(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void useDevice(const QString &root)
{
    Cfg = TCfg();
    Cfg.start({u"-datadir"_s, root}, QString());
}

QString benchText(int n, int length)
{
    QString s = u"value %1 "_s.arg(n);
    while (s.size() < length)
        s += u"lorem ipsum "_s;
    return s.left(length);
}

void fillFoldersAndBig(TDM &dm, int folders, int bigLines)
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
        val.fieldByName(u"Value1"_s)->setAsString(benchText(n, 20 + n % 40));
        val.fieldByName(u"Value2"_s)->setAsString(benchText(n, 30));
        val.fieldByName(u"Value3"_s)->setAsString(benchText(n, 60));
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
            val.fieldByName(u"Value1"_s)->setAsString(benchText(n, 20 + n % 40));
            val.fieldByName(u"Value2"_s)->setAsString(benchText(n, 30));
            val.fieldByName(u"Value3"_s)->setAsString(benchText(n, 60));
            val.fieldByName(u"UpdTime"_s)->setAsDateTime(time);
            val.fieldByName(u"UID"_s)->setAsGuid(QUuid::createUuid());
            val.post();
        }
    }
}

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
            val.fieldByName(u"Value1"_s)->setAsString(benchText(n, 25) + u" changed"_s);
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

void makeDevicePair(const QString &first, const QString &second, int lines, const QDateTime &start)
{
    useDevice(first);
    {
        TDM dm;
        dm.OpenDB();
        fill(dm, lines, start);
        dm.CloseDB();
    }
    copyFiles(first + QStringLiteral("/db"), second + QStringLiteral("/db"));
    for (const auto &[device, offset] : {std::pair{second, 1}, std::pair{first, 0}}) {
        useDevice(device);
        TDM dm;
        dm.OpenDB();
        editApart(dm, offset, start.addSecs(60 * (offset + 1)));
        dm.CloseDB();
    }
}
