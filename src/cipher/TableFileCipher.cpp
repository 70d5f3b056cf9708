/*
 * Implements Blowfish in CBC mode over byte arrays and random-access devices. init expands the key
 * into the P and S tables and sets the initial block. Enciphering resets the chain, runs
 * encipherBlocks over the whole blocks, pads the tail in encipherLast and resets again.
 * Deciphering chains from local copies in decipherChain, so the member chain stays at the initial
 * block; finishPlain then copies any incomplete tail and drops the padding. Device operations read
 * the whole source with readWhole, transform it in memory and write it back with rewriteDevice;
 * large decipher jobs are split over two threads, since each CBC block needs only the previous
 * ciphertext.
 */
#include "cipher/TableFileCipher.h"

#ifdef KESTRIN_WIDE_CIPHER
#include "cipher/BlowfishWide.h"
#endif

#include "env/HugePages.h"
#include "env/KError.h"

#include <QBuffer>
#include <QFileDevice>
#include <QIODevice>
#include <QString>
#include <QtEndian>

#include <cstring>
#include <future>
#include <string.h> // explicit_bzero

using namespace Qt::StringLiterals;

namespace {

// The refusal threshold used by checkCipherSize: 2147483648 bytes and above fail.
constexpr qint64 kSizeLimit = qint64(1) << 31;
// Blowfish works on 64-bit blocks, each held as two 32-bit words.
constexpr int kBlockSize = 8;
// Blocks deciphered side by side: CBC deciphering has no chain between blocks, so independent rounds overlap
// in the processor instead of waiting on each other's table look-ups.
constexpr int kDecipherLanes = 8;
// From this many blocks (1 MiB) on, deciphering runs on two threads: below it, starting one costs more.
constexpr qsizetype kParallelDecipherBlocks = qsizetype(1) << 17;

// Each block half is read as a big-endian word, so the bytes 01 02 03 04 give 0x01020304 on any
// host.
[[gnu::always_inline]] inline quint32 loadBig(const uchar *bytes)
{
    return qFromBigEndian<quint32>(bytes);
}

[[gnu::always_inline]] inline void storeBig(uchar *bytes, quint32 word)
{
    qToBigEndian(word, bytes);
}

// Blowfish's F: the four bytes of x, highest first, index the four 256-word boxes laid end to end
// in s; the first two looked-up words are added, the third is xored in and the fourth added, all
// modulo 2^32.
[[gnu::always_inline]] inline quint32 feistel(const quint32 *s, quint32 x)
{
    // Byte indexes into separately based boxes let the box offsets fold into the load addresses.
    const quint32 *s1 = s + 256;
    const quint32 *s2 = s + 512;
    const quint32 *s3 = s + 768;
    return ((s[x >> 24] + s1[(x >> 16) & 0xff]) ^ s2[(x >> 8) & 0xff]) + s3[x & 0xff];
}

// One block; all 16 rounds are unrolled so that both halves stay in registers. Each P word is xored in before F
// is ready, keeping it off the critical path: in CBC every block waits on the one before.
[[gnu::always_inline]] inline void encipherBlock(const quint32 *p, const quint32 *s, quint32 &l, quint32 &r)
{
    l ^= p[0];
#pragma GCC unroll 8
    for (int i = 1; i < 17; i += 2) {
        r = (r ^ p[i]) ^ feistel(s, l);
        l = (l ^ p[i + 1]) ^ feistel(s, r);
    }
    // The output swaps the halves: the new left is r xored with p[17], and the new right is l,
    // which already took p[16] in the last round.
    const quint32 left = r ^ p[17];
    r = l;
    l = left;
}

// Deciphers `lanes` independent blocks round by round, side by side.
template<int lanes>
[[gnu::always_inline]] inline void decipherLanes(const quint32 *p, const quint32 *s, quint32 (&l)[lanes],
                                                 quint32 (&r)[lanes])
{
#pragma GCC unroll 16
    // The enciphering rounds run backwards: p[17] first, then p[16] down to p[1] in pairs, and
    // p[0] last, so this undoes encipherBlock.
    for (int k = 0; k < lanes; ++k)
        l[k] ^= p[17];
#pragma GCC unroll 16
    for (int i = 16; i > 0; i -= 2) {
#pragma GCC unroll 16
        for (int k = 0; k < lanes; ++k)
            r[k] = (r[k] ^ p[i]) ^ feistel(s, l[k]);
#pragma GCC unroll 16
        for (int k = 0; k < lanes; ++k)
            l[k] = (l[k] ^ p[i - 1]) ^ feistel(s, r[k]);
    }
#pragma GCC unroll 16
    for (int k = 0; k < lanes; ++k) {
        const quint32 left = r[k] ^ p[0];
        r[k] = l[k];
        l[k] = left;
    }
}

template<typename T, std::size_t n>
void wipe(std::array<T, n> &words)
{
    // explicit_bzero is never optimised away, unlike a plain fill before the memory is released.
    explicit_bzero(words.data(), sizeof(T) * n);
}

// Gives error messages a name: the file name for file devices and a fixed phrase for anything
// else, such as a QBuffer.
QString deviceName(const QIODevice &device)
{
    if (const auto *file = qobject_cast<const QFileDevice *>(&device))
        return file->fileName();
    return u"a memory stream"_s;
}

} // namespace

