/*
 * Shows one table's lines in an editable grid of up to three value columns, under the table's
 * folder, name and notes, with buttons and a menu to add, delete, copy and paste lines and to edit
 * or delete the table. The grid runs on a LinesTableModel over the store's TVal record set, while
 * a FieldBinder ties the labels and the memo to TTbl fields. The grid's current cell and the
 * record set's current line follow each other through requestSync, which gathers requests into one
 * queued syncNow. Each action first commits an open cell editor. Closing writes the notes, posts
 * or drops the line under edit and merges all changes, and the window closes only when
 * RunShowingErrors reports that work finished.
 */
#include "app/UValues.h"

#include "app/AppMessages.h"
#include "app/ClipboardGuard.h"
#include "app/ImageList.h"
#include "app/UDlgTableDetail.h"
#include "app/WindowParts.h"
#include "app/models/FieldBinder.h"
#include "app/models/LinesTableModel.h"
#include "env/Translation.h"
#include "store/UDM.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTableView>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <functional>

// Starts null; nothing in this file assigns it.
TFValues *FValues = nullptr;

namespace {
// The window's starting size, applied at the end of the constructor.
constexpr int kClientWidth = 350;
constexpr int kClientHeight = 550;
constexpr int kTitleBarHeight = 48;
constexpr int kTableBarHeight = 104;
constexpr int kButtonBarHeight = 32;
// Width SetupColumns keeps free of columns; the vertical scroll bar's width is added to it while
// the bar shows.
constexpr int kGridMargin = 8;
// A long folder name in the title is drawn smaller, down to this size, before it is cut.
constexpr int kFolderLeastPointSize = 14;

// The grid's column headers: a light cell with the title in bold black, centred and wrapped.
class ValuesHeader final : public QHeaderView
{
public:
    explicit ValuesHeader(QWidget *parent)
        : QHeaderView(Qt::Horizontal, parent)
    {
    }

protected:
    // Paints the fill inset by one pixel on every side, so a one-pixel edge is left between
    // neighbouring sections.
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override
    {
        if (!rect.isValid())
            return;
        // Saved and restored so the bold font and black pen do not carry over to whatever the
        // header paints next.
        painter->save();
        painter->fillRect(rect.adjusted(1, 1, -1, -1), QColor(0xF5, 0xF5, 0xF5));
        QFont bold = font();
        bold.setBold(true);
        painter->setFont(bold);
        painter->setPen(Qt::black);
        painter->drawText(rect, Qt::AlignCenter | Qt::TextWordWrap,
                          model()->headerData(logicalIndex, orientation()).toString());
        painter->restore();
    }
};

// The grid, with a way to finish an edit in progress from outside (actions, closing the window). Tab stops at the
// grid's ends instead of wrapping round, and a cell opened by anything but a typed character keeps its text with the
// caret at its end, so that the next key typed never replaces a value unseen.
class ValuesGrid final : public QTableView
{
public:
    using QTableView::edit;
    using QTableView::QTableView;

    // Runs, queued, when Tab is pressed in the last cell of the last line.
    std::function<void()> tabPastEnd;

    // Public because state() is protected in the view; syncNow uses it to leave an open cell where
    // it is.
    bool isEditingCell() const { return state() == EditingState; }

    // Makes a cell current and scrolls to it. Rows the model has just added (a paste) are laid out first: until
    // then the scroll range does not reach them.
    void showCell(const QModelIndex &index)
    {
        executeDelayedItemsLayout();
        setCurrentIndex(index);
        scrollTo(index);
    }

    // Writes an open cell's text to the model and closes its editor without moving on; does
    // nothing when no cell is open. The editor is looked up at the current index, so it is found
    // only when the open cell is the current one.
    void commitEditor()
    {
        if (state() != EditingState)
            return;
        if (QWidget *editor = indexWidget(currentIndex())) {
            // Committed before closing: closing alone would throw away the typed text.
            commitData(editor);
            closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    }

protected:
    // A cell too narrow for its text shows the whole text as a tip; a cell that shows all of it shows none.
    bool viewportEvent(QEvent *event) override
    {
        if (event->type() != QEvent::ToolTip)
            return QTableView::viewportEvent(event);
        const auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid() && isCutShort(index))
            QToolTip::showText(help->globalPos(), index.data(Qt::DisplayRole).toString(), viewport(),
                               visualRect(index));
        else
            QToolTip::hideText();
        // Returning true marks the tip handled, so the base view shows no tip of its own on top of
        // this one.
        return true;
    }

