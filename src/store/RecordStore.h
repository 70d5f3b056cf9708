#pragma once

#include "dataset/RecordSet.h"
#include "env/KError.h"
#include "store/GroupCommit.h"
#include "store/StoreSchema.h"
#include "store/StoreSets.h"
#include "store/TableFile.h"
#include "store/ZipArchive.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QUuid>

// The record store: folders, their tables, the tables' lines and the log of deleted rows, held in memory and stored as
// four enciphered table files in appConfig.dbDir. The rules that keep the rows sound run as the sets' event handlers,
// so every front end gets them alike. One instance, recordStore, lives while the program runs.
class RecordStore : public QObject, public StoreSets
{
    Q_OBJECT

public:
    explicit RecordStore(QObject *parent = nullptr);
    ~RecordStore() override;

    // The preview cursor over the lines of the current table (see calcTableFields).
    RecordSet previewLineSet;
    Field *previewFolderField, *previewTableField, *previewOrderField, *previewValue1Field, *previewValue2Field,
        *previewValue3Field, *previewUpdatedField, *previewUidField, *previewTextField;

    // The identity of the row whose deletion is under way, between its before- and after-delete rules.
    QUuid uidBeingDeleted;

    // ---- Opening, closing and the table files ----

    // Completes or discards an interrupted save, loads the four sets (creating or converting files as needed),
    // links them and moves each to its first row. Throws KError ("EInvalidDB" + " : " + base path for a file
    // that cannot be read).
    void open();
    // Merges and saves the four sets as one commit, then empties and closes all five. Nothing on a closed store.
    void close();
    bool isOpen() const { return folderSet.isActive(); }
    void loadFiles();
    // Writes the four sets together: after a failure or a crash the files hold all of the old rows or all of the
    // new ones. A protected store writes all four under the next generation when any of them changed.
    void saveFiles();
    // Protects a store of the old format: its key file (keyFileBytes) and the four table files under the session key
    // are written as one commit, so that the store opens after a crash at any moment, either as it was or protected.
    void protectWith(const QByteArray &keyFileBytes);
    // How the table files of this store are read and written now.
    TableAccess tableAccess() const;
    void loadSet(RecordSet &set);
    void saveSet(RecordSet &set);
    void mergeAllChanges();
    // The base path of a stored set: appConfig.dbDir joined with its name, without extension.
    static QString basePath(const RecordSet &set);

    // ---- Backup archives ----

    // Archives every file under appConfig.dbDir into targetFolder (created when missing), saving the store first when
    // it is open and opening it again afterwards. backupName comes in as the note and goes out as the display name: the
    // note cleared of the characters a file name must not hold and preceded by a blank, after the time stamp
    // "yyyy-MM-dd hh.mm.ss" when addTimePrefix (waiting for the next second while that name is taken). Without a time
    // prefix an archive of the same name is replaced. Returns the archive's path.
    // BackupFormat::Old writes the table files in the old format, for a device of an older version.
    enum class BackupFormat { Current, Old };
    QString createBackup(const QString &targetFolder, QString &backupName, bool addTimePrefix,
                         BackupFormat format = BackupFormat::Current);
    // Replaces the files of destinationDir by the archive's. The archive's four table files are first read into
    // memory and checked to open as a store; only then are the destination's files replaced, the four table files
    // as one commit. A restore into the place of the table folder closes the store first and opens
    // it again afterwards, on the restored files or, after a failure, on the files it had. Throws KError naming the
    // archive and the reason. A backup of this store restores without a password; one of another store needs the
    // password it was made with (BackupPasswordNeeded without it) and is protected anew under this store's key; one of
    // the old format is protected anew too.
    bool restoreBackup(const QString &archivePath, const QString &destinationDir, const QString &password = {});
    // What goes to the partner of an exchange for this device's own exchange archive: the four table files in the old
    // format, which every version reads, in an archive made in memory (the session's channel protects it in transit).
    static QByteArray exchangeArchive(const QString &ownArchive);
    // Keeps an archive received from the partner at path with its table files protected under the session key (or,
    // in a store of the old format, as they came), after proving that each opens. Throws KError naming the archive.
    static void keepReceivedArchive(const QByteArray &bytes, const QString &path);
    // Protects, one archive at a time, the backups of the old format in appConfig.backupDir under the session key.
    // An archive that cannot be read is left as it is, and the log says why.
    void protectOldBackups();
    // Moves an archive into appConfig.backupDir as a backup named like createBackup's, with the time prefix and `note`;
    // returns the backup's name (without ".zip"). Throws KError when it cannot be moved.
    static QString keepAsBackup(const QString &archive, const QString &note);
    // The four table files, the only files a backup or an exchange archive holds.
    static QStringList tableFileNames();
    // A note as typed, made fit for a backup's name: control characters dropped, blanks at both ends trimmed, cut to
    // 20 characters.
    static QString backupNote(const QString &typed);

