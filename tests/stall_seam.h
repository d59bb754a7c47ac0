// What both test builds of the program share (tests/seams.cpp on POSIX,
// tests/windows/pause_seam.cpp on Windows): a stall at a step of the run
// that a test names, so that a test acts when the program says it is there,
// never at a moment of a timed run.
//
//   VARNOK_STALL_AT=step:path
//        step is one the run tells through Platform.phase (scanning, sorting,
//        reading_names, writing_report, and --all's reading_last_report,
//        grouping, pairing, ordering_pairs), or waiting: the run's first pause,
//        once an open or a lock that another process is in the way of has
//        been refused (after the halves of a window of records, if any); or
//        creating: the first open that may create a missing file of MWORK,
//        which follows a whole cycle of attempts of the plain open.
//        There the program writes the step's name to `path` and waits until
//        the file is removed (60 s at most).
#pragma once

// Writes `word` to `path` and waits until the file is removed. The word is
// written beside `path` and renamed to it, so that a test that sees the file
// sees it whole.
void Stall(const char* path, const char* word);

// Puts the stall that VARNOK_STALL_AT asks for into Platform's table. `nap`
// pauses for real (not on the program's clock, which a test build may run
// faster or move only by the program's pauses).
void InstallStall(void (*nap)(unsigned milliseconds));
