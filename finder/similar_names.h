// The supporting key of the combined run, `similar name`: two names that are
// close but not the same, as a user who comes back types his name again
// (Jon Smith for John Smith, Smith John, J. Smith).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The words the report names the key by, after the keys of identical forms.
constexpr const char SIMILAR_NAME_WORDS[] = "similar name";

// A name's reduced form (FormOf(NAME, ...)), where its words begin
// (WordStarts) and its number of letters (LettersIn).
struct NameForm {
    std::string_view form;
    uint32_t word_starts;
    size_t letters;
};

// The letters of a form, where a two-byte character is one.
size_t LettersIn(std::string_view form);

// Whether two names are close: in their forms, where a two-byte character
// is one letter, one letter added, dropped or changed, or two neighbouring
// letters swapped, when both have at least 5 letters (up to two such edits
// when both have at least 12); or the same words in another order; or the
// first word of one given as its initial, the other words the same.
// Identical forms are not close: they are the same name.
bool NamesAreClose(const NameForm& a, const NameForm& b);
