/*
 * Builds stores of known shape for the benchmarks and times work on them. useDevice points
 * appConfig at one device's folder and, for the protected format, gives it the process's single
 * store key. StoreWriter appends folders, tables and lines through cloned cursors. fill and
 * fillFoldersAndBig set the shape of a store, and editApart makes two equal copies differ.
 * makeDevicePair combines these, and bench_merge, bench_search and bench_store time their passes
 * with milliseconds and print with printRow.
 */
#include "bench_stores.h"

#include "cipher/KeyFile.h"
#include "env/AppConfig.h"
#include "store/RecordStore.h"
#include "store/StoreKeys.h"
#include "store/StoreSchema.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {
// Used only by fill; fillFoldersAndBig writes its own literal 10 tables of 9 lines.
constexpr int kLinesPerTable = 10;
constexpr int kTablesPerFolder = 10;
}

double milliseconds(const std::function<void()> &work)
{
    // A steady clock, so that a change of the system time during a run cannot make a figure
    // negative or too large.
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

const char *formatName(StoreFormat format)
{
    return format == StoreFormat::Old ? "old format" : "protected";
}

void useBenchStoreKey()
{
    // Static, so the key is made once per process: every protected device set up here gets the
    // same key, and files copied from one device to another stay readable.
    static const std::shared_ptr<StoreKey> key = StoreKey::create();
    // A folder that already has a key file keeps it. Only the session key is set again, which
    // works because that file wraps this same key.
    if (!isProtectedStore(appConfig.dbDir)) {
        QDir().mkpath(appConfig.dbDir);
        writeKeyFile(appConfig.dbDir, KeyFile::create(*key, QString::fromUtf16(BenchPassword), TestKdfCost), *key);
    }
    setSessionKey(key);
}

void useDevice(const QString &root, StoreFormat format)
{
    // Reset first, so that nothing of the previous device's configuration carries over.
    appConfig = AppConfig();
    appConfig.start({u"-datadir"_s, root}, QString());
    if (format == StoreFormat::Protected)
        useBenchStoreKey();
    else
        clearSessionKey();
}

const char *verdict(bool met)
{
    return met ? "pass" : "FAIL";
}

void printRow(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // The first vsnprintf only measures the length, plus one for the terminator. It uses up
    // `args`, so the second call formats from the copy `again`.
    std::vector<char> line(std::size_t(std::vsnprintf(nullptr, 0, format, args)) + 1);
    va_end(args);
    std::vsnprintf(line.data(), line.size(), format, again);
    va_end(again);
    std::string_view text(line.data());
    // Trailing blanks are trimmed. For example, a row with an empty target and mark would
    // otherwise end in the padding of %-16s and the spaces before it.
    while (text.ends_with(' '))
        text.remove_suffix(1);
    std::printf("%.*s\n", int(text.size()), text.data());
}

QString benchText(int n, int length)
{
    // For example, n = 7 and length 20 gives "value 7 " (8 characters) plus one "lorem ipsum "
    // (12), which is exactly 20. A prefix longer than `length` is cut by left().
    QString s = u"value %1 "_s.arg(n);
    while (s.size() < length)
        s += u"lorem ipsum "_s;
    return s.left(length);
}

namespace {

// Appends folders, tables and lines through second cursors of a store, so that no rule runs. A null time leaves a
// folder's or a table's UpdTime empty.
class StoreWriter
{
public:
    explicit StoreWriter(RecordStore &store)
    {
        m_fol.cloneCursor(store.folderSet);
        m_tbl.cloneCursor(store.tableSet);
        m_val.cloneCursor(store.lineSet);
    }

    void addFolder(const QString &folder, int order, const QDateTime &time = {})
    {
        m_fol.append();
        m_fol.fieldByName(u"FolderID"_s)->setAsString(folder);
        m_fol.fieldByName(u"Order"_s)->setAsInteger(order);
        if (time.isValid())
            m_fol.fieldByName(u"UpdTime"_s)->setAsDateTime(time);
        m_fol.fieldByName(u"UID"_s)->setAsGuid(QUuid::createUuid());
        m_fol.post();
    }

    void addTable(const QString &folder, const QString &table, int order, const QDateTime &time = {})
    {
        m_tbl.append();
        m_tbl.fieldByName(u"FolderID"_s)->setAsString(folder);
        m_tbl.fieldByName(u"TableID"_s)->setAsString(table);
        m_tbl.fieldByName(u"Order"_s)->setAsInteger(order);
        if (time.isValid())
            m_tbl.fieldByName(u"UpdTime"_s)->setAsDateTime(time);
        m_tbl.fieldByName(u"UID"_s)->setAsGuid(QUuid::createUuid());
        m_tbl.post();
    }

    // A line whose values start with the number n.
    void addLine(const QString &folder, const QString &table, int order, int n, const QDateTime &time)
    {
        m_val.append();
        m_val.fieldByName(u"FolderID"_s)->setAsString(folder);
        m_val.fieldByName(u"TableID"_s)->setAsString(table);
        m_val.fieldByName(u"Order"_s)->setAsInteger(order);
        // Value1 varies between 20 and 59 characters; for n = 45 it is 20 + 5 = 25.
        m_val.fieldByName(u"Value1"_s)->setAsString(benchText(n, 20 + n % 40));
        m_val.fieldByName(u"Value2"_s)->setAsString(benchText(n, 30));
        m_val.fieldByName(u"Value3"_s)->setAsString(benchText(n, 60));
        m_val.fieldByName(u"UpdTime"_s)->setAsDateTime(time);
        m_val.fieldByName(u"UID"_s)->setAsGuid(QUuid::createUuid());
        m_val.post();
    }

private:
    RecordSet m_fol, m_tbl, m_val;
};

} // namespace

void fillFoldersAndBig(RecordStore &store, int folders, int bigLines)
{
    StoreWriter w(store);
    const QDateTime now = QDateTime::currentDateTime();
    int n = 0;
    // Each folder holds 10 × 9 = 90 lines, so 999 folders make 89,910 lines. n runs across all
    // folders, so every line's text starts with a different number.
    for (int f = 0; f < folders; ++f) {
        const QString folder = u"Folder %1"_s.arg(f);
        w.addFolder(folder, f + 1);
        for (int t = 0; t < 10; ++t) {
            w.addTable(folder, u"Table %1"_s.arg(t), t + 1);
            for (int l = 0; l < 9; ++l)
                w.addLine(folder, u"Table %1"_s.arg(t), l + 1, ++n, now);
        }
    }
    w.addFolder(u"Big"_s, folders + 1);
    for (int t = 0; t < 100; ++t) {
        w.addTable(u"Big"_s, u"Table %1"_s.arg(t), t + 1);
        // The lines per table come from integer division. For example, 1,050 gives 10 per table,
        // so 1,000 lines in all.
        for (int l = 0; l < bigLines / 100; ++l)
            w.addLine(u"Big"_s, u"Table %1"_s.arg(t), l + 1, ++n, now);
    }
}

void fillOneTable(RecordStore &store, int lines)
{
    StoreWriter w(store);
    const QDateTime now = QDateTime::currentDateTime();
    w.addFolder(u"Folder"_s, 1);
    w.addTable(u"Folder"_s, u"Table"_s, 1);
    for (int n = 0; n < lines; ++n)
        w.addLine(u"Folder"_s, u"Table"_s, n + 1, n, now);
}

void fill(RecordStore &store, int lines, const QDateTime &time)
{
    StoreWriter w(store);
    // The remainder is dropped, so 10,005 lines make 1,000 tables in 100 folders. A folder is
    // added when its first table (t % 10 == 0) comes up.
    const int tables = lines / kLinesPerTable;
    for (int t = 0; t < tables; ++t) {
        const QString folder = u"Folder %1"_s.arg(t / kTablesPerFolder);
        const QString table = u"Table %1"_s.arg(t % kTablesPerFolder);
        if (t % kTablesPerFolder == 0)
            w.addFolder(folder, t / kTablesPerFolder + 1, time);
        w.addTable(folder, table, t % kTablesPerFolder + 1, time);
        for (int l = 0; l < kLinesPerTable; ++l)
            w.addLine(folder, table, l + 1, t * kLinesPerTable + l, time);
    }
}

void editApart(RecordStore &store, int offset, const QDateTime &time)
{
    RecordSet val, del;
    val.cloneCursor(store.lineSet);
    del.cloneCursor(store.deletionLog);
    int n = 0;
    // n counts every line visited, deleted or not. The loop calls next() only for lines it keeps.
    for (val.first(); !val.eof(); ++n) {
        // Offset 0 deletes lines at n % 100 == 5 and changes those at n % 10 == 0; offset 1 uses 6
        // and 1. A deleted line has n % 10 == 5 or 6, so it is never also changed, and the two
        // devices touch different lines.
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
    // Anything in `to` is removed, subfolders included, while only the top-level files of `from`
    // are copied.
    QDir(to).removeRecursively();
    QDir().mkpath(to);
    for (const QString &name : QDir(from).entryList(QDir::Files))
        QFile::copy(from + u'/' + name, to + u'/' + name);
}

void makeDevicePair(const QString &first, const QString &second, int lines, const QDateTime &start, StoreFormat format)
{
    useDevice(first, format);
    {
        RecordStore store;
        store.open();
        fill(store, lines, start);
        store.close();
    }
    // Copied right after fill, so both stores start equal. The second device is then edited two
    // minutes after `start` and the first one minute after. Because the first device is set up
    // last, appConfig ends up pointing at it.
    copyFiles(first + QStringLiteral("/db"), second + QStringLiteral("/db"));
    for (const auto &[device, offset] : {std::pair{second, 1}, std::pair{first, 0}}) {
        useDevice(device, format);
        RecordStore store;
        store.open();
        editApart(store, offset, start.addSecs(60 * (offset + 1)));
        store.close();
    }
}
