// varnok --all: one scan, every key, and the strongest pairs first.
//
// Each collected user's matching forms (name and alias, phone, password,
// birthday, city) are kept for comparing only; the report shows the stored
// text, and never a password. Part 1 lists every pair of users who share
// two or more keys, the strongest first: by the weight of what they share
// (weights.h); part 2 every matching form of a name, a phone, a password
// or a birthday that two or more users share.
// What the sysop has cleared (DUPEOK.TXT) is left out; what the last report
// did not have is marked " (new)". With --user, the report is one user's:
// the pairs that user is in, and the forms that user shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "forms.h"
#include "table.h"
#include "weights.h"

// The report files of the combined run, in the node directory.
constexpr const char ALL_KEYS_REPORT[] = "DUPEALL.OUT";
constexpr const char ONE_USER_REPORT[] = "DUPEUSR.OUT";

// What the report of one user found, as its exit code tells a batch file.
constexpr int FOUND_NOTHING = 0;
constexpr int FOUND_FORMS = 3;  // only forms that others share (part 2)
constexpr int FOUND_PAIRS = 4;  // a pair of two keys or more (part 1)

struct AllKeysCounts {
    int32_t lines;          // of parts 1 and 2
    int32_t new_lines;      // of them, those marked new
    int32_t cleared;        // lines that DUPEOK.TXT took out
    int found;              // FOUND_NOTHING, FOUND_FORMS or FOUND_PAIRS
    const char* unwritten;  // where ReportAllKeys failed, the file it could not write
};

// Starts the run with no user collected.
void ForgetAllKeys();

// The report is of this record's user alone (--user).
void CheckOneUser(int16_t record_number);

// The scan set this record's user aside: `why` ("deleted", "locked out",
// "below the new-user level").
void SetAsideFromAllKeys(int16_t record_number, const char* why);

// The report file of this run: DUPEUSR.OUT for one user, else DUPEALL.OUT.
const char* AllKeysReportName();

// Takes the matching forms of the user in UsersData, record `record_number`.
void CollectAllKeys(int16_t record_number);

// Writes the report to the console and to DUPEALL.OUT (DUPEUSR.OUT for one
// user), reading the names of the users it shows again first, and marking
// new lines where `mark_new`, whose marks go to DUPEMARK.DAT first (for
// everyone's report). False when either file could not be created or
// written: `unwritten` names it.
bool ReportAllKeys(bool mark_new, AllKeysCounts* counts);

// ---------------------------------------------------------------------------
// Part 1 once written, for the review (varnok --review)

// The bit of a pair's keys that tells its names are close: after the keys
// of identical forms (the bits of MatchKey), as the report lists it.
constexpr int SIMILAR_NAME = MATCH_KEYS;

// A pair of part 1 as the report wrote it; k is its place in the report,
// where the pairs stand strongest first.
struct ReportedPair {
    int16_t first, second;  // record numbers, the first the lower
    uint8_t keys;           // bit k for each key k of MatchKey they shared; bit SIMILAR_NAME
    Weight weight;          // the sum of the weights of those keys
    bool is_new;            // marked " (new)"
};
size_t ReportedPairs();
ReportedPair ReportedPairAt(size_t k);
// The hash of pair k's line (new_marks.h), for the review to note it seen.
uint64_t ReportedPairMark(size_t k);

// What one key of pair k weighs now, with the forms cleared as they stand
// (a key of MatchKey, or SIMILAR_NAME); 0 for a key the pair does not share.
Weight ReportedKeyWeight(size_t k, int key);

// The keys pair k shares now, with the forms cleared as they stand.
uint8_t KeysSharedBy(size_t k);

// A form that two users share, and that a form line of DUPEOK.TXT clears: a
// name (or alias), a phone, a birthday or a city; never a password, which
// is never shown.
struct SharedForm {
    MatchKey key;
    int32_t group;
};
// The forms pair k shares now, at most `room`: how many.
size_t FormsSharedBy(size_t k, SharedForm* shared, size_t room);
// Whether a user of pair k holds `form`: the pairs whose keys a clear of it
// may change (a similar name among them).
bool PairHoldsForm(size_t k, SharedForm form);
// The form pairs no one from now on, as a form line of DUPEOK.TXT makes it,
// or pairs again.
void SetFormCleared(SharedForm form, bool cleared);
// The form as the report shows it ("5550142").
std::string_view FormText(SharedForm form);

// The lines of DUPEOK.TXT that clear a pair or a form, as DUPEALL.OUT writes
// them (a city's as part 2 would), without the mark " (new)" or a line end.
void PairLine(size_t k, Table<char>& line);
void FormLine(SharedForm form, Table<char>& line);

// A user's name as the report shows it; empty for one it did not read.
std::string_view ReportedName(int16_t record);
