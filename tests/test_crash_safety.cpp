// Kills a kestrin-cli process with SIGKILL at random moments while it saves the store, makes a backup, restores
// one, merges a peer's files, converts old plain table files or protects a store of the old format at its first
// logon. After every kill the store must open with the same password and hold the data it held before the command or
// the data it holds after a complete run, never a mix; no earlier backup archive may be lost (a protection rewrites
// them, each whole) and every archive left under a ".zip" name must be whole.
//
// KESTRIN_CRASH_KILLS sets the kills per command (default 3, `make soak` runs many more); KESTRIN_CRASH_SEED repeats
// a run's moments.

#include "cipher/TableFileCipher.h"
#include "env/AppConfig.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/Translation.h"
#include "store/Password.h"
#include "store/RecordStore.h"
#include "store/SettingsStore.h"
#include "store/StoreKeys.h"
#include "store/ZipArchive.h"
#include "test_store_key.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString kPassword = u"crash-pw"_s;

struct Command
{
    QString name;
    QString startDir; // the data folder each run starts from a copy of
    QStringList args;
    QByteArray input; // after the password line
    bool changesData = true;
    QString password = kPassword;
    // The first logon of an old store protects its backups: they change, each at once.
    bool protectsBackups = false;
};

} // namespace

Q_DECLARE_METATYPE(Command)

namespace {

void copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    const QDir source(from);
    for (const QFileInfo &entry : source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString target = QDir(to).filePath(entry.fileName());
        if (entry.isDir())
            copyTree(entry.filePath(), target);
        else if (!QFile::copy(entry.filePath(), target))
            qFatal("cannot copy %s", qPrintable(entry.filePath()));
    }
}

// Opens the store of a data folder the way the program does (completing or discarding an interrupted save,
// converting plain files) and calls `use` with it open. The store is not saved afterwards.
template<class Use>
void withStore(const QString &dataDir, const QString &docsDir, Use use, const QString &password = kPassword)
{
    appConfig = AppConfig();
    appConfig.start({u"-datadir"_s, dataDir, u"-docsdir"_s, docsDir}, QString());
    if (isProtectedStore(appConfig.dbDir))
        useTestStoreKey(password);
    else
        clearSessionKey();
    {
        RecordStore store;
        store.open();
        use(store);
    }
    clearSessionKey();
    appConfig = AppConfig();
}

// Everything a user sees of the store, independent of identities and times that differ between runs.
QString fingerprint(RecordStore &store)
{
    QStringList lines;
    auto walk = [&lines](RecordSet &set, const QString &tag, const QStringList &fields) {
        RecordSet c;
        c.cloneCursor(set);
        for (c.first(); !c.eof(); c.next()) {
            QStringList values{tag};
            for (const QString &field : fields)
                values << c.fieldByName(field)->asString();
            lines << values.join(u'|');
        }
    };
    walk(store.folderSet, u"F"_s, {u"FolderID"_s, u"Notes"_s});
    walk(store.tableSet, u"T"_s,
         {u"FolderID"_s, u"TableID"_s, u"Col1Title"_s, u"Col2Title"_s, u"Col3Title"_s, u"Notes"_s});
    walk(store.lineSet, u"V"_s, {u"FolderID"_s, u"TableID"_s, u"Order"_s, u"Value1"_s, u"Value2"_s, u"Value3"_s});
    RecordSet deletions;
    deletions.cloneCursor(store.deletionLog);
    lines << u"D|%1"_s.arg(deletions.recordCount());
    lines.sort();
    return lines.join(u'\n');
}

QByteArray fileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

QMap<QString, QByteArray> archivesIn(const QString &dataDir)
{
    QMap<QString, QByteArray> archives;
    const QDir dir(joinPath(dataDir, u"bk"_s));
    for (const QString &name : dir.entryList({u"*.zip"_s}, QDir::Files))
        archives.insert(name, fileHash(dir.filePath(name)));
    return archives;
}

} // namespace

class CrashSafety : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void killedAtRandomMoments_data();
    void killedAtRandomMoments();
    void cleanupTestCase();

private:
    QProcess *startCli(const QString &dataDir, const Command &command);
    QString dataFingerprint(const QString &dataDir, const QString &password = kPassword);
    void buildStores();

    QTemporaryDir m_root;
    QString m_docs;
    QString m_start;
    QString m_plainStart;
    QString m_oldStart;
    QString m_archive;
    QString m_peerDb;
    int m_killsPerCommand = 3;
    quint32 m_seed = 0;
    int m_runs = 0;
    int m_kills = 0;
};

QProcess *CrashSafety::startCli(const QString &dataDir, const Command &command)
{
    auto *process = new QProcess(this);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral(KESTRIN_CLI_PATH),
                   QStringList{u"--datadir"_s, dataDir, u"--test-key-cost"_s} + command.args);
    if (!process->waitForStarted())
        qFatal("cannot start kestrin-cli");
    process->write(command.password.toUtf8() + '\n' + command.input);
    process->closeWriteChannel();
    return process;
}

