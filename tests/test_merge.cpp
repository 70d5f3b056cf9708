// The merge of a peer's store, as scenarios on two devices built through the record store's own rules.
#include "env/KError.h"
#include "failing_file.h"
#include "store/StoreSchema.h"
#include "sync/MergeExchange.h"
#include "test_store_key.h"
#include "test_sync_support.h"

#include <QTest>

namespace {

// Appends one folder row through the store's own folder cursor and posts it, so the store's
// posting rules run as they would for any user edit; notes default to empty.
void addFolder(RecordStore &store, const QString &name, const QString &notes = {})
{
    store.folderSet.append();
    store.folderNameField->setAsString(name);
    store.folderNotesField->setAsString(notes);
    store.folderSet.post();
}

void addTable(RecordStore &store, const QString &folder, const QString &table)
{
    // The new table row sets no folder field, so the folder cursor is positioned first; an unknown
    // folder name aborts the whole run through qFatal rather than failing one test.
    if (!store.folderSet.findKey({folder}))
        qFatal("no folder");
    store.tableSet.append();
    store.tableNameField->setAsString(table);
    store.tableSet.post();
}

QString addLine(RecordStore &store, const QString &folder, const QString &table, const QString &value)
{
    // Both cursors are positioned before the append because the line row sets only Value1; the
    // folder and table it belongs to come from those positions.
    if (!store.folderSet.findKey({folder}) || !store.tableSet.findKey({folder, table}))
        qFatal("no table");
    store.lineSet.append();
    store.lineValue1Field->setAsString(value);
    store.lineSet.post();
    // Read after post, this is the identity the store gave the new line; scenarios keep it to look
    // the line up in a StoreState, whose lines are keyed by UID.
    return store.lineUidField->asString();
}

void renameFolder(RecordStore &store, const QString &from, const QString &to)
{
    if (!store.folderSet.findKey({from}))
        qFatal("no folder");
    // Like the other editing helpers here, pending changes are merged into the store before the
    // edit starts.
    store.mergeAllChanges();
    store.folderSet.edit();
    store.folderNameField->setAsString(to);
    store.folderSet.post();
}

// Sets a folder's time through a second cursor, so that no rule stamps it again.
void setFolderTime(RecordStore &store, const QString &folder, const QDateTime &time)
{
    RecordSet raw;
    raw.cloneCursor(store.folderSet);
    // The clone is switched to the FolderID index so that findKey below looks the folder up by its
    // name.
    raw.setIndexName(u"FolderID"_s);
    if (!raw.findKey({folder}))
        qFatal("no folder %s in %s", qPrintable(folder), qPrintable(appConfig.dbDir));
    raw.edit();
    // UpdTime is what a merge compares to decide which side of a matched row is newer; writing it
    // through the raw clone lets a scenario give two devices exactly the same time.
    raw.fieldByName(u"UpdTime"_s)->setAsDateTime(time);
    raw.post();
}

void editFolderNotes(RecordStore &store, const QString &folder, const QString &notes)
{
    if (!store.folderSet.findKey({folder}))
        qFatal("no folder");
    store.mergeAllChanges();
    store.folderSet.edit();
    store.folderNotesField->setAsString(notes);
    store.folderSet.post();
}

void deleteTable(RecordStore &store, const QString &folder, const QString &table)
{
    if (!store.folderSet.findKey({folder}) || !store.tableSet.findKey({folder, table}))
        qFatal("no table");
    // The table is deleted through the store, so its lines go with it; deletionsTravelThroughAHub
    // expects the table and its line as two deletion entries.
    store.mergeAllChanges();
    store.tableSet.deleteRecord();
}

// Rewrites a device's lines file with one more line that has no identity.
void addLineWithoutUid(Device &device, const QString &folder, const QString &table)
{
    // The device is made current first because the file path below is built from appConfig.dbDir.
    device.use();
    const QString path = appConfig.dbDir + u"/Values.ccds"_s;
    RecordSet lines;
    // The file is loaded into a bare RecordSet instead of opening a RecordStore, so nothing gives
    // the appended row a UID.
    loadStoredTable(lines, path);
    lines.append();
    // Only folder, table and value are set, and the UID field stays empty.
    lines.fieldByName(u"FolderID"_s)->setAsString(folder);
    lines.fieldByName(u"TableID"_s)->setAsString(table);
    lines.fieldByName(u"Value1"_s)->setAsString(u"no identity"_s);
    lines.post();
    // The change log is folded in before the table is serialized, so the new row is written as
    // part of the table's data.
    lines.mergeChangeLog();
    const QByteArray bytes = storedTableBytes(lines, path);
    // WriteOnly truncates the existing file, so the rewritten bytes replace it whole; any failure
    // to open or write aborts the run.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) < 0)
        qFatal("cannot write %s", qPrintable(path));
}

// The UIDs of a device's folders (or of its tables), by name.
QMap<QString, QString> uidsByName(Device &device, bool tables)
{
    // A fresh RecordStore is opened on the device at each call, so the map shows the device's
    // store as it stands after the last edit or merge.
    device.use();
    RecordStore store;
    store.open();
    RecordSet rows;
    // The same loop serves folders and tables, with the cursor and the name field chosen by the
    // flag.
    rows.cloneCursor(tables ? store.tableSet : store.folderSet);
    QMap<QString, QString> uids;
    // Keys are bare names, so two tables with one name in different folders give a single entry,
    // with the later row read replacing the earlier one.
    for (rows.first(); !rows.eof(); rows.next())
        uids.insert(rows.fieldByName(tables ? u"TableID"_s : u"FolderID"_s)->asString(),
                    rows.fieldByName(u"UID"_s)->asString());
    // The clone is closed before the store it was cloned from.
    rows.close();
    store.close();
    return uids;
}

// Builds 1..n, the gapless sequence an Order column is expected to hold after a merge; for
// example, oneTo(3) is {1, 2, 3}, and any n below 1 gives an empty list.
QList<int> oneTo(int n)
{
    QList<int> l;
    for (int i = 1; i <= n; ++i)
        l << i;
    return l;
}

} // namespace

