// The supporting key of the combined run, `similar name`: two names that are
// close but not the same, as a user who comes back types his name again
// (Jon Smith for John Smith, Smith John, J. Smith).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <string_view>

// The words the report names the key by, after the keys of identical forms.
constexpr const char SIMILAR_NAME_WORDS[] = "similar name";

// What the rules look at of a name before its bytes, found once for each
// name (ShapeOf): the letters it holds, where the words of its form begin
// (WordStarts), and its number of letters. The letters held are one bit
// for each, a letter's value modulo 32 (A to Z a bit each; a digit shares
// one with a letter), and 32 bits higher one for each held twice or more.
// Most pairs of names are told apart by their shapes alone.
struct NameShape {
    uint64_t letter_bits;
    uint32_t word_starts;
    uint8_t letters;
};

// A name's reduced form (FormOf(NAME, ...)) and its shape.
struct NameForm {
    std::string_view form;
    NameShape shape;
};

// The shape of a form whose words begin at `word_starts`; a two-byte
// character is one letter.
NameShape ShapeOf(std::string_view form, uint32_t word_starts);

// False where two names cannot be close, whatever their bytes, by their
// shapes alone: so that a caller may leave their forms unread. (Below, in
// this header: every pair that a group meets asks it, most of them only
// it.)
inline bool ShapesMayBeClose(const NameShape& a, const NameShape& b);

// Whether two names are close: in their forms, where a two-byte character
// is one letter, one letter added, dropped or changed, or two neighbouring
// letters swapped, when both have at least 5 letters (up to two such edits
// when both have at least 12); or the same words in another order; or the
// first word of one given as its initial, the other words the same.
// Identical forms are not close: they are the same name.
bool NamesAreClose(const NameForm& a, const NameForm& b);

// ---------------------------------------------------------------------------
// The rules by the shapes of names

// Shorter names are too alike by chance: Bo Li and Bo Lu are two people.
constexpr size_t LETTERS_FOR_ONE_EDIT = 5;
constexpr size_t LETTERS_FOR_TWO_EDITS = 12;
// One letter is one byte or two.
constexpr size_t MOST_BYTES_OF_A_LETTER = 2;

// How many edits the rules allow between two names: none below 5 letters.
inline size_t EditsAllowed(const NameShape& a, const NameShape& b) {
    size_t shorter = std::min(a.letters, b.letters);
    return size_t(shorter >= LETTERS_FOR_ONE_EDIT) + size_t(shorter >= LETTERS_FOR_TWO_EDITS);
}

// The bits but the lowest `count` of them that are set.
constexpr uint64_t BitsBut(uint64_t bits, size_t count) {
    for (; count > 0; --count) bits &= bits - 1;
    return bits;
}

// Whether the shapes leave room for the edits allowed. Each letter that
// the longer name holds more often than the shorter must be dropped or
// changed as many times more, and each that the shorter holds more often
// must be added or changed (a swap changes no letter's count); a change
// mends one of each, and the longer must lose as many letters more than it
// gains as it has more. The bits of the letters that one holds (or holds
// twice) and the other does not count no more than that, each class of
// the letters of one bit as much apart. So the bits that only the longer
// has are at most the edits allowed, and those that only the shorter has
// at most the edits left beside the letters it has fewer.
inline bool MayBeFewEdits(const NameShape& a, const NameShape& b) {
    size_t allowed = EditsAllowed(a, b);
    const NameShape& longer = a.letters >= b.letters ? a : b;
    const NameShape& shorter = a.letters >= b.letters ? b : a;
    size_t more = size_t(longer.letters - shorter.letters);
    return allowed > 0 && more <= allowed && BitsBut(longer.letter_bits & ~shorter.letter_bits, allowed) == 0 &&
           BitsBut(shorter.letter_bits & ~longer.letter_bits, allowed - more) == 0;
}

// Where a name's second word begins; 32 where it has one word.
inline size_t SecondWord(const NameShape& name) {
    return size_t(std::countr_zero(name.word_starts & (name.word_starts - 1)));
}

inline bool OneWord(const NameShape& name) { return (name.word_starts & (name.word_starts - 1)) == 0; }

// The same words hold the same letters.
inline bool SameLetters(const NameShape& a, const NameShape& b) {
    return a.letters == b.letters && a.letter_bits == b.letter_bits;
}

inline bool AnInitialFirst(const NameShape& a, const NameShape& b) {
    return std::min(SecondWord(a), SecondWord(b)) <= MOST_BYTES_OF_A_LETTER;
}

// The word starts of a form whose second word may follow an initial.
constexpr uint32_t AFTER_AN_INITIAL = (1u << (MOST_BYTES_OF_A_LETTER + 1)) - 2;

inline bool ShapesMayBeClose(const NameShape& a, const NameShape& b) {
    // Most pairs are told apart at once, without a branch that would be
    // mispredicted: the edits allowed, two at most, leave at most two bits
    // that only one of them has, in each, and the same words none; or one
    // of them may begin with an initial.
    uint64_t only_a = a.letter_bits & ~b.letter_bits, only_b = b.letter_bits & ~a.letter_bits;
    bool few_apart = (BitsBut(only_a, 2) | BitsBut(only_b, 2)) == 0;
    bool an_initial = ((a.word_starts | b.word_starts) & AFTER_AN_INITIAL) != 0;
    if (!(few_apart | an_initial)) return false;
    if (MayBeFewEdits(a, b)) return true;
    // Both word rules want two words or more in each.
    return !OneWord(a) && !OneWord(b) && (SameLetters(a, b) || AnInitialFirst(a, b));
}
