// varnok --all: every key of every collected user in one scan.
#include "all_keys.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cleared.h"
#include "forms.h"
#include "last_report.h"
#include "new_marks.h"
#include "platform/platform.h"
#include "report_lines.h"
#include "report_text.h"
#include "similar_names.h"
#include "table.h"
#include "vorlapi/VORLAPI.h"
#include "weights.h"

namespace {

// Part 2 lists the keys before the city: a city never counts on its own.
constexpr int LISTED_KEYS = CITY;
// A form held by more users than this (a placeholder, PASSWORD, a big
// town) is too common to pair on: on a big board it would pair everyone.
constexpr uint32_t MAX_SHARED_BY = 100;
// The name key holds two forms of a user where aliases are allowed.
constexpr int MAX_FORMS = 2;
constexpr int32_t NO_GROUP = -1;
// Whose report it is: every user's, one user's (an index in `users`), or
// no one's, when the user checked was set aside.
constexpr uint16_t EVERYONE = UINT16_MAX;
constexpr uint16_t NO_ONE = UINT16_MAX - 1;

// One form of one user; its bytes are in the key's arena.
struct Entry {
    uint32_t offset;
    uint16_t user;  // index in `users`, which are in record order
    uint8_t length;
    uint8_t slot;   // of the user's slots of the key, the one it fills
};

// What DUPEOK.TXT has cleared of a group: the form for everyone who holds
// it (a line that lists no one); each of its holders, whom a line lists;
// each of its pairs (a part-2 line left out).
constexpr uint8_t FOR_EVERYONE = 1, EVERY_HOLDER = 2, EVERY_PAIR = 4;
// Either of the first two: the form pairs no one.
constexpr uint8_t PAIRS_NO_ONE = FOR_EVERYONE | EVERY_HOLDER;

// The users who hold one form: entries [first, first + count) of its key.
// A form the sysop has cleared (DUPEOK.TXT) pairs no one and is not listed.
struct Group {
    uint32_t first;
    uint32_t count;
    uint8_t cleared;
};

struct KeyForms {
    Table<char> arena;
    Table<Entry> entries;  // sorted by form, then user, once the scan is over
    Table<Group> groups;   // in the byte order of their forms
};

struct User {
    int16_t record;
    // The slots of group[] whose forms DUPEOK.TXT clears for this user: bit
    // key * MAX_FORMS + slot. Two users who share a form both are cleared
    // of are not paired by it.
    uint16_t cleared_slots;
    int32_t group[MATCH_KEYS][MAX_FORMS];
    // Where the words of each of the user's own spellings of a name begin,
    // as the slots of group[NAME] hold their forms: those who share a form
    // may have written it in other words (JOHN SMITH, JOHNSMITH). And the
    // letters of each, found once rather than in every pair. An alias that
    // is the name in other words holds no slot of its own (a user is named
    // once): it is spelt in the slot after the name's, whose group is
    // NO_GROUP (SpellingGroup).
    uint32_t word_starts[MAX_FORMS];
    uint8_t letters[MAX_FORMS];
};

// A pair's keys, their number and their weight in 32 bits, so that a pair
// takes 8 bytes: a pair shares at most MATCH_KEYS keys (a similar name only
// where the name is not the same), and a key among at most 32767 users
// weighs less than 15.
constexpr int PAIR_KEY_BITS = SIMILAR_NAME + 1;
constexpr int PAIR_COUNT_BITS = 3;
constexpr int PAIR_WEIGHT_BITS = 32 - PAIR_KEY_BITS - PAIR_COUNT_BITS;
static_assert(MATCH_KEYS < (1 << PAIR_COUNT_BITS), "a pair's number of keys fits its bits");
static_assert(MATCH_KEYS * 15 * WEIGHT_ONE < (Weight(1) << PAIR_WEIGHT_BITS), "a pair's weight fits its bits");

struct Pair {
    uint16_t first, second;               // users, the first the lower
    uint32_t keys : PAIR_KEY_BITS;        // one bit for each key they share
    uint32_t shared : PAIR_COUNT_BITS;    // how many keys they share
    uint32_t weight : PAIR_WEIGHT_BITS;  // what they share weighs
};
static_assert(sizeof(Pair) == 8, "a pair takes 8 bytes");

constexpr uint32_t KEYS_MASK = (1u << PAIR_KEY_BITS) - 1, COUNT_MASK = (1u << PAIR_COUNT_BITS) - 1,
                   WEIGHT_MASK = (1u << PAIR_WEIGHT_BITS) - 1;

// Each part fits its bits (above); the masks tell the compiler so.
Pair MakePair(uint16_t first, uint16_t second, uint8_t keys, Weight weight) {
    return Pair{first, second, keys & KEYS_MASK, uint32_t(std::popcount(keys)) & COUNT_MASK, weight & WEIGHT_MASK};
}

// A name read again at report time.
struct RecordName {
    int16_t record;
    char text[sizeof USERSDATA::Name];
};

Table<User> users;
KeyForms forms[MATCH_KEYS];
Table<Pair> pairs;
// The letters that the form of each group of names holds (NameShape's
// letter_bits), a property of the form kept once for all who hold it, and
// only while the names are compared: on DOS a board's memory is all but
// used by then, and kept longer, or for every user, they would take the
// room that the names read again want whole.
Table<uint32_t> name_letter_bits;
Table<RecordName> names;  // in record order
// Whether each line of parts 1 and 2 is marked new, in the report's order.
Table<uint8_t> pairs_new;
Table<uint8_t> groups_new;

// A form of a line of DUPEOK.TXT that two users or more hold: the lines
// with more than one clear none.
struct HeldForm {
    int32_t line;
    MatchKey key;
    int32_t group;
};
Table<HeldForm> ambiguous_forms;  // in the order of DUPEOK.TXT
// The records of the group being marked, one block for every group.
Table<int16_t> group_records;
// The users who bear the name of a listed user of a form line of
// DUPEOK.TXT (ClearedHolder), by the holder.
struct NameBearer {
    uint32_t holder;  // in cleared_holders
    uint16_t user;
};
Table<NameBearer> name_bearers;
// The pairs (lower record, higher) that a cleared line follows through a
// renumbering, in order.
struct RecordPair {
    int16_t lower, higher;
};
Table<RecordPair> moved_clears;

// --user: the record checked, and why it was set aside, when it was.
int16_t one_user = 0;
const char* one_user_set_aside = nullptr;

template <typename T>
int Order(T a, T b) {
    return (a > b) - (a < b);
}

int RecordOrder(const void* a, const void* b) {
    const RecordPair *first = static_cast<const RecordPair*>(a), *second = static_cast<const RecordPair*>(b);
    return first->lower != second->lower ? Order(first->lower, second->lower) : Order(first->higher, second->higher);
}

// ---------------------------------------------------------------------------
// Forms

std::string_view FormOf(const KeyForms& kind, const Entry& entry) {
    return std::string_view(kind.arena.items + entry.offset, entry.length);
}

std::string_view FormOf(MatchKey key, const Group& group) {
    return FormOf(forms[key], forms[key].entries.items[group.first]);
}

// False when the user holds that form already.
bool AddForm(MatchKey key, uint16_t user, const Form& form) {
    if (form.length == 0) return false;
    KeyForms& kind = forms[key];
    // An alias that is the name again is one form: a user is named once.
    uint8_t slot = 0;
    if (kind.entries.count > 0) {
        const Entry& last = kind.entries.items[kind.entries.count - 1];
        if (last.user == user && FormOf(kind, last) == form.View()) return false;
        if (last.user == user) slot = uint8_t(last.slot + 1);
    }
    Append(kind.entries, Entry{uint32_t(kind.arena.count), user, uint8_t(form.length), slot});
    Append(kind.arena, form.bytes, form.length);
    return true;
}

// A name or an alias, with where its words begin, in the slot of its form.
// An alias that is the name again is one form, but where its words begin
// elsewhere (JOHNSMITH, JOHN SMITH) they are kept in the slot after the
// name's: each spelling is compared by the word rules.
void AddName(uint16_t user, std::string_view text) {
    Form form = FormOf(NAME, text);
    if (form.length == 0) return;
    User& named = users.items[user];
    uint32_t starts = WordStarts(text);
    size_t slot = 1;
    if (AddForm(NAME, user, form))
        slot = forms[NAME].entries.items[forms[NAME].entries.count - 1].slot;
    else if (starts == named.word_starts[0])
        return;
    named.word_starts[slot] = starts;
    named.letters[slot] = uint8_t(LettersIn(form.View()));
}

// The letters each name form holds, once its groups are made.
void FindNameLetters() {
    const Table<Group>& groups = forms[NAME].groups;
    Reserve(name_letter_bits, groups.count);
    for (size_t g = 0; g < groups.count; ++g) Append(name_letter_bits, ShapeOf(FormOf(NAME, groups.items[g]), 0).letter_bits);
}

// ---------------------------------------------------------------------------
// Groups and pairs

// The forms of a key sorted by their unsigned bytes (as std::string_view
// compares them), then by user (record order). A byte at a time from the
// first, each run of entries whose forms begin alike put in the order of
// their next byte by a count and a move of each entry into its place: a
// sort that compared whole forms, which most often begin alike (USER12,
// USER13), would look at each entry's bytes once for every compare and
// call for each one. A run of a few entries, or of one form, is sorted by
// compares. In place, so that a big board needs no second table of its
// entries; a level of it keeps only the few words of its loop.
constexpr size_t FEW_ENTRIES = 8;
constexpr unsigned FORM_ENDED = 0;  // the bytes of a form are one up from this
uint32_t bytes_counted[257], next_in_place[257];

unsigned FormByte(const KeyForms& kind, const Entry& entry, size_t depth) {
    return depth < entry.length ? unsigned(static_cast<unsigned char>(kind.arena.items[entry.offset + depth])) + 1
                                : FORM_ENDED;
}

// The entries of one form: on a board where all share it, all of them.
void SortByUser(Entry* first, Entry* last) {
    std::sort(first, last, [](const Entry& a, const Entry& b) {
        PlatformEndRunOnPendingBreak();
        return a.user < b.user;
    });
}

// Entries [first, last), whose forms have their first `depth` bytes alike.
void SortFormsFrom(const KeyForms& kind, Entry* first, Entry* last, size_t depth) {
    for (;;) {
        size_t count = size_t(last - first);
        // A level's passes over its entries count as that many turns.
        PlatformEndRunOnPendingBreak(int(std::min<size_t>(count, BREAK_LOOK_INTERVAL)));
        if (count <= FEW_ENTRIES) {
            std::sort(first, last, [&](const Entry& a, const Entry& b) {
                int order = From(FormOf(kind, a), depth).compare(From(FormOf(kind, b), depth));
                return order != 0 ? order < 0 : a.user < b.user;
            });
            return;
        }
        // The counts are all zero between levels: only the bytes met, from
        // `lowest` to `highest`, are counted, and put back to zero.
        unsigned lowest = 256, highest = 0;
        for (const Entry* entry = first; entry != last; ++entry) {
            unsigned byte = FormByte(kind, *entry, depth);
            ++bytes_counted[byte];
            lowest = std::min(lowest, byte);
            highest = std::max(highest, byte);
        }
        if (lowest == highest) {
            bytes_counted[lowest] = 0;
            if (lowest == FORM_ENDED) {  // one form
                SortByUser(first, last);
                return;
            }
            ++depth;  // one byte: the next decides
            continue;
        }
        uint32_t at = 0;
        for (unsigned byte = lowest; byte <= highest; ++byte) {
            next_in_place[byte] = at;
            at += bytes_counted[byte];
            bytes_counted[byte] = at;  // where the entries of that byte end
        }
        for (unsigned byte = lowest; byte <= highest; ++byte) {
            while (next_in_place[byte] < bytes_counted[byte]) {
                Entry& entry = first[next_in_place[byte]];
                unsigned its = FormByte(kind, entry, depth);
                if (its == byte)
                    ++next_in_place[byte];
                else
                    std::swap(entry, first[next_in_place[its]++]);
            }
            bytes_counted[byte] = 0;
        }
        // Each run of one byte in turn, found again by its byte, so that a
        // level keeps no table of where its runs end.
        for (Entry* run = first; run != last;) {
            unsigned byte = FormByte(kind, *run, depth);
            Entry* end = run + 1;
            while (end != last && FormByte(kind, *end, depth) == byte) ++end;
            if (byte == FORM_ENDED)
                SortByUser(run, end);
            else
                SortFormsFrom(kind, run, end, depth + 1);
            run = end;
        }
        return;
    }
}

void SortForms(KeyForms& kind) { SortFormsFrom(kind, kind.entries.items, kind.entries.items + kind.entries.count, 0); }

// Each run of one form, once they are sorted, is a group.
void GroupForms(MatchKey key) {
    KeyForms& kind = forms[key];
    SortForms(kind);
    const Entry* entries = kind.entries.items;
    for (uint32_t i = 0; i < kind.entries.count; ++i) {
        PlatformEndRunOnPendingBreak();
        if (i == 0 || FormOf(kind, entries[i]) != FormOf(kind, entries[i - 1])) Append(kind.groups, Group{i, 0, 0});
        ++kind.groups.items[kind.groups.count - 1].count;
        users.items[entries[i].user].group[key][entries[i].slot] = int32_t(kind.groups.count - 1);
    }
    if (key == NAME) FindNameLetters();
}

// The group of a cleared form's reading, or NO_GROUP when no user holds it.
// The groups are in the order of their forms: each is looked for by halves.
int32_t GroupOfClearedForm(const ClearedForm& cleared) {
    Table<Group>& groups = forms[cleared.key].groups;
    Group* end = groups.items + groups.count;
    Group* group = std::lower_bound(groups.items, end, cleared.form.View(), [&](const Group& g, std::string_view form) {
        return FormOf(cleared.key, g) < form;
    });
    if (group == end || FormOf(cleared.key, *group) != cleared.form.View()) return NO_GROUP;
    return int32_t(group - groups.items);
}

bool HoldsGroup(const User& user, MatchKey key, int32_t id) {
    return std::find(std::begin(user.group[key]), std::end(user.group[key]), id) != std::end(user.group[key]);
}

// Whether DUPEOK.TXT clears group `id` of `key` for the user.
bool ClearedFor(const User& user, MatchKey key, int32_t id) {
    for (int slot = 0; slot < MAX_FORMS; ++slot)
        if (user.group[key][slot] == id && (user.cleared_slots & (1u << (key * MAX_FORMS + slot)))) return true;
    return false;
}

// The holder of group `id` that a listed user of a form line is: the
// record written, where it bears the name written; else, once the user file
// has been packed and its users renumbered, the one holder who bears that
// name; else none.
int32_t HolderListed(uint32_t holder, MatchKey key, int32_t id) {
    const ClearedHolder& listed = cleared_holders.items[holder];
    const NameBearer* begin = name_bearers.items;
    auto [first, last] = std::equal_range(begin, begin + name_bearers.count, NameBearer{holder, 0},
                                          [](const NameBearer& a, const NameBearer& b) { return a.holder < b.holder; });
    int32_t found = -1, bearers = 0;
    for (const NameBearer* bearer = first; bearer != last; ++bearer) {
        const User& user = users.items[bearer->user];
        if (!HoldsGroup(user, key, id)) continue;
        if (user.record == listed.record) return bearer->user;
        found = bearer->user;
        ++bearers;
    }
    return bearers == 1 ? found : -1;
}

// A form line that lists its users clears the form for those of them who
// hold it, and a group of which it clears every holder is left out.
void ClearForm(int32_t line, MatchKey key, int32_t id) {
    Group& group = forms[key].groups.items[id];
    auto [first, last] = HoldersListedBy(line);
    if (first == last) {
        group.cleared |= FOR_EVERYONE;
        return;
    }
    for (const ClearedHolder* listed = first; listed != last; ++listed) {
        int32_t found = HolderListed(uint32_t(listed - cleared_holders.items), key, id);
        if (found < 0) continue;
        User& user = users.items[found];
        for (int slot = 0; slot < MAX_FORMS; ++slot)
            if (user.group[key][slot] == id) user.cleared_slots = uint16_t(user.cleared_slots | (1u << (key * MAX_FORMS + slot)));
    }
    const Entry* entries = forms[key].entries.items;
    if (std::all_of(entries + group.first, entries + group.first + group.count,
                    [&](const Entry& entry) { return ClearedFor(users.items[entry.user], key, id); }))
        group.cleared |= EVERY_HOLDER;
}

// A form line of DUPEOK.TXT clears the one form of its readings that two
// users or more hold; where they hold more than one (a birthday "12" and
// one "12:25:70"), it clears none and the report says so at its end. A
// reading that one user holds pairs no one and is not listed anyway: it is
// cleared, so that a cleared name is not compared as a similar name either.
void ClearForms() {
    SortTable(name_bearers, [](const void* a, const void* b) {
        return Order(static_cast<const NameBearer*>(a)->holder, static_cast<const NameBearer*>(b)->holder);
    });
    for (size_t c = 0; c < cleared_forms.count;) {
        int32_t line = cleared_forms.items[c].line;
        size_t first_held = ambiguous_forms.count;
        for (; c < cleared_forms.count && cleared_forms.items[c].line == line; ++c) {
            int32_t id = GroupOfClearedForm(cleared_forms.items[c]);
            if (id == NO_GROUP) continue;
            Group& group = forms[cleared_forms.items[c].key].groups.items[id];
            if (group.count < 2)
                ClearForm(line, cleared_forms.items[c].key, id);
            else
                Append(ambiguous_forms, HeldForm{line, cleared_forms.items[c].key, id});
        }
        if (ambiguous_forms.count - first_held == 1) {
            const HeldForm& held = ambiguous_forms.items[--ambiguous_forms.count];
            ClearForm(line, held.key, held.group);
        }
    }
    Forget(name_bearers);
}

bool Pairs(const Group& group) {
    return group.count >= 2 && group.count <= MAX_SHARED_BY && !(group.cleared & PAIRS_NO_ONE);
}

bool Listed(const Group& group) { return group.count >= 2 && !group.cleared; }

// Whether two users meet in a group of a key (group_a of a, group_b of b)
// by a form that pairs them.
bool SharedInGroup(MatchKey key, const User& a, int32_t group_a, const User& b, int32_t group_b) {
    return group_a != NO_GROUP && group_a == group_b && Pairs(forms[key].groups.items[group_a]) &&
           !(ClearedFor(a, key, group_a) && ClearedFor(b, key, group_a));
}

// The first group of a key in which two users meet by a form that pairs
// (a name and an alias may both be shared), or NO_GROUP. A user's slots of
// a key are filled from the first.
int32_t FirstSharedGroup(MatchKey key, const User& a, const User& b) {
    int32_t first = NO_GROUP;
    for (int32_t group_a : a.group[key]) {
        if (group_a == NO_GROUP) break;
        for (int32_t group_b : b.group[key])
            if (SharedInGroup(key, a, group_a, b, group_b) && (first == NO_GROUP || group_a < first)) first = group_a;
    }
    return first;
}

// The keys two users share, one bit each.
uint8_t SharedKeys(const User& a, const User& b) {
    uint8_t shared = 0;
    for (int key = 0; key < MATCH_KEYS; ++key)
        if (FirstSharedGroup(MatchKey(key), a, b) != NO_GROUP) shared = uint8_t(shared | (1u << key));
    return shared;
}

// A name form that pairs no one when it is the same (a placeholder that
// many hold, a name the sysop has cleared) tells no more when it is close.
bool ComparedAsName(int32_t id) {
    const Group& group = forms[NAME].groups.items[id];
    return group.count <= MAX_SHARED_BY && !(group.cleared & PAIRS_NO_ONE);
}

// The group of the form of a user's spelling `s` of a name, or NO_GROUP:
// an alias that is the name in other words is spelt in the slot after the
// name's, with the name's form.
int32_t SpellingGroup(const User& user, int s) {
    int32_t group = user.group[NAME][s];
    return group == NO_GROUP && user.word_starts[s] != 0 ? user.group[NAME][0] : group;
}

// The letters that the form of group `id` of names holds: kept while the
// pairs are found, and worked out again for the few pairs of the review.
uint32_t LetterBitsOf(int32_t id) {
    if (size_t(id) < name_letter_bits.count) return name_letter_bits.items[id];
    return ShapeOf(FormOf(NAME, forms[NAME].groups.items[id]), 0).letter_bits;
}

// Whether two spellings are close, the forms of groups a and b.
bool SpellingsAreClose(int32_t a, const NameShape& shape_a, int32_t b, const NameShape& shape_b) {
    if (a == NO_GROUP || b == NO_GROUP || !ComparedAsName(a) || !ComparedAsName(b)) return false;
    return NamesAreClose(NameForm{FormOf(NAME, forms[NAME].groups.items[a]), shape_a},
                         NameForm{FormOf(NAME, forms[NAME].groups.items[b]), shape_b});
}

// How many users hold a name or an alias of one user and one of the
// other's that are close, the two together (where several are close, the
// fewest: the rarest similar name counts); 0 where none is close. Most
// spellings are told apart by their shapes, before their bytes are looked
// at (a slot without a spelling has a shape of zeros, close to none).
uint32_t HoldersOfSimilarNames(const User& a, const User& b) {
    // Of each user's spellings, the group of its form (or NO_GROUP) and its
    // shape.
    int32_t groups[2][MAX_FORMS];
    NameShape shapes[2][MAX_FORMS] = {};
    for (int s = 0; s < MAX_FORMS; ++s)
        for (int u = 0; u < 2; ++u) {
            const User& user = u == 0 ? a : b;
            groups[u][s] = SpellingGroup(user, s);
            if (groups[u][s] != NO_GROUP)
                shapes[u][s] = NameShape{LetterBitsOf(groups[u][s]), user.word_starts[s], user.letters[s]};
        }
    uint32_t fewest = 0;
    for (int s = 0; s < MAX_FORMS; ++s)
        for (int t = 0; t < MAX_FORMS; ++t) {
            if (!ShapesMayBeClose(shapes[0][s], shapes[1][t]) ||
                !SpellingsAreClose(groups[0][s], shapes[0][s], groups[1][t], shapes[1][t]))
                continue;
            uint32_t held = forms[NAME].groups.items[groups[0][s]].count + forms[NAME].groups.items[groups[1][t]].count;
            if (fewest == 0 || held < fewest) fewest = held;
        }
    return fewest;
}

// The fewest users who hold a form of a key that two users share and that
// pairs: where they share a name and an alias, the rarer counts.
uint32_t FewestHolders(MatchKey key, const User& a, const User& b) {
    uint32_t fewest = UINT32_MAX;
    for (int32_t group_a : a.group[key]) {
        if (group_a == NO_GROUP) break;
        for (int32_t group_b : b.group[key])
            if (SharedInGroup(key, a, group_a, b, group_b)) fewest = std::min(fewest, forms[key].groups.items[group_a].count);
    }
    return fewest;
}

// What a key that two users share weighs (a key of MatchKey, or
// SIMILAR_NAME, whose names `similar_names_held` users hold).
Weight KeyWeight(int key, const User& a, const User& b, uint32_t similar_names_held) {
    if (key == SIMILAR_NAME) return SimilarNameWeight(similar_names_held);
    return FormWeight(FewestHolders(MatchKey(key), a, b));
}

// The sum of the weights of the keys two users share.
Weight PairWeight(const User& a, const User& b, uint8_t keys, uint32_t similar_names_held) {
    Weight weight = 0;
    for (int key = 0; key <= SIMILAR_NAME; ++key)
        if (keys & (1u << key)) weight += KeyWeight(key, a, b, similar_names_held);
    return weight;
}

// Two users met in group `id` of `key`: a pair when they share two keys or
// more, a similar name counted as one. Each pair is met in the group of
// every form it shares; it is taken in the first group of the first key
// it shares only, and only there are its names compared: users are
// compared only where they already share a form.
void Consider(int key, size_t id, uint16_t a, uint16_t b) {
    uint16_t first = std::min(a, b), second = std::max(a, b);
    const User &user_a = users.items[first], &user_b = users.items[second];
    uint8_t shared = SharedKeys(user_a, user_b);
    if (std::countr_zero(unsigned(shared)) != key) return;
    // Users who share one key other than a name meet in one group only.
    bool one_group = std::has_single_bit(unsigned(shared)) && key != NAME;
    if (!one_group && FirstSharedGroup(MatchKey(key), user_a, user_b) != int32_t(id)) return;
    // A name shared as it is is the key `name`, not also a similar one.
    uint32_t similar_names_held = shared & (1u << NAME) ? 0 : HoldersOfSimilarNames(user_a, user_b);
    if (similar_names_held != 0) shared = uint8_t(shared | (1u << SIMILAR_NAME));
    if (std::popcount(unsigned(shared)) < 2) return;
    Append(pairs, MakePair(first, second, shared, PairWeight(user_a, user_b, shared, similar_names_held)));
}

// The strongest first: by the weight of what the users share, then more
// shared keys first, then by record number.
void SortPairs() {
    std::sort(pairs.items, pairs.items + pairs.count, [](const Pair& a, const Pair& b) {
        PlatformEndRunOnPendingBreak();
        if (a.weight != b.weight) return a.weight > b.weight;
        if (a.shared != b.shared) return a.shared > b.shared;
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
}

// Every pair of the board.
void FindPairs() {
    for (int key = 0; key < MATCH_KEYS; ++key) {
        const KeyForms& kind = forms[key];
        for (size_t id = 0; id < kind.groups.count; ++id) {
            const Group& group = kind.groups.items[id];
            if (!Pairs(group)) continue;
            for (uint32_t i = group.first; i < group.first + group.count; ++i)
                for (uint32_t j = i + 1; j < group.first + group.count; ++j) {
                    PlatformEndRunOnPendingBreak();
                    Consider(key, id, kind.entries.items[i].user, kind.entries.items[j].user);
                }
        }
    }
}

// The pairs of one user: only the groups it is in.
void FindPairsOf(uint16_t user) {
    for (int key = 0; key < MATCH_KEYS; ++key)
        for (int32_t id : users.items[user].group[key]) {
            if (id == NO_GROUP || !Pairs(forms[key].groups.items[id])) continue;
            const Group& group = forms[key].groups.items[id];
            for (uint32_t i = group.first; i < group.first + group.count; ++i)
                if (forms[key].entries.items[i].user != user) Consider(key, size_t(id), user, forms[key].entries.items[i].user);
        }
}

bool HoldsForm(uint16_t user, MatchKey key, const Group& group) {
    const Entry* entries = forms[key].entries.items;
    return std::any_of(entries + group.first, entries + group.first + group.count,
                       [&](const Entry& entry) { return entry.user == user; });
}

bool Whose(uint16_t whose, MatchKey key, const Group& group) {
    return whose == EVERYONE || HoldsForm(whose, key, group);
}

// The groups of the keys of part 2 that are `chosen`, in the report of
// `whose`, in their order.
template <typename Chosen, typename Each>
void ForEachGroupOfPart2(uint16_t whose, Chosen chosen, Each each) {
    for (int key = 0; key < LISTED_KEYS; ++key)
        for (size_t g = 0; g < forms[key].groups.count; ++g) {
            const Group& group = forms[key].groups.items[g];
            if (chosen(group) && Whose(whose, MatchKey(key), group)) each(MatchKey(key), group);
        }
}

// The groups that part 2 lists.
template <typename Each>
void ForEachListedGroup(uint16_t whose, Each each) {
    ForEachGroupOfPart2(whose, Listed, each);
}

// The user at a record number, or NO_ONE when that record was not
// collected; `users` is in record order.
uint16_t UserAt(int16_t record) {
    const User* end = users.items + users.count;
    const User* user = std::lower_bound(static_cast<const User*>(users.items), end, record, [](const User& u, int16_t r) { return u.record < r; });
    return user != end && user->record == record ? uint16_t(user - users.items) : NO_ONE;
}

// The pair lines of DUPEOK.TXT that the report is about: every one, or
// with --user those of which a reading names the user.
void ChooseClearedLines() {
    for (size_t l = 0; l < cleared_lines.count; ++l)
        if (one_user == 0 && (cleared_lines.items[l] & PAIR_LINE)) cleared_lines.items[l] |= ABOUT;
    for (size_t c = 0; c < cleared_pairs.count; ++c) {
        const ClearedPair& cleared = cleared_pairs.items[c];
        if (cleared.first == one_user || cleared.second == one_user) cleared_lines.items[cleared.line] |= ABOUT;
    }
}

bool IsAbout(const ClearedPair& cleared) { return cleared_lines.items[cleared.line] & ABOUT; }

// ---------------------------------------------------------------------------
// Names

// The names the report shows, and those that the sysop's cleared pairs
// must still match, are read again as it is about to be written: in record
// order, so that where the layer reads them in windows one read serves
// those near each other, and so that they are the names of report time.
void ReadNames(uint16_t whose) {
    // One bit for each record: the same records are wanted many times over.
    static uint8_t wanted[(INT16_MAX + 1) / 8];
    std::memset(wanted, 0, sizeof wanted);
    size_t count = 0;
    auto want = [&](int16_t record) {
        uint8_t bit = uint8_t(1u << (record % 8));
        count += !(wanted[record / 8] & bit);
        wanted[record / 8] |= bit;
    };
    auto want_user = [&](uint16_t user) { want(users.items[user].record); };
    for (size_t k = 0; k < pairs.count; ++k) {
        want_user(pairs.items[k].first);
        want_user(pairs.items[k].second);
    }
    ForEachListedGroup(whose, [&](MatchKey key, const Group& group) {
        for (uint32_t i = group.first; i < group.first + group.count; ++i) want_user(forms[key].entries.items[i].user);
    });
    ChooseClearedLines();
    for (size_t c = 0; c < cleared_pairs.count; ++c) {
        const ClearedPair& cleared = cleared_pairs.items[c];
        if (!IsAbout(cleared)) continue;
        for (int16_t record : {cleared.first, cleared.second})
            if (record <= NumberOfUsers) want(record);
    }
    if (one_user != 0) want(one_user);
    Reserve(names, count);
    for (int32_t record = 1; record <= NumberOfUsers; ++record) {
        if (!(wanted[record / 8] & (1u << (record % 8)))) continue;
        VorlRereadUSERSDAT(int16_t(record));
        RecordName& name = names.items[names.count++];
        name.record = int16_t(record);
        std::memcpy(name.text, UsersData.Name, sizeof name.text);
    }
}

// A name as the report shows it (at most 30 bytes); empty for a record the
// user file does not hold.
std::string_view NameAt(int16_t record) {
    const RecordName* end = names.items + names.count;
    const RecordName* name =
        std::lower_bound(static_cast<const RecordName*>(names.items), end, record, [](const RecordName& n, int16_t r) { return n.record < r; });
    if (name == end || name->record != record) return std::string_view();
    return FieldText(name->text);
}

// Whether a reading of a cleared pair names both users as the user file
// names them now.
bool StillNamed(const ClearedPair& cleared) {
    return cleared.first <= NumberOfUsers && cleared.second <= NumberOfUsers &&
           StillNames(cleared, NameAt(cleared.first), NameAt(cleared.second));
}

// A reading of a pair line that names no pair by its records, and a pair
// of the report whose names it gives.
struct MovedReading {
    uint64_t names;
    int32_t line;
    bool lower_first;  // written with the lower record first
};
struct MovedMatch {
    int32_t line;
    uint32_t pair;  // in `pairs`
};

// Once the user file has been packed, a cleared pair's records no longer
// bear the names its line gives: the line clears the one pair of the
// report whose users bear them (in the line's order, which a pack keeps),
// where there is exactly one. Marks those pairs in `moved`.
void FollowRenumberedPairs(Table<uint8_t>& moved) {
    Table<MovedReading> readings{};
    for (size_t c = 0; c < cleared_pairs.count; ++c) {
        const ClearedPair& cleared = cleared_pairs.items[c];
        if (cleared_lines.items[cleared.line] == (PAIR_LINE | ABOUT))
            Append(readings, MovedReading{cleared.names, cleared.line, cleared.first < cleared.second});
    }
    if (readings.count == 0) return;
    auto by_names = [](const MovedReading& a, const MovedReading& b) { return a.names < b.names; };
    SortTable(readings, [](const void* a, const void* b) {
        return Order(static_cast<const MovedReading*>(a)->names, static_cast<const MovedReading*>(b)->names);
    });
    Table<MovedMatch> matches{};
    for (uint32_t k = 0; k < pairs.count; ++k) {
        int16_t lower = users.items[pairs.items[k].first].record, higher = users.items[pairs.items[k].second].record;
        for (bool lower_first : {true, false}) {
            uint64_t hash = lower_first ? HashOfPairNames(NameAt(lower), NameAt(higher))
                                        : HashOfPairNames(NameAt(higher), NameAt(lower));
            auto [first, last] = std::equal_range(readings.items, readings.items + readings.count,
                                                  MovedReading{hash, 0, false}, by_names);
            for (const MovedReading* reading = first; reading != last; ++reading)
                if (reading->lower_first == lower_first) Append(matches, MovedMatch{reading->line, k});
        }
    }
    SortTable(matches, [](const void* a, const void* b) {
        const MovedMatch *first = static_cast<const MovedMatch*>(a), *second = static_cast<const MovedMatch*>(b);
        return first->line != second->line ? Order(first->line, second->line) : Order(first->pair, second->pair);
    });
    for (size_t m = 0; m < matches.count;) {
        size_t end = m;
        bool one_pair = true;
        for (; end < matches.count && matches.items[end].line == matches.items[m].line; ++end)
            one_pair = one_pair && matches.items[end].pair == matches.items[m].pair;
        if (one_pair) {
            moved.items[matches.items[m].pair] = 1;
            cleared_lines.items[matches.items[m].line] |= STILL_NAMED;
            const Pair& pair = pairs.items[matches.items[m].pair];
            Append(moved_clears, RecordPair{users.items[pair.first].record, users.items[pair.second].record});
        }
        m = end;
    }
    SortTable(moved_clears, RecordOrder);
    Forget(readings);
    Forget(matches);
}

// Takes out of the pairs those the sysop has cleared, while both users
// still bear the names the cleared line gives them, or where the line
// follows them through a renumbering; counts them. Each pair finds the
// readings of its records by halves.
int32_t TakeOutClearedPairs() {
    for (size_t c = 0; c < cleared_pairs.count; ++c) {
        const ClearedPair& cleared = cleared_pairs.items[c];
        if (IsAbout(cleared) && StillNamed(cleared)) cleared_lines.items[cleared.line] |= STILL_NAMED;
    }
    Table<uint8_t> moved{};
    Reserve(moved, pairs.count);
    for (size_t k = 0; k < pairs.count; ++k) Append(moved, uint8_t(0));
    FollowRenumberedPairs(moved);
    int32_t taken = 0;
    size_t kept = 0;
    for (size_t k = 0; k < pairs.count; ++k) {
        const Pair& pair = pairs.items[k];
        auto [first, last] = ClearedReadings(users.items[pair.first].record, users.items[pair.second].record);
        if (moved.items[k] || std::any_of(first, last, StillNamed))
            ++taken;
        else
            pairs.items[kept++] = pair;
    }
    pairs.count = kept;
    Forget(moved);
    return taken;
}

// Whether every pair of the users of a group is cleared: by the form, for
// both of them, or by a pair line that still names them. A group has more
// pairs than the list has pair lines only where the form clears most.
bool EveryPairCleared(MatchKey key, const Group& group) {
    int32_t id = int32_t(&group - forms[key].groups.items);
    const Entry* entries = forms[key].entries.items + group.first;
    auto cleared_for = [&](uint32_t i) { return ClearedFor(users.items[entries[i].user], key, id); };
    uint64_t both = 0;
    for (uint32_t i = 0; i < group.count; ++i) both += cleared_for(i);
    uint64_t left = uint64_t(group.count) * (group.count - 1) / 2 - both * (both - 1) / 2;
    if (left > cleared_pairs.count) return false;
    for (uint32_t i = 0; i < group.count; ++i)
        for (uint32_t j = i + 1; j < group.count; ++j) {
            if (cleared_for(i) && cleared_for(j)) continue;
            int16_t a = users.items[entries[i].user].record, b = users.items[entries[j].user].record;
            auto [first, last] = ClearedReadings(std::min(a, b), std::max(a, b));
            if (!std::any_of(first, last, StillNamed) &&
                !std::binary_search(moved_clears.items, moved_clears.items + moved_clears.count,
                                    RecordPair{std::min(a, b), std::max(a, b)},
                                    [](const RecordPair& x, const RecordPair& y) { return RecordOrder(&x, &y) < 0; }))
                return false;
        }
    return true;
}

// Leaves out of part 2 the lines of which every pair is cleared.
void LeaveOutClearedLines(uint16_t whose) {
    if (cleared_pairs.count == 0) return;
    for (int key = 0; key < LISTED_KEYS; ++key)
        for (size_t g = 0; g < forms[key].groups.count; ++g) {
            Group& group = forms[key].groups.items[g];
            if (Listed(group) && Whose(whose, MatchKey(key), group) && EveryPairCleared(MatchKey(key), group))
                group.cleared |= EVERY_PAIR;
        }
}

// ---------------------------------------------------------------------------
// The report

// A line of the report is put a piece at a time: put(text, is_board_text),
// to the console and the report file, or into a line of DUPEOK.TXT that
// the review adds (PairLine, FormLine), which must be the same bytes.
auto ReportPut(ReportWriter& writer) {
    return [&writer](std::string_view text, bool board) {
        if (board)
            PutBoardText(writer, text);
        else
            PutOwnText(writer, text);
    };
}

// "4 (John Smith)"
template <typename Put>
void PutUser(Put& put, int16_t record) {
    char digits[10];
    const char* number = PlatformDecimalText(uint32_t(record), digits);
    put(std::string_view(number, size_t(digits + sizeof digits - number)), false);
    put(" (", false);
    put(NameAt(record), true);
    put(")", false);
}

void WriteUser(ReportWriter& writer, int16_t record) {
    auto put = ReportPut(writer);
    PutUser(put, record);
}

void EndLine(ReportWriter& writer, bool is_new) { PutOwnText(writer, is_new ? " (new)\n" : "\n"); }

// "users 3 (Bob Baxter) and 9 (Hank Hill) share: phone, birthday, city"
template <typename Put>
void PutPair(Put& put, const Pair& pair) {
    put("users ", false);
    PutUser(put, users.items[pair.first].record);
    put(" and ", false);
    PutUser(put, users.items[pair.second].record);
    put(" share: ", false);
    const char* separator = "";
    for (int key = 0; key < MATCH_KEYS; ++key) {
        if (!(pair.keys & (1u << key))) continue;
        put(separator, false);
        put(KEY_WORDS[key], false);
        separator = ", ";
    }
    if (pair.keys & (1u << SIMILAR_NAME)) {
        put(separator, false);
        put(SIMILAR_NAME_WORDS, false);
    }
}

void WritePair(ReportWriter& writer, const Pair& pair, bool is_new) {
    auto put = ReportPut(writer);
    PutPair(put, pair);
    EndLine(writer, is_new);
}

// "phone 5550142: users 2 (Alice Arden), 4 (Carol Chen)"; never a password.
template <typename Put>
void PutGroup(Put& put, MatchKey key, const Group& group) {
    const KeyForms& kind = forms[key];
    put(KEY_WORDS[key], false);
    put(" ", false);
    if (key == PASSWORD)
        put(PASSWORD_MASK, false);
    else
        put(FormOf(key, group), true);
    put(": users ", false);
    for (uint32_t i = group.first; i < group.first + group.count; ++i) {
        if (i > group.first) put(", ", false);
        PutUser(put, users.items[kind.entries.items[i].user].record);
    }
}

void WriteGroup(ReportWriter& writer, MatchKey key, const Group& group, bool is_new) {
    auto put = ReportPut(writer);
    PutGroup(put, key, group);
    EndLine(writer, is_new);
}

// The hash of a line as Write... writes it (its mark and end left out).
template <typename PutLine>
uint64_t LineMark(PutLine put_line) {
    uint64_t mark = LINE_MARK_START;
    auto put = [&](std::string_view text, bool) { mark = LineMarkMore(mark, text); };
    put_line(put);
    return mark;
}

uint64_t PairMark(const Pair& pair) {
    return LineMark([&](auto& put) { PutPair(put, pair); });
}

// New since the last report, and still new until the sysop has seen it.
bool PairStaysNew(const Pair& pair) {
    return StaysNew(PairMark(pair), PairIsNew(users.items[pair.first].record, users.items[pair.second].record));
}

bool GroupStaysNew(MatchKey key, const Group& group) {
    group_records.count = 0;
    for (uint32_t i = group.first; i < group.first + group.count; ++i)
        Append(group_records, users.items[forms[key].entries.items[i].user].record);
    bool since_last = FormIsNew(key, FormOf(key, group), group_records.items, group_records.count);
    return StaysNew(LineMark([&](auto& put) { PutGroup(put, key, group); }), since_last);
}

// Whether each line of the report is new, in the report's order.
void MarkWhatIsNew(bool mark_new, uint16_t whose) {
    pairs_new.count = groups_new.count = 0;
    Reserve(pairs_new, pairs.count);
    for (size_t k = 0; k < pairs.count; ++k) Append(pairs_new, uint8_t(mark_new && PairStaysNew(pairs.items[k])));
    ForEachListedGroup(whose, [&](MatchKey key, const Group& group) {
        Append(groups_new, uint8_t(mark_new && GroupStaysNew(key, group)));
    });
}

// The lines of DUPEOK.TXT that the report is about and that matched
// nothing as they stand, in their order, after an empty line at the end,
// so that the sysop can mend the list: pairs that no longer bear the names
// given, and forms of which two users or more hold more than one reading.
void WriteStaleClearedPairs(PlatformTextFile* output, uint16_t whose) {
    bool first = true;
    auto say = [&](const char* what, int32_t line) {
        if (first) ReportText(output, "\n");
        first = false;
        int32_t number;
        const char* list = ClearedLineAt(line, &number);
        ReportText(output, "%s: %s line %d\n", what, list, int(number));
    };
    size_t form = 0;
    auto say_forms_before = [&](int32_t line) {
        while (form < ambiguous_forms.count && ambiguous_forms.items[form].line < line) {
            int32_t held_line = ambiguous_forms.items[form].line;
            bool about = false;
            for (; form < ambiguous_forms.count && ambiguous_forms.items[form].line == held_line; ++form) {
                const HeldForm& held = ambiguous_forms.items[form];
                about = about || Whose(whose, held.key, forms[held.key].groups.items[held.group]);
            }
            if (about) say("cleared form is ambiguous", held_line);
        }
    };
    for (size_t l = 0; l < cleared_lines.count; ++l) {
        say_forms_before(int32_t(l));
        if (cleared_lines.items[l] == (PAIR_LINE | ABOUT)) say("cleared pair no longer matches", int32_t(l));
    }
    say_forms_before(INT32_MAX);
}

// "user 7 (Frank Fisher) is set aside: deleted"
void WriteSetAside(ReportWriter& writer) {
    PutOwnText(writer, "user ");
    WriteUser(writer, one_user);
    PutOwnText(writer, " is set aside: ");
    PutOwnText(writer, one_user_set_aside);
    PutOwnText(writer, "\n");
    SendOwnText(writer);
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
    Forget(name_letter_bits);
    Forget(names);
    Forget(pairs_new);
    Forget(groups_new);
    Forget(ambiguous_forms);
    Forget(group_records);
    Forget(name_bearers);
    Forget(moved_clears);
    one_user = 0;
    one_user_set_aside = nullptr;
}

void CheckOneUser(int16_t record_number) { one_user = record_number; }

const char* AllKeysReportName() { return one_user != 0 ? ONE_USER_REPORT : ALL_KEYS_REPORT; }

void SetAsideFromAllKeys(int16_t record_number, const char* why) {
    if (record_number == one_user) one_user_set_aside = why;
}

void CollectAllKeys(int16_t record_number) {
    uint16_t user = uint16_t(users.count);
    User collected{record_number, 0, {}, {}, {}};
    for (auto& slots : collected.group) std::fill(std::begin(slots), std::end(slots), NO_GROUP);
    Append(users, collected);
    auto [first, last] = HoldersNamed(FieldText(UsersData.Name));
    for (const uint32_t* holder = first; holder != last; ++holder) Append(name_bearers, NameBearer{*holder, user});
    AddName(user, FieldText(UsersData.Name));
    if (SysDat1Data.AllowAliasesFlag != 0) AddName(user, FieldText(UsersData.Alias));
    AddForm(PHONE, user, FormOf(PHONE, FieldText(UsersData.PhoneNumber)));
    AddForm(PASSWORD, user, FormOf(PASSWORD, FieldText(UsersData.Password)));
    AddForm(BIRTHDAY, user, FormOf(BIRTHDAY, FieldText(UsersData.Birthday)));
    AddForm(CITY, user, FormOf(CITY, FieldText(UsersData.CityAndState)));
}

// The lines that DUPEOK.TXT takes out of part 2: forms it clears that two
// users or more hold.
static int32_t ClearedGroups(uint16_t whose) {
    int32_t cleared = 0;
    ForEachGroupOfPart2(whose, [](const Group& group) { return group.cleared && group.count >= 2; },
                        [&](MatchKey, const Group&) { ++cleared; });
    return cleared;
}

bool ReportAllKeys(bool mark_new, AllKeysCounts* counts) {
    *counts = AllKeysCounts{};
    Platform.phase(RunPhase::grouping);
    for (int key = 0; key < MATCH_KEYS; ++key) GroupForms(MatchKey(key));
    ClearForms();
    WeighAmong(uint32_t(users.count));
    Platform.phase(RunPhase::pairing);
    uint16_t whose = one_user == 0 ? EVERYONE : UserAt(one_user);
    if (whose == EVERYONE)
        FindPairs();
    else if (whose != NO_ONE)
        FindPairsOf(whose);
    // The names are compared: the names read again want the room of their
    // letters.
    Forget(name_letter_bits);
    PlatformPrint("\n");
    // Read before the report file is begun: a read that fails leaves the
    // last report as it was.
    Platform.phase(RunPhase::reading_names);
    ReadNames(whose);
    Platform.phase(RunPhase::ordering_pairs);
    counts->cleared = TakeOutClearedPairs();
    LeaveOutClearedLines(whose);
    counts->cleared += ClearedGroups(whose);
    // Once the pairs that the sysop cleared are out: a sweep that clears
    // most of them sorts only those it reports.
    SortPairs();
    // The marks of the new lines are in place before the report is begun:
    // a run that cannot keep them leaves the last report as it was, and one
    // whose report fails leaves marks that still hold for that report.
    // The console shows the report either way, as when its file cannot be
    // made.
    MarkWhatIsNew(mark_new, whose);
    bool marks_kept = whose != EVERYONE || WriteNewMarks();
    counts->unwritten = marks_kept ? AllKeysReportName() : MARKS_FILE;
    PlatformTextFile* output = marks_kept ? PlatformCreateTextFile(AllKeysReportName()) : nullptr;
    Platform.phase(RunPhase::writing_report);
    int32_t part_1 = 0, part_2 = 0;
    ReportWriter writer{output, 0, {}};
    for (size_t k = 0; k < pairs.count; ++k) {
        bool is_new = pairs_new.items[k] != 0;
        WritePair(writer, pairs.items[k], is_new);
        counts->new_lines += is_new;
        ++part_1;
    }
    ForEachListedGroup(whose, [&](MatchKey key, const Group& group) {
        if (part_1 > 0 && part_2 == 0) PutOwnText(writer, "\n");
        bool is_new = groups_new.items[part_2] != 0;
        WriteGroup(writer, key, group, is_new);
        counts->new_lines += is_new;
        ++part_2;
    });
    SendOwnText(writer);
    if (whose == NO_ONE)
        WriteSetAside(writer);
    else if (part_1 + part_2 == 0)
        ReportText(output, "\nNo duplicates found.\n");
    WriteStaleClearedPairs(output, whose);
    counts->lines = part_1 + part_2;
    counts->found = part_1 > 0 ? FOUND_PAIRS : part_2 > 0 ? FOUND_FORMS : FOUND_NOTHING;
    return output && PlatformCloseTextFile(output);
}

uint64_t ReportedPairMark(size_t k) { return PairMark(pairs.items[k]); }

// ---------------------------------------------------------------------------
// Part 1 once written, for the review

size_t ReportedPairs() { return pairs.count; }

ReportedPair ReportedPairAt(size_t k) {
    const Pair& pair = pairs.items[k];
    return ReportedPair{users.items[pair.first].record, users.items[pair.second].record, uint8_t(pair.keys),
                        pair.weight, k < pairs_new.count && pairs_new.items[k] != 0};
}

Weight ReportedKeyWeight(size_t k, int key) {
    const Pair& pair = pairs.items[k];
    const User &a = users.items[pair.first], &b = users.items[pair.second];
    if (!(KeysSharedBy(k) & (1u << key))) return 0;
    return KeyWeight(key, a, b, key == SIMILAR_NAME ? HoldersOfSimilarNames(a, b) : 0);
}

// As the pair was found: the keys of identical forms, and a similar name
// where the names are not the same.
uint8_t KeysSharedBy(size_t k) {
    const User &a = users.items[pairs.items[k].first], &b = users.items[pairs.items[k].second];
    uint8_t shared = SharedKeys(a, b);
    if (!(shared & (1u << NAME)) && HoldersOfSimilarNames(a, b) != 0) shared = uint8_t(shared | (1u << SIMILAR_NAME));
    return shared;
}

size_t FormsSharedBy(size_t k, SharedForm* shared, size_t room) {
    const User &a = users.items[pairs.items[k].first], &b = users.items[pairs.items[k].second];
    size_t count = 0;
    for (MatchKey key : {NAME, PHONE, BIRTHDAY, CITY})
        for (int32_t group_a : a.group[key])
            for (int32_t group_b : b.group[key])
                if (count < room && SharedInGroup(key, a, group_a, b, group_b)) shared[count++] = SharedForm{key, group_a};
    return count;
}

bool PairHoldsForm(size_t k, SharedForm form) {
    for (uint16_t user : {pairs.items[k].first, pairs.items[k].second}) {
        const int32_t* slots = users.items[user].group[form.key];
        if (std::find(slots, slots + MAX_FORMS, form.group) != slots + MAX_FORMS) return true;
    }
    return false;
}

void SetFormCleared(SharedForm form, bool cleared) {
    uint8_t& state = forms[form.key].groups.items[form.group].cleared;
    state = uint8_t(cleared ? state | FOR_EVERYONE : state & ~FOR_EVERYONE);
}

std::string_view FormText(SharedForm form) { return FormOf(form.key, forms[form.key].groups.items[form.group]); }

std::string_view ReportedName(int16_t record) { return NameAt(record); }

static auto PutInto(Table<char>& line) {
    return [&line](std::string_view text, bool) { Append(line, text.data(), text.size()); };
}

void PairLine(size_t k, Table<char>& line) {
    auto put = PutInto(line);
    PutPair(put, pairs.items[k]);
}

// A form's users whose names the report did not read (a city's, which part
// 2 never lists) are read now, as the report would have read them.
static void KnowNamesOf(MatchKey key, const Group& group) {
    size_t known = names.count;
    for (uint32_t i = group.first; i < group.first + group.count; ++i) {
        int16_t record = users.items[forms[key].entries.items[i].user].record;
        if (!NameAt(record).empty() || record > NumberOfUsers) continue;
        VorlRereadUSERSDAT(record);
        RecordName name{record, {}};
        std::memcpy(name.text, UsersData.Name, sizeof name.text);
        Append(names, name);
    }
    if (names.count == known) return;
    std::sort(names.items, names.items + names.count,
              [](const RecordName& a, const RecordName& b) { return a.record < b.record; });
}

void FormLine(SharedForm form, Table<char>& line) {
    const Group& group = forms[form.key].groups.items[form.group];
    KnowNamesOf(form.key, group);
    auto put = PutInto(line);
    PutGroup(put, form.key, group);
}