    // Tab and Backtab at the grid's end cell return the current cell, so the view sees no move;
    // every other move is the base class's.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override
    {
        const QModelIndex current = currentIndex();
        if (current.isValid() && (action == MoveNext || action == MovePrevious)) {
            const bool forward = action == MoveNext;
            if (isEndCell(current, forward)) {
                // Queued, so the new line is added after the view has finished handling the key.
                if (forward && tabPastEnd)
                    QMetaObject::invokeMethod(this, tabPastEnd, Qt::QueuedConnection);
                return current;
            }
        }
        return QTableView::moveCursor(action, modifiers);
    }

    // Tab in an open cell: the next cell of the same line opens; a cell of another line only becomes current.
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override
    {
        // Submit, revert and plain closes go to the base class unchanged.
        if (hint != QAbstractItemDelegate::EditNextItem && hint != QAbstractItemDelegate::EditPreviousItem) {
            QTableView::closeEditor(editor, hint);
            return;
        }
        const QModelIndex from = currentIndex();
        // Closed with NoHint so the base class does not move and open the next cell itself; this
        // method does the move below.
        QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
        const QModelIndex to = moveCursor(hint == QAbstractItemDelegate::EditNextItem ? MoveNext : MovePrevious,
                                          Qt::NoModifier);
        // At an end cell moveCursor returns `from` unchanged, so nothing opens; going forward it
        // has already queued tabPastEnd, so Tab in the last cell of the last line adds a line.
        if (!to.isValid() || to == from)
            return;
        setCurrentIndex(to);
        // Example: Tab in column 1 of row 4 opens column 2 of row 4, but Tab in row 4's last
        // visible column only makes column 0 of row 5 current.
        if (to.row() == from.row())
            edit(to);
    }

    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override
    {
        if (!QTableView::edit(index, trigger, event))
            return false;
        if (trigger != AnyKeyPressed) {
            // Only line edits are adjusted; another kind of editor stays as its delegate opened
            // it.
            if (auto *line = qobject_cast<QLineEdit *>(indexWidget(index))) {
                line->deselect();
                line->end(false);
            }
        }
        return true;
    }

private:
    bool isCutShort(const QModelIndex &index) const
    {
        // Builds the same style option the view paints the cell with, so the text rectangle
        // matches the one on screen.
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = visualRect(index);
        option.text = index.data(Qt::DisplayRole).toString();
        option.features |= QStyleOptionViewItem::HasDisplay;
        const QRect textRect = style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this);
        // The margin the style keeps on each side of an item's text.
        const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
        // Text with a line break always gets a tip. Otherwise its one-line width is compared with
        // the text rectangle less a margin on each side: with a focus-frame margin of 2 the margin
        // is 3, so a 100-pixel rectangle holds text up to 94 pixels wide.
        return option.text.contains(u'\n')
               || option.fontMetrics.horizontalAdvance(option.text) > textRect.width() - 2 * margin;
    }

    // The last visible cell of the last line going forward, the first of the first line going back.
    bool isEndCell(const QModelIndex &index, bool forward) const
    {
        // Example: three columns with column 2 hidden, going forward: column starts at 2, steps
        // back to 1, and the end cell is (rows - 1, 1). With every column hidden the column runs
        // off the range and no cell matches.
        const int rows = model()->rowCount();
        const int columns = model()->columnCount();
        const int row = forward ? rows - 1 : 0;
        int column = forward ? columns - 1 : 0;
        while (column >= 0 && column < columns && isColumnHidden(column))
            column += forward ? -1 : 1;
        return index.row() == row && index.column() == column;
    }
};

// Insert or Edit means a line is open for editing and must be posted or cancelled before the
// record set can move.
bool isEditing(const RecordSet &set)
{
    return set.state() == RecordSet::State::Insert || set.state() == RecordSet::State::Edit;
}

