// Several files committed together: a failure at any file, or an interruption at any step, leaves all old files or
// all new ones.
#include "env/KError.h"
#include "failing_file.h"
#include "store/GroupCommit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Each generation writes one file per name here, and expectGeneration requires the directory to
// hold exactly this many files, so a leftover pending file or marker fails the check.
const QStringList kNames = {QStringLiteral("Folders.ccds"), QStringLiteral("Tables.ccds"),
                            QStringLiteral("Values.ccds"), QStringLiteral("Deleted.ccds")};

// A file that cannot be opened reads as "<missing>", which never equals generated bytes, since
// those always start with a tag and a name.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Bytes are tag, then name, then 1000 'x', so every file differs by generation and by name; for
// example "old" with "Folders.ccds" gives 3 + 12 + 1000 = 1015 bytes, and a budget of 500 lands
// inside it.
QList<GroupCommit::File> generation(const QByteArray &tag)
{
    QList<GroupCommit::File> files;
    for (const QString &name : kNames)
        files.append({name, tag + name.toUtf8() + QByteArray(1000, 'x')});
    return files;
}

} // namespace

class TestGroupCommit : public QObject
{
    Q_OBJECT

private:
    void expectGeneration(const QDir &dir, const QByteArray &tag)
    {
        for (const GroupCommit::File &f : generation(tag))
            QCOMPARE(readFile(dir.filePath(f.name)), f.bytes);
        // Hidden is included so that hidden leftovers are counted as well.
        const QStringList all = dir.entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(all.size(), kNames.size());
    }

private Q_SLOTS:
    void commitReplacesAll()
    {
        QTemporaryDir tmp;
        GroupCommit commit(tmp.path());
        commit.commit(generation("old"));
        commit.commit(generation("new"));
        expectGeneration(QDir(tmp.path()), "new");
    }

    // A write that fails part-way, at each file in turn and at the marker, leaves the old files.
    void failingWriteKeepsOldFiles_data()
    {
        QTest::addColumn<QString>("failingName");
        QTest::addColumn<qint64>("budget");
        for (const QString &name : kNames) {
            QTest::addRow("%s at 0", qPrintable(name)) << name << qint64(0);
            QTest::addRow("%s at 500", qPrintable(name)) << name << qint64(500);
        }
        // The marker row matches the marker's pending name, so the failure comes while the marker
        // is being written.
        QTest::addRow("marker") << GroupCommit::markerName() << qint64(3);
    }

    void failingWriteKeepsOldFiles()
    {
        QFETCH(QString, failingName);
        QFETCH(qint64, budget);
        QTemporaryDir tmp;
        GroupCommit commit(tmp.path());
        commit.commit(generation("old"));

        // The lambda captures the fetched row by reference. Only the pending file of the chosen
        // name gets a FailingFile built with the row's budget; every other path gets a plain
        // QFile.
        commit.setDeviceOpener([&](const QString &path) -> std::unique_ptr<QIODevice> {
            if (QFileInfo(path).fileName() == failingName + GroupCommit::pendingSuffix())
                return std::make_unique<FailingFile>(path, budget);
            return std::make_unique<QFile>(path);
        });
        try {
            commit.commit(generation("new"));
            QFAIL("the commit should have failed");
        } catch (const KError &e) {
            // The error must name the file whose write failed; a commit that returns without
            // throwing is itself a failure.
            QVERIFY2(e.message().contains(failingName), qPrintable(e.message()));
        }
        // The old bytes survive, and no pending file or marker is left behind.
        expectGeneration(QDir(tmp.path()), "old");
    }

    // An interruption after the marker: recovery completes the commit, also when some renames were done.
    void recoveryCompletesMarkedCommit_data()
    {
        QTest::addColumn<int>("alreadyRenamed");
        // The bound is inclusive, giving five rows: from none renamed up to all four renamed.
        for (int i = 0; i <= kNames.size(); ++i)
            QTest::addRow("%d renamed", i) << i;
    }

    void recoveryCompletesMarkedCommit()
    {
        QFETCH(int, alreadyRenamed);
        QTemporaryDir tmp;
        const QDir dir(tmp.path());
        GroupCommit commit(tmp.path());
        commit.commit(generation("old"));

        // The state a crash leaves: all new files and the marker written, some renamed.
        const QList<GroupCommit::File> next = generation("new");
        for (qsizetype i = 0; i < next.size(); ++i) {
            // The first alreadyRenamed files go under their final names and the rest under the
            // pending name; for example, 2 leaves Folders and Tables final, and Values and Deleted
            // pending.
            QFile f(dir.filePath(next[i].name + (i < alreadyRenamed ? QString() : GroupCommit::pendingSuffix())));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(next[i].bytes);
        }
        QFile marker(dir.filePath(GroupCommit::markerName()));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        // The marker lists the committed names, one per line.
        marker.write(kNames.join(u'\n').toUtf8());
        marker.close();

        commit.recover();
        expectGeneration(dir, "new");
    }

    // An interruption before the marker: recovery discards the new files.
    void recoveryDiscardsUnmarkedFiles()
    {
        QTemporaryDir tmp;
        const QDir dir(tmp.path());
        GroupCommit commit(tmp.path());
        commit.commit(generation("old"));
        // Only the first two files are written, and just their first 10 bytes each; the marker
        // exists only under its pending name, holding a cut-off name.
        for (const GroupCommit::File &f : generation("new").mid(0, 2)) {
            QFile file(dir.filePath(f.name + GroupCommit::pendingSuffix()));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(f.bytes.left(10));
        }
        QFile half(dir.filePath(GroupCommit::markerName() + GroupCommit::pendingSuffix()));
        QVERIFY(half.open(QIODevice::WriteOnly));
        half.write("Fold");
        half.close();

        commit.recover();
        // Recovery must drop both pending files and the half-written marker, leaving exactly the
        // four old files.
        expectGeneration(dir, "old");
    }

    void damagedMarkerIsRefused()
    {
        QTemporaryDir tmp;
        QFile marker(QDir(tmp.path()).filePath(GroupCommit::markerName()));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        // The marker names a path that climbs out of the store directory.
        marker.write("../outside");
        marker.close();
        // Recovery runs on a fresh object in a directory that holds nothing but this marker.
        QVERIFY_THROWS_EXCEPTION(KError, GroupCommit(tmp.path()).recover());
    }
};

QTEST_GUILESS_MAIN(TestGroupCommit)
#include "test_group_commit.moc"
