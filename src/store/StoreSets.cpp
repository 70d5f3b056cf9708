/*
 * Gives the store's record sets their declared fields and fills in missing row identities. The
 * constructor declares the folder, table, line and deletion sets through the schema helpers and
 * keeps each returned field object as a member, so later code reaches fields without a lookup by
 * name. assignMissingUids works only on the folder, table and line sets, each through its own
 * cloned cursor. For each set it first scans the stored rows for a null UID, and only then edits
 * rows in place.
 */
#include "store/StoreSets.h"

#include "dataset/RowValues.h"

#include <QUuid>

StoreSets::StoreSets(UidIndex uid)
{
    // The uid choice reaches only the folder and table declarations; lines and the deletion log
    // are declared without it.
    const FolderFields fol = declareFolders(folderSet, uid);
    folderNameField = fol.FolderID;
    folderOrderField = fol.Order;
    folderNotesField = fol.Notes;
    folderUpdatedField = fol.UpdTime;
    folderUidField = fol.UID;

    const TableFields tbl = declareTables(tableSet, uid);
    tableFolderField = tbl.FolderID;
    tableNameField = tbl.TableID;
    tableNotesField = tbl.Notes;
    tableTitle1Field = tbl.Col1Title;
    tableTitle2Field = tbl.Col2Title;
    tableTitle3Field = tbl.Col3Title;
    tableOrderField = tbl.Order;
    tableUpdatedField = tbl.UpdTime;
    tableUidField = tbl.UID;
    tableLinesTextField = tbl.ValuesTxt;
    tableImageField = tbl.ImgIdx;

    const LineFields val = declareLines(lineSet);
    lineFolderField = val.FolderID;
    lineTableField = val.TableID;
    lineOrderField = val.Order;
    lineValue1Field = val.Value1;
    lineValue2Field = val.Value2;
    lineValue3Field = val.Value3;
    lineUpdatedField = val.UpdTime;
    lineUidField = val.UID;

    const DeletionFields del = declareDeletions(deletionLog);
    deletedUidField = del.UID;
    deletedRowTypeField = del.RowType;
    deletedTimeField = del.DelTime;
}

int StoreSets::assignMissingUids()
{
    int given = 0;
    // The deletion log is not in this list, so its rows never get an identity here.
    for (RecordSet *set : {&folderSet, &tableSet, &lineSet}) {
        if (!set->isActive())
            continue;
        RecordSet rows;
        // The clone moves, indexes and closes on its own, so the set's own cursor, index and
        // current row stay where the caller left them.
        rows.cloneCursor(*set);
        Field *uid = rows.fieldByName(QStringLiteral("UID"));
        // Rows without one are rare: a read of the stored rows finds out, without building the UID index.
        bool missing = false;
        // The loop stops at once when no row is missing a UID: the cursor is closed and no index
        // is switched.
        rows.forEachStoredRow([&](const RowValues &values) { missing = missing || values.isNull(uid->storedIndex()); });
        if (!missing) {
            rows.close();
            continue;
        }
        bool byUid = false;
        for (const IndexDef &index : rows.indexDefs())
            byUid = byUid || index.name == QStringLiteral("UID");
        // On the UID index the rows without one come first, and a row leaves the front once it has one.
        rows.setIndexName(byUid ? QStringLiteral("UID") : QStringLiteral("DEFAULT_ORDER"));
        // On the UID index a posted row moves away from the front, so the loop re-reads first()
        // until the first row already has a UID. With three rows, two of them null: give, give,
        // then stop, returning 2. On DEFAULT_ORDER rows keep their places, so next() walks every
        // row and skips those that already have one.
        for (rows.first(); !rows.eof(); byUid ? rows.first() : rows.next()) {
            if (!uid->isNull()) {
                if (byUid)
                    break;
                continue;
            }
            rows.edit();
            uid->setAsGuid(QUuid::createUuid());
            rows.post();
            ++given;
        }
        rows.close();
    }
    return given;
}
