/*
 * Tests AppConfig start-up and shutdown against temporary data and documents folders, the helpers
 * formatVersion, findSwitchValue, tableFileKey and joinPath, and IniDocument parsing and
 * serialisation. The appConfig object is shared across tests; init and cleanup assign a default
 * AppConfig, so each test starts from scratch. The start helper points -datadir and --docsdir at
 * fresh temporary folders and uses /opt/kestrin/bin as the program folder. Log checks read
 * Kestrin.log back through logEntries, which drops the byte order mark and each entry's stamp.
 * Many tests call end and reload Kestrin.ini to check what was written back.
 */
#include "env/AppConfig.h"
#include "env/FileAccess.h"
#include "env/IniDocument.h"
#include "env/KError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Expected once at the start of every log file; the count checks show that appending runs do not
// repeat it.
const QByteArray kBom("\xEF\xBB\xBF");

// A file that cannot be opened reads as empty bytes, so it compares equal to an empty file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Any failed or short write aborts the whole run, because the tests depend on exact file contents.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The log entries of a log file: "yymmdd hh:nn:ss text", each ended by CR LF.
QStringList logEntries(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes.startsWith(kBom) ? bytes.mid(3) : bytes);
    // A log not ended by CR LF comes back as one marker entry, which makes any comparison fail
    // with a readable reason. The final CR LF is chopped so that split yields no empty last entry.
    if (!text.endsWith(u"\r\n"_s))
        return {u"<log not ended by CR LF>"_s};
    text.chop(2);
    QStringList entries = text.split(u"\r\n"_s);
    static const QRegularExpression stamp(u"^\\d{6} \\d{2}:\\d{2}:\\d{2} "_s);
    for (QString &entry : entries) {
        if (!stamp.match(entry).hasMatch())
            return {u"<bad stamp> "_s + entry};
        // 16 characters: six date digits, a space, eight characters of time, and a space. For
        // example "123456 12:34:56 A" becomes "A".
        entry = entry.mid(16);
    }
    return entries;
}

} // namespace

class TestConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void formatVersion_data();
    void formatVersion();
    void findSwitchValue_data();
    void findSwitchValue();

    void firstRun();
    void folderSwitches();
    void programFilesDir_data();
    void programFilesDir();
    void folderSwitchWithoutValueIsAnError_data();
    void folderSwitchWithoutValueIsAnError();
    void iniValues_data();
    void iniValues();
    void tableKeyPhrase_data();
    void tableKeyPhrase();
    void lockSettings_data();
    void lockSettings();
    void endKeepsWhatItDoesNotOwn();
    void endLeavesAnUnreadableIniAlone();

    void logModeOneKeepsTheLastEntry();
    void logModeTwoAccumulates();
    void logModeZeroDeletesTheLog();
    void logThatCannotBeWrittenLosesTheEntry();

    void trySetIniKey();
    void trySetIniKeyFailures();

    void iniParse_data();
    void iniParse();
    void iniSetValueRefusesWhatCannotReadBack();
    void iniRoundTrip();
    void iniHostileBytes();

private:
    void start(const QStringList &extraArgs = {});
    QString dataPath(const QString &name) const { return joinPath(m_data->path(), name); }

    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<QTemporaryDir> m_docs;
};

void TestConfig::initTestCase()
{
    // A safety net: nothing here may reach the real user's folders even if a switch were lost.
    QStandardPaths::setTestModeEnabled(true);
}

// Resetting the pointers deletes the previous test's temporary folders before new ones are made.
void TestConfig::init()
{
    m_data = std::make_unique<QTemporaryDir>();
    m_docs = std::make_unique<QTemporaryDir>();
    QVERIFY(m_data->isValid() && m_docs->isValid());
    appConfig = AppConfig();
}

void TestConfig::cleanup()
{
    appConfig = AppConfig();
}

// Because the first occurrence of a switch wins in findSwitchValue, extraArgs cannot override the
// data or documents folder given here.
void TestConfig::start(const QStringList &extraArgs)
{
    appConfig.start(QStringList{u"-datadir"_s, m_data->path(), u"--docsdir"_s, m_docs->path()} + extraArgs,
                    u"/opt/kestrin/bin"_s);
}

