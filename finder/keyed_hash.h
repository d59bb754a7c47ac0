// A hash of 64 bits under a secret key of 128 (SipHash-2-4), for texts that
// users choose and that a line must still match: without the key no one
// can tell which texts share a hash, and even with it, a text whose hash is
// that of a given one takes some 2^64 tries to find.
#pragma once

#include <cstddef>
#include <cstdint>

struct HashKey {
    unsigned char bytes[16];
};

uint64_t KeyedHash(const HashKey& key, const void* bytes, size_t count);