// The button takes its icon, tip, shortcut and enabled state from the action, so enabling the
// action is enough to enable the button.
QToolButton *actionButton(QAction *action, const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setDefaultAction(action);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return button;
}
}

// Actions come first because the buttons and menu take them; controls come before bindData because
// it sets the model on GridV and binds the labels and memo.
TFValues::TFValues(TDM &store, QWidget *parent)
    : QDialog(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("FValues"));
    setWindowTitle(QStringLiteral("Kestrin"));
    buildActions();
    buildControls();
    bindData();
    resize(kClientWidth, kClientHeight);
}

void TFValues::buildActions()
{
    // An image of -1 is passed for the copy and paste actions, which appear by their text in the
    // popup menu.
    auto makeAction = [this](const QString &name, int image, void (TFValues::*execute)()) {
        auto *action = new QAction(ImageList::icon(image), QString(), this);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, execute);
        return action;
    };
    acAddItem = makeAction(QStringLiteral("acAddItem"), ImageList::Add, &TFValues::acAddItemExecute);
    acDelItem = makeAction(QStringLiteral("acDelItem"), ImageList::Delete, &TFValues::acDelItemExecute);
    acCopyItem = makeAction(QStringLiteral("acCopyItem"), -1, &TFValues::acCopyItemExecute);
    acCopyItens = makeAction(QStringLiteral("acCopyItens"), -1, &TFValues::acCopyItensExecute);
    acPasteItens = makeAction(QStringLiteral("acPasteItens"), -1, &TFValues::acPasteItensExecute);
    acEditTable = makeAction(QStringLiteral("acEditTable"), ImageList::Table, &TFValues::acEditTableExecute);
    acDelTable = makeAction(QStringLiteral("acDelTable"), -1, &TFValues::acDelTableExecute);
    // A table with a cross, told apart at a glance from the line's delete button below it.
    acDelTable->setIcon(QIcon(QStringLiteral(":/images/table-cross.svg")));

    // The grid's standard keys; an open cell editor keeps its own editing keys.
    acCopyItem->setShortcut(QKeySequence::Copy);
    acPasteItens->setShortcut(QKeySequence::Paste);
    acDelItem->setShortcut(QKeySequence(Qt::Key_Delete));
    acAddItem->setShortcut(QKeySequence(Qt::Key_Insert));
    // These fire only while focus is in a widget they are added to (GridV, below) or inside it, so
    // Delete or Insert typed in the notes memo edits text and never deletes or adds a line.
    for (QAction *action : {acCopyItem, acPasteItens, acDelItem, acAddItem})
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
}

