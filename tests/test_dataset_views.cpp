// The record-set engine's views: filters, key ranges, master-detail links, aggregates, the store's bulk walks
// over clones, and the change signals that item models follow.

#include "test_dataset_schema.h"

#include "dataset/KeyViolationError.h"

#include <QAbstractItemModelTester>
#include <QAbstractListModel>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <climits>
#include <functional>

namespace {

// The store's updateColumn, written as the store writes it: a filtered clone in DEFAULT_ORDER that notes the
// row count before each post and starts again at the first row when a post took the row out of the filter.
int updateColumn(RecordSet &set, const QString &column, const QVariant &value, const QString &where,
                 FilterOptions options)
{
    // The clone shares set's rows but has its own position, filter and order, so the caller's
    // cursor keeps its view while this one walks.
    RecordSet cursor;
    cursor.cloneCursor(set);
    // The save point comes before any change, so a failing post can undo every change of the walk
    // and not just the failing one.
    const int savePoint = cursor.savePoint();
    int count = 0;
    try {
        // A blank condition leaves the clone unfiltered, so every row is changed.
        if (!where.trimmed().isEmpty())
            cursor.setFilter(where, options);
        cursor.first();
        while (!cursor.eof()) {
            // The count is read before the post because a post that takes the row out of the
            // filter shrinks the view. The cursor then already stands on another row, and next
            // would skip one. For example, with filter 'A' over A, a, C, A and the new value B,
            // the count goes 3, 2, 1, 0 and each step restarts at first, giving three changes.
            // Rows that stay in the filter keep the count and move on with next.
            const int rows = cursor.recordCount();
            cursor.edit();
            cursor.fieldByName(column)->setValue(value);
            cursor.post();
            ++count;
            if (cursor.recordCount() != rows)
                cursor.first();
            else
                cursor.next();
        }
    } catch (const KError &) {
        // Undoes every post of this walk back to the save point, then rethrows the same error to
        // the caller.
        cursor.rollbackTo(savePoint);
        throw;
    }
    return count;
}

// The store's renumber: lift every Order by 1,000,000 in storage order, then number 1, 2, 3 ... by Order.
void renumberTable(RecordSet &set, const QString &filter)
{
    RecordSet cursor;
    cursor.cloneCursor(set);
    const int savePoint = cursor.savePoint();
    try {
        cursor.setFilter(filter, FilterOption::CaseInsensitive);
        // DEFAULT_ORDER walks rows in storage order, which a change of Order does not move, so the
        // first loop reaches each row once even though every post changes Order.
        cursor.setIndexName(u"DEFAULT_ORDER"_s);
        Field *order = cursor.fieldByName(u"Order"_s);
        for (cursor.first(); !cursor.eof(); cursor.next()) {
            cursor.edit();
            // 64-bit arithmetic: an Order near the top of the range must fail the post, not overflow.
            order->setValue(qlonglong(order->asInteger()) + 1000000);
            cursor.post();
        }
        // The second pass sorts by Order alone. Every lifted value is at least 1,000,000 and each
        // new number is smaller, so a renumbered row sorts before all rows still waiting and keeps
        // its position, and next reaches the following row. Without the lift, a new number could
        // move a row past rows not yet visited.
        cursor.setIndexFieldNames(u"Order"_s);
        int next = 1;
        for (cursor.first(); !cursor.eof(); cursor.next()) {
            cursor.edit();
            order->setAsInteger(next++);
            cursor.post();
        }
    } catch (const KError &) {
        // Undoes both passes, so a failure in either leaves every Order as it was.
        cursor.rollbackTo(savePoint);
        throw;
    }
}

// An item model over one field of a cursor, driven only by the cursor's signals. It keeps its own copy of the
// rows, updated from the signals, so that a test can check that the signals told the whole story.
class CursorModel : public QAbstractListModel
{
public:
    CursorModel(RecordSet *set, int field)
        : m_set(set)
        , m_field(field)
    {
        // Reset is split in two: begin before the cursor changes, then reload and end after it, so
        // attached views see the old rows until endResetModel.
        connect(set, &RecordSet::aboutToReset, this, [this] { beginResetModel(); });
        connect(set, &RecordSet::reset, this, [this] {
            reload();
            endResetModel();
        });
        connect(set, &RecordSet::rowsAboutToBeInserted, this,
                [this](int first, int last) { beginInsertRows({}, first, last); });
        // Values are read from the cursor at the signalled rows, so the rows must already be in
        // the cursor's view when rowsInserted arrives. m_copy grows at the same indexes.
        connect(set, &RecordSet::rowsInserted, this, [this](int first, int last) {
            for (int row = first; row <= last; ++row)
                m_copy.insert(row, m_set->valueAt(row, m_field).toString());
            endInsertRows();
        });
        connect(set, &RecordSet::rowsAboutToBeRemoved, this,
                [this](int first, int last) { beginRemoveRows({}, first, last); });
        connect(set, &RecordSet::rowsRemoved, this, [this](int first, int last) {
            // remove takes a start and a count, and first..last is inclusive. For example, rows
            // 2..4 remove 4 - 2 + 1 = 3 entries.
            m_copy.remove(first, last - first + 1);
            endRemoveRows();
        });
        // The row is reread in place. A row that moves only stays right in m_copy if the cursor
        // signals the move as a removal and an insertion.
        connect(set, &RecordSet::rowChanged, this, [this](int row) {
            m_copy[row] = m_set->valueAt(row, m_field).toString();
            Q_EMIT dataChanged(index(row), index(row));
        });
        // The copy starts from the cursor's rows at construction, and from then on only the
        // signals change it.
        reload();
    }

    // A flat list: only the invalid root index has rows.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_copy.size()); }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || role != Qt::DisplayRole)
            return {};
        return m_copy.at(index.row());
    }

    // copy is what the signals built, and actual reads the cursor now. Tests compare the two to
    // see that no change went unsignalled.
    const QStringList &copy() const { return m_copy; }

    QStringList actual() const
    {
        QStringList rows;
        for (int row = 0; row < m_set->recordCount(); ++row)
            rows.append(m_set->valueAt(row, m_field).toString());
        return rows;
    }

private:
    void reload() { m_copy = actual(); }

    // Not owned. The model reads through it in actual and in the row signals.
    RecordSet *m_set;
    // Column index of the shown field, as Field::index gives it for valueAt.
    int m_field;
    QStringList m_copy;
};

} // namespace

