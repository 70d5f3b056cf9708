#pragma once

#include "cipher/SecretBytes.h"

#include <QByteArray>

#include <memory>

// The random 256-bit key of one store, and its identity (16 random bytes) that every protected file of the store
// names in its header. The key lives in guarded memory; it never leaves the process except wrapped in the key file.
struct StoreKey
{
    static constexpr int KeyBytes = 32;
    static constexpr int IdBytes = 16;

    SecretBytes key;
    QByteArray id;

    // A fresh random key and identity.
    static std::shared_ptr<StoreKey> create();
};
