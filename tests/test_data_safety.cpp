// kestrin-cli off the happy path: a full disk, several programs on one data folder, crafted archives, a damaged
// store. Each case runs the real program on a temporary data folder and checks that nothing was lost.
#include "cli_runner.h"
#include "env/DataFolderLock.h"
#include "zip_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

using Tree = QMap<QString, QByteArray>;

// Every file under folder with what it holds.
Tree snapshot(const QString &folder)
{
    Tree tree;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.insert(root.relativeFilePath(path), readFile(path));
    }
    return tree;
}

// The largest resident size, in kB, of the children this process has waited for.
long childrenPeakKb()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

} // namespace

class TestDataSafety : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;

    using Result = CliResult;

    QString data(const QString &name = {}) const
    {
        return m_dir->filePath(name.isEmpty() ? u"data"_s : u"data/"_s + name);
    }

    // Starts kestrin-cli on the data folder; with fileSizeLimit, no file it writes may grow beyond that many bytes,
    // as on a full disk (the write fails with EFBIG instead of a signal).
    void start(QProcess &p, const QStringList &args, const QByteArray &input, rlim_t fileSizeLimit = RLIM_INFINITY)
    {
        std::function<void()> fullDisk;
        if (fileSizeLimit != RLIM_INFINITY) {
            fullDisk = [fileSizeLimit] {
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{fileSizeLimit, fileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            };
        }
        startCli(p, data(), args, input, fullDisk);
    }

    Result cli(const QStringList &args, const QByteArray &input = "pw1\n", rlim_t fileSizeLimit = RLIM_INFINITY)
    {
        QProcess p;
        start(p, args, input, fileSizeLimit);
        return finishCli(p);
    }

    QString lines(const QString &folder, const QString &table)
    {
        const Result r = cli({u"cat"_s, folder, table});
        return r.exitCode == 0 ? r.out : u"<failed: "_s + r.err + u'>';
    }

    // A backup of the sample store, by its path.
    QString backup()
    {
        const Result r = cli({u"backup"_s});
        if (r.exitCode != 0)
            qFatal("backup failed: %s", qPrintable(r.err));
        return r.out.trimmed();
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QCOMPARE(cli({u"passwd"_s}, "pw1\npw1\n").exitCode, 0);
        QCOMPARE(cli({u"add"_s, u"Work"_s, u"Todo"_s, u"first"_s, u"1"_s}).exitCode, 0);
        QCOMPARE(cli({u"add"_s, u"Work"_s, u"Todo"_s, u"second"_s, u"2"_s}).exitCode, 0);
    }

    // A write that does not reach the disk fails with the system's reason and leaves every file as it was.
    void fullDiskKeepsEveryFile_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("limit"); // bytes a file may hold; 0: one more than the largest table file
        QTest::addRow("settings file") << QStringList{u"set"_s, u"OwnerName"_s, u"Bob"_s} << QByteArray("pw1\n") << 200;
        QTest::addRow("password") << QStringList{u"passwd"_s} << QByteArray("pw1\npw2\npw2\n") << 100;
        QTest::addRow("table files") << QStringList{u"add"_s, u"Work"_s, u"Todo"_s, u"third"_s} << QByteArray("pw1\n")
                                     << 200;
        QTest::addRow("backup archive") << QStringList{u"backup"_s} << QByteArray("pw1\n") << 0;
        QTest::addRow("encipher output") << QStringList{u"encipher"_s, u"<data>/plain.txt"_s, u"<data>/Kestrin.ccds"_s}
                                         << QByteArray("pw1\n") << 200;
    }

    void fullDiskKeepsEveryFile()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, limit);
        writeFile(data(u"plain.txt"_s), QByteArray(1000, 'p'));
        args.replaceInStrings(u"<data>"_s, data());
        if (limit == 0) {
            for (const QFileInfo &file : QDir(data(u"db"_s)).entryInfoList(QDir::Files))
                limit = qMax(limit, int(file.size()) + 1);
        }
        const Tree before = snapshot(data());

        const Result r = cli(args, input, rlim_t(limit));
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(u"File too large"_s), qPrintable(r.err));
        QVERIFY2(!r.err.contains(u"Unknown error"_s), qPrintable(r.err));
        QCOMPARE(snapshot(data()).keys(), before.keys());
        QVERIFY(snapshot(data()) == before);
        QCOMPARE(lines(u"Work"_s, u"Todo"_s), u"first\t1\t\nsecond\t2\t\n"_s);
    }

    // A full disk while an old store is protected at its first logon leaves every file as it was; the next logon
    // protects it.
    void fullDiskDuringTheProtectionKeepsTheOldStore()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QCOMPARE(QProcess::execute(u"cp"_s, {u"-r"_s, QStringLiteral(KESTRIN_FIXTURES_DIR "/old-store"), data()}), 0);
        const Tree before = snapshot(data());
        const Result r = cli({u"ls"_s}, "old-pw\n", 300);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(u"File too large"_s), qPrintable(r.err));
        const Tree after = snapshot(data());
        QCOMPARE(after.keys(), before.keys());
        QVERIFY(after == before);
        QCOMPARE(cli({u"ls"_s}, "old-pw\n").out, u"Garden 1\nGarden 2\nGarden 3\n"_s);
        QVERIFY(QFile::exists(data(u"db/Kestrin.key"_s)));
    }

    // In a store kept in the old format, an older plain table file goes only once its rows are safe in the enciphered
    // one.
    void conversionKeepsThePlainFileOnAFullDisk()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(data()));
        writeFile(data(u"Kestrin.ini"_s), "[App]\r\nLegacyFormat=1\r\n");
        QCOMPARE(cli({u"passwd"_s}, "pw1\npw1\n").exitCode, 0);
        QCOMPARE(cli({u"add"_s, u"Work"_s, u"Todo"_s, u"first"_s, u"1"_s}).exitCode, 0);
        QCOMPARE(cli({u"add"_s, u"Work"_s, u"Todo"_s, u"second"_s, u"2"_s}).exitCode, 0);
        QVERIFY(!QFile::exists(data(u"db/Kestrin.key"_s)));
        QCOMPARE(cli({u"decipher"_s, u"--legacy"_s, data(u"db/Values.ccds"_s), data(u"db/Values.cds"_s)}, {}).exitCode,
                 0);
        QVERIFY(QFile::remove(data(u"db/Values.ccds"_s)));
        const QByteArray plain = readFile(data(u"db/Values.cds"_s));

        const Result r = cli({u"cat"_s, u"Work"_s, u"Todo"_s}, "pw1\n", 200);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(u"File too large"_s), qPrintable(r.err));
        QCOMPARE(readFile(data(u"db/Values.cds"_s)), plain);

        QCOMPARE(lines(u"Work"_s, u"Todo"_s), u"first\t1\t\nsecond\t2\t\n"_s);
        QVERIFY(!QFile::exists(data(u"db/Values.cds"_s)));
        QVERIFY(QFile::exists(data(u"db/Values.ccds"_s)));
    }

    // Commands started together take turns: every change lands, every backup is whole.
    void parallelCommandsAllLand()
    {
        constexpr int kCommands = 20;
        constexpr int kBackups = 5;
        std::vector<std::unique_ptr<QProcess>> running;
        // A queue of commands takes longer than the default wait on a slow (sanitized) build.
        for (int i = 0; i < kCommands; ++i) {
            running.push_back(std::make_unique<QProcess>());
            start(*running.back(), {u"--lock-timeout"_s, u"300"_s, u"add"_s, u"Work"_s, u"Todo"_s, u"line %1"_s.arg(i)},
                  "pw1\n");
            if (i < kBackups) {
                running.push_back(std::make_unique<QProcess>());
                start(*running.back(), {u"--lock-timeout"_s, u"300"_s, u"backup"_s, u"--note"_s, u"n%1"_s.arg(i)},
                      "pw1\n");
            }
        }
        for (const auto &p : running) {
            const Result r = finishCli(*p);
            QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        }
        const QStringList shown = lines(u"Work"_s, u"Todo"_s).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(shown.size(), kCommands + 2);
        for (int i = 0; i < kCommands; ++i)
            QVERIFY(shown.contains(u"line %1\t\t"_s.arg(i)));
        QCOMPARE(QDir(data(u"bk"_s)).entryList(QDir::Files).size(), kBackups);
        QCOMPARE(QDir(data(u"db"_s)).entryList(QDir::Files | QDir::Hidden).size(), 5);
    }

    // A program that holds the data folder is named; a lock of a program that has died is taken over.
    void lockedFolderNamesItsHolder()
    {
        {
            DataFolderLock held(data());
            held.acquire(0);
            const Result r = cli({u"--lock-timeout"_s, u"1"_s, u"ls"_s});
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(r.err.contains(u"process %1"_s.arg(QCoreApplication::applicationPid())), qPrintable(r.err));
        }
        // A command killed while it holds the folder (waiting for its password) leaves its lock file behind.
        QProcess killed;
        killed.start(QStringLiteral(KESTRIN_CLI_PATH), {u"--datadir"_s, data(), u"ls"_s});
        QTRY_VERIFY(QFile::exists(DataFolderLock::fileName(data())));
        killed.kill();
        QVERIFY(killed.waitForFinished());
        QVERIFY(QFile::exists(DataFolderLock::fileName(data())));
        const Result r = cli({u"--lock-timeout"_s, u"1"_s, u"ls"_s});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(r.out, u"Work\n"_s);

        for (const QString &bad : {u"x"_s, u"-1"_s, u"3601"_s}) {
            const Result refused = cli({u"--lock-timeout=%1"_s.arg(bad), u"ls"_s});
            QCOMPARE(refused.exitCode, 2);
            QVERIFY2(refused.err.contains(u"lock-timeout"_s), qPrintable(refused.err));
        }
    }

    // A restore installs the four table files and nothing else an archive holds, whatever their names.
    void craftedArchiveInstallsTableFilesOnly()
    {
        const QString archive = backup();
        QCOMPARE(cli({u"add"_s, u"Work"_s, u"Todo"_s, u"after the backup"_s}).exitCode, 0);
        int error = 0;
        zip_t *zip = zip_open(QFile::encodeName(archive).constData(), 0, &error);
        QVERIFY(zip);
        const QByteArray junk = "not a table file";
        for (const char *name : {"Folders.ccds.new", "Tables.ccds.new", "Values.ccds.new", "Deleted.ccds.new",
                                 ".commit", ".commit.new", "notes.txt", "sub/dir/big.bin"}) {
            zip_source_t *source = zip_source_buffer(zip, junk.constData(), zip_uint64_t(junk.size()), 0);
            QVERIFY(zip_file_add(zip, name, source, 0) >= 0);
        }
        QCOMPARE(zip_close(zip), 0);

        const Result r = cli({u"restore"_s, archive});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(snapshot(data(u"db"_s)).keys(), (QStringList{u"Deleted.ccds"_s, u"Folders.ccds"_s, u"Kestrin.key"_s,
                                                              u"Tables.ccds"_s, u"Values.ccds"_s}));
        QCOMPARE(lines(u"Work"_s, u"Todo"_s), u"first\t1\t\nsecond\t2\t\n"_s);
    }

    // A store that cannot be opened says which file is at fault, and a restore brings it back.
    void damagedStoreIsRestored_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("missing");
        QTest::addRow("damaged lines") << u"Values.ccds"_s << false;
        QTest::addRow("damaged folders") << u"Folders.ccds"_s << false;
        QTest::addRow("lost tables") << u"Tables.ccds"_s << true;
        QTest::addRow("lost deletions") << u"Deleted.ccds"_s << true;
    }

    void damagedStoreIsRestored()
    {
        QFETCH(QString, file);
        QFETCH(bool, missing);
        const QString archive = backup();
        const QString path = data(u"db/"_s + file);
        if (missing)
            QVERIFY(QFile::remove(path));
        else
            writeFile(path, QByteArray(4096, 'x'));
        const Tree before = snapshot(data(u"db"_s));

        const Result refused = cli({u"cat"_s, u"Work"_s, u"Todo"_s});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains(file.chopped(5)), qPrintable(refused.err));
        QVERIFY(snapshot(data(u"db"_s)) == before);

        const Result r = cli({u"restore"_s, archive});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(lines(u"Work"_s, u"Todo"_s), u"first\t1\t\nsecond\t2\t\n"_s);
        QCOMPARE(snapshot(data(u"db"_s)).size(), 5);
        const QStringList kept = QDir(data(u"damaged"_s)).entryList(QDir::Files);
        if (missing) {
            QVERIFY(kept.isEmpty());
        } else {
            QCOMPARE(kept.size(), 1);
            QVERIFY(kept.first().startsWith(file + u".damaged-"_s));
            QCOMPARE(readFile(data(u"damaged/"_s + kept.first())), QByteArray(4096, 'x'));
        }
    }

    // An archive that claims or unpacks to far more than a table file is refused before it costs that memory.
    // (The archives are made without holding their content here: a forked child starts with this process's size.)
    void archiveBombIsRefusedCheaply_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addRow("declares 1 GiB") << 0;
        QTest::addRow("unpacks to 300 MiB of nothing") << 1;
        QTest::addRow("each table file's own start, then 500 MiB of nothing") << 2;
    }

    void archiveBombIsRefusedCheaply()
    {
        QFETCH(int, kind);
        const QString path = m_dir->filePath(u"bomb.zip"_s);
        if (kind == 0) {
            writeFile(path, withDeclaredSize(zipBytes(path, {{"Values.ccds", QByteArray(1 << 20, 'v')}}), 1u << 30));
        } else {
            // Sparse files of zeros, after the genuine bytes of the store's files, packed by the zip tool.
            QStringList members;
            for (const QString &name :
                 kind == 1 ? QStringList{u"Values.ccds"_s}
                           : QStringList{u"Folders.ccds"_s, u"Tables.ccds"_s, u"Values.ccds"_s, u"Deleted.ccds"_s}) {
                const QString member = m_dir->filePath(name);
                QFile sparse(member);
                QVERIFY(sparse.open(QIODevice::WriteOnly));
                if (kind == 2)
                    sparse.write(readFile(data(u"db/"_s + name)));
                QVERIFY(sparse.resize(sparse.size() + (qint64(kind == 1 ? 300 : 500) << 20)));
                sparse.close();
                members << member;
            }
            QCOMPARE(QProcess::execute(u"zip"_s, QStringList{u"-q"_s, u"-1"_s, u"-j"_s, path} + members), 0);
        }
        const Result r = cli({u"restore"_s, path});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(path), qPrintable(r.err));
        QVERIFY2(childrenPeakKb() < 200 * 1024, qPrintable(QString::number(childrenPeakKb())));
        QCOMPARE(lines(u"Work"_s, u"Todo"_s), u"first\t1\t\nsecond\t2\t\n"_s);
    }

    // A command that fails on a new data folder leaves no store behind.
    void refusedCommandOnANewFolderWritesNothing()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QCOMPARE(cli({u"passwd"_s}, "pw1\npw1\n").exitCode, 0);
        const Result r = cli({u"add"_s, u"  "_s});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(snapshot(data()).keys(), (QStringList{u"Kestrin.ccds"_s, u"db/Kestrin.key"_s}));
        QCOMPARE(cli({u"ls"_s}).out, QString());
    }

    // Names longer than the store keeps are found again by what was typed.
    void longNamesAreFoundAgain()
    {
        const QString folder = QString(100, u'f');
        const QString table = QString(100, u't');
        QCOMPARE(cli({u"add"_s, folder, table, u"v"_s}).exitCode, 0);
        QCOMPARE(cli({u"add"_s, folder, table, u"w"_s}).exitCode, 0);
        QCOMPARE(lines(folder, table), u"v\t\t\nw\t\t\n"_s);
        QCOMPARE(cli({u"rm"_s, folder}).exitCode, 0);
        QCOMPARE(cli({u"ls"_s}).out, u"Work\n"_s);
    }

    // A backup's note loses control characters and keeps the window's 20 characters.
    void backupNoteIsCleaned()
    {
        const Result r = cli({u"backup"_s, u"--note"_s, u"  a\tb\nc\x01 and a note far too long for a name"_s});
        QCOMPARE(r.exitCode, 0);
        const QString name = QFileInfo(r.out.trimmed()).fileName();
        QVERIFY2(name.endsWith(u" abc and a note far t.zip"_s), qPrintable(name));
        QVERIFY(QFile::exists(r.out.trimmed()));
    }
};

QTEST_GUILESS_MAIN(TestDataSafety)
#include "test_data_safety.moc"