class TestDatasetViews : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void filters_data();
    void filters();
    void filterErrors_data();
    void filterErrors();
    void filterIsEvaluatedLive();
    void partialKeyRanges();
    void masterDetailFollowsMaster();
    void rangeTakesThePlaceOfTheLink();
    void aggregates();
    void updateColumnWalks_data();
    void updateColumnWalks();
    void updateColumnIsAllOrNothing();
    void renumberTableWalk();
    void signalsDescribeEveryChange();
    void appendedRowsGoInTogether();
    void randomChangesKeepEveryViewRight();

private:
    static void fillNames(RecordSet &s);
};

// Names that differ in case alone, under an index that is case-insensitive but not unique.
void TestDatasetViews::fillNames(RecordSet &s)
{
    s.setName(u"Names"_s);
    s.addField(u"FolderID"_s, FieldKind::String, 80, true);
    s.addField(u"Order"_s, FieldKind::Integer, 0, true);
    s.addField(u"Notes"_s, FieldKind::Memo);
    s.addIndex({u"FolderID"_s, {u"FolderID"_s}, IndexOption::CaseInsensitive});
    s.createDataSet();
    // Order follows this list from 1 to 7, which the numeric filters and aggregates rely on: Taxes
    // is 3, Work is 5, work is 6 and Ação is 7, and the sum is 28.
    const QStringList names = {u"O'Brien"_s, u"Tax*"_s, u"Taxes"_s, u"tax*"_s, u"Work"_s, u"work"_s, u"Ação"_s};
    for (qsizetype i = 0; i < names.size(); ++i)
        addFolder(s, names.at(i), int(i) + 1);
}

void TestDatasetViews::filters_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("caseInsensitive");
    QTest::addColumn<QStringList>("shown");
    // Each expected list is in storage order, which is the order of fillNames, since no index is
    // set.
    QTest::newRow("doubled apostrophe") << u"FolderID = 'O''Brien'"_s << false << QStringList({u"O'Brien"_s});
    QTest::newRow("asterisk is a character") << u"FolderID = 'Tax*'"_s << false << QStringList({u"Tax*"_s});
    QTest::newRow("asterisk, any case") << u"FolderID = 'TAX*'"_s << true << QStringList({u"Tax*"_s, u"tax*"_s});
    QTest::newRow("case-sensitive") << u"FolderID = 'WORK'"_s << false << QStringList();
    QTest::newRow("case-insensitive") << u"FolderID = 'WORK'"_s << true << QStringList({u"Work"_s, u"work"_s});
    QTest::newRow("Unicode folding") << u"FolderID = 'AÇÃO'"_s << true << QStringList({u"Ação"_s});
    // 'work' matches Work and work without case, and Order = 5 keeps only Work.
    QTest::newRow("AND with parentheses")
        << u"(FolderID = 'work') AND (Order = 5)"_s << true << QStringList({u"Work"_s});
    QTest::newRow("OR") << u"FolderID = 'Taxes' or FolderID = 'Work'"_s << false
                        << QStringList({u"Taxes"_s, u"Work"_s});
    // Read as Taxes OR (work AND Order = 5). If OR bound first, the AND with Order = 5 would drop
    // Taxes, whose Order is 3.
    QTest::newRow("AND binds tighter than OR")
        << u"FolderID = 'Taxes' OR FolderID = 'work' AND Order = 5"_s << true << QStringList({u"Taxes"_s, u"Work"_s});
    // Only Orders 6 and 7, work and Ação, are above 5.
    QTest::newRow("NOT") << u"NOT (Order <= 5)"_s << false << QStringList({u"work"_s, u"Ação"_s});
    // Only Order 3, Taxes, lies between 1 and 4 without being 2.
    QTest::newRow("comparisons") << u"Order > 1 AND Order < 4 AND Order <> 2"_s << false << QStringList({u"Taxes"_s});
    QTest::newRow("value first") << u"'Work' = FolderID"_s << false << QStringList({u"Work"_s});
    QTest::newRow("bracketed name") << u"[FolderID] = 'Taxes'"_s << false << QStringList({u"Taxes"_s});
    // No row sets Notes, so every row is null there, and Order >= 7 leaves only Ação.
    QTest::newRow("IS NULL") << u"Notes IS NULL AND Order >= 7"_s << false << QStringList({u"Ação"_s});
    QTest::newRow("IS NOT NULL") << u"Notes IS NOT NULL"_s << false << QStringList();
    // A blank filter shows every row.
    QTest::newRow("empty") << u"  "_s << false
                           << QStringList({u"O'Brien"_s, u"Tax*"_s, u"Taxes"_s, u"tax*"_s, u"Work"_s, u"work"_s,
                                           u"Ação"_s});
}

void TestDatasetViews::filters()
{
    QFETCH(QString, filter);
    QFETCH(bool, caseInsensitive);
    QFETCH(QStringList, shown);
    RecordSet s;
    fillNames(s);
    s.setFilter(filter, caseInsensitive ? FilterOptions(FilterOption::CaseInsensitive) : FilterOptions());
    QCOMPARE(column(s, u"FolderID"_s), shown);
    QCOMPARE(s.recordCount(), shown.size());
    // The same condition over an index whose first field it fixes gives the same rows, in the index's order.
    s.setIndexName(u"FolderID"_s);
    // Only size and membership are compared, because the expected list is in storage order, not
    // the index's order.
    QStringList sorted = column(s, u"FolderID"_s);
    QCOMPARE(sorted.size(), shown.size());
    for (const QString &name : shown)
        QVERIFY(sorted.contains(name));
}

void TestDatasetViews::filterErrors_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("problem");
    QTest::newRow("unterminated text") << u"FolderID = 'Work"_s << u"unterminated text"_s;
    QTest::newRow("unknown field") << u"Folder = 'Work'"_s << u"unknown field \"Folder\""_s;
    QTest::newRow("missing value") << u"FolderID = "_s << u"missing value"_s;
    QTest::newRow("missing operator") << u"FolderID 'Work'"_s << u"expected a comparison"_s;
    QTest::newRow("dangling AND") << u"FolderID = 'Work' AND"_s << u"missing condition"_s;
    QTest::newRow("missing parenthesis") << u"(FolderID = 'Work'"_s << u"missing \")\""_s;
    QTest::newRow("extra parenthesis") << u"FolderID = 'Work')"_s << u"unexpected \")\""_s;
    QTest::newRow("unquoted text") << u"FolderID = Work"_s << u"texts are quoted"_s;
    QTest::newRow("unknown operator") << u"FolderID # 'Work'"_s << u"unexpected character \"#\""_s;
    QTest::newRow("text for a number") << u"Order = 'one'"_s << u"not a valid Integer"_s;
    QTest::newRow("two values") << u"'a' = 'b'"_s << u"needs a field"_s;
    // An unquoted Tax* is a bare word, not a pattern, so it fails like any unquoted text.
    QTest::newRow("wildcard is no syntax") << u"FolderID = Tax*"_s << u"texts are quoted"_s;
}

