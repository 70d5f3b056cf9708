/*
 * Shows the rows of a RowStore in one key order, optionally limited to a half-open key interval,
 * filtered, and tied to fixed values of link fields. When only an order and an interval are asked
 * for, the view reads the store's own tree of that order and checks the interval as it moves.
 * Otherwise it builds a private KeyTree of just the accepted rows, so navigation needs no checks.
 * configure must run before any reading. For a row change, oldKeyOf and newKeyOf give its keys in
 * this order, accepts says whether it belongs, and erase and insert change only a private tree.
 */
#include "dataset/CursorView.h"

#include "dataset/Filter.h"
#include "dataset/RowStore.h"
#include "dataset/Values.h"

#include <algorithm>

CursorView::CursorView() = default;
CursorView::~CursorView() = default;

void CursorView::configure(RowStore *store, Config config)
{
    m_store = store;
    m_config = std::move(config);
    // A store tree can serve an interval but not a filter or link fields, and a negative
    // sharedTree means the store has no tree of this order.
    const bool needsOwnTree = m_config.sharedTree < 0 || m_config.filter || !m_config.linkFields.isEmpty();
    if (!needsOwnTree) {
        m_private.reset();
        // The store's tree is built now, before any change reaches this view. DEFAULT_ORDER's waits until the view
        // is read (a set is often opened in it and then given an index): the storage order it is built from is
        // consistent at every step of a change.
        if (m_config.sharedTree != 0)
            m_store->tree(m_config.sharedTree);
        return;
    }
    if (!m_private)
        m_private = std::make_unique<KeyTree>();
    build();
}

void CursorView::detach()
{
    m_store = nullptr;
    m_config = Config();
    m_private.reset();
}

KeyTree &CursorView::tree() const
{
    return m_private ? *m_private : m_store->tree(m_config.sharedTree);
}

bool CursorView::inInterval(QByteArrayView key) const
{
    // The interval is half-open: a key equal to low is inside, a key equal to high is not.
    return !m_config.hasInterval
           || (KeyTree::compareKeys(key, m_config.low) >= 0 && KeyTree::compareKeys(key, m_config.high) < 0);
}

bool CursorView::readsStorageOrder() const
{
    // True while the view wants the store's tree 0 with no interval and that tree is not built
    // yet: reading the store's rows directly spares building it.
    return m_store && !m_private && m_config.sharedTree == 0 && !m_config.hasInterval && !m_store->isBuilt(0);
}

Row *CursorView::firstRow() const
{
    if (readsStorageOrder())
        return m_store->firstRow();
    const KeyTree::Node *n = first();
    return n ? n->row : nullptr;
}

void CursorView::forEachRow(const std::function<void(const Row *)> &visit) const
{
    if (readsStorageOrder()) {
        m_store->forEachRow(visit);
        return;
    }
    for (const KeyTree::Node *n = first(); n; n = next(n))
        visit(n->row);
}

KeyTree::Node *CursorView::first() const
{
    if (!m_store)
        return nullptr;
    if (m_private || !m_config.hasInterval)
        return tree().first();
    // The first node at or above low may already lie at or past high, and then the view is empty.
    KeyTree::Node *n = tree().lowerBound(m_config.low, 0);
    return n && inInterval(n->key()) ? n : nullptr;
}

KeyTree::Node *CursorView::last() const
{
    if (!m_store)
        return nullptr;
    if (m_private || !m_config.hasInterval)
        return tree().last();
    KeyTree::Node *after = tree().lowerBound(m_config.high, 0);
    // The last shown node is the one before the first key at or above high; when no key reaches
    // high, it is the tree's last node.
    KeyTree::Node *n = after ? after->prev : tree().last();
    return n && inInterval(n->key()) ? n : nullptr;
}

KeyTree::Node *CursorView::next(const KeyTree::Node *node) const
{
    KeyTree::Node *n = node->next();
    // A private tree holds only accepted rows, so only a shared tree needs the interval check at
    // each step.
    return n && (m_private || inInterval(n->key())) ? n : nullptr;
}

KeyTree::Node *CursorView::prior(const KeyTree::Node *node) const
{
    KeyTree::Node *n = node->prev;
    return n && (m_private || inInterval(n->key())) ? n : nullptr;
}