void checkCipherSize(qint64 size, const QString &what)
{
    // A size of exactly 2^31 is already refused; 2147483647 bytes pass.
    if (size >= kSizeLimit)
        throw KError(u"Cannot encipher or decipher %1: its %2 bytes exceed the limit of 2 GiB."_s.arg(what).arg(size));
}

namespace {

// Devices are read whole and rewritten whole, so they must be open, random-access and, when written, of a kind
// whose size can be set (files and memory buffers).
void checkDevice(const QIODevice &device, bool read, bool write, const QString &name)
{
    if (!device.isOpen() || device.isSequential())
        throw KError(u"Cannot encipher or decipher %1: it is not open as a random-access stream."_s.arg(name));
    if (read && !device.isReadable())
        throw KError(u"Cannot read %1: it is not open for reading."_s.arg(name));
    if (write && !device.isWritable())
        throw KError(u"Cannot write %1: it is not open for writing."_s.arg(name));
    // Only these two kinds are accepted for writing, because resizeDevice can shrink only them.
    if (write && !qobject_cast<const QFileDevice *>(&device) && !qobject_cast<const QBuffer *>(&device))
        throw KError(u"Cannot write %1: only files and memory buffers can be rewritten."_s.arg(name));
}

QByteArray readWhole(QIODevice &device, const QString &name)
{
    // The size is taken first, and the loop then reads exactly that many bytes from position 0,
    // whatever the device's current position.
    const qint64 size = device.size();
    checkCipherSize(size, name);
    if (!device.seek(0))
        throw KError(u"Cannot read %1: %2"_s.arg(name, device.errorString()));
    QByteArray data(size, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const qint64 got = device.read(data.data() + done, size - done);
        // A read of 0 before all bytes have arrived means the device ended early; a negative read
        // is reported with the device's own error text.
        if (got <= 0)
            throw KError(u"Cannot read %1: %2"_s.arg(name, got < 0 ? device.errorString() : u"it ended early"_s));
        done += got;
    }
    return data;
}

void resizeDevice(QIODevice &device, qint64 size, const QString &name)
{
    if (auto *file = qobject_cast<QFileDevice *>(&device)) {
        if (!file->resize(size))
            throw KError(u"Cannot set the size of %1: %2"_s.arg(name, file->errorString()));
    } else {
        // checkDevice admitted only files and buffers.
        qobject_cast<QBuffer *>(&device)->buffer().truncate(size);
    }
}

// Replaces the whole content of device by data and leaves it positioned at its start.
void rewriteDevice(QIODevice &device, const QByteArray &data, const QString &name)
{
    const qint64 oldSize = device.size();
    // The device is shrunk only when the new data is shorter, and a longer write grows it, so no
    // old bytes survive past the new end. Example: with 24 old bytes and 16 new ones, the device
    // is resized to 16 before the write.
    if (data.size() < oldSize)
        resizeDevice(device, data.size(), name);
    if (!device.seek(0))
        throw KError(u"Cannot write %1: %2"_s.arg(name, device.errorString()));
    // An empty result writes nothing; the resize to 0 above has already emptied the device.
    if (!data.isEmpty() && device.write(data) != data.size())
        throw KError(u"Cannot write %1: %2"_s.arg(name, device.errorString()));
    if (auto *file = qobject_cast<QFileDevice *>(&device); file && !file->flush())
        throw KError(u"Cannot write %1: %2"_s.arg(name, file->errorString()));
    device.seek(0);
}

} // namespace

