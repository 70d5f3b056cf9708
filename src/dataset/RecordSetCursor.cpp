// The record set as a cursor: its view of the rows, its position in it, and the values of its fields.

#include "dataset/RecordSet.h"

#include "dataset/CursorView.h"
#include "dataset/KeyTree.h"
#include "dataset/RowStore.h"
#include "dataset/Values.h"
#include "env/KError.h"

#include <QMetaMethod>
#include <QScopeGuard>

// ---- View and position ----

void RecordSet::rebuildView()
{
    CursorView::Config config;
    // Explicit index field names take precedence over an index name. With neither, the view is
    // configured with no shared tree.
    if (!m_indexFields.isEmpty()) {
        config.spec = m_store->specOf(m_indexFields, false);
        config.sharedTree = m_store->treeOfSpec(config.spec);
    } else if (!m_indexName.isEmpty()) {
        config.sharedTree = m_store->treeOfIndex(m_indexName);
        config.spec = m_store->spec(config.sharedTree);
    } else {
        config.sharedTree = 0;
    }
    const OrderSpec &spec = config.spec;
    // The link values are kept so that followMaster can tell whether the master has really moved
    // before it rebuilds anything.
    m_linkValues = masterLinkValues();
    // A range takes precedence over a master link, so when both are set only the range restricts
    // the view. The upper bound goes through prefixEnd, in the same way the link interval below
    // builds its bound from an equal prefix, so that keys beginning with the "to" values are
    // included.
    if (m_hasRange) {
        config.hasInterval = true;
        config.low = KeyCodec::partialKey(spec, m_rangeFrom);
        config.high = KeyCodec::prefixEnd(KeyCodec::partialKey(spec, m_rangeTo));
    } else if (!m_linkValues.isEmpty()) {
        QList<int> slots;
        for (const QString &name : std::as_const(m_linkFields))
            slots.append(m_store->fieldIndex(name));
        // A link can become a key interval only when its fields are the leading fields of the
        // order. For example, with an order on (customer, date), a link on customer gives an
        // interval, while a link on date alone leaves the view to check each row's slots against
        // the values, folding case when the order does.
        if (spec.fields.mid(0, slots.size()) == slots) {
            config.hasInterval = true;
            config.low = KeyCodec::partialKey(spec, m_linkValues);
            config.high = KeyCodec::prefixEnd(config.low);
        } else {
            config.linkFields = slots;
            config.linkValues = m_linkValues;
            config.linkFold = spec.caseInsensitive;
        }
    }
    // The view only borrows the filter; m_filter keeps ownership, so it must outlive this
    // configuration.
    config.filter = m_filter.get();
    m_view->configure(m_store.get(), std::move(config));
    // The cached node belongs to the old view. Clearing it makes currentNode look the row up again
    // in the new one.
    m_node = nullptr;
}

void RecordSet::resetView(bool keepCurrent)
{
    // Details are told only after the view, position and signals are settled, so they follow the
    // row this set ends up on.
    rebuildShown(keepCurrent);
    notifyDetails();
}

void RecordSet::rebuildShown(bool keepCurrent)
{
    // The current row is still the old one when aboutToReset is emitted.
    Q_EMIT aboutToReset();
    rebuildView();
    Row *before = m_row;
    // m_node was just cleared, so currentNode searches the new view. It yields null when the new
    // order or restriction no longer shows the row, and the cursor then falls back to the first
    // row.
    KeyTree::Node *node = keepCurrent && m_row ? currentNode() : nullptr;
    if (!node)
        node = m_view->first();
    setCurrent(node ? node->row : nullptr, node);
    // BOF stays false only when the previous row was kept. EOF is set only when the view is empty.
    m_bof = !keepCurrent || !node;
    m_eof = !node;
    Q_EMIT reset();
    // currentChanged fires only when the row pointer itself differs, not merely because the view
    // was rebuilt.
    if (m_row != before)
        Q_EMIT currentChanged();
}

