// The merge of a peer's store, as scenarios on two devices built through the record store's own rules.
#include "env/KError.h"
#include "merge_fixture.h"
#include "store/StoreSchema.h"
#include "sync/MergeExchange.h"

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

    // A merges B's store as B sent it.
    void mergeBintoA()
    {
        b->sendTo(*a);
        QCOMPARE(a->merge(), (QStringList{u"Synchronizing..."_s, u"Synchronization done"_s}));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(LoadLanguageFile(QStringLiteral(KESTRIN_RESOURCES_DIR "/language-en.ini")));
    }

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
        QString lineA, lineB;
        a->edit([&](TDM &dm) {
            addFolder(dm, u"Work"_s, u"notes of a"_s);
            addTable(dm, u"Work"_s, u"Cars"_s);
            lineA = addLine(dm, u"Work"_s, u"Cars"_s, u"from a"_s);
        });
        QTest::qWait(5);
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
        c.edit([&](TDM &dm) { addFolder(dm, u"Work"_s, u"old"_s); });
        QTest::qWait(5);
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
        QFETCH(QString, newName);
        QFETCH(bool, peerNewer);
        QFETCH(QString, expected);
        a->edit([](TDM &dm) {
            addFolder(dm, u"Home"_s);
            addTable(dm, u"Home"_s, u"Bills"_s);
            addLine(dm, u"Home"_s, u"Bills"_s, u"rent"_s);
        });
        cloneAtoB();
        if (!peerNewer) {
            b->edit([&](TDM &dm) { renameFolder(dm, u"Home"_s, newName); });
            QTest::qWait(5);
            a->edit([](TDM &dm) { renameFolder(dm, u"Home"_s, u"Home"_s + u"x"_s); renameFolder(dm, u"Homex"_s, u"Home"_s); });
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
        QString uid;
        a->edit([&](TDM &dm) {
            addFolder(dm, u"F"_s);
            addTable(dm, u"F"_s, u"T"_s);
            uid = addLine(dm, u"F"_s, u"T"_s, u"v"_s);
        });
        cloneAtoB();
        a->edit([&](TDM &dm) {
            dm.TFol.findKey({u"F"_s});
            dm.TTbl.findKey({u"F"_s, u"T"_s});
            dm.TVal.first();
            dm.TVal.deleteRecord();
        });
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
        QTest::qWait(2);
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
        QString line;
        a->edit([&](TDM &dm) {
            addFolder(dm, u"From"_s);
            addFolder(dm, u"To"_s);
            addTable(dm, u"From"_s, u"T"_s);
            line = addLine(dm, u"From"_s, u"T"_s, u"x"_s);
        });
        cloneAtoB();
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
        b->edit([&](TDM &dm) { peerLine = addLine(dm, u"To"_s, u"T"_s, u"z"_s); });
        for (const QString &name : QDir(b->root() + u"/db"_s).entryList(QDir::Files))
            QFile::copy(b->root() + u"/db/"_s + name, c.root() + u"/db/"_s + name);
        QTest::qWait(5);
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
        a->edit([](TDM &dm) {
            addFolder(dm, u"One"_s);
            addFolder(dm, u"Two"_s);
        });
        cloneAtoB();
        // B renames One to Three; A meanwhile creates a folder Three of its own: the merge collides.
        b->edit([](TDM &dm) { renameFolder(dm, u"One"_s, u"Three"_s); });
        a->edit([](TDM &dm) { addFolder(dm, u"three"_s); });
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
};

QTEST_GUILESS_MAIN(TestMerge)
#include "test_merge.moc"
