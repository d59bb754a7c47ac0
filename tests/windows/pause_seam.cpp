// Linked into the Windows varnok_seams, as tests/seams.cpp is into the POSIX
// one:
//
//   VARNOK_PAUSE_MS=n    the program's time runs so that each second of its
//                        pauses lasts n milliseconds, so that a test can see
//                        sixty attempts run out in moments; without it (or
//                        with 0), its pauses are counted and over at once,
//                        the clock moving only by them
//   VARNOK_CALLS=path    at exit, the number of the program's pauses goes
//                        there ("sleep"), and their length in whole seconds
//                        ("pause") and in milliseconds ("pause_ms")
//   VARNOK_STALL_AT=step:path
//                        a stall at a step of the run (tests/stall_seam.h)
//   VARNOK_CONSOLE_EVENT=k:break (or k:close)
//                        at the review's k-th wait for a key (from 1), the
//                        console raises Ctrl-Break (or the closing of its
//                        window) as Windows does, on a thread of its own
//                        that runs the program's handlers: Wine's console
//                        on a terminal raises neither
//   VARNOK_CONSOLE_SIZE=k:COLUMNSxROWS,...
//                        at the review's k-th wait for a key, the screen
//                        buffer the console shows takes that size, its
//                        window with it, as when the sysop resizes the
//                        console window (Wine's console keeps the size its
//                        terminal had)
//   VARNOK_KEYS_TAKEN=path
//                        each key the review takes goes to `path` as it is
//                        taken, its number (screen.h) a line
//   VARNOK_SCREEN_CELLS=path
//                        at each of the review's waits for a key, the cells
//                        of the screen buffer the console shows go to
//                        `path`, a row a line, each cell as "XXXX:AAAA"
//                        (its character and its attributes, in hex): what
//                        the program wrote, where Wine's console draws it
//                        on its terminal as it can
//   VARNOK_NOW=seconds   the date and time that the program reads
//                        (Platform.wall_clock), in seconds since 1970
//                        began, so that a test can let a day go by
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/screen.h"
#include "tests/stall_seam.h"

namespace {

PlatformCalls real;
uint64_t pause_ms = 0;  // 0: time passes only by the pauses, at once
uint64_t started = 0;
uint64_t virtual_now = 0;
uint64_t slept = 0;  // milliseconds of the program's pauses
long sleeps = 0;
const char* calls_path = nullptr;

void SeamSleep(unsigned milliseconds) {
    ++sleeps;
    slept += milliseconds;
    if (pause_ms == 0)
        virtual_now += milliseconds;
    else
        real.sleep(unsigned(milliseconds * pause_ms / 1000));
}

uint64_t SeamClock() {
    if (pause_ms == 0) return virtual_now;
    return (real.milliseconds() - started) * 1000 / pause_ms;
}

void WriteCounts() {
    if (!calls_path) return;
    FILE* out = std::fopen(calls_path, "w");
    if (!out) return;
    std::fprintf(out, "sleep %ld\npause %llu\npause_ms %llu\n", sleeps, static_cast<unsigned long long>(slept / 1000),
                 static_cast<unsigned long long>(slept));
    std::fclose(out);
}

// ---------------------------------------------------------------------------
// The review's console

int (*real_read_key)() = nullptr;
long waits = 0;
long event_at = 0;
DWORD event = CTRL_BREAK_EVENT;
const char* cells_path = nullptr;
const char* keys_path = nullptr;
const char* sizes = nullptr;  // "k:COLUMNSxROWS,..."

// Windows runs a console's handlers on a thread that starts at this
// routine of its own, with the event for its argument.
void RaiseConsoleEvent() {
    HMODULE base = GetModuleHandleA("kernelbase.dll");
    FARPROC routine = base ? GetProcAddress(base, "CtrlRoutine") : nullptr;
    if (!routine) {
        std::fprintf(stderr, "varnok_seams: no CtrlRoutine to raise a console event\n");
        std::exit(2);
    }
    CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(routine)),
                 reinterpret_cast<void*>(uintptr_t(event)), 0, nullptr);
}

