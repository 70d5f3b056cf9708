/*
 * Reads, checks, opens and writes a key file: a head with a key id, one to four slots that each
 * wrap the store key under an Argon2id key from a password or recovery code, and a keyed BLAKE2b
 * code over all before it. parse() checks only the layout, since the code can be verified only
 * once a slot has yielded the store key, which unlock() does. setSlot and removeSlot change slots
 * in memory; toBytes writes them with a fresh code, so it needs the key too.
 */
#include "cipher/KeyFile.h"

#include "env/KError.h"

#include <QFileInfo>
#include <QtEndian>

#include <sodium.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

using SlotKind = KeyFile::SlotKind;
using Slot = KeyFile::Slot;

constexpr QByteArrayView kMagic("KESTRKEY", 8);
constexpr quint8 kVersion = 1;
// magic, version, slot count, key id
constexpr qsizetype kHeadBytes = 8 + 1 + 1 + StoreKey::IdBytes;
constexpr qsizetype kSaltBytes = crypto_pwhash_SALTBYTES;
constexpr qsizetype kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr qsizetype kWrappedBytes = StoreKey::KeyBytes + crypto_aead_xchacha20poly1305_ietf_ABYTES;
// kind, passes, memory in KiB, salt, nonce, wrapped key
constexpr qsizetype kSlotBytes = 1 + 4 + 4 + kSaltBytes + kNonceBytes + kWrappedBytes;
constexpr qsizetype kCodeBytes = crypto_generichash_BYTES;
constexpr int kMaxSlots = 4;
// The code is keyed with a subkey of the store key, so that no key serves two primitives.
constexpr char kCodeContext[crypto_kdf_CONTEXTBYTES + 1] = "KSTRkeyf";
constexpr quint64 kCodeSubkeyId = 1;

// There are 32 symbols, so randombytes_uniform picks each with equal chance; a code is 25 of them
// in groups of 5 joined by dashes, 29 characters in all.
constexpr QStringView kCodeAlphabet = u"ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr int kCodeSymbols = 25;
constexpr int kCodeGroup = 5;

// fileCode derives its subkey from the store key with crypto_kdf, which takes exactly this many
// key bytes.
static_assert(StoreKey::KeyBytes == crypto_kdf_KEYBYTES);
static_assert(StoreKey::KeyBytes == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

// Gives the first slot of the kind, or null; the pointer points into slots and holds only until
// the list changes.
const Slot *slotOf(const QList<Slot> &slots, SlotKind kind)
{
    const auto slot = std::find_if(slots.cbegin(), slots.cend(), [kind](const Slot &s) { return s.kind == kind; });
    return slot == slots.cend() ? nullptr : &*slot;
}

// The caps bound the time and memory that a file read from disk can make unlock spend; the floors
// are libsodium's minimums.
bool costInBounds(quint32 passes, quint64 memoryBytes)
{
    return passes >= crypto_pwhash_argon2id_opslimit_min() && passes <= MaxKdfPasses
           && memoryBytes >= crypto_pwhash_argon2id_memlimit_min() && memoryBytes <= MaxKdfMemory;
}

const unsigned char *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

[[noreturn]] void refuseFile(const QString &fileName, const QString &why)
{
    throw KError(u"The key file \"%1\" is not valid: %2."_s.arg(fileName, why), u"EInvalidKeyFile"_s,
                 {QFileInfo(fileName).fileName()});
}

void appendLe32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// A slot's kind, cost and salt, as the file holds them.
QByteArray slotFields(const Slot &slot)
{
    QByteArray fields;
    fields.append(char(slot.kind));
    appendLe32(fields, slot.cost.passes);
    // Memory is stored in KiB, so setSlot refuses byte counts that are not a multiple of 1024,
    // which would be read back smaller.
    appendLe32(fields, quint32(slot.cost.memoryBytes >> 10));
    fields.append(slot.salt);
    return fields;
}

// What a slot's wrapped key is bound to: the file's magic, version and key id, and the slot's own fields. The slot
// count is left out, so that a slot stays valid when another is added or removed.
QByteArray associatedData(const QByteArray &keyId, const Slot &slot)
{
    QByteArray data = kMagic.toByteArray();
    data.append(char(kVersion));
    data.append(keyId);
    data.append(slotFields(slot));
    return data;
}

QString normalisedCode(const QString &text)
{
    QString code;
    code.reserve(text.size());
    for (const QChar c : text) {
        if (c != u'-' && !c.isSpace())
            code.append(c.toUpper());
    }
    return code;
}

bool isBlankOrControl(QChar c)
{
    return c.isSpace() || c.category() == QChar::Other_Control;
}

// A password as typed, without the blanks and control characters around it (a pasted line break, a stray tab).
QString trimmedPassword(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlankOrControl(text.at(begin)))
        ++begin;
    while (end > begin && isBlankOrControl(text.at(end - 1)))
        --end;
    // Only the ends are trimmed: "pass word\n" becomes "pass word", keeping the inner space.
    return text.sliced(begin, end - begin);
}