// Each scenario runs on two devices, a and b, that init makes fresh in a new temporary directory,
// so no state carries over between test functions; further devices such as c or h live only inside
// their own scenario.
class TestMerge : public QObject
{
    Q_OBJECT

private:
    // Owns the temporary directory that all devices of the current scenario live in; init replaces
    // it each time.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Device> a, b;

    // B starts as a copy of A.
    void cloneAtoB()
    {
        // QFile::copy will not overwrite an existing file, so B's db directory is removed and made
        // again before A's files are copied in; afterwards B holds the same rows and UIDs as A,
        // which lets later merges match them by identity.
        QDir(b->root() + u"/db"_s).removeRecursively();
        QDir().mkpath(b->root() + u"/db"_s);
        // Only plain files in A's db directory are copied, not subdirectories.
        for (const QString &name : QDir(a->root() + u"/db"_s).entryList(QDir::Files))
            QFile::copy(a->root() + u"/db/"_s + name, b->root() + u"/db/"_s + name);
    }

    // Both send, then both merge, as in an exchange.
    static void exchange(Device &x, Device &y)
    {
        // Both sends happen before either merge, so each side merges the other's store as it was
        // before this exchange, not a store that already holds the merged result.
        x.sendTo(y);
        y.sendTo(x);
        x.merge();
        y.merge();
    }

    static QStringList folderNamesInOrder(Device &d)
    {
        d.use();
        RecordStore store;
        store.open();
        QStringList names;
        RecordSet byOrder;
        // A clone with the Order index lists the folders by their Order value, not by name; two
        // devices holding the same names in different orders give different lists.
        byOrder.cloneCursor(store.folderSet);
        byOrder.setIndexName(u"Order"_s);
        for (byOrder.first(); !byOrder.eof(); byOrder.next())
            names << byOrder.fieldByName(u"FolderID"_s)->asString();
        byOrder.close();
        store.close();
        return names;
    }

    // A merges B's store as B sent it.
    void mergeBintoA()
    {
        b->sendTo(*a);
        // The merge returns its progress messages; anything other than the start and done
        // messages, such as an error text, fails the scenario.
        QCOMPARE(a->merge(), (QStringList{u"Synchronizing..."_s, u"Synchronization done"_s}));
    }

private Q_SLOTS:
    // English strings are loaded once for the whole class, so messages can be compared with
    // literal English text such as the restore message in failedMergeRestoresTheLocalFiles.
    void initTestCase() { QVERIFY(loadLanguageFile(QStringLiteral(KESTRIN_RESOURCES_DIR "/language-en.ini"))); }

    void init()
    {
        // QTest calls init before every test function; the new directory is made before the
        // devices that are built inside it.
        m_dir = std::make_unique<QTemporaryDir>();
        a = std::make_unique<Device>(*m_dir, u"a"_s);
        b = std::make_unique<Device>(*m_dir, u"b"_s);
        // An edit that changes nothing opens each device's store once, so both devices have a
        // store before the scenario starts.
        a->edit([](RecordStore &) {});
        b->edit([](RecordStore &) {});
    }

    void sameFolderCreatedOnBothSides()
    {
        // TestClock sets the store's clock, and each advance moves it on, so B's edits below are
        // stamped strictly later than A's.
        TestClock clock;
        QString lineA, lineB;
        a->edit([&](RecordStore &store) {
            addFolder(store, u"Work"_s, u"notes of a"_s);
            addTable(store, u"Work"_s, u"Cars"_s);
            lineA = addLine(store, u"Work"_s, u"Cars"_s, u"from a"_s);
        });
        clock.advance();
        b->edit([&](RecordStore &store) {
            // These names differ from A's only in letter case, and the merge still treats the
            // folder and the table as the same ones.
            addFolder(store, u"WORK"_s, u"notes of b"_s);
            addTable(store, u"WORK"_s, u"cars"_s);
            lineB = addLine(store, u"WORK"_s, u"cars"_s, u"from b"_s);
        });
        mergeBintoA(); // B is newer: A's folder takes all of B's fields
        const StoreState s = a->state();
        QCOMPARE(s.folders, (QMap<QString, QString>{{u"WORK"_s, u"notes of b"_s}}));
        QCOMPARE(s.tables.keys(), QStringList{u"WORK/cars"_s});
        // Both lines are kept; the first element of a line's entry is its folder/table path, so
        // A's line is expected under B's spelling, WORK/cars.
        QCOMPARE(s.lines.size(), 2);
        QVERIFY(s.lines.contains(lineA) && s.lines.contains(lineB));
        QCOMPARE(s.lines[lineA].first(), u"WORK/cars"_s);
        QVERIFY(s.orphanLines.isEmpty());

        // The other way round: A is older, so it keeps its name and notes.
        Device c(*m_dir, u"c"_s);
        clock.advance();
        // C's folder is stamped after B's, so here the local side is the newer one; B's empty edit
        // afterwards does not make B's folder newer, as the expected Work with notes old shows.
        c.edit([&](RecordStore &store) { addFolder(store, u"Work"_s, u"old"_s); });
        clock.advance();
        b->edit([](RecordStore &) {});
        b->sendTo(c);
        c.merge();
        QCOMPARE(c.state().folders, (QMap<QString, QString>{{u"Work"_s, u"old"_s}}));
    }

