// varnok --all: every key of every collected user in one scan.
#include "all_keys.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "report_text.h"
#include "vorlapi/VORLAPI.h"

namespace {

enum MatchKey { NAME, PHONE, PASSWORD, BIRTHDAY, CITY, MATCH_KEYS };
constexpr const char* KEY_WORDS[MATCH_KEYS] = {"name", "phone", "password", "birthday", "city"};
// Part 2 lists the keys before the city: a city never counts on its own.
constexpr int LISTED_KEYS = CITY;
// A form held by more users than this (a placeholder, PASSWORD, a big
// town) is too common to pair on: on a big board it would pair everyone.
constexpr uint32_t MAX_SHARED_BY = 100;
constexpr size_t MIN_PHONE_DIGITS = 7;
// The name key holds two forms of a user where aliases are allowed.
constexpr int MAX_FORMS = 2;
constexpr int32_t NO_GROUP = -1;

// One form of one user; its bytes are in the key's arena.
struct Entry {
    uint32_t offset;
    uint16_t user;  // index in `users`, which are in record order
    uint8_t length;
};

// The users who hold one form: entries [first, first + count) of its key.
struct Group {
    uint32_t first;
    uint32_t count;
};

struct KeyForms {
    std::string arena;
    std::vector<Entry> entries;  // sorted by form, then user, once the scan is over
    std::vector<Group> groups;   // in the byte order of their forms
};

struct User {
    int16_t record;
    int32_t group[MATCH_KEYS][MAX_FORMS];
};

struct Pair {
    uint16_t first, second;  // users, the first the lower
    uint8_t keys;            // one bit for each key they share
};

std::vector<User> users;
KeyForms forms[MATCH_KEYS];
std::vector<Pair> pairs;
std::vector<std::array<char, sizeof USERSDATA::Name>> names;  // read again at report time

// ---------------------------------------------------------------------------
// Matching forms: only for comparing

char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// A field's text as the key runs read it: at most its width less one byte,
// up to its first NUL.
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N - 1));
}

bool KeptInName(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x80;
}

// A name or a city: its ASCII letters and digits and its bytes from 0x80
// up, a-z folded onto A-Z; blanks, punctuation and control bytes dropped.
std::string Reduced(std::string_view text) {
    std::string form;
    for (char c : text)
        if (KeptInName(static_cast<unsigned char>(c))) form += FoldCase(c);
    return form;
}

// A phone number's digits, when there are enough of them to tell a number
// and they are not one digit over and over (000-000-0000, 555-5555).
std::string PhoneDigits(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    bool one_digit = digits.find_first_not_of(digits.empty() ? '0' : digits[0]) == std::string::npos;
    return (digits.size() < MIN_PHONE_DIGITS || one_digit) ? std::string() : digits;
}

// A password or a birthday as the key runs compare it: trimmed of blanks,
// a-z folded onto A-Z.
std::string TrimmedFolded(std::string_view text) {
    char trimmed[32];
    std::memcpy(trimmed, text.data(), text.size());
    trimmed[text.size()] = '\0';
    VorlStripSpaces(trimmed);
    std::string form(trimmed);
    for (char& c : form) c = FoldCase(c);
    return form;
}

// A birthday of zeros and separators is no date.
std::string BirthdayForm(std::string_view text) {
    std::string form = TrimmedFolded(text);
    return form.find_first_of("123456789") == std::string::npos ? std::string() : form;
}

void AddForm(MatchKey key, uint16_t user, const std::string& form) {
    if (form.empty()) return;
    KeyForms& kind = forms[key];
    // An alias that is the name again is one form: a user is named once.
    if (!kind.entries.empty()) {
        const Entry& last = kind.entries.back();
        if (last.user == user && kind.arena.compare(last.offset, last.length, form) == 0) return;
    }
    kind.entries.push_back(Entry{uint32_t(kind.arena.size()), user, uint8_t(form.size())});
    kind.arena += form;
}

// ---------------------------------------------------------------------------
// Groups and pairs

