// Backup archives of the record store: names, the store saved and reopened around them, restores that never lose
// the store, and hostile archives.
#include "cipher/KeyFile.h"
#include "cipher/ProtectedFile.h"
#include "cipher/TableFileCipher.h"
#include "env/KError.h"
#include "store/StoreSchema.h"
#include "store/TableFile.h"
#include "store/ZipArchive.h"
#include "store_fixture.h"
#include "test_store_key.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <zip.h>

namespace {

// Gives an empty array when the file cannot be opened.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file under a folder with its content, to show that nothing changed.
QMap<QString, QByteArray> tree(const QString &root)
{
    QMap<QString, QByteArray> files;
    // Subfolders are walked too, and hidden and system files are included; keys are paths relative
    // to root, so two folders with the same files compare equal wherever they lie.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(root).relativeFilePath(path), readAll(path));
    }
    return files;
}

// Builds a ZIP with libzip from name and content pairs, replacing any file at path; any failure
// stops the test run. The buffers are passed with freep 0, so libzip does not free them and they
// are read only at zip_close, while members still holds them.
void writeZip(const QString &path, const QList<std::pair<QByteArray, QByteArray>> &members)
{
    QFile::remove(path);
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        qFatal("zip_open failed");
    for (const auto &[name, data] : members) {
        zip_source_t *source = zip_source_buffer(archive, data.constData(), zip_uint64_t(data.size()), 0);
        if (zip_file_add(archive, name.constData(), source, 0) < 0)
            qFatal("zip_file_add failed");
    }
    if (zip_close(archive) != 0)
        qFatal("zip_close failed");
}

} // namespace

class TestStoreBackup : public QObject
{
    Q_OBJECT

private:
    // The store fixture; a new one is made in init for each test and dropped in cleanup.
    std::unique_ptr<StoreFixture> f;

    QString backupDir() const { return appConfig.backupDir; }

    // Adds a folder, a table "Cars" in it and one line with values "Golf" and "2019", so that each
    // table file has a row.
    void fillSample(const QString &folder = u"Work"_s)
    {
        f->addFolder(folder);
        f->addTable(folder, u"Cars"_s);
        f->addLine(folder, u"Cars"_s, u"Golf"_s, u"2019"_s);
    }

private Q_SLOTS:
    // Unlike the file tests, each backup test starts with the store open.
    void init()
    {
        f = std::make_unique<StoreFixture>();
        f->store->open();
    }
    void cleanup() { f.reset(); }

