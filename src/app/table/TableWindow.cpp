/*
 * Shows one table: a title bar with the folder name, the table's name and notes, a button bar, and
 * a grid of the table's lines backed by LinesTableModel over the store's line set. The line and
 * table actions each start by committing any open cell editor, so the set receives the typed value
 * before anything else happens. The grid's current cell and the line set's record number are kept
 * in step by requestSync and syncNow, a queued, merged sync that either moves the grid to the
 * set's record or moves the set to the grid's row. setupColumns derives column visibility, titles
 * and widths from the table's title fields on show, on resize and on each change of current cell.
 */
#include "app/table/TableWindow.h"

#include "app/lock/ClipboardGuard.h"
#include "app/shell/AppMessages.h"
#include "app/shell/FieldBinder.h"
#include "app/shell/ImageList.h"
#include "app/shell/WindowParts.h"
#include "app/table/LinesTableModel.h"
#include "app/table/TableDialog.h"
#include "env/Translation.h"
#include "store/RecordStore.h"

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

// Starts null; the window is reached through this global pointer.
TableWindow *tableWindow = nullptr;

namespace {
constexpr int kClientWidth = 350;
constexpr int kClientHeight = 550;
constexpr int kTitleBarHeight = 48;
constexpr int kTableBarHeight = 104;
constexpr int kButtonBarHeight = 32;
// Pixels kept back from the grid width, besides any visible vertical scroll bar, when column
// widths are shared out.
constexpr int kGridMargin = 8;
// A long folder name in the title is drawn smaller, down to this size, before it is cut.
constexpr int kFolderLeastPointSize = 14;

// The m_grid's column headers: a light cell with the title in bold black, centred and wrapped.
class ValuesHeader final : public QHeaderView
{
public:
    explicit ValuesHeader(QWidget *parent)
        : QHeaderView(Qt::Horizontal, parent)
    {
    }

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override
    {
        if (!rect.isValid())
            return;
        painter->save();
        painter->fillRect(rect.adjusted(1, 1, -1, -1), QColor(0xF5, 0xF5, 0xF5));
        QFont bold = font();
        bold.setBold(true);
        painter->setFont(bold);
        painter->setPen(Qt::black);
        // The title comes from the model's headerData, which setupColumns fills through
        // setHeaderData.
        painter->drawText(rect, Qt::AlignCenter | Qt::TextWordWrap,
                          model()->headerData(logicalIndex, orientation()).toString());
        painter->restore();
    }
};

// The m_grid, with a way to finish an edit in progress from outside (actions, closing the window). Tab stops at the
// m_grid's ends instead of wrapping round, and a cell opened by anything but a typed character keeps its text with the
// caret at its end, so that the next key typed never replaces a value unseen.
class ValuesGrid final : public QTableView
{
public:
    using QTableView::edit;
    using QTableView::QTableView;

    // Runs, queued, when Tab is pressed in the last cell of the last line.
    std::function<void()> tabPastEnd;

    // True while a cell editor is open.
    bool isEditingCell() const { return state() == EditingState; }

    // Makes a cell current and scrolls to it. Rows the model has just added (a paste) are laid out first: until
    // then the scroll range does not reach them.
    void showCell(const QModelIndex &index)
    {
        executeDelayedItemsLayout();
        setCurrentIndex(index);
        scrollTo(index);
    }

