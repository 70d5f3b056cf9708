#pragma once

#include "dataset/RecordSet.h"
#include "store/GroupCommit.h"
#include "store/StoreSchema.h"
#include "store/StoreSets.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QUuid>

// The record store: folders, their tables, the tables' lines and the log of deleted rows, held in memory and stored
// as four enciphered table files in Cfg.DBDir. The rules that keep the rows sound run as the sets' event handlers, so
// every front end gets them alike. One instance, DM, lives while the program runs.
class TDM : public QObject, public StoreSets
{
    Q_OBJECT

public:
    explicit TDM(QObject *parent = nullptr);
    ~TDM() override;

    // The preview cursor over the lines of the current table (see TTblCalcFields).
    RecordSet TtmpVal;
    Field *TtmpValFolderID, *TtmpValTableID, *TtmpValOrder, *TtmpValValue1, *TtmpValValue2, *TtmpValValue3,
        *TtmpValUpdTime, *TtmpValUID, *TtmpValValueTxt;

    // The identity of the row whose deletion is under way, between its before- and after-delete rules.
    QUuid UIDToDelete;

    // ---- Opening, closing and the table files ----

    // Completes or discards an interrupted save, loads the four sets (creating or converting files as needed),
    // links them and moves each to its first row. Throws KError ("EInvalidDB" + " : " + base path for a file
    // that cannot be read).
    void OpenDB();
    // Merges and saves the four sets as one commit, then empties and closes all five. Nothing on a closed store.
    void CloseDB();
    bool isOpen() const { return TFol.isActive(); }
    void LoadDBFiles();
    // Writes the four sets together: after a failure or a crash the files hold all of the old rows or all of the
    // new ones.
    void SaveDBFiles();
    void LoadTable(RecordSet &ATable);
    void SaveTable(RecordSet &ATable);
    void MergeAllChanges();
    // The base path of a stored set: Cfg.DBDir joined with its name, without extension.
    static QString BasePath(const RecordSet &ATable);

    // ---- Backup archives ----

    // Archives every file under Cfg.DBDir into APath (created when missing), saving the store first when it is open
    // and opening it again afterwards. ABKName comes in as the note and goes out as the display name: the note
    // cleared of the characters a file name must not hold and preceded by a blank, after the time stamp
    // "yyyy-MM-dd hh.mm.ss" when AddTimePrefix (waiting for the next second while that name is taken). Without a
    // time prefix an archive of the same name is replaced. Returns the archive's path.
    QString CreateBackup(const QString &APath, QString &ABKName, bool AddTimePrefix);
    // Replaces the files of ABKDestination by the archive's. The archive's four table files are first read into
    // memory and checked to open as a store; only then are the destination's files replaced, the four table files
    // as one commit. A restore into the place of the table folder closes the store first and opens
    // it again afterwards, on the restored files or, after a failure, on the files it had. Throws KError naming the
    // archive and the reason.
    bool RestoreBackup(const QString &ABKFile, const QString &ABKDestination);
    // Moves an archive into Cfg.BKDir as a backup named like CreateBackup's, with the time prefix and `note`;
    // returns the backup's name (without ".zip"). Throws KError when it cannot be moved.
    static QString KeepAsBackup(const QString &archive, const QString &note);
    // The four table files, the only files a backup or an exchange archive holds.
    static QStringList TableFileNames();
    // A note as typed, made fit for a backup's name: control characters dropped, blanks at both ends trimmed, cut to
    // 20 characters.
    static QString BackupNote(const QString &typed);

    // Tests make writes fail part-way through this.
    void setDeviceOpener(GroupCommit::DeviceOpener opener);

    // ---- Lookups and bulk updates; each works through a second cursor over Dataset ----

    static bool ValueExists(RecordSet &Dataset, const QString &Filter, FilterOptions CmpOptions);
    static QVariant AggregateValue(RecordSet &Dataset, const QString &Expression, const QString &Filter,
                                   FilterOptions CmpOptions);
    static int UpdateColumn(RecordSet &Dataset, const QString &ColumnName, const QVariant &NewValue,
                            const QString &WhereCondition, FilterOptions CmpOptions);
    static int UpdateColumns(RecordSet &Dataset, const QString &ColumnName1, const QString &ColumnName2,
                             const QVariant &NewValue1, const QVariant &NewValue2, const QString &WhereCondition,
                             FilterOptions CmpOptions);
    static void RenumberTable(RecordSet &ATable, const QString &Filter);

    // Appends pasted lines (see PastedLines) to the current table. The first is posted through the rules; when they
    // refuse it, it is left in insert mode and nothing is appended. The others follow it in order, each with its own
    // identity. Returns the number of lines appended.
    int PasteLines(const QString &text);

    // Name conditions of the filter language, with every apostrophe of a name doubled.
    static QString QuotedName(const QString &name);
    static QString FolderCondition(const QString &folder);
    static QString TableCondition(const QString &folder, const QString &table);
    static QString LinesCondition(const QString &folder, const QString &table);

private:
    // Rules of the sets
    void TFolNewRecord();
    void TFolBeforePost();
    void TFolBeforeDelete();
    void TFolAfterDelete();
    void TTblNewRecord();
    void TTblBeforePost();
    void TTblBeforeDelete();
    void TTblAfterDelete();
    void TValNewRecord();
    void TValBeforePost();
    void TValBeforeDelete();
    void TValAfterDelete();
    void TTblCalcFields();
    void TtmpValCalcFields();

    void bindRules();
    // Closes the five sets and their links, saving nothing.
    void closeSets();
    void WriteDeletion(const QUuid &uid, const QString &rowType);
    // Deletes, through cursor, every row it shows, logging each as rowType.
    void DeleteShownRows(RecordSet &cursor, const QString &rowType);
    // One more than the highest Order among the rows whose leading "Order" index fields equal `scope` (compared
    // without regard to case), or 1 when there is none.
    static int NextOrder(RecordSet &set, const QVariantList &scope);

    // The restore's last step: `files` (checked table files, by name) replace the destination's files as one commit,
    // after any of them that cannot be read was kept in the damaged folder when keepUnreadable.
    void commitTableFiles(const QString &destination, const QHash<QString, QByteArray> &files, bool keepUnreadable);

    GroupCommit::DeviceOpener m_deviceOpener;
};

extern TDM *DM;
