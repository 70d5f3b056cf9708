#pragma once

#include "dataset/FieldTypes.h"
#include "dataset/KeyCodec.h"
#include "dataset/KeyTree.h"
#include "dataset/KeyViolationError.h"
#include "dataset/Arena.h"
#include "dataset/RowValues.h"

#include <QList>
#include <QVariant>

#include <memory>
#include <vector>

// One stored row. seq is its insertion sequence: its place in DEFAULT_ORDER and the tie-breaker of every index.
struct Row {
    quint64 seq = 0;
    RowValues values;
    // The values before the logged changes, kept from the first logged edit since the last merge.
    std::unique_ptr<QList<QVariant>> original;
    bool insertedSinceMerge = false;
    bool inArena = false;  // made by a load, in the store's arena
};

// A change of one row as the store applies it. Keys are given per ordering tree of the store (tree 0 is
// DEFAULT_ORDER), old ones for updates and deletes, new ones for inserts and updates.
struct RowChange {
    enum Kind { Insert, Update, Delete };
    Kind kind = Insert;
    Row *row = nullptr;
    QList<QVariant> before;
    QList<QVariant> after;
    QList<QByteArray> oldKeys;
    QList<QByteArray> newKeys;
};

// Cursors follow the shared rows through these steps, in this order for every change:
// begin (old state) -> remove (the row leaves the ordering trees) -> removed -> the values change ->
// insertBegin -> insert (the row enters the ordering trees) -> end -> finished. The store's trees change only
// between the steps, so each step sees a consistent state. Work that may start a change of another cursor's
// view (following a master) waits for "finished", when every cursor has seen the whole change.
class StoreListener
{
public:
    virtual void changeBegin(const RowChange &change) = 0;
    virtual void changeRemove(const RowChange &change) = 0;
    virtual void changeRemoved(const RowChange &change) = 0;
    virtual void changeInsertBegin(const RowChange &change) = 0;
    virtual void changeInsert(const RowChange &change) = 0;
    virtual void changeEnd(const RowChange &change) = 0;
    virtual void changeFinished() = 0;
    virtual void storeAboutToReset() = 0;
    virtual void storeReset() = 0;
    // Rows went in together (insertRows), in place of a change per row: a view shows them from now on.
    virtual void storeRowsAdded() = 0;

protected:
    ~StoreListener() = default;
};

// The rows of a record set and everything shared by the cursors over them: definitions, the ordering trees
// (DEFAULT_ORDER and one per named index), and the change log. A load builds DEFAULT_ORDER alone: the tree of a
// named index is built from the rows when it is first asked for, and kept up to date on every change from then on.
// Most sets are read through one or two of their indexes, and an index that is never used costs no memory.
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
    qsizetype rowCount() const { return m_trees.front()->tree.size(); }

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
    struct Tree {
        OrderSpec spec;
        QString indexName;
        bool unique = false;
        bool built = true;  // false: the tree is empty and has to be built from the rows before use
        int scans = 0;  // unique checks answered by walking the rows while the tree was not built
        KeyTree tree;
    };
    struct RowDeleter {
        void operator()(Row *row) const { destroyRow(row); }
    };
    struct LogEntry {
        RowChange::Kind kind;
        int serial;
        Row *row;
        std::unique_ptr<Row, RowDeleter> deleted;  // owns the row while it is deleted
        QList<QVariant> before;
        bool createdOriginal = false;
    };

    static void destroyRow(Row *row);
    void checkUnique(const QList<QVariant> &values, const Row *self) const;
    KeyViolationError takenKeyError(const Tree &tree, const QList<QVariant> &values) const;
    // Of rows [0, limit), the first whose key on this unique tree, free of nulls, an existing row or an earlier one
    // of rows holds; limit when there is none.
    size_t firstTakenKey(const Tree &tree, const std::vector<RowValues> &rows, size_t limit) const;
    KeyViolationError repeatedKeyError(const Tree &tree, const RowValues &values) const;
    void apply(RowChange &change);
    void freeRows();
    void build(Tree &tree) const;

    QString m_name;
    QList<FieldDef> m_fields;
    QList<IndexDef> m_indexDefs;
    std::vector<std::unique_ptr<Tree>> m_trees;
    QList<StoreListener *> m_listeners;
    std::vector<LogEntry> m_log;
    std::vector<std::unique_ptr<Arena>> m_arenas;  // of the loaded rows
    int m_nextSerial = 1;
    quint64 m_nextSeq = 1;
};
