// The matching forms of the combined run: what of each key is compared.
// Only for comparing: the report shows the stored text, and never a
// password.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

enum MatchKey { NAME, PHONE, PASSWORD, BIRTHDAY, CITY, MATCH_KEYS };
// The words the report names the keys by.
constexpr const char* KEY_WORDS[MATCH_KEYS] = {"name", "phone", "password", "birthday", "city"};

// At most a field's text, 30 bytes.
constexpr size_t MAX_FORM = 30;

struct Form {
    char bytes[MAX_FORM + 2];
    size_t length;
    void Add(char c) { bytes[length++] = c; }
    std::string_view View() const { return std::string_view(bytes, length); }
};

// A field's text as the key runs read it: at most its width less one byte,
// up to its first NUL.
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N - 1));
}

// The form of a key's text (at most MAX_FORM bytes); empty where the text
// holds no form of that key (too few digits for a phone, no date...).
Form FormOf(MatchKey key, std::string_view text);

// Where the words of a name's form begin, one bit for each byte of the
// form (bit 0 its first): a word begins after a blank or a sign, which the
// form drops.
uint32_t WordStarts(std::string_view text);
static_assert(MAX_FORM <= 32, "a form's word starts are the bits of 32");
