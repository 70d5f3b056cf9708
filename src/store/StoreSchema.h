#pragma once

class Field;
class RecordSet;

// The fields and indexes of the four stored sets and of the preview cursor, shared by the record store and the
// snapshot stores. Each Declare* function declares the set's fields (in their stored order) and indexes on a
// closed set and returns its field objects.

struct FolderFields
{
    Field *FolderID, *Order, *Notes, *UpdTime, *UID;
};

struct TableFields
{
    Field *FolderID, *TableID, *Notes, *Col1Title, *Col2Title, *Col3Title, *Order, *UpdTime, *UID;
    Field *ValuesTxt, *ImgIdx; // calculated
};

struct LineFields
{
    Field *FolderID, *TableID, *Order, *Value1, *Value2, *Value3, *UpdTime, *UID;
    Field *ValueTxt; // calculated, only on the preview cursor
};

struct DeletionFields
{
    Field *UID, *RowType, *DelTime;
};

// The snapshot stores look every set up by identity as well.
enum class UidIndex { Without, With };

FolderFields declareFolders(RecordSet &set, UidIndex uid);
TableFields declareTables(RecordSet &set, UidIndex uid);
LineFields declareLines(RecordSet &set);
// The preview cursor over the lines: the line fields plus the calculated ValueTxt.
LineFields declarePreviewLines(RecordSet &set);
DeletionFields declareDeletions(RecordSet &set);

// Texts of the deletion log's RowType.
inline constexpr char16_t RowTypeFolder[] = u"Folder";
inline constexpr char16_t RowTypeTable[] = u"Table";
inline constexpr char16_t RowTypeLine[] = u"Row";
