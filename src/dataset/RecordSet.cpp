#include "dataset/RecordSet.h"

#include "dataset/CursorView.h"
#include "dataset/Filter.h"
#include "dataset/Packet.h"
#include "dataset/Values.h"
#include "env/KError.h"

#include <QIODevice>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>

namespace {

const QString DefaultOrder = QStringLiteral("DEFAULT_ORDER");

}  // namespace

// What a cursor noted about a row change between the steps of RowStore::apply.
struct RecordSet::Pending {
    QByteArray oldKey;
    QByteArray newKey;
    bool removes = false;
    bool inserts = false;
    bool inPlace = false;
    bool notify = false;
    qsizetype oldPos = -1;
    qsizetype newPos = -1;
    bool moveCurrent = false;
    Row *newCurrent = nullptr;
    bool stateChanged = false;
    bool followers = false;  // the current record changed: details follow once the change is finished
};

RecordSet::RecordSet(QObject *parent)
    : QObject(parent), m_view(std::make_unique<CursorView>()), m_pending(std::make_unique<Pending>())
{
}

RecordSet::~RecordSet()
{
    if (m_master)
        m_master->m_details.removeAll(this);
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

void RecordSet::checkClosedForDefinitions() const
{
    if (isActive())
        throw KError(QStringLiteral("Record set \"%1\": definitions can change only while it is closed").arg(m_name));
}

Field *RecordSet::addField(const QString &name, FieldKind kind, int size, bool required)
{
    checkClosedForDefinitions();
    if (name.trimmed().isEmpty() || findField(name))
        throw KError(QStringLiteral("Record set \"%1\": invalid or repeated field name \"%2\"").arg(m_name, name));
    if (isSizedKind(kind) != (size > 0))
        throw KError(QStringLiteral("Record set \"%1\": field \"%2\" of kind %3 cannot have the size %4")
                         .arg(m_name, name, fieldKindName(kind))
                         .arg(size));
    dropDynamicFields();
    FieldDef def{name, kind, size, required, false};
    m_fields.push_back(std::unique_ptr<Field>(new Field(this, def, false, fieldCount())));
    m_declared = true;
    return m_fields.back().get();
}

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
    m_fields.back()->m_slot = calcCount;
    m_declared = true;
    return m_fields.back().get();
}

void RecordSet::addIndex(const IndexDef &index)
{
    checkClosedForDefinitions();
    m_declaredIndexes.append(index);
}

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
    return m_store ? m_store->fields() : declaredFieldDefs();
}

QList<IndexDef> RecordSet::indexDefs() const
{
    return m_store ? m_store->indexes() : m_declaredIndexes;
}

Field *RecordSet::findField(const QString &name) const
{
    for (const auto &f : m_fields) {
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
    if (storedValue.isValid() && isSizedKind(def.kind))
        return Values::cutToSize(storedValue.toString(), def.size);
    return storedValue;
}

void RecordSet::checkRequired(const FieldDef &def, const QVariant &storedValue) const
{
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
    auto store = std::make_shared<RowStore>(m_name, defs, m_declaredIndexes);
    close();
    open(std::move(store));
}

void RecordSet::cloneCursor(RecordSet &source)
{
    source.checkActive();
    if (&source == this)
        throw KError(QStringLiteral("Record set \"%1\" cannot be a clone of itself").arg(m_name));
    std::shared_ptr<RowStore> store = source.m_store;
    if (m_declared) {
        // Same rule as for a packet: every stored field must be declared, with its kind.
        for (const FieldDef &def : store->fields()) {
            const Field *f = findField(def.name);
            if (!f || f->isCalculated() || f->kind() != def.kind)
                throw KError(QStringLiteral("Record set \"%1\": field \"%2\" (%3) of \"%4\" is not declared alike")
                                 .arg(m_name, def.name, fieldKindName(def.kind), store->name()));
        }
        for (const auto &f : m_fields) {
            if (!f->isCalculated() && store->fieldIndex(f->name()) < 0)
                throw KError(QStringLiteral("Record set \"%1\": \"%2\" has no field \"%3\"")
                                 .arg(m_name, store->name(), f->name()));
        }
    }
    close();
    clearMasterSource();
    if (m_name.isEmpty())
        m_name = source.m_name;
    m_readOnly = source.m_readOnly;
    open(std::move(store));
}

void RecordSet::open(std::shared_ptr<RowStore> store)
{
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
    m_bof = true;
    m_eof = row == nullptr;
    Q_EMIT opened();
    Q_EMIT stateChanged(m_state);
    Q_EMIT currentChanged();
    notifyDetails();
}

void RecordSet::bindFields()
{
    const QList<FieldDef> &defs = m_store->fields();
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
        f->m_slot = m_store->fieldIndex(f->name());
        const FieldDef &stored = defs.at(f->m_slot);
        if (m_updatePersistentFields && stored.kind == f->kind()) {
            f->m_def.size = stored.size;
            f->m_def.required = stored.required;
            f->m_def.readOnly = stored.readOnly;
        }
    }
    m_calcValues = QList<QVariant>(calcCount);
    m_calcValid = false;
}

