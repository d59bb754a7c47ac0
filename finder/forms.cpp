#include "forms.h"

#include <algorithm>

#include "platform/platform.h"

namespace {

constexpr size_t MIN_PHONE_DIGITS = 7;

char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool KeptInName(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x80;
}

// Calls each(byte, begins_word, trails) for each byte that a name or a city
// keeps: its ASCII letters and digits and its bytes from 0x80 up; blanks,
// punctuation and control bytes are dropped, and a word begins after them.
// A two-byte character of the board's code page is kept whole, its second
// byte `trails`: it may look like a letter or a sign, yet it is neither.
// No code page leads one with an ASCII byte, so those are not looked up:
// most names and cities are ASCII, and the look-up is a call for each byte.
template <typename Each>
void ForEachKeptByte(std::string_view text, Each each) {
    bool after_gap = true;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80 && PlatformLeadsTwoBytes(static_cast<unsigned char>(c)) &&
            i + 1 < text.size()) {
            each(c, after_gap, false);
            each(text[++i], false, true);
            after_gap = false;
        } else if (KeptInName(static_cast<unsigned char>(c))) {
            each(c, after_gap, false);
            after_gap = false;
        } else {
            after_gap = true;
        }
    }
}

// A name or a city: the bytes it keeps, a-z folded onto A-Z; a two-byte
// character unfolded.
Form Reduced(std::string_view text) {
    Form form{};
    ForEachKeptByte(text, [&](char c, bool, bool trails) { form.Add(trails ? c : FoldCase(c)); });
    return form;
}

// A phone number's digits, when there are enough of them to tell a number
// and they are not one digit over and over (000-000-0000, 555-5555).
Form PhoneDigits(std::string_view text) {
    Form digits{};
    for (char c : text)
        if (c >= '0' && c <= '9') digits.Add(c);
    bool one_digit = std::all_of(digits.bytes, digits.bytes + digits.length, [&](char c) { return c == digits.bytes[0]; });
    if (digits.length < MIN_PHONE_DIGITS || one_digit) digits.length = 0;
    return digits;
}

// A password or a birthday as the key runs compare it: trimmed of blanks
// (as VorlStripSpaces trims them), a-z folded onto A-Z. On the text as it
// stands, without a copy to trim.
Form TrimmedFolded(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    Form form{};
    for (char c : text) form.Add(FoldCase(c));
    return form;
}

// A birthday of zeros and separators is no date. The report shows a
// birthday's form: it is compared as the report writes it, a line end
// stored in it as its stand-in, so that its line reads back as that line.
Form BirthdayForm(std::string_view text) {
    Form form = TrimmedFolded(text);
    std::transform(form.bytes, form.bytes + form.length, form.bytes, WrittenByte);
    if (form.View().find_first_of("123456789") == std::string_view::npos) form.length = 0;
    return form;
}

}  // namespace

Form FormOf(MatchKey key, std::string_view text) {
    if (text.size() > MAX_FORM) return Form{};
    switch (key) {
        case NAME:
        case CITY: return Reduced(text);
        case PHONE: return PhoneDigits(text);
        case PASSWORD: return TrimmedFolded(text);
        case BIRTHDAY: return BirthdayForm(text);
        case MATCH_KEYS: break;
    }
    return Form{};
}

uint32_t WordStarts(std::string_view text) {
    if (text.size() > MAX_FORM) return 0;
    uint32_t starts = 0;
    size_t at = 0;
    ForEachKeptByte(text, [&](char, bool begins_word, bool) {
        if (begins_word) starts |= 1u << at;
        ++at;
    });
    return starts;
}