void TFValues::buildControls()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("TitleBar"));
    titleBar->setAttribute(Qt::WA_StyledBackground);
    titleBar->setFixedHeight(kTitleBarHeight);
    auto *titleLayout = new QHBoxLayout(titleBar);
    btnCloseTable = new QToolButton(titleBar);
    btnCloseTable->setObjectName(QStringLiteral("btnCloseTable"));
    btnCloseTable->setArrowType(Qt::LeftArrow);
    btnCloseTable->setAutoRaise(true);
    // Goes through reject() and so through done(), which commits the line and notes before
    // closing.
    connect(btnCloseTable, &QToolButton::clicked, this, &QDialog::reject);
    titleLayout->addWidget(btnCloseTable);
    auto *folderLabel = new NameLabel(titleBar);
    // Starts at 24 points below and shrinks toward 14 for a long folder name.
    folderLabel->setLeastPointSize(kFolderLeastPointSize);
    lblFolder = folderLabel;
    lblFolder->setObjectName(QStringLiteral("lblFolder"));
    lblFolder->setAlignment(Qt::AlignCenter);
    lblFolder->setStyleSheet(QStringLiteral("color: khaki;"));
    SetPointSize(lblFolder, 24);
    titleLayout->addWidget(lblFolder, 1);
    layout->addWidget(titleBar);

    auto *tableBar = new QWidget(this);
    tableBar->setObjectName(QStringLiteral("TableBar"));
    tableBar->setFixedHeight(kTableBarHeight);
    auto *tableLayout = new QVBoxLayout(tableBar);
    tableLayout->setContentsMargins(8, 4, 8, 4);
    auto *nameRow = new QHBoxLayout;
    lblTable = new NameLabel(tableBar);
    lblTable->setObjectName(QStringLiteral("lblTable"));
    lblTable->setCursor(Qt::PointingHandCursor);
    // Filtered so a left click on the table name opens the table's details, as the edit button
    // does.
    lblTable->installEventFilter(this);
    nameRow->addWidget(lblTable, 1);
    btnEditTbl = actionButton(acEditTable, QStringLiteral("btnEditTbl"), tableBar);
    btnDelTbl = actionButton(acDelTable, QStringLiteral("btnDelTbl"), tableBar);
    nameRow->addWidget(btnEditTbl);
    nameRow->addWidget(btnDelTbl);
    tableLayout->addLayout(nameRow);
    auto *callout = new QFrame(tableBar);
    callout->setObjectName(QStringLiteral("CalloutPanel1"));
    callout->setFrameShape(QFrame::StyledPanel);
    auto *calloutLayout = new QVBoxLayout(callout);
    calloutLayout->setContentsMargins(2, 2, 2, 2);
    MemoTable = new QPlainTextEdit(callout);
    MemoTable->setObjectName(QStringLiteral("MemoTable"));
    MemoTable->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab leaves the memo rather than typing a tab into the notes.
    MemoTable->setTabChangesFocus(true);
    // Filtered so that losing focus writes the notes to the table.
    MemoTable->installEventFilter(this);
    calloutLayout->addWidget(MemoTable);
    tableLayout->addWidget(callout, 1);
    layout->addWidget(tableBar);

    auto *buttonBar = new QWidget(this);
    buttonBar->setObjectName(QStringLiteral("ButtonBar"));
    buttonBar->setFixedHeight(kButtonBarHeight);
    auto *buttonLayout = new QHBoxLayout(buttonBar);
    buttonLayout->setContentsMargins(8, 0, 8, 0);
    btnAddItem = actionButton(acAddItem, QStringLiteral("btnAddItem"), buttonBar);
    btnDelItem = actionButton(acDelItem, QStringLiteral("btnDelItem"), buttonBar);
    buttonLayout->addWidget(btnAddItem);
    buttonLayout->addWidget(btnDelItem);
    buttonLayout->addStretch(1);
    btnPopMenu = new QPushButton(buttonBar);
    btnPopMenu->setObjectName(QStringLiteral("btnPopMenu"));
    // Enter belongs to the grid's cells, never to this button.
    btnPopMenu->setAutoDefault(false);
    connect(btnPopMenu, &QPushButton::clicked, this, &TFValues::btnPopMenuClick);
    buttonLayout->addWidget(btnPopMenu);
    // The platform's share action has no counterpart here: the button exists, disabled and hidden.
    btnShareItem = new QToolButton(buttonBar);
    btnShareItem->setObjectName(QStringLiteral("btnShareItem"));
    btnShareItem->setEnabled(false);
    btnShareItem->hide();
    buttonLayout->addWidget(btnShareItem);
    layout->addWidget(buttonBar);

    auto *grid = new ValuesGrid(this);
    GridV = grid;
    GridV->setObjectName(QStringLiteral("GridV"));
    GridV->setHorizontalHeader(new ValuesHeader(GridV));
    GridV->horizontalHeader()->setSectionsClickable(true);
    GridV->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Two text lines high, room for the word-wrapped titles ValuesHeader paints.
    GridV->horizontalHeader()->setMinimumHeight(GridV->fontMetrics().height() * 2);
    GridV->verticalHeader()->hide();
    GridV->setSelectionMode(QAbstractItemView::SingleSelection);
    GridV->setSelectionBehavior(QAbstractItemView::SelectItems);
    GridV->setTabKeyNavigation(true);
    grid->tabPastEnd = [this] { tabPastLastCell(); };
    // AnyKeyPressed lets typing open a cell and replace its text; the other triggers keep the text
    // (see ValuesGrid::edit).
    GridV->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                           | QAbstractItemView::AnyKeyPressed);
    GridV->setContextMenuPolicy(Qt::CustomContextMenu);
    SetPointSize(GridV, 14);
    // Filtered for Resize, so columns are laid out again when the grid gets its final width.
    GridV->installEventFilter(this);
    GridV->addActions({acCopyItem, acPasteItens, acDelItem, acAddItem});
    ClipboardGuard::instance().watchEditorsIn(GridV->viewport());
    layout->addWidget(GridV, 1);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->addActions({acCopyItem, acCopyItens, acPasteItens});
    connect(GridV, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu1->popup(GridV->viewport()->mapToGlobal(pos)); });
    // Clicking a column title widens that column.
    connect(GridV->horizontalHeader(), &QHeaderView::sectionClicked, this, &TFValues::SetupColumns);
}

