// The record store's table files and the settings file: first run, conversion, damaged files, atomic saves.
#include "cipher/ProtectedFile.h"
#include "cipher/TableFileCipher.h"
#include "env/KError.h"
#include "failing_file.h"
#include "store/SettingsStore.h"
#include "store_fixture.h"
#include "test_store_key.h"

#include <QFile>

#include <sys/stat.h>

namespace {

// Base names of the four table files; the tests add the .ccds or .cds suffix.
const QStringList kTableNames = {u"Folders"_s, u"Tables"_s, u"Values"_s, u"Deleted"_s};

// Gives an empty array when the file cannot be opened.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Stops the test run, naming the path, when the file cannot be opened or is written short.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The inode of each file of a folder: a file written anew (a new file renamed over the old one) has another.
QMap<QString, ino_t> folderInodes(const QString &dir)
{
    // A file whose stat fails is left out of the map, so it would show as missing in a comparison.
    QMap<QString, ino_t> inodes;
    for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::Hidden)) {
        struct stat info
        {};
        if (::stat(QFile::encodeName(QDir(dir).filePath(name)).constData(), &info) == 0)
            inodes.insert(name, info.st_ino);
    }
    return inodes;
}

// Maps each file name at the top of the folder, hidden ones included, to its bytes, for before and
// after comparisons.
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

    // The line's first value mixes accented letters and a character outside the Basic Multilingual
    // Plane, and its second is 1024 characters long, so reading back checks both the encoding and
    // a long value.
    void fillSample()
    {
        f->addFolder(u"Work"_s);
        f->addTable(u"Work"_s, u"Cars"_s);
        f->addLine(u"Work"_s, u"Cars"_s, u"Ação 🦅"_s, QString(1024, u'v'));
    }

