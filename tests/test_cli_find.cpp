// kestrin-cli find, as a script would use it: what it prints, in which order, and the exit codes grep gives.
#include "cli_runner.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Runs kestrin-cli find as a child process through runCli and checks stdout, stderr and exit code:
// 0 when something is found, 1 when nothing is, 2 for usage, password and scope errors, as the
// rows below show.
class TestCliFind : public QObject
{
    Q_OBJECT

private:
    // The store that the reading tests share (every kestrin-cli run costs a process start), and a fresh one.
    QTemporaryDir m_shared;
    // Made anew in init before each test function, so a test that calls setUp(*m_fresh) gets an
    // empty folder that is removed when the next one replaces it.
    std::unique_ptr<QTemporaryDir> m_fresh;
    // The data folder cli hands to runCli; init points it back at the shared store before each
    // test, so a test that moves it to m_fresh affects only itself.
    QString m_data;

    using Result = CliResult;

    // Stdin defaults to pw1 and a newline, the password setUp sets, so each call logs on unless a
    // test passes other input.
    Result cli(const QStringList &args, const QByteArray &input = "pw1\n") { return runCli(m_data, args, input); }

    void add(const QStringList &args) { QCOMPARE(cli(QStringList{u"add"_s} + args).exitCode, 0); }

    // Path, modification time and size of every file under the data folder, hidden ones included;
    // two snapshots are equal only if no file appeared, vanished, changed size or was touched.
    QMap<QString, QPair<QDateTime, qint64>> files()
    {
        QMap<QString, QPair<QDateTime, qint64>> seen;
        QDirIterator it(m_data, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            seen.insert(info.filePath(), {info.lastModified(), info.size()});
        }
        return seen;
    }

    // A data folder with the password set.
    void setUp(const QTemporaryDir &dir)
    {
        // passwd reads the new password twice; find runs against this folder only after it has a
        // password.
        m_data = dir.filePath(u"data"_s);
        QCOMPARE(cli({u"passwd"_s}, "pw1\npw1\n").exitCode, 0);
    }

private Q_SLOTS:
    // Runs once before all test functions: fills the shared store that wordsAndScope, errors and
    // storeIsOnlyRead read, with names that carry accents and an apostrophe for their rows.
    void initTestCase()
    {
        setUp(m_shared);
        // Folder Work, table Cars, and one line whose cells are Fiat, ação and an empty third; a
        // hit on it prints all three cells, hence the trailing tab.
        add({u"Work"_s, u"Cars"_s, u"Fiat"_s, u"ação"_s});
        add({u"Work"_s, u"Cars"_s, u"Van"_s});
        add({u"Work"_s, u"Ação"_s});
        add({u"Home"_s, u"Phones"_s, u"Ana"_s});
        add({u"Home"_s, u"Phones"_s, u"O'Neil"_s});
    }

    // The tests that write have a store of their own.
    void init()
    {
        m_data = m_shared.filePath(u"data"_s);
        m_fresh = std::make_unique<QTemporaryDir>();
    }

