// The snapshot stores: the local and the peer's copy of the table files, loaded as found and never converted.
#include "cipher/TableFileCipher.h"
#include "env/KError.h"
#include "merge_fixture.h"
#include "test_store_key.h"

#include <QTest>

namespace {

// Gives an empty array when the file cannot be opened, so a missing file compares the same as an
// empty one.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Stops the whole test run through qFatal when the file cannot be opened or fewer bytes are
// written than given, so no assertion runs on a half-written file.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write");
}

// Maps each file name at the top of the folder, hidden ones included, to its bytes; subfolders are
// not entered. Comparing the map taken before a call with the one taken after shows whether a file
// was added, removed or changed.
QMap<QString, QByteArray> folderContents(const QString &dir)
{
    QMap<QString, QByteArray> contents;
    for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::Hidden))
        contents.insert(name, readAll(QDir(dir).filePath(name)));
    return contents;
}

// Base names of the four table files; each test adds the .ccds or .cds suffix itself.
const QStringList kNames = {u"Folders"_s, u"Tables"_s, u"Values"_s, u"Deleted"_s};

} // namespace

class TestSnapshotStore : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Device> peer, local;

    // Path of a file in appConfig.dbInDir, the snapshot folder where the peer's copy of the tables
    // lands.
    QString inFile(const QString &name) const { return QDir(appConfig.dbInDir).filePath(name); }

private Q_SLOTS:
    // The language file is loaded once for the class, so that translated(), used in
    // missingDeletionLogFailsOpening, gives the English message.
    void initTestCase() { QVERIFY(loadLanguageFile(QStringLiteral(KESTRIN_RESOURCES_DIR "/language-en.ini"))); }

    // Each test starts in a new temporary folder: the peer posts one folder named "Work", the
    // local device saves with no change, the peer sends its files to the local device, and the
    // local device becomes the one in use.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        peer = std::make_unique<Device>(*m_dir, u"peer"_s);
        local = std::make_unique<Device>(*m_dir, u"local"_s);
        peer->edit([](RecordStore &store) {
            store.folderSet.append();
            store.folderNameField->setAsString(u"Work"_s);
            store.folderSet.post();
        });
        local->edit([](RecordStore &) {});
        peer->sendTo(*local);
        local->use();
    }

    void olderPlainFilesOpen()
    {
        // Each .ccds in the snapshot folder is replaced by a .cds holding its stored packet, so
        // only the older plain files are left.
        for (const QString &n : kNames) {
            writeAll(inFile(n + u".cds"_s), storedPacket(inFile(n + u".ccds"_s)));
            QFile::remove(inFile(n + u".ccds"_s));
        }
        // Taken before opening; the last comparison shows that opening and closing the snapshot
        // converted, added and deleted nothing.
        const auto before = folderContents(appConfig.dbInDir);
        PeerSnapshot r;
        r.open();
        QCOMPARE(r.folderNameField->asString(), u"Work"_s);
        QVERIFY(r.folderSet.isReadOnly());
        r.folderSet.first();
        // The peer's snapshot is read-only: putting a record into edit mode throws KError.
        QVERIFY_THROWS_EXCEPTION(KError, r.folderSet.edit());
        r.close();
        QVERIFY(!r.folderSet.isActive() && !r.deletionLog.isActive());
        QCOMPARE(folderContents(appConfig.dbInDir), before);
    }

    // Only the Folders file is damaged; its readable .cds sibling supplies the rows, and that
    // plain file is still there after close.
    void unreadableFileFallsBackToThePlainFile()
    {
        writeAll(inFile(u"Folders.cds"_s), storedPacket(inFile(u"Folders.ccds"_s)));
        writeAll(inFile(u"Folders.ccds"_s), "damaged");
        PeerSnapshot r;
        r.open();
        QCOMPARE(r.folderNameField->asString(), u"Work"_s);
        r.close();
        QVERIFY(QFile::exists(inFile(u"Folders.cds"_s)));
    }

    // Without the deletion log, opening throws a KError whose message is the translated EInvalidDB
    // text, " : " and the file's path without its suffix.
    void missingDeletionLogFailsOpening()
    {
        QFile::remove(inFile(u"Deleted.ccds"_s));
        PeerSnapshot r;
        try {
            r.open();
            QFAIL("should not open");
        } catch (const KError &e) {
            QCOMPARE(e.message(), translated(u"EInvalidDB"_s) + u" : "_s + inFile(u"Deleted"_s));
        }
    }

    // A plain Values.cds in the local table folder is left byte for byte by a save that adds a
    // folder, and a fresh LocalSnapshot still finds the added folder.
    void localSaveLeavesPlainFilesInPlace()
    {
        const QString plain = QDir(appConfig.dbDir).filePath(u"Values.cds"_s);
        writeAll(plain, "older file");
        LocalSnapshot l;
        l.open();
        l.folderSet.append();
        l.folderNameField->setAsString(u"Added"_s);
        l.folderOrderField->setAsInteger(1);
        l.folderSet.post();
        l.close();
        QCOMPARE(readAll(plain), QByteArray("older file"));
        QVERIFY(!l.folderSet.isActive());
        LocalSnapshot again;
        again.open();
        QVERIFY(again.folderSet.findKey({u"Added"_s}));
        again.close();
    }
};

QTEST_GUILESS_MAIN(TestSnapshotStore)
#include "test_snapshot_store.moc"