// The bytes a slot's key is derived from.
SecretBytes secretOf(SlotKind kind, const QString &secret)
{
    // A recovery code is normalised, so its case, dashes and spacing do not matter; a password
    // keeps its case and inner spaces.
    QString text = kind == SlotKind::RecoveryCode ? normalisedCode(secret) : trimmedPassword(secret);
    SecretBytes bytes = SecretBytes::utf8Of(text);
    wipeText(text);
    return bytes;
}

// Argon2id of the secret under the slot's salt and cost: the key that wraps the store key in this slot.
SecretBytes wrappingKey(SlotKind kind, const QString &secret, const Slot &slot)
{
    const SecretBytes bytes = secretOf(kind, secret);
    SecretBytes key(crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
    // The slot's own salt and cost are used, so a slot read back from a file derives the key it
    // was written with; any nonzero result throws, with the memory given in MiB.
    if (crypto_pwhash(key.data(), key.size(), reinterpret_cast<const char *>(bytes.data()), bytes.size(),
                      bytesOf(slot.salt), slot.cost.passes, std::size_t(slot.cost.memoryBytes),
                      crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        throw KError(u"Could not derive a key with %1 MiB of memory."_s.arg(slot.cost.memoryBytes >> 20));
    return key;
}

// The store key, when secret opens slot; empty when it does not.
SecretBytes openSlot(const Slot &slot, const QString &secret, const QByteArray &keyId)
{
    const SecretBytes wrapping = wrappingKey(slot.kind, secret, slot);
    const QByteArray data = associatedData(keyId, slot);
    SecretBytes key(StoreKey::KeyBytes);
    // A wrong secret and slot fields changed since writing, which the associated data binds, both
    // fail here and look alike: empty.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(key.data(), nullptr, nullptr, bytesOf(slot.wrapped),
                                                   std::size_t(slot.wrapped.size()), bytesOf(data),
                                                   std::size_t(data.size()), bytesOf(slot.nonce), wrapping.data())
        != 0)
        return {};
    return key;
}

// The keyed BLAKE2b code of the file's bytes before it.
QByteArray fileCode(QByteArrayView body, const SecretBytes &storeKey)
{
    SecretBytes subkey(crypto_generichash_KEYBYTES);
    crypto_kdf_derive_from_key(subkey.data(), subkey.size(), kCodeSubkeyId, kCodeContext, storeKey.data());
    QByteArray code(kCodeBytes, Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char *>(code.data()), kCodeBytes,
                       reinterpret_cast<const unsigned char *>(body.data()), std::size_t(body.size()), subkey.data(),
                       subkey.size());
    return code;
}

QString kindName(SlotKind kind)
{
    return kind == SlotKind::Password ? u"password"_s : u"recovery code"_s;
}

} // namespace

KeyFile KeyFile::create(const StoreKey &key, const QString &password, KdfCost cost)
{
    // The key id is set first, because setSlot refuses a key whose id differs from m_keyId.
    KeyFile file;
    file.m_keyId = key.id;
    file.setSlot(SlotKind::Password, password, key, cost);
    return file;
}

bool KeyFile::startsLikeKeyFile(QByteArrayView head)
{
    return head.startsWith(kMagic);
}