    void neverCreatedStoreFindsNothing()
    {
        setUp(*m_fresh);
        const Result r = cli({u"find"_s, u"blue"_s});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.out.isEmpty());
        // Exit 1 and no output, as for any miss, and the search leaves no .ccds table file in
        // data/db.
        QCOMPARE(QDir(m_fresh->filePath(u"data/db"_s)).entryList({u"*.ccds"_s}, QDir::Files), QStringList());
    }

    void hitsInTheirOrder()
    {
        setUp(*m_fresh);
        // Added out of order; the hits come folders first, then tables, then lines, each as the windows show them.
        add({u"Zoo"_s, u"Blue birds"_s, u"parrot"_s, u"BLUE\twings"_s, u"back\\slash"_s});
        add({u"Work"_s, u"Cars"_s, u"Fiat"_s, u"blue"_s});
        add({u"Blue"_s});
        add({u"Work"_s, u"Cars"_s, u"Van"_s, u"line\nbreak"_s, u"Azul, not blue"_s});
        add({u"Work"_s, u"Ação"_s, u"blue"_s});
        const Result r = cli({u"find"_s, u"blue"_s});
        QCOMPARE(r.exitCode, 0);
        // Matching ignores case, so BLUE and Blue birds hit. Cells are escaped to keep one hit per
        // line: a tab prints as backslash-t, a newline as backslash-n, and a backslash is doubled.
        // The Van line hits through its second cell only.
        QCOMPARE(r.out, u"Blue\n"
                        "Zoo\tBlue birds\n"
                        "Work\tAção\tblue\t\t\n"
                        "Work\tCars\tFiat\tblue\t\n"
                        "Work\tCars\tVan\tline\\nbreak\tAzul, not blue\n"
                        "Zoo\tBlue birds\tparrot\tBLUE\\twings\tback\\\\slash\n"_s);
        QVERIFY(r.err.isEmpty());
    }

    // ACAO finding both ação and Ação shows that accents and case are folded. Every word must
    // occur in one line or name, whether the words come as separate arguments or blank-separated
    // in one, so fiat and van, on two lines, find nothing. The quote and asterisk rows find
    // nothing too.
    void wordsAndScope_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addRow("accents and case") << QStringList{u"ACAO"_s} << 0 << u"Work\tAção\nWork\tCars\tFiat\tação\t\n"_s;
        QTest::addRow("two words in one line")
            << QStringList{u"fiat"_s, u"acao"_s} << 0 << u"Work\tCars\tFiat\tação\t\n"_s;
        QTest::addRow("two words in one argument")
            << QStringList{u"fiat acao"_s} << 0 << u"Work\tCars\tFiat\tação\t\n"_s;
        QTest::addRow("words of two lines") << QStringList{u"fiat"_s, u"van"_s} << 1 << QString();
        QTest::addRow("nothing") << QStringList{u"zebra"_s} << 1 << QString();
        QTest::addRow("apostrophe") << QStringList{u"o'neil"_s} << 0 << u"Home\tPhones\tO'Neil\t\t\n"_s;
        QTest::addRow("filter condition") << QStringList{u"' OR ''='"_s} << 1 << QString();
        QTest::addRow("asterisk") << QStringList{u"*"_s} << 1 << QString();
        // Scoped to folder home, regardless of case: the folder, its Phones table and the O'Neil
        // line hold an o, while Work, which holds one as well, is out of scope.
        QTest::addRow("folder") << QStringList{u"o"_s, u"--folder"_s, u"home"_s} << 0
                                << u"Home\nHome\tPhones\nHome\tPhones\tO'Neil\t\t\n"_s;
        // Within Work/Cars, a hits the table name Cars itself, then both of its lines.
        QTest::addRow("folder and table") << QStringList{u"--folder"_s, u"work"_s, u"--table"_s, u"cars"_s, u"a"_s} << 0
                                          << u"Work\tCars\nWork\tCars\tFiat\tação\t\nWork\tCars\tVan\t\t\n"_s;
        // --table without --folder looks in every folder; an hits only the Ana line, since Phones
        // holds no an.
        QTest::addRow("table in any folder")
            << QStringList{u"an"_s, u"--table"_s, u"PHONES"_s} << 0 << u"Home\tPhones\tAna\t\t\n"_s;
        // After -- every argument is a word, so --x is searched for and missed (exit 1) rather
        // than refused as an option (exit 2).
        QTest::addRow("a word that begins with --, after --") << QStringList{u"--"_s, u"--x"_s} << 1 << QString();
    }

    void wordsAndScope()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        const Result r = cli(QStringList{u"find"_s} + args);
        QCOMPARE(r.out, out);
        QCOMPARE(r.exitCode, exitCode);
    }

    // Every row must exit 2 with empty stdout and a stderr that contains message; a wrong or
    // missing password exits 2 here as well.
    void errors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("message");
        QTest::addRow("no words") << QStringList{} << QByteArray("pw1\n") << u"usage: kestrin-cli find"_s;
        QTest::addRow("blanks only") << QStringList{u"  "_s} << QByteArray("pw1\n") << u"usage: kestrin-cli find"_s;
        QTest::addRow("scope without words")
            << QStringList{u"--folder"_s, u"Work"_s} << QByteArray("pw1\n") << u"usage: kestrin-cli find"_s;
        QTest::addRow("option without value")
            << QStringList{u"x"_s, u"--table"_s} << QByteArray("pw1\n") << u"usage: kestrin-cli find"_s;
        QTest::addRow("unknown option") << QStringList{u"x"_s, u"--folders"_s, u"Work"_s} << QByteArray("pw1\n")
                                        << u"usage: kestrin-cli find"_s;
        QTest::addRow("wrong password") << QStringList{u"x"_s} << QByteArray("pw2\n") << u"wrong"_s;
        QTest::addRow("no password given") << QStringList{u"x"_s} << QByteArray() << u"ended"_s;
        QTest::addRow("folder that does not exist")
            << QStringList{u"x"_s, u"--folder"_s, u"Garden"_s} << QByteArray("pw1\n") << u"\"Garden\""_s;
        QTest::addRow("table that does not exist")
            << QStringList{u"x"_s, u"--folder"_s, u"Work"_s, u"--table"_s, u"Bikes"_s} << QByteArray("pw1\n")
            << u"\"Bikes\""_s;
        // With no --folder, the message names only the table, which was looked for in every
        // folder.
        QTest::addRow("table of that name nowhere") << QStringList{u"x"_s, u"--table"_s, u"Bikes"_s}
                                                    << QByteArray("pw1\n") << u"There is no table named \"Bikes\"."_s;
    }

    void errors()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(QString, message);
        const Result r = cli(QStringList{u"find"_s} + args, input);
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.out.isEmpty());
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
    }

    // A hit and a miss must both leave the shared store's files as the snapshot found them.
    void storeIsOnlyRead()
    {
        const auto before = files();
        QCOMPARE(cli({u"find"_s, u"fiat"_s}).exitCode, 0);
        QCOMPARE(cli({u"find"_s, u"zebra"_s}).exitCode, 1);
        QCOMPARE(files(), before);
    }
};

QTEST_GUILESS_MAIN(TestCliFind)
#include "test_cli_find.moc"
