// Backup archives of the table folder: making them, and restoring one without ever losing the store.
#include "store/RecordStore.h"

#include "env/AppConfig.h"
#include "env/Clock.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/TextFormat.h"
#include "store/StoreSchema.h"
#include "store/TableFile.h"
#include "store/ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>

namespace {

constexpr int kClockPollMs = 20;

KError backupError(const QString &archive, const QString &reason)
{
    return KError(QStringLiteral("The backup \"%1\" cannot be restored: %2").arg(archive, reason),
                  QStringLiteral("ERestoreBK"), {QFileInfo(archive).fileName()});
}

QString prepareNote(const QString &note)
{
    if (note.isEmpty())
        return note;
    return u' ' + removeChars(trimControl(note), QStringView(BackupNameChars));
}

// The folder part of a path, up to and including its last separator.
QString folderPart(const QString &path)
{
    return path.left(path.lastIndexOf(u'/') + 1);
}

// The four stored sets, declared as the record store declares them, to check table files against.
struct TableSets
{
    TableSets()
    {
        declareFolders(sets[0], UidIndex::Without);
        declareTables(sets[1], UidIndex::Without);
        declareLines(sets[2]);
        declareDeletions(sets[3]);
    }
    RecordSet sets[4];
};

// Proves that the record store could open each of its four sets from the archive's table files, held in memory by
// name; throws naming the archive and the reason.
void checkTableFiles(const QString &archive, const QHash<QString, QByteArray> &files)
{
    const TableSets tables;
    for (const RecordSet &set : tables.sets) {
        try {
            checkTableFile(set, files, appConfig.tableKey);
        } catch (const KError &e) {
            throw backupError(archive, e.message());
        }
    }
}

// Before a restore replaces the table files of a store that could not be opened, the files that cannot be read are
// kept in the damaged folder: they may still be rescued. A file the same as its replacement, which has passed the
// check, loses nothing.
void keepUnreadableTableFiles(const QString &folder, const QHash<QString, QByteArray> &replacements)
{
    const TableSets tables;
    for (const RecordSet &set : tables.sets) {
        const QString name = encipheredTablePath(set.name());
        const QString path = joinPath(folder, name);
        if (!QFile::exists(path))
            continue;
        try {
            const QByteArray bytes = readFileBounded(path, kMaxTableFile);
            if (bytes != replacements.value(name))
                checkTableFile(set, {{name, bytes}}, appConfig.tableKey);
        } catch (const KError &) {
            keepDamagedFile(path, appConfig.damagedDir, DamagedKeeping::Copy);
        }
    }
}

// A free path in folder for a backup named by the time and note (prepared): while the name of this second is
// taken, the next second's. The name comes back in `name` (which may be the note's own variable: hence the copy).
QString stampedBackupPath(const QString &folder, QString note, QString &name)
{
    for (;;) {
        name = Clock::now().toString(QStringLiteral("yyyy-MM-dd hh.mm.ss")) + note;
        const QString path = joinPath(folder, name + QStringLiteral(".zip"));
        if (!QFile::exists(path))
            return path;
        QThread::msleep(kClockPollMs);
    }
}

} // namespace

QStringList RecordStore::tableFileNames()
{
    QStringList names;
    for (const char16_t *set : {u"Folders", u"Tables", u"Values", u"Deleted"})
        names << encipheredTablePath(QString::fromUtf16(set));
    return names;
}

QString RecordStore::keepAsBackup(const QString &archive, const QString &note)
{
    if (!QDir().mkpath(appConfig.backupDir))
        throw folderCreationError(appConfig.backupDir);
    QString name;
    const QString path = stampedBackupPath(appConfig.backupDir, prepareNote(note), name);
    QFile file(archive);
    if (!file.rename(path))
        throw fileWriteError(path, QStringLiteral("cannot move \"%1\" there: %2").arg(archive, file.errorString()));
    return name;
}