KeyFile KeyFile::parse(QByteArrayView bytes, const QString &fileName)
{
    startSodium();
    // A file too short to hold a head and a code is refused before any byte past the magic is
    // read.
    if (bytes.size() < kHeadBytes + kCodeBytes || !bytes.startsWith(kMagic))
        refuseFile(fileName, u"it is not a key file"_s);
    const auto *data = reinterpret_cast<const uchar *>(bytes.data());
    // Byte 8 is the version, byte 9 the slot count, and the key id starts at byte 10.
    if (data[8] != kVersion)
        refuseFile(fileName, u"its format version %1 is unknown"_s.arg(data[8]));
    const int count = data[9];
    if (count < 1 || count > kMaxSlots)
        refuseFile(fileName, u"it has %1 slots"_s.arg(count));
    // The size must match the count exactly; with that, every slice below lies inside bytes.
    if (bytes.size() != kHeadBytes + count * kSlotBytes + kCodeBytes)
        refuseFile(fileName, u"its size does not match its %1 slots"_s.arg(count));

    KeyFile file;
    file.m_keyId = bytes.sliced(10, StoreKey::IdBytes).toByteArray();
    for (int i = 0; i < count; ++i) {
        const qsizetype at = kHeadBytes + i * kSlotBytes;
        const quint8 kind = data[at];
        if (kind != quint8(SlotKind::Password) && kind != quint8(SlotKind::RecoveryCode))
            refuseFile(fileName, u"slot %1 is of an unknown kind (%2)"_s.arg(i + 1).arg(kind));
        // hasSlot sees only the slots parsed so far, which is enough to catch a second slot of one
        // kind.
        if (file.hasSlot(SlotKind(kind)))
            refuseFile(fileName, u"it has two %1 slots"_s.arg(kindName(SlotKind(kind))));
        const quint32 passes = qFromLittleEndian<quint32>(data + at + 1);
        const quint32 memoryKiB = qFromLittleEndian<quint32>(data + at + 5);
        // The cost is checked here, before unlock could run Argon2id with it.
        if (!costInBounds(passes, quint64(memoryKiB) << 10))
            refuseFile(
                fileName,
                u"slot %1 asks for %2 passes over %3 KiB, outside the bounds"_s.arg(i + 1).arg(passes).arg(memoryKiB));
        // After kind (1 byte), passes (4) and memory in KiB (4), the salt starts at offset 9 of
        // the slot.
        qsizetype field = at + 9;
        Slot slot{SlotKind(kind), {passes, quint64(memoryKiB) << 10}, {}, {}, {}};
        slot.salt = bytes.sliced(field, kSaltBytes).toByteArray();
        field += kSaltBytes;
        slot.nonce = bytes.sliced(field, kNonceBytes).toByteArray();
        field += kNonceBytes;
        slot.wrapped = bytes.sliced(field, kWrappedBytes).toByteArray();
        file.m_slots.append(slot);
    }
    // The raw bytes are kept so that unlock can verify the code over them once it has the key; the
    // code is not checked here.
    file.m_stored = bytes.toByteArray();
    file.m_fileName = fileName;
    return file;
}

std::shared_ptr<StoreKey> KeyFile::unlock(const QString &secret) const
{
    startSodium();
    SecretBytes opened;
    // The password slot is tried first, the recovery slot only when the secret has a recovery
    // code's form, which spares an Argon2id run for an ordinary password.
    for (const SlotKind kind : {SlotKind::Password, SlotKind::RecoveryCode}) {
        const Slot *slot = slotOf(m_slots, kind);
        if (!slot || (kind == SlotKind::RecoveryCode && !isRecoveryCode(secret)))
            continue;
        opened = openSlot(*slot, secret, m_keyId);
        if (!opened.isEmpty())
            break;
    }
    if (opened.isEmpty())
        return nullptr;

    // A slot that opens proves the secret, not the file: the code proves that nobody without the key added, removed
    // or changed a slot.
    if (!m_stored.isEmpty()) {
        const QByteArrayView stored(m_stored);
        const QByteArray code = fileCode(stored.first(stored.size() - kCodeBytes), opened);
        // A mismatch throws rather than returning nullptr, since the secret did open a slot.
        if (crypto_verify_32(bytesOf(code), reinterpret_cast<const uchar *>(stored.last(kCodeBytes).data())) != 0)
            throw KError(u"The key file \"%1\" is damaged or was changed: its code does not verify."_s.arg(m_fileName),
                         u"EInvalidKeyFile"_s, {QFileInfo(m_fileName).fileName()});
    }
    auto key = std::make_shared<StoreKey>();
    key->key = std::move(opened);
    key->id = m_keyId;
    return key;
}

