// The keyed hash that confirms the names of a cleared pair, against the
// published SipHash-2-4 answers: key 00 01 ... 0F, and as input the first n
// of the bytes 00 01 02 ..., for n at each edge of the hash's words of 8.
#include <gtest/gtest.h>

#include "finder/keyed_hash.h"

namespace {

struct KnownAnswer {
    size_t length;
    uint64_t hash;
};

const KnownAnswer ANSWERS[] = {
    {0, 0x726fdb47dd0e0e31}, {1, 0x74f839c593dc67fd},  {2, 0x0d6c8009d9a94f5a},
    {3, 0x85676696d7fb7e2d}, {8, 0x93f5f5799a932462},  {15, 0xa129ca6149be45e5},
    {63, 0x958a324ceb064572},
};

TEST(KeyedHash, PublishedAnswers) {
    HashKey key;
    unsigned char input[64];
    for (unsigned i = 0; i < sizeof key.bytes; ++i) key.bytes[i] = static_cast<unsigned char>(i);
    for (unsigned i = 0; i < sizeof input; ++i) input[i] = static_cast<unsigned char>(i);
    for (const KnownAnswer& answer : ANSWERS)
        EXPECT_EQ(KeyedHash(key, input, answer.length), answer.hash) << answer.length << " bytes";
}

// Another key, another hash: the key is no mere seed of the first word.
TEST(KeyedHash, EveryByteOfTheKeyCounts) {
    HashKey key{};
    const char text[] = "John Smith";
    uint64_t plain = KeyedHash(key, text, sizeof text - 1);
    for (unsigned i = 0; i < sizeof key.bytes; ++i) {
        HashKey other{};
        other.bytes[i] = 1;
        EXPECT_NE(KeyedHash(other, text, sizeof text - 1), plain) << "key byte " << i;
    }
}

}  // namespace