QString CrashSafety::dataFingerprint(const QString &dataDir, const QString &password)
{
    QString print;
    withStore(
        dataDir, m_docs, [&print](RecordStore &store) { print = fingerprint(store); }, password);
    return print;
}

void CrashSafety::buildStores()
{
    // The owner's password through the program's own command, then a store of a few thousand lines.
    QProcess passwd;
    passwd.start(QStringLiteral(KESTRIN_CLI_PATH), {u"--datadir"_s, m_start, u"--test-key-cost"_s, u"passwd"_s});
    passwd.write((kPassword + u'\n' + kPassword + u'\n').toUtf8());
    passwd.closeWriteChannel();
    QVERIFY(passwd.waitForFinished(60000));
    QCOMPARE(passwd.exitCode(), 0);

    auto fill = [](RecordStore &store, const QString &prefix, int folders) {
        for (int f = 0; f < folders; ++f) {
            store.folderSet.append();
            store.folderNameField->setAsString(u"%1 folder %2"_s.arg(prefix).arg(f));
            store.folderSet.post();
            for (int t = 0; t < 5; ++t) {
                store.tableSet.append();
                store.tableNameField->setAsString(u"Table %1"_s.arg(t));
                store.tableSet.post();
                for (int v = 0; v < 40; ++v) {
                    store.lineSet.append();
                    store.lineValue1Field->setAsString(u"value %1-%2-%3 Ação"_s.arg(f).arg(t).arg(v));
                    store.lineValue2Field->setAsString(u"second value of line %1"_s.arg(v));
                    store.lineSet.post();
                }
            }
        }
    };
    withStore(m_start, m_docs, [&fill](RecordStore &store) {
        fill(store, u"Base"_s, 10);
        store.close();
    });

    // The archive a restore brings back, then a change after it, so that a restore changes the data.
    QProcess backup;
    backup.start(QStringLiteral(KESTRIN_CLI_PATH), {u"--datadir"_s, m_start, u"backup"_s, u"--note"_s, u"base"_s});
    backup.write(kPassword.toUtf8() + '\n');
    backup.closeWriteChannel();
    QVERIFY(backup.waitForFinished(60000));
    QCOMPARE(backup.exitCode(), 0);
    QVERIFY(QFile::copy(QString::fromUtf8(backup.readAllStandardOutput()).trimmed(), m_archive));
    withStore(m_start, m_docs, [&fill](RecordStore &store) {
        fill(store, u"Later"_s, 2);
        store.close();
    });

    // A peer that added a folder and removed another.
    const QString peer = m_root.filePath(u"peer"_s);
    copyTree(m_start, peer);
    withStore(peer, m_docs, [&fill](RecordStore &store) {
        fill(store, u"Peer"_s, 2);
        QVERIFY(store.folderSet.findKey({u"Base folder 3"_s}));
        store.folderSet.deleteRecord();
        store.close();
    });
    m_peerDb = joinPath(peer, u"db"_s);

    // The same store in the plain files and the settings of older versions, which the next logon converts.
    copyTree(m_start, m_plainStart);
    appConfig = AppConfig();
    appConfig.start({u"-datadir"_s, m_plainStart}, QString());
    useTestStoreKey(kPassword);
    SettingsStore settings;
    settings.load();
    const QDir db(appConfig.dbDir);
    for (const QString &name : db.entryList({u"*.ccds"_s}, QDir::Files)) {
        const QString enciphered = db.filePath(name);
        writeFileAtomic(enciphered.chopped(5) + u".cds"_s, storedPacket(enciphered));
        QVERIFY(QFile::remove(enciphered));
    }
    QVERIFY(QFile::remove(keyFilePath(appConfig.dbDir)));
    clearSessionKey();
    QVERIFY(QFile::remove(SettingsStore::filePath()));
    appConfig.passwordHash = hashPassword(kPassword);
    settings.save();
    appConfig = AppConfig();

    // A store an older version wrote, with a backup of its own.
    copyTree(QStringLiteral(KESTRIN_FIXTURES_DIR "/old-store"), m_oldStart);
}

void CrashSafety::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(loadLanguageFile(QStringLiteral(KESTRIN_RESOURCES_DIR "/language-en.ini")));
    m_docs = m_root.filePath(u"docs"_s);
    m_start = m_root.filePath(u"start"_s);
    m_plainStart = m_root.filePath(u"plain"_s);
    m_oldStart = m_root.filePath(u"old"_s);
    m_archive = m_root.filePath(u"base.zip"_s);
    bool ok = false;
    const int kills = qEnvironmentVariableIntValue("KESTRIN_CRASH_KILLS", &ok);
    if (ok && kills > 0)
        m_killsPerCommand = kills;
    m_seed = quint32(qEnvironmentVariableIntValue("KESTRIN_CRASH_SEED", &ok));
    if (!ok)
        m_seed = QRandomGenerator::global()->generate();
    qInfo("seed %u, %d kills per command", m_seed, m_killsPerCommand);
    buildStores();
}

