// The marks " (new)" of DUPEALL.OUT, kept until the sysop has seen them.
//
// A line that the last report did not have is news, and stays news until
// the sysop has seen it: until a run at least 20 hours after the one that
// first marked it (the next night's), or until the review has shown its
// pair. What that needs lasts from one run to the next in DUPEMARK.DAT, a
// file of the node's own beside the report: a line for each line marked
// new, its hash (64 bits of the line's text as the report writes it, its
// mark and line end left out), the time it was first marked, and whether
// the review has shown it.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

constexpr const char* MARKS_FILE = "DUPEMARK.DAT";
// Long enough to have passed from one nightly run to the next, and not
// from one run to another of the same morning.
constexpr int64_t NEWS_LASTS_SECONDS = 20 * 3600;

// A hash of the line as the report writes it, piece by piece (FNV-1a of
// 64 bits): the same from run to run, and the marks are no secret.
constexpr uint64_t LINE_MARK_START = 14695981039346656037ull;
constexpr uint64_t LineMarkMore(uint64_t mark, std::string_view bytes) {
    for (char c : bytes) mark = (mark ^ static_cast<unsigned char>(WrittenByte(c))) * 1099511628211ull;
    return mark;
}

// Reads DUPEMARK.DAT, once the last report has been read. A file that is
// missing, cannot be read or holds a line that is not one of its lines
// counts as empty: each line is then new as the last report tells.
void ReadNewMarks();

// Whether the line of hash `mark` is new at this run, given whether it is
// new since the last report; noted for DUPEMARK.DAT when it is.
bool StaysNew(uint64_t mark, bool new_since_last_report);

// Writes DUPEMARK.DAT anew, as a report is written, with the lines of this
// run that are new. False when that failed.
bool WriteNewMarks();

// The review has shown the line of hash `mark`: DUPEMARK.DAT, read again,
// says so, so that the next run marks it no more. Where the file cannot be
// written, the line is marked once more.
void NoteSeen(uint64_t mark);

void ForgetNewMarks();