TableFileCipher::~TableFileCipher()
{
    // The key-derived tables and the chaining blocks are zeroed so that their values do not remain
    // in released memory.
    wipe(m_pBox);
    wipe(m_sBox);
    wipe(m_initBlock);
    wipe(m_lastBlock);
}

void TableFileCipher::init(const QByteArray &key, int len, const QByteArray &iv)
{
    // len chooses how many leading key bytes are used, and bytes past len are ignored. Both checks
    // come before any table changes, so a throw leaves the previous keying, or the lack of one,
    // intact.
    if (len < 1 || len > key.size())
        throw KError(u"Blowfish key length %1 is outside 1..%2."_s.arg(len).arg(key.size()));
    if (!iv.isEmpty() && iv.size() < kBlockSize)
        throw KError(u"Blowfish initialisation vector of %1 bytes is shorter than a block."_s.arg(iv.size()));

    const auto *ivBytes = reinterpret_cast<const uchar *>(iv.constData());
    // Only the first 8 bytes of a longer iv are read, as two big-endian words.
    m_initBlock = iv.isEmpty() ? std::array<quint32, 2>{} : std::array{loadBig(ivBytes), loadBig(ivBytes + 4)};
    m_pBox = kBlowfishInitialP;
    m_sBox = kBlowfishInitialS;

    const auto *keyBytes = reinterpret_cast<const uchar *>(key.constData());
    // The key is read cyclically: each P word is xored with the next four key bytes, taken
    // big-endian, and j wraps to 0 after len bytes; with len 5, P[0] takes bytes 0,1,2,3 and P[1]
    // takes bytes 4,0,1,2.
    int j = 0;
    for (quint32 &word : m_pBox) {
        quint32 keyWord = 0;
        for (int b = 0; b < 4; ++b) {
            keyWord = (keyWord << 8) | keyBytes[j];
            j = (j + 1) % len;
        }
        word ^= keyWord;
    }

    // The zero block is enciphered again and again with the tables as they are being replaced.
    quint32 l = 0;
    quint32 r = 0;
    // Each step stores its output in the next pair of P words, which the following encipherment
    // already uses; l and r carry straight on into the S boxes without restarting from zero.
    for (std::size_t i = 0; i < m_pBox.size(); i += 2) {
        encipherBlock(m_pBox.data(), m_sBox.data(), l, r);
        m_pBox[i] = l;
        m_pBox[i + 1] = r;
    }
    for (std::size_t i = 0; i < m_sBox.size(); i += 2) {
        encipherBlock(m_pBox.data(), m_sBox.data(), l, r);
        m_sBox[i] = l;
        m_sBox[i + 1] = r;
    }
    m_keyed = true;
    reset();
}

void TableFileCipher::reset()
{
    m_lastBlock = m_initBlock;
}

void TableFileCipher::encipherChainBlock(QByteArray &block, int offset)
{
    checkBlock(block, offset);
    // The block is transformed in place and the chain moves on, so successive calls continue one
    // CBC stream.
    auto *bytes = reinterpret_cast<uchar *>(block.data()) + offset;
    encipherBlocks(bytes, bytes, 1);
}

void TableFileCipher::decipherChainBlock(QByteArray &block, int offset)
{
    checkBlock(block, offset);
    auto *bytes = reinterpret_cast<uchar *>(block.data()) + offset;
    decipherBlocks(bytes, bytes, 1);
}

void TableFileCipher::encipherArray(QByteArray &buffer)
{
    // The by-value argument shares buffer's bytes, so encipherWhole sees them as held elsewhere
    // and writes into fresh memory; the result then replaces buffer.
    buffer = encipherWhole(buffer, u"the data"_s);
}

