/*
 * Encrypts and decrypts the protected file format: a 38-byte header, a secretstream header, then
 * the plaintext in PartBytes parts, each sealed with the header as associated data and the last
 * one tagged TAG_FINAL. protect() and openInPlace() work on a whole file at once. Writer and
 * Reader do the same work as bytes arrive: Writer hands each sealed part to its sink, and Reader
 * keeps the opened blocks until finish() sees the final part. Both hold back the newest part,
 * because only a byte after it proves it is not the last. Refusals of bad input end in refuseFile,
 * after Reader or openInPlace has wiped whatever it had already opened.
 */
#include "cipher/ProtectedFile.h"

#include "env/HugePages.h"
#include "env/KError.h"

#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cstring>

using namespace Qt::StringLiterals;

namespace ProtectedFile {

namespace {

constexpr QByteArrayView kMagic("KESTRPF1", 8);
constexpr quint8 kVersion = 1;
// The secretstream header follows the file header, and each stored part is its plaintext plus
// kTagBytes.
constexpr qsizetype kStreamHeaderBytes = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr qsizetype kTagBytes = crypto_secretstream_xchacha20poly1305_ABYTES;
// A whole part as stored.
constexpr qsizetype kChunkBytes = PartBytes + kTagBytes;
// The plaintext is kept in blocks of at least this size, past the first: growing one buffer would copy it, and
// fresh small pages fault in slowly.
constexpr qsizetype kBlockBytes = qsizetype(8) << 20;
// Offsets in the header.
constexpr qsizetype kVersionAt = 8;
constexpr qsizetype kKindAt = 9;
constexpr qsizetype kKeyIdAt = 10;
// From the static_assert below, the key id takes 16 bytes, so the generation sits at 26 and the
// reserved word at 34, ending at 38.
constexpr qsizetype kGenerationAt = kKeyIdAt + StoreKey::IdBytes;
constexpr qsizetype kReservedAt = kGenerationAt + 8;
// Keeps the offsets and HeaderBytes in step: widening a field without moving the later ones fails
// to compile.
static_assert(kReservedAt + 4 == HeaderBytes);
// Lets key.key.data() go straight to init_push and init_pull, which read exactly this many key
// bytes.
static_assert(StoreKey::KeyBytes == crypto_secretstream_xchacha20poly1305_KEYBYTES);

// KError gets the full sentence, the code "EDamagedFile" and the file's name without its folders.
[[noreturn]] void refuseFile(const QString &fileName, const QString &why)
{
    throw KError(u"The file \"%1\" is damaged or not Kestrin's: %2."_s.arg(fileName, why), u"EDamagedFile"_s,
                 {QFileInfo(fileName).fileName()});
}

// Used only in refusal messages; a byte outside the enum falls through the switch and is shown as
// its number.
QString kindName(quint8 kind)
{
    switch (Kind(kind)) {
    case Kind::Folders:
        return u"the folders"_s;
    case Kind::Tables:
        return u"the tables"_s;
    case Kind::Lines:
        return u"the lines"_s;
    case Kind::DeletionLog:
        return u"the deletion log"_s;
    case Kind::Settings:
        return u"the settings"_s;
    }
    return u"kind %1"_s.arg(kind);
}

QByteArray headerBytes(const StoreKey &key, const Header &header)
{
    // Refuses a header whose key id is not this key's, or a key of the wrong length, before any
    // byte is produced.
    if (header.keyId != key.id || key.key.size() != std::size_t(StoreKey::KeyBytes))
        throw KError(u"A protected file is written with the key its header names."_s);
    // Zero-filled, so the four reserved bytes stay zero, as readHeader requires.
    QByteArray bytes(HeaderBytes, '\0');
    std::memcpy(bytes.data(), kMagic.data(), std::size_t(kMagic.size()));
    bytes[kVersionAt] = char(kVersion);
    bytes[kKindAt] = char(header.kind);
    std::memcpy(bytes.data() + kKeyIdAt, key.id.constData(), std::size_t(StoreKey::IdBytes));
    qToLittleEndian(header.generation, bytes.data() + kGenerationAt);
    return bytes;
}

// Every part but the last holds PartBytes; the last holds the rest, 0 to PartBytes bytes, so that empty plaintext
// is one empty final part.
qsizetype partCount(qsizetype plainBytes)
{
    // Rounds up: 262144 bytes give 1 part, 262145 give 2, and 0 gives 1 empty final part.
    return plainBytes == 0 ? 1 : (plainBytes + PartBytes - 1) / PartBytes;
}

void sealPart(crypto_secretstream_xchacha20poly1305_state &state, QByteArrayView part, bool last,
              const QByteArray &header, char *out)
{
    // Writes the part's bytes plus the tag to out, binding the header bytes as associated data, so
    // a header moved onto another file's parts fails to verify.
    crypto_secretstream_xchacha20poly1305_push(
        &state, reinterpret_cast<unsigned char *>(out), nullptr, reinterpret_cast<const unsigned char *>(part.data()),
        std::size_t(part.size()), reinterpret_cast<const unsigned char *>(header.constData()),
        std::size_t(header.size()),
        last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
}

} // namespace

bool isProtected(QByteArrayView head)
{
    // A head shorter than the 8-byte magic never matches.
    return head.startsWith(kMagic);
}

// Checks run in order: length, magic, version, kind 1 to 5, reserved word zero. The key id and
// generation are only read, and the caller checks the key id.
Header readHeader(QByteArrayView head, const QString &fileName)
{
    if (head.size() < HeaderBytes)
        refuseFile(fileName, u"it is too short"_s);
    if (!isProtected(head))
        refuseFile(fileName, u"it is not a protected file"_s);
    const auto *bytes = reinterpret_cast<const uchar *>(head.data());
    if (bytes[kVersionAt] != kVersion)
        refuseFile(fileName, u"its format version %1 is unknown"_s.arg(bytes[kVersionAt]));
    const quint8 kind = bytes[kKindAt];
    if (kind < quint8(Kind::Folders) || kind > quint8(Kind::Settings))
        refuseFile(fileName, u"its kind %1 is unknown"_s.arg(kind));
    if (qFromUnaligned<quint32>(bytes + kReservedAt) != 0)
        refuseFile(fileName, u"its reserved bytes are not zero"_s);
    // The key id is copied out of head, so the Header stays valid after those bytes are
    // overwritten, as openInPlace does.
    return {Kind(kind), head.sliced(kKeyIdAt, StoreKey::IdBytes).toByteArray(),
            qFromLittleEndian<quint64>(bytes + kGenerationAt)};
}

// m_out starts as the file header plus room for the secretstream header, which init_push fills in
// place. Both lead the first sealed part to the sink.
Writer::Writer(const StoreKey &key, const Header &header, Sink sink)
    : m_header(headerBytes(key, header))
    , m_sink(std::move(sink))
    , m_out(m_header)
    , m_headBytes(HeaderBytes + kStreamHeaderBytes)
{
    startSodium();
    m_out.resize(m_headBytes);
    crypto_secretstream_xchacha20poly1305_init_push(&m_state,
                                                    reinterpret_cast<unsigned char *>(m_out.data()) + HeaderBytes,
                                                    key.key.data());
}

Writer::~Writer()
{
    // The stream state holds the key that init_push derived.
    sodium_memzero(&m_state, sizeof m_state);
}

void Writer::put(QByteArrayView plain)
{
    if (m_finished)
        throw KError(u"A protected file takes no more bytes once finished."_s);
    // A full part is sealed only when more bytes come, so that the last part may be full and is never empty but for
    // empty plaintext.
    if (!m_open.isEmpty()) {
        // Tops up a partly filled part. If the new bytes all fit, the part stays open even when it
        // is now full. Example: with 100 KiB open and 200 KiB put, 156 KiB fill it, it is sealed,
        // and 44 KiB go on below.
        const qsizetype take = qMin(PartBytes - m_open.size(), plain.size());
        m_open.append(plain.first(take));
        plain = plain.sliced(take);
        if (plain.isEmpty())
            return;
        seal(m_open, false);
        m_open.resize(0);
    }
    // Whole parts straight from the caller's bytes.
    while (plain.size() > PartBytes) {
        // Strictly greater, so a trailing exact part stays in m_open for finish() to seal as
        // final. Example: 600 KiB with nothing open seals two parts here and keeps 88 KiB.
        seal(plain.first(PartBytes), false);
        plain = plain.sliced(PartBytes);
    }
    m_open.append(plain);
}

void Writer::finish()
{
    if (m_finished)
        throw KError(u"A protected file is finished once."_s);
    // Set before sealing, so a sink that throws still leaves the writer refusing more input.
    m_finished = true;
    // If nothing was ever put, this is an empty final part and the only part, and the sink still
    // receives both headers.
    seal(m_open, true);
    m_open.clear();
    m_out.clear();
}

void Writer::seal(QByteArrayView part, bool last)
{
    m_out.resize(m_headBytes + part.size() + kTagBytes);
    sealPart(m_state, part, last, m_header, m_out.data() + m_headBytes);
    // Only the first sealed part carries the headers; every later part is written from offset 0 of
    // m_out.
    m_headBytes = 0;
    // The sink gets a view of m_out, which the next seal overwrites.
    m_sink(m_out);
}

Reader::Reader(const StoreKey &key, Kind expectedKind, QString fileName)
    : m_key(key)
    , m_expected(expectedKind)
    , m_fileName(std::move(fileName))
{
    startSodium();
}

Reader::~Reader()
{
    sodium_memzero(&m_state, sizeof m_state);
}

bool Reader::gather(QByteArray &buffer, qsizetype size, QByteArrayView &stored)
{
    // Takes no more than the buffer lacks, so the rest of stored goes on to the next stage.
    const qsizetype take = qMin(size - buffer.size(), stored.size());
    buffer.append(stored.first(take));
    stored = stored.sliced(take);
    return buffer.size() == size;
}

void Reader::feed(QByteArrayView stored)
{
    if (m_stage == Stage::Refused)
        refuse(u"it was refused before"_s);
    if (m_stage == Stage::Done) {
        if (stored.isEmpty())
            return;
        refuse(u"bytes follow its last part"_s);
    }
    if (m_stage == Stage::Header) {
        if (!gather(m_headerBytes, HeaderBytes, stored))
            return;
        // readHeader throws through refuseFile and not refuse, so the stage is marked here to keep
        // later calls refusing.
        try {
            m_header = readHeader(m_headerBytes, m_fileName);
        } catch (const KError &) {
            m_stage = Stage::Refused;
            throw;
        }
        if (m_header.kind != m_expected)
            refuse(u"it holds %1, not %2"_s.arg(kindName(quint8(m_header.kind)), kindName(quint8(m_expected))));
        if (m_header.keyId != m_key.id)
            refuse(u"it belongs to another store's key"_s);
        m_stage = Stage::StreamHeader;
    }
    if (m_stage == Stage::StreamHeader) {
        if (!gather(m_pending, kStreamHeaderBytes, stored))
            return;
        startStream();
    }

    // A part is opened once a byte after it is seen: only then is it known not to be the last.
    m_storedAhead = m_pending.size() + stored.size();
    if (!m_pending.isEmpty()) {
        // A pending part is opened only once it is whole and at least one more byte has come.
        // Otherwise it waits, perhaps for finish() to open it as the final part.
        if (!gather(m_pending, kChunkBytes, stored) || stored.isEmpty())
            return;
        openPart(m_pending, false);
        m_pending.resize(0);
    }
    // Strictly greater for the same reason: a chunk of exactly kChunkBytes at the end stays
    // pending.
    while (stored.size() > kChunkBytes) {
        openPart(stored.first(kChunkBytes), false);
        stored = stored.sliced(kChunkBytes);
    }
    m_pending.append(stored);
}

QByteArray Reader::finish()
{
    if (m_stage == Stage::Refused)
        refuse(u"it was refused before"_s);
    if (m_stage == Stage::Done)
        throw KError(u"The file \"%1\" was read to its end before."_s.arg(m_fileName));
    // A stream that stops inside or right after its headers is cut short, and fewer than 17
    // pending bytes cannot hold a tag.
    if (m_stage != Stage::Parts || m_pending.size() < kTagBytes)
        refuse(u"it is cut short"_s);
    openPart(m_pending, true);
    // The blocks are let go once joined; a second finish() throws a plain KError instead of
    // returning the plaintext again.
    m_pending.clear();
    m_stage = Stage::Done;
    QByteArray plain = joinedPlain();
    m_plain.clear();
    return plain;
}

void Reader::startStream()
{
    // init_pull checks the stream header against the store key before any part is read.
    if (crypto_secretstream_xchacha20poly1305_init_pull(
            &m_state, reinterpret_cast<const unsigned char *>(m_pending.constData()), m_key.key.data())
        != 0)
        refuse(u"its stream header is not valid"_s);
    m_pending.resize(0);
    m_stage = Stage::Parts;
}

void Reader::openPart(QByteArrayView part, bool last)
{
    const qsizetype size = part.size() - kTagBytes;
    // Fed whole, a 600 KiB file gets a first block of its stored size, room for all three parts.
    // Fed in 64 KiB pieces, the first block holds about one part and each later block at least 8
    // MiB.
    if (m_plain.isEmpty() || m_plain.last().capacity() - m_plain.last().size() < size) {
        // The stored bytes at hand bound the plaintext they hold: a file fed at once fills one block of its size.
        m_plain.append(HugePages::uninitialized(m_plain.isEmpty() ? m_storedAhead
                                                                  : std::max(m_storedAhead, kBlockBytes)));
        m_plain.last().resize(0);
    }
    QByteArray &block = m_plain.last();
    const qsizetype at = block.size();
    block.resize(at + size);
    // Drops the stored size, tag included, leaving the bound for the parts still to come.
    m_storedAhead -= part.size();
    unsigned char tag = 0;
    // Opens the part at the end of the block, with the file header as associated data; a failure
    // wipes everything opened so far.
    if (crypto_secretstream_xchacha20poly1305_pull(&m_state, reinterpret_cast<unsigned char *>(block.data()) + at,
                                                   nullptr, &tag, reinterpret_cast<const unsigned char *>(part.data()),
                                                   std::size_t(part.size()),
                                                   reinterpret_cast<const unsigned char *>(m_headerBytes.constData()),
                                                   std::size_t(m_headerBytes.size()))
        != 0)
        refuse(u"part %1 does not verify"_s.arg(m_parts + 1));
    ++m_parts;
    // Only the part that finish() hands in may carry TAG_FINAL, and every earlier part must carry
    // TAG_MESSAGE.
    if (last && tag != crypto_secretstream_xchacha20poly1305_TAG_FINAL)
        refuse(u"it is cut short after part %1"_s.arg(m_parts));
    if (!last && tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL)
        refuse(u"bytes follow its last part"_s);
    if (!last && tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE)
        refuse(u"part %1 carries an unknown tag"_s.arg(m_parts));
}

QByteArray Reader::joinedPlain()
{
    // A single block is handed over without a copy.
    if (m_plain.size() == 1)
        return std::move(m_plain.first());
    qsizetype size = 0;
    for (const QByteArray &block : std::as_const(m_plain))
        size += block.size();
    QByteArray plain = HugePages::uninitialized(size);
    char *out = plain.data();
    // Each block is let go once copied, so that the plaintext is held about once.
    for (QByteArray &block : m_plain) {
        std::memcpy(out, block.constData(), std::size_t(block.size()));
        out += block.size();
        block = QByteArray();
    }
    return plain;
}

void Reader::refuse(const QString &why)
{
    for (QByteArray &block : m_plain)
        wipeBytes(block);
    m_plain.clear();
    m_pending.clear();
    m_stage = Stage::Refused;
    refuseFile(m_fileName, why);
}

QByteArray protect(QByteArrayView plain, const StoreKey &key, const Header &header)
{
    startSodium();
    const QByteArray head = headerBytes(key, header);
    const qsizetype parts = partCount(plain.size());
    QByteArray stored = HugePages::uninitialized(HeaderBytes + kStreamHeaderBytes + plain.size() + parts * kTagBytes);
    std::memcpy(stored.data(), head.constData(), std::size_t(HeaderBytes));
    crypto_secretstream_xchacha20poly1305_state state;
    crypto_secretstream_xchacha20poly1305_init_push(&state,
                                                    reinterpret_cast<unsigned char *>(stored.data()) + HeaderBytes,
                                                    key.key.data());
    char *out = stored.data() + HeaderBytes + kStreamHeaderBytes;
    for (qsizetype i = 0; i < parts; ++i) {
        const qsizetype at = i * PartBytes;
        // plain.size() - at is 0 only for empty plaintext, which gives the empty final part.
        const QByteArrayView part = plain.sliced(at, qMin(PartBytes, plain.size() - at));
        sealPart(state, part, i == parts - 1, head, out);
        out += part.size() + kTagBytes;
    }
    sodium_memzero(&state, sizeof state);
    return stored;
}

QByteArray open(QByteArrayView stored, const StoreKey &key, Kind expectedKind, const QString &fileName, Header *header)
{
    // Fed at once, so one block holds the whole plaintext, and the header is handed out only after
    // finish() succeeds.
    Reader reader(key, expectedKind, fileName);
    reader.feed(stored);
    QByteArray plain = reader.finish();
    if (header)
        *header = reader.header();
    return plain;
}

QByteArray openInPlace(QByteArray stored, const StoreKey &key, Kind expectedKind, const QString &fileName,
                       Header *header)
{
    startSodium();
    if (stored.size() < HeaderBytes)
        refuseFile(fileName, u"it is cut short"_s);
    const Header read = readHeader(stored, fileName);
    if (read.kind != expectedKind)
        refuseFile(fileName, u"it holds %1, not %2"_s.arg(kindName(quint8(read.kind)), kindName(quint8(expectedKind))));
    if (read.keyId != key.id)
        refuseFile(fileName, u"it belongs to another store's key"_s);
    // Headers plus one tag is the smallest valid file: an empty final part.
    if (stored.size() < HeaderBytes + kStreamHeaderBytes + kTagBytes)
        refuseFile(fileName, u"it is cut short"_s);
    // Copied before the loop, because the first part's plaintext is written from offset 0 over
    // these bytes, and every later part still needs them as associated data.
    const QByteArray head = stored.first(HeaderBytes);
    crypto_secretstream_xchacha20poly1305_state state;
    // data() detaches a shared array, so unless the caller gave up its copy, the plaintext lands
    // in a new one and the file is held twice after all.
    auto *bytes = reinterpret_cast<unsigned char *>(stored.data());
    if (crypto_secretstream_xchacha20poly1305_init_pull(&state, bytes + HeaderBytes, key.key.data()) != 0)
        refuseFile(fileName, u"its stream header is not valid"_s);
    // Each part is opened into a part of its own, then moved down to where its plaintext belongs: the stored bytes
    // before it are read already, and the file is never held twice.
    QByteArray part(PartBytes, Qt::Uninitialized);
    auto *opened = reinterpret_cast<unsigned char *>(part.data());
    qsizetype in = HeaderBytes + kStreamHeaderBytes;
    qsizetype out = 0;
    int parts = 0;
    // Wipes the stream state, the scratch part and the plaintext already moved to the front.
    const auto refuse = [&](const QString &why) {
        sodium_memzero(&state, sizeof state);
        sodium_memzero(opened, std::size_t(part.size()));
        sodium_memzero(bytes, std::size_t(out));
        refuseFile(fileName, why);
    };
    for (;;) {
        // The last chunk is whatever remains, up to a whole one. A remainder of exactly 262161
        // bytes is the final part, and one under 17 bytes cannot hold a tag.
        const qsizetype chunk = std::min(kChunkBytes, stored.size() - in);
        const bool last = in + chunk == stored.size();
        if (chunk < kTagBytes)
            refuse(u"it is cut short"_s);
        unsigned char tag = 0;
        if (crypto_secretstream_xchacha20poly1305_pull(&state, opened, nullptr, &tag, bytes + in, std::size_t(chunk),
                                                       reinterpret_cast<const unsigned char *>(head.constData()),
                                                       std::size_t(head.size()))
            != 0)
            refuse(u"part %1 does not verify"_s.arg(parts + 1));
        ++parts;
        if (last && tag != crypto_secretstream_xchacha20poly1305_TAG_FINAL)
            refuse(u"it is cut short after part %1"_s.arg(parts));
        if (!last && tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL)
            refuse(u"bytes follow its last part"_s);
        if (!last && tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE)
            refuse(u"part %1 carries an unknown tag"_s.arg(parts));
        const qsizetype size = chunk - kTagBytes;
        // out trails in by the headers plus one tag per opened part, so the move never reaches
        // stored bytes not yet read.
        std::memmove(bytes + out, opened, std::size_t(size));
        out += size;
        in += chunk;
        if (last)
            break;
    }
    sodium_memzero(&state, sizeof state);
    sodium_memzero(opened, std::size_t(part.size()));
    // Drops the stored bytes past the plaintext, leaving only what was opened.
    stored.truncate(out);
    if (header)
        *header = read;
    return stored;
}

} // namespace ProtectedFile