std::string_view FormOf(const KeyForms& kind, const Entry& entry) {
    return std::string_view(kind.arena).substr(entry.offset, entry.length);
}

// Sorted by the unsigned bytes of the form (as std::string_view compares),
// then by record; each run of one form is a group.
void GroupForms(MatchKey key) {
    KeyForms& kind = forms[key];
    std::sort(kind.entries.begin(), kind.entries.end(), [&](const Entry& a, const Entry& b) {
        int order = FormOf(kind, a).compare(FormOf(kind, b));
        return order != 0 ? order < 0 : a.user < b.user;
    });
    for (uint32_t i = 0; i < kind.entries.size(); ++i) {
        if (i == 0 || FormOf(kind, kind.entries[i]) != FormOf(kind, kind.entries[i - 1]))
            kind.groups.push_back(Group{i, 0});
        ++kind.groups.back().count;
        int32_t* slots = users[kind.entries[i].user].group[key];
        *std::find(slots, slots + MAX_FORMS, NO_GROUP) = int32_t(kind.groups.size() - 1);
    }
}

bool SharedInGroup(MatchKey key, int32_t a, int32_t b) {
    return a != NO_GROUP && a == b && forms[key].groups[size_t(a)].count <= MAX_SHARED_BY;
}

// The keys two users share, each by a form that is not too common.
uint8_t SharedKeys(const User& a, const User& b) {
    uint8_t shared = 0;
    for (int key = 0; key < MATCH_KEYS; ++key)
        for (int32_t group_a : a.group[key])
            for (int32_t group_b : b.group[key])
                if (SharedInGroup(MatchKey(key), group_a, group_b)) shared = uint8_t(shared | (1u << key));
    return shared;
}

// The first group of a key in which two users meet (a name and an alias
// may both be shared), or NO_GROUP.
int32_t FirstSharedGroup(MatchKey key, const User& a, const User& b) {
    int32_t first = NO_GROUP;
    for (int32_t group_a : a.group[key])
        for (int32_t group_b : b.group[key])
            if (SharedInGroup(key, group_a, group_b) && (first == NO_GROUP || group_a < first)) first = group_a;
    return first;
}

// Each pair is met in the group of every form it shares; it is taken in
// the first group of the first key it shares only.
void FindPairs() {
    for (int key = 0; key < MATCH_KEYS; ++key) {
        const KeyForms& kind = forms[key];
        for (size_t id = 0; id < kind.groups.size(); ++id) {
            const Group& group = kind.groups[id];
            if (group.count < 2 || group.count > MAX_SHARED_BY) continue;
            for (uint32_t i = group.first; i < group.first + group.count; ++i)
                for (uint32_t j = i + 1; j < group.first + group.count; ++j) {
                    const User& first = users[kind.entries[i].user];
                    const User& second = users[kind.entries[j].user];
                    uint8_t shared = SharedKeys(first, second);
                    if (std::countr_zero(unsigned(shared)) != key || std::popcount(unsigned(shared)) < 2) continue;
                    if (FirstSharedGroup(MatchKey(key), first, second) != int32_t(id)) continue;
                    pairs.push_back(Pair{kind.entries[i].user, kind.entries[j].user, shared});
                }
        }
    }
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
        int shared_a = std::popcount(unsigned(a.keys)), shared_b = std::popcount(unsigned(b.keys));
        if (shared_a != shared_b) return shared_a > shared_b;
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
}

bool Listed(const Group& group) { return group.count >= 2; }

// The names of the users the report shows are read again as it is about to
// be written, in record order, so that they are the names of report time
// and the layer reads them in windows.
void ReadNamesShown() {
    std::vector<bool> shown(users.size(), false);
    for (const Pair& pair : pairs) shown[pair.first] = shown[pair.second] = true;
    for (int key = 0; key < LISTED_KEYS; ++key)
        for (const Group& group : forms[key].groups)
            if (Listed(group))
                for (uint32_t i = group.first; i < group.first + group.count; ++i)
                    shown[forms[key].entries[i].user] = true;
    names.assign(users.size(), {});
    for (size_t user = 0; user < users.size(); ++user) {
        if (!shown[user]) continue;
        VorlReadUSERSDAT(users[user].record);
        std::memcpy(names[user].data(), UsersData.Name, sizeof UsersData.Name);
    }
}

