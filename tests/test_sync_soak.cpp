// Two kestrin-cli partners on loopback exchange again and again while random edits land on both sides between the
// exchanges: one process answers every exchange (`sync --wait --forever`), the other starts one each round
// (`sync --with`). Each side edits only rows it created itself, so after every exchange both stores must hold
// exactly the lines the edits left alive, none lost and none resurrected. The answering process must not grow in
// open files or memory.
//
// KESTRIN_SOAK_EXCHANGES sets the number of exchanges (default 2; `make soak` runs 200); KESTRIN_SOAK_CLI runs
// another kestrin-cli build (the release one, whose memory figures mean something); KESTRIN_SOAK_SEED repeats a run.
//
// Then three partners: one answers as a hub (`sync --wait --forever`), random edits of every kind land on all three
// between exchanges, and the exchanges go in random pairs and through the hub. After each round, which ends with
// every pair exchanging once, all three must hold the same data. KESTRIN_SOAK_ROUNDS sets the rounds (default 1;
// `make soak` runs 20).

#include "env/AppConfig.h"
#include "env/KError.h"
#include "env/Translation.h"
#include "store/RecordStore.h"
#include "test_store_key.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// What one line created by `edit` is expected to look like in the store, keyed by its Value1 in
// Side::ownLines.
struct Line
{
    // Folder and table are kept as names and compared with the FolderID and TableID values that
    // linesOf reads, so the names given at creation must be the stored identifiers.
    QString folder;
    QString table;
    QString value2;
};

// One partner: its own data directory, the device name partners address with `sync --with`, and,
// for the first test, what it created.
struct Side
{
    QString name; // "A" or "B": the prefix of every row this side creates
    QString dataDir;
    // Built as "soak-<name>-<8 hex digits>"; for example, a draw of 255 gives "soak-A-000000ff".
    QString device;
    QMap<QString, Line> ownLines; // Value1 -> where the line is and its second value
    // Folder and table pairs that `edit` chooses from when it places new lines; only `edit` fills
    // it.
    QList<std::pair<QString, QString>> ownTables;
    // One counter shared by the folder, line and changed-value names, so that every generated name
    // within a side is distinct.
    int created = 0;
};

// A set and non-empty KESTRIN_SOAK_CLI wins; otherwise the build's own kestrin-cli path is used.
QString cliPath()
{
    const QString chosen = qEnvironmentVariable("KESTRIN_SOAK_CLI");
    return chosen.isEmpty() ? QStringLiteral(KESTRIN_CLI_PATH) : chosen;
}

// Scans /proc/<pid>/status for the line that starts with `statusKey` and returns its first number;
// for example, "VmRSS:   12345 kB" gives 12345. It returns -1 when the file cannot be read or the
// key is absent.
int processValue(qint64 pid, const QByteArray &statusKey)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(statusKey))
            return line.mid(statusKey.size()).trimmed().split(' ').value(0).toInt();
    }
    return -1;
}

// Each entry in /proc/<pid>/fd is one open descriptor. A directory that cannot be listed yields an
// empty list, which gives 0.
int openFiles(qint64 pid)
{
    return int(
        QDir(u"/proc/%1/fd"_s.arg(pid)).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

} // namespace

// QtTest runs the private slots in declaration order. m_a and m_b are prepared in initTestCase and
// used by the first test only; the three-partner test makes its own sides.
class SyncSoak : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void exchangesWithEditsBetween();
    void threePartnersThroughAHub();
    void cleanupTestCase();

private:
    // A QVERIFY inside these helpers returns only from the helper and marks the test failed, while
    // the calling test function goes on running.
    bool runCli(const Side &side, const QStringList &args, const QByteArray &input = {});
    void prepare(Side &side);
    void edit(Side &side);
    QStringList linesOf(const Side &side);
    QStringList expectedLines() const;
    void openAs(const Side &side);
    void editAnyKind(Side &side);
    QStringList contentOf(const Side &side, int *lines, int *deletions);
    void waitForHub(QProcess &hub, QByteArray &log, int exchanges);

    // Every data directory and the shared docs directory live under this root, which is removed
    // when the test object is destroyed.
    QTemporaryDir m_root;
    QString m_docs;
    // Every side uses the same owner password: it goes on stdin to each CLI run and to
    // useTestStoreKey when a store is opened in this process.
    QString m_password;
    // Every side gets the same value as its ComPassword.
    QString m_syncPassword;
    Side m_a;
    Side m_b;
    // Seeded once in initTestCase, so one seed repeats the passwords, device names, edits and
    // pairings. Any added draw changes every choice that follows it.
    QRandomGenerator m_random;
    int m_exchanges = 2;
    int m_rounds = 1;
};