    void equalTimesKeepLocalNameAndNotes()
    {
        a->edit([](RecordStore &store) { addFolder(store, u"Home"_s, u"a"_s); });
        cloneAtoB();
        // No TestClock is used here; one shared time, a minute back, is written onto both sides,
        // so by UpdTime neither folder is newer.
        const QDateTime same = QDateTime::currentDateTime().addSecs(-60);
        a->edit([&](RecordStore &store) { setFolderTime(store, u"Home"_s, same); });
        b->edit([&](RecordStore &store) {
            renameFolder(store, u"Home"_s, u"House"_s);
            store.folderSet.edit();
            store.folderNotesField->setAsString(u"b"_s);
            // B also changes Order, so at equal times the two rows differ in name, notes and
            // order.
            store.folderOrderField->setAsInteger(5);
            store.folderSet.post();
            // The time is written last: the rename and the edit have already posted and stamped
            // the row, and this overwrites that stamp with the shared time, finding the folder
            // under its new name, House.
            setFolderTime(store, u"House"_s, same);
        });
        mergeBintoA();
        QCOMPARE(a->state().folders, (QMap<QString, QString>{{u"Home"_s, u"a"_s}}));
    }

    void renamesFollowTheNewerSide_data()
    {
        // Each row gives the name B renames Home to, whether B's edit ends up newer, and the
        // folder name A should end with.
        QTest::addColumn<QString>("newName");
        QTest::addColumn<bool>("peerNewer");
        QTest::addColumn<QString>("expected");
        QTest::addRow("peer renamed later") << u"House"_s << true << u"House"_s;
        QTest::addRow("local edited later") << u"House"_s << false << u"Home"_s;
        // A rename that changes only letter case still counts as a rename and reaches A.
        QTest::addRow("letter case, peer later") << u"HOME"_s << true << u"HOME"_s;
    }

    void renamesFollowTheNewerSide()
    {
        TestClock clock;
        QFETCH(QString, newName);
        QFETCH(bool, peerNewer);
        QFETCH(QString, expected);
        a->edit([](RecordStore &store) {
            addFolder(store, u"Home"_s);
            addTable(store, u"Home"_s, u"Bills"_s);
            addLine(store, u"Home"_s, u"Bills"_s, u"rent"_s);
        });
        cloneAtoB();
        clock.advance();
        // When A must be the newer side, B renames first and A edits after one more clock step.
        if (!peerNewer) {
            b->edit([&](RecordStore &store) { renameFolder(store, u"Home"_s, newName); });
            clock.advance();
            a->edit([](RecordStore &store) {
                // Renaming Home away and back leaves A's name unchanged but stamps A's folder
                // later than B's rename, so A's Home wins.
                renameFolder(store, u"Home"_s, u"Home"_s + u"x"_s);
                renameFolder(store, u"Homex"_s, u"Home"_s);
            });
        } else {
            b->edit([&](RecordStore &store) { renameFolder(store, u"Home"_s, newName); });
        }
        mergeBintoA();
        const StoreState s = a->state();
        // The table and the line must follow whichever folder name won, and no line may be left
        // under a folder/table pair that no longer exists.
        QCOMPARE(s.folders.keys(), QStringList{expected});
        QCOMPARE(s.tables.keys(), QStringList{expected + u"/Bills"_s});
        QCOMPARE(s.lines.first().first(), expected + u"/Bills"_s);
        QVERIFY(s.orphanLines.isEmpty());
    }

    void lineDeletedHereAndChangedThere()
    {
        TestClock clock;
        QString uid;
        a->edit([&](RecordStore &store) {
            addFolder(store, u"F"_s);
            addTable(store, u"F"_s, u"T"_s);
            uid = addLine(store, u"F"_s, u"T"_s, u"v"_s);
        });
        cloneAtoB();
        clock.advance();
        a->edit([&](RecordStore &store) {
            // F/T holds a single line, so first() positions on it for the delete.
            store.folderSet.findKey({u"F"_s});
            store.tableSet.findKey({u"F"_s, u"T"_s});
            store.lineSet.first();
            store.lineSet.deleteRecord();
        });
        clock.advance();
        // B changes the same line one clock step after A deleted it.
        b->edit([&](RecordStore &store) {
            store.folderSet.findKey({u"F"_s});
            store.tableSet.findKey({u"F"_s, u"T"_s});
            store.lineSet.first();
            store.lineSet.edit();
            store.lineValue1Field->setAsString(u"changed"_s);
            store.lineSet.post();
        });
        mergeBintoA();
        // Even though B's change is newer, A does not bring back a line it deleted.
        QVERIFY(!a->state().lines.contains(uid));
        // And on B, A's deletion log removes it.
        a->edit([](RecordStore &) {});
        clock.advance();
        // Going the other way, B merges A's store, and A's deletion log removes the line that B
        // changed.
        a->sendTo(*b);
        b->merge();
        QVERIFY(!b->state().lines.contains(uid));
    }

