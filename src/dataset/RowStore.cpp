#include "dataset/RowStore.h"

#include "dataset/KeyViolationError.h"
#include "dataset/Values.h"
#include "env/KError.h"

#include <QHashFunctions>

#include <algorithm>
#include <exception>
#include <future>

namespace {

// From this many rows on, a load builds its ordering trees on threads of their own.
constexpr size_t ParallelLoadRows = 8192;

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

void RowStore::destroyRow(Row *row)
{
    if (row->inArena)
        row->~Row();
    else
        delete row;
}

void RowStore::freeRows()
{
    m_log.clear();
    for (KeyTree::Node *n = m_trees.front()->tree.first(); n; n = n->next())
        destroyRow(n->row);
    for (auto &tree : m_trees)
        tree->tree.clear();
    m_arenas.clear();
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

namespace {

// The keys of one order for many rows, in one buffer: row i's key runs from bounds[i] to bounds[i + 1].
class RowKeys
{
public:
    template<typename ValuesOf>
    RowKeys(const OrderSpec &spec, size_t count, ValuesOf valuesOf)
        : m_bounds(count + 1), m_nulls(count)
    {
        m_arena.reserve(qsizetype(count) * 32 * spec.fields.size());
        for (size_t i = 0; i < count; ++i) {
            bool hasNull = false;
            KeyCodec::appendRowKey(m_arena, spec, valuesOf(i), &hasNull);
            m_nulls[i] = hasNull;
            m_bounds[i + 1] = m_arena.size();
        }
    }

    QByteArrayView key(size_t row) const
    {
        return {m_arena.constData() + m_bounds[row], m_bounds[row + 1] - m_bounds[row]};
    }
    bool hasNull(size_t row) const { return m_nulls[row]; }
    size_t size() const { return m_nulls.size(); }

    // Whether two rows, neither with a null, have the same key: one pass over a hash table, where sorting the keys
    // would cost several times as much. The hash is seeded per process, so that crafted keys cannot make it slow.
    bool anyRepeated() const
    {
        size_t capacity = 16;
        while (capacity < 2 * size())
            capacity *= 2;
        // A slot holds the upper half of a key's hash and its row + 1; 0 when free.
        std::vector<quint64> slots(capacity, 0);
        const size_t seed = QHashSeed::globalSeed();
        for (size_t row = 0; row < size(); ++row) {
            if (m_nulls[row])
                continue;
            const QByteArrayView k = key(row);
            const quint64 hash = qHash(k, seed);
            const quint64 entry = (hash >> 32 << 32) | quint64(row + 1);
            for (size_t slot = size_t(hash) & (capacity - 1);; slot = (slot + 1) & (capacity - 1)) {
                if (!slots[slot]) {
                    slots[slot] = entry;
                    break;
                }
                if (slots[slot] >> 32 == hash >> 32 && key(size_t(quint32(slots[slot])) - 1) == k)
                    return true;
            }
        }
        return false;
    }

private:
    QByteArray m_arena;
    std::vector<qsizetype> m_bounds;
    std::vector<char> m_nulls;
};

// The rows sorted by key, rows of equal keys in their given order: storage order, the order of their sequences.
class SortedKeys
{
public:
    explicit SortedKeys(RowKeys keys) : m_keys(std::move(keys)), m_order(m_keys.size()) { sort(); }

    QByteArrayView key(size_t row) const { return m_keys.key(row); }
    size_t rowAt(size_t position) const { return m_order[position].row; }
    size_t size() const { return m_order.size(); }

    // The first row (in key order) whose key, free of nulls, repeats the one before it; size() when none does.
    size_t repeatedKey() const
    {
        for (size_t i = 1; i < m_order.size(); ++i) {
            const size_t row = m_order[i].row;
            if (!m_keys.hasNull(row) && KeyTree::compareKeys(key(m_order[i - 1].row), key(row)) == 0)
                return row;
        }
        return m_order.size();
    }

private:
    // What the sort moves: a few key bytes, after those all keys share, as a number (most comparisons end there),
    // and the row.
    struct SortKey {
        quint64 prefix;
        size_t row;
    };

    void sort()
    {
        const size_t count = m_order.size();
        // Keys often begin alike (an index led by folder names "Folder ..."): the prefix skips what all share.
        const QByteArrayView first = count == 0 ? QByteArrayView() : key(0);
        qsizetype shared = first.size();
        for (size_t i = 1; i < count && shared > 0; ++i) {
            const QByteArrayView other = key(i);
            const qsizetype n = std::min(shared, other.size());
            qsizetype same = 0;
            while (same < n && first[same] == other[same])
                ++same;
            shared = same;
        }
        for (size_t i = 0; i < count; ++i) {
            const QByteArrayView k = key(i);
            quint64 prefix = 0;
            for (qsizetype b = shared; b < shared + 8; ++b)
                prefix = prefix << 8 | (b < k.size() ? uchar(k[b]) : 0);
            m_order[i] = {prefix, i};
        }
        auto before = [&](const SortKey &a, const SortKey &b) {
            if (a.prefix != b.prefix)
                return a.prefix < b.prefix;
            const int byKey = KeyTree::compareKeys(key(a.row), key(b.row));
            return byKey != 0 ? byKey < 0 : a.row < b.row;
        };
        // Rows often come in the order of an index already.
        if (!std::is_sorted(m_order.begin(), m_order.end(), before))
            std::sort(m_order.begin(), m_order.end(), before);
    }

    RowKeys m_keys;
    std::vector<SortKey> m_order;
};

}  // namespace

KeyViolationError RowStore::repeatedKeyError(const Tree &tree, const RowValues &values) const
{
    return KeyViolationError(QStringLiteral("Record set \"%1\": index \"%2\" holds the key (%3) twice")
                                 .arg(m_name, tree.indexName, keyText(tree.spec, values.toList())),
                             tree.indexName);
}

void RowStore::load(std::vector<RowValues> &&rows, std::unique_ptr<Arena> arena)
{
    if (!arena)
        arena = std::make_unique<Arena>();
    // The rows themselves lie side by side in the arena, in storage order.
    arena->expect(rows.size() * sizeof(Row));
    std::vector<Row *> created;
    created.reserve(rows.size());
    for (RowValues &values : rows) {
        Row *row = new (arena->allocate(sizeof(Row))) Row;
        row->seq = m_nextSeq++;
        row->values = std::move(values);
        row->inArena = true;
        created.push_back(row);
    }
    rows.clear();
    auto destroyCreated = [&] {
        for (Row *r : created)
            destroyRow(r);
    };
    // Each ordering tree is built from its own sorted keys; large loads build them side by side. A tree that
    // finds a repeated key stays empty and names the row.
    auto buildTree = [&](Tree &tree) -> size_t {
        const SortedKeys keys(
            RowKeys(tree.spec, created.size(), [&](size_t i) -> const RowValues & { return created[i]->values; }));
        const size_t repeated = tree.unique ? keys.repeatedKey() : keys.size();
        if (repeated < keys.size())
            return repeated;
        std::vector<KeyTree::Entry> entries;
        entries.reserve(keys.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            Row *row = created[keys.rowAt(i)];
            entries.push_back({keys.key(keys.rowAt(i)), row->seq, row});
        }
        tree.tree.build(entries);
        return created.size();
    };
    // Deferred builds run in this thread when their result is asked for; the first tree is always built here.
    const bool parallel = created.size() >= ParallelLoadRows;
    std::vector<std::future<size_t>> builds;
    for (size_t t = 0; t < m_trees.size(); ++t)
        builds.push_back(std::async(parallel && t > 0 ? std::launch::async : std::launch::deferred, buildTree,
                                    std::ref(*m_trees[t])));
    std::vector<size_t> repeated(m_trees.size(), created.size());
    std::exception_ptr failure;
    // Every build is waited for before anything is undone: they read the rows.
    for (size_t t = 0; t < m_trees.size(); ++t) {
        try {
            repeated[t] = builds[t].get();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure) {
        for (auto &tree : m_trees)
            tree->tree.clear();
        destroyCreated();
        std::rethrow_exception(failure);
    }
    for (size_t t = 0; t < m_trees.size(); ++t) {
        if (repeated[t] < created.size()) {
            const KeyViolationError error = repeatedKeyError(*m_trees[t], created[repeated[t]]->values);
            for (auto &tree : m_trees)
                tree->tree.clear();
            destroyCreated();
            throw error;
        }
    }
    m_arenas.push_back(std::move(arena));
}

void RowStore::checkUniqueKeys(const std::vector<RowValues> &rows) const
{
    for (const auto &tree : m_trees) {
        if (!tree->unique)
            continue;
        RowKeys keys(tree->spec, rows.size(), [&](size_t i) -> const RowValues & { return rows[i]; });
        if (!keys.anyRepeated())
            continue;
        // Sorted, the keys name the first repeated one in key order, as a load would.
        const SortedKeys sorted(std::move(keys));
        const size_t repeated = sorted.repeatedKey();
        if (repeated < sorted.size())
            throw repeatedKeyError(*tree, rows[repeated]);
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
        change.row->values = RowValues(change.after, m_fields);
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
    QList<QVariant> before = row->values.toList();
    LogEntry entry{RowChange::Update, 0, row, nullptr, before, false};
    if (!row->original && !row->insertedSinceMerge) {
        row->original = std::make_unique<QList<QVariant>>(before);
        entry.createdOriginal = true;
    }
    RowChange change;
    change.kind = RowChange::Update;
    change.row = row;
    change.before = std::move(before);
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
    change.before = row->values.toList();
    apply(change);
    m_log.push_back(
        LogEntry{RowChange::Delete, m_nextSerial++, row, std::unique_ptr<Row, RowDeleter>(row), {}, false});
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
            change.before = entry.row->values.toList();
            apply(change);
            destroyRow(entry.row);
            break;
        case RowChange::Update:
            change.kind = RowChange::Update;
            change.before = entry.row->values.toList();
            change.after = entry.before;
            apply(change);
            if (entry.createdOriginal)
                entry.row->original.reset();
            break;
        case RowChange::Delete:
            change.kind = RowChange::Insert;
            change.after = entry.row->values.toList();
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
