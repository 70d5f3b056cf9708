#include "dataset/RowStore.h"

#include "dataset/KeyViolationError.h"
#include "dataset/Values.h"
#include "env/KError.h"

#include <QHashFunctions>

#include <algorithm>

namespace {

// The first unique checks against a tree not built yet walk the rows instead: a walk costs about as much as making
// the keys of a build, which sorts them too, so a few walks (one line added to a large set) cost less than a build.
constexpr int UnbuiltScans = 4;

const QString DefaultOrder = QStringLiteral("DEFAULT_ORDER");

QString keyText(const OrderSpec &spec, const QList<QVariant> &values)
{
    QStringList parts;
    for (qsizetype i = 0; i < spec.fields.size(); ++i)
        parts.append(Values::toText(values.at(spec.fields.at(i)), spec.kinds.at(i)));
    return parts.join(QStringLiteral(", "));
}

} // namespace

RowStore::RowStore(const QString &name, const QList<FieldDef> &fields, const QList<IndexDef> &indexes)
    : m_name(name)
    , m_fields(fields)
    , m_indexDefs(indexes)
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
    // Deleted rows belong to the log or to m_dead, which destroy them.
    forEachRow(destroyRow);
    m_rows.clear();
    m_live = 0;
    m_log.clear();
    m_dead.clear();
    m_originals.clear();
    for (auto &tree : m_trees) {
        tree->tree.clear();
        tree->built = true;
        tree->scans = 0;
    }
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

// Items' keys in a hash table: one pass over it finds repeated keys, where sorting the keys would cost several times
// as much. The hash is seeded per process, so that crafted keys cannot make it slow. keyOf(item) gives an item's key.
template<typename KeyOf>
class KeyTable
{
public:
    KeyTable(size_t count, KeyOf keyOf)
        : m_count(count)
        , m_keyOf(keyOf)
        , m_seed(QHashSeed::globalSeed())
    {
        size_t capacity = 16;
        while (capacity < 2 * count)
            capacity *= 2;
        m_slots.assign(capacity, 0);
    }

    // Adds the items whose keys have no null, in order, up to the first whose key an earlier one has: that item,
    // or count when there is none.
    template<typename IsNull>
    size_t addUpToRepeated(IsNull isNull)
    {
        for (size_t item = 0; item < m_count; ++item) {
            if (!isNull(item) && !add(item))
                return item;
        }
        return m_count;
    }

    // The item added with this key, or count when there is none.
    size_t find(QByteArrayView k) const
    {
        const quint64 hash = qHash(k, m_seed);
        for (size_t slot = size_t(hash) & mask(); m_slots[slot]; slot = (slot + 1) & mask()) {
            if (m_slots[slot] >> 32 == hash >> 32 && m_keyOf(itemIn(slot)) == k)
                return itemIn(slot);
        }
        return m_count;
    }

private:
    // False when an earlier item added has the same key.
    bool add(size_t item)
    {
        const QByteArrayView k = m_keyOf(item);
        const quint64 hash = qHash(k, m_seed);
        for (size_t slot = size_t(hash) & mask();; slot = (slot + 1) & mask()) {
            if (!m_slots[slot]) {
                m_slots[slot] = (hash >> 32 << 32) | quint64(item + 1);
                return true;
            }
            if (m_slots[slot] >> 32 == hash >> 32 && m_keyOf(itemIn(slot)) == k)
                return false;
        }
    }
    size_t mask() const { return m_slots.size() - 1; }
    size_t itemIn(size_t slot) const { return size_t(quint32(m_slots[slot])) - 1; }

    size_t m_count;
    KeyOf m_keyOf;
    size_t m_seed;
    HugePages::Vector<quint64> m_slots; // the upper half of a key's hash and its item + 1; 0 when free
};

// Whether two items, neither with a null, have the same key.
template<typename KeyOf, typename IsNull>
bool anyRepeatedKey(size_t count, KeyOf keyOf, IsNull isNull)
{
    return KeyTable(count, keyOf).addUpToRepeated(isNull) < count;
}

