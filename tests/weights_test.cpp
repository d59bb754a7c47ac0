// The weights of shared forms, computed in integers: each is the
// logarithm rounded down, for every number of users a board can hold and
// every number of holders a pair can meet, checked against the x87's own
// logarithm (the test's alone: the program has no floating point).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "finder/weights.h"

namespace {

// Every board: 1 to 32767 users. A form that pairs has at most 100
// holders, the two names of a similar name 200; past 255 the weights are
// worked out one by one rather than from a table.
constexpr uint32_t MOST_USERS = 32767;
constexpr uint32_t MOST_HOLDERS = 300;

// floor(2^bits * log2(collected / holders)), and 0 where that is below 0.
Weight RoundedDown(long double log, int bits) {
    return log <= 0 ? 0 : Weight(std::floor(std::ldexp(log, bits)));
}

TEST(Weights, EachIsTheLogarithmRoundedDown) {
    int failures = 0;
    for (uint32_t collected = 1; collected <= MOST_USERS; ++collected) {
        WeighAmong(collected);
        for (uint32_t holders = 1; holders <= MOST_HOLDERS; ++holders) {
            long double log = std::log2(static_cast<long double>(collected) / holders);
            Weight form = FormWeight(holders), similar = SimilarNameWeight(holders);
            if (form == RoundedDown(log, 16) && similar == RoundedDown(log, 15)) continue;
            ADD_FAILURE() << holders << " of " << collected << " users: " << form << " and " << similar << ", not "
                          << RoundedDown(log, 16) << " and " << RoundedDown(log, 15);
            if (++failures == 10) return;
        }
    }
}

TEST(Weights, HalvesAndPowersOfTwoAreExact) {
    WeighAmong(42);
    EXPECT_EQ(FormWeight(21), WEIGHT_ONE);
    EXPECT_EQ(SimilarNameWeight(21), WEIGHT_ONE / 2);
    EXPECT_EQ(FormWeight(42), 0u);
    EXPECT_EQ(FormWeight(43), 0u);
    WeighAmong(32768 - 1);
    EXPECT_EQ(FormWeight(1), Weight(std::floor(std::ldexp(std::log2(32767.0L), 16))));
    WeighAmong(0);
    EXPECT_EQ(FormWeight(1), 0u);
}

TEST(Weights, ShownWithTwoDecimalsRoundedDown) {
    struct Shown {
        Weight weight;
        const char* text;
    };
    const Shown cases[] = {
        {0, "0.00"},
        {WEIGHT_ONE / 100 + 1, "0.01"},   // 0.01000977
        {WEIGHT_ONE / 100, "0.00"},       // 0.00999451
        {WEIGHT_ONE - 1, "0.99"},
        {2 * 287854, "8.78"},             // 8.78460693: 21 and 21 of 42 users
        {75 * WEIGHT_ONE, "75.00"},
        {UINT32_MAX, "65535.99"},
    };
    for (const Shown& shown : cases) {
        char text[WEIGHT_TEXT];
        std::memset(text, 'x', sizeof text);
        FormatWeight(shown.weight, text);
        EXPECT_STREQ(text, shown.text) << shown.weight;
    }
}

}  // namespace
