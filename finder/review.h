// varnok --review: part 1's pairs on a full screen, in the report's order,
// the current pair's two users side by side as they stand in the user
// file, and a key for each verdict: C clears the pair, F a form they share,
// U takes back the last clear, each added to DUPEOK.TXT (or taken out of
// it) before the key is answered.
//
// Plain code over a model of the screen (rows of cells) and the keys the
// platform reads (platform/screen.h): the same on every system.
#pragma once

#include <cstddef>

// Whether the review can have its screen, asked before any file is touched:
// false, with the reason in `reason`.
bool ReviewCanHaveScreen(char* reason, size_t size);

// Walks through part 1's pairs, once ReportAllKeys has written the report,
// until the sysop ends the review. False, with the reason in `reason`, when
// the screen could not be had.
bool RunReview(char* reason, size_t size);
