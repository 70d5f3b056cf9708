// The rules of the record store, run as the sets' event handlers on every change made through folderSet, tableSet and
// lineSet themselves: defaults of new rows, checks and stamps before a post, cascades and the deletion log on delete,
// and the preview of a table's first lines.
#include "store/RecordStore.h"

#include "env/Clock.h"
#include "env/KError.h"
#include "env/TextFormat.h"
#include "env/Translation.h"
#include "store/LineText.h"

#include <QScopeGuard>

#include <climits>

namespace {

constexpr FilterOptions kFolded = FilterOption::CaseInsensitive;
constexpr int kPreviewLines = 3;
constexpr int kTableImage = 11;

[[noreturn]] void refuse(const char16_t *key)
{
    throw KError(translated(QString::fromUtf16(key)));
}

// Trims a name field in place and refuses the row when nothing is left.
QString trimmedName(Field *field, const char16_t *emptyKey)
{
    const QString name = trimControl(field->asString());
    field->setAsString(name);
    if (name.isEmpty())
        refuse(emptyKey);
    return name;
}

void stampIdentity(Field *uid, Field *updTime)
{
    if (uid->isNull())
        uid->setAsGuid(QUuid::createUuid());
    updTime->setAsDateTime(Clock::now());
}

QString oldText(const Field *field)
{
    return field->oldValue().toString();
}

// Whether a posted row other than the one being edited matches the name condition. The edited row is still posted
// under its old name, which may match the new one (a change of letter case). It is told apart by its posted key
// (the fields of the set's unique name index, so no other row shares it), not by its UID, which may be missing or
// repeated in files from elsewhere.
bool otherRowMatches(RecordSet &set, const QString &condition, const QStringList &keyFields)
{
    QVariantList postedKey;
    for (const QString &name : keyFields)
        postedKey << set.valueAt(set.recNo(), set.fieldByName(name)->index());
    RecordSet others;
    others.cloneCursor(set);
    others.setFilter(condition, kFolded);
    for (others.first(); !others.eof(); others.next()) {
        for (qsizetype i = 0; i < keyFields.size(); ++i) {
            if (others.fieldByName(keyFields.at(i))->value() != postedKey.at(i))
                return true;
        }
    }
    return false;
}

} // namespace

void RecordStore::bindRules()
{
    folderSet.onNewRecord = [this](RecordSet &) { onNewFolder(); };
    folderSet.onBeforePost = [this](RecordSet &) { beforeFolderPost(); };
    folderSet.onBeforeDelete = [this](RecordSet &) { beforeFolderDelete(); };
    folderSet.onAfterDelete = [this](RecordSet &) { afterFolderDelete(); };
    tableSet.onNewRecord = [this](RecordSet &) { onNewTable(); };
    tableSet.onBeforePost = [this](RecordSet &) { beforeTablePost(); };
    tableSet.onBeforeDelete = [this](RecordSet &) { beforeTableDelete(); };
    tableSet.onAfterDelete = [this](RecordSet &) { afterTableDelete(); };
    tableSet.onCalcFields = [this](RecordSet &) { calcTableFields(); };
    lineSet.onNewRecord = [this](RecordSet &) { onNewLine(); };
    lineSet.onBeforePost = [this](RecordSet &) { beforeLinePost(); };
    lineSet.onBeforeDelete = [this](RecordSet &) { beforeLineDelete(); };
    lineSet.onAfterDelete = [this](RecordSet &) { afterLineDelete(); };
    previewLineSet.onCalcFields = [this](RecordSet &) { calcPreviewFields(); };
}

int RecordStore::nextOrder(RecordSet &set, const QVariantList &scope)
{
    // The MAX(Order) of the scope's rows, read at the end of a range of the "Order" index (scope fields, then Order)
    // instead of aggregated over every row, so that adding many lines to one table stays O(log n) per line. A null
    // Order sorts first, so the last row holds the maximum unless every Order is null.
    RecordSet c;
    c.cloneCursor(set);
    c.setIndexName(QStringLiteral("Order"));
    if (!scope.isEmpty())
        c.setRange(scope, scope);
    c.last();
    const QVariant last = c.isEmpty() ? QVariant() : c.fieldByName(QStringLiteral("Order"))->value();
    return (last.isNull() ? 0 : last.toInt()) + 1;
}

// ---- Folders ----

void RecordStore::onNewFolder()
{
    folderNameField->setAsString(QString());
    folderOrderField->setAsInteger(nextOrder(folderSet, {}));
}

