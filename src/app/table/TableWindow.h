#pragma once

#include <QDialog>

class FieldBinder;
class LinesTableModel;
class QAction;
class QLabel;
class QMenu;
class QModelIndex;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QToolButton;
class RecordStore;

// The table window: the lines of the store's current table in an editable m_grid of up to three columns, with the
// folder's and the table's names and the table's notes above it. It always shows the table that is current in the
// table set, so a caller makes the table current and then shows the window (modally with exec(), or with show()).
class TableWindow : public QDialog
{
    Q_OBJECT

public:
    explicit TableWindow(RecordStore &store, QWidget *parent = nullptr);

    // The number of visible m_grid columns, 1, 2 or 3, as setupColumns left it.
    int columnCount() const { return m_shownColumns; }

public Q_SLOTS:
    // Closing hides the window; pending changes are merged first.
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int m_shownColumns = 3;

    QToolButton *m_closeButton = nullptr;
    QLabel *m_folderLabel = nullptr;
    QLabel *m_tableLabel = nullptr;
    QToolButton *m_editTableButton = nullptr;
    QToolButton *m_deleteTableButton = nullptr;
    QPlainTextEdit *m_notesEdit = nullptr;
    QToolButton *m_addLineButton = nullptr;
    QToolButton *m_deleteLineButton = nullptr;
    QPushButton *m_moreButton = nullptr;
    QToolButton *m_shareButton = nullptr;
    QTableView *m_grid = nullptr;
    QMenu *m_moreMenu = nullptr;

    QAction *m_addLineAction = nullptr;
    QAction *m_deleteLineAction = nullptr;
    QAction *m_copyLineAction = nullptr;
    QAction *m_copyLinesAction = nullptr;
    QAction *m_pasteLinesAction = nullptr;
    QAction *m_editTableAction = nullptr;
    QAction *m_deleteTableAction = nullptr;

    void buildControls();
    void buildActions();
    void bindData();

    void refreshOnShow();
    void setupColumns(int focusedColumn);
    void updateActions();
    void currentCellChanged(const QModelIndex &current);
    void showMoreMenu();

    void addLine();
    // Tab in the last cell of the last line: the line is posted and a new one opens, as m_addLineAction does.
    void tabPastLastCell();
    void deleteLine();
    void copyLine();
    void copyLines();
    void pasteLines();
    void editTable();
    void deleteTable();

    // The line's values in the visible columns, TAB between neighbours.
    QString lineTextAt(int row) const;
    // Closes an open cell editor, writing what it holds, so that actions see the typed value.
    void commitCellEditor();
    // Writes the memo into the table's notes when the user changed it.
    void writeNotes();
    // The m_grid's current row and the line set's current record follow each other; the side that moved last wins.
    // The work is queued, since it may post, and the line set's signals must not change rows.
    void requestSync(bool gridFollowsLines);
    void syncNow();
    void showErrorLater(const QString &message);

    RecordStore &m_store;
    LinesTableModel *m_model = nullptr;
    FieldBinder *m_binder = nullptr;
    bool m_syncQueued = false;
    bool m_gridFollowsLines = false;
    bool m_linesFollowGrid = false;
};

extern TableWindow *tableWindow;