QString RecordStore::createBackup(const QString &targetFolder, QString &backupName, bool addTimePrefix)
{
    if (!QDir().mkpath(targetFolder))
        throw folderCreationError(targetFolder);
    backupName = prepareNote(backupName);

    QString path;
    if (addTimePrefix)
        path = stampedBackupPath(targetFolder, backupName, backupName);
    else
        path = joinPath(targetFolder, backupName + QStringLiteral(".zip"));

    const bool wasOpen = isOpen();
    close();
    try {
        // An archive of the same path is replaced only once the new one is complete.
        QStringList names = tableFileNames();
        names.removeIf([](const QString &name) { return !QFile::exists(joinPath(appConfig.dbDir, name)); });
        if (!QFileInfo(appConfig.dbDir).isDir())
            throw KError(QStringLiteral("Cannot write the archive \"%1\": the folder \"%2\" does not exist")
                             .arg(path, appConfig.dbDir),
                         QStringLiteral("EWriteBK"));
        zipFiles(appConfig.dbDir, names, path);
    } catch (const KError &) {
        if (wasOpen)
            open();
        throw;
    }
    if (wasOpen)
        open();
    return path;
}

QString RecordStore::backupNote(const QString &typed)
{
    constexpr qsizetype kMaxNoteLength = 20;
    QString note = typed;
    note.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    return trimControl(note).left(kMaxNoteLength);
}

bool RecordStore::restoreBackup(const QString &archivePath, const QString &destinationDir)
{
    QString destination = trimControl(destinationDir);
    if (destination.size() > 1 && destination.endsWith(u'/'))
        destination.chop(1);
    const bool tableFolderPlace = folderPart(destination).compare(folderPart(appConfig.dbDir), Qt::CaseInsensitive)
                                  == 0;
    const bool reopen = tableFolderPlace && isOpen();
    if (reopen)
        close();
    try {
        // Extract: the four table files, into memory. A file that does not begin like a table file under this key
        // is refused before any is unpacked whole.
        const ArchiveFiles archive =
            readArchiveFiles(archivePath, tableFileNames(), kMaxRestoredTableFile,
                             [](QByteArrayView head) { return encipheredTableStartsWell(head, appConfig.tableKey); });
        for (const QString &skipped : archive.skipped)
            appConfig.addToLog(QStringLiteral("Restore of \"%1\": the member \"%2\" is no table file and was left out")
                                   .arg(archivePath, skipped));
        // Check: they open as a store. Nothing has been written yet.
        checkTableFiles(archivePath, archive.files);
        // Commit: they replace the destination's files all together, or none of them.
        commitTableFiles(destination, archive.files, tableFolderPlace && !reopen);
    } catch (...) {
        if (reopen)
            open();
        throw;
    }
    if (reopen)
        open();
    return true;
}

void RecordStore::commitTableFiles(const QString &destination, const QHash<QString, QByteArray> &files,
                                   bool keepUnreadable)
{
    // A refused commit leaves no trace, not even a folder it made for the files.
    const bool destinationExisted = QFileInfo(destination).isDir();
    if (!QDir().mkpath(destination))
        throw folderCreationError(destination);
    auto removeMadeFolder = qScopeGuard([&] {
        if (!destinationExisted)
            QDir().rmdir(destination);
    });
    if (keepUnreadable)
        keepUnreadableTableFiles(destination, files);
    QList<GroupCommit::File> commitFiles;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        commitFiles.append({it.key(), it.value()});
    GroupCommit commit(destination);
    if (m_deviceOpener)
        commit.setDeviceOpener(m_deviceOpener);
    commit.commit(commitFiles);
    removeMadeFolder.dismiss();

    // The destination now holds the archive's table files and, directly inside it, nothing else.
    for (const QString &name : QDir(destination).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!files.contains(name) && !QFile::remove(joinPath(destination, name)))
            throw fileDeletionError(joinPath(destination, name), QStringLiteral("the system refused"));
    }
}
