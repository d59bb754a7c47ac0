#include "report_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void ReportText(PlatformTextFile* output, const char* format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    PlatformWriteConsole(text);
    if (output) PlatformWriteText(output, text);
}

void ReportBoardText(PlatformTextFile* output, const char* text, size_t width) {
    PlatformWriteBoardText(text, width);
    if (output) PlatformWriteStoredBytes(output, text, strnlen(text, width));
}
