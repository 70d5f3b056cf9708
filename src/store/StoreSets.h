#pragma once

#include "dataset/RecordSet.h"
#include "store/StoreSchema.h"

// The four stored sets with their field objects, as the record store and the snapshot stores both hold them.
class StoreSets
{
public:
    RecordSet TFol;
    RecordSet TTbl;
    RecordSet TVal;
    RecordSet TDel;

    Field *TFolFolderID, *TFolOrder, *TFolNotes, *TFolUpdTime, *TFolUID;
    Field *TTblFolderID, *TTblTableID, *TTblNotes, *TTblCol1Title, *TTblCol2Title, *TTblCol3Title, *TTblOrder,
        *TTblUpdTime, *TTblUID, *TTblValuesTxt, *TTblImgIdx;
    Field *TValFolderID, *TValTableID, *TValOrder, *TValValue1, *TValValue2, *TValValue3, *TValUpdTime, *TValUID;
    Field *TDelUID, *TDelRowType, *TDelDelTime;

    // Gives every folder, table and line without an identity a new one, through second cursors: no rule runs and
    // no time changes. A row without an identity could never be matched by a merge. Returns how many were given.
    int AssignMissingUids();

protected:
    explicit StoreSets(UidIndex uid);
};
