// kestrin-cli over the record store and the settings store, as a script would use it.
#include "cipher/KeyFile.h"
#include "cipher/ProtectedFile.h"
#include "cipher/TableFileCipher.h"
#include "cli_runner.h"
#include "env/AppConfig.h"
#include "store/RecordStore.h"
#include "store/ZipArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Each test runs kestrin-cli on a new temporary store that init gives the password pw1, then
// checks stdout, stderr, exit codes and the files left on disk. Commands that open a second store
// read its password from the line after this store's.
class TestCliStore : public QObject
{
    Q_OBJECT

private:
    // Replaced in init, so each test starts from a new store and the previous folder is removed.
    std::unique_ptr<QTemporaryDir> m_dir;

    using Result = CliResult;

    // Runs against m_dir/data with pw1 and a newline on stdin unless input is given.
    Result cli(const QStringList &args, const QByteArray &input = "pw1\n")
    {
        return runCli(m_dir->filePath(u"data"_s), args, input);
    }

    // Modification time of every file under data, hidden ones included; equal maps mean no file
    // was created, removed or rewritten, given a wait long enough for a rewrite to show a later
    // time.
    QMap<QString, QDateTime> fileTimes()
    {
        QMap<QString, QDateTime> times;
        QDirIterator it(m_dir->filePath(u"data"_s), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            times.insert(path, QFileInfo(path).lastModified());
        }
        return times;
    }

private Q_SLOTS:
    // passwd reads the new password twice; the store's key file exists only after this.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QCOMPARE(cli({u"passwd"_s}, "pw1\npw1\n").exitCode, 0);
    }

    // A wrong password, a blank one, and stdin that ends before any line; message is matched
    // regardless of case.
    void passwordIsRequired_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("message");
        QTest::addRow("wrong") << QByteArray("pw2\n") << u"wrong"_s;
        QTest::addRow("empty") << QByteArray("   \n") << u"enter your password"_s;
        QTest::addRow("none") << QByteArray() << u"ended"_s;
    }

    void passwordIsRequired()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, message);
        const Result r = cli({u"add"_s, u"Work"_s}, input);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(message, Qt::CaseInsensitive), qPrintable(r.err));
        // Nothing is written: data/db still holds only the key file that init's passwd made.
        QCOMPARE(QDir(m_dir->filePath(u"data/db"_s)).entryList(QDir::Files), QStringList{u"Kestrin.key"_s});
    }

    void noPasswordSetIsRefused()
    {
        const QString fresh = m_dir->filePath(u"fresh"_s);
        // A data folder with no password set: ls exits 1 and points to passwd, and the db folder
        // is not created.
        const Result r = runCli(fresh, {u"ls"_s}, "pw1\n");
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains(u"passwd"_s));
        QVERIFY(!QDir(fresh + u"/db"_s).exists());
    }

    // The key file, not the settings file, holds what the password opens: losing the settings resets nothing, and a
    // first password cannot be set over the store again.
    void deletedSettingsFileResetsNothing()
    {
        QCOMPARE(cli({u"add"_s, u"Work"_s}).exitCode, 0);
        QVERIFY(QFile::remove(m_dir->filePath(u"data/Kestrin.ccds"_s)));
        // passwd now wants the current password first, so mine is taken as a wrong current
        // password and refused.
        QCOMPARE(cli({u"passwd"_s}, "mine\nmine\n").exitCode, 1);
        QCOMPARE(cli({u"ls"_s}, "mine\n").exitCode, 1);
        // pw1 still opens the store and lists the folder added before the settings file was
        // removed.
        QCOMPARE(cli({u"ls"_s}).out, u"Work\n"_s);
    }

    // A change rewraps the store's key: the key file alone is written, every other file keeps its bytes, and the old
    // password opens nothing any more.
    void passwordChange()
    {
        QCOMPARE(cli({u"add"_s, u"Work"_s, u"Cars"_s, u"kept"_s}).exitCode, 0);
        QVERIFY(!cli({u"backup"_s}).out.isEmpty());
        // Bytes of every file under data except the key file and the .log and .lock files, which
        // the comparison leaves out.
        const auto contents = [this] {
            QMap<QString, QByteArray> files;
            QDirIterator it(m_dir->filePath(u"data"_s), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                if (!file.fileName().endsWith(u".key"_s) && !file.fileName().endsWith(u".log"_s)
                    && !file.fileName().endsWith(u".lock"_s))
                    files.insert(file.fileName(), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
            }
            return files;
        };
        const auto before = contents();
        // Refused in turn: a wrong current password, a confirmation that differs, and the new
        // password ab.
        QCOMPARE(cli({u"passwd"_s}, "bad\npw2\npw2\n").exitCode, 1);
        QCOMPARE(cli({u"passwd"_s}, "pw1\npw2\npw3\n").exitCode, 1);
        QCOMPARE(cli({u"passwd"_s}, "pw1\nab\nab\n").exitCode, 1);
        // The new password has blanks around it, yet pw2 alone opens the store afterwards, so the
        // blanks are dropped.
        QCOMPARE(cli({u"passwd"_s}, "pw1\n pw2 \npw2\n").exitCode, 0);
        QCOMPARE(contents(), before);
        QCOMPARE(cli({u"ls"_s}, "pw2\n").out, u"Work\n"_s);
        QCOMPARE(cli({u"ls"_s}, "pw1\n").exitCode, 1);
        // The backup made under the old password restores under the new one.
        QCOMPARE(cli({u"restore"_s, QDir(m_dir->filePath(u"data/bk"_s)).entryInfoList(QDir::Files).first().filePath()},
                     "pw2\n")
                     .exitCode,
                 0);
        QCOMPARE(cli({u"cat"_s, u"Work"_s, u"Cars"_s}, "pw2\n").out, u"kept\t\t\n"_s);
    }

    // The recovery code, shown once, opens the store in place of a forgotten password and sets a new one.
    void recoveryCode()
    {
        QCOMPARE(cli({u"add"_s, u"Work"_s}).exitCode, 0);
        const Result made = cli({u"passwd"_s, u"--recovery-code"_s});
        QCOMPARE(made.exitCode, 0);
        // The code is the last line of stdout once it is trimmed.
        const QString code = made.out.trimmed().section(u'\n', -1);
        QVERIFY2(isRecoveryCode(code), qPrintable(made.out));
        QCOMPARE(cli({u"ls"_s}, code.toUtf8() + '\n').out, u"Work\n"_s);
        // passwd accepts the code in place of the current password, then reads the new one twice.
        QCOMPARE(cli({u"passwd"_s}, code.toUtf8() + "\nnew one\nnew one\n").exitCode, 0);
        QCOMPARE(cli({u"ls"_s}, "new one\n").out, u"Work\n"_s);
        // pw1 no longer opens the store.
        QCOMPARE(cli({u"ls"_s}).exitCode, 1);
        // A new code replaces the old.
        QCOMPARE(cli({u"passwd"_s, u"--recovery-code"_s}, "new one\n").exitCode, 0);
        // Once a second code is made, the first one opens nothing.
        QCOMPARE(cli({u"ls"_s}, code.toUtf8() + '\n').exitCode, 1);
    }

    // A store an older version wrote opens with its password, and that logon protects it: the table files with the
    // new key file as one commit, the settings (without the password's hash, the synchronization password inside)
    // and its backup. A wrong password changes nothing; afterwards an old-format file in the table folder is refused.
    void oldStoreIsProtectedAtItsFirstLogon()
    {
        const QString old = m_dir->filePath(u"old"_s);
        // Copies the fixture, so the test changes only its own copy.
        QProcess::execute(u"cp"_s, {u"-r"_s, QStringLiteral(KESTRIN_FIXTURES_DIR "/old-store"), old});
        // Every file's bytes except .lock files, to show that a failed logon writes nothing.
        const auto files = [&old] {
            QMap<QString, QByteArray> found;
            QDirIterator it(old, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                if (!file.fileName().endsWith(u".lock"_s))
                    found.insert(file.fileName(), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
            }
            return found;
        };
        const auto before = files();
        QCOMPARE(runCli(old, {u"ls"_s}, "wrong\n").exitCode, 1);
        QCOMPARE(files(), before);

        const Result cat = runCli(old, {u"cat"_s, u"Garden 1"_s, u"Seeds"_s}, "old-pw\n");
        QVERIFY2(cat.exitCode == 0, qPrintable(cat.err));
        // The line after the backup belongs to the fixture's current Seeds table.
        QCOMPARE(cat.out, u"OLDFIXTUREVALUE1\tAção 1\t\nafter the backup\t\t\n"_s);
        const auto after = files();
        QVERIFY(after.contains(old + u"/db/Kestrin.key"_s));
        // After the first logon, each .ccds file in the store is in the protected format.
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            if (it.key().endsWith(u".ccds"_s))
                QVERIFY2(ProtectedFile::isProtected(it.value()), qPrintable(it.key()));
        }
        // The first file in bk, from the fixture; its archive now holds the key file, and every
        // table file in it is protected.
        const QString backup = QDir(old + u"/bk"_s).entryInfoList(QDir::Files).first().filePath();
        QVERIFY(archiveMembers(backup).contains(u"Kestrin.key"_s));
        for (const QByteArray &member : readArchiveFiles(backup, RecordStore::tableFileNames(), 1 << 20).files)
            QVERIFY(ProtectedFile::isProtected(member));

        // The settings dump shows the owner and the ComPassword entry, but no key named HP.
        const Result dump = runCli(old, {u"dump"_s, old + u"/Kestrin.ccds"_s}, "old-pw\n");
        QVERIFY2(dump.out.contains(u"Ana Old"_s) && dump.out.contains(u"ComPassword"_s), qPrintable(dump.out));
        QVERIFY(!dump.out.contains(u"\"HP\""_s));
        QCOMPARE(runCli(old, {u"ls"_s}, "old-pw\n").out, u"Garden 1\nGarden 2\nGarden 3\n"_s);

        // The backup made by the older version restores, protected.
        QCOMPARE(runCli(old, {u"restore"_s, backup}, "old-pw\n").exitCode, 0);
        // Restoring that backup drops the line added after it.
        QCOMPARE(runCli(old, {u"cat"_s, u"Garden 1"_s, u"Seeds"_s}, "old-pw\n").out, u"OLDFIXTUREVALUE1\tAção 1\t\n"_s);

        // The fixture's Values.ccds is still in the old format, so putting it back makes the next
        // logon fail with exit 1, naming the file and the old format.
        QFile::remove(old + u"/db/Values.ccds"_s);
        QVERIFY(QFile::copy(QStringLiteral(KESTRIN_FIXTURES_DIR "/old-store/db/Values.ccds"),
                            old + u"/db/Values.ccds"_s));
        const Result refused = runCli(old, {u"ls"_s}, "old-pw\n");
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains(u"Values.ccds"_s) && refused.err.contains(u"old format"_s),
                 qPrintable(refused.err));
    }

    // A backup of another store asks for that store's password, on the line after this store's.
    void backupOfAnotherStoreAsksItsPassword()
    {
        const QString other = m_dir->filePath(u"other"_s);
        QCOMPARE(runCli(other, {u"passwd"_s}, "theirs\ntheirs\n").exitCode, 0);
        QCOMPARE(runCli(other, {u"add"_s, u"Theirs"_s}, "theirs\n").exitCode, 0);
        // backup prints the archive's path on stdout.
        const QString archive = runCli(other, {u"backup"_s}, "theirs\n").out.trimmed();
        QVERIFY(QFile::exists(archive));
        QCOMPARE(cli({u"add"_s, u"Mine"_s}).exitCode, 0);
        // A wrong password for the other store fails the restore, and this store keeps its own
        // folder.
        QCOMPARE(cli({u"restore"_s, archive}, "pw1\nwrong\n").exitCode, 1);
        QCOMPARE(cli({u"ls"_s}).out, u"Mine\n"_s);
        const Result r = cli({u"restore"_s, archive}, "pw1\ntheirs\n");
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(cli({u"ls"_s}).out, u"Theirs\n"_s);
        // The restore copied from the other store without changing it.
        QCOMPARE(runCli(other, {u"ls"_s}, "theirs\n").out, u"Theirs\n"_s);
    }

    // An archive for a device of an older version: the four table files in the old format, no key file; it restores
    // here too, protected again.
    void legacyBackup()
    {
        QCOMPARE(cli({u"add"_s, u"Work"_s, u"Cars"_s, u"old style"_s}).exitCode, 0);
        const Result r = cli({u"backup"_s, u"--legacy"_s, u"--note"_s, u"for the old laptop"_s});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        const QString archive = r.out.trimmed();
        QStringList members = archiveMembers(archive);
        members.sort();
        // Sorted so the member list compares independent of archive order: the four table files
        // and no key file.
        QCOMPARE(members, (QStringList{u"Deleted.ccds"_s, u"Folders.ccds"_s, u"Tables.ccds"_s, u"Values.ccds"_s}));
        // Every table file in a legacy archive is in the old, unprotected format.
        for (const QByteArray &member : readArchiveFiles(archive, RecordStore::tableFileNames(), 1 << 20).files)
            QVERIFY(!ProtectedFile::isProtected(member));
        QCOMPARE(cli({u"rm"_s, u"Work"_s}).exitCode, 0);
        QCOMPARE(cli({u"restore"_s, archive}).exitCode, 0);
        QCOMPARE(cli({u"cat"_s, u"Work"_s, u"Cars"_s}).out, u"old style\t\t\n"_s);
        QFile values(m_dir->filePath(u"data/db/Values.ccds"_s));
        QVERIFY(values.open(QIODevice::ReadOnly));
        // Restoring it wrote Values.ccds back in the protected format.
        QVERIFY(ProtectedFile::isProtected(values.readAll()));
    }

    // Many commands under one logon: one password, one derivation, the first failure's exit code.
    void batch()
    {
        // After the password line, one command per line: double quotes and single quotes group
        // words, and adjacent quoted parts join, so 'it''s' is its. Comment and blank lines are
        // skipped. rm Nowhere fails, and import and the unclosed quote fail too.
        const Result r = cli({u"batch"_s}, "pw1\nadd Work Cars \"two words\" 'it''s'\n# a comment\n\nls\nrm Nowhere\n"
                                           "cat Work Cars\nimport Work Cars\nadd \"open\n");
        QCOMPARE(r.exitCode, 1);
        // Only ls and cat print; cat comes after the failed rm, so the batch goes on past a
        // failure and exits with 1.
        QCOMPARE(r.out, u"Work\ntwo words\tits\t\n"_s);
        QVERIFY2(r.err.contains(u"Nowhere"_s) && r.err.contains(u"import"_s) && r.err.contains(u"open"_s),
                 qPrintable(r.err));
        // A wrong password on the first line fails the whole batch.
        QCOMPARE(cli({u"batch"_s}, "wrong\nls\n").exitCode, 1);
    }

    void addListCatRemove()
    {
        QCOMPARE(cli({u"add"_s, u"Work"_s, u"Cars"_s, u"a\tb"_s, u"back\\slash"_s, u"two\nlines"_s}).exitCode, 0);
        QCOMPARE(cli({u"add"_s, u"Work"_s, u"Cars"_s, u"second"_s}).exitCode, 0);
        QCOMPARE(cli({u"add"_s, u"Home"_s}).exitCode, 0);
        QCOMPARE(cli({u"ls"_s}).out, u"Home\nWork\n"_s);
        QCOMPARE(cli({u"ls"_s, u"work"_s}).out, u"Cars\n"_s);
        // Escapes keep each line on one output line: a tab as backslash-t, a newline as
        // backslash-n, a backslash doubled; the second line's missing cells print empty.
        QCOMPARE(cli({u"cat"_s, u"Work"_s, u"Cars"_s}).out, u"a\\tb\tback\\\\slash\ttwo\\nlines\nsecond\t\t\n"_s);

        // The last thing named must be new.
        Result r = cli({u"add"_s, u"WORK"_s});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains(u"folder"_s, Qt::CaseInsensitive));
        r = cli({u"add"_s, u"Work"_s, u"cars"_s});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains(u"table"_s, Qt::CaseInsensitive));

        QCOMPARE(cli({u"rm"_s, u"Work"_s, u"Cars"_s}).exitCode, 0);
        // After the table is removed, the folder lists nothing.
        QCOMPARE(cli({u"ls"_s, u"Work"_s}).out, QString());
        QCOMPARE(cli({u"rm"_s, u"Work"_s}).exitCode, 0);
        QCOMPARE(cli({u"ls"_s}).out, u"Home\n"_s);
        r = cli({u"rm"_s, u"Nowhere"_s});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains(u"Nowhere"_s));
    }

    void importFollowsThePasteRules()
    {
        QCOMPARE(cli({u"add"_s, u"F"_s, u"T"_s}).exitCode, 0);
        // Lines are cut at tabs into three cells, each trimmed: the CR goes, the blank line and
        // the all-blank line are skipped, and e, a fourth cell, is dropped, giving c, an empty
        // cell, d.
        const Result r = cli({u"import"_s, u"F"_s, u"T"_s}, "pw1\na\tb\r\n\n  c \t\td\te\n\t \t\n");
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(cli({u"cat"_s, u"F"_s, u"T"_s}).out, u"a\tb\t\nc\t\td\n"_s);
        // Importing into a table that does not exist exits 1.
        QCOMPARE(cli({u"import"_s, u"F"_s, u"Missing"_s}, "pw1\nx\n").exitCode, 1);
    }

    void readingCommandsWriteNothing()
    {
        QCOMPARE(cli({u"add"_s, u"F"_s, u"T"_s, u"x"_s}).exitCode, 0);
        const auto before = fileTimes();
        // Gives a rewrite time to show a later modification time.
        QTest::qWait(20);
        QCOMPARE(cli({u"ls"_s}).exitCode, 0);
        QCOMPARE(cli({u"cat"_s, u"F"_s, u"T"_s}).exitCode, 0);
        QCOMPARE(cli({u"dump"_s, m_dir->filePath(u"data/db/Values.ccds"_s)}).exitCode, 0);
        // A refused add writes nothing either.
        QCOMPARE(cli({u"add"_s, u"F"_s}).exitCode, 1);
        QCOMPARE(fileTimes(), before);
    }

    void mergeAnotherInstallation()
    {
        QCOMPARE(cli({u"add"_s, u"Work"_s, u"Cars"_s, u"here"_s}).exitCode, 0);
        const QString other = m_dir->filePath(u"other"_s);
        // Like runCli, on the other folder, with pw9 as that store's password.
        const auto otherCli = [&](const QStringList &args, const QByteArray &input = "pw9\n") {
            QProcess p;
            p.start(QStringLiteral(KESTRIN_CLI_PATH), QStringList{u"--datadir"_s, other, u"--test-key-cost"_s} + args);
            p.write(input);
            p.closeWriteChannel();
            p.waitForFinished(30000);
            return p.exitCode();
        };
        QCOMPARE(otherCli({u"passwd"_s}, "pw9\npw9\n"), 0);
        QCOMPARE(otherCli({u"add"_s, u"Work"_s, u"Cars"_s, u"there"_s}), 0);
        QCOMPARE(otherCli({u"add"_s, u"Home"_s}), 0);

        // The other store's files open with its own password, the line after this store's.
        QCOMPARE(cli({u"merge"_s, other + u"/db"_s}, "pw1\nwrong\n").exitCode, 1);
        const Result r = cli({u"merge"_s, other + u"/db"_s}, "pw1\npw9\n");
        QCOMPARE(r.exitCode, 0);
        // The done message goes to stderr.
        QVERIFY(r.err.contains(u"Synchronization done"_s));
        QCOMPARE(cli({u"ls"_s}).out, u"Home\nWork\n"_s);
        // Cars now holds both here and there.
        QCOMPARE(cli({u"cat"_s, u"Work"_s, u"Cars"_s}).out.split(u'\n', Qt::SkipEmptyParts).size(), 2);
        // The merge leaves its dataout folder empty.
        QVERIFY(QDir(m_dir->filePath(u"data/dataout"_s)).isEmpty());

        // A folder without a peer's table files is refused, and nothing changes.
        const auto before = fileTimes();
        // A folder that does not exist is refused with exit 1.
        QCOMPARE(cli({u"merge"_s, m_dir->filePath(u"nowhere"_s)}).exitCode, 1);
        QDir().mkpath(m_dir->filePath(u"empty"_s));
        const Result refused = cli({u"merge"_s, m_dir->filePath(u"empty"_s)});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains(u"restored"_s), qPrintable(refused.err));
        QCOMPARE(cli({u"ls"_s}).out, u"Home\nWork\n"_s);
        // Only keys are compared: no file is added or removed, though times may change.
        QCOMPARE(fileTimes().keys(), before.keys());
    }

    void mergeFromAnExchangeFolderIsRefused_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addRow("datain/db") << u"data/datain/db"_s;
        QTest::addRow("datain/db/") << u"data/datain/db/"_s;
        // Paths that lead back into an exchange folder through .. are refused as well.
        QTest::addRow("datain/db/../db") << u"data/datain/db/../db"_s;
        QTest::addRow("datain") << u"data/datain"_s;
        QTest::addRow("dataout") << u"data/dataout"_s;
        QTest::addRow("the table folder") << u"data/db"_s;
    }

    // The merge works in these folders: it would empty or overwrite what it is about to read.
    void mergeFromAnExchangeFolderIsRefused()
    {
        QFETCH(QString, folder);
        QCOMPARE(cli({u"add"_s, u"Work"_s}).exitCode, 0);
        // Both exchange folders get copies of the table files, so a refusal cannot come from a
        // folder without a peer's files.
        for (const QString &exchange : {u"data/datain/db"_s, u"data/dataout"_s}) {
            QDir().mkpath(m_dir->filePath(exchange));
            for (const QString &name : QDir(m_dir->filePath(u"data/db"_s)).entryList(QDir::Files))
                QFile::copy(m_dir->filePath(u"data/db/"_s + name), m_dir->filePath(exchange + u'/' + name));
        }
        const auto before = fileTimes();
        const Result r = cli({u"merge"_s, m_dir->filePath(folder)});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(u"one of the folders synchronization works in"_s), qPrintable(r.err));
        QCOMPARE(fileTimes(), before);
    }

    // merge --dry-run prints what a merge would do and leaves every byte of the store, the settings and the INI
    // file as it was; the merge itself then does what it said.
    void mergeDryRunWritesNothing()
    {
        QCOMPARE(cli({u"add"_s, u"Work"_s, u"Cars"_s, u"here"_s}).exitCode, 0);
        const QString other = m_dir->filePath(u"other"_s);
        // The other store, password pw9, with a Trips folder and table and an empty Home folder.
        for (const QStringList &args :
             {QStringList{u"passwd"_s}, {u"add"_s, u"Trips"_s, u"Cars"_s, u"there"_s}, {u"add"_s, u"Home"_s}}) {
            QProcess p;
            p.start(QStringLiteral(KESTRIN_CLI_PATH), QStringList{u"--datadir"_s, other, u"--test-key-cost"_s} + args);
            p.write(args.first() == u"passwd"_s ? "pw9\npw9\n" : "pw9\n");
            p.closeWriteChannel();
            QVERIFY(p.waitForFinished(30000) && p.exitCode() == 0);
        }
        // Bytes of the db files plus the settings and INI files; a missing file reads as
        // (missing), so one that appears changes the map.
        const auto contents = [this] {
            QMap<QString, QByteArray> files;
            QDirIterator it(m_dir->filePath(u"data/db"_s), QDir::Files | QDir::Hidden);
            QStringList paths{m_dir->filePath(u"data/Kestrin.ccds"_s), m_dir->filePath(u"data/Kestrin.ini"_s)};
            while (it.hasNext())
                paths << it.next();
            for (const QString &path : paths) {
                QFile file(path);
                files.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)"));
            }
            return files;
        };
        const auto before = contents();
        // Two folders added (Trips and Home), one table (Trips/Cars) and one line (there).
        const QString expected = u"folders: 2 added, 0 changed, 0 deleted\ntables: 1 added, 0 changed, 0 deleted\n"
                                 u"lines: 1 added, 0 changed, 0 deleted\nnewer kept: 0\n"_s;
        const Result dry = cli({u"merge"_s, u"--dry-run"_s, other + u"/db"_s}, "pw1\npw9\n");
        QCOMPARE(dry.exitCode, 0);
        QCOMPARE(dry.out, expected);
        QCOMPARE(contents(), before);
        // The real merge prints the same counts the dry run gave.
        QCOMPARE(cli({u"merge"_s, other + u"/db"_s}, "pw1\npw9\n").out, expected);
        QCOMPARE(cli({u"ls"_s}).out, u"Home\nTrips\nWork\n"_s);
        // An unknown option is a usage error, exit 2.
        QCOMPARE(cli({u"merge"_s, u"--dry-run"_s, u"--bogus"_s, other + u"/db"_s}).exitCode, 2);
    }

    // The edits of the windows from the command line, through the store's rules.
    void editCommands()
    {
        QCOMPARE(cli({u"add"_s, u"Home"_s, u"Bills"_s, u"rent"_s, u"100"_s}).exitCode, 0);
        QCOMPARE(cli({u"add"_s, u"Home"_s, u"Bills"_s, u"power"_s, u"20"_s}).exitCode, 0);
        QCOMPARE(cli({u"add"_s, u"Work"_s}).exitCode, 0);
        QCOMPARE(cli({u"rename"_s, u"Home"_s, u"House"_s}).exitCode, 0);
        QCOMPARE(cli({u"rename"_s, u"House"_s, u"Bills"_s, u"Costs"_s}).exitCode, 0);
        QCOMPARE(cli({u"ls"_s, u"House"_s}).out, u"Costs\n"_s);
        QCOMPARE(cli({u"note"_s, u"House"_s, u"folder notes"_s}).exitCode, 0);
        QCOMPARE(cli({u"note"_s, u"House"_s, u"Costs"_s, u"table notes"_s}).exitCode, 0);
        // The two empty strings leave the first two titles empty.
        QCOMPARE(cli({u"titles"_s, u"House"_s, u"Costs"_s, QString(), QString(), u"Due"_s}).exitCode, 0);
        // -n numbers lines from 1.
        QCOMPARE(cli({u"cat"_s, u"-n"_s, u"House"_s, u"Costs"_s}).out, u"1\trent\t100\t\n2\tpower\t20\t\n"_s);
        QCOMPARE(cli({u"edit"_s, u"House"_s, u"Costs"_s, u"2"_s, u"gas"_s}).exitCode, 0);
        QCOMPARE(cli({u"move"_s, u"House"_s, u"Costs"_s, u"Work"_s}).exitCode, 0);
        QCOMPARE(cli({u"ls"_s, u"House"_s}).out, QString());
        QCOMPARE(cli({u"rm"_s, u"Work"_s, u"Costs"_s, u"1"_s}).exitCode, 0);
        QCOMPARE(cli({u"cat"_s, u"-n"_s, u"Work"_s, u"Costs"_s}).out, u"1\tgas\t20\t\n"_s);

        // Work's only table after the move is Costs, so it is the first row.
        const QJsonObject tables =
            QJsonDocument::fromJson(cli({u"dump"_s, m_dir->filePath(u"data/db/Tables.ccds"_s)}).out.toUtf8()).object();
        const QJsonObject table = tables[u"rows"_s].toArray().first().toObject();
        QCOMPARE(table[u"FolderID"_s].toString(), u"Work"_s);
        QCOMPARE(table[u"Notes"_s].toString(), u"table notes"_s);
        // Omitted titles are empty, then the store's defaults fill what they fill.
        QCOMPARE((QStringList{table[u"Col1Title"_s].toString(), table[u"Col2Title"_s].toString(),
                              table[u"Col3Title"_s].toString()}),
                 (QStringList{u"Item"_s, u"Value"_s, u"Due"_s}));
        const QJsonObject deleted =
            QJsonDocument::fromJson(cli({u"dump"_s, m_dir->filePath(u"data/db/Deleted.ccds"_s)}).out.toUtf8()).object();
        // The removed line left one Row entry in Deleted.ccds.
        QCOMPARE(deleted[u"rows"_s].toArray().size(), 1);
        QCOMPARE(deleted[u"rows"_s].toArray().first()[u"RowType"_s].toString(), u"Row"_s);

        // Refused: a name another folder has, a line that does not exist, a folder that does not exist.
        QCOMPARE(cli({u"rename"_s, u"Work"_s, u"house"_s}).exitCode, 1);
        QCOMPARE(cli({u"edit"_s, u"Work"_s, u"Costs"_s, u"2"_s, u"x"_s}).exitCode, 1);
        // Line numbers start at 1, so 0 is refused.
        QCOMPARE(cli({u"rm"_s, u"Work"_s, u"Costs"_s, u"0"_s}).exitCode, 1);
        QCOMPARE(cli({u"move"_s, u"Work"_s, u"Costs"_s, u"Nowhere"_s}).exitCode, 1);
        // An unknown option to cat exits 1, not 2.
        QCOMPARE(cli({u"cat"_s, u"-x"_s, u"Work"_s, u"Costs"_s}).exitCode, 1);
        QCOMPARE(cli({u"ls"_s}).out, u"House\nWork\n"_s);
    }

    void settingsAndDump()
    {
        QCOMPARE(cli({u"set"_s, u"OwnerName"_s, u"Ana Souza"_s}).exitCode, 0);
        // The value of ComPassword is read from stdin, on the line after the password.
        QCOMPARE(cli({u"set"_s, u"ComPassword"_s}, "pw1\nsync secret\n").exitCode, 0);
        // Wrong arguments are usage errors.
        QCOMPARE(cli({u"set"_s, u"ComPassword"_s, u"inline"_s}).exitCode, 2);
        // HP cannot be set from the command line.
        QCOMPARE(cli({u"set"_s, u"HP"_s, u"x"_s}).exitCode, 2);
        const Result r = cli({u"dump"_s, m_dir->filePath(u"data/Kestrin.ccds"_s)});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(!r.out.contains(u"sync secret"_s));
        const QJsonObject doc = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(doc.value(u"name"_s).toString(), u"Kestrin"_s);
        QStringList pairs;
        for (const QJsonValue row : doc.value(u"rows"_s).toArray())
            pairs << row[u"Key"_s].toString() + u'=' + row[u"Value"_s].toString();
        QVERIFY(pairs.contains(u"OwnerName=Ana Souza"_s));
        // The ComPassword value is masked in the dump.
        QVERIFY(pairs.contains(u"ComPassword=********"_s));
        // The first save stored the default made from an empty owner name; trimmed, it is not empty again.
        QVERIFY(pairs.contains(u"DeviceName=PC"_s));

        // A file that is not a store's exits 1.
        const Result junk = cli({u"dump"_s, QStringLiteral(KESTRIN_CLI_PATH)});
        QCOMPARE(junk.exitCode, 1);
    }
};

QTEST_GUILESS_MAIN(TestCliStore)
#include "test_cli_store.moc"
