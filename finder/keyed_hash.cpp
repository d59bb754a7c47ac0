#include "keyed_hash.h"

namespace {

struct State {
    uint64_t v0, v1, v2, v3;
};

constexpr uint64_t Rotate(uint64_t word, int by) { return word << by | word >> (64 - by); }

// The bytes as a little-endian word, as the hash takes its input and key
// whatever the processor.
uint64_t Word(const unsigned char* bytes, size_t count) {
    uint64_t word = 0;
    for (size_t i = count; i-- > 0;) word = word << 8 | bytes[i];
    return word;
}

void Round(State& s) {
    s.v0 += s.v1;
    s.v1 = Rotate(s.v1, 13) ^ s.v0;
    s.v0 = Rotate(s.v0, 32);
    s.v2 += s.v3;
    s.v3 = Rotate(s.v3, 16) ^ s.v2;
    s.v0 += s.v3;
    s.v3 = Rotate(s.v3, 21) ^ s.v0;
    s.v2 += s.v1;
    s.v1 = Rotate(s.v1, 17) ^ s.v2;
    s.v2 = Rotate(s.v2, 32);
}

// Two rounds for each word of the input.
void Compress(State& s, uint64_t word) {
    s.v3 ^= word;
    Round(s);
    Round(s);
    s.v0 ^= word;
}

}  // namespace

uint64_t KeyedHash(const HashKey& key, const void* bytes, size_t count) {
    uint64_t k0 = Word(key.bytes, 8), k1 = Word(key.bytes + 8, 8);
    // "somepseudorandomlygeneratedbytes"
    State s{k0 ^ 0x736f6d6570736575, k1 ^ 0x646f72616e646f6d, k0 ^ 0x6c7967656e657261, k1 ^ 0x7465646279746573};
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    size_t whole = count - count % 8;
    for (size_t at = 0; at < whole; at += 8) Compress(s, Word(in + at, 8));
    // The last word: the bytes left over, and the length's low byte on top.
    Compress(s, uint64_t(count) << 56 | Word(in + whole, count % 8));
    // Four rounds to end.
    s.v2 ^= 0xFF;
    for (int round = 0; round < 4; ++round) Round(s);
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}