// The screen buffer the console shows.
HANDLE ShownBuffer() {
    return CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// Written beside `path` and renamed to it, so that a test that sees the
// file sees it whole.
void WriteCells() {
    HANDLE shown = ShownBuffer();
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (shown == INVALID_HANDLE_VALUE) return;
    if (!GetConsoleScreenBufferInfo(shown, &info)) {
        CloseHandle(shown);
        return;
    }
    SMALL_RECT window = info.srWindow;
    int columns = window.Right - window.Left + 1, rows = window.Bottom - window.Top + 1;
    CHAR_INFO* cells = static_cast<CHAR_INFO*>(std::calloc(size_t(columns) * size_t(rows), sizeof(CHAR_INFO)));
    bool read = cells && ReadConsoleOutputW(shown, cells, COORD{SHORT(columns), SHORT(rows)}, COORD{0, 0}, &window);
    CloseHandle(shown);
    char part[MAX_PATH + 8];
    std::snprintf(part, sizeof part, "%s.part", cells_path);
    FILE* out = read ? std::fopen(part, "w") : nullptr;
    if (out) {
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < columns; ++column) {
                const CHAR_INFO& cell = cells[row * columns + column];
                std::fprintf(out, "%04X:%04X%c", unsigned(cell.Char.UnicodeChar), unsigned(cell.Attributes),
                             column + 1 == columns ? '\n' : ' ');
            }
        std::fclose(out);
        MoveFileExA(part, cells_path, MOVEFILE_REPLACE_EXISTING);
    }
    std::free(cells);
}

// The window first where it shrinks, the buffer first where it grows: a
// buffer is never smaller than its window.
void Resize(int columns, int rows) {
    HANDLE shown = ShownBuffer();
    if (shown == INVALID_HANDLE_VALUE) return;
    SMALL_RECT window{0, 0, SHORT(columns - 1), SHORT(rows - 1)};
    CONSOLE_SCREEN_BUFFER_INFO info;
    bool shrinks = GetConsoleScreenBufferInfo(shown, &info) && columns <= info.dwSize.X && rows <= info.dwSize.Y;
    if (shrinks) SetConsoleWindowInfo(shown, TRUE, &window);
    SetConsoleScreenBufferSize(shown, COORD{SHORT(columns), SHORT(rows)});
    if (!shrinks) SetConsoleWindowInfo(shown, TRUE, &window);
    CloseHandle(shown);
}

void ResizeAtThisWait() {
    for (const char* step = sizes; step && *step; step = std::strchr(step, ',') ? std::strchr(step, ',') + 1 : "") {
        long at = 0;
        int columns = 0, rows = 0;
        if (std::sscanf(step, "%ld:%dx%d", &at, &columns, &rows) == 3 && at == waits) Resize(columns, rows);
    }
}

void NoteKey(int key) {
    FILE* out = std::fopen(keys_path, "a");
    if (!out) return;
    std::fprintf(out, "%d\n", key);
    std::fclose(out);
}

int SeamReadKey() {
    ++waits;
    if (cells_path) WriteCells();
    if (waits == event_at) RaiseConsoleEvent();
    ResizeAtThisWait();
    int key = real_read_key();
    if (keys_path) NoteKey(key);
    return key;
}

void WatchTheReview(const char* event_setting) {
    if (event_setting) {
        event_at = std::strtol(event_setting, nullptr, 10);
        const char* kind = std::strchr(event_setting, ':');
        event = kind && std::strcmp(kind + 1, "close") == 0 ? CTRL_CLOSE_EVENT : CTRL_BREAK_EVENT;
    }
    real_read_key = Screen.read_key;
    Screen.read_key = SeamReadKey;
}

long long now_setting = 0;

int64_t SeamWallClock() { return now_setting; }

bool Install() {
    real = Platform;
    if (const char* setting = std::getenv("VARNOK_PAUSE_MS")) pause_ms = std::strtoull(setting, nullptr, 10);
    started = real.milliseconds();
    Platform.sleep = SeamSleep;
    Platform.milliseconds = SeamClock;
    calls_path = std::getenv("VARNOK_CALLS");
    if (const char* setting = std::getenv("VARNOK_NOW")) {
        now_setting = std::strtoll(setting, nullptr, 10);
        Platform.wall_clock = SeamWallClock;
    }
    InstallStall(real.sleep);
    std::atexit(WriteCounts);
    cells_path = std::getenv("VARNOK_SCREEN_CELLS");
    keys_path = std::getenv("VARNOK_KEYS_TAKEN");
    sizes = std::getenv("VARNOK_CONSOLE_SIZE");
    const char* event_setting = std::getenv("VARNOK_CONSOLE_EVENT");
    if (cells_path || keys_path || sizes || event_setting) WatchTheReview(event_setting);
    return true;
}

const bool installed = Install();

}  // namespace
