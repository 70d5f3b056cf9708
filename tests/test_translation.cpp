/*
 * Checks the translation lookup and the text decoding it relies on. A test writes a language file
 * into a temporary folder, loads it with loadLanguageFile and reads texts through translated,
 * which keeps the last list that loaded, so init clears it before each test. decodeText is checked
 * for BOM-marked UTF-8 and UTF-16, plain UTF-8 and the Windows-1252 fallback. The shipped language
 * files are checked against the keys the program uses, both the listed ones and those found by
 * scanning the sources, and against each other.
 */
#include "env/FileAccess.h"
#include "env/TextDecode.h"
#include "env/Translation.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The keys the program looks up, by the part of the program that uses them (a key may serve several parts).
// clang-format off
const QStringList kKeysInUse = {
    // record store and rules
    u"EInvalidDB"_s, u"EFolderEmpty"_s, u"ETableEmpty"_s, u"ENoFolder"_s, u"ENoFolderTable"_s, u"EDupFolder"_s,
    u"EDupTable"_s, u"Item"_s, u"Value"_s, u"Note"_s,
    // settings store
    u"EInvalidData"_s,
    // synchronisation window
    u"Synchronize"_s, u"ThisDevice"_s, u"OtherDevices"_s, u"EDevicename"_s, u"EComPassword"_s,
    // main window
    u"Folders"_s, u"NewFolder"_s, u"Application"_s, u"About"_s, u"Settings"_s, u"Backup"_s, u"Synchronize"_s,
    u"Logout"_s, u"DeleteFolder"_s, u"EDelFolder"_s, u"SetPassword"_s,
    // logon window
    u"EPasswordWrong"_s, u"EPasswordEmpty"_s, u"OK"_s, u"UseBiometrics"_s, u"Account"_s,
    // table window
    u"DeleteTable"_s, u"Delete"_s, u"EDelItem"_s, u"EDelTable"_s, u"CopyLine"_s, u"CopyLines"_s, u"PasteLines"_s,
    u"Item"_s, u"Note"_s,
    // folder and table dialogs
    u"NewFolder"_s, u"Folder"_s, u"Table"_s, u"Columns"_s, u"Column1"_s, u"Column2"_s, u"Column3"_s, u"Notes"_s,
    u"OK"_s, u"Cancel"_s,
    // backups window
    u"Backups"_s, u"AvailableBackups"_s, u"NewBackup"_s, u"RestoreBackup"_s, u"DeleteBackup"_s, u"ImportBackup"_s,
    u"ExportBackup"_s, u"BackupImp"_s, u"BackupExp"_s, u"ImportBK"_s, u"BackupEnd"_s, u"RestoreEnd"_s,
    u"BackupDel"_s, u"CanDeleteBK"_s, u"CanRestoreBK"_s,
    // profile window
    u"Settings"_s, u"Language"_s, u"OwnerName"_s, u"EMail"_s, u"Password"_s, u"NewPassword"_s,
    u"RepeatPassword"_s, u"RunOn"_s, u"OK"_s, u"Cancel"_s, u"EPasswordWrong"_s, u"EPasswordShort"_s,
    u"ERepeatPassword"_s, u"EOwnerEmpty"_s, u"EEMailEmpty"_s,
};
// clang-format on

QString resource(const QString &name)
{
    // Names are resolved against the build-defined KESTRIN_RESOURCES_DIR; the source scan below
    // reaches `../src` from it.
    return joinPath(QStringLiteral(KESTRIN_RESOURCES_DIR), name);
}

// Every key the sources name literally in a translated() call: a key missing from a file would show an empty text.
QStringList keysNamedInSources()
{
    // Captures the word key of a literal first argument in either spelling:
    // translated(u"Folders"_s) and translated(QStringLiteral("Folders")) both give Folders, while
    // keys built at run time are not caught.
    static const QRegularExpression call(QStringLiteral(R"re(translated\((?:QStringLiteral\(|u)"(\w+)")re"));
    QStringList keys;
    QDirIterator it(resource(QStringLiteral("../src")), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // Files that cannot be opened are skipped.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (const QRegularExpressionMatch &match : call.globalMatch(text))
            keys << match.captured(1);
    }
    // A key used in many places is listed once.
    keys.removeDuplicates();
    return keys;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // An empty array stands for a failed open, which the tests check for.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray utf16(const QString &text, bool bigEndian)
{
    // A byte order mark first, then each UTF-16 code unit in the chosen order: 'A' (0x0041) gives
    // 41 00 little-endian and 00 41 big-endian.
    QByteArray bytes = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    for (const QChar c : text) {
        const char hi = char(c.unicode() >> 8);
        const char lo = char(c.unicode() & 0xFF);
        bytes += bigEndian ? hi : lo;
        bytes += bigEndian ? lo : hi;
    }
    return bytes;
}

} // namespace

