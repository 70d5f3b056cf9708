#pragma once

#include <QAbstractListModel>

class Field;
class RecordSet;

// The rows of a record set as a list: the text, a detail text and a picture number of each row, read through
// the set's own cursor order. The model follows the set's change notifications, and, because a detail text may
// be computed from other sets' rows (a table's preview of its lines), it can also watch such sets and repaint
// the details when they change.
class TableListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { DetailRole = Qt::UserRole + 1, ImageIndexRole };

    TableListModel(RecordSet &set, const Field *text, const Field *detail, const Field *imageIndex,
                   QObject *parent = nullptr);

    // Repaint every row's detail and picture after a change in `source`.
    void addDetailSource(RecordSet &source);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The row of the set's current record, -1 with none.
    int currentRow() const;
    // Makes the row the set's current record.
    void setCurrentRow(int row);

Q_SIGNALS:
    // The set's current record moved (to `row`, or -1).
    void currentRowChanged(int row);

private:
    void connectSet();
    void scheduleDetailRepaint();

    RecordSet &m_set;
    int m_textField;
    int m_detailField;
    int m_imageField;
    bool m_repaintPending = false;
    bool m_resetting = false;
};
