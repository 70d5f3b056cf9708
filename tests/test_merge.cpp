// The merge of a peer's store, as scenarios on two devices built through the record store's own rules.
#include "env/KError.h"
#include "failing_file.h"
#include "store/StoreSchema.h"
#include "sync/MergeExchange.h"
#include "test_synch_support.h"

#include <QTest>

namespace {

void addFolder(TDM &dm, const QString &name, const QString &notes = {})
{
    dm.TFol.append();
    dm.TFolFolderID->setAsString(name);
    dm.TFolNotes->setAsString(notes);
    dm.TFol.post();
}

void addTable(TDM &dm, const QString &folder, const QString &table)
{
    if (!dm.TFol.findKey({folder}))
        qFatal("no folder");
    dm.TTbl.append();
    dm.TTblTableID->setAsString(table);
    dm.TTbl.post();
}

QString addLine(TDM &dm, const QString &folder, const QString &table, const QString &value)
{
    if (!dm.TFol.findKey({folder}) || !dm.TTbl.findKey({folder, table}))
        qFatal("no table");
    dm.TVal.append();
    dm.TValValue1->setAsString(value);
    dm.TVal.post();
    return dm.TValUID->asString();
}

void renameFolder(TDM &dm, const QString &from, const QString &to)
{
    if (!dm.TFol.findKey({from}))
        qFatal("no folder");
    dm.MergeAllChanges();
    dm.TFol.edit();
    dm.TFolFolderID->setAsString(to);
    dm.TFol.post();
}

// Sets a folder's time through a second cursor, so that no rule stamps it again.
void setFolderTime(TDM &dm, const QString &folder, const QDateTime &time)
{
    RecordSet raw;
    raw.cloneCursor(dm.TFol);
    raw.setIndexName(u"FolderID"_s);
    if (!raw.findKey({folder}))
        qFatal("no folder %s in %s", qPrintable(folder), qPrintable(Cfg.DBDir));
    raw.edit();
    raw.fieldByName(u"UpdTime"_s)->setAsDateTime(time);
    raw.post();
}

void editFolderNotes(TDM &dm, const QString &folder, const QString &notes)
{
    if (!dm.TFol.findKey({folder}))
        qFatal("no folder");
    dm.MergeAllChanges();
    dm.TFol.edit();
    dm.TFolNotes->setAsString(notes);
    dm.TFol.post();
}

void deleteTable(TDM &dm, const QString &folder, const QString &table)
{
    if (!dm.TFol.findKey({folder}) || !dm.TTbl.findKey({folder, table}))
        qFatal("no table");
    dm.MergeAllChanges();
    dm.TTbl.deleteRecord();
}

// Rewrites a device's lines file with one more line that has no identity.
void addLineWithoutUid(Device &device, const QString &folder, const QString &table)
{
    device.use();
    const QString path = Cfg.DBDir + u"/Values.ccds"_s;
    RecordSet lines;
    LoadEncipheredTable(lines, path, Cfg.NK1);
    lines.append();
    lines.fieldByName(u"FolderID"_s)->setAsString(folder);
    lines.fieldByName(u"TableID"_s)->setAsString(table);
    lines.fieldByName(u"Value1"_s)->setAsString(u"no identity"_s);
    lines.post();
    lines.mergeChangeLog();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(EncipheredTableBytes(lines, Cfg.NK1)) < 0)
        qFatal("cannot write %s", qPrintable(path));
}

// The UIDs of a device's folders (or of its tables), by name.
QMap<QString, QString> uidsByName(Device &device, bool tables)
{
    device.use();
    TDM dm;
    dm.OpenDB();
    RecordSet rows;
    rows.cloneCursor(tables ? dm.TTbl : dm.TFol);
    QMap<QString, QString> uids;
    for (rows.first(); !rows.eof(); rows.next())
        uids.insert(rows.fieldByName(tables ? u"TableID"_s : u"FolderID"_s)->asString(),
                    rows.fieldByName(u"UID"_s)->asString());
    rows.close();
    dm.CloseDB();
    return uids;
}