qsizetype CursorView::count() const
{
    if (!m_store)
        return 0;
    // In an interval the count is a difference of ranks: with rankOf(high) 7 and rankOf(low) 3,
    // four rows show.
    if (m_private || !m_config.hasInterval)
        return tree().size();
    // A range whose start lies above its end shows nothing.
    return qMax(qsizetype(0), tree().rankOf(m_config.high, 0) - tree().rankOf(m_config.low, 0));
}

KeyTree::Node *CursorView::at(qsizetype position) const
{
    if (!m_store || position < 0 || position >= count())
        return nullptr;
    // Positions count from the interval's start: with low at rank 3, position 2 is the tree's node
    // 5.
    const qsizetype base = m_private || !m_config.hasInterval ? 0 : tree().rankOf(m_config.low, 0);
    return tree().at(base + position);
}

qsizetype CursorView::positionOf(QByteArrayView key, quint64 seq) const
{
    if (!m_store)
        return 0;
    if (m_private || !m_config.hasInterval)
        return tree().rankOf(key, seq);
    const qsizetype base = tree().rankOf(m_config.low, 0);
    // A key below the interval gives 0 and one above it gives count(), so the result stays within
    // the view.
    return qBound(qsizetype(0), tree().rankOf(key, seq) - base, count());
}

KeyTree::Node *CursorView::find(QByteArrayView key, quint64 seq) const
{
    if (!m_store)
        return nullptr;
    KeyTree::Node *n = tree().find(key, seq);
    return n && (m_private || inInterval(n->key())) ? n : nullptr;
}

KeyTree::Node *CursorView::lowerBound(QByteArrayView key, quint64 seq) const
{
    if (!m_store)
        return nullptr;
    // A key below the interval's start is answered with the view's first node rather than one
    // outside it.
    if (!m_private && m_config.hasInterval && KeyTree::compareKeys(key, m_config.low) < 0)
        return first();
    KeyTree::Node *n = tree().lowerBound(key, seq);
    return n && (m_private || inInterval(n->key())) ? n : nullptr;
}

QByteArray CursorView::keyOf(const QList<QVariant> &values) const
{
    return KeyCodec::rowKey(m_config.spec, values);
}

QByteArray CursorView::keyOf(const RowValues &values) const
{
    return KeyCodec::rowKey(m_config.spec, values);
}

QByteArray CursorView::oldKeyOf(const RowChange &change) const
{
    // A change carries the keys of each store tree, indexed by tree number; a view with no store
    // tree of its order encodes the key from the row's values with its own spec.
    return m_config.sharedTree >= 0 ? change.oldKeys.at(m_config.sharedTree) : keyOf(change.before);
}

QByteArray CursorView::newKeyOf(const RowChange &change) const
{
    return m_config.sharedTree >= 0 ? change.newKeys.at(m_config.sharedTree) : keyOf(change.after);
}

bool CursorView::accepts(const QList<QVariant> &values, QByteArrayView key) const
{
    return acceptsValues(values, key);
}

bool CursorView::accepts(const RowValues &values, QByteArrayView key) const
{
    return acceptsValues(values, key);
}

template<typename Stored>
bool CursorView::acceptsValues(const Stored &values, QByteArrayView key) const
{
    if (!inInterval(key))
        return false;
    // A link field matches only when both sides are null, or both are set and compare equal under
    // linkFold in that field's kind.
    for (qsizetype i = 0; i < m_config.linkFields.size(); ++i) {
        const QVariant v = values.at(m_config.linkFields.at(i));
        const QVariant &want = m_config.linkValues.at(i);
        if (v.isValid() != want.isValid())
            return false;
        if (v.isValid()
            && Values::compare(v, want, m_store->fields().at(m_config.linkFields.at(i)).kind, m_config.linkFold) != 0)
            return false;
    }
    return !m_config.filter || m_config.filter->matches(values);
}

bool CursorView::contains(QByteArrayView key, quint64 seq) const
{
    return find(key, seq) != nullptr;
}

void CursorView::erase(QByteArrayView key, quint64 seq)
{
    // A view reading a store tree keeps no entries of its own, so erase and insert change nothing
    // for it.
    if (m_private)
        m_private->erase(key, seq);
}

void CursorView::insert(QByteArrayView key, quint64 seq, Row *row)
{
    if (m_private)
        m_private->insert(key, seq, row);
}