// The keys of one order for many rows, in one buffer: row i's key runs from bounds[i] to bounds[i + 1].
class RowKeys
{
public:
    template<typename ValuesOf>
    RowKeys(const OrderSpec &spec, size_t count, ValuesOf valuesOf)
        : m_bounds(count + 1)
        , m_nulls(count)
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

    bool anyRepeated() const
    {
        return anyRepeatedKey(
            size(), [this](size_t row) { return key(row); }, [this](size_t row) { return hasNull(row); });
    }

private:
    QByteArray m_arena;
    std::vector<qsizetype> m_bounds;
    std::vector<char> m_nulls;
};

// Sorts items by key, items of equal keys in their given order (keyOf(item) gives an item's key, seqOf(item) a
// number that rises in the given order). What the sort moves is a few key bytes, after those all keys share, as a
// number (most comparisons end there), beside the item.
template<typename Items, typename KeyOf, typename SeqOf>
void sortByKey(Items &items, KeyOf keyOf, SeqOf seqOf)
{
    using Item = typename Items::value_type;
    const auto itemBefore = [&](const Item &a, const Item &b) {
        const int byKey = KeyTree::compareKeys(keyOf(a), keyOf(b));
        return byKey != 0 ? byKey < 0 : seqOf(a) < seqOf(b);
    };
    // Rows often come in the order of an index already: then nothing is made or moved.
    if (std::is_sorted(items.begin(), items.end(), itemBefore))
        return;
    struct SortKey
    {
        quint64 prefix;
        Item item;
    };
    // Keys often begin alike (an index led by folder names "Folder ..."): the prefix skips what all share.
    const QByteArrayView first = items.empty() ? QByteArrayView() : keyOf(items.front());
    qsizetype shared = first.size();
    for (size_t i = 1; i < items.size() && shared > 0; ++i) {
        const QByteArrayView other = keyOf(items[i]);
        const qsizetype n = std::min(shared, other.size());
        qsizetype same = 0;
        while (same < n && first[same] == other[same])
            ++same;
        shared = same;
    }
    HugePages::Vector<SortKey> order;
    order.reserve(items.size());
    for (const Item &item : items) {
        const QByteArrayView k = keyOf(item);
        quint64 prefix = 0;
        for (qsizetype b = shared; b < shared + 8; ++b)
            prefix = prefix << 8 | (b < k.size() ? uchar(k[b]) : 0);
        order.push_back({prefix, item});
    }
    std::sort(order.begin(), order.end(), [&](const SortKey &a, const SortKey &b) {
        return a.prefix != b.prefix ? a.prefix < b.prefix : itemBefore(a.item, b.item);
    });
    for (size_t i = 0; i < items.size(); ++i)
        items[i] = order[i].item;
}

// The rows sorted by key, rows of equal keys in their given order: storage order, the order of their sequences.
class SortedKeys
{
public:
    explicit SortedKeys(RowKeys keys)
        : m_keys(std::move(keys))
        , m_order(m_keys.size())
    {
        for (size_t i = 0; i < m_order.size(); ++i)
            m_order[i] = i;
        sortByKey(
            m_order, [&](size_t row) { return m_keys.key(row); }, [](size_t row) { return row; });
    }

    QByteArrayView key(size_t row) const { return m_keys.key(row); }
    size_t rowAt(size_t position) const { return m_order[position]; }
    size_t size() const { return m_order.size(); }

    // The first row (in key order) whose key, free of nulls, repeats the one before it; size() when none does.
    size_t repeatedKey() const
    {
        for (size_t i = 1; i < m_order.size(); ++i) {
            const size_t row = m_order[i];
            if (!m_keys.hasNull(row) && KeyTree::compareKeys(key(m_order[i - 1]), key(row)) == 0)
                return row;
        }
        return m_order.size();
    }

private:
    RowKeys m_keys;
    std::vector<size_t> m_order;
};

} // namespace

