// Backup archives of the table folder: making them, and restoring one without ever losing the store.
#include "store/UDM.h"

#include "cipher/KvCipher.h"
#include "env/Clock.h"
#include "env/KError.h"
#include "env/Translation.h"
#include "env/UConfig.h"
#include "env/UkvUtils.h"
#include "store/StoreSchema.h"
#include "store/TableFile.h"
#include "store/ZipArchive.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <future>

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
    return u' ' + RemoveChars(TrimControl(note), QStringView(BackupNameChars));
}

// The folder part of a path, up to and including its last separator.
QString folderPart(const QString &path)
{
    return path.left(path.lastIndexOf(u'/') + 1);
}

// Proves that the record store could open each of the four sets from a table folder's files, held in memory by
// name; throws with the reason. The lines' file is nearly all of the work: it is checked on a second thread while
// this one does the rest, and deciphered by `lines`, which has seen it arrive.
void checkTableFiles(const QHash<QString, QByteArray> &files, const RecordSet &val, PiecewiseDecipher &lines)
{
    RecordSet fol, tbl, del;
    DeclareFolders(fol, UidIndex::Without);
    DeclareTables(tbl, UidIndex::Without);
    DeclareDeletions(del);
    const QByteArray key = Cfg.NK1;
    auto linesChecked = std::async(std::launch::async, [&] { CheckTableFiles(val, files, key, &lines); });
    // Should one of these throw, the future's destructor waits for the second thread before the sets go.
    for (const RecordSet *set : {&fol, &tbl, &del})
        CheckTableFiles(*set, files, key);
    linesChecked.get();
}

