// The record store's rules, lookups, bulk updates, renumbering and preview, as the windows use them.
#include "env/KError.h"
#include "store/TableFile.h"
#include "store_fixture.h"
#include "test_clock.h"

#include <QSet>
#include <QUuid>

class TestStoreRules : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<StoreFixture> f;
    TDM *dm = nullptr;

    void expectRefusal(const std::function<void()> &action, const QString &key)
    {
        try {
            action();
            QFAIL(qPrintable(u"expected the message of "_s + key));
        } catch (const KError &e) {
            QCOMPARE(e.message(), Translate(key));
        }
    }

    // Work/{Cars: 3 lines, Books: 3 lines}, Home/{Bills: 1 line}
    void sampleStore()
    {
        f->addFolder(u"Work"_s);
        f->addFolder(u"Home"_s);
        f->addTable(u"Work"_s, u"Cars"_s);
        f->addTable(u"Work"_s, u"Books"_s);
        f->addTable(u"Home"_s, u"Bills"_s);
        for (const QString &t : {u"Cars"_s, u"Books"_s})
            for (int i = 1; i <= 3; ++i)
                f->addLine(u"Work"_s, t, t + QString::number(i));
        f->addLine(u"Home"_s, u"Bills"_s, u"rent"_s);
        dm->MergeAllChanges();
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<StoreFixture>();
        dm = f->dm.get();
        dm->OpenDB();
    }

    void cleanup()
    {
        f.reset();
        dm = nullptr;
    }

    void folderNamesAreTrimmedAndUniqueWithoutRegardToCase()
    {
        f->addFolder(u"  Work  "_s);
        QCOMPARE(dm->TFolFolderID->asString(), u"Work"_s);
        QVERIFY(!dm->TFolUID->isNull());
        QVERIFY(dm->TFolUpdTime->asDateTime().isValid());
        expectRefusal([&] { f->addFolder(u"WORK"_s); }, u"EDupFolder"_s);
        QCOMPARE(dm->TFol.state(), RecordSet::State::Insert); // the window decides what to do with the row
        dm->TFol.cancel();
        // clang-format off
        expectRefusal([&] { f->addFolder(u"AÇÃO"_s); f->addFolder(u"Ação"_s); }, u"EDupFolder"_s);
        // clang-format on
        dm->TFol.cancel();
        expectRefusal([&] { f->addFolder(u" \t "_s); }, u"EFolderEmpty"_s);
        dm->TFol.cancel();
        QCOMPARE(StoreFixture::column(dm->TFol, u"FolderID"_s, u"FolderID"_s), (QStringList{u"AÇÃO"_s, u"Work"_s}));
    }

    void linesAndTablesAreChecked()
    {
        f->addFolder(u"Work"_s);
        // clang-format off
        expectRefusal([&] {
            dm->TTbl.append();
            dm->TTblFolderID->setAsString(u"Nowhere"_s);
            dm->TTblTableID->setAsString(u"T"_s);
            dm->TTbl.post();
        }, u"ENoFolder"_s);
        dm->TTbl.cancel();
        f->addTable(u"Work"_s, u"Cars"_s);
        expectRefusal([&] {
            dm->TVal.append();
            dm->TValTableID->setAsString(u"   "_s);
            dm->TVal.post();
        }, u"ETableEmpty"_s);
        dm->TVal.cancel();
        expectRefusal([&] {
            dm->TVal.append();
            dm->TValTableID->setAsString(u"Boats"_s);
            dm->TVal.post();
        }, u"ENoFolderTable"_s);
        // clang-format on
        dm->TVal.cancel();
        expectRefusal([&] { f->addTable(u"Work"_s, u"CARS"_s); }, u"EDupTable"_s);
        dm->TTbl.cancel();

        // Values are stored as they come.
        f->addLine(u"Work"_s, u"Cars"_s, u"  a  "_s, QString(), u"c"_s);
        QCOMPARE(dm->TValValue1->asString(), u"  a  "_s);
        QCOMPARE(dm->TValFolderID->asString(), u"Work"_s);
        QCOMPARE(dm->TValOrder->asInteger(), 1);
    }

    void nextOrder()
    {
        f->addFolder(u"A"_s);
        QCOMPARE(dm->TFolOrder->asInteger(), 1);
        f->addTable(u"A"_s, u"t1"_s);
        QCOMPARE(dm->TTblOrder->asInteger(), 1);
        f->addTable(u"A"_s, u"t2"_s);
        f->addTable(u"A"_s, u"t7"_s);
        dm->MergeAllChanges();
        dm->TTbl.edit();
        dm->TTblOrder->setAsInteger(7);
        dm->TTbl.post();
        f->addTable(u"A"_s, u"t8"_s);
        QCOMPARE(dm->TTblOrder->asInteger(), 8);
        // Another folder's tables count for nothing, also one whose name holds an asterisk.
        f->addFolder(u"Tax*"_s);
        f->addFolder(u"Taxes"_s);
        f->addTable(u"Taxes"_s, u"x"_s);
        f->addTable(u"Taxes"_s, u"y"_s);
        f->addTable(u"Tax*"_s, u"z"_s);
        QCOMPARE(dm->TTblOrder->asInteger(), 1);
    }

    // Pasted lines follow the highest Order of their table, one after another, and a later line added alone
    // follows them; another table's lines count for nothing. Each pasted line has its table, an identity of its own
    // and a time, and the cursor ends on the last one.
    void pastedLinesFollowTheLast()
    {
        f->addFolder(u"A"_s);
        f->addTable(u"A"_s, u"Other"_s);
        f->addLine(u"A"_s, u"Other"_s, u"o"_s);
        f->addLine(u"A"_s, u"Other"_s, u"o"_s);
        f->addLine(u"A"_s, u"Other"_s, u"o"_s);
        f->addTable(u"A"_s, u"T"_s);
        f->addLine(u"A"_s, u"T"_s, u"one"_s);
        dm->MergeAllChanges();
        dm->TVal.edit();
        dm->TValOrder->setAsInteger(5);
        dm->TVal.post();
        QCOMPARE(dm->PasteLines(u"x\ry\rz"_s), 3);
        QCOMPARE(dm->TValValue1->asString(), u"z"_s);
        f->addLine(u"A"_s, u"T"_s, u"after"_s);
        QCOMPARE(dm->PasteLines(u"w"_s), 1);
        QList<int> orders;
        QSet<QUuid> identities;
        for (dm->TVal.first(); !dm->TVal.eof(); dm->TVal.next()) {
            orders << dm->TValOrder->asInteger();
            identities << dm->TValUID->asGuid();
            QCOMPARE(dm->TValTableID->asString(), u"T"_s);
            QVERIFY(!dm->TValUpdTime->isNull());
        }
        QCOMPARE(orders, (QList<int>{5, 6, 7, 8, 9, 10}));
        QCOMPARE(identities.size(), 6);
        QVERIFY(!identities.contains(QUuid()));
    }

    void columnTitles_data()
    {
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QStringList>("stored");
        QTest::addRow("defaults") << QStringList() << QStringList{u"Item"_s, u"Value"_s, u"Note"_s};
        QTest::addRow("third without second")
            << QStringList{u"Name"_s, QString(), u"Due"_s} << QStringList{u"Name"_s, u"Value"_s, u"Due"_s};
        QTest::addRow("all cleared") << QStringList{QString(), QString(), QString()}
                                     << QStringList{u"Item"_s, QString(), QString()};
        QTest::addRow("trimmed") << QStringList{u" a "_s, u" b "_s, QString()}
                                 << QStringList{u"a"_s, u"b"_s, QString()};
    }

    void columnTitles()
    {
        QFETCH(QStringList, typed);
        QFETCH(QStringList, stored);
        f->addFolder(u"F"_s);
        dm->TTbl.append();
        QCOMPARE(dm->TTblCol1Title->asString(), u"Item"_s);
        dm->TTblTableID->setAsString(u"T"_s);
        Field *titles[] = {dm->TTblCol1Title, dm->TTblCol2Title, dm->TTblCol3Title};
        for (int i = 0; i < typed.size(); ++i)
            titles[i]->setAsString(typed[i]);
        dm->TTbl.post();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(titles[i]->asString(), stored[i]);
    }

    void apostropheInNames()
    {
        f->addFolder(u"O'Brien"_s);
        f->addTable(u"O'Brien"_s, u"Bob's"_s);
        f->addLine(u"O'Brien"_s, u"Bob's"_s, u"x"_s);
        QCOMPARE(dm->TValOrder->asInteger(), 1);
        f->addLine(u"O'Brien"_s, u"Bob's"_s, u"y"_s);
        QCOMPARE(dm->TValOrder->asInteger(), 2);
        dm->MergeAllChanges();
        QVERIFY(dm->TFol.findKey({u"O'Brien"_s}));
        dm->TFol.edit();
        dm->TFolFolderID->setAsString(u"O'Neil"_s);
        dm->TFol.post();
        QCOMPARE(StoreFixture::column(dm->TVal, u"FolderID"_s), (QStringList{u"O'Neil"_s, u"O'Neil"_s}));
        dm->MergeAllChanges();
        dm->TFol.deleteRecord();
        QCOMPARE(dm->TFol.recordCount(), 0);
        QCOMPARE(StoreFixture::column(dm->TVal, u"UID"_s).size(), 0);
    }

    // Renaming a folder carries the name down to its tables and lines only; identities and times stay.
    void folderRename_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addRow("new name") << u"Home"_s << u"House"_s;
        QTest::addRow("letter case only") << u"Work"_s << u"work"_s;
        QTest::addRow("asterisk") << u"Tax*"_s << u"Old"_s;
    }

    void folderRename()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        TestClock clock;
        f->addFolder(from);
        f->addFolder(u"Taxes"_s);
        f->addTable(from, u"T1"_s);
        f->addTable(u"Taxes"_s, u"T9"_s);
        f->addLine(from, u"T1"_s, u"a"_s);
        f->addLine(u"Taxes"_s, u"T9"_s, u"z"_s);
        // A line stored under the folder's name in another letter case belongs to it too.
        RecordSet raw;
        raw.cloneCursor(dm->TVal);
        raw.append();
        raw.fieldByName(u"FolderID"_s)->setAsString(from.toUpper());
        raw.fieldByName(u"TableID"_s)->setAsString(u"T1"_s);
        raw.fieldByName(u"Order"_s)->setAsInteger(2);
        raw.post();
        raw.close();
        dm->MergeAllChanges();

        const QStringList uidsBefore = StoreFixture::column(dm->TVal, u"UID"_s);
        const QStringList timesBefore = StoreFixture::column(dm->TVal, u"UpdTime"_s);
        QVERIFY(dm->TFol.findKey({from}));
        const QDateTime folderTime = dm->TFolUpdTime->asDateTime();
        clock.advance();
        dm->TFol.edit();
        dm->TFolFolderID->setAsString(to);
        dm->TFol.post();

        const QStringList tableFolders = StoreFixture::column(dm->TTbl, u"FolderID"_s);
        QCOMPARE(tableFolders.count(to), 1);
        QCOMPARE(tableFolders.count(u"Taxes"_s), 1);
        const QStringList lineFolders = StoreFixture::column(dm->TVal, u"FolderID"_s);
        QCOMPARE(lineFolders.count(to), 2);
        QCOMPARE(lineFolders.count(u"Taxes"_s), 1);
        QCOMPARE(StoreFixture::column(dm->TVal, u"UID"_s), uidsBefore);
        QCOMPARE(StoreFixture::column(dm->TVal, u"UpdTime"_s), timesBefore);
        QVERIFY(dm->TFolUpdTime->asDateTime() > folderTime);
        // The table list follows the renamed folder.
        QCOMPARE(dm->TTbl.recordCount(), 1);
        QCOMPARE(dm->TTblFolderID->asString(), to);
    }

    // Also when the rows carry no identity, or the same one, as files from elsewhere may: the rows themselves are
    // told apart.
    void renameOntoAnotherNameIsRefusedBeforeCarryingDown_data()
    {
        QTest::addColumn<int>("identities");
        QTest::addRow("own identities") << 0;
        QTest::addRow("no identities") << 1;
        QTest::addRow("one identity for all") << 2;
    }

    void renameOntoAnotherNameIsRefusedBeforeCarryingDown()
    {
        QFETCH(int, identities);
        sampleStore();
        if (identities != 0) {
            dm->CloseDB();
            const QUuid shared = QUuid::createUuid();
            for (const QString &name : {u"Folders"_s, u"Tables"_s}) {
                const QString path = f->dbFile(name + u".ccds"_s);
                RecordSet set;
                LoadEncipheredTable(set, path, Cfg.NK1);
                for (set.first(); !set.eof(); set.next()) {
                    set.edit();
                    set.fieldByName(u"UID"_s)->setValue(identities == 1 ? QVariant() : QVariant(shared));
                    set.post();
                }
                set.mergeChangeLog();
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(EncipheredTableBytes(set, Cfg.NK1));
            }
            f->reopen();
            dm = f->dm.get();
        }
        QVERIFY(dm->TFol.findKey({u"Work"_s}));
        dm->TFol.edit();
        dm->TFolFolderID->setAsString(u"HOME"_s);
        expectRefusal([&] { dm->TFol.post(); }, u"EDupFolder"_s);
        dm->TFol.cancel();
        QCOMPARE(StoreFixture::column(dm->TTbl, u"FolderID"_s).count(u"Work"_s), 2);
        QCOMPARE(StoreFixture::column(dm->TVal, u"FolderID"_s).count(u"Work"_s), 6);

        QVERIFY(dm->TTbl.findKey({u"Work"_s, u"Cars"_s}));
        dm->TTbl.edit();
        dm->TTblTableID->setAsString(u"books"_s);
        expectRefusal([&] { dm->TTbl.post(); }, u"EDupTable"_s);
        dm->TTbl.cancel();
        QCOMPARE(StoreFixture::column(dm->TVal, u"TableID"_s).count(u"Cars"_s), 3);
    }

    void tableRenameCarriesDownToLines()
    {
        sampleStore();
        QVERIFY(dm->TFol.findKey({u"Work"_s}));
        QVERIFY(dm->TTbl.findKey({u"Work"_s, u"Cars"_s}));
        dm->TTbl.edit();
        dm->TTblTableID->setAsString(u"cars"_s);
        dm->TTbl.post();
        QCOMPARE(StoreFixture::column(dm->TVal, u"TableID"_s).count(u"cars"_s), 3);
        QCOMPARE(dm->TVal.recordCount(), 3);
    }

    void folderDeletionCascadesAndLogsInOrder()
    {
        sampleStore();
        QVERIFY(dm->TFol.findKey({u"Work"_s}));
        const QString folderUid = dm->TFolUID->asString();
        dm->TFol.deleteRecord();
        QCOMPARE(StoreFixture::column(dm->TTbl, u"FolderID"_s), QStringList{u"Home"_s});
        QCOMPARE(StoreFixture::column(dm->TVal, u"FolderID"_s), QStringList{u"Home"_s});
        const QStringList types = StoreFixture::column(dm->TDel, u"RowType"_s);
        QCOMPARE(types, (QStringList{u"Row"_s, u"Row"_s, u"Row"_s, u"Row"_s, u"Row"_s, u"Row"_s, u"Table"_s, u"Table"_s,
                                     u"Folder"_s}));
        QCOMPARE(StoreFixture::column(dm->TDel, u"UID"_s).last(), folderUid);
    }

    void refusedCascadeLeavesEverything()
    {
        sampleStore();
        int posts = 0;
        dm->TDel.onBeforePost = [&](RecordSet &) {
            if (++posts == 4)
                throw KError(u"disk on fire"_s);
        };
        QVERIFY(dm->TFol.findKey({u"Work"_s}));
        QVERIFY_THROWS_EXCEPTION(KError, dm->TFol.deleteRecord());
        dm->TDel.onBeforePost = nullptr;
        QCOMPARE(StoreFixture::column(dm->TTbl, u"TableID"_s).size(), 3);
        QCOMPARE(StoreFixture::column(dm->TVal, u"Value1"_s).size(), 7);
        QCOMPARE(StoreFixture::column(dm->TDel, u"UID"_s).size(), 0);
        QCOMPARE(dm->TFolFolderID->asString(), u"Work"_s);
    }

    void tableDeletionTakesLinesInAnyLetterCase()
    {
        sampleStore();
        RecordSet raw;
        raw.cloneCursor(dm->TVal);
        raw.append();
        raw.fieldByName(u"FolderID"_s)->setAsString(u"WORK"_s);
        raw.fieldByName(u"TableID"_s)->setAsString(u"cars"_s);
        raw.fieldByName(u"UID"_s)->setAsGuid(QUuid::createUuid());
        raw.post();
        raw.close();
        QVERIFY(dm->TFol.findKey({u"Work"_s}));
        QVERIFY(dm->TTbl.findKey({u"Work"_s, u"Cars"_s}));
        dm->TTbl.deleteRecord();
        QCOMPARE(StoreFixture::column(dm->TVal, u"TableID"_s).count(u"Books"_s), 3);
        QCOMPARE(StoreFixture::column(dm->TVal, u"UID"_s).size(), 4);
        QCOMPARE(StoreFixture::column(dm->TDel, u"RowType"_s).count(u"Row"_s), 4);
    }

    void deletionLogKeepsOneEntryPerIdentity()
    {
        sampleStore();
        QVERIFY(dm->TFol.findKey({u"Home"_s}));
        QVERIFY(dm->TTbl.findKey({u"Home"_s, u"Bills"_s}));
        dm->TVal.first();
        const QUuid uid = dm->TValUID->asGuid();
        // The same line comes back (from a backup, say) and is deleted again.
        dm->TDel.append();
        dm->TDelUID->setAsGuid(uid);
        dm->TDelRowType->setAsString(u"Row"_s);
        dm->TDel.post();
        dm->TVal.deleteRecord();
        QCOMPARE(StoreFixture::column(dm->TDel, u"UID"_s), QStringList{uid.toString(QUuid::WithBraces).toUpper()});
    }

    void lookups()
    {
        QVERIFY(!TDM::ValueExists(dm->TFol, QString(), FilterOption::CaseInsensitive));
        QVERIFY(TDM::AggregateValue(dm->TFol, u"MAX(Order)"_s, QString(), {}).isNull());
        sampleStore();
        QVERIFY(TDM::ValueExists(dm->TFol, u"  "_s, {}));
        QVERIFY(TDM::ValueExists(dm->TFol, TDM::FolderCondition(u"work"_s), FilterOption::CaseInsensitive));
        QVERIFY(!TDM::ValueExists(dm->TFol, TDM::FolderCondition(u"work"_s), {}));
        QCOMPARE(TDM::AggregateValue(dm->TTbl, u"MAX(Order)"_s, TDM::FolderCondition(u"WORK"_s),
                                     FilterOption::CaseInsensitive)
                     .toInt(),
                 2);
        QVERIFY_THROWS_EXCEPTION(KError, TDM::ValueExists(dm->TFol, u"Nope = 'x'"_s, {}));
        QVERIFY_THROWS_EXCEPTION(KError, TDM::ValueExists(dm->TFol, u"FolderID = 'x"_s, {}));
    }

    void updateColumn()
    {
        sampleStore();
        RecordSet raw;
        raw.cloneCursor(dm->TVal);
        raw.append();
        raw.fieldByName(u"FolderID"_s)->setAsString(u"work"_s);
        raw.post();
        raw.close();
        const FilterOptions folded = FilterOption::CaseInsensitive;
        QCOMPARE(TDM::UpdateColumn(dm->TVal, u"FolderID"_s, u"B"_s, TDM::FolderCondition(u"Work"_s), folded), 7);
        QCOMPARE(TDM::UpdateColumn(dm->TVal, u"FolderID"_s, u"B"_s, TDM::FolderCondition(u"Work"_s), folded), 0);
        // A change that keeps the row matching is made once per row.
        QCOMPARE(TDM::UpdateColumn(dm->TVal, u"FolderID"_s, u"b"_s, TDM::FolderCondition(u"B"_s), folded), 7);
        QCOMPARE(StoreFixture::column(dm->TVal, u"FolderID"_s).count(u"b"_s), 7);
    }

    void updateColumnIsAllOrNothing()
    {
        sampleStore();
        // Renaming two tables onto one name breaks the unique index on the second row.
        QVERIFY_THROWS_EXCEPTION(KError,
                                 TDM::UpdateColumn(dm->TTbl, u"TableID"_s, u"Same"_s, TDM::FolderCondition(u"Work"_s),
                                                   FilterOption::CaseInsensitive));
        QCOMPARE(StoreFixture::column(dm->TTbl, u"TableID"_s, u"TableID"_s),
                 (QStringList{u"Bills"_s, u"Books"_s, u"Cars"_s}));
        QCOMPARE(dm->TTbl.state(), RecordSet::State::Browse);
    }

    void renumberTable()
    {
        sampleStore();
        QVERIFY(dm->TFol.findKey({u"Work"_s}));
        QVERIFY(dm->TTbl.findKey({u"Work"_s, u"Cars"_s}));
        const int orders[] = {3, 10, 11};
        int i = 0;
        RecordSet raw; // storage order: setting Order does not move the rows
        raw.cloneCursor(dm->TVal);
        raw.setFilter(TDM::LinesCondition(u"Work"_s, u"Cars"_s));
        for (raw.first(); !raw.eof(); raw.next()) {
            raw.edit();
            raw.fieldByName(u"Order"_s)->setAsInteger(orders[i++]);
            raw.post();
        }
        raw.close();
        TDM::RenumberTable(dm->TVal, TDM::LinesCondition(u"WORK"_s, u"cars"_s));
        QCOMPARE(StoreFixture::shown(dm->TVal, u"Order"_s), (QStringList{u"1"_s, u"2"_s, u"3"_s}));
        QCOMPARE(StoreFixture::shown(dm->TVal, u"Value1"_s), (QStringList{u"Cars1"_s, u"Cars2"_s, u"Cars3"_s}));
        // Rows outside the filter keep their Orders, also at the top of the range.
        QVERIFY(dm->TTbl.findKey({u"Work"_s, u"Books"_s}));
        dm->TVal.first();
        dm->TVal.edit();
        dm->TValOrder->setAsInteger(2147483647);
        dm->TVal.post();
        dm->TVal.first();
        dm->TVal.edit();
        dm->TValOrder->clear();
        dm->TVal.post();
        TDM::RenumberTable(dm->TVal, TDM::LinesCondition(u"Work"_s, u"Books"_s));
        QCOMPARE(StoreFixture::shown(dm->TVal, u"Value1"_s), (QStringList{u"Books2"_s, u"Books3"_s, u"Books1"_s}));
        QCOMPARE(StoreFixture::shown(dm->TVal, u"Order"_s), (QStringList{u"1"_s, u"2"_s, u"3"_s}));

        RecordSet noOrder;
        noOrder.addField(u"Name"_s, FieldKind::String, 10);
        noOrder.createDataSet();
        TDM::RenumberTable(noOrder, QString());
    }

    void preview()
    {
        f->addFolder(u"F"_s);
        f->addTable(u"F"_s, u"T"_s);
        f->addLine(u"F"_s, u"T"_s, u"a"_s, u"b"_s);
        f->addLine(u"F"_s, u"T"_s, u"c"_s, u"d"_s, u"e"_s);
        f->addLine(u"F"_s, u"T"_s, u"f"_s);
        f->addLine(u"F"_s, u"T"_s, u"g"_s, u"h"_s);
        f->addTable(u"F"_s, u"Long"_s);
        f->addLine(u"F"_s, u"Long"_s, QString(300, u'x'));
        for (int i = 0; i < 3; ++i)
            f->addLine(u"F"_s, u"Long"_s, QString(200, u'y'), QString(200, u'z'));

        QVERIFY(dm->TTbl.findKey({u"F"_s, u"T"_s}));
        QCOMPARE(dm->TTblValuesTxt->asString(), u"a : b\rc : d : e\rf : \r"_s);
        QCOMPARE(dm->TTblImgIdx->asInteger(), 11);
        // Both previews read right while the other table is current.
        QVERIFY(dm->TTbl.findKey({u"F"_s, u"Long"_s}));
        const QString longPreview = dm->TTblValuesTxt->asString();
        QCOMPARE(longPreview.size(), 512);
        QCOMPARE(longPreview.left(251), QString(250, u'x') + QString(1, u'y'));
        const int tIndex = 1; // "Long" sorts before "T"
        QCOMPARE(dm->TTbl.valueAt(tIndex, dm->TTblValuesTxt->index()).toString(), u"a : b\rc : d : e\rf : \r"_s);
    }
};

QTEST_GUILESS_MAIN(TestStoreRules)
#include "test_store_rules.moc"
