#pragma once

#include "sync/tethering/IncomingResource.h"

#include <QObject>
#include <QTimer>

#include <memory>

// A resource this side accepted and is receiving: its identifier, description, storage and the idle deadline that
// ends it when the sender goes silent.
class IncomingTransfer : public QObject
{
    Q_OBJECT

public:
    IncomingTransfer(quint32 id, const QString &description, std::unique_ptr<IncomingResource> resource,
                     int idleTimeoutMs, QObject *parent);

    quint32 id() const { return m_id; }
    const QString &description() const { return m_description; }
    IncomingResource &resource() { return *m_resource; }
    // Progress: the idle deadline starts again.
    void touch();
    // Releases the storage (a temporary file goes at once) and schedules this object's deletion.
    void discard();

Q_SIGNALS:
    void idle();

private:
    quint32 m_id;
    QString m_description;
    std::unique_ptr<IncomingResource> m_resource;
    QTimer m_idle;
    int m_idleTimeoutMs;
};
