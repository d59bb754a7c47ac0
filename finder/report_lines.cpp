#include "report_lines.h"

#include <algorithm>
#include <cstring>

#include "report_text.h"

size_t NameBorne(NameOfRecord name_of, int16_t record, std::string_view text) {
    NameMark name;
    if (!name_of(record, &name) || name.length > text.size()) return std::string_view::npos;
    return MarkOf(Head(text, name.length)).hash == name.hash ? name.length : std::string_view::npos;
}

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

bool StartPairLine(std::string_view& line, int16_t* first) {
    constexpr std::string_view USERS = "users ";
    if (!line.starts_with(USERS)) return false;
    line.remove_prefix(USERS.size());
    if (!TakeRecordNumber(line, first) || !line.starts_with(" (")) return false;
    line.remove_prefix(2);
    return true;
}

bool ParsePairLine(std::string_view line, NameOfRecord name_of, int16_t* first, int16_t* second) {
    if (!StartPairLine(line, first)) return false;
    size_t borne = NameBorne(name_of, *first, line);
    bool found = false, confirmed = false;
    ForEachPairSplit(line, [&](size_t at, int16_t number, std::string_view rest) {
        if (confirmed || rest.find(')') == std::string_view::npos) return;
        confirmed = at == borne;
        if (!found || confirmed) *second = number;
        found = true;
    });
    return found;
}

// The words of the keys with their lengths, found as the program is built
// rather than for each line read.
constexpr std::string_view KEY_WORD_VIEWS[MATCH_KEYS] = {KEY_WORDS[0], KEY_WORDS[1], KEY_WORDS[2], KEY_WORDS[3],
                                                         KEY_WORDS[4]};
static_assert(MATCH_KEYS == 5, "a word for each key");

bool StartFormLine(std::string_view line, MatchKey* key, std::string_view* after) {
    for (int k = 0; k < MATCH_KEYS; ++k) {
        std::string_view word = KEY_WORD_VIEWS[k];
        if (line.size() <= word.size() || !line.starts_with(word) || line[word.size()] != ' ') continue;
        *key = MatchKey(k);
        *after = From(line, word.size() + 1);
        return true;
    }
    return false;
}

bool ParseFormLine(std::string_view line, MatchKey* key, std::string_view* form, std::string_view* rest) {
    constexpr std::string_view USERS = ": users ";
    std::string_view after;
    if (!StartFormLine(line, key, &after)) return false;
    for (size_t at = after.find(USERS); at != std::string_view::npos; at = after.find(USERS, at + 1)) {
        std::string_view list = From(after, at + USERS.size());
        int16_t number;
        if (!TakeRecordNumber(list, &number) || !list.starts_with(" (")) continue;
        *form = Head(after, at);
        *rest = From(after, at + 1);
        return true;
    }
    return false;
}

// Where the next user's number begins when a listed user's name ends at
// `close` (a ")"), LAST_LISTED, or npos when it cannot end there.
static size_t AfterListedName(std::string_view rest, size_t close) {
    std::string_view after = From(rest, close + 1);
    if (after.empty() || after == NEW_MARK) return LAST_LISTED;
    if (!after.starts_with(", ")) return std::string_view::npos;
    std::string_view next = From(after, 2);
    int16_t number;
    return TakeRecordNumber(next, &number) && next.starts_with(" (") ? close + 3 : std::string_view::npos;
}

size_t NextListedUser(std::string_view rest, NameOfRecord name_of, int16_t record, size_t* close) {
    size_t ignored;
    if (!close) close = &ignored;
    size_t borne = NameBorne(name_of, record, From(rest, 2));
    if (borne != std::string_view::npos && borne + 2 < rest.size() && rest[borne + 2] == ')') {
        *close = borne + 2;
        size_t next = AfterListedName(rest, *close);
        if (next != std::string_view::npos) return next;
    }
    for (*close = rest.find(')'); *close != std::string_view::npos; *close = rest.find(')', *close + 1)) {
        size_t next = AfterListedName(rest, *close);
        if (next != std::string_view::npos) return next;
    }
    return std::string_view::npos;
}

void SendOwnText(ReportWriter& writer) {
    if (writer.used == 0) return;
    writer.text[writer.used] = '\0';
    PlatformWriteConsole(writer.text);
    if (writer.output) PlatformWriteText(writer.output, writer.text);
    writer.used = 0;
}

void PutOwnText(ReportWriter& writer, std::string_view text) {
    while (!text.empty()) {
        if (writer.used + 1 == sizeof writer.text) SendOwnText(writer);
        size_t part = std::min(text.size(), sizeof writer.text - 1 - writer.used);
        std::memcpy(writer.text + writer.used, text.data(), part);
        writer.used += part;
        text.remove_prefix(part);
    }
}

void PutBoardText(ReportWriter& writer, std::string_view text) {
    SendOwnText(writer);
    ReportBoardText(writer.output, text.data(), text.size());
}
