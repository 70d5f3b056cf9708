/*
 * Presents a RecordSet's records as a three-column editable Qt table model, turning each of the
 * set's change signals into the matching begin/end calls of QAbstractTableModel. While the set
 * inserts, an extra row after the stored rows shows the insert buffer, and m_insertShown records
 * whether rowCount counts that row. Cells of the row under edit or insertion are read from the
 * fields' buffers, all other cells from stored values. When the set posts its own inserted row to
 * the last position, m_insertBecomesStored lets that shown row stand for the stored one, so no
 * removal and insertion are reported for it.
 */
#include "app/table/LinesTableModel.h"

#include "app/shell/AppMessages.h"
#include "dataset/Field.h"
#include "dataset/RecordSet.h"

LinesTableModel::LinesTableModel(RecordSet &lines, const std::array<Field *, ColumnCount> &values, QObject *parent)
    : QAbstractTableModel(parent)
    , m_lines(lines)
    , m_values(values)
{
    // Taken at construction so that a model built while the set is already inserting counts the
    // extra row from the start.
    m_insertShown = m_lines.state() == RecordSet::State::Insert;
    // The aboutToReset/reset pair brackets beginResetModel and endResetModel, and m_resetting
    // silences the state and record handlers in between.
    connect(&m_lines, &RecordSet::aboutToReset, this, &LinesTableModel::onAboutToReset);
    connect(&m_lines, &RecordSet::reset, this, &LinesTableModel::onReset);
    // Opening and closing change every row without a reset of the view.
    connect(&m_lines, &RecordSet::opened, this, [this] {
        onAboutToReset();
        onReset();
    });
    connect(&m_lines, &RecordSet::closed, this, [this] {
        onAboutToReset();
        onReset();
    });
    connect(&m_lines, &RecordSet::stateChanged, this, &LinesTableModel::onStateChanged);
    connect(&m_lines, &RecordSet::recordChanged, this, &LinesTableModel::onRecordChanged);
    connect(&m_lines, &RecordSet::rowsAboutToBeInserted, this, &LinesTableModel::onRowsAboutToBeInserted);
    connect(&m_lines, &RecordSet::rowsInserted, this, &LinesTableModel::onRowsInserted);
    connect(&m_lines, &RecordSet::rowsAboutToBeRemoved, this, &LinesTableModel::onRowsAboutToBeRemoved);
    // Closes the beginRemoveRows issued in onRowsAboutToBeRemoved.
    connect(&m_lines, &RecordSet::rowsRemoved, this, [this] { endRemoveRows(); });
    connect(&m_lines, &RecordSet::rowChanged, this, &LinesTableModel::emitRowChanged);
}

int LinesTableModel::storedRows() const
{
    return m_lines.recordCount();
}

int LinesTableModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // With 5 stored records and an insert in progress this gives 6, the insert row being index 5.
    return storedRows() + (m_insertShown ? 1 : 0);
}

int LinesTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

int LinesTableModel::currentRow() const
{
    if (m_insertShown)
        return storedRows();
    return m_lines.recNo();
}

QString LinesTableModel::cellText(int row, int column) const
{
    Field *field = m_values.at(size_t(column));
    // Only the row under edit or the insert row shows unposted field buffers. Every other row is
    // read by record index and field index, so the current record's buffer never shows in another
    // row.
    const bool buffered = isInsertRow(row) || (m_lines.state() == RecordSet::State::Edit && row == m_lines.recNo());
    if (buffered)
        return field->asString();
    return m_lines.valueAt(row, field->index()).toString();
}

QVariant LinesTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return cellText(index.row(), index.column());
}

