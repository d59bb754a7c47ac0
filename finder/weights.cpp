#include "weights.h"

#include <array>
#include <bit>
#include <cstdio>

namespace {

// A logarithm's fraction is worked out to 48 bits, 32 more than a weight
// keeps, so that the weight, the difference of two logarithms, is rounded
// down from a value that is all but exact (an error below 2^-55, where a
// weight's last bit is 2^-16); and where the two numbers are a power of
// two apart, their fractions are the same bits, and the weight is exact.
constexpr int LOG_FRACTION_BITS = 48;
constexpr int WEIGHT_SHIFT = LOG_FRACTION_BITS - WEIGHT_FRACTION_BITS;
// A number of 32 bits has a logarithm below 32: 5 bits and the fraction.
static_assert(5 + LOG_FRACTION_BITS <= 64, "a logarithm fits in 64 bits");

// A mantissa from 1 up to 2, in 1/2^62ths: its square, below 4, fits too.
constexpr int MANTISSA_BITS = 62;

// The product of two numbers of 64 bits, 128 bits, from four products of
// 32 bits: the most a 386 multiplies at once.
struct Wide {
    uint64_t high, low;
};

constexpr Wide Multiply(uint64_t a, uint64_t b) {
    uint64_t a_low = uint32_t(a), a_high = a >> 32, b_low = uint32_t(b), b_high = b >> 32;
    uint64_t low = a_low * b_low, middle_1 = a_high * b_low, middle_2 = a_low * b_high;
    uint64_t middle = (low >> 32) + uint32_t(middle_1) + uint32_t(middle_2);
    return Wide{a_high * b_high + (middle_1 >> 32) + (middle_2 >> 32) + (middle >> 32), middle << 32 | uint32_t(low)};
}

// log2(x) in 1/2^48ths, rounded down, for x from 1 up: its whole part is
// the place of x's top bit, and each bit of its fraction one squaring of
// x's mantissa, the bit set where the square reaches 2.
constexpr uint64_t Log2(uint32_t x) {
    int top = int(std::bit_width(x)) - 1;
    uint64_t mantissa = uint64_t(x) << (MANTISSA_BITS - top);
    uint64_t log = uint64_t(top) << LOG_FRACTION_BITS;
    for (int bit = LOG_FRACTION_BITS - 1; bit >= 0; --bit) {
        Wide square = Multiply(mantissa, mantissa);
        mantissa = square.high << (64 - MANTISSA_BITS) | square.low >> MANTISSA_BITS;
        if (mantissa >> (MANTISSA_BITS + 1)) {
            mantissa >>= 1;
            log |= uint64_t(1) << bit;
        }
    }
    return log;
}

// The logarithms of the numbers of holders that a run meets (a form that
// pairs has at most 100, the two names of a similar name 200), worked out
// as the program is built.
constexpr std::array<uint64_t, 256> LOG2_OF_HOLDERS = [] {
    std::array<uint64_t, 256> logs{};
    for (uint32_t holders = 1; holders < logs.size(); ++holders) logs[holders] = Log2(holders);
    return logs;
}();
static_assert(LOG2_OF_HOLDERS[2] == uint64_t(1) << LOG_FRACTION_BITS, "log2(2) is 1");

uint32_t collected_users = 0;
uint64_t log2_of_collected = 0;

// log2(collected / holders) in 1/2^48ths; 0 where that is below 0.
uint64_t Log2OfShare(uint32_t holders) {
    if (holders == 0 || holders >= collected_users) return 0;
    uint64_t log2_of_holders = holders < LOG2_OF_HOLDERS.size() ? LOG2_OF_HOLDERS[holders] : Log2(holders);
    return log2_of_collected - log2_of_holders;
}

}  // namespace

void WeighAmong(uint32_t collected) {
    collected_users = collected;
    log2_of_collected = collected == 0 ? 0 : Log2(collected);
}

Weight FormWeight(uint32_t holders) { return Weight(Log2OfShare(holders) >> WEIGHT_SHIFT); }

Weight SimilarNameWeight(uint32_t holders) { return Weight(Log2OfShare(holders) >> (WEIGHT_SHIFT + 1)); }

void FormatWeight(Weight weight, char (&text)[WEIGHT_TEXT]) {
    uint64_t hundredths = (uint64_t(weight) * 100) >> WEIGHT_FRACTION_BITS;
    std::snprintf(text, sizeof text, "%u.%02u", unsigned(hundredths / 100), unsigned(hundredths % 100));
}
