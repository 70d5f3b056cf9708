// The table window: columns and their widths, copy and paste through the clipboard, line and table deletion, editing
// in place, the grid's keys, the notes memo, closing.
#include "app/shell/AppStart.h"
#include "app/table/LinesTableModel.h"
#include "app/table/TableDialog.h"
#include "app/table/TableWindow.h"
#include "env/AppConfig.h"
#include "env/KError.h"
#include "env/Translation.h"
#include "gui_test_support.h"
#include "store/RecordStore.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <memory>

using namespace Qt::StringLiterals;

namespace {
// The folder and table that init() creates for every test; the helpers find records and restrict
// line ranges by these two keys.
const QString kFolder = u"Home"_s;
const QString kTable = u"Phones"_s;

// A line as "Value1|Value2|Value3".
QString joined(const QString &v1, const QString &v2, const QString &v3)
{
    // Stored lines are compared as one string each, so a line holding "a", "" and "" compares as
    // "a||".
    return v1 + u'|' + v2 + u'|' + v3;
}
}

// QtTest calls init() before each test function and before each data row, and cleanup() after it.
// Each case therefore starts from a newly opened store with one folder and one table, an empty
// clipboard, and a new window and dialog.
class TestGuiValues : public QObject
{
    Q_OBJECT

private:
    // Holds the data and docs folders that init() passes to appConfig.start; the folder is removed
    // when the test object is destroyed.
    QTemporaryDir m_dir;
    // The tests read the texts of the message boxes shown through texts(), and choose the button
    // the next question gets through answer().
    std::unique_ptr<MessageAnswers> m_boxes;
    // Watches the window's lines model throughout each test and reports any inconsistency as a
    // QtTest failure. It is reset before the window is deleted because the model belongs to the
    // window.
    std::unique_ptr<QAbstractItemModelTester> m_tester;

    // findKey puts folderSet on the test folder before the append, so the new table belongs to it.
    // addLine then writes to whichever table tableSet is on, and deleteTable relies on that.
    void addTable(const QString &name)
    {
        QVERIFY(recordStore->folderSet.findKey({kFolder}));
        recordStore->tableSet.append();
        recordStore->tableNameField->setAsString(name);
        recordStore->tableSet.post();
    }

    // Sets a table's titles as they are stored, past the posting rule (as a peer's data can hold them).
    static void storeTitles(const QString &t1, const QString &t2, const QString &t3)
    {
        // The titles are written through a separate cursor found by the TableID index, not through
        // the store's title fields. This stores values exactly as given, even combinations such as
        // a third title without a second.
        RecordSet tables;
        tables.cloneCursor(recordStore->tableSet);
        tables.setIndexName(u"TableID"_s);
        QVERIFY(tables.findKey({kFolder, kTable}));
        tables.edit();
        tables.fieldByName(u"Col1Title"_s)->setAsString(t1);
        tables.fieldByName(u"Col2Title"_s)->setAsString(t2);
        tables.fieldByName(u"Col3Title"_s)->setAsString(t3);
        tables.post();
    }

    // Appends one line to the table tableSet is on. Missing values are stored empty, so
    // addLine("a") is stored as "a||".
    static void addLine(const QString &v1, const QString &v2 = {}, const QString &v3 = {})
    {
        recordStore->lineSet.append();
        recordStore->lineValue1Field->setAsString(v1);
        recordStore->lineValue2Field->setAsString(v2);
        recordStore->lineValue3Field->setAsString(v3);
        recordStore->lineSet.post();
    }

    // The stored lines of the table in their order.
    static QStringList storedLines(const QString &table = kTable)
    {
        // The range is bounded by the same folder and table at both ends, so only that table's
        // lines are read, in the order of the Order index.
        RecordSet lines;
        lines.cloneCursor(recordStore->lineSet);
        lines.setIndexName(u"Order"_s);
        lines.setRange({kFolder, table}, {kFolder, table});
        QStringList result;
        for (lines.first(); !lines.eof(); lines.next()) {
            result << joined(lines.fieldByName(u"Value1"_s)->asString(), lines.fieldByName(u"Value2"_s)->asString(),
                             lines.fieldByName(u"Value3"_s)->asString());
        }
        return result;
    }

    // Key clicks and focus changes in the tests need an active window, so this waits for
    // activation and not just for the window to be shown.
    static void showWindow()
    {
        tableWindow->show();
        QVERIFY(QTest::qWaitForWindowActive(tableWindow));
    }

    static QTableView *grid() { return control<QTableView>(tableWindow, u"grid"_s); }

    // Indexes come from the grid's own model, so row numbers here are grid rows, which include a
    // line still being inserted.
    static QModelIndex cell(int row, int column) { return grid()->model()->index(row, column); }

    // Puts the grid on a cell and lets the line set follow it.
    static void selectCell(int row, int column)
    {
        // Focus goes to the grid first so the key clicks that follow reach it. The wait holds
        // until the line set's record number equals the grid row, for example row 1 gives recNo 1.
        grid()->setFocus();
        grid()->setCurrentIndex(cell(row, column));
        QTRY_COMPARE(recordStore->lineSet.recNo(), row);
    }

