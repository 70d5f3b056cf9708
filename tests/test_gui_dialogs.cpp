// The folder and table dialogs: how each way of leaving them treats the record.
#include "test_gui_main_fixture.h"

#include "app/folder/FolderDialog.h"
#include "app/shell/FieldBinder.h"
#include "app/table/TableDialog.h"

#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {

// The ways a user can leave either dialog. CloseBox stands for the title bar's close button.
enum class Leave { OK, Back, Cancel, Escape, CloseBox };

// Lists the field's value in every row of the set, in the set's row order.
QStringList rows(RecordSet &set, const Field *field)
{
    QStringList names;
    for (int row = 0; row < set.recordCount(); ++row)
        names << set.valueAt(row, field->index()).toString();
    return names;
}

// Both dialogs name their buttons alike.
void leave(QDialog *dialog, Leave how)
{
    switch (how) {
    case Leave::OK:
        QTest::mouseClick(control<QPushButton>(dialog, u"okButton"_s), Qt::LeftButton);
        break;
    case Leave::Back:
        QTest::mouseClick(control<QToolButton>(dialog, u"backButton"_s), Qt::LeftButton);
        break;
    case Leave::Cancel:
        QTest::mouseClick(control<QPushButton>(dialog, u"cancelButton"_s), Qt::LeftButton);
        break;
    case Leave::Escape:
        // Escape is sent to the dialog itself, not to the widget that has the focus.
        QTest::keyClick(dialog, Qt::Key_Escape);
        break;
    case Leave::CloseBox:
        dialog->close();
        break;
    }
}

} // namespace

// Needed so that Leave can be a column in the test data and be read with QFETCH.
Q_DECLARE_METATYPE(Leave)

class TestGuiDialogs : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<GuiSession> s;