// Traced by the rows: 20102 splits into 2, 01 and 02, shown as "2.01.2". When the last part is 00,
// it is left out ("2.01"). A non-zero revision replaces it ("2.01.5"). An empty separator drops
// the third part, whatever the revision.
void TestConfig::formatVersion_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<int>("revision");
    QTest::addColumn<QString>("expected");
    QTest::newRow("2.0102 . 0") << qint64(20102) << u"."_s << 0 << u"2.01.2"_s;
    QTest::newRow("2.0100 . 0") << qint64(20100) << u"."_s << 0 << u"2.01"_s;
    QTest::newRow("2.0102 . 5") << qint64(20102) << u"."_s << 5 << u"2.01.5"_s;
    QTest::newRow("2.0102 empty") << qint64(20102) << QString() << 7 << u"2.01"_s;
    QTest::newRow("two-digit revision") << qint64(123456) << u"-"_s << 0 << u"12.34-56"_s;
    QTest::newRow("below one") << qint64(102) << u"."_s << 0 << u"0.01.2"_s;
    QTest::newRow("negative") << qint64(-20102) << u"."_s << 0 << u"-2.01.2"_s;
    // Worked: the magnitude 9223372036854775808 splits into 922337203685477, 58 and 08, and the
    // last part loses its leading zero.
    QTest::newRow("smallest") << std::numeric_limits<qint64>::min() << u"."_s << 0 << u"-922337203685477.58.8"_s;
}

void TestConfig::formatVersion()
{
    QFETCH(qint64, value);
    QFETCH(QString, separator);
    QFETCH(int, revision);
    QFETCH(QString, expected);
    QCOMPARE(::formatVersion(value, separator, revision), expected);
}

// A switch is one or two dashes plus the name, in any case. Its value follows ":" or "=" or is the
// next argument. It is present but empty when it comes last, when the next argument is another
// switch, or when nothing follows the separator. "/", three dashes or a longer name do not match.
void TestConfig::findSwitchValue_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("value");
    QTest::newRow("absent") << QStringList{u"-other"_s, u"x"_s} << false << QString();
    QTest::newRow("next argument") << QStringList{u"-datadir"_s, u"/tmp/d"_s} << true << u"/tmp/d"_s;
    QTest::newRow("double dash, any case") << QStringList{u"--DataDir"_s, u"d"_s} << true << u"d"_s;
    QTest::newRow("colon") << QStringList{u"-datadir:/tmp/d"_s} << true << u"/tmp/d"_s;
    QTest::newRow("equals") << QStringList{u"--datadir=/tmp/d"_s, u"x"_s} << true << u"/tmp/d"_s;
    QTest::newRow("only one colon skipped") << QStringList{u"-datadir::x"_s} << true << u":x"_s;
    QTest::newRow("last argument") << QStringList{u"x"_s, u"-datadir"_s} << true << QString();
    QTest::newRow("next is a switch") << QStringList{u"-datadir"_s, u"-docsdir"_s, u"d"_s} << true << QString();
    QTest::newRow("empty after colon") << QStringList{u"-datadir:"_s, u"d"_s} << true << QString();
    QTest::newRow("slash is no switch") << QStringList{u"/datadir"_s, u"d"_s} << false << QString();
    QTest::newRow("longer name") << QStringList{u"-datadirs"_s, u"d"_s} << false << QString();
    QTest::newRow("first one counts") << QStringList{u"-datadir=a"_s, u"-datadir=b"_s} << true << u"a"_s;
    QTest::newRow("value is not a switch") << QStringList{u"-x"_s, u"datadir"_s} << false << QString();
    QTest::newRow("three dashes") << QStringList{u"---datadir"_s, u"d"_s} << false << QString();
}

void TestConfig::findSwitchValue()
{
    QFETCH(QStringList, args);
    QFETCH(bool, present);
    QFETCH(QString, value);
    // The optional tells an absent switch apart from one present with an empty value.
    const std::optional<QString> found = ::findSwitchValue(args, u"datadir"_s);
    QCOMPARE(found.has_value(), present);
    if (present)
        QCOMPARE(*found, value);
}

