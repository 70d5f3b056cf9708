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
class TDM;

// The table window: the lines of the store's current table in an editable grid of up to three columns, with the
// folder's and the table's names and the table's notes above it. It always shows the table that is current in the
// table set, so a caller makes the table current and then shows the window (modally with exec(), or with show()).
class TFValues : public QDialog
{
    Q_OBJECT

public:
    explicit TFValues(TDM &store, QWidget *parent = nullptr);

    // The number of visible grid columns, 1, 2 or 3, as SetupColumns left it.
    int columnCount() const { return NCols; }

public Q_SLOTS:
    // Closing hides the window; pending changes are merged first.
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int NCols = 3;

    QToolButton *btnCloseTable = nullptr;
    QLabel *lblFolder = nullptr;
    QLabel *lblTable = nullptr;
    QToolButton *btnEditTbl = nullptr;
    QToolButton *btnDelTbl = nullptr;
    QPlainTextEdit *MemoTable = nullptr;
    QToolButton *btnAddItem = nullptr;
    QToolButton *btnDelItem = nullptr;
    QPushButton *btnPopMenu = nullptr;
    QToolButton *btnShareItem = nullptr;
    QTableView *GridV = nullptr;
    QMenu *PopupMenu1 = nullptr;

    QAction *acAddItem = nullptr;
    QAction *acDelItem = nullptr;
    QAction *acCopyItem = nullptr;
    QAction *acCopyItens = nullptr;
    QAction *acPasteItens = nullptr;
    QAction *acEditTable = nullptr;
    QAction *acDelTable = nullptr;

    void buildControls();
    void buildActions();
    void bindData();

    void FormShow();
    void SetupColumns(int focusedColumn);
    void UpdateActions();
    void GridVSelectCell(const QModelIndex &current);
    void btnPopMenuClick();

    void acAddItemExecute();
    // Tab in the last cell of the last line: the line is posted and a new one opens, as acAddItem does.
    void tabPastLastCell();
    void acDelItemExecute();
    void acCopyItemExecute();
    void acCopyItensExecute();
    void acPasteItensExecute();
    void acEditTableExecute();
    void acDelTableExecute();

    // The line's values in the visible columns, TAB between neighbours.
    QString LineText(int row) const;
    // Closes an open cell editor, writing what it holds, so that actions see the typed value.
    void commitCellEditor();
    // Writes the memo into the table's notes when the user changed it.
    void writeNotes();
    // The grid's current row and the line set's current record follow each other; the side that moved last wins.
    // The work is queued, since it may post, and the line set's signals must not change rows.
    void requestSync(bool gridFollowsLines);
    void syncNow();
    void showErrorLater(const QString &message);

    TDM &m_store;
    LinesTableModel *m_model = nullptr;
    FieldBinder *m_binder = nullptr;
    bool m_syncQueued = false;
    bool m_gridFollowsLines = false;
    bool m_linesFollowGrid = false;
};

extern TFValues *FValues;