private Q_SLOTS:
    // The store is not opened here; each test opens it when it needs to.
    void init() { f = std::make_unique<StoreFixture>(); }
    void cleanup() { f.reset(); }

    // A new store writes no table file before its first save, so that a command refused on a new data folder leaves
    // no store behind; then all four, protected, of one generation.
    void firstRunWritesFourProtectedFilesAtTheFirstSave()
    {
        // With this log mode, the log file is checked at the end for the load message.
        appConfig.logMode = 2;
        QVERIFY(QDir().mkpath(appConfig.filesDir));
        f->store->open();
        QCOMPARE(f->store->folderSet.recordCount(), 0);
        // After opening a new store only Kestrin.key is in the table folder.
        QCOMPARE(QDir(appConfig.dbDir).entryList(QDir::Files), QStringList{u"Kestrin.key"_s});
        f->store->close();
        // Each of the four files carries this session's key id and generation 1, and is readable
        // and writable by its owner only (mode 0600).
        for (const QString &name : kTableNames) {
            const QString path = f->dbFile(name + u".ccds"_s);
            const ProtectedFile::Header header = ProtectedFile::readHeader(readAll(path), path);
            QCOMPARE(header.keyId, sessionKey()->id);
            QCOMPARE(header.generation, quint64(1));
            struct stat info
            {};
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
            QCOMPARE(info.st_mode & 0777, 0600u);
        }
        QVERIFY(readAll(appConfig.logFileName).contains("End Load DBFiles"));
    }

    // Every way a protected table file can be wrong is refused with the file's name, and no file changes.
    void damagedProtectedFileIsRefusedByName_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("damage");
        // Four tables by ten damages make forty rows.
        for (const QString &name : kTableNames) {
            for (const char *damage :
                 {"header byte", "body byte", "last byte", "cut in the body", "cut after the headers", "bytes appended",
                  "other kind", "other store", "older generation", "old format"})
                QTest::addRow("%s, %s", qPrintable(name), damage) << name << QString::fromLatin1(damage);
        }
    }

    void damagedProtectedFileIsRefusedByName()
    {
        QFETCH(QString, table);
        QFETCH(QString, damage);
        f->store->open();
        fillSample();
        f->store->close();
        const QString path = f->dbFile(table + u".ccds"_s);
        // The file of the first save, kept for the "older generation" case.
        const QByteArray older = readAll(path);
        // Another commit, so that an older file exists.
        f->store->open();
        f->addFolder(u"Home"_s);
        f->store->close();
        const QByteArray stored = readAll(path);
        QByteArray changed = stored;
        // XOR with 0x20 changes one bit of the byte at the given offset.
        const auto flip = [&](qsizetype at) { changed[at] = char(changed.at(at) ^ 0x20); };
        RecordSet set;
        // The rows of the valid file, used to build the "other store" and "old format" variants.
        loadStoredTable(set, path);
        // Offsets: byte 20 of the header, byte 30 of the body after HeaderBytes, the last byte;
        // cuts remove 5 bytes or keep HeaderBytes plus 24; 40 bytes may be appended. "other kind"
        // uses another table's valid file: Tables for Folders, Folders for the rest.
        if (damage == u"header byte")
            flip(20);
        else if (damage == u"body byte")
            flip(ProtectedFile::HeaderBytes + 30);
        else if (damage == u"last byte")
            flip(changed.size() - 1);
        else if (damage == u"cut in the body")
            changed.chop(5);
        else if (damage == u"cut after the headers")
            changed.truncate(ProtectedFile::HeaderBytes + 24);
        else if (damage == u"bytes appended")
            changed += QByteArray(40, 'x');
        else if (damage == u"other kind")
            changed = readAll(f->dbFile((table == u"Folders"_s ? u"Tables"_s : u"Folders"_s) + u".ccds"_s));
        else if (damage == u"other store") {
            const std::shared_ptr<StoreKey> other = StoreKey::create();
            changed = tableFileBytes(set, {other.get(), false, 2});
        } else if (damage == u"older generation")
            changed = older;
        else
            changed = encipherStored(set.saveToBytes(), appConfig.tableKey);
        writeAll(path, changed);
        const auto before = folderContents(appConfig.dbDir);
        // A new RecordStore replaces the fixture's one, so opening reads everything from disk.
        f->store = std::make_unique<RecordStore>();
        try {
            f->store->open();
            QFAIL("the store should not open");
        } catch (const KError &e) {
            // The message starts with the translated EInvalidDB text and names the damaged file's
            // path; the store stays closed and no file changes.
            QVERIFY2(e.message().startsWith(translated(u"EInvalidDB"_s)), qPrintable(e.message()));
            QVERIFY2(e.message().contains(path), qPrintable(e.message()));
        }
        QVERIFY(!f->store->isOpen());
        QCOMPARE(folderContents(appConfig.dbDir), before);
    }

    // A store that lost some of its files is refused by the missing file's name, never recreated empty.
    void missingTableFileIsReported_data()
    {
        QTest::addColumn<QString>("table");
        for (const QString &name : kTableNames)
            QTest::newRow(qPrintable(name)) << name;
    }

    // The message is exactly the translated EMissingDB text, " : " and the missing file's path
    // with its suffix.
    void missingTableFileIsReported()
    {
        QFETCH(QString, table);
        f->store->open();
        fillSample();
        f->store->close();
        QVERIFY(QFile::remove(f->dbFile(table + u".ccds"_s)));
        const auto before = folderContents(appConfig.dbDir);
        f->store = std::make_unique<RecordStore>();
        try {
            f->store->open();
            QFAIL("the store should not open");
        } catch (const KError &e) {
            QCOMPARE(e.message(), translated(u"EMissingDB"_s) + u" : "_s + f->dbFile(table + u".ccds"_s));
        }
        QCOMPARE(folderContents(appConfig.dbDir), before);
        QVERIFY(!f->store->isOpen());
        // Closing a store that failed to open writes nothing either.
        f->store->close();
        QCOMPARE(folderContents(appConfig.dbDir), before);
    }

    void rowsSurviveCloseAndOpen()
    {
        f->store->open();
        fillSample();
        // Values are read back after the rows went through a save and a new open.
        f->reopen();
        QCOMPARE(f->store->folderNameField->asString(), u"Work"_s);
        QCOMPARE(f->store->tableNameField->asString(), u"Cars"_s);
        QCOMPARE(f->store->lineValue1Field->asString(), u"Ação 🦅"_s);
        QCOMPARE(f->store->lineValue2Field->asString().size(), 1024);
        // A value longer than its field is cut to the field's size.
        f->store->folderSet.edit();
        f->store->folderNameField->setAsString(QString(100, u'n'));
        // Setting 100 characters leaves 80, the field's size; cancel drops the edit.
        QCOMPARE(f->store->folderNameField->asString().size(), 80);
        f->store->folderSet.cancel();
    }

    // A second close on a closed store changes neither the bytes nor the modification time of any
    // file.
    void closedStoreWritesNothing()
    {
        f->store->open();
        f->store->close();
        const auto before = folderContents(appConfig.dbDir);
        const QDateTime stamp = QFileInfo(f->dbFile(u"Folders.ccds"_s)).lastModified();
        f->store->close();
        QCOMPARE(folderContents(appConfig.dbDir), before);
        QCOMPARE(QFileInfo(f->dbFile(u"Folders.ccds"_s)).lastModified(), stamp);
    }

    // Deleting the Work folder also takes its line away: Values.ccds gets smaller and, after a
    // reopen, lineSet is empty.
    void shorterContentLeavesShorterFile()
    {
        f->store->open();
        fillSample();
        f->store->close();
        const qint64 full = QFileInfo(f->dbFile(u"Values.ccds"_s)).size();
        f->store->open();
        QVERIFY(f->store->folderSet.findKey({u"Work"_s}));
        f->store->folderSet.deleteRecord();
        f->store->close();
        QVERIFY(QFileInfo(f->dbFile(u"Values.ccds"_s)).size() < full);
        f->reopen();
        QCOMPARE(f->store->lineSet.recordCount(), 0);
    }

    // Older plain files are converted; a plain file is deleted only once its rows are in a readable .ccds.
    void plainFilesAreConverted()
    {
        f.reset();
        // A fixture of the older format, whose files can be deciphered with appConfig.tableKey.
        f = std::make_unique<StoreFixture>(StoreFixture::Format::Old);
        f->store->open();
        fillSample();
        f->store->close();
        const QString values = f->dbFile(u"Values.ccds"_s);
        // Values.ccds is replaced by a .cds holding its deciphered bytes; opening reads the rows
        // from it, writes Values.ccds again and deletes the .cds.
        writeAll(f->dbFile(u"Values.cds"_s), decipherStored(readAll(values), appConfig.tableKey));
        QFile::remove(values);
        f->store->open();
        QCOMPARE(f->store->lineValue1Field->asString(), u"Ação 🦅"_s);
        QVERIFY(QFile::exists(values));
        QVERIFY(!QFile::exists(f->dbFile(u"Values.cds"_s)));
    }

    // A stale .cds beside a readable .ccds is deleted; the rows come from the .ccds.
    void plainFileBesideReadableFileIsDeleted()
    {
        f.reset();
        f = std::make_unique<StoreFixture>(StoreFixture::Format::Old);
        f->store->open();
        fillSample();
        f->store->close();
        writeAll(f->dbFile(u"Tables.cds"_s), "stale");
        f->store->open();
        QCOMPARE(f->store->tableNameField->asString(), u"Cars"_s);
        QVERIFY(!QFile::exists(f->dbFile(u"Tables.cds"_s)));
    }

    // The .ccds is damaged and the .cds is good: the rows come from the .cds, the .cds is removed,
    // and the damaged bytes are moved to damagedDir under a name starting "Tables.ccds.damaged-".
    void damagedFileBesidePlainFileIsMovedAside()
    {
        f.reset();
        f = std::make_unique<StoreFixture>(StoreFixture::Format::Old);
        f->store->open();
        fillSample();
        f->store->close();
        const QByteArray plain = decipherStored(readAll(f->dbFile(u"Tables.ccds"_s)), appConfig.tableKey);
        writeAll(f->dbFile(u"Tables.cds"_s), plain);
        writeAll(f->dbFile(u"Tables.ccds"_s), "damaged!");
        f->store->open();
        QCOMPARE(f->store->tableNameField->asString(), u"Cars"_s);
        QVERIFY(!QFile::exists(f->dbFile(u"Tables.cds"_s)));
        // Outside the table folder, so that no backup or exchange packs it.
        QCOMPARE(QDir(appConfig.dbDir).entryList(QDir::Files).size(), 4);
        const QStringList aside = QDir(appConfig.damagedDir).entryList({u"Tables.ccds.damaged-*"_s});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(QDir(appConfig.damagedDir).filePath(aside.first())), QByteArray("damaged!"));
    }

    void unreadableFileFailsOpening_data()
    {
        // Four tables by three damages: 0 enciphered with a key from another phrase, 1 cut to half
        // its size plus 3 bytes, 2 replaced by another table's file.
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
        f.reset();
        f = std::make_unique<StoreFixture>(StoreFixture::Format::Old);
        f->store->open();
        fillSample();
        f->store->close();
        const QString path = f->dbFile(table + u".ccds"_s);
        const QByteArray plain = decipherStored(readAll(path), appConfig.tableKey);
        if (damage == 0)
            writeAll(path, encipherStored(plain, tableFileKey(u"another phrase"_s)));
        else if (damage == 1)
            writeAll(path, readAll(path).left(readAll(path).size() / 2 + 3));
        else
            writeAll(path, readAll(f->dbFile((table == u"Folders"_s ? u"Tables"_s : u"Folders"_s) + u".ccds"_s)));
        const auto before = folderContents(appConfig.dbDir);
        f->store = std::make_unique<RecordStore>();
        try {
            f->store->open();
            QFAIL("the store should not open");
        } catch (const KError &e) {
            // Here the message names the table's path without suffix, unlike the missing-file
            // message.
            QCOMPARE(e.message(), translated(u"EInvalidDB"_s) + u" : "_s + QDir(appConfig.dbDir).filePath(table));
        }
        // Nothing stays half open: the sets that did load went with the failure.
        for (const RecordSet *set : {&f->store->folderSet, &f->store->tableSet, &f->store->lineSet,
                                     &f->store->previewLineSet, &f->store->deletionLog})
            QVERIFY(!set->isActive());
        QCOMPARE(folderContents(appConfig.dbDir), before);
    }

    // A save that fails part-way, at each file in turn, leaves every file as it was and reports the failure.
    void failedSaveKeepsTheStore_data()
    {
        QTest::addColumn<QString>("failing");
        for (const QString &name : kTableNames)
            QTest::addRow("%s", qPrintable(name)) << name;
    }

    // Runs once for each table name; when the file of that table fails part-way, no file on disk
    // may change.
    void failedSaveKeepsTheStore()
    {
        QFETCH(QString, failing);
        f->store->open();
        fillSample();
        f->store->close();
        const auto before = folderContents(appConfig.dbDir);

        f->store->open();
        // A change to every set, so that the save writes every file.
        f->addFolder(u"Home"_s);
        f->addTable(u"Home"_s, u"T"_s);
        f->addLine(u"Home"_s, u"T"_s, u"gone"_s);
        // The added line is deleted again, so the deletion log changes too and all four files are
        // written.
        f->store->lineSet.deleteRecord();
        // Every file whose name starts with the failing table's name and a full stop, such as
        // "Values.ccds" or "Values.ccds.new", is opened as a FailingFile; the others are plain
        // QFiles.
        f->store->setDeviceOpener([&](const QString &path) -> std::unique_ptr<QIODevice> {
            if (QFileInfo(path).fileName().startsWith(failing + u'.'))
                return std::make_unique<FailingFile>(path, 16);
            return std::make_unique<QFile>(path);
        });
        // The failed save throws a KError, leaves every file as it was and keeps the store open
        // with its rows.
        QVERIFY_THROWS_EXCEPTION(KError, f->store->close());
        QCOMPARE(folderContents(appConfig.dbDir), before);
        // The rows are still in memory, and a later save keeps them.
        QVERIFY(f->store->isOpen());
        // With the normal opener back, a reopen saves the kept rows, so Home is found.
        f->store->setDeviceOpener(nullptr);
        f->reopen();
        QVERIFY(f->store->folderSet.findKey({u"Home"_s}));
    }

    // A save without a change writes nothing; after a change it writes all four files, of the next generation, so that
    // a file older than the others is told apart.
    void saveWritesAllFilesOnlyAfterAChange()
    {
        f->store->open();
        fillSample();
        f->store->close();
        // Inodes after the first save; an open and close without change must leave them all.
        const auto before = folderInodes(appConfig.dbDir);
        f->store->open();
        f->store->close();
        QCOMPARE(folderInodes(appConfig.dbDir), before);

        f->store->open();
        // After one change each table file is written anew (another inode, generation 2), while
        // Kestrin.key keeps its inode.
        f->addFolder(u"Home"_s);
        f->store->close();
        const auto after = folderInodes(appConfig.dbDir);
        QCOMPARE(after.keys(), before.keys());
        for (const QString &name : after.keys()) {
            // An inode may stay the same only for the key file.
            QCOMPARE(after.value(name) == before.value(name), name == u"Kestrin.key"_s);
            if (name != u"Kestrin.key"_s) {
                const QString path = f->dbFile(name);
                QCOMPARE(ProtectedFile::readHeader(readAll(path), path).generation, quint64(2));
            }
        }
        f->reopen();
        QVERIFY(f->store->folderSet.findKey({u"Home"_s}));
        QVERIFY(f->store->folderSet.findKey({u"Work"_s}));
        QVERIFY(f->store->tableSet.findKey({u"Work"_s, u"Cars"_s}));
        QCOMPARE(f->store->lineSet.recordCount(), 1);
    }

    void saveInterruptedAfterCommitMarkerIsCompleted()
    {
        f->store->open();
        fillSample();
        f->store->close();
        // The state a crash leaves after the marker: new Folders file pending, others already renamed.
        RecordSet fol;
        declareFolders(fol, UidIndex::Without);
        loadStoredTable(fol, f->dbFile(u"Folders.ccds"_s));
        fol.append();
        fol.fieldByName(u"FolderID"_s)->setAsString(u"Pending"_s);
        fol.fieldByName(u"Order"_s)->setAsInteger(2);
        fol.post();
        fol.mergeChangeLog();
        writeAll(f->dbFile(u"Folders.ccds.new"_s), storedTableBytes(fol, f->dbFile(u"Folders.ccds"_s)));
        // The commit marker lists the four files of the save.
        writeAll(f->dbFile(u".commit"_s), "Folders.ccds\nTables.ccds\nValues.ccds\nDeleted.ccds");
        f->store = std::make_unique<RecordStore>();
        // A new store opening the folder finishes the save: Pending is there, and both the marker
        // and the .new file are gone.
        f->store->open();
        QVERIFY(f->store->folderSet.findKey({u"Pending"_s}));
        QVERIFY(!QFile::exists(f->dbFile(u".commit"_s)));
        QVERIFY(!QFile::exists(f->dbFile(u"Folders.ccds.new"_s)));
    }

    // ---- Settings store ----

    void settingsFirstRun()
    {
        // On first run loading creates filesDir but no settings file, leaves the owner, email,
        // password hash and sync password empty, and derives the device name " PC" from the empty
        // owner.
        SettingsStore sgr;
        sgr.load();
        QVERIFY(QDir(appConfig.filesDir).exists());
        QVERIFY(!QFile::exists(SettingsStore::filePath()));
        QVERIFY(appConfig.ownerName.isEmpty() && appConfig.email.isEmpty() && appConfig.passwordHash.isEmpty()
                && appConfig.syncPassword.isEmpty());
        QCOMPARE(appConfig.deviceName, u" PC"_s);
        // Saving writes five entries into a protected file.
        sgr.save();
        // The password's hash is no setting of a protected store.
        QCOMPARE(sgr.entrySet.recordCount(), 5);
        QVERIFY(ProtectedFile::isProtected(readAll(SettingsStore::filePath())));

        // Read back trimmed: "PC" is not empty, so no default is derived again.
        appConfig.deviceName.clear();
        SettingsStore again;
        again.load();
        QCOMPARE(appConfig.deviceName, u"PC"_s);
    }

    // Values set in appConfig are saved, then entries are changed through setValue and read
    // through readValue.
    void settingsRoundTripAndKeysInAnyCase()
    {
        SettingsStore sgr;
        sgr.load();
        appConfig.ownerName = u"Ana Souza"_s;
        appConfig.email = u"ana@example.org"_s;
        appConfig.passwordHash = u"abc"_s;
        appConfig.deviceName = u"  Laptop  "_s;
        appConfig.syncPassword = u" secret "_s;
        sgr.save();
        // A key in other case replaces the existing entry, so the count stays 5; readValue finds
        // keys in any case.
        sgr.setValue(u"OWNERNAME"_s, u"Ana Maria"_s);
        QCOMPARE(sgr.entrySet.recordCount(), 5);
        QString value;
        QVERIFY(sgr.readValue(u"ownername"_s, value));
        QCOMPARE(value, u"Ana Maria"_s);
        // A missing key gives false and clears the value.
        QVERIFY(!sgr.readValue(u"Missing"_s, value));
        QVERIFY(value.isEmpty());
        sgr.setValue(u"EMail"_s, QString(300, u'e'));
        QVERIFY(sgr.readValue(u"EMAIL"_s, value));
        // A 300-character value is cut to 255.
        QCOMPARE(value.size(), 255);

        appConfig.ownerName.clear();
        SettingsStore again;
        again.load();
        // The reloaded owner name is the one saved before setValue, and the device name and sync
        // password come back trimmed.
        QCOMPARE(appConfig.ownerName, u"Ana Souza"_s);
        QCOMPARE(appConfig.deviceName, u"Laptop"_s);
        QCOMPARE(appConfig.syncPassword, u"secret"_s);
    }

    // The default device name is the owner's first word, ended by a blank, a comma or a full stop,
    // followed by " PC"; an empty owner gives " PC", and "Dr. Ana" gives "Dr PC".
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
        QCOMPARE(::defaultDeviceName(owner), device);
    }

    void damagedSettingsFileIsRefusedAndKept_data()
    {
        // Damages: 0 the same settings protected under another key, 1 the last 3 bytes cut, 2 a
        // table file in its place, 3 16 MiB appended.
        QTest::addColumn<int>("damage");
        QTest::addRow("other store") << 0;
        QTest::addRow("cut") << 1;
        QTest::addRow("not a settings file") << 2;
        QTest::addRow("larger than any settings file") << 3;
    }

    void damagedSettingsFileIsRefusedAndKept()
    {
        QFETCH(int, damage);
        {
            SettingsStore sgr;
            sgr.load();
            appConfig.ownerName = u"Ana"_s;
            sgr.save();
        }
        const QString path = SettingsStore::filePath();
        const QByteArray stored = readAll(path);
        // The stored settings are deciphered with the session key as a Settings file, so that case
        // 0 can seal the same content under another key.
        const QByteArray plain = ProtectedFile::open(stored, *sessionKey(), ProtectedFile::Kind::Settings, path);
        const std::shared_ptr<StoreKey> other = StoreKey::create();
        if (damage == 0)
            writeAll(path, ProtectedFile::protect(plain, *other, {ProtectedFile::Kind::Settings, other->id, 0}));
        else if (damage == 1)
            writeAll(path, stored.left(stored.size() - 3));
        else if (damage == 2)
            writeAll(path, readAll(f->dbFile(u"Folders.ccds"_s)));
        else
            writeAll(path, stored + QByteArray(16 * 1024 * 1024, 'x'));
        const QByteArray damaged = readAll(path);
        appConfig.ownerName.clear();
        SettingsStore sgr;
        try {
            // Loading throws a KError with exactly the translated EInvalidData text; the entry set
            // stays inactive, the owner name stays empty and the damaged file is left byte for
            // byte.
            sgr.load();
            QFAIL("the damaged file should be refused");
        } catch (const KError &e) {
            QCOMPARE(e.message(), translated(u"EInvalidData"_s));
        }
        QVERIFY(!sgr.entrySet.isActive());
        QVERIFY(appConfig.ownerName.isEmpty());
        QCOMPARE(readAll(path), damaged);
    }
};

QTEST_GUILESS_MAIN(TestStoreFiles)
#include "test_store_files.moc"