void TestConfig::firstRun()
{
    start();
    QCOMPARE(appConfig.filesDir, m_data->path());
    QCOMPARE(appConfig.docsDir, m_docs->path());
    QCOMPARE(appConfig.resourceDir, u"/opt/kestrin/bin"_s);
    QCOMPARE(appConfig.iniFile, dataPath(u"Kestrin.ini"_s));
    QCOMPARE(appConfig.logFileName, dataPath(u"Kestrin.log"_s));
    QCOMPARE(appConfig.dbDir, dataPath(u"db"_s));
    QCOMPARE(appConfig.backupDir, dataPath(u"bk"_s));
    QCOMPARE(appConfig.inDir, dataPath(u"datain"_s));
    QCOMPARE(appConfig.dbInDir, dataPath(u"datain/db"_s));
    QCOMPARE(appConfig.outDir, dataPath(u"dataout"_s));
    QCOMPARE(appConfig.version, qint64(20100));
    QCOMPARE(appConfig.revision, qint64(2));
    QCOMPARE(appConfig.versionText, u"2.01.2"_s);
    QCOMPARE(programVersion(), appConfig.versionText);
    // The key is the SHA-256 of the default phrase, hence 32 bytes.
    QCOMPARE(appConfig.tableKey, QCryptographicHash::hash("CalmSeaWind.318", QCryptographicHash::Sha256));
    QCOMPARE(appConfig.tableKey.size(), 32);
    QCOMPARE(appConfig.languageId, u"en"_s);
    QCOMPARE(appConfig.useBiometrics, true);
    QCOMPARE(appConfig.logMode, 0);
    QVERIFY(appConfig.ownerName.isEmpty() && appConfig.email.isEmpty() && appConfig.passwordHash.isEmpty());
    QVERIFY(appConfig.deviceName.isEmpty() && appConfig.syncPassword.isEmpty());
    // Start-up creates no folder and no file.
    QCOMPARE(QDir(m_data->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());

    appConfig.end();
    // With LogMode 0, end writes only the [App] section with these three keys in LF lines, and
    // creates no log.
    QCOMPARE(readAll(dataPath(u"Kestrin.ini"_s)), QByteArray("[App]\nLanguageID=en\nUseBiometrics=1\nLogMode=0\n"));
    QVERIFY(!QFile::exists(dataPath(u"Kestrin.log"_s)));
    // The key and the strings are released.
    QVERIFY(appConfig.tableKey.isEmpty() && appConfig.iniFile.isEmpty());
}

void TestConfig::folderSwitches()
{
    // -filesdir without a value gives an empty resourceDir, with no exception. Unlike -datadir and
    // -docsdir, which are tested below, it is not an error.
    start({u"-filesdir"_s});
    QCOMPARE(appConfig.resourceDir, QString());

    start({u"-FILESDIR"_s, u"/srv/kestrin/"_s});
    QCOMPARE(appConfig.resourceDir, u"/srv/kestrin"_s);

    // A relative data folder is made absolute, and no folder keeps a trailing separator.
    appConfig.start({u"-datadir=rel/dir/"_s, u"-docsdir"_s, m_docs->path() + u'/'}, u"/p"_s);
    QCOMPARE(appConfig.filesDir, QDir::cleanPath(QDir::current().absoluteFilePath(u"rel/dir"_s)));
    QCOMPARE(appConfig.docsDir, m_docs->path());
}

// A folder counts as found when it holds language-en.ini. "<root>" is replaced in the test,
// because the temporary root is only known at run time.
void TestConfig::programFilesDir_data()
{
    QTest::addColumn<QStringList>("filesIn");
    QTest::addColumn<QStringList>("extraArgs");
    QTest::addColumn<QString>("expected");
    const QStringList both{u"bin"_s, u"share/kestrin"_s};
    QTest::addRow("build tree: beside the program") << QStringList{u"bin"_s} << QStringList{} << u"bin"_s;
    QTest::addRow("installed: share/kestrin") << QStringList{u"share/kestrin"_s} << QStringList{} << u"share/kestrin"_s;
    QTest::addRow("the program's folder first") << both << QStringList{} << u"bin"_s;
    QTest::addRow("-filesdir wins") << both << QStringList{u"-filesdir"_s, u"<root>/elsewhere"_s} << u"elsewhere"_s;
    QTest::addRow("nothing found: the program's folder") << QStringList{} << QStringList{} << u"bin"_s;
}

// Where the language files, about texts and style file are looked up, for a program in <root>/bin.
void TestConfig::programFilesDir()
{
    QFETCH(QStringList, filesIn);
    QFETCH(QStringList, extraArgs);
    QFETCH(QString, expected);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath(u"bin"_s));
    for (const QString &folder : filesIn) {
        QVERIFY(QDir(root.path()).mkpath(folder));
        writeAll(root.filePath(folder + u"/language-en.ini"_s), "[Language]\r\n");
    }
    // Paths in extraArgs can only be built once root exists.
    extraArgs.replaceInStrings(u"<root>"_s, root.path());
    appConfig.start(QStringList{u"-datadir"_s, m_data->path(), u"--docsdir"_s, m_docs->path()} + extraArgs,
                    root.filePath(u"bin"_s));
    QCOMPARE(appConfig.resourceDir, root.filePath(expected));
}

