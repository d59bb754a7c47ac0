#include "similar_names.h"

#include <algorithm>
#include <bit>
#include <cstddef>

#include "forms.h"
#include "platform/platform.h"

namespace {

// The bytes of a form from `at` on, `count` of them (within the form):
// unlike string_view's substr, which may throw, and the program has no
// exceptions.
std::string_view Part(std::string_view form, size_t at, size_t count) {
    return std::string_view(form.data() + at, count);
}
std::string_view Rest(std::string_view form, size_t at) { return Part(form, at, form.size() - at); }

// Shorter names are too alike by chance: Bo Li and Bo Lu are two people.
constexpr size_t LETTERS_FOR_ONE_EDIT = 5;
constexpr size_t LETTERS_FOR_TWO_EDITS = 12;
// One letter is one byte or two.
constexpr size_t MOST_BYTES_OF_A_LETTER = 2;
static_assert(AFTER_AN_INITIAL == (1u << (MOST_BYTES_OF_A_LETTER + 1)) - 2);

// A form's letters, a two-byte character as one.
struct Letters {
    uint16_t items[MAX_FORM];
    size_t count;
};

Letters LettersOf(std::string_view form) {
    Letters letters;
    letters.count = 0;
    for (size_t i = 0; i < form.size(); ++i) {
        auto byte = static_cast<unsigned char>(form[i]);
        uint16_t letter = byte;
        // No code page leads a two-byte character with an ASCII byte.
        if (byte >= 0x80 && PlatformLeadsTwoBytes(byte) && i + 1 < form.size())
            letter = uint16_t(byte << 8 | static_cast<unsigned char>(form[++i]));
        letters.items[letters.count++] = letter;
    }
    return letters;
}

// Whether at most `allowed` edits make one run of letters into the other:
// a letter added, dropped or changed, or two neighbours swapped, where two
// letters once swapped may have one put between them (or one between them
// taken out before they are swapped), one edit more. The letters both
// begin with need none; where they first differ, each way in which an
// edit may begin there is tried, with one edit fewer for the rest (the
// last edit's rest is to be the same, looked at in place). The runs'
// lengths bound the edits: one letter more is one added.
template <typename Letter>
bool WithinEdits(const Letter* a, size_t count_a, const Letter* b, size_t count_b, size_t allowed) {
    size_t same = 0;
    while (same < count_a && same < count_b && a[same] == b[same]) ++same;
    a += same, b += same, count_a -= same, count_b -= same;
    if ((count_a > count_b ? count_a - count_b : count_b - count_a) > allowed) return false;
    if (count_a == 0 || count_b == 0) return true;
    if (allowed == 0) return false;
    size_t rest = allowed - 1;
    auto within = [&](size_t from_a, size_t from_b, size_t edits) {
        if (from_a > count_a || from_b > count_b) return false;
        if (edits > 0) return WithinEdits(a + from_a, count_a - from_a, b + from_b, count_b - from_b, edits);
        return count_a - from_a == count_b - from_b && std::equal(a + from_a, a + count_a, b + from_b);
    };
    if (within(1, 1, rest) || within(1, 0, rest) || within(0, 1, rest)) return true;
    bool swapped = count_a >= 2 && count_b >= 2 && a[0] == b[1] && a[1] == b[0];
    if (swapped && within(2, 2, rest)) return true;
    if (rest == 0) return false;
    // XY made YZX, and XZY made YX.
    bool put_between = count_a >= 2 && count_b >= 3 && a[0] == b[2] && a[1] == b[0];
    bool taken_out = count_a >= 3 && count_b >= 2 && a[0] == b[1] && a[2] == b[0];
    return (put_between && within(2, 3, rest - 1)) || (taken_out && within(3, 2, rest - 1));
}

// Where two forms differ: from the first byte that is not the same in both
// to the last, the bytes both begin and end with left out.
struct Middle {
    size_t head, tail;
    size_t Of(std::string_view form) const { return form.size() - head - tail; }
};

Middle MiddleOf(std::string_view a, std::string_view b) {
    size_t shorter = std::min(a.size(), b.size()), head = 0, tail = 0;
    while (head < shorter && a[head] == b[head]) ++head;
    while (tail < shorter - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
    return Middle{head, tail};
}

// A letter is one byte or two, and one edit changes at most two of them
// (a swap), all else the same.
constexpr size_t MOST_BYTES_ONE_EDIT_CHANGES = 4;

// How many edits the rules allow between two names: none below 5 letters.
size_t EditsAllowed(const NameShape& a, const NameShape& b) {
    size_t shorter = std::min(a.letters, b.letters);
    return shorter >= LETTERS_FOR_TWO_EDITS ? 2 : shorter >= LETTERS_FOR_ONE_EDIT ? 1 : 0;
}

// Whether the shapes leave room for the edits allowed. Each letter that
// the longer name holds more often than the shorter must be dropped or
// changed as many times more, and each that the shorter holds more often
// must be added or changed (a swap changes no letter's count); a change
// mends one of each, and the longer must lose as many letters more than it
// gains as it has more. The bits of the letters that one holds (or holds
// twice) and the other does not count no more than that: each such bit has
// a letter of its own that the one holds more often than the other (one
// held twice and not at all may stand for two bits, and is two apart). So
// the bits that only the longer has are at most the edits allowed, and
// those that only the shorter has at most the edits left beside the
// letters it has fewer.
bool MayBeFewEdits(const NameShape& a, const NameShape& b) {
    size_t allowed = EditsAllowed(a, b);
    const NameShape& longer = a.letters >= b.letters ? a : b;
    const NameShape& shorter = a.letters >= b.letters ? b : a;
    size_t more = size_t(longer.letters - shorter.letters);
    return allowed > 0 && more <= allowed && BitsBut(longer.letter_bits & ~shorter.letter_bits, allowed) == 0 &&
           BitsBut(shorter.letter_bits & ~longer.letter_bits, allowed - more) == 0;
}

// A form without two-byte characters is edited byte by byte, and only
// where the forms differ.
bool FewEdits(const NameForm& a, const NameForm& b, Middle middle) {
    if (!MayBeFewEdits(a.shape, b.shape)) return false;
    size_t allowed = EditsAllowed(a.shape, b.shape);
    size_t in_a = middle.Of(a.form), in_b = middle.Of(b.form);
    if (allowed == 1 && (in_a > MOST_BYTES_ONE_EDIT_CHANGES || in_b > MOST_BYTES_ONE_EDIT_CHANGES)) return false;
    if (a.shape.letters == a.form.size() && b.shape.letters == b.form.size())
        return WithinEdits(a.form.data() + middle.head, in_a, b.form.data() + middle.head, in_b, allowed);
    Letters letters_a = LettersOf(a.form), letters_b = LettersOf(b.form);
    return WithinEdits(letters_a.items, letters_a.count, letters_b.items, letters_b.count, allowed);
}

// Where a name's second word begins; 32 where it has one word.
size_t SecondWord(const NameShape& name) {
    return size_t(std::countr_zero(name.word_starts & (name.word_starts - 1)));
}

bool OneWord(const NameShape& name) { return (name.word_starts & (name.word_starts - 1)) == 0; }

// The same words hold the same letters.
bool SameLetters(const NameShape& a, const NameShape& b) {
    return a.letters == b.letters && a.letter_bits == b.letter_bits;
}

bool AnInitialFirst(const NameShape& a, const NameShape& b) {
    return std::min(SecondWord(a), SecondWord(b)) <= MOST_BYTES_OF_A_LETTER;
}

// The word of a name that begins at byte `at` of its form.
std::string_view WordAt(const NameForm& name, size_t at) {
    uint32_t later = at + 1 < 32 ? name.shape.word_starts >> (at + 1) : 0;
    size_t end = later ? at + 1 + size_t(std::countr_zero(later)) : name.form.size();
    return Part(name.form, at, end - at);
}

// Calls each(word) for each word of a name, in order; stops where it
// returns false, and returns false then.
template <typename Each>
bool EachWord(const NameForm& name, Each each) {
    for (uint32_t starts = name.shape.word_starts; starts; starts &= starts - 1)
        if (!each(WordAt(name, size_t(std::countr_zero(starts))))) return false;
    return true;
}

size_t TimesHeld(const NameForm& name, std::string_view word) {
    size_t times = 0;
    EachWord(name, [&](std::string_view other) { return times += other == word, true; });
    return times;
}

int ByteSum(std::string_view form) {
    int sum = 0;
    for (char c : form) sum += static_cast<unsigned char>(c);
    return sum;
}

// Each word as often in both (and so, first, the same letters, and the same
// bytes where the forms differ).
bool SameWordsInAnotherOrder(const NameForm& a, const NameForm& b, Middle middle) {
    if (a.form.size() != b.form.size() || !SameLetters(a.shape, b.shape)) return false;
    if (ByteSum(Part(a.form, middle.head, middle.Of(a.form))) != ByteSum(Part(b.form, middle.head, middle.Of(b.form))))
        return false;
    if (std::popcount(a.shape.word_starts) != std::popcount(b.shape.word_starts)) return false;
    return EachWord(a, [&](std::string_view word) { return TimesHeld(a, word) == TimesHeld(b, word); });
}

// J SMITH beside JOHN SMITH: the same words after the first (and so as many).
bool FirstWordAnInitial(const NameForm& initial, const NameForm& whole) {
    size_t rest_i = SecondWord(initial.shape), rest_w = SecondWord(whole.shape);
    if (rest_i > MOST_BYTES_OF_A_LETTER || rest_w <= rest_i) return false;
    bool same_rest = initial.shape.word_starts >> rest_i == whole.shape.word_starts >> rest_w &&
                     Rest(initial.form, rest_i) == Rest(whole.form, rest_w);
    bool one_letter = rest_i == 1 || (rest_i == 2 && PlatformLeadsTwoBytes(static_cast<unsigned char>(initial.form[0])));
    return same_rest && one_letter && whole.form.starts_with(Part(initial.form, 0, rest_i));
}

}  // namespace

size_t LettersIn(std::string_view form) { return LettersOf(form).count; }

NameShape ShapeOf(std::string_view form, uint32_t word_starts) {
    Letters letters = LettersOf(form);
    const uint16_t* items = letters.items;
    uint32_t bits = 0;
    for (size_t i = 0; i < letters.count; ++i) {
        uint32_t held = 1u << (items[i] % LETTERS_HELD_BITS);
        // Only a letter whose bit is held already may be held twice.
        if ((bits & held) && std::find(items, items + i, items[i]) != items + i)
            bits |= 1u << (LETTERS_HELD_BITS + items[i] % LETTERS_HELD_TWICE_BITS);
        bits |= held;
    }
    return NameShape{bits, word_starts, uint8_t(letters.count)};
}

bool ShapesLeaveRoom(const NameShape& a, const NameShape& b) {
    if (MayBeFewEdits(a, b)) return true;
    // Both word rules want two words or more in each.
    return !OneWord(a) && !OneWord(b) && (SameLetters(a, b) || AnInitialFirst(a, b));
}

bool NamesAreClose(const NameForm& a, const NameForm& b) {
    if (a.form.empty() || b.form.empty() || !ShapesMayBeClose(a.shape, b.shape)) return false;
    Middle middle = MiddleOf(a.form, b.form);
    if (middle.Of(a.form) == 0 && middle.Of(b.form) == 0) return false;  // the same form
    if (FewEdits(a, b, middle)) return true;
    if (OneWord(a.shape) || OneWord(b.shape)) return false;
    if (SameWordsInAnotherOrder(a, b, middle)) return true;
    return AnInitialFirst(a.shape, b.shape) && (FirstWordAnInitial(a, b) || FirstWordAnInitial(b, a));
}
