/*
 * Creates a shared StoreKey holding a random guarded key and a random identity filled by
 * libsodium.
 */
#include "cipher/StoreKey.h"

#include <sodium.h>

std::shared_ptr<StoreKey> StoreKey::create()
{
    auto key = std::make_shared<StoreKey>();
    key->key = SecretBytes::random(KeyBytes);
    key->id = QByteArray(IdBytes, Qt::Uninitialized);
    randombytes_buf(key->id.data(), std::size_t(IdBytes));
    return key;
}