void TestConfig::folderSwitchWithoutValueIsAnError_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("datadir last") << QStringList{u"-docsdir"_s, u"/d"_s, u"-datadir"_s};
    QTest::newRow("datadir before a switch") << QStringList{u"-datadir"_s, u"-docsdir"_s, u"/d"_s};
    QTest::newRow("datadir=") << QStringList{u"--datadir="_s, u"/d"_s};
    QTest::newRow("docsdir last") << QStringList{u"-datadir"_s, u"/d"_s, u"-docsdir"_s};
}

void TestConfig::folderSwitchWithoutValueIsAnError()
{
    // A successful start first gives state to compare with. The failing start must throw a KError
    // that mentions "dir", and must leave filesDir and docsDir as they were.
    QFETCH(QStringList, args);
    start();
    const AppConfig before = appConfig;
    try {
        appConfig.start(args, u"/p"_s);
        QFAIL("a folder switch without a value was accepted");
    } catch (const KError &error) {
        QVERIFY2(error.message().contains(u"dir"_s), qPrintable(error.message()));
    }
    QCOMPARE(appConfig.filesDir, before.filesDir);
    QCOMPARE(appConfig.docsDir, before.docsDir);
}

// The rows trace the parsing: an empty LanguageID stays empty rather than taking the default, and
// " pt " is trimmed. Section and key names ignore case. For UseBiometrics any non-zero integer is
// true, while a non-integer keeps the default. A LogMode beyond int range falls back to 0. The
// first of two equal keys wins.
void TestConfig::iniValues_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("languageId");
    QTest::addColumn<bool>("useBiometrics");
    QTest::addColumn<int>("logMode");
    QTest::newRow("empty file") << QByteArray() << u"en"_s << true << 0;
    QTest::newRow("all set") << QByteArray("[App]\nLanguageID=pt\nUseBiometrics=0\nLogMode=2\n") << u"pt"_s << false
                             << 2;
    QTest::newRow("empty LanguageID stays empty") << QByteArray("[App]\nLanguageID=\n") << QString() << true << 0;
    QTest::newRow("names ignore case, CR LF, BOM")
        << QByteArray("\xEF\xBB\xBF[app]\r\nlanguageid = pt \r\nUSEBIOMETRICS=0\r\n") << u"pt"_s << false << 0;
    QTest::newRow("non-zero integer is true") << QByteArray("[App]\nUseBiometrics=-7\n") << u"en"_s << true << 0;
    QTest::newRow("non-integer biometrics default") << QByteArray("[App]\nUseBiometrics=no\n") << u"en"_s << true << 0;
    QTest::newRow("non-integer log mode") << QByteArray("[App]\nLogMode=two\n") << u"en"_s << true << 0;
    QTest::newRow("log mode too large") << QByteArray("[App]\nLogMode=99999999999\n") << u"en"_s << true << 0;
    QTest::newRow("other section ignored") << QByteArray("[Other]\nLanguageID=pt\n") << u"en"_s << true << 0;
    QTest::newRow("first of two keys") << QByteArray("[App]\nLanguageID=pt\nLanguageID=de\n") << u"pt"_s << true << 0;
    // Language files are named in lower case.
    QTest::newRow("language in upper case") << QByteArray("[App]\nLanguageID=PT\n") << u"pt"_s << true << 0;
}

void TestConfig::iniValues()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, languageId);
    QFETCH(bool, useBiometrics);
    QFETCH(int, logMode);
    writeAll(dataPath(u"Kestrin.ini"_s), ini);
    start();
    QCOMPARE(appConfig.languageId, languageId);
    QCOMPARE(appConfig.useBiometrics, useBiometrics);
    QCOMPARE(appConfig.logMode, logMode);
    // The values read are the values written back.
    appConfig.end();
    // end writes back the values in effect, so a rejected input such as LogMode=two is stored as
    // 0.
    const IniDocument written = IniDocument::load(dataPath(u"Kestrin.ini"_s));
    QCOMPARE(written.value(u"App"_s, u"LanguageID"_s, u"<absent>"_s), languageId);
    QCOMPARE(written.value(u"App"_s, u"UseBiometrics"_s), useBiometrics ? u"1"_s : u"0"_s);
    QCOMPARE(written.value(u"App"_s, u"LogMode"_s), QString::number(logMode));
}

