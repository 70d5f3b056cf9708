#pragma once

#include "cipher/StoreKey.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

// The cost of one Argon2id derivation (libsodium crypto_pwhash, ALG_ARGON2ID13): passes and memory in bytes.
struct KdfCost
{
    quint32 passes = 0;
    quint64 memoryBytes = 0;

    friend bool operator==(const KdfCost &, const KdfCost &) = default;
};

// What a logon costs here: about 0.4 s and 128 MiB on a two-core machine of 2024.
inline constexpr KdfCost DefaultKdfCost{3, quint64(128) << 20};
// The cheapest cost libsodium takes; only ever written for throw-away test stores.
inline constexpr KdfCost TestKdfCost{1, quint64(8) << 10};
// A key file asking for more (or less) than these is refused before any memory is taken.
inline constexpr quint32 MaxKdfPasses = 16;
inline constexpr quint64 MaxKdfMemory = quint64(1) << 30;

// The key file of a store (db/Kestrin.key): the store key's identity and one slot per secret that opens the store
// (the owner's password; an optional recovery code). Each slot holds its own salt and cost and the store key wrapped
// with XChaCha20-Poly1305 under the Argon2id key of its secret, the file's header and the slot's fields bound as
// associated data. The whole file ends with a keyed BLAKE2b code under a subkey of the store key, so a slot added,
// removed or changed by anyone without the key is refused once a slot opens. Layout: docs/file-format.md.
class KeyFile
{
public:
    enum class SlotKind : quint8 { Password = 1, RecoveryCode = 2 };

    // A file for key with one slot for the password. Takes a derivation (the cost's time).
    static KeyFile create(const StoreKey &key, const QString &password, KdfCost cost = DefaultKdfCost);

    // Reads a file's bytes: layout, version, slot count and every slot's cost within bounds. Throws KError naming
    // `fileName` (the user's text "EInvalidKeyFile") when anything is wrong; takes no memory for a derivation.
    static KeyFile parse(QByteArrayView bytes, const QString &fileName);

    // The store key, when secret opens a slot (the password slot first; the recovery slot only when secret has the
    // form of a recovery code); nullptr when none opens. Throws KError naming the file when a slot opens but the
    // file's code does not verify.
    std::shared_ptr<StoreKey> unlock(const QString &secret) const;

    // Puts a slot of that kind for secret in place of any slot of that kind (one derivation).
    void setSlot(SlotKind kind, const QString &secret, const StoreKey &key, KdfCost cost = DefaultKdfCost);
    // Throws KError rather than remove the last slot.
    void removeSlot(SlotKind kind);
    bool hasSlot(SlotKind kind) const;
    KdfCost cost(SlotKind kind) const;

    const QByteArray &keyId() const { return m_keyId; }

    // The file's bytes, with the code over them under key (which must be the key the slots wrap).
    QByteArray toBytes(const StoreKey &key) const;

    static QString fileName() { return QStringLiteral("Kestrin.key"); }
    // Whether bytes begin like a key file (its magic), to let it through an archive's first look at its members.
    static bool startsLikeKeyFile(QByteArrayView head);

    struct Slot
    {
        SlotKind kind;
        KdfCost cost;
        QByteArray salt;    // crypto_pwhash_SALTBYTES
        QByteArray nonce;   // crypto_aead_xchacha20poly1305_ietf_NPUBBYTES
        QByteArray wrapped; // the store key and its tag
    };

private:
    QByteArray m_keyId;
    QList<Slot> m_slots;
    // The bytes parse() read, whose code unlock() verifies; empty for a file made here.
    QByteArray m_stored;
    QString m_fileName;
};

// A new recovery code: 25 letters and digits of an alphabet without look-alikes (125 bits), shown in five groups of
// five ("ABCDE-FGHJK-..."). isRecoveryCode takes it back with or without the dashes and blanks, in any case.
QString newRecoveryCode();
bool isRecoveryCode(const QString &text);