void TFValues::bindData()
{
    // The three value fields become the grid's three columns.
    m_model = new LinesTableModel(m_store.TVal, {m_store.TValValue1, m_store.TValValue2, m_store.TValValue3}, this);
    m_model->setObjectName(QStringLiteral("m_model"));
    GridV->setModel(m_model);
    connect(GridV->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) { GridVSelectCell(current); });
    // Shown queued, not from inside the model's post.
    connect(m_model, &LinesTableModel::postFailed, this, &TFValues::showErrorLater);

    m_binder = new FieldBinder(this);
    m_binder->bind(lblFolder, m_store.TTblFolderID);
    m_binder->bind(lblTable, m_store.TTblTableID);
    m_binder->bind(MemoTable, m_store.TTblNotes);

    RecordSet *lines = &m_store.TVal;
    // A move or reset of the record set asks the grid to follow it.
    connect(lines, &RecordSet::currentChanged, this, [this] { requestSync(true); });
    connect(lines, &RecordSet::reset, this, [this] { requestSync(true); });
    for (auto signal : {&RecordSet::opened, &RecordSet::closed, &RecordSet::reset})
        connect(lines, signal, this, &TFValues::UpdateActions);
    connect(lines, &RecordSet::stateChanged, this, &TFValues::UpdateActions);
    connect(lines, &RecordSet::rowsInserted, this, &TFValues::UpdateActions);
    connect(lines, &RecordSet::rowsRemoved, this, &TFValues::UpdateActions);
    // Sets the starting state before any signal has come.
    UpdateActions();
}

void TFValues::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system, such as restoring a minimised window; only
    // shows the application asks for run FormShow.
    if (!event->spontaneous())
        FormShow();
}

void TFValues::FormShow()
{
    // Texts are set at each show, so a change of language takes effect the next time the window
    // opens.
    acCopyItem->setText(Translate(QStringLiteral("CopyLine")));
    acCopyItens->setText(Translate(QStringLiteral("CopyLines")));
    acPasteItens->setText(Translate(QStringLiteral("PasteLines")));
    btnPopMenu->setText(Translate(QStringLiteral("OpenTo")));
    // The buttons show icons only: the texts name them in their tips and to screen readers.
    acAddItem->setText(Translate(QStringLiteral("AddLine")));
    acDelItem->setText(Translate(QStringLiteral("DeleteLine")));
    acEditTable->setText(Translate(QStringLiteral("EditTable")));
    acDelTable->setText(Translate(QStringLiteral("DeleteTable")));
    SetupColumns(-1);
    GridV->setFocus();
    // The model's current row is the record set's current line; -1 leaves no cell current.
    const int row = m_model->currentRow();
    if (row >= 0) {
        // The second column when it shows; a table of one column has only the first.
        const int column = GridV->isColumnHidden(1) ? 0 : 1;
        GridV->setCurrentIndex(m_model->index(row, column));
    }
    // Run again because the shortcuts and buttons depend on the record set's state at the moment
    // of showing.
    UpdateActions();
}

void TFValues::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    SetupColumns(-1);
}

bool TFValues::eventFilter(QObject *watched, QEvent *event)
{
    // Consumed, so the label does nothing else with the click.
    if (watched == lblTable && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        acEditTableExecute();
        return true;
    }
    if (watched == MemoTable && event->type() == QEvent::FocusOut)
        writeNotes();
    // The grid takes its final width after the window's own resize.
    if (watched == GridV && event->type() == QEvent::Resize)
        SetupColumns(-1);
    // Every other event goes on to its widget.
    return QDialog::eventFilter(watched, event);
}