void TestDatasetViews::filterErrors()
{
    QFETCH(QString, filter);
    QFETCH(QString, problem);
    RecordSet s;
    fillNames(s);
    // A working filter is set first; Order > 3 shows the four rows with Orders 4 to 7. The test
    // can then see that a rejected filter leaves it in place.
    s.setFilter(u"Order > 3"_s);
    try {
        s.setFilter(filter);
        QFAIL("the filter was accepted");
    } catch (const KError &e) {
        // Only part of the message is matched, and QVERIFY2 prints the full message when that part
        // is missing.
        QVERIFY2(e.message().contains(problem), qPrintable(e.message()));
    }
    QCOMPARE(s.filterText(), u"Order > 3"_s); // the old filter stays
    QCOMPARE(s.recordCount(), 4);
}

void TestDatasetViews::filterIsEvaluatedLive()
{
    RecordSet s;
    defineFolders(s);
    s.createDataSet();
    for (const QString &name : {u"Work"_s, u"Taxes"_s, u"Works"_s})
        addFolder(s, name, 1);
    // Works does not match, because the comparison is equality and not a prefix test.
    s.setFilter(u"FolderID = 'work'"_s, FilterOption::CaseInsensitive);
    QCOMPARE(column(s, u"FolderID"_s), QStringList({u"Work"_s}));
    RecordSet other;
    // Changes go through a clone, so s sees them only through the shared rows and never through a
    // call of its own.
    other.cloneCursor(s);
    QVERIFY(other.locate({u"FolderID"_s}, {u"Work"_s}));
    other.edit();
    other.fieldByName(u"FolderID"_s)->setAsString(u"Job"_s);
    other.post();
    // Renaming Work to Job at the post takes the only matching row out of s's view.
    QVERIFY(s.isEmpty() && s.eof());
    QVERIFY(other.locate({u"FolderID"_s}, {u"Taxes"_s}));
    other.edit();
    other.fieldByName(u"FolderID"_s)->setAsString(u"WORKS"_s);
    QVERIFY_THROWS_EXCEPTION(KeyViolationError, other.post()); // "WORKS" is "Works" to the unique index
    other.fieldByName(u"FolderID"_s)->setAsString(u"WORK"_s);
    // WORK is free again because Work became Job, and it matches the filter without case, so it
    // enters s's view.
    other.post();
    QCOMPARE(column(s, u"FolderID"_s), QStringList({u"WORK"_s}));
    // other still stands on the renamed row, so the delete removes WORK and s is empty again.
    other.deleteRecord();
    QVERIFY(s.isEmpty());
    // A row appended through the clone enters s at once when it matches.
    addFolder(other, u"wORK"_s, 8);
    QCOMPARE(column(s, u"FolderID"_s), QStringList({u"wORK"_s}));
}

void TestDatasetViews::partialKeyRanges()
{
    RecordSet s;
    defineValues(s);
    s.createDataSet();
    addLine(s, u"A"_s, u"T"_s, 3, u"A/T/3"_s);
    addLine(s, u"a"_s, u"t"_s, 1, u"a/t/1"_s);
    addLine(s, u"A"_s, u"T"_s, 7, u"A/T/7"_s);
    addLine(s, u"A"_s, u"U"_s, 1, u"A/U/1"_s);
    addLine(s, u"B"_s, u"T"_s, 1, u"B/T/1"_s);
    addLine(s, u"Ab"_s, u"T"_s, 1, u"Ab/T/1"_s);
    QVERIFY_THROWS_EXCEPTION(KError, s.setRange({u"A"_s}, {u"A"_s})); // DEFAULT_ORDER has no key
    s.setIndexName(u"Order"_s);
    // A full two-field key fixes folder and table. The index ignores case, so a/t joins A/T, and
    // rows come by Order: 1, 3, 7.
    s.setRange({u"A"_s, u"T"_s}, {u"A"_s, u"T"_s});
    QCOMPARE(column(s, u"Value1"_s), QStringList({u"a/t/1"_s, u"A/T/3"_s, u"A/T/7"_s}));
    // A key shorter than the index fixes only its leading fields. Here that means every line of
    // folder a in any table, ordered by table then Order. Ab is a different folder and stays out.
    s.setRange({u"a"_s}, {u"a"_s});
    QCOMPARE(column(s, u"Value1"_s), QStringList({u"a/t/1"_s, u"A/T/3"_s, u"A/T/7"_s, u"A/U/1"_s}));
    // A third value bounds Order: 2 to INT_MAX keeps Orders 3 and 7.
    s.setRange({u"A"_s, u"T"_s, 2}, {u"A"_s, u"T"_s, INT_MAX});
    QCOMPARE(column(s, u"Value1"_s), QStringList({u"A/T/3"_s, u"A/T/7"_s}));
    // Both ends are included, so -INT_MAX to 3 keeps Orders 1 and 3.
    s.setRange({u"A"_s, u"T"_s, -INT_MAX}, {u"A"_s, u"T"_s, 3});
    QCOMPARE(column(s, u"Value1"_s), QStringList({u"a/t/1"_s, u"A/T/3"_s}));
    // Start and end keys may differ in length: from A/U up to every key of folder B. Folded, A
    // sorts before Ab and Ab before B, which gives A/U/1, Ab/T/1, B/T/1.
    s.setRange({u"A"_s, u"U"_s}, {u"B"_s});
    QCOMPARE(column(s, u"Value1"_s), QStringList({u"A/U/1"_s, u"Ab/T/1"_s, u"B/T/1"_s}));
    // A start above the end gives an empty view, and findKey finds nothing in it.
    s.setRange({u"C"_s}, {u"A"_s});
    QVERIFY(s.isEmpty() && s.eof());
    QVERIFY(!s.findKey({u"A"_s}));

    // A range follows the rows as they change; a post moves a row in or out of it.
    s.setRange({u"A"_s, u"T"_s}, {u"A"_s, u"T"_s});
    RecordSet other;
    other.cloneCursor(s);
    QVERIFY(other.locate({u"Value1"_s}, {u"B/T/1"_s}));
    other.edit();
    // B/T/1 becomes a/T/1 and joins the A/T range, so s counts four rows without being touched.
    other.fieldByName(u"FolderID"_s)->setAsString(u"a"_s);
    other.post();
    QCOMPARE(s.recordCount(), 4);
    s.cancelRange();
    // With the range gone all six lines show again.
    QCOMPARE(s.recordCount(), 6);
}