KeyViolationError RowStore::repeatedKeyError(const Tree &tree, const RowValues &values) const
{
    return KeyViolationError(QStringLiteral("Record set \"%1\": index \"%2\" holds the key (%3) twice")
                                 .arg(m_name, tree.indexName, keyText(tree.spec, values.toList())),
                             tree.indexName);
}

void RowStore::load(std::vector<RowValues> &&rows, std::unique_ptr<Arena> arena)
{
    // Only the unique indexes are looked at now, by hashing their keys: their trees wait until they are used.
    try {
        checkUniqueKeys(rows);
    } catch (...) {
        // Blocks in the arena go before it does.
        rows.clear();
        throw;
    }
    if (!arena)
        arena = std::make_unique<Arena>();
    // The rows themselves lie side by side in the arena, in storage order, which is also DEFAULT_ORDER's.
    arena->expect(rows.size() * sizeof(Row));
    m_rows.reserve(m_rows.size() + rows.size());
    for (RowValues &values : rows) {
        Row *row = new (arena->allocate(sizeof(Row))) Row;
        row->seq = m_nextSeq++;
        row->values = std::move(values);
        row->inArena = true;
        m_rows.push_back(row);
    }
    m_live += qsizetype(rows.size());
    for (auto &tree : m_trees)
        tree->built = rows.empty();
    rows.clear();
    arena->trim();
    m_arenas.push_back(std::move(arena));
}

KeyTree &RowStore::tree(int id) const
{
    Tree &t = *m_trees[size_t(id)];
    if (!t.built)
        build(t);
    return t.tree;
}

void RowStore::build(Tree &tree) const
{
    // The keys are written straight into the tree's nodes, made in storage order, and the nodes are sorted.
    tree.tree.clear();
    tree.tree.expectNodes(size_t(m_live), size_t(m_live) * 16 * size_t(tree.spec.fields.size()));
    HugePages::Vector<KeyTree::Node *> nodes;
    nodes.reserve(size_t(m_live));
    QByteArray key;
    forEachRow([&](Row *row) {
        key.clear();
        KeyCodec::appendRowKey(key, tree.spec, row->values);
        nodes.push_back(tree.tree.makeNode(key, row->seq, row));
    });
    sortByKey(
        nodes, [](const KeyTree::Node *n) { return n->key(); }, [](const KeyTree::Node *n) { return n->seq; });
    tree.tree.assemble(nodes);
    tree.built = true;
}

void RowStore::checkUniqueKeys(const std::vector<RowValues> &rows) const
{
    for (const auto &tree : m_trees) {
        if (!tree->unique)
            continue;
        const OrderSpec &spec = tree->spec;
        if (spec.fields.size() == 1 && !isTextKind(spec.kinds.front())) {
            // A single value that is no text (a GUID, mostly) is its own key: its stored bytes are hashed in place.
            const int field = spec.fields.front();
            if (!anyRepeatedKey(
                    rows.size(), [&](size_t i) { return rows[i].bytes(field); },
                    [&](size_t i) { return rows[i].isNull(field); }))
                continue;
        }
        RowKeys keys(spec, rows.size(), [&](size_t i) -> const RowValues & { return rows[i]; });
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
        const Row *holder = nullptr;
        if (!tree->built && tree->scans < UnbuiltScans) {
            // A few changes (one line added to a large set) are checked by a walk over the rows, which costs a
            // fraction of building the tree; more of them build it.
            ++tree->scans;
            holder = holderOf(tree->spec, values, key, self);
        } else {
            if (!tree->built)
                build(*tree);
            for (KeyTree::Node *n = tree->tree.lowerBound(key, 0); n && !holder; n = n->next()) {
                if (KeyTree::compareKeys(n->key(), key) != 0)
                    break;
                if (n->row != self)
                    holder = n->row;
            }
        }
        if (holder)
            throw takenKeyError(*tree, values);
    }
}