    void commitEditor()
    {
        // Nothing is done when no cell is open. Otherwise commitData writes the editor's text to
        // the model through setData, and then the editor is closed with no move hint.
        if (state() != EditingState)
            return;
        if (QWidget *editor = indexWidget(currentIndex())) {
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
        // Only tooltip events reach this point.
        const auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid() && isCutShort(index))
            QToolTip::showText(help->globalPos(), index.data(Qt::DisplayRole).toString(), viewport(),
                               visualRect(index));
        else
            QToolTip::hideText();
        // The event is consumed either way, so the base class shows no tip of its own.
        return true;
    }

    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override
    {
        const QModelIndex current = currentIndex();
        // Only Tab and Backtab moves are checked against the ends; arrows and other moves go
        // straight to the base class.
        if (current.isValid() && (action == MoveNext || action == MovePrevious)) {
            const bool forward = action == MoveNext;
            if (isEndCell(current, forward)) {
                if (forward && tabPastEnd)
                    QMetaObject::invokeMethod(this, tabPastEnd, Qt::QueuedConnection);
                // Returning the current index leaves the cursor where it is.
                return current;
            }
        }
        return QTableView::moveCursor(action, modifiers);
    }

    // Tab in an open cell: the next cell of the same line opens; a cell of another line only becomes current.
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override
    {
        if (hint != QAbstractItemDelegate::EditNextItem && hint != QAbstractItemDelegate::EditPreviousItem) {
            QTableView::closeEditor(editor, hint);
            return;
        }
        const QModelIndex from = currentIndex();
        // Closing with NoHint keeps the base class from moving or opening another cell itself.
        QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
        // The end-cell rule still applies here: at the last cell the same index comes back, and
        // tabPastEnd may be queued.
        const QModelIndex to = moveCursor(hint == QAbstractItemDelegate::EditNextItem ? MoveNext : MovePrevious,
                                          Qt::NoModifier);
        if (!to.isValid() || to == from)
            return;
        setCurrentIndex(to);
        // Example: Tab from row 2, column 2 to row 3, column 0 only moves the current cell, while
        // Tab from row 2, column 0 to column 1 opens the next editor.
        if (to.row() == from.row())
            edit(to);
    }

    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override
    {
        if (!QTableView::edit(index, trigger, event))
            return false;
        // A cell opened by a typed key keeps the base behaviour, so the typed character replaces
        // the text.
        if (trigger != AnyKeyPressed) {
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
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = visualRect(index);
        option.text = index.data(Qt::DisplayRole).toString();
        option.features |= QStyleOptionViewItem::HasDisplay;
        const QRect textRect = style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this);
        // The margin the style keeps on each side of an item's text.
        const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
        // Text containing a line break counts as cut short whatever its width.
        return option.text.contains(u'\n')
               || option.fontMetrics.horizontalAdvance(option.text) > textRect.width() - 2 * margin;
    }

    // The last visible cell of the last line going forward, the first of the first line going back.
    bool isEndCell(const QModelIndex &index, bool forward) const
    {
        const int rows = model()->rowCount();
        const int columns = model()->columnCount();
        const int row = forward ? rows - 1 : 0;
        int column = forward ? columns - 1 : 0;
        // Hidden columns are skipped inward. With column 2 hidden, the forward end cell is column
        // 1 of the last row. If every column is hidden the loop leaves the range and no index
        // matches.
        while (column >= 0 && column < columns && isColumnHidden(column))
            column += forward ? -1 : 1;
        return index.row() == row && index.column() == column;
    }
};

// A tool button that shows only the action's icon; the action supplies its text, tip, enabled
// state and trigger.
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

TableWindow::TableWindow(RecordStore &store, QWidget *parent)
    : QDialog(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("tableWindow"));
    setWindowTitle(QStringLiteral("Kestrin"));
    buildActions();
    buildControls();
    bindData();
    resize(kClientWidth, kClientHeight);
}

