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

void ReportOwnText(PlatformTextFile* output, const char* text, size_t length) {
    PlatformLineText(text, length);
    if (output) PlatformWriteBytes(output, text, length);
}

void ReportNumber(PlatformTextFile* output, uint32_t number) {
    char digits[10];
    const char* text = PlatformDecimalText(number, digits);
    ReportOwnText(output, text, size_t(digits + sizeof digits - text));
}

void ReportLineEnd(PlatformTextFile* output) {
    PlatformLineEnd();
    PlatformShowLine();
    if (output) PlatformWriteText(output, "\n");
}
