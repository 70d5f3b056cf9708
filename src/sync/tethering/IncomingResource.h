#pragma once

#include "sync/tethering/TetheringTypes.h"

#include <QBuffer>
#include <QByteArray>
#include <QTemporaryFile>

#include <memory>

// Where the bytes of a resource being received go: memory up to the limit, a temporary file beyond it (removed with
// this object). Never holds more than the size the sender announced.
class IncomingResource
{
public:
    // Null, with the reason in error, when the resource cannot be stored (no temporary file, not enough free space).
    static std::unique_ptr<IncomingResource> create(qint64 size, const TetheringLimits &limits, QString &error);
    ~IncomingResource();

    // False for bytes beyond the announced size or a failed write; the resource is then unusable.
    bool append(QByteArrayView bytes);
    bool isComplete() const { return m_received == m_size; }
    qint64 size() const { return m_size; }
    // The whole content, open for reading at its start; valid while this object lives.
    QIODevice *content();

private:
    explicit IncomingResource(qint64 size);

    qint64 m_size;
    qint64 m_received = 0;
    QByteArray m_memory;
    QBuffer m_buffer;
    std::unique_ptr<QTemporaryFile> m_file;
};
