#include "dataset/RowStore.h"

#include "dataset/KeyViolationError.h"
#include "dataset/Values.h"
#include "env/KError.h"

#include <algorithm>

namespace {

const QString DefaultOrder = QStringLiteral("DEFAULT_ORDER");

QString keyText(const OrderSpec &spec, const QList<QVariant> &values)
{
    QStringList parts;
    for (qsizetype i = 0; i < spec.fields.size(); ++i)
        parts.append(Values::toText(values.at(spec.fields.at(i)), spec.kinds.at(i)));
    return parts.join(QStringLiteral(", "));
}

}  // namespace

RowStore::RowStore(const QString &name, const QList<FieldDef> &fields, const QList<IndexDef> &indexes)
    : m_name(name), m_fields(fields), m_indexDefs(indexes)
{
    m_trees.push_back(std::make_unique<Tree>());
    m_trees.back()->indexName = DefaultOrder;
    for (const IndexDef &def : indexes) {
        if (def.name.isEmpty() || def.name.compare(DefaultOrder, Qt::CaseInsensitive) == 0
            || treeOfIndex(def.name) >= 0)
            throw KError(
                QStringLiteral("Record set \"%1\": invalid or repeated index name \"%2\"").arg(name, def.name));
        if (def.fields.isEmpty())
            throw KError(QStringLiteral("Record set \"%1\": index \"%2\" has no fields").arg(name, def.name));
        auto tree = std::make_unique<Tree>();
        tree->spec = specOf(def.fields, def.options.testFlag(IndexOption::CaseInsensitive));
        tree->indexName = def.name;
        tree->unique = def.options.testFlag(IndexOption::Unique);
        m_trees.push_back(std::move(tree));
    }
}

RowStore::~RowStore()
{
    freeRows();
}

void RowStore::freeRows()
{
    m_log.clear();
    for (KeyTree::Node *n = m_trees.front()->tree.first(); n; n = n->next())
        delete n->row;
    for (auto &tree : m_trees)
        tree->tree.clear();
}

