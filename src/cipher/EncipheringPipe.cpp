/*
 * Splits the plain stream into parts of whole 8-byte blocks, hands them through m_todo to one
 * worker thread that enciphers them in place, and takes them back from m_done to the sink on the
 * caller's thread, in order. The worker starts only with the first full part; a shorter stream is
 * enciphered inline in finish(). The worker and encipherEnd share m_cipher's chaining state, so
 * finish() drains every part before padding.
 */
#include "cipher/EncipheringPipe.h"

#include <QString>

#include <utility>

namespace {

constexpr qsizetype BlockSize = 8;
// Parts left with the thread at most: past them the caller waits, which bounds the memory a fast caller takes.
constexpr size_t MaxPending = 4;

} // namespace

EncipheringPipe::EncipheringPipe(const QByteArray &key, Sink sink)
    : m_sink(std::move(sink))
{
    m_cipher.init(key, int(key.size()));
}

EncipheringPipe::~EncipheringPipe()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void EncipheringPipe::put(QByteArrayView plain)
{
    m_total += plain.size();
    // The check takes the running total, not this call's size.
    checkCipherSize(m_total, QStringLiteral("the data"));
    m_open.append(plain);
    if (m_open.size() >= PartBytes)
        sendOpen();
}

void EncipheringPipe::finish()
{
    // Only this thread starts the other, so it can tell without the lock whether there is one.
    if (m_thread.joinable()) {
        // Fewer than 8 bytes would make an empty part, so they stay open; encipherEnd thus always
        // gets under 8 bytes, as sendOpen keeps at most 7.
        if (m_open.size() >= BlockSize)
            sendOpen();
        std::unique_lock lock(m_mutex);
        passOn(lock, 0);
    } else {
        // A stream that never filled a part is enciphered here.
        const qsizetype whole = m_open.size() / BlockSize * BlockSize;
        if (whole > 0) {
            m_cipher.encipherChained(reinterpret_cast<uchar *>(m_open.data()), whole / BlockSize);
            m_sink(QByteArrayView(m_open).first(whole));
            m_open.remove(0, whole);
        }
    }
    const QByteArray last = m_cipher.encipherEnd(m_open, m_total);
    m_open.clear();
    if (!last.isEmpty())
        m_sink(last);
}

void EncipheringPipe::sendOpen()
{
    std::unique_lock lock(m_mutex);
    QByteArray next;
    if (!m_spare.empty()) {
        next = std::move(m_spare.back());
        m_spare.pop_back();
    }
    // For example, with 262147 open bytes, 262144 are sent and 3 start the next open part.
    const qsizetype whole = m_open.size() / BlockSize * BlockSize;
    next.append(QByteArrayView(m_open).sliced(whole));
    m_open.truncate(whole);
    m_todo.push_back(std::exchange(m_open, std::move(next)));
    if (!m_thread.joinable())
        m_thread = std::thread(&EncipheringPipe::run, this);
    m_changed.notify_all();
    passOn(lock, MaxPending);
}

void EncipheringPipe::passOn(std::unique_lock<std::mutex> &lock, size_t pending)
{
    for (;;) {
        while (!m_done.empty()) {
            QByteArray part = std::move(m_done.front());
            m_done.pop_front();
            lock.unlock();
            m_sink(part);
            part.truncate(0); // keeps its memory for a later part
            lock.lock();
            m_spare.push_back(std::move(part));
        }
        // A part the thread has taken counts through m_busy, so with pending 0 this returns only
        // after every part has reached the sink.
        if (m_todo.size() + m_busy <= pending)
            return;
        m_changed.wait(lock);
    }
}

void EncipheringPipe::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || !m_todo.empty(); });
        // Stop is tested before work, so parts still queued when the destructor runs are dropped.
        if (m_stop)
            return;
        QByteArray part = std::move(m_todo.front());
        m_todo.pop_front();
        ++m_busy;
        lock.unlock();
        m_cipher.encipherChained(reinterpret_cast<uchar *>(part.data()), part.size() / BlockSize);
        lock.lock();
        --m_busy;
        m_done.push_back(std::move(part));
        m_changed.notify_all();
    }
}
