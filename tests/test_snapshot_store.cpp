// The snapshot stores: the local and the peer's copy of the table files, loaded as found and never converted.
#include "cipher/KvCipher.h"
#include "env/KError.h"
#include "merge_fixture.h"

#include <QTest>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write");
}

QMap<QString, QByteArray> folderContents(const QString &dir)
{
    QMap<QString, QByteArray> contents;
    for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::Hidden))
        contents.insert(name, readAll(QDir(dir).filePath(name)));
    return contents;
}

const QStringList kNames = {u"Folders"_s, u"Tables"_s, u"Values"_s, u"Deleted"_s};

} // namespace

class TestSnapshotStore : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Device> peer, local;

    QString inFile(const QString &name) const { return QDir(Cfg.DBInDir).filePath(name); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(LoadLanguageFile(QStringLiteral(KESTRIN_RESOURCES_DIR "/language-en.ini"))); }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        peer = std::make_unique<Device>(*m_dir, u"peer"_s);
        local = std::make_unique<Device>(*m_dir, u"local"_s);
        peer->edit([](TDM &dm) {
            dm.TFol.append();
            dm.TFolFolderID->setAsString(u"Work"_s);
            dm.TFol.post();
        });
        local->edit([](TDM &) {});
        peer->sendTo(*local);
        local->use();
    }

    void olderPlainFilesOpen()
    {
        for (const QString &n : kNames) {
            writeAll(inFile(n + u".cds"_s), decipherStored(readAll(inFile(n + u".ccds"_s)), Cfg.NK1));
            QFile::remove(inFile(n + u".ccds"_s));
        }
        const auto before = folderContents(Cfg.DBInDir);
        TdmR r;
        r.OpenDBR();
        QCOMPARE(r.TFolFolderID->asString(), u"Work"_s);
        QVERIFY(r.TFol.isReadOnly());
        r.TFol.first();
        QVERIFY_THROWS_EXCEPTION(KError, r.TFol.edit());
        r.CloseDBR();
        QVERIFY(!r.TFol.isActive() && !r.TDel.isActive());
        QCOMPARE(folderContents(Cfg.DBInDir), before);
    }

    void unreadableFileFallsBackToThePlainFile()
    {
        writeAll(inFile(u"Folders.cds"_s), decipherStored(readAll(inFile(u"Folders.ccds"_s)), Cfg.NK1));
        writeAll(inFile(u"Folders.ccds"_s), "damaged");
        TdmR r;
        r.OpenDBR();
        QCOMPARE(r.TFolFolderID->asString(), u"Work"_s);
        r.CloseDBR();
        QVERIFY(QFile::exists(inFile(u"Folders.cds"_s)));
    }

    void missingDeletionLogFailsOpening()
    {
        QFile::remove(inFile(u"Deleted.ccds"_s));
        TdmR r;
        try {
            r.OpenDBR();
            QFAIL("should not open");
        } catch (const KError &e) {
            QCOMPARE(e.message(), Translate(u"EInvalidDB"_s) + u" : "_s + inFile(u"Deleted"_s));
        }
    }

    void localSaveLeavesPlainFilesInPlace()
    {
        const QString plain = QDir(Cfg.DBDir).filePath(u"Values.cds"_s);
        writeAll(plain, "older file");
        TdmL l;
        l.OpenDBL();
        l.TFol.append();
        l.TFolFolderID->setAsString(u"Added"_s);
        l.TFolOrder->setAsInteger(1);
        l.TFol.post();
        l.CloseDBL();
        QCOMPARE(readAll(plain), QByteArray("older file"));
        QVERIFY(!l.TFol.isActive());
        TdmL again;
        again.OpenDBL();
        QVERIFY(again.TFol.findKey({u"Added"_s}));
        again.CloseDBL();
    }
};

QTEST_GUILESS_MAIN(TestSnapshotStore)
#include "test_snapshot_store.moc"
