// What the compiler calls for on a 386 and the host's 64-bit libgcc cannot
// give: 64-bit division and bit counts.
#include <cstdint>

extern "C" {

// The high half's remainder leads the low half, so that the processor's
// own 64-by-32-bit division never overflows.
static uint32_t DivideByWord(uint32_t high, uint32_t low, uint32_t divisor, uint32_t* remainder) {
    uint32_t quotient;
    asm("divl %4" : "=a"(quotient), "=d"(*remainder) : "a"(low), "d"(high), "rm"(divisor));
    return quotient;
}

// A divisor of 32 bits (every number printed in decimal) takes two of the
// processor's divisions; a wider one is divided a bit at a time.
static uint64_t DivideUnsigned(uint64_t dividend, uint64_t divisor, uint64_t* remainder) {
    if (divisor >> 32 == 0) {
        uint32_t rest;
        uint32_t high = DivideByWord(0, uint32_t(dividend >> 32), uint32_t(divisor), &rest);
        uint32_t low = DivideByWord(rest, uint32_t(dividend), uint32_t(divisor), &rest);
        *remainder = rest;
        return uint64_t(high) << 32 | low;
    }
    uint64_t quotient = 0, rest = 0;
    for (int bit = 63; bit >= 0; --bit) {
        rest = (rest << 1) | ((dividend >> bit) & 1);
        if (rest >= divisor) {
            rest -= divisor;
            quotient |= uint64_t(1) << bit;
        }
    }
    *remainder = rest;
    return quotient;
}

uint64_t __udivdi3(uint64_t a, uint64_t b) {
    uint64_t rest;
    return DivideUnsigned(a, b, &rest);
}

uint64_t __umoddi3(uint64_t a, uint64_t b) {
    uint64_t rest;
    DivideUnsigned(a, b, &rest);
    return rest;
}

uint64_t __udivmoddi4(uint64_t a, uint64_t b, uint64_t* rest) {
    uint64_t ignored;
    return DivideUnsigned(a, b, rest ? rest : &ignored);
}

static uint64_t Magnitude(int64_t value) { return value < 0 ? 0 - uint64_t(value) : uint64_t(value); }

int64_t __divdi3(int64_t a, int64_t b) {
    uint64_t rest;
    uint64_t quotient = DivideUnsigned(Magnitude(a), Magnitude(b), &rest);
    return (a < 0) != (b < 0) ? -int64_t(quotient) : int64_t(quotient);
}

int64_t __moddi3(int64_t a, int64_t b) {
    uint64_t rest;
    DivideUnsigned(Magnitude(a), Magnitude(b), &rest);
    return a < 0 ? -int64_t(rest) : int64_t(rest);
}

int __popcountsi2(uint32_t value) {
    int count = 0;
    for (; value; value &= value - 1) ++count;
    return count;
}

int __popcountdi2(uint64_t value) { return __popcountsi2(uint32_t(value)) + __popcountsi2(uint32_t(value >> 32)); }

}  // extern "C"