private Q_SLOTS:
    void init()
    {
        s = std::make_unique<GuiSession>();
        s->startConfig();
        s->openMain();
        // Every expected list below starts from this state: one folder, Home, holding one table,
        // Books.
        s->seed({{QStringLiteral("Home"), {QStringLiteral("Books")}}});
        s->logOn();
    }

    void cleanup() { s.reset(); }

    // OK trims blanks, so "  Work  " is saved as Work. Back saves a valid name the way OK does,
    // but drops an empty or duplicate name without a message. OK with an empty name, or one
    // matching Home in any letter case, shows a message and keeps the dialog open. Cancel, Escape
    // and the close box all discard the new folder. Renaming with OK replaces Home by Work.
    void folderDialog_data()
    {
        QTest::addColumn<bool>("editing");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Leave>("how");
        QTest::addColumn<QStringList>("foldersAfter");
        QTest::addColumn<QString>("shownAfter");
        QTest::addColumn<QString>("message"); // shown and the dialog stays open
        const QString home = QStringLiteral("Home");
        const QString work = QStringLiteral("Work");
        QTest::addRow("new, OK, blanks around")
            << false << QStringLiteral("  Work  ") << Leave::OK << QStringList{home, work} << work << QString();
        QTest::addRow("new, Back") << false << work << Leave::Back << QStringList{home, work} << work << QString();
        QTest::addRow("new, Back, empty")
            << false << QString() << Leave::Back << QStringList{home} << home << QString();
        QTest::addRow("new, Back, duplicate")
            << false << QStringLiteral("HOME") << Leave::Back << QStringList{home} << home << QString();
        QTest::addRow("new, OK, empty") << false << QString() << Leave::OK << QStringList{home} << home
                                        << QStringLiteral("EFolderEmpty");
        QTest::addRow("new, OK, duplicate") << false << QStringLiteral("home") << Leave::OK << QStringList{home} << home
                                            << QStringLiteral("EDupFolder");
        QTest::addRow("new, Cancel") << false << work << Leave::Cancel << QStringList{home} << home << QString();
        QTest::addRow("new, Escape") << false << work << Leave::Escape << QStringList{home} << home << QString();
        QTest::addRow("new, close box") << false << work << Leave::CloseBox << QStringList{home} << home << QString();
        QTest::addRow("rename, OK") << true << work << Leave::OK << QStringList{work} << work << QString();
        QTest::addRow("rename, close box") << true << work << Leave::CloseBox << QStringList{home} << home << QString();
    }

    // The folder dialog is opened from the main window: the edit button for a rename, the
    // new-folder action otherwise.
    void folderDialog()
    {
        QFETCH(bool, editing);
        QFETCH(QString, typed);
        QFETCH(Leave, how);
        QFETCH(QStringList, foldersAfter);
        QFETCH(QString, shownAfter);
        QFETCH(QString, message);

        bool checkedOpen = false;
        OnNextModalDialog([&](QDialog *dialog) {
            QCOMPARE(dialog, ::folderDialog);
            QCOMPARE(dialog->windowTitle(),
                     translated(editing ? QStringLiteral("Folder") : QStringLiteral("NewFolder")));
            auto *name = control<QLineEdit>(dialog, u"folderNameEdit"_s);
            // Selecting all first means the typed text replaces the old name instead of being
            // added to it.
            name->selectAll();
            QTest::keyClicks(name, typed);
            // Typing an empty string changes nothing, so Delete removes the selected old name and
            // leaves the field empty.
            if (typed.isEmpty())
                QTest::keyClick(name, Qt::Key_Delete);
            // Notes are typed in every case, so the record always has an unsaved change when the
            // dialog is left.
            QTest::keyClicks(control<QPlainTextEdit>(dialog, u"notesEdit"_s), QStringLiteral("notes"));
            leave(dialog, how);
            if (!message.isEmpty()) {
                QVERIFY(dialog->isVisible());
                QCOMPARE(recordStore->folderSet.state(), RecordSet::State::Insert);
                // The name at fault has the focus, selected, ready to be typed over.
                QCOMPARE(dialog->focusWidget(), name);
                QCOMPARE(name->selectedText(), name->text());
                checkedOpen = true;
                // Cancel ends the dialog, so the click or trigger below returns and the final
                // checks see the new folder discarded.
                QTest::mouseClick(control<QPushButton>(dialog, u"cancelButton"_s), Qt::LeftButton);
            }
        });
        if (editing)
            QTest::mouseClick(control<QToolButton>(mainWindow, u"editFolderButton"_s), Qt::LeftButton);
        else
            control<QAction>(mainWindow, u"newFolderAction"_s)->trigger();
        QCOMPARE(checkedOpen, !message.isEmpty());
        QCOMPARE(s->boxes.texts(), message.isEmpty() ? QStringList() : QStringList{translated(message)});
        // Whichever way the dialog was left, the folder set is back in Browse. The main window's
        // current folder, the name field and the folder label all show shownAfter, so a newly
        // saved folder becomes the current one.
        QCOMPARE(recordStore->folderSet.state(), RecordSet::State::Browse);
        QCOMPARE(rows(recordStore->folderSet, recordStore->folderNameField), foldersAfter);
        QCOMPARE(mainWindow->currentFolder, shownAfter);
        QCOMPARE(recordStore->folderNameField->asString(), shownAfter);
        QCOMPARE(control<QLabel>(mainWindow, u"folderLabel"_s)->text(), shownAfter);
    }

    // Unlike the folder dialog, OK with nothing typed adds nothing and shows no message, while a
    // column title without a table name is refused with a message. For a new table, the close box
    // saves a named table but refuses a nameless one that has a title. When editing, the close box
    // saves the rename and Escape drops it.
    void tableDialog_data()
    {
        QTest::addColumn<bool>("editing");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("title");
        QTest::addColumn<Leave>("how");
        QTest::addColumn<QStringList>("tablesAfter");
        QTest::addColumn<QString>("message"); // shown and the dialog stays open
        const QString books = QStringLiteral("Books");
        const QString films = QStringLiteral("Films");
        QTest::addRow("new, OK, nothing typed")
            << false << QString() << QString() << Leave::OK << QStringList{books} << QString();
        QTest::addRow("new, OK") << false << films << QString() << Leave::OK << QStringList{books, films} << QString();
        QTest::addRow("new, OK, title only") << false << QString() << QStringLiteral("Year") << Leave::OK
                                             << QStringList{books} << QStringLiteral("ETableEmpty");
        QTest::addRow("new, OK, duplicate") << false << QStringLiteral("BOOKS") << QString() << Leave::OK
                                            << QStringList{books} << QStringLiteral("EDupTable");
        QTest::addRow("new, Back, blanks around") << false << QStringLiteral("  Films ") << QString() << Leave::Back
                                                  << QStringList{books, films} << QString();
        QTest::addRow("new, Back, duplicate")
            << false << QStringLiteral("books") << QString() << Leave::Back << QStringList{books} << QString();
        QTest::addRow("new, Cancel") << false << films << QString() << Leave::Cancel << QStringList{books} << QString();
        QTest::addRow("new, Escape") << false << films << QString() << Leave::Escape << QStringList{books} << QString();
        QTest::addRow("new, close box") << false << films << QString() << Leave::CloseBox << QStringList{books, films}
                                        << QString();
        QTest::addRow("new, close box, invalid") << false << QString() << QStringLiteral("Year") << Leave::CloseBox
                                                 << QStringList{books} << QStringLiteral("ETableEmpty");
        QTest::addRow("edit, close box") << true << films << QString() << Leave::CloseBox << QStringList{films}
                                         << QString();
        QTest::addRow("edit, Escape") << true << films << QString() << Leave::Escape << QStringList{books} << QString();
    }

    void tableDialog()
    {
        QFETCH(bool, editing);
        QFETCH(QString, typed);
        QFETCH(QString, title);
        QFETCH(Leave, how);
        QFETCH(QStringList, tablesAfter);
        QFETCH(QString, message);

        bool checkedOpen = false;
        OnNextModalDialog([&](QDialog *dialog) {
            QCOMPARE(dialog, ::tableDialog);
            // The dialog shows the folder the table belongs to, Home here.
            QCOMPARE(control<QLabel>(dialog, u"folderLabel"_s)->text(), QStringLiteral("Home"));
            auto *name = control<QLineEdit>(dialog, u"tableNameEdit"_s);
            // The name field is left as it opened unless a name is given.
            if (!typed.isEmpty()) {
                name->selectAll();
                QTest::keyClicks(name, typed);
            }
            QTest::keyClicks(control<QLineEdit>(dialog, u"title1Edit"_s), title);
            leave(dialog, how);
            if (!message.isEmpty()) {
                QVERIFY(dialog->isVisible());
                QVERIFY(isEditing(recordStore->tableSet));
                QCOMPARE(dialog->focusWidget(), name);
                QCOMPARE(name->selectedText(), name->text());
                checkedOpen = true;
                QTest::mouseClick(control<QPushButton>(dialog, u"cancelButton"_s), Qt::LeftButton);
            }
        });
        // For editing, the table set is put in edit state first and the dialog is opened directly
        // on the current table, Books.
        if (editing) {
            recordStore->tableSet.edit();
            ::tableDialog->exec();
        } else {
            QTest::mouseClick(control<QToolButton>(mainWindow, u"addTableButton"_s), Qt::LeftButton);
        }
        QCOMPARE(checkedOpen, !message.isEmpty());
        QCOMPARE(s->boxes.texts(), message.isEmpty() ? QStringList() : QStringList{translated(message)});
        QCOMPARE(recordStore->tableSet.state(), RecordSet::State::Browse);
        QCOMPARE(rows(recordStore->tableSet, recordStore->tableNameField), tablesAfter);
    }

    // The first title box takes 40 characters, the others more; every title is stored cut to 30.
    void columnTitles()
    {
        // 45 characters is longer than the first box's 40-character limit and longer than the 30
        // characters that are stored.
        const QString longTitle(45, QLatin1Char('x'));
        const QList<QLineEdit *> titles{control<QLineEdit>(::tableDialog, u"title1Edit"_s),
                                        control<QLineEdit>(::tableDialog, u"title2Edit"_s),
                                        control<QLineEdit>(::tableDialog, u"title3Edit"_s)};
        QList<qsizetype> shown;
        OnNextModalDialog([&](QDialog *) {
            QTest::keyClicks(control<QLineEdit>(::tableDialog, u"tableNameEdit"_s), QStringLiteral("Films"));
            for (QLineEdit *box : titles) {
                box->setText(longTitle);
                // setText cuts text longer than a box's maximum length, so the sizes read back
                // show each box's limit: 40 for the first box, 45 for the others.
                shown << box->text().size();
            }
            // Return accepts the dialog, as the OK button would.
            QTest::keyClick(::tableDialog, Qt::Key_Return);
        });
        control<QAction>(mainWindow, u"newTableAction"_s)->trigger();
        QCOMPARE(shown, (QList<qsizetype>{40, 45, 45}));
        // The first box is as wide as the others even though it holds fewer characters.
        QCOMPARE(titles.at(0)->width(), titles.at(2)->width());
        // A table is found by its folder and its name together.
        QVERIFY(recordStore->tableSet.findKey({QStringLiteral("Home"), QStringLiteral("Films")}));
        for (const Field *title :
             {recordStore->tableTitle1Field, recordStore->tableTitle2Field, recordStore->tableTitle3Field})
            QCOMPARE(title->asString(), QString(30, QLatin1Char('x')));
    }
};

QTEST_MAIN(TestGuiDialogs)
#include "test_gui_dialogs.moc"
