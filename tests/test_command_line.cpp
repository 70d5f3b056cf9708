// The command-line conventions of both programs: help, version and exit codes (0 success, 1 failure, 2 usage).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestCommandLine : public QObject
{
    Q_OBJECT

private:
    // One folder shared by all tests: cli uses its "data" subfolder and the window-program test
    // uses "gui".
    QTemporaryDir m_dir;

    struct Result
    {
        int exitCode;
        QString out;
        QString err;
    };

    // Input is closed at once, so any command that would prompt sees end of input. A run longer
    // than 30 s aborts the test run through qFatal. Both output streams are decoded as UTF-8.
    static Result run(const QString &program, const QStringList &args)
    {
        QProcess p;
        p.start(program, args);
        p.closeWriteChannel();
        if (!p.waitForFinished(30000))
            qFatal("%s did not finish", qPrintable(program));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    Result cli(const QStringList &args)
    {
        return run(QStringLiteral(KESTRIN_CLI_PATH), QStringList{u"--datadir"_s, m_dir.filePath(u"data"_s)} + args);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void answers_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        // Expected at the start of standard output for help, and somewhere in standard error for
        // usage errors.
        const QString usage = u"usage: kestrin-cli [--datadir DIR] [--lock-timeout SECONDS] COMMAND [ARGS]\n"_s;
        QTest::addRow("--help") << QStringList{u"--help"_s} << 0 << usage << QString();
        QTest::addRow("-h") << QStringList{u"-h"_s} << 0 << usage << QString();
        QTest::addRow("help") << QStringList{u"help"_s} << 0 << usage << QString();
        QTest::addRow("help add") << QStringList{u"help"_s, u"add"_s} << 0
                                  << u"usage: kestrin-cli add FOLDER [TABLE [V1 [V2 [V3]]]]"_s << QString();
        QTest::addRow("--help sync") << QStringList{u"--help"_s, u"sync"_s} << 0 << u"usage: kestrin-cli sync"_s
                                     << QString();
        // Adjacent string literals are joined and the u prefix and _s suffix apply to the whole,
        // so KESTRIN_VERSION must expand to a plain string literal.
        QTest::addRow("--version") << QStringList{u"--version"_s} << 0 << u"kestrin-cli " KESTRIN_VERSION "\n"_s
                                   << QString();
        QTest::addRow("help of an unknown command")
            << QStringList{u"help"_s, u"frobnicate"_s} << 2 << QString() << usage;
        QTest::addRow("no command") << QStringList{} << 2 << QString() << usage;
        // Standard error must name the unknown command in quotes, followed by the general usage.
        QTest::addRow("unknown command") << QStringList{u"frobnicate"_s} << 2 << QString()
                                         << u"kestrin-cli: unknown command \"frobnicate\"\n"_s + usage;
        QTest::addRow("too few arguments") << QStringList{u"cat"_s, u"Work"_s} << 2 << QString()
                                           << u"kestrin-cli: usage: kestrin-cli cat [-n] FOLDER TABLE"_s;
        QTest::addRow("too many arguments") << QStringList{u"encipher"_s, u"a"_s, u"b"_s, u"c"_s} << 2 << QString()
                                            << u"kestrin-cli: usage: kestrin-cli encipher [--legacy] IN OUT"_s;
        QTest::addRow("wrong option") << QStringList{u"backup"_s, u"--notes"_s, u"x"_s} << 2 << QString()
                                      << u"kestrin-cli: usage: kestrin-cli backup [--note TEXT] [--legacy]"_s;
        QTest::addRow("unknown setting") << QStringList{u"set"_s, u"Colour"_s, u"blue"_s} << 2 << QString()
                                         << u"Unknown setting \"Colour\""_s;
        QTest::addRow("sync without a mode") << QStringList{u"sync"_s, u"--forever"_s} << 2 << QString()
                                             << u"kestrin-cli: usage: kestrin-cli sync --wait"_s;
        // Matching on "-docsdir" without the leading dash lets contains accept either the one-dash
        // or the two-dash spelling in the message.
        QTest::addRow("switch without its folder")
            << QStringList{u"ls"_s, u"--docsdir"_s} << 2 << QString() << u"-docsdir needs a folder"_s;
        // A decipher whose input file does not exist exits 1, not 2, and names that path on
        // standard error.
        QTest::addRow("failure") << QStringList{u"decipher"_s, u"--legacy"_s, u"/nonexistent/in"_s,
                                                m_dir.filePath(u"out"_s)}
                                 << 1 << QString() << u"/nonexistent/in"_s;
    }

    // Help and version go to standard output and exit 0; usage errors put the usage on standard error and exit 2.
    void answers()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const Result r = cli(args);
        QCOMPARE(r.exitCode, exitCode);
        // An empty expectation means the stream must be wholly empty. Otherwise standard output
        // need only start with the text, and standard error need only contain it.
        if (out.isEmpty())
            QCOMPARE(r.out, QString());
        else
            QVERIFY2(r.out.startsWith(out), qPrintable(r.out));
        if (err.isEmpty())
            QCOMPARE(r.err, QString());
        else
            QVERIFY2(r.err.contains(err), qPrintable(r.err));
    }

    // Every command the program has is in the help, with its usage line.
    void helpListsEveryCommand()
    {
        const Result r = cli({u"--help"_s});
        QCOMPARE(r.exitCode, 0);
        const QStringList commands{u"passwd"_s, u"ls"_s,   u"cat"_s,      u"add"_s,      u"rm"_s,
                                   u"import"_s, u"dump"_s, u"set"_s,      u"backup"_s,   u"restore"_s,
                                   u"merge"_s,  u"sync"_s, u"encipher"_s, u"decipher"_s, u"batch"_s};
        // Each command must follow a newline and two spaces and be followed by a space, so only an
        // indented usage line counts, not a passing mention.
        for (const QString &command : commands)
            QVERIFY2(r.out.contains(u"\n  "_s + command + u' '), qPrintable(command));
    }

    // The help and the version leave the data folder alone, even its log.
    void helpTouchesNoDataFolder()
    {
        // This INI asks for an accumulating log, so a run that read it and logged anything would
        // create Kestrin.log. The assertion below expects that file to be absent after help and
        // version.
        const QString data = m_dir.filePath(u"logged"_s);
        QVERIFY(QDir().mkpath(data));
        QFile ini(data + u"/Kestrin.ini"_s);
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[App]\r\nLogMode=2\r\n");
        ini.close();
        for (const QString &arg : {u"--help"_s, u"--version"_s})
            QCOMPARE(run(QStringLiteral(KESTRIN_CLI_PATH), {u"--datadir"_s, data, arg}).exitCode, 0);
        QVERIFY(!QFile::exists(data + u"/Kestrin.log"_s));
    }

    void windowProgramAnswersWithoutAWindow_data()
    {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<QString>("out");
        QTest::addRow("--version") << u"--version"_s << u"kestrin " KESTRIN_VERSION "\n"_s;
        QTest::addRow("--help") << u"--help"_s << u"usage: kestrin [-datadir DIR]"_s;
        QTest::addRow("-h") << u"-h"_s << u"usage: kestrin [-datadir DIR]"_s;
    }

    // Answered before any window or display: a platform that cannot show anything does not matter.
    void windowProgramAnswersWithoutAWindow()
    {
        QFETCH(QString, arg);
        QFETCH(QString, out);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A platform plugin name that does not exist, so a program that tried to create its GUI
        // would not get as far as exit 0 with the expected output.
        env.insert(u"QT_QPA_PLATFORM"_s, u"none-such"_s);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(KESTRIN_GUI_PATH), {u"-datadir"_s, m_dir.filePath(u"gui"_s), arg});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(QString::fromUtf8(p.readAllStandardOutput()).startsWith(out), qPrintable(out));
        // Not even the data folder passed with -datadir may be created.
        QVERIFY(!QFile::exists(m_dir.filePath(u"gui"_s)));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
