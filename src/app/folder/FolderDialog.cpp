/*
 * Edits the name and notes of the folder set's current record. A FieldBinder ties the two editors
 * to the store's folder fields, and each showing re-reads them and sets the title from the set's
 * state. OK writes the editors into the fields and posts the record. Back posts quietly or
 * cancels. Cancel, Escape and the close box cancel. Every way out ends in done(), which leaves the
 * folder set on the main window's current folder.
 */
#include "app/folder/FolderDialog.h"

#include "app/main/MainWindow.h"
#include "app/shell/AppMessages.h"
#include "app/shell/FieldBinder.h"
#include "app/shell/WindowParts.h"
#include "env/FileAccess.h"
#include "env/TextFormat.h"
#include "env/Translation.h"
#include "store/RecordStore.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

FolderDialog *folderDialog = nullptr;

namespace {
// Fixed size in pixels of the dialog, applied by setFixedSize once the controls are built.
constexpr int kClientWidth = 350;
constexpr int kClientHeight = 550;
}

FolderDialog::FolderDialog(RecordStore &store, QWidget *parent)
    : QDialog(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("folderDialog"));
    buildControls();
    // The binder is made after buildControls, because it binds the editors that buildControls
    // creates.
    m_binder = new FieldBinder(this);
    m_binder->bind(m_folderNameEdit, m_store.folderNameField);
    m_binder->bind(m_notesEdit, m_store.folderNotesField);
}

void FolderDialog::buildControls()
{
    auto *layout = new QVBoxLayout(this);

    auto *top = new QHBoxLayout;
    m_backButton = new QToolButton(this);
    m_backButton->setObjectName(QStringLiteral("backButton"));
    m_backButton->setArrowType(Qt::LeftArrow);
    m_backButton->setAutoRaise(true);
    top->addWidget(m_backButton);
    m_folderNameEdit = new QLineEdit(this);
    m_folderNameEdit->setObjectName(QStringLiteral("folderNameEdit"));
    m_folderNameEdit->setAlignment(Qt::AlignCenter);
    // The name is shown larger than the notes, at 20 points.
    setPointSize(m_folderNameEdit, 20);
    top->addWidget(m_folderNameEdit, 1);
    layout->addLayout(top);

    m_notesBox = makeNotesBox(this, m_notesEdit, QStringLiteral("notesEdit"));
    layout->addWidget(m_notesBox, 1);

    layout->addLayout(makeCancelOkBar(this, m_cancelButton, m_okButton));

    setTabOrder(m_folderNameEdit, m_notesEdit);
    setTabOrder(m_notesEdit, m_cancelButton);
    setTabOrder(m_cancelButton, m_okButton);
    setFixedSize(kClientWidth, kClientHeight);

    connect(m_okButton, &QPushButton::clicked, this, &FolderDialog::okClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &FolderDialog::cancelClicked);
    connect(m_backButton, &QToolButton::clicked, this, &FolderDialog::backClicked);
}

void FolderDialog::showEvent(QShowEvent *event)
{
    refreshOnShow();
    QDialog::showEvent(event);
}

void FolderDialog::refreshOnShow()
{
    // Insert state gives the "NewFolder" title and every other state gives "Folder". The
    // placeholder reuses that title, so an empty name shows what is being made.
    setWindowTitle(translated(m_store.folderSet.state() == RecordSet::State::Insert ? QStringLiteral("NewFolder")
                                                                                    : QStringLiteral("Folder")));
    m_folderNameEdit->setPlaceholderText(windowTitle());
    m_okButton->setText(translated(QStringLiteral("OK")));
    m_cancelButton->setText(translated(QStringLiteral("Cancel")));
    m_notesBox->setTitle(translated(QStringLiteral("Notes")));
    // The current record can differ from one showing to the next, so its values are read into the
    // editors again each time.
    m_binder->refreshAll();
    // Focus lands on the name, so typing starts there.
    m_folderNameEdit->setFocus();
}

void FolderDialog::postFolder()
{
    // Notes are written here from the editor because the Back path writes only the name before
    // posting.
    m_store.folderNotesField->setAsString(m_notesEdit->toPlainText());
    m_store.folderSet.post();
    // Taken from the field after the post, so the main window follows the name as it was saved.
    mainWindow->currentFolder = m_store.folderNameField->asString();
}

void FolderDialog::okClicked()
{
    // When the set is not in insert or edit state there is nothing to post, and the dialog just
    // closes.
    if (isEditing(m_store.folderSet)) {
        m_binder->writeAll();
        if (!runShowingErrors(this, [this] { postFolder(); })) {
            // Every rule of a folder is about its name.
            selectFault(m_folderNameEdit);
            return;
        }
    }
    accept();
}

void FolderDialog::cancelClicked()
{
    m_store.folderSet.cancel();
    QDialog::reject();
}

void FolderDialog::backClicked()
{
    if (isEditing(m_store.folderSet)) {
        try {
            // Only the name is written here, passed through trimControl. The notes come in through
            // postFolder.
            m_store.folderNameField->setAsString(trimControl(m_folderNameEdit->text()));
            postFolder();
        } catch (const std::exception &) {
            // Back leaves without a word: an invalid new folder is dropped, an invalid change undone.
            m_store.folderSet.cancel();
        }
    }
    // Accepted even after a cancel, so Back always closes the dialog.
    accept();
}

// Escape and the close box: the unfinished record is dropped.
void FolderDialog::reject()
{
    // Goes through cancelClicked, so Escape and the close box drop the record the same way Cancel
    // does.
    cancelClicked();
}

// cleanUpOnClose: whichever way the dialog closes, the folder set ends on the folder the main window shows.
void FolderDialog::done(int result)
{
    // Cancels whatever the OK or Back path left unposted.
    m_store.folderSet.cancel();
    m_store.mergeAllChanges();
    // With no current folder, the set stays where the cancel left it.
    if (!mainWindow->currentFolder.isEmpty())
        m_store.folderSet.findKey({mainWindow->currentFolder});
    QDialog::done(result);
}