void TableWindow::buildActions()
{
    // Builds a window-owned action with an icon from ImageList whose trigger calls the given
    // member function.
    auto makeAction = [this](const QString &name, int image, void (TableWindow::*execute)()) {
        auto *action = new QAction(ImageList::icon(image), QString(), this);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, execute);
        return action;
    };
    m_addLineAction = makeAction(QStringLiteral("addLineAction"), ImageList::Add, &TableWindow::addLine);
    m_deleteLineAction = makeAction(QStringLiteral("deleteLineAction"), ImageList::Delete, &TableWindow::deleteLine);
    // The copy and paste actions and the table delete are given image -1; the table delete's icon
    // is replaced just below.
    m_copyLineAction = makeAction(QStringLiteral("copyLineAction"), -1, &TableWindow::copyLine);
    m_copyLinesAction = makeAction(QStringLiteral("copyLinesAction"), -1, &TableWindow::copyLines);
    m_pasteLinesAction = makeAction(QStringLiteral("pasteLinesAction"), -1, &TableWindow::pasteLines);
    m_editTableAction = makeAction(QStringLiteral("editTableAction"), ImageList::Table, &TableWindow::editTable);
    m_deleteTableAction = makeAction(QStringLiteral("deleteTableAction"), -1, &TableWindow::deleteTable);
    // A table with a cross, told apart at a glance from the line's delete button below it.
    m_deleteTableAction->setIcon(QIcon(QStringLiteral(":/images/table-cross.svg")));

    // The m_grid's standard keys; an open cell editor keeps its own editing keys.
    m_copyLineAction->setShortcut(QKeySequence::Copy);
    m_pasteLinesAction->setShortcut(QKeySequence::Paste);
    m_deleteLineAction->setShortcut(QKeySequence(Qt::Key_Delete));
    m_addLineAction->setShortcut(QKeySequence(Qt::Key_Insert));
    // Limited to the widget and its children, so these keys act only while the grid, to which the
    // actions are added, or one of its editors has the focus.
    for (QAction *action : {m_copyLineAction, m_pasteLinesAction, m_deleteLineAction, m_addLineAction})
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
}

