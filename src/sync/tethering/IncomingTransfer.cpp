/*
 * Holds one accepted incoming resource together with a single-shot timer that emits idle unless
 * touch restarts it within idleTimeoutMs.
 */
#include "sync/tethering/IncomingTransfer.h"

IncomingTransfer::IncomingTransfer(quint32 id, const QString &description, std::unique_ptr<IncomingResource> resource,
                                   int idleTimeoutMs, QObject *parent)
    : QObject(parent)
    , m_id(id)
    , m_description(description)
    , m_resource(std::move(resource))
    , m_idleTimeoutMs(idleTimeoutMs)
{
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, &IncomingTransfer::idle);
    m_idle.start(m_idleTimeoutMs);
}

void IncomingTransfer::touch()
{
    m_idle.start(m_idleTimeoutMs);
}

void IncomingTransfer::discard()
{
    m_idle.stop();
    // Cuts every connection from this object first, so idle can no longer reach a receiver once
    // discard has run.
    disconnect(this, nullptr, nullptr, nullptr);
    m_resource.reset();
    deleteLater();
}
