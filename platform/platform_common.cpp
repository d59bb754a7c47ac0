// The parts of the platform layer that standard C gives on every system: the
// memory of the last failed open, the console's screen lines, and the report
// file with DOS line ends.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "platform_internal.h"

static char failed_host_path[HOST_PATH_SIZE];
static char failed_reason[256];

void ForgetFailure() { failed_reason[0] = '\0'; }

bool HasFailure() { return failed_reason[0] != '\0'; }

void RememberFailure(const char* host_path, const char* reason) {
    std::snprintf(failed_host_path, sizeof failed_host_path, "%s", host_path);
    std::snprintf(failed_reason, sizeof failed_reason, "%s", reason);
}

void PlatformExplainLastFailure() {
    if (!HasFailure()) return;
    std::fflush(stdout);
    std::fprintf(stderr, "varnok: %s: %s\n", failed_host_path, failed_reason);
}

// ---------------------------------------------------------------------------
// The console
//
// The code page is read here, once; how its text is shown is each system's.
// On a terminal the writer keeps count of the characters on the current
// screen line: `column` where the cursor stands, `reached` the furthest any
// text has reached since the line was last ended. Redirected output gets
// the text as it is, blank for blank.

constexpr unsigned DEFAULT_CODE_PAGE = 437;

static bool console_is_terminal;
static size_t column;
static size_t reached;

// A code page is a number, as DOS's CHCP takes it; nothing else is one.
static bool ParseCodePage(const char* setting, unsigned* code_page) {
    if (!setting || !*setting) {
        *code_page = DEFAULT_CODE_PAGE;
        return true;
    }
    if (std::strspn(setting, "0123456789") != std::strlen(setting) || std::strlen(setting) > 5) return false;
    unsigned long number = std::strtoul(setting, nullptr, 10);
    if (number == 0 || number > 65535) return false;
    *code_page = unsigned(number);
    return true;
}

bool PlatformSetUpConsole() {
    column = reached = 0;
    unsigned code_page;
    const char* setting = std::getenv("VARNOK_CODEPAGE");
    if (!ParseCodePage(setting, &code_page)) return false;
    bool chosen = setting && *setting;
    if (!StartConsole(code_page, chosen, &console_is_terminal)) return false;
    std::setvbuf(stdout, nullptr, console_is_terminal ? _IONBF : _IOFBF, BUFSIZ);
    return true;
}

static void BlankToReached() {
    static const char blanks[] = "                                ";
    while (column < reached) {
        size_t count = reached - column < sizeof blanks - 1 ? reached - column : sizeof blanks - 1;
        column += EmitConsoleText(blanks, count);
    }
}

static void EmitLineControl(char control) {
    if (console_is_terminal) {
        if (column > reached) reached = column;
        BlankToReached();
    }
    EmitConsoleText(&control, 1);
    column = 0;
    if (control == '\n') reached = 0;
}

void PlatformWriteConsole(const char* text) {
    while (*text) {
        size_t run = std::strcspn(text, "\r\n");
        if (run) column += EmitConsoleText(text, run);
        text += run;
        if (*text) EmitLineControl(*text++);
    }
}

void PlatformVPrint(const char* format, va_list arguments) {
    char text[1024];
    va_list copy;
    va_copy(copy, arguments);
    int length = std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    if (length < 0) return;
    if (size_t(length) < sizeof text) {
        PlatformWriteConsole(text);
        return;
    }
    // Longer than any line of this program; formatted once more, in full.
    char* long_text = static_cast<char*>(std::malloc(size_t(length) + 1));
    if (!long_text) {
        PlatformWriteConsole(text);
        return;
    }
    std::vsnprintf(long_text, size_t(length) + 1, format, arguments);
    PlatformWriteConsole(long_text);
    std::free(long_text);
}

void PlatformPrint(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    PlatformVPrint(format, arguments);
    va_end(arguments);
}

void PlatformEndConsoleLine() {
    if (console_is_terminal && (column > 0 || reached > 0)) EmitLineControl('\n');
}

// ---------------------------------------------------------------------------
// The report: a text file of the DOS world, CR LF at every line end, whatever
// the host's own line end is (it is written in binary).

struct PlatformTextFile {
    FILE* stream;
    int error;  // the first write error, 0 while all went well
};
static PlatformTextFile text_file;
static char text_file_host[HOST_PATH_SIZE];

PlatformTextFile* PlatformCreateTextFile(const char* dos_path) {
    ForgetFailure();
    if (text_file.stream || HostPath(dos_path, text_file_host, sizeof text_file_host) != 0) return nullptr;
    FILE* stream = std::fopen(text_file_host, "wb");
    if (!stream) {
        RememberFailure(text_file_host, std::strerror(errno));
        return nullptr;
    }
    text_file = PlatformTextFile{stream, 0};
    return &text_file;
}

static void Put(PlatformTextFile* file, const char* bytes, size_t count) {
    if (count && std::fwrite(bytes, 1, count, file->stream) != count && !file->error)
        file->error = errno ? errno : EIO;
}

void PlatformWriteText(PlatformTextFile* file, const char* text) {
    while (*text) {
        size_t line = std::strcspn(text, "\n");
        Put(file, text, line);
        text += line;
        if (*text == '\n') {
            Put(file, "\r\n", 2);
            ++text;
        }
    }
}

void CloseTextFile() {
    if (text_file.stream) std::fclose(text_file.stream);
    text_file = PlatformTextFile{};
}

bool PlatformCloseTextFile(PlatformTextFile* file) {
    errno = 0;
    int error = file->error;
    if (std::fclose(file->stream) != 0 && !error) error = errno ? errno : EIO;
    if (error) RememberFailure(text_file_host, std::strerror(error));
    *file = PlatformTextFile{};
    return error == 0;
}