void RecordStore::beforeFolderPost()
{
    const QString name = trimmedName(folderNameField, u"EFolderEmpty");
    stampIdentity(folderUidField, folderUpdatedField);

    if (folderSet.state() == RecordSet::State::Insert) {
        if (valueExists(folderSet, folderCondition(name), kFolded))
            refuse(u"EDupFolder");
        return;
    }

    const QString oldName = oldText(folderNameField);
    if (oldName == name)
        return;
    // Another folder of that name would refuse this row only after its tables and lines had moved: refuse it
    // first.
    if (otherRowMatches(folderSet, folderCondition(name), {QStringLiteral("FolderID")}))
        refuse(u"EDupFolder");

    const int tablesSavePoint = tableSet.savePoint();
    const int linesSavePoint = lineSet.savePoint();
    try {
        updateColumn(tableSet, QStringLiteral("FolderID"), name, folderCondition(oldName), kFolded);
        updateColumn(lineSet, QStringLiteral("FolderID"), name, folderCondition(oldName), kFolded);
    } catch (...) {
        tableSet.rollbackTo(tablesSavePoint);
        lineSet.rollbackTo(linesSavePoint);
        throw;
    }
}

void RecordStore::beforeFolderDelete()
{
    const QString folder = folderNameField->asString();
    RecordSet tables;
    tables.cloneCursor(tableSet);
    tables.setIndexName(QStringLiteral("TableID"));
    tables.setRange({folder}, {folder});
    RecordSet lines;
    lines.cloneCursor(lineSet);
    lines.setIndexName(QStringLiteral("Order"));
    lines.setRange({folder}, {folder});

    const int tablesSavePoint = tables.savePoint();
    const int linesSavePoint = lines.savePoint();
    const int deletionsSavePoint = deletionLog.savePoint();
    try {
        deleteShownRows(lines, QString::fromUtf16(RowTypeLine));
        deleteShownRows(tables, QString::fromUtf16(RowTypeTable));
    } catch (...) {
        tables.rollbackTo(tablesSavePoint);
        lines.rollbackTo(linesSavePoint);
        deletionLog.rollbackTo(deletionsSavePoint);
        throw;
    }
    uidBeingDeleted = folderUidField->asGuid();
}

void RecordStore::afterFolderDelete()
{
    logDeletion(uidBeingDeleted, QString::fromUtf16(RowTypeFolder));
}

// ---- Tables ----

void RecordStore::onNewTable()
{
    const QString folder = folderNameField->asString();
    tableFolderField->setAsString(folder);
    tableNameField->setAsString(QString());
    tableTitle1Field->setAsString(translated(QStringLiteral("Item")));
    tableTitle2Field->setAsString(translated(QStringLiteral("Value")));
    tableTitle3Field->setAsString(translated(QStringLiteral("Note")));
    tableOrderField->setAsInteger(nextOrder(tableSet, {folder}));
}

void RecordStore::beforeTablePost()
{
    const QString folder = trimmedName(tableFolderField, u"EFolderEmpty");
    const QString table = trimmedName(tableNameField, u"ETableEmpty");
    if (!valueExists(folderSet, folderCondition(folder), kFolded))
        refuse(u"ENoFolder");
    stampIdentity(tableUidField, tableUpdatedField);

    for (Field *title : {tableTitle1Field, tableTitle2Field, tableTitle3Field})
        title->setAsString(trimControl(title->asString()));
    if (tableTitle2Field->asString().isEmpty() && !tableTitle3Field->asString().isEmpty())
        tableTitle2Field->setAsString(translated(QStringLiteral("Value")));
    if (tableTitle1Field->asString().isEmpty())
        tableTitle1Field->setAsString(translated(QStringLiteral("Item")));

    if (tableSet.state() == RecordSet::State::Insert) {
        if (valueExists(tableSet, tableCondition(folder, table), kFolded))
            refuse(u"EDupTable");
        return;
    }

    const QString oldFolder = oldText(tableFolderField);
    const QString oldTable = oldText(tableNameField);
    if (oldFolder == folder && oldTable == table)
        return;
    if (otherRowMatches(tableSet, tableCondition(folder, table),
                        {QStringLiteral("FolderID"), QStringLiteral("TableID")}))
        refuse(u"EDupTable");
    updateColumns(lineSet, QStringLiteral("FolderID"), QStringLiteral("TableID"), folder, table,
                  linesCondition(oldFolder, oldTable), kFolded);
}

