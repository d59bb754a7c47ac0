// varnok --all: one scan, every key, and the users who share most first.
//
// Each collected user's matching forms (name and alias, phone, password,
// birthday, city) are kept for comparing only; the report shows the stored
// text, and never a password. Part 1 lists every pair of users who share
// two or more keys, most shared keys first; part 2 every matching form of a
// name, a phone, a password or a birthday that two or more users share.
#pragma once

#include <cstdint>

// The report file of the combined run, in the node directory.
constexpr const char ALL_KEYS_REPORT[] = "DUPEALL.OUT";

// Starts the run with no user collected.
void ForgetAllKeys();

// Takes the matching forms of the user in UsersData, record `record_number`.
void CollectAllKeys(int16_t record_number);

// Writes the report to the console and to DUPEALL.OUT, reading the names of
// the users it shows again first. Sets *lines to the lines of parts 1 and 2;
// false when the report file could not be created or written.
bool ReportAllKeys(int32_t* lines);