void RecordSet::setCurrent(Row *row, KeyTree::Node *node)
{
    // Every move goes through here. The calculated values are tied to the current row, so they are
    // marked stale and recomputed on the next read.
    m_row = row;
    m_node = node;
    m_calcValid = false;
}

KeyTree::Node *RecordSet::currentNode() const
{
    // m_node is a lazily filled cache. It is found by the row's key in this view plus its sequence
    // number, which tells apart rows with equal keys. It stays null when the row is not shown.
    if (!m_node && m_row)
        m_node = m_view->find(m_view->keyOf(m_row->values), m_row->seq);
    return m_node;
}

bool RecordSet::isShown(const Row *row) const
{
    // Shown means the row's key and sequence pass this view's order, interval, link and filter,
    // whatever the cursor's current row is.
    return m_view->contains(m_view->keyOf(row->values), row->seq);
}

bool RecordSet::notifiesRows() const
{
    // Positions cost a search per change: they are worked out only for cursors that someone listens to.
    static const QMetaMethod signalList[] = {QMetaMethod::fromSignal(&RecordSet::rowsAboutToBeInserted),
                                             QMetaMethod::fromSignal(&RecordSet::rowsInserted),
                                             QMetaMethod::fromSignal(&RecordSet::rowsAboutToBeRemoved),
                                             QMetaMethod::fromSignal(&RecordSet::rowsRemoved),
                                             QMetaMethod::fromSignal(&RecordSet::rowChanged)};
    for (const QMetaMethod &signal : signalList) {
        if (isSignalConnected(signal))
            return true;
    }
    return false;
}

void RecordSet::checkBrowseMode()
{
    checkActive();
    // Any move first finishes a pending insert or edit. Modified buffers are posted and untouched
    // ones are cancelled, so navigating can throw from post.
    if (m_state == State::Insert || m_state == State::Edit) {
        if (m_modified)
            post();
        else
            cancel();
    }
}

bool RecordSet::isEmpty() const
{
    return recordCount() == 0;
}

int RecordSet::recordCount() const
{
    // An inactive set reports zero rows instead of throwing.
    return isActive() ? int(m_view->count()) : 0;
}

void RecordSet::first()
{
    checkBrowseMode();
    KeyTree::Node *node = m_view->first();
    const Row *before = m_row;
    setCurrent(node ? node->row : nullptr, node);
    // BOF is set even when the view is empty; EOF is set only then.
    m_bof = true;
    m_eof = !node;
    if (m_row != before) {
        Q_EMIT currentChanged();
        notifyDetails();
    }
}

void RecordSet::last()
{
    checkBrowseMode();
    KeyTree::Node *node = m_view->last();
    const Row *before = m_row;
    setCurrent(node ? node->row : nullptr, node);
    // The mirror of first: EOF is always set, and BOF only when there is no row.
    m_eof = true;
    m_bof = !node;
    if (m_row != before) {
        Q_EMIT currentChanged();
        notifyDetails();
    }
}

void RecordSet::next()
{
    checkBrowseMode();
    KeyTree::Node *node = currentNode();
    KeyTree::Node *after = node ? m_view->next(node) : nullptr;
    // At the end the cursor stays on its row and only flags EOF. BOF survives only when there was
    // no current node. For example, in a one-row set just after first(), next() sets EOF and
    // clears BOF.
    if (!after) {
        m_eof = true;
        // With no current node, BOF keeps its previous value and the cursor stays without a row.
        m_bof = m_bof && !node;
        return;
    }
    setCurrent(after->row, after);
    m_bof = m_eof = false;
    Q_EMIT currentChanged();
    notifyDetails();
}

void RecordSet::prior()
{
    checkBrowseMode();
    KeyTree::Node *node = currentNode();
    KeyTree::Node *before = node ? m_view->prior(node) : nullptr;
    // The mirror of next: the cursor stays where it is and only the flags change.
    if (!before) {
        m_bof = true;
        m_eof = m_eof && !node;
        return;
    }
    setCurrent(before->row, before);
    m_bof = m_eof = false;
    Q_EMIT currentChanged();
    notifyDetails();
}

