// Backup archives of the table folder: making them, and restoring one without ever losing the store.
#include "store/RecordStore.h"

#include "cipher/SecretBytes.h"
#include "cipher/TableFileCipher.h"
#include "env/AppConfig.h"
#include "env/Clock.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/TextFormat.h"
#include "env/Translation.h"
#include "store/StoreKeys.h"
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

// The key file an archive holds, opened with password: the key of another store's backup.
std::shared_ptr<StoreKey> archiveKey(const QString &archive, const QHash<QString, QByteArray> &files,
                                     const QString &password)
{
    const auto keyFile = files.constFind(KeyFile::fileName());
    if (keyFile == files.cend())
        throw backupError(archive, QStringLiteral("its table files are protected under another key, and it holds no "
                                                  "key file"));
    if (password.isEmpty())
        throw BackupPasswordNeeded(archive);
    std::shared_ptr<StoreKey> key =
        KeyFile::parse(keyFile.value(), archive + u'/' + KeyFile::fileName()).unlock(password);
    if (!key)
        throw KError(translated(QStringLiteral("EBackupPasswordWrong")).arg(QFileInfo(archive).fileName()));
    return key;
}

// Table files are enciphered: a member that unpacks to far more than it takes is refused before it is read.
ExtractLimits tableFileLimits()
{
    ExtractLimits limits;
    limits.incompressible = true;
    return limits;
}

// The packets of an archive's four table files, each proved to open, by file name; files of this store or of the
// old format.
QHash<QString, QByteArray> checkedPackets(const QString &archiveName, const ArchiveFiles &read)
{
    const TableSets tables;
    QHash<QString, QByteArray> packets;
    for (const RecordSet &set : tables.sets) {
        try {
            packets.insert(encipheredTablePath(set.name()), checkTableFile(set, read.files, {sessionKey(), true, 0}));
        } catch (const KError &e) {
            throw backupError(archiveName, e.message());
        }
    }
    return packets;
}

// The four table files from their packets (by file name), as access writes them, in the order of tableFileNames.
MemoryFiles storedTableFiles(QHash<QString, QByteArray> packets, const TableAccess &access)
{
    MemoryFiles files;
    for (const QString &name : RecordStore::tableFileNames())
        files.append({name, storedTableFile(std::move(packets[name]), QFileInfo(name).completeBaseName(), access)});
    return files;
}