int CursorView::candidateTree(QByteArray *low, QByteArray *high) const
{
    // The named index whose leading fields the filter fixes by "=" gives a small superset of the matching rows.
    // A case-sensitive index cannot serve a case-insensitive filter: it would miss rows differing in case.
    // Indexes already built are weighed first; only when none of them serves is one built, the first that does.
    if (!m_config.filter)
        return -1;
    const int built = candidateTree(low, high, true);
    return built >= 0 ? built : candidateTree(low, high, false);
}

int CursorView::candidateTree(QByteArray *low, QByteArray *high, bool built) const
{
    const QHash<int, QVariant> &eq = m_config.filter->equalities();
    int best = -1;
    qsizetype bestCount = 0;
    for (int t = 1; t < m_store->treeCount(); ++t) {
        if (m_store->isBuilt(t) != built)
            continue;
        const OrderSpec &spec = m_store->spec(t);
        QList<QVariant> parts;
        // The key prefix is the run of leading index fields the filter fixes by "=", ending at the
        // first field it does not fix.
        for (qsizetype i = 0; i < spec.fields.size() && eq.contains(spec.fields.at(i)); ++i) {
            if (isTextKind(spec.kinds.at(i)) && m_config.filter->caseInsensitive() && !spec.caseInsensitive)
                break;
            parts.append(eq.value(spec.fields.at(i)));
        }
        if (parts.isEmpty())
            continue;
        const QByteArray from = KeyCodec::partialKey(spec, parts);
        const QByteArray to = KeyCodec::prefixEnd(from);
        // An unbuilt tree cannot be counted without building it, so the first one that serves is
        // taken as it is.
        if (!built) {
            *low = from;
            *high = to;
            return t;
        }
        KeyTree &candidates = m_store->tree(t);
        // The size of the candidate range comes from two ranks; the smallest range wins, and an
        // equal count keeps the earlier tree.
        const qsizetype n = candidates.rankOf(to, 0) - candidates.rankOf(from, 0);
        if (best < 0 || n < bestCount) {
            best = t;
            bestCount = n;
            *low = from;
            *high = to;
        }
    }
    return best;
}

void CursorView::build()
{
    std::vector<KeyTree::Entry> entries;
    QByteArray low;
    QByteArray high;
    const int candidates = candidateTree(&low, &high);
    // With no candidate index, a positive shared tree already holds the rows in this order, so
    // walking it needs no sort.
    if (candidates < 0 && m_config.sharedTree > 0) {
        // Walking the shared tree of the same order yields the entries sorted, with their keys in place.
        KeyTree &shared = m_store->tree(m_config.sharedTree);
        KeyTree::Node *n = m_config.hasInterval ? shared.lowerBound(m_config.low, 0) : shared.first();
        for (; n && inInterval(n->key()); n = n->next()) {
            if (accepts(n->row->values, n->key()))
                entries.push_back({n->key(), n->seq, n->row});
        }
        m_private->build(entries);
        return;
    }
    // Otherwise the keys of this order are made for the rows that pass, in one buffer, and sorted.
    struct Keyed
    {
        qsizetype offset;
        qsizetype size;
        Row *row;
    };
    std::vector<Keyed> keyed;
    // Keys are kept as offsets into one growing buffer, because appending may move it; views into
    // it are made only after the last key is in.
    QByteArray arena;
    auto take = [&](Row *row) {
        const qsizetype offset = arena.size();
        KeyCodec::appendRowKey(arena, m_config.spec, row->values);
        const QByteArrayView key(arena.constData() + offset, arena.size() - offset);
        if (accepts(row->values, key))
            keyed.push_back({offset, key.size(), row});
        else
            arena.truncate(offset);
    };
    if (candidates < 0) {
        m_store->forEachRow(take);
    } else {
        KeyTree &source = m_store->tree(candidates);
        // A candidate range is a superset of the matching rows: every row in it still goes through
        // accepts, which checks the whole filter.
        for (KeyTree::Node *n = source.lowerBound(low, 0); n && KeyTree::compareKeys(n->key(), high) < 0; n = n->next())
            take(n->row);
    }
    const char *base = arena.constData();
    for (const Keyed &k : keyed)
        entries.push_back({QByteArrayView(base + k.offset, k.size), k.row->seq, k.row});
    std::sort(entries.begin(), entries.end(), [](const KeyTree::Entry &a, const KeyTree::Entry &b) {
        return KeyTree::compare(a.key, a.seq, b.key, b.seq) < 0;
    });
    m_private->build(entries);
}
