#pragma once

#include "dataset/Arena.h"

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <span>
#include <vector>

struct Row;

// An entry of a KeyTree: its key, its row and the row's sequence, linked to its neighbours in order.
struct KeyNode
{
    quint64 seq = 0;
    Row *row = nullptr;
    KeyNode *prev = nullptr;      // null for the first entry
    KeyNode *following = nullptr; // null for the last entry
    int keySize : 31;
    bool pooled : 1; // in the tree's pool, which takes it back
    KeyNode *next() const { return following; }
    // The key bytes follow the node in the same allocation.
    QByteArrayView key() const { return {reinterpret_cast<const char *>(this + 1), keySize}; }
};

// An ordered set of (key, sequence, row) entries. Keys are byte strings compared with memcmp; the row's insertion
// sequence breaks ties, so every entry is unique. The entries form a doubly linked list in order and never move
// while they are in the tree, so a cursor can hold one; a B+ tree whose blocks count their entries finds them.
// Insert, erase, lower bound, rank and select are O(log n); stepping to a neighbour is O(1).
class KeyTree
{
public:
    using Node = KeyNode;

    // An entry for build(); the key bytes are copied into the node.
    struct Entry
    {
        QByteArrayView key;
        quint64 seq;
        Row *row;
    };

    KeyTree();
    ~KeyTree();
    KeyTree(const KeyTree &) = delete;
    KeyTree &operator=(const KeyTree &) = delete;

    qsizetype size() const { return m_size; }
    Node *first() const { return m_first; }
    Node *last() const { return m_last; }

    // First entry not less than (key, seq); null when there is none. rank gets its 0-based position (size()
    // when null).
    Node *lowerBound(QByteArrayView key, quint64 seq, qsizetype *rank = nullptr) const;
    qsizetype rankOf(QByteArrayView key, quint64 seq) const;
    Node *find(QByteArrayView key, quint64 seq) const;
    // The entry at a 0-based position, or null.
    Node *at(qsizetype rank) const;

    Node *insert(QByteArrayView key, quint64 seq, Row *row);
    bool erase(QByteArrayView key, quint64 seq);
    void clear();
    // Replaces the contents with entries already in ascending order, in O(n).
    void build(const std::vector<Entry> &sorted);
    // A bulk build in two steps, for callers that sort the entries themselves: nodes are made one by one while the
    // tree is empty (the key bytes are copied into them and need not be kept elsewhere), then handed back in
    // ascending order, all of them, once. expect tells how many key bytes are coming in all, for one allocation.
    void expectNodes(size_t count, size_t keyBytes);
    Node *makeNode(QByteArrayView key, quint64 seq, Row *row);
    void assemble(std::span<Node *const> sorted);

    // (a, aSeq) compared with (b, bSeq): negative, zero or positive.
    static int compare(QByteArrayView a, quint64 aSeq, QByteArrayView b, quint64 bSeq);
    static int compareKeys(QByteArrayView a, QByteArrayView b);

private:
    // Entries per block. A block keeps the first eight key bytes of each entry beside the entry's address, so
    // that a search decides most steps within the block's own few cache lines and visits one entry at the end:
    // the entries themselves lie wherever they were made, which for a large set built by appends is all over
    // memory.
    static constexpr int Fanout = 16;
    // Blocks a bulk build fills: full, since a split is cheap and most blocks of a loaded set never see an insert.
    static constexpr int BuildFill = Fanout;

    struct Block;
    struct Leaf;
    struct Inner;
    struct Target;
    struct Step
    {
        Inner *block;
        int child;
    };

    static quint64 prefixOf(QByteArrayView key);
    // How many of the block's entries from `from` on are less than the target (or not greater, with orEqual).
    static int countBelow(const Block &block, int from, const Target &target, bool orEqual);
    // Walks down to the leaf that holds (or would hold) the target and returns it; fills path from the root, and
    // rank with the rank of the leaf's first entry, when given.
    Leaf *descend(const Target &target, Step *path, qsizetype *rank) const;

    static size_t nodeSize(qsizetype keySize);
    Node *allocate(QByteArrayView key);
    void release(Node *node);
    template<typename B>
    B *newBlock();
    // Makes room for one entry at position, splitting a full block first; returns the block that has the room
    // (position then counts in it) and sets split to the new right half, if any.
    template<typename B>
    B *openGap(B *block, int &position, B *&split);
    // Levels count from the root (0) down to the leaves (m_depth); path[l] is the step taken at level l.
    void deleteBlock(Block *block, int level);
    void updateFirst(int level, Step *path, Node *first);
    // Puts a block split off the one at path[level]'s child beside it, splitting further up where needed.
    void insertChild(int level, Step *path, qsizetype leftSize, Block *right, qsizetype rightSize);
    // The block at this level lost an entry: drops it when empty, joins it to a neighbour when sparse.
    void shrunk(int level, Step *path);

    // Nodes too large for the pool (long keys) come from the heap.
    static constexpr size_t MaxPooled = 1024;
    class Pool
    {
    public:
        void expect(size_t total);
        void *allocate(size_t size);
        void release(void *node, size_t size);
        void reset();
        void trim();

    private:
        std::unique_ptr<Arena> m_arena;
        std::vector<void *> m_free; // per size / 8: freed nodes, each holding the next one
    };

    Block *m_root = nullptr;
    int m_depth = 0; // inner levels above the leaves
    Node *m_first = nullptr;
    Node *m_last = nullptr;
    Pool m_pool;
    // The blocks lie together, apart from the entries and whatever else the set allocates while it grows: a
    // search visits a few of them at random, and in a few megabytes of their own they stay within reach of the
    // cache and the address translation.
    Pool m_blocks;
    qsizetype m_size = 0;
    qsizetype m_heapNodes = 0;
};
