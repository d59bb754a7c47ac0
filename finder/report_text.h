// The report's text, written to the console and to the report file alike:
// the program's own text as it is, board text through the console's
// board-text writer (so that none of it can steer the terminal) and as
// stored in the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// The stand-in for every password, whatever its text or length.
constexpr const char PASSWORD_MASK[] = "(password)";

[[gnu::format(printf, 2, 3)]] void ReportText(PlatformTextFile* output, const char* format, ...);
// At most `width` bytes of `text`, up to its NUL.
void ReportBoardText(PlatformTextFile* output, const char* text, size_t width);

// The pieces of a line written once for each pair, built in place with
// nothing formatted (PlatformLineText): the program's own text, printable
// ASCII with no line end; a number; the line's end, which shows the line.
void ReportOwnText(PlatformTextFile* output, const char* text, size_t length);
template <size_t N>
inline void ReportOwnText(PlatformTextFile* output, const char (&text)[N]) {
    ReportOwnText(output, text, N - 1);
}
void ReportNumber(PlatformTextFile* output, uint32_t number);
void ReportLineEnd(PlatformTextFile* output);