void RecordSet::dropDynamicFields()
{
    if (!m_dynamicFields)
        return;
    m_fields.clear();
    m_dynamicFields = false;
}

void RecordSet::close()
{
    if (!isActive())
        return;
    m_state = State::Inactive;
    m_buffer.clear();
    m_modified = false;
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
    dropDynamicFields();
    Q_EMIT stateChanged(m_state);
    Q_EMIT closed();
    notifyDetails();
}

void RecordSet::emptyDataSet()
{
    checkActive();
    m_store->empty();
}

QList<FieldDef> RecordSet::fieldsFromPacket(const Packet::Contents &contents, QList<int> *source) const
{
    if (!m_declared) {
        source->clear();
        for (qsizetype p = 0; p < contents.fields.size(); ++p)
            source->append(int(p));
        return contents.fields;
    }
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
    return m_declared && !m_declaredIndexes.isEmpty() ? m_declaredIndexes : contents.indexes;
}

void RecordSet::loadFromBytes(QByteArray packet)
{
    // The rows are copies: the bytes go while they are made.
    Packet::Contents contents = Packet::readConsuming(std::move(packet));
    QList<int> source;
    const QList<FieldDef> defs = fieldsFromPacket(contents, &source);
    bool sameOrder = contents.fields.size() == defs.size();
    for (qsizetype d = 0; sameOrder && d < defs.size(); ++d)
        sameOrder = source.at(d) == d;
    if (!sameOrder) {
        // Rare: the packet orders its fields otherwise, or lacks some. The rows are rebuilt in the declared order.
        for (RowValues &row : contents.rows) {
            const QList<QVariant> stored = row.toList();
            QList<QVariant> mapped(defs.size());
            for (qsizetype d = 0; d < defs.size(); ++d) {
                if (source.at(d) >= 0)
                    mapped[d] = stored.at(source.at(d));
            }
            row = RowValues(mapped, defs);
        }
    }
    auto store = std::make_shared<RowStore>(m_name.isEmpty() ? contents.name : m_name, defs,
                                            indexesFromPacket(contents));
    store->load(std::move(contents.rows), std::move(contents.arena));
    close();
    if (m_name.isEmpty())
        m_name = contents.name;
    open(std::move(store));
}

void RecordSet::loadRows(const std::vector<QList<QVariant>> &rows)
{
    checkWritable();
    std::vector<RowValues> stored;
    stored.reserve(rows.size());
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
        stored[f->m_slot] = fitted(row.at(f->index()), f->m_def);
        checkRequired(f->m_def, stored.at(f->m_slot));
    }
    return RowValues(stored, defs);
}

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
        const qsizetype d = source.indexOf(int(p));
        if (keep.at(p) && d >= 0)
            kept.append(defs.at(d));
    }
    QList<IndexDef> unique;
    for (const IndexDef &index : indexesFromPacket(contents)) {
        bool complete = index.options.testFlag(IndexOption::Unique);
        for (const QString &name : index.fields) {
            complete = complete && std::any_of(kept.begin(), kept.end(), [&](const FieldDef &def) {
                           return def.name.compare(name, Qt::CaseInsensitive) == 0;
                       });
        }
        if (complete)
            unique.append(index);
    }
    RowStore(m_name.isEmpty() ? contents.name : m_name, kept, unique).checkUniqueKeys(contents.rows);
}

void RecordSet::loadFromDevice(QIODevice &device)
{
    if (!device.isReadable())
        throw KError(
            QStringLiteral("Cannot read the record set \"%1\": the device is not open for reading").arg(m_name));
    loadFromBytes(device.readAll());
}

QByteArray RecordSet::saveToBytes() const
{
    checkActive();
    if (m_state != State::Browse)
        throw KError(QStringLiteral("Record set \"%1\" cannot be saved while a record is being edited").arg(m_name));
    return Packet::write(*m_store);
}