// Every way of closing (back button, Escape, accept) ends here.
void TFValues::done(int result)
{
    // The cell and the record set are brought in step first, so the text still in an open cell
    // reaches the line before it is posted.
    commitCellEditor();
    writeNotes();
    const bool finished = RunShowingErrors(this, [this] {
        // A line typed into is kept; a new line nobody typed into is dropped.
        RecordSet &lines = m_store.TVal;
        if (isEditing(lines)) {
            if (lines.isModified())
                lines.post();
            else
                lines.cancel();
        }
        // Runs inside RunShowingErrors, so a failed post or merge keeps the window open with its
        // edits.
        m_store.MergeAllChanges();
    });
    if (finished)
        QDialog::done(result);
}

void TFValues::SetupColumns(int focusedColumn)
{
    // -1 means the current cell's column; with no current cell it stays -1 and no column gets the
    // wide share.
    if (focusedColumn < 0)
        focusedColumn = GridV->currentIndex().column();
    // Three columns unless the third title is empty: then two if the second title is set, else
    // one.
    NCols = 3;
    QString titles[LinesTableModel::ColumnCount] = {
        m_store.TTblCol1Title->asString(), m_store.TTblCol2Title->asString(), m_store.TTblCol3Title->asString()};
    if (titles[0].isEmpty())
        titles[0] = Translate(QStringLiteral("Item"));
    if (!titles[2].isEmpty()) {
        // Shown as "Note", while posting the table would store "Value" in its place.
        if (titles[1].isEmpty())
            titles[1] = Translate(QStringLiteral("Note"));
        GridV->setColumnHidden(2, false);
    } else {
        GridV->setColumnHidden(2, true);
        NCols = titles[1].isEmpty() ? 1 : 2;
    }
    // When the third title is set the second is never empty by now, so column 1 always shows
    // alongside column 2.
    GridV->setColumnHidden(1, titles[1].isEmpty());
    for (int column = 0; column < LinesTableModel::ColumnCount; ++column)
        m_model->setHeaderData(column, Qt::Horizontal, titles[column]);

    int margin = kGridMargin;
    if (const QScrollBar *bar = GridV->verticalScrollBar(); bar && bar->isVisible())
        margin += bar->width();
    // Example: a 350-pixel grid with no scroll bar gives 342. Three columns: focused 171, others
    // 85 each; none focused leaves all three at 85. Two columns: 228 and 114. One column gets all
    // 342 whatever is focused.
    const int width = GridV->width() - margin;
    int focusedWidth = width;
    int otherWidth = width;
    if (NCols == 2) {
        focusedWidth = width * 2 / 3;
        otherWidth = width / 3;
    } else if (NCols == 3) {
        focusedWidth = width / 2;
        otherWidth = width / 4;
    }
    // Only the shown columns are sized; a hidden column keeps its last width.
    for (int column = 0; column < NCols; ++column)
        GridV->setColumnWidth(column, column == focusedColumn ? focusedWidth : otherWidth);
}

void TFValues::UpdateActions()
{
    const RecordSet &lines = m_store.TVal;
    const bool open = lines.isActive();
    const bool browsing = open && lines.state() == RecordSet::State::Browse;
    const bool hasLines = open && !lines.isEmpty();
    // Adding and deleting stay enabled while a line is under edit, since both post it first;
    // copying and pasting need Browse.
    acAddItem->setEnabled(open);
    acDelItem->setEnabled(hasLines);
    acCopyItem->setEnabled(browsing && hasLines);
    acCopyItens->setEnabled(browsing && hasLines);
    acPasteItens->setEnabled(browsing);
}

void TFValues::GridVSelectCell(const QModelIndex &current)
{
    // An invalid index comes when the grid loses its current cell, as on a model reset; nothing
    // follows it.
    if (!current.isValid())
        return;
    SetupColumns(current.column());
    // The record set is asked to follow the grid, not moved here, so several cell changes in one
    // pass cost one move.
    requestSync(false);
}

