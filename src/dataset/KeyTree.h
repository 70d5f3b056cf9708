#pragma once

#include "dataset/Arena.h"

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <vector>

struct Row;

// An ordered set of (key, sequence, row) entries: an indexable skip list. Keys are byte strings compared with
// memcmp; the row's insertion sequence breaks ties, so every entry is unique. Insert, erase, lower bound, rank
// and select are O(log n) expected; stepping to a neighbour is O(1).
class KeyTree
{
public:
    struct Node;
    struct Link {
        Node *next = nullptr;
        qsizetype width = 0;  // level-0 steps to next (to one past the end when next is null)
    };

    // A node, its links and its key bytes share one allocation, so that a search touches one place per node.
    struct Node {
        quint64 seq = 0;
        Row *row = nullptr;
        Node *prev = nullptr;  // null for the first node
        int height = 0;
        int keySize : 31;
        bool pooled : 1;  // in one of the tree's pools, which take it back
        Link *links() { return reinterpret_cast<Link *>(this + 1); }
        const Link *links() const { return reinterpret_cast<const Link *>(this + 1); }
        Node *next() const { return links()[0].next; }
        QByteArrayView key() const { return {reinterpret_cast<const char *>(links() + height), keySize}; }
    };

    // An entry for build(); the key bytes are copied into the node.
    struct Entry {
        QByteArrayView key;
        quint64 seq;
        Row *row;
    };

    KeyTree();
    ~KeyTree();
    KeyTree(const KeyTree &) = delete;
    KeyTree &operator=(const KeyTree &) = delete;

    qsizetype size() const { return m_size; }
    Node *first() const { return m_head->links()[0].next; }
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

    // (a, aSeq) compared with (b, bSeq): negative, zero or positive.
    static int compare(QByteArrayView a, quint64 aSeq, QByteArrayView b, quint64 bSeq);
    static int compareKeys(QByteArrayView a, QByteArrayView b);

private:
    static constexpr int MaxHeight = 16;

    static size_t nodeSize(int height, qsizetype keySize);
    static Node *place(void *raw, int height, QByteArrayView key);
    // Nodes of any size up to MaxPooled bytes come from the pools (the taller ones from their own); larger ones,
    // and the head, from the heap.
    static constexpr size_t MaxPooled = 1024;
    class Pool
    {
    public:
        void expect(size_t total);
        void *allocate(size_t size);
        void release(void *node, size_t size);
        void reset();

    private:
        std::unique_ptr<Arena> m_arena;
        std::vector<void *> m_free;  // per size / 8: freed nodes, each holding the next one
    };

    static Node *allocateOnHeap(int height, QByteArrayView key);
    Node *allocate(int height, QByteArrayView key);
    void release(Node *node);
    Pool &poolOf(int height) { return height == 1 ? m_pool : m_upperPool; }
    int randomHeight();
    // Fills update[] with the last node of each level before (key, seq); returns the rank of update[0].
    qsizetype findPath(QByteArrayView key, quint64 seq, Node **update, qsizetype *ranks) const;

    Node *m_head;
    Node *m_last = nullptr;
    // Nodes of one link (three in four) lie in one pool, the taller ones in another: a search spends most of its
    // steps on the upper levels, which then share a few cache lines and pages instead of spreading over all
    // nodes. build() lays the nodes out in key order, so that walks touch neighbouring memory too.
    Pool m_pool;
    Pool m_upperPool;
    qsizetype m_size = 0;
    qsizetype m_heapNodes = 0;  // nodes too large for the pools
    int m_height = 1;
    quint64 m_random = 0x9E3779B97F4A7C15ull;
};