void KeyFile::setSlot(SlotKind kind, const QString &secret, const StoreKey &key, KdfCost cost)
{
    startSodium();
    // Memory must be whole KiB: 67109000 bytes would be stored as 65536 KiB and derive another key
    // when read back.
    if (!costInBounds(cost.passes, cost.memoryBytes) || cost.memoryBytes % 1024 != 0)
        throw KError(
            u"A key slot cannot cost %1 passes over %2 bytes of memory."_s.arg(cost.passes).arg(cost.memoryBytes));
    if (key.id != m_keyId || key.key.size() != std::size_t(StoreKey::KeyBytes))
        throw KError(u"The key given for a key slot is not the key of the file."_s);
    if (kind == SlotKind::RecoveryCode && !isRecoveryCode(secret))
        throw KError(u"A recovery slot takes a recovery code."_s);

    // Each call draws a fresh salt and nonce, so rewriting a slot with the same secret still
    // changes all its bytes.
    Slot slot{kind, cost, QByteArray(kSaltBytes, Qt::Uninitialized), QByteArray(kNonceBytes, Qt::Uninitialized),
              QByteArray(kWrappedBytes, Qt::Uninitialized)};
    randombytes_buf(slot.salt.data(), std::size_t(kSaltBytes));
    randombytes_buf(slot.nonce.data(), std::size_t(kNonceBytes));
    const SecretBytes wrapping = wrappingKey(kind, secret, slot);
    const QByteArray data = associatedData(m_keyId, slot);
    crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char *>(slot.wrapped.data()), nullptr,
                                               key.key.data(), key.key.size(), bytesOf(data), std::size_t(data.size()),
                                               nullptr, bytesOf(slot.nonce), wrapping.data());

    // A slot of the same kind is replaced, keeping at most one slot of each kind, as parse
    // demands.
    for (Slot &existing : m_slots) {
        if (existing.kind == kind) {
            existing = slot;
            return;
        }
    }
    m_slots.append(slot);
}

void KeyFile::removeSlot(SlotKind kind)
{
    if (!hasSlot(kind))
        return;
    // Removing a kind that is not there returns before this check, even on a file with one slot.
    if (m_slots.size() == 1)
        throw KError(u"The last slot of a key file cannot be removed: nothing would open the store."_s);
    m_slots.removeIf([kind](const Slot &slot) { return slot.kind == kind; });
}

bool KeyFile::hasSlot(SlotKind kind) const
{
    return slotOf(m_slots, kind) != nullptr;
}

KdfCost KeyFile::cost(SlotKind kind) const
{
    const Slot *slot = slotOf(m_slots, kind);
    return slot ? slot->cost : KdfCost{};
}

QByteArray KeyFile::toBytes(const StoreKey &key) const
{
    // The code is keyed from the store key, so the key must be the file's own; with another, the
    // written code would fail in unlock.
    if (m_slots.isEmpty() || key.id != m_keyId || key.key.size() != std::size_t(StoreKey::KeyBytes))
        throw KError(u"A key file is written with at least one slot and the key of the file."_s);
    QByteArray bytes = kMagic.toByteArray();
    bytes.reserve(kHeadBytes + m_slots.size() * kSlotBytes + kCodeBytes);
    bytes.append(char(kVersion));
    bytes.append(char(m_slots.size()));
    bytes.append(m_keyId);
    for (const Slot &slot : m_slots) {
        bytes.append(slotFields(slot));
        bytes.append(slot.nonce);
        bytes.append(slot.wrapped);
    }
    // The code covers the head and every slot as written, so any later change to these bytes fails
    // in unlock.
    bytes.append(fileCode(bytes, key.key));
    return bytes;
}

QString newRecoveryCode()
{
    startSodium();
    QString code;
    code.reserve(kCodeSymbols + kCodeSymbols / kCodeGroup);
    // A dash goes before symbols 5, 10, 15 and 20, giving four dashes.
    for (int i = 0; i < kCodeSymbols; ++i) {
        if (i > 0 && i % kCodeGroup == 0)
            code.append(u'-');
        code.append(kCodeAlphabet.at(randombytes_uniform(quint32(kCodeAlphabet.size()))));
    }
    return code;
}

bool isRecoveryCode(const QString &text)
{
    QString code = normalisedCode(text);
    // Dashes, spaces and case are dropped first, so a typed code passes in any of those forms.
    const bool valid = code.size() == kCodeSymbols
                       && std::all_of(code.cbegin(), code.cend(), [](QChar c) { return kCodeAlphabet.contains(c); });
    wipeText(code);
    return valid;
}
