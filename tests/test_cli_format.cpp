// kestrin-cli encipher / decipher: the stored format through the command line, with its errors.
#include "cipher/TableFileCipher.h"
#include "env/AppConfig.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

class TestCliFormat : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    struct Result
    {
        int exitCode;
        QByteArray err;
    };

    Result runCli(const QStringList &args)
    {
        QProcess p;
        p.start(QStringLiteral(KESTRIN_CLI_PATH),
                QStringList{QStringLiteral("--datadir"), m_dir.filePath(QStringLiteral("data"))} + args);
        p.closeWriteChannel();
        if (!p.waitForFinished(30000))
            qFatal("kestrin-cli did not finish");
        return {p.exitCode(), p.readAllStandardError()};
    }

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write fixture");
        return path;
    }

    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<int>("size");
        for (int size : {0, 1, 7, 8, 9, 1000, 65536 + 3})
            QTest::addRow("%d bytes", size) << size;
    }

    void roundTrip()
    {
        QFETCH(int, size);
        QByteArray plain(size, Qt::Uninitialized);
        for (char &c : plain)
            c = char(QRandomGenerator::global()->bounded(256));
        const QString in = write(QStringLiteral("plain"), plain);
        const QString enc = m_dir.filePath(QStringLiteral("enc"));
        const QString dec = m_dir.filePath(QStringLiteral("dec"));

        QCOMPARE(runCli({QStringLiteral("encipher"), in, enc}).exitCode, 0);
        const QByteArray stored = read(enc);
        QCOMPARE(stored, encipherStored(plain, tableFileKey(QString::fromUtf16(DefaultTableKeyPhrase))));
        QCOMPARE(stored.size(), size == 0 ? 0 : (size / 8 + 1) * 8);

        QCOMPARE(runCli({QStringLiteral("decipher"), enc, dec}).exitCode, 0);
        QCOMPARE(read(dec), plain);
    }

    // The key phrase of the INI file keys the command too.
    void keyPhraseFromIni()
    {
        QDir().mkpath(m_dir.filePath(QStringLiteral("data")));
        write(QStringLiteral("data/Kestrin.ini"), "[App]\r\nTableKeyPhrase=Another phrase\r\n");
        const QString in = write(QStringLiteral("plain2"), "some text");
        const QString enc = m_dir.filePath(QStringLiteral("enc2"));
        QCOMPARE(runCli({QStringLiteral("encipher"), in, enc}).exitCode, 0);
        QCOMPARE(read(enc), encipherStored("some text", tableFileKey(QStringLiteral("Another phrase"))));
        QFile::remove(m_dir.filePath(QStringLiteral("data/Kestrin.ini")));
    }

    void errors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("exitCode");
        QTest::addRow("missing input") << QStringList{QStringLiteral("encipher"), QStringLiteral("/nonexistent/in"),
                                                      m_dir.filePath(QStringLiteral("x"))}
                                       << QByteArray("/nonexistent/in") << 1;
        QTest::addRow("unwritable output") << QStringList{QStringLiteral("decipher"), QStringLiteral(KESTRIN_CLI_PATH),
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
        QVERIFY(r.err.startsWith("kestrin-cli: "));
    }

    void decipherTooShortForItsLastByte()
    {
        // One stored byte whose deciphered value cannot be a pad length is refused, and OUT is not written.
        const QString in = write(QStringLiteral("junk"), QByteArray(1, '\xff'));
        const QString out = m_dir.filePath(QStringLiteral("junk.out"));
        const Result r = runCli({QStringLiteral("decipher"), in, out});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(!QFile::exists(out));
    }
};

QTEST_GUILESS_MAIN(TestCliFormat)
#include "test_cli_format.moc"