void TableWindow::buildControls()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("TitleBar"));
    titleBar->setAttribute(Qt::WA_StyledBackground);
    titleBar->setFixedHeight(kTitleBarHeight);
    auto *titleLayout = new QHBoxLayout(titleBar);
    m_closeButton = new QToolButton(titleBar);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setArrowType(Qt::LeftArrow);
    m_closeButton->setAutoRaise(true);
    // The back arrow rejects, which ends in done with its commits and posts.
    connect(m_closeButton, &QToolButton::clicked, this, &QDialog::reject);
    titleLayout->addWidget(m_closeButton);
    auto *nameLabel = new NameLabel(titleBar);
    // Lets NameLabel shrink a long folder name down to 14 points before cutting it.
    nameLabel->setLeastPointSize(kFolderLeastPointSize);
    m_folderLabel = nameLabel;
    m_folderLabel->setObjectName(QStringLiteral("folderLabel"));
    m_folderLabel->setAlignment(Qt::AlignCenter);
    m_folderLabel->setStyleSheet(QStringLiteral("color: khaki;"));
    setPointSize(m_folderLabel, 24);
    titleLayout->addWidget(m_folderLabel, 1);
    layout->addWidget(titleBar);

    auto *tableBar = new QWidget(this);
    tableBar->setObjectName(QStringLiteral("TableBar"));
    tableBar->setFixedHeight(kTableBarHeight);
    auto *tableLayout = new QVBoxLayout(tableBar);
    tableLayout->setContentsMargins(8, 4, 8, 4);
    auto *nameRow = new QHBoxLayout;
    m_tableLabel = new NameLabel(tableBar);
    m_tableLabel->setObjectName(QStringLiteral("tableLabel"));
    m_tableLabel->setCursor(Qt::PointingHandCursor);
    // The filter turns a left-button release on the table name into editTable.
    m_tableLabel->installEventFilter(this);
    nameRow->addWidget(m_tableLabel, 1);
    m_editTableButton = actionButton(m_editTableAction, QStringLiteral("editTableButton"), tableBar);
    m_deleteTableButton = actionButton(m_deleteTableAction, QStringLiteral("deleteTableButton"), tableBar);
    nameRow->addWidget(m_editTableButton);
    nameRow->addWidget(m_deleteTableButton);
    tableLayout->addLayout(nameRow);
    auto *callout = new QFrame(tableBar);
    callout->setObjectName(QStringLiteral("notesPanel"));
    callout->setFrameShape(QFrame::StyledPanel);
    auto *calloutLayout = new QVBoxLayout(callout);
    calloutLayout->setContentsMargins(2, 2, 2, 2);
    m_notesEdit = new QPlainTextEdit(callout);
    m_notesEdit->setObjectName(QStringLiteral("notesEdit"));
    m_notesEdit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves the focus on instead of inserting a tab character.
    m_notesEdit->setTabChangesFocus(true);
    // Filtered so that losing the focus writes the notes to the table record.
    m_notesEdit->installEventFilter(this);
    calloutLayout->addWidget(m_notesEdit);
    tableLayout->addWidget(callout, 1);
    layout->addWidget(tableBar);

    auto *buttonBar = new QWidget(this);
    buttonBar->setObjectName(QStringLiteral("ButtonBar"));
    buttonBar->setFixedHeight(kButtonBarHeight);
    auto *buttonLayout = new QHBoxLayout(buttonBar);
    buttonLayout->setContentsMargins(8, 0, 8, 0);
    m_addLineButton = actionButton(m_addLineAction, QStringLiteral("addLineButton"), buttonBar);
    m_deleteLineButton = actionButton(m_deleteLineAction, QStringLiteral("deleteLineButton"), buttonBar);
    buttonLayout->addWidget(m_addLineButton);
    buttonLayout->addWidget(m_deleteLineButton);
    buttonLayout->addStretch(1);
    m_moreButton = new QPushButton(buttonBar);
    m_moreButton->setObjectName(QStringLiteral("moreButton"));
    // Enter belongs to the m_grid's cells, never to this button.
    m_moreButton->setAutoDefault(false);
    connect(m_moreButton, &QPushButton::clicked, this, &TableWindow::showMoreMenu);
    buttonLayout->addWidget(m_moreButton);
    // The platform's share action has no counterpart here: the button exists, disabled and hidden.
    m_shareButton = new QToolButton(buttonBar);
    m_shareButton->setObjectName(QStringLiteral("shareButton"));
    m_shareButton->setEnabled(false);
    m_shareButton->hide();
    buttonLayout->addWidget(m_shareButton);
    layout->addWidget(buttonBar);

    auto *view = new ValuesGrid(this);
    m_grid = view;
    m_grid->setObjectName(QStringLiteral("grid"));
    m_grid->setHorizontalHeader(new ValuesHeader(m_grid));
    m_grid->horizontalHeader()->setSectionsClickable(true);
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Room for two lines of title text, matching the header's word wrap.
    m_grid->horizontalHeader()->setMinimumHeight(m_grid->fontMetrics().height() * 2);
    m_grid->verticalHeader()->hide();
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    // Tab moves between cells; ValuesGrid's moveCursor stops it at the grid's ends.
    m_grid->setTabKeyNavigation(true);
    // Tab past the last cell asks tabPastLastCell for a new line.
    view->tabPastEnd = [this] { tabPastLastCell(); };
    m_grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                            | QAbstractItemView::AnyKeyPressed);
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    setPointSize(m_grid, 14);
    // Filtered for its resize; see eventFilter.
    m_grid->installEventFilter(this);
    m_grid->addActions({m_copyLineAction, m_pasteLinesAction, m_deleteLineAction, m_addLineAction});
    ClipboardGuard::instance().watchEditorsIn(m_grid->viewport());
    layout->addWidget(m_grid, 1);

    m_moreMenu = new QMenu(this);
    m_moreMenu->setObjectName(QStringLiteral("moreMenu"));
    m_moreMenu->addActions({m_copyLineAction, m_copyLinesAction, m_pasteLinesAction});
    // A right click opens the same menu as the More button, at the pointer.
    connect(m_grid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { m_moreMenu->popup(m_grid->viewport()->mapToGlobal(pos)); });
    // Clicking a column header widens that column.
    connect(m_grid->horizontalHeader(), &QHeaderView::sectionClicked, this, &TableWindow::setupColumns);
}