// Only a phrase present in the file is written back, even an empty one. An empty phrase still
// falls back to the default for the key.
void TestConfig::tableKeyPhrase_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QByteArray>("phrase");
    QTest::addColumn<bool>("writtenBack");
    QTest::newRow("absent") << QByteArray("[App]\nLogMode=0\n") << QByteArray("CalmSeaWind.318") << false;
    QTest::newRow("present") << QByteArray("[App]\ntablekeyphrase=Other phrase ção\n") << QByteArray("Other phrase ção")
                             << true;
    QTest::newRow("empty falls back") << QByteArray("[App]\nTableKeyPhrase=\n") << QByteArray("CalmSeaWind.318")
                                      << true;
}

void TestConfig::tableKeyPhrase()
{
    QFETCH(QByteArray, ini);
    QFETCH(QByteArray, phrase);
    QFETCH(bool, writtenBack);
    writeAll(dataPath(u"Kestrin.ini"_s), ini);
    start();
    QCOMPARE(appConfig.tableKey, QCryptographicHash::hash(phrase, QCryptographicHash::Sha256));
    // tableFileKey must give the same key from the phrase as text.
    QCOMPARE(appConfig.tableKey, tableFileKey(QString::fromUtf8(phrase)));
    appConfig.end();
    const IniDocument written = IniDocument::load(dataPath(u"Kestrin.ini"_s));
    QCOMPARE(written.contains(u"App"_s, u"TableKeyPhrase"_s), writtenBack);
}

// Defaults are 5 minutes and 30 seconds, with ranges 0 to 1440 and 0 to 3600. A value out of range
// or not a whole number keeps the default and is reported both as a warning and as a second log
// entry. LogMode=2 in every row makes the log exist.
void TestConfig::lockSettings_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("lockMinutes");
    QTest::addColumn<int>("clipboardSeconds");
    // The log entry that names a refused value, or empty when none is refused.
    QTest::addColumn<QString>("logged");
    QTest::newRow("absent") << QByteArray("[App]\nLogMode=2\n") << 5 << 30 << QString();
    QTest::newRow("both set") << QByteArray("[App]\nLogMode=2\nLockMinutes=12\nClipboardSeconds=0\n") << 12 << 0
                              << QString();
    QTest::newRow("upper bounds") << QByteArray("[App]\nLogMode=2\nLockMinutes=1440\nClipboardSeconds=3600\n") << 1440
                                  << 3600 << QString();
    QTest::newRow("never") << QByteArray("[App]\nLogMode=2\nLockMinutes=0\n") << 0 << 30 << QString();
    QTest::newRow("minutes too many")
        << QByteArray("[App]\nLogMode=2\nLockMinutes=1441\n") << 5 << 30
        << u"The setting LockMinutes=\"1441\" is not a whole number from 0 to 1440; 5 is used"_s;
    QTest::newRow("negative minutes") << QByteArray("[App]\nLogMode=2\nLockMinutes=-1\n") << 5 << 30
                                      << u"LockMinutes=\"-1\""_s;
    QTest::newRow("minutes not a number")
        << QByteArray("[App]\nLogMode=2\nLockMinutes=five\n") << 5 << 30 << u"LockMinutes=\"five\""_s;
    QTest::newRow("seconds too many")
        << QByteArray("[App]\nLogMode=2\nClipboardSeconds=3601\n") << 5 << 30
        << u"ClipboardSeconds=\"3601\" is not a whole number from 0 to 3600; 30 is used"_s;
    QTest::newRow("seconds with a fraction")
        << QByteArray("[App]\nLogMode=2\nClipboardSeconds=1.5\n") << 5 << 30 << u"ClipboardSeconds=\"1.5\""_s;
}

void TestConfig::lockSettings()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, lockMinutes);
    QFETCH(int, clipboardSeconds);
    QFETCH(QString, logged);
    writeAll(dataPath(u"Kestrin.ini"_s), ini);
    // QTest fails a test when a registered message never arrives, so the warning is only expected
    // in rows that name one.
    if (!logged.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(logged)));
    start();
    QCOMPARE(appConfig.lockMinutes, lockMinutes);
    QCOMPARE(appConfig.clipboardSeconds, clipboardSeconds);
    const QStringList entries = logEntries(readAll(dataPath(u"Kestrin.log"_s)));
    QCOMPARE(entries.first(), u"Application Started"_s);
    if (logged.isEmpty())
        QCOMPARE(entries.size(), 1);
    else {
        QCOMPARE(entries.size(), 2);
        QVERIFY2(entries.at(1).contains(logged), qPrintable(entries.at(1)));
    }
}