int RecordSet::recNo() const
{
    // While valueAt computes calculated fields for another row, recNo reports that row. This way
    // onCalcFields sees the position of the row being read, not the cursor's own.
    if (m_peekRow)
        return int(m_view->positionOf(m_view->keyOf(m_peekRow->values), m_peekRow->seq));
    // An inserted row has no place in the view yet, so insert mode reports -1.
    if (m_state != State::Browse && m_state != State::Edit)
        return -1;
    const KeyTree::Node *node = currentNode();
    return node ? int(m_view->positionOf(node->key(), node->seq)) : -1;
}

void RecordSet::setRecNo(int row)
{
    checkBrowseMode();
    // The number is handed straight to the view's positional lookup. Any number the view cannot
    // resolve throws instead of clamping.
    KeyTree::Node *node = m_view->at(row);
    if (!node)
        throw KError(QStringLiteral("Record set \"%1\" has no row %2").arg(m_name).arg(row));
    const Row *before = m_row;
    setCurrent(node->row, node);
    m_bof = m_eof = false;
    if (m_row != before) {
        Q_EMIT currentChanged();
        notifyDetails();
    }
}

QList<QVariant> RecordSet::toKeyParts(const QVariantList &values, const char *what) const
{
    const OrderSpec &spec = m_view->spec();
    // Key values only mean something against an order, so a set without an index or index fields
    // rejects them.
    if (spec.fields.isEmpty())
        throw KError(QStringLiteral("Record set \"%1\" has no current index for %2").arg(m_name, QLatin1String(what)));
    // Fewer values than index fields are allowed and form a partial key on the leading fields. For
    // example, with an index on (name, city), ["Smith"] yields one part.
    if (values.size() > spec.fields.size())
        throw KError(QStringLiteral("Record set \"%1\": %2 has %3 values, the current index has %4 fields")
                         .arg(m_name, QLatin1String(what))
                         .arg(values.size())
                         .arg(spec.fields.size()));
    QList<QVariant> parts;
    for (qsizetype i = 0; i < values.size(); ++i) {
        const FieldDef &def = m_store->fields().at(spec.fields.at(i));
        // Each value is converted to the stored form of the index field at the same position, not
        // of any field the caller names.
        parts.append(Values::toStored(values.at(i), def.kind, def.name));
    }
    return parts;
}

bool RecordSet::findKey(const QVariantList &values)
{
    checkBrowseMode();
    const QByteArray key = KeyCodec::partialKey(m_view->spec(), toKeyParts(values, "findKey"));
    // The lower bound at sequence 0 gives the first node at or after the partial key. A hit then
    // requires that node's key to begin with the encoded values, so findKey lands on the first row
    // whose leading index fields equal them.
    KeyTree::Node *node = m_view->lowerBound(key, 0);
    if (!node || !node->key().startsWith(key))
        return false;
    const Row *before = m_row;
    setCurrent(node->row, node);
    m_bof = m_eof = false;
    if (m_row != before) {
        Q_EMIT currentChanged();
        notifyDetails();
    }
    return true;
}

