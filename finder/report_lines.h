// The lines of DUPEALL.OUT read back: from the last report, to tell what is
// new, and from DUPEOK.TXT, where the sysop copies the lines cleared.
#pragma once

#include <cstdint>
#include <string_view>

#include "forms.h"

// Parts of a text that never throw, as string_view's own substr would past
// its end: this program has no exceptions.
constexpr std::string_view From(std::string_view text, size_t at) {
    text.remove_prefix(at < text.size() ? at : text.size());
    return text;
}
constexpr std::string_view Head(std::string_view text, size_t count) {
    return std::string_view(text.data(), count < text.size() ? count : text.size());
}

// Each line of a text file, ended by LF or CR LF, with its number from 1:
// each(line, number), the line without its end.
template <typename Each>
void ForEachLine(std::string_view text, Each each) {
    int32_t number = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = Head(text, end);
        text = end == std::string_view::npos ? std::string_view() : From(text, end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        each(line, ++number);
    }
}

// What the report adds to a line that the last report did not have.
constexpr std::string_view NEW_MARK = " (new)";

// "users 12 (John Smith) and 45 (Jon Smith) share: phone, city": the two
// record numbers in the order written. The first name ends at the first
// ") and <number> (" of the line.
bool ParsePairLine(std::string_view line, int16_t* first, int16_t* second);

// "phone 5550142: users 2 (Alice Arden), 4 (Carol Chen)": the key, the form
// as written (up to the first colon) and what follows the colon.
bool ParseFormLine(std::string_view line, MatchKey* key, std::string_view* form, std::string_view* rest);

// A record number of 1 to 32767 at the start of `text`, which is moved past it.
bool TakeRecordNumber(std::string_view& text, int16_t* number);

// In " (Alice Arden), 4 (Carol Chen)", after a listed user's number: where
// the next user's number begins, LAST_LISTED when this user's name ends the
// line, or npos when it never ends. A name ends at the first ")" that the
// line's end or ", <number> (" follows.
constexpr size_t LAST_LISTED = size_t(-2);
size_t NextListedUser(std::string_view rest);

// The record numbers that " users 2 (Alice Arden), 4 (Carol Chen)" lists,
// each(number) in turn; false when it is no such list.
template <typename Each>
bool ForEachListedUser(std::string_view rest, Each each) {
    constexpr std::string_view USERS = " users ";
    if (!rest.starts_with(USERS)) return false;
    rest.remove_prefix(USERS.size());
    for (;;) {
        int16_t number;
        if (!TakeRecordNumber(rest, &number) || !rest.starts_with(" (")) return false;
        each(number);
        size_t next = NextListedUser(rest);
        if (next == LAST_LISTED) return true;
        if (next == std::string_view::npos) return false;
        rest.remove_prefix(next);
    }
}