void TFValues::btnPopMenuClick()
{
    // The menu opens at a fixed offset from the button's top-left corner, in screen coordinates.
    const QPoint inWindow = btnPopMenu->mapTo(this, QPoint(0, 0));
    PopupMenu1->popup(mapToGlobal(inWindow) + QPoint(-100, 120));
}

void TFValues::requestSync(bool gridFollowsLines)
{
    (gridFollowsLines ? m_gridFollowsLines : m_linesFollowGrid) = true;
    if (m_syncQueued)
        return;
    m_syncQueued = true;
    QMetaObject::invokeMethod(this, &TFValues::syncNow, Qt::QueuedConnection);
}

void TFValues::syncNow()
{
    // A direct call (commitCellEditor) may already have done the work; the queued call then finds
    // the flag clear and stops.
    if (!m_syncQueued)
        return;
    m_syncQueued = false;
    const bool gridFollowsLines = m_gridFollowsLines;
    const bool linesFollowGrid = m_linesFollowGrid;
    // Cleared before any work, since setRecNo can emit currentChanged and ask for another sync.
    m_gridFollowsLines = m_linesFollowGrid = false;
    if (!m_store.TVal.isActive())
        return;
    const QModelIndex current = GridV->currentIndex();
    const int linesRow = m_model->currentRow();
    // When both directions were asked, the grid follows the record set and the grid's own move is
    // dropped.
    if (gridFollowsLines) {
        auto *grid = static_cast<ValuesGrid *>(GridV);
        // Not moved while a cell is open, so typing is never interrupted; with no current cell the
        // line's first column is used.
        if (linesRow >= 0 && current.row() != linesRow && !grid->isEditingCell())
            grid->showCell(m_model->index(linesRow, qMax(current.column(), 0)));
        return;
    }
    // The row the model reports as its insert row is not a record the record set can move to.
    if (!linesFollowGrid || !current.isValid() || current.row() == linesRow || m_model->isInsertRow(current.row()))
        return;
    try {
        m_store.TVal.setRecNo(current.row());
    } catch (const std::exception &error) {
        // The line under edit could not be posted: it stays current, and so does its row in the grid.
        showErrorLater(ErrorText(error));
        requestSync(true);
    }
}

void TFValues::showErrorLater(const QString &message)
{
    QMetaObject::invokeMethod(
        this, [this, message] { ShowErrorMessage(this, message); }, Qt::QueuedConnection);
}

void TFValues::commitCellEditor()
{
    // syncNow runs any waiting sync at once, so the current line matches the grid before the
    // caller reads or changes it.
    static_cast<ValuesGrid *>(GridV)->commitEditor();
    syncNow();
}

void TFValues::writeNotes()
{
    RecordSet &tables = m_store.TTbl;
    // Taken before the edit begins: the memo shows the field again when the table's state changes.
    const QString notes = MemoTable->toPlainText();
    // Unchanged notes or no table mean no edit and no post, so focusing out of the memo alone
    // writes nothing.
    if (!tables.isActive() || tables.isEmpty() || notes == m_store.TTblNotes->asString())
        return;
    RunShowingErrors(this, [this, &tables, &notes] {
        tables.edit();
        m_store.TTblNotes->setAsString(notes);
        tables.post();
    });
}

QString TFValues::LineText(int row) const
{
    // Column 0 always, then each shown column after a tab; with column 2 hidden a line reads like
    // "Milk\t2".
    QString text = m_model->index(row, 0).data().toString();
    for (int column = 1; column < LinesTableModel::ColumnCount; ++column) {
        if (!GridV->isColumnHidden(column))
            text += u'\t' + m_model->index(row, column).data().toString();
    }
    return text;
}

void TFValues::acAddItemExecute()
{
    commitCellEditor();
    RunShowingErrors(this, [this] {
        RecordSet &lines = m_store.TVal;
        // The line under edit is posted first; if that fails, no new line is appended.
        if (isEditing(lines))
            lines.post();
        lines.append();
        GridV->setFocus();
        // The new line's first column is made current and opened, so typing goes straight into it.
        const QModelIndex first = m_model->index(m_model->currentRow(), 0);
        GridV->setCurrentIndex(first);
        GridV->edit(first);
    });
}