void TestDatasetViews::masterDetailFollowsMaster()
{
    RecordSet folders;
    defineFolders(folders);
    folders.createDataSet();
    for (const QString &name : {u"Work"_s, u"Taxes"_s, u"O'Brien"_s})
        addFolder(folders, name, 1);
    // findKey searches the current index, so folders is put on FolderID first.
    folders.setIndexName(u"FolderID"_s);
    RecordSet tables;
    defineTables(tables);
    tables.createDataSet();
    addTable(tables, u"Work"_s, u"Cars"_s, 1);
    addTable(tables, u"WORK"_s, u"Bikes"_s, 2); // stored in another case: still a table of folder Work
    addTable(tables, u"Taxes"_s, u"2024"_s, 1);
    tables.setIndexName(u"TableID"_s);
    // The TableID index begins with FolderID, so the detail shows the current folder's tables in
    // TableID order, matched without case.
    tables.setMasterSource(&folders, {u"FolderID"_s});

    // findKey matches without case, and the detail shows Bikes, stored under WORK, and Cars,
    // sorted by TableID.
    QVERIFY(folders.findKey({u"work"_s}));
    QCOMPARE(column(tables, u"TableID"_s), QStringList({u"Bikes"_s, u"Cars"_s}));
    // In FolderID order O'Brien comes first, and it has no tables.
    folders.first();
    QVERIFY(tables.isEmpty());
    QVERIFY(folders.findKey({u"Taxes"_s}));
    QCOMPARE(column(tables, u"TableID"_s), QStringList({u"2024"_s}));

    // The master's key renamed through a clone: the detail follows the new value at once.
    RecordSet folderCursor;
    folderCursor.cloneCursor(folders);
    QVERIFY(folderCursor.locate({u"FolderID"_s}, {u"Taxes"_s}));
    // folders stands on Taxes, so the rename through the clone changes its current row. The detail
    // then looks for Duties, which no table has yet.
    folderCursor.edit();
    folderCursor.fieldByName(u"FolderID"_s)->setAsString(u"Duties"_s);
    folderCursor.post();
    QCOMPARE(folders.fieldByName(u"FolderID"_s)->asString(), u"Duties"_s);
    QVERIFY(tables.isEmpty());
    // The store's walk moves Taxes' one table to Duties, which brings it back into the detail.
    QCOMPARE(updateColumn(tables, u"FolderID"_s, u"Duties"_s, u"FolderID = 'Taxes'"_s, FilterOption::CaseInsensitive),
             1);
    QCOMPARE(column(tables, u"TableID"_s), QStringList({u"2024"_s}));

    // A new detail row takes the master's link values; a move of the master drops an unposted detail row.
    tables.append();
    QCOMPARE(tables.fieldByName(u"FolderID"_s)->asString(), u"Duties"_s);
    QVERIFY(!tables.isModified());
    tables.fieldByName(u"TableID"_s)->setAsString(u"2025"_s);
    tables.fieldByName(u"Order"_s)->setAsInteger(2);
    tables.post();
    QCOMPARE(column(tables, u"TableID"_s), QStringList({u"2024"_s, u"2025"_s}));
    tables.append();
    tables.fieldByName(u"TableID"_s)->setAsString(u"unposted"_s);
    // last is Work in FolderID order. The move cancels the unposted 'unposted' row, so the detail
    // is back in Browse and Duties still has two tables.
    folders.last();
    QCOMPARE(tables.state(), RecordSet::State::Browse);
    QVERIFY(folders.findKey({u"Duties"_s}));
    QCOMPARE(tables.recordCount(), 2);

    // The detail follows the master's edit buffer too, and stops following when the master closes.
    folders.edit();
    // Work, as typed into the master's buffer, has two tables, Cars and Bikes.
    folders.fieldByName(u"FolderID"_s)->setAsString(u"Work"_s);
    QCOMPARE(tables.recordCount(), 2);
    folders.cancel();
    // Without the link the detail shows all four tables.
    tables.clearMasterSource();
    QCOMPARE(tables.recordCount(), 4);
}

void TestDatasetViews::rangeTakesThePlaceOfTheLink()
{
    // The table list's preview: a calc handler of the tables sets a range per table row on a clone of the lines
    // that is linked to the tables; the link must not cut the previews of tables that are not current.
    RecordSet tables;
    defineTables(tables);
    // A calc field is not stored; onCalcFields fills it for each row being calculated.
    Field *preview = tables.addCalcField(u"ValuesTxt"_s, FieldKind::String, 512);
    RecordSet lines;
    defineValues(lines);
    lines.createDataSet();
    addLine(lines, u"F"_s, u"T1"_s, 2, u"b"_s);
    addLine(lines, u"f"_s, u"t1"_s, 1, u"a"_s);
    addLine(lines, u"F"_s, u"T2"_s, 1, u"c"_s);
    addLine(lines, u"F"_s, u"T1"_s, 3, u"d"_s);
    addLine(lines, u"F"_s, u"T1"_s, 4, u"e"_s);
    RecordSet tmp;
    tmp.cloneCursor(lines);
    // On the Order index a range of folder, table and Order 0 to INT_MAX picks one table's lines
    // sorted by Order.
    tmp.setIndexName(u"Order"_s);
    tables.onCalcFields = [&](RecordSet &t) {
        const QString folder = t.fieldByName(u"FolderID"_s)->asString();
        const QString table = t.fieldByName(u"TableID"_s)->asString();
        // t is the row being calculated, which need not be the tables cursor's current row.
        tmp.setRange({folder, table, 0}, {folder, table, INT_MAX});
        QString text;
        tmp.first();
        // At most three lines are taken, each followed by a carriage return. T1 has a, b, d and e,
        // so e is left out.
        for (int i = 0; i < 3 && !tmp.eof(); ++i, tmp.next())
            text += tmp.fieldByName(u"Value1"_s)->asString() + u'\r';
        preview->setAsString(text);
    };
    tables.createDataSet();
    addTable(tables, u"F"_s, u"T1"_s, 1);
    addTable(tables, u"F"_s, u"T2"_s, 2);
    addTable(tables, u"F"_s, u"T3"_s, 3);
    tables.setIndexName(u"TableID"_s);
    // While tmp has a range, the range decides its rows, so each table's preview shows its own
    // lines despite the link.
    tmp.setMasterSource(&tables, {u"FolderID"_s, u"TableID"_s});
    // Rows are numbered from 0, so this moves to T3, the table with no lines.
    tables.setRecNo(2);
    // valueAt computes the calc field for rows other than the current one: T1 gives a, b, d; T2
    // gives c; T3 gives nothing.
    QCOMPARE(tables.valueAt(0, preview->index()).toString(), u"a\rb\rd\r"_s);
    QCOMPARE(tables.valueAt(1, preview->index()).toString(), u"c\r"_s);
    QCOMPARE(tables.valueAt(2, preview->index()).toString(), QString());
    QCOMPARE(preview->asString(), QString());
    // Moving to T1 recalculates the current row's field.
    tables.first();
    QCOMPARE(preview->asString(), u"a\rb\rd\r"_s);

    // Until the range is cancelled it holds, also when the master moves; then the link applies again.
    tables.setRecNo(1);
    QCOMPARE(tmp.recordCount(), 4);
    // Cancelling the range hands the rows back to the link: T2's one line, c.
    tmp.cancelRange();
    QCOMPARE(column(tmp, u"Value1"_s), QStringList({u"c"_s}));
}