void TestConfig::endKeepsWhatItDoesNotOwn()
{
    // A comment line, a key this code does not manage and a foreign section are placed around the
    // managed keys.
    writeAll(dataPath(u"Kestrin.ini"_s), "; edited by hand\n[App]\nLogMode=0\nSyncPeers=127.0.0.1\n[Extra]\nA=b\n");
    start();
    appConfig.languageId = u"pt"_s;
    appConfig.end();
    // Expected result: the unknown lines stay in order, LogMode keeps its place, LanguageID and
    // UseBiometrics are appended to [App], and a blank line precedes each section header. No
    // TableKeyPhrase is added.
    QCOMPARE(readAll(dataPath(u"Kestrin.ini"_s)),
             QByteArray("; edited by hand\n\n[App]\nLogMode=0\nSyncPeers=127.0.0.1\nLanguageID=pt\nUseBiometrics=1\n"
                        "\n[Extra]\nA=b\n"));
}

void TestConfig::endLeavesAnUnreadableIniAlone()
{
    QByteArray huge("[App]\nTableKeyPhrase=mine\n");
    // The header plus MaxFileSize filler bytes puts the file over the limit.
    huge.append(IniDocument::MaxFileSize, ';');
    writeAll(dataPath(u"Kestrin.ini"_s), huge);
    // Ignored with a word: why goes to standard error (and to the log, when one is kept).
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Kestrin\\.ini.*larger than"_s));
    start();
    QCOMPARE(appConfig.languageId, u"en"_s);
    // end warns again rather than overwrite the file it could not read; the bytes must stay
    // unchanged.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Kestrin\\.ini"_s));
    appConfig.end();
    QCOMPARE(readAll(dataPath(u"Kestrin.ini"_s)), huge);
}

void TestConfig::logModeOneKeepsTheLastEntry()
{
    writeAll(dataPath(u"Kestrin.ini"_s), "[App]\nLogMode=1\n");
    start();
    const QString log = dataPath(u"Kestrin.log"_s);
    QCOMPARE(logEntries(readAll(log)), QStringList{u"Application Started"_s});
    // In mode 1 each entry rewrites the file, so after two entries only the second is left, with a
    // single byte order mark.
    appConfig.addToLog(u"first"_s);
    appConfig.addToLog(u"second ção"_s);
    const QByteArray bytes = readAll(log);
    QVERIFY(bytes.startsWith(kBom));
    QCOMPARE(bytes.count(kBom), 1);
    QCOMPARE(logEntries(bytes), QStringList{u"second ção"_s});
    // The stamp is the local time of the entry.
    const QString stamp = QString::fromUtf8(bytes.mid(3, 15));
    // The stamp is bytes 3 to 17, "yymmdd hh:mm:ss"; "20" is prepended to parse a four-digit year,
    // and the result must lie within two minutes of the local time now.
    const QDateTime when = QDateTime::fromString(u"20"_s + stamp, u"yyyyMMdd hh:mm:ss"_s);
    QVERIFY2(qAbs(when.secsTo(QDateTime::currentDateTime())) < 120, qPrintable(stamp));
}

void TestConfig::logModeTwoAccumulates()
{
    writeAll(dataPath(u"Kestrin.ini"_s), "[App]\nLogMode=2\n");
    start();
    appConfig.addToLog(u"End Load DBFiles"_s);
    appConfig.end();
    // The next run appends to the same file.
    start();
    const QByteArray bytes = readAll(dataPath(u"Kestrin.log"_s));
    QVERIFY(bytes.startsWith(kBom));
    QCOMPARE(bytes.count(kBom), 1);
    // end adds "Application Closed", and the second start appends without writing a second byte
    // order mark.
    QCOMPARE(logEntries(bytes), (QStringList{u"Application Started"_s, u"End Load DBFiles"_s, u"Application Closed"_s,
                                             u"Application Started"_s}));
}

void TestConfig::logModeZeroDeletesTheLog()
{
    writeAll(dataPath(u"Kestrin.ini"_s), "[App]\nLogMode=2\n");
    start();
    QVERIFY(QFile::exists(dataPath(u"Kestrin.log"_s)));
    appConfig.end();
    writeAll(dataPath(u"Kestrin.ini"_s), "[App]\nLogMode=0\n");
    start();
    // A start in mode 0 deletes the log a mode-2 run left behind, and addToLog then writes
    // nothing.
    QVERIFY(!QFile::exists(dataPath(u"Kestrin.log"_s)));
    appConfig.addToLog(u"nothing"_s);
    QVERIFY(!QFile::exists(dataPath(u"Kestrin.log"_s)));
}