void TableFileCipher::encipherArray(const QByteArray &plainData, QByteArray &cipheredData)
{
    cipheredData = encipherWhole(plainData, u"the data"_s);
}

void TableFileCipher::decipherArray(QByteArray &buffer)
{
    buffer = decipherWhole(buffer, u"the data"_s);
}

void TableFileCipher::decipherArray(const QByteArray &cipheredData, QByteArray &plainData)
{
    plainData = decipherWhole(cipheredData, u"the data"_s);
}

QByteArray TableFileCipher::encipherConsuming(QByteArray plain)
{
    // When the caller also moved its array in, this argument is the only holder, and encipherWhole
    // can work where the bytes lie.
    return encipherWhole(std::move(plain), u"the data"_s);
}

QByteArray TableFileCipher::decipherConsuming(QByteArray stored)
{
    return decipherWhole(std::move(stored), u"the data"_s);
}

void TableFileCipher::encipherStream(QIODevice &buffer)
{
    requireKey();
    // The device is named once and reused in every error message along the way.
    const QString name = deviceName(buffer);
    checkDevice(buffer, true, true, name);
    // The whole result exists before anything is written, so a failed read or transform leaves the
    // device untouched.
    rewriteDevice(buffer, encipherWhole(readWhole(buffer, name), name), name);
}

void TableFileCipher::decipherStream(QIODevice &buffer)
{
    requireKey();
    const QString name = deviceName(buffer);
    checkDevice(buffer, true, true, name);
    rewriteDevice(buffer, decipherWhole(readWhole(buffer, name), name), name);
}

void TableFileCipher::encipherStream(QIODevice &plainData, QIODevice &cipheredData)
{
    requireKey();
    const QString source = deviceName(plainData);
    const QString target = deviceName(cipheredData);
    checkDevice(plainData, true, false, source);
    // Both devices are checked before any reading, so a target that cannot be written fails before
    // the source is read.
    checkDevice(cipheredData, false, true, target);
    rewriteDevice(cipheredData, encipherWhole(readWhole(plainData, source), source), target);
}

void TableFileCipher::decipherStream(QIODevice &cipheredData, QIODevice &plainData)
{
    requireKey();
    const QString source = deviceName(cipheredData);
    const QString target = deviceName(plainData);
    checkDevice(cipheredData, true, false, source);
    checkDevice(plainData, false, true, target);
    rewriteDevice(plainData, decipherWhole(readWhole(cipheredData, source), source), target);
}

QByteArray TableFileCipher::encipherWhole(QByteArray plain, const QString &what)
{
    requireKey();
    checkCipherSize(plain.size(), what);
    // The chain starts from the initial block whatever earlier calls left in it; the reset at the
    // end leaves the cipher ready for the next file.
    reset();
    const qsizetype n = plain.size();
    // Empty input stays empty: it gets no padding block.
    if (n == 0)
        return {};

    const qsizetype whole = n / kBlockSize;
    const int rest = int(n % kBlockSize);
    // pad is always 1..8: a 16-byte input gets a full block of eight 8s and becomes 24 bytes, and
    // a 13-byte input gets three 3s and becomes 16.
    const int pad = kBlockSize - rest;
    // Grown by the padding where the bytes lie when they have the room: a copy of them would cost more than fresh
    // memory.
    const bool inPlace = plain.isDetached() && plain.capacity() >= n + pad;
    QByteArray stored = inPlace ? std::move(plain) : HugePages::uninitialized(n + pad);
    stored.resize(n + pad);
    // When working in place, in and out are the same bytes; encipherBlocks loads each block before
    // storing over it.
    const auto *in = reinterpret_cast<const uchar *>(inPlace ? stored.constData() : plain.constData());
    auto *out = reinterpret_cast<uchar *>(stored.data());
    encipherBlocks(in, out, whole);
    // The 0..7 bytes after the whole blocks go, with the padding, into the final block.
    encipherLast(in + whole * kBlockSize, rest, out + whole * kBlockSize);
    reset();
    return stored;
}

void TableFileCipher::encipherChained(uchar *blocks, qsizetype count)
{
    requireKey();
    encipherBlocks(blocks, blocks, count);
}

