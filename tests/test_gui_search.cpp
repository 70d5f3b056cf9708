// The main window's search, by keyboard and mouse: typing a query, moving through the hits, opening the table window
// at the line found, opening a folder, and Escape back to the folder that was shown.
#include "app/search/SearchPanel.h"
#include "app/search/SearchResultsModel.h"
#include "app/table/TableWindow.h"
#include "test_gui_main_fixture.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTableView>
#include <QToolButton>

using namespace Qt::StringLiterals;

// Each test gets a new session from init with folders Home (table Phones) and Work (tables Cars
// and Ação), four lines, and Home shown. A model tester watches the hit list throughout.
class TestGuiSearch : public QObject
{
    Q_OBJECT

private:
    // Made in init and ended in cleanup, so each test starts from a fresh configuration, store and
    // main window.
    std::unique_ptr<GuiSession> s;
    // Checks the hit model's consistency on every change and fails the running test through
    // QtTest.
    std::unique_ptr<QAbstractItemModelTester> m_tester;

    // Positions the folder, then the table by its compound key, then appends a line to that table.
    // The test fails if either key is missing, and the third value is never set.
    void addLine(const QString &folder, const QString &table, const QString &v1, const QString &v2 = {})
    {
        QVERIFY(recordStore->folderSet.findKey({folder}));
        QVERIFY(recordStore->tableSet.findKey({folder, table}));
        recordStore->lineSet.append();
        recordStore->lineValue1Field->setAsString(v1);
        recordStore->lineValue2Field->setAsString(v2);
        recordStore->lineSet.post();
    }

    // The panel is looked up by object name under the main window; the field and hit list are
    // looked up under the panel.
    SearchPanel &panel() { return *control<SearchPanel>(s->main.get(), u"searchPanel"_s); }
    QLineEdit *field() { return control<QLineEdit>(&panel(), u"searchEdit"_s); }
    QListView *hitList() { return control<QListView>(&panel(), u"hitList"_s); }

    // Types the query into the field and waits until every hit is listed.
    void type(const QString &query)
    {
        QTest::keyClicks(field(), query);
        // Searching runs after the keys, so QTRY polls until searching() turns false before hits
        // are read.
        QTRY_VERIFY(!panel().searching());
    }

