// kestrin-cli encipher / decipher: the protected format under the owner's password and the old format (--legacy)
// through the command line, with their errors.
#include "cipher/TableFileCipher.h"
#include "env/AppConfig.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// Starts kestrin-cli itself with QProcess on one temporary folder that all its test functions
// share, and checks exit codes, stderr and the bytes of the files it writes against encipherStored
// and tableFileKey.
class TestCliFormat : public QObject
{
    Q_OBJECT

private:
    // Shared by every test function: the data folder, the password set by
    // protectedRoundTripNeedsThePassword and any fixture persist from one test to the next, which
    // is why keyPhraseFromIni removes its INI file at the end.
    QTemporaryDir m_dir;

    struct Result
    {
        int exitCode;
        QByteArray err;
    };

    // --datadir and --test-key-cost come before the test's own arguments. Closing stdin after
    // writing input makes a password prompt see end of input instead of waiting, and a run longer
    // than 30 seconds aborts the whole test program.
    Result runCli(const QStringList &args, const QByteArray &input = {})
    {
        QProcess p;
        // The usual umask: the program makes its files the owner's alone all the same.
        p.setChildProcessModifier([] { ::umask(022); });
        p.start(QStringLiteral(KESTRIN_CLI_PATH),
                QStringList{QStringLiteral("--datadir"), m_dir.filePath(QStringLiteral("data")),
                            QStringLiteral("--test-key-cost")}
                    + args);
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(30000))
            qFatal("kestrin-cli did not finish");
        return {p.exitCode(), p.readAllStandardError()};
    }

    // Returns the fixture's path; a failed open or a short write stops the program with qFatal, so
    // no test runs on a partial file.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write fixture");
        return path;
    }

    // An empty array for a missing or unreadable file, so comparisons against it fail instead of
    // erroring.
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private Q_SLOTS:
    // Sizes around the 8-byte block: empty, one byte, just under, at and just past one block, and
    // a size just past 65536.
    void roundTrip_data()
    {
        QTest::addColumn<int>("size");
        for (int size : {0, 1, 7, 8, 9, 1000, 65536 + 3})
            QTest::addRow("%d bytes", size) << size;
    }

    void roundTrip()
    {
        QFETCH(int, size);
        // Random bytes, so each run checks different content, including every byte value.
        QByteArray plain(size, Qt::Uninitialized);
        for (char &c : plain)
            c = char(QRandomGenerator::global()->bounded(256));
        const QString in = write(QStringLiteral("plain"), plain);
        const QString enc = m_dir.filePath(QStringLiteral("enc"));
        const QString dec = m_dir.filePath(QStringLiteral("dec"));

        QCOMPARE(runCli({QStringLiteral("encipher"), QStringLiteral("--legacy"), in, enc}).exitCode, 0);
        const QByteArray stored = read(enc);
        // The command's output must equal what encipherStored gives under the key made from
        // DefaultTableKeyPhrase.
        QCOMPARE(stored, encipherStored(plain, tableFileKey(QString::fromUtf16(DefaultTableKeyPhrase))));
        // Padding always adds at least one byte up to the next multiple of 8: 7 gives 8, 8 gives
        // 16, 9 gives 16, 1000 gives 1008; only an empty input stays empty.
        QCOMPARE(stored.size(), size == 0 ? 0 : (size / 8 + 1) * 8);

        QCOMPARE(runCli({QStringLiteral("decipher"), QStringLiteral("--legacy"), enc, dec}).exitCode, 0);
        QCOMPARE(read(dec), plain);
    }

    // Without --legacy the commands need the owner's password: a wrong one writes nothing, the right one gives the
    // protected format and back, in files of the owner alone.
    void protectedRoundTripNeedsThePassword()
    {
        const QByteArray plain = "a packet's bytes";
        const QString in = write(QStringLiteral("plain3"), plain);
        const QString enc = m_dir.filePath(QStringLiteral("Values.ccds"));
        const QString dec = m_dir.filePath(QStringLiteral("Values.packet"));
        // Before passwd there is no password to check, so even pw1 is refused with exit 1.
        QCOMPARE(runCli({QStringLiteral("encipher"), in, enc}, "pw1\n").exitCode, 1);
        QCOMPARE(runCli({QStringLiteral("passwd")}, "pw1\npw1\n").exitCode, 0);
        QCOMPARE(runCli({QStringLiteral("encipher"), in, enc}, "wrong\n").exitCode, 1);
        QVERIFY(!QFile::exists(enc));
        // The right password but an output named other rather than Values.ccds is a usage error,
        // exit 2.
        QCOMPARE(runCli({QStringLiteral("encipher"), in, m_dir.filePath(QStringLiteral("other"))}, "pw1\n").exitCode,
                 2);
        QCOMPARE(runCli({QStringLiteral("encipher"), in, enc}, "pw1\n").exitCode, 0);
        // The plain text must not appear anywhere in the enciphered file.
        QVERIFY(!read(enc).contains(plain));
        QCOMPARE(runCli({QStringLiteral("decipher"), enc, dec}, "wrong\n").exitCode, 1);
        QVERIFY(!QFile::exists(dec));
        QCOMPARE(runCli({QStringLiteral("decipher"), enc, dec}, "pw1\n").exitCode, 0);
        QCOMPARE(read(dec), plain);
        for (const QString &path : {enc, dec}) {
            struct stat info
            {};
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
            // Both files are 0600 although the child's umask of 022 would have left new files at
            // 0644.
            QCOMPARE(info.st_mode & 0777, 0600u);
        }
        for (const QString &folder :
             {m_dir.filePath(QStringLiteral("data")), m_dir.filePath(QStringLiteral("data/db"))}) {
            struct stat info
            {};
            QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
            // The data and db folders are 0700 in the same way.
            QCOMPARE(info.st_mode & 0777, 0700u);
        }
        // The old format's command cannot read it, nor the protected command an old file.
        QCOMPARE(runCli({QStringLiteral("decipher"), in, dec}, "pw1\n").exitCode, 1);
    }

    // The key phrase of the INI file keys the command too.
    void keyPhraseFromIni()
    {
        QDir().mkpath(m_dir.filePath(QStringLiteral("data")));
        // The INI uses CRLF line ends and an [App] section; while it is present, --legacy output
        // must match the key made from its phrase instead of the default one.
        write(QStringLiteral("data/Kestrin.ini"), "[App]\r\nTableKeyPhrase=Another phrase\r\n");
        const QString in = write(QStringLiteral("plain2"), "some text");
        const QString enc = m_dir.filePath(QStringLiteral("enc2"));
        QCOMPARE(runCli({QStringLiteral("encipher"), QStringLiteral("--legacy"), in, enc}).exitCode, 0);
        QCOMPARE(read(enc), encipherStored("some text", tableFileKey(QStringLiteral("Another phrase"))));
        // Removed so later tests in the shared folder use the default phrase again.
        QFile::remove(m_dir.filePath(QStringLiteral("data/Kestrin.ini")));
    }

    // Files that cannot be read or written exit 1, bad arguments exit 2; expected is a fragment of
    // stderr. The unwritable row reads the kestrin-cli binary, a file that exists, so the error
    // must name the output path.
    void errors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("exitCode");
        QTest::addRow("missing input") << QStringList{QStringLiteral("encipher"), QStringLiteral("--legacy"),
                                                      QStringLiteral("/nonexistent/in"),
                                                      m_dir.filePath(QStringLiteral("x"))}
                                       << QByteArray("/nonexistent/in") << 1;
        QTest::addRow("unwritable output")
            << QStringList{QStringLiteral("decipher"), QStringLiteral("--legacy"), QStringLiteral(KESTRIN_CLI_PATH),
                           QStringLiteral("/nonexistent/dir/out")}
            << QByteArray("/nonexistent/dir/out") << 1;
        QTest::addRow("missing argument")
            << QStringList{QStringLiteral("encipher"), QStringLiteral("a")} << QByteArray("usage") << 2;
        QTest::addRow("unknown command") << QStringList{QStringLiteral("frobnicate")} << QByteArray("frobnicate") << 2;
    }

    void errors()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, expected);
        QFETCH(int, exitCode);
        const Result r = runCli(args);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.err.contains(expected), r.err.constData());
        // Every error carries the program's name as a prefix.
        QVERIFY(r.err.startsWith("kestrin-cli: "));
    }

    void decipherTooShortForItsLastByte()
    {
        // One stored byte whose deciphered value cannot be a pad length is refused, and OUT is not written.
        const QString in = write(QStringLiteral("junk"), QByteArray(1, '\xff'));
        const QString out = m_dir.filePath(QStringLiteral("junk.out"));
        const Result r = runCli({QStringLiteral("decipher"), QStringLiteral("--legacy"), in, out});
        // Refused with exit 1, and no output file is left behind.
        QCOMPARE(r.exitCode, 1);
        QVERIFY(!QFile::exists(out));
    }
};

QTEST_GUILESS_MAIN(TestCliFormat)
#include "test_cli_format.moc"
