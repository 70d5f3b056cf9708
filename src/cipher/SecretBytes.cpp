/*
 * Allocates key and password bytes in libsodium's guarded memory, starting the library on first
 * use, and passes ownership by move only, so each buffer has one owner that frees it. The
 * factories all build on the sized constructor: random fills it, copyOf copies into it, and utf8Of
 * encodes text straight into a guarded buffer before copying it to its exact length. Two free
 * helpers zero the storage of a QString or a QByteArray and then empty it.
 */
#include "cipher/SecretBytes.h"

#include "env/KError.h"

#include <QStringEncoder>

#include <sodium.h>

#include <cstring>
#include <utility>

using namespace Qt::StringLiterals;

void startSodium()
{
    // A function-local static is initialised once, even when several threads arrive together.
    static const int started = sodium_init();
    // Only a negative result is a failure; because the result is kept, a failed start throws again
    // on every later call.
    if (started < 0)
        throw KError(u"The cryptographic library could not be initialised."_s);
}

SecretBytes::SecretBytes(std::size_t size)
{
    startSodium();
    m_data = static_cast<unsigned char *>(sodium_malloc(size));
    if (!m_data)
        throw KError(u"Could not get %1 bytes of guarded memory for a key."_s.arg(size));
    // The size is recorded only once the memory exists, so size() never promises bytes that were
    // not allocated.
    m_size = size;
    sodium_memzero(m_data, m_size);
}

SecretBytes::~SecretBytes()
{
    sodium_free(m_data);
}

SecretBytes::SecretBytes(SecretBytes &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
{
}

SecretBytes &SecretBytes::operator=(SecretBytes &&other) noexcept
{
    // Without this check, a self-move would free the buffer and then take back the freed pointer.
    if (this != &other) {
        sodium_free(m_data);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

SecretBytes SecretBytes::random(std::size_t size)
{
    SecretBytes bytes(size);
    randombytes_buf(bytes.m_data, size);
    return bytes;
}

SecretBytes SecretBytes::copyOf(QByteArrayView bytes)
{
    SecretBytes copy(std::size_t(bytes.size()));
    // An empty view may carry a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (!bytes.isEmpty())
        std::memcpy(copy.m_data, bytes.data(), copy.m_size);
    return copy;
}

SecretBytes SecretBytes::utf8Of(const QString &text)
{
    // Encoded straight into guarded memory of the largest size UTF-8 can take, then copied to the exact size: no
    // unguarded copy of the text's bytes ever exists.
    QStringEncoder encoder(QStringConverter::Utf8);
    SecretBytes room(std::size_t(encoder.requiredSpace(text.size())));
    char *begin = reinterpret_cast<char *>(room.m_data);
    const char *end = encoder.appendToBuffer(begin, text);
    return copyOf(QByteArrayView(begin, end - begin));
}

void wipeText(QString &text)
{
    // size() counts UTF-16 units of sizeof(QChar) bytes each, so five characters wipe ten bytes.
    if (!text.isEmpty())
        sodium_memzero(text.data(), std::size_t(text.size()) * sizeof(QChar));
    text.clear();
}

void wipeBytes(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        sodium_memzero(bytes.data(), std::size_t(bytes.size()));
    bytes.clear();
}
