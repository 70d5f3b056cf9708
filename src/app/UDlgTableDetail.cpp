/*
 * Shows and edits the current record of the table set: its name, three column titles and notes,
 * under the current folder's name. The constructor builds the controls and binds each one to a
 * field of the store. Each time the dialog is shown, the texts and column widths are set and the
 * binder copies the fields into the controls. OK, Back, Escape and the close box each end the edit
 * in their own way: post, cancel, or quietly drop. Every exit then passes through done(), which
 * merges the store's changes.
 */
#include "app/UDlgTableDetail.h"

#include "app/AppMessages.h"
#include "app/WindowParts.h"
#include "app/models/FieldBinder.h"
#include "env/FileAccess.h"
#include "env/TextFormat.h"
#include "env/Translation.h"
#include "store/UDM.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

TDlgTableDetail *DlgTableDetail = nullptr;

namespace {
constexpr int kClientWidth = 350;
constexpr int kClientHeight = 550;
constexpr int kFirstTitleMaxLength = 40;
constexpr int kColumnsPadding = 16;
}

TDlgTableDetail::TDlgTableDetail(TDM &dm, QWidget *parent)
    : QDialog(parent)
    , m_dm(dm)
{
    setObjectName(QStringLiteral("DlgTableDetail"));
    buildControls();
    m_binder = new FieldBinder(this);
    // The label shows the folder set's name field, so the dialog names the folder the table
    // belongs to.
    m_binder->bind(lblFolder, m_dm.TFolFolderID);
    m_binder->bind(edTable, m_dm.TTblTableID);
    m_binder->bind(edDetail1, m_dm.TTblCol1Title);
    m_binder->bind(edDetail2, m_dm.TTblCol2Title);
    m_binder->bind(edDetail3, m_dm.TTblCol3Title);
    m_binder->bind(MemoTable, m_dm.TTblNotes);
}

void TDlgTableDetail::buildControls()
{
    auto *layout = new QVBoxLayout(this);

    lblFolder = new NameLabel(this);
    lblFolder->setObjectName(QStringLiteral("lblFolder"));
    lblFolder->setAlignment(Qt::AlignCenter);
    SetPointSize(lblFolder, 20);
    layout->addWidget(lblFolder);

    auto *top = new QHBoxLayout;
    btnBack = new QToolButton(this);
    btnBack->setObjectName(QStringLiteral("btnBack"));
    btnBack->setArrowType(Qt::LeftArrow);
    btnBack->setAutoRaise(true);
    top->addWidget(btnBack);
    edTable = new QLineEdit(this);
    edTable->setObjectName(QStringLiteral("edTable"));
    SetPointSize(edTable, 18);
    top->addWidget(edTable, 1);
    layout->addLayout(top);

    gbColumns = new QGroupBox(this);
    gbColumns->setObjectName(QStringLiteral("gbColumns"));
    auto *columns = new QHBoxLayout(gbColumns);
    edDetail1 = new QLineEdit(gbColumns);
    edDetail1->setObjectName(QStringLiteral("edDetail1"));
    // Only the first column title has a length limit; the other two take any length.
    edDetail1->setMaxLength(kFirstTitleMaxLength);
    edDetail2 = new QLineEdit(gbColumns);
    edDetail2->setObjectName(QStringLiteral("edDetail2"));
    edDetail3 = new QLineEdit(gbColumns);
    edDetail3->setObjectName(QStringLiteral("edDetail3"));
    for (QLineEdit *title : {edDetail1, edDetail2, edDetail3})
        columns->addWidget(title);
    layout->addWidget(gbColumns);

    gbNotes = MakeNotesBox(this, MemoTable, QStringLiteral("MemoTable"));
    layout->addWidget(gbNotes, 1);

    layout->addLayout(MakeCancelOkBar(this, btnCancel, btnOK));

    // Focus goes from the name through the three titles and the notes to Cancel and then OK; the
    // back arrow is left out of this chain.
    setTabOrder(edTable, edDetail1);
    setTabOrder(edDetail1, edDetail2);
    setTabOrder(edDetail2, edDetail3);
    setTabOrder(edDetail3, MemoTable);
    setTabOrder(MemoTable, btnCancel);
    setTabOrder(btnCancel, btnOK);
    setFixedSize(kClientWidth, kClientHeight);

    connect(btnOK, &QPushButton::clicked, this, &TDlgTableDetail::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TDlgTableDetail::btnCancelClick);
    connect(btnBack, &QToolButton::clicked, this, &TDlgTableDetail::btnBackClick);
}

