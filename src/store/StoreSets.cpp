#include "store/StoreSets.h"

#include "dataset/RowValues.h"

#include <QUuid>

StoreSets::StoreSets(UidIndex uid)
{
    const FolderFields fol = DeclareFolders(TFol, uid);
    TFolFolderID = fol.FolderID;
    TFolOrder = fol.Order;
    TFolNotes = fol.Notes;
    TFolUpdTime = fol.UpdTime;
    TFolUID = fol.UID;

    const TableFields tbl = DeclareTables(TTbl, uid);
    TTblFolderID = tbl.FolderID;
    TTblTableID = tbl.TableID;
    TTblNotes = tbl.Notes;
    TTblCol1Title = tbl.Col1Title;
    TTblCol2Title = tbl.Col2Title;
    TTblCol3Title = tbl.Col3Title;
    TTblOrder = tbl.Order;
    TTblUpdTime = tbl.UpdTime;
    TTblUID = tbl.UID;
    TTblValuesTxt = tbl.ValuesTxt;
    TTblImgIdx = tbl.ImgIdx;

    const LineFields val = DeclareLines(TVal);
    TValFolderID = val.FolderID;
    TValTableID = val.TableID;
    TValOrder = val.Order;
    TValValue1 = val.Value1;
    TValValue2 = val.Value2;
    TValValue3 = val.Value3;
    TValUpdTime = val.UpdTime;
    TValUID = val.UID;

    const DeletionFields del = DeclareDeletions(TDel);
    TDelUID = del.UID;
    TDelRowType = del.RowType;
    TDelDelTime = del.DelTime;
}

int StoreSets::AssignMissingUids()
{
    int given = 0;
    for (RecordSet *set : {&TFol, &TTbl, &TVal}) {
        if (!set->isActive())
            continue;
        RecordSet rows;
        rows.cloneCursor(*set);
        Field *uid = rows.fieldByName(QStringLiteral("UID"));
        // Rows without one are rare: a read of the stored rows finds out, without building the UID index.
        bool missing = false;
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