void RecordSet::saveToDevice(QIODevice &device) const
{
    const QByteArray bytes = saveToBytes();
    if (device.write(bytes) != bytes.size())
        throw KError(QStringLiteral("Cannot write the record set \"%1\": %2").arg(m_name, device.errorString()));
}

// ---- View and position ----

void RecordSet::rebuildView()
{
    CursorView::Config config;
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
    m_linkValues = masterLinkValues();
    if (m_hasRange) {
        config.hasInterval = true;
        config.low = KeyCodec::partialKey(spec, m_rangeFrom);
        config.high = KeyCodec::prefixEnd(KeyCodec::partialKey(spec, m_rangeTo));
    } else if (!m_linkValues.isEmpty()) {
        QList<int> slots;
        for (const QString &name : std::as_const(m_linkFields))
            slots.append(m_store->fieldIndex(name));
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
    config.filter = m_filter.get();
    m_view->configure(m_store.get(), std::move(config));
    m_node = nullptr;
}

void RecordSet::resetView(bool keepCurrent)
{
    rebuildShown(keepCurrent);
    notifyDetails();
}

void RecordSet::rebuildShown(bool keepCurrent)
{
    Q_EMIT aboutToReset();
    rebuildView();
    Row *before = m_row;
    KeyTree::Node *node = keepCurrent && m_row ? currentNode() : nullptr;
    if (!node)
        node = m_view->first();
    setCurrent(node ? node->row : nullptr, node);
    m_bof = !keepCurrent || !node;
    m_eof = !node;
    Q_EMIT reset();
    if (m_row != before)
        Q_EMIT currentChanged();
}

void RecordSet::setCurrent(Row *row, KeyTree::Node *node)
{
    m_row = row;
    m_node = node;
    m_calcValid = false;
}

KeyTree::Node *RecordSet::currentNode() const
{
    if (!m_node && m_row)
        m_node = m_view->find(m_view->keyOf(m_row->values), m_row->seq);
    return m_node;
}

bool RecordSet::isShown(const Row *row) const
{
    return m_view->contains(m_view->keyOf(row->values), row->seq);
}

bool RecordSet::notifiesRows() const
{
    // Positions cost a search per change: they are worked out only for cursors that someone listens to.
    static const QMetaMethod signalList[] = {
        QMetaMethod::fromSignal(&RecordSet::rowsAboutToBeInserted), QMetaMethod::fromSignal(&RecordSet::rowsInserted),
        QMetaMethod::fromSignal(&RecordSet::rowsAboutToBeRemoved),  QMetaMethod::fromSignal(&RecordSet::rowsRemoved),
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
    return isActive() ? int(m_view->count()) : 0;
}

void RecordSet::first()
{
    checkBrowseMode();
    KeyTree::Node *node = m_view->first();
    const Row *before = m_row;
    setCurrent(node ? node->row : nullptr, node);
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
    if (!after) {
        m_eof = true;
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
    if (m_peekRow)
        return int(m_view->positionOf(m_view->keyOf(m_peekRow->values), m_peekRow->seq));
    if (m_state != State::Browse && m_state != State::Edit)
        return -1;
    const KeyTree::Node *node = currentNode();
    return node ? int(m_view->positionOf(node->key(), node->seq)) : -1;
}

void RecordSet::setRecNo(int row)
{
    checkBrowseMode();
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
    if (spec.fields.isEmpty())
        throw KError(QStringLiteral("Record set \"%1\" has no current index for %2").arg(m_name, QLatin1String(what)));
    if (values.size() > spec.fields.size())
        throw KError(QStringLiteral("Record set \"%1\": %2 has %3 values, the current index has %4 fields")
                         .arg(m_name, QLatin1String(what))
                         .arg(values.size())
                         .arg(spec.fields.size()));
    QList<QVariant> parts;
    for (qsizetype i = 0; i < values.size(); ++i) {
        const FieldDef &def = m_store->fields().at(spec.fields.at(i));
        parts.append(Values::toStored(values.at(i), def.kind, def.name));
    }
    return parts;
}

bool RecordSet::findKey(const QVariantList &values)
{
    checkBrowseMode();
    const QByteArray key = KeyCodec::partialKey(m_view->spec(), toKeyParts(values, "findKey"));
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
        wanted.append(Values::toStored(values.at(i), def.kind, def.name));
    }
    const bool fold = options.testFlag(LocateOption::CaseInsensitive);
    const bool partial = options.testFlag(LocateOption::PartialKey);
    auto matches = [&](const RowValues &row) {
        for (qsizetype i = 0; i < slots.size(); ++i) {
            const QVariant v = row.at(slots.at(i));
            const QVariant &w = wanted.at(i);
            if (v.isValid() != w.isValid())
                return false;
            if (!v.isValid())
                continue;
            const FieldKind kind = m_store->fields().at(slots.at(i)).kind;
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
    if (!node || fieldIndex < 0 || fieldIndex >= fieldCount())
        return {};
    const Field &f = *field(fieldIndex);
    if (!f.isCalculated())
        return Values::toPublic(node->row->values.at(f.m_slot), f.kind());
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
    if (m_peekRow)
        return m_peekRow->values.at(slot);
    if (m_state == State::Insert || m_state == State::Edit)
        return m_buffer.at(slot);
    return m_row ? m_row->values.at(slot) : QVariant();
}

void RecordSet::computeCalcFields()
{
    m_calcValues.fill(QVariant());
    if (onCalcFields && showsValues()) {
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
    if (held)
        return held->metaType() == QMetaType::fromType<QString>() ? *static_cast<const QString *>(held->constData())
                                                                   : QAnyStringView();
    const Row *row = m_peekRow ? m_peekRow : m_row;
    return row ? row->values.text(field.m_slot) : QAnyStringView();
}

void RecordSet::writeField(const Field &field, const QVariant &storedValue)
{
    checkActive();
    const QVariant value = fitted(storedValue, field.m_def);
    if (field.m_calculated) {
        if (!m_inCalc)
            throw KError(QStringLiteral("Field \"%1\" is calculated: only the calc event sets it").arg(field.name()));
        m_calcValues[field.m_slot] = value;
        return;
    }
    if (m_state != State::Insert && m_state != State::Edit)
        throw KError(QStringLiteral("Record set \"%1\" is not in insert or edit mode (field \"%2\")")
                         .arg(m_name, field.name()));
    if (field.isReadOnly())
        throw KError(QStringLiteral("Field \"%1\" of \"%2\" is read-only").arg(field.name(), m_name));
    m_buffer[field.m_slot] = value;
    m_dirty[field.m_slot] = true;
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
    const Row *row = m_peekRow ? m_peekRow : (m_state == State::Insert ? nullptr : m_row);
    return row ? m_store->oldValue(row, field.m_slot) : QVariant();
}

// ---- Editing ----

void RecordSet::append()
{
    checkWritable();
    checkBrowseMode();
    // The buffers keep their room from one row to the next.
    const qsizetype n = m_store->fields().size();
    m_buffer.fill(QVariant(), n);
    m_dirty.fill(false, n);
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
    m_modified = false;
    notifyDetails();
}

void RecordSet::edit()
{
    checkWritable();
    if (m_state == State::Insert || m_state == State::Edit)
        return;
    if (!m_row)
        throw KError(QStringLiteral("Record set \"%1\" has no current record to edit").arg(m_name));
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
            for (qsizetype i = 0; i < values.size(); ++i) {
                if (m_dirty.at(i))
                    values[i] = m_buffer.at(i);
            }
            m_store->updateRow(posted, std::move(values));
        }
    } catch (...) {
        m_state = was;
        throw;
    }
    m_buffer.clear();
    m_modified = false;
    const Row *before = m_row;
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
    if (m_state == State::Insert) {
        cancel();
        return;
    }
    cancel();
    if (!m_row)
        throw KError(QStringLiteral("Record set \"%1\" has no current record to delete").arg(m_name));
    if (onBeforeDelete)
        onBeforeDelete(*this);
    m_store->deleteRow(m_row);
    if (onAfterDelete)
        onAfterDelete(*this);
}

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

// ---- Order and restriction ----

void RecordSet::setIndexName(const QString &name)
{
    checkBrowseMode();
    QString canonical;
    if (!name.isEmpty() && name.compare(DefaultOrder, Qt::CaseInsensitive) != 0) {
        const int tree = m_store->treeOfIndex(name);
        if (tree < 0)
            throw KError(QStringLiteral("Record set \"%1\" has no index \"%2\"").arg(m_name, name));
        canonical = m_store->indexes().at(tree - 1).name;
    }
    m_indexName = canonical;
    m_indexFields.clear();
    m_hasRange = false;
    resetView(true);
}

void RecordSet::setIndexFieldNames(const QString &fieldNames)
{
    checkBrowseMode();
    QStringList names;
    for (const QString &part : fieldNames.split(u';')) {
        if (!part.trimmed().isEmpty())
            names.append(part.trimmed());
    }
    m_store->specOf(names, false);
    m_indexName.clear();
    m_indexFields = names;
    m_hasRange = false;
    resetView(true);
}

QString RecordSet::indexFieldNames() const
{
    if (!m_indexFields.isEmpty())
        return m_indexFields.join(u';');
    if (!m_indexName.isEmpty() && m_store)
        return m_store->indexes().at(m_store->treeOfIndex(m_indexName) - 1).fields.join(u';');
    return {};
}

void RecordSet::setFilter(const QString &text, FilterOptions options)
{
    checkBrowseMode();
    std::unique_ptr<Filter> filter;
    if (!text.trimmed().isEmpty())
        filter = std::make_unique<Filter>(text, m_store->fields(), options.testFlag(FilterOption::CaseInsensitive));
    m_filter = std::move(filter);
    m_filterText = m_filter ? text : QString();
    resetView(false);
}

void RecordSet::setRange(const QVariantList &from, const QVariantList &to)
{
    checkBrowseMode();
    QList<QVariant> low = toKeyParts(from, "a range");
    QList<QVariant> high = toKeyParts(to, "a range");
    m_rangeFrom = std::move(low);
    m_rangeTo = std::move(high);
    m_hasRange = true;
    resetView(false);
}

void RecordSet::cancelRange()
{
    if (!m_hasRange)
        return;
    checkBrowseMode();
    m_hasRange = false;
    resetView(true);
}

void RecordSet::setMasterSource(RecordSet *master, const QStringList &linkFields)
{
    if (!master || master == this || linkFields.isEmpty())
        throw KError(QStringLiteral("Record set \"%1\": a master link needs another set and link fields").arg(m_name));
    for (const QString &name : linkFields) {
        const Field *mine = findField(name);
        const Field *theirs = master->findField(name);
        if (!mine || mine->isCalculated() || !theirs)
            throw KError(QStringLiteral("Record set \"%1\": link field \"%2\" is missing in \"%1\" or \"%3\"")
                             .arg(m_name, name, master->name()));
    }
    if (m_master)
        m_master->m_details.removeAll(this);
    m_master = master;
    m_linkFields = linkFields;
    master->m_details.append(this);
    if (isActive()) {
        checkBrowseMode();
        resetView(false);
    }
}

void RecordSet::clearMasterSource()
{
    if (!m_master)
        return;
    m_master->m_details.removeAll(this);
    m_master = nullptr;
    m_linkFields.clear();
    m_linkValues.clear();
    if (isActive())
        resetView(true);
}

QList<QVariant> RecordSet::masterLinkValues() const
{
    QList<QVariant> values;
    if (!m_master || !m_master->isActive() || !m_store)
        return values;
    values.reserve(m_linkFields.size());
    for (const QString &name : m_linkFields) {
        const Field *theirs = m_master->findField(name);
        const int slot = m_store->fieldIndex(name);
        if (!theirs || slot < 0)
            return {};
        const FieldDef &mine = m_store->fields().at(slot);
        const QVariant v = m_master->readField(*theirs);
        values.append(theirs->kind() == mine.kind
                          ? v
                          : Values::toStored(Values::toText(v, theirs->kind()), mine.kind, name));
    }
    return values;
}

void RecordSet::followMaster()
{
    if (!isActive() || masterLinkValues() == m_linkValues)
        return;
    if (m_hasRange) {
        // The range stands in for the link until it is cancelled; new rows still take the master's values.
        m_linkValues = masterLinkValues();
        return;
    }
    if (m_state == State::Insert || m_state == State::Edit) {
        leaveEditSilently();
        Q_EMIT stateChanged(m_state);
    }
    resetView(false);
}

void RecordSet::masterGone()
{
    m_master = nullptr;
    m_linkFields.clear();
    m_linkValues.clear();
    if (isActive())
        resetView(true);
}

void RecordSet::notifyDetails()
{
    const QList<RecordSet *> details = m_details;
    for (RecordSet *detail : details)
        detail->followMaster();
}

// ---- Aggregates ----

QVariant RecordSet::aggregate(AggregateKind kind, const QString &fieldName) const
{
    checkActive();
    const int slot = m_store->fieldIndex(fieldName);
    if (slot < 0)
        throw KError(QStringLiteral("Record set \"%1\" has no stored field \"%2\"").arg(m_name, fieldName));
    const FieldKind fieldKind = m_store->fields().at(slot).kind;
    if (kind == AggregateKind::Sum && fieldKind != FieldKind::Integer)
        throw KError(
            QStringLiteral("SUM needs an integer field, \"%1\" is %2").arg(fieldName, fieldKindName(fieldKind)));
    QVariant best;
    qlonglong sum = 0;
    int count = 0;
    int rows = 0;
    for (KeyTree::Node *node = m_view->first(); node; node = m_view->next(node)) {
        ++rows;
        const QVariant v = node->row->values.at(slot);
        if (!v.isValid())
            continue;
        ++count;
        if (kind == AggregateKind::Sum) {
            sum += v.toInt();
        } else if (kind != AggregateKind::Count) {
            const int c = best.isValid() ? Values::compare(v, best, fieldKind, false) : 0;
            if (!best.isValid() || (kind == AggregateKind::Max ? c > 0 : c < 0))
                best = v;
        }
    }
    switch (kind) {
    case AggregateKind::Count:
        return count;
    case AggregateKind::Sum:
        return rows ? QVariant(sum) : QVariant();
    default:
        return Values::toPublic(best, fieldKind);
    }
}

QVariant RecordSet::aggregate(const QString &expression) const
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(MAX|MIN|COUNT|SUM)\\s*\\(\\s*(\\*|\\[[^\\]]+\\]|[^()\\s]+)\\s*\\)\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = pattern.match(expression);
    if (!m.hasMatch())
        throw KError(QStringLiteral("Cannot parse the aggregate \"%1\"").arg(expression));
    const QString function = m.captured(1).toUpper();
    QString argument = m.captured(2);
    if (argument == u"*") {
        if (function != u"COUNT")
            throw KError(QStringLiteral("Cannot parse the aggregate \"%1\"").arg(expression));
        return recordCount();
    }
    if (argument.startsWith(u'['))
        argument = argument.mid(1, argument.size() - 2);
    const AggregateKind kind = function == u"MAX" ? AggregateKind::Max
        : function == u"MIN"                      ? AggregateKind::Min
        : function == u"SUM"                      ? AggregateKind::Sum
                                                  : AggregateKind::Count;
    return aggregate(kind, argument);
}

// ---- Change log ----

int RecordSet::changeCount() const
{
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
    cancel();
    m_store->rollbackTo(savePoint);
}

// ---- Following the shared rows ----

void RecordSet::changeBegin(const RowChange &change)
{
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
    const bool keyChanged = change.kind == RowChange::Update && p.oldKey != p.newKey;
    p.removes = wasVisible && (change.kind == RowChange::Delete || !willBeVisible || keyChanged);
    p.inserts = willBeVisible && (change.kind == RowChange::Insert || !wasVisible || keyChanged);
    p.inPlace = wasVisible && willBeVisible && !keyChanged;
    p.notify = notifiesRows();
    if (p.removes && p.notify) {
        p.oldPos = m_view->positionOf(p.oldKey, change.row->seq);
        Q_EMIT rowsAboutToBeRemoved(int(p.oldPos), int(p.oldPos));
    }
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
    if (KeyTree::Node *node = m_view->find(p.oldKey, change.row->seq)) {
        KeyTree::Node *target = m_view->next(node);
        if (!target)
            target = m_view->prior(node);
        p.newCurrent = target ? target->row : nullptr;
    } else {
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
    const Pending p = *m_pending;
    if (p.inserts && p.notify)
        Q_EMIT rowsInserted(int(p.newPos), int(p.newPos));
    if (p.inPlace && p.notify) {
        const qsizetype position = m_view->positionOf(p.newKey, change.row->seq);
        Q_EMIT rowChanged(int(position));
    }
    if (p.stateChanged)
        Q_EMIT stateChanged(m_state);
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
    if (!m_pending->followers)
        return;
    m_pending->followers = false;
    notifyDetails();
}

void RecordSet::storeAboutToReset()
{
    Q_EMIT aboutToReset();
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
    rebuildShown(true);
    m_pending->followers = true;
}

void RecordSet::storeReset()
{
    rebuildView();
    setCurrent(nullptr);
    m_bof = m_eof = true;
    Q_EMIT reset();
    if (m_pending->stateChanged)
        Q_EMIT stateChanged(m_state);
    Q_EMIT currentChanged();
    m_pending->followers = true;
}