void TestConfig::logThatCannotBeWrittenLosesTheEntry()
{
    writeAll(dataPath(u"Kestrin.ini"_s), "[App]\nLogMode=2\n");
    // A folder placed at the log's path makes every write fail. The entry is dropped without an
    // exception and logMode stays 2.
    QVERIFY(QDir(m_data->path()).mkdir(u"Kestrin.log"_s));
    start();
    appConfig.addToLog(u"lost"_s);
    QVERIFY(QFileInfo(dataPath(u"Kestrin.log"_s)).isDir());
    QCOMPARE(appConfig.logMode, 2);

    // A data folder that does not exist yet: the entry is lost and nothing is created.
    const QString missing = dataPath(u"not-yet"_s);
    // Pointing the log into a folder that does not exist must not create that folder.
    appConfig.logFileName = joinPath(missing, u"Kestrin.log"_s);
    appConfig.addToLog(u"lost too"_s);
    QVERIFY(!QFileInfo::exists(missing));
}

void TestConfig::trySetIniKey()
{
    writeAll(dataPath(u"Kestrin.ini"_s), "[App]\nLanguageID=en\nTableKeyPhrase=p\n");
    start();
    QVERIFY(appConfig.setIniKey(u"App"_s, u"languageID"_s, u"pt"_s));
    const IniDocument ini = IniDocument::load(dataPath(u"Kestrin.ini"_s));
    QCOMPARE(ini.value(u"App"_s, u"LanguageID"_s), u"pt"_s);
    QCOMPARE(ini.value(u"App"_s, u"TableKeyPhrase"_s), u"p"_s);
    // The substring skips the first letter, so the count covers both spellings. A count of 1 shows
    // the key was replaced in place rather than added again.
    QCOMPARE(readAll(dataPath(u"Kestrin.ini"_s)).count("anguageID"), 1);
}

void TestConfig::trySetIniKeyFailures()
{
    start();
    // A value that would break the line is refused before anything is written.
    QVERIFY(!appConfig.setIniKey(u"App"_s, u"LanguageID"_s, u"pt\nLogMode=2"_s));
    QVERIFY(!QFile::exists(appConfig.iniFile));

    // The data folder does not exist yet.
    appConfig.iniFile = dataPath(u"missing/Kestrin.ini"_s);
    QVERIFY(!appConfig.setIniKey(u"App"_s, u"LanguageID"_s, u"pt"_s));
    QVERIFY(!QFileInfo::exists(dataPath(u"missing"_s)));

    // An INI file that cannot be read is not replaced by one holding the single key.
    QByteArray huge("[App]\n");
    huge.append(IniDocument::MaxFileSize, '#');
    appConfig.iniFile = dataPath(u"Kestrin.ini"_s);
    writeAll(appConfig.iniFile, huge);
    QVERIFY(!appConfig.setIniKey(u"App"_s, u"LanguageID"_s, u"pt"_s));
    QCOMPARE(readAll(appConfig.iniFile), huge);
}

// "<absent>" is the default that value returns for a missing key. The rows show that blanks around
// names and values are trimmed and inner ones kept, and that a value runs from the first "=".
// Lines starting ";" or "#" are comments, a repeated section in any case joins the first, and keys
// before any section are dropped. A header line without "]" is skipped, and an empty key is never
// stored.
void TestConfig::iniParse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("simple") << QByteArray("[App]\nK=v") << u"App"_s << u"K"_s << u"v"_s;
    QTest::newRow("blanks trimmed") << QByteArray(" [ App ] \n\t K \t=  v w  \n") << u"app"_s << u"k"_s << u"v w"_s;
    QTest::newRow("value keeps later =") << QByteArray("[App]\nK=a=b\n") << u"App"_s << u"K"_s << u"a=b"_s;
    QTest::newRow("comment is no key") << QByteArray("[App]\n;K=v\n#K=w\n") << u"App"_s << u"K"_s << u"<absent>"_s;
    QTest::newRow("repeated section joins the first")
        << QByteArray("[A]\nX=1\n[B]\n[a]\nY=2\n") << u"A"_s << u"Y"_s << u"2"_s;
    QTest::newRow("key before any section") << QByteArray("K=v\n[App]\n") << u"App"_s << u"K"_s << u"<absent>"_s;
    QTest::newRow("header without ]") << QByteArray("[App]\n[Broken\nK=v\n") << u"App"_s << u"K"_s << u"v"_s;
    QTest::newRow("empty key") << QByteArray("[App]\n=v\n") << u"App"_s << QString() << u"<absent>"_s;
    // The explicit length is needed because the literal holds NUL bytes, which a plain C-string
    // constructor would stop at.
    QTest::newRow("UTF-16") << QByteArray("\xFF\xFE[\0A\0]\0\n\0K\0=\0\xE7\0", 16) << u"A"_s << u"K"_s << u"ç"_s;
    QTest::newRow("Windows-1252") << QByteArray("[A]\nK=\xE7\n") << u"A"_s << u"K"_s << u"ç"_s;
}

