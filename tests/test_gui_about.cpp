// The about window: the about file of the current language, read at every showing, in the encoding its byte-order
// mark names; a missing file is reported.
#include "app/main/AboutDialog.h"
#include "env/AppConfig.h"
#include "env/Translation.h"
#include "gui_test_support.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;

class TestGuiAbout : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so files written in one test or data row stay for later
    // ones.
    QTemporaryDir m_dir;

    // The global config is rebuilt from scratch. Its data, docs and files directories are passed
    // as command-line style arguments, and the language is set after start so it overrides
    // whatever start chose.
    void startConfig(const QString &filesDir, const QString &language)
    {
        appConfig = AppConfig();
        appConfig.start({u"-datadir"_s, m_dir.filePath(u"data"_s), u"-docsdir"_s, m_dir.filePath(u"docs"_s),
                         u"-filesdir"_s, filesDir},
                        QCoreApplication::applicationDirPath());
        appConfig.languageId = language;
    }

    void writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(m_dir.filePath(name));
        // Truncate matters because each data row rewrites the same file, and a shorter file must
        // not keep the tail of a longer one.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    static QPlainTextEdit *memo(const AboutDialog &window) { return control<QPlainTextEdit>(&window, u"aboutText"_s); }

private Q_SLOTS:
    // Resets the global config after each test so settings cannot leak into the next one.
    void cleanup() { appConfig = AppConfig(); }

    void showsTheFileOfTheLanguage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        // The UTF-8 mark is dropped, each CRLF becomes a newline, and the trailing line break does
        // not appear in the shown text.
        QTest::addRow("UTF-8 with mark, paragraphs")
            << QByteArray("\xEF\xBB\xBFOne line.\r\n\r\nA second paragraph, \xC3\xA1gua.\r\n")
            << u"One line.\n\nA second paragraph, \u00E1gua."_s;
        // The length is given explicitly because the literal holds zero bytes; without it the
        // array would end at the first zero. FF FE marks little-endian UTF-16.
        QTest::addRow("UTF-16 LE with mark") << QByteArray("\xFF\xFEO\0l\0\xE1\0\n\0b\0", 12) << u"Ol\u00E1\nb"_s;
        // With no mark, each byte stands for one character, and a lone CR also becomes a newline.
        QTest::addRow("older code page, CR alone") << QByteArray("A\xE7\xE3o\rfim") << u"A\u00E7\u00E3o\nfim"_s;
    }

    void showsTheFileOfTheLanguage()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        // The file is named about- plus the language id, and it sits in the files directory.
        writeFile(u"about-xx.txt"_s, bytes);
        startConfig(m_dir.path(), u"xx"_s);
        appConfig.versionText = u"9.87"_s;

        AboutDialog window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), translated(u"AboutTitle"_s));
        QCOMPARE(window.size(), QSize(350, 550));
        QCOMPARE(control<QLabel>(&window, u"titleLabel"_s)->text(), u"Kestrin"_s);
        QCOMPARE(memo(window)->toPlainText(), shown);
        QVERIFY(memo(window)->isReadOnly());
        // The info label starts with the program name, the version text and a newline.
        QVERIFY(control<QLabel>(&window, u"infoLabel"_s)->text().startsWith(u"Kestrin 9.87\n"_s));
    }

    // The program's own about files, and a language switch between two showings of the same window.
    void followsTheLanguageAtEveryShowing()
    {
        startConfig(QStringLiteral(KESTRIN_RESOURCES_DIR), u"pt"_s);
        AboutDialog window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(memo(window)->toPlainText().contains(u"palavra-passe"_s));
        // The back button hides the window, and the language then changes while it is hidden; the
        // next showing must read the English file again.
        QTest::mouseClick(control<QToolButton>(&window, u"backButton"_s), Qt::LeftButton);
        QVERIFY(!window.isVisible());

        appConfig.languageId = u"en"_s;
        window.show();
        QVERIFY(memo(window)->toPlainText().contains(u"password"_s));
        QVERIFY(!memo(window)->toPlainText().contains(u"palavra-passe"_s));
        // Escape hides the window just as the back button does.
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(!window.isVisible());
    }

    void missingFileIsReported()
    {
        startConfig(m_dir.path(), u"zz"_s);
        MessageAnswers boxes;
        AboutDialog window;
        window.show();
        // The message box may come after show returns, so the check waits until one text has been
        // recorded.
        QTRY_COMPARE(boxes.texts().size(), 1);
        QVERIFY2(boxes.lastText().contains(u"about-zz.txt"_s), qPrintable(boxes.lastText()));
        QVERIFY(memo(window)->toPlainText().isEmpty());
        // With the file missing, both the text and the info label stay empty.
        QVERIFY(control<QLabel>(&window, u"infoLabel"_s)->text().isEmpty());
    }
};

QTEST_MAIN(TestGuiAbout)
#include "test_gui_about.moc"
