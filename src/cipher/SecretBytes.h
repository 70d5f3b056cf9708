#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstddef>

// Bytes of a key or a password in memory that libsodium guards (sodium_malloc: locked, fenced) and wipes when they
// are freed. Move-only, so that no copy is left behind.
class SecretBytes
{
public:
    SecretBytes() = default;
    // size bytes, zero-filled. Throws KError when the memory cannot be had.
    explicit SecretBytes(std::size_t size);
    ~SecretBytes();
    SecretBytes(SecretBytes &&other) noexcept;
    SecretBytes &operator=(SecretBytes &&other) noexcept;
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;

    // size random bytes.
    static SecretBytes random(std::size_t size);
    static SecretBytes copyOf(QByteArrayView bytes);
    // The UTF-8 bytes of text; the temporary UTF-8 copy is wiped.
    static SecretBytes utf8Of(const QString &text);

    unsigned char *data() { return m_data; }
    const unsigned char *data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    QByteArrayView view() const { return {reinterpret_cast<const char *>(m_data), qsizetype(m_size)}; }

private:
    unsigned char *m_data = nullptr;
    std::size_t m_size = 0;
};

// Initialises libsodium once; throws KError when it cannot start. Every function here calls it.
void startSodium();

// Overwrites a text's characters with zeros where they lie and empties it (a password typed or read).
void wipeText(QString &text);
void wipeBytes(QByteArray &bytes);
