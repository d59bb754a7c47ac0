// The last DUPEALL.OUT, read back before it is replaced, so that the report
// can mark what is new since: its pairs by their record numbers, its forms
// by key and form with the users listed (names may have changed since). Of
// it only these are kept, a few bytes a line, never its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "forms.h"

// The scan notes the name of each record as it reads it, so that a line of
// the last report is read as the names the board holds confirm.
void NoteScannedName(int16_t record, std::string_view name);

// Reads the last report, once the scan is over. False when there is none,
// or when it is not a report of the combined run (no line of it is one);
// nothing is new then.
bool ReadLastReport(const char* dos_path);

// A pair that the last report did not have.
bool PairIsNew(int16_t first, int16_t second);

// A form line whose form the last report did not list, or which lists a user
// (`records`, in record order) that the last report's line did not. A
// password is never shown: its line is new unless a password line of the
// last report listed all of its users.
bool FormIsNew(MatchKey key, std::string_view form, const int16_t* records, size_t count);

void ForgetLastReport();
