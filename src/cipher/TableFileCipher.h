#pragma once

#include "cipher/BlowfishPi.h"

#include <QByteArray>
#include <QtGlobal>

#include <array>

class QIODevice;

// Blowfish (16 rounds) in CBC mode, and the stored format of every data file built on it:
// plain data of n > 0 bytes is padded with 1..8 bytes of the pad's own value (PKCS#7 for 8-byte blocks), then
// enciphered in CBC mode from the initial block; empty data stays empty; there is no header. Each 8-byte block holds
// the left and right halves as big-endian words.
//
// Deciphering drops as many bytes as the last deciphered byte says, unchecked (0 drops nothing); a value above the
// size is an error. A tail shorter than a block is left as it is and its last byte decides. Every whole-array and
// whole-stream operation ends with reset(), so one keyed instance serves several files in turn.
//
// Streams must be open, random-access devices; they are read once, transformed in memory and written once.
// Data of 2^31 bytes or more is refused. Every failure is a KError.
class TableFileCipher
{
public:
    TableFileCipher() = default;
    ~TableFileCipher();
    TableFileCipher(const TableFileCipher &) = delete;
    TableFileCipher &operator=(const TableFileCipher &) = delete;

    // Keys with the first len bytes of key (1 <= len <= key.size()). An empty iv gives an initial block of eight
    // zero bytes; otherwise its first 8 bytes are the initial block.
    void init(const QByteArray &key, int len, const QByteArray &iv = {});
    // Restarts the chain from the initial block.
    void reset();

    // Enciphers / deciphers the 8 bytes of block at offset in place and moves the chain on.
    void encipherChainBlock(QByteArray &block, int offset);
    void decipherChainBlock(QByteArray &block, int offset);

    void encipherArray(QByteArray &buffer);
    void encipherArray(const QByteArray &plainData, QByteArray &cipheredData);
    void decipherArray(QByteArray &buffer);
    void decipherArray(const QByteArray &cipheredData, QByteArray &plainData);
    // Encipher / decipher bytes that nobody else holds where they lie, so that a large file's ciphertext and
    // plaintext are not both in memory and no fresh memory is filled; shared bytes, and bytes to encipher without
    // room for the padding, are copied. On a failure they are lost.
    QByteArray encipherConsuming(QByteArray plain);
    QByteArray decipherConsuming(QByteArray stored);

    // A stream enciphered in parts gives what encipherConsuming gives for the parts joined: after reset(),
    // encipherChained enciphers whole blocks in place, each part continuing the chain; encipherEnd then enciphers
    // the last bytes (fewer than a block) with the padding, given the size of the whole stream, and resets.
    void encipherChained(uchar *blocks, qsizetype count);
    QByteArray encipherEnd(QByteArrayView last, qint64 total);

    // In place: the whole device is transformed and left positioned at its start.
    void encipherStream(QIODevice &buffer);
    void decipherStream(QIODevice &buffer);
    // Two streams: the destination is emptied and receives the transform of the whole source, read from its first
    // byte whatever its position; the destination is left positioned at its start. A source that cannot be read or
    // deciphered leaves the destination as it was.
    void encipherStream(QIODevice &plainData, QIODevice &cipheredData);
    void decipherStream(QIODevice &cipheredData, QIODevice &plainData);

private:
    // In place when nobody else holds the bytes.
    QByteArray encipherWhole(QByteArray plain, const QString &what);
    QByteArray decipherWhole(QByteArray stored, const QString &what);
    void encipherBlocks(const uchar *in, uchar *out, qsizetype count);
    // Pads the last size bytes of a stream (fewer than a block) and enciphers them into out's one block.
    void encipherLast(const uchar *rest, int size, uchar *out);
    void decipherBlocks(const uchar *in, uchar *out, qsizetype count);
    // Deciphers count blocks chained from (chainL, chainR), which end as the last ciphertext block; the cipher's
    // own chain stays as it is, so that two threads can decipher two parts at once.
    void decipherChain(const uchar *in, uchar *out, qsizetype count, quint32 &chainL, quint32 &chainR) const;
    // Copies the incomplete last block of stored (of n bytes, whole blocks of it already deciphered into plain) and
    // drops the padding.
    static void finishPlain(QByteArray &plain, const uchar *stored, qsizetype n, const QString &what);
    void checkBlock(const QByteArray &block, int offset) const;
    void requireKey() const;

    std::array<quint32, 2> m_initBlock{}; // initial chaining block, as its two big-endian halves
    std::array<quint32, 2> m_lastBlock{}; // current chaining block
    std::array<quint32, kBlowfishPWords> m_pBox{};
    std::array<quint32, kBlowfishSWords> m_sBox{};
    bool m_keyed = false;
};

// Refuses data of 2^31 bytes or more, naming it as what.
void checkCipherSize(qint64 size, const QString &what);

// The stored form of plain under key (all of its bytes, zero initial block): what every data file holds.
QByteArray encipherStored(QByteArray plain, const QByteArray &key);
// The plain form of stored under key; KError when its padding claims more bytes than there are. Both work where the
// bytes lie when nobody else holds them.
QByteArray decipherStored(QByteArray stored, const QByteArray &key);