void TDlgTableDetail::showEvent(QShowEvent *event)
{
    // Runs before the base showEvent, so texts, widths and field values are in place before the
    // dialog first appears.
    FormShow();
    QDialog::showEvent(event);
}

void TDlgTableDetail::FormShow()
{
    setWindowTitle(Translate(QStringLiteral("Table")));
    btnOK->setText(Translate(QStringLiteral("OK")));
    btnCancel->setText(Translate(QStringLiteral("Cancel")));
    gbColumns->setTitle(Translate(QStringLiteral("Columns")));
    gbNotes->setTitle(Translate(QStringLiteral("Notes")));
    edTable->setPlaceholderText(Translate(QStringLiteral("Table")));
    // Forces the layout to run now, so gbColumns has its final width before that width is divided
    // below.
    layout()->activate();
    // The three titles share the group box's inner width. For example, a box 334 pixels wide gives
    // (334 - 16) / 3 = 106 pixels per title.
    const int titleWidth = (gbColumns->width() - kColumnsPadding) / 3;
    const QStringList prompts{QStringLiteral("Column1"), QStringLiteral("Column2"), QStringLiteral("Column3")};
    const QList<QLineEdit *> titles{edDetail1, edDetail2, edDetail3};
    for (int i = 0; i < titles.size(); ++i) {
        titles[i]->setFixedWidth(titleWidth);
        titles[i]->setPlaceholderText(Translate(prompts[i]));
    }
    // Copies the current record's fields into the bound controls; this holds for both a new record
    // and an edited one.
    m_binder->refreshAll();
    edTable->setFocus();
}

void TDlgTableDetail::postTable()
{
    // The notes are copied straight from the memo before posting, so they go into the record
    // whichever path called this.
    m_dm.TTblNotes->setAsString(MemoTable->toPlainText());
    m_dm.TTbl.post();
}

void TDlgTableDetail::btnOKClick()
{
    // When the set is not in insert or edit mode there is nothing to save, and OK simply closes.
    if (IsEditing(m_dm.TTbl)) {
        m_binder->writeAll();
        // A new table that nobody typed into is not created: the new-record rule's defaults are no change.
        if (!m_dm.TTbl.isModified())
            m_dm.TTbl.cancel();
        else if (!RunShowingErrors(this, [this] { postTable(); })) {
            // Every rule of a table is about its name.
            SelectFault(edTable);
            return;
        }
    }
    // Reached after a post, after a cancel of an untouched record, or when nothing was being
    // edited.
    accept();
}

void TDlgTableDetail::btnCancelClick()
{
    m_dm.TTbl.cancel();
    // Calls the base reject directly, because this class's reject() calls btnCancelClick and
    // calling it again would recurse.
    QDialog::reject();
}

void TDlgTableDetail::btnBackClick()
{
    if (IsEditing(m_dm.TTbl)) {
        try {
            // The trimmed name is set before the other fields are written, so control characters
            // typed into the name box do not reach the record.
            m_dm.TTblTableID->setAsString(TrimControl(edTable->text()));
            m_binder->writeAll();
            postTable();
        } catch (const std::exception &) {
            // Back leaves without a word: an invalid new table is dropped, an invalid change undone.
            m_dm.TTbl.cancel();
        }
    }
    // Back always closes the dialog, whether the post succeeded or the record was cancelled.
    accept();
}

void TDlgTableDetail::reject()
{
    // Escape arrives here and cancels the edit before closing.
    btnCancelClick();
}

// The close box keeps what was typed: the record is posted, and an invalid one keeps the dialog open.
void TDlgTableDetail::closeEvent(QCloseEvent *event)
{
    if (IsEditing(m_dm.TTbl)) {
        m_binder->writeAll();
        if (!RunShowingErrors(this, [this] { postTable(); })) {
            SelectFault(edTable);
            event->ignore();
            return;
        }
    }
    event->accept();
    // Passes straight to done(), so reject() and its cancel are skipped; the record posted above
    // stays.
    done(QDialog::Rejected);
}

void TDlgTableDetail::done(int result)
{
    // Every way out, whether OK, Cancel, Back, Escape or the close box, comes through here, so the
    // store's pending changes are merged before the dialog returns.
    m_dm.MergeAllChanges();
    QDialog::done(result);
}