    // The display text of the hit list's current row.
    QString currentText() { return hitList()->currentIndex().data().toString(); }

private Q_SLOTS:
    void init()
    {
        s = std::make_unique<GuiSession>();
        s->startConfig();
        MainWindow &window = s->openMain();
        // Seeded before logOn while the store is closed; the lines are added after logon, into the
        // open store.
        s->seed({{u"Home"_s, {u"Phones"_s}}, {u"Work"_s, {u"Cars"_s, u"Ação"_s}}});
        s->logOn();
        addLine(u"Work"_s, u"Cars"_s, u"Fiat"_s, u"blue"_s);
        addLine(u"Work"_s, u"Cars"_s, u"Uma ação"_s, u"one"_s);
        addLine(u"Work"_s, u"Cars"_s, u"Van"_s, u"AÇÃO two"_s);
        // One hit comes from the table name Ação and four lines come from values with and without
        // accents and in either case. The query "acao" finds the table and three of these lines,
        // four hits in all, while Fiat matches nothing.
        addLine(u"Home"_s, u"Phones"_s, u"Ana"_s, u"acao three"_s);
        // The return value is not checked; the call only puts the folder record on Home to match
        // the folder the window shows.
        recordStore->folderSet.findKey({u"Home"_s});
        window.currentFolder = u"Home"_s;
        // Shortcuts reach the active window only.
        window.activateWindow();
        // Waits until the window is active before Ctrl+F is sent.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Attached after setup, so it checks only the changes the tests make.
        m_tester = std::make_unique<QAbstractItemModelTester>(hitList()->model(),
                                                              QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    void cleanup()
    {
        // The tester holds a pointer to the model that the session's window owns, so it goes
        // first.
        m_tester.reset();
        s.reset();
    }

    void typeMoveAndOpenTheLine()
    {
        MainWindow &window = *s->main;
        QVERIFY(panel().isHidden());
        // Ctrl+F opens the panel, hides the table list and puts focus in the field.
        QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(panel().isVisible());
        QVERIFY(tableList(window)->isHidden());
        QVERIFY(field()->hasFocus());

        type(u"acao"_s);
        // The table, then the lines, by folder, table and order.
        QCOMPARE(panel().hitCount(), 4);
        // The label is the translated SearchHits text followed by a space and the count.
        QCOMPARE(control<QLabel>(&panel(), u"hitsLabel"_s)->text(), translated(u"SearchHits"_s) + u" 4"_s);
        const QAbstractItemModel *hits = hitList()->model();
        QCOMPARE(hits->index(0, 0).data().toString(), u"Ação"_s);
        // A line hit's caption joins folder and table with U+203A; Home sorts before Work.
        QCOMPARE(hits->index(1, 0).data(SearchResultsModel::CaptionRole).toString(), u"Home \u203A Phones"_s);
        QCOMPARE(hits->index(2, 0).data().toString(), u"Uma ação : one"_s);
        QCOMPARE(hits->index(3, 0).data(SearchResultsModel::CaptionRole).toString(), u"Work \u203A Cars"_s);
        // A line hit reads value1 : value2. In "Van : AÇÃO two" the match starts after the 6
        // characters "Van : " and spans 4, hence QPoint(6, 4) next.
        QCOMPARE(hits->index(3, 0).data().toString(), u"Van : AÇÃO two"_s);
        // The words found, for the highlight.
        QCOMPARE(hits->index(3, 0).data(SearchResultsModel::TextMatchesRole).toList(), QVariantList{QPoint(6, 4)});
        // After a search, the first hit is current.
        QCOMPARE(currentText(), u"Ação"_s);

        // Up and Down from the field reach every hit and stop at the ends.
        QTest::keyClick(field(), Qt::Key_Up);
        // Up on the first row stays there.
        QCOMPARE(currentText(), u"Ação"_s);
        // Five Downs from row 0 would pass row 3, but the selection stops on the last row.
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(field(), Qt::Key_Down);
        QCOMPARE(currentText(), u"Van : AÇÃO two"_s);
        // Up from the last row goes to row 2.
        QTest::keyClick(field(), Qt::Key_Up);
        QCOMPARE(currentText(), u"Uma ação : one"_s);
        QVERIFY(field()->hasFocus());

        QString table;
        QString line;
        int row = -1;
        // Runs when the table window is shown modally. It reads the label and grid while the
        // window is open, then closes it with Escape; the values are checked after it returns.
        OnNextModalDialog([&](QDialog *shown) {
            table = control<QLabel>(tableWindow, u"tableLabel"_s)->text();
            row = control<QTableView>(tableWindow, u"grid"_s)->currentIndex().row();
            line = control<QTableView>(tableWindow, u"grid"_s)->currentIndex().siblingAtColumn(0).data().toString();
            QTest::keyClick(shown, Qt::Key_Escape);
        });
        // Return opens the current hit, which is the line in Cars.
        QTest::keyClick(field(), Qt::Key_Return);
        QTRY_VERIFY(!tableWindow->isVisible());
        QCOMPARE(table, u"Cars"_s);
        // Row 1, because Uma ação was the second line added to Cars, after Fiat.
        QCOMPARE(row, 1);
        QCOMPARE(line, u"Uma ação"_s);

        // Back in the search, on the same hit; Escape ends it on the folder that was shown.
        QVERIFY(panel().isVisible());
        // Waits until the panel is idle again before the current hit is read.
        QTRY_VERIFY(!panel().searching());
        QCOMPARE(currentText(), u"Uma ação : one"_s);
        QTest::keyClick(field(), Qt::Key_Escape);
        QVERIFY(panel().isHidden());
        QVERIFY(tableList(window)->isVisible());
        QVERIFY(field()->text().isEmpty());
        QCOMPARE(window.currentFolder, u"Home"_s);
        QCOMPARE(control<QLabel>(&window, u"folderLabel"_s)->text(), u"Home"_s);
        // The table record is back on Phones, the table of Home.
        QCOMPARE(recordStore->tableNameField->asString(), u"Phones"_s);
        // MessageAnswers records every message box, so an empty list means none appeared.
        QVERIFY(s->boxes.texts().isEmpty());
    }

    void clickOpensATable()
    {
        // The toolbar button opens the search, as Ctrl+F does.
        QTest::mouseClick(control<QToolButton>(s->main.get(), u"searchButton"_s), Qt::LeftButton);
        // Matches only the table Cars, ignoring case; no line value contains the word.
        type(u"CARS"_s);
        QCOMPARE(panel().hitCount(), 1);
        QString table;
        OnNextModalDialog([&](QDialog *shown) {
            table = control<QLabel>(tableWindow, u"tableLabel"_s)->text();
            QTest::keyClick(shown, Qt::Key_Escape);
        });
        // The click goes to the centre of the first row, in viewport coordinates.
        const QRect first = hitList()->visualRect(hitList()->model()->index(0, 0));
        QTest::mouseClick(hitList()->viewport(), Qt::LeftButton, {}, first.center());
        QTRY_VERIFY(!tableWindow->isVisible());
        QCOMPARE(table, u"Cars"_s);
    }

    void folderHitShowsTheFolder()
    {
        MainWindow &window = *s->main;
        // The search action is run directly, a third way to open the panel.
        window.execute(control<QAction>(&window, u"searchAction"_s));
        // The partial word matches the folder Work, which comes first.
        type(u"wor"_s);
        QCOMPARE(currentText(), u"Work"_s);
        // The keypad Enter acts like Return. A folder hit closes the search and shows that folder
        // instead of opening a window.
        QTest::keyClick(field(), Qt::Key_Enter);
        QVERIFY(panel().isHidden());
        QCOMPARE(window.currentFolder, u"Work"_s);
        QCOMPARE(control<QLabel>(&window, u"folderLabel"_s)->text(), u"Work"_s);
        QVERIFY(tableList(window)->isVisible());
    }

    void nothingFoundAndNewQuery()
    {
        s->main->execute(control<QAction>(s->main.get(), u"searchAction"_s));
        type(u"zebra"_s);
        QCOMPARE(panel().hitCount(), 0);
        // With no hit, the label shows the SearchNothing text and no count.
        QCOMPARE(control<QLabel>(&panel(), u"hitsLabel"_s)->text(), translated(u"SearchNothing"_s));
        // Enter with nothing found changes nothing.
        QTest::keyClick(field(), Qt::Key_Return);
        // Return with nothing found leaves the panel open.
        QVERIFY(panel().isVisible());
        // Ctrl+F again selects the query, so that typing replaces it.
        QTest::keyClick(field(), Qt::Key_F, Qt::ControlModifier);
        // Both words are found in one line, even though they are in different values.
        type(u"fiat blue"_s);
        QCOMPARE(field()->text(), u"fiat blue"_s);
        QCOMPARE(panel().hitCount(), 1);
        // Four Backspaces remove "blue" and leave "fiat ", which still finds one line.
        QTest::keyClick(field(), Qt::Key_Backspace);
        QTest::keyClick(field(), Qt::Key_Backspace);
        QTest::keyClick(field(), Qt::Key_Backspace);
        QTest::keyClick(field(), Qt::Key_Backspace);
        QTRY_VERIFY(!panel().searching());
        QCOMPARE(panel().hitCount(), 1);
        QCOMPARE(currentText(), u"Fiat : blue"_s);
    }
};

QTEST_MAIN(TestGuiSearch)
#include "test_gui_search.moc"
