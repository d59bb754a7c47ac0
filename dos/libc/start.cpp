// The program's start and end on DOS: the command line split into words,
// the environment, the constructors, main, and exit with the routines
// registered for it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"
#include "dos/libc/heap.h"

extern "C" char __image_memory_end[];
extern "C" void (*__init_array_start[])();
extern "C" void (*__init_array_end[])();
// The program's main, which C++ forbids calling by its own name.
extern "C" int program_main(int ac, char** av) __asm__("main");

namespace {

constexpr int MAX_WORDS = 64;
constexpr size_t MAX_ENVIRONMENT = 32768;
constexpr int MAX_EXIT_ROUTINES = 32;

char* words[MAX_WORDS + 2];
int n_words;
char* environment;      // NAME=value strings, then an empty one
char command_tail[128];

void (*exit_routines[MAX_EXIT_ROUTINES])();
int n_exit_routines;

uint32_t Linear(uint16_t segment, uint16_t offset) { return (uint32_t(segment) << 4) + offset; }

// The environment block: strings up to an empty one, then a word (1) and
// the program's own path. Copied whole, as much as DOS gives.
void ReadEnvironment(char** program) {
    uint16_t segment = EnvironmentSegment();
    environment = static_cast<char*>(std::malloc(MAX_ENVIRONMENT));
    *program = nullptr;
    if (!environment) return;
    CopyFromLinear(environment, Linear(segment, 0), MAX_ENVIRONMENT);
    environment[MAX_ENVIRONMENT - 1] = environment[MAX_ENVIRONMENT - 2] = '\0';
    size_t at = 0;
    while (at + 1 < MAX_ENVIRONMENT && environment[at]) at += std::strlen(environment + at) + 1;
    if (at + 4 < MAX_ENVIRONMENT && environment[at + 1] == 1 && environment[at + 2] == 0) *program = environment + at + 3;
}

// As DOS's C compilers split it: at blanks and tabs, a pair of double
// quotes grouping blanks into a word, the quotes themselves removed.
void SplitCommandTail(char* program) {
    uint8_t length;
    CopyFromLinear(&length, Linear(ProgramSegmentPrefix(), 0x80), 1);
    if (length > 126) length = 126;
    CopyFromLinear(command_tail, Linear(ProgramSegmentPrefix(), 0x81), length);
    command_tail[length] = '\0';
    static char program_name[] = "VARNOK";
    words[n_words++] = program ? program : program_name;
    char* in = command_tail;
    char* out = command_tail;
    while (*in && n_words < MAX_WORDS) {
        while (*in == ' ' || *in == '\t' || *in == '\r') ++in;
        if (!*in) break;
        words[n_words++] = out;
        bool quoted = false;
        for (; *in && *in != '\r' && (quoted || (*in != ' ' && *in != '\t')); ++in) {
            if (*in == '"')
                quoted = !quoted;
            else
                *out++ = *in;
        }
        if (*in) ++in;
        *out++ = '\0';
    }
    words[n_words] = nullptr;
}

}  // namespace

extern "C" [[noreturn]] void DosStart() {
    StartHeap(__image_memory_end, reinterpret_cast<char*>(ArenaSize()));
    char* program;
    ReadEnvironment(&program);
    SplitCommandTail(program);
    for (void (**construct)() = __init_array_start; construct != __init_array_end; ++construct) (*construct)();
    std::exit(program_main(n_words, words));
}

char* getenv(const char* name) noexcept {
    if (!environment) return nullptr;
    size_t length = std::strlen(name);
    for (char* entry = environment; *entry; entry += std::strlen(entry) + 1)
        if (std::strncmp(entry, name, length) == 0 && entry[length] == '=') return entry + length + 1;
    return nullptr;
}

int atexit(void (*routine)()) noexcept {
    if (n_exit_routines == MAX_EXIT_ROUTINES) return -1;
    exit_routines[n_exit_routines++] = routine;
    return 0;
}

void exit(int code) noexcept {
    while (n_exit_routines > 0) exit_routines[--n_exit_routines]();
    DosTerminate(code);
}

void abort() noexcept {
    std::fputs("Abnormal program termination\n", stderr);
    DosTerminate(3);
}

// What the C++ compiler may ask of its runtime: no object of this program
// needs destroying at its end, and none has a pure virtual function.
extern "C" {
void* __dso_handle = nullptr;
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }
void __cxa_pure_virtual() { abort(); }
}
