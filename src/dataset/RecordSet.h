#pragma once

#include "dataset/Field.h"
#include "dataset/FieldTypes.h"
#include "dataset/StoreListener.h"

#include <QObject>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class Arena;
class CursorView;
class Filter;
class RowStore;
class RowValues;
struct KeyNode;
struct Row;
namespace Packet {
struct Contents;
}
class QIODevice;

// An in-memory record set: field and index definitions, shared rows with a change log, and a cursor over them
// with its own order, filter, key range and master link. Clones (cloneCursor) are further cursors over the same
// rows and change log; every cursor stays valid while others insert, edit or delete rows.
//
// Errors are thrown as KError (KeyViolationError for a repeated unique key). A refused post leaves the set in
// insert or edit mode with its values; a refused delete leaves the row.
//
// The signals describe the rows in the cursor's visible order so that an item model can forward them
// (beginInsertRows / endInsertRows and the like); an appended row enters the views when it is posted. Slots
// connected to them must not change the rows.
class RecordSet : public QObject, private StoreListener
{
    Q_OBJECT

public:
    enum class State { Inactive, Browse, Insert, Edit };
    Q_ENUM(State)

    using Handler = std::function<void(RecordSet &)>;

    explicit RecordSet(QObject *parent = nullptr);
    ~RecordSet() override;

    // ---- Definitions (while the set is closed) ----

    // The set's name, stored in its packets and checked when a set with declared fields loads one.
    void setName(const QString &name);
    const QString &name() const { return m_name; }
    // Declares a persistent field stored with the rows. Size counts UTF-16 code units (String, WideString).
    Field *addField(const QString &name, FieldKind kind, int size = 0, bool required = false);
    // Declares a calculated field: not stored, set by onCalcFields whenever a row is read.
    Field *addCalcField(const QString &name, FieldKind kind, int size = 0);
    void addIndex(const IndexDef &index);
    // With this option (on by default), loading a packet or cloning gives each declared field whose kind matches
    // the stored definition that definition's size, required and read-only flags.
    void setUpdatePersistentFields(bool on) { m_updatePersistentFields = on; }
    bool updatePersistentFields() const { return m_updatePersistentFields; }

    // The stored definitions in force (the declared ones while closed).
    QList<FieldDef> fieldDefs() const;
    QList<IndexDef> indexDefs() const;

    // ---- Fields ----

    int fieldCount() const { return int(m_fields.size()); }
    Field *field(int index) const { return m_fields.at(size_t(index)).get(); }
    // Field names compare without regard to case. findField gives null, fieldByName throws KError.
    Field *findField(const QString &name) const;
    Field *fieldByName(const QString &name) const;

    // ---- Opening and closing ----

    // Opens the set empty from its declared definitions.
    void createDataSet();
    // Makes this set a further cursor over source's rows and change log, in DEFAULT_ORDER with none of source's
    // filter, range, master link or events. Read-only when source is.
    void cloneCursor(RecordSet &source);
    // Opens the set with the rows and definitions of a packet (see docs/packet-format.md). Any fault of the
    // packet, or a packet of another set, throws KError and leaves the set as it was. The bytes are let go once
    // the rows are read: a packet moved in does not stay in memory while the indexes are built.
    void loadFromBytes(QByteArray packet);
    void loadFromDevice(QIODevice &device);
    // Opens the set with these rows in this order and the definitions in force, with an empty change log: what
    // emptyDataSet and an append and post of each row would leave once the log is merged, without the per-row
    // upkeep of indexes, log and cursors. Each row holds a value per field, by Field::index(), in stored form
    // (Values.h); calculated fields' values are ignored. Texts are cut to their field's size as an assignment
    // cuts them. A missing required value or a repeated unique key throws KError and leaves the set as it was.
    // Refused on a read-only set.
    void loadRows(const std::vector<QList<QVariant>> &rows);
    // The same with rows already in stored form, a value per stored field (Field::storedIndex) of its kind, texts
    // no longer than their fields; their blocks may lie in arena. Nothing is converted or cut.
    void loadStoredRows(std::vector<RowValues> &&rows, std::unique_ptr<Arena> arena);
    // Refuses a packet with the KError loadFromBytes would throw, without building rows or indexes: a cheap proof
    // that a file holds a packet this set can load.
    void checkPacket(const QByteArray &packet) const;
    // Writes the definitions and the current rows in storage order: a packet holds no change log. Refused while
    // this cursor holds an unposted row.
    QByteArray saveToBytes() const;
    // The same packet passed on in parts as it is made (see Packet::write).
    void saveInParts(const std::function<void(QByteArrayView part)> &sink) const;
    // Whether the rows are those loadFromBytes read, in the packet's layout, with no change since through any
    // cursor: a save would write what the packet holds.
    bool rowsAsRead() const;
    void saveToDevice(QIODevice &device) const;
    // Closes this cursor (an unposted row is dropped); the rows live on while other cursors use them.
    void close();
    // Removes every row and forgets the change log, for every cursor over the rows. Allowed on a read-only set:
    // it releases memory and changes no file.
    void emptyDataSet();
    bool isActive() const { return m_state != State::Inactive; }

