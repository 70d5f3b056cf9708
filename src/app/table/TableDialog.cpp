/*
 * Runs a fixed-size dialog that edits the current record of the store's table set through a
 * FieldBinder. The binder's refreshAll fills the widgets on show, and writeAll copies them back to
 * the fields before a post. OK, Back, Escape and the close box each end the record's edit in their
 * own way: post or cancel an untouched record, post silently or cancel, cancel, or post and stay
 * open on error. Every exit passes through done, which calls mergeAllChanges on the store.
 * TableWindow::editTable opens the dialog through the global tableDialog pointer.
 */
#include "app/table/TableDialog.h"

#include "app/shell/AppMessages.h"
#include "app/shell/FieldBinder.h"
#include "app/shell/WindowParts.h"
#include "env/FileAccess.h"
#include "env/TextFormat.h"
#include "env/Translation.h"
#include "store/RecordStore.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

// Starts null. TableWindow::editTable dereferences it, so it has to be set before a table is
// edited.
TableDialog *tableDialog = nullptr;

namespace {
constexpr int kClientWidth = 350;
constexpr int kClientHeight = 550;
// Applied to the first title edit only; the other two titles get no length limit here.
constexpr int kFirstTitleMaxLength = 40;
// Pixels taken from the titles box width before it is split among the three title edits.
constexpr int kColumnsPadding = 16;
}

TableDialog::TableDialog(RecordStore &store, QWidget *parent)
    : QDialog(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("tableDialog"));
    buildControls();
    // Created after buildControls, because the widgets it binds have to exist.
    m_binder = new FieldBinder(this);
    m_binder->bind(m_folderLabel, m_store.folderNameField);
    m_binder->bind(m_tableNameEdit, m_store.tableNameField);
    m_binder->bind(m_title1Edit, m_store.tableTitle1Field);
    m_binder->bind(m_title2Edit, m_store.tableTitle2Field);
    m_binder->bind(m_title3Edit, m_store.tableTitle3Field);
    m_binder->bind(m_notesEdit, m_store.tableNotesField);
}

void TableDialog::buildControls()
{
    auto *layout = new QVBoxLayout(this);

    m_folderLabel = new NameLabel(this);
    m_folderLabel->setObjectName(QStringLiteral("folderLabel"));
    m_folderLabel->setAlignment(Qt::AlignCenter);
    setPointSize(m_folderLabel, 20);
    layout->addWidget(m_folderLabel);

    auto *top = new QHBoxLayout;
    m_backButton = new QToolButton(this);
    m_backButton->setObjectName(QStringLiteral("backButton"));
    m_backButton->setArrowType(Qt::LeftArrow);
    m_backButton->setAutoRaise(true);
    top->addWidget(m_backButton);
    m_tableNameEdit = new QLineEdit(this);
    m_tableNameEdit->setObjectName(QStringLiteral("tableNameEdit"));
    setPointSize(m_tableNameEdit, 18);
    top->addWidget(m_tableNameEdit, 1);
    layout->addLayout(top);

    m_titlesBox = new QGroupBox(this);
    m_titlesBox->setObjectName(QStringLiteral("titlesBox"));
    auto *columns = new QHBoxLayout(m_titlesBox);
    m_title1Edit = new QLineEdit(m_titlesBox);
    m_title1Edit->setObjectName(QStringLiteral("title1Edit"));
    m_title1Edit->setMaxLength(kFirstTitleMaxLength);
    m_title2Edit = new QLineEdit(m_titlesBox);
    m_title2Edit->setObjectName(QStringLiteral("title2Edit"));
    m_title3Edit = new QLineEdit(m_titlesBox);
    m_title3Edit->setObjectName(QStringLiteral("title3Edit"));
    for (QLineEdit *title : {m_title1Edit, m_title2Edit, m_title3Edit})
        columns->addWidget(title);
    layout->addWidget(m_titlesBox);

    m_notesBox = makeNotesBox(this, m_notesEdit, QStringLiteral("notesEdit"));
    layout->addWidget(m_notesBox, 1);

    layout->addLayout(makeCancelOkBar(this, m_cancelButton, m_okButton));

    // Tab runs from the name through the three titles and the notes to Cancel and then OK.
    setTabOrder(m_tableNameEdit, m_title1Edit);
    setTabOrder(m_title1Edit, m_title2Edit);
    setTabOrder(m_title2Edit, m_title3Edit);
    setTabOrder(m_title3Edit, m_notesEdit);
    setTabOrder(m_notesEdit, m_cancelButton);
    setTabOrder(m_cancelButton, m_okButton);
    setFixedSize(kClientWidth, kClientHeight);

    connect(m_okButton, &QPushButton::clicked, this, &TableDialog::okClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &TableDialog::cancelClicked);
    connect(m_backButton, &QToolButton::clicked, this, &TableDialog::backClicked);
}