    void deletionsOnThePeer()
    {
        QString kept, other, newLine;
        a->edit([&](RecordStore &store) {
            addFolder(store, u"F"_s);
            addTable(store, u"F"_s, u"T"_s);
            addLine(store, u"F"_s, u"T"_s, u"gone"_s);
            addFolder(store, u"G"_s);
            addTable(store, u"G"_s, u"U"_s);
            kept = addLine(store, u"G"_s, u"U"_s, u"logged as deleted"_s);
            addTable(store, u"G"_s, u"Keep"_s);
            other = addLine(store, u"G"_s, u"Keep"_s, u"other"_s);
            addFolder(store, u"H"_s);
            addTable(store, u"H"_s, u"V"_s);
        });
        cloneAtoB();
        // B deletes folder F (with its table and line), table U of G, and folder H.
        b->edit([&](RecordStore &store) {
            // Each findKey positions its cursor before the delete; deleting folder F takes its
            // table and line with it, and deleting table G/U logs its line, kept, as deleted.
            store.mergeAllChanges();
            store.folderSet.findKey({u"F"_s});
            store.folderSet.deleteRecord();
            store.folderSet.findKey({u"G"_s});
            store.tableSet.findKey({u"G"_s, u"U"_s});
            store.tableSet.deleteRecord();
            store.folderSet.findKey({u"H"_s});
            store.folderSet.deleteRecord();
            // An entry of a kind the merge does not know changes nothing.
            store.deletionLog.append();
            // The entry carries the UID of the line other, which must still be present after the
            // merge.
            store.deletedUidField->setAsGuid(QUuid::fromString(other));
            store.deletedRowTypeField->setAsString(u"row"_s);
            store.deletionLog.post();
        });
        // Meanwhile A adds a line to G/U and a table to H: they keep both (the empty table H/V goes).
        a->edit([&](RecordStore &store) {
            newLine = addLine(store, u"G"_s, u"U"_s, u"new"_s);
            addTable(store, u"H"_s, u"W"_s);
        });
        mergeBintoA();
        const StoreState s = a->state();
        QCOMPARE(s.folders.keys(), (QStringList{u"G"_s, u"H"_s}));
        QCOMPARE(s.tables.keys(), (QStringList{u"G/Keep"_s, u"G/U"_s, u"H/W"_s}));
        QVERIFY(s.lines.contains(newLine));
        QVERIFY(s.lines.contains(other));
        // kept was logged as deleted by B and left untouched on A, so it is removed, while other
        // survives the unknown log entry; with newLine, that leaves exactly two lines.
        QVERIFY(!s.lines.contains(kept));
        QCOMPARE(s.lines.size(), 2);
    }

    void peerFolderDeletedHereIsNotAddedBack()
    {
        // A deletes folder Old after the clone while B still has it with table T; the merge must
        // not recreate either from B's copy.
        a->edit([](RecordStore &store) {
            addFolder(store, u"Old"_s);
            addTable(store, u"Old"_s, u"T"_s);
        });
        cloneAtoB();
        a->edit([](RecordStore &store) {
            store.mergeAllChanges();
            store.folderSet.findKey({u"Old"_s});
            store.folderSet.deleteRecord();
        });
        mergeBintoA();
        const StoreState s = a->state();
        QVERIFY(s.folders.isEmpty());
        QVERIFY(s.tables.isEmpty());
    }

    void ordersAreGaplessAfterwards()
    {
        a->edit([](RecordStore &store) {
            for (const QString &f : {u"A"_s, u"B"_s, u"C"_s})
                addFolder(store, f);
            for (int i = 0; i < 4; ++i)
                addLine(store, u"A"_s, (addTable(store, u"A"_s, u"T%1"_s.arg(i)), u"T%1"_s.arg(i)), u"x"_s);
        });
        cloneAtoB();
        b->edit([](RecordStore &store) {
            store.mergeAllChanges();
            store.folderSet.findKey({u"B"_s});
            store.folderSet.deleteRecord();
            store.folderSet.findKey({u"A"_s});
            store.tableSet.findKey({u"A"_s, u"T1"_s});
            store.tableSet.deleteRecord();
            addLine(store, u"A"_s, u"T2"_s, u"y"_s);
            addLine(store, u"A"_s, u"T2"_s, u"z"_s);
        });
        mergeBintoA();
        const StoreState s = a->state();
        // Worked through: folders A, B and C had orders 1 to 3 and B is gone, so A and C must read
        // 1, 2; folder A's tables T0, T2 and T3 must read 1 to 3; A/T2 holds x, y and z, read 1 to
        // 3. The expected keys show folder orders under an empty key and folder A's table orders
        // under a.
        QCOMPARE(s.folderOrders.value(QString()), oneTo(2));
        QCOMPARE(s.folderOrders.value(u"a"_s), oneTo(3));
        QCOMPARE(s.lineOrders.value(u"A/T2"_s), oneTo(3));
    }

