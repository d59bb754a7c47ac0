// DUPEOK.TXT: the pairs and forms of DUPEALL.OUT that the sysop has looked
// at and cleared. A text file of the sysop's own in the node directory,
// which the program only reads: each line a pair line or a form line copied
// from DUPEALL.OUT, a comment (";" first) or blank.
#pragma once

#include <cstdint>
#include <string_view>

#include "forms.h"
#include "table.h"

constexpr const char CLEARED_LIST[] = "DUPEOK.TXT";

// "users 12 (John Smith) and 45 (Jon Smith) ...": cleared while the two
// records hold those names.
struct ClearedPair {
    int32_t line;
    int16_t first, second;  // as written
    std::string_view text;  // the line, in cleared_list_text
};

// "phone 5550142: ...": that form pairs no one and is not listed.
struct ClearedForm {
    MatchKey key;
    Form form;
};

extern bool have_cleared_list;
extern Table<ClearedPair> cleared_pairs;
extern Table<ClearedForm> cleared_forms;

// Reads DUPEOK.TXT, before any BBS file is opened; no file is no list. A
// line that is neither a pair nor a form, or a list that cannot be read,
// ends the run with exit code 1 before any report is written.
void ReadClearedList();

// Whether the line of a cleared pair names both users as they are named
// now: the names of its first and second record, as the report shows them.
bool StillNames(const ClearedPair& pair, std::string_view first_name, std::string_view second_name);

void ForgetClearedList();
