// The record store's table files and the settings file: first run, conversion, damaged files, atomic saves.
#include "cipher/KvCipher.h"
#include "env/KError.h"
#include "failing_file.h"
#include "store/UdmSgr.h"
#include "store_fixture.h"

#include <QFile>

#include <sys/stat.h>

namespace {

const QStringList kTableNames = {u"Folders"_s, u"Tables"_s, u"Values"_s, u"Deleted"_s};

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The inode of each file of a folder: a file written anew (a new file renamed over the old one) has another.
QMap<QString, ino_t> folderInodes(const QString &dir)
{
    QMap<QString, ino_t> inodes;
    for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::Hidden)) {
        struct stat info
        {};
        if (::stat(QFile::encodeName(QDir(dir).filePath(name)).constData(), &info) == 0)
            inodes.insert(name, info.st_ino);
    }
    return inodes;
}

QMap<QString, QByteArray> folderContents(const QString &dir)
{
    QMap<QString, QByteArray> contents;
    for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::Hidden))
        contents.insert(name, readAll(QDir(dir).filePath(name)));
    return contents;
}

} // namespace

class TestStoreFiles : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<StoreFixture> f;

    void fillSample()
    {
        f->addFolder(u"Work"_s);
        f->addTable(u"Work"_s, u"Cars"_s);
        f->addLine(u"Work"_s, u"Cars"_s, u"Ação 🦅"_s, QString(1024, u'v'));
    }