void CrashSafety::killedAtRandomMoments_data()
{
    QTest::addColumn<Command>("command");
    QByteArray lines;
    for (int i = 0; i < 500; ++i)
        lines += "imported " + QByteArray::number(i) + "\tsecond\tthird\n";
    const Command commands[] = {
        {u"save"_s, m_start, {u"import"_s, u"Base folder 1"_s, u"Table 1"_s}, lines},
        {u"backup"_s, m_start, {u"backup"_s, u"--note"_s, u"killed"_s}, {}, false},
        {u"restore"_s, m_start, {u"restore"_s, m_archive}, {}},
        {u"merge"_s, m_start, {u"merge"_s, m_peerDb}, {}},
        {u"conversion"_s, m_plainStart, {u"add"_s, u"Base folder 1"_s, u"Brand new"_s}, {}},
        {u"protection"_s, m_oldStart, {u"add"_s, u"Garden 2"_s, u"Brand new"_s}, {}, true, u"old-pw"_s, true},
    };
    for (const Command &command : commands)
        QTest::newRow(qPrintable(command.name)) << command;
}

void CrashSafety::killedAtRandomMoments()
{
    QFETCH(Command, command);
    QRandomGenerator random(m_seed ^ quint32(qHash(command.name)));
    const QString before = dataFingerprint(command.startDir, command.password);
    const QMap<QString, QByteArray> archivesBefore = archivesIn(command.startDir);

    // One complete run gives the state after the command and how long the command takes.
    const QString complete = m_root.filePath(command.name + u"-complete"_s);
    copyTree(command.startDir, complete);
    QElapsedTimer clock;
    clock.start();
    QProcess *full = startCli(complete, command);
    QVERIFY(full->waitForFinished(120000));
    const qint64 duration = clock.elapsed();
    QCOMPARE(full->exitCode(), 0);
    const QString after = dataFingerprint(complete, command.password);
    QCOMPARE(after != before, command.changesData);

    int killed = 0;
    for (int run = 0; run < m_killsPerCommand; ++run) {
        const QString work = m_root.filePath(u"%1-%2"_s.arg(command.name).arg(run));
        copyTree(command.startDir, work);
        const int delay = int(random.bounded(quint32(duration + 1)));
        QProcess *process = startCli(work, command);
        if (!process->waitForFinished(delay)) {
            process->kill();
            QVERIFY(process->waitForFinished(30000));
            ++killed;
        }
        delete process;

        const QString found = dataFingerprint(work, command.password);
        QVERIFY2(found == before || found == after,
                 qPrintable(u"%1 killed after %2 ms: the store holds a mix"_s.arg(command.name).arg(delay)));
        const QMap<QString, QByteArray> archivesAfter = archivesIn(work);
        for (auto it = archivesBefore.cbegin(); it != archivesBefore.cend(); ++it) {
            QVERIFY2(archivesAfter.contains(it.key()), qPrintable(it.key() + u" was lost"_s));
            if (!command.protectsBackups)
                QVERIFY2(archivesAfter.value(it.key()) == it.value(), qPrintable(it.key() + u" was changed"_s));
        }
        // Every archive is whole: the table files, and the key file of a protected store.
        for (auto it = archivesAfter.cbegin(); it != archivesAfter.cend(); ++it) {
            const qsizetype members = archiveMembers(joinPath(joinPath(work, u"bk"_s), it.key())).size();
            QVERIFY2(members == 4 || members == 5, qPrintable(it.key()));
        }
        // The next logon finishes whatever the killed one left: the store opens protected, with the same password.
        if (command.protectsBackups) {
            const Command list{u"ls"_s, work, {u"ls"_s}, {}, false, command.password};
            QProcess *logon = startCli(work, list);
            QVERIFY(logon->waitForFinished(60000));
            QCOMPARE(logon->exitCode(), 0);
            delete logon;
            QVERIFY(isProtectedStore(joinPath(work, u"db"_s)));
            QVERIFY(dataFingerprint(work, command.password) == found);
            for (const QString &name : archivesIn(work).keys())
                QVERIFY(archiveMembers(joinPath(joinPath(work, u"bk"_s), name)).contains(u"Kestrin.key"_s));
        }
        QVERIFY(QFile::exists(m_archive));
        QDir(work).removeRecursively();
    }
    m_runs += m_killsPerCommand;
    m_kills += killed;
    qInfo("%s: %d runs, %d killed while running (the command takes %lld ms)", qPrintable(command.name),
          m_killsPerCommand, killed, duration);
}

void CrashSafety::cleanupTestCase()
{
    qInfo("kills survived: %d (of %d runs; the other runs finished before their moment came)", m_kills, m_runs);
    clearTranslations();
}

QTEST_GUILESS_MAIN(CrashSafety)
#include "test_crash_safety.moc"
