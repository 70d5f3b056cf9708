/*
 * Implements a record set: field and index definitions kept while closed, a cursor opened over a
 * shared RowStore (made empty, cloned from another set, or loaded from a packet or from rows),
 * saving, and calls passed on to the store's change log. Other cursors' changes reach this one
 * through the StoreListener callbacks. For each row change, changeBegin fills the Pending record,
 * and the later steps read it to update the view, emit the item-model signals and move the current
 * row. changeFinished then notifies the detail sets once. Every loader builds the new store before
 * close(), so a refused load leaves the open set as it was.
 */
#include "dataset/RecordSet.h"

#include "dataset/CursorView.h"
#include "dataset/Filter.h"
#include "dataset/KeyTree.h"
#include "dataset/Packet.h"
#include "dataset/RowStore.h"
#include "dataset/Values.h"
#include "env/KError.h"

#include <QIODevice>

#include <algorithm>

// What a cursor noted about a row change between the steps of RowStore::apply.
struct RecordSet::Pending
{
    // The row's key in this cursor's view before the change; left empty for an insert.
    QByteArray oldKey;
    // The row's key after the change; left empty for a delete.
    QByteArray newKey;
    // The row was visible and leaves its place: deleted, filtered out, or moved by a key change.
    bool removes = false;
    bool inserts = false;
    // The row stays visible under the same key, so only rowChanged is emitted.
    bool inPlace = false;
    // notifiesRows() taken once in changeBegin, so every step of one change agrees on whether row
    // signals go out.
    bool notify = false;
    // Pre-change position of the removed row; stays -1 unless a removal is notified.
    qsizetype oldPos = -1;
    qsizetype newPos = -1;
    // The current row leaves this view, and newCurrent, chosen while the view still held it,
    // becomes current in changeEnd.
    bool moveCurrent = false;
    Row *newCurrent = nullptr;
    // An edit was ended silently, and stateChanged is emitted later (changeEnd or storeReset).
    bool stateChanged = false;
    bool followers = false; // the current record changed: details follow once the change is finished
};

// The view and the Pending record are made once and reused; m_pending is overwritten at the start
// of each change.
RecordSet::RecordSet(QObject *parent)
    : QObject(parent)
    , m_view(std::make_unique<CursorView>())
    , m_pending(std::make_unique<Pending>())
{
}

// Unlinks from the master, tells each detail that its master is gone, and stops listening to the
// store.
RecordSet::~RecordSet()
{
    if (m_master)
        m_master->m_details.removeAll(this);
    // The loop runs over a copy, so it does not depend on m_details staying the same while
    // masterGone runs.
    const QList<RecordSet *> details = m_details;
    for (RecordSet *detail : details)
        detail->masterGone();
    if (m_store)
        m_store->detach(this);
}

// ---- Definitions ----

void RecordSet::setName(const QString &name)
{
    m_name = name;
}

// Every definition call goes through this check, so definitions change only while the set is
// inactive.
void RecordSet::checkClosedForDefinitions() const
{
    if (isActive())
        throw KError(QStringLiteral("Record set \"%1\": definitions can change only while it is closed").arg(m_name));
}

Field *RecordSet::addField(const QString &name, FieldKind kind, int size, bool required)
{
    checkClosedForDefinitions();
    // findField compares without case, so "Name" after "name" counts as repeated.
    if (name.trimmed().isEmpty() || findField(name))
        throw KError(QStringLiteral("Record set \"%1\": invalid or repeated field name \"%2\"").arg(m_name, name));
    // Sized kinds need a positive size and other kinds need 0: a sized kind with size 0 throws,
    // and so does an unsized kind with size 10.
    if (isSizedKind(kind) != (size > 0))
        throw KError(QStringLiteral("Record set \"%1\": field \"%2\" of kind %3 cannot have the size %4")
                         .arg(m_name, name, fieldKindName(kind))
                         .arg(size));
    // Fields that bindFields made from a store's definitions are discarded before the first
    // declaration, so the declared list starts empty.
    dropDynamicFields();
    FieldDef def{name, kind, size, required, false};
    // fieldCount() is read before the push, so the new field's index equals its position in
    // m_fields.
    m_fields.push_back(std::unique_ptr<Field>(new Field(this, def, false, fieldCount())));
    m_declared = true;
    return m_fields.back().get();
}

