/*
 * Presents a record set's rows as a flat list model whose row numbers are the set's record
 * numbers, reading a row's text, detail and picture from three field columns on every data call.
 * connectSet turns the set's notifications into the model's begin and end pairs, so views stay in
 * step without the model keeping any copy of the rows. Sets added as detail sources only cause a
 * deferred repaint of the detail and picture roles.
 */
#include "app/main/TableListModel.h"

#include "app/shell/ImageList.h"
#include "dataset/RecordSet.h"

#include <QTimer>

// The three fields are dereferenced here, so none may be null; only their column indexes are kept.
TableListModel::TableListModel(RecordSet &set, const Field *text, const Field *detail, const Field *imageIndex,
                               QObject *parent)
    : QAbstractListModel(parent)
    , m_set(set)
    , m_textField(text->index())
    , m_detailField(detail->index())
    , m_imageField(imageIndex->index())
{
    connectSet();
}

void TableListModel::connectSet()
{
    // m_resetting keeps begin and end paired: a second aboutToReset before the reset is ignored,
    // and a reset with no begin before it emits nothing.
    auto beginReset = [this] {
        if (m_resetting)
            return;
        m_resetting = true;
        beginResetModel();
    };
    auto endReset = [this] {
        if (!m_resetting)
            return;
        m_resetting = false;
        endResetModel();
    };
    connect(&m_set, &RecordSet::aboutToReset, this, beginReset);
    connect(&m_set, &RecordSet::reset, this, endReset);
    // Opening and closing change the whole list without an aboutToReset.
    for (auto signal : {&RecordSet::opened, &RecordSet::closed}) {
        // Beginning and ending at once makes views read the whole list again; if a reset had
        // already begun, this only ends it.
        connect(&m_set, signal, this, [beginReset, endReset] {
            beginReset();
            endReset();
        });
    }
    // The set's first and last are passed on unchanged, since a model row is the set's record
    // number under an invalid parent.
    connect(&m_set, &RecordSet::rowsAboutToBeInserted, this,
            [this](int first, int last) { beginInsertRows({}, first, last); });
    connect(&m_set, &RecordSet::rowsInserted, this, [this] { endInsertRows(); });
    connect(&m_set, &RecordSet::rowsAboutToBeRemoved, this,
            [this](int first, int last) { beginRemoveRows({}, first, last); });
    connect(&m_set, &RecordSet::rowsRemoved, this, [this] { endRemoveRows(); });
    connect(&m_set, &RecordSet::rowChanged, this, [this](int row) {
        const QModelIndex changed = index(row);
        Q_EMIT dataChanged(changed, changed);
    });
    connect(&m_set, &RecordSet::currentChanged, this, [this] { Q_EMIT currentRowChanged(currentRow()); });
}

void TableListModel::addDetailSource(RecordSet &source)
{
    connect(&source, &RecordSet::reset, this, &TableListModel::scheduleDetailRepaint);
    connect(&source, &RecordSet::rowsInserted, this, &TableListModel::scheduleDetailRepaint);
    connect(&source, &RecordSet::rowsRemoved, this, &TableListModel::scheduleDetailRepaint);
    connect(&source, &RecordSet::rowChanged, this, &TableListModel::scheduleDetailRepaint);
}

// The source is in the middle of a change when it notifies: the details are read again once it has finished.
void TableListModel::scheduleDetailRepaint()
{
    // Any number of notifications in one pass become a single dataChanged on the next event loop
    // turn; the timer has this model as its context, so it does not run once the model is gone.
    if (m_repaintPending)
        return;
    m_repaintPending = true;
    QTimer::singleShot(0, this, [this] {
        m_repaintPending = false;
        const int rows = rowCount();
        // With no rows there is no range to report, and index(-1) would be invalid.
        if (rows > 0)
            Q_EMIT dataChanged(index(0), index(rows - 1), {DetailRole, ImageIndexRole, Qt::DecorationRole});
    });
}

int TableListModel::rowCount(const QModelIndex &parent) const
{
    // An inactive set shows as an empty list, which is also why opening and closing need a reset.
    if (parent.isValid() || !m_set.isActive())
        return 0;
    return m_set.recordCount();
}

QVariant TableListModel::data(const QModelIndex &index, int role) const
{
    // Rows past the set's count give nothing, so an index a view still holds after the list
    // shrinks reads no stale row.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return m_set.valueAt(index.row(), m_textField).toString();
    case DetailRole:
        return m_set.valueAt(index.row(), m_detailField).toString();
    case ImageIndexRole:
        return m_set.valueAt(index.row(), m_imageField);
    case Qt::DecorationRole: {
        const QVariant image = m_set.valueAt(index.row(), m_imageField);
        // An empty picture field gives no icon rather than the picture numbered 0.
        return image.isNull() ? QVariant() : QVariant(ImageList::icon(image.toInt()));
    }
    default:
        return {};
    }
}

int TableListModel::currentRow() const
{
    return m_set.isActive() ? m_set.recNo() : -1;
}

void TableListModel::setCurrentRow(int row)
{
    // Rows out of range, -1 included, and the row already current are ignored, so setRecNo only
    // runs for a real move.
    if (m_set.isActive() && row >= 0 && row < m_set.recordCount() && row != m_set.recNo())
        m_set.setRecNo(row);
}