    // ---- Cursor ----

    State state() const { return m_state; }
    bool isEmpty() const;
    int recordCount() const;
    bool bof() const { return m_bof; }
    bool eof() const { return m_eof; }
    // Moving first posts a modified unposted row, or cancels an unmodified one.
    void first();
    void last();
    void next();
    void prior();
    // 0-based position of the current row in the visible order; -1 with none (or while inserting).
    int recNo() const;
    void setRecNo(int row);
    // Finds the first row whose key on the current index starts with values (the first values.size() fields).
    bool findKey(const QVariantList &values);
    bool locate(const QStringList &fields, const QVariantList &values, LocateOptions options = {});
    // A field's value at a visible row as stored (an unposted buffer is not seen), without moving the cursor:
    // for item models. Calculated fields are computed with the cursor shown on that row. Null out of range.
    QVariant valueAt(int row, int fieldIndex);

    // Calls visit with the stored values (Values.h) of each visible row in the visible order, one value per field
    // by Field::index() (calculated fields null): a bulk read that moves no cursor and sends no signal. visit must
    // not change the rows.
    void forEachRow(const std::function<void(const QList<QVariant> &values)> &visit) const;
    // The same with each row's stored block, read by Field::storedIndex: no value is converted or copied.
    void forEachStoredRow(const std::function<void(const RowValues &values)> &visit) const;

    // ---- Editing ----

    void append();
    void edit();
    void post();
    void cancel();
    // Deletes the current row; the cursor goes to the following row (or the new last one).
    void deleteRecord();
    // Appends the rows nextRow gives, in that order and without events: nextRow fills row (a value per field by
    // Field::index(), in stored form as for loadRows; it keeps what it held the time before) and returns false when
    // there are no more. Each row is fitted and checked as a post would do it, and all go in together: one check of
    // the unique keys and one reset of every cursor's view over the rows, in place of a change per row. A missing
    // required value throws KError before any row goes in; a repeated unique key throws KeyViolationError once the
    // rows before it went in. The cursor ends on the last row added. An unposted row is posted first.
    void appendRows(const std::function<bool(QList<QVariant> &row)> &nextRow);
    // The values this cursor shows (the unposted row or the current one) in stored form, a value per field by
    // Field::index(), calculated fields null: a row as appendRows and loadRows take it.
    QList<QVariant> shownRow() const;
    // Whether a field was assigned since insert or edit mode began (the new-record event's values do not count).
    bool isModified() const { return m_modified; }
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool isReadOnly() const { return m_readOnly; }

    // ---- Order and restriction ----

    // A named index, or "DEFAULT_ORDER" / empty for storage order, in which a change of a field never moves a
    // row. The current row stays current; a range is cancelled.
    void setIndexName(const QString &name);
    // Empty in DEFAULT_ORDER and in an order by field names.
    QString indexName() const { return m_indexName; }
    // Orders by fields named in a ";"-separated list, case-sensitively.
    void setIndexFieldNames(const QString &fieldNames);
    QString indexFieldNames() const;
    // Shows only the rows that satisfy a condition (see Filter.h); an empty text shows all rows.
    void setFilter(const QString &text, FilterOptions options = {});
    const QString &filterText() const { return m_filterText; }
    // Shows the rows whose key on the current index lies between from and to, both included. Either may be a
    // partial key (values for the first fields). Texts compare as the index does.
    void setRange(const QVariantList &from, const QVariantList &to);
    void cancelRange();
    bool hasRange() const { return m_hasRange; }
    // Shows only the rows whose link fields equal those of master's current record, compared as the current
    // index compares texts. A range takes the link's place while it is set. Appended rows take the master's
    // values. An unposted row of this set is cancelled when the master moves.
    void setMasterSource(RecordSet *master, const QStringList &linkFields);
    void clearMasterSource();
    RecordSet *masterSource() const { return m_master; }

    // ---- Aggregates over the visible rows ----

    // MAX and MIN over non-null values (null when there are none), COUNT of non-null values, SUM of an integer
    // field (null over no rows).
    QVariant aggregate(AggregateKind kind, const QString &fieldName) const;
    // The same from an expression such as "MAX(Order)" or "COUNT(*)".
    QVariant aggregate(const QString &expression) const;

    // ---- Change log (shared by all cursors over the rows) ----

    int changeCount() const;
    void mergeChangeLog();
    int savePoint() const;
    // Undoes, newest first, every change logged after the save point, through whichever cursor it was made.
    void rollbackTo(int savePoint);

