#include "dataset/KeyTree.h"

#include "env/HugePages.h"

#include <QVarLengthArray>
#include <QtEndian>

#include <cstring>
#include <new>

// A leaf holds entries; an inner block holds children, each with its entry count and its first entry, the one
// a search compares against to choose it. Both keep the key prefixes of those entries side by side.
struct KeyTree::Block
{
    int count = 0;
    quint64 prefix[Fanout];
    Node *low[Fanout];

    // Moves of entries that keep the arrays in step; an inner block moves its own arrays along.
    void moveUpperHalfTo(Block &to)
    {
        to.count = Fanout - Fanout / 2;
        count = Fanout / 2;
        std::memcpy(to.prefix, prefix + count, sizeof(quint64) * size_t(to.count));
        std::memcpy(to.low, low + count, sizeof(Node *) * size_t(to.count));
    }
    void openGap(int at)
    {
        std::memmove(prefix + at + 1, prefix + at, sizeof(quint64) * size_t(count - at));
        std::memmove(low + at + 1, low + at, sizeof(Node *) * size_t(count - at));
        ++count;
    }
    void closeGap(int at)
    {
        --count;
        std::memmove(prefix + at, prefix + at + 1, sizeof(quint64) * size_t(count - at));
        std::memmove(low + at, low + at + 1, sizeof(Node *) * size_t(count - at));
    }
    void takeAll(Block &from)
    {
        std::memcpy(prefix + count, from.prefix, sizeof(quint64) * size_t(from.count));
        std::memcpy(low + count, from.low, sizeof(Node *) * size_t(from.count));
        count += from.count;
        from.count = 0;
    }
};

struct KeyTree::Leaf : Block
{};

struct KeyTree::Inner : Block
{
    Block *child[Fanout];
    qsizetype sizes[Fanout];

    void moveUpperHalfTo(Inner &to)
    {
        Block::moveUpperHalfTo(to);
        std::memcpy(to.child, child + count, sizeof(Block *) * size_t(to.count));
        std::memcpy(to.sizes, sizes + count, sizeof(qsizetype) * size_t(to.count));
    }
    void openGap(int at)
    {
        Block::openGap(at);
        std::memmove(child + at + 1, child + at, sizeof(Block *) * size_t(count - 1 - at));
        std::memmove(sizes + at + 1, sizes + at, sizeof(qsizetype) * size_t(count - 1 - at));
    }
    void closeGap(int at)
    {
        Block::closeGap(at);
        std::memmove(child + at, child + at + 1, sizeof(Block *) * size_t(count - at));
        std::memmove(sizes + at, sizes + at + 1, sizeof(qsizetype) * size_t(count - at));
    }
    void takeAll(Inner &from)
    {
        std::memcpy(child + count, from.child, sizeof(Block *) * size_t(from.count));
        std::memcpy(sizes + count, from.sizes, sizeof(qsizetype) * size_t(from.count));
        Block::takeAll(from);
    }
    qsizetype total() const
    {
        qsizetype sum = 0;
        for (int i = 0; i < count; ++i)
            sum += sizes[i];
        return sum;
    }
};

struct KeyTree::Target
{
    QByteArrayView key;
    quint64 seq;
    quint64 prefix;
};

KeyTree::KeyTree() = default;

