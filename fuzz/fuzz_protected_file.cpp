// Hostile bytes as a protected file and as a key file, under one fixed store key so that real files seed the corpus.
// A protected file is read whole and fed in pieces of varying size: both either refuse it with a KError or give the
// same plaintext. The bytes are also protected and read back as plaintext. A key file either is refused or parses
// into slots within the cost bounds; under the fixed key it writes and parses again to the same bytes, and a file
// of test cost is unlocked with the seed's password.
#include "cipher/KeyFile.h"
#include "cipher/ProtectedFile.h"
#include "env/KError.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

// The key and identity the seed corpus was written under.
const StoreKey &fuzzKey()
{
    static const StoreKey key = [] {
        QByteArray bytes(StoreKey::KeyBytes, Qt::Uninitialized);
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i);
        return StoreKey{SecretBytes::copyOf(bytes), QByteArrayLiteral("KestrinFuzzStore")};
    }();
    return key;
}

const QString &fileName()
{
    static const QString name = QStringLiteral("fuzzed file");
    return name;
}

std::optional<QByteArray> openWhole(QByteArrayView bytes, ProtectedFile::Kind kind)
{
    try {
        return ProtectedFile::open(bytes, fuzzKey(), kind, fileName());
    } catch (const KError &) {
        return std::nullopt;
    }
}

// The pieces' sizes cycle so that headers and parts are cut at many places, a whole part's size among them.
std::optional<QByteArray> openInPieces(QByteArrayView bytes, ProtectedFile::Kind kind)
{
    static constexpr qsizetype pieces[] = {1, 13, 4096, ProtectedFile::PartBytes + 17, 5, 38, 24};
    ProtectedFile::Reader reader(fuzzKey(), kind, fileName());
    try {
        qsizetype at = 0;
        for (int i = 0; at < bytes.size(); ++i) {
            const qsizetype piece = std::min(pieces[i % std::size(pieces)], bytes.size() - at);
            reader.feed(bytes.sliced(at, piece));
            at += piece;
        }
        return reader.finish();
    } catch (const KError &) {
        return std::nullopt;
    }
}

void readProtected(QByteArrayView bytes)
{
    ProtectedFile::Kind kind = ProtectedFile::Kind::Tables;
    try {
        kind = ProtectedFile::readHeader(bytes, fileName()).kind;
    } catch (const KError &) {
    }
    if (openWhole(bytes, kind) != openInPieces(bytes, kind))
        std::abort();

    const ProtectedFile::Header header{kind, fuzzKey().id, quint64(bytes.size())};
    if (openWhole(ProtectedFile::protect(bytes, fuzzKey(), header), kind) != bytes.toByteArray())
        std::abort();
}

void readKeyFile(QByteArrayView bytes)
{
    std::optional<KeyFile> file;
    try {
        file = KeyFile::parse(bytes, KeyFile::fileName());
    } catch (const KError &) {
        return;
    }
    bool cheap = true;
    for (const auto kind : {KeyFile::SlotKind::Password, KeyFile::SlotKind::RecoveryCode}) {
        if (!file->hasSlot(kind))
            continue;
        const KdfCost cost = file->cost(kind);
        if (cost.passes > MaxKdfPasses || cost.memoryBytes > MaxKdfMemory)
            std::abort();
        cheap = cheap && cost == TestKdfCost;
    }
    if (file->keyId() != fuzzKey().id)
        return;
    const QByteArray written = file->toBytes(fuzzKey());
    if (KeyFile::parse(written, KeyFile::fileName()).toBytes(fuzzKey()) != written)
        std::abort();
    // Deriving at a file's own cost could take a second per input; only the test cost is cheap enough.
    if (!cheap)
        return;
    try {
        const std::shared_ptr<StoreKey> key = file->unlock(QStringLiteral("fuzz password"));
        if (key && (key->id != file->keyId() || key->key.size() != std::size_t(StoreKey::KeyBytes)))
            std::abort();
    } catch (const KError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    readProtected(bytes);
    readKeyFile(bytes);
    return 0;
}