// Starts one kestrin-cli run against this side's data directory with loopback as the sync peer
// address, and feeds the owner password as the first input line followed by `input`. Closing the
// write channel gives the CLI end of input. It counts as success only on a normal exit with code 0
// within 180 seconds; otherwise it logs the arguments and the CLI's standard error and returns
// false.
bool SyncSoak::runCli(const Side &side, const QStringList &args, const QByteArray &input)
{
    QProcess process;
    process.start(cliPath(), QStringList{u"--datadir"_s, side.dataDir, u"--syncpeers"_s, u"127.0.0.1"_s} + args);
    process.write(m_password.toUtf8() + '\n' + input);
    process.closeWriteChannel();
    if (process.waitForFinished(180000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    qWarning("kestrin-cli %s failed: %s", qPrintable(args.join(u' ')), process.readAllStandardError().constData());
    return false;
}

// The passwd run must come first, because every later runCli unlocks with m_password. The password
// is written twice, to enter it and to confirm it. The ComPassword is read from the line that
// follows the owner password.
void SyncSoak::prepare(Side &side)
{
    side.dataDir = m_root.filePath(side.name);
    side.device = u"soak-%1-%2"_s.arg(side.name).arg(qulonglong(m_random.generate()), 8, 16, QChar(u'0'));
    QProcess passwd;
    passwd.start(cliPath(), {u"--datadir"_s, side.dataDir, u"--test-key-cost"_s, u"passwd"_s});
    passwd.write((m_password + u'\n' + m_password + u'\n').toUtf8());
    passwd.closeWriteChannel();
    QVERIFY(passwd.waitForFinished(60000));
    QCOMPARE(passwd.exitCode(), 0);
    QVERIFY(runCli(side, {u"set"_s, u"DeviceName"_s, side.device}));
    QVERIFY(runCli(side, {u"set"_s, u"ComPassword"_s}, m_syncPassword.toUtf8() + '\n'));
}

// One round of edits on one side, through the store and its rules: a new folder with a table now and then, new
// lines, a changed second value, a deleted line, always among the rows this side created.
void SyncSoak::edit(Side &side)
{
    // Resets the global configuration before pointing it at this side, so that nothing carries
    // over from the side that was opened last.
    appConfig = AppConfig();
    appConfig.start({u"-datadir"_s, side.dataDir, u"-docsdir"_s, m_docs}, QString());
    useTestStoreKey(m_password);
    RecordStore store;
    store.open();
    // Positions the folder and then the table. No folder or table is set on a line before it is
    // posted, so a line appended after this lands where expectedLines expects it.
    auto goTo = [&store](const QString &folder, const QString &table) {
        QVERIFY(store.folderSet.findKey({folder}));
        QVERIFY(store.tableSet.findKey({folder, table}));
    };
    // The first call always creates a folder, because there is no table yet; after that, one call
    // in four on average adds another one. Each new folder gets a single table named "Table".
    if (side.ownTables.isEmpty() || m_random.bounded(4) == 0) {
        const QString folder = u"%1 folder %2"_s.arg(side.name).arg(++side.created);
        store.folderSet.append();
        store.folderNameField->setAsString(folder);
        store.folderSet.post();
        store.tableSet.append();
        store.tableNameField->setAsString(u"Table"_s);
        store.tableSet.post();
        side.ownTables.append({folder, u"Table"_s});
    }
    for (int n = int(m_random.bounded(1, 6)); n > 0; --n) {
        const auto &[folder, table] = side.ownTables.at(int(m_random.bounded(side.ownTables.size())));
        goTo(folder, table);
        const QString value1 = u"%1 line %2"_s.arg(side.name).arg(++side.created);
        store.lineSet.append();
        store.lineValue1Field->setAsString(value1);
        store.lineValue2Field->setAsString(u"first"_s);
        store.lineSet.post();
        side.ownLines.insert(value1, {folder, table, u"first"_s});
    }
    // The names are copied before the change and the deletion, so both draws can pick the same
    // line. It is changed first and then deleted, and `take` drops it from the expected set as
    // well.
    const QStringList names = side.ownLines.keys();
    if (names.size() > 3) {
        const QString changed = names.at(int(m_random.bounded(names.size())));
        Line &line = side.ownLines[changed];
        goTo(line.folder, line.table);
        // Value1 carries the side prefix and a counter, so a locate within the table finds only
        // this line.
        QVERIFY(store.lineSet.locate({u"Value1"_s}, {changed}));
        line.value2 = u"changed %1"_s.arg(++side.created);
        store.lineSet.edit();
        store.lineValue2Field->setAsString(line.value2);
        store.lineSet.post();

        const QString gone = names.at(int(m_random.bounded(names.size())));
        const Line removed = side.ownLines.take(gone);
        goTo(removed.folder, removed.table);
        QVERIFY(store.lineSet.locate({u"Value1"_s}, {gone}));
        store.lineSet.deleteRecord();
    }
    // Closes the store before the configuration is reset, so the next opening starts from a closed
    // store.
    store.close();
    appConfig = AppConfig();
}

// Reads back every line as "folder|table|Value1|Value2", sorted, so the comparison ignores order.
// The inner block destroys the cursor and the store before the configuration is reset.
QStringList SyncSoak::linesOf(const Side &side)
{
    QStringList lines;
    appConfig = AppConfig();
    appConfig.start({u"-datadir"_s, side.dataDir, u"-docsdir"_s, m_docs}, QString());
    useTestStoreKey(m_password);
    {
        RecordStore store;
        store.open();
        RecordSet c;
        c.cloneCursor(store.lineSet);
        for (c.first(); !c.eof(); c.next()) {
            lines << QStringList{c.fieldByName(u"FolderID"_s)->asString(), c.fieldByName(u"TableID"_s)->asString(),
                                 c.fieldByName(u"Value1"_s)->asString(), c.fieldByName(u"Value2"_s)->asString()}
                         .join(u'|');
        }
    }
    appConfig = AppConfig();
    lines.sort();
    return lines;
}

// The two sides create rows with different prefixes, so after an exchange each store must hold the
// union of both ownLines maps, no more and no less.
QStringList SyncSoak::expectedLines() const
{
    QStringList lines;
    for (const Side *side : {&m_a, &m_b}) {
        for (auto it = side->ownLines.cbegin(); it != side->ownLines.cend(); ++it)
            lines << QStringList{it->folder, it->table, it.key(), it->value2}.join(u'|');
    }
    lines.sort();
    return lines;
}

// A missing, non-numeric or non-positive KESTRIN_SOAK_EXCHANGES or KESTRIN_SOAK_ROUNDS keeps the
// default.
void SyncSoak::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(loadLanguageFile(QStringLiteral(KESTRIN_RESOURCES_DIR "/language-en.ini")));
    bool ok = false;
    const int exchanges = qEnvironmentVariableIntValue("KESTRIN_SOAK_EXCHANGES", &ok);
    if (ok && exchanges > 0)
        m_exchanges = exchanges;
    // Without a numeric KESTRIN_SOAK_SEED, a fresh seed is drawn. It is printed so that a failing
    // run can be repeated.
    quint32 seed = quint32(qEnvironmentVariableIntValue("KESTRIN_SOAK_SEED", &ok));
    if (!ok)
        seed = QRandomGenerator::global()->generate();
    m_random.seed(seed);
    qInfo("seed %u, %d exchanges, %s", seed, m_exchanges, qPrintable(cliPath()));
    m_docs = m_root.filePath(u"docs"_s);
    // Both passwords are drawn after seeding, so they repeat along with the seed.
    m_password = u"owner-%1"_s.arg(qulonglong(m_random.generate()));
    m_syncPassword = u"sync-%1"_s.arg(qulonglong(m_random.generate()));
    m_a.name = u"A"_s;
    m_b.name = u"B"_s;
    prepare(m_a);
    prepare(m_b);
    const int rounds = qEnvironmentVariableIntValue("KESTRIN_SOAK_ROUNDS", &ok);
    if (ok && rounds > 0)
        m_rounds = rounds;
}

// A takes the answering role for the whole test and B starts every exchange. The channels are
// merged so that a single log holds every "Exchange done" or "Exchange failed" report.
void SyncSoak::exchangesWithEditsBetween()
{
    QProcess hub;
    hub.setProcessChannelMode(QProcess::MergedChannels);
    hub.start(cliPath(), {u"--datadir"_s, m_a.dataDir, u"--syncpeers"_s, u"127.0.0.1"_s, u"sync"_s, u"--wait"_s,
                          u"--forever"_s, u"--timeout"_s, u"120"_s});
    QVERIFY(hub.waitForStarted());
    hub.write(m_password.toUtf8() + '\n');
    // Nothing runs this process's I/O until the next wait on it: hand the password over now.
    QVERIFY(hub.waitForBytesWritten());
    hub.closeWriteChannel();

    QByteArray hubLog;
    // Resource use is first sampled after exchange max(1, N/10) and logged every that many
    // exchanges: 200 exchanges sample at 20, the default 2 at 1.
    const int sampleAt = std::max(1, m_exchanges / 10);
    int filesAtSample = -1;
    int memoryAtSample = -1;
    for (int round = 1; round <= m_exchanges; ++round) {
        edit(m_a);
        edit(m_b);
        QVERIFY2(runCli(m_b, {u"sync"_s, u"--with"_s, m_a.device, u"--timeout"_s, u"120"_s}),
                 (hubLog + hub.readAll()).constData());
        // The answering side merges after it has sent: its store is read only once it reports the exchange over.
        while (hubLog.count("Exchange done") + hubLog.count("Exchange failed") < round) {
            QVERIFY2(hub.state() == QProcess::Running, hubLog.constData());
            // waitForReadyRead can return false while output is already buffered, so available
            // bytes also let the loop go on.
            QVERIFY2(hub.waitForReadyRead(120000) || hub.bytesAvailable() > 0, hubLog.constData());
            hubLog += hub.readAll();
        }
        QVERIFY2(hubLog.count("Exchange failed") == 0, hubLog.constData());
        const QStringList expected = expectedLines();
        const QStringList onA = linesOf(m_a);
        QCOMPARE(onA, expected);
        QCOMPARE(linesOf(m_b), expected);
        // This is the baseline that the growth checks after the loop compare against.
        if (round == sampleAt) {
            filesAtSample = openFiles(hub.processId());
            memoryAtSample = processValue(hub.processId(), "VmRSS:");
        }
        if (round % sampleAt == 0) {
            qInfo("exchange %d of %d: %lld lines on each side; the answering process holds %d open files, %d kB "
                  "resident",
                  round, m_exchanges, qlonglong(expected.size()), openFiles(hub.processId()),
                  processValue(hub.processId(), "VmRSS:"));
        }
    }
    const int filesAtEnd = openFiles(hub.processId());
    const int memoryAtEnd = processValue(hub.processId(), "VmRSS:");
    qInfo("answering process after exchange %d: %d open files, %d kB resident; after exchange %d: %d open files, "
          "%d kB resident; %lld lines on each side",
          sampleAt, filesAtSample, memoryAtSample, m_exchanges, filesAtEnd, memoryAtEnd,
          qlonglong(expectedLines().size()));
    // With --forever the answering process never exits by itself.
    hub.kill();
    hub.waitForFinished();
    // Open files may exceed the baseline by at most two. Memory is judged only from 50 exchanges
    // on: a baseline of 40000 kB fails once it reaches 80000 kB.
    QVERIFY(filesAtEnd <= filesAtSample + 2);
    if (m_exchanges >= 50)
        QVERIFY2(memoryAtEnd < 2 * memoryAtSample, "the answering process keeps growing");
}

void SyncSoak::openAs(const Side &side)
{
    appConfig = AppConfig();
    appConfig.start({u"-datadir"_s, side.dataDir, u"-docsdir"_s, m_docs}, QString());
    useTestStoreKey(m_password);
}

// A few edits of every kind a window can make, through the store and its rules: folders, tables and lines added,
// renamed (also onto names the other partners use), moved, retitled, annotated, changed and deleted. A name the
// rules refuse is given up, as a window would after its message. Deletions take at most 9 lines at once, so that
// no merge meets the guard against losing most lines (a hub never forces it).
void SyncSoak::editAnyKind(Side &side)
{
    // Names every partner may choose, so additions and renames collide across partners.
    static const QStringList shared = {u"Home"_s, u"Work"_s, u"Trips"_s, u"Bills"_s};
    openAs(side);
    RecordStore store;
    store.open();
    // Moves the set to a random record; on an empty set it returns false and the case does
    // nothing.
    const auto pick = [this](RecordSet &set) {
        if (set.recordCount() == 0)
            return false;
        set.setRecNo(int(m_random.bounded(set.recordCount())));
        return true;
    };
    // Half the time a shared name, otherwise one unique to this side, such as "P 12".
    const auto name = [&] {
        return m_random.bounded(2) ? shared.at(int(m_random.bounded(shared.size())))
                                   : u"%1 %2"_s.arg(side.name).arg(++side.created);
    };
    // Counts matching lines in a clone, case-insensitively, without moving the store's own line
    // cursor.
    const auto linesIn = [&store](const QString &condition) {
        RecordSet lines;
        lines.cloneCursor(store.lineSet);
        lines.setFilter(condition, FilterOption::CaseInsensitive);
        return lines.recordCount();
    };
    // Additions weigh most, deletions least, so that the stores grow.
    static constexpr int kind[20] = {0, 0, 1, 1, 1, 2, 2, 2, 2, 2, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    // Between 4 and 11 edits per call.
    for (int n = int(m_random.bounded(4, 12)); n > 0; --n) {
        store.mergeAllChanges();
        try {
            // Out of 20 draws, 2 add a folder, 3 a table and 6 a line, and kinds 5 to 13 take one
            // draw each; kind 13 falls to `default`.
            switch (kind[m_random.bounded(20)]) {
            case 0:
                store.folderSet.append();
                store.folderNameField->setAsString(name());
                store.folderSet.post();
                break;
            case 1:
                if (pick(store.folderSet)) {
                    store.tableSet.append();
                    store.tableNameField->setAsString(name());
                    store.tableSet.post();
                }
                break;
            case 2:
                if (pick(store.folderSet) && pick(store.tableSet)) {
                    store.lineSet.append();
                    store.lineValue1Field->setAsString(u"%1 line %2"_s.arg(side.name).arg(++side.created));
                    store.lineSet.post();
                }
                break;
            case 5:
                if (pick(store.folderSet)) {
                    store.folderSet.edit();
                    store.folderNameField->setAsString(name());
                    store.folderSet.post();
                }
                break;
            case 6:
                if (pick(store.folderSet) && pick(store.tableSet)) {
                    store.tableSet.edit();
                    store.tableNameField->setAsString(name());
                    store.tableSet.post();
                }
                break;
            case 7:
                if (pick(store.folderSet) && pick(store.tableSet)) {
                    RecordSet folders;
                    folders.cloneCursor(store.folderSet);
                    pick(folders);
                    // The target folder is drawn from all folders and may be the table's own.
                    const QString to = folders.fieldByName(u"FolderID"_s)->asString();
                    store.tableSet.edit();
                    store.tableFolderField->setAsString(to);
                    store.tableSet.post();
                }
                break;
            case 8:
                if (pick(store.folderSet) && pick(store.tableSet)) {
                    store.tableSet.edit();
                    store.tableTitle1Field->setAsString(u"T%1"_s.arg(++side.created));
                    store.tableTitle3Field->setAsString(m_random.bounded(2) ? u"Due"_s : QString());
                    store.tableSet.post();
                }
                break;
            case 9:
                if (pick(store.folderSet)) {
                    // pick on the tables runs before the coin, so when the folder has no table the
                    // coin is not drawn and the note goes on the folder.
                    const bool table = pick(store.tableSet) && m_random.bounded(2);
                    RecordSet &set = table ? store.tableSet : store.folderSet;
                    set.edit();
                    (table ? store.tableNotesField : store.folderNotesField)
                        ->setAsString(u"note %1"_s.arg(++side.created));
                    set.post();
                }
                break;
            case 10:
                if (pick(store.folderSet) && pick(store.tableSet) && pick(store.lineSet)) {
                    store.lineSet.edit();
                    store.lineValue2Field->setAsString(u"changed %1"_s.arg(++side.created));
                    store.lineSet.post();
                }
                break;
            case 11:
                if (pick(store.folderSet) && pick(store.tableSet) && pick(store.lineSet))
                    store.lineSet.deleteRecord();
                break;
            case 12:
                // A table is deleted only while it holds at most 9 lines, per the limit given
                // above.
                if (pick(store.folderSet) && pick(store.tableSet)
                    && linesIn(RecordStore::linesCondition(store.tableFolderField->asString(),
                                                           store.tableNameField->asString()))
                           < 10)
                    store.tableSet.deleteRecord();
                break;
            default:
                if (pick(store.folderSet)
                    && linesIn(RecordStore::folderCondition(store.folderNameField->asString())) < 10)
                    store.folderSet.deleteRecord();
                break;
            }
        } catch (const KError &e) {
            if (e.message() != translated(u"EDupFolder"_s) && e.message() != translated(u"EDupTable"_s))
                QFAIL(qPrintable(e.message()));
            // Any set left inserting or editing after a refusal is cancelled, so the next edit
            // starts from browsing.
            for (RecordSet *set : {&store.folderSet, &store.tableSet, &store.lineSet}) {
                if (set->state() != RecordSet::State::Browse)
                    set->cancel();
            }
        }
    }
    store.close();
    appConfig = AppConfig();
}

// Everything a partner holds, by identity, in a form three partners can be compared by.
QStringList SyncSoak::contentOf(const Side &side, int *lines, int *deletions)
{
    QStringList rows;
    openAs(side);
    {
        RecordStore store;
        store.open();
        for (RecordSet *set : {&store.folderSet, &store.tableSet, &store.lineSet}) {
            RecordSet c;
            c.cloneCursor(*set);
            for (c.first(); !c.eof(); c.next()) {
                QStringList values;
                for (int i = 0; i < c.fieldCount(); ++i) {
                    if (!c.field(i)->isCalculated() && c.field(i)->name() != u"UpdTime"_s)
                        values << c.field(i)->asString();
                }
                rows << set->name() + u": "_s + c.fieldByName(u"UID"_s)->asString() + u' ' + values.join(u'|');
            }
        }
        RecordSet all;
        all.cloneCursor(store.lineSet);
        *lines = all.recordCount();
        all.close();
        *deletions = store.deletionLog.recordCount();
        store.close();
    }
    appConfig = AppConfig();
    rows.sort();
    return rows;
}

// `exchanges` is the running total the hub must have reported; any failure report fails the test.
void SyncSoak::waitForHub(QProcess &hub, QByteArray &log, int exchanges)
{
    while (log.count("Exchange done") + log.count("Exchange failed") < exchanges) {
        QVERIFY2(hub.state() == QProcess::Running, log.constData());
        QVERIFY2(hub.waitForReadyRead(120000) || hub.bytesAvailable() > 0, log.constData());
        log += hub.readAll();
    }
    QVERIFY2(log.count("Exchange failed") == 0, log.constData());
}

// The hub H and partners P and Q are prepared here, independent of m_a and m_b.
void SyncSoak::threePartnersThroughAHub()
{
    Side hubSide, b, c;
    for (auto &[side, name] : {std::pair{&hubSide, u"H"_s}, std::pair{&b, u"P"_s}, std::pair{&c, u"Q"_s}}) {
        side->name = name;
        prepare(*side);
    }
    QProcess hub;
    hub.setProcessChannelMode(QProcess::MergedChannels);
    hub.start(cliPath(), {u"--datadir"_s, hubSide.dataDir, u"--syncpeers"_s, u"127.0.0.1"_s, u"sync"_s, u"--wait"_s,
                          u"--forever"_s, u"--timeout"_s, u"120"_s});
    QVERIFY(hub.waitForStarted());
    hub.write(m_password.toUtf8() + '\n');
    QVERIFY(hub.waitForBytesWritten());
    hub.closeWriteChannel();
    QByteArray hubLog;
    // Exchanges involving the hub so far, used as the running target for waitForHub.
    int hubExchanges = 0;

    const QList<Side *> sides = {&hubSide, &b, &c};
    // One exchange: with the hub, the other partner starts it; between the two others, one waits for the other.
    const auto exchange = [&](Side &x, Side &y) {
        if (&x == &hubSide || &y == &hubSide) {
            Side &starter = &x == &hubSide ? y : x;
            QVERIFY2(runCli(starter, {u"sync"_s, u"--with"_s, hubSide.device, u"--force"_s, u"--timeout"_s, u"120"_s}),
                     hubLog.constData());
            waitForHub(hub, hubLog, ++hubExchanges);
            return;
        }
        QProcess waiting;
        waiting.start(cliPath(), {u"--datadir"_s, y.dataDir, u"--syncpeers"_s, u"127.0.0.1"_s, u"sync"_s, u"--wait"_s,
                                  u"--force"_s, u"--timeout"_s, u"120"_s});
        QVERIFY(waiting.waitForStarted());
        waiting.write(m_password.toUtf8() + '\n');
        QVERIFY(waiting.waitForBytesWritten());
        waiting.closeWriteChannel();
        QVERIFY(runCli(x, {u"sync"_s, u"--with"_s, y.device, u"--force"_s, u"--timeout"_s, u"120"_s}));
        QVERIFY(waiting.waitForFinished(180000));
        QVERIFY2(waiting.exitCode() == 0, waiting.readAllStandardError().constData());
    };

    for (int round = 1; round <= m_rounds; ++round) {
        // Between 1 and 3 steps; each edits a random partner and then may exchange a random pair.
        for (int n = int(m_random.bounded(1, 4)); n > 0; --n) {
            editAnyKind(*sides.at(int(m_random.bounded(3))));
            Side &x = *sides.at(int(m_random.bounded(3)));
            // The hub is chosen half the time; a pair of one partner with itself is skipped.
            Side &y = m_random.bounded(2) ? hubSide : *sides.at(int(m_random.bounded(3)));
            if (&x != &y) {
                exchange(x, y);
                if (QTest::currentTestFailed())
                    return;
            }
        }
        QList<std::pair<Side *, Side *>> pairs = {{&hubSide, &b}, {&hubSide, &c}, {&b, &c}};
        // Fisher–Yates shuffle of the three pairs.
        for (int i = int(pairs.size()) - 1; i > 0; --i)
            pairs.swapItemsAt(i, int(m_random.bounded(i + 1)));
        // In any order of the three pairs, the first merges two partners, the second leaves two
        // partners holding everything, and the third joins the last partner to one of them, so all
        // three end with the same data.
        for (const auto &[x, y] : pairs) {
            exchange(*x, *y);
            if (QTest::currentTestFailed())
                return;
        }
        int lines[3], deletions[3];
        QStringList contents[3];
        for (int i = 0; i < 3; ++i)
            contents[i] = contentOf(*sides.at(i), &lines[i], &deletions[i]);
        qInfo("round %d of %d: %d, %d and %d lines; deletion logs of %d, %d and %d entries", round, m_rounds, lines[0],
              lines[1], lines[2], deletions[0], deletions[1], deletions[2]);
        // P and Q are each compared with H.
        QCOMPARE(contents[1], contents[0]);
        QCOMPARE(contents[2], contents[0]);
    }
    // The hub was started with --forever and never exits by itself.
    hub.kill();
    hub.waitForFinished();
}

void SyncSoak::cleanupTestCase()
{
    // Releases the translations loaded in initTestCase.
    clearTranslations();
}

// Runs the tests with a core application only, with no GUI.
QTEST_GUILESS_MAIN(SyncSoak)
#include "test_sync_soak.moc"
