// What the compiler calls for on a 386 and the host's 64-bit libgcc cannot
// give: 64-bit division and bit counts.
#include <cstdint>

extern "C" {

static uint64_t DivideUnsigned(uint64_t dividend, uint64_t divisor, uint64_t* remainder) {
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