void TestDatasetViews::aggregates()
{
    RecordSet s;
    fillNames(s);
    // SUM comes back as a 64-bit integer, while MAX, MIN and COUNT come back as int.
    QCOMPARE(s.aggregate(u"MAX(Order)"_s), QVariant(7));
    // Spaces, lower case and a bracketed name are accepted.
    QCOMPARE(s.aggregate(u" min ( [Order] ) "_s), QVariant(1));
    QCOMPARE(s.aggregate(u"SUM(Order)"_s), QVariant(qlonglong(28)));
    QCOMPARE(s.aggregate(u"COUNT(*)"_s), QVariant(7));
    // COUNT of a field counts only non-null values, and no row sets Notes.
    QCOMPARE(s.aggregate(u"COUNT(Notes)"_s), QVariant(0));
    QCOMPARE(s.aggregate(AggregateKind::Max, u"FolderID"_s), QVariant(u"work"_s));
    s.setFilter(u"FolderID = 'tax*'"_s, FilterOption::CaseInsensitive);
    // The filter limits the aggregate: Tax* and tax* have Orders 2 and 4.
    QCOMPARE(s.aggregate(u"MAX(Order)"_s), QVariant(4));
    s.setFilter(u"FolderID = 'none'"_s);
    // Over no rows, MAX and SUM give an invalid QVariant while COUNT gives 0.
    QVERIFY(!s.aggregate(u"MAX(Order)"_s).isValid());
    QVERIFY(!s.aggregate(u"SUM(Order)"_s).isValid());
    QCOMPARE(s.aggregate(u"COUNT(Order)"_s), QVariant(0));
    // AVG, an unknown field, SUM of text and * outside COUNT all throw.
    QVERIFY_THROWS_EXCEPTION(KError, s.aggregate(u"AVG(Order)"_s));
    QVERIFY_THROWS_EXCEPTION(KError, s.aggregate(u"MAX(Nothing)"_s));
    QVERIFY_THROWS_EXCEPTION(KError, s.aggregate(u"SUM(FolderID)"_s));
    QVERIFY_THROWS_EXCEPTION(KError, s.aggregate(u"MAX(*)"_s));
}

void TestDatasetViews::updateColumnWalks_data()
{
    QTest::addColumn<QString>("newValue");
    QTest::addColumn<QString>("condition");
    QTest::addColumn<int>("changed");
    QTest::addColumn<QStringList>("folders");
    // These seven FolderIDs are stored in table T with Orders 0 to 6, and each expected list is in
    // storage order.
    const QStringList stored = {u"A"_s, u"a"_s, u"C"_s, u"A"_s, u"work"_s, u"WORK"_s, u"Work"_s};
    // Each change takes a row out of 'A' (case-insensitive), so A, a and A give three changes.
    QTest::newRow("rows leave the filter")
        << u"B"_s << u"FolderID = 'A'"_s << 3
        << QStringList({u"B"_s, u"B"_s, u"C"_s, u"B"_s, u"work"_s, u"WORK"_s, u"Work"_s});
    // work, WORK and Work all still match after becoming Work, so the walk moves on with next and
    // changes each once.
    QTest::newRow("rows stay in the filter, each changed once")
        << u"Work"_s << u"FolderID = 'work'"_s << 3
        << QStringList({u"A"_s, u"a"_s, u"C"_s, u"A"_s, u"Work"_s, u"Work"_s, u"Work"_s});
    QTest::newRow("nothing matches") << u"B"_s << u"FolderID = 'Z'"_s << 0 << stored;
    // 'a' matches A, a and A, and every line is in table T.
    QTest::newRow("quoted condition with AND")
        << u"X"_s << u"(FolderID = 'a') AND (TableID = 'T')"_s << 3
        << QStringList({u"X"_s, u"X"_s, u"C"_s, u"X"_s, u"work"_s, u"WORK"_s, u"Work"_s});
}

void TestDatasetViews::updateColumnWalks()
{
    QFETCH(QString, newValue);
    QFETCH(QString, condition);
    QFETCH(int, changed);
    QFETCH(QStringList, folders);
    RecordSet lines;
    defineValues(lines);
    lines.createDataSet();
    const QStringList stored = {u"A"_s, u"a"_s, u"C"_s, u"A"_s, u"work"_s, u"WORK"_s, u"Work"_s};
    for (qsizetype i = 0; i < stored.size(); ++i)
        addLine(lines, stored.at(i), u"T"_s, int(i));
    // The model follows the Order index, where a change of FolderID moves the row, so the tester
    // sees moves as well as edits.
    lines.setIndexName(u"Order"_s);
    CursorModel model(&lines, lines.fieldByName(u"FolderID"_s)->index());
    // The tester checks each begin and end signal pair and the row counts as they arrive, failing
    // through QtTest.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(updateColumn(lines, u"FolderID"_s, newValue, condition, FilterOption::CaseInsensitive), changed);
    // An empty index name gives storage order, which matches the expected lists.
    lines.setIndexName(QString());
    QCOMPARE(column(lines, u"FolderID"_s), folders);
    QCOMPARE(model.copy(), model.actual());
    // A second run finds nothing, because every changed row now holds a value outside the
    // condition. Work is left out because it still matches 'work'.
    if (changed > 0 && newValue != u"Work")
        QCOMPARE(updateColumn(lines, u"FolderID"_s, newValue, condition, FilterOption::CaseInsensitive), 0);
}

