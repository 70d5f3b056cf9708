#include "env/FileAccess.h"

#include "env/HugePages.h"
#include "env/KError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

bool deleteFilesIn(const QString &folder, const QString &mask)
{
    // QDir("") would be the current folder: an empty path names no folder here.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    const QDir dir(folder);
    const QStringList filters{mask.isEmpty() ? QStringLiteral("*") : mask};
    // Hidden and System too: dot files and dangling links are files of the folder like any other.
    const QStringList names = dir.entryList(filters, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names) {
        QFile file(dir.filePath(name));
        if (!file.remove())
            throw fileDeletionError(file.fileName(), file.errorString());
    }
    return true;
}

bool emptyFolder(const QString &folder, const QStringList &keep)
{
    if (!deleteFilesIn(folder, QString()))
        return false;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink() && keep.contains(entry.filePath()))
            continue;
        const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                                 : QFile::remove(entry.filePath());
        if (!removed)
            throw fileDeletionError(entry.filePath(), QStringLiteral("the system refused"));
    }
    return true;
}

QString joinPath(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return name;
    // Only the root folder "/" ends with a separator.
    if (folder.endsWith(u'/'))
        return folder + name;
    return folder + u'/' + name;
}

QByteArray readFileBounded(const QString &fileName, qint64 maxBytes)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw fileReadError(fileName, file.errorString());
    const auto tooLarge = [&] {
        return KError(QStringLiteral("The file \"%1\" is larger than %2 bytes.").arg(fileName).arg(maxBytes),
                      QStringLiteral("EFileTooLarge"), {QFileInfo(fileName).fileName()});
    };
    if (!file.isSequential() && file.size() > maxBytes)
        throw tooLarge();
    // Read in chunks up to one byte beyond the limit, so that files whose size the system does not report are
    // bounded too, without reserving the whole limit up front.
    constexpr qint64 kChunk = 1 << 20;
    QByteArray bytes;
    if (!file.isSequential()) {
        // One byte more, where the read that finds the end goes.
        bytes.reserve(file.size() + 1);
        HugePages::advise(bytes.data(), size_t(file.size()));
    }
    // Each chunk is read straight into place, within the room reserved while there is some.
    while (bytes.size() <= maxBytes) {
        const qsizetype at = bytes.size();
        qint64 want = qMin(kChunk, maxBytes + 1 - at);
        if (bytes.capacity() > at)
            want = qMin<qint64>(want, bytes.capacity() - at);
        bytes.resize(at + want);
        const qint64 got = file.read(bytes.data() + at, want);
        bytes.resize(at + qMax<qint64>(got, 0));
        if (got <= 0)
            break;
    }
    if (bytes.size() > maxBytes)
        throw tooLarge();
    if (file.error() != QFileDevice::NoError)
        throw fileReadError(fileName, file.errorString());
    return bytes;
}

namespace {

QString systemReason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

KError fileReadError(const QString &path, const QString &reason)
{
    return KError(QStringLiteral("Cannot read the file \"%1\": %2").arg(path, reason), QStringLiteral("EReadFile"),
                  {QFileInfo(path).fileName()});
}

KError fileWriteError(const QString &path, const QString &reason)
{
    return KError(QStringLiteral("Cannot write the file \"%1\": %2").arg(path, reason), QStringLiteral("EWriteFile"),
                  {QFileInfo(path).fileName()});
}

KError fileDeletionError(const QString &path, const QString &reason)
{
    return KError(QStringLiteral("Cannot delete the file \"%1\": %2").arg(path, reason), QStringLiteral("EDeleteFile"),
                  {QFileInfo(path).fileName()});
}

KError folderCreationError(const QString &path)
{
    return KError(QStringLiteral("Cannot create the folder \"%1\".").arg(path), QStringLiteral("ECreateFolder"),
                  {QFileInfo(path).fileName()});
}

void writeAll(QIODevice &device, const QString &path, QByteArrayView bytes)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        // A short write says nothing of its cause; the next attempt fails with the system's reason.
        const qint64 n = device.write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0)
            throw fileWriteError(path, device.errorString());
        written += n;
    }
}

void syncFile(QFileDevice &file, const QString &path)
{
    if (!file.flush())
        throw fileWriteError(path, file.errorString());
    if (::fsync(file.handle()) != 0)
        throw fileWriteError(path, systemReason());
}

void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder).constData(),
                          O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

AtomicFile::AtomicFile(const QString &fileName)
    : m_fileName(fileName)
{
    // NewOnly never opens a file that exists, so a leftover of an earlier run is never written through. Unbuffered:
    // every write goes to the system at once, so that a failure comes back with the system's reason.
    for (int attempt = 0;; ++attempt) {
        m_file.setFileName(fileName + QStringLiteral(".tmp-")
                           + QString::number(QRandomGenerator::global()->generate(), 36));
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            break;
        // Only a name already taken is worth another try.
        if (attempt == 8 || !QFileInfo::exists(m_file.fileName()))
            throw fileWriteError(fileName, m_file.errorString());
    }
    // What Kestrin writes is the owner's alone, whatever the umask and whatever an older file allowed.
    m_file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

AtomicFile::~AtomicFile()
{
    if (!m_committed) {
        m_file.close();
        m_file.remove();
    }
}

void AtomicFile::write(const QByteArray &bytes)
{
    writeAll(m_file, m_fileName, bytes);
}

void AtomicFile::commit()
{
    syncFile(m_file, m_fileName);
    m_file.close();
    if (m_file.error() != QFileDevice::NoError)
        throw fileWriteError(m_fileName, m_file.errorString());
    if (std::rename(QFile::encodeName(m_file.fileName()).constData(), QFile::encodeName(m_fileName).constData()) != 0)
        throw fileWriteError(m_fileName, systemReason());
    m_committed = true;
    syncFolder(QFileInfo(m_fileName).path());
}

void writeFileAtomic(const QString &fileName, const QByteArray &bytes)
{
    AtomicFile file(fileName);
    file.write(bytes);
    file.commit();
}
