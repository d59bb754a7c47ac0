#include "similar_names.h"

#include <algorithm>
#include <cstddef>

#include "forms.h"
#include "platform/platform.h"

namespace {

// Shorter names are too alike by chance: Bo Li and Bo Lu are two people.
constexpr size_t LETTERS_FOR_ONE_EDIT = 5;
constexpr size_t LETTERS_FOR_TWO_EDITS = 12;

// A form's letters, a two-byte character as one.
struct Letters {
    uint16_t items[MAX_FORM];
    size_t count;
};

Letters LettersOf(std::string_view form) {
    Letters letters{};
    for (size_t i = 0; i < form.size(); ++i) {
        auto byte = static_cast<unsigned char>(form[i]);
        uint16_t letter = byte;
        if (PlatformLeadsTwoBytes(byte) && i + 1 < form.size())
            letter = uint16_t(byte << 8 | static_cast<unsigned char>(form[++i]));
        letters.items[letters.count++] = letter;
    }
    return letters;
}

// The fewest letters added, dropped, changed or swapped with their
// neighbour that make one into the other (each letter edited once).
int EditsBetween(const Letters& a, const Letters& b) {
    int edits[MAX_FORM + 1][MAX_FORM + 1];
    for (size_t i = 0; i <= a.count; ++i) edits[i][0] = int(i);
    for (size_t j = 0; j <= b.count; ++j) edits[0][j] = int(j);
    for (size_t i = 1; i <= a.count; ++i)
        for (size_t j = 1; j <= b.count; ++j) {
            bool same = a.items[i - 1] == b.items[j - 1];
            int best = std::min({edits[i - 1][j] + 1, edits[i][j - 1] + 1, edits[i - 1][j - 1] + !same});
            if (i > 1 && j > 1 && a.items[i - 1] == b.items[j - 2] && a.items[i - 2] == b.items[j - 1])
                best = std::min(best, edits[i - 2][j - 2] + 1);
            edits[i][j] = best;
        }
    return edits[a.count][b.count];
}

bool FewEdits(std::string_view a, std::string_view b) {
    Letters letters_a = LettersOf(a), letters_b = LettersOf(b);
    size_t shorter = std::min(letters_a.count, letters_b.count);
    if (shorter < LETTERS_FOR_ONE_EDIT) return false;
    int allowed = shorter >= LETTERS_FOR_TWO_EDITS ? 2 : 1;
    size_t apart = std::max(letters_a.count, letters_b.count) - shorter;
    return apart <= size_t(allowed) && EditsBetween(letters_a, letters_b) <= allowed;
}

// A name's words, in its form: a word begins at each bit of its starts.
struct Words {
    std::string_view items[MAX_FORM];
    size_t count;
};

Words WordsOf(const NameForm& name) {
    Words words{};
    size_t begin = 0;
    for (size_t at = 1; at <= name.form.size(); ++at)
        if (at == name.form.size() || (name.word_starts >> at & 1u)) {
            words.items[words.count++] = name.form.substr(begin, at - begin);
            begin = at;
        }
    return words;
}

bool SameWordsInAnotherOrder(Words a, Words b) {
    if (a.count < 2 || a.count != b.count) return false;
    std::sort(a.items, a.items + a.count);
    std::sort(b.items, b.items + b.count);
    return std::equal(a.items, a.items + a.count, b.items);
}

// J SMITH beside JOHN SMITH.
bool FirstWordAnInitial(const Words& initial, const Words& whole) {
    if (initial.count < 2 || initial.count != whole.count) return false;
    if (!std::equal(initial.items + 1, initial.items + initial.count, whole.items + 1)) return false;
    Letters first = LettersOf(initial.items[0]), word = LettersOf(whole.items[0]);
    return first.count == 1 && word.count > 1 && first.items[0] == word.items[0];
}

}  // namespace

bool NamesAreClose(const NameForm& a, const NameForm& b) {
    if (a.form.empty() || b.form.empty() || a.form == b.form) return false;
    if (FewEdits(a.form, b.form)) return true;
    Words words_a = WordsOf(a), words_b = WordsOf(b);
    return SameWordsInAnotherOrder(words_a, words_b) || FirstWordAnInitial(words_a, words_b) ||
           FirstWordAnInitial(words_b, words_a);
}
