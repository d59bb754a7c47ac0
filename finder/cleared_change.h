// DUPEOK.TXT as the review changes it: a line added at its end for each
// clear, and taken out again when the clear is taken back. The sysop's own
// lines, comments and line ends stay byte for byte; the file is read again
// within the run's turn at it before each change, so that a change made
// meanwhile (by another review, by the sysop) is kept, and it is replaced
// as a report is, durably: a power cut leaves the old file or the new one.
#pragma once

#include <cstddef>
#include <string_view>

// What adding a line did beside the line, so that taking it back leaves the
// file exactly as it was.
struct AddedLine {
    bool ended_last_line;  // the file's last line had no end, and was given one
};

// How long a run waits for another's turn at the file to end: a change
// takes a fraction of a second, so a run that keeps it longer is stuck.
constexpr unsigned TURN_WAIT_MS = 5000;

// Called once when another run has the turn, before waiting for it.
using WaitingForTurn = void (*)();

// Adds `line` (no line end in it) at the end of DUPEOK.TXT, ended as the
// file's first line is (CR LF, LF or CR; CR LF in a file that has none), a
// last line without an end given one first; a missing file is made. True
// once it is on the disk; else false, the file as it was, and the reason
// in `reason`.
bool AddClearedLine(std::string_view line, AddedLine* added, WaitingForTurn waiting, char* reason, size_t size);

// Takes out the last line of DUPEOK.TXT that is `line`, with its end (and,
// where it is still the last line, the end that adding it gave the line
// before). `*found` is false, and nothing is changed, when no line is
// `line` any more. False, the file as it was, when the change failed.
bool RemoveClearedLine(std::string_view line, AddedLine added, WaitingForTurn waiting, bool* found, char* reason,
                       size_t size);
