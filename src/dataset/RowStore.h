#pragma once

#include "dataset/Arena.h"
#include "dataset/FieldTypes.h"
#include "dataset/KeyCodec.h"
#include "dataset/KeyTree.h"
#include "dataset/KeyViolationError.h"
#include "dataset/RowValues.h"
#include "dataset/StoreListener.h"
#include "env/HugePages.h"

#include <QHash>
#include <QList>
#include <QVariant>

#include <memory>
#include <vector>

// One stored row. seq is its insertion sequence: its place in DEFAULT_ORDER and the tie-breaker of every index.
struct Row
{
    quint64 seq = 0;
    RowValues values;
    bool insertedSinceMerge = false;
    bool inArena = false; // made by a load, in the store's arena
    // Deleted, but still in the store's storage order: until the deletion is rolled back or merged (and then until
    // the storage order is next compacted).
    bool deleted = false;
};

// A change of one row as the store applies it. Keys are given per ordering tree of the store (tree 0 is
// DEFAULT_ORDER), old ones for updates and deletes, new ones for inserts and updates.
struct RowChange
{
    enum Kind { Insert, Update, Delete };
    Kind kind = Insert;
    Row *row = nullptr;
    QList<QVariant> before;
    QList<QVariant> after;
    QList<QByteArray> oldKeys;
    QList<QByteArray> newKeys;
};

// The rows of a record set and everything shared by the cursors over them: definitions, the rows in storage order,
// the ordering trees (DEFAULT_ORDER and one per named index), and the change log. A load builds no tree: a tree is
// built from the rows when it is first asked for, and kept up to date on every change from then on. Most sets are
// read through one or two of their indexes, and an index that is never used costs no memory. The storage order is
// a plain array of the rows by sequence, which is all that walks over every row need; DEFAULT_ORDER's tree (with
// ranks, for cursors) is built only for a cursor in that order.
class RowStore
{
public:
    // Throws KError when an index names a field that does not exist.
    RowStore(const QString &name, const QList<FieldDef> &fields, const QList<IndexDef> &indexes);
    ~RowStore();
    RowStore(const RowStore &) = delete;
    RowStore &operator=(const RowStore &) = delete;

    const QString &name() const { return m_name; }
    const QList<FieldDef> &fields() const { return m_fields; }
    const QList<IndexDef> &indexes() const { return m_indexDefs; }
    int fieldIndex(const QString &name) const;

    // Trees: 0 is DEFAULT_ORDER, 1 + i is the index indexes()[i]. tree() builds a tree not built yet.
    int treeCount() const { return int(m_trees.size()); }
    KeyTree &tree(int id) const;
    bool isBuilt(int id) const { return m_trees[size_t(id)]->built; }
    const OrderSpec &spec(int id) const { return m_trees[size_t(id)]->spec; }
    int treeOfIndex(const QString &indexName) const;
    int treeOfSpec(const OrderSpec &spec) const;
    OrderSpec specOf(const QStringList &fieldNames, bool caseInsensitive) const;
    qsizetype rowCount() const { return m_live; }
    // Whether the rows are still those read from a packet (markAsRead), with no change since through any cursor.
    bool isAsRead() const { return m_asRead; }
    void markAsRead() { m_asRead = true; }
    // The first row in storage order, or null.
    Row *firstRow() const;
    // Calls f(Row *) for every row in storage order (DEFAULT_ORDER's), without building a tree. f must not change
    // the store.
    template<typename F>
    void forEachRow(F f) const
    {
        for (Row *row : m_rows) {
            if (!row->deleted)
                f(row);
        }
    }

    void attach(StoreListener *listener);
    void detach(StoreListener *listener);

    // Fills an empty store with rows in storage order, whose blocks lie in arena (or on the heap, without one);
    // throws KeyViolationError when a unique index repeats a key, before anything changes.
    void load(std::vector<RowValues> &&rows, std::unique_ptr<Arena> arena);
    // Throws KeyViolationError as load() would for these rows, without keeping them.
    void checkUniqueKeys(const std::vector<RowValues> &rows) const;

    // Logged changes; inserts and updates throw KeyViolationError before anything changes.
    Row *insertRow(QList<QVariant> values);
    // Inserts rows in this order, each logged as an insert, with one check of the unique keys and one notice to the
    // listeners (storeRowsAdded, then changeFinished) in place of a change per row. The rows before the first that
    // repeats a unique key (of the store or of an earlier row) go in, and that one throws KeyViolationError.
    std::vector<Row *> insertRows(std::vector<RowValues> &&rows);
    void updateRow(Row *row, QList<QVariant> values);
    void deleteRow(Row *row);
    // Removes every row and forgets the change log.
    void empty();

    int changeCount() const { return int(m_log.size()); }
    int savePoint() const { return m_nextSerial; }
    void rollbackTo(int savePoint);
    void mergeChangeLog();
    QVariant oldValue(const Row *row, int field) const;

private:
    struct Tree
    {
        OrderSpec spec;
        QString indexName;
        bool unique = false;
        bool built = true; // false: the tree is empty and has to be built from the rows before use
        int scans = 0;     // unique checks answered by walking the rows while the tree was not built
        KeyTree tree;
    };
    struct RowDeleter
    {
        void operator()(Row *row) const { destroyRow(row); }
    };
    using OwnedRow = std::unique_ptr<Row, RowDeleter>;
    struct LogEntry
    {
        RowChange::Kind kind;
        int serial;
        Row *row;
        OwnedRow deleted; // owns the row while it is deleted
        QList<QVariant> before;
        bool createdOriginal = false;
    };

    static void destroyRow(Row *row);
    void checkUnique(const QList<QVariant> &values, const Row *self) const;
    KeyViolationError takenKeyError(const Tree &tree, const QList<QVariant> &values) const;
    // Of rows [0, limit), the first whose key on this unique tree, free of nulls, an existing row or an earlier one
    // of rows holds; limit when there is none.
    size_t firstTakenKey(const Tree &tree, const std::vector<RowValues> &rows, size_t limit) const;
    // A row other than self whose key in this order is key (made from values), found by a walk over the rows.
    const Row *holderOf(const OrderSpec &spec, const QList<QVariant> &values, QByteArrayView key,
                        const Row *self) const;
    KeyViolationError repeatedKeyError(const Tree &tree, const RowValues &values) const;
    void apply(RowChange &change);
    void freeRows();
    void build(Tree &tree) const;
    // The storage order follows apply(): a row enters it when inserted (at the end, or where it was when a deletion
    // is rolled back) and is marked when deleted. dropFromStorage takes a row out before it is destroyed.
    void enterStorage(Row *row);
    void leaveStorage(Row *row);
    void dropFromStorage(Row *row);
    void compactStorage();

    QString m_name;
    QList<FieldDef> m_fields;
    QList<IndexDef> m_indexDefs;
    std::vector<std::unique_ptr<Tree>> m_trees;
    HugePages::Vector<Row *> m_rows; // by sequence, with deleted rows among them (Row::deleted)
    qsizetype m_live = 0;            // rows not deleted
    bool m_asRead = false;
    std::vector<OwnedRow> m_dead; // rows whose deletion was merged, still in m_rows until compactStorage()
    // The values before the logged changes of rows edited since the last merge, from their first logged edit.
    QHash<const Row *, QList<QVariant>> m_originals;
    QList<StoreListener *> m_listeners;
    std::vector<LogEntry> m_log;
    std::vector<std::unique_ptr<Arena>> m_arenas; // of the loaded rows
    int m_nextSerial = 1;
    quint64 m_nextSeq = 1;
};