class TestTranslation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function, so a list loaded by one test never answers in the next.
    void init();
    // Leaves no loaded list behind after the last test.
    void cleanupTestCase();

    void translate_data();
    void translate();
    void listIsSortedWithoutDuplicateLines();
    void missingFileKeepsTheList();
    void emptyLanguageIdFindsNoFile();
    void oversizedFileIsRefused();
    void encoding_data();
    void encoding();
    void utf8Validity_data();
    void utf8Validity();
    void windows1252Table();
    void languageFilesHoldEveryKeyOnce_data();
    void languageFilesHoldEveryKeyOnce();
    void languageFilesShareTheirKeys();
    void aboutTextsExist();

private:
    QTemporaryDir m_tmp;
    QString writeLanguageFile(const QByteArray &bytes);
};

void TestTranslation::init()
{
    clearTranslations();
}

void TestTranslation::cleanupTestCase()
{
    clearTranslations();
}

QString TestTranslation::writeLanguageFile(const QByteArray &bytes)
{
    // Every call writes the same file, truncating it, so each write replaces the last; a failed
    // write aborts the whole run.
    const QString path = m_tmp.filePath(u"language-xx.ini"_s);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestTranslation::translate_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("expected");
    // Rows expecting an empty QString name a key the file does not hold in that spelling.
    QTest::newRow("plain") << u"Folder"_s << QString() << u"Pasta"_s;
    // The file's value holds two section signs written in UTF-8, and together they become a single
    // CR.
    QTest::newRow("section signs become one CR") << u"Two"_s << QString() << u"first\rsecond"_s;
    QTest::newRow("section signs in the suffix") << u"Folder"_s << u"\u00A7\u00A7x"_s << u"Pasta\rx"_s;
    QTest::newRow("missing key gives the suffix") << u"NoSuchKey"_s << u" ?"_s << u" ?"_s;
    // The file writes `lower`; looking up LOWER still finds it, so keys compare without case.
    QTest::newRow("lower-case line, upper-case lookup") << u"LOWER"_s << QString() << u"found"_s;
    QTest::newRow("blank before = belongs to the key") << u"Spaced"_s << QString() << QString();
    QTest::newRow("key with the blank") << u"Spaced "_s << QString() << u"yes"_s;
    QTest::newRow("value keeps later =") << u"Eq"_s << QString() << u"a=b"_s;
    QTest::newRow("line without = matches nothing") << u"[Language]"_s << QString() << QString();
    // An empty value followed by the suffix gives the suffix alone.
    QTest::newRow("empty value") << u"Empty"_s << u"\r"_s << u"\r"_s;
    // "Crlf=v\r\n" must give v, without a trailing CR.
    QTest::newRow("CR LF line end not part of the value") << u"Crlf"_s << QString() << u"v"_s;
    // "Cr=u\r" ends in a lone CR, and AfterCr=w after it is still read as its own line.
    QTest::newRow("lone CR ends a line") << u"AfterCr"_s << QString() << u"w"_s;
}

void TestTranslation::translate()
{
    QFETCH(QString, key);
    QFETCH(QString, suffix);
    QFETCH(QString, expected);
    // The last line has no line end, so the AfterCr row also checks that an unterminated final
    // line is read.
    const QByteArray file = "[Language]\nFolder=Pasta\nTwo=first\xC2\xA7\xC2\xA7second\nlower=found\n"
                            "Spaced =yes\nEq=a=b\nEmpty=\nCrlf=v\r\nCr=u\rAfterCr=w";
    QVERIFY(loadLanguageFile(writeLanguageFile(file)));
    QCOMPARE(translated(key, suffix), expected);
}

void TestTranslation::listIsSortedWithoutDuplicateLines()
{
    // Besides the case-equal duplicates, the blank lines from "\n\n" and the final "\n" collapse
    // into one empty line, which sorts first.
    const TranslationList list = TranslationList::fromBytes("b=2\nA=1\nB=2\nb=2\na=0\n\n[x]\n");
    // Lines equal but for case are held once (the first in the file); order ignores case.
    QCOMPARE(list.lines(), (QStringList{QString(), u"[x]"_s, u"a=0"_s, u"A=1"_s, u"b=2"_s}));
    // Of two lines with one key, the first in sorted order answers.
    QCOMPARE(list.value(u"a"_s), u"0"_s);
    QCOMPARE(list.value(u"B"_s), u"2"_s);
}

