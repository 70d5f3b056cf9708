/*
 * Runs the folder detail dialog, which edits the current record of m_dm.TFol, whether a new one or
 * an existing one. A FieldBinder ties the name box to the folder ID field and the notes box to the
 * notes field. OK writes both boxes, posts the record and makes it the main window's folder. Back
 * posts only the trimmed name and drops the edit silently on failure. Cancel, Escape and the close
 * box drop the edit. Every way out ends in done(), which cancels what is left, merges changes and
 * moves TFol back to the main window's folder.
 */
#include "app/UDlgFolderDetail.h"

#include "app/AppMessages.h"
#include "app/UMain.h"
#include "app/WindowParts.h"
#include "app/models/FieldBinder.h"
#include "env/FileAccess.h"
#include "env/TextFormat.h"
#include "env/Translation.h"
#include "store/UDM.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

TDlgFolderDetail *DlgFolderDetail = nullptr;

namespace {
constexpr int kClientWidth = 350;
constexpr int kClientHeight = 550;
}

TDlgFolderDetail::TDlgFolderDetail(TDM &dm, QWidget *parent)
    : QDialog(parent)
    , m_dm(dm)
{
    setObjectName(QStringLiteral("DlgFolderDetail"));
    buildControls();
    // The binder is made after buildControls, because it binds widgets that must already exist.
    m_binder = new FieldBinder(this);
    m_binder->bind(edFolder, m_dm.TFolFolderID);
    m_binder->bind(MemoFolder, m_dm.TFolNotes);
}

void TDlgFolderDetail::buildControls()
{
    auto *layout = new QVBoxLayout(this);

    auto *top = new QHBoxLayout;
    btnBack = new QToolButton(this);
    btnBack->setObjectName(QStringLiteral("btnBack"));
    btnBack->setArrowType(Qt::LeftArrow);
    btnBack->setAutoRaise(true);
    top->addWidget(btnBack);
    edFolder = new QLineEdit(this);
    edFolder->setObjectName(QStringLiteral("edFolder"));
    edFolder->setAlignment(Qt::AlignCenter);
    SetPointSize(edFolder, 20);
    top->addWidget(edFolder, 1);
    layout->addLayout(top);

    gbNotes = MakeNotesBox(this, MemoFolder, QStringLiteral("MemoFolder"));
    layout->addWidget(gbNotes, 1);

    layout->addLayout(MakeCancelOkBar(this, btnCancel, btnOK));

    setTabOrder(edFolder, MemoFolder);
    setTabOrder(MemoFolder, btnCancel);
    setTabOrder(btnCancel, btnOK);
    setFixedSize(kClientWidth, kClientHeight);

    connect(btnOK, &QPushButton::clicked, this, &TDlgFolderDetail::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TDlgFolderDetail::btnCancelClick);
    connect(btnBack, &QToolButton::clicked, this, &TDlgFolderDetail::btnBackClick);
}

void TDlgFolderDetail::showEvent(QShowEvent *event)
{
    // The boxes are filled before the base class shows the window.
    FormShow();
    QDialog::showEvent(event);
}

void TDlgFolderDetail::FormShow()
{
    // A record in Insert state is a new folder, so the window is titled "NewFolder" rather than
    // "Folder".
    setWindowTitle(Translate(m_dm.TFol.state() == RecordSet::State::Insert ? QStringLiteral("NewFolder")
                                                                           : QStringLiteral("Folder")));
    edFolder->setPlaceholderText(windowTitle());
    btnOK->setText(Translate(QStringLiteral("OK")));
    btnCancel->setText(Translate(QStringLiteral("Cancel")));
    gbNotes->setTitle(Translate(QStringLiteral("Notes")));
    // Loads the current field values into the name and notes boxes.
    m_binder->refreshAll();
    edFolder->setFocus();
}

void TDlgFolderDetail::postFolder()
{
    // The notes are taken directly from the memo as they are now before posting.
    m_dm.TFolNotes->setAsString(MemoFolder->toPlainText());
    m_dm.TFol.post();
    // Read after the post, so the main window records the ID as it was stored.
    FMain->FolderID = m_dm.TFolFolderID->asString();
}

void TDlgFolderDetail::btnOKClick()
{
    // When the record is not being edited there is nothing to post, and OK just closes.
    if (IsEditing(m_dm.TFol)) {
        m_binder->writeAll();
        // A refused post keeps the dialog open, with the edit still pending.
        if (!RunShowingErrors(this, [this] { postFolder(); })) {
            // Every rule of a folder is about its name.
            SelectFault(edFolder);
            return;
        }
    }
    accept();
}

void TDlgFolderDetail::btnCancelClick()
{
    m_dm.TFol.cancel();
    QDialog::reject();
}

void TDlgFolderDetail::btnBackClick()
{
    if (IsEditing(m_dm.TFol)) {
        try {
            // Only the name is written here, trimmed; postFolder then sets the notes.
            m_dm.TFolFolderID->setAsString(TrimControl(edFolder->text()));
            postFolder();
        } catch (const std::exception &) {
            // Back leaves without a word: an invalid new folder is dropped, an invalid change undone.
            m_dm.TFol.cancel();
        }
    }
    accept();
}

// Escape and the close box: the unfinished record is dropped.
void TDlgFolderDetail::reject()
{
    btnCancelClick();
}

// FormClose: whichever way the dialog closes, the folder set ends on the folder the main window shows.
void TDlgFolderDetail::done(int result)
{
    // Drops any edit still pending, for example after Back has cancelled or Cancel was pressed.
    m_dm.TFol.cancel();
    m_dm.MergeAllChanges();
    // With no folder ID recorded, TFol keeps its current position.
    if (!FMain->FolderID.isEmpty())
        m_dm.TFol.findKey({FMain->FolderID});
    QDialog::done(result);
}
