/*
 * Tests the helpers for text, paths, dates, files and the clock with fixed inputs and temporary
 * folders. The text and path cases are table-driven, each row giving the input and the exact
 * result. The file cases separate two ways of failing: deleteFilesIn and emptyFolder return false
 * for a missing folder, while deleteFilesIn on a file the system refuses, readFileBounded on a
 * file over its bound or unreadable, and writeFileAtomic into a missing folder throw KError naming
 * the path. Some cases read /proc/self, so they need a Linux system.
 */
#include "env/Clock.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/TextFormat.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Writes a small file, "x" unless other bytes are given; a failed open marks the current test
// failed.
void writeFile(const QString &path, const QByteArray &bytes = "x")
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(bytes);
}

} // namespace

class TestUtils : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void removeChars_data();
    void removeChars();
    void backupNameChars();
    void trimControl_data();
    void trimControl();
    void joinPath_data();
    void joinPath();
    void shortDate();
    void systemClockGivesLocalTime();
    void deleteFilesInKeepsSubFolders();
    void deleteFilesInMask();
    void deleteFilesInMissingFolder();
    void deleteFilesInFailureNamesTheFile();
    void emptyFolderGoesDeep();
    void readFileBounded();
    void writeFileAtomicFailureNamesTheFile();
};

void TestUtils::removeChars_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("chars");
    QTest::addColumn<QString>("expected");
    const QString backup = QString::fromUtf16(BackupNameChars);
    QTest::newRow("empty list") << u"a/b: c"_s << QString() << u"a/b: c"_s;
    // Listed characters are removed with nothing put in their place: the blank on each side of " /
    // " stays, giving two blanks in a row.
    QTest::newRow("backup list keeps letters and blanks")
        << u"Trip / to: Lisbon//:"_s << backup << u"Trip  to Lisbon"_s;
    // All 19 entries of BackupNameChars sit between x and y, so only "xy" remains.
    QTest::newRow("every listed character") << u"x/\\@#$%&?:;,|\"*'\u00A7<>y"_s << backup << u"xy"_s;
    QTest::newRow("case-sensitive") << u"aAaA"_s << u"a"_s << u"AA"_s;
    // A character listed twice removes the same as once.
    QTest::newRow("character given twice") << u"a\"b\"c"_s << u"\"\""_s << u"abc"_s;
    QTest::newRow("empty text") << QString() << backup << QString();
}

void TestUtils::removeChars()
{
    QFETCH(QString, text);
    QFETCH(QString, chars);
    QFETCH(QString, expected);
    QCOMPARE(::removeChars(text, chars), expected);
}

void TestUtils::backupNameChars()
{
    const QString chars = QString::fromUtf16(BackupNameChars);
    // 19 entries, with the double quote among them twice.
    QCOMPARE(chars.size(), 19);
    QCOMPARE(chars.count(u'"'), 2);
    QCOMPARE(chars, u"/\\@#$%&?:;,|\"*'\u00A7\"<>"_s);
}

void TestUtils::trimControl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QString() << QString();
    // Tab, CR, LF, blank and U+0001 are all trimmed, so nothing is left.
    QTest::newRow("only controls") << u"\t\r\n \x01"_s << QString();
    QTest::newRow("both ends") << u"\x00\t a b \r\n"_s << u"a b"_s;
    QTest::newRow("inner kept") << u"a\tb"_s << u"a\tb"_s;
    // '!' is 33, and a non-breaking space is above 32 too, so both stay.
    QTest::newRow("33 and above kept") << u"!x\u00A0"_s << u"!x\u00A0"_s;
}

void TestUtils::trimControl()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(::trimControl(text), expected);
}

void TestUtils::joinPath_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // An empty folder adds no separator.
    QTest::newRow("empty folder") << QString() << u"a.ini"_s << u"a.ini"_s;
    QTest::newRow("folder") << u"/data/k"_s << u"db"_s << u"/data/k/db"_s;
    // The root already ends in a separator, so none is added.
    QTest::newRow("root") << u"/"_s << u"db"_s << u"/db"_s;
    QTest::newRow("name with blank") << u"/k"_s << u"Kavelund Software/Kestrin"_s << u"/k/Kavelund Software/Kestrin"_s;
}

void TestUtils::joinPath()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(::joinPath(folder, name), expected);
}

void TestUtils::shortDate()
{
    // Day and month are zero-padded, and a date-time is shown by its date alone.
    QCOMPARE(shortDateFormat(), u"dd/MM/yyyy"_s);
    QCOMPARE(formatShortDate(QDate(2024, 7, 5)), u"05/07/2024"_s);
    QCOMPARE(formatShortDate(QDateTime(QDate(2031, 12, 31), QTime(23, 59, 59))), u"31/12/2031"_s);
}

void TestUtils::deleteFilesInKeepsSubFolders()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    writeFile(tmp.filePath(u"a.ccds"_s));
    writeFile(tmp.filePath(u".hidden"_s));
    QVERIFY(QDir(tmp.path()).mkdir(u"sub"_s));
    writeFile(tmp.filePath(u"sub/inner.ccds"_s));

    // An empty mask means every file, hidden ones too; the sub-folder and the file inside it stay.
    QVERIFY(deleteFilesIn(tmp.path(), QString()));
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QVERIFY(QFile::exists(tmp.filePath(u"sub/inner.ccds"_s)));
}

void TestUtils::deleteFilesInMask()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    writeFile(tmp.filePath(u"one.zip"_s));
    writeFile(tmp.filePath(u"two.zip"_s));
    writeFile(tmp.filePath(u"keep.ccds"_s));

    QVERIFY(deleteFilesIn(tmp.path(), u"*.zip"_s));
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList{u"keep.ccds"_s});
}

