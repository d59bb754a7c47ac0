// DUPEOK.TXT: the pairs and forms of DUPEALL.OUT that the sysop has looked
// at and cleared. A text file of the sysop's own in the node directory,
// which the program only reads: each line a pair line or a form line copied
// from DUPEALL.OUT, a comment (";" first) or blank. Of it only what
// matching needs is kept, a few bytes a line, never its text.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "forms.h"
#include "table.h"

constexpr const char CLEARED_LIST[] = "DUPEOK.TXT";

// "users 12 (John Smith) and 45 (Jon Smith) ...": cleared while the two
// records hold those names. One way to read a pair line: a name may hold
// ") and 2 (", so a line may be read in more than one, and the names of
// report time confirm at most one of them. The names are kept as a keyed
// hash of 64 bits, whose key is drawn anew each run and never shown: no
// user can choose a name that passes for the one the line gives.
struct ClearedPair {
    int16_t first, second;  // as written
    int32_t line;           // its number in DUPEOK.TXT
    uint64_t names;         // the hash of the names as written
};

// What each line of DUPEOK.TXT is, by its number: the list marks its pair
// lines; the report, those it is about (with --user, those of which a
// reading names the user) and those of which a reading still names its
// users.
constexpr uint8_t PAIR_LINE = 1, ABOUT = 2, STILL_NAMED = 4;

// "phone 5550142: ...": that form pairs no one and is not listed. One way
// to read a form line: a birthday may hold colons, so a line may be read at
// each; the forms the board holds tell which.
struct ClearedForm {
    int32_t line;  // its number in DUPEOK.TXT
    MatchKey key;
    Form form;
};

// "phone 5550142: users 2 (Alice Arden), 4 (Carol Chen)": a form line that
// lists its users clears the form for them alone, so that one who holds it
// later is paired with them as with anyone. One listed user: the record as
// written and a hash of the name (under the key of the pairs' names), each
// name read up to the first place where it can end. A line that lists no
// one ("birthday 01-01-70: the date everyone types") clears the form for
// everyone who holds it.
struct ClearedHolder {
    int32_t line;  // its number in DUPEOK.TXT
    int16_t record;
    uint64_t name;
};

extern bool have_cleared_list;
extern Table<uint8_t> cleared_lines;     // [line number]
extern Table<ClearedPair> cleared_pairs;  // by lower record, then higher
extern Table<ClearedForm> cleared_forms;  // in the order of the file
extern Table<ClearedHolder> cleared_holders;  // in the order of the file

// Reads DUPEOK.TXT, before any BBS file is opened; no file is no list. A
// line that is neither a pair nor a form, or a list that cannot be read,
// ends the run with exit code 1 before any report is written.
void ReadClearedList();

// Then the main directory's DUPEOK.TXT (where the review writes), which
// serves every node, once SYSDAT2.DAT has named that directory: its lines
// are added to the node's. It stops the run as the node's does.
void ReadMainClearedList();
const char* MainClearedList();

// The file that line `line` of the lists is in, and its number there.
const char* ClearedLineAt(int32_t line, int32_t* number);

// The readings of the pair of these records, the lower first.
std::pair<const ClearedPair*, const ClearedPair*> ClearedReadings(int16_t lower, int16_t higher);

// Whether a reading of a cleared pair names both users as they are named
// now: the names of its first and second record, as the report shows them.
bool StillNames(const ClearedPair& pair, std::string_view first_name, std::string_view second_name);

// The hash that a reading naming these two users in this order holds.
uint64_t HashOfPairNames(std::string_view first_name, std::string_view second_name);

// The listed users of form line `line`: [first, last) of cleared_holders.
std::pair<const ClearedHolder*, const ClearedHolder*> HoldersListedBy(int32_t line);

// The listed users whose names are `name` as the report shows it (indices
// in cleared_holders), found by halves.
std::pair<const uint32_t*, const uint32_t*> HoldersNamed(std::string_view name);

void ForgetClearedList();