void TestDatasetViews::updateColumnIsAllOrNothing()
{
    RecordSet s;
    defineFolders(s);
    s.createDataSet();
    const QStringList names = {u"O'Brien"_s, u"Tax*"_s, u"Taxes"_s, u"Work"_s, u"Ação"_s};
    for (qsizetype i = 0; i < names.size(); ++i)
        addFolder(s, names.at(i), int(i) + 1);
    // The rollback must bring the change count back to this value.
    const int changes = s.changeCount();
    // The second row renamed to the same name breaks the unique index: every change of the walk is undone.
    QVERIFY_THROWS_EXCEPTION(KeyViolationError,
                             updateColumn(s, u"FolderID"_s, u"Same"_s, u"Order > 2"_s, FilterOptions()));
    QCOMPARE(s.changeCount(), changes);
    // Storage order shows every name as it was.
    QCOMPARE(column(s, u"FolderID"_s), names);
    // The unknown field fails in setFilter inside the try, so the rollback runs with nothing to
    // undo.
    QVERIFY_THROWS_EXCEPTION(KError, updateColumn(s, u"FolderID"_s, u"x"_s, u"Nope = 'x'"_s, FilterOptions()));
}

void TestDatasetViews::renumberTableWalk()
{
    RecordSet lines;
    defineValues(lines);
    lines.createDataSet();
    // Table F/T gets Orders 10, 11, 3 (stored as f/t), a null and INT_MAX - 1. X/T is another
    // table and must keep Order 5.
    addLine(lines, u"F"_s, u"T"_s, 10, u"second"_s);
    addLine(lines, u"X"_s, u"T"_s, 5, u"other table"_s);
    addLine(lines, u"F"_s, u"T"_s, 11, u"third"_s);
    addLine(lines, u"f"_s, u"t"_s, 3, u"first"_s);
    addLine(lines, u"F"_s, u"T"_s, 0, u"no order"_s);
    lines.last();
    lines.edit();
    lines.fieldByName(u"Order"_s)->clear(); // a null Order counts as 0
    lines.post();
    // Lifted by 1,000,000 this Order passes INT_MAX, so its post fails and the whole renumber is
    // rolled back.
    addLine(lines, u"F"_s, u"T"_s, INT_MAX - 1, u"near the top"_s);
    lines.setIndexName(u"Order"_s);
    lines.setRange({u"F"_s, u"T"_s}, {u"F"_s, u"T"_s});
    CursorModel model(&lines, lines.fieldByName(u"Value1"_s)->index());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY_THROWS_EXCEPTION(KError, renumberTable(lines, u"(FolderID = 'F') AND (TableID = 'T')"_s));
    QCOMPARE(column(lines, u"Order"_s),
             QStringList({QString(), u"3"_s, u"10"_s, u"11"_s, QString::number(INT_MAX - 1)}));

    // Without the top row the lift stays within range.
    QVERIFY(lines.findKey({u"F"_s, u"T"_s, INT_MAX - 1}));
    lines.deleteRecord();
    renumberTable(lines, u"(FolderID = 'F') AND (TableID = 'T')"_s);
    // The null Order counts as 0, so 'no order' becomes 1, then first (3), second (10) and third
    // (11).
    QCOMPARE(column(lines, u"Value1"_s), QStringList({u"no order"_s, u"first"_s, u"second"_s, u"third"_s}));
    QCOMPARE(column(lines, u"Order"_s), QStringList({u"1"_s, u"2"_s, u"3"_s, u"4"_s}));
    QCOMPARE(model.copy(), model.actual());
    lines.cancelRange();
    // The other table is outside the filter and keeps its Order.
    QVERIFY(lines.findKey({u"X"_s}));
    QCOMPARE(lines.fieldByName(u"Order"_s)->asInteger(), 5);
}

void TestDatasetViews::signalsDescribeEveryChange()
{
    RecordSet lines;
    defineValues(lines);
    lines.createDataSet();
    // Twelve lines: even i goes to folder even and odd i to Odd, Order is 20 - i (20 down to 9),
    // and Value1 is i as text.
    for (int i = 0; i < 12; ++i)
        addLine(lines, i % 2 ? u"Odd"_s : u"even"_s, u"T"_s, 20 - i, QString::number(i));
    // One cursor per kind of view: a shared index with a range, a filter in an order of its own, and a
    // link that is not a prefix of the order.
    lines.setIndexName(u"Order"_s);
    // ODD..odd matches Odd under the case-insensitive index, so lines shows the six odd lines by
    // Order.
    lines.setRange({u"ODD"_s}, {u"odd"_s});
    RecordSet filtered;
    filtered.cloneCursor(lines);
    filtered.setFilter(u"FolderID = 'EVEN' OR Value1 = '3'"_s, FilterOption::CaseInsensitive);
    filtered.setIndexFieldNames(u"Value1;Order"_s);
    RecordSet master;
    master.cloneCursor(lines);
    master.setIndexName(u"Order"_s);
    RecordSet linked;
    linked.cloneCursor(lines);
    linked.setMasterSource(&master, {u"FolderID"_s});
    std::vector<std::unique_ptr<CursorModel>> models;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    // One model and tester per view, all on Value1, so check can compare each signal-built copy
    // with its cursor.
    for (RecordSet *set : {&lines, &filtered, &linked}) {
        models.push_back(std::make_unique<CursorModel>(set, set->fieldByName(u"Value1"_s)->index()));
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            models.back().get(), QAbstractItemModelTester::FailureReportingMode::QtTest));
    }
    auto check = [&] {
        for (const auto &model : models)
            QCOMPARE(model->copy(), model->actual());
    };
    check();

    RecordSet writer;
    writer.cloneCursor(lines);
    // Every change below is undone by the rollback at the end, which must also be signalled.
    const int savePoint = writer.savePoint();
    // Order 15 lands inside the range among the odd lines, and EVEN enters the filter.
    addLine(writer, u"odd"_s, u"T"_s, 15, u"new odd"_s);
    addLine(writer, u"EVEN"_s, u"T"_s, 1, u"new even"_s);
    check();
    QVERIFY(writer.locate({u"Value1"_s}, {u"5"_s}));
    writer.edit();
    writer.fieldByName(u"Order"_s)->setAsInteger(100); // moves within the range and the order
    writer.post();
    check();
    QVERIFY(writer.locate({u"Value1"_s}, {u"3"_s}));
    writer.edit();
    writer.fieldByName(u"FolderID"_s)->setAsString(u"even"_s); // leaves the range, stays in the filter
    writer.post();
    check();
    QVERIFY(writer.locate({u"Value1"_s}, {u"4"_s}));
    writer.edit();
    writer.fieldByName(u"Value1"_s)->setAsString(u"4b"_s); // in place in the range, moves in the filter
    writer.post();
    check();
    QVERIFY(writer.locate({u"Value1"_s}, {u"7"_s}));
    writer.deleteRecord();
    check();
    // Moving the master changes linked's rows, and its model must follow through the signals
    // alone.
    master.last();
    check();
    master.first();
    check();
    writer.rollbackTo(savePoint);
    check();
    // Emptying through one cursor removes the rows from every clone's view.
    lines.emptyDataSet();
    check();
    QVERIFY(filtered.isEmpty() && linked.isEmpty());
}

