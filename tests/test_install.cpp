// The installed programs: this build installed into a temporary DESTDIR as the package lays it out (prefix /usr),
// run from there and from another working folder; the desktop entry, the metainfo and the manual page as their
// validators and man see them.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Installs the build once in initTestCase; every later slot reads the installed tree through
// installed(), so none of them works before that install has succeeded.
class TestInstall : public QObject
{
    Q_OBJECT

private:
    // Root of the install, passed as DESTDIR and later checked whole by appstreamcli
    // validate-tree; QTemporaryDir deletes it and its contents when the test object is destroyed.
    QTemporaryDir m_destDir;
    // Set only after cmake --install returns 0, so on a failed install it stays empty.
    QString m_usr;

    // What one finished process gave: its exit code and both output streams, decoded as UTF-8.
    struct Result
    {
        int exitCode;
        QString out;
        QString err;
    };

    // Runs a program to its end and returns what it gave. A timeout or a crash calls qFatal, which
    // stops the whole test run instead of failing one check. Output is read only after the process
    // has finished.
    static Result run(const QString &program, const QStringList &args, const QByteArray &input = {},
                      const QString &workingDir = {}, const QProcessEnvironment &env = systemEnvironment())
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(workingDir);
        p.start(program, args);
        p.write(input);
        // Closing stdin after the input lets a program that reads the password lines see the end
        // of input instead of waiting for more.
        p.closeWriteChannel();
        // 60000 ms: one minute for each process.
        if (!p.waitForFinished(60000))
            qFatal("%s did not finish", qPrintable(program));
        if (p.exitStatus() != QProcess::NormalExit)
            qFatal("%s crashed", qPrintable(program));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    // Kept as a function so the default argument of run() takes a fresh copy of the environment on
    // each call.
    static QProcessEnvironment systemEnvironment() { return QProcessEnvironment::systemEnvironment(); }

    // A tool the checks need, from scripts/install-deps.
    static QString tool(const QString &name)
    {
        // findExecutable searches PATH and returns an empty string when no such program is there.
        const QString path = QStandardPaths::findExecutable(name);
        if (path.isEmpty())
            qFatal("%s is missing: run scripts/install-deps", qPrintable(name));
        return path;
    }

    // Joins the install's usr folder and a relative path: "bin/kestrin" gives "<temporary
    // folder>/usr/bin/kestrin".
    QString installed(const QString &relative) const { return m_usr + u'/' + relative; }

    // The manual page as man shows it, without formatting.
    Result renderedManual() const
    {
        // LC_ALL fixes the language and encoding, so the section headings come out in English;
        // MANWIDTH fixes the line width, so the indentation that manualPageNamesEveryCommand
        // matches does not depend on the terminal.
        QProcessEnvironment env = systemEnvironment();
        env.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
        env.insert(u"MANWIDTH"_s, u"80"_s);
        // Without this variable, man drops bold and underline from output that does not go to a
        // terminal, so plain substring checks work.
        env.remove(u"MAN_KEEP_FORMATTING"_s);
        // --warnings sends formatter warnings to stderr, which manualPageRenders requires to be
        // empty; -l reads this file directly instead of searching the manual path.
        return run(tool(u"man"_s), {u"--warnings"_s, u"-l"_s, installed(u"share/man/man1/kestrin-cli.1.gz"_s)}, {}, {},
                   env);
    }

    // The command names of the installed kestrin-cli, from its help.
    QStringList commands() const
    {
        const Result help = run(installed(u"bin/kestrin-cli"_s), {u"--help"_s});
        QStringList names;
        // A help line that starts with two blanks, then a lower-case word, then a blank: "  add
        // ..." gives "add". Static, so the pattern is compiled once.
        static const QRegularExpression line(u"^  ([a-z]+) "_s, QRegularExpression::MultilineOption);
        for (const QRegularExpressionMatch &m : line.globalMatch(help.out))
            names << m.captured(1);
        // A command named on two help lines is listed once, at its first place.
        names.removeDuplicates();
        return names;
    }

private Q_SLOTS:
    // Runs "cmake --install <build dir> --prefix /usr" with DESTDIR in the environment, so the
    // files land under <temporary folder>/usr as a package would lay them out. The cmake path and
    // the build folder come from the KESTRIN_CMAKE and KESTRIN_BUILD_DIR macros.
    void initTestCase()
    {
        QVERIFY(m_destDir.isValid());
        QProcessEnvironment env = systemEnvironment();
        env.insert(u"DESTDIR"_s, m_destDir.path());
        const Result r = run(QStringLiteral(KESTRIN_CMAKE),
                             {u"--install"_s, QStringLiteral(KESTRIN_BUILD_DIR), u"--prefix"_s, u"/usr"_s}, {}, {},
                             env);
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        m_usr = m_destDir.filePath(u"usr"_s);
    }