    static QWidget *cellEditor()
    {
        // A focused widget counts as a cell editor only when it lies inside the grid and is
        // neither the grid itself nor its viewport. A null result therefore means no cell is open.
        QWidget *editor = QApplication::focusWidget();
        const bool inCell = editor && editor != grid() && editor != grid()->viewport() && grid()->isAncestorOf(editor);
        return inCell ? editor : nullptr;
    }

    static void typeIntoCell(const QString &text, Qt::Key finish)
    {
        // Ctrl+A selects what the editor already holds, so the typed text replaces it. The finish
        // key, Tab or Return, decides whether the next cell opens.
        QTRY_VERIFY(cellEditor());
        QWidget *editor = cellEditor();
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, finish);
    }

    // Makes the line rule refuse a line whose first value is "bad", with the rule's message for a missing table.
    static void refuseBadLines()
    {
        // The previous rule is captured by value and still runs for every other line. Only a first
        // value of exactly "bad" throws, and it throws before that rule is reached.
        recordStore->lineSet.onBeforePost = [rule = recordStore->lineSet.onBeforePost](RecordSet &set) {
            if (set.fieldByName(u"Value1"_s)->asString() == u"bad")
                throw KError(translated(u"ENoFolderTable"_s));
            rule(set);
        };
    }

