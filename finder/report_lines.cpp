#include "report_lines.h"

bool TakeRecordNumber(std::string_view& text, int16_t* number) {
    int32_t value = 0;
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 6)
        value = value * 10 + (text[digits++] - '0');
    if (digits == 0 || digits == 6 || value < 1 || value > INT16_MAX) return false;
    text.remove_prefix(digits);
    *number = int16_t(value);
    return true;
}

size_t NextListedUser(std::string_view rest) {
    for (size_t close = rest.find(')'); close != std::string_view::npos; close = rest.find(')', close + 1)) {
        std::string_view after = From(rest, close + 1);
        if (after.empty()) return LAST_LISTED;
        if (!after.starts_with(", ")) continue;
        std::string_view next = From(after, 2);
        int16_t number;
        if (TakeRecordNumber(next, &number) && next.starts_with(" (")) return close + 3;
    }
    return std::string_view::npos;
}

bool ParsePairLine(std::string_view line, int16_t* first, int16_t* second) {
    constexpr std::string_view USERS = "users ", AND = ") and ";
    if (!line.starts_with(USERS)) return false;
    line.remove_prefix(USERS.size());
    if (!TakeRecordNumber(line, first) || !line.starts_with(" (")) return false;
    for (size_t at = line.find(AND); at != std::string_view::npos; at = line.find(AND, at + 1)) {
        std::string_view rest = From(line, at + AND.size());
        if (TakeRecordNumber(rest, second) && rest.starts_with(" (") && rest.find(')') != std::string_view::npos)
            return true;
    }
    return false;
}

bool ParseFormLine(std::string_view line, MatchKey* key, std::string_view* form, std::string_view* rest) {
    for (int k = 0; k < MATCH_KEYS; ++k) {
        std::string_view word = KEY_WORDS[k];
        if (line.size() <= word.size() || !line.starts_with(word) || line[word.size()] != ' ') continue;
        std::string_view after = From(line, word.size() + 1);
        size_t colon = after.find(':');
        if (colon == std::string_view::npos) return false;
        *key = MatchKey(k);
        *form = Head(after, colon);
        *rest = From(after, colon + 1);
        return true;
    }
    return false;
}