void TableDialog::showEvent(QShowEvent *event)
{
    // Texts and values are refreshed before the base show, so the dialog appears translated and
    // filled.
    refreshOnShow();
    QDialog::showEvent(event);
}

void TableDialog::refreshOnShow()
{
    setWindowTitle(translated(QStringLiteral("Table")));
    m_okButton->setText(translated(QStringLiteral("OK")));
    m_cancelButton->setText(translated(QStringLiteral("Cancel")));
    m_titlesBox->setTitle(translated(QStringLiteral("Columns")));
    m_notesBox->setTitle(translated(QStringLiteral("Notes")));
    m_tableNameEdit->setPlaceholderText(translated(QStringLiteral("Table")));
    // Activating the layout first gives m_titlesBox its real width. Example: a 330-pixel box gives
    // (330 - 16) / 3 = 104 pixels per title edit.
    layout()->activate();
    const int titleWidth = (m_titlesBox->width() - kColumnsPadding) / 3;
    const QStringList prompts{QStringLiteral("Column1"), QStringLiteral("Column2"), QStringLiteral("Column3")};
    const QList<QLineEdit *> titles{m_title1Edit, m_title2Edit, m_title3Edit};
    for (int i = 0; i < titles.size(); ++i) {
        titles[i]->setFixedWidth(titleWidth);
        titles[i]->setPlaceholderText(translated(prompts[i]));
    }
    // Loads every bound widget from the fields, which hold the record the caller put into insert
    // or edit mode.
    m_binder->refreshAll();
    m_tableNameEdit->setFocus();
}

void TableDialog::postTable()
{
    // The notes are written from the plain-text edit right before the post.
    m_store.tableNotesField->setAsString(m_notesEdit->toPlainText());
    m_store.tableSet.post();
}

void TableDialog::okClicked()
{
    // When the set is not editing there is nothing to post, and the dialog simply closes.
    if (isEditing(m_store.tableSet)) {
        m_binder->writeAll();
        // A new table that nobody typed into is not created: the new-record rule's defaults are no change.
        if (!m_store.tableSet.isModified())
            m_store.tableSet.cancel();
        else if (!runShowingErrors(this, [this] { postTable(); })) {
            // Every rule of a table is about its name.
            selectFault(m_tableNameEdit);
            // A refused post keeps the dialog open after the name edit is passed to selectFault.
            return;
        }
    }
    // Leads to done, which merges the store's changes.
    accept();
}

void TableDialog::cancelClicked()
{
    // Any unposted change to the record is dropped before the dialog is rejected.
    m_store.tableSet.cancel();
    QDialog::reject();
}

void TableDialog::backClicked()
{
    if (isEditing(m_store.tableSet)) {
        try {
            // The name is taken from the edit's text after trimControl.
            m_store.tableNameField->setAsString(trimControl(m_tableNameEdit->text()));
            m_binder->writeAll();
            postTable();
        } catch (const std::exception &) {
            // Back leaves without a word: an invalid new table is dropped, an invalid change undone.
            m_store.tableSet.cancel();
        }
    }
    // Back always closes as Accepted, whether the post succeeded or the record was cancelled.
    accept();
}

void TableDialog::reject()
{
    // Escape and any other reject go through cancelClicked, which calls QDialog::reject itself.
    cancelClicked();
}

// The close box keeps what was typed: the record is posted, and an invalid one keeps the dialog open.
void TableDialog::closeEvent(QCloseEvent *event)
{
    if (isEditing(m_store.tableSet)) {
        m_binder->writeAll();
        if (!runShowingErrors(this, [this] { postTable(); })) {
            selectFault(m_tableNameEdit);
            // Ignoring the event keeps the dialog open on an invalid record.
            event->ignore();
            return;
        }
    }
    event->accept();
    // Ends the modal exec as Rejected, through the done override and its merge.
    done(QDialog::Rejected);
}

void TableDialog::done(int result)
{
    // Accept, reject and the close box all end here, so the store's changes are merged on every
    // exit.
    m_store.mergeAllChanges();
    QDialog::done(result);
}