private Q_SLOTS:
    // The language file is loaded so that translated messages and default column titles are in
    // English. The clipboard is cleared so a previous case's text cannot feed the paste tests. The
    // window is built after the store holds its folder and table.
    void init()
    {
        appConfig = AppConfig();
        appConfig.start({u"-datadir"_s, m_dir.filePath(u"data"_s), u"-docsdir"_s, m_dir.filePath(u"docs"_s)},
                        QString());
        QVERIFY(loadLanguageFile(QStringLiteral(KESTRIN_RESOURCES_DIR "/language-en.ini")));
        recordStore = new RecordStore;
        recordStore->open();
        recordStore->folderSet.append();
        recordStore->folderNameField->setAsString(kFolder);
        recordStore->folderSet.post();
        addTable(kTable);
        QGuiApplication::clipboard()->clear();
        m_boxes = std::make_unique<MessageAnswers>();
        tableDialog = new TableDialog(*recordStore);
        tableWindow = new TableWindow(*recordStore);
        // The tester attaches to the window's model found by its object name, so every change the
        // tests make through the window is checked.
        m_tester = std::make_unique<QAbstractItemModelTester>(control<LinesTableModel>(tableWindow, u"linesModel"_s),
                                                              QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    void cleanup()
    {
        // Teardown runs in the reverse order of init(): the tester goes before the window it
        // watches, and the store is deleted only after the window and dialog that use it.
        m_tester.reset();
        delete tableWindow;
        tableWindow = nullptr;
        delete tableDialog;
        tableDialog = nullptr;
        m_boxes.reset();
        delete recordStore;
        recordStore = nullptr;
        clearTranslations();
        appConfig = AppConfig();
    }

    // Each row gives the stored titles, the header to click (-1 for none), the header texts shown,
    // and each shown column's width as a fraction of the usable width, where "1" means all of it.
    // Without a click the second column takes the larger share. A missing second title between two
    // others shows as "Note", and no titles show as one "Item" column.
    void columns_data()
    {
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<int>("clicked");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("widths");
        const QStringList three{u"Name"_s, u"Phone"_s, u"Mail"_s};
        const QStringList two{u"Name"_s, u"Phone"_s, QString()};
        QTest::addRow("three titles, second focused")
            << three << -1 << three << QStringList{u"1/4"_s, u"1/2"_s, u"1/4"_s};
        QTest::addRow("three titles, third header clicked")
            << three << 2 << three << QStringList{u"1/4"_s, u"1/4"_s, u"1/2"_s};
        QTest::addRow("two titles") << two << -1 << two.mid(0, 2) << QStringList{u"1/3"_s, u"2/3"_s};
        QTest::addRow("two titles, first header clicked")
            << two << 0 << two.mid(0, 2) << QStringList{u"2/3"_s, u"1/3"_s};
        QTest::addRow("first title only")
            << QStringList{u"Name"_s, QString(), QString()} << -1 << QStringList{u"Name"_s} << QStringList{u"1"_s};
        QTest::addRow("third title without second")
            << QStringList{u"Name"_s, QString(), u"Mail"_s} << -1 << QStringList{u"Name"_s, u"Note"_s, u"Mail"_s}
            << QStringList{u"1/4"_s, u"1/2"_s, u"1/4"_s};
        QTest::addRow("no titles") << QStringList{QString(), QString(), QString()} << -1 << QStringList{u"Item"_s}
                                   << QStringList{u"1"_s};
    }

    // Only the first "shown.size()" columns may be visible, and each must carry its expected
    // header text and width. The final check makes sure the header "Note" or "Item" was never
    // written into the stored titles.
    void columns()
    {
        QFETCH(QStringList, titles);
        QFETCH(int, clicked);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, widths);
        storeTitles(titles[0], titles[1], titles[2]);
        addLine(u"a"_s, u"b"_s, u"c"_s);
        showWindow();
        QHeaderView *header = grid()->horizontalHeader();
        if (clicked >= 0) {
            // The click lands 4 pixels inside the section's left edge, at half the header's
            // height, so it hits that section and not the border before it.
            const QPoint inSection(header->sectionViewportPosition(clicked) + 4, header->height() / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, inSection);
        }

        QCOMPARE(tableWindow->columnCount(), shown.size());
        const QScrollBar *bar = grid()->verticalScrollBar();
        // The usable width is the grid's width less 8 pixels, and less the vertical scroll bar
        // when it shows. The widths below are fractions of this number.
        const int w = grid()->width() - 8 - (bar->isVisible() ? bar->width() : 0);
        for (int column = 0; column < 3; ++column) {
            QCOMPARE(grid()->isColumnHidden(column), column >= shown.size());
            if (column >= shown.size())
                continue;
            QCOMPARE(grid()->model()->headerData(column, Qt::Horizontal).toString(), shown[column]);
            const QStringList fraction = widths[column].split(u'/');
            // The multiplication comes before the division, so for a usable width of 300 the
            // fraction "2/3" gives 300 * 2 / 3 = 200. Integer division drops any remainder, as in
            // 301 * 1 / 4 = 75.
            const int expected = fraction.size() == 1 ? w : w * fraction[0].toInt() / fraction[1].toInt();
            QCOMPARE(grid()->columnWidth(column), expected);
        }
        // What the grid shows never goes back into the table.
        QCOMPARE(recordStore->tableTitle2Field->asString(), titles[1]);
    }

    void headerCellsArePaintedLight()
    {
        storeTitles(u"Name"_s, u"Phone"_s, QString());
        showWindow();
        QHeaderView *header = grid()->horizontalHeader();
        const QImage image = header->grab().toImage();
        // The pixel 3 to the right of the second section's left edge and 3 from the top must have
        // the light colour 0xF5F5F5.
        QCOMPARE(image.pixelColor(header->sectionViewportPosition(1) + 3, 3), QColor(0xF5, 0xF5, 0xF5));
    }

    // Values are joined by tabs. Copying all lines ends every line with CR LF, while copying one
    // line adds no ending. Hidden columns are left out, an empty first value still leaves its tab,
    // and a tab inside a value is copied unchanged.
    void copy_data()
    {
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QList<QStringList>>("lines");
        QTest::addColumn<bool>("allLines");
        QTest::addColumn<QString>("expected");
        const QStringList three{u"Name"_s, u"Phone"_s, u"Mail"_s};
        const QStringList two{u"Name"_s, u"Phone"_s, QString()};
        const QStringList one{u"Name"_s, QString(), QString()};
        const QList<QStringList> twoLines{{u"a1"_s, u"b1"_s, u"c1"_s}, {u"a2"_s, u"b2"_s, u"c2"_s}};
        QTest::addRow("line with empty first value")
            << three << QList<QStringList>{{QString(), u"b"_s, u"c"_s}} << false << u"\tb\tc"_s;
        QTest::addRow("line, hidden column left out") << two << twoLines << false << u"a1\tb1"_s;
        QTest::addRow("all lines, two columns") << two << twoLines << true << u"a1\tb1\r\na2\tb2\r\n"_s;
        QTest::addRow("all lines, one column") << one << twoLines << true << u"a1\r\na2\r\n"_s;
        QTest::addRow("all lines, tabs kept")
            << three << QList<QStringList>{{u"x\ty"_s, QString(), QString()}} << true << u"x\ty\t\t\r\n"_s;
    }

    // Copying one line leaves the line set on the selected line. Copying all lines walks the set
    // and leaves it on the last line, for example recNo 1 after two lines.
    void copy()
    {
        QFETCH(QStringList, titles);
        QFETCH(QList<QStringList>, lines);
        QFETCH(bool, allLines);
        QFETCH(QString, expected);
        storeTitles(titles[0], titles[1], titles[2]);
        for (const QStringList &line : lines)
            addLine(line[0], line[1], line[2]);
        showWindow();
        selectCell(0, 0);
        control<QAction>(tableWindow, allLines ? u"copyLinesAction"_s : u"copyLineAction"_s)->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
        QCOMPARE(recordStore->lineSet.recNo(), allLines ? lines.size() - 1 : 0);
    }

    // CR, LF and CR LF all end a line, and empty or blank-only lines add nothing. Tabs split up to
    // three values, and a fourth, like "e" in the first row, is dropped. Values are trimmed, so "
    // x " becomes "x" and the trailing \x01 after "y" is cut off as well.
    void paste_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("added");
        QTest::addRow("tabs, line ends, empty line, fourth value")
            << u"a\tb\r\n\r\nc\t\td\te"_s << QStringList{joined(u"a"_s, u"b"_s, {}), joined(u"c"_s, {}, u"d"_s)};
        QTest::addRow("trimmed, no final line end") << u"  x \t y\x01"_s << QStringList{joined(u"x"_s, u"y"_s, {})};
        QTest::addRow("line feeds alone") << u"\n\n"_s << QStringList();
        QTest::addRow("LF line ends") << u"lf1\nlf2\n"_s
                                      << QStringList{joined(u"lf1"_s, {}, {}), joined(u"lf2"_s, {}, {})};
        QTest::addRow("CR, CR LF and LF mixed") << u"a\rb\r\nc\n\r\nd"_s
                                                << QStringList{joined(u"a"_s, {}, {}), joined(u"b"_s, {}, {}),
                                                               joined(u"c"_s, {}, {}), joined(u"d"_s, {}, {})};
        QTest::addRow("blanks alone") << u" \t \r"_s << QStringList();
    }

    // The table shows only the "Name" column, yet the pasted second and third values are still
    // stored. The empty message list shows the paste asked nothing and reported nothing.
    void paste()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, added);
        storeTitles(u"Name"_s, QString(), QString());
        addLine(u"old"_s);
        showWindow();
        QGuiApplication::clipboard()->setText(text);
        control<QAction>(tableWindow, u"pasteLinesAction"_s)->trigger();
        // All three values are filled though one column shows.
        QCOMPARE(storedLines(), QStringList{joined(u"old"_s, {}, {})} + added);
        QVERIFY(m_boxes->texts().isEmpty());
    }

    // After a paste longer than the window the grid shows the last pasted line, which is the current one.
    void pasteShowsTheLastLine()
    {
        // 300 pasted lines follow "old", so they fill rows 1 to 300 and row 300 is the last one
        // pasted. The window must scroll so that the centre of that row's cell lies inside the
        // viewport.
        addLine(u"old"_s);
        showWindow();
        QString text;
        for (int i = 0; i < 300; ++i)
            text += u"line %1\r\n"_s.arg(i);
        QGuiApplication::clipboard()->setText(text);
        control<QAction>(tableWindow, u"pasteLinesAction"_s)->trigger();
        QTRY_COMPARE(grid()->currentIndex().row(), 300);
        QCOMPARE(recordStore->lineSet.recNo(), 300);
        const QRect shown = grid()->visualRect(grid()->currentIndex());
        QVERIFY(grid()->viewport()->rect().contains(shown.center()));
    }

    // Covers a clipboard emptied by init() and one holding only an image, neither of which has
    // text to paste.
    void pasteWithoutText_data()
    {
        QTest::addColumn<bool>("picture");
        QTest::addRow("empty clipboard") << false;
        QTest::addRow("picture only") << true;
    }

    void pasteWithoutText()
    {
        QFETCH(bool, picture);
        addLine(u"old"_s);
        showWindow();
        if (picture) {
            // setMimeData hands ownership of the data to the clipboard, so it is not deleted here.
            auto *data = new QMimeData;
            QImage image(4, 4, QImage::Format_RGB32);
            image.fill(Qt::red);
            data->setImageData(image);
            QGuiApplication::clipboard()->setMimeData(data);
        }
        control<QAction>(tableWindow, u"pasteLinesAction"_s)->trigger();
        QCOMPARE(storedLines(), QStringList{joined(u"old"_s, {}, {})});
        // Browse state shows the paste left no empty line pending in insert mode.
        QCOMPARE(recordStore->lineSet.state(), RecordSet::State::Browse);
    }

    // The first pasted line is refused, so the paste stops there: "ok" is never stored and only
    // one message is shown.
    void pasteStopsAtRefusedLine()
    {
        addLine(u"old"_s);
        showWindow();
        refuseBadLines();
        QGuiApplication::clipboard()->setText(u"bad\r\nok\r\n"_s);
        control<QAction>(tableWindow, u"pasteLinesAction"_s)->trigger();
        QCOMPARE(m_boxes->texts(), QStringList{translated(u"ENoFolderTable"_s)});
        QCOMPARE(storedLines(), QStringList{joined(u"old"_s, {}, {})});
        // The refused line waits in insert mode and shows in the grid below the stored one.
        QCOMPARE(recordStore->lineSet.state(), RecordSet::State::Insert);
        QCOMPARE(grid()->model()->rowCount(), 2);
        QCOMPARE(cell(1, 0).data().toString(), u"bad"_s);
        // While the refused line waits, pasting and copying are disabled, but adding a line stays
        // enabled.
        QVERIFY(!control<QAction>(tableWindow, u"pasteLinesAction"_s)->isEnabled());
        QVERIFY(!control<QAction>(tableWindow, u"copyLineAction"_s)->isEnabled());
        QVERIFY(control<QAction>(tableWindow, u"addLineAction"_s)->isEnabled());
    }

    // The answer given to the delete question, and the lines expected to remain afterwards.
    void deleteLine_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("left");
        QTest::addRow("yes") << int(QMessageBox::Yes) << QStringList{joined(u"keep"_s, {}, {})};
        QTest::addRow("no") << int(QMessageBox::No) << QStringList{joined({}, u"x"_s, {}), joined(u"keep"_s, {}, {})};
    }

    // uid belongs to "keep", the line added last. After row 0 is selected the current uid must
    // differ from it, which proves row 0 is the line with an empty first value. The question
    // places the stored empty title before the empty value, which is why it has two spaces. The
    // line's uid enters the deletion log only when the answer is Yes.
    void deleteLine()
    {
        QFETCH(int, answer);
        QFETCH(QStringList, left);
        // The question names the stored first title, empty here, while the grid shows "Item".
        storeTitles(QString(), QString(), QString());
        addLine(QString(), u"x"_s);
        addLine(u"keep"_s);
        const QUuid uid = recordStore->lineUidField->asGuid();
        showWindow();
        selectCell(0, 0);
        const QUuid deleted = recordStore->lineUidField->asGuid();
        QVERIFY(deleted != uid);
        m_boxes->answer(QMessageBox::StandardButton(answer));
        control<QAction>(tableWindow, u"deleteLineAction"_s)->trigger();
        QCOMPARE(m_boxes->texts(), QStringList{u"Delete  \"\" ?"_s});
        QCOMPARE(storedLines(), left);
        RecordSet log;
        log.cloneCursor(recordStore->deletionLog);
        log.setIndexName(u"UID"_s);
        QCOMPARE(log.findKey({deleted}), answer == QMessageBox::Yes);
    }

    // The answer, the table name the window's label shows afterwards, and the stored lines of that
    // table.
    void deleteTable_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("lines");
        QTest::addRow("yes") << int(QMessageBox::Yes) << u"Shops"_s << QStringList{joined(u"s1"_s, {}, {})};
        QTest::addRow("no") << int(QMessageBox::No) << kTable << QStringList{joined(u"p1"_s, {}, {})};
    }

    // "s1" goes into Shops right after it is added. findKey then moves tableSet back to Phones, so
    // "p1" goes there and the window opens on Phones. Yes deletes Phones and its lines and moves
    // the window to Shops. No keeps everything as it was.
    void deleteTable()
    {
        QFETCH(int, answer);
        QFETCH(QString, shown);
        QFETCH(QStringList, lines);
        addTable(u"Shops"_s);
        addLine(u"s1"_s);
        QVERIFY(recordStore->tableSet.findKey({kFolder, kTable}));
        addLine(u"p1"_s);
        showWindow();
        m_boxes->answer(QMessageBox::StandardButton(answer));
        control<QAction>(tableWindow, u"deleteTableAction"_s)->trigger();
        QCOMPARE(m_boxes->texts(), QStringList{u"Delete the table \"Phones\" ?"_s});
        QCOMPARE(control<QLabel>(tableWindow, u"tableLabel"_s)->text(), shown);
        QCOMPARE(storedLines(shown), lines);
        QCOMPARE(grid()->model()->rowCount(), 1);
        // section takes the text before the first "|", so "s1||" gives "s1", the value the grid's
        // first cell must show.
        QCOMPARE(cell(0, 0).data().toString(), lines[0].section(u'|', 0, 0));
        QCOMPARE(storedLines(kTable).isEmpty(), answer == QMessageBox::Yes);
    }

    // F2 opens the first cell. Tab must store "xyz" at once and open the second cell of the same
    // line. Return then stores "w" and leaves the set in Browse with no message shown.
    void editInPlaceWithTab()
    {
        storeTitles(u"Name"_s, u"Phone"_s, u"Mail"_s);
        addLine(u"a"_s, u"b"_s, u"c"_s);
        showWindow();
        selectCell(0, 0);
        QTest::keyClick(grid(), Qt::Key_F2);
        typeIntoCell(u"xyz"_s, Qt::Key_Tab);
        // Tab posted the first value and opened the next cell.
        QTRY_COMPARE(storedLines(), QStringList{joined(u"xyz"_s, u"b"_s, u"c"_s)});
        QCOMPARE(grid()->currentIndex(), cell(0, 1));
        typeIntoCell(u"w"_s, Qt::Key_Return);
        QTRY_COMPARE(storedLines(), QStringList{joined(u"xyz"_s, u"w"_s, u"c"_s)});
        QCOMPARE(recordStore->lineSet.state(), RecordSet::State::Browse);
        QVERIFY(m_boxes->texts().isEmpty());
    }

    // Tab never wraps round to the first line, and never leaves another line's text selected under the next key.
    void tabInTheLastCellAddsALine_data()
    {
        QTest::addColumn<bool>("editing");
        QTest::addRow("cell open") << true;
        QTest::addRow("cell closed") << false;
    }

    // With two titles, row 1 column 1 is the last visible cell. Tab there, from an open editor or
    // from the grid, starts a new line in insert mode at row 2 column 0 with its editor already
    // open. The text typed next is stored in that new line.
    void tabInTheLastCellAddsALine()
    {
        QFETCH(bool, editing);
        storeTitles(u"Name"_s, u"Phone"_s, QString());
        addLine(u"first"_s, u"1"_s);
        addLine(u"last"_s, u"2"_s);
        showWindow();
        selectCell(1, 1);
        if (editing) {
            QTest::keyClick(grid(), Qt::Key_F2);
            QTRY_VERIFY(cellEditor());
            QTest::keyClick(cellEditor(), Qt::Key_Tab);
        } else {
            QTest::keyClick(grid(), Qt::Key_Tab);
        }
        QTRY_COMPARE(recordStore->lineSet.state(), RecordSet::State::Insert);
        QTRY_COMPARE(grid()->currentIndex(), cell(2, 0));
        QTRY_VERIFY(cellEditor());
        QTest::keyClicks(cellEditor(), u"new"_s);
        QTest::keyClick(cellEditor(), Qt::Key_Return);
        QTRY_COMPARE(storedLines(), (QStringList{joined(u"first"_s, u"1"_s, {}), joined(u"last"_s, u"2"_s, {}),
                                                 joined(u"new"_s, {}, {})}));
        QVERIFY(m_boxes->texts().isEmpty());
    }

    void tabLeavingALineOpensNoCellOfTheNext()
    {
        storeTitles(u"Name"_s, u"Phone"_s, QString());
        addLine(u"a"_s, u"b"_s);
        addLine(u"c"_s, u"d"_s);
        showWindow();
        selectCell(0, 1);
        QTest::keyClick(grid(), Qt::Key_F2);
        QTRY_VERIFY(cellEditor());
        QTest::keyClick(cellEditor(), Qt::Key_Tab);
        QTRY_COMPARE(grid()->currentIndex(), cell(1, 0));
        QVERIFY(!cellEditor());
        // Shift+Tab in the first cell of the first line stays there.
        selectCell(0, 0);
        QTest::keyClick(grid(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(grid()->currentIndex(), cell(0, 0));
        QCOMPARE(storedLines(), (QStringList{joined(u"a"_s, u"b"_s, {}), joined(u"c"_s, u"d"_s, {})}));
    }

    // Nothing is selected before typing, so "+" is stored as "kept+" only if F2 leaves the caret
    // after the existing text without selecting it.
    void f2PutsTheCaretAtTheEnd()
    {
        addLine(u"kept"_s);
        showWindow();
        selectCell(0, 0);
        QTest::keyClick(grid(), Qt::Key_F2);
        QTRY_VERIFY(cellEditor());
        QTest::keyClicks(cellEditor(), u"+"_s);
        QTest::keyClick(cellEditor(), Qt::Key_Return);
        QTRY_COMPARE(storedLines(), QStringList{joined(u"kept+"_s, {}, {})});
    }

    // Runs the bar check once with the program's style file applied and once without any style
    // sheet.
    void barButtonsFitAndDeleteIconsDiffer_data()
    {
        QTest::addColumn<bool>("styled");
        QTest::addRow("program style") << true;
        QTest::addRow("no style file") << false;
    }

    // The buttons of the 32-pixel bar, "Open to" among them, fit in it whole; the table's delete button and the
    // line's show different pictures.
    void barButtonsFitAndDeleteIconsDiffer()
    {
        // The scope guard clears the application style sheet when the function exits, including
        // when a QVERIFY returns early, so later cases do not inherit the style.
        QFETCH(bool, styled);
        if (styled)
            QVERIFY(applyStyleFile(*qApp, QStringLiteral(KESTRIN_RESOURCES_DIR)));
        const auto plain = qScopeGuard([] { qApp->setStyleSheet(QString()); });
        showWindow();
        // The bar is taken as moreButton's parent. Each button must lie fully inside the bar, and
        // its preferred height must fit the bar's height.
        QWidget *bar = control<QPushButton>(tableWindow, u"moreButton"_s)->parentWidget();
        for (QWidget *button : QList<QWidget *>{control<QPushButton>(tableWindow, u"moreButton"_s),
                                                control<QToolButton>(tableWindow, u"addLineButton"_s),
                                                control<QToolButton>(tableWindow, u"deleteLineButton"_s)}) {
            QVERIFY2(bar->rect().contains(button->geometry()), qPrintable(button->objectName()));
            QVERIFY2(button->sizeHint().height() <= bar->height(), qPrintable(button->objectName()));
        }
        // Both delete icons are drawn at 32 by 32 pixels. They must both exist and must differ
        // pixel for pixel.
        const QImage line = control<QAction>(tableWindow, u"deleteLineAction"_s)->icon().pixmap(32, 32).toImage();
        const QImage table = control<QAction>(tableWindow, u"deleteTableAction"_s)->icon().pixmap(32, 32).toImage();
        QVERIFY(!line.isNull() && !table.isNull());
        QVERIFY(line != table);
    }

    // A long name is cut at the label's width with its whole text in the tip, and never widens the window.
    void longNamesAreCutAndTipped()
    {
        // The name is repeated three times and may be cut by the field, so the stored value is
        // read back before comparing. The window must stay 350 wide while the label keeps the full
        // text and shows it as its tip. The short folder name gets no tip.
        recordStore->tableSet.edit();
        recordStore->tableNameField->setAsString(
            u"Receitas de bacalhau à Gomes de Sá e pastéis de nata, com notas "_s.repeated(3));
        recordStore->tableSet.post();
        const QString name = recordStore->tableNameField->asString(); // as long as the field holds
        QVERIFY(name.size() > 60);
        showWindow();
        QCOMPARE(control<QLabel>(tableWindow, u"tableLabel"_s)->text(), name);
        QCOMPARE(tableWindow->width(), 350);
        QTRY_COMPARE(control<QLabel>(tableWindow, u"tableLabel"_s)->toolTip(), name);
        QVERIFY(control<QLabel>(tableWindow, u"folderLabel"_s)->toolTip().isEmpty());
    }

    // A cell too narrow for its value shows the whole value as a tip; one that shows it all has no tip.
    void cutCellsShowTheirTextAsTip()
    {
        // askTipAt sends a tooltip help event to the viewport at the centre of a cell, the same
        // event a resting mouse would produce. The short first cell shows no tip. The long second
        // cell shows its full value. Asking at the short cell again hides the tip.
        const QString longValue = u"Receitas de bacalhau à Gomes de Sá e pastéis de nata"_s.repeated(2);
        addLine(u"short"_s, longValue);
        showWindow();
        QAbstractItemView *view = grid();
        const auto askTipAt = [view](const QModelIndex &index) {
            const QPoint at = view->visualRect(index).center();
            QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
            QApplication::sendEvent(view->viewport(), &help);
        };
        askTipAt(cell(0, 0));
        QVERIFY(!QToolTip::isVisible());
        askTipAt(cell(0, 1));
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), longValue);
        askTipAt(cell(0, 0));
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    // The added line opens at row 1 column 0. Tab stores "n1" and moves to the next cell of the
    // same line, so "n2" becomes that line's second value. The row count of 2 shows Tab there
    // added no further line.
    void newLineIsTypedIntoItsRow()
    {
        addLine(u"a"_s);
        showWindow();
        control<QAction>(tableWindow, u"addLineAction"_s)->trigger();
        QCOMPARE(recordStore->lineSet.state(), RecordSet::State::Insert);
        QCOMPARE(grid()->currentIndex(), cell(1, 0));
        typeIntoCell(u"n1"_s, Qt::Key_Tab);
        QTRY_COMPARE(storedLines(), (QStringList{joined(u"a"_s, {}, {}), joined(u"n1"_s, {}, {})}));
        typeIntoCell(u"n2"_s, Qt::Key_Return);
        QTRY_COMPARE(storedLines(), (QStringList{joined(u"a"_s, {}, {}), joined(u"n1"_s, u"n2"_s, {})}));
        QCOMPARE(grid()->model()->rowCount(), 2);
    }

    // A refused Return keeps the line in Edit state. The grid still shows the typed "bad" while
    // the stored line keeps "a". Copy is disabled during the pending edit, but delete stays
    // enabled.
    void refusedEditStaysInEditMode()
    {
        addLine(u"a"_s, u"b"_s);
        showWindow();
        refuseBadLines();
        selectCell(0, 0);
        QTest::keyClick(grid(), Qt::Key_F2);
        typeIntoCell(u"bad"_s, Qt::Key_Return);
        QTRY_COMPARE(m_boxes->texts(), QStringList{translated(u"ENoFolderTable"_s)});
        QCOMPARE(recordStore->lineSet.state(), RecordSet::State::Edit);
        QCOMPARE(cell(0, 0).data().toString(), u"bad"_s);
        QCOMPARE(storedLines(), QStringList{joined(u"a"_s, u"b"_s, {})});
        QVERIFY(!control<QAction>(tableWindow, u"copyLineAction"_s)->isEnabled());
        QVERIFY(control<QAction>(tableWindow, u"deleteLineAction"_s)->isEnabled());
    }

    // Ctrl+C copies the current line, Ctrl+V appends from the clipboard, and Insert starts a new
    // line with its editor open. Escape, followed by moving to another row, drops that empty line.
    // Delete asks using the stored title "Name" and the value "a", and with Yes removes row 0.
    void gridKeysRunTheActions()
    {
        storeTitles(u"Name"_s, u"Phone"_s, QString());
        addLine(u"a"_s, u"b"_s);
        showWindow();
        selectCell(0, 0);
        QTest::keyClick(grid(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"a\tb"_s);

        QGuiApplication::clipboard()->setText(u"p\tq\r\n"_s);
        QTest::keyClick(grid(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(storedLines(), (QStringList{joined(u"a"_s, u"b"_s, {}), joined(u"p"_s, u"q"_s, {})}));

        QTest::keyClick(grid(), Qt::Key_Insert);
        QCOMPARE(recordStore->lineSet.state(), RecordSet::State::Insert);
        QTRY_VERIFY(cellEditor());
        QTest::keyClick(cellEditor(), Qt::Key_Escape);
        selectCell(0, 1);
        // The new line nobody typed into was dropped.
        QCOMPARE(grid()->model()->rowCount(), 2);

        m_boxes->answer(QMessageBox::Yes);
        QTest::keyClick(grid(), Qt::Key_Delete);
        QCOMPARE(m_boxes->texts(), QStringList{u"Delete Name \"a\" ?"_s});
        QCOMPARE(storedLines(), QStringList{joined(u"p"_s, u"q"_s, {})});
    }

    // The dialog is opened either by the edit button or by clicking the table's name label.
    void editTable_data()
    {
        QTest::addColumn<bool>("byLabel");
        QTest::addRow("edit button") << false;
        QTest::addRow("table name clicked") << true;
    }

    // The callback runs when the next modal dialog opens. It records whether that dialog is the
    // table dialog and checks that tableSet is already in Edit. It then sets a third title and
    // presses OK, so the window should show three columns without being reopened.
    void editTable()
    {
        QFETCH(bool, byLabel);
        storeTitles(u"Name"_s, u"Phone"_s, QString());
        addLine(u"a"_s, u"b"_s, u"c"_s);
        showWindow();
        QCOMPARE(tableWindow->columnCount(), 2);
        bool shown = false;
        OnNextModalDialog([&shown](QDialog *dialog) {
            shown = dialog == tableDialog;
            QCOMPARE(recordStore->tableSet.state(), RecordSet::State::Edit);
            control<QLineEdit>(tableDialog, u"title3Edit"_s)->setText(u"Mail"_s);
            QTest::mouseClick(control<QPushButton>(tableDialog, u"okButton"_s), Qt::LeftButton);
        });
        if (byLabel)
            QTest::mouseClick(control<QLabel>(tableWindow, u"tableLabel"_s), Qt::LeftButton);
        else
            QTest::mouseClick(control<QToolButton>(tableWindow, u"editTableButton"_s), Qt::LeftButton);
        QVERIFY(shown);
        QCOMPARE(recordStore->tableTitle3Field->asString(), u"Mail"_s);
        // The columns follow the new titles at once.
        QCOMPARE(tableWindow->columnCount(), 3);
        QVERIFY(!grid()->isColumnHidden(2));
        QCOMPARE(grid()->model()->headerData(2, Qt::Horizontal).toString(), u"Mail"_s);
    }

    // Typing in the memo must not change the stored notes. Moving focus to the grid writes "
    // second" after "first" and returns tableSet to Browse.
    void notesAreWrittenWhenTheMemoLosesFocus()
    {
        recordStore->tableSet.edit();
        recordStore->tableNotesField->setAsString(u"first"_s);
        recordStore->tableSet.post();
        showWindow();
        QCOMPARE(control<QPlainTextEdit>(tableWindow, u"notesEdit"_s)->toPlainText(), u"first"_s);
        control<QPlainTextEdit>(tableWindow, u"notesEdit"_s)->setFocus();
        QTest::keyClick(control<QPlainTextEdit>(tableWindow, u"notesEdit"_s), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(control<QPlainTextEdit>(tableWindow, u"notesEdit"_s), u" second"_s);
        QCOMPARE(recordStore->tableNotesField->asString(), u"first"_s);
        grid()->setFocus();
        QCOMPARE(recordStore->tableNotesField->asString(), u"first second"_s);
        QCOMPARE(recordStore->tableSet.state(), RecordSet::State::Browse);
    }

    // Whether text is typed into a newly added line before the window is closed, and the lines
    // that must be stored afterwards.
    void closingKeepsTypedLinesAndMerges_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("lines");
        QTest::addRow("typed") << u"n"_s << QStringList{joined(u"a"_s, {}, {}), joined(u"n"_s, {}, {})};
        QTest::addRow("nothing typed") << QString() << QStringList{joined(u"a"_s, {}, {})};
    }

    // The close button hides the window. A new line with typed text is stored, and an untouched
    // one is dropped. Browse state and a changeCount of 0 show that nothing is left pending in the
    // line set.
    void closingKeepsTypedLinesAndMerges()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, lines);
        addLine(u"a"_s);
        showWindow();
        control<QAction>(tableWindow, u"addLineAction"_s)->trigger();
        QTRY_VERIFY(cellEditor());
        QTest::keyClicks(cellEditor(), typed);
        QTest::mouseClick(control<QToolButton>(tableWindow, u"closeButton"_s), Qt::LeftButton);
        QVERIFY(!tableWindow->isVisible());
        QCOMPARE(storedLines(), lines);
        QCOMPARE(recordStore->lineSet.state(), RecordSet::State::Browse);
        QCOMPARE(recordStore->lineSet.changeCount(), 0);
    }
};

// QTEST_MAIN creates the QApplication the widgets need and runs every private slot as a test. The
// moc include is needed because this Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestGuiValues)
#include "test_gui_values.moc"