    // The suffix expected after the 19-character timestamp: a note follows one blank with some
    // characters removed and its outer blanks trimmed, so "a/b:c?" gives " abc"; no note gives no
    // suffix, and a note made only of removed characters leaves the single blank.
    void archiveNames_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("suffix");
        QTest::addRow("note") << u"before trip"_s << u" before trip"_s;
        QTest::addRow("no note") << QString() << QString();
        QTest::addRow("removed characters") << u"a/b:c?"_s << u" abc"_s;
        QTest::addRow("only removed characters") << u"??"_s << u" "_s;
        QTest::addRow("all of them") << u" x/\\@#$%&?:;,|\"*'§<>y "_s << u" xy"_s;
    }

    void archiveNames()
    {
        QFETCH(QString, note);
        QFETCH(QString, suffix);
        QString name = note;
        // The yyyy-MM-dd hh.mm.ss format sorts as text in the same order as time, so the string
        // comparison below checks that the stamp is not earlier than this moment.
        const QString before = QDateTime::currentDateTime().toString(u"yyyy-MM-dd hh.mm.ss"_s);
        // createBackup writes the final name back into name; the archive lies in backupDir as that
        // name plus ".zip".
        const QString path = f->store->createBackup(backupDir(), name, true);
        const QString stamp = name.left(19);
        QVERIFY(stamp >= before);
        QCOMPARE(name, stamp + suffix);
        QCOMPARE(path, QDir(backupDir()).filePath(stamp + suffix + u".zip"_s));
        QVERIFY(QFile::exists(path));
    }

    // Two backups made in a row, possibly in the same second, get different paths, and the second
    // name's stamp parses to a later time than the first.
    void twoBackupsInOneSecondGetTwoNames()
    {
        QString first, second;
        const QString a = f->store->createBackup(backupDir(), first, true);
        const QString b = f->store->createBackup(backupDir(), second, true);
        QVERIFY(a != b);
        QCOMPARE(QDateTime::fromString(second, u"yyyy-MM-dd hh.mm.ss"_s)
                     > QDateTime::fromString(first, u"yyyy-MM-dd hh.mm.ss"_s),
                 true);
    }

    // With the prefix off no stamp is added: note "X" becomes " X" and the archive " X.zip". A
    // second call with the same note returns the same path and replaces that archive, leaving one
    // file in outDir with the four table files and Kestrin.key.
    void withoutPrefixReplacesTheArchive()
    {
        QString name = u"X"_s;
        const QString path = f->store->createBackup(appConfig.outDir, name, false);
        QCOMPARE(name, u" X"_s);
        QCOMPARE(QFileInfo(path).fileName(), u" X.zip"_s);
        fillSample();
        name = u"X"_s;
        QCOMPARE(f->store->createBackup(appConfig.outDir, name, false), path);
        QCOMPARE(QDir(appConfig.outDir).entryList(QDir::Files).size(), 1);
        QStringList members = archiveMembers(path);
        members.sort();
        QCOMPARE(members, (QStringList{u"Deleted.ccds"_s, u"Folders.ccds"_s, u"Kestrin.key"_s, u"Tables.ccds"_s,
                                       u"Values.ccds"_s}));
    }

    void backupWhileOpenHoldsEveryChange()
    {
        fillSample();
        QString name;
        const QString path = f->store->createBackup(backupDir(), name, true);
        // A backup of the open store leaves it open with its rows still readable.
        QVERIFY(f->store->isOpen());
        QCOMPARE(f->store->folderNameField->asString(), u"Work"_s);
        // Extracted anywhere, the archive gives the four table files as they are on disk.
        const QString elsewhere = f->m_dir.filePath(u"elsewhere"_s);
        extractArchive(path, elsewhere);
        // The extracted archive holds exactly the files, paths and bytes of the table folder.
        QCOMPARE(tree(elsewhere), tree(appConfig.dbDir));

        // When an unzip program is on the path, "unzip -t" must accept the archive within 30
        // seconds; without one this check is skipped.
        if (!QStandardPaths::findExecutable(u"unzip"_s).isEmpty()) {
            QProcess unzip;
            unzip.start(u"unzip"_s, {u"-t"_s, path});
            QVERIFY(unzip.waitForFinished(30000));
            QCOMPARE(unzip.exitCode(), 0);
        }
    }

    void backupWhileClosedLeavesItClosed()
    {
        fillSample();
        f->store->close();
        QString name;
        f->store->createBackup(backupDir(), name, true);
        QVERIFY(!f->store->isOpen());
    }

    void restoreIntoTheTableFolder()
    {
        // After the backup the Work folder is deleted, Later is added and a stray file is put into
        // the table folder, so each of them shows whether the restore replaced the folder's
        // content.
        fillSample();
        QString name;
        const QString path = f->store->createBackup(backupDir(), name, true);
        QVERIFY(f->store->folderSet.findKey({u"Work"_s}));
        f->store->mergeAllChanges();
        f->store->folderSet.deleteRecord();
        f->addFolder(u"Later"_s);
        QVERIFY(QFile::copy(f->dbFile(u"Values.ccds"_s), f->dbFile(u"stray.txt"_s)));

        // The destination is given with a trailing slash; the restore accepts it and reopens the
        // store on the archive's rows.
        QVERIFY(f->store->restoreBackup(path, appConfig.dbDir + u'/'));
        QVERIFY(f->store->isOpen());
        QCOMPARE(StoreFixture::column(f->store->folderSet, u"FolderID"_s), QStringList{u"Work"_s});
        QCOMPARE(f->store->lineValue1Field->asString(), u"Golf"_s);
        QVERIFY(!QFile::exists(f->dbFile(u"stray.txt"_s)));
        // section('/', 0, -2) drops the last path part, so for ".../data" it gives "..."; no
        // ".kestrin-restore-*" entry may be left in the table folder's parent.
        QCOMPARE(QDir(appConfig.dbDir.section(u'/', 0, -2))
                     .entryList({u".kestrin-restore-*"_s}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
    }

    // A lines file of a few megabytes, deciphered on two threads, comes back whole.
    void restoreOfALargeLinesFile()
    {
        // The store is closed, so the restore below replaces files of a closed store.
        fillSample();
        f->store->close();
        RecordSet lines;
        const LineFields l = declareLines(lines);
        lines.createDataSet();
        // 7000 lines, each with values repeated 6 to 12 times, make the stored lines file larger
        // than 2 MiB, checked at 336.
        const int count = 7000;
        for (int i = 0; i < count; ++i) {
            lines.append();
            l.FolderID->setAsString(u"Work"_s);
            l.TableID->setAsString(u"Cars"_s);
            l.Order->setAsInteger(i + 1);
            l.Value1->setAsString(u"Line %1 "_s.arg(i).repeated(12));
            l.Value2->setAsString(u"Wert \u00e9\u00e7 %1"_s.arg(i).repeated(6));
            l.Value3->setAsString(u"%1 drei"_s.arg(i).repeated(8));
            // UpdTime grows by one second per line, so each line has its own time.
            l.UpdTime->setAsDateTime(QDateTime(QDate(2026, 1, 1), QTime(0, 0)).addSecs(i));
            l.UID->setAsGuid(QUuid::createUuid());
            lines.post();
        }
        lines.mergeChangeLog();
        const QByteArray linesFile = storedTableBytes(lines, f->dbFile(u"Values.ccds"_s));
        QVERIFY(linesFile.size() > 2 * 1024 * 1024);
        QList<std::pair<QByteArray, QByteArray>> four;
        // The other three members are the store's current files, so only Values differs from what
        // is on disk.
        for (const char *n : {"Folders.ccds", "Tables.ccds", "Deleted.ccds"})
            four.append({n, readAll(f->dbFile(QString::fromLatin1(n)))});
        four.append({"Values.ccds", linesFile});
        const QString archive = f->m_dir.filePath(u"large.zip"_s);
        writeZip(archive, four);

        QVERIFY(f->store->restoreBackup(archive, appConfig.dbDir));
        // The restored Values.ccds equals the archive's member byte for byte.
        QCOMPARE(readAll(f->dbFile(u"Values.ccds"_s)), linesFile);
        f->store->open();
        RecordSet all;
        // A cloned cursor on lineSet counts all its rows, which must be the 7000 written.
        all.cloneCursor(f->store->lineSet);
        QCOMPARE(all.recordCount(), count);
    }

    void restoreIntoTheSnapshotFolderLeavesTheStore()
    {
        fillSample();
        QString name;
        const QString path = f->store->createBackup(backupDir(), name, true);
        f->addFolder(u"Unsaved"_s);
        // The snapshot folder is created only so that the leftover file can be put into it.
        QDir().mkpath(appConfig.dbInDir);
        QFile leftover(QDir(appConfig.dbInDir).filePath(u"old.ccds"_s));
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();

        // Restoring into the snapshot folder leaves the open store alone: its unsaved folder is
        // still found, the leftover file is gone and Tables.ccds there equals the store's own.
        QVERIFY(f->store->restoreBackup(path, appConfig.dbInDir));
        QVERIFY(f->store->folderSet.findKey({u"Unsaved"_s})); // still open, untouched
        QVERIFY(!QFile::exists(QDir(appConfig.dbInDir).filePath(u"old.ccds"_s)));
        QCOMPARE(readAll(QDir(appConfig.dbInDir).filePath(u"Tables.ccds"_s)), readAll(f->dbFile(u"Tables.ccds"_s)));
    }

    // A backup of another store opens only with the password it was made with, and comes in protected anew under
    // this store's key; the archive's key file never replaces the store's. One of the old format comes in protected
    // too.
    void backupOfAnotherStoreOrFormat_data()
    {
        // true: the archive is made under a new key with a Kestrin.key file protected by "their
        // password"; false: its files are enciphered with appConfig.tableKey, and it holds no key
        // file.
        QTest::addColumn<bool>("otherStore");
        QTest::addRow("another store") << true;
        QTest::addRow("the old format") << false;
    }

    void backupOfAnotherStoreOrFormat()
    {
        QFETCH(bool, otherStore);
        fillSample(u"Theirs"_s);
        f->store->close();
        const std::shared_ptr<StoreKey> other = StoreKey::create();
        QList<std::pair<QByteArray, QByteArray>> members;
        for (const QString &name : RecordStore::tableFileNames()) {
            // The archive's rows are this store's own stored rows, sealed either under the other
            // key with generation 9 or in the older format.
            const QByteArray packet = storedPacket(f->dbFile(name));
            const ProtectedFile::Kind kind = tableFileKind(QFileInfo(name).completeBaseName());
            members.append({name.toUtf8(), otherStore ? ProtectedFile::protect(packet, *other, {kind, other->id, 9})
                                                      : encipherStored(packet, appConfig.tableKey)});
        }
        if (otherStore)
            members.append({"Kestrin.key", KeyFile::create(*other, u"their password"_s, TestKdfCost).toBytes(*other)});
        const QString archive = f->m_dir.filePath(u"theirs.zip"_s);
        writeZip(archive, members);
        // Theirs is deleted and the store saved, so a folder named Theirs after the restore can
        // only come from the archive.
        f->store->open();
        QVERIFY(f->store->folderSet.findKey({u"Theirs"_s}));
        f->store->folderSet.deleteRecord();
        f->store->close();
        const auto before = tree(appConfig.dbDir);

        if (otherStore) {
            // Without a password BackupPasswordNeeded is thrown and with a wrong one a KError;
            // neither attempt changes a file of the table folder.
            QVERIFY_THROWS_EXCEPTION(BackupPasswordNeeded, f->store->restoreBackup(archive, appConfig.dbDir));
            QVERIFY_THROWS_EXCEPTION(KError, f->store->restoreBackup(archive, appConfig.dbDir, u"wrong"_s));
            QCOMPARE(tree(appConfig.dbDir), before);
        }
        QVERIFY(f->store->restoreBackup(archive, appConfig.dbDir, u"their password"_s));
        // The store's key file is unchanged by the restore.
        QCOMPARE(readAll(keyFilePath(appConfig.dbDir)), before.value(u"Kestrin.key"_s));
        QList<std::pair<QString, quint64>> generations;
        for (const QString &name : RecordStore::tableFileNames()) {
            const ProtectedFile::Header header = ProtectedFile::readHeader(readAll(f->dbFile(name)), name);
            // Every restored table file is sealed under this session's key id, whatever key the
            // archive used.
            QCOMPARE(header.keyId, sessionKey()->id);
            generations.append({name, header.generation});
        }
        checkGenerations(generations);
        // Reopened from disk, the restored store holds the archive's folder.
        f->reopen();
        QVERIFY(f->store->folderSet.findKey({u"Theirs"_s}));
    }

    // What goes to the partner of an exchange is read by every version, and reaches the partner's disk protected under
    // the partner's own key.
    void exchangeArchiveCrossesStoreKeys()
    {
        fillSample();
        QString name = u"X"_s;
        // A backup without prefix is the source of the archive sent to the partner.
        const QString own = f->store->createBackup(appConfig.outDir, name, false);
        const QByteArray sent = RecordStore::exchangeArchive(own);
        const QString wire = f->m_dir.filePath(u"wire.zip"_s);
        QFile out(wire);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(sent) == sent.size());
        out.close();
        QStringList members = archiveMembers(wire);
        members.sort();
        // The sent archive holds the four table files and no key file.
        QCOMPARE(members, (QStringList{u"Deleted.ccds"_s, u"Folders.ccds"_s, u"Tables.ccds"_s, u"Values.ccds"_s}));

        // The partner: another key.
        setSessionKey(StoreKey::create());
        const QString received = f->m_dir.filePath(u"received.zip"_s);
        // keepReceivedArchive writes the received bytes to a file whose table files carry the
        // partner's key id, checked for each member below.
        RecordStore::keepReceivedArchive(sent, received);
        const ArchiveFiles kept = readArchiveFiles(received, RecordStore::tableFileNames(), 1 << 20);
        for (auto it = kept.files.cbegin(); it != kept.files.cend(); ++it)
            QCOMPARE(ProtectedFile::readHeader(it.value(), it.key()).keyId, sessionKey()->id);
        QVERIFY(f->store->restoreBackup(received, appConfig.dbInDir));
        // The test key is put back, so that the following tests run under it.
        useTestStoreKey();
    }

    // In every case the restore is refused with the archive's name, nothing outside the destination is written,
    // and the store is open again on the files it had.
    void hostileArchivesLeaveTheStore_data()
    {
        // Kinds: 0 a table file in place of a ZIP, 1 half of a good archive, 2 Deleted missing, 3
        // and 4 a member whose path leaves the destination, 5 Tables replaced by junk, 6 no
        // archive at all, 7 a lines file of random bytes.
        QTest::addColumn<int>("kind");
        QTest::addRow("not a ZIP") << 0;
        QTest::addRow("cut archive") << 1;
        QTest::addRow("a table file missing") << 2;
        QTest::addRow("member ../evil") << 3;
        QTest::addRow("absolute member") << 4;
        QTest::addRow("unreadable table file") << 5;
        QTest::addRow("missing archive") << 6;
        // Large enough to be deciphered on two threads.
        QTest::addRow("large damaged lines file") << 7;
    }

    void hostileArchivesLeaveTheStore()
    {
        QFETCH(int, kind);
        fillSample();
        QString name;
        const QString good = f->store->createBackup(backupDir(), name, true);
        f->addFolder(u"Since"_s);
        // Saved, so that the files on disk are what the store holds: the refused restore must leave them so.
        f->store->close();
        f->store->open();

        const QString archive = f->m_dir.filePath(u"hostile.zip"_s);
        QList<std::pair<QByteArray, QByteArray>> four;
        // The four members are copied from the saved files, so they are valid; each case spoils
        // one thing.
        for (const char *n : {"Folders.ccds", "Tables.ccds", "Values.ccds", "Deleted.ccds"})
            four.append({n, readAll(f->dbFile(QString::fromLatin1(n)))});
        switch (kind) {
        case 0:
            QVERIFY(QFile::copy(f->dbFile(u"Values.ccds"_s), archive));
            break;
        case 1: {
            QFile out(archive);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(readAll(good).left(readAll(good).size() / 2));
            break;
        }
        case 2:
            writeZip(archive, four.mid(0, 3));
            break;
        case 3:
            writeZip(archive, four + QList<std::pair<QByteArray, QByteArray>>{{"../evil", "x"}});
            break;
        case 4:
            writeZip(archive, four + QList<std::pair<QByteArray, QByteArray>>{{"/tmp/kestrin-evil", "x"}});
            break;
        case 5:
            four[1].second = "garbage";
            writeZip(archive, four);
            break;
        case 6:
            break;
        case 7: {
            QByteArray noise(3 * 1024 * 1024 + 3, Qt::Uninitialized);
            // Seed 7 gives the same bytes each run; size / 4 is 786432 words, so 3145728 of the
            // 3145731 bytes are filled.
            QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
            four[2].second = noise;
            writeZip(archive, four);
            break;
        }
        }
        // Every file under the test folder, archive included, is recorded before the restores; the
        // last checks compare against it.
        const auto withArchive = tree(f->m_dir.path());
        // Into the table folder, and into the snapshot folder, which does not exist yet and must not afterwards.
        QVERIFY(!QFileInfo::exists(appConfig.dbInDir));
        // Both destinations must refuse with a KError naming the archive's path.
        for (const QString &destination : {appConfig.dbDir, appConfig.dbInDir}) {
            try {
                f->store->restoreBackup(archive, destination);
                QFAIL("the archive should be refused");
            } catch (const KError &e) {
                QVERIFY2(e.message().contains(archive), qPrintable(e.message()));
            }
        }
        // The snapshot folder is still absent, the store is open on its saved rows, no file under
        // the test folder changed, and neither escaping member was written outside the
        // destination.
        QVERIFY(!QFileInfo::exists(appConfig.dbInDir));
        QVERIFY(f->store->isOpen());
        QVERIFY(f->store->folderSet.findKey({u"Since"_s}));
        QCOMPARE(tree(f->m_dir.path()), withArchive);
        QVERIFY(!QFile::exists(u"/tmp/kestrin-evil"_s));
        QVERIFY(!QFile::exists(f->m_dir.filePath(u"data/evil"_s)));
    }
};

QTEST_GUILESS_MAIN(TestStoreBackup)
#include "test_store_backup.moc"
