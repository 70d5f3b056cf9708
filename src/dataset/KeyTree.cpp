#include "dataset/KeyTree.h"

#include <QtEndian>

#include <cstring>
#include <new>

static_assert(sizeof(KeyTree::Node) % alignof(KeyTree::Link) == 0, "links follow the node without padding");

KeyTree::KeyTree()
    : m_head(allocateOnHeap(MaxHeight, {}))
{
}

KeyTree::~KeyTree()
{
    clear();
    ::operator delete(m_head);
}

void KeyTree::Pool::expect(size_t total)
{
    if (!m_arena)
        m_arena = std::make_unique<Arena>();
    m_arena->expect(total);
}

void *KeyTree::Pool::allocate(size_t size)
{
    const size_t sizeClass = size / 8;
    if (sizeClass < m_free.size() && m_free[sizeClass]) {
        void *node = m_free[sizeClass];
        std::memcpy(&m_free[sizeClass], node, sizeof(void *));
        return node;
    }
    if (!m_arena)
        m_arena = std::make_unique<Arena>();
    return m_arena->allocate(size);
}

void KeyTree::Pool::release(void *node, size_t size)
{
    const size_t sizeClass = size / 8;
    if (sizeClass >= m_free.size())
        m_free.resize(sizeClass + 1, nullptr);
    std::memcpy(node, &m_free[sizeClass], sizeof(void *));
    m_free[sizeClass] = node;
}

void KeyTree::Pool::reset()
{
    m_arena.reset();
    m_free.clear();
}

size_t KeyTree::nodeSize(int height, qsizetype keySize)
{
    const size_t size = sizeof(Node) + sizeof(Link) * size_t(height) + size_t(keySize);
    return (size + alignof(Node) - 1) / alignof(Node) * alignof(Node);
}

KeyTree::Node *KeyTree::place(void *raw, int height, QByteArrayView key)
{
    Node *node = new (raw) Node;
    node->height = height;
    node->keySize = int(key.size());
    node->pooled = false;
    for (int i = 0; i < height; ++i)
        new (node->links() + i) Link;
    if (!key.isEmpty())
        std::memcpy(node->links() + height, key.data(), size_t(key.size()));
    return node;
}

KeyTree::Node *KeyTree::allocateOnHeap(int height, QByteArrayView key)
{
    return place(::operator new(nodeSize(height, key.size())), height, key);
}

KeyTree::Node *KeyTree::allocate(int height, QByteArrayView key)
{
    const size_t size = nodeSize(height, key.size());
    if (size > MaxPooled) {
        ++m_heapNodes;
        return allocateOnHeap(height, key);
    }
    Node *node = place(poolOf(height).allocate(size), height, key);
    node->pooled = true;
    return node;
}

void KeyTree::release(Node *node)
{
    // Nodes and links are trivially destructible.
    if (node->pooled) {
        poolOf(node->height).release(node, nodeSize(node->height, node->keySize));
    } else {
        --m_heapNodes;
        ::operator delete(node);
    }
}

int KeyTree::randomHeight()
{
    // xorshift64*: a fixed seed keeps runs reproducible; each level is kept with probability 1/4.
    m_random ^= m_random >> 12;
    m_random ^= m_random << 25;
    m_random ^= m_random >> 27;
    quint64 bits = m_random * 0x2545F4914F6CDD1Dull;
    int height = 1;
    while (height < MaxHeight && (bits & 3) == 0) {
        ++height;
        bits >>= 2;
    }
    return height;
}