// ---------------------------------------------------------------------------
// The report

// "4 (John Smith)"
void WriteUser(PlatformTextFile* output, uint16_t user) {
    ReportText(output, "%d (", users[user].record);
    ReportBoardText(output, names[user].data(), sizeof names[user] - 1);
    ReportText(output, ")");
}

// "users 3 (Bob Baxter) and 9 (Hank Hill) share: phone, birthday, city"
void WritePair(PlatformTextFile* output, const Pair& pair) {
    ReportText(output, "users ");
    WriteUser(output, pair.first);
    ReportText(output, " and ");
    WriteUser(output, pair.second);
    ReportText(output, " share: ");
    const char* separator = "";
    for (int key = 0; key < MATCH_KEYS; ++key) {
        if (!(pair.keys & (1u << key))) continue;
        ReportText(output, "%s%s", separator, KEY_WORDS[key]);
        separator = ", ";
    }
    ReportText(output, "\n");
}

// "phone 5550142: users 2 (Alice Arden), 4 (Carol Chen)"; never a password.
void WriteGroup(PlatformTextFile* output, MatchKey key, const Group& group) {
    const KeyForms& kind = forms[key];
    ReportText(output, "%s ", KEY_WORDS[key]);
    if (key == PASSWORD) {
        ReportText(output, "%s", PASSWORD_MASK);
    } else {
        std::string_view form = FormOf(kind, kind.entries[group.first]);
        ReportBoardText(output, form.data(), form.size());
    }
    ReportText(output, ": users ");
    for (uint32_t i = group.first; i < group.first + group.count; ++i) {
        if (i > group.first) ReportText(output, ", ");
        WriteUser(output, kind.entries[i].user);
    }
    ReportText(output, "\n");
}

}  // namespace

void ForgetAllKeys() {
    users.clear();
    for (KeyForms& kind : forms) kind = KeyForms{};
    pairs.clear();
    names.clear();
}

void CollectAllKeys(int16_t record_number) {
    uint16_t user = uint16_t(users.size());
    User collected{record_number, {}};
    for (auto& slots : collected.group) std::fill(std::begin(slots), std::end(slots), NO_GROUP);
    users.push_back(collected);
    AddForm(NAME, user, Reduced(FieldText(UsersData.Name)));
    if (SysDat1Data.AllowAliasesFlag != 0) AddForm(NAME, user, Reduced(FieldText(UsersData.Alias)));
    AddForm(PHONE, user, PhoneDigits(FieldText(UsersData.PhoneNumber)));
    AddForm(PASSWORD, user, TrimmedFolded(FieldText(UsersData.Password)));
    AddForm(BIRTHDAY, user, BirthdayForm(FieldText(UsersData.Birthday)));
    AddForm(CITY, user, Reduced(FieldText(UsersData.CityAndState)));
}

bool ReportAllKeys(int32_t* lines) {
    for (int key = 0; key < MATCH_KEYS; ++key) GroupForms(MatchKey(key));
    FindPairs();
    PlatformPrint("\n");
    PlatformTextFile* output = PlatformCreateTextFile(ALL_KEYS_REPORT);
    ReadNamesShown();
    int32_t part_1 = 0, part_2 = 0;
    for (const Pair& pair : pairs) {
        WritePair(output, pair);
        ++part_1;
    }
    for (int key = 0; key < LISTED_KEYS; ++key)
        for (const Group& group : forms[key].groups) {
            if (!Listed(group)) continue;
            if (part_1 > 0 && part_2 == 0) ReportText(output, "\n");
            WriteGroup(output, MatchKey(key), group);
            ++part_2;
        }
    *lines = part_1 + part_2;
    if (*lines == 0) ReportText(output, "\nNo duplicates found.\n");
    return output && PlatformCloseTextFile(output);
}