bool RecordSet::locate(const QStringList &fields, const QVariantList &values, LocateOptions options)
{
    checkBrowseMode();
    // An empty field list is rejected as well as a mismatched one.
    if (fields.size() != values.size() || fields.isEmpty())
        throw KError(QStringLiteral("Record set \"%1\": locate needs one value per field").arg(m_name));
    QList<int> slots;
    QList<QVariant> wanted;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const int slot = m_store->fieldIndex(fields.at(i));
        if (slot < 0)
            throw KError(QStringLiteral("Record set \"%1\" has no stored field \"%2\"").arg(m_name, fields.at(i)));
        const FieldDef &def = m_store->fields().at(slot);
        slots.append(slot);
        // The wanted values are converted once, up front, to the stored kind of their field, so
        // each row is compared in stored form.
        wanted.append(Values::toStored(values.at(i), def.kind, def.name));
    }
    const bool fold = options.testFlag(LocateOption::CaseInsensitive);
    const bool partial = options.testFlag(LocateOption::PartialKey);
    auto matches = [&](const RowValues &row) {
        for (qsizetype i = 0; i < slots.size(); ++i) {
            const QVariant v = row.at(slots.at(i));
            const QVariant &w = wanted.at(i);
            // A null matches only a null, and two nulls match.
            if (v.isValid() != w.isValid())
                return false;
            if (!v.isValid())
                continue;
            const FieldKind kind = m_store->fields().at(slots.at(i)).kind;
            // A partial match applies only to text kinds and is a prefix test, so "Sm" matches
            // "Smith". Fields of other kinds still need an exact comparison even when PartialKey
            // is set.
            if (partial && isTextKind(kind)) {
                const QString text = fold ? KeyCodec::fold(v.toString()) : v.toString();
                if (!text.startsWith(fold ? KeyCodec::fold(w.toString()) : w.toString()))
                    return false;
            } else if (Values::compare(v, w, kind, fold) != 0) {
                return false;
            }
        }
        return true;
    };
    // The search is a linear scan in view order that stops at the first match. It does not use the
    // index, whatever the fields are.
    for (KeyTree::Node *node = m_view->first(); node; node = m_view->next(node)) {
        if (matches(node->row->values)) {
            const Row *before = m_row;
            setCurrent(node->row, node);
            m_bof = m_eof = false;
            if (m_row != before) {
                Q_EMIT currentChanged();
                notifyDetails();
            }
            return true;
        }
    }
    return false;
}

QVariant RecordSet::valueAt(int row, int fieldIndex)
{
    checkActive();
    const KeyTree::Node *node = m_view->at(row);
    // An unknown row or field gives an invalid value, not an error.
    if (!node || fieldIndex < 0 || fieldIndex >= fieldCount())
        return {};
    const Field &f = *field(fieldIndex);
    if (!f.isCalculated())
        return Values::toPublic(node->row->values.at(f.m_slot), f.kind());
    // A calculated value for another row is computed with m_peekRow pointing at it, so readField
    // and recNo inside onCalcFields see that row. The guard restores the cursor's own calc cache
    // and peek row even when the handler throws.
    const QList<QVariant> savedValues = m_calcValues;
    const bool savedValid = m_calcValid;
    const Row *savedPeek = m_peekRow;
    const auto restore = qScopeGuard([&] {
        m_calcValues = savedValues;
        m_calcValid = savedValid;
        m_peekRow = savedPeek;
    });
    m_peekRow = node->row;
    computeCalcFields();
    return Values::toPublic(m_calcValues.at(f.m_slot), f.kind());
}

void RecordSet::forEachRow(const std::function<void(const QList<QVariant> &values)> &visit) const
{
    checkActive();
    // One list is reused for every row and handed to the visitor each time. Entries of calculated
    // fields are never written, so they stay invalid.
    QList<QVariant> values(fieldCount());
    m_view->forEachRow([&](const Row *row) {
        for (const auto &f : m_fields) {
            if (!f->isCalculated())
                values[f->index()] = row->values.at(f->m_slot);
        }
        visit(values);
    });
}

void RecordSet::forEachStoredRow(const std::function<void(const RowValues &values)> &visit) const
{
    checkActive();
    m_view->forEachRow([&](const Row *row) { visit(row->values); });
}

// ---- Field access ----

bool RecordSet::showsValues() const
{
    // Values are shown while peeking, while editing or inserting, even with no current row, and on
    // a current row.
    return m_peekRow || m_state == State::Insert || m_state == State::Edit || m_row;
}

QList<QVariant> RecordSet::shownRow() const
{
    QList<QVariant> row(fieldCount());
    if (!showsValues())
        return row;
    for (const auto &f : m_fields) {
        if (!f->isCalculated())
            row[f->index()] = shownValue(f->m_slot);
    }
    return row;
}

