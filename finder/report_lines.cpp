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
        std::string_view after = rest.substr(close + 1);
        if (after.empty()) return LAST_LISTED;
        if (after.substr(0, 2) != ", ") continue;
        std::string_view next = after.substr(2);
        int16_t number;
        if (TakeRecordNumber(next, &number) && next.substr(0, 2) == " (") return close + 3;
    }
    return std::string_view::npos;
}

bool ParsePairLine(std::string_view line, int16_t* first, int16_t* second) {
    constexpr std::string_view USERS = "users ", AND = ") and ";
    if (line.substr(0, USERS.size()) != USERS) return false;
    line.remove_prefix(USERS.size());
    if (!TakeRecordNumber(line, first) || line.substr(0, 2) != " (") return false;
    for (size_t at = line.find(AND); at != std::string_view::npos; at = line.find(AND, at + 1)) {
        std::string_view rest = line.substr(at + AND.size());
        if (TakeRecordNumber(rest, second) && rest.substr(0, 2) == " (" && rest.find(')') != std::string_view::npos)
            return true;
    }
    return false;
}

bool ParseFormLine(std::string_view line, MatchKey* key, std::string_view* form, std::string_view* rest) {
    for (int k = 0; k < MATCH_KEYS; ++k) {
        std::string_view word = KEY_WORDS[k];
        if (line.size() <= word.size() || line.substr(0, word.size()) != word || line[word.size()] != ' ') continue;
        std::string_view after = line.substr(word.size() + 1);
        size_t colon = after.find(':');
        if (colon == std::string_view::npos) return false;
        *key = MatchKey(k);
        *form = after.substr(0, colon);
        *rest = after.substr(colon + 1);
        return true;
    }
    return false;
}
