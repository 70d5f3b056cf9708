#pragma once

#include "dataset/RecordSet.h"
#include "store/StoreSchema.h"

// The four stored sets with their field objects, as the record store and the snapshot stores both hold them.
class StoreSets
{
public:
    RecordSet folderSet;
    RecordSet tableSet;
    RecordSet lineSet;
    RecordSet deletionLog;

    Field *folderNameField, *folderOrderField, *folderNotesField, *folderUpdatedField, *folderUidField;
    Field *tableFolderField, *tableNameField, *tableNotesField, *tableTitle1Field, *tableTitle2Field, *tableTitle3Field,
        *tableOrderField, *tableUpdatedField, *tableUidField, *tableLinesTextField, *tableImageField;
    Field *lineFolderField, *lineTableField, *lineOrderField, *lineValue1Field, *lineValue2Field, *lineValue3Field,
        *lineUpdatedField, *lineUidField;
    Field *deletedUidField, *deletedRowTypeField, *deletedTimeField;

    // Gives every folder, table and line without an identity a new one, through second cursors: no rule runs and
    // no time changes. A row without an identity could never be matched by a merge. Returns how many were given.
    int assignMissingUids();

protected:
    explicit StoreSets(UidIndex uid);
};
