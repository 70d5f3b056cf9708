#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <array>

class Field;
class RecordSet;

// The lines of a line set as an editable table: one column per value field, in the set's visible order. The model
// follows the set's change notifications. A row the set is inserting is shown below the stored rows until it is
// posted or cancelled, so that a new line can be typed into like any other.
//
// Editing a cell moves the set to its row, puts it in edit mode, writes the field and posts. A refused post leaves
// the row in its mode with the value typed, and postFailed carries the rule's message to the window.
class LinesTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int ColumnCount = 3;

    LinesTableModel(RecordSet &lines, const std::array<Field *, ColumnCount> &values, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Column titles are set by the window (they depend on the table's titles); rows have none.
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                       int role = Qt::EditRole) override;

    // The row that shows the set's current record (the inserted row while the set inserts), or -1.
    int currentRow() const;
    // Whether a row shows the record the set is inserting.
    bool isInsertRow(int row) const { return m_insertShown && row == storedRows(); }

Q_SIGNALS:
    void postFailed(const QString &message);

private:
    int storedRows() const;
    // The value a cell shows: the edit buffer for the row under edit or insertion, the stored value otherwise.
    QString cellText(int row, int column) const;

    void onAboutToReset();
    void onReset();
    void onStateChanged();
    void onRecordChanged();
    void onRowsAboutToBeInserted(int first, int last);
    void onRowsInserted(int first, int last);
    void onRowsAboutToBeRemoved(int first, int last);
    void emitRowChanged(int row);

    RecordSet &m_lines;
    std::array<Field *, ColumnCount> m_values;
    std::array<QString, ColumnCount> m_titles;
    // The set's inserted row is shown as an extra last row.
    bool m_insertShown = false;
    // The set posts its inserted row: the shown extra row becomes that stored row.
    bool m_insertBecomesStored = false;
    bool m_resetting = false;
};
