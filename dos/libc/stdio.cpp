// Standard output and standard error as the C library gives them: written
// at once to DOS handles 1 and 2, text as DOS has it (CR LF). The program's
// own console writer (platform/console.cpp) goes past these to DOS itself;
// only a few messages come this way.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dos/dos.h"

// The streams are told apart by address; nothing of FILE is used.
static FILE output_stream, error_stream;
FILE* stdout = &output_stream;
FILE* stderr = &error_stream;

namespace {

uint16_t HandleOf(FILE* stream) { return stream == stderr ? 2 : 1; }

// "\n" as CR LF: false when DOS refused it, or took less.
bool Write(FILE* stream, const char* bytes, size_t count) {
    return DosWrite(HandleOf(stream), bytes, count, true) == 0;
}

}  // namespace

int fputs(const char* text, FILE* stream) { return Write(stream, text, std::strlen(text)) ? 0 : EOF; }

int puts(const char* text) { return Write(stdout, text, std::strlen(text)) && Write(stdout, "\n", 1) ? 0 : EOF; }

int fputc(int c, FILE* stream) {
    char byte = char(c);
    return Write(stream, &byte, 1) ? c : EOF;
}

int putchar(int c) { return fputc(c, stdout); }

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    return Write(stream, static_cast<const char*>(data), size * count) ? count : 0;
}

int fflush(FILE*) { return 0; }

int vfprintf(FILE* stream, const char* format, va_list arguments) {
    char text[1024];
    int length = vsnprintf(text, sizeof text, format, arguments);
    if (length < 0) return length;
    size_t shown = size_t(length) < sizeof text ? size_t(length) : sizeof text - 1;
    return Write(stream, text, shown) ? length : -1;
}

int fprintf(FILE* stream, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int length = vfprintf(stream, format, arguments);
    va_end(arguments);
    return length;
}

int printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int length = vfprintf(stdout, format, arguments);
    va_end(arguments);
    return length;
}
