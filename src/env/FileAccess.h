#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

class QIODevice;

// Deletes the files lying directly in `folder` whose names match `mask` (empty: every file); sub-folders stay.
// Returns false when the folder does not exist. Throws KError with the system's message and the file's name when a
// deletion fails; files not yet reached stay.
bool deleteFilesIn(const QString &folder, const QString &mask);
// Deletes everything inside `folder`, sub-folders with all they hold, except the sub-folders whose paths are in
// `keep`; the folder stays. Links are deleted, never followed. Returns false when the folder does not exist; throws
// KError naming what could not be deleted.
bool emptyFolder(const QString &folder, const QStringList &keep = {});

// Joins a folder and a name with "/"; an empty folder gives the name alone.
QString joinPath(const QString &folder, const QString &name);

// The errors of file work: the message names the path and the reason, for the log and the command line; the text a
// window shows names the file alone.
class KError;
KError fileReadError(const QString &path, const QString &reason);
KError fileWriteError(const QString &path, const QString &reason);
KError fileDeletionError(const QString &path, const QString &reason);
KError folderCreationError(const QString &path);

// Reads a whole file of at most `maxBytes` bytes. Throws KError naming the file when it is missing, larger or
// unreadable.
QByteArray readFileBounded(const QString &fileName, qint64 maxBytes);

// Writes every byte of `bytes` to the open device, going on after a short write until the system gives its reason.
// Throws KError naming `path` with that reason.
void writeAll(QIODevice &device, const QString &path, QByteArrayView bytes);
// Flushes a file and has the system put its bytes on the disk. Throws KError naming `path` with the system's reason.
void syncFile(QFileDevice &file, const QString &path);
// Has the system put a folder's entries (renames, removals) on the disk. A folder that cannot be opened is skipped:
// the changes still happen, only their survival of a power loss is weaker.
void syncFolder(const QString &folder);

// A file replaced all at once: the bytes go to a new file beside it, and only commit() renames that over fileName,
// after every byte has been written, flushed and synced. Any failure throws KError naming fileName with the system's
// reason and leaves the old file as it was; the new file is removed unless it was committed. The file is readable
// and writable by its owner alone (0600).
class AtomicFile
{
public:
    explicit AtomicFile(const QString &fileName);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    void write(const QByteArray &bytes);
    void commit();

private:
    QString m_fileName;
    QFile m_file;
    bool m_committed = false;
};

// Writes a whole file as one AtomicFile.
void writeFileAtomic(const QString &fileName, const QByteArray &bytes);