int RowStore::fieldIndex(const QString &name) const
{
    for (qsizetype i = 0; i < m_fields.size(); ++i) {
        if (m_fields.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

int RowStore::treeOfIndex(const QString &indexName) const
{
    for (size_t i = 0; i < m_trees.size(); ++i) {
        if (m_trees[i]->indexName.compare(indexName, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

int RowStore::treeOfSpec(const OrderSpec &spec) const
{
    for (size_t i = 0; i < m_trees.size(); ++i) {
        if (m_trees[i]->spec == spec)
            return int(i);
    }
    return -1;
}

OrderSpec RowStore::specOf(const QStringList &fieldNames, bool caseInsensitive) const
{
    OrderSpec spec;
    spec.caseInsensitive = caseInsensitive;
    for (const QString &name : fieldNames) {
        const int field = fieldIndex(name);
        if (field < 0)
            throw KError(QStringLiteral("Record set \"%1\" has no field \"%2\"").arg(m_name, name));
        if (spec.fields.contains(field))
            throw KError(
                QStringLiteral("Record set \"%1\": field \"%2\" is named twice in one index").arg(m_name, name));
        spec.fields.append(field);
        spec.kinds.append(m_fields.at(field).kind);
    }
    return spec;
}

void RowStore::attach(StoreListener *listener)
{
    m_listeners.append(listener);
}

void RowStore::detach(StoreListener *listener)
{
    m_listeners.removeAll(listener);
}

void RowStore::load(QList<QList<QVariant>> &&rows)
{
    std::vector<Row *> created;
    created.reserve(size_t(rows.size()));
    for (QList<QVariant> &values : rows) {
        Row *row = new Row;
        row->seq = m_nextSeq++;
        row->values = std::move(values);
        created.push_back(row);
    }
    rows.clear();
    // The keys of one tree share one buffer: a load builds hundreds of thousands of them. Row i's key runs from
    // bounds[i] to bounds[i + 1].
    std::vector<qsizetype> bounds(created.size() + 1);
    std::vector<char> nulls(created.size());
    // What the sort moves: a few key bytes, after those all keys share, as a number (most comparisons end there),
    // and the row. Rows are numbered in storage order, which is the order of their sequences, the tie-breaker.
    struct SortKey {
        quint64 prefix;
        size_t row;
    };
    std::vector<SortKey> order(created.size());
    std::vector<KeyTree::Entry> entries;
    entries.reserve(created.size());
    QByteArray arena;
    for (auto &tree : m_trees) {
        arena.truncate(0);  // keeps the buffer of the tree before
        arena.reserve(qsizetype(created.size()) * 32 * tree->spec.fields.size());
        for (size_t i = 0; i < created.size(); ++i) {
            bool hasNull = false;
            KeyCodec::appendRowKey(arena, tree->spec, created[i]->values, &hasNull);
            nulls[i] = hasNull;
            bounds[i + 1] = arena.size();
        }
        const char *base = arena.constData();
        auto keyOf = [&](size_t i) { return QByteArrayView(base + bounds[i], bounds[i + 1] - bounds[i]); };
        // Keys often begin alike (an index led by folder names "Folder ..."): the prefix skips what all share.
        qsizetype shared = created.empty() ? 0 : bounds[1];
        for (size_t i = 1; i < created.size() && shared > 0; ++i) {
            const char *first = base;
            const char *key = base + bounds[i];
            const qsizetype n = std::min(shared, bounds[i + 1] - bounds[i]);
            qsizetype same = 0;
            while (same < n && first[same] == key[same])
                ++same;
            shared = same;
        }
        for (size_t i = 0; i < created.size(); ++i) {
            const qsizetype size = bounds[i + 1] - bounds[i];
            quint64 prefix = 0;
            for (qsizetype b = shared; b < shared + 8; ++b)
                prefix = prefix << 8 | (b < size ? uchar(base[bounds[i] + b]) : 0);
            order[i] = {prefix, i};
        }
        auto before = [&](const SortKey &a, const SortKey &b) {
            if (a.prefix != b.prefix)
                return a.prefix < b.prefix;
            const int byKey = KeyTree::compareKeys(keyOf(a.row), keyOf(b.row));
            return byKey != 0 ? byKey < 0 : a.row < b.row;
        };
        // Rows come in storage order, which is DEFAULT_ORDER already, and often in the order of an index too.
        if (!std::is_sorted(order.begin(), order.end(), before))
            std::sort(order.begin(), order.end(), before);
        for (size_t i = 1; tree->unique && i < order.size(); ++i) {
            const size_t row = order[i].row;
            if (nulls[row] || KeyTree::compareKeys(keyOf(order[i - 1].row), keyOf(row)) != 0)
                continue;
            const QString text = keyText(tree->spec, created[row]->values);
            for (auto &t : m_trees)
                t->tree.clear();
            for (Row *r : created)
                delete r;
            throw KeyViolationError(QStringLiteral("Record set \"%1\": index \"%2\" holds the key (%3) twice")
                                        .arg(m_name, tree->indexName, text),
                                    tree->indexName);
        }
        entries.clear();
        for (const SortKey &k : order)
            entries.push_back({keyOf(k.row), created[k.row]->seq, created[k.row]});
        tree->tree.build(entries);
    }
}

void RowStore::checkUnique(const QList<QVariant> &values, const Row *self) const
{
    for (const auto &tree : m_trees) {
        if (!tree->unique)
            continue;
        bool hasNull = false;
        const QByteArray key = KeyCodec::rowKey(tree->spec, values, &hasNull);
        if (hasNull)
            continue;
        for (KeyTree::Node *n = tree->tree.lowerBound(key, 0); n && KeyTree::compareKeys(n->key(), key) == 0;
             n = n->next()) {
            if (n->row != self)
                throw KeyViolationError(
                    QStringLiteral("Key violation in \"%1\": index \"%2\" already holds the key (%3)")
                        .arg(m_name, tree->indexName, keyText(tree->spec, values)),
                    tree->indexName);
        }
    }
}

void RowStore::apply(RowChange &change)
{
    const bool removes = change.kind != RowChange::Insert;
    const bool inserts = change.kind != RowChange::Delete;
    for (const auto &tree : m_trees) {
        if (removes)
            change.oldKeys.append(KeyCodec::rowKey(tree->spec, change.before));
        if (inserts)
            change.newKeys.append(KeyCodec::rowKey(tree->spec, change.after));
    }
    auto moves = [&](size_t i) { return !removes || !inserts || change.oldKeys.at(i) != change.newKeys.at(i); };
    // Listeners may be added while signals run; those added now start from the state they find.
    const QList<StoreListener *> listeners = m_listeners;
    for (StoreListener *l : listeners)
        l->changeBegin(change);
    if (removes) {
        for (size_t i = 0; i < m_trees.size(); ++i) {
            if (moves(i))
                m_trees[i]->tree.erase(change.oldKeys.at(i), change.row->seq);
        }
    }
    for (StoreListener *l : listeners)
        l->changeRemove(change);
    for (StoreListener *l : listeners)
        l->changeRemoved(change);
    if (inserts)
        change.row->values = change.after;
    for (StoreListener *l : listeners)
        l->changeInsertBegin(change);
    if (inserts) {
        for (size_t i = 0; i < m_trees.size(); ++i) {
            if (moves(i))
                m_trees[i]->tree.insert(change.newKeys.at(i), change.row->seq, change.row);
        }
    }
    for (StoreListener *l : listeners)
        l->changeInsert(change);
    for (StoreListener *l : listeners)
        l->changeEnd(change);
    for (StoreListener *l : listeners)
        l->changeFinished();
}

Row *RowStore::insertRow(QList<QVariant> values)
{
    checkUnique(values, nullptr);
    auto row = std::make_unique<Row>();
    row->seq = m_nextSeq++;
    row->insertedSinceMerge = true;
    RowChange change;
    change.kind = RowChange::Insert;
    change.row = row.get();
    change.after = std::move(values);
    apply(change);
    m_log.push_back(LogEntry{RowChange::Insert, m_nextSerial++, row.get(), nullptr, {}, false});
    return row.release();
}

void RowStore::updateRow(Row *row, QList<QVariant> values)
{
    checkUnique(values, row);
    LogEntry entry{RowChange::Update, 0, row, nullptr, row->values, false};
    if (!row->original && !row->insertedSinceMerge) {
        row->original = std::make_unique<QList<QVariant>>(row->values);
        entry.createdOriginal = true;
    }
    RowChange change;
    change.kind = RowChange::Update;
    change.row = row;
    change.before = row->values;
    change.after = std::move(values);
    apply(change);
    entry.serial = m_nextSerial++;
    m_log.push_back(std::move(entry));
}

void RowStore::deleteRow(Row *row)
{
    RowChange change;
    change.kind = RowChange::Delete;
    change.row = row;
    change.before = row->values;
    apply(change);
    m_log.push_back(LogEntry{RowChange::Delete, m_nextSerial++, row, std::unique_ptr<Row>(row), {}, false});
}

void RowStore::empty()
{
    const QList<StoreListener *> listeners = m_listeners;
    for (StoreListener *l : listeners)
        l->storeAboutToReset();
    freeRows();
    for (StoreListener *l : listeners)
        l->storeReset();
    for (StoreListener *l : listeners)
        l->changeFinished();
}

void RowStore::rollbackTo(int savePoint)
{
    while (!m_log.empty() && m_log.back().serial >= savePoint) {
        LogEntry entry = std::move(m_log.back());
        m_log.pop_back();
        RowChange change;
        change.row = entry.row;
        switch (entry.kind) {
        case RowChange::Insert:
            change.kind = RowChange::Delete;
            change.before = entry.row->values;
            apply(change);
            delete entry.row;
            break;
        case RowChange::Update:
            change.kind = RowChange::Update;
            change.before = entry.row->values;
            change.after = entry.before;
            apply(change);
            if (entry.createdOriginal)
                entry.row->original.reset();
            break;
        case RowChange::Delete:
            change.kind = RowChange::Insert;
            change.after = entry.row->values;
            entry.deleted.release();
            apply(change);
            break;
        }
    }
}

void RowStore::mergeChangeLog()
{
    for (LogEntry &entry : m_log) {
        entry.row->original.reset();
        entry.row->insertedSinceMerge = false;
    }
    m_log.clear();
}

QVariant RowStore::oldValue(const Row *row, int field) const
{
    if (row->insertedSinceMerge)
        return {};
    return row->original ? row->original->at(field) : row->values.at(field);
}
