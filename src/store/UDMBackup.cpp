// Backup archives of the table folder: making them, and restoring one without ever losing the store.
#include "store/UDM.h"

#include "cipher/KvCipher.h"
#include "env/Clock.h"
#include "env/KError.h"
#include "env/UConfig.h"
#include "env/UkvUtils.h"
#include "store/StoreSchema.h"
#include "store/TableFile.h"
#include "store/ZipArchive.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <future>

namespace {

constexpr int kClockPollMs = 20;

QString tr(const char *text)
{
    return QCoreApplication::translate("TDM", text);
}

KError backupError(const QString &archive, const QString &reason)
{
    return KError(tr("The backup \"%1\" cannot be restored: %2").arg(archive, reason));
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

// Moves the staged files of sub-folders into place (the top-level files are committed together).
void moveSubfolderFiles(const QString &staging, const QString &destination)
{
    const QDir from(staging);
    QDirIterator it(staging, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = from.relativeFilePath(path);
        if (!relative.contains(u'/'))
            continue;
        const QString target = joinPath(destination, relative);
        if (!QDir().mkpath(QFileInfo(target).path()))
            throw KError(tr("Cannot create the folder \"%1\".").arg(QFileInfo(target).path()));
        if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0)
            throw KError(tr("Cannot write the file \"%1\".").arg(target));
    }
}

} // namespace

QString TDM::CreateBackup(const QString &APath, QString &ABKName, bool AddTimePrefix)
{
    if (!QDir().mkpath(APath))
        throw KError(tr("Cannot create the folder \"%1\".").arg(APath));
    ABKName = prepareNote(ABKName);

    QString path;
    if (AddTimePrefix) {
        QString stamp;
        for (;;) {
            stamp = Clock::now().toString(QStringLiteral("yyyy-MM-dd hh.mm.ss"));
            path = joinPath(APath, stamp + ABKName + QStringLiteral(".zip"));
            if (!QFile::exists(path))
                break;
            QThread::msleep(kClockPollMs); // the name is taken: wait for the clock's next second
        }
        ABKName = stamp + ABKName;
    } else {
        path = joinPath(APath, ABKName + QStringLiteral(".zip"));
    }

    const bool wasOpen = isOpen();
    CloseDB();
    try {
        // An archive of the same path is replaced only once the new one is complete.
        ZipDirectory(Cfg.DBDir, path);
    } catch (const KError &) {
        if (wasOpen)
            OpenDB();
        throw;
    }
    if (wasOpen)
        OpenDB();
    return path;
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
        // Beside the destination, so that the final moves stay on one file system.
        const QString parent = QFileInfo(destination).absolutePath();
        if (!QDir().mkpath(parent))
            throw KError(tr("Cannot create the folder \"%1\".").arg(parent));
        QTemporaryDir staging(joinPath(parent, QStringLiteral(".kestrin-restore-XXXXXX")));
        if (!staging.isValid())
            throw backupError(ABKFile, staging.errorString());
        // The table files, at the archive's top level, are checked and written from memory; anything in
        // sub-folders goes through the staging folder.
        QHash<QString, QByteArray> topLevel;
        RecordSet val;
        DeclareLines(val);
        // The lines' file is deciphered piece by piece while it is still being unpacked.
        const QString linesFile = EncipheredTablePath(val.name());
        PiecewiseDecipher lines(Cfg.NK1);
        ExtractArchive(ABKFile, staging.path(), {}, &topLevel,
                       [&](const QString &name, const char *bytes, qsizetype ready, qsizetype total) {
                           if (name != linesFile)
                               return;
                           try {
                               lines.arrived(bytes, ready, total);
                           } catch (const KError &e) {
                               throw backupError(ABKFile, e.message());
                           }
                       });
        // The check that the files open as a store runs while they are written beside the old ones; nothing
        // replaces the old files before it has passed.
        auto check = std::async(std::launch::async, [&] { checkTableFiles(topLevel, val, lines); });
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
            throw KError(tr("Cannot create the folder \"%1\".").arg(destination));
        }
        try {
            QList<GroupCommit::File> files;
            for (auto it = topLevel.cbegin(); it != topLevel.cend(); ++it)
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

        // The destination now holds the archive's files and, directly inside it, nothing else.
        for (const QString &name : QDir(destination).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (!topLevel.contains(name) && !QFile::remove(joinPath(destination, name)))
                throw KError(tr("Cannot delete the file \"%1\".").arg(joinPath(destination, name)));
        }
        moveSubfolderFiles(staging.path(), destination);
    } catch (const KError &) {
        if (reopen)
            OpenDB();
        throw;
    }
    if (reopen)
        OpenDB();
    return true;
}