namespace {

// One stored line as the brute-force side of the random test sees it.
struct Line
{
    QString folder;
    QString table;
    // A QVariant, so a null Order stays distinct from 0.
    QVariant order;
    QString value;
    QString uid;
};

// All lines in storage order, read through a fresh clone.
std::vector<Line> allLines(RecordSet &set)
{
    // Reading through a clone leaves the writer's position unchanged.
    RecordSet all;
    all.cloneCursor(set);
    std::vector<Line> lines;
    for (all.first(); !all.eof(); all.next()) {
        lines.push_back({all.fieldByName(u"FolderID"_s)->asString(), all.fieldByName(u"TableID"_s)->asString(),
                         all.fieldByName(u"Order"_s)->value(), all.fieldByName(u"Value1"_s)->asString(),
                         all.fieldByName(u"UID"_s)->asString()});
    }
    return lines;
}

// Orders as the index "Order" does: folded names, then Order with null first; stable, so storage order breaks ties.
bool byOrderIndex(const Line &a, const Line &b)
{
    // Folded strings compare as the case-insensitive index does: A and a are equal, so ties fall
    // through to the next field.
    const int folder = a.folder.toCaseFolded().compare(b.folder.toCaseFolded());
    if (folder != 0)
        return folder < 0;
    const int table = a.table.toCaseFolded().compare(b.table.toCaseFolded());
    if (table != 0)
        return table < 0;
    // A null Order sorts before any number.
    if (a.order.isValid() != b.order.isValid())
        return !a.order.isValid();
    // Two nulls give false, so they keep storage order under stable_sort.
    return a.order.isValid() && a.order.toInt() < b.order.toInt();
}

// The models show GUIDs as QVariant::toString() gives them: lower case.
QStringList uids(const std::vector<Line> &lines)
{
    QStringList out;
    for (const Line &line : lines)
        out.append(line.uid.toLower());
    return out;
}

} // namespace

// Rows appended together: fitted as posts would be, in the views of every cursor with their current rows kept, a
// repeated unique key stopping them after the rows before it, and undone by a rollback like posts.
void TestDatasetViews::appendedRowsGoInTogether()
{
    RecordSet lines;
    defineValues(lines);
    lines.createDataSet();
    addLine(lines, u"F"_s, u"T"_s, 1, u"a"_s);
    addLine(lines, u"F"_s, u"T"_s, 2, u"b"_s);
    lines.setIndexName(u"Order"_s);
    RecordSet other;
    other.cloneCursor(lines);
    other.setIndexName(u"Order"_s);
    // other is a second view of the same rows standing on its first line, a, and it must stay
    // there through the appends.
    other.first();
    CursorModel model(&other, other.fieldByName(u"Value1"_s)->index());
    // The save point before the appends lets the test undo them.
    const int savePoint = lines.savePoint();

    // Lines of table T after the two there, with these first values and identities.
    const auto linesOf = [&lines](const QList<std::pair<QString, QUuid>> &batch) {
        // The generator fills one row per call and returns false when the batch is done. next is a
        // mutable capture, so it persists between calls.
        return [&lines, batch, next = qsizetype(0)](QList<QVariant> &row) mutable {
            if (next == batch.size())
                return false;
            row[lines.fieldByName(u"FolderID"_s)->index()] = u"F"_s;
            row[lines.fieldByName(u"TableID"_s)->index()] = u"T"_s;
            // Orders continue after 1 and 2, so the first batch row gets 3.
            row[lines.fieldByName(u"Order"_s)->index()] = int(next) + 3;
            row[lines.fieldByName(u"Value1"_s)->index()] = batch.at(next).first;
            row[lines.fieldByName(u"UID"_s)->index()] = batch.at(next).second;
            ++next;
            return true;
        };
    };
    // taken is a UID already stored, so 'd' repeats a key of the unique UID index.
    const QUuid taken = lines.fieldByName(u"UID"_s)->asGuid();
    QVERIFY_THROWS_EXCEPTION(
        KeyViolationError,
        lines.appendRows(linesOf({{u"c"_s, QUuid::createUuid()}, {u"d"_s, taken}, {u"e"_s, QUuid::createUuid()}})));
    // c went in before the clash, d and e did not, and nothing was undone.
    QCOMPARE(column(lines, u"Value1"_s), QStringList({u"a"_s, u"b"_s, u"c"_s}));
    QCOMPARE(other.fieldByName(u"Value1"_s)->asString(), u"a"_s);
    QCOMPARE(model.copy(), model.actual());
    // Three changes: the two posted lines and c.
    QCOMPARE(lines.changeCount(), 3);

    lines.rollbackTo(savePoint);
    QCOMPARE(column(lines, u"Value1"_s), QStringList({u"a"_s, u"b"_s}));

    // Without a repeated key all go in, texts cut to their fields, and the cursor ends on the last of them.
    const QString tooLong(2000, u'x');
    // The second row's 2000 characters go into a field 1024 characters long.
    lines.appendRows(linesOf({{u"c"_s, QUuid::createUuid()}, {tooLong, QUuid::createUuid()}}));
    QCOMPARE(lines.fieldByName(u"Value1"_s)->asString(), tooLong.left(1024));
    // recNo is zero-based, so the last of four lines is 3.
    QCOMPARE(lines.recNo(), 3);
    QCOMPARE(model.copy(), model.actual());
    QCOMPARE(other.fieldByName(u"Value1"_s)->asString(), u"a"_s);
}

