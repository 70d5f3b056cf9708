// kestrin-cli sync: two or three processes with their own data folders exchanging over loopback.
#include "test_sync_support.h"

#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <memory>

using namespace SyncTest;

namespace {

// Upper bound in milliseconds for each wait on a child process: starting, writing its input and
// finishing. Running past it aborts the whole test run through qFatal instead of failing one case.
constexpr int kRunMs = 90000;

// Outcome of one finished kestrin-cli run: the exit code and all of standard error, decoded as
// UTF-8. Standard output is not kept here, so callers that need it call start and finish
// themselves and read the QProcess.
struct Result
{
    int exitCode = -1;
    QString err;
};

// Appends a random 64-bit number written in base 36, which is up to 13 digits and lower-case
// letters, so device names and synchronisation passwords differ between tests and between runs.
QString randomText(const QString &prefix)
{
    return prefix + QString::number(QRandomGenerator::global()->generate64(), 36);
}

} // namespace

class TestCliSync : public QObject
{
    Q_OBJECT

private:
    // Replaced in init before each test. Each device's data folder is a subfolder named by its
    // key, such as "a", so dropping the old pointer removes the previous test's data.
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_password;
    // Filled by makeDevice. Every --with call looks the peer up here; a device never made gives an
    // empty name.
    QMap<QString, QString> m_names; // data folder -> device name

    // Path handed to kestrin-cli through --datadir for the device key.
    QString data(const QString &device) const { return m_root->filePath(device); }

    // Every run gets the device's data folder, loopback as its only sync peer and --test-key-cost
    // before the command's own args. The default input "pw1\n" answers the owner-password prompt.
    // Closing the write channel lets a command that reads further see end of input instead of
    // blocking. The process is returned still running, and the caller owns it.
    std::unique_ptr<QProcess> start(const QString &device, const QStringList &args, const QByteArray &input = "pw1\n")
    {
        auto p = std::make_unique<QProcess>();
        p->start(QStringLiteral(KESTRIN_CLI_PATH),
                 QStringList{u"--datadir"_s, data(device), u"--syncpeers"_s, u"127.0.0.1"_s, u"--test-key-cost"_s}
                     + args);
        // Written now: a process started in the background gets no input while the test blocks on another one.
        if (!p->waitForStarted(kRunMs))
            qFatal("kestrin-cli did not start");
        p->write(input);
        p->waitForBytesWritten(kRunMs);
        p->closeWriteChannel();
        return p;
    }

    // Blocks until exit and collects the exit code and standard error. Standard output stays
    // unread in the QProcess, so lsOf and the cat check can still read it afterwards.
    static Result finish(QProcess &p)
    {
        if (!p.waitForFinished(kRunMs))
            qFatal("kestrin-cli did not finish");
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
    }

    // The process is destroyed on return, so only the Result outlives the run.
    Result cli(const QString &device, const QStringList &args, const QByteArray &input = "pw1\n")
    {
        auto p = start(device, args, input);
        return finish(*p);
    }

    QString ls(const QString &device) { return lsOf(device, {}); }

    // The exit code of ls is not checked, so a failing ls shows up only as unexpected output in
    // the caller's comparison.
    QString lsOf(const QString &device, const QStringList &args)
    {
        auto p = start(device, QStringList{u"ls"_s} + args);
        finish(*p);
        return QString::fromUtf8(p->readAllStandardOutput());
    }

    // A device with an owner's password, a name and the common synchronisation password.
    void makeDevice(const QString &device)
    {
        // passwd reads the new password twice, hence the two "pw1" lines.
        QCOMPARE(cli(device, {u"passwd"_s}, "pw1\npw1\n").exitCode, 0);
        const QString name = randomText(device + u'-');
        m_names.insert(device, name);
        QCOMPARE(cli(device, {u"set"_s, u"DeviceName"_s, name}).exitCode, 0);
        // Input order: the owner's password first, then the synchronisation password shared by
        // every device in this test.
        QCOMPARE(cli(device, {u"set"_s, u"ComPassword"_s}, "pw1\n" + m_password.toUtf8() + '\n').exitCode, 0);
    }

