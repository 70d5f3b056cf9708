// The record set's editing: appending, editing, posting, cancelling and deleting rows.

#include "dataset/RecordSet.h"

#include "dataset/CursorView.h"
#include "dataset/KeyTree.h"
#include "dataset/RowStore.h"
#include "dataset/Values.h"
#include "env/KError.h"

// ---- Editing ----

void RecordSet::append()
{
    checkWritable();
    // A pending edit of the current row is posted or cancelled before the new buffer replaces it.
    checkBrowseMode();
    // The buffers keep their room from one row to the next.
    const qsizetype n = m_store->fields().size();
    m_buffer.fill(QVariant(), n);
    m_dirty.fill(false, n);
    // A detail's new row starts with the master's link values, cut to size for sized kinds. They
    // are marked dirty, so they count as set values.
    const QList<QVariant> link = masterLinkValues();
    for (qsizetype i = 0; i < link.size(); ++i) {
        const int slot = m_store->fieldIndex(m_linkFields.at(i));
        const FieldDef &def = m_store->fields().at(slot);
        m_buffer[slot] = link.at(i).isValid() && isSizedKind(def.kind)
                             ? QVariant(Values::cutToSize(link.at(i).toString(), def.size))
                             : link.at(i);
        m_dirty[slot] = true;
    }
    m_state = State::Insert;
    m_modified = false;
    m_calcValid = false;
    Q_EMIT stateChanged(m_state);
    Q_EMIT recordChanged();
    if (onNewRecord) {
        m_inNewRecord = true;
        // If onNewRecord throws, the set leaves insert mode, announces browse mode and rethrows,
        // so no half-built row stays in the buffer.
        try {
            onNewRecord(*this);
        } catch (...) {
            m_inNewRecord = false;
            leaveEditSilently();
            Q_EMIT stateChanged(m_state);
            Q_EMIT recordChanged();
            throw;
        }
        m_inNewRecord = false;
    }
    // The row counts as unmodified until someone writes to it outside onNewRecord.
    m_modified = false;
    notifyDetails();
}

void RecordSet::edit()
{
    checkWritable();
    // Calling edit while already inserting or editing does nothing and keeps the current buffer.
    if (m_state == State::Insert || m_state == State::Edit)
        return;
    if (!m_row)
        throw KError(QStringLiteral("Record set \"%1\" has no current record to edit").arg(m_name));
    // The buffer starts as a copy of the row with no dirty slots, so posting without writes leaves
    // the row as it was.
    m_buffer = m_row->values.toList();
    m_dirty = QList<bool>(m_buffer.size(), false);
    m_state = State::Edit;
    m_modified = false;
    m_calcValid = false;
    Q_EMIT stateChanged(m_state);
}

void RecordSet::post()
{
    checkActive();
    if (m_state != State::Insert && m_state != State::Edit)
        return;
    checkWritable();
    // onBeforePost can stop the post by throwing, before any required-field check or state change.
    if (onBeforePost)
        onBeforePost(*this);
    for (const auto &f : m_fields) {
        if (!f->isCalculated())
            checkRequired(f->m_def, m_buffer.at(f->m_slot));
    }
    const State was = m_state;
    // Posting runs in browse mode, so that this cursor follows the row like any other.
    m_state = State::Browse;
    Row *posted = nullptr;
    try {
        if (was == State::Insert) {
            posted = m_store->insertRow(m_buffer);
        } else {
            posted = m_row;
            QList<QVariant> values = posted->values.toList();
            // Only dirty slots overwrite the row's current values. Changes that another cursor
            // made to other fields since edit() are kept.
            for (qsizetype i = 0; i < values.size(); ++i) {
                if (m_dirty.at(i))
                    values[i] = m_buffer.at(i);
            }
            m_store->updateRow(posted, std::move(values));
        }
    } catch (...) {
        // When the store rejects the row, the edit or insert state comes back with its buffer
        // intact, so the caller can correct and post again.
        m_state = was;
        throw;
    }
    m_buffer.clear();
    m_modified = false;
    const Row *before = m_row;
    // A posted row that the filter, range or link hides leaves the cursor on its previous row.
    if (isShown(posted))
        setCurrent(posted);
    m_calcValid = false;
    if (m_row)
        m_bof = m_eof = false;
    Q_EMIT stateChanged(m_state);
    if (m_row != before)
        Q_EMIT currentChanged();
    Q_EMIT recordChanged();
    notifyDetails();
}

void RecordSet::leaveEditSilently()
{
    // Edit mode is left with no signals sent. Callers that need them emit them themselves.
    m_state = State::Browse;
    m_buffer.clear();
    m_modified = false;
    m_calcValid = false;
}

void RecordSet::cancel()
{
    checkActive();
    if (m_state != State::Insert && m_state != State::Edit)
        return;
    leaveEditSilently();
    Q_EMIT stateChanged(m_state);
    // A row that another cursor moved out of this view while it was under edit is left for the row that took its
    // place.
    if (m_row && !isShown(m_row)) {
        // The lower bound at the row's old key gives the row that now follows it in order. When
        // none follows, the last row is used, and an empty view leaves the cursor without a row.
        KeyTree::Node *node = m_view->lowerBound(m_view->keyOf(m_row->values), m_row->seq);
        if (!node)
            node = m_view->last();
        setCurrent(node ? node->row : nullptr, node);
        m_bof = m_eof = !m_row;
        Q_EMIT currentChanged();
    }
    Q_EMIT recordChanged();
    notifyDetails();
}

void RecordSet::deleteRecord()
{
    checkWritable();
    // Deleting an unposted insert only discards it.
    if (m_state == State::Insert) {
        cancel();
        return;
    }
    // Pending edits are dropped, not posted, before a delete. onBeforeDelete can then stop the
    // delete by throwing.
    cancel();
    if (!m_row)
        throw KError(QStringLiteral("Record set \"%1\" has no current record to delete").arg(m_name));
    if (onBeforeDelete)
        onBeforeDelete(*this);
    m_store->deleteRow(m_row);
    if (onAfterDelete)
        onAfterDelete(*this);
}

// nextRow fills the reused list in field order and returns false to stop. All rows are converted
// first and inserted in one call, and the cursor moves to the last added row only if this view
// shows it.
void RecordSet::appendRows(const std::function<bool(QList<QVariant> &row)> &nextRow)
{
    checkWritable();
    checkBrowseMode();
    std::vector<RowValues> rows;
    QList<QVariant> row(fieldCount());
    QList<QVariant> stored;
    while (nextRow(row))
        rows.push_back(storedRow(row, stored));
    if (rows.empty())
        return;
    const std::vector<Row *> added = m_store->insertRows(std::move(rows));
    Row *last = added.back();
    if (m_row == last || !isShown(last))
        return;
    setCurrent(last);
    m_bof = m_eof = false;
    Q_EMIT currentChanged();
    notifyDetails();
}