void TableWindow::bindData()
{
    // The order of the three fields sets the order of the model's columns.
    m_model = new LinesTableModel(m_store.lineSet,
                                  {m_store.lineValue1Field, m_store.lineValue2Field, m_store.lineValue3Field}, this);
    m_model->setObjectName(QStringLiteral("linesModel"));
    m_grid->setModel(m_model);
    // A change of current cell resizes the columns and queues a sync in which the set follows the
    // grid.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) { currentCellChanged(current); });
    // A refused cell post is reported through a queued call, outside the view's editing code.
    connect(m_model, &LinesTableModel::postFailed, this, &TableWindow::showErrorLater);

    m_binder = new FieldBinder(this);
    m_binder->bind(m_folderLabel, m_store.tableFolderField);
    m_binder->bind(m_tableLabel, m_store.tableNameField);
    m_binder->bind(m_notesEdit, m_store.tableNotesField);

    RecordSet *lines = &m_store.lineSet;
    // When the set moves to another record or resets, the grid follows it.
    connect(lines, &RecordSet::currentChanged, this, [this] { requestSync(true); });
    connect(lines, &RecordSet::reset, this, [this] { requestSync(true); });
    for (auto signal : {&RecordSet::opened, &RecordSet::closed, &RecordSet::reset})
        connect(lines, signal, this, &TableWindow::updateActions);
    connect(lines, &RecordSet::stateChanged, this, &TableWindow::updateActions);
    connect(lines, &RecordSet::rowsInserted, this, &TableWindow::updateActions);
    connect(lines, &RecordSet::rowsRemoved, this, &TableWindow::updateActions);
    // Sets the actions' first enabled state before any signal arrives.
    updateActions();
}

void TableWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only shows the application asks for, not those from the window system, reset the columns and
    // the current cell.
    if (!event->spontaneous())
        refreshOnShow();
}

void TableWindow::refreshOnShow()
{
    m_copyLineAction->setText(translated(QStringLiteral("CopyLine")));
    m_copyLinesAction->setText(translated(QStringLiteral("CopyLines")));
    m_pasteLinesAction->setText(translated(QStringLiteral("PasteLines")));
    m_moreButton->setText(translated(QStringLiteral("OpenTo")));
    // The buttons show icons only: the texts name them in their tips and to screen readers.
    m_addLineAction->setText(translated(QStringLiteral("AddLine")));
    m_deleteLineAction->setText(translated(QStringLiteral("DeleteLine")));
    m_editTableAction->setText(translated(QStringLiteral("EditTable")));
    m_deleteTableAction->setText(translated(QStringLiteral("DeleteTable")));
    // -1 keeps the current cell's column as the wide one.
    setupColumns(-1);
    m_grid->setFocus();
    const int row = m_model->currentRow();
    if (row >= 0) {
        // The second column when it shows; a table of one column has only the first.
        const int column = m_grid->isColumnHidden(1) ? 0 : 1;
        m_grid->setCurrentIndex(m_model->index(row, column));
    }
    updateActions();
}

void TableWindow::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    setupColumns(-1);
}

bool TableWindow::eventFilter(QObject *watched, QEvent *event)
{
    // A left-button release on the table name opens the table editor, and the event goes no
    // further.
    if (watched == m_tableLabel && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        editTable();
        return true;
    }
    if (watched == m_notesEdit && event->type() == QEvent::FocusOut)
        writeNotes();
    // The m_grid takes its final width after the window's own resize.
    if (watched == m_grid && event->type() == QEvent::Resize)
        setupColumns(-1);
    return QDialog::eventFilter(watched, event);
}