void TestConfig::iniParse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QCOMPARE(IniDocument::parse(bytes).value(section, key, u"<absent>"_s), value);
}

void TestConfig::iniSetValueRefusesWhatCannotReadBack()
{
    IniDocument ini;
    // Each refused name or value would not parse back to the same key and value: a CR in the
    // value, "=" in the key, a leading blank, a comment prefix, an empty key, "]" in the section,
    // or an empty section.
    QVERIFY_THROWS_EXCEPTION(KError, ini.setValue(u"App"_s, u"K"_s, u"a\rb"_s));
    QVERIFY_THROWS_EXCEPTION(KError, ini.setValue(u"App"_s, u"K=x"_s, u"v"_s));
    QVERIFY_THROWS_EXCEPTION(KError, ini.setValue(u"App"_s, u" K"_s, u"v"_s));
    QVERIFY_THROWS_EXCEPTION(KError, ini.setValue(u"App"_s, u";K"_s, u"v"_s));
    QVERIFY_THROWS_EXCEPTION(KError, ini.setValue(u"App"_s, QString(), u"v"_s));
    QVERIFY_THROWS_EXCEPTION(KError, ini.setValue(u"A]pp"_s, u"K"_s, u"v"_s));
    QVERIFY_THROWS_EXCEPTION(KError, ini.setValue(QString(), u"K"_s, u"v"_s));
    // Every refusal stored nothing, so the document still serialises to no bytes.
    QCOMPARE(ini.serialize(), QByteArray());
}

void TestConfig::iniRoundTrip()
{
    IniDocument ini;
    ini.setValue(u"App"_s, u"LanguageID"_s, u"pt"_s);
    ini.setValue(u"Ação"_s, u"Chave"_s, u"ção = § [x]"_s);
    // Same section and key in another case, so this replaces the first value instead of adding a
    // second key.
    ini.setValue(u"app"_s, u"languageid"_s, u"en"_s);
    const IniDocument back = IniDocument::parse(ini.serialize());
    QCOMPARE(back.value(u"APP"_s, u"LANGUAGEID"_s), u"en"_s);
    QCOMPARE(back.value(u"AÇÃO"_s, u"chave"_s), u"ção = § [x]"_s);
    // Parsing the output and serialising again gives the same bytes.
    QCOMPARE(back.serialize(), ini.serialize());
}

void TestConfig::iniHostileBytes()
{
    // Random and adversarial inputs parse without crashing, and what they parse to writes and reads back the same.
    QRandomGenerator random(20240712);
    // Fixed inputs: long runs of one special character, the start of a byte order mark cut short,
    // and embedded NUL bytes, with explicit lengths because of the NULs.
    QList<QByteArray> inputs{QByteArray(1000, '['),           QByteArray(1000, '='),
                             QByteArray(1000, '\r'),          QByteArray("\xFF\xFE\0", 3),
                             QByteArray("\xFE\xFF\xD8\0", 4), QByteArray("[\0]\n\0=\0", 7)};
    // clang-format off
    const QByteArray alphabet("[]=;#\r\n \t\xC3\xA7\xFF\0" "aAbB", 17);
    // clang-format on
    for (int n = 0; n < 300; ++n) {
        // 300 random inputs drawn from the 17-byte alphabet, which includes NUL. The fixed seed
        // makes any failure repeat on every run.
        QByteArray bytes;
        // bounded(200) yields 0 to 199, so empty input is among the cases.
        const int size = int(random.bounded(200));
        for (int i = 0; i < size; ++i)
            bytes += alphabet.at(random.bounded(int(alphabet.size())));
        inputs.append(bytes);
    }
    for (const QByteArray &bytes : std::as_const(inputs)) {
        const QByteArray once = IniDocument::parse(bytes).serialize();
        // The property checked: output of parse and serialize is a fixed point, so a second pass
        // changes nothing.
        QCOMPARE(IniDocument::parse(once).serialize(), once);
    }
}

QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