void TestTranslation::missingFileKeepsTheList()
{
    // A good load first, so the failed loads below have a list to keep.
    QVERIFY(loadLanguageFile(writeLanguageFile("OK=Fine\n")));
    // language-zz.ini was never written, so this load fails and the earlier list still answers.
    QVERIFY(!loadLanguageFile(m_tmp.filePath(u"language-zz.ini"_s)));
    QCOMPARE(translated(u"OK"_s), u"Fine"_s);
    // A folder where the file should be cannot be read either.
    QVERIFY(!loadLanguageFile(m_tmp.path()));
    QCOMPARE(translated(u"OK"_s), u"Fine"_s);
}

void TestTranslation::emptyLanguageIdFindsNoFile()
{
    const QString languageId;
    // Built the way a caller would for an empty language id, which gives the name language-.ini.
    const QString name = joinPath(QStringLiteral(KESTRIN_RESOURCES_DIR), u"language-"_s + languageId + u".ini"_s);
    QCOMPARE(QFileInfo(name).fileName(), u"language-.ini"_s);
    QVERIFY(!loadLanguageFile(name));
    // init cleared the list, so a known key gives an empty text and a key with a suffix gives the
    // suffix alone.
    QCOMPARE(translated(u"OK"_s), QString());
    QCOMPARE(translated(u"CanDeleteBK"_s, u" ?"_s), u" ?"_s);
}

void TestTranslation::oversizedFileIsRefused()
{
    QVERIFY(loadLanguageFile(writeLanguageFile("OK=Fine\n")));
    QByteArray big("OK=Big\n");
    // The file is 7 bytes over MaxFileSize ("OK=Big\n" plus MaxFileSize filler), so it is refused
    // and Fine still answers.
    big.append(TranslationList::MaxFileSize, 'x');
    QVERIFY(!loadLanguageFile(writeLanguageFile(big)));
    QCOMPARE(translated(u"OK"_s), u"Fine"_s);
}

void TestTranslation::encoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    // One key=value line with accented letters and the euro sign, written below in each encoding.
    const QString text = u"Ação=Acção é €\n"_s;
    QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF" + text.toUtf8()) << text;
    QTest::newRow("UTF-8 without BOM") << text.toUtf8() << text;
    QTest::newRow("UTF-16 LE with BOM") << utf16(text, false) << text;
    QTest::newRow("UTF-16 BE with BOM") << utf16(text, true) << text;
    // A trailing odd byte cannot form a code unit and is dropped: 'c' after "ab" leaves "ab".
    QTest::newRow("UTF-16 LE odd byte dropped") << QByteArray(utf16(u"ab"_s, false) + 'c') << u"ab"_s;
    QTest::newRow("UTF-16 BE odd byte dropped") << QByteArray(utf16(u"ab"_s, true) + 'c') << u"ab"_s;
    // clang-format off
    QTest::newRow("UTF-8 with BOM cut short") << QByteArray("\xEF\xBB\xBF" "a\xE2\x82") << u"a\uFFFD\uFFFD"_s;
    // The explicit length 6 keeps the NUL bytes; an unpaired high surrogate comes through as it
    // is.
    QTest::newRow("UTF-16 LE lone surrogate kept") << QByteArray("\xFF\xFE\x00\xD8" "a\0", 6) << QString(QChar(0xD800)) + u'a';
    // clang-format on
    QTest::newRow("Windows-1252") << QByteArray("A\xE7\xE3o=Ac\xE7\xE3o \xE9 \x80\n") << text;
    // The expected string states the mapping the test relies on, including 0x81 coming back as
    // U+0081.
    QTest::newRow("Windows-1252 punctuation")
        << QByteArray("\x93q\x94 \x85 \x96 \x99 \x81") << u"\u201Cq\u201D \u2026 \u2013 \u2122 \u0081"_s;
    // A BOM alone gives an empty string, like no bytes at all.
    QTest::newRow("BOM only") << QByteArray("\xEF\xBB\xBF") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestTranslation::encoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QCOMPARE(decodeText(bytes), expected);
    // Rows that decode to a key=value line are also loaded as a list; looking up the upper-case
    // key checks that case is ignored beyond ASCII and that the line end is not part of the value.
    if (expected.contains(u'='))
        QCOMPARE(TranslationList::fromBytes(bytes).value(u"AÇÃO"_s), u"Acção é €"_s);
}

void TestTranslation::utf8Validity_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ASCII") << QByteArray("abc") << true;
    QTest::newRow("two, three and four bytes") << QByteArray("\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80") << true;
    QTest::newRow("highest code point") << QByteArray("\xF4\x8F\xBF\xBF") << true;
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << false;
    QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF") << false;
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
    QTest::newRow("truncated") << QByteArray("a\xE2\x82") << false;
    QTest::newRow("lone continuation") << QByteArray("\x80") << false;
    QTest::newRow("bad continuation") << QByteArray("\xC3\x28") << false;
    QTest::newRow("five-byte lead") << QByteArray("\xF8\x88\x80\x80\x80") << false;
}