// Unlike addField, a size given for an unsized kind is ignored, not refused.
Field *RecordSet::addCalcField(const QString &name, FieldKind kind, int size)
{
    checkClosedForDefinitions();
    if (name.trimmed().isEmpty() || findField(name))
        throw KError(QStringLiteral("Record set \"%1\": invalid or repeated field name \"%2\"").arg(m_name, name));
    dropDynamicFields();
    int calcCount = 0;
    for (const auto &f : m_fields)
        calcCount += f->isCalculated() ? 1 : 0;
    FieldDef def{name, kind, isSizedKind(kind) ? size : 0, false, false};
    m_fields.push_back(std::unique_ptr<Field>(new Field(this, def, true, fieldCount())));
    // The slot is the number of calculated fields declared before this one (the third gets 2): its
    // place in m_calcValues.
    m_fields.back()->m_slot = calcCount;
    m_declared = true;
    return m_fields.back().get();
}

void RecordSet::addIndex(const IndexDef &index)
{
    checkClosedForDefinitions();
    m_declaredIndexes.append(index);
}

// Only persistent fields, in declaration order: the layout a store made from declarations uses.
QList<FieldDef> RecordSet::declaredFieldDefs() const
{
    QList<FieldDef> defs;
    for (const auto &f : m_fields) {
        if (!f->isCalculated())
            defs.append(f->m_def);
    }
    return defs;
}

QList<FieldDef> RecordSet::fieldDefs() const
{
    // While open, the store's definitions are in force; the declared ones apply only while closed.
    return m_store ? m_store->fields() : declaredFieldDefs();
}

QList<IndexDef> RecordSet::indexDefs() const
{
    return m_store ? m_store->indexes() : m_declaredIndexes;
}

