/*
 * Stores a resource of announced size in memory when it fits memoryResourceLimit, otherwise in a
 * temporary file, after checking the free space. append adds bytes until isComplete, then content
 * hands out a readable device over them.
 */
#include "sync/tethering/IncomingResource.h"

#include <QDir>
#include <QStorageInfo>

using namespace Qt::StringLiterals;

namespace {

// Room left on the disk after the resource, so that receiving one never fills it.
constexpr qint64 FreeSpaceMargin = qint64(64) << 20;

} // namespace

IncomingResource::IncomingResource(qint64 size)
    : m_size(size)
{
}

IncomingResource::~IncomingResource()
{
    m_buffer.close();
    // The buffer reads from m_memory, so it is closed first; the bytes are then overwritten with
    // zeros before the array is freed.
    m_memory.fill('\0');
}

std::unique_ptr<IncomingResource> IncomingResource::create(qint64 size, const TetheringLimits &limits, QString &error)
{
    std::unique_ptr<IncomingResource> resource(new IncomingResource(size));
    if (size <= limits.memoryResourceLimit)
        return resource;
    const QString folder = limits.temporaryFolder.isEmpty() ? QDir::tempPath() : limits.temporaryFolder;
    const QStorageInfo storage(folder);
    // An invalid storage, such as a folder that does not exist, counts as no free space.
    if (!storage.isValid() || storage.bytesAvailable() < size + FreeSpaceMargin) {
        error = u"not enough free space in "_s + folder;
        return nullptr;
    }
    resource->m_file = std::make_unique<QTemporaryFile>(QDir(folder).filePath(u"kestrin-rx-XXXXXX"_s));
    if (!resource->m_file->open()) {
        error = resource->m_file->errorString();
        return nullptr;
    }
    return resource;
}

bool IncomingResource::append(QByteArrayView bytes)
{
    // Compares with the room left rather than adding to m_received, so a chunk one byte past the
    // announced size is refused and nothing of it is stored.
    if (bytes.size() > m_size - m_received)
        return false;
    if (m_file) {
        if (m_file->write(bytes.data(), bytes.size()) != bytes.size())
            return false;
    } else {
        m_memory.append(bytes.data(), bytes.size());
    }
    m_received += bytes.size();
    return true;
}

QIODevice *IncomingResource::content()
{
    if (m_file) {
        m_file->flush();
        m_file->seek(0);
        return m_file.get();
    }
    m_buffer.close();
    m_buffer.setBuffer(&m_memory);
    m_buffer.open(QIODevice::ReadOnly);
    return &m_buffer;
}