KeyViolationError RowStore::takenKeyError(const Tree &tree, const QList<QVariant> &values) const
{
    return KeyViolationError(QStringLiteral("Key violation in \"%1\": index \"%2\" already holds the key (%3)")
                                 .arg(m_name, tree.indexName, keyText(tree.spec, values)),
                             tree.indexName);
}

size_t RowStore::firstTakenKey(const Tree &tree, const std::vector<RowValues> &rows, size_t limit) const
{
    const RowKeys keys(tree.spec, limit, [&](size_t i) -> const RowValues & { return rows[i]; });
    KeyTable table(keys.size(), [&keys](size_t row) { return keys.key(row); });
    const size_t repeated = table.addUpToRepeated([&keys](size_t row) { return keys.hasNull(row); });
    if (tree.built) {
        for (size_t i = 0; i < repeated; ++i) {
            if (keys.hasNull(i))
                continue;
            const KeyTree::Node *n = tree.tree.lowerBound(keys.key(i), 0);
            if (n && KeyTree::compareKeys(n->key(), keys.key(i)) == 0)
                return i;
        }
        return repeated;
    }
    // A tree not built stays so: one walk over the rows looks their keys up among the new ones, which costs less
    // than building it and leaves its memory unspent.
    size_t first = repeated;
    QByteArray key;
    forEachRow([&](const Row *row) {
        key.clear();
        KeyCodec::appendRowKey(key, tree.spec, row->values);
        first = std::min(first, table.find(key));
    });
    return first;
}

const Row *RowStore::holderOf(const OrderSpec &spec, const QList<QVariant> &values, QByteArrayView key,
                              const Row *self) const
{
    // Values are compared in place, as stored, where equal keys mean equal values: everywhere but texts under a
    // case-insensitive order, which compare through their keys.
    const bool inPlace = !spec.caseInsensitive || std::none_of(spec.kinds.cbegin(), spec.kinds.cend(), isTextKind);
    const RowValues wanted = inPlace ? RowValues(values, m_fields) : RowValues();
    QByteArray other;
    for (const Row *row : m_rows) {
        if (row->deleted || row == self)
            continue;
        bool same = true;
        if (inPlace) {
            for (qsizetype i = 0; i < spec.fields.size() && same; ++i)
                same = row->values.sameValue(spec.fields.at(i), wanted);
        } else {
            other.clear();
            KeyCodec::appendRowKey(other, spec, row->values);
            same = other == key;
        }
        if (same)
            return row;
    }
    return nullptr;
}