QByteArray TableFileCipher::encipherEnd(QByteArrayView last, qint64 total)
{
    requireKey();
    // total is the size of the whole stream, and last holds exactly its final total % 8 bytes.
    Q_ASSERT(last.size() < kBlockSize && total % kBlockSize == last.size());
    QByteArray block;
    // An empty stream gives no final block, matching the empty result of encipherWhole.
    if (total > 0) {
        block.resize(kBlockSize);
        encipherLast(reinterpret_cast<const uchar *>(last.data()), int(last.size()),
                     reinterpret_cast<uchar *>(block.data()));
    }
    reset();
    return block;
}

void TableFileCipher::encipherLast(const uchar *rest, int size, uchar *out)
{
    const int pad = kBlockSize - size;
    uchar last[kBlockSize];
    if (size > 0) // rest may be null then
        std::memcpy(last, rest, size_t(size));
    // The fill byte is the pad count itself, so 5 leftover bytes get 3 bytes of value 3.
    std::memset(last + size, pad, size_t(pad));
    encipherBlocks(last, out, 1);
}

QByteArray TableFileCipher::decipherWhole(QByteArray stored, const QString &what)
{
    requireKey();
    checkCipherSize(stored.size(), what);
    reset();
    const qsizetype n = stored.size();
    if (n == 0)
        return {};

    const qsizetype whole = n / kBlockSize;
    // Deciphering needs no room for padding, so any unshared input is reused as it is.
    const bool inPlace = stored.isDetached();
    QByteArray plain = inPlace ? std::move(stored) : HugePages::uninitialized(n);
    const auto *in = reinterpret_cast<const uchar *>(inPlace ? plain.constData() : stored.constData());
    auto *out = reinterpret_cast<uchar *>(plain.data());
    // Chaining starts from the initial block in local variables that decipherChain advances,
    // leaving m_lastBlock untouched.
    quint32 chainL = m_initBlock[0];
    quint32 chainR = m_initBlock[1];
    if (whole >= kParallelDecipherBlocks) {
        // The second half runs on a thread of its own, chained from the first half's last ciphertext block, read
        // before the first half's plaintext may take its place.
        const qsizetype half = whole / 2;
        // Block half - 1 is the last block of the first half, and its ciphertext chains block
        // half. Example: 262144 blocks split at 131072, and the second thread chains from block
        // 131071.
        quint32 halfL = loadBig(in + (half - 1) * kBlockSize);
        quint32 halfR = loadBig(in + (half - 1) * kBlockSize + 4);
        // The lambda is mutable because decipherChain advances its captured copies of halfL and
        // halfR; the two halves write disjoint ranges of out.
        auto second = std::async(std::launch::async, [=, this]() mutable {
            decipherChain(in + half * kBlockSize, out + half * kBlockSize, whole - half, halfL, halfR);
        });
        decipherChain(in, out, half, chainL, chainR);
        // get waits for the second half and rethrows any exception it raised.
        second.get();
    } else {
        decipherChain(in, out, whole, chainL, chainR);
    }
    // in still points at the stored bytes; when working in place, these are plain's own bytes.
    finishPlain(plain, in, n, what);
    return plain;
}

void TableFileCipher::finishPlain(QByteArray &plain, const uchar *stored, qsizetype n, const QString &what)
{
    // An incomplete last block is kept as it is.
    const qsizetype whole = n / kBlockSize * kBlockSize;
    auto *out = reinterpret_cast<uchar *>(plain.data());
    // memmove, because in place the tail's source and destination are the same bytes.
    std::memmove(out + whole, stored + whole, size_t(n - whole));
    // The padding is not checked: the last byte alone says how much to drop.
    const int drop = out[n - 1];
    if (drop > n)
        throw KError(u"Cannot decipher %1: its last byte asks to drop %2 bytes of %3."_s.arg(what).arg(drop).arg(n));
    plain.truncate(n - drop);
}