bool LinesTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Edits are refused while the set is not active.
    if (!index.isValid() || role != Qt::EditRole || !m_lines.isActive())
        return false;
    const int row = index.row();
    const QString text = value.toString();
    // An editor closed without a change leaves the row as it is (a new line nobody typed into is not posted).
    if (cellText(row, index.column()) == text)
        return true;
    try {
        // When the set already edits this row, its buffer with earlier typing is kept. The insert
        // row is neither moved to nor put in edit mode, because the set is already inserting it.
        // Any other row is made the set's current record first.
        const bool underEdit = m_lines.state() == RecordSet::State::Edit && m_lines.recNo() == row;
        if (!isInsertRow(row) && !underEdit) {
            m_lines.setRecNo(row);
            m_lines.edit();
        }
        m_values.at(size_t(index.column()))->setAsString(text);
        // Every cell change is posted at once. An exception from moving, editing, writing or
        // posting becomes postFailed with its text, and the edit is reported as not applied.
        m_lines.post();
    } catch (const std::exception &error) {
        Q_EMIT postFailed(errorText(error));
        return false;
    }
    return true;
}

Qt::ItemFlags LinesTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

QVariant LinesTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return m_titles.at(size_t(section));
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool LinesTableModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value, int role)
{
    if (orientation != Qt::Horizontal || (role != Qt::EditRole && role != Qt::DisplayRole) || section < 0
        || section >= ColumnCount)
        return false;
    // Only a real change emits headerDataChanged, so setupColumns calling this on every resize
    // emits nothing while the titles stay the same.
    QString &title = m_titles.at(size_t(section));
    if (title != value.toString()) {
        title = value.toString();
        Q_EMIT headerDataChanged(orientation, section, section);
    }
    return true;
}

void LinesTableModel::onAboutToReset()
{
    beginResetModel();
    m_resetting = true;
}

void LinesTableModel::onReset()
{
    // After the reset the insert row is recounted from the set's state, and any pending reuse of
    // the insert row is dropped.
    m_insertShown = m_lines.state() == RecordSet::State::Insert;
    m_insertBecomesStored = false;
    m_resetting = false;
    endResetModel();
}

void LinesTableModel::onStateChanged()
{
    // During a reset the row count is derived again in onReset, so a row insertion or removal
    // reported here would fall inside the reset bracket.
    if (m_resetting || !m_lines.isActive())
        return;
    const bool inserting = m_lines.state() == RecordSet::State::Insert;
    // The extra row always sits at index storedRows(), after the last stored record.
    const int last = storedRows();
    if (inserting && !m_insertShown) {
        beginInsertRows({}, last, last);
        m_insertShown = true;
        endInsertRows();
    } else if (!inserting && m_insertShown) {
        // Cancelled, or posted to a row this view does not show.
        beginRemoveRows({}, last, last);
        m_insertShown = false;
        endRemoveRows();
    }
    // The current row is also refreshed, so its cells switch between buffered and stored values.
    emitRowChanged(currentRow());
}

void LinesTableModel::onRecordChanged()
{
    if (!m_resetting)
        emitRowChanged(currentRow());
}

void LinesTableModel::onRowsAboutToBeInserted(int first, int last)
{
    // While its own inserted row is being posted the set is already back in browse mode.
    const bool ownPost = m_insertShown && m_lines.state() != RecordSet::State::Insert;
    // Example: with 4 stored rows the insert row is shown at 4. If the set announces rows 4..4,
    // row 4 simply becomes stored and no model change is reported. Any other position removes the
    // shown row, and the real row is then inserted where the set placed it.
    if (ownPost) {
        const int shownAt = storedRows();
        if (first == shownAt && last == shownAt) {
            // The row shown below the others takes its stored place unchanged.
            m_insertShown = false;
            m_insertBecomesStored = true;
            return;
        }
        beginRemoveRows({}, shownAt, shownAt);
        m_insertShown = false;
        endRemoveRows();
    }
    // Closed by endInsertRows in onRowsInserted.
    beginInsertRows({}, first, last);
}

void LinesTableModel::onRowsInserted(int first, int last)
{
    // For a reused row only the cells are refreshed, because no beginInsertRows was issued for it.
    if (m_insertBecomesStored) {
        m_insertBecomesStored = false;
        Q_EMIT dataChanged(index(first, 0), index(last, ColumnCount - 1));
        return;
    }
    endInsertRows();
}

void LinesTableModel::onRowsAboutToBeRemoved(int first, int last)
{
    beginRemoveRows({}, first, last);
}

void LinesTableModel::emitRowChanged(int row)
{
    // Rows outside the current count, such as -1, are ignored.
    if (row >= 0 && row < rowCount())
        Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
}