// Proves that the record store could open each of its four sets from the archive's table files, held in memory by
// name, and gives them back as the destination keeps them: files of this store as they are (with their generation);
// files of another store or of the old format protected anew under the session key, all four with one new
// generation; in a store of the old format, old-format files as they are. Throws naming the archive and the reason.
QHash<QString, QByteArray> checkTableFiles(const QString &archive, const QHash<QString, QByteArray> &files,
                                           const QString &password, quint64 nextGeneration)
{
    const StoreKey *own = sessionKey();
    QByteArray foreignId;
    for (const QString &name : RecordStore::tableFileNames()) {
        const QByteArray bytes = files.value(name);
        if (!ProtectedFile::isProtected(bytes))
            continue;
        if (!own)
            throw backupError(archive, QStringLiteral("its files are protected, and this store's key is not open"));
        const QByteArray id = ProtectedFile::readHeader(bytes, name).keyId;
        if (id != own->id)
            foreignId = id;
    }
    const std::shared_ptr<StoreKey> foreign = foreignId.isEmpty() ? nullptr : archiveKey(archive, files, password);
    if (foreign && foreign->id != foreignId)
        throw backupError(archive, QStringLiteral("its key file belongs to another store than its table files"));

    const TableSets tables;
    QHash<QString, QByteArray> kept;
    QHash<QString, QByteArray> packets;
    QList<std::pair<QString, quint64>> generations;
    bool allOwn = own != nullptr;
    for (const RecordSet &set : tables.sets) {
        const QString name = encipheredTablePath(set.name());
        const QByteArray bytes = files.value(name);
        const bool isProtected = ProtectedFile::isProtected(bytes);
        const bool ownFile = isProtected && own && ProtectedFile::readHeader(bytes, name).keyId == own->id;
        allOwn = allOwn && ownFile;
        quint64 generation = 0;
        try {
            const TableAccess access{ownFile || !isProtected ? own : foreign.get(), true, 0};
            packets.insert(name, checkTableFile(set, files, access, &generation));
        } catch (const KError &e) {
            throw backupError(archive, e.message());
        }
        generations.append({name, generation});
        kept.insert(name, bytes);
    }
    if (allOwn) {
        try {
            checkGenerations(generations);
        } catch (const KError &e) {
            throw backupError(archive, e.message());
        }
        return kept;
    }
    if (!own)
        return kept;
    QHash<QString, QByteArray> protectedFiles;
    for (auto &[name, bytes] : storedTableFiles(std::move(packets), {own, false, nextGeneration}))
        protectedFiles.insert(name, bytes);
    return protectedFiles;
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
                checkTableFile(set, {{name, bytes}}, {sessionKey(), !isProtectedStore(folder), 0});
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

BackupPasswordNeeded::BackupPasswordNeeded(const QString &archive)
    : KError(QStringLiteral("The backup \"%1\" was made by another store: its password is needed").arg(archive),
             QStringLiteral("EBackupPassword"), {QFileInfo(archive).fileName()})
{
}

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

QString RecordStore::createBackup(const QString &targetFolder, QString &backupName, bool addTimePrefix,
                                  BackupFormat format)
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
        QStringList names = tableFileNames() << KeyFile::fileName();
        names.removeIf([](const QString &name) { return !QFile::exists(joinPath(appConfig.dbDir, name)); });
        if (!QFileInfo(appConfig.dbDir).isDir())
            throw KError(QStringLiteral("Cannot write the archive \"%1\": the folder \"%2\" does not exist")
                             .arg(path, appConfig.dbDir),
                         QStringLiteral("EWriteBK"));
        if (format == BackupFormat::Old)
            zipMemoryFiles(oldFormatFiles(), path);
        else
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

MemoryFiles RecordStore::oldFormatFiles() const
{
    const TableSets tables;
    QHash<QString, QByteArray> packets;
    for (const RecordSet &set : tables.sets) {
        const QString path = encipheredTablePath(basePath(set));
        packets.insert(encipheredTablePath(set.name()),
                       tablePacket(readFileBounded(path, kMaxTableFile), set.name(), path, tableAccess()));
    }
    return storedTableFiles(std::move(packets), {});
}

void RecordStore::protectOldBackups()
{
    const StoreKey *key = sessionKey();
    if (!key || !QFileInfo(appConfig.backupDir).isDir())
        return;
    const QByteArray keyFile = readFileBounded(keyFilePath(appConfig.dbDir), kMaxTableFile);
    for (const QFileInfo &info : QDir(appConfig.backupDir).entryInfoList({QStringLiteral("*.zip")}, QDir::Files)) {
        const QString archive = info.filePath();
        try {
            const ArchiveFiles read = readArchiveFiles(archive, tableFileNames(), kMaxRestoredTableFile, {},
                                                       tableFileLimits());
            if (read.files.isEmpty() || ProtectedFile::isProtected(read.files.cbegin().value()))
                continue;
            MemoryFiles files = storedTableFiles(checkedPackets(archive, read), {key, false, 1});
            files.append({KeyFile::fileName(), keyFile});
            // The archive is replaced whole, once its new form is complete.
            zipMemoryFiles(files, archive);
            appConfig.addToLog(QStringLiteral("The backup \"%1\" is now protected").arg(archive));
        } catch (const KError &error) {
            // A backup that cannot be read stays as it is; it was of no use before either.
            appConfig.addToLog(QStringLiteral("The backup \"%1\" was left as it is: %2").arg(archive, error.message()));
        }
    }
}

QByteArray RecordStore::exchangeArchive(const QString &ownArchive)
{
    const ArchiveFiles read = readArchiveFiles(ownArchive, tableFileNames(), kMaxRestoredTableFile, {},
                                               tableFileLimits());
    return zipToBytes(storedTableFiles(checkedPackets(ownArchive, read), {}));
}

void RecordStore::keepReceivedArchive(const QByteArray &bytes, const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    // Anything but the four table files is refused by its name before any of it is read.
    for (const QString &member : archiveMembers(bytes, name)) {
        if (!tableFileNames().contains(member)) {
            appConfig.addToLog(QStringLiteral("Received archive \"%1\" refused: it holds \"%2\"").arg(path, member));
            throw KError(translated(QStringLiteral("EForeignMember")).arg(member));
        }
    }
    const ArchiveFiles read = readArchiveBytes(bytes, name, tableFileNames(), kMaxRestoredTableFile, {},
                                               tableFileLimits());
    zipMemoryFiles(storedTableFiles(checkedPackets(name, read), {sessionKey(), false, 1}), path);
}

QString RecordStore::backupNote(const QString &typed)
{
    constexpr qsizetype kMaxNoteLength = 20;
    QString note = typed;
    note.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    return trimControl(note).left(kMaxNoteLength);
}

bool RecordStore::restoreBackup(const QString &archivePath, const QString &destinationDir, const QString &password)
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
        const ArchiveFiles archive = readArchiveFiles(
            archivePath, QStringList(tableFileNames()) << KeyFile::fileName(), kMaxRestoredTableFile,
            [](QByteArrayView head) { return tableFileStartsWell(head, {}) || KeyFile::startsLikeKeyFile(head); },
            tableFileLimits());
        for (const QString &skipped : archive.skipped)
            appConfig.addToLog(QStringLiteral("Restore of \"%1\": the member \"%2\" is no table file and was left out")
                                   .arg(archivePath, skipped));
        // Check: they open as a store. Nothing has been written yet.
        const QHash<QString, QByteArray> files = checkTableFiles(archivePath, archive.files, password,
                                                                 m_generation + 1);
        // Commit: they replace the destination's files all together, or none of them.
        commitTableFiles(destination, files, tableFolderPlace && !reopen);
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

    // The destination now holds the archive's table files and, directly inside it, nothing else but its own key file:
    // an archive's key file never replaces the store's.
    for (const QString &name : QDir(destination).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!files.contains(name) && name != KeyFile::fileName() && !QFile::remove(joinPath(destination, name)))
            throw fileDeletionError(joinPath(destination, name), QStringLiteral("the system refused"));
    }
}