void TFValues::tabPastLastCell()
{
    commitCellEditor();
    // A new line nobody typed into stays the one new line.
    const RecordSet &lines = m_store.TVal;
    if (lines.state() == RecordSet::State::Insert && !lines.isModified())
        return;
    acAddItemExecute();
}

void TFValues::acDelItemExecute()
{
    commitCellEditor();
    RecordSet &lines = m_store.TVal;
    // Posted first so the line asked about is the stored one; a failed post ends the delete here.
    if (!RunShowingErrors(this, [&lines] {
            if (isEditing(lines))
                lines.post();
        }))
        return;
    // A null UID means there is no current line to delete.
    if (m_store.TValUID->isNull())
        return;
    // Taken before the question and located again by it afterwards, so the line deleted is the one
    // named even if the current line moved meanwhile.
    const QUuid uid = m_store.TValUID->asGuid();
    // The stored first title, even when empty: the grid shows "Item" in its place.
    const QString question = Translate(QStringLiteral("Delete")) + u' ' + m_store.TTblCol1Title->asString()
                             + QStringLiteral(" \"") + m_store.TValValue1->asString() + QStringLiteral("\" ?");
    if (!AskYesNo(this, question))
        return;
    try {
        if (lines.locate({QStringLiteral("UID")}, {uid}))
            lines.deleteRecord();
    } catch (const std::exception &) {
        ShowErrorMessage(this, Translate(QStringLiteral("EDelItem")));
    }
}

void TFValues::acCopyItemExecute()
{
    commitCellEditor();
    const RecordSet &lines = m_store.TVal;
    // Copies nothing while a line is under edit or when no line is current (recNo below 0).
    if (lines.state() != RecordSet::State::Browse || lines.recNo() < 0)
        return;
    ClipboardGuard::instance().setText(LineText(lines.recNo()));
}

void TFValues::acCopyItensExecute()
{
    commitCellEditor();
    RecordSet &lines = m_store.TVal;
    if (lines.state() != RecordSet::State::Browse || lines.isEmpty())
        return;
    QString text;
    // Each line ends with CR LF, the last one included.
    for (int row = 0; row < lines.recordCount(); ++row)
        text += LineText(row) + QStringLiteral("\r\n");
    ClipboardGuard::instance().setText(text);
    lines.last();
}

void TFValues::acPasteItensExecute()
{
    commitCellEditor();
    // Pasting needs Browse; the clipboard text is handed whole to the store's PasteLines, whose
    // errors are shown.
    if (m_store.TVal.state() != RecordSet::State::Browse)
        return;
    const QString text = QGuiApplication::clipboard()->text();
    RunShowingErrors(this, [this, &text] { m_store.PasteLines(text); });
}

void TFValues::acEditTableExecute()
{
    commitCellEditor();
    RecordSet &tables = m_store.TTbl;
    // After the last table of the folder was deleted there is nothing to edit.
    if (!tables.isEmpty() && RunShowingErrors(this, [this, &tables] {
            m_store.MergeAllChanges();
            tables.edit();
        }))
        DlgTableDetail->exec();
    // Run whether or not the dialog opened, so column titles are read again from the table fields.
    SetupColumns(-1);
}

void TFValues::acDelTableExecute()
{
    commitCellEditor();
    const QString question = Translate(QStringLiteral("DeleteTable")) + QStringLiteral(" \"")
                             + m_store.TTblTableID->asString() + QStringLiteral("\" ?");
    if (AskYesNo(this, question)) {
        try {
            RecordSet &tables = m_store.TTbl;
            // The table is found by the folder and table names shown in the labels, and changes
            // are merged before it is deleted.
            if (tables.findKey({lblFolder->text(), lblTable->text()})) {
                m_store.MergeAllChanges();
                tables.deleteRecord();
            }
        } catch (const std::exception &) {
            ShowErrorMessage(this, Translate(QStringLiteral("EDelTable")));
        }
    }
    // Lays out the columns again for whatever table is current after the question.
    SetupColumns(-1);
}