int KeyTree::compareKeys(QByteArrayView a, QByteArrayView b)
{
    // Most comparisons end within the first eight bytes: those compare as one number, without a call.
    if (a.size() >= 8 && b.size() >= 8) {
        const quint64 x = qFromBigEndian<quint64>(a.data());
        const quint64 y = qFromBigEndian<quint64>(b.data());
        if (x != y)
            return x < y ? -1 : 1;
    }
    const qsizetype n = qMin(a.size(), b.size());
    if (n > 0) {
        const int c = std::memcmp(a.data(), b.data(), size_t(n));
        if (c != 0)
            return c;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

int KeyTree::compare(QByteArrayView a, quint64 aSeq, QByteArrayView b, quint64 bSeq)
{
    const int c = compareKeys(a, b);
    if (c != 0)
        return c;
    return aSeq < bSeq ? -1 : (aSeq > bSeq ? 1 : 0);
}

qsizetype KeyTree::findPath(QByteArrayView key, quint64 seq, Node **update, qsizetype *ranks) const
{
    Node *x = m_head;
    qsizetype rank = 0;
    for (int i = m_height - 1; i >= 0; --i) {
        for (Node *n = x->links()[i].next; n && compare(n->key(), n->seq, key, seq) < 0; n = x->links()[i].next) {
            rank += x->links()[i].width;
            x = n;
        }
        if (update) {
            update[i] = x;
            ranks[i] = rank;
        }
    }
    return rank;
}

KeyTree::Node *KeyTree::lowerBound(QByteArrayView key, quint64 seq, qsizetype *rank) const
{
    Node *x = m_head;
    qsizetype r = 0;
    // The node that ended the walk on the level above is not compared again when it follows on this one.
    const Node *stop = nullptr;
    for (int i = m_height - 1; i >= 0; --i) {
        for (Node *n = x->links()[i].next; n != stop; n = x->links()[i].next) {
            // While n is compared, the node the next level would go to is fetched: in a large tree both are
            // usually out of the cache, and waiting for them one after the other is most of a search.
            if (i > 0)
                __builtin_prefetch(x->links()[i - 1].next);
            if (!n || compare(n->key(), n->seq, key, seq) >= 0) {
                stop = n;
                break;
            }
            r += x->links()[i].width;
            x = n;
        }
    }
    if (rank)
        *rank = r;
    return x->links()[0].next;
}

qsizetype KeyTree::rankOf(QByteArrayView key, quint64 seq) const
{
    qsizetype rank = 0;
    lowerBound(key, seq, &rank);
    return rank;
}

KeyTree::Node *KeyTree::find(QByteArrayView key, quint64 seq) const
{
    Node *n = lowerBound(key, seq);
    return n && n->seq == seq && compareKeys(n->key(), key) == 0 ? n : nullptr;
}

KeyTree::Node *KeyTree::at(qsizetype rank) const
{
    if (rank < 0 || rank >= m_size)
        return nullptr;
    const qsizetype target = rank + 1;  // widths count the head as position 0
    Node *x = m_head;
    qsizetype r = 0;
    for (int i = m_height - 1; i >= 0; --i) {
        while (x->links()[i].next && r + x->links()[i].width <= target) {
            r += x->links()[i].width;
            x = x->links()[i].next;
        }
        if (r == target)
            return x;
    }
    return x == m_head ? nullptr : x;
}

KeyTree::Node *KeyTree::insert(QByteArrayView key, quint64 seq, Row *row)
{
    Node *update[MaxHeight];
    qsizetype ranks[MaxHeight];
    findPath(key, seq, update, ranks);
    const int height = randomHeight();
    if (height > m_height) {
        for (int i = m_height; i < height; ++i) {
            update[i] = m_head;
            ranks[i] = 0;
            m_head->links()[i] = Link{nullptr, m_size + 1};
        }
        m_height = height;
    }
    Node *node = allocate(height, key);
    node->seq = seq;
    node->row = row;
    const qsizetype position = ranks[0] + 1;
    for (int i = 0; i < height; ++i) {
        Link &before = update[i]->links()[i];
        node->links()[i].next = before.next;
        node->links()[i].width = ranks[i] + before.width + 1 - position;
        before.next = node;
        before.width = position - ranks[i];
    }
    for (int i = height; i < m_height; ++i)
        ++update[i]->links()[i].width;
    node->prev = update[0] == m_head ? nullptr : update[0];
    if (Node *after = node->links()[0].next)
        after->prev = node;
    else
        m_last = node;
    ++m_size;
    return node;
}

bool KeyTree::erase(QByteArrayView key, quint64 seq)
{
    Node *update[MaxHeight];
    qsizetype ranks[MaxHeight];
    findPath(key, seq, update, ranks);
    Node *node = update[0]->links()[0].next;
    if (!node || node->seq != seq || compareKeys(node->key(), key) != 0)
        return false;
    for (int i = 0; i < m_height; ++i) {
        Link &before = update[i]->links()[i];
        if (before.next == node) {
            before.width += node->links()[i].width - 1;
            before.next = node->links()[i].next;
        } else {
            --before.width;
        }
    }
    if (Node *after = node->links()[0].next)
        after->prev = node->prev;
    else
        m_last = node->prev;
    release(node);
    --m_size;
    while (m_height > 1 && !m_head->links()[m_height - 1].next)
        --m_height;
    return true;
}

void KeyTree::clear()
{
    // Pooled nodes go with their pools: a walk is needed only for the rare nodes on the heap.
    for (Node *n = m_head->links()[0].next; n && m_heapNodes > 0;) {
        Node *next = n->links()[0].next;
        if (!n->pooled)
            release(n);
        n = next;
    }
    m_pool.reset();
    m_upperPool.reset();
    for (int i = 0; i < MaxHeight; ++i)
        m_head->links()[i] = Link{nullptr, 1};
    m_last = nullptr;
    m_size = 0;
    m_height = 1;
}

void KeyTree::build(const std::vector<Entry> &sorted)
{
    clear();
    Node *tail[MaxHeight];
    qsizetype tailRank[MaxHeight];
    for (int i = 0; i < MaxHeight; ++i) {
        tail[i] = m_head;
        tailRank[i] = 0;
    }
    size_t expected = 0;
    for (const Entry &e : sorted)
        expected += nodeSize(1, e.key.size());
    m_pool.expect(expected * 3 / 4);
    m_upperPool.expect(expected / 4 + sorted.size() / 4 * 2 * sizeof(Link));
    qsizetype rank = 0;
    for (const Entry &e : sorted) {
        ++rank;
        Node *node = allocate(randomHeight(), e.key);
        const int height = node->height;
        node->seq = e.seq;
        node->row = e.row;
        node->prev = tail[0] == m_head ? nullptr : tail[0];
        for (int i = 0; i < height; ++i) {
            tail[i]->links()[i] = Link{node, rank - tailRank[i]};
            tail[i] = node;
            tailRank[i] = rank;
        }
        m_height = qMax(m_height, height);
    }
    for (int i = 0; i < MaxHeight; ++i)
        tail[i]->links()[i] = Link{nullptr, rank + 1 - tailRank[i]};
    m_size = rank;
    m_last = rank ? tail[0] : nullptr;
}