// Well-formed UTF-8 is read as UTF-8; anything else as Windows-1252, byte for byte.
void TestTranslation::utf8Validity()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    // The expectation is built with QString::fromUtf8 or decodeWindows1252 itself, so each row
    // checks only which path decodeText took: the overlong "\xC0\xAF" must take the Windows-1252
    // one.
    QCOMPARE(decodeText(bytes), valid ? QString::fromUtf8(bytes) : decodeWindows1252(bytes));
}

void TestTranslation::windows1252Table()
{
    // Every byte maps to one character; the Latin-1 half maps to itself.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    const QString text = decodeWindows1252(all);
    QCOMPARE(text.size(), 256);
    for (int b = 0; b < 256; ++b) {
        // Bytes 0x80 to 0x9F are not checked one by one; only the two ends of that range are
        // pinned below.
        if (b < 0x80 || b >= 0xA0)
            QCOMPARE(text.at(b).unicode(), char16_t(b));
    }
    QCOMPARE(text.at(0x80), QChar(0x20AC));
    QCOMPARE(text.at(0x9F), QChar(0x0178));
}

void TestTranslation::languageFilesHoldEveryKeyOnce_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::newRow("en") << u"language-en.ini"_s;
    QTest::newRow("pt") << u"language-pt.ini"_s;
}

void TestTranslation::languageFilesHoldEveryKeyOnce()
{
    QFETCH(QString, fileName);
    const QByteArray bytes = readAll(resource(fileName));
    QVERIFY2(!bytes.isEmpty(), qPrintable(fileName));
    // The shipped files must be raw UTF-8, not just anything decodeText accepts.
    QVERIFY2(bytes.isValidUtf8(), "the language files are UTF-8");

    QHash<QString, int> counts;
    // Keys are counted case-folded because lookup ignores case: "OK" and "ok" in one file count as
    // two of one key.
    for (const QString &line : splitLines(decodeText(bytes))) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq >= 0)
            ++counts[line.left(eq).toCaseFolded()];
    }
    const QStringList namedInSources = keysNamedInSources();
    // Guards the scan: with a wrong source path it would find nothing and the loop below would
    // check only the listed keys.
    QVERIFY(namedInSources.size() > 50);
    for (const QString &key : kKeysInUse + namedInSources) {
        QVERIFY2(counts.value(key.toCaseFolded()) == 1, qPrintable(key + u" is not there exactly once"_s));
    }
    // Also catches duplicates of keys that neither list names.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        QVERIFY2(it.value() == 1, qPrintable(it.key() + u" is there more than once"_s));

    QVERIFY(loadLanguageFile(resource(fileName)));
    // Only the listed keys are checked for a text, and a text of blanks alone counts as none.
    for (const QString &key : kKeysInUse)
        QVERIFY2(!translated(key).trimmed().isEmpty(), qPrintable(key + u" has no text"_s));
    // Callers append ` "name" ?` or " ?": the texts must not bring their own question mark.
    for (const QString &key : {u"DeleteFolder"_s, u"DeleteTable"_s, u"CanDeleteBK"_s, u"CanRestoreBK"_s})
        QVERIFY2(!translated(key).contains(u'?'), qPrintable(key));
}

void TestTranslation::languageFilesShareTheirKeys()
{
    const auto keysOf = [](const QString &fileName) {
        QSet<QString> keys;
        const TranslationList list = TranslationList::fromBytes(readAll(resource(fileName)));
        // lines() already holds case-equal lines once, and the keys are case-folded, so the two
        // files compare regardless of case.
        for (const QString &line : list.lines()) {
            const qsizetype eq = line.indexOf(u'=');
            if (eq >= 0)
                keys.insert(line.left(eq).toCaseFolded());
        }
        return keys;
    };
    const QSet<QString> en = keysOf(u"language-en.ini"_s);
    QVERIFY(!en.isEmpty());
    // The emptiness check above keeps two unreadable files from comparing equal as two empty sets.
    QCOMPARE(en, keysOf(u"language-pt.ini"_s));
}

void TestTranslation::aboutTextsExist()
{
    for (const QString &name : {u"about-en.txt"_s, u"about-pt.txt"_s}) {
        const QByteArray bytes = readAll(resource(name));
        // Each text must be valid UTF-8 and name the program as the test spells it.
        QVERIFY2(bytes.isValidUtf8(), qPrintable(name));
        QVERIFY2(decodeText(bytes).contains(u"Kestrin"_s), qPrintable(name));
    }
}

QTEST_GUILESS_MAIN(TestTranslation)
#include "test_translation.moc"