    // A table the peer moved to another folder more recently follows it with its lines; no line is left under a
    // folder and table that do not exist.
    void tableMovedToAnotherFolder()
    {
        TestClock clock;
        QString line;
        a->edit([&](RecordStore &store) {
            addFolder(store, u"From"_s);
            addFolder(store, u"To"_s);
            addTable(store, u"From"_s, u"T"_s);
            line = addLine(store, u"From"_s, u"T"_s, u"x"_s);
        });
        cloneAtoB();
        clock.advance();
        QString peerLine;
        b->edit([&](RecordStore &store) {
            store.mergeAllChanges();
            store.folderSet.findKey({u"From"_s});
            store.tableSet.findKey({u"From"_s, u"T"_s});
            // B moves the table by changing its folder field, then adds a line at the table's new
            // place, To/T.
            store.tableSet.edit();
            store.tableFolderField->setAsString(u"To"_s);
            store.tableSet.post();
            peerLine = addLine(store, u"To"_s, u"T"_s, u"y"_s);
        });
        mergeBintoA();
        StoreState s = a->state();
        QCOMPARE(s.tables.keys(), QStringList{u"To/T"_s});
        // A's own line, made under From/T, must now be found under To/T.
        QCOMPARE(s.lines[line].first(), u"To/T"_s);
        QCOMPARE(s.lines[peerLine].first(), u"To/T"_s);
        QVERIFY(s.orphanLines.isEmpty());

        // When the local side moved it later, it stays, and the peer's lines join it there.
        Device c(*m_dir, u"c"_s);
        // C has never been edited, so its db directory is made here; QFile::copy does not create
        // it.
        QDir().mkpath(c.root() + u"/db"_s);
        clock.advance();
        b->edit([&](RecordStore &store) { peerLine = addLine(store, u"To"_s, u"T"_s, u"z"_s); });
        // Copying B's files gives C the same identities as B, along with B's newest line, z.
        for (const QString &name : QDir(b->root() + u"/db"_s).entryList(QDir::Files))
            QFile::copy(b->root() + u"/db/"_s + name, c.root() + u"/db/"_s + name);
        clock.advance();
        // C moves the table back to From one clock step after B's last edit, so C's move is the
        // newer one.
        c.edit([](RecordStore &store) {
            store.mergeAllChanges();
            store.folderSet.findKey({u"To"_s});
            store.tableSet.findKey({u"To"_s, u"T"_s});
            store.tableSet.edit();
            store.tableFolderField->setAsString(u"From"_s);
            store.tableSet.post();
        });
        // B's line z, not yet merged on C, must join the table at C's place, From/T.
        b->sendTo(c);
        c.merge();
        s = c.state();
        QCOMPARE(s.tables.keys(), QStringList{u"From/T"_s});
        QCOMPARE(s.lines[peerLine].first(), u"From/T"_s);
        QVERIFY(s.orphanLines.isEmpty());
    }

    void failedMergeRestoresTheLocalFiles()
    {
        // A stores its first values in 5 characters; B sends a longer one, which A refuses.
        SyncTest::prepareFailure(*a, *b);
        // A is made current so that appConfig points at its directories; the archive made here is
        // the one the merge is given to restore from if it fails.
        a->use();
        RecordStore store;
        QString name = newExchangeName();
        const QString own = store.createBackup(appConfig.outDir, name, false);
        QCOMPARE(name.size(), 37);
        QVERIFY(name.startsWith(u' ') && name == name.toUpper());
        // Every file in A's db directory is read byte for byte, so the restore can be shown to
        // leave nothing changed.
        QMap<QString, QByteArray> before;
        for (const QString &f : QDir(appConfig.dbDir).entryList(QDir::Files)) {
            QFile file(QDir(appConfig.dbDir).filePath(f));
            QVERIFY(file.open(QIODevice::ReadOnly));
            before.insert(f, file.readAll());
        }
        b->sendTo(*a);
        a->use();
        LocalSnapshot local;
        PeerSnapshot peer;
        try {
            // mergeReceivedStore is called directly with both snapshots and A's own archive, and
            // with a progress callback that ignores every message.
            mergeReceivedStore(store, local, peer, own, [](const QString &) {});
            QFAIL("the merge should fail");
        } catch (const KError &e) {
            QCOMPARE(e.message(), u"Synchronization failed. Database restored."_s);
        }
        QMap<QString, QByteArray> after;
        for (const QString &f : QDir(appConfig.dbDir).entryList(QDir::Files)) {
            QFile file(QDir(appConfig.dbDir).filePath(f));
            QVERIFY(file.open(QIODevice::ReadOnly));
            after.insert(f, file.readAll());
        }
        QCOMPARE(after, before);
        // After the failure both snapshots must be closed, so neither stays open.
        QVERIFY(!local.folderSet.isActive() && !peer.folderSet.isActive());
    }

