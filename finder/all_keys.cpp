// varnok --all: every key of every collected user in one scan.
#include "all_keys.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/platform.h"
#include "report_text.h"
#include "vorlapi/VORLAPI.h"

namespace {

// ---------------------------------------------------------------------------
// Tables that grow on the heap. Plain blocks rather than the standard
// containers, which would bring exceptions (and with them threads and
// unwinding) into a program that has none; a block that cannot be had ends
// the run as every failed allocation does.

template <typename T>
struct Table {
    T* items = nullptr;
    size_t count = 0;
    size_t room = 0;
};

template <typename T>
void Reserve(Table<T>& table, size_t room) {
    if (room <= table.room) return;
    void* grown = std::realloc(table.items, room * sizeof(T));
    if (!grown) {
        VorlErrorRoutine("Not enough memory!");
        std::abort();
    }
    table.items = static_cast<T*>(grown);
    table.room = room;
}

template <typename T>
void Append(Table<T>& table, const T* items, size_t count) {
    if (table.count + count > table.room) Reserve(table, std::max<size_t>({64, table.room * 2, table.count + count}));
    std::memcpy(static_cast<void*>(table.items + table.count), items, count * sizeof(T));
    table.count += count;
}

template <typename T>
void Append(Table<T>& table, const T& item) {
    Append(table, &item, 1);
}

template <typename T>
void Forget(Table<T>& table) {
    std::free(table.items);
    table = Table<T>{};
}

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
    Table<char> arena;
    Table<Entry> entries;  // sorted by form, then user, once the scan is over
    Table<Group> groups;   // in the byte order of their forms
};

struct User {
    int16_t record;
    int32_t group[MATCH_KEYS][MAX_FORMS];
};

struct Pair {
    uint16_t first, second;  // users, the first the lower
    uint8_t keys;            // one bit for each key they share
};

struct Name {
    char text[sizeof USERSDATA::Name];
};

Table<User> users;
KeyForms forms[MATCH_KEYS];
Table<Pair> pairs;
Table<Name> names;  // read again at report time, by user

// A matching form: at most a field's text, 30 bytes.
struct Form {
    char bytes[32];
    size_t length;
    void Add(char c) { bytes[length++] = c; }
    std::string_view View() const { return std::string_view(bytes, length); }
};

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
// A two-byte character of the board's code page is kept whole and as it
// is: its second byte may look like a letter or a sign, yet it is neither.
Form Reduced(std::string_view text) {
    Form form{};
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (PlatformLeadsTwoBytes(static_cast<unsigned char>(c)) && i + 1 < text.size()) {
            form.Add(c);
            form.Add(text[++i]);
        } else if (KeptInName(static_cast<unsigned char>(c))) {
            form.Add(FoldCase(c));
        }
    }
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

// A password or a birthday as the key runs compare it: trimmed of blanks,
// a-z folded onto A-Z.
Form TrimmedFolded(std::string_view text) {
    char trimmed[32];
    std::memcpy(trimmed, text.data(), text.size());
    trimmed[text.size()] = '\0';
    VorlStripSpaces(trimmed);
    Form form{};
    for (const char* c = trimmed; *c; ++c) form.Add(FoldCase(*c));
    return form;
}

// A birthday of zeros and separators is no date.
Form BirthdayForm(std::string_view text) {
    Form form = TrimmedFolded(text);
    if (form.View().find_first_of("123456789") == std::string_view::npos) form.length = 0;
    return form;
}

std::string_view FormOf(const KeyForms& kind, const Entry& entry) {
    return std::string_view(kind.arena.items + entry.offset, entry.length);
}

void AddForm(MatchKey key, uint16_t user, const Form& form) {
    if (form.length == 0) return;
    KeyForms& kind = forms[key];
    // An alias that is the name again is one form: a user is named once.
    if (kind.entries.count > 0) {
        const Entry& last = kind.entries.items[kind.entries.count - 1];
        if (last.user == user && FormOf(kind, last) == form.View()) return;
    }
    Append(kind.entries, Entry{uint32_t(kind.arena.count), user, uint8_t(form.length)});
    Append(kind.arena, form.bytes, form.length);
}

// ---------------------------------------------------------------------------
// Groups and pairs

// Sorted by the unsigned bytes of the form (as std::string_view compares),
// then by record; each run of one form is a group.
void GroupForms(MatchKey key) {
    KeyForms& kind = forms[key];
    Entry* entries = kind.entries.items;
    std::sort(entries, entries + kind.entries.count, [&](const Entry& a, const Entry& b) {
        int order = FormOf(kind, a).compare(FormOf(kind, b));
        return order != 0 ? order < 0 : a.user < b.user;
    });
    for (uint32_t i = 0; i < kind.entries.count; ++i) {
        if (i == 0 || FormOf(kind, entries[i]) != FormOf(kind, entries[i - 1])) Append(kind.groups, Group{i, 0});
        ++kind.groups.items[kind.groups.count - 1].count;
        int32_t* slots = users.items[entries[i].user].group[key];
        *std::find(slots, slots + MAX_FORMS, NO_GROUP) = int32_t(kind.groups.count - 1);
    }
}