private Q_SLOTS:
    void init() { f = std::make_unique<StoreFixture>(); }
    void cleanup() { f.reset(); }

    // A new store writes nothing before its first save, so that a command refused on a new data folder leaves no
    // store behind.
    void firstRunWritesFourEncipheredFilesAtTheFirstSave()
    {
        Cfg.LogMode = 2;
        QVERIFY(QDir().mkpath(Cfg.FilesDir));
        f->dm->OpenDB();
        QCOMPARE(f->dm->TFol.recordCount(), 0);
        QVERIFY(!QDir(Cfg.DBDir).exists());
        f->dm->CloseDB();
        for (const QString &name : kTableNames) {
            const QByteArray stored = readAll(f->dbFile(name + u".ccds"_s));
            QVERIFY(!stored.isEmpty());
            QCOMPARE(stored.size() % 8, 0);
        }
        QVERIFY(readAll(Cfg.LogFileName).contains("End Load DBFiles"));
    }

    // A store that lost some of its files is refused by the missing file's name, never recreated empty.
    void missingTableFileIsReported_data()
    {
        QTest::addColumn<QString>("table");
        for (const QString &name : kTableNames)
            QTest::newRow(qPrintable(name)) << name;
    }

    void missingTableFileIsReported()
    {
        QFETCH(QString, table);
        f->dm->OpenDB();
        fillSample();
        f->dm->CloseDB();
        QVERIFY(QFile::remove(f->dbFile(table + u".ccds"_s)));
        const auto before = folderContents(Cfg.DBDir);
        f->dm = std::make_unique<TDM>();
        try {
            f->dm->OpenDB();
            QFAIL("the store should not open");
        } catch (const KError &e) {
            QCOMPARE(e.message(), Translate(u"EMissingDB"_s) + u" : "_s + f->dbFile(table + u".ccds"_s));
        }
        QCOMPARE(folderContents(Cfg.DBDir), before);
        QVERIFY(!f->dm->isOpen());
        f->dm->CloseDB();
        QCOMPARE(folderContents(Cfg.DBDir), before);
    }

    void rowsSurviveCloseAndOpen()
    {
        f->dm->OpenDB();
        fillSample();
        f->reopen();
        QCOMPARE(f->dm->TFolFolderID->asString(), u"Work"_s);
        QCOMPARE(f->dm->TTblTableID->asString(), u"Cars"_s);
        QCOMPARE(f->dm->TValValue1->asString(), u"Ação 🦅"_s);
        QCOMPARE(f->dm->TValValue2->asString().size(), 1024);
        // A value longer than its field is cut to the field's size.
        f->dm->TFol.edit();
        f->dm->TFolFolderID->setAsString(QString(100, u'n'));
        QCOMPARE(f->dm->TFolFolderID->asString().size(), 80);
        f->dm->TFol.cancel();
    }

    void closedStoreWritesNothing()
    {
        f->dm->OpenDB();
        f->dm->CloseDB();
        const auto before = folderContents(Cfg.DBDir);
        const QDateTime stamp = QFileInfo(f->dbFile(u"Folders.ccds"_s)).lastModified();
        f->dm->CloseDB();
        QCOMPARE(folderContents(Cfg.DBDir), before);
        QCOMPARE(QFileInfo(f->dbFile(u"Folders.ccds"_s)).lastModified(), stamp);
    }

    void shorterContentLeavesShorterFile()
    {
        f->dm->OpenDB();
        fillSample();
        f->dm->CloseDB();
        const qint64 full = QFileInfo(f->dbFile(u"Values.ccds"_s)).size();
        f->dm->OpenDB();
        QVERIFY(f->dm->TFol.findKey({u"Work"_s}));
        f->dm->TFol.deleteRecord();
        f->dm->CloseDB();
        const QByteArray stored = readAll(f->dbFile(u"Values.ccds"_s));
        QVERIFY(stored.size() < full);
        QCOMPARE(stored, encipherStored(decipherStored(stored, Cfg.NK1), Cfg.NK1));
    }

    // Older plain files are converted; a plain file is deleted only once its rows are in a readable .ccds.
    void plainFilesAreConverted()
    {
        f->dm->OpenDB();
        fillSample();
        f->dm->CloseDB();
        const QString values = f->dbFile(u"Values.ccds"_s);
        writeAll(f->dbFile(u"Values.cds"_s), decipherStored(readAll(values), Cfg.NK1));
        QFile::remove(values);
        f->dm->OpenDB();
        QCOMPARE(f->dm->TValValue1->asString(), u"Ação 🦅"_s);
        QVERIFY(QFile::exists(values));
        QVERIFY(!QFile::exists(f->dbFile(u"Values.cds"_s)));
    }

    void plainFileBesideReadableFileIsDeleted()
    {
        f->dm->OpenDB();
        fillSample();
        f->dm->CloseDB();
        writeAll(f->dbFile(u"Tables.cds"_s), "stale");
        f->dm->OpenDB();
        QCOMPARE(f->dm->TTblTableID->asString(), u"Cars"_s);
        QVERIFY(!QFile::exists(f->dbFile(u"Tables.cds"_s)));
    }

    void damagedFileBesidePlainFileIsMovedAside()
    {
        f->dm->OpenDB();
        fillSample();
        f->dm->CloseDB();
        const QByteArray plain = decipherStored(readAll(f->dbFile(u"Tables.ccds"_s)), Cfg.NK1);
        writeAll(f->dbFile(u"Tables.cds"_s), plain);
        writeAll(f->dbFile(u"Tables.ccds"_s), "damaged!");
        f->dm->OpenDB();
        QCOMPARE(f->dm->TTblTableID->asString(), u"Cars"_s);
        QVERIFY(!QFile::exists(f->dbFile(u"Tables.cds"_s)));
        // Outside the table folder, so that no backup or exchange packs it.
        QCOMPARE(QDir(Cfg.DBDir).entryList(QDir::Files).size(), 4);
        const QStringList aside = QDir(Cfg.DamagedDir).entryList({u"Tables.ccds.damaged-*"_s});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(QDir(Cfg.DamagedDir).filePath(aside.first())), QByteArray("damaged!"));
    }

    void unreadableFileFailsOpening_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("damage");
        for (const QString &name : kTableNames) {
            QTest::addRow("%s, other key", qPrintable(name)) << name << 0;
            QTest::addRow("%s, cut", qPrintable(name)) << name << 1;
            QTest::addRow("%s, other set's file", qPrintable(name)) << name << 2;
        }
    }

    void unreadableFileFailsOpening()
    {
        QFETCH(QString, table);
        QFETCH(int, damage);
        f->dm->OpenDB();
        fillSample();
        f->dm->CloseDB();
        const QString path = f->dbFile(table + u".ccds"_s);
        const QByteArray plain = decipherStored(readAll(path), Cfg.NK1);
        if (damage == 0)
            writeAll(path, encipherStored(plain, tableFileKey(u"another phrase"_s)));
        else if (damage == 1)
            writeAll(path, readAll(path).left(readAll(path).size() / 2 + 3));
        else
            writeAll(path, readAll(f->dbFile((table == u"Folders"_s ? u"Tables"_s : u"Folders"_s) + u".ccds"_s)));
        const auto before = folderContents(Cfg.DBDir);
        f->dm = std::make_unique<TDM>();
        try {
            f->dm->OpenDB();
            QFAIL("the store should not open");
        } catch (const KError &e) {
            QCOMPARE(e.message(), Translate(u"EInvalidDB"_s) + u" : "_s + QDir(Cfg.DBDir).filePath(table));
        }
        // Nothing stays half open: the sets that did load went with the failure.
        for (const RecordSet *set : {&f->dm->TFol, &f->dm->TTbl, &f->dm->TVal, &f->dm->TtmpVal, &f->dm->TDel})
            QVERIFY(!set->isActive());
        QCOMPARE(folderContents(Cfg.DBDir), before);
    }

    // A save that fails part-way, at each file in turn, leaves every file as it was and reports the failure.
    void failedSaveKeepsTheStore_data()
    {
        QTest::addColumn<QString>("failing");
        for (const QString &name : kTableNames)
            QTest::addRow("%s", qPrintable(name)) << name;
    }

    void failedSaveKeepsTheStore()
    {
        QFETCH(QString, failing);
        f->dm->OpenDB();
        fillSample();
        f->dm->CloseDB();
        const auto before = folderContents(Cfg.DBDir);

        f->dm->OpenDB();
        // A change to every set, so that the save writes every file.
        f->addFolder(u"Home"_s);
        f->addTable(u"Home"_s, u"T"_s);
        f->addLine(u"Home"_s, u"T"_s, u"gone"_s);
        f->dm->TVal.deleteRecord();
        f->dm->setDeviceOpener([&](const QString &path) -> std::unique_ptr<QIODevice> {
            if (QFileInfo(path).fileName().startsWith(failing + u'.'))
                return std::make_unique<FailingFile>(path, 16);
            return std::make_unique<QFile>(path);
        });
        QVERIFY_THROWS_EXCEPTION(KError, f->dm->CloseDB());
        QCOMPARE(folderContents(Cfg.DBDir), before);
        // The rows are still in memory, and a later save keeps them.
        QVERIFY(f->dm->isOpen());
        f->dm->setDeviceOpener(nullptr);
        f->reopen();
        QVERIFY(f->dm->TFol.findKey({u"Home"_s}));
    }

    // A save writes the files of the sets that changed and leaves the others as they are.
    void saveLeavesUnchangedFiles()
    {
        f->dm->OpenDB();
        fillSample();
        f->dm->CloseDB();
        const auto before = folderInodes(Cfg.DBDir);
        f->dm->OpenDB();
        f->dm->CloseDB();
        QCOMPARE(folderInodes(Cfg.DBDir), before);

        f->dm->OpenDB();
        f->addFolder(u"Home"_s);
        f->dm->CloseDB();
        const auto after = folderInodes(Cfg.DBDir);
        QCOMPARE(after.keys(), before.keys());
        for (const QString &name : after.keys())
            QCOMPARE(after.value(name) == before.value(name), name != u"Folders.ccds"_s);
        f->reopen();
        QVERIFY(f->dm->TFol.findKey({u"Home"_s}));
        QVERIFY(f->dm->TFol.findKey({u"Work"_s}));
        QVERIFY(f->dm->TTbl.findKey({u"Work"_s, u"Cars"_s}));
        QCOMPARE(f->dm->TVal.recordCount(), 1);
    }

    void saveInterruptedAfterCommitMarkerIsCompleted()
    {
        f->dm->OpenDB();
        fillSample();
        f->dm->CloseDB();
        // The state a crash leaves after the marker: new Folders file pending, others already renamed.
        const QByteArray plain = decipherStored(readAll(f->dbFile(u"Folders.ccds"_s)), Cfg.NK1);
        RecordSet fol;
        DeclareFolders(fol, UidIndex::Without);
        fol.loadFromBytes(plain);
        fol.append();
        fol.fieldByName(u"FolderID"_s)->setAsString(u"Pending"_s);
        fol.fieldByName(u"Order"_s)->setAsInteger(2);
        fol.post();
        fol.mergeChangeLog();
        writeAll(f->dbFile(u"Folders.ccds.new"_s), encipherStored(fol.saveToBytes(), Cfg.NK1));
        writeAll(f->dbFile(u".commit"_s), "Folders.ccds\nTables.ccds\nValues.ccds\nDeleted.ccds");
        f->dm = std::make_unique<TDM>();
        f->dm->OpenDB();
        QVERIFY(f->dm->TFol.findKey({u"Pending"_s}));
        QVERIFY(!QFile::exists(f->dbFile(u".commit"_s)));
        QVERIFY(!QFile::exists(f->dbFile(u"Folders.ccds.new"_s)));
    }

    // ---- Settings store ----

    void settingsFirstRun()
    {
        TdmSgr sgr;
        sgr.ReadInfo();
        QVERIFY(QDir(Cfg.FilesDir).exists());
        QVERIFY(!QFile::exists(TdmSgr::FilePath()));
        QVERIFY(Cfg.OwnerName.isEmpty() && Cfg.EMail.isEmpty() && Cfg.HP.isEmpty() && Cfg.ComPassword.isEmpty());
        QCOMPARE(Cfg.DeviceName, u" PC"_s);
        sgr.SaveInfo();
        QCOMPARE(sgr.TInfo.recordCount(), 6);

        // Read back trimmed: "PC" is not empty, so no default is derived again.
        Cfg.DeviceName.clear();
        TdmSgr again;
        again.ReadInfo();
        QCOMPARE(Cfg.DeviceName, u"PC"_s);
    }

    void settingsRoundTripAndKeysInAnyCase()
    {
        TdmSgr sgr;
        sgr.ReadInfo();
        Cfg.OwnerName = u"Ana Souza"_s;
        Cfg.EMail = u"ana@example.org"_s;
        Cfg.HP = u"abc"_s;
        Cfg.DeviceName = u"  Laptop  "_s;
        Cfg.ComPassword = u" secret "_s;
        sgr.SaveInfo();
        sgr.SetInfoValue(u"OWNERNAME"_s, u"Ana Maria"_s);
        QCOMPARE(sgr.TInfo.recordCount(), 6);
        QString value;
        QVERIFY(sgr.GetInfoValue(u"ownername"_s, value));
        QCOMPARE(value, u"Ana Maria"_s);
        QVERIFY(!sgr.GetInfoValue(u"Missing"_s, value));
        QVERIFY(value.isEmpty());
        sgr.SetInfoValue(u"EMail"_s, QString(300, u'e'));
        QVERIFY(sgr.GetInfoValue(u"EMAIL"_s, value));
        QCOMPARE(value.size(), 255);

        Cfg.OwnerName.clear();
        TdmSgr again;
        again.ReadInfo();
        QCOMPARE(Cfg.OwnerName, u"Ana Souza"_s);
        QCOMPARE(Cfg.DeviceName, u"Laptop"_s);
        QCOMPARE(Cfg.ComPassword, u"secret"_s);
    }

    void defaultDeviceName_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("device");
        QTest::addRow("empty") << QString() << u" PC"_s;
        QTest::addRow("two words") << u"Ana Souza"_s << u"Ana PC"_s;
        QTest::addRow("comma") << u"Souza, Ana"_s << u"Souza PC"_s;
        QTest::addRow("full stop") << u"Dr. Ana"_s << u"Dr PC"_s;
        QTest::addRow("one word, blanks around") << u"  Ana  "_s << u"Ana PC"_s;
    }

    void defaultDeviceName()
    {
        QFETCH(QString, owner);
        QFETCH(QString, device);
        QCOMPARE(DefaultDeviceName(owner), device);
    }

    void damagedSettingsFileIsRefusedAndKept_data()
    {
        QTest::addColumn<int>("damage");
        QTest::addRow("other key") << 0;
        QTest::addRow("cut to a length not a multiple of 8") << 1;
        QTest::addRow("not a settings file") << 2;
        QTest::addRow("larger than any settings file") << 3;
    }

    void damagedSettingsFileIsRefusedAndKept()
    {
        QFETCH(int, damage);
        {
            TdmSgr sgr;
            sgr.ReadInfo();
            Cfg.OwnerName = u"Ana"_s;
            sgr.SaveInfo();
        }
        const QString path = TdmSgr::FilePath();
        const QByteArray stored = readAll(path);
        const QByteArray plain = decipherStored(stored, Cfg.NK1);
        if (damage == 0)
            writeAll(path, encipherStored(plain, tableFileKey(u"x"_s)));
        else if (damage == 1)
            writeAll(path, stored.left(stored.size() - 3));
        else if (damage == 2)
            writeAll(path, readAll(f->dbFile(u"Folders.ccds"_s)) + encipherStored("x", Cfg.NK1));
        else
            writeAll(path, stored + QByteArray(16 * 1024 * 1024, 'x'));
        const QByteArray damaged = readAll(path);
        Cfg.OwnerName.clear();
        TdmSgr sgr;
        try {
            sgr.ReadInfo();
            QFAIL("the damaged file should be refused");
        } catch (const KError &e) {
            QCOMPARE(e.message(), Translate(u"EInvalidData"_s));
        }
        QVERIFY(!sgr.TInfo.isActive());
        QVERIFY(Cfg.OwnerName.isEmpty());
        QCOMPARE(readAll(path), damaged);
    }
};

QTEST_GUILESS_MAIN(TestStoreFiles)
#include "test_store_files.moc"
