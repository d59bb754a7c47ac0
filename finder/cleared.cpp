#include "cleared.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "keyed_hash.h"
#include "platform/platform.h"
#include "report_lines.h"
#include "vorlapi/VORLAPI.h"

bool have_cleared_list = false;
Table<uint8_t> cleared_lines;
Table<ClearedPair> cleared_pairs;
Table<ClearedForm> cleared_forms;
Table<ClearedHolder> cleared_holders;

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

// The holders, by the hash of their names.
Table<uint32_t> holders_by_name;

uint64_t HashOfName(std::string_view name) { return HashOfNames(name, std::string_view()); }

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

bool KnowsNoName(int16_t, NameMark*) { return false; }

// The users that " users 2 (Alice Arden), 4 (Carol Chen)" lists, each name
// up to the first place where it can end; none where it is no such list.
void TakeListedUsers(std::string_view rest, int32_t number) {
    size_t taken = cleared_holders.count;
    constexpr std::string_view USERS = " users ";
    bool whole = rest.starts_with(USERS);
    rest = From(rest, USERS.size());
    while (whole) {
        int16_t record;
        size_t close = 0;
        whole = TakeRecordNumber(rest, &record) && rest.starts_with(" (");
        size_t next = whole ? NextListedUser(rest, KnowsNoName, record, &close) : std::string_view::npos;
        whole = next != std::string_view::npos;
        if (!whole) break;
        std::string_view name = From(Head(rest, close), 2);
        Append(cleared_holders, ClearedHolder{number, record, name.size() <= MAX_NAME ? HashOfName(name) : 0});
        if (next == LAST_LISTED) return;
        rest = From(rest, next);
    }
    cleared_holders.count = taken;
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
    bool copied = ParseFormLine(line, &key, &form, &rest);
    if (key == BIRTHDAY && copied) {
        AddFormReading(number, key, form);
    } else {
        for (size_t colon = after.find(':'); colon != std::string_view::npos; colon = after.find(':', colon + 1)) {
            AddFormReading(number, key, Head(after, colon));
            if (key != BIRTHDAY) break;
        }
    }
    if (cleared_forms.count == taken) return false;
    if (copied) TakeListedUsers(rest, number);
    return true;
}

// The byte-order mark with which an editor (Notepad) may begin a text file
// it saves as UTF-8: no part of the list's first line.
constexpr std::string_view UTF8_MARK = "\xEF\xBB\xBF";

bool IsBlankOrComment(std::string_view line) {
    size_t first = line.find_first_not_of(" \t");
    return first == std::string_view::npos || line[first] == ';';
}

[[noreturn]] void CannotBeRead(const char* name) {
    PlatformExplainLastFailure();
    std::fprintf(stderr, "varnok: %s cannot be read\n", name);
    std::exit(1);
}

// Sorted for the matching, once a list is read.
void FinishList() {
    std::sort(cleared_pairs.items, cleared_pairs.items + cleared_pairs.count, ReadingOrder);
    // Kept through the run beside the board: no more than they need.
    Shrink(cleared_pairs);
    Shrink(cleared_lines);
    Shrink(cleared_holders);
    holders_by_name.count = 0;
    Reserve(holders_by_name, cleared_holders.count);
    for (uint32_t h = 0; h < cleared_holders.count; ++h) Append(holders_by_name, h);
    SortTable(holders_by_name, [](const void* a, const void* b) {
        uint64_t first = cleared_holders.items[*static_cast<const uint32_t*>(a)].name;
        uint64_t second = cleared_holders.items[*static_cast<const uint32_t*>(b)].name;
        return (first > second) - (first < second);
    });
}

// The main directory's list, "<main directory>\DUPEOK.TXT"; a path too long
// for DOS is refused when it is opened, never cut.
char main_list[VORL_PATH_SIZE + sizeof CLEARED_LIST];
// The lines of the node's own list come first, numbered as in their file;
// those of the main directory's after them.
int32_t node_lines = 0;

// Reads one list, its lines numbered from `first_line` on; the number of
// its lines.
int32_t ReadList(const char* name, int32_t first_line) {
    bool every_line_taken = true;
    int32_t lines = 0;
    // Every line that is none is named, so that all can be mended at once.
    NodeFile outcome = ForEachLineOf(name, [&](std::string_view line, int32_t number) {
        lines = number;
        if (number == 1 && line.starts_with(UTF8_MARK)) line.remove_prefix(UTF8_MARK.size());
        if (IsBlankOrComment(line)) return;
        line.remove_prefix(line.find_first_not_of(" \t"));
        if (TakePairLine(line, first_line + number - 1) || TakeFormLine(line, first_line + number - 1)) return;
        std::fprintf(stderr, "varnok: %s line %d: not a pair or a form of DUPEALL.OUT\n", name, int(number));
        every_line_taken = false;
    });
    if (outcome == NodeFile::missing) return 0;
    if (outcome == NodeFile::unreadable) CannotBeRead(name);
    if (!every_line_taken) std::exit(1);
    have_cleared_list = true;
    FinishList();
    return lines;
}

}  // namespace

const char* MainClearedList() { return main_list; }

void ReadClearedList() { node_lines = ReadList(CLEARED_LIST, 1); }

void ReadMainClearedList() {
    std::snprintf(main_list, sizeof main_list, "%s\\%s", Node1sMainDirectory, CLEARED_LIST);
    ReadList(main_list, node_lines + 1);
}

const char* ClearedLineAt(int32_t line, int32_t* number) {
    *number = line > node_lines ? line - node_lines : line;
    return line > node_lines ? main_list : CLEARED_LIST;
}


std::pair<const ClearedPair*, const ClearedPair*> ClearedReadings(int16_t lower, int16_t higher) {
    const ClearedPair* begin = cleared_pairs.items;
    return std::equal_range(begin, begin + cleared_pairs.count, ClearedPair{lower, higher, 0, 0}, ReadingOrder);
}

bool StillNames(const ClearedPair& pair, std::string_view first_name, std::string_view second_name) {
    return HashOfNames(first_name, second_name) == pair.names;
}

std::pair<const ClearedHolder*, const ClearedHolder*> HoldersListedBy(int32_t line) {
    const ClearedHolder* begin = cleared_holders.items;
    return std::equal_range(begin, begin + cleared_holders.count, ClearedHolder{line, 0, 0},
                            [](const ClearedHolder& a, const ClearedHolder& b) { return a.line < b.line; });
}

std::pair<const uint32_t*, const uint32_t*> HoldersNamed(std::string_view name) {
    if (holders_by_name.count == 0) return {nullptr, nullptr};
    uint64_t hash = HashOfName(name);
    const uint32_t* begin = holders_by_name.items;
    const uint32_t* end = begin + holders_by_name.count;
    auto below = [](uint32_t h, uint64_t wanted) { return cleared_holders.items[h].name < wanted; };
    auto above = [](uint64_t wanted, uint32_t h) { return wanted < cleared_holders.items[h].name; };
    return {std::lower_bound(begin, end, hash, below), std::upper_bound(begin, end, hash, above)};
}

uint64_t HashOfPairNames(std::string_view first_name, std::string_view second_name) {
    return HashOfNames(first_name, second_name);
}

void ForgetClearedList() {
    Forget(cleared_lines);
    Forget(cleared_holders);
    Forget(holders_by_name);
    Forget(cleared_pairs);
    Forget(cleared_forms);
    have_cleared_list = false;
    names_key_drawn = false;
}
