// The supporting key of the combined run, `similar name`: two names that are
// close but not the same, as a user who comes back types his name again
// (Jon Smith for John Smith, Smith John, J. Smith).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The words the report names the key by, after the keys of identical forms.
constexpr const char SIMILAR_NAME_WORDS[] = "similar name";

// What the rules look at of a name before its bytes, found once for each
// name (ShapeOf): the letters it holds, where the words of its form begin
// (WordStarts), and its number of letters. The letters held are one bit
// for each, a letter's value modulo 24 (a few letters share one), and 24
// bits higher one for each letter held twice or more, its value modulo 8.
// Most pairs of names are told apart by their shapes alone.
struct NameShape {
    uint32_t letter_bits;
    uint32_t word_starts;
    uint8_t letters;
};
constexpr unsigned LETTERS_HELD_BITS = 24, LETTERS_HELD_TWICE_BITS = 8;
static_assert(LETTERS_HELD_BITS + LETTERS_HELD_TWICE_BITS == 32);

// A name's reduced form (FormOf(NAME, ...)) and its shape.
struct NameForm {
    std::string_view form;
    NameShape shape;
};

// The letters of a form, where a two-byte character is one.
size_t LettersIn(std::string_view form);

// The shape of a form whose words begin at `word_starts`; a two-byte
// character is one letter.
NameShape ShapeOf(std::string_view form, uint32_t word_starts);

// False where two names cannot be close, whatever their bytes, by their
// shapes alone: so that a caller may leave their forms unread. (Below, in
// this header: every pair that a group meets asks it, and most of them
// are told apart by its first look.)
inline bool ShapesMayBeClose(const NameShape& a, const NameShape& b);

// The rest of ShapesMayBeClose, after its first look.
bool ShapesLeaveRoom(const NameShape& a, const NameShape& b);

// Whether two names are close: in their forms, where a two-byte character
// is one letter, one letter added, dropped or changed, or two neighbouring
// letters swapped, when both have at least 5 letters (up to two such edits
// when both have at least 12); or the same words in another order; or the
// first word of one given as its initial, the other words the same.
// Identical forms are not close: they are the same name.
bool NamesAreClose(const NameForm& a, const NameForm& b);

// ---------------------------------------------------------------------------
// The first look at two shapes

// The bits but the lowest `count` of them that are set.
constexpr uint32_t BitsBut(uint32_t bits, size_t count) {
    for (; count > 0; --count) bits &= bits - 1;
    return bits;
}

// The word starts of a name whose first word may be an initial: its second
// word begins at its second byte or its third (a letter of two).
constexpr uint32_t AFTER_AN_INITIAL = 0b110;

inline bool ShapesMayBeClose(const NameShape& a, const NameShape& b) {
    // The edits allowed, two at most, leave at most two bits that only one
    // of them has, in each, and the same words none; or one of them may
    // begin with an initial. Without a branch, which most pairs of names
    // would mispredict.
    uint32_t only_a = a.letter_bits & ~b.letter_bits, only_b = b.letter_bits & ~a.letter_bits;
    bool few_apart = (BitsBut(only_a, 2) | BitsBut(only_b, 2)) == 0;
    bool an_initial = ((a.word_starts | b.word_starts) & AFTER_AN_INITIAL) != 0;
    return (few_apart | an_initial) && ShapesLeaveRoom(a, b);
}
