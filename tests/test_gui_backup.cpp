// The backups window driven as a user would: the list, a new backup with its note, delete with its selection rules,
// export and import through the file dialogs, and a restore that brings back what was deleted after the backup.
#include "app/backup/BackupWindow.h"
#include "env/AppConfig.h"
#include "env/Translation.h"
#include "gui_test_support.h"
#include "store/RecordStore.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {
// Matches the date and time at the start of a new backup's name, such as "2024-07-12 14.51.40":
// dashes in the date, dots in the time and one blank between them.
const QString kStamp = u"\\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d"_s;

// Reads the item texts in row order, so a comparison checks both which entries are listed and
// their order.
QStringList entryTexts(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// Parent folders are made first, so paths such as "inner/hidden.zip" can be written. A failed open
// or a short write aborts the whole run with qFatal rather than failing just one check.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A file that cannot be opened reads as an empty array, so comparing it with the expected bytes
// fails instead of stopping the test.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}

// init and cleanup run around every test function, so each test gets a fresh temporary folder,
// configuration, store and language file.
class TestGuiBackup : public QObject
{
    Q_OBJECT

private:
    // Holds the data and docs folders. It is reset last in cleanup, so the window and store are
    // gone before their files are removed.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Between init and cleanup, the global recordStore points at this store.
    std::unique_ptr<RecordStore> m_store;
    // Built only by showWindow, so a test can write backup files first and find them listed when
    // the window appears.
    std::unique_ptr<BackupWindow> m_window;

    QPushButton *button(const QString &name) const { return control<QPushButton>(m_window.get(), name); }
    QListWidget *list() const { return control<QListWidget>(m_window.get(), u"backupList"_s); }

    // The five action buttons that newBackup checks are all disabled while the note dialog is
    // open.
    QList<QPushButton *> buttons() const
    {
        return {button(u"newBackupButton"_s), button(u"deleteBackupButton"_s), button(u"restoreButton"_s),
                button(u"exportButton"_s), button(u"importButton"_s)};
    }

    // Paths inside the backup folder that appConfig derives in init; the tests never set it
    // themselves.
    QString bk(const QString &name) const { return QDir(appConfig.backupDir).filePath(name); }
    QString docs(const QString &name) const { return QDir(appConfig.docsDir).filePath(name); }

    // Each call builds a new window on the same store. The wait for exposure makes sure the clicks
    // that follow reach a visible window.
    void showWindow()
    {
        m_window = std::make_unique<BackupWindow>(*m_store);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Makes a backup through the window with `note` typed into the note dialog. Records whether every action
    // was disabled while the dialog was open.
    void newBackup(const QString &note, bool *disabledMeanwhile = nullptr)
    {
        // The handler is set up before the click below, so it is already in place when the note
        // dialog opens.
        OnNextModalDialog([this, note, disabledMeanwhile](QDialog *dialog) {
            auto *input = qobject_cast<QInputDialog *>(dialog);
            // Any other dialog is rejected rather than left open, and no note is typed into it.
            if (!input) {
                dialog->reject();
                return;
            }
            // True only if the window reports a backup in progress, the dialog has the translated
            // title and label, and each of the five buttons is disabled. A single enabled button
            // makes it false.
            if (disabledMeanwhile) {
                *disabledMeanwhile = m_window->isBackingUp() && input->windowTitle() == translated(u"NewBackup"_s)
                                     && input->labelText() == translated(u"BackupNote"_s);
                for (QPushButton *button : buttons())
                    *disabledMeanwhile = *disabledMeanwhile && !button->isEnabled();
            }
            // The note is typed as given. An empty note is accepted too, as the "empty" data row
            // shows.
            input->setTextValue(note);
            input->accept();
        });
        QTest::mouseClick(button(u"newBackupButton"_s), Qt::LeftButton);
    }

    // Sets the current row and checks that it is also selected, since delete, restore and export
    // are only enabled with a selection.
    void select(int row)
    {
        list()->setCurrentRow(row);
        QVERIFY(list()->item(row)->isSelected());
    }

private Q_SLOTS:
    // The configuration is reset and then started with the data and docs folders inside the
    // temporary folder. The English language file is loaded so that translated keys give the texts
    // the checks expect, such as "Backups".
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        appConfig = AppConfig();
        appConfig.start({u"-datadir"_s, m_dir->filePath(u"data"_s), u"-docsdir"_s, m_dir->filePath(u"docs"_s)},
                        QCoreApplication::applicationDirPath());
        // The docs folder exists from the start, because the import and export dialogs are
        // expected to open in it.
        QDir().mkpath(appConfig.docsDir);
        QVERIFY(loadLanguageFile(QStringLiteral(KESTRIN_RESOURCES_DIR "/language-en.ini")));
        m_store = std::make_unique<RecordStore>();
        // Code reached through the window uses the global recordStore, so it must point at this
        // test's store before anything opens.
        recordStore = m_store.get();
        recordStore->open();
    }

    // The window goes first because it was built on a reference to the store. The store is closed
    // only if a test left it open. Then the globals are reset so the next test starts from
    // nothing.
    void cleanup()
    {
        m_window.reset();
        if (recordStore->isOpen())
            recordStore->close();
        recordStore = nullptr;
        m_store.reset();
        clearTranslations();
        appConfig = AppConfig();
        m_dir.reset();
    }

    // The window lists every file at the top level of the backup folder, whatever its extension,
    // drops the last extension from the shown text, and skips files in sub-folders.
    void listsEveryFileOfTheBackupFolder()
    {
        writeFile(bk(u"2024-07-12 14.51.40 before trip.zip"_s), "zip");
        writeFile(bk(u"a.b.zip"_s), "zip");
        writeFile(bk(u"notes.txt"_s), "not an archive");
        writeFile(bk(u"inner/hidden.zip"_s), "in a sub-folder");
        showWindow();

        QCOMPARE(m_window->windowTitle(), u"Backups"_s);
        QCOMPARE(control<QLabel>(m_window.get(), u"titleLabel"_s)->text(), u"Backups"_s);
        QCOMPARE(m_window->size(), QSize(350, 550));
        QCOMPARE(button(u"newBackupButton"_s)->text(), u"New backup"_s);
        QCOMPARE(button(u"importButton"_s)->text(), u"Import backup"_s);
        // "a.b.zip" shows as "a.b", so only the last extension is cut. "notes.txt" is listed as
        // "notes", and "inner/hidden.zip" is absent. Entries come in name order.
        QCOMPARE(entryTexts(list()), (QStringList{u"2024-07-12 14.51.40 before trip"_s, u"a.b"_s, u"notes"_s}));
        // Each entry keeps its file's full path in Qt::UserRole, and the actions find the file
        // through it.
        QCOMPARE(list()->item(1)->data(Qt::UserRole).toString(), bk(u"a.b.zip"_s));
        // Nothing selected: only the actions that need no entry are offered.
        QVERIFY(button(u"newBackupButton"_s)->isEnabled() && button(u"importButton"_s)->isEnabled());
        QVERIFY(!button(u"deleteBackupButton"_s)->isEnabled() && !button(u"restoreButton"_s)->isEnabled()
                && !button(u"exportButton"_s)->isEnabled());
        select(0);
        QVERIFY(button(u"deleteBackupButton"_s)->isEnabled() && button(u"restoreButton"_s)->isEnabled()
                && button(u"exportButton"_s)->isEnabled());

        // Shown again, the list is read afresh.
        m_window->hide();
        // The file is removed while the window is hidden, so only a fresh read on show can drop it
        // from the list.
        QFile::remove(bk(u"notes.txt"_s));
        m_window->show();
        QCOMPARE(entryTexts(list()), (QStringList{u"2024-07-12 14.51.40 before trip"_s, u"a.b"_s}));
    }

    // The shown suffix is a blank plus the note. The note is trimmed, cut to 20 characters, and
    // stripped of characters a file name cannot hold. For example, "   abcdefghijklmnopqrstuvwxyz"
    // trims to 26 letters and keeps "abcdefghijklmnopqrst", while "a/b:c?" keeps "abc". An empty
    // note adds nothing, not even the blank.
    void newBackupTakesTheNote_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("suffix");
        QTest::addRow("plain") << u"before trip"_s << u" before trip"_s;
        QTest::addRow("cut to 20 after trimming") << u"   abcdefghijklmnopqrstuvwxyz"_s << u" abcdefghijklmnopqrst"_s;
        QTest::addRow("characters a file name must not hold") << u"a/b:c?"_s << u" abc"_s;
        QTest::addRow("empty") << QString() << QString();
    }

    // Exactly one message box is expected, the end-of-backup notice. The new entry's text is its
    // file name without ".zip". After the backup the window is no longer backing up, the
    // new-backup button is enabled again and the store is open.
    void newBackupTakesTheNote()
    {
        QFETCH(QString, note);
        QFETCH(QString, suffix);
        showWindow();
        MessageAnswers boxes;
        bool disabledMeanwhile = false;
        newBackup(note, &disabledMeanwhile);

        QVERIFY(disabledMeanwhile);
        QCOMPARE(boxes.texts(), QStringList{translated(u"BackupEnd"_s)});
        QCOMPARE(list()->count(), 1);
        const QString text = list()->item(0)->text();
        // The pattern is anchored at both ends, and the suffix is escaped, so the note's
        // characters match only themselves.
        QVERIFY2(
            QRegularExpression(u"^"_s + kStamp + QRegularExpression::escape(suffix) + u"$"_s).match(text).hasMatch(),
            qPrintable(text));
        const QString path = list()->item(0)->data(Qt::UserRole).toString();
        QCOMPARE(path, bk(text + u".zip"_s));
        QVERIFY(QFile::exists(path));
        QVERIFY(!m_window->isBackingUp());
        QVERIFY(button(u"newBackupButton"_s)->isEnabled());
        QVERIFY(recordStore->isOpen());
    }

    // Rejecting the note dialog leaves no file, no entry and no message, and the buttons that need
    // no selection are usable again.
    void cancelledNoteMakesNoBackup()
    {
        showWindow();
        MessageAnswers boxes;
        OnNextModalDialog([](QDialog *dialog) { dialog->reject(); });
        QTest::mouseClick(button(u"newBackupButton"_s), Qt::LeftButton);
        QCOMPARE(list()->count(), 0);
        QVERIFY(QDir(appConfig.backupDir).isEmpty());
        QVERIFY(boxes.texts().isEmpty());
        QVERIFY(!m_window->isBackingUp());
        QVERIFY(button(u"newBackupButton"_s)->isEnabled() && button(u"importButton"_s)->isEnabled());
    }

    // After a delete, the selection stays on the same row index, which now holds the next entry.
    // If the last row was deleted, it moves to the new last row: deleting row 2 of three selects
    // row 1. Deleting the only entry leaves nothing selected and the delete button disabled.
    void deleteKeepsAUsefulSelection_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("selectedAfter"); // -1: nothing selected
        QTest::addRow("first of three") << 3 << 0 << 0;
        QTest::addRow("middle of three") << 3 << 1 << 1;
        QTest::addRow("last of three") << 3 << 2 << 1;
        QTest::addRow("the only one") << 1 << 0 << -1;
    }

    void deleteKeepsAUsefulSelection()
    {
        QFETCH(int, entries);
        QFETCH(int, row);
        QFETCH(int, selectedAfter);
        QStringList names;
        // The names b0, b1 and b2 sort in the order they are made, so each name's index equals its
        // row in the list.
        for (int i = 0; i < entries; ++i) {
            names << u"b%1"_s.arg(i);
            writeFile(bk(names.last() + u".zip"_s), "zip");
        }
        showWindow();
        select(row);

        MessageAnswers boxes;
        // The Yes is queued before the click, ready for the confirmation question the delete asks.
        boxes.answer(QMessageBox::Yes);
        QTest::mouseClick(button(u"deleteBackupButton"_s), Qt::LeftButton);

        // The question names the entry in quotes, for example "b1", and the notice that the backup
        // was deleted follows it.
        QCOMPARE(boxes.texts(), (QStringList{translated(u"CanDeleteBK"_s) + u" \""_s + names.at(row) + u"\" ?"_s,
                                             translated(u"BackupDel"_s)}));
        QVERIFY(!QFile::exists(bk(names.at(row) + u".zip"_s)));
        names.removeAt(row);
        QCOMPARE(entryTexts(list()), names);
        const QList<QListWidgetItem *> selected = list()->selectedItems();
        if (selectedAfter < 0) {
            QVERIFY(selected.isEmpty());
            QVERIFY(!button(u"deleteBackupButton"_s)->isEnabled());
        } else {
            QCOMPARE(selected.size(), 1);
            QCOMPARE(list()->row(selected.first()), selectedAfter);
            QVERIFY(button(u"deleteBackupButton"_s)->isEnabled());
        }
    }

    // In both cases only the question is shown and the entry stays listed. With the file already
    // gone, the Yes answer leads to no further message and no change to the list.
    void deleteChangesNothingWhenRefusedOrGone_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("fileGone");
        QTest::addRow("answered No") << false << false;
        QTest::addRow("file already gone") << true << true;
    }

    void deleteChangesNothingWhenRefusedOrGone()
    {
        QFETCH(bool, confirm);
        QFETCH(bool, fileGone);
        writeFile(bk(u"keep.zip"_s), "zip");
        showWindow();
        select(0);
        if (fileGone)
            QFile::remove(bk(u"keep.zip"_s));

        MessageAnswers boxes;
        boxes.answer(confirm ? QMessageBox::Yes : QMessageBox::No);
        QTest::mouseClick(button(u"deleteBackupButton"_s), Qt::LeftButton);
        QCOMPARE(boxes.texts(), QStringList{translated(u"CanDeleteBK"_s) + u" \"keep\" ?"_s});
        QCOMPARE(entryTexts(list()), QStringList{u"keep"_s});
        QCOMPARE(QFile::exists(bk(u"keep.zip"_s)), !fileGone);
    }

    // An import copies the chosen file into the backup folder under its own name. If that name is
    // already taken, one message naming the file is shown, and both the list and the existing
    // file's bytes stay as they were.
    void importCopiesIntoTheBackupFolder_data()
    {
        QTest::addColumn<bool>("nameTaken");
        QTest::addRow("new name") << false;
        QTest::addRow("name already taken") << true;
    }

    void importCopiesIntoTheBackupFolder()
    {
        QFETCH(bool, nameTaken);
        writeFile(docs(u"other device.zip"_s), "imported bytes");
        if (nameTaken)
            writeFile(bk(u"other device.zip"_s), "older backup");
        showWindow();
        const QStringList before = entryTexts(list());

        MessageAnswers boxes;
        boxes.chooseFile(docs(u"other device.zip"_s));
        QTest::mouseClick(button(u"importButton"_s), Qt::LeftButton);

        // One file dialog is expected, titled with the import text and opening in the docs folder.
        QCOMPARE(boxes.fileRequests().size(), 1);
        QCOMPARE(boxes.fileRequests().first().title, translated(u"ImportBK"_s));
        QCOMPARE(QDir(boxes.fileRequests().first().folder), QDir(appConfig.docsDir));
        QCOMPARE(boxes.texts().size(), 1);
        if (nameTaken) {
            QVERIFY2(boxes.lastText().contains(u"other device.zip"_s), qPrintable(boxes.lastText()));
            QCOMPARE(entryTexts(list()), before);
            QCOMPARE(readFile(bk(u"other device.zip"_s)), QByteArray("older backup"));
        } else {
            QCOMPARE(boxes.lastText(), translated(u"BackupImp"_s));
            QCOMPARE(entryTexts(list()), QStringList{u"other device"_s});
            QCOMPARE(list()->item(0)->data(Qt::UserRole).toString(), bk(u"other device.zip"_s));
            QCOMPARE(readFile(bk(u"other device.zip"_s)), QByteArray("imported bytes"));
        }
    }

    // What was just made or imported is what the next restore or delete acts on, and both questions name it.
    void newAndImportedBackupsAreSelected_data()
    {
        QTest::addColumn<bool>("imported");
        QTest::addRow("new backup") << false;
        QTest::addRow("imported") << true;
    }

    // The old entry "0000-old" sorts before both the imported name and a stamped new name.
    // Selecting it first proves that the selection moves to the new entry rather than staying put.
    void newAndImportedBackupsAreSelected()
    {
        QFETCH(bool, imported);
        writeFile(bk(u"0000-old.zip"_s), "zip");
        writeFile(docs(u"zz other device.zip"_s), "imported bytes");
        showWindow();
        select(0);
        MessageAnswers boxes;
        if (imported) {
            boxes.chooseFile(docs(u"zz other device.zip"_s));
            QTest::mouseClick(button(u"importButton"_s), Qt::LeftButton);
        } else {
            newBackup(u"fresh"_s);
        }
        QCOMPARE(list()->count(), 2);
        const QList<QListWidgetItem *> selected = list()->selectedItems();
        QCOMPARE(selected.size(), 1);
        const QString made = selected.first()->text();
        QVERIFY2(made != u"0000-old"_s, qPrintable(made));
        QCOMPARE(list()->currentItem(), selected.first());

        // Two No answers are queued, one for the restore question and one for the delete question.
        // Each question must quote the entry just made.
        boxes.clear();
        boxes.answer(QMessageBox::No);
        boxes.answer(QMessageBox::No);
        QTest::mouseClick(button(u"restoreButton"_s), Qt::LeftButton);
        QTest::mouseClick(button(u"deleteBackupButton"_s), Qt::LeftButton);
        QCOMPARE(boxes.texts(), (QStringList{translated(u"CanRestoreBK"_s) + u" \""_s + made + u"\" ?"_s,
                                             translated(u"CanDeleteBK"_s) + u" \""_s + made + u"\" ?"_s}));
    }

    // The save dialog itself asks before replacing a file, so the window shows only the export
    // notice. The chosen file then holds the backup's bytes.
    void exportReplacesAfterAsking()
    {
        writeFile(bk(u"2024-07-12 14.51.40.zip"_s), "archive bytes");
        writeFile(docs(u"copy.zip"_s), "to be replaced");
        showWindow();
        select(0);

        // The file dialog asks before it replaces a file.
        QVERIFY(!control<QFileDialog>(m_window.get(), u"saveDialog"_s)->testOption(QFileDialog::DontConfirmOverwrite));
        MessageAnswers boxes;
        boxes.chooseFile(docs(u"copy.zip"_s));
        QTest::mouseClick(button(u"exportButton"_s), Qt::LeftButton);

        QCOMPARE(boxes.fileRequests().size(), 1);
        QCOMPARE(boxes.fileRequests().first().title, translated(u"ExportBackup"_s));
        QCOMPARE(QDir(boxes.fileRequests().first().folder), QDir(appConfig.docsDir));
        // The name proposed in the save dialog is the backup's file name, extension included.
        QCOMPARE(boxes.fileRequests().first().proposedName, u"2024-07-12 14.51.40.zip"_s);
        QCOMPARE(boxes.texts().size(), 1);
        QCOMPARE(boxes.lastText(), translated(u"BackupExp"_s));
        QCOMPARE(readFile(docs(u"copy.zip"_s)), QByteArray("archive bytes"));
    }

    void restoreBringsBackWhatWasDeleted_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addRow("answered Yes") << true;
        QTest::addRow("answered No") << false;
    }

    // Beta and Alpha are stored, a backup is made, and then Alpha is deleted. Answering Yes to
    // restore brings Alpha back; answering No leaves it deleted.
    void restoreBringsBackWhatWasDeleted()
    {
        QFETCH(bool, confirm);
        for (const QString &folder : {u"Beta"_s, u"Alpha"_s}) {
            recordStore->folderSet.append();
            recordStore->folderNameField->setAsString(folder);
            recordStore->folderSet.post();
        }
        showWindow();
        {
            MessageAnswers boxes;
            newBackup(u"both"_s);
            QCOMPARE(list()->count(), 1);
        }
        QVERIFY(recordStore->folderSet.findKey({u"Alpha"_s}));
        recordStore->folderSet.deleteRecord();
        QVERIFY(!recordStore->folderSet.findKey({u"Alpha"_s}));

        select(0);
        // Set up before the click, so it catches the single emission that follows a confirmed
        // restore.
        QSignalSpy restored(m_window.get(), &BackupWindow::restored);
        MessageAnswers boxes;
        boxes.answer(confirm ? QMessageBox::Yes : QMessageBox::No);
        QTest::mouseClick(button(u"restoreButton"_s), Qt::LeftButton);

        QVERIFY(recordStore->isOpen());
        QCOMPARE(recordStore->folderSet.findKey({u"Alpha"_s}), confirm);
        if (confirm) {
            QCOMPARE(boxes.texts(),
                     (QStringList{translated(u"CanRestoreBK"_s) + u" \""_s + list()->item(0)->text() + u"\" ?"_s,
                                  translated(u"RestoreEnd"_s)}));
            QCOMPARE(restored.size(), 1);
            // Alpha was stored after Beta, yet it is the folder reported, because the folders are
            // taken in name order.
            QCOMPARE(restored.first().first().toString(), u"Alpha"_s); // the first folder by name
        } else {
            QCOMPARE(boxes.texts().size(), 1);
            QVERIFY(restored.isEmpty());
        }
    }

    // A file that is not an archive makes the restore fail after the question. A second box names
    // the file, restored is never emitted, and the store stays open with its "Kept" folder.
    void failedRestoreIsReportedAndKeepsTheStore()
    {
        recordStore->folderSet.append();
        recordStore->folderNameField->setAsString(u"Kept"_s);
        recordStore->folderSet.post();
        writeFile(bk(u"damaged.zip"_s), "not a zip archive");
        showWindow();
        select(0);
        QSignalSpy restored(m_window.get(), &BackupWindow::restored);
        MessageAnswers boxes;
        boxes.answer(QMessageBox::Yes);
        QTest::mouseClick(button(u"restoreButton"_s), Qt::LeftButton);

        QCOMPARE(boxes.texts().size(), 2);
        QVERIFY2(boxes.lastText().contains(u"damaged.zip"_s), qPrintable(boxes.lastText()));
        QVERIFY(restored.isEmpty());
        QVERIFY(recordStore->isOpen());
        QVERIFY(recordStore->folderSet.findKey({u"Kept"_s}));
    }
};

QTEST_MAIN(TestGuiBackup)
#include "test_gui_backup.moc"