QList<int> oneTo(int n)
{
    QList<int> l;
    for (int i = 1; i <= n; ++i)
        l << i;
    return l;
}

} // namespace

class TestMerge : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Device> a, b;

    // B starts as a copy of A.
    void cloneAtoB()
    {
        QDir(b->root() + u"/db"_s).removeRecursively();
        QDir().mkpath(b->root() + u"/db"_s);
        for (const QString &name : QDir(a->root() + u"/db"_s).entryList(QDir::Files))
            QFile::copy(a->root() + u"/db/"_s + name, b->root() + u"/db/"_s + name);
    }

    // Both send, then both merge, as in an exchange.
    static void exchange(Device &x, Device &y)
    {
        x.sendTo(y);
        y.sendTo(x);
        x.merge();
        y.merge();
    }

    static QStringList folderNamesInOrder(Device &d)
    {
        d.use();
        TDM dm;
        dm.OpenDB();
        QStringList names;
        RecordSet byOrder;
        byOrder.cloneCursor(dm.TFol);
        byOrder.setIndexName(u"Order"_s);
        for (byOrder.first(); !byOrder.eof(); byOrder.next())
            names << byOrder.fieldByName(u"FolderID"_s)->asString();
        byOrder.close();
        dm.CloseDB();
        return names;
    }

    // A merges B's store as B sent it.
    void mergeBintoA()
    {
        b->sendTo(*a);
        QCOMPARE(a->merge(), (QStringList{u"Synchronizing..."_s, u"Synchronization done"_s}));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(LoadLanguageFile(QStringLiteral(KESTRIN_RESOURCES_DIR "/language-en.ini"))); }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        a = std::make_unique<Device>(*m_dir, u"a"_s);
        b = std::make_unique<Device>(*m_dir, u"b"_s);
        a->edit([](TDM &) {});
        b->edit([](TDM &) {});
    }

    void sameFolderCreatedOnBothSides()
    {
        TestClock clock;
        QString lineA, lineB;
        a->edit([&](TDM &dm) {
            addFolder(dm, u"Work"_s, u"notes of a"_s);
            addTable(dm, u"Work"_s, u"Cars"_s);
            lineA = addLine(dm, u"Work"_s, u"Cars"_s, u"from a"_s);
        });
        clock.advance();
        b->edit([&](TDM &dm) {
            addFolder(dm, u"WORK"_s, u"notes of b"_s);
            addTable(dm, u"WORK"_s, u"cars"_s);
            lineB = addLine(dm, u"WORK"_s, u"cars"_s, u"from b"_s);
        });
        mergeBintoA(); // B is newer: A's folder takes all of B's fields
        const StoreState s = a->state();
        QCOMPARE(s.folders, (QMap<QString, QString>{{u"WORK"_s, u"notes of b"_s}}));
        QCOMPARE(s.tables.keys(), QStringList{u"WORK/cars"_s});
        QCOMPARE(s.lines.size(), 2);
        QVERIFY(s.lines.contains(lineA) && s.lines.contains(lineB));
        QCOMPARE(s.lines[lineA].first(), u"WORK/cars"_s);
        QVERIFY(s.orphanLines.isEmpty());

        // The other way round: A is older, so it keeps its name and notes.
        Device c(*m_dir, u"c"_s);
        clock.advance();
        c.edit([&](TDM &dm) { addFolder(dm, u"Work"_s, u"old"_s); });
        clock.advance();
        b->edit([](TDM &) {});
        b->sendTo(c);
        c.merge();
        QCOMPARE(c.state().folders, (QMap<QString, QString>{{u"Work"_s, u"old"_s}}));
    }

    void equalTimesKeepLocalNameAndNotes()
    {
        a->edit([](TDM &dm) { addFolder(dm, u"Home"_s, u"a"_s); });
        cloneAtoB();
        const QDateTime same = QDateTime::currentDateTime().addSecs(-60);
        a->edit([&](TDM &dm) { setFolderTime(dm, u"Home"_s, same); });
        b->edit([&](TDM &dm) {
            renameFolder(dm, u"Home"_s, u"House"_s);
            dm.TFol.edit();
            dm.TFolNotes->setAsString(u"b"_s);
            dm.TFolOrder->setAsInteger(5);
            dm.TFol.post();
            setFolderTime(dm, u"House"_s, same);
        });
        mergeBintoA();
        QCOMPARE(a->state().folders, (QMap<QString, QString>{{u"Home"_s, u"a"_s}}));
    }

    void renamesFollowTheNewerSide_data()
    {
        QTest::addColumn<QString>("newName");
        QTest::addColumn<bool>("peerNewer");
        QTest::addColumn<QString>("expected");
        QTest::addRow("peer renamed later") << u"House"_s << true << u"House"_s;
        QTest::addRow("local edited later") << u"House"_s << false << u"Home"_s;
        QTest::addRow("letter case, peer later") << u"HOME"_s << true << u"HOME"_s;
    }

    void renamesFollowTheNewerSide()
    {
        TestClock clock;
        QFETCH(QString, newName);
        QFETCH(bool, peerNewer);
        QFETCH(QString, expected);
        a->edit([](TDM &dm) {
            addFolder(dm, u"Home"_s);
            addTable(dm, u"Home"_s, u"Bills"_s);
            addLine(dm, u"Home"_s, u"Bills"_s, u"rent"_s);
        });
        cloneAtoB();
        clock.advance();
        if (!peerNewer) {
            b->edit([&](TDM &dm) { renameFolder(dm, u"Home"_s, newName); });
            clock.advance();
            a->edit([](TDM &dm) {
                renameFolder(dm, u"Home"_s, u"Home"_s + u"x"_s);
                renameFolder(dm, u"Homex"_s, u"Home"_s);
            });
        } else {
            b->edit([&](TDM &dm) { renameFolder(dm, u"Home"_s, newName); });
        }
        mergeBintoA();
        const StoreState s = a->state();
        QCOMPARE(s.folders.keys(), QStringList{expected});
        QCOMPARE(s.tables.keys(), QStringList{expected + u"/Bills"_s});
        QCOMPARE(s.lines.first().first(), expected + u"/Bills"_s);
        QVERIFY(s.orphanLines.isEmpty());
    }

    void lineDeletedHereAndChangedThere()
    {
        TestClock clock;
        QString uid;
        a->edit([&](TDM &dm) {
            addFolder(dm, u"F"_s);
            addTable(dm, u"F"_s, u"T"_s);
            uid = addLine(dm, u"F"_s, u"T"_s, u"v"_s);
        });
        cloneAtoB();
        clock.advance();
        a->edit([&](TDM &dm) {
            dm.TFol.findKey({u"F"_s});
            dm.TTbl.findKey({u"F"_s, u"T"_s});
            dm.TVal.first();
            dm.TVal.deleteRecord();
        });
        clock.advance();
        b->edit([&](TDM &dm) {
            dm.TFol.findKey({u"F"_s});
            dm.TTbl.findKey({u"F"_s, u"T"_s});
            dm.TVal.first();
            dm.TVal.edit();
            dm.TValValue1->setAsString(u"changed"_s);
            dm.TVal.post();
        });
        mergeBintoA();
        QVERIFY(!a->state().lines.contains(uid));
        // And on B, A's deletion log removes it.
        a->edit([](TDM &) {});
        clock.advance();
        a->sendTo(*b);
        b->merge();
        QVERIFY(!b->state().lines.contains(uid));
    }

    void deletionsOnThePeer()
    {
        QString kept, other, newLine;
        a->edit([&](TDM &dm) {
            addFolder(dm, u"F"_s);
            addTable(dm, u"F"_s, u"T"_s);
            addLine(dm, u"F"_s, u"T"_s, u"gone"_s);
            addFolder(dm, u"G"_s);
            addTable(dm, u"G"_s, u"U"_s);
            kept = addLine(dm, u"G"_s, u"U"_s, u"logged as deleted"_s);
            addTable(dm, u"G"_s, u"Keep"_s);
            other = addLine(dm, u"G"_s, u"Keep"_s, u"other"_s);
            addFolder(dm, u"H"_s);
            addTable(dm, u"H"_s, u"V"_s);
        });
        cloneAtoB();
        // B deletes folder F (with its table and line), table U of G, and folder H.
        b->edit([&](TDM &dm) {
            dm.MergeAllChanges();
            dm.TFol.findKey({u"F"_s});
            dm.TFol.deleteRecord();
            dm.TFol.findKey({u"G"_s});
            dm.TTbl.findKey({u"G"_s, u"U"_s});
            dm.TTbl.deleteRecord();
            dm.TFol.findKey({u"H"_s});
            dm.TFol.deleteRecord();
            // An entry of a kind the merge does not know changes nothing.
            dm.TDel.append();
            dm.TDelUID->setAsGuid(QUuid::fromString(other));
            dm.TDelRowType->setAsString(u"row"_s);
            dm.TDel.post();
        });
        // Meanwhile A adds a line to G/U and a table to H: they keep both (the empty table H/V goes).
        a->edit([&](TDM &dm) {
            newLine = addLine(dm, u"G"_s, u"U"_s, u"new"_s);
            addTable(dm, u"H"_s, u"W"_s);
        });
        mergeBintoA();
        const StoreState s = a->state();
        QCOMPARE(s.folders.keys(), (QStringList{u"G"_s, u"H"_s}));
        QCOMPARE(s.tables.keys(), (QStringList{u"G/Keep"_s, u"G/U"_s, u"H/W"_s}));
        QVERIFY(s.lines.contains(newLine));
        QVERIFY(s.lines.contains(other));
        QVERIFY(!s.lines.contains(kept));
        QCOMPARE(s.lines.size(), 2);
    }

    void peerFolderDeletedHereIsNotAddedBack()
    {
        a->edit([](TDM &dm) {
            addFolder(dm, u"Old"_s);
            addTable(dm, u"Old"_s, u"T"_s);
        });
        cloneAtoB();
        a->edit([](TDM &dm) {
            dm.MergeAllChanges();
            dm.TFol.findKey({u"Old"_s});
            dm.TFol.deleteRecord();
        });
        mergeBintoA();
        const StoreState s = a->state();
        QVERIFY(s.folders.isEmpty());
        QVERIFY(s.tables.isEmpty());
    }

    void ordersAreGaplessAfterwards()
    {
        a->edit([](TDM &dm) {
            for (const QString &f : {u"A"_s, u"B"_s, u"C"_s})
                addFolder(dm, f);
            for (int i = 0; i < 4; ++i)
                addLine(dm, u"A"_s, (addTable(dm, u"A"_s, u"T%1"_s.arg(i)), u"T%1"_s.arg(i)), u"x"_s);
        });
        cloneAtoB();
        b->edit([](TDM &dm) {
            dm.MergeAllChanges();
            dm.TFol.findKey({u"B"_s});
            dm.TFol.deleteRecord();
            dm.TFol.findKey({u"A"_s});
            dm.TTbl.findKey({u"A"_s, u"T1"_s});
            dm.TTbl.deleteRecord();
            addLine(dm, u"A"_s, u"T2"_s, u"y"_s);
            addLine(dm, u"A"_s, u"T2"_s, u"z"_s);
        });
        mergeBintoA();
        const StoreState s = a->state();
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
        a->edit([&](TDM &dm) {
            addFolder(dm, u"From"_s);
            addFolder(dm, u"To"_s);
            addTable(dm, u"From"_s, u"T"_s);
            line = addLine(dm, u"From"_s, u"T"_s, u"x"_s);
        });
        cloneAtoB();
        clock.advance();
        QString peerLine;
        b->edit([&](TDM &dm) {
            dm.MergeAllChanges();
            dm.TFol.findKey({u"From"_s});
            dm.TTbl.findKey({u"From"_s, u"T"_s});
            dm.TTbl.edit();
            dm.TTblFolderID->setAsString(u"To"_s);
            dm.TTbl.post();
            peerLine = addLine(dm, u"To"_s, u"T"_s, u"y"_s);
        });
        mergeBintoA();
        StoreState s = a->state();
        QCOMPARE(s.tables.keys(), QStringList{u"To/T"_s});
        QCOMPARE(s.lines[line].first(), u"To/T"_s);
        QCOMPARE(s.lines[peerLine].first(), u"To/T"_s);
        QVERIFY(s.orphanLines.isEmpty());

        // When the local side moved it later, it stays, and the peer's lines join it there.
        Device c(*m_dir, u"c"_s);
        QDir().mkpath(c.root() + u"/db"_s);
        clock.advance();
        b->edit([&](TDM &dm) { peerLine = addLine(dm, u"To"_s, u"T"_s, u"z"_s); });
        for (const QString &name : QDir(b->root() + u"/db"_s).entryList(QDir::Files))
            QFile::copy(b->root() + u"/db/"_s + name, c.root() + u"/db/"_s + name);
        clock.advance();
        c.edit([](TDM &dm) {
            dm.MergeAllChanges();
            dm.TFol.findKey({u"To"_s});
            dm.TTbl.findKey({u"To"_s, u"T"_s});
            dm.TTbl.edit();
            dm.TTblFolderID->setAsString(u"From"_s);
            dm.TTbl.post();
        });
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
        SynchTest::prepareFailure(*a, *b);
        a->use();
        TDM store;
        QString name = NewExchangeName();
        const QString own = store.CreateBackup(Cfg.OutDir, name, false);
        QCOMPARE(name.size(), 37);
        QVERIFY(name.startsWith(u' ') && name == name.toUpper());
        QMap<QString, QByteArray> before;
        for (const QString &f : QDir(Cfg.DBDir).entryList(QDir::Files)) {
            QFile file(QDir(Cfg.DBDir).filePath(f));
            QVERIFY(file.open(QIODevice::ReadOnly));
            before.insert(f, file.readAll());
        }
        b->sendTo(*a);
        a->use();
        TdmL local;
        TdmR peer;
        try {
            MergeReceivedStore(store, local, peer, own, [](const QString &) {});
            QFAIL("the merge should fail");
        } catch (const KError &e) {
            QCOMPARE(e.message(), u"Synchronization failed. Database restored."_s);
        }
        QMap<QString, QByteArray> after;
        for (const QString &f : QDir(Cfg.DBDir).entryList(QDir::Files)) {
            QFile file(QDir(Cfg.DBDir).filePath(f));
            QVERIFY(file.open(QIODevice::ReadOnly));
            after.insert(f, file.readAll());
        }
        QCOMPARE(after, before);
        QVERIFY(!local.TFol.isActive() && !peer.TFol.isActive());
    }

    // The merge fails and so does the restore (the disk refuses every write): the archive made before the exchange
    // is the only way back, so it is kept among the backups and the message names it.
    void failedRestoreKeepsTheArchive()
    {
        const auto contents = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        SynchTest::prepareFailure(*a, *b);
        a->use();
        TDM store;
        QString name = NewExchangeName();
        const QString own = store.CreateBackup(Cfg.OutDir, name, false);
        const QByteArray archive = contents(own);
        b->sendTo(*a);
        a->use();
        store.setDeviceOpener([](const QString &path) { return std::make_unique<FailingFile>(path, 0); });
        TdmL local;
        TdmR peer;
        QString message;
        try {
            MergeReceivedStore(store, local, peer, own, [](const QString &) {});
            QFAIL("the merge should fail");
        } catch (const DataNotRestored &e) {
            message = e.message();
        }
        QVERIFY(!QFile::exists(own));
        const QStringList kept = QDir(Cfg.BKDir).entryList({u"* before failed sync.zip"_s}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(contents(Cfg.BKDir + u'/' + kept.first()), archive);
        const QString backupName = QFileInfo(kept.first()).completeBaseName();
        QCOMPARE(message, Translate(u"ESyncNotRestored"_s).arg(backupName));
        QVERIFY(!message.contains(Cfg.BKDir));
        // It restores like any backup, which puts the data back as it was sent.
        store.setDeviceOpener(nullptr);
        QVERIFY(store.RestoreBackup(Cfg.BKDir + u'/' + kept.first(), Cfg.DBDir));
        QCOMPARE(a->state().folders.keys(), QStringList{u"One"_s});
    }

    // ---- The cases that made devices differ, each with the store's clock set by the test ----

    // 1. A deletion travels through a hub: A deletes a table, A syncs with H, H with C; it never comes back.
    void deletionsTravelThroughAHub()
    {
        TestClock clock;
        Device h(*m_dir, u"h"_s), c(*m_dir, u"c"_s);
        a->edit([](TDM &dm) {
            addFolder(dm, u"F"_s);
            addTable(dm, u"F"_s, u"T"_s);
            addLine(dm, u"F"_s, u"T"_s, u"x"_s);
        });
        for (Device *d : {&h, &c}) {
            d->edit([](TDM &) {});
            a->sendTo(*d);
            d->merge();
        }
        clock.advance();
        a->edit([](TDM &dm) { deleteTable(dm, u"F"_s, u"T"_s); });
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
        a->edit([](TDM &dm) { addFolder(dm, u"Home"_s, u"first"_s); });
        cloneAtoB();
        c.edit([](TDM &) {});
        a->sendTo(c);
        c.merge();
        clock.advance();
        c.edit([](TDM &dm) { editFolderNotes(dm, u"Home"_s, u"older"_s); });
        clock.advance();
        a->edit([](TDM &dm) { editFolderNotes(dm, u"Home"_s, u"newer"_s); });
        exchange(*a, *b);
        exchange(*a, c);
        for (Device *d : {a.get(), b.get(), &c})
            QCOMPARE(d->state().folders, (QMap<QString, QString>{{u"Home"_s, u"newer"_s}}));
    }

    // 3. Titles and Order follow the newer side: a renamed title stays, folders added apart keep their places.
    void titlesAndOrdersSettle()
    {
        TestClock clock;
        a->edit([](TDM &dm) {
            addFolder(dm, u"F"_s);
            addTable(dm, u"F"_s, u"T"_s);
        });
        cloneAtoB();
        clock.advance();
        a->edit([](TDM &dm) {
            dm.TFol.findKey({u"F"_s});
            dm.TTbl.findKey({u"F"_s, u"T"_s});
            dm.MergeAllChanges();
            dm.TTbl.edit();
            dm.TTblCol1Title->setAsString(u"Renamed"_s);
            dm.TTbl.post();
            addFolder(dm, u"FromA"_s);
        });
        b->edit([](TDM &dm) { addFolder(dm, u"FromB"_s); });
        QStringList firstOrder;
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
        a->edit([&](TDM &dm) {
            addFolder(dm, u"F"_s);
            addTable(dm, u"F"_s, u"T"_s);
            old = addLine(dm, u"F"_s, u"T"_s, u"old"_s);
            alone = addLine(dm, u"F"_s, u"T"_s, u"alone"_s);
        });
        cloneAtoB();
        clock.advance();
        a->edit([](TDM &dm) { deleteTable(dm, u"F"_s, u"T"_s); });
        b->edit([&](TDM &dm) {
            fresh = addLine(dm, u"F"_s, u"T"_s, u"fresh"_s);
            dm.TVal.findKey({u"F"_s, u"T"_s, 2});
            QCOMPARE(dm.TValUID->asString(), alone);
            dm.TVal.deleteRecord();
        });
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
        a->edit([](TDM &dm) {
            addFolder(dm, u"Home"_s);
            addTable(dm, u"Home"_s, u"Todo"_s);
        });
        b->edit([](TDM &dm) { addFolder(dm, u"home"_s); });
        const QString uidA = uidsByName(*a, false).value(u"Home"_s);
        const QString uidB = uidsByName(*b, false).value(u"home"_s);
        const QString first = std::min(uidA, uidB);
        for (int round = 0; round < 2; ++round) {
            exchange(*a, *b);
            QCOMPARE(uidsByName(*a, false).values(), QStringList{first});
            QCOMPARE(uidsByName(*b, false).values(), QStringList{first});
        }
        const QString oldTodo = uidsByName(*b, true).value(u"Todo"_s);
        clock.advance();
        a->edit([](TDM &dm) {
            deleteTable(dm, u"Home"_s, u"Todo"_s);
            addTable(dm, u"Home"_s, u"Todo"_s);
        });
        const QString newTodo = uidsByName(*a, true).value(u"Todo"_s);
        QVERIFY(newTodo != oldTodo);
        exchange(*a, *b);
        QCOMPARE(uidsByName(*a, true), (QMap<QString, QString>{{u"Todo"_s, newTodo}}));
        QCOMPARE(uidsByName(*b, true), (QMap<QString, QString>{{u"Todo"_s, newTodo}}));
    }

    // 6. A rename onto a name the other device holds never fails and ends the same on both: the identity that
    //    sorts first keeps the name, the other gets " (2)".
    void renameCollisionsSettleAlike()
    {
        TestClock clock;
        a->edit([](TDM &dm) { addFolder(dm, u"One"_s); });
        cloneAtoB();
        clock.advance();
        a->edit([](TDM &dm) { renameFolder(dm, u"One"_s, u"Two"_s); });
        b->edit([](TDM &dm) { addFolder(dm, u"two"_s); });
        const QString renamed = uidsByName(*a, false).value(u"Two"_s);
        const QString made = uidsByName(*b, false).value(u"two"_s);
        exchange(*a, *b);
        const QMap<QString, QString> expected = renamed < made
                                                    ? QMap<QString, QString>{{u"Two"_s, renamed}, {u"two (2)"_s, made}}
                                                    : QMap<QString, QString>{{u"two"_s, made}, {u"Two (2)"_s, renamed}};
        QCOMPARE(uidsByName(*a, false), expected);
        QCOMPARE(uidsByName(*b, false), expected);
        exchange(*a, *b);
        QCOMPARE(uidsByName(*a, false), expected);
    }

    // 7. Equal times with different content: one tie-break, the same on both devices.
    void equalTimesTieBreakAlike()
    {
        TestClock clock;
        a->edit([](TDM &dm) { addFolder(dm, u"Home"_s, u"start"_s); });
        cloneAtoB();
        clock.advance();
        a->edit([](TDM &dm) { editFolderNotes(dm, u"Home"_s, u"zebra"_s); });
        b->edit([](TDM &dm) { editFolderNotes(dm, u"Home"_s, u"apple"_s); });
        exchange(*a, *b);
        QCOMPARE(a->state().folders, (QMap<QString, QString>{{u"Home"_s, u"apple"_s}}));
        QCOMPARE(b->state().folders, a->state().folders);
    }

    // 8. A local line without an identity gets one when the store opens and is not appended again at every merge;
    //    a peer's line without one is refused naming the peer's file.
    void rowsWithoutIdentity()
    {
        a->edit([](TDM &dm) {
            addFolder(dm, u"F"_s);
            addTable(dm, u"F"_s, u"T"_s);
        });
        cloneAtoB();
        addLineWithoutUid(*a, u"F"_s, u"T"_s);
        // Opening the store gives the line an identity, as it does before every exchange.
        a->edit([](TDM &) {});
        QVERIFY(!a->state().lines.firstKey().isEmpty());
        for (int round = 0; round < 2; ++round)
            exchange(*a, *b);
        QCOMPARE(a->state().lines.size(), 1);
        QCOMPARE(b->state().lines, a->state().lines);

        addLineWithoutUid(*b, u"F"_s, u"T"_s);
        b->sendTo(*a);
        try {
            a->merge();
            QFAIL("a peer line without an identity must be refused");
        } catch (const KError &e) {
            QVERIFY2(e.message().startsWith(Translate(u"EPeerNoUID"_s)), qPrintable(e.message()));
            QVERIFY2(e.message().endsWith(u"/datain/db/Values"_s), qPrintable(e.message()));
        }
        QCOMPARE(a->state().lines.size(), 1);
    }

    // 8. A peer value longer than this device's field is refused, not cut.
    void tooLongPeerValuesAreRefused()
    {
        SynchTest::prepareFailure(*a, *b);
        b->sendTo(*a);
        QVERIFY_THROWS_EXCEPTION(KError, a->merge());
        QVERIFY(a->state().lines.isEmpty());
    }

    // 9. The report counts what the merge changed here.
    void theReportCountsTheChanges()
    {
        TestClock clock;
        a->edit([](TDM &dm) {
            addFolder(dm, u"F"_s, u"a"_s);
            addTable(dm, u"F"_s, u"T"_s);
            for (const QString &v : {u"1"_s, u"2"_s, u"3"_s})
                addLine(dm, u"F"_s, u"T"_s, v);
        });
        cloneAtoB();
        clock.advance();
        a->edit([](TDM &dm) { addFolder(dm, u"Mine"_s, u"newer here"_s); });
        b->edit([](TDM &dm) {
            editFolderNotes(dm, u"F"_s, u"b"_s);
            addFolder(dm, u"G"_s);
            addTable(dm, u"G"_s, u"U"_s);
            addLine(dm, u"G"_s, u"U"_s, u"new"_s);
            dm.TFol.findKey({u"F"_s});
            dm.TTbl.findKey({u"F"_s, u"T"_s});
            dm.TVal.first();
            dm.TVal.deleteRecord();
        });
        clock.advance();
        a->edit([](TDM &dm) {
            dm.TFol.findKey({u"F"_s});
            dm.TTbl.findKey({u"F"_s, u"T"_s});
            dm.TVal.last();
            dm.TVal.edit();
            dm.TValValue1->setAsString(u"newer"_s);
            dm.TVal.post();
        });
        b->sendTo(*a);
        MergeReport report;
        a->merge({}, &report);
        QCOMPARE(report.text(),
                 (QStringList{u"folders: 1 added, 1 changed, 0 deleted"_s, u"tables: 1 added, 0 changed, 0 deleted"_s,
                              u"lines: 1 added, 0 changed, 1 deleted"_s, u"newer kept: 1"_s}));
    }

    // 11. A merge that would delete more than half of this device's lines (and at least 20) writes nothing and
    //     says how many; forced, it goes ahead.
    void mostLinesDeletedNeedsForce()
    {
        a->edit([](TDM &dm) {
            addFolder(dm, u"F"_s);
            addTable(dm, u"F"_s, u"T"_s);
            for (int i = 0; i < 40; ++i)
                addLine(dm, u"F"_s, u"T"_s, QString::number(i));
        });
        cloneAtoB();
        b->edit([](TDM &dm) {
            dm.TFol.findKey({u"F"_s});
            dm.TTbl.findKey({u"F"_s, u"T"_s});
            for (int i = 0; i < 30; ++i) {
                dm.TVal.first();
                dm.TVal.deleteRecord();
            }
        });
        b->sendTo(*a);
        const QMap<QString, QByteArray> before = SynchTest::filesBelow(a->root() + u"/db"_s);
        try {
            a->merge();
            QFAIL("the merge must be refused");
        } catch (const MergeRefused &e) {
            QCOMPARE(e.message(), u"refused: would delete 30 of 40 lines"_s);
        }
        QCOMPARE(SynchTest::filesBelow(a->root() + u"/db"_s), before);
        MergeOptions force;
        force.force = true;
        a->merge(force);
        QCOMPARE(a->state().lines.size(), 10);
    }
};

QTEST_GUILESS_MAIN(TestMerge)
#include "test_merge.moc"