    // ---- Events (run only for operations through this cursor) ----

    Handler onNewRecord;
    Handler onBeforePost;
    Handler onBeforeDelete;
    Handler onAfterDelete;
    Handler onCalcFields;

Q_SIGNALS:
    void opened();
    void closed();
    // The whole view changes: rows, filter, order, range or the master's record.
    void aboutToReset();
    void reset();
    // The cursor moved to another row (or to none).
    void currentChanged();
    // What the fields show changed without a move: an assignment, a post, a cancel, a change by another cursor.
    void recordChanged();
    void stateChanged(RecordSet::State state);
    void rowsAboutToBeInserted(int first, int last);
    void rowsInserted(int first, int last);
    void rowsAboutToBeRemoved(int first, int last);
    void rowsRemoved(int first, int last);
    void rowChanged(int row);

private:
    friend class Field;
    struct Pending;

    // StoreListener
    void changeBegin(const RowChange &change) override;
    void changeRemove(const RowChange &change) override;
    void changeRemoved(const RowChange &change) override;
    void changeInsertBegin(const RowChange &change) override;
    void changeInsert(const RowChange &change) override;
    void changeEnd(const RowChange &change) override;
    void changeFinished() override;
    void storeAboutToReset() override;
    void storeReset() override;
    void storeRowsAdded() override;

    // Field access
    QVariant readField(const Field &field);
    QAnyStringView readTextView(const Field &field);
    void writeField(const Field &field, const QVariant &storedValue);
    QVariant oldValueOf(const Field &field) const;
    // The values this cursor shows: a peeked row's, the unposted buffer, or the current row's.
    bool showsValues() const;
    QVariant shownValue(int slot) const;
    void computeCalcFields();

    // Opening
    // The stored fields of a packet as this set loads them; source[d] is the packet's position of field d, or -1.
    QList<FieldDef> fieldsFromPacket(const Packet::Contents &contents, QList<int> *source) const;
    QList<IndexDef> indexesFromPacket(const Packet::Contents &contents) const;
    void checkClosedForDefinitions() const;
    void checkActive() const;
    // Refuses a save while this cursor holds an unposted row.
    void checkSavable() const;
    void checkWritable() const;
    // A value as a field of this definition keeps it: a text cut to the field's size.
    static QVariant fitted(const QVariant &storedValue, const FieldDef &def);
    // A row of values by Field::index() as the rows keep it, fitted and checked; stored is room for the stored values.
    RowValues storedRow(const QList<QVariant> &row, QList<QVariant> &stored) const;
    // Throws KError when a required field has no value (or an empty text).
    void checkRequired(const FieldDef &def, const QVariant &storedValue) const;
    void checkPresent(const FieldDef &def, bool present) const;
    void open(std::shared_ptr<RowStore> store);
    void bindFields();
    void dropDynamicFields();
    QList<FieldDef> declaredFieldDefs() const;

    // View and position
    void rebuildView();
    void resetView(bool keepCurrent);
    // The same, leaving the details to follow to the caller.
    void rebuildShown(bool keepCurrent);
    void setCurrent(Row *row, KeyNode *node = nullptr);
    KeyNode *currentNode() const;
    void checkBrowseMode();
    bool isShown(const Row *row) const;
    void followMaster();
    void masterGone();
    QList<QVariant> masterLinkValues() const;
    void notifyDetails();
    void leaveEditSilently();
    bool notifiesRows() const;
    QList<QVariant> toKeyParts(const QVariantList &values, const char *what) const;

    QString m_name;
    std::vector<std::unique_ptr<Field>> m_fields;
    bool m_declared = false;
    bool m_dynamicFields = false;
    QList<IndexDef> m_declaredIndexes;
    bool m_updatePersistentFields = true;
    bool m_readOnly = false;

    std::shared_ptr<RowStore> m_store;
    std::unique_ptr<CursorView> m_view;
    State m_state = State::Inactive;

    QString m_indexName;
    QStringList m_indexFields;
    std::unique_ptr<Filter> m_filter;
    QString m_filterText;
    bool m_hasRange = false;
    QList<QVariant> m_rangeFrom;
    QList<QVariant> m_rangeTo;
    RecordSet *m_master = nullptr;
    QStringList m_linkFields;
    QList<QVariant> m_linkValues;
    QList<RecordSet *> m_details;

    Row *m_row = nullptr;
    mutable KeyNode *m_node = nullptr;
    bool m_bof = true;
    bool m_eof = true;

    QList<QVariant> m_buffer;
    QList<bool> m_dirty;
    bool m_modified = false;
    bool m_inNewRecord = false;

    QList<QVariant> m_calcValues;
    bool m_calcValid = false;
    bool m_inCalc = false;
    const Row *m_peekRow = nullptr;

    std::unique_ptr<Pending> m_pending;
};
