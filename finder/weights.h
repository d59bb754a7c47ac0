// How much a key that two users share tells of them: the fewer of the
// collected users hold what they share, the more (the frequency weights of
// record linkage). A weight is log2 of the collected users over the users
// who hold the form, in 1/65536ths rounded down, computed in integers
// alone: every build weighs alike, on a PC with no coprocessor too, and so
// orders the pairs alike.
#pragma once

#include <cstddef>
#include <cstdint>

// A weight in 1/65536ths.
using Weight = uint32_t;
constexpr int WEIGHT_FRACTION_BITS = 16;
constexpr Weight WEIGHT_ONE = Weight(1) << WEIGHT_FRACTION_BITS;

// The weights that follow are of forms held among `collected` users.
void WeighAmong(uint32_t collected);

// A form that `holders` of the collected users hold: log2(collected /
// holders), rounded down to 1/65536; 0 where they are all who were
// collected, or more.
Weight FormWeight(uint32_t holders);

// A similar name, whose two names `holders` users hold together: half of
// what one name that they all held would weigh, log2(collected / holders)
// / 2 rounded down to 1/65536.
Weight SimilarNameWeight(uint32_t holders);

// A weight as the sysop reads it: "8.78", two decimals, rounded down.
constexpr size_t WEIGHT_TEXT = 16;
void FormatWeight(Weight weight, char (&text)[WEIGHT_TEXT]);