void TableWindow::done(int result)
{
    // Any open cell is committed and synced, and the notes are written, before the line set is
    // finished.
    commitCellEditor();
    writeNotes();
    const bool finished = runShowingErrors(this, [this] {
        // A line typed into is kept; a new line nobody typed into is dropped.
        RecordSet &lines = m_store.lineSet;
        if (isEditing(lines)) {
            if (lines.isModified())
                lines.post();
            else
                lines.cancel();
        }
        m_store.mergeAllChanges();
    });
    // If posting or merging throws, the error is shown and the window stays open.
    if (finished)
        QDialog::done(result);
}

void TableWindow::setupColumns(int focusedColumn)
{
    // -1 stands for the current cell's column; with no current cell that is -1 again, and no
    // column is widened.
    if (focusedColumn < 0)
        focusedColumn = m_grid->currentIndex().column();
    m_shownColumns = 3;
    QString titles[LinesTableModel::ColumnCount] = {m_store.tableTitle1Field->asString(),
                                                    m_store.tableTitle2Field->asString(),
                                                    m_store.tableTitle3Field->asString()};
    if (titles[0].isEmpty())
        titles[0] = translated(QStringLiteral("Item"));
    // A third title shows all three columns, and an empty second title is shown as "Note".
    if (!titles[2].isEmpty()) {
        // Shown as "Note", while posting the table would store "Value" in its place.
        if (titles[1].isEmpty())
            titles[1] = translated(QStringLiteral("Note"));
        m_grid->setColumnHidden(2, false);
    } else {
        m_grid->setColumnHidden(2, true);
        // Without a third title, one or two columns show, depending on whether the second title is
        // empty.
        m_shownColumns = titles[1].isEmpty() ? 1 : 2;
    }
    m_grid->setColumnHidden(1, titles[1].isEmpty());
    for (int column = 0; column < LinesTableModel::ColumnCount; ++column)
        m_model->setHeaderData(column, Qt::Horizontal, titles[column]);

    int margin = kGridMargin;
    if (const QScrollBar *bar = m_grid->verticalScrollBar(); bar && bar->isVisible())
        margin += bar->width();
    const int width = m_grid->width() - margin;
    int focusedWidth = width;
    int otherWidth = width;
    // Example: with 300 pixels and three columns the focused column gets 150 and each other 75;
    // with two columns, 200 and 100.
    if (m_shownColumns == 2) {
        focusedWidth = width * 2 / 3;
        otherWidth = width / 3;
    } else if (m_shownColumns == 3) {
        focusedWidth = width / 2;
        otherWidth = width / 4;
    }
    // Only the shown columns are given a width. When focusedColumn is none of them, every shown
    // column gets otherWidth.
    for (int column = 0; column < m_shownColumns; ++column)
        m_grid->setColumnWidth(column, column == focusedColumn ? focusedWidth : otherWidth);
}

void TableWindow::updateActions()
{
    const RecordSet &lines = m_store.lineSet;
    const bool open = lines.isActive();
    // Copy and paste need browse mode; delete only needs a line, and adding only an open set.
    const bool browsing = open && lines.state() == RecordSet::State::Browse;
    const bool hasLines = open && !lines.isEmpty();
    m_addLineAction->setEnabled(open);
    m_deleteLineAction->setEnabled(hasLines);
    m_copyLineAction->setEnabled(browsing && hasLines);
    m_copyLinesAction->setEnabled(browsing && hasLines);
    m_pasteLinesAction->setEnabled(browsing);
}

void TableWindow::currentCellChanged(const QModelIndex &current)
{
    if (!current.isValid())
        return;
    setupColumns(current.column());
    // false: the set follows the grid.
    requestSync(false);
}

void TableWindow::showMoreMenu()
{
    const QPoint inWindow = m_moreButton->mapTo(this, QPoint(0, 0));
    m_moreMenu->popup(mapToGlobal(inWindow) + QPoint(-100, 120));
}

