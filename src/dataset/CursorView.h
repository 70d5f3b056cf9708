#pragma once

#include "dataset/KeyCodec.h"
#include "dataset/KeyTree.h"

#include <QList>
#include <QVariant>

#include <functional>
#include <memory>

class Filter;
class RowValues;
class RowStore;
struct RowChange;

// The rows one cursor shows, in its order. A view over a named index (or DEFAULT_ORDER) restricted at most by a
// key interval reads the store's shared tree directly; a filter, an order by field names without a matching
// index, or a master link that is not a prefix of the index gives the view a tree of its own, built once and
// then kept up to date change by change.
class CursorView
{
public:
    struct Config
    {
        OrderSpec spec;
        int sharedTree = -1; // the store's tree with this spec, or -1
        bool hasInterval = false;
        QByteArray low; // keys in [low, high)
        QByteArray high;
        const Filter *filter = nullptr;
        // Link fields compared one by one (when they are not a prefix of the order).
        QList<int> linkFields;
        QList<QVariant> linkValues;
        bool linkFold = false;
    };

    CursorView();
    ~CursorView();

    void configure(RowStore *store, Config config);
    void detach();
    bool isDirect() const { return !m_private; }
    const OrderSpec &spec() const { return m_config.spec; }

    KeyTree::Node *first() const;
    // The first row shown, and every row shown in order: a view in DEFAULT_ORDER answers from the store's rows
    // without building its tree.
    Row *firstRow() const;
    void forEachRow(const std::function<void(const Row *)> &visit) const;
    KeyTree::Node *last() const;
    KeyTree::Node *next(const KeyTree::Node *node) const;
    KeyTree::Node *prior(const KeyTree::Node *node) const;
    qsizetype count() const;
    KeyTree::Node *at(qsizetype position) const;
    // The 0-based position that (key, seq) has or would have.
    qsizetype positionOf(QByteArrayView key, quint64 seq) const;
    KeyTree::Node *find(QByteArrayView key, quint64 seq) const;
    // The first shown entry not less than (key, seq).
    KeyTree::Node *lowerBound(QByteArrayView key, quint64 seq) const;

    // The row's key in this view's order, from the values or from the store's keys of a change.
    QByteArray keyOf(const QList<QVariant> &values) const;
    QByteArray keyOf(const RowValues &values) const;
    QByteArray oldKeyOf(const RowChange &change) const;
    QByteArray newKeyOf(const RowChange &change) const;
    // Whether a row with these values and key belongs in the view.
    bool accepts(const QList<QVariant> &values, QByteArrayView key) const;
    bool accepts(const RowValues &values, QByteArrayView key) const;
    bool contains(QByteArrayView key, quint64 seq) const;

    // Keep a view of its own in step with the store; no-ops for a direct view.
    void erase(QByteArrayView key, quint64 seq);
    void insert(QByteArrayView key, quint64 seq, Row *row);

private:
    template<typename Stored>
    bool acceptsValues(const Stored &values, QByteArrayView key) const;
    KeyTree &tree() const;
    bool readsStorageOrder() const;
    bool inInterval(QByteArrayView key) const;
    void build();
    int candidateTree(QByteArray *low, QByteArray *high) const;
    int candidateTree(QByteArray *low, QByteArray *high, bool built) const;

    RowStore *m_store = nullptr;
    Config m_config;
    std::unique_ptr<KeyTree> m_private;
};
