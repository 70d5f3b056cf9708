#pragma once

#include "cipher/TableFileCipher.h"

#include <QByteArray>
#include <QByteArrayView>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Enciphers a stream given in parts into its stored form, what encipherStored gives for the parts joined. Once the
// stream passes a part's size, the enciphering runs on a thread of its own: the caller makes the next part, and
// writes the enciphered ones, meanwhile. Parts are copied, so the caller may reuse its buffer at once.
class EncipheringPipe
{
public:
    using Sink = std::function<void(QByteArrayView enciphered)>;

    // sink receives the enciphered stream in order, on the caller's thread, from put() and finish(); what it
    // throws comes out of them.
    EncipheringPipe(const QByteArray &key, Sink sink);
    // Stops the thread; a stream not finished is dropped.
    ~EncipheringPipe();
    EncipheringPipe(const EncipheringPipe &) = delete;
    EncipheringPipe &operator=(const EncipheringPipe &) = delete;

    void put(QByteArrayView plain);
    // Pads the stream and passes on the rest of it.
    void finish();

    // The part handed to the thread at a time: small enough to stay in the caches between the two threads.
    static constexpr qsizetype PartBytes = qsizetype(256) << 10;

private:
    // Hands the whole blocks of the open part to the thread, keeping the bytes after them open.
    void sendOpen();
    // Passes enciphered parts to the sink, waiting for the thread until at most `pending` parts are left with it.
    void passOn(std::unique_lock<std::mutex> &lock, size_t pending);
    void run();

    TableFileCipher m_cipher;
    Sink m_sink;
    QByteArray m_open; // bytes not handed over yet
    qint64 m_total = 0;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_todo; // for the thread
    std::deque<QByteArray> m_done; // enciphered, for the sink
    std::vector<QByteArray> m_spare;
    size_t m_busy = 0; // parts the thread has taken and not yet put in m_done
    bool m_stop = false;
    std::thread m_thread;
};