// Sets one direction flag and queues at most one syncNow, so several requests made before it runs
// are merged. In syncNow, gridFollowsLines wins over the other direction.
void TableWindow::requestSync(bool gridFollowsLines)
{
    (gridFollowsLines ? m_gridFollowsLines : m_linesFollowGrid) = true;
    if (m_syncQueued)
        return;
    m_syncQueued = true;
    QMetaObject::invokeMethod(this, &TableWindow::syncNow, Qt::QueuedConnection);
}

void TableWindow::syncNow()
{
    // A sync already run by commitCellEditor leaves nothing for the queued call to do.
    if (!m_syncQueued)
        return;
    m_syncQueued = false;
    const bool gridFollowsLines = m_gridFollowsLines;
    const bool linesFollowGrid = m_linesFollowGrid;
    // The flags are cleared before any work, so a request made during this run queues a fresh
    // sync.
    m_gridFollowsLines = m_linesFollowGrid = false;
    if (!m_store.lineSet.isActive())
        return;
    const QModelIndex current = m_grid->currentIndex();
    const int linesRow = m_model->currentRow();
    if (gridFollowsLines) {
        auto *view = static_cast<ValuesGrid *>(m_grid);
        // The grid is not moved while a cell editor is open. It keeps its column, or column 0 when
        // there is no current cell.
        if (linesRow >= 0 && current.row() != linesRow && !view->isEditingCell())
            view->showCell(m_model->index(linesRow, qMax(current.column(), 0)));
        return;
    }
    // A row that is already current needs no move, and the insert row has no stored record to move
    // to.
    if (!linesFollowGrid || !current.isValid() || current.row() == linesRow || m_model->isInsertRow(current.row()))
        return;
    try {
        m_store.lineSet.setRecNo(current.row());
    } catch (const std::exception &error) {
        // The line under edit could not be posted: it stays current, and so does its row in the m_grid.
        showErrorLater(errorText(error));
        requestSync(true);
    }
}

void TableWindow::showErrorLater(const QString &message)
{
    // Queued, so the message box opens only after the caller, for example the model's setData, has
    // returned.
    QMetaObject::invokeMethod(
        this, [this, message] { showErrorMessage(this, message); }, Qt::QueuedConnection);
}

void TableWindow::commitCellEditor()
{
    static_cast<ValuesGrid *>(m_grid)->commitEditor();
    syncNow();
}

void TableWindow::writeNotes()
{
    RecordSet &tables = m_store.tableSet;
    // Taken before the edit begins: the memo shows the field again when the table's state changes.
    const QString notes = m_notesEdit->toPlainText();
    // Nothing is written without an open, non-empty table set or when the notes are unchanged, so
    // focus leaving an unchanged memo posts nothing.
    if (!tables.isActive() || tables.isEmpty() || notes == m_store.tableNotesField->asString())
        return;
    runShowingErrors(this, [this, &tables, &notes] {
        tables.edit();
        m_store.tableNotesField->setAsString(notes);
        tables.post();
    });
}

QString TableWindow::lineTextAt(int row) const
{
    // Column 0 is always included; hidden columns are left out, and visible ones are joined with
    // tabs.
    QString text = m_model->index(row, 0).data().toString();
    for (int column = 1; column < LinesTableModel::ColumnCount; ++column) {
        if (!m_grid->isColumnHidden(column))
            text += u'\t' + m_model->index(row, column).data().toString();
    }
    return text;
}

void TableWindow::addLine()
{
    commitCellEditor();
    runShowingErrors(this, [this] {
        RecordSet &lines = m_store.lineSet;
        // A line under edit or insertion is posted before a new one is appended, and an error in
        // that post stops the append.
        if (isEditing(lines))
            lines.post();
        lines.append();
        m_grid->setFocus();
        // currentRow now names the insert row, whose first cell is made current and opened for
        // typing.
        const QModelIndex first = m_model->index(m_model->currentRow(), 0);
        m_grid->setCurrentIndex(first);
        m_grid->edit(first);
    });
}

