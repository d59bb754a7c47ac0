#include "cleared.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "keyed_hash.h"
#include "platform/platform.h"
#include "report_lines.h"

bool have_cleared_list = false;
Table<uint8_t> cleared_lines;
Table<ClearedPair> cleared_pairs;
Table<ClearedForm> cleared_forms;

namespace {

// No name the report shows is longer: a reading with a longer one could
// match no user.
constexpr size_t MAX_NAME = sizeof USERSDATA::Name - 1;

// The key of this run's hashes of names, drawn when the list's first pair
// line is read.
HashKey names_key;
bool names_key_drawn = false;

// The two names of a pair line as the report writes them (a line end stored
// in one as its stand-in), joined by a NUL, which no name holds. Neither is
// longer than MAX_NAME: no name the report shows, nor any reading kept.
uint64_t HashOfNames(std::string_view first, std::string_view second) {
    if (!names_key_drawn) PlatformRandomBytes(names_key.bytes, sizeof names_key.bytes);
    names_key_drawn = true;
    char joined[2 * MAX_NAME + 1];
    size_t length = 0;
    for (char c : Head(first, MAX_NAME)) joined[length++] = WrittenByte(c);
    joined[length++] = '\0';
    for (char c : Head(second, MAX_NAME)) joined[length++] = WrittenByte(c);
    return KeyedHash(names_key, joined, length);
}

bool ReadingOrder(const ClearedPair& a, const ClearedPair& b) {
    auto order = [](const ClearedPair& c) {
        return std::pair(std::min(c.first, c.second), std::max(c.first, c.second));
    };
    return order(a) < order(b);
}

// Each reading of a pair line: each place where the first name may end,
// and each ")" after which the second may (what follows it is ignored).
bool TakePairLine(std::string_view line, int32_t number) {
    int16_t first;
    if (!StartPairLine(line, &first)) return false;
    bool is_pair = false;
    ForEachPairSplit(line, [&](size_t at, int16_t second, std::string_view rest) {
        for (size_t close = rest.find(')'); close != std::string_view::npos; close = rest.find(')', close + 1)) {
            is_pair = true;
            if (at > MAX_NAME || close > MAX_NAME) break;
            Append(cleared_pairs, ClearedPair{first, second, number, HashOfNames(Head(line, at), Head(rest, close))});
        }
    });
    if (is_pair) {
        while (cleared_lines.count <= size_t(number)) Append(cleared_lines, uint8_t(0));
        cleared_lines.items[number] = PAIR_LINE;
    }
    return is_pair;
}

void AddFormReading(int32_t number, MatchKey key, std::string_view text) {
    Form form = FormOf(key, text);
    if (form.length == 0) return;
    for (size_t c = cleared_forms.count; c-- > 0 && cleared_forms.items[c].line == number;)
        if (cleared_forms.items[c].form.View() == form.View()) return;
    Append(cleared_forms, ClearedForm{number, key, form});
}

// A password form cannot be written (the report never shows one), and a
// form line whose text holds no form of its key clears nothing. The form
// ends at the first colon; a birthday, which may hold colons, at the first
// ": users <number> (" of a line copied from the report, and else at each
// colon in turn.
bool TakeFormLine(std::string_view line, int32_t number) {
    MatchKey key;
    std::string_view after, form, rest;
    if (!StartFormLine(line, &key, &after) || key == PASSWORD) return false;
    size_t taken = cleared_forms.count;
    if (key == BIRTHDAY && ParseFormLine(line, &key, &form, &rest)) {
        AddFormReading(number, key, form);
    } else {
        for (size_t colon = after.find(':'); colon != std::string_view::npos; colon = after.find(':', colon + 1)) {
            AddFormReading(number, key, Head(after, colon));
            if (key != BIRTHDAY) break;
        }
    }
    return cleared_forms.count > taken;
}

// The byte-order mark with which an editor (Notepad) may begin a text file
// it saves as UTF-8: no part of the list's first line.
constexpr std::string_view UTF8_MARK = "\xEF\xBB\xBF";

bool IsBlankOrComment(std::string_view line) {
    size_t first = line.find_first_not_of(" \t");
    return first == std::string_view::npos || line[first] == ';';
}

[[noreturn]] void CannotBeRead() {
    PlatformExplainLastFailure();
    std::fprintf(stderr, "varnok: %s cannot be read\n", CLEARED_LIST);
    std::exit(1);
}

}  // namespace

void ReadClearedList() {
    bool every_line_taken = true;
    // Every line that is none is named, so that all can be mended at once.
    NodeFile outcome = ForEachLineOf(CLEARED_LIST, [&](std::string_view line, int32_t number) {
        if (number == 1 && line.starts_with(UTF8_MARK)) line.remove_prefix(UTF8_MARK.size());
        if (IsBlankOrComment(line)) return;
        line.remove_prefix(line.find_first_not_of(" \t"));
        if (TakePairLine(line, number) || TakeFormLine(line, number)) return;
        std::fprintf(stderr, "varnok: %s line %d: not a pair or a form of DUPEALL.OUT\n", CLEARED_LIST, int(number));
        every_line_taken = false;
    });
    if (outcome == NodeFile::missing) return;
    if (outcome == NodeFile::unreadable) CannotBeRead();
    if (!every_line_taken) std::exit(1);
    have_cleared_list = true;
    std::sort(cleared_pairs.items, cleared_pairs.items + cleared_pairs.count, ReadingOrder);
    // Kept through the run beside the board: no more than they need.
    Shrink(cleared_pairs);
    Shrink(cleared_lines);
}

std::pair<const ClearedPair*, const ClearedPair*> ClearedReadings(int16_t lower, int16_t higher) {
    const ClearedPair* begin = cleared_pairs.items;
    return std::equal_range(begin, begin + cleared_pairs.count, ClearedPair{lower, higher, 0, 0}, ReadingOrder);
}

bool StillNames(const ClearedPair& pair, std::string_view first_name, std::string_view second_name) {
    return HashOfNames(first_name, second_name) == pair.names;
}

void ForgetClearedList() {
    Forget(cleared_lines);
    Forget(cleared_pairs);
    Forget(cleared_forms);
    have_cleared_list = false;
    names_key_drawn = false;
}
