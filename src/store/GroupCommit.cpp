#include "store/GroupCommit.h"

#include "env/FileAccess.h"
#include "env/KError.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr qint64 kMaxMarkerSize = 64 * 1024;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

std::unique_ptr<QIODevice> openFile(const QString &path)
{
    return std::make_unique<QFile>(path);
}

} // namespace

GroupCommit::GroupCommit(QString folder)
    : m_folder(std::move(folder))
    , m_opener(openFile)
{
}

void GroupCommit::setDeviceOpener(DeviceOpener opener)
{
    m_opener = std::move(opener);
}

QString GroupCommit::markerName()
{
    return QStringLiteral(".commit");
}

QString GroupCommit::pendingSuffix()
{
    return QStringLiteral(".new");
}

void GroupCommit::commit(const QList<File> &files) const
{
    QStringList names;
    try {
        for (const File &file : files) {
            writeDurably(joinPath(m_folder, file.name + pendingSuffix()), file);
            names << file.name;
        }
        // The marker itself appears by a rename, so a marker that exists is always complete; until then it is a
        // pending file like the others.
        const QString marker = joinPath(m_folder, markerName());
        writeDurably(marker + pendingSuffix(), {markerName(), names.join(u'\n').toUtf8(), {}});
        if (std::rename(QFile::encodeName(marker + pendingSuffix()).constData(), QFile::encodeName(marker).constData())
            != 0)
            throw fileWriteError(marker, systemError());
    } catch (...) {
        discardPending();
        throw;
    }
    finish(names);
}

void GroupCommit::recover() const
{
    const QString marker = joinPath(m_folder, markerName());
    if (!QFile::exists(marker)) {
        discardPending();
        return;
    }
    const QString list = QString::fromUtf8(readFileBounded(marker, kMaxMarkerSize));
    finish(list.split(u'\n', Qt::SkipEmptyParts));
}

void GroupCommit::writeDurably(const QString &path, const File &file) const
{
    std::unique_ptr<QIODevice> device = m_opener(path);
    // Unbuffered, so that a failed write comes back with the system's reason (see writeAll).
    if (!device->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw fileWriteError(path, device->errorString());
    // The owner's alone, like every file Kestrin writes, also where an older leftover allowed more.
    if (auto *onDisk = qobject_cast<QFileDevice *>(device.get()))
        onDisk->setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (file.make)
        file.make([&](QByteArrayView part) { writeAll(*device, path, part); });
    else
        writeAll(*device, path, file.bytes);
    if (auto *onDisk = qobject_cast<QFileDevice *>(device.get()))
        syncFile(*onDisk, path);
    device->close();
}

void GroupCommit::syncFolder() const
{
    ::syncFolder(m_folder);
}

void GroupCommit::finish(const QStringList &names) const
{
    syncFolder(); // the marker is on disk before any old file is replaced
    for (const QString &name : names) {
        // A name from the marker must stay inside the folder.
        if (name.contains(u'/') || name == QStringLiteral("..") || name == QStringLiteral("."))
            throw KError(QStringLiteral("The commit marker in \"%1\" is damaged.").arg(m_folder),
                         QStringLiteral("EDamagedSave"));
        const QString pending = joinPath(m_folder, name + pendingSuffix());
        if (!QFile::exists(pending))
            continue; // renamed before an interruption
        const QString target = joinPath(m_folder, name);
        if (std::rename(QFile::encodeName(pending).constData(), QFile::encodeName(target).constData()) != 0)
            throw fileWriteError(target, systemError());
    }
    syncFolder();
    QFile::remove(joinPath(m_folder, markerName()));
    syncFolder();
}

void GroupCommit::discardPending() const
{
    const QDir dir(m_folder);
    const QStringList pending = dir.entryList({QStringLiteral("*") + pendingSuffix()},
                                              QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : pending)
        QFile::remove(dir.filePath(name));
}