    // Tests make writes fail part-way through this.
    void setDeviceOpener(GroupCommit::DeviceOpener opener);

    // ---- Lookups and bulk updates; each works through a second cursor over dataset ----

    static bool valueExists(RecordSet &dataset, const QString &Filter, FilterOptions options);
    static QVariant aggregateValue(RecordSet &dataset, const QString &expression, const QString &Filter,
                                   FilterOptions options);
    static int updateColumn(RecordSet &dataset, const QString &column, const QVariant &newValue, const QString &where,
                            FilterOptions options);
    static int updateColumns(RecordSet &dataset, const QString &column1, const QString &column2,
                             const QVariant &newValue1, const QVariant &newValue2, const QString &where,
                             FilterOptions options);
    static void renumber(RecordSet &set, const QString &Filter);

    // Appends pasted lines (see PastedLines) to the current table. The first is posted through the rules; when they
    // refuse it, it is left in insert mode and nothing is appended. The others follow it in order, each with its own
    // identity. Returns the number of lines appended.
    int pasteLines(const QString &text);

    // Name conditions of the filter language, with every apostrophe of a name doubled.
    static QString quotedName(const QString &name);
    static QString folderCondition(const QString &folder);
    static QString tableCondition(const QString &folder, const QString &table);
    static QString linesCondition(const QString &folder, const QString &table);

private:
    // Rules of the sets
    void onNewFolder();
    void beforeFolderPost();
    void beforeFolderDelete();
    void afterFolderDelete();
    void onNewTable();
    void beforeTablePost();
    void beforeTableDelete();
    void afterTableDelete();
    void onNewLine();
    void beforeLinePost();
    void beforeLineDelete();
    void afterLineDelete();
    void calcTableFields();
    void calcPreviewFields();

    void bindRules();
    // Closes the five sets and their links, saving nothing.
    void closeSets();
    void logDeletion(const QUuid &uid, const QString &rowType);
    // Deletes, through cursor, every row it shows, logging each as rowType.
    void deleteShownRows(RecordSet &cursor, const QString &rowType);
    // One more than the highest Order among the rows whose leading "Order" index fields equal `scope` (compared
    // without regard to case), or 1 when there is none.
    static int nextOrder(RecordSet &set, const QVariantList &scope);

    // The restore's last step: `files` (checked table files, by name) replace the destination's files as one commit,
    // after any of them that cannot be read was kept in the damaged folder when keepUnreadable.
    void commitTableFiles(const QString &destination, const QHash<QString, QByteArray> &files, bool keepUnreadable);

    void saveFiles(const QList<GroupCommit::File> &companions);

    // The four table files in the old format, by name.
    MemoryFiles oldFormatFiles() const;

    GroupCommit::DeviceOpener m_deviceOpener;
    // The generation of the protected table files as read or last written.
    quint64 m_generation = 0;
};

// A backup of another store was to be restored without the password it was made with.
class BackupPasswordNeeded : public KError
{
public:
    explicit BackupPasswordNeeded(const QString &archive);
};

extern RecordStore *recordStore;