void TableFileCipher::encipherBlocks(const uchar *in, uchar *out, qsizetype count)
{
    const quint32 *p = m_pBox.data();
    const quint32 *s = m_sBox.data();
    // The chain continues from m_lastBlock and is stored back at the end, so consecutive calls
    // form one CBC stream.
    quint32 l = m_lastBlock[0];
    quint32 r = m_lastBlock[1];
    for (qsizetype i = 0; i < count; ++i, in += kBlockSize, out += kBlockSize) {
        // CBC: each plaintext block is xored with the previous ciphertext block before
        // enciphering, and its ciphertext becomes the new chain.
        l ^= loadBig(in);
        r ^= loadBig(in + 4);
        encipherBlock(p, s, l, r);
        storeBig(out, l);
        storeBig(out + 4, r);
    }
    m_lastBlock = {l, r};
}

void TableFileCipher::decipherBlocks(const uchar *in, uchar *out, qsizetype count)
{
    // The member chain is passed by reference, so unlike decipherWhole this advances the cipher's
    // own chain.
    decipherChain(in, out, count, m_lastBlock[0], m_lastBlock[1]);
}

void TableFileCipher::decipherChain(const uchar *in, uchar *out, qsizetype count, quint32 &chainL,
                                    quint32 &chainR) const
{
    const quint32 *p = m_pBox.data();
    const quint32 *s = m_sBox.data();
    qsizetype i = 0;
#ifdef KESTRIN_WIDE_CIPHER
    if (BlowfishWide::available()) {
        // The wide routine returns how many leading blocks it deciphered, and the loops below
        // continue from there.
        i = BlowfishWide::decipher(p, s, in, out, count, chainL, chainR);
        in += i * kBlockSize;
        out += i * kBlockSize;
    }
#endif
    // Groups of eight blocks go through decipherLanes together; the 0..7 blocks left over take the
    // single-block loop.
    for (; i + kDecipherLanes <= count; i += kDecipherLanes) {
        // All ciphertext words are loaded before anything is stored, so in may equal out.
        quint32 cl[kDecipherLanes], cr[kDecipherLanes], l[kDecipherLanes], r[kDecipherLanes];
        for (int k = 0; k < kDecipherLanes; ++k) {
            l[k] = cl[k] = loadBig(in + k * kBlockSize);
            r[k] = cr[k] = loadBig(in + k * kBlockSize + 4);
        }
        decipherLanes<kDecipherLanes>(p, s, l, r);
        for (int k = 0; k < kDecipherLanes; ++k) {
            storeBig(out + k * kBlockSize, l[k] ^ chainL);
            storeBig(out + k * kBlockSize + 4, r[k] ^ chainR);
            // The next block's chain is this block's ciphertext, saved in cl and cr before any
            // store could overwrite it.
            chainL = cl[k];
            chainR = cr[k];
        }
        in += kDecipherLanes * kBlockSize;
        out += kDecipherLanes * kBlockSize;
    }
    for (; i < count; ++i, in += kBlockSize, out += kBlockSize) {
        const quint32 nextL = loadBig(in);
        const quint32 nextR = loadBig(in + 4);
        quint32 l[1] = {nextL};
        quint32 r[1] = {nextR};
        decipherLanes<1>(p, s, l, r);
        storeBig(out, l[0] ^ chainL);
        storeBig(out + 4, r[0] ^ chainR);
        chainL = nextL;
        chainR = nextR;
    }
}

void TableFileCipher::checkBlock(const QByteArray &block, int offset) const
{
    requireKey();
    // offset must leave room for 8 bytes: in a 16-byte array, offsets 0..8 pass and 9 throws.
    if (offset < 0 || offset > block.size() - kBlockSize)
        throw KError(u"No 8-byte block at offset %1 of %2 bytes."_s.arg(offset).arg(block.size()));
}

void TableFileCipher::requireKey() const
{
    if (!m_keyed)
        throw KError(u"The Blowfish cipher was used before Init gave it a key."_s);
}

QByteArray encipherStored(QByteArray plain, const QByteArray &key)
{
    TableFileCipher cipher;
    // The whole key array is used as the key, and without an iv the initial block is all zero.
    cipher.init(key, int(key.size()));
    return cipher.encipherConsuming(std::move(plain));
}

QByteArray decipherStored(QByteArray stored, const QByteArray &key)
{
    TableFileCipher cipher;
    cipher.init(key, int(key.size()));
    return cipher.decipherConsuming(std::move(stored));
}