    // `starter` runs --with against a device already waiting; returns both results.
    QPair<Result, Result> exchange(const QString &starter, const QString &waiter)
    {
        // The waiter is started first and left running; its input is already written, so the
        // blocking run for the starter can go ahead. Both use a 60 s sync timeout, below kRunMs,
        // so a stuck exchange ends the processes before qFatal would.
        auto waiting = start(waiter, {u"sync"_s, u"--wait"_s, u"--timeout"_s, u"60"_s});
        const Result s = cli(starter, {u"sync"_s, u"--with"_s, m_names.value(waiter), u"--timeout"_s, u"60"_s});
        // The waiter is only collected after the starter has exited.
        return {s, finish(*waiting)};
    }

private Q_SLOTS:
    // Runs before each test function, so no folder, password or name carries over from one test to
    // the next.
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        m_password = randomText(u"sync-"_s);
        m_names.clear();
    }

    // Each row is a malformed sync command line that must exit with 2 and mention usage. No passwd
    // is run for device "a" in these rows.
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addRow("no mode") << QStringList{u"sync"_s};
        QTest::addRow("both modes") << QStringList{u"sync"_s, u"--wait"_s, u"--with"_s, u"x"_s};
        QTest::addRow("forever alone") << QStringList{u"sync"_s, u"--forever"_s};
        QTest::addRow("forever with") << QStringList{u"sync"_s, u"--with"_s, u"x"_s, u"--forever"_s};
        QTest::addRow("device missing") << QStringList{u"sync"_s, u"--with"_s};
        QTest::addRow("unknown option") << QStringList{u"sync"_s, u"--wait"_s, u"--fast"_s};
    }

    void usageErrors()
    {
        QFETCH(QStringList, args);
        const Result r = cli(u"a"_s, args);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(u"usage"_s), qPrintable(r.err));
    }

    // At the edges, --timeout accepts 1 and 86400 and --lock-timeout accepts 0 and 3600. One past
    // either bound, numbers beyond 64 bits, negatives and text with a unit are all expected to
    // exit 2 with the bounds message.
    void numericSwitchesAtTheirBounds_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("err");
        const QStringList wait{u"sync"_s, u"--wait"_s, u"--timeout"_s};
        const QString timeoutBounds = u"--timeout needs a whole number from 1 to 86400"_s;
        const QString lockBounds = u"--lock-timeout needs a whole number from 0 to 3600"_s;
        // Within the bounds the command runs, and fails only for want of a synchronisation password.
        QTest::addRow("timeout 1") << wait + QStringList{u"1"_s} << 1 << u"set ComPassword"_s;
        QTest::addRow("timeout 86400") << wait + QStringList{u"86400"_s} << 1 << u"set ComPassword"_s;
        QTest::addRow("timeout 0") << wait + QStringList{u"0"_s} << 2 << timeoutBounds;
        QTest::addRow("timeout 86401") << wait + QStringList{u"86401"_s} << 2 << timeoutBounds;
        QTest::addRow("timeout 3000000") << wait + QStringList{u"3000000"_s} << 2 << timeoutBounds;
        QTest::addRow("timeout beyond 64 bits")
            << wait + QStringList{u"99999999999999999999999"_s} << 2 << timeoutBounds;
        QTest::addRow("timeout negative") << wait + QStringList{u"-5"_s} << 2 << timeoutBounds;
        QTest::addRow("timeout not a number") << wait + QStringList{u"5s"_s} << 2 << timeoutBounds;
        // An empty err fragment is contained in any string, so these rows check only the exit code
        // of a plain ls.
        QTest::addRow("lock timeout 0") << QStringList{u"--lock-timeout"_s, u"0"_s, u"ls"_s} << 0 << QString();
        QTest::addRow("lock timeout 3600") << QStringList{u"--lock-timeout"_s, u"3600"_s, u"ls"_s} << 0 << QString();
        QTest::addRow("lock timeout 3601") << QStringList{u"--lock-timeout"_s, u"3601"_s, u"ls"_s} << 2 << lockBounds;
        // The --name=value spelling. 4294967296 is 2^32, one past the unsigned 32-bit range.
        QTest::addRow("lock timeout huge") << QStringList{u"--lock-timeout=4294967296"_s, u"ls"_s} << 2 << lockBounds;
        QTest::addRow("lock timeout negative") << QStringList{u"--lock-timeout=-1"_s, u"ls"_s} << 2 << lockBounds;
    }

    void numericSwitchesAtTheirBounds()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, err);
        // An owner's password is set first, so the rows inside the bounds can get as far as the
        // synchronisation-password check.
        QCOMPARE(cli(u"a"_s, {u"passwd"_s}, "pw1\npw1\n").exitCode, 0);
        const Result r = cli(u"a"_s, args);
        QVERIFY2(r.err.contains(err), qPrintable(r.err));
        QCOMPARE(r.exitCode, exitCode);
    }

    void missingPasswordIsReported()
    {
        makeDevice(u"a"_s);
        // After makeDevice set a real one, the synchronisation password is replaced by a single
        // space. sync --wait is then expected to report it as missing and exit 1.
        QCOMPARE(cli(u"a"_s, {u"set"_s, u"ComPassword"_s}, "pw1\n \n").exitCode, 0);
        const Result r = cli(u"a"_s, {u"sync"_s, u"--wait"_s, u"--timeout"_s, u"5"_s});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(u"set ComPassword"_s), qPrintable(r.err));
    }

    // Both devices add a line to Work/Cars and only b has Home. After one exchange, both devices
    // must hold both folders and both lines.
    void exchangeMergesBothStores()
    {
        makeDevice(u"a"_s);
        makeDevice(u"b"_s);
        QCOMPARE(cli(u"a"_s, {u"add"_s, u"Work"_s, u"Cars"_s, u"from a"_s}).exitCode, 0);
        QCOMPARE(cli(u"b"_s, {u"add"_s, u"Work"_s, u"Cars"_s, u"from b"_s}).exitCode, 0);
        QCOMPARE(cli(u"b"_s, {u"add"_s, u"Home"_s}).exitCode, 0);

        const auto [starter, waiter] = exchange(u"a"_s, u"b"_s);
        QVERIFY2(starter.exitCode == 0, qPrintable(starter.err));
        QVERIFY2(waiter.exitCode == 0, qPrintable(waiter.err));
        QVERIFY(starter.err.contains(u"Synchronization done"_s));
        for (const QString &device : {u"a"_s, u"b"_s}) {
            QCOMPARE(ls(device), u"Home\nWork\n"_s);
            auto cat = start(device, {u"cat"_s, u"Work"_s, u"Cars"_s});
            finish(*cat);
            // Empty lines are dropped and the rest sorted, so the order of the merged rows is not
            // asserted. Each expected line is the value followed by two tabs, the form cat is
            // expected to print when only the first of add's values was given.
            QStringList lines = QString::fromUtf8(cat->readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
            lines.sort();
            QCOMPARE(lines, (QStringList{u"from a\t\t"_s, u"from b\t\t"_s}));
            // Nothing of the exchange stays behind, and no file holds a value readable without the owner's password.
            for (const QString &folder : {u"datain"_s, u"datain/db"_s, u"dataout"_s})
                QVERIFY(QDir(data(device) + u'/' + folder).entryList(QDir::Files).isEmpty());
            // Hidden files and subfolders are included, so the INI, the log, the db folder and the
            // exchange folders are all searched for the plain values.
            QDirIterator files(data(device), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                QFile file(files.next());
                QVERIFY(file.open(QIODevice::ReadOnly));
                const QByteArray bytes = file.readAll();
                QVERIFY2(!bytes.contains("from a") && !bytes.contains("from b"), qPrintable(file.fileName()));
            }
        }
    }

    void otherPasswordFailsThePairing()
    {
        makeDevice(u"a"_s);
        makeDevice(u"b"_s);
        // b's synchronisation password is changed to "other", so the two devices no longer share
        // one.
        QCOMPARE(cli(u"b"_s, {u"set"_s, u"ComPassword"_s}, "pw1\nother\n").exitCode, 0);
        auto waiting = start(u"b"_s, {u"sync"_s, u"--wait"_s, u"--timeout"_s, u"60"_s});
        const Result r = cli(u"a"_s, {u"sync"_s, u"--with"_s, m_names.value(u"b"_s), u"--timeout"_s, u"60"_s});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(u"Pairing"_s), qPrintable(r.err));
        // After the starter's pairing failure, the waiter is killed; otherwise it would wait out
        // its 60 s timeout. Its standard error must not report a pairing.
        waiting->kill();
        waiting->waitForFinished();
        QVERIFY(!QString::fromUtf8(waiting->readAllStandardError()).contains(u"Paired"_s));
    }

    // A merge that fails on the starter leaves its table files as they were when it sent them.
    void failedMergeRestoresTheTableFiles()
    {
        makeDevice(u"a"_s);
        makeDevice(u"b"_s);
        Device a(*m_root, u"a"_s, u"pw1"_s);
        Device b(*m_root, u"b"_s, u"pw1"_s);
        prepareFailure(a, b);
        // Snapshot of a's db files taken after the preparation and before the exchange; it is
        // compared byte for byte afterwards.
        const QMap<QString, QByteArray> before = filesBelow(data(u"a"_s) + u"/db"_s);

        const auto [starter, waiter] = exchange(u"a"_s, u"b"_s);
        QCOMPARE(starter.exitCode, 1);
        QVERIFY2(starter.err.contains(u"Synchronization failed. Database restored."_s), qPrintable(starter.err));
        QVERIFY2(waiter.exitCode == 0, qPrintable(waiter.err));
        QCOMPARE(filesBelow(data(u"a"_s) + u"/db"_s), before);
        QCOMPARE(ls(u"b"_s), u"One\nThree\n"_s);
    }

    // --forever answers one device after another and empties the exchange folders after each.
    void waitForever()
    {
        // b serves with --forever and no --timeout, and a and c sync with it in turn.
        makeDevice(u"a"_s);
        makeDevice(u"b"_s);
        makeDevice(u"c"_s);
        QCOMPARE(cli(u"a"_s, {u"add"_s, u"FromA"_s}).exitCode, 0);
        QCOMPARE(cli(u"c"_s, {u"add"_s, u"FromC"_s}).exitCode, 0);
        auto server = start(u"b"_s, {u"sync"_s, u"--wait"_s, u"--forever"_s});
        for (const QString &device : {u"a"_s, u"c"_s}) {
            const Result r = cli(device, {u"sync"_s, u"--with"_s, m_names.value(u"b"_s), u"--timeout"_s, u"60"_s});
            // On failure the message also carries what the server has written to standard error so
            // far.
            QVERIFY2(r.exitCode == 0, qPrintable(r.err + QString::fromUtf8(server->readAllStandardError())));
            // The server can still be clearing its exchange folders after the client exits, so
            // this polls for up to 10 s instead of checking once.
            QTRY_VERIFY_WITH_TIMEOUT(QDir(data(u"b"_s) + u"/dataout"_s).entryList(QDir::Files).isEmpty()
                                         && QDir(data(u"b"_s) + u"/datain"_s).entryList(QDir::Files).isEmpty()
                                         && QDir(data(u"b"_s) + u"/datain/db"_s).entryList(QDir::Files).isEmpty(),
                                     10000);
        }
        QCOMPARE(server->state(), QProcess::Running);
        server->kill();
        server->waitForFinished();
        // a synced before c's item reached b, so a is expected to hold only FromA while b and c
        // hold both items.
        QCOMPARE(ls(u"b"_s), u"FromA\nFromC\n"_s);
        QCOMPARE(ls(u"c"_s), u"FromA\nFromC\n"_s);
        QCOMPARE(ls(u"a"_s), u"FromA\n"_s);
    }
};

QTEST_GUILESS_MAIN(TestCliSync)
#include "test_cli_sync.moc"