QVariant RecordSet::shownValue(int slot) const
{
    // The order of precedence is the peek row, then the edit buffer, then the current row.
    if (m_peekRow)
        return m_peekRow->values.at(slot);
    if (m_state == State::Insert || m_state == State::Edit)
        return m_buffer.at(slot);
    return m_row ? m_row->values.at(slot) : QVariant();
}

void RecordSet::computeCalcFields()
{
    // Every calculated value is cleared before the handler runs, so fields it does not set read as
    // invalid.
    m_calcValues.fill(QVariant());
    if (onCalcFields && showsValues()) {
        // m_inCalc lets writeField store calculated values and stops readField from recomputing
        // while the handler reads. If the handler throws, the guard clears the flag and
        // m_calcValid stays false, so the next read tries again.
        m_inCalc = true;
        const auto done = qScopeGuard([this] { m_inCalc = false; });
        onCalcFields(*this);
    }
    m_calcValid = true;
}

QVariant RecordSet::readField(const Field &field)
{
    if (!isActive())
        return {};
    if (field.m_calculated) {
        // Inside onCalcFields, calculated fields are read as they currently stand, including ones
        // the handler has not set yet.
        if (!m_inCalc && !m_calcValid)
            computeCalcFields();
        return m_calcValues.at(field.m_slot);
    }
    return shownValue(field.m_slot);
}

QAnyStringView RecordSet::readTextView(const Field &field)
{
    if (!isActive())
        return {};
    // Values that are not in a row are held as QVariant, as readField gives them.
    const QVariant *held = nullptr;
    if (field.m_calculated) {
        if (!m_inCalc && !m_calcValid)
            computeCalcFields();
        held = &m_calcValues.at(field.m_slot);
    } else if (!m_peekRow && (m_state == State::Insert || m_state == State::Edit)) {
        held = &m_buffer.at(field.m_slot);
    }
    // The result is a view into m_calcValues, m_buffer or the row's storage, with no copy. It is
    // valid only until that value changes. A held value of any type other than QString gives an
    // empty view.
    if (held)
        return held->metaType() == QMetaType::fromType<QString>() ? *static_cast<const QString *>(held->constData())
                                                                  : QAnyStringView();
    const Row *row = m_peekRow ? m_peekRow : m_row;
    return row ? row->values.text(field.m_slot) : QAnyStringView();
}

void RecordSet::writeField(const Field &field, const QVariant &storedValue)
{
    checkActive();
    // The value is fitted to the field definition before anything else, so calculated and stored
    // fields are held in the same shape.
    const QVariant value = fitted(storedValue, field.m_def);
    if (field.m_calculated) {
        // Calculated fields can be written only from inside computeCalcFields.
        if (!m_inCalc)
            throw KError(QStringLiteral("Field \"%1\" is calculated: only the calc event sets it").arg(field.name()));
        m_calcValues[field.m_slot] = value;
        return;
    }
    if (m_state != State::Insert && m_state != State::Edit)
        throw KError(
            QStringLiteral("Record set \"%1\" is not in insert or edit mode (field \"%2\")").arg(m_name, field.name()));
    if (field.isReadOnly())
        throw KError(QStringLiteral("Field \"%1\" of \"%2\" is read-only").arg(field.name(), m_name));
    m_buffer[field.m_slot] = value;
    // The dirty flag decides which slots post copies onto the row.
    m_dirty[field.m_slot] = true;
    // Values set by onNewRecord do not count as modifications. An appended row carrying only those
    // defaults is therefore cancelled, not posted, by the next move.
    if (!m_inNewRecord)
        m_modified = true;
    m_calcValid = false;
    Q_EMIT recordChanged();
    notifyDetails();
}

QVariant RecordSet::oldValueOf(const Field &field) const
{
    if (!isActive() || field.m_calculated)
        return {};
    // In insert mode without a peek row there is no stored row, so there is no old value.
    const Row *row = m_peekRow ? m_peekRow : (m_state == State::Insert ? nullptr : m_row);
    return row ? m_store->oldValue(row, field.m_slot) : QVariant();
}