    // The merge fails and so does the restore (the disk refuses every write): the archive made before the exchange
    // is the only way back, so it is kept among the backups and the message names it.
    void failedRestoreKeepsTheArchive()
    {
        // A missing or unreadable file reads as an empty byte array.
        const auto contents = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        SyncTest::prepareFailure(*a, *b);
        a->use();
        RecordStore store;
        QString name = newExchangeName();
        const QString own = store.createBackup(appConfig.outDir, name, false);
        // The archive's bytes are kept to compare with the copy left among the backups.
        const QByteArray archive = contents(own);
        b->sendTo(*a);
        a->use();
        // From here on, every file the store opens is a FailingFile, so the merge fails and so
        // does writing the restored data.
        store.setDeviceOpener([](const QString &path) { return std::make_unique<FailingFile>(path, 0); });
        LocalSnapshot local;
        PeerSnapshot peer;
        QString message;
        try {
            mergeReceivedStore(store, local, peer, own, [](const QString &) {});
            QFAIL("the merge should fail");
        } catch (const DataNotRestored &e) {
            message = e.message();
        }
        // The archive is gone from its place in outDir; exactly one file ending in before failed
        // sync.zip exists in backupDir, and it holds the same bytes.
        QVERIFY(!QFile::exists(own));
        const QStringList kept = QDir(appConfig.backupDir).entryList({u"* before failed sync.zip"_s}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(contents(appConfig.backupDir + u'/' + kept.first()), archive);
        // completeBaseName drops only the last suffix, .zip, so the message names the backup
        // without its directory and without the extension.
        const QString backupName = QFileInfo(kept.first()).completeBaseName();
        QCOMPARE(message, translated(u"ESyncNotRestored"_s).arg(backupName));
        QVERIFY(!message.contains(appConfig.backupDir));
        // It restores like any backup, which puts the data back as it was sent.
        store.setDeviceOpener(nullptr);
        QVERIFY(store.restoreBackup(appConfig.backupDir + u'/' + kept.first(), appConfig.dbDir));
        QCOMPARE(a->state().folders.keys(), QStringList{u"One"_s});
    }

    // ---- The cases that made devices differ, each with the store's clock set by the test ----

    // 1. A deletion travels through a hub: A deletes a table, A syncs with H, H with C; it never comes back.
    void deletionsTravelThroughAHub()
    {
        TestClock clock;
        Device h(*m_dir, u"h"_s), c(*m_dir, u"c"_s);
        a->edit([](RecordStore &store) {
            addFolder(store, u"F"_s);
            addTable(store, u"F"_s, u"T"_s);
            addLine(store, u"F"_s, u"T"_s, u"x"_s);
        });
        // H and C each first take A's store by a one-way merge, so all three share the table's
        // identity before A deletes it.
        for (Device *d : {&h, &c}) {
            d->edit([](RecordStore &) {});
            a->sendTo(*d);
            d->merge();
        }
        clock.advance();
        a->edit([](RecordStore &store) { deleteTable(store, u"F"_s, u"T"_s); });
        // There are two rounds through the hub: the first carries the deletion from A via H to C,
        // and the second shows that nothing brings the table back.
        for (int round = 0; round < 2; ++round) {
            exchange(*a, h);
            exchange(h, c);
        }
        for (Device *d : {a.get(), &h, &c}) {
            const StoreState s = d->state();
            QVERIFY2(s.tables.isEmpty() && s.lines.isEmpty(), qPrintable(d->root()));
            QCOMPARE(s.deletions.size(), 2); // the table and its line
        }
    }

    // 2. A matched row keeps the newer UpdTime: C's older notes never overwrite A's newer ones.
    void anOlderEditNeverWins()
    {
        TestClock clock;
        Device c(*m_dir, u"c"_s);
        a->edit([](RecordStore &store) { addFolder(store, u"Home"_s, u"first"_s); });
        cloneAtoB();
        // C gets A's store by merging, not by copying as B did.
        c.edit([](RecordStore &) {});
        a->sendTo(c);
        c.merge();
        clock.advance();
        // C's edit of the notes is one clock step older than A's; A must keep its newer notes, and
        // C must take them.
        c.edit([](RecordStore &store) { editFolderNotes(store, u"Home"_s, u"older"_s); });
        clock.advance();
        a->edit([](RecordStore &store) { editFolderNotes(store, u"Home"_s, u"newer"_s); });
        exchange(*a, *b);
        exchange(*a, c);
        // B never exchanges with C directly but still ends with A's notes.
        for (Device *d : {a.get(), b.get(), &c})
            QCOMPARE(d->state().folders, (QMap<QString, QString>{{u"Home"_s, u"newer"_s}}));
    }

    // 3. Titles and Order follow the newer side: a renamed title stays, folders added apart keep their places.
    void titlesAndOrdersSettle()
    {
        TestClock clock;
        a->edit([](RecordStore &store) {
            addFolder(store, u"F"_s);
            addTable(store, u"F"_s, u"T"_s);
        });
        cloneAtoB();
        clock.advance();
        a->edit([](RecordStore &store) {
            // The folder and then the table are positioned before the title edit.
            store.folderSet.findKey({u"F"_s});
            store.tableSet.findKey({u"F"_s, u"T"_s});
            store.mergeAllChanges();
            store.tableSet.edit();
            store.tableTitle1Field->setAsString(u"Renamed"_s);
            store.tableSet.post();
            addFolder(store, u"FromA"_s);
        });
        // B adds its folder with no clock step after A's edits, so FromA and FromB are made apart
        // at the same time.
        b->edit([](RecordStore &store) { addFolder(store, u"FromB"_s); });
        QStringList firstOrder;
        // Three rounds check that the folder order settles at the first exchange and then stays
        // the same on both devices; element 1 of a table's entry is the title compared here.
        for (int round = 0; round < 3; ++round) {
            exchange(*a, *b);
            const StoreState sa = a->state(), sb = b->state();
            QCOMPARE(sa.tables.value(u"F/T"_s).value(1), u"Renamed"_s);
            QCOMPARE(sb.tables, sa.tables);
            const QStringList order = folderNamesInOrder(*a);
            QCOMPARE(folderNamesInOrder(*b), order);
            if (round == 0)
                firstOrder = order;
            QCOMPARE(order, firstOrder);
        }
    }

    // 4. A table deleted on one device while the other added a line to it comes back on both, with that line only,
    //    and stays at later syncs; a line deleted on its own stays deleted.
    void aDeletedTableWithNewLinesComesBack()
    {
        TestClock clock;
        QString old, fresh, alone;
        a->edit([&](RecordStore &store) {
            addFolder(store, u"F"_s);
            addTable(store, u"F"_s, u"T"_s);
            old = addLine(store, u"F"_s, u"T"_s, u"old"_s);
            alone = addLine(store, u"F"_s, u"T"_s, u"alone"_s);
        });
        cloneAtoB();
        clock.advance();
        // A deletes F/T while B, at the same clock time, adds fresh to it and deletes alone on its
        // own.
        a->edit([](RecordStore &store) { deleteTable(store, u"F"_s, u"T"_s); });
        b->edit([&](RecordStore &store) {
            fresh = addLine(store, u"F"_s, u"T"_s, u"fresh"_s);
            // Lines are keyed here by folder, table and Order; old is at 1 and alone at 2, which
            // the QCOMPARE confirms before the delete.
            store.lineSet.findKey({u"F"_s, u"T"_s, 2});
            QCOMPARE(store.lineUidField->asString(), alone);
            store.lineSet.deleteRecord();
        });
        // Over two rounds, the table returns with fresh only, and old and alone stay logged as
        // deleted on both devices.
        for (int round = 0; round < 2; ++round) {
            exchange(*a, *b);
            for (Device *d : {a.get(), b.get()}) {
                const StoreState s = d->state();
                QCOMPARE(s.tables.keys(), QStringList{u"F/T"_s});
                QCOMPARE(s.lines.keys(), QStringList{fresh});
                QVERIFY(s.deletions.contains(old) && s.deletions.contains(alone));
                QCOMPARE(s.deletions.size(), 2);
            }
        }
    }

    // 5. Identities are matched before names: two folders "Home" made apart end with the UID that sorts first on
    //    both and stay so; "Todo" deleted and made again is not taken for the deleted one.
    void identitiesBeforeNames()
    {
        TestClock clock;
        a->edit([](RecordStore &store) {
            addFolder(store, u"Home"_s);
            addTable(store, u"Home"_s, u"Todo"_s);
        });
        b->edit([](RecordStore &store) { addFolder(store, u"home"_s); });
        const QString uidA = uidsByName(*a, false).value(u"Home"_s);
        const QString uidB = uidsByName(*b, false).value(u"home"_s);
        // QString's operator< orders the two UIDs, and the smaller one is expected on both devices
        // after the merge.
        const QString first = std::min(uidA, uidB);
        for (int round = 0; round < 2; ++round) {
            exchange(*a, *b);
            QCOMPARE(uidsByName(*a, false).values(), QStringList{first});
            QCOMPARE(uidsByName(*b, false).values(), QStringList{first});
        }
        const QString oldTodo = uidsByName(*b, true).value(u"Todo"_s);
        clock.advance();
        a->edit([](RecordStore &store) {
            deleteTable(store, u"Home"_s, u"Todo"_s);
            addTable(store, u"Home"_s, u"Todo"_s);
        });
        const QString newTodo = uidsByName(*a, true).value(u"Todo"_s);
        QVERIFY(newTodo != oldTodo);
        exchange(*a, *b);
        // Only the new UID remains on both devices, and the old table is not revived by matching
        // the new one's name.
        QCOMPARE(uidsByName(*a, true), (QMap<QString, QString>{{u"Todo"_s, newTodo}}));
        QCOMPARE(uidsByName(*b, true), (QMap<QString, QString>{{u"Todo"_s, newTodo}}));
    }

    // 6. A rename onto a name the other device holds never fails and ends the same on both: the identity that
    //    sorts first keeps the name, the other gets " (2)".
    void renameCollisionsSettleAlike()
    {
        TestClock clock;
        a->edit([](RecordStore &store) { addFolder(store, u"One"_s); });
        cloneAtoB();
        clock.advance();
        a->edit([](RecordStore &store) { renameFolder(store, u"One"_s, u"Two"_s); });
        b->edit([](RecordStore &store) { addFolder(store, u"two"_s); });
        // A's renamed folder and B's new folder have different UIDs and names that differ only in
        // letter case.
        const QString renamed = uidsByName(*a, false).value(u"Two"_s);
        const QString made = uidsByName(*b, false).value(u"two"_s);
        exchange(*a, *b);
        // B's copy of One also takes A's newer rename, so both devices end with both folders; the
        // UID that sorts first keeps its spelling and the other gets " (2)" after its own
        // spelling, so if made sorts first the result is two and Two (2).
        const QMap<QString, QString> expected = renamed < made
                                                    ? QMap<QString, QString>{{u"Two"_s, renamed}, {u"two (2)"_s, made}}
                                                    : QMap<QString, QString>{{u"two"_s, made}, {u"Two (2)"_s, renamed}};
        QCOMPARE(uidsByName(*a, false), expected);
        QCOMPARE(uidsByName(*b, false), expected);
        // A second exchange must leave names and UIDs as they are.
        exchange(*a, *b);
        QCOMPARE(uidsByName(*a, false), expected);
    }

    // 7. Equal times with different content: one tie-break, the same on both devices.
    void equalTimesTieBreakAlike()
    {
        TestClock clock;
        a->edit([](RecordStore &store) { addFolder(store, u"Home"_s, u"start"_s); });
        cloneAtoB();
        clock.advance();
        // Both edits come after the same clock step, so the two folders carry the same time with
        // different notes.
        a->edit([](RecordStore &store) { editFolderNotes(store, u"Home"_s, u"zebra"_s); });
        b->edit([](RecordStore &store) { editFolderNotes(store, u"Home"_s, u"apple"_s); });
        exchange(*a, *b);
        // The expected notes show the side picked for these two values, the same on A and B.
        QCOMPARE(a->state().folders, (QMap<QString, QString>{{u"Home"_s, u"apple"_s}}));
        QCOMPARE(b->state().folders, a->state().folders);
    }

    // 8. A local line without an identity gets one when the store opens and is not appended again at every merge;
    //    a peer's line without one is refused naming the peer's file.
    void rowsWithoutIdentity()
    {
        a->edit([](RecordStore &store) {
            addFolder(store, u"F"_s);
            addTable(store, u"F"_s, u"T"_s);
        });
        cloneAtoB();
        // The line is written straight into A's file after B got its copy, so B never has it.
        addLineWithoutUid(*a, u"F"_s, u"T"_s);
        // Opening the store gives the line an identity, as it does before every exchange.
        a->edit([](RecordStore &) {});
        // firstKey is the UID of A's only line, which is now non-empty.
        QVERIFY(!a->state().lines.firstKey().isEmpty());
        for (int round = 0; round < 2; ++round)
            exchange(*a, *b);
        // After two rounds A still has exactly one line, so the merge did not append it again, and
        // B holds the same lines.
        QCOMPARE(a->state().lines.size(), 1);
        QCOMPARE(b->state().lines, a->state().lines);

        // B's store is not opened after this, so the line B sends still has no UID.
        addLineWithoutUid(*b, u"F"_s, u"T"_s);
        b->sendTo(*a);
        try {
            a->merge();
            QFAIL("a peer line without an identity must be refused");
        } catch (const KError &e) {
            QVERIFY2(e.message().startsWith(translated(u"EPeerNoUID"_s)), qPrintable(e.message()));
            // The message ends with the path of the peer's lines file as received, without its
            // suffix.
            QVERIFY2(e.message().endsWith(u"/datain/db/Values"_s), qPrintable(e.message()));
        }
        // The refused merge leaves A with its one line.
        QCOMPARE(a->state().lines.size(), 1);
    }

    // 8. A peer value longer than this device's field is refused, not cut.
    void tooLongPeerValuesAreRefused()
    {
        SyncTest::prepareFailure(*a, *b);
        b->sendTo(*a);
        // The merge throws and A ends with no lines, so nothing of the too-long value was stored
        // in cut form.
        QVERIFY_THROWS_EXCEPTION(KError, a->merge());
        QVERIFY(a->state().lines.isEmpty());
    }

    // 9. The report counts what the merge changed here.
    void theReportCountsTheChanges()
    {
        TestClock clock;
        a->edit([](RecordStore &store) {
            addFolder(store, u"F"_s, u"a"_s);
            addTable(store, u"F"_s, u"T"_s);
            for (const QString &v : {u"1"_s, u"2"_s, u"3"_s})
                addLine(store, u"F"_s, u"T"_s, v);
        });
        cloneAtoB();
        clock.advance();
        // A's new folder exists only here and is not counted in the report.
        a->edit([](RecordStore &store) { addFolder(store, u"Mine"_s, u"newer here"_s); });
        b->edit([](RecordStore &store) {
            // B, at the same clock time, changes F's notes, adds G with table U and one line, and
            // deletes the first line of F/T.
            editFolderNotes(store, u"F"_s, u"b"_s);
            addFolder(store, u"G"_s);
            addTable(store, u"G"_s, u"U"_s);
            addLine(store, u"G"_s, u"U"_s, u"new"_s);
            store.folderSet.findKey({u"F"_s});
            store.tableSet.findKey({u"F"_s, u"T"_s});
            store.lineSet.first();
            store.lineSet.deleteRecord();
        });
        clock.advance();
        a->edit([](RecordStore &store) {
            store.folderSet.findKey({u"F"_s});
            store.tableSet.findKey({u"F"_s, u"T"_s});
            // One clock step later, A changes its last line, which B left as it was.
            store.lineSet.last();
            store.lineSet.edit();
            store.lineValue1Field->setAsString(u"newer"_s);
            store.lineSet.post();
        });
        b->sendTo(*a);
        MergeReport report;
        a->merge({}, &report);
        // Traced: G is added and F's notes are changed; G/U is added; B's new line is added and
        // the first line is deleted; A's newer last line is kept and counted once.
        QCOMPARE(report.text(),
                 (QStringList{u"folders: 1 added, 1 changed, 0 deleted"_s, u"tables: 1 added, 0 changed, 0 deleted"_s,
                              u"lines: 1 added, 0 changed, 1 deleted"_s, u"newer kept: 1"_s}));
    }

    // 11. A merge that would delete more than half of this device's lines (and at least 20) writes nothing and
    //     says how many; forced, it goes ahead.
    void mostLinesDeletedNeedsForce()
    {
        // There are 40 lines, of which B deletes 30; 30 is more than half of 40 and at least 20,
        // so the merge is refused.
        a->edit([](RecordStore &store) {
            addFolder(store, u"F"_s);
            addTable(store, u"F"_s, u"T"_s);
            for (int i = 0; i < 40; ++i)
                addLine(store, u"F"_s, u"T"_s, QString::number(i));
        });
        cloneAtoB();
        b->edit([](RecordStore &store) {
            store.folderSet.findKey({u"F"_s});
            store.tableSet.findKey({u"F"_s, u"T"_s});
            // Each first() finds the line that now comes first, so 30 deletes remove the first 30
            // lines.
            for (int i = 0; i < 30; ++i) {
                store.lineSet.first();
                store.lineSet.deleteRecord();
            }
        });
        b->sendTo(*a);
        // A's db files are read before the refused merge to show that it writes nothing.
        const QMap<QString, QByteArray> before = SyncTest::filesBelow(a->root() + u"/db"_s);
        try {
            a->merge();
            QFAIL("the merge must be refused");
        } catch (const MergeRefused &e) {
            QCOMPARE(e.message(), u"refused: would delete 30 of 40 lines"_s);
        }
        QCOMPARE(SyncTest::filesBelow(a->root() + u"/db"_s), before);
        MergeOptions force;
        force.force = true;
        // With force set, the same merge goes ahead and leaves 40 - 30 = 10 lines.
        a->merge(force);
        QCOMPARE(a->state().lines.size(), 10);
    }
};

// QTEST_GUILESS_MAIN builds the main function without a GUI application; the moc include is needed
// because a Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestMerge)
#include "test_merge.moc"
