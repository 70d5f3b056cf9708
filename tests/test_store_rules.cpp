// The record store's rules, lookups, bulk updates, renumbering and preview, as the windows use them.
#include "env/KError.h"
#include "store/TableFile.h"
#include "store_fixture.h"
#include "test_clock.h"
#include "test_store_key.h"

#include <QSet>
#include <QUuid>

// Each test slot gets a new fixture and an opened store from init, and loses both in cleanup.
// QtTest calls init and cleanup around every data row as well, so rows never share state. The
// tests drive the store's record sets through append, edit, post and cancel, as the windows do,
// and check the store's refusals by their translated messages.
class TestStoreRules : public QObject
{
    Q_OBJECT

private:
    // Owns the store under test. It is rebuilt by init for each test and dropped by cleanup.
    std::unique_ptr<StoreFixture> f;
    // Points into f->store and is only valid while f lives. After f->reopen it must be read again,
    // as the identities test does.
    RecordStore *store = nullptr;

    // Passes only if action throws a KError whose message equals translated(key). If action
    // returns normally, QFAIL stops the test. Any other exception type is not caught and goes on
    // to QtTest. A refused post leaves its set in Insert or Edit, so callers cancel afterwards.
    void expectRefusal(const std::function<void()> &action, const QString &key)
    {
        try {
            action();
            QFAIL(qPrintable(u"expected the message of "_s + key));
        } catch (const KError &e) {
            QCOMPARE(e.message(), translated(key));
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
        // Gives lines whose Value1 is Cars1..Cars3 and Books1..Books3, the values renumberTable
        // later checks row order by.
        for (const QString &t : {u"Cars"_s, u"Books"_s})
            for (int i = 1; i <= 3; ++i)
                f->addLine(u"Work"_s, t, t + QString::number(i));
        f->addLine(u"Home"_s, u"Bills"_s, u"rent"_s);
        // Merges the sample's changes, so every test that calls sampleStore starts with no pending
        // edits.
        store->mergeAllChanges();
    }

private Q_SLOTS:
    // The store is opened here, so every slot can add rows at once.
    void init()
    {
        f = std::make_unique<StoreFixture>();
        store = f->store.get();
        store->open();
    }

    // store is cleared with the fixture so nothing points into the freed store.
    void cleanup()
    {
        f.reset();
        store = nullptr;
    }

    // Names are trimmed before they are stored. Duplicates are found without regard to case, also
    // for accented letters: "Ação" is refused after "AÇÃO". Blank names are refused as empty.
    void folderNamesAreTrimmedAndUniqueWithoutRegardToCase()
    {
        f->addFolder(u"  Work  "_s);
        QCOMPARE(store->folderNameField->asString(), u"Work"_s);
        QVERIFY(!store->folderUidField->isNull());
        QVERIFY(store->folderUpdatedField->asDateTime().isValid());
        // The refused row stays in Insert, so each refusal is followed by a cancel before the next
        // append.
        expectRefusal([&] { f->addFolder(u"WORK"_s); }, u"EDupFolder"_s);
        QCOMPARE(store->folderSet.state(), RecordSet::State::Insert); // the window decides what to do with the row
        store->folderSet.cancel();
        // clang-format off
        expectRefusal([&] { f->addFolder(u"AÇÃO"_s); f->addFolder(u"Ação"_s); }, u"EDupFolder"_s);
        // clang-format on
        store->folderSet.cancel();
        // A name of only spaces and a tab counts as empty once trimmed.
        expectRefusal([&] { f->addFolder(u" \t "_s); }, u"EFolderEmpty"_s);
        store->folderSet.cancel();
        // Only the two accepted folders remain, so the cancelled rows left nothing behind.
        QCOMPARE(StoreFixture::column(store->folderSet, u"FolderID"_s, u"FolderID"_s),
                 (QStringList{u"AÇÃO"_s, u"Work"_s}));
    }

    // A table needs an existing folder. A line needs a non-blank table name that exists. Table
    // names are unique within a folder regardless of case.
    void linesAndTablesAreChecked()
    {
        f->addFolder(u"Work"_s);
        // clang-format off
        expectRefusal([&] {
            store->tableSet.append();
            store->tableFolderField->setAsString(u"Nowhere"_s);
            store->tableNameField->setAsString(u"T"_s);
            store->tableSet.post();
        }, u"ENoFolder"_s);
        store->tableSet.cancel();
        f->addTable(u"Work"_s, u"Cars"_s);
        expectRefusal([&] {
            store->lineSet.append();
            // Three spaces trim to nothing, so this is refused as empty rather than as an unknown
            // table.
            store->lineTableField->setAsString(u"   "_s);
            store->lineSet.post();
        }, u"ETableEmpty"_s);
        store->lineSet.cancel();
        expectRefusal([&] {
            store->lineSet.append();
            // No table named Boats exists, so the line is refused with ENoFolderTable.
            store->lineTableField->setAsString(u"Boats"_s);
            store->lineSet.post();
        }, u"ENoFolderTable"_s);
        // clang-format on
        store->lineSet.cancel();
        expectRefusal([&] { f->addTable(u"Work"_s, u"CARS"_s); }, u"EDupTable"_s);
        store->tableSet.cancel();

        // Values are stored as they come.
        f->addLine(u"Work"_s, u"Cars"_s, u"  a  "_s, QString(), u"c"_s);
        // Line values keep their spaces, unlike folder and table names.
        QCOMPARE(store->lineValue1Field->asString(), u"  a  "_s);
        QCOMPARE(store->lineFolderField->asString(), u"Work"_s);
        // The first line of a table gets Order 1.
        QCOMPARE(store->lineOrderField->asInteger(), 1);
    }

    // A new row's Order is one more than the highest Order among rows of the same parent. Raising
    // t7 to 7 makes t8 get 8, not 4.
    void nextOrder()
    {
        f->addFolder(u"A"_s);
        // The first folder in an empty store gets Order 1.
        QCOMPARE(store->folderOrderField->asInteger(), 1);
        f->addTable(u"A"_s, u"t1"_s);
        QCOMPARE(store->tableOrderField->asInteger(), 1);
        f->addTable(u"A"_s, u"t2"_s);
        f->addTable(u"A"_s, u"t7"_s);
        store->mergeAllChanges();
        store->tableSet.edit();
        store->tableOrderField->setAsInteger(7);
        store->tableSet.post();
        f->addTable(u"A"_s, u"t8"_s);
        QCOMPARE(store->tableOrderField->asInteger(), 8);
        // Another folder's tables count for nothing, also one whose name holds an asterisk.
        f->addFolder(u"Tax*"_s);
        f->addFolder(u"Taxes"_s);
        f->addTable(u"Taxes"_s, u"x"_s);
        f->addTable(u"Taxes"_s, u"y"_s);
        // Taxes already holds two tables, yet z in Tax* gets 1. The asterisk is matched as a plain
        // character, so Tax* does not take in Taxes' rows.
        f->addTable(u"Tax*"_s, u"z"_s);
        QCOMPARE(store->tableOrderField->asInteger(), 1);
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
        store->mergeAllChanges();
        // Raises the line "one" from Order 1 to 5. Then x, y, z get 6, 7, 8, "after" gets 9 and w
        // gets 10, while Other's Orders 1 to 3 are ignored.
        store->lineSet.edit();
        store->lineOrderField->setAsInteger(5);
        store->lineSet.post();
        // Lines in the pasted text are split on \r. The return value is the number of lines added.
        QCOMPARE(store->pasteLines(u"x\ry\rz"_s), 3);
        QCOMPARE(store->lineValue1Field->asString(), u"z"_s);
        f->addLine(u"A"_s, u"T"_s, u"after"_s);
        QCOMPARE(store->pasteLines(u"w"_s), 1);
        QList<int> orders;
        QSet<QUuid> identities;
        // lineSet shows only T's lines here. The table check on every row and the six Orders
        // collected bear this out.
        for (store->lineSet.first(); !store->lineSet.eof(); store->lineSet.next()) {
            orders << store->lineOrderField->asInteger();
            identities << store->lineUidField->asGuid();
            QCOMPARE(store->lineTableField->asString(), u"T"_s);
            QVERIFY(!store->lineUpdatedField->isNull());
        }
        QCOMPARE(orders, (QList<int>{5, 6, 7, 8, 9, 10}));
        // Six distinct identities and no null one: every pasted line got its own UID.
        QCOMPARE(identities.size(), 6);
        QVERIFY(!identities.contains(QUuid()));
    }

    void columnTitles_data()
    {
        // Each row gives the titles typed (an empty list types none) and the three titles expected
        // after post.
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QStringList>("stored");
        // With nothing typed, the titles a new table starts with are kept.
        QTest::addRow("defaults") << QStringList() << QStringList{u"Item"_s, u"Value"_s, u"Note"_s};
        // An empty second title is filled with its default when the third one is set.
        QTest::addRow("third without second")
            << QStringList{u"Name"_s, QString(), u"Due"_s} << QStringList{u"Name"_s, u"Value"_s, u"Due"_s};
        // Clearing all three still leaves the first title at "Item"; the other two stay empty.
        QTest::addRow("all cleared") << QStringList{QString(), QString(), QString()}
                                     << QStringList{u"Item"_s, QString(), QString()};
        QTest::addRow("trimmed") << QStringList{u" a "_s, u" b "_s, QString()}
                                 << QStringList{u"a"_s, u"b"_s, QString()};
    }

    // An appended table already carries the default first title before anything is typed. The
    // rules in the data rows are applied on post.
    void columnTitles()
    {
        QFETCH(QStringList, typed);
        QFETCH(QStringList, stored);
        f->addFolder(u"F"_s);
        store->tableSet.append();
        QCOMPARE(store->tableTitle1Field->asString(), u"Item"_s);
        store->tableNameField->setAsString(u"T"_s);
        Field *titles[] = {store->tableTitle1Field, store->tableTitle2Field, store->tableTitle3Field};
        // typed may hold fewer than three entries; only those given are set.
        for (int i = 0; i < typed.size(); ++i)
            titles[i]->setAsString(typed[i]);
        store->tableSet.post();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(titles[i]->asString(), stored[i]);
    }

    // Conditions are written with single-quoted values, as lookups shows. Names holding an
    // apostrophe must still give the right Order, carry a rename down, and cascade a delete.
    void apostropheInNames()
    {
        f->addFolder(u"O'Brien"_s);
        f->addTable(u"O'Brien"_s, u"Bob's"_s);
        f->addLine(u"O'Brien"_s, u"Bob's"_s, u"x"_s);
        // The second line gets 2, so the Order lookup found the first line despite the apostrophe.
        QCOMPARE(store->lineOrderField->asInteger(), 1);
        f->addLine(u"O'Brien"_s, u"Bob's"_s, u"y"_s);
        QCOMPARE(store->lineOrderField->asInteger(), 2);
        store->mergeAllChanges();
        QVERIFY(store->folderSet.findKey({u"O'Brien"_s}));
        store->folderSet.edit();
        store->folderNameField->setAsString(u"O'Neil"_s);
        store->folderSet.post();
        // Both lines follow the folder's new name.
        QCOMPARE(StoreFixture::column(store->lineSet, u"FolderID"_s), (QStringList{u"O'Neil"_s, u"O'Neil"_s}));
        store->mergeAllChanges();
        // Deleting the folder also takes its table and both lines.
        store->folderSet.deleteRecord();
        QCOMPARE(store->folderSet.recordCount(), 0);
        QCOMPARE(StoreFixture::column(store->lineSet, u"UID"_s).size(), 0);
    }

    // Renaming a folder carries the name down to its tables and lines only; identities and times stay.
    void folderRename_data()
    {
        // The letter-case row checks that a folder is not refused as a duplicate of itself. The
        // asterisk row checks that Tax* does not take in Taxes' rows while renaming.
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
        // TestClock drives the times the store stamps, so advance at 318 lets the folder's new
        // time be strictly later.
        TestClock clock;
        f->addFolder(from);
        f->addFolder(u"Taxes"_s);
        f->addTable(from, u"T1"_s);
        f->addTable(u"Taxes"_s, u"T9"_s);
        f->addLine(from, u"T1"_s, u"a"_s);
        f->addLine(u"Taxes"_s, u"T9"_s, u"z"_s);
        // A line stored under the folder's name in another letter case belongs to it too.
        RecordSet raw;
        // The clone posts into the same rows as lineSet. The row gets the folder name in upper
        // case and Order 2 by hand, so the rename has a row in another letter case to carry down.
        raw.cloneCursor(store->lineSet);
        raw.append();
        raw.fieldByName(u"FolderID"_s)->setAsString(from.toUpper());
        raw.fieldByName(u"TableID"_s)->setAsString(u"T1"_s);
        raw.fieldByName(u"Order"_s)->setAsInteger(2);
        raw.post();
        raw.close();
        store->mergeAllChanges();

        const QStringList uidsBefore = StoreFixture::column(store->lineSet, u"UID"_s);
        const QStringList timesBefore = StoreFixture::column(store->lineSet, u"UpdTime"_s);
        QVERIFY(store->folderSet.findKey({from}));
        const QDateTime folderTime = store->folderUpdatedField->asDateTime();
        // Without this step the folder's time could equal folderTime and the strict check at 331
        // could fail.
        clock.advance();
        store->folderSet.edit();
        store->folderNameField->setAsString(to);
        store->folderSet.post();

        const QStringList tableFolders = StoreFixture::column(store->tableSet, u"FolderID"_s);
        // One table was moved to the new name, and Taxes' table stayed where it was.
        QCOMPARE(tableFolders.count(to), 1);
        QCOMPARE(tableFolders.count(u"Taxes"_s), 1);
        const QStringList lineFolders = StoreFixture::column(store->lineSet, u"FolderID"_s);
        // Two: the line added through the fixture plus the upper-case row added by hand.
        QCOMPARE(lineFolders.count(to), 2);
        QCOMPARE(lineFolders.count(u"Taxes"_s), 1);
        QCOMPARE(StoreFixture::column(store->lineSet, u"UID"_s), uidsBefore);
        QCOMPARE(StoreFixture::column(store->lineSet, u"UpdTime"_s), timesBefore);
        QVERIFY(store->folderUpdatedField->asDateTime() > folderTime);
        // The table list follows the renamed folder.
        QCOMPARE(store->tableSet.recordCount(), 1);
        QCOMPARE(store->tableFolderField->asString(), to);
    }

    // Also when the rows carry no identity, or the same one, as files from elsewhere may: the rows themselves are
    // told apart.
    void renameOntoAnotherNameIsRefusedBeforeCarryingDown_data()
    {
        // 0 keeps the identities the store gave. 1 clears every UID in the Folders and Tables
        // files. 2 gives every row there one shared UID.
        QTest::addColumn<int>("identities");
        QTest::addRow("own identities") << 0;
        QTest::addRow("no identities") << 1;
        QTest::addRow("one identity for all") << 2;
    }

    void renameOntoAnotherNameIsRefusedBeforeCarryingDown()
    {
        QFETCH(int, identities);
        sampleStore();
        // With the store closed, each file is read with the session key, edited, and written back
        // with the generation it already carried, so reopening accepts it.
        if (identities != 0) {
            store->close();
            const QUuid shared = QUuid::createUuid();
            for (const QString &name : {u"Folders"_s, u"Tables"_s}) {
                const QString path = f->dbFile(name + u".ccds"_s);
                RecordSet set;
                loadStoredTable(set, path);
                for (set.first(); !set.eof(); set.next()) {
                    set.edit();
                    set.fieldByName(u"UID"_s)->setValue(identities == 1 ? QVariant() : QVariant(shared));
                    set.post();
                }
                // The edits are merged into the set's data before its bytes are made from it.
                set.mergeChangeLog();
                const QByteArray bytes = storedTableBytes(set, path);
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(bytes);
            }
            f->reopen();
            // reopen can give a new store object, so the pointer is taken again.
            store = f->store.get();
        }
        QVERIFY(store->folderSet.findKey({u"Work"_s}));
        store->folderSet.edit();
        // HOME matches Home without regard to case, so the post is refused.
        store->folderNameField->setAsString(u"HOME"_s);
        expectRefusal([&] { store->folderSet.post(); }, u"EDupFolder"_s);
        store->folderSet.cancel();
        // Nothing was carried down by the refused rename: Work still has its 2 tables and 6 lines.
        QCOMPARE(StoreFixture::column(store->tableSet, u"FolderID"_s).count(u"Work"_s), 2);
        QCOMPARE(StoreFixture::column(store->lineSet, u"FolderID"_s).count(u"Work"_s), 6);

        QVERIFY(store->tableSet.findKey({u"Work"_s, u"Cars"_s}));
        store->tableSet.edit();
        // "books" clashes with Books in the same folder.
        store->tableNameField->setAsString(u"books"_s);
        expectRefusal([&] { store->tableSet.post(); }, u"EDupTable"_s);
        store->tableSet.cancel();
        // Cars' three lines keep their table name.
        QCOMPARE(StoreFixture::column(store->lineSet, u"TableID"_s).count(u"Cars"_s), 3);
    }

    void tableRenameCarriesDownToLines()
    {
        sampleStore();
        QVERIFY(store->folderSet.findKey({u"Work"_s}));
        QVERIFY(store->tableSet.findKey({u"Work"_s, u"Cars"_s}));
        store->tableSet.edit();
        // A rename that changes only letter case is accepted and reaches all three lines.
        store->tableNameField->setAsString(u"cars"_s);
        store->tableSet.post();
        QCOMPARE(StoreFixture::column(store->lineSet, u"TableID"_s).count(u"cars"_s), 3);
        // lineSet shows only the current table's lines, still three.
        QCOMPARE(store->lineSet.recordCount(), 3);
    }

    void folderDeletionCascadesAndLogsInOrder()
    {
        sampleStore();
        QVERIFY(store->folderSet.findKey({u"Work"_s}));
        const QString folderUid = store->folderUidField->asString();
        store->folderSet.deleteRecord();
        QCOMPARE(StoreFixture::column(store->tableSet, u"FolderID"_s), QStringList{u"Home"_s});
        QCOMPARE(StoreFixture::column(store->lineSet, u"FolderID"_s), QStringList{u"Home"_s});
        // Entries are written lines first, then tables, then the folder: six Row, two Table, one
        // Folder.
        const QStringList types = StoreFixture::column(store->deletionLog, u"RowType"_s);
        QCOMPARE(types, (QStringList{u"Row"_s, u"Row"_s, u"Row"_s, u"Row"_s, u"Row"_s, u"Row"_s, u"Table"_s, u"Table"_s,
                                     u"Folder"_s}));
        QCOMPARE(StoreFixture::column(store->deletionLog, u"UID"_s).last(), folderUid);
    }

    // The hook throws on the fourth log post, partway through the six line entries. Everything
    // must be as before: 3 tables, 7 lines, an empty log, and the cursor still on Work.
    void refusedCascadeLeavesEverything()
    {
        sampleStore();
        int posts = 0;
        store->deletionLog.onBeforePost = [&](RecordSet &) {
            if (++posts == 4)
                throw KError(u"disk on fire"_s);
        };
        QVERIFY(store->folderSet.findKey({u"Work"_s}));
        QVERIFY_THROWS_EXCEPTION(KError, store->folderSet.deleteRecord());
        store->deletionLog.onBeforePost = nullptr;
        QCOMPARE(StoreFixture::column(store->tableSet, u"TableID"_s).size(), 3);
        QCOMPARE(StoreFixture::column(store->lineSet, u"Value1"_s).size(), 7);
        QCOMPARE(StoreFixture::column(store->deletionLog, u"UID"_s).size(), 0);
        QCOMPARE(store->folderNameField->asString(), u"Work"_s);
    }

    void tableDeletionTakesLinesInAnyLetterCase()
    {
        sampleStore();
        RecordSet raw;
        raw.cloneCursor(store->lineSet);
        raw.append();
        // This line names its folder and table in other letter cases and has its own UID, so it
        // makes a fourth Cars line for the deletion to find.
        raw.fieldByName(u"FolderID"_s)->setAsString(u"WORK"_s);
        raw.fieldByName(u"TableID"_s)->setAsString(u"cars"_s);
        raw.fieldByName(u"UID"_s)->setAsGuid(QUuid::createUuid());
        raw.post();
        raw.close();
        QVERIFY(store->folderSet.findKey({u"Work"_s}));
        QVERIFY(store->tableSet.findKey({u"Work"_s, u"Cars"_s}));
        // Four lines remain (Books1 to Books3 and rent), and four Row entries are logged: three
        // Cars lines and the added one.
        store->tableSet.deleteRecord();
        QCOMPARE(StoreFixture::column(store->lineSet, u"TableID"_s).count(u"Books"_s), 3);
        QCOMPARE(StoreFixture::column(store->lineSet, u"UID"_s).size(), 4);
        QCOMPARE(StoreFixture::column(store->deletionLog, u"RowType"_s).count(u"Row"_s), 4);
    }

    void deletionLogKeepsOneEntryPerIdentity()
    {
        sampleStore();
        QVERIFY(store->folderSet.findKey({u"Home"_s}));
        QVERIFY(store->tableSet.findKey({u"Home"_s, u"Bills"_s}));
        store->lineSet.first();
        const QUuid uid = store->lineUidField->asGuid();
        // The same line comes back (from a backup, say) and is deleted again.
        store->deletionLog.append();
        store->deletedUidField->setAsGuid(uid);
        store->deletedRowTypeField->setAsString(u"Row"_s);
        store->deletionLog.post();
        store->lineSet.deleteRecord();
        // Still one entry for the UID. UIDs appear in upper case with braces.
        QCOMPARE(StoreFixture::column(store->deletionLog, u"UID"_s),
                 QStringList{uid.toString(QUuid::WithBraces).toUpper()});
    }

    void lookups()
    {
        // On an empty set an empty condition finds nothing, and MAX(Order) gives a null value.
        QVERIFY(!RecordStore::valueExists(store->folderSet, QString(), FilterOption::CaseInsensitive));
        QVERIFY(RecordStore::aggregateValue(store->folderSet, u"MAX(Order)"_s, QString(), {}).isNull());
        sampleStore();
        // Once rows exist, a blank condition matches any row.
        QVERIFY(RecordStore::valueExists(store->folderSet, u"  "_s, {}));
        QVERIFY(RecordStore::valueExists(store->folderSet, RecordStore::folderCondition(u"work"_s),
                                         FilterOption::CaseInsensitive));
        QVERIFY(!RecordStore::valueExists(store->folderSet, RecordStore::folderCondition(u"work"_s), {}));
        // Work holds Cars and Books with Orders 1 and 2. An upper-case condition, matched without
        // regard to case, gives 2.
        QCOMPARE(RecordStore::aggregateValue(store->tableSet, u"MAX(Order)"_s, RecordStore::folderCondition(u"WORK"_s),
                                             FilterOption::CaseInsensitive)
                     .toInt(),
                 2);
        // An unknown field, and a value whose quote is not closed, both raise KError rather than
        // returning false.
        QVERIFY_THROWS_EXCEPTION(KError, RecordStore::valueExists(store->folderSet, u"Nope = 'x'"_s, {}));
        QVERIFY_THROWS_EXCEPTION(KError, RecordStore::valueExists(store->folderSet, u"FolderID = 'x"_s, {}));
    }

    void updateColumn()
    {
        sampleStore();
        RecordSet raw;
        raw.cloneCursor(store->lineSet);
        raw.append();
        // This extra line has the folder name in lower case, so a case-folded condition on Work
        // matches 6 + 1 = 7 rows.
        raw.fieldByName(u"FolderID"_s)->setAsString(u"work"_s);
        raw.post();
        raw.close();
        const FilterOptions folded = FilterOption::CaseInsensitive;
        QCOMPARE(RecordStore::updateColumn(store->lineSet, u"FolderID"_s, u"B"_s,
                                           RecordStore::folderCondition(u"Work"_s), folded),
                 7);
        // After the first call no row is under Work any more, so nothing is updated.
        QCOMPARE(RecordStore::updateColumn(store->lineSet, u"FolderID"_s, u"B"_s,
                                           RecordStore::folderCondition(u"Work"_s), folded),
                 0);
        // A change that keeps the row matching is made once per row.
        QCOMPARE(RecordStore::updateColumn(store->lineSet, u"FolderID"_s, u"b"_s, RecordStore::folderCondition(u"B"_s),
                                           folded),
                 7);
        QCOMPARE(StoreFixture::column(store->lineSet, u"FolderID"_s).count(u"b"_s), 7);
    }

    // Cars is renamed first. Books then clashes on the unique index, and the Cars change is undone
    // too. The set ends back in Browse.
    void updateColumnIsAllOrNothing()
    {
        sampleStore();
        // Renaming two tables onto one name breaks the unique index on the second row.
        QVERIFY_THROWS_EXCEPTION(KError, RecordStore::updateColumn(store->tableSet, u"TableID"_s, u"Same"_s,
                                                                   RecordStore::folderCondition(u"Work"_s),
                                                                   FilterOption::CaseInsensitive));
        QCOMPARE(StoreFixture::column(store->tableSet, u"TableID"_s, u"TableID"_s),
                 (QStringList{u"Bills"_s, u"Books"_s, u"Cars"_s}));
        QCOMPARE(store->tableSet.state(), RecordSet::State::Browse);
    }

    void renumberTable()
    {
        sampleStore();
        QVERIFY(store->folderSet.findKey({u"Work"_s}));
        QVERIFY(store->tableSet.findKey({u"Work"_s, u"Cars"_s}));
        const int orders[] = {3, 10, 11};
        int i = 0;
        RecordSet raw; // storage order: setting Order does not move the rows
        raw.cloneCursor(store->lineSet);
        // The clone walks rows in storage order and sets Orders 3, 10 and 11. Renumbering must
        // turn them into 1, 2, 3 in that order.
        raw.setFilter(RecordStore::linesCondition(u"Work"_s, u"Cars"_s));
        for (raw.first(); !raw.eof(); raw.next()) {
            raw.edit();
            raw.fieldByName(u"Order"_s)->setAsInteger(orders[i++]);
            raw.post();
        }
        raw.close();
        // The condition is given in other letter cases and still matches Cars' lines.
        RecordStore::renumber(store->lineSet, RecordStore::linesCondition(u"WORK"_s, u"cars"_s));
        QCOMPARE(StoreFixture::shown(store->lineSet, u"Order"_s), (QStringList{u"1"_s, u"2"_s, u"3"_s}));
        QCOMPARE(StoreFixture::shown(store->lineSet, u"Value1"_s), (QStringList{u"Cars1"_s, u"Cars2"_s, u"Cars3"_s}));
        // Rows outside the filter keep their Orders, also at the top of the range.
        QVERIFY(store->tableSet.findKey({u"Work"_s, u"Books"_s}));
        store->lineSet.first();
        store->lineSet.edit();
        // Books1 gets the largest 32-bit Order. The next first() then lands on Books2, whose Order
        // is cleared. Renumbering puts the cleared row first, Books3 next and Books1 last, giving
        // 1, 2, 3.
        store->lineOrderField->setAsInteger(2147483647);
        store->lineSet.post();
        store->lineSet.first();
        store->lineSet.edit();
        store->lineOrderField->clear();
        store->lineSet.post();
        RecordStore::renumber(store->lineSet, RecordStore::linesCondition(u"Work"_s, u"Books"_s));
        QCOMPARE(StoreFixture::shown(store->lineSet, u"Value1"_s),
                 (QStringList{u"Books2"_s, u"Books3"_s, u"Books1"_s}));
        QCOMPARE(StoreFixture::shown(store->lineSet, u"Order"_s), (QStringList{u"1"_s, u"2"_s, u"3"_s}));

        // A set without an Order field. renumber must return without throwing when given an empty
        // condition.
        RecordSet noOrder;
        noOrder.addField(u"Name"_s, FieldKind::String, 10);
        noOrder.createDataSet();
        RecordStore::renumber(noOrder, QString());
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

        QVERIFY(store->tableSet.findKey({u"F"_s, u"T"_s}));
        // Each line shows its values joined by " : " and ended by \r. Only three lines appear; the
        // fourth, g : h, is left out.
        QCOMPARE(store->tableLinesTextField->asString(), u"a : b\rc : d : e\rf : \r"_s);
        QCOMPARE(store->tableImageField->asInteger(), 11);
        // Both previews read right while the other table is current.
        QVERIFY(store->tableSet.findKey({u"F"_s, u"Long"_s}));
        const QString longPreview = store->tableLinesTextField->asString();
        // The long table's preview is exactly 512 characters. Its first 251 are 250 x's followed
        // by a y.
        QCOMPARE(longPreview.size(), 512);
        QCOMPARE(longPreview.left(251), QString(250, u'x') + QString(1, u'y'));
        const int tIndex = 1; // "Long" sorts before "T"
        // valueAt reads T's row while Long is current, so T's preview does not depend on the
        // cursor.
        QCOMPARE(store->tableSet.valueAt(tIndex, store->tableLinesTextField->index()).toString(),
                 u"a : b\rc : d : e\rf : \r"_s);
    }
};

// Runs the test slots without a GUI application.
QTEST_GUILESS_MAIN(TestStoreRules)
#include "test_store_rules.moc"
