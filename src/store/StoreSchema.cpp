/*
 * Declares the fields and indexes of each stored set on a RecordSet passed in, and returns the
 * Field pointers in structs so that callers reach columns without looking them up by name. The
 * lines and the preview cursor share one helper, so both get the same stored fields and indexes.
 * Folders and tables get the UID index only when asked for with UidIndex::With, while lines and
 * deletions always get it. Within each function, the order of the addField calls is the order of
 * the set's fields.
 */
#include "store/StoreSchema.h"

#include "dataset/RecordSet.h"

namespace {

// String sizes passed to addField; FolderID and TableID use kNameSize in every set, so a table's
// or line's FolderID can hold any folder name.
constexpr int kNameSize = 80;
constexpr int kTitleSize = 30;
constexpr int kValueSize = 1024;
constexpr int kRowTypeSize = 20;
constexpr int kValuesTxtSize = 512;
constexpr int kValueTxtSize = 250;

// Names unique without regard to case: "Home" and "home" collide on these indexes.
const IndexOptions kUniqueFolded = IndexOption::Unique | IndexOption::CaseInsensitive;

void addUidIndex(RecordSet &set)
{
    set.addIndex({QStringLiteral("UID"), {QStringLiteral("UID")}, IndexOption::Unique});
}

// Sets no name: declareLines names the set, while the preview cursor keeps its own.
LineFields declareLineFields(RecordSet &set)
{
    LineFields f{};
    f.FolderID = set.addField(QStringLiteral("FolderID"), FieldKind::String, kNameSize);
    f.TableID = set.addField(QStringLiteral("TableID"), FieldKind::String, kNameSize);
    f.Order = set.addField(QStringLiteral("Order"), FieldKind::Integer);
    f.Value1 = set.addField(QStringLiteral("Value1"), FieldKind::String, kValueSize);
    f.Value2 = set.addField(QStringLiteral("Value2"), FieldKind::String, kValueSize);
    f.Value3 = set.addField(QStringLiteral("Value3"), FieldKind::String, kValueSize);
    f.UpdTime = set.addField(QStringLiteral("UpdTime"), FieldKind::DateTime);
    f.UID = set.addField(QStringLiteral("UID"), FieldKind::Guid);
    addUidIndex(set);
    // Keyed on FolderID, TableID and Order, case-insensitive and not unique: one table's lines
    // sort by Order, and two lines may share an Order value.
    set.addIndex({QStringLiteral("Order"),
                  {QStringLiteral("FolderID"), QStringLiteral("TableID"), QStringLiteral("Order")},
                  IndexOption::CaseInsensitive});
    return f;
}

} // namespace

FolderFields declareFolders(RecordSet &set, UidIndex uid)
{
    set.setName(QStringLiteral("Folders"));
    FolderFields f{};
    f.FolderID = set.addField(QStringLiteral("FolderID"), FieldKind::String, kNameSize, true);
    f.Order = set.addField(QStringLiteral("Order"), FieldKind::Integer, 0, true);
    f.Notes = set.addField(QStringLiteral("Notes"), FieldKind::Memo);
    f.UpdTime = set.addField(QStringLiteral("UpdTime"), FieldKind::DateTime);
    f.UID = set.addField(QStringLiteral("UID"), FieldKind::Guid);
    set.addIndex({QStringLiteral("FolderID"), {QStringLiteral("FolderID")}, kUniqueFolded});
    // No options: not unique, so two folders may share an Order value.
    set.addIndex({QStringLiteral("Order"), {QStringLiteral("Order")}, {}});
    if (uid == UidIndex::With)
        addUidIndex(set);
    return f;
}

TableFields declareTables(RecordSet &set, UidIndex uid)
{
    set.setName(QStringLiteral("Tables"));
    TableFields f{};
    f.FolderID = set.addField(QStringLiteral("FolderID"), FieldKind::String, kNameSize, true);
    f.TableID = set.addField(QStringLiteral("TableID"), FieldKind::String, kNameSize, true);
    f.Notes = set.addField(QStringLiteral("Notes"), FieldKind::Memo);
    f.Col1Title = set.addField(QStringLiteral("Col1Title"), FieldKind::String, kTitleSize);
    f.Col2Title = set.addField(QStringLiteral("Col2Title"), FieldKind::String, kTitleSize);
    f.Col3Title = set.addField(QStringLiteral("Col3Title"), FieldKind::String, kTitleSize);
    f.Order = set.addField(QStringLiteral("Order"), FieldKind::Integer, 0, true);
    f.UpdTime = set.addField(QStringLiteral("UpdTime"), FieldKind::DateTime);
    f.UID = set.addField(QStringLiteral("UID"), FieldKind::Guid);
    // Calculated fields come after all stored ones, so the stored order of the fields above is
    // unchanged.
    f.ValuesTxt = set.addCalcField(QStringLiteral("ValuesTxt"), FieldKind::String, kValuesTxtSize);
    f.ImgIdx = set.addCalcField(QStringLiteral("ImgIdx"), FieldKind::Integer);
    // Unique over the pair (FolderID, TableID): one table name may appear in several folders, but
    // only once per folder.
    set.addIndex({QStringLiteral("TableID"), {QStringLiteral("FolderID"), QStringLiteral("TableID")}, kUniqueFolded});
    // Not unique: the tables of one folder sort by Order, and ties are allowed.
    set.addIndex(
        {QStringLiteral("Order"), {QStringLiteral("FolderID"), QStringLiteral("Order")}, IndexOption::CaseInsensitive});
    if (uid == UidIndex::With)
        addUidIndex(set);
    return f;
}

LineFields declareLines(RecordSet &set)
{
    // The lines set is stored under the name "Values"; its RowType text in the deletion log is
    // "Row".
    set.setName(QStringLiteral("Values"));
    return declareLineFields(set);
}

LineFields declarePreviewLines(RecordSet &set)
{
    LineFields f = declareLineFields(set);
    f.ValueTxt = set.addCalcField(QStringLiteral("ValueTxt"), FieldKind::String, kValueTxtSize);
    // A cursor over the lines' rows keeps the definitions declared here.
    set.setUpdatePersistentFields(false);
    return f;
}

DeletionFields declareDeletions(RecordSet &set)
{
    set.setName(QStringLiteral("Deleted"));
    DeletionFields f{};
    // A deletion row holds only the identity, the kind of row and the time; the unique UID index
    // keeps one entry per identity.
    f.UID = set.addField(QStringLiteral("UID"), FieldKind::Guid);
    f.RowType = set.addField(QStringLiteral("RowType"), FieldKind::String, kRowTypeSize);
    f.DelTime = set.addField(QStringLiteral("DelTime"), FieldKind::DateTime);
    addUidIndex(set);
    return f;
}