void TableWindow::tabPastLastCell()
{
    commitCellEditor();
    // A new line nobody typed into stays the one new line.
    const RecordSet &lines = m_store.lineSet;
    // An untouched new line keeps Tab from adding another one.
    if (lines.state() == RecordSet::State::Insert && !lines.isModified())
        return;
    addLine();
}

void TableWindow::deleteLine()
{
    commitCellEditor();
    RecordSet &lines = m_store.lineSet;
    // Posting first makes the uid field belong to a stored line; a refused post stops the delete.
    if (!runShowingErrors(this, [&lines] {
            if (isEditing(lines))
                lines.post();
        }))
        return;
    // With a null uid there is no stored line, and nothing is asked.
    if (m_store.lineUidField->isNull())
        return;
    const QUuid uid = m_store.lineUidField->asGuid();
    // The stored first title, even when empty: the m_grid shows "Item" in its place.
    const QString question = translated(QStringLiteral("Delete")) + u' ' + m_store.tableTitle1Field->asString()
                             + QStringLiteral(" \"") + m_store.lineValue1Field->asString() + QStringLiteral("\" ?");
    if (!askYesNo(this, question))
        return;
    try {
        // The line is located again by its UID after the question; when it is not found, nothing
        // is deleted.
        if (lines.locate({QStringLiteral("UID")}, {uid}))
            lines.deleteRecord();
    } catch (const std::exception &) {
        showErrorMessage(this, translated(QStringLiteral("EDelItem")));
    }
}

void TableWindow::copyLine()
{
    commitCellEditor();
    const RecordSet &lines = m_store.lineSet;
    // Needs browse mode and a current record.
    if (lines.state() != RecordSet::State::Browse || lines.recNo() < 0)
        return;
    ClipboardGuard::instance().setText(lineTextAt(lines.recNo()));
}

void TableWindow::copyLines()
{
    commitCellEditor();
    RecordSet &lines = m_store.lineSet;
    if (lines.state() != RecordSet::State::Browse || lines.isEmpty())
        return;
    QString text;
    // Every stored line, each followed by CR LF.
    for (int row = 0; row < lines.recordCount(); ++row)
        text += lineTextAt(row) + QStringLiteral("\r\n");
    ClipboardGuard::instance().setText(text);
    lines.last();
}

void TableWindow::pasteLines()
{
    commitCellEditor();
    if (m_store.lineSet.state() != RecordSet::State::Browse)
        return;
    // Reads the system clipboard; parsing and appending the lines are left to the store's
    // pasteLines, and any error is shown.
    const QString text = QGuiApplication::clipboard()->text();
    runShowingErrors(this, [this, &text] { m_store.pasteLines(text); });
}

void TableWindow::editTable()
{
    commitCellEditor();
    RecordSet &tables = m_store.tableSet;
    // After the last table of the folder was deleted there is nothing to edit.
    if (!tables.isEmpty() && runShowingErrors(this, [this, &tables] {
            m_store.mergeAllChanges();
            tables.edit();
        }))
        tableDialog->exec();
    // The titles may have changed in the dialog, so the columns are rebuilt in every case.
    setupColumns(-1);
}

void TableWindow::deleteTable()
{
    commitCellEditor();
    const QString question = translated(QStringLiteral("DeleteTable")) + QStringLiteral(" \"")
                             + m_store.tableNameField->asString() + QStringLiteral("\" ?");
    if (askYesNo(this, question)) {
        try {
            RecordSet &tables = m_store.tableSet;
            // The record is found by the folder and table names as the labels show them; when it
            // is not found, nothing is deleted.
            if (tables.findKey({m_folderLabel->text(), m_tableLabel->text()})) {
                m_store.mergeAllChanges();
                tables.deleteRecord();
            }
        } catch (const std::exception &) {
            showErrorMessage(this, translated(QStringLiteral("EDelTable")));
        }
    }
    // Rebuilds the columns after the question, whatever its answer.
    setupColumns(-1);
}
