// The rules of the record store, run as the sets' event handlers on every change made through TFol, TTbl and TVal
// themselves: defaults of new rows, checks and stamps before a post, cascades and the deletion log on delete, and
// the preview of a table's first lines.
#include "store/UDM.h"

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
    throw KError(Translate(QString::fromUtf16(key)));
}

// Trims a name field in place and refuses the row when nothing is left.
QString trimmedName(Field *field, const char16_t *emptyKey)
{
    const QString name = TrimControl(field->asString());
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

void TDM::bindRules()
{
    TFol.onNewRecord = [this](RecordSet &) { TFolNewRecord(); };
    TFol.onBeforePost = [this](RecordSet &) { TFolBeforePost(); };
    TFol.onBeforeDelete = [this](RecordSet &) { TFolBeforeDelete(); };
    TFol.onAfterDelete = [this](RecordSet &) { TFolAfterDelete(); };
    TTbl.onNewRecord = [this](RecordSet &) { TTblNewRecord(); };
    TTbl.onBeforePost = [this](RecordSet &) { TTblBeforePost(); };
    TTbl.onBeforeDelete = [this](RecordSet &) { TTblBeforeDelete(); };
    TTbl.onAfterDelete = [this](RecordSet &) { TTblAfterDelete(); };
    TTbl.onCalcFields = [this](RecordSet &) { TTblCalcFields(); };
    TVal.onNewRecord = [this](RecordSet &) { TValNewRecord(); };
    TVal.onBeforePost = [this](RecordSet &) { TValBeforePost(); };
    TVal.onBeforeDelete = [this](RecordSet &) { TValBeforeDelete(); };
    TVal.onAfterDelete = [this](RecordSet &) { TValAfterDelete(); };
    TtmpVal.onCalcFields = [this](RecordSet &) { TtmpValCalcFields(); };
}

int TDM::NextOrder(RecordSet &set, const QVariantList &scope)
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

void TDM::TFolNewRecord()
{
    TFolFolderID->setAsString(QString());
    TFolOrder->setAsInteger(NextOrder(TFol, {}));
}

void TDM::TFolBeforePost()
{
    const QString name = trimmedName(TFolFolderID, u"EFolderEmpty");
    stampIdentity(TFolUID, TFolUpdTime);

    if (TFol.state() == RecordSet::State::Insert) {
        if (ValueExists(TFol, FolderCondition(name), kFolded))
            refuse(u"EDupFolder");
        return;
    }

    const QString oldName = oldText(TFolFolderID);
    if (oldName == name)
        return;
    // Another folder of that name would refuse this row only after its tables and lines had moved: refuse it
    // first.
    if (otherRowMatches(TFol, FolderCondition(name), {QStringLiteral("FolderID")}))
        refuse(u"EDupFolder");

    const int tablesSavePoint = TTbl.savePoint();
    const int linesSavePoint = TVal.savePoint();
    try {
        UpdateColumn(TTbl, QStringLiteral("FolderID"), name, FolderCondition(oldName), kFolded);
        UpdateColumn(TVal, QStringLiteral("FolderID"), name, FolderCondition(oldName), kFolded);
    } catch (...) {
        TTbl.rollbackTo(tablesSavePoint);
        TVal.rollbackTo(linesSavePoint);
        throw;
    }
}

void TDM::TFolBeforeDelete()
{
    const QString folder = TFolFolderID->asString();
    RecordSet tables;
    tables.cloneCursor(TTbl);
    tables.setIndexName(QStringLiteral("TableID"));
    tables.setRange({folder}, {folder});
    RecordSet lines;
    lines.cloneCursor(TVal);
    lines.setIndexName(QStringLiteral("Order"));
    lines.setRange({folder}, {folder});

    const int tablesSavePoint = tables.savePoint();
    const int linesSavePoint = lines.savePoint();
    const int deletionsSavePoint = TDel.savePoint();
    try {
        DeleteShownRows(lines, QString::fromUtf16(RowTypeLine));
        DeleteShownRows(tables, QString::fromUtf16(RowTypeTable));
    } catch (...) {
        tables.rollbackTo(tablesSavePoint);
        lines.rollbackTo(linesSavePoint);
        TDel.rollbackTo(deletionsSavePoint);
        throw;
    }
    UIDToDelete = TFolUID->asGuid();
}

void TDM::TFolAfterDelete()
{
    WriteDeletion(UIDToDelete, QString::fromUtf16(RowTypeFolder));
}

// ---- Tables ----

void TDM::TTblNewRecord()
{
    const QString folder = TFolFolderID->asString();
    TTblFolderID->setAsString(folder);
    TTblTableID->setAsString(QString());
    TTblCol1Title->setAsString(Translate(QStringLiteral("Item")));
    TTblCol2Title->setAsString(Translate(QStringLiteral("Value")));
    TTblCol3Title->setAsString(Translate(QStringLiteral("Note")));
    TTblOrder->setAsInteger(NextOrder(TTbl, {folder}));
}

void TDM::TTblBeforePost()
{
    const QString folder = trimmedName(TTblFolderID, u"EFolderEmpty");
    const QString table = trimmedName(TTblTableID, u"ETableEmpty");
    if (!ValueExists(TFol, FolderCondition(folder), kFolded))
        refuse(u"ENoFolder");
    stampIdentity(TTblUID, TTblUpdTime);

    for (Field *title : {TTblCol1Title, TTblCol2Title, TTblCol3Title})
        title->setAsString(TrimControl(title->asString()));
    if (TTblCol2Title->asString().isEmpty() && !TTblCol3Title->asString().isEmpty())
        TTblCol2Title->setAsString(Translate(QStringLiteral("Value")));
    if (TTblCol1Title->asString().isEmpty())
        TTblCol1Title->setAsString(Translate(QStringLiteral("Item")));

    if (TTbl.state() == RecordSet::State::Insert) {
        if (ValueExists(TTbl, TableCondition(folder, table), kFolded))
            refuse(u"EDupTable");
        return;
    }

    const QString oldFolder = oldText(TTblFolderID);
    const QString oldTable = oldText(TTblTableID);
    if (oldFolder == folder && oldTable == table)
        return;
    if (otherRowMatches(TTbl, TableCondition(folder, table), {QStringLiteral("FolderID"), QStringLiteral("TableID")}))
        refuse(u"EDupTable");
    UpdateColumns(TVal, QStringLiteral("FolderID"), QStringLiteral("TableID"), folder, table,
                  LinesCondition(oldFolder, oldTable), kFolded);
}

void TDM::TTblBeforeDelete()
{
    const QString folder = TTblFolderID->asString();
    const QString table = TTblTableID->asString();
    RecordSet lines;
    lines.cloneCursor(TVal);
    lines.setIndexName(QStringLiteral("Order"));
    lines.setRange({folder, table}, {folder, table});

    const int linesSavePoint = lines.savePoint();
    const int deletionsSavePoint = TDel.savePoint();
    try {
        DeleteShownRows(lines, QString::fromUtf16(RowTypeLine));
    } catch (...) {
        lines.rollbackTo(linesSavePoint);
        TDel.rollbackTo(deletionsSavePoint);
        throw;
    }
    UIDToDelete = TTblUID->asGuid();
}

void TDM::TTblAfterDelete()
{
    WriteDeletion(UIDToDelete, QString::fromUtf16(RowTypeTable));
}

// ---- Lines ----

void TDM::TValNewRecord()
{
    const QString folder = TTblFolderID->asString();
    const QString table = TTblTableID->asString();
    TValFolderID->setAsString(folder);
    TValTableID->setAsString(table);
    TValOrder->setAsInteger(NextOrder(TVal, {folder, table}));
}

void TDM::TValBeforePost()
{
    const QString folder = trimmedName(TValFolderID, u"EFolderEmpty");
    const QString table = trimmedName(TValTableID, u"ETableEmpty");
    // By the tables' case-insensitive key: a look-up, where a filter would walk every table.
    RecordSet tables;
    tables.cloneCursor(TTbl);
    tables.setIndexName(QStringLiteral("TableID"));
    if (!tables.findKey({folder, table}))
        refuse(u"ENoFolderTable");
    stampIdentity(TValUID, TValUpdTime);
}

void TDM::TValBeforeDelete()
{
    UIDToDelete = TValUID->asGuid();
}

void TDM::TValAfterDelete()
{
    WriteDeletion(UIDToDelete, QString::fromUtf16(RowTypeLine));
}

int TDM::PasteLines(const QString &text)
{
    PastedLines lines(text);
    LineValues values;
    if (!lines.next(values))
        return 0;
    // The first line is posted through the rules, which may refuse it. The others take what the rules gave it (its
    // folder, table and time, the orders after its own) with an identity each, and go in together: posting a large
    // paste line by line costs several times as much.
    TVal.append();
    TValValue1->setAsString(values[0]);
    TValValue2->setAsString(values[1]);
    TValValue3->setAsString(values[2]);
    TVal.post();
    int count = 1;
    int order = TValOrder->asInteger();
    TVal.appendRows([&](QList<QVariant> &row) {
        if (!lines.next(values))
            return false;
        if (count == 1)
            row = TVal.shownRow();
        row[TValValue1->index()] = values[0];
        row[TValValue2->index()] = values[1];
        row[TValValue3->index()] = values[2];
        row[TValOrder->index()] = ++order;
        row[TValUID->index()] = QUuid::createUuid();
        ++count;
        return true;
    });
    return count;
}

// ---- Deletion log ----

void TDM::WriteDeletion(const QUuid &uid, const QString &rowType)
{
    // The log keeps one entry per identity: a row deleted again (restored from a backup, say) is already known.
    RecordSet known;
    known.cloneCursor(TDel);
    known.setIndexName(QStringLiteral("UID"));
    if (!uid.isNull() && known.findKey({uid}))
        return;
    TDel.append();
    TDelUID->setAsGuid(uid);
    TDelRowType->setAsString(rowType);
    TDelDelTime->setAsDateTime(Clock::now());
    TDel.post();
}

void TDM::DeleteShownRows(RecordSet &cursor, const QString &rowType)
{
    Field *uid = cursor.fieldByName(QStringLiteral("UID"));
    for (cursor.first(); !cursor.eof(); cursor.first()) {
        WriteDeletion(uid->asGuid(), rowType);
        cursor.deleteRecord();
    }
}

// ---- Preview of a table's first lines ----

void TDM::TTblCalcFields()
{
    TTblImgIdx->setAsInteger(kTableImage);
    if (!TtmpVal.isActive())
        return;
    const QString folder = TTblFolderID->asString();
    const QString table = TTblTableID->asString();
    TtmpVal.setRange({folder, table, 0}, {folder, table, INT_MAX});
    QString text;
    TtmpVal.first();
    for (int i = 0; i < kPreviewLines && !TtmpVal.eof(); ++i, TtmpVal.next())
        text += TtmpValValueTxt->asString();
    TTblValuesTxt->setAsString(text);
}

void TDM::TtmpValCalcFields()
{
    QString text = TtmpValValue1->asString() + QStringLiteral(" : ") + TtmpValValue2->asString();
    if (!TtmpValValue3->asString().isEmpty())
        text += QStringLiteral(" : ") + TtmpValValue3->asString();
    text += u'\r';
    TtmpValValueTxt->setAsString(text);
}