Field *RecordSet::findField(const QString &name) const
{
    for (const auto &f : m_fields) {
        // Linear search; the first case-insensitive match wins.
        if (f->name().compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    }
    return nullptr;
}

Field *RecordSet::fieldByName(const QString &name) const
{
    Field *f = findField(name);
    if (!f)
        throw KError(QStringLiteral("Record set \"%1\" has no field \"%2\"").arg(m_name, name));
    return f;
}

// ---- Opening and closing ----

void RecordSet::checkActive() const
{
    if (!isActive())
        throw KError(QStringLiteral("Record set \"%1\" is not open").arg(m_name));
}

void RecordSet::checkWritable() const
{
    checkActive();
    if (m_readOnly)
        throw KError(QStringLiteral("Record set \"%1\" is read-only").arg(m_name));
}

QVariant RecordSet::fitted(const QVariant &storedValue, const FieldDef &def)
{
    // Null values pass untouched. For a sized kind the text is cut: with size 3, "abcd" is kept as
    // "abc".
    if (storedValue.isValid() && isSizedKind(def.kind))
        return Values::cutToSize(storedValue.toString(), def.size);
    return storedValue;
}

void RecordSet::checkRequired(const FieldDef &def, const QVariant &storedValue) const
{
    // An empty text counts as missing for text kinds, and a null counts as missing for every kind.
    checkPresent(def, storedValue.isValid() && !(isTextKind(def.kind) && storedValue.toString().isEmpty()));
}

void RecordSet::checkPresent(const FieldDef &def, bool present) const
{
    if (def.required && !present)
        throw KError(QStringLiteral("Field \"%1\" of \"%2\" must have a value").arg(def.name, m_name));
}

void RecordSet::createDataSet()
{
    const QList<FieldDef> defs = declaredFieldDefs();
    if (defs.isEmpty())
        throw KError(QStringLiteral("Record set \"%1\" has no field definitions").arg(m_name));
    // The store is made before close(), so a throw from its constructor leaves the set open as it
    // was.
    auto store = std::make_shared<RowStore>(m_name, defs, m_declaredIndexes);
    close();
    open(std::move(store));
}

void RecordSet::cloneCursor(RecordSet &source)
{
    // All checks run before close(), so a refused clone changes nothing.
    source.checkActive();
    if (&source == this)
        throw KError(QStringLiteral("Record set \"%1\" cannot be a clone of itself").arg(m_name));
    std::shared_ptr<RowStore> store = source.m_store;
    // Without declarations, bindFields takes the fields from the store, and nothing needs
    // checking.
    if (m_declared) {
        // Same rule as for a packet: every stored field must be declared, with its kind.
        for (const FieldDef &def : store->fields()) {
            const Field *f = findField(def.name);
            if (!f || f->isCalculated() || f->kind() != def.kind)
                throw KError(QStringLiteral("Record set \"%1\": field \"%2\" (%3) of \"%4\" is not declared alike")
                                 .arg(m_name, def.name, fieldKindName(def.kind), store->name()));
        }
        // The other direction: each declared persistent field must exist among the stored ones.
        for (const auto &f : m_fields) {
            if (!f->isCalculated() && store->fieldIndex(f->name()) < 0)
                throw KError(QStringLiteral("Record set \"%1\": \"%2\" has no field \"%3\"")
                                 .arg(m_name, store->name(), f->name()));
        }
    }
    close();
    clearMasterSource();
    // A set that has a name keeps it; only an unnamed clone takes the source's name.
    if (m_name.isEmpty())
        m_name = source.m_name;
    m_readOnly = source.m_readOnly;
    // The store pointer is shared, not copied, so both cursors see the same rows and change log.
    open(std::move(store));
}

void RecordSet::open(std::shared_ptr<RowStore> store)
{
    // Attaching comes before bindFields, so later store changes reach this cursor.
    m_store = std::move(store);
    m_store->attach(this);
    bindFields();
    m_indexName.clear();
    m_indexFields.clear();
    m_filter.reset();
    m_filterText.clear();
    m_hasRange = false;
    m_state = State::Browse;
    rebuildView();
    // The node is looked up when it is needed: a set opened in DEFAULT_ORDER is mostly given an index next.
    Row *row = m_view->firstRow();
    setCurrent(row, nullptr);
    // bof is set even on a non-empty set; eof is set only when there is no first row.
    m_bof = true;
    m_eof = row == nullptr;
    Q_EMIT opened();
    Q_EMIT stateChanged(m_state);
    Q_EMIT currentChanged();
    // Details follow only after the signals, once the cursor is on its first row.
    notifyDetails();
}

void RecordSet::bindFields()
{
    const QList<FieldDef> &defs = m_store->fields();
    // Undeclared: one dynamic field per stored definition, its slot being its stored position.
    if (!m_declared) {
        for (qsizetype i = 0; i < defs.size(); ++i) {
            m_fields.push_back(std::unique_ptr<Field>(new Field(this, defs.at(i), false, fieldCount())));
            m_fields.back()->m_slot = int(i);
        }
        m_dynamicFields = true;
    }
    int calcCount = 0;
    for (const auto &f : m_fields) {
        if (f->isCalculated()) {
            ++calcCount;
            continue;
        }
        // Declared persistent fields find their slot by name, so the declared order may differ
        // from the stored order.
        f->m_slot = m_store->fieldIndex(f->name());
        const FieldDef &stored = defs.at(f->m_slot);
        // Stored size and flags are taken only when the kinds agree and the option is on.
        if (m_updatePersistentFields && stored.kind == f->kind()) {
            f->m_def.size = stored.size;
            f->m_def.required = stored.required;
            f->m_def.readOnly = stored.readOnly;
        }
    }
    // One cached value per calculated field, marked stale so the next read computes them.
    m_calcValues = QList<QVariant>(calcCount);
    m_calcValid = false;
}

void RecordSet::dropDynamicFields()
{
    // Declared fields stay; only fields made from a store are removed.
    if (!m_dynamicFields)
        return;
    m_fields.clear();
    m_dynamicFields = false;
}

void RecordSet::close()
{
    // Closing an inactive set does nothing and emits no signals.
    if (!isActive())
        return;
    m_state = State::Inactive;
    m_buffer.clear();
    m_modified = false;
    // Detaching comes before the store is released, so this cursor no longer receives its changes.
    m_store->detach(this);
    m_store.reset();
    m_view->detach();
    m_filter.reset();
    m_filterText.clear();
    m_hasRange = false;
    m_indexName.clear();
    m_indexFields.clear();
    setCurrent(nullptr);
    m_bof = m_eof = true;
    // Dynamic fields go, so the next open rebinds them from its own store.
    dropDynamicFields();
    Q_EMIT stateChanged(m_state);
    Q_EMIT closed();
    notifyDetails();
}

void RecordSet::emptyDataSet()
{
    checkActive();
    // The store's rows are emptied, which every cursor over them sees.
    m_store->empty();
}

QList<FieldDef> RecordSet::fieldsFromPacket(const Packet::Contents &contents, QList<int> *source) const
{
    // Undeclared: the packet's fields are taken as they are, with an identity map (3 fields give
    // source [0,1,2]).
    if (!m_declared) {
        source->clear();
        for (qsizetype p = 0; p < contents.fields.size(); ++p)
            source->append(int(p));
        return contents.fields;
    }
    // An unnamed set accepts a packet of any name.
    if (!m_name.isEmpty() && contents.name != m_name)
        throw KError(QStringLiteral("The packet holds the record set \"%1\", not \"%2\"").arg(contents.name, m_name));
    // Stored fields in the declared order; a declared field the packet lacks loads as null.
    QList<FieldDef> defs = declaredFieldDefs();
    *source = QList<int>(defs.size(), -1);
    for (qsizetype p = 0; p < contents.fields.size(); ++p) {
        const FieldDef &stored = contents.fields.at(p);
        const Field *f = findField(stored.name);
        if (!f || f->isCalculated())
            throw KError(QStringLiteral("The packet's field \"%1\" is not a field of the record set \"%2\"")
                             .arg(stored.name, m_name));
        if (f->kind() != stored.kind)
            throw KError(QStringLiteral("The packet's field \"%1\" is of kind %2, the record set \"%3\" wants %4")
                             .arg(stored.name, fieldKindName(stored.kind), m_name, fieldKindName(f->kind())));
        // The packet's definition replaces the declared one, keeping the declared spelling of the
        // name. Declared A,B,C with packet C,A gives source [1,-1,0].
        for (qsizetype d = 0; d < defs.size(); ++d) {
            if (defs.at(d).name.compare(stored.name, Qt::CaseInsensitive) == 0) {
                defs[d] = stored;
                defs[d].name = f->name();
                (*source)[d] = int(p);
            }
        }
    }
    return defs;
}

QList<IndexDef> RecordSet::indexesFromPacket(const Packet::Contents &contents) const
{
    // Declared indexes, when there are any, take the place of the packet's.
    return m_declared && !m_declaredIndexes.isEmpty() ? m_declaredIndexes : contents.indexes;
}

void RecordSet::loadFromBytes(QByteArray packet)
{
    // The rows are copies: the bytes go while they are made.
    Packet::Contents contents = Packet::readConsuming(std::move(packet));
    QList<int> source;
    const QList<FieldDef> defs = fieldsFromPacket(contents, &source);
    // The order is the same only when counts match and source is the identity. Declared A,B,C with
    // packet A,B fails on the count.
    bool sameOrder = contents.fields.size() == defs.size();
    for (qsizetype d = 0; sameOrder && d < defs.size(); ++d)
        sameOrder = source.at(d) == d;
    if (!sameOrder) {
        // Rare: the packet orders its fields otherwise, or lacks some. The rows are rebuilt in the declared order.
        for (RowValues &row : contents.rows) {
            const QList<QVariant> stored = row.toList();
            // Positions with source -1 keep a default QVariant, so a missing field loads as null.
            QList<QVariant> mapped(defs.size());
            for (qsizetype d = 0; d < defs.size(); ++d) {
                if (source.at(d) >= 0)
                    mapped[d] = stored.at(source.at(d));
            }
            row = RowValues(mapped, defs);
        }
    }
    // The new store is built and filled before close(), so a refused packet leaves the open set
    // untouched.
    auto store = std::make_shared<RowStore>(m_name.isEmpty() ? contents.name : m_name, defs,
                                            indexesFromPacket(contents));
    store->load(std::move(contents.rows), std::move(contents.arena));
    // Rows in another layout than the packet's are written anew by the next save.
    if (sameOrder)
        store->markAsRead();
    close();
    if (m_name.isEmpty())
        m_name = contents.name;
    open(std::move(store));
}

void RecordSet::loadRows(const std::vector<QList<QVariant>> &rows)
{
    // Also needs the set open, since the current store's definitions are reused.
    checkWritable();
    std::vector<RowValues> stored;
    stored.reserve(rows.size());
    // One scratch list is reused by storedRow for every row.
    QList<QVariant> values;
    for (const QList<QVariant> &row : rows)
        stored.push_back(storedRow(row, values));
    auto store = std::make_shared<RowStore>(m_name, m_store->fields(), m_store->indexes());
    store->load(std::move(stored), nullptr);
    close();
    open(std::move(store));
}

RowValues RecordSet::storedRow(const QList<QVariant> &row, QList<QVariant> &stored) const
{
    // The row counts calculated fields too: one value per Field::index().
    if (row.size() != fieldCount())
        throw KError(QStringLiteral("A row for the record set \"%1\" holds %2 values, not %3")
                         .arg(m_name)
                         .arg(row.size())
                         .arg(fieldCount()));
    const QList<FieldDef> &defs = m_store->fields();
    stored.resize(defs.size());
    for (const auto &f : m_fields) {
        if (f->isCalculated())
            continue;
        // Each persistent value moves from its field index to its stored slot, cut and then
        // checked.
        stored[f->m_slot] = fitted(row.at(f->index()), f->m_def);
        checkRequired(f->m_def, stored.at(f->m_slot));
    }
    return RowValues(stored, defs);
}

// Only the value count and required fields are checked; values are neither fitted nor converted.
void RecordSet::loadStoredRows(std::vector<RowValues> &&rows, std::unique_ptr<Arena> arena)
{
    checkWritable();
    const QList<FieldDef> &defs = m_store->fields();
    for (const RowValues &row : rows) {
        if (row.size() != defs.size())
            throw KError(QStringLiteral("A row for the record set \"%1\" holds %2 values, not %3")
                             .arg(m_name)
                             .arg(row.size())
                             .arg(defs.size()));
        for (qsizetype d = 0; d < defs.size(); ++d)
            checkPresent(defs.at(d), !row.isNull(d) && !(isTextKind(defs.at(d).kind) && row.text(d).isEmpty()));
    }
    auto store = std::make_shared<RowStore>(m_name, defs, m_store->indexes());
    store->load(std::move(rows), std::move(arena));
    close();
    open(std::move(store));
}

void RecordSet::checkPacket(const QByteArray &packet) const
{
    // Only the values of fields in unique indexes are kept, for the check of repeated keys.
    QList<bool> keep;
    // The callback sees the definitions before the rows and returns which packet fields to keep,
    // so the other values are never built.
    const Packet::Contents contents = Packet::read(packet, [&](const Packet::Contents &definitions) {
        keep = QList<bool>(definitions.fields.size(), false);
        for (const IndexDef &index : indexesFromPacket(definitions)) {
            if (!index.options.testFlag(IndexOption::Unique))
                continue;
            for (qsizetype p = 0; p < definitions.fields.size(); ++p) {
                if (index.fields.contains(definitions.fields.at(p).name, Qt::CaseInsensitive))
                    keep[p] = true;
            }
        }
        return keep;
    });
    QList<int> source;
    const QList<FieldDef> defs = fieldsFromPacket(contents, &source);
    // The kept fields, in the packet's order as the rows hold them; a unique index over a field the packet lacks
    // holds nulls only, which never collide.
    QList<FieldDef> kept;
    for (qsizetype p = 0; p < keep.size(); ++p) {
        // Maps a packet position to its load position; -1 when fieldsFromPacket placed that packet
        // field nowhere.
        const qsizetype d = source.indexOf(int(p));
        if (keep.at(p) && d >= 0)
            kept.append(defs.at(d));
    }
    QList<IndexDef> unique;
    for (const IndexDef &index : indexesFromPacket(contents)) {
        // An index is checked only when it is unique and all its fields were kept.
        bool complete = index.options.testFlag(IndexOption::Unique);
        for (const QString &name : index.fields) {
            complete = complete && std::any_of(kept.begin(), kept.end(), [&](const FieldDef &def) {
                           return def.name.compare(name, Qt::CaseInsensitive) == 0;
                       });
        }
        if (complete)
            unique.append(index);
    }
    // A throwaway store over only the kept fields runs the same unique-key check a load would run.
    RowStore(m_name.isEmpty() ? contents.name : m_name, kept, unique).checkUniqueKeys(contents.rows);
}

void RecordSet::loadFromDevice(QIODevice &device)
{
    // A device not open for reading throws before anything is read.
    if (!device.isReadable())
        throw KError(
            QStringLiteral("Cannot read the record set \"%1\": the device is not open for reading").arg(m_name));
    loadFromBytes(device.readAll());
}

bool RecordSet::rowsAsRead() const
{
    // False while closed.
    return isActive() && m_store->isAsRead();
}

QByteArray RecordSet::saveToBytes() const
{
    checkSavable();
    return Packet::write(*m_store);
}

void RecordSet::saveInParts(const std::function<void(QByteArrayView part)> &sink) const
{
    checkSavable();
    Packet::write(*m_store, sink);
}

void RecordSet::checkSavable() const
{
    checkActive();
    // Insert or Edit mode means this cursor holds an unposted row, so saving is refused.
    if (m_state != State::Browse)
        throw KError(QStringLiteral("Record set \"%1\" cannot be saved while a record is being edited").arg(m_name));
}

void RecordSet::saveToDevice(QIODevice &device) const
{
    const QByteArray bytes = saveToBytes();
    // A short write throws with the device's error text.
    if (device.write(bytes) != bytes.size())
        throw KError(QStringLiteral("Cannot write the record set \"%1\": %2").arg(m_name, device.errorString()));
}

// ---- Change log ----

int RecordSet::changeCount() const
{
    // 0 while closed, instead of throwing.
    return m_store ? m_store->changeCount() : 0;
}

void RecordSet::mergeChangeLog()
{
    checkActive();
    m_store->mergeChangeLog();
}

int RecordSet::savePoint() const
{
    checkActive();
    return m_store->savePoint();
}

void RecordSet::rollbackTo(int savePoint)
{
    checkActive();
    // This cursor's unposted row is dropped before the store undoes changes.
    cancel();
    m_store->rollbackTo(savePoint);
}

// ---- Following the shared rows ----

void RecordSet::changeBegin(const RowChange &change)
{
    // Visibility is judged on this cursor's own keys and filter, before and after the change.
    Pending &p = *m_pending;
    p = Pending();
    bool wasVisible = false;
    bool willBeVisible = false;
    if (change.kind != RowChange::Insert) {
        p.oldKey = m_view->oldKeyOf(change);
        wasVisible = m_view->contains(p.oldKey, change.row->seq);
    }
    if (change.kind != RowChange::Delete) {
        p.newKey = m_view->newKeyOf(change);
        willBeVisible = m_view->accepts(change.after, p.newKey);
    }
    // An update that changes the key counts as a removal and an insertion even when the row stays
    // visible. Renaming "B" to "X" under an order by name sets removes and inserts, not inPlace.
    const bool keyChanged = change.kind == RowChange::Update && p.oldKey != p.newKey;
    p.removes = wasVisible && (change.kind == RowChange::Delete || !willBeVisible || keyChanged);
    p.inserts = willBeVisible && (change.kind == RowChange::Insert || !wasVisible || keyChanged);
    p.inPlace = wasVisible && willBeVisible && !keyChanged;
    p.notify = notifiesRows();
    if (p.removes && p.notify) {
        // The position is taken now, while the view still holds the row, so the signal carries its
        // pre-change place.
        p.oldPos = m_view->positionOf(p.oldKey, change.row->seq);
        Q_EMIT rowsAboutToBeRemoved(int(p.oldPos), int(p.oldPos));
    }
    // Only this cursor's current row matters, and only when it is deleted or leaves the view.
    if (m_row != change.row || (change.kind != RowChange::Delete && willBeVisible))
        return;
    if (m_state == State::Edit) {
        // Another cursor deleted the row being edited: the edit ends. A row that merely left the view stays
        // under edit.
        if (change.kind != RowChange::Delete)
            return;
        leaveEditSilently();
        p.stateChanged = true;
    }
    p.moveCurrent = true;
    // While the row is still in the view: the next row, else the prior one, else none.
    if (KeyTree::Node *node = m_view->find(p.oldKey, change.row->seq)) {
        KeyTree::Node *target = m_view->next(node);
        if (!target)
            target = m_view->prior(node);
        p.newCurrent = target ? target->row : nullptr;
    } else {
        // The row was not in the view: the first row at or after its old key, else the last row.
        KeyTree::Node *target = m_view->lowerBound(p.oldKey, change.row->seq);
        if (!target)
            target = m_view->last();
        p.newCurrent = target ? target->row : nullptr;
    }
}

void RecordSet::changeRemove(const RowChange &change)
{
    if (m_pending->removes)
        m_view->erase(m_pending->oldKey, change.row->seq);
    // The cached node of the current row is cleared, so it is looked up again when needed.
    if (m_row == change.row)
        m_node = nullptr;
}

void RecordSet::changeRemoved(const RowChange &)
{
    if (m_pending->removes && m_pending->notify)
        Q_EMIT rowsRemoved(int(m_pending->oldPos), int(m_pending->oldPos));
}

void RecordSet::changeInsertBegin(const RowChange &change)
{
    Pending &p = *m_pending;
    if (p.inserts && p.notify) {
        // Taken before changeInsert adds the row: the place it will take.
        p.newPos = m_view->positionOf(p.newKey, change.row->seq);
        Q_EMIT rowsAboutToBeInserted(int(p.newPos), int(p.newPos));
    }
}

void RecordSet::changeInsert(const RowChange &change)
{
    if (m_pending->inserts)
        m_view->insert(m_pending->newKey, change.row->seq, change.row);
}

void RecordSet::changeEnd(const RowChange &change)
{
    // Reads a copy, while followers is set on the shared record so that changeFinished sees it.
    const Pending p = *m_pending;
    if (p.inserts && p.notify)
        Q_EMIT rowsInserted(int(p.newPos), int(p.newPos));
    if (p.inPlace && p.notify) {
        const qsizetype position = m_view->positionOf(p.newKey, change.row->seq);
        Q_EMIT rowChanged(int(position));
    }
    if (p.stateChanged)
        Q_EMIT stateChanged(m_state);
    // The current row left the view: the cursor moves to the successor chosen in changeBegin.
    if (p.moveCurrent) {
        setCurrent(p.newCurrent);
        m_bof = m_eof = !m_row;
        m_pending->followers = true;
        Q_EMIT currentChanged();
    } else if (m_row == change.row) {
        m_calcValid = false;
        m_pending->followers = true;
        Q_EMIT recordChanged();
    } else if (!m_row && p.inserts && m_state != State::Inactive) {
        KeyTree::Node *node = m_view->first();
        setCurrent(node ? node->row : nullptr, node);
        m_bof = m_eof = !m_row;
        m_pending->followers = true;
        Q_EMIT currentChanged();
    }
}

void RecordSet::changeFinished()
{
    // Details are notified once per change, after every step, and only when the current record
    // moved or changed.
    if (!m_pending->followers)
        return;
    m_pending->followers = false;
    notifyDetails();
}

void RecordSet::storeAboutToReset()
{
    Q_EMIT aboutToReset();
    // An unposted row cannot outlive a reset: the edit ends without a signal, and storeReset emits
    // stateChanged later.
    if (m_state == State::Insert || m_state == State::Edit) {
        leaveEditSilently();
        m_pending->stateChanged = true;
    } else {
        m_pending->stateChanged = false;
    }
    setCurrent(nullptr);
}

void RecordSet::storeRowsAdded()
{
    // The current row is kept and the details follow later, once the store finishes.
    rebuildShown(true);
    m_pending->followers = true;
}

void RecordSet::storeReset()
{
    // After a reset the cursor has no row, with bof and eof both set.
    rebuildView();
    setCurrent(nullptr);
    m_bof = m_eof = true;
    Q_EMIT reset();
    if (m_pending->stateChanged)
        Q_EMIT stateChanged(m_state);
    Q_EMIT currentChanged();
    m_pending->followers = true;
}