    // One row for each file the package must hold; the row is named by its path.
    void installedFiles_data()
    {
        QTest::addColumn<QString>("path");
        const QString id = QStringLiteral(KESTRIN_APP_ID);
        for (const QString &path :
             {u"bin/kestrin"_s, u"bin/kestrin-cli"_s, u"share/kestrin/language-en.ini"_s,
              u"share/kestrin/language-pt.ini"_s, u"share/kestrin/about-en.txt"_s, u"share/kestrin/about-pt.txt"_s,
              u"share/kestrin/Vazeved_Win.style"_s, u"share/applications/"_s + id + u".desktop"_s,
              u"share/metainfo/"_s + id + u".metainfo.xml"_s, u"share/icons/hicolor/scalable/apps/"_s + id + u".svg"_s,
              u"share/man/man1/kestrin-cli.1.gz"_s, u"share/bash-completion/completions/kestrin-cli"_s})
            QTest::addRow("%s", qPrintable(path)) << path;
    }

    void installedFiles()
    {
        QFETCH(QString, path);
        const QFileInfo file(installed(path));
        QVERIFY2(file.isFile() && file.size() > 0, qPrintable(file.filePath()));
        // The executable bit must be set exactly for the files under bin/: a data file such as
        // share/kestrin/about-en.txt fails if it is executable.
        QCOMPARE(file.isExecutable(), path.startsWith(u"bin/"_s));
    }