void TestUtils::deleteFilesInMissingFolder()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString missing = tmp.filePath(u"missing"_s);
    // A missing folder makes the call fail, and the folder is not created.
    QVERIFY(!deleteFilesIn(missing, QString()));
    QVERIFY(!QFileInfo::exists(missing));
    // An empty path names no folder; it must not mean the current one.
    QVERIFY(!deleteFilesIn(QString(), QString()));
}

void TestUtils::deleteFilesInFailureNamesTheFile()
{
    // The process file system refuses every deletion, even to root, and nothing there can be lost.
    try {
        // If deleteFilesIn returns instead of throwing, QFAIL ends the test.
        deleteFilesIn(u"/proc/self"_s, u"status"_s);
        QFAIL("deleting a file of /proc succeeded");
    } catch (const KError &error) {
        QVERIFY2(error.message().contains(u"/proc/self/status"_s), qPrintable(error.message()));
        // The message must be longer than the fixed prefix, so the system's reason follows it.
        QVERIFY2(error.message().size() > QStringLiteral("Cannot delete the file \"/proc/self/status\": ").size(),
                 "the system's message is missing");
    }
}

void TestUtils::emptyFolderGoesDeep()
{
    QTemporaryDir tmp;
    QTemporaryDir outside;
    QVERIFY(tmp.isValid() && outside.isValid());
    QVERIFY(QDir(tmp.path()).mkpath(u"sub/dir"_s) && QDir(tmp.path()).mkdir(u"keep"_s));
    writeFile(tmp.filePath(u".hidden"_s));
    writeFile(tmp.filePath(u"sub/dir/big.bin"_s));
    writeFile(tmp.filePath(u"keep/left.ccds"_s));
    writeFile(outside.filePath(u"target.txt"_s));
    // A link is deleted as a link: what it points to stays.
    QVERIFY(QFile::link(outside.path(), tmp.filePath(u"link"_s)));

    // Everything in tmp except the kept folder goes, hidden files, nested folders and the link
    // included; the kept folder's contents stay too.
    QVERIFY(emptyFolder(tmp.path(), {tmp.filePath(u"keep"_s)}));
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
             QStringList{u"keep"_s});
    QVERIFY(QFile::exists(tmp.filePath(u"keep/left.ccds"_s)));
    QVERIFY(QFile::exists(outside.filePath(u"target.txt"_s)));
    // A missing folder gives false rather than an exception.
    QVERIFY(!emptyFolder(tmp.filePath(u"missing"_s)));
}

void TestUtils::readFileBounded()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath(u"f.bin"_s);
    writeFile(path, QByteArray(10, 'a'));
    // The bound is inclusive: 10 bytes read under a bound of 10 and throw under 9.
    QCOMPARE(::readFileBounded(path, 10), QByteArray(10, 'a'));
    QVERIFY_THROWS_EXCEPTION(KError, ::readFileBounded(path, 9));
    QVERIFY_THROWS_EXCEPTION(KError, ::readFileBounded(tmp.filePath(u"missing"_s), 9));
    // A folder cannot be read as a file and throws like a missing one.
    QVERIFY_THROWS_EXCEPTION(KError, ::readFileBounded(tmp.path(), 9));

    // Over several chunks, and a file whose size the system reports as 0.
    QByteArray large(3 * 1024 * 1024 + 5, Qt::Uninitialized);
    // Each byte depends on its position and its 4096-byte block, so bytes placed out of order
    // would not compare equal.
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i * 7 + i / 4096);
    writeFile(path, large);
    QCOMPARE(::readFileBounded(path, large.size()), large);
    // One byte over the bound throws, though the rest of the file reads in full.
    QVERIFY_THROWS_EXCEPTION(KError, ::readFileBounded(path, large.size() - 1));
    const QByteArray status = ::readFileBounded(u"/proc/self/status"_s, 1 << 20);
    QVERIFY(status.startsWith("Name:") && status.endsWith('\n'));
    // The bound holds for /proc files too, whose size is not known before reading.
    QVERIFY_THROWS_EXCEPTION(KError, ::readFileBounded(u"/proc/self/status"_s, 10));
}

void TestUtils::writeFileAtomicFailureNamesTheFile()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath(u"no/such/folder/f.ini"_s);
    try {
        // Writing into folders that do not exist must throw, with the full path in the message.
        writeFileAtomic(path, "x");
        QFAIL("writing into a missing folder succeeded");
    } catch (const KError &error) {
        QVERIFY2(error.message().contains(path), qPrintable(error.message()));
    }
    const QString ok = tmp.filePath(u"f.ini"_s);
    // A successful write leaves exactly the given bytes.
    writeFileAtomic(ok, "abc");
    QFile file(ok);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("abc"));
}

// The first reading of a second looks the zone up, the next ones reuse its offset: all show the local time.
void TestUtils::systemClockGivesLocalTime()
{
    // Three rounds within a few milliseconds; each must stay under a second from the system's
    // local time and carry the same offset.
    for (int i = 0; i < 3; ++i) {
        const QDateTime local = QDateTime::currentDateTime();
        const QDateTime now = Clock::now();
        // Only the wall-clock fields are compared, taken as local times, so a gap under a second
        // passes; the offsets are checked separately below.
        const QDateTime wallLocal(local.date(), local.time());
        const QDateTime wallNow(now.date(), now.time());
        QVERIFY2(qAbs(wallLocal.msecsTo(wallNow)) < 1000, qPrintable(now.toString(Qt::ISODateWithMs)));
        QCOMPARE(now.offsetFromUtc(), local.offsetFromUtc());
    }
}

QTEST_GUILESS_MAIN(TestUtils)
#include "test_utils.moc"
