#pragma once

#include "cipher/StoreKey.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <sodium.h>

#include <functional>

// The protected file format: what Kestrin writes for the table files, the settings file and the members of archives.
//
//   header (38 bytes): magic "KESTRPF1" (8), version (1 byte, 1), kind (1), key id (16), generation (8, little-end),
//                      reserved (4, zero)
//   the secretstream header (crypto_secretstream_xchacha20poly1305_HEADERBYTES)
//   parts: each the next PartBytes of plaintext (the last one the rest, 0 to PartBytes, empty only for empty
//          plaintext) with its 17-byte tag; the header is the associated data of every part; the last part carries
//          TAG_FINAL, every other TAG_MESSAGE.
//
// Nothing is handed over before the last part verifies. Layout: docs/file-format.md.
namespace ProtectedFile {

enum class Kind : quint8 { Folders = 1, Tables = 2, Lines = 3, DeletionLog = 4, Settings = 5 };

inline constexpr qsizetype PartBytes = qsizetype(256) << 10;
inline constexpr qsizetype HeaderBytes = 38;

struct Header
{
    Kind kind{};
    QByteArray keyId;
    quint64 generation = 0;
};

// Whether bytes begin with the protected format's magic (a file of the design's format practically never does).
bool isProtected(QByteArrayView head);
// The header of a protected file; throws KError naming fileName when it is too short or not a header Kestrin knows.
Header readHeader(QByteArrayView head, const QString &fileName);

using Sink = std::function<void(QByteArrayView stored)>;

// Writes one protected file as its plaintext comes, in whole parts: the sink receives the stored bytes in order,
// on the caller's thread; what it throws comes out of put() and finish().
class Writer
{
public:
    Writer(const StoreKey &key, const Header &header, Sink sink);
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void put(QByteArrayView plain);
    // The last part, tagged final.
    void finish();

private:
    void seal(QByteArrayView part, bool last);

    QByteArray m_header;
    Sink m_sink;
    // Plaintext not yet sealed: at most one part.
    QByteArray m_open;
    // The stored bytes of the part being handed over; before the first part, the two headers lead it.
    QByteArray m_out;
    // How many bytes the headers take at the start of m_out: none after the first part.
    qsizetype m_headBytes = 0;
    crypto_secretstream_xchacha20poly1305_state m_state{}; // wiped on destruction
    bool m_finished = false;
};

// Reads one protected file as its stored bytes come (feed in pieces of any size) and keeps the plaintext until the
// last part verifies. Stops at the first part that fails: a changed byte, another kind, another store's key id,
// bytes after the final part; finish() refuses a stream without its final part. Every refusal is a KError naming
// fileName ("EDamagedFile").
class Reader
{
public:
    // expectedKind: the file must be of this kind.
    Reader(const StoreKey &key, Kind expectedKind, QString fileName);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    void feed(QByteArrayView stored);
    // The whole plaintext; throws when the final part was not seen.
    QByteArray finish();
    // Valid once the header has been fed.
    const Header &header() const { return m_header; }

private:
    enum class Stage { Header, StreamHeader, Parts, Done, Refused };

    // Takes bytes from the front of stored into buffer until it holds size bytes; whether it does.
    static bool gather(QByteArray &buffer, qsizetype size, QByteArrayView &stored);
    // The plaintext of the blocks, whole.
    QByteArray joinedPlain();
    void startStream();
    void openPart(QByteArrayView part, bool last);
    // Drops what was read and throws.
    [[noreturn]] void refuse(const QString &why);

    const StoreKey &m_key;
    Kind m_expected;
    QString m_fileName;
    Header m_header;
    QByteArray m_headerBytes;
    // Stored bytes not yet opened: the stream header, then at most one part, held back until it is known whether
    // more bytes follow it.
    QByteArray m_pending;
    // The plaintext read so far, in blocks filled in turn.
    QList<QByteArray> m_plain;
    // The stored bytes fed and not yet opened.
    qsizetype m_storedAhead = 0;
    qint64 m_parts = 0;
    crypto_secretstream_xchacha20poly1305_state m_state{}; // wiped on destruction
    Stage m_stage = Stage::Header;
};

// The stored bytes of plaintext, whole.
QByteArray protect(QByteArrayView plain, const StoreKey &key, const Header &header);
// The plaintext of a whole stored file (see Reader); the header read is stored in *header when given.
QByteArray open(QByteArrayView stored, const StoreKey &key, Kind expectedKind, const QString &fileName,
                Header *header = nullptr);

// The same where the stored bytes lie, when nobody else holds them: the plaintext takes their place, so that a large
// file is not held twice. On a refusal the bytes are lost (wiped as far as they were opened).
QByteArray openInPlace(QByteArray stored, const StoreKey &key, Kind expectedKind, const QString &fileName,
                       Header *header = nullptr);

} // namespace ProtectedFile