bool SharedInGroup(MatchKey key, int32_t a, int32_t b) {
    return a != NO_GROUP && a == b && forms[key].groups.items[a].count <= MAX_SHARED_BY;
}

// The first group of a key in which two users meet by a form that is not
// too common (a name and an alias may both be shared), or NO_GROUP.
int32_t FirstSharedGroup(MatchKey key, const User& a, const User& b) {
    int32_t first = NO_GROUP;
    for (int32_t group_a : a.group[key])
        for (int32_t group_b : b.group[key])
            if (SharedInGroup(key, group_a, group_b) && (first == NO_GROUP || group_a < first)) first = group_a;
    return first;
}

// The keys two users share, one bit each.
uint8_t SharedKeys(const User& a, const User& b) {
    uint8_t shared = 0;
    for (int key = 0; key < MATCH_KEYS; ++key)
        if (FirstSharedGroup(MatchKey(key), a, b) != NO_GROUP) shared = uint8_t(shared | (1u << key));
    return shared;
}

// Each pair is met in the group of every form it shares; it is taken in
// the first group of the first key it shares only.
void FindPairs() {
    for (int key = 0; key < MATCH_KEYS; ++key) {
        const KeyForms& kind = forms[key];
        for (size_t id = 0; id < kind.groups.count; ++id) {
            const Group& group = kind.groups.items[id];
            if (group.count < 2 || group.count > MAX_SHARED_BY) continue;
            for (uint32_t i = group.first; i < group.first + group.count; ++i)
                for (uint32_t j = i + 1; j < group.first + group.count; ++j) {
                    uint16_t first = kind.entries.items[i].user, second = kind.entries.items[j].user;
                    uint8_t shared = SharedKeys(users.items[first], users.items[second]);
                    if (std::countr_zero(unsigned(shared)) != key || std::popcount(unsigned(shared)) < 2) continue;
                    if (FirstSharedGroup(MatchKey(key), users.items[first], users.items[second]) != int32_t(id))
                        continue;
                    Append(pairs, Pair{first, second, shared});
                }
        }
    }
    std::sort(pairs.items, pairs.items + pairs.count, [](const Pair& a, const Pair& b) {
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
    Table<bool> shown;
    Reserve(shown, users.count);
    std::fill(shown.items, shown.items + users.count, false);
    for (size_t k = 0; k < pairs.count; ++k) shown.items[pairs.items[k].first] = shown.items[pairs.items[k].second] = true;
    for (int key = 0; key < LISTED_KEYS; ++key)
        for (size_t g = 0; g < forms[key].groups.count; ++g) {
            const Group& group = forms[key].groups.items[g];
            if (!Listed(group)) continue;
            for (uint32_t i = group.first; i < group.first + group.count; ++i)
                shown.items[forms[key].entries.items[i].user] = true;
        }
    Reserve(names, users.count);
    names.count = users.count;
    for (size_t user = 0; user < users.count; ++user) {
        if (!shown.items[user]) continue;
        VorlReadUSERSDAT(users.items[user].record);
        std::memcpy(names.items[user].text, UsersData.Name, sizeof UsersData.Name);
    }
    Forget(shown);
}

// ---------------------------------------------------------------------------
// The report

// "4 (John Smith)"
void WriteUser(PlatformTextFile* output, uint16_t user) {
    ReportText(output, "%d (", users.items[user].record);
    ReportBoardText(output, names.items[user].text, sizeof names.items[user].text - 1);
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
        std::string_view form = FormOf(kind, kind.entries.items[group.first]);
        ReportBoardText(output, form.data(), form.size());
    }
    ReportText(output, ": users ");
    for (uint32_t i = group.first; i < group.first + group.count; ++i) {
        if (i > group.first) ReportText(output, ", ");
        WriteUser(output, kind.entries.items[i].user);
    }
    ReportText(output, "\n");
}

}  // namespace

void ForgetAllKeys() {
    Forget(users);
    for (KeyForms& kind : forms) {
        Forget(kind.arena);
        Forget(kind.entries);
        Forget(kind.groups);
    }
    Forget(pairs);
    Forget(names);
}

void CollectAllKeys(int16_t record_number) {
    uint16_t user = uint16_t(users.count);
    User collected{record_number, {}};
    for (auto& slots : collected.group) std::fill(std::begin(slots), std::end(slots), NO_GROUP);
    Append(users, collected);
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
    // Read before the report file is begun: a read that fails leaves the
    // last report as it was.
    ReadNamesShown();
    PlatformTextFile* output = PlatformCreateTextFile(ALL_KEYS_REPORT);
    int32_t part_1 = 0, part_2 = 0;
    for (size_t k = 0; k < pairs.count; ++k) {
        WritePair(output, pairs.items[k]);
        ++part_1;
    }
    for (int key = 0; key < LISTED_KEYS; ++key)
        for (size_t g = 0; g < forms[key].groups.count; ++g) {
            const Group& group = forms[key].groups.items[g];
            if (!Listed(group)) continue;
            if (part_1 > 0 && part_2 == 0) ReportText(output, "\n");
            WriteGroup(output, MatchKey(key), group);
            ++part_2;
        }
    *lines = part_1 + part_2;
    if (*lines == 0) ReportText(output, "\nNo duplicates found.\n");
    return output && PlatformCloseTextFile(output);
}