void RecordStore::beforeTableDelete()
{
    const QString folder = tableFolderField->asString();
    const QString table = tableNameField->asString();
    RecordSet lines;
    lines.cloneCursor(lineSet);
    lines.setIndexName(QStringLiteral("Order"));
    lines.setRange({folder, table}, {folder, table});

    const int linesSavePoint = lines.savePoint();
    const int deletionsSavePoint = deletionLog.savePoint();
    try {
        deleteShownRows(lines, QString::fromUtf16(RowTypeLine));
    } catch (...) {
        lines.rollbackTo(linesSavePoint);
        deletionLog.rollbackTo(deletionsSavePoint);
        throw;
    }
    uidBeingDeleted = tableUidField->asGuid();
}

void RecordStore::afterTableDelete()
{
    logDeletion(uidBeingDeleted, QString::fromUtf16(RowTypeTable));
}

// ---- Lines ----

void RecordStore::onNewLine()
{
    const QString folder = tableFolderField->asString();
    const QString table = tableNameField->asString();
    lineFolderField->setAsString(folder);
    lineTableField->setAsString(table);
    lineOrderField->setAsInteger(nextOrder(lineSet, {folder, table}));
}

void RecordStore::beforeLinePost()
{
    const QString folder = trimmedName(lineFolderField, u"EFolderEmpty");
    const QString table = trimmedName(lineTableField, u"ETableEmpty");
    // By the tables' case-insensitive key: a look-up, where a filter would walk every table.
    RecordSet tables;
    tables.cloneCursor(tableSet);
    tables.setIndexName(QStringLiteral("TableID"));
    if (!tables.findKey({folder, table}))
        refuse(u"ENoFolderTable");
    stampIdentity(lineUidField, lineUpdatedField);
}

void RecordStore::beforeLineDelete()
{
    uidBeingDeleted = lineUidField->asGuid();
}

void RecordStore::afterLineDelete()
{
    logDeletion(uidBeingDeleted, QString::fromUtf16(RowTypeLine));
}

int RecordStore::pasteLines(const QString &text)
{
    PastedLines lines(text);
    LineValues values;
    if (!lines.next(values))
        return 0;
    // The first line is posted through the rules, which may refuse it. The others take what the rules gave it (its
    // folder, table and time, the orders after its own) with an identity each, and go in together: posting a large
    // paste line by line costs several times as much.
    lineSet.append();
    lineValue1Field->setAsString(values[0]);
    lineValue2Field->setAsString(values[1]);
    lineValue3Field->setAsString(values[2]);
    lineSet.post();
    int count = 1;
    int order = lineOrderField->asInteger();
    lineSet.appendRows([&](QList<QVariant> &row) {
        if (!lines.next(values))
            return false;
        if (count == 1)
            row = lineSet.shownRow();
        row[lineValue1Field->index()] = values[0];
        row[lineValue2Field->index()] = values[1];
        row[lineValue3Field->index()] = values[2];
        row[lineOrderField->index()] = ++order;
        row[lineUidField->index()] = QUuid::createUuid();
        ++count;
        return true;
    });
    return count;
}

// ---- Deletion log ----

void RecordStore::logDeletion(const QUuid &uid, const QString &rowType)
{
    // The log keeps one entry per identity: a row deleted again (restored from a backup, say) is already known.
    RecordSet known;
    known.cloneCursor(deletionLog);
    known.setIndexName(QStringLiteral("UID"));
    if (!uid.isNull() && known.findKey({uid}))
        return;
    deletionLog.append();
    deletedUidField->setAsGuid(uid);
    deletedRowTypeField->setAsString(rowType);
    deletedTimeField->setAsDateTime(Clock::now());
    deletionLog.post();
}

void RecordStore::deleteShownRows(RecordSet &cursor, const QString &rowType)
{
    Field *uid = cursor.fieldByName(QStringLiteral("UID"));
    for (cursor.first(); !cursor.eof(); cursor.first()) {
        logDeletion(uid->asGuid(), rowType);
        cursor.deleteRecord();
    }
}

// ---- Preview of a table's first lines ----

void RecordStore::calcTableFields()
{
    tableImageField->setAsInteger(kTableImage);
    if (!previewLineSet.isActive())
        return;
    const QString folder = tableFolderField->asString();
    const QString table = tableNameField->asString();
    previewLineSet.setRange({folder, table, 0}, {folder, table, INT_MAX});
    QString text;
    previewLineSet.first();
    for (int i = 0; i < kPreviewLines && !previewLineSet.eof(); ++i, previewLineSet.next())
        text += previewTextField->asString();
    tableLinesTextField->setAsString(text);
}

void RecordStore::calcPreviewFields()
{
    QString text = previewValue1Field->asString() + QStringLiteral(" : ") + previewValue2Field->asString();
    if (!previewValue3Field->asString().isEmpty())
        text += QStringLiteral(" : ") + previewValue3Field->asString();
    text += u'\r';
    previewTextField->setAsString(text);
}