void TestDatasetViews::randomChangesKeepEveryViewRight()
{
    // Random inserts, edits, deletes, rollbacks and master moves through other cursors; after each, every kind of
    // view must show exactly the rows a brute-force computation gives, in the same order, and its item model
    // must have followed through the signals alone.
    RecordSet lines;
    defineValues(lines);
    lines.createDataSet();
    lines.setIndexName(u"Order"_s);
    // Folded, the range a..B covers folders a, A, b and B but leaves out c.
    lines.setRange({u"a"_s}, {u"B"_s});
    RecordSet filtered;
    filtered.cloneCursor(lines);
    filtered.setFilter(u"FolderID = 'a' OR Order > 5"_s, FilterOption::CaseInsensitive);
    filtered.setIndexFieldNames(u"Value1;Order"_s);
    RecordSet stored;
    stored.cloneCursor(lines);
    // Without CaseInsensitive only lowercase x matches, and with no index the rows stay in storage
    // order.
    stored.setFilter(u"TableID = 'x'"_s);
    RecordSet master;
    master.cloneCursor(lines);
    master.setIndexName(u"Order"_s);
    RecordSet byFolder; // the link is a prefix of the order: a range of the shared index
    byFolder.cloneCursor(lines);
    byFolder.setIndexName(u"Order"_s);
    byFolder.setMasterSource(&master, {u"FolderID"_s});
    RecordSet byTable; // the link is not a prefix: a view of its own, compared as the index compares
    byTable.cloneCursor(lines);
    byTable.setIndexName(u"Order"_s);
    byTable.setMasterSource(&master, {u"TableID"_s});

    // Each view, paired with the rule the brute-force pass uses to pick and sort its rows.
    struct Checked
    {
        RecordSet *set;
        std::function<bool(const Line &)> shows;
        std::function<bool(const Line &, const Line &)> before; // null: storage order
    };
    auto masterValue = [&](const char *field) {
        // With an empty master the linked views show nothing, which the !master.isEmpty() checks
        // below match.
        return master.isEmpty() ? QString() : master.fieldByName(QLatin1String(field))->asString().toCaseFolded();
    };
    const std::vector<Checked> checked = {
        {&lines,
         [](const Line &l) {
             const QString f = l.folder.toCaseFolded();
             return f >= u"a"_s && f <= u"b"_s;
         },
         byOrderIndex},
        {&filtered,
         [](const Line &l) { return l.folder.toCaseFolded() == u"a"_s || (l.order.isValid() && l.order.toInt() > 5); },
         [](const Line &a, const Line &b) {
             if (a.value != b.value)
                 return a.value < b.value;
             if (a.order.isValid() != b.order.isValid())
                 return !a.order.isValid();
             return a.order.isValid() && a.order.toInt() < b.order.toInt();
         }},
        {&stored, [](const Line &l) { return l.table == u"x"_s; }, nullptr},
        {&byFolder,
         [&](const Line &l) { return !master.isEmpty() && l.folder.toCaseFolded() == masterValue("FolderID"); },
         byOrderIndex},
        {&byTable, [&](const Line &l) { return !master.isEmpty() && l.table.toCaseFolded() == masterValue("TableID"); },
         byOrderIndex},
    };
    std::vector<std::unique_ptr<CursorModel>> models;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    for (const Checked &c : checked) {
        models.push_back(std::make_unique<CursorModel>(c.set, c.set->fieldByName(u"UID"_s)->index()));
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            models.back().get(), QAbstractItemModelTester::FailureReportingMode::QtTest));
    }

    RecordSet writer;
    writer.cloneCursor(lines);
    // A fixed seed makes a failure repeat the same sequence of steps.
    QRandomGenerator random(2024);
    const QStringList folders = {u"a"_s, u"A"_s, u"b"_s, u"B"_s, u"c"_s};
    const QStringList tables = {u"x"_s, u"X"_s, u"y"_s};
    auto pick = [&](const QStringList &list) { return list.at(random.bounded(int(list.size()))); };
    int savePoint = writer.savePoint();
    for (int step = 0; step < 600; ++step) {
        const int what = random.bounded(100);
        // An empty writer always appends, since edits and deletes need a row.
        if (what < 35 || writer.isEmpty()) {
            writer.append();
            writer.fieldByName(u"FolderID"_s)->setAsString(pick(folders));
            writer.fieldByName(u"TableID"_s)->setAsString(pick(tables));
            // One append in five leaves Order null.
            if (random.bounded(5) > 0)
                writer.fieldByName(u"Order"_s)->setAsInteger(random.bounded(10));
            writer.fieldByName(u"Value1"_s)->setAsString(QString::number(random.bounded(20)));
            writer.fieldByName(u"UID"_s)->setAsGuid(QUuid::createUuid());
            writer.post();
        } else if (what < 70) {
            // bounded gives 0 to recordCount - 1, a zero-based row of the writer's view.
            writer.setRecNo(random.bounded(writer.recordCount()));
            writer.edit();
            switch (random.bounded(4)) {
            case 0:
                writer.fieldByName(u"FolderID"_s)->setAsString(pick(folders));
                break;
            case 1:
                writer.fieldByName(u"TableID"_s)->setAsString(pick(tables));
                break;
            case 2:
                writer.fieldByName(u"Order"_s)->setAsInteger(random.bounded(10));
                break;
            default:
                writer.fieldByName(u"Value1"_s)->setAsString(QString::number(random.bounded(20)));
                break;
            }
            writer.post();
        } else if (what < 85) {
            writer.setRecNo(random.bounded(writer.recordCount()));
            writer.deleteRecord();
        } else if (what < 90) {
            // Undoes everything since the last save point and starts a new one.
            writer.rollbackTo(savePoint);
            savePoint = writer.savePoint();
        } else if (what < 93) {
            // The change log is merged and a new save point taken, so later rollbacks stop here.
            writer.mergeChangeLog();
            savePoint = writer.savePoint();
        } else if (!master.isEmpty()) {
            // A master move changes only the linked views.
            master.setRecNo(random.bounded(master.recordCount()));
        }

        // Each view's expected rows are taken from storage order and stable-sorted, so ties keep
        // storage order as the index does.
        const std::vector<Line> all = allLines(writer);
        for (size_t i = 0; i < checked.size(); ++i) {
            std::vector<Line> expected;
            std::copy_if(all.begin(), all.end(), std::back_inserter(expected), checked[i].shows);
            if (checked[i].before)
                std::stable_sort(expected.begin(), expected.end(), checked[i].before);
            const CursorModel &model = *models[i];
            QCOMPARE(model.actual(), uids(expected));
            QCOMPARE(model.copy(), uids(expected));
            RecordSet &set = *checked[i].set;
            QCOMPARE(set.recordCount(), int(expected.size()));
            // An empty view has recNo -1. Otherwise the current row must be a row of the view
            // whose UID matches the expected row at that position.
            if (expected.empty()) {
                QCOMPARE(set.recNo(), -1);
            } else {
                QVERIFY(set.recNo() >= 0 && set.recNo() < set.recordCount());
                QCOMPARE(set.fieldByName(u"UID"_s)->asString(), expected[size_t(set.recNo())].uid);
            }
        }
    }
}

// Runs the test object with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestDatasetViews)
#include "test_dataset_views.moc"