KeyTree::~KeyTree()
{
    clear();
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

void KeyTree::Pool::trim()
{
    if (m_arena)
        m_arena->trim();
}

void KeyTree::Pool::reset()
{
    m_arena.reset();
    m_free.clear();
}

size_t KeyTree::nodeSize(qsizetype keySize)
{
    const size_t size = sizeof(Node) + size_t(keySize);
    return (size + alignof(Node) - 1) / alignof(Node) * alignof(Node);
}

KeyTree::Node *KeyTree::allocate(QByteArrayView key)
{
    const size_t size = nodeSize(key.size());
    const bool pooled = size <= MaxPooled;
    if (!pooled)
        ++m_heapNodes;
    Node *node = new (pooled ? m_pool.allocate(size) : ::operator new(size)) Node;
    node->keySize = int(key.size());
    node->pooled = pooled;
    if (!key.isEmpty())
        std::memcpy(node + 1, key.data(), size_t(key.size()));
    return node;
}

void KeyTree::release(Node *node)
{
    // Nodes are trivially destructible.
    if (node->pooled) {
        m_pool.release(node, nodeSize(node->keySize));
    } else {
        --m_heapNodes;
        ::operator delete(node);
    }
}

quint64 KeyTree::prefixOf(QByteArrayView key)
{
    // Padding with zero bytes keeps the order: a smaller prefix means a smaller key; equal prefixes say nothing.
    if (key.size() >= 8)
        return qFromBigEndian<quint64>(key.data());
    uchar bytes[8] = {};
    if (!key.isEmpty())
        std::memcpy(bytes, key.data(), size_t(key.size()));
    return qFromBigEndian<quint64>(bytes);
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

int KeyTree::countBelow(const Block &block, int from, const Target &target, bool orEqual)
{
    // The prefixes are in order: counting the smaller ones and the equal ones needs no branch, and only entries
    // with the target's prefix are visited, by bisection.
    int low = from;
    int high = from;
    for (int i = from; i < block.count; ++i) {
        low += block.prefix[i] < target.prefix;
        high += block.prefix[i] <= target.prefix;
    }
    while (low < high) {
        const int mid = (low + high) / 2;
        const Node *n = block.low[mid];
        const int c = compare(n->key(), n->seq, target.key, target.seq);
        if (c < 0 || (orEqual && c == 0))
            low = mid + 1;
        else
            high = mid;
    }
    return low - from;
}

KeyTree::Leaf *KeyTree::descend(const Target &target, Step *path, qsizetype *rank) const
{
    Block *block = m_root;
    if (rank)
        *rank = 0;
    for (int level = 0; level < m_depth; ++level) {
        Inner *inner = static_cast<Inner *>(block);
        // The child whose first entry is the last one not greater than the target holds it.
        const int child = countBelow(*inner, 1, target, true);
        // The counts lie apart from the prefixes: a search that needs no rank leaves their cache lines alone.
        if (rank) {
            for (int i = 0; i < child; ++i)
                *rank += inner->sizes[i];
        }
        if (path)
            path[level] = {inner, child};
        block = inner->child[child];
    }
    return static_cast<Leaf *>(block);
}

KeyTree::Node *KeyTree::lowerBound(QByteArrayView key, quint64 seq, qsizetype *rank) const
{
    if (!m_root) {
        if (rank)
            *rank = 0;
        return nullptr;
    }
    const Target target{key, seq, prefixOf(key)};
    const Leaf *leaf = descend(target, nullptr, rank);
    const int position = countBelow(*leaf, 0, target, false);
    if (rank)
        *rank += position;
    return position < leaf->count ? leaf->low[position] : leaf->low[leaf->count - 1]->following;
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
    Block *block = m_root;
    for (int level = 0; level < m_depth; ++level) {
        const Inner *inner = static_cast<const Inner *>(block);
        int child = 0;
        while (rank >= inner->sizes[child])
            rank -= inner->sizes[child++];
        block = inner->child[child];
    }
    return block->low[rank];
}

template<typename B>
B *KeyTree::newBlock()
{
    return new (m_blocks.allocate(sizeof(B))) B;
}

template<typename B>
B *KeyTree::openGap(B *block, int &position, B *&split)
{
    B *into = block;
    split = nullptr;
    if (block->count == Fanout) {
        split = newBlock<B>();
        block->moveUpperHalfTo(*split);
        if (position > Fanout / 2) {
            into = split;
            position -= Fanout / 2;
        }
    }
    into->openGap(position);
    return into;
}

KeyTree::Node *KeyTree::insert(QByteArrayView key, quint64 seq, Row *row)
{
    Node *node = allocate(key);
    node->seq = seq;
    node->row = row;
    const Target target{key, seq, prefixOf(key)};
    ++m_size;
    if (!m_root) {
        Leaf *leaf = newBlock<Leaf>();
        leaf->count = 1;
        leaf->prefix[0] = target.prefix;
        leaf->low[0] = node;
        m_root = leaf;
        m_first = m_last = node;
        return node;
    }
    // Blocks of few entries beside large ones are not joined, so the depth has no fixed bound; it is small in
    // practice and the path lives on the stack then.
    QVarLengthArray<Step, 24> path(m_depth);
    Leaf *leaf = descend(target, path.data(), nullptr);
    int position = countBelow(*leaf, 0, target, false);

    Node *after = position < leaf->count ? leaf->low[position] : leaf->low[leaf->count - 1]->following;
    Node *before = after ? after->prev : m_last;
    node->prev = before;
    node->following = after;
    (before ? before->following : m_first) = node;
    (after ? after->prev : m_last) = node;
    for (int level = 0; level < m_depth; ++level)
        ++path[level].block->sizes[path[level].child];

    Leaf *right = nullptr;
    Leaf *into = openGap(leaf, position, right);
    into->prefix[position] = target.prefix;
    into->low[position] = node;
    if (into == leaf && position == 0)
        updateFirst(m_depth, path.data(), node);
    if (right)
        insertChild(m_depth - 1, path.data(), leaf->count, right, right->count);
    return node;
}

void KeyTree::updateFirst(int level, Step *path, Node *first)
{
    // The block at this level has a new first entry: so has its entry in each parent, up to the first parent in
    // which it is not the first child.
    for (int l = level - 1; l >= 0; --l) {
        Inner *parent = path[l].block;
        const int child = path[l].child;
        parent->low[child] = first;
        parent->prefix[child] = prefixOf(first->key());
        if (child != 0)
            break;
    }
}

void KeyTree::insertChild(int level, Step *path, qsizetype leftSize, Block *right, qsizetype rightSize)
{
    for (;; --level) {
        if (level < 0) {
            Inner *root = newBlock<Inner>();
            root->count = 2;
            root->child[0] = m_root;
            root->child[1] = right;
            root->sizes[0] = leftSize;
            root->sizes[1] = rightSize;
            for (int i = 0; i < 2; ++i) {
                root->low[i] = root->child[i]->low[0];
                root->prefix[i] = root->child[i]->prefix[0];
            }
            m_root = root;
            ++m_depth;
            return;
        }
        Inner *inner = path[level].block;
        inner->sizes[path[level].child] = leftSize;
        int position = path[level].child + 1;
        Inner *split = nullptr;
        Inner *into = openGap(inner, position, split);
        into->prefix[position] = right->prefix[0];
        into->low[position] = right->low[0];
        into->child[position] = right;
        into->sizes[position] = rightSize;
        if (!split)
            return;
        leftSize = inner->total();
        right = split;
        rightSize = split->total();
    }
}

bool KeyTree::erase(QByteArrayView key, quint64 seq)
{
    if (!m_root)
        return false;
    const Target target{key, seq, prefixOf(key)};
    QVarLengthArray<Step, 24> path(m_depth);
    Leaf *leaf = descend(target, path.data(), nullptr);
    const int position = countBelow(*leaf, 0, target, false);
    if (position >= leaf->count)
        return false;
    Node *node = leaf->low[position];
    if (node->seq != seq || compareKeys(node->key(), key) != 0)
        return false;

    (node->prev ? node->prev->following : m_first) = node->following;
    (node->following ? node->following->prev : m_last) = node->prev;
    release(node);
    --m_size;
    for (int level = 0; level < m_depth; ++level)
        --path[level].block->sizes[path[level].child];
    leaf->closeGap(position);
    if (position == 0 && leaf->count > 0)
        updateFirst(m_depth, path.data(), leaf->low[0]);
    shrunk(m_depth, path.data());
    return true;
}

void KeyTree::deleteBlock(Block *block, int level)
{
    // Blocks are trivially destructible.
    m_blocks.release(block, level == m_depth ? sizeof(Leaf) : sizeof(Inner));
}

void KeyTree::shrunk(int level, Step *path)
{
    for (;; --level) {
        Block *block = level == 0 ? m_root : path[level - 1].block->child[path[level - 1].child];
        if (block->count == 0) {
            deleteBlock(block, level);
            if (level == 0) {
                m_root = nullptr;
                m_depth = 0;
                return;
            }
            Inner *parent = path[level - 1].block;
            const int child = path[level - 1].child;
            parent->closeGap(child);
            if (child == 0 && parent->count > 0)
                updateFirst(level - 1, path, parent->low[0]);
            continue;
        }
        // A sparse block joins a neighbour when both fit in one, so that erasing most entries does not leave a
        // tree of nearly empty blocks. The neighbour it joined is then the empty block its parent loses.
        if (level > 0 && block->count < Fanout / 4) {
            Inner *parent = path[level - 1].block;
            const int child = path[level - 1].child;
            const int left = child + 1 < parent->count ? child : child - 1;
            if (left >= 0 && parent->child[left]->count + parent->child[left + 1]->count <= Fanout) {
                if (level < m_depth)
                    static_cast<Inner *>(parent->child[left])->takeAll(*static_cast<Inner *>(parent->child[left + 1]));
                else
                    parent->child[left]->takeAll(*parent->child[left + 1]);
                parent->sizes[left] += parent->sizes[left + 1];
                path[level - 1].child = left + 1;
                ++level;
                continue;
            }
        }
        // A root with one child gives way to it.
        while (level == 0 && m_depth > 0 && m_root->count == 1) {
            Inner *root = static_cast<Inner *>(m_root);
            m_root = root->child[0];
            deleteBlock(root, 0);
            --m_depth;
        }
        return;
    }
}

void KeyTree::clear()
{
    // Pooled nodes go with the pool: a walk is needed only for the rare nodes on the heap.
    for (Node *n = m_first; n && m_heapNodes > 0;) {
        Node *next = n->following;
        if (!n->pooled)
            release(n);
        n = next;
    }
    m_pool.reset();
    m_blocks.reset();
    m_root = nullptr;
    m_depth = 0;
    m_first = m_last = nullptr;
    m_size = 0;
}

void KeyTree::build(const std::vector<Entry> &sorted)
{
    clear();
    size_t keyBytes = 0;
    for (const Entry &e : sorted)
        keyBytes += size_t(e.key.size());
    expectNodes(sorted.size(), keyBytes);
    // The nodes are made in key order, so that walks touch neighbouring memory.
    HugePages::Vector<Node *> nodes;
    nodes.reserve(sorted.size());
    for (const Entry &e : sorted)
        nodes.push_back(makeNode(e.key, e.seq, e.row));
    assemble(nodes);
}

void KeyTree::expectNodes(size_t count, size_t keyBytes)
{
    // Each node rounds its size up to the alignment: count that in too.
    m_pool.expect(count * (sizeof(Node) + alignof(Node)) + keyBytes);
}

KeyTree::Node *KeyTree::makeNode(QByteArrayView key, quint64 seq, Row *row)
{
    Node *node = allocate(key);
    node->seq = seq;
    node->row = row;
    return node;
}

void KeyTree::assemble(std::span<Node *const> sorted)
{
    if (sorted.empty())
        return;
    const size_t leaves = sorted.size() / BuildFill + 1;
    m_blocks.expect(leaves * sizeof(Leaf) + (leaves / (BuildFill - 1) + 16) * sizeof(Inner));

    std::vector<Block *> blocks;
    std::vector<qsizetype> sizes;
    blocks.reserve(leaves);
    Leaf *leaf = nullptr;
    Node *previous = nullptr;
    for (Node *node : sorted) {
        node->prev = previous;
        (previous ? previous->following : m_first) = node;
        previous = node;
        if (!leaf || leaf->count == BuildFill) {
            leaf = newBlock<Leaf>();
            blocks.push_back(leaf);
            sizes.push_back(0);
        }
        leaf->prefix[leaf->count] = prefixOf(node->key());
        leaf->low[leaf->count++] = node;
        ++sizes.back();
    }
    m_last = previous;
    m_size = qsizetype(sorted.size());

    while (blocks.size() > 1) {
        std::vector<Block *> parents;
        std::vector<qsizetype> parentSizes;
        parents.reserve(blocks.size() / BuildFill + 1);
        Inner *inner = nullptr;
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (!inner || inner->count == BuildFill) {
                inner = newBlock<Inner>();
                parents.push_back(inner);
                parentSizes.push_back(0);
            }
            const int at = inner->count++;
            inner->child[at] = blocks[i];
            inner->sizes[at] = sizes[i];
            inner->low[at] = blocks[i]->low[0];
            inner->prefix[at] = blocks[i]->prefix[0];
            parentSizes.back() += sizes[i];
        }
        blocks = std::move(parents);
        sizes = std::move(parentSizes);
        ++m_depth;
    }
    m_root = blocks.front();
    // Blocks are few and rarely made after a build (a split every few inserts): the rest of their last huge page
    // is worth giving back. The nodes' pool keeps it, for the nodes of the inserts to come.
    m_blocks.trim();
}