void RowStore::apply(RowChange &change)
{
    m_asRead = false;
    const bool removes = change.kind != RowChange::Insert;
    const bool inserts = change.kind != RowChange::Delete;
    for (const auto &tree : m_trees) {
        if (removes)
            change.oldKeys.append(KeyCodec::rowKey(tree->spec, change.before));
        if (inserts)
            change.newKeys.append(KeyCodec::rowKey(tree->spec, change.after));
    }
    // Every tree's keys are given to the listeners, built or not: a tree a listener asks for is built from the rows
    // as they stand at that step, and the steps below keep it in step from then on.
    auto moves = [&](size_t i) {
        return m_trees[i]->built && (!removes || !inserts || change.oldKeys.at(i) != change.newKeys.at(i));
    };
    // Listeners may be added while signals run; those added now start from the state they find.
    const QList<StoreListener *> listeners = m_listeners;
    for (StoreListener *l : listeners)
        l->changeBegin(change);
    if (removes) {
        if (!inserts)
            leaveStorage(change.row);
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
        if (!removes)
            enterStorage(change.row);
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

std::vector<Row *> RowStore::insertRows(std::vector<RowValues> &&rows)
{
    m_asRead = false;
    size_t accepted = rows.size();
    const Tree *refusing = nullptr;
    for (const auto &tree : m_trees) {
        if (!tree->unique)
            continue;
        const size_t taken = firstTakenKey(*tree, rows, accepted);
        if (taken < accepted) {
            accepted = taken;
            refusing = tree.get();
        }
    }
    std::vector<Row *> added;
    added.reserve(accepted);
    QByteArray key;
    for (size_t i = 0; i < accepted; ++i) {
        auto row = std::make_unique<Row>();
        row->seq = m_nextSeq++;
        row->insertedSinceMerge = true;
        row->values = std::move(rows[i]);
        enterStorage(row.get());
        for (const auto &tree : m_trees) {
            if (!tree->built)
                continue;
            key.clear();
            KeyCodec::appendRowKey(key, tree->spec, row->values);
            tree->tree.insert(key, row->seq, row.get());
        }
        m_log.push_back(LogEntry{RowChange::Insert, m_nextSerial++, row.get(), nullptr, {}, false});
        added.push_back(row.release());
    }
    if (!added.empty()) {
        const QList<StoreListener *> listeners = m_listeners;
        for (StoreListener *l : listeners)
            l->storeRowsAdded();
        for (StoreListener *l : listeners)
            l->changeFinished();
    }
    if (refusing)
        throw takenKeyError(*refusing, rows[accepted].toList());
    return added;
}

void RowStore::updateRow(Row *row, QList<QVariant> values)
{
    checkUnique(values, row);
    QList<QVariant> before = row->values.toList();
    LogEntry entry{RowChange::Update, 0, row, nullptr, before, false};
    if (!row->insertedSinceMerge && !m_originals.contains(row)) {
        m_originals.insert(row, before);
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
    m_log.push_back(LogEntry{RowChange::Delete, m_nextSerial++, row, OwnedRow(row), {}, false});
}

void RowStore::empty()
{
    m_asRead = false;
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
            dropFromStorage(entry.row);
            destroyRow(entry.row);
            break;
        case RowChange::Update:
            change.kind = RowChange::Update;
            change.before = entry.row->values.toList();
            change.after = entry.before;
            apply(change);
            if (entry.createdOriginal)
                m_originals.remove(entry.row);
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
        entry.row->insertedSinceMerge = false;
        if (entry.deleted)
            m_dead.push_back(std::move(entry.deleted));
    }
    m_log.clear();
    m_originals.clear();
    // Taking the merged deletions out of the storage order walks all of it: done when they have come to a share of
    // the rows, so that many merges of one deletion each cost O(1) a deletion.
    if (m_dead.size() > size_t(m_live / 8))
        compactStorage();
}

QVariant RowStore::oldValue(const Row *row, int field) const
{
    if (row->insertedSinceMerge)
        return {};
    const auto original = m_originals.constFind(row);
    return original != m_originals.cend() ? original->at(field) : row->values.at(field);
}

Row *RowStore::firstRow() const
{
    for (Row *row : m_rows) {
        if (!row->deleted)
            return row;
    }
    return nullptr;
}

void RowStore::enterStorage(Row *row)
{
    ++m_live;
    if (row->deleted) {
        // A rolled-back deletion: the row never left its place.
        row->deleted = false;
        return;
    }
    Q_ASSERT(m_rows.empty() || m_rows.back()->seq < row->seq);
    m_rows.push_back(row);
}

void RowStore::leaveStorage(Row *row)
{
    --m_live;
    row->deleted = true;
}

void RowStore::dropFromStorage(Row *row)
{
    // A rolled-back insert: every row inserted after it has been rolled back already, so it is the last one.
    const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), row->seq,
                                     [](const Row *r, quint64 seq) { return r->seq < seq; });
    Q_ASSERT(at != m_rows.end() && *at == row);
    m_rows.erase(at);
}

void RowStore::compactStorage()
{
    // Every deleted row in the storage order is in m_dead here: the log is empty.
    std::erase_if(m_rows, [](const Row *row) { return row->deleted; });
    m_dead.clear();
}