    void installedVersions_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addRow("kestrin-cli") << u"kestrin-cli"_s;
        QTest::addRow("kestrin") << u"kestrin"_s;
    }

    void installedVersions()
    {
        QFETCH(QString, program);
        const Result r = run(installed(u"bin/"_s + program), {u"--version"_s});
        QCOMPARE(r.exitCode, 0);
        // The adjacent literals join into one string at compile time, so the output must be the
        // program name, a blank, KESTRIN_VERSION and a newline, with nothing else.
        QCOMPARE(r.out, program + u" " KESTRIN_VERSION "\n"_s);
    }

    // From a folder that holds none of the program's files, the installed kestrin-cli finds its language files in
    // share/kestrin: its refusal is the translated text.
    void roundTripFromAnotherFolder()
    {
        // Two folders: data holds the store, and work is the current folder. The check at the end,
        // that work stays empty, shows that nothing is written to the current folder.
        QTemporaryDir work;
        QTemporaryDir data;
        QVERIFY(work.isValid() && data.isValid());
        const QString cli = installed(u"bin/kestrin-cli"_s);
        const QStringList datadir{u"--datadir"_s, data.path()};
        // passwd reads the new password and its repetition from stdin, one line each.
        QCOMPARE(run(cli, datadir + QStringList{u"passwd"_s}, "pw1\npw1\n", work.path()).exitCode, 0);
        QCOMPARE(run(cli, datadir + QStringList{u"add"_s, u"Work"_s, u"Cars"_s, u"Golf"_s, u"2019"_s, u"blue"_s},
                     "pw1\n", work.path())
                     .exitCode,
                 0);
        // cat prints the values of the entry separated by tabs, with one newline at the end.
        const Result cat = run(cli, datadir + QStringList{u"cat"_s, u"Work"_s, u"Cars"_s}, "pw1\n", work.path());
        QCOMPARE(cat.exitCode, 0);
        QCOMPARE(cat.out, u"Golf\t2019\tblue\n"_s);
        // Adding "Work" a second time must fail with exit code 1 and the translated refusal,
        // prefixed with the program's name.
        const Result again = run(cli, datadir + QStringList{u"add"_s, u"Work"_s}, "pw1\n", work.path());
        QCOMPARE(again.exitCode, 1);
        QCOMPARE(again.err, u"kestrin-cli: A folder with this name already exists.\n"_s);
        QVERIFY(QDir(work.path()).isEmpty());
    }

    void desktopEntryValidates()
    {
        const Result r = run(tool(u"desktop-file-validate"_s),
                             {installed(u"share/applications/" KESTRIN_APP_ID ".desktop"_s)});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        // The output is checked as well, so a warning fails the test even when the exit code is 0.
        QVERIFY2(!r.out.contains(u"error:"_s) && !r.out.contains(u"warning:"_s), qPrintable(r.out));
    }

    // The metainfo, and with it the desktop entry and the icon it names, as an installed tree.
    void metainfoValidates()
    {
        // --no-net keeps both validations offline. validate-tree is run on the temporary folder
        // itself, so the desktop entry and the icon are checked together with the metainfo.
        const QString appstream = tool(u"appstreamcli"_s);
        Result r = run(appstream,
                       {u"validate"_s, u"--no-net"_s, installed(u"share/metainfo/" KESTRIN_APP_ID ".metainfo.xml"_s)});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        r = run(appstream, {u"validate-tree"_s, u"--no-net"_s, m_destDir.path()});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    }

    void manualPageRenders()
    {
        const Result r = renderedManual();
        QCOMPARE(r.exitCode, 0);
        // With --warnings, any formatter complaint would reach stderr, so an empty stderr means
        // the page rendered without one.
        QCOMPARE(r.err, QString());
        for (const QString &section :
             {u"\nSYNOPSIS\n"_s, u"\nCOMMANDS\n"_s, u"\nEXIT STATUS\n"_s, u"\nENVIRONMENT\n"_s, u"\nFILES\n"_s})
            QVERIFY2(r.out.contains(section), qPrintable(section));
        QVERIFY(r.out.contains(u"Kestrin " KESTRIN_VERSION ""_s));
    }

    // Each command of the help has its entry in the manual page; the completion takes the commands from the help.
    void manualPageNamesEveryCommand()
    {
        const QStringList names = commands();
        // Requiring "add" keeps the loop below from passing when the help could not be parsed and
        // the list is empty.
        QVERIFY(names.contains(u"add"_s));
        const QString manual = renderedManual().out;
        for (const QString &name : names) {
            // A command's entry is a line that starts with seven blanks and the name. \b stops a
            // command from matching a longer word that begins with it: "cat" is not found inside
            // "catalog".
            const QRegularExpression entry(u"^       "_s + name + u"\\b"_s, QRegularExpression::MultilineOption);
            QVERIFY2(manual.contains(entry), qPrintable(name));
        }
    }

    // bash completes the commands of the help, and the settings of `set`.
    void completion_data()
    {
        // words is the bash array of COMP_WORDS, with the word being completed last. expected
        // lists the offered words separated by blanks, or "<commands>" for the command list of the
        // help.
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("expected");
        // The empty last word '' asks for every completion after an option and its value.
        QTest::addRow("commands") << u"kestrin-cli --datadir /tmp ''"_s << u"<commands>"_s;
        QTest::addRow("a command") << u"kestrin-cli enc"_s << u"encipher"_s;
        QTest::addRow("settings") << u"kestrin-cli set E"_s << u"EMail"_s;
        QTest::addRow("switches") << u"kestrin-cli --d"_s << u"--datadir --docsdir"_s;
    }

    void completion()
    {
        QFETCH(QString, words);
        QFETCH(QString, expected);
        // The bash-completion framework is taken from the system, not from the install.
        const QString framework = u"/usr/share/bash-completion/bash_completion"_s;
        if (!QFile::exists(framework))
            qFatal("bash-completion is missing: run scripts/install-deps");
        if (expected == u"<commands>"_s)
            expected = (QStringList{u"help"_s} + commands()).join(u' ');
        // Sources the framework and then the installed completion. It puts the installed bin
        // folder first in PATH, so the completion asks the installed kestrin-cli for its commands.
        // It sets COMP_CWORD to the last word and the cursor to the end of the line, then calls
        // _kestrin_cli and prints COMPREPLY. The words are inserted unquoted, so bash splits them
        // into the array.
        const QString script =
            u"source %1 && source %2 && PATH=%3:$PATH && COMP_WORDS=(%4) && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) "
            "&& COMP_LINE=\"${COMP_WORDS[*]}\" && COMP_POINT=${#COMP_LINE} && _kestrin_cli "
            "&& echo \"${COMPREPLY[*]}\""_s.arg(framework,
                                                installed(u"share/bash-completion/completions/kestrin-cli"_s),
                                                installed(u"bin"_s), words);
        const Result r = run(tool(u"bash"_s), {u"-c"_s, script});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // Both lists are sorted, so the order in which bash offers the words does not matter.
        QStringList offered = r.out.trimmed().split(u' ');
        QStringList wanted = expected.split(u' ');
        offered.sort();
        wanted.sort();
        QCOMPARE(offered, wanted);
    }
};

// QTEST_GUILESS_MAIN runs the tests with a QCoreApplication, without a display.
QTEST_GUILESS_MAIN(TestInstall)
#include "test_install.moc"