// Before a restore replaces the table files of a store that could not be opened, the files that cannot be read are
// kept in the damaged folder: they may still be rescued.
void keepUnreadableTableFiles(const QString &folder)
{
    RecordSet sets[4];
    DeclareFolders(sets[0], UidIndex::Without);
    DeclareTables(sets[1], UidIndex::Without);
    DeclareLines(sets[2]);
    DeclareDeletions(sets[3]);
    for (const RecordSet &set : sets) {
        const QString path = joinPath(folder, EncipheredTablePath(set.name()));
        if (!QFile::exists(path))
            continue;
        try {
            CheckTableFiles(set, {{EncipheredTablePath(set.name()), readFileBounded(path, kMaxTableFile)}}, Cfg.NK1);
        } catch (const KError &) {
            KeepDamagedFile(path, Cfg.DamagedDir, DamagedKeeping::Copy);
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

QStringList TDM::TableFileNames()
{
    QStringList names;
    for (const char16_t *set : {u"Folders", u"Tables", u"Values", u"Deleted"})
        names << EncipheredTablePath(QString::fromUtf16(set));
    return names;
}

QString TDM::KeepAsBackup(const QString &archive, const QString &note)
{
    if (!QDir().mkpath(Cfg.BKDir))
        throw FolderCreationError(Cfg.BKDir);
    QString name;
    const QString path = stampedBackupPath(Cfg.BKDir, prepareNote(note), name);
    QFile file(archive);
    if (!file.rename(path))
        throw FileWriteError(path, QStringLiteral("cannot move \"%1\" there: %2").arg(archive, file.errorString()));
    return name;
}

QString TDM::CreateBackup(const QString &APath, QString &ABKName, bool AddTimePrefix)
{
    if (!QDir().mkpath(APath))
        throw FolderCreationError(APath);
    ABKName = prepareNote(ABKName);

    QString path;
    if (AddTimePrefix)
        path = stampedBackupPath(APath, ABKName, ABKName);
    else
        path = joinPath(APath, ABKName + QStringLiteral(".zip"));

    const bool wasOpen = isOpen();
    CloseDB();
    try {
        // An archive of the same path is replaced only once the new one is complete.
        QStringList names = TableFileNames();
        names.removeIf([](const QString &name) { return !QFile::exists(joinPath(Cfg.DBDir, name)); });
        if (!QFileInfo(Cfg.DBDir).isDir())
            throw KError(QStringLiteral("Cannot write the archive \"%1\": the folder \"%2\" does not exist")
                             .arg(path, Cfg.DBDir),
                         QStringLiteral("EWriteBK"));
        ZipFiles(Cfg.DBDir, names, path);
    } catch (const KError &) {
        if (wasOpen)
            OpenDB();
        throw;
    }
    if (wasOpen)
        OpenDB();
    return path;
}

QString TDM::BackupNote(const QString &typed)
{
    constexpr qsizetype kMaxNoteLength = 20;
    QString note = typed;
    note.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    return TrimControl(note).left(kMaxNoteLength);
}

bool TDM::RestoreBackup(const QString &ABKFile, const QString &ABKDestination)
{
    QString destination = TrimControl(ABKDestination);
    if (destination.size() > 1 && destination.endsWith(u'/'))
        destination.chop(1);
    const bool tableFolderPlace =
        folderPart(destination).compare(folderPart(Cfg.DBDir), Qt::CaseInsensitive) == 0;
    const bool reopen = tableFolderPlace && isOpen();
    if (reopen)
        CloseDB();

    try {
        RecordSet val;
        DeclareLines(val);
        // The lines' file is deciphered piece by piece while it is still being unpacked.
        const QString linesFile = EncipheredTablePath(val.name());
        PiecewiseDecipher lines(Cfg.NK1);
        // Each file is refused as soon as its first block shows that it is no table file under this key: a small
        // archive that unpacks into a large nothing costs no more than its first piece.
        QSet<QString> started;
        const ArchiveFiles archive =
            ReadArchiveFiles(ABKFile, TableFileNames(), kMaxRestoredTableFile,
                             [&](const QString &name, const char *bytes, qsizetype ready, qsizetype total) {
                                 constexpr qsizetype kFirstBlock = 8;
                                 if (!started.contains(name) && (ready >= kFirstBlock || ready == total)) {
                                     if (!EncipheredTableStartsWell(QByteArrayView(bytes, ready), Cfg.NK1))
                                         throw backupError(ABKFile, Translate(QStringLiteral("EInvalidDB"))
                                                                        + QStringLiteral(" : ") + name);
                                     started.insert(name);
                                 }
                                 if (name != linesFile)
                                     return;
                                 try {
                                     lines.arrived(bytes, ready, total);
                                 } catch (const KError &e) {
                                     throw backupError(ABKFile, e.message());
                                 }
                             });
        for (const QString &skipped : archive.skipped)
            Cfg.AddToLog(QStringLiteral("Restore of \"%1\": the member \"%2\" is no table file and was left out")
                             .arg(ABKFile, skipped));
        // The check that the files open as a store runs while they are written beside the old ones; nothing
        // replaces the old files before it has passed.
        auto check = std::async(std::launch::async, [&] { checkTableFiles(archive.files, val, lines); });
        const auto confirm = [&] {
            try {
                check.get();
            } catch (const KError &e) {
                throw backupError(ABKFile, e.message());
            }
        };
        const bool destinationExisted = QFileInfo(destination).isDir();
        if (!QDir().mkpath(destination)) {
            confirm();
            throw FolderCreationError(destination);
        }
        try {
            if (tableFolderPlace && !reopen)
                keepUnreadableTableFiles(destination);
            QList<GroupCommit::File> files;
            for (auto it = archive.files.cbegin(); it != archive.files.cend(); ++it)
                files.append({it.key(), it.value()});
            GroupCommit commit(destination);
            if (m_deviceOpener)
                commit.setDeviceOpener(m_deviceOpener);
            commit.commit(files, confirm);
        } catch (const KError &) {
            // A refused restore leaves no trace, not even a folder it made for the files.
            if (!destinationExisted)
                QDir().rmdir(destination);
            throw;
        }

        // The destination now holds the archive's table files and, directly inside it, nothing else.
        for (const QString &name : QDir(destination).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (!archive.files.contains(name) && !QFile::remove(joinPath(destination, name)))
                throw FileDeletionError(joinPath(destination, name), QStringLiteral("the system refused"));
        }
    } catch (...) {
        if (reopen)
            OpenDB();
        throw;
    }
    if (reopen)
        OpenDB();
    return true;
}
