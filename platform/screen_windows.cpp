// The full screen in a Windows console, through the console API that every
// Windows since XP has and that Windows 10's console and Windows Terminal
// still serve: a screen buffer of the review's own, made the active one
// while it runs, cells written as wide characters with their attributes,
// keys read as input records.
//
// The sysop's own screen buffer is never written while the review runs:
// it is the buffer shown again at the end, with its text, its cursor and
// its scroll as they were. What the review changes besides (the input mode
// and the cursor) is kept and given back by one routine, LeaveScreen, that
// every way out runs: close, exit (atexit), Ctrl-Break and a closed console
// window (platform_windows.cpp's handler, on a thread of its own), and a
// message written to the console.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform_internal.h"
#include "screen.h"

namespace {

// The looks as attributes: the sysop's own colours, the same reversed, and
// the same with the text's brightness turned (bright where it is plain, as
// in the console's usual grey on black).
WORD LookAttributes(CellLook look, WORD normal) {
    normal &= 0xFF;
    switch (look) {
        case CellLook::highlighted: return WORD(((normal & 0x0F) << 4) | ((normal & 0xF0) >> 4));
        case CellLook::marked: return WORD(normal ^ FOREGROUND_INTENSITY);
        case CellLook::normal: break;
    }
    return normal;
}

// Given back by LeaveScreen, which the handler of console events may run on
// its own thread while the review's thread is in the middle of a key or a
// frame: one of them gives the screen back, and the other waits until it is.
CRITICAL_SECTION giving_back;
const bool giving_back_ready = (InitializeCriticalSection(&giving_back), true);
volatile bool open_now = false;

HANDLE input = nullptr;          // standard input, the console's keys
HANDLE sysops_buffer = nullptr;  // the screen buffer that was active
HANDLE own_buffer = nullptr;     // the review's
DWORD found_mode = 0;
CONSOLE_CURSOR_INFO found_cursor;
WORD normal_attributes = 0x07;

// Each byte's wide character, from the console's own table of board text
// (a control byte's glyph, "?" where the code page has none).
wchar_t wide_of[256];

// The window of the review's buffer, as size() last found it, and the frame
// of cells that show() writes to it: the rows drawn since the last show.
SMALL_RECT window;
int columns = 0, rows = 0;
CHAR_INFO* frame = nullptr;
int first_drawn = 0, last_drawn = -1;

// A held key comes as one record with a count of repeats.
int repeated_key = 0;
WORD repeats_left = 0;

bool IsConsole(HANDLE handle) {
    DWORD mode;
    return handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

bool WindowsAvailable(char* reason, size_t size) {
    bool keys = IsConsole(GetStdHandle(STD_INPUT_HANDLE)), screen = IsConsole(GetStdHandle(STD_OUTPUT_HANDLE));
    if (keys && screen) return true;
    std::snprintf(reason, size, "%s", !keys && !screen ? "neither standard input nor standard output is a console"
                                      : !keys          ? "standard input is not a console"
                                                       : "standard output is not a console");
    return false;
}

bool Refuse(const char* what, char* reason, size_t size) {
    char words[200];
    DescribeError(GetLastError(), words, sizeof words);
    std::snprintf(reason, size, "%s: %s", what, words);
    return false;
}

wchar_t WideOf(const ConsoleText& text) {
    wchar_t wide[2] = {};
    return MultiByteToWideChar(CP_UTF8, 0, text.bytes, text.size, wide, 2) == 1 ? wide[0] : L'?';
}

void PrepareWideCharacters() {
    for (unsigned byte = 0; byte < 256; ++byte) wide_of[byte] = WideOf(ConsoleTextOf(static_cast<unsigned char>(byte)));
}

COORD Dimensions(int width, int height) { return COORD{SHORT(width), SHORT(height)}; }

// The review's buffer is the size of the sysop's window, with its window
// at its origin: the console window keeps its size when the buffer becomes
// the active one, and shows it whole, with no scroll bars. The window is
// made to fit the buffer first, where it is larger, for a buffer is never
// smaller than its window.
void FitBufferToWindow(int width, int height) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(own_buffer, &info)) return;
    SMALL_RECT fitting{0, 0, SHORT((width < info.dwSize.X ? width : info.dwSize.X) - 1),
                       SHORT((height < info.dwSize.Y ? height : info.dwSize.Y) - 1)};
    SetConsoleWindowInfo(own_buffer, TRUE, &fitting);
    SetConsoleScreenBufferSize(own_buffer, Dimensions(width, height));
    SMALL_RECT whole{0, 0, SHORT(width - 1), SHORT(height - 1)};
    SetConsoleWindowInfo(own_buffer, TRUE, &whole);
}

// Where the frame cannot be had at the new size, the screen keeps the old
// one, which the next change of size may mend.
void TakeWindowSize() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(own_buffer, &info)) return;
    int width = info.srWindow.Right - info.srWindow.Left + 1, height = info.srWindow.Bottom - info.srWindow.Top + 1;
    if (width != columns || height != rows || !frame) {
        void* grown = std::realloc(frame, size_t(width) * size_t(height) * sizeof *frame);
        if (!grown) return;
        frame = static_cast<CHAR_INFO*>(grown);
        columns = width;
        rows = height;
        first_drawn = 0;
        last_drawn = -1;
    }
    window = info.srWindow;
}

// False, for the failures of open.
bool CloseBuffers() {
    if (own_buffer) CloseHandle(own_buffer);
    if (sysops_buffer) CloseHandle(sysops_buffer);
    own_buffer = sysops_buffer = nullptr;
    return false;
}

void GiveBack() {
    SetConsoleActiveScreenBuffer(sysops_buffer);
    SetConsoleCursorInfo(sysops_buffer, &found_cursor);
    SetConsoleMode(input, found_mode);
}

bool WindowsOpen(char* reason, size_t size) {
    if (open_now) return true;
    if (!WindowsAvailable(reason, size)) return false;
    input = GetStdHandle(STD_INPUT_HANDLE);
    // The buffer the console shows now, whichever handle standard output is.
    sysops_buffer = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (sysops_buffer == INVALID_HANDLE_VALUE) {
        sysops_buffer = nullptr;
        return Refuse("the console's screen cannot be had", reason, size);
    }
    CONSOLE_SCREEN_BUFFER_INFO found;
    if (!GetConsoleScreenBufferInfo(sysops_buffer, &found) || !GetConsoleCursorInfo(sysops_buffer, &found_cursor) ||
        !GetConsoleMode(input, &found_mode)) {
        Refuse("the console's modes cannot be read", reason, size);
        return CloseBuffers();
    }
    own_buffer = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (own_buffer == INVALID_HANDLE_VALUE) {
        own_buffer = nullptr;
        Refuse("the console has no room for a screen of the review", reason, size);
        return CloseBuffers();
    }
    normal_attributes = found.wAttributes;
    PrepareWideCharacters();
    static bool left_at_exit = false;
    if (!left_at_exit) left_at_exit = std::atexit(LeaveScreen) == 0;
    FitBufferToWindow(found.srWindow.Right - found.srWindow.Left + 1, found.srWindow.Bottom - found.srWindow.Top + 1);
    CONSOLE_CURSOR_INFO hidden{found_cursor.dwSize, FALSE};
    SetConsoleCursorInfo(own_buffer, &hidden);
    columns = rows = 0;
    TakeWindowSize();
    repeats_left = 0;
    EnterCriticalSection(&giving_back);
    open_now = true;
    // Raw keys: Ctrl-C among them, no echo, no line editing; a change of
    // the buffer's size among the records. What was typed ahead during the
    // scan is not taken for keys of the review.
    FlushConsoleInputBuffer(input);
    SetConsoleMode(input, ENABLE_WINDOW_INPUT);
    SetConsoleActiveScreenBuffer(own_buffer);
    LeaveCriticalSection(&giving_back);
    return true;
}

void WindowsSize(int* width, int* height) {
    TakeWindowSize();
    *width = columns;
    *height = rows;
}

// A cell's character, a two-byte one in both its cells (lead byte first),
// marked as the console marks the two halves of a wide character.
void WindowsDraw(int row, const ScreenCell* cells, int count) {
    if (row < 0 || row >= rows || !frame) return;
    CHAR_INFO* out = frame + size_t(row) * size_t(columns);
    if (count > columns) count = columns;
    for (int i = 0; i < columns; ++i) {
        if (i >= count) {
            out[i].Char.UnicodeChar = L' ';
            out[i].Attributes = LookAttributes(CellLook::normal, normal_attributes);
            continue;
        }
        WORD attributes = LookAttributes(cells[i].look, normal_attributes);
        unsigned char byte = cells[i].byte;
        out[i].Attributes = attributes;
        if (!PlatformLeadsTwoBytes(byte)) {
            out[i].Char.UnicodeChar = wide_of[byte];
            continue;
        }
        ConsoleText pair{};
        if (i + 1 == count) {
            out[i].Char.UnicodeChar = L'?';
        } else if (ConvertTwoBytes(byte, cells[i + 1].byte, pair)) {
            wchar_t wide = WideOf(pair);
            out[i].Char.UnicodeChar = wide;
            out[i].Attributes = WORD(attributes | COMMON_LVB_LEADING_BYTE);
            out[++i].Char.UnicodeChar = wide;
            out[i].Attributes = WORD(LookAttributes(cells[i].look, normal_attributes) | COMMON_LVB_TRAILING_BYTE);
        } else {
            out[i].Char.UnicodeChar = L'?';
            out[++i].Char.UnicodeChar = L'?';
            out[i].Attributes = LookAttributes(cells[i].look, normal_attributes);
        }
    }
    if (last_drawn < first_drawn) first_drawn = last_drawn = row;
    if (row < first_drawn) first_drawn = row;
    if (row > last_drawn) last_drawn = row;
}

// The rows drawn, from the first to the last, in as few writes as the
// console takes: bands of at most 8,000 cells, for the console of old
// Windows refuses a write of more than about 64 KB.
void WindowsShow() {
    if (last_drawn < first_drawn || !frame) return;
    int band = 8000 / columns > 0 ? 8000 / columns : 1;
    for (int top = first_drawn; top <= last_drawn; top += band) {
        int bottom = top + band - 1 < last_drawn ? top + band - 1 : last_drawn;
        SMALL_RECT region{window.Left, SHORT(window.Top + top), window.Right, SHORT(window.Top + bottom)};
        WriteConsoleOutputW(own_buffer, frame + size_t(top) * size_t(columns), Dimensions(columns, bottom - top + 1),
                            COORD{0, 0}, &region);
    }
    first_drawn = 0;
    last_drawn = -1;
}

int KeyOfVirtualKey(WORD code) {
    switch (code) {
        case VK_UP: return KEY_UP;
        case VK_DOWN: return KEY_DOWN;
        case VK_PRIOR: return KEY_PAGE_UP;
        case VK_NEXT: return KEY_PAGE_DOWN;
        case VK_HOME: return KEY_HOME;
        case VK_END: return KEY_END;
        case VK_F1: return KEY_F1;
        case VK_ESCAPE: return KEY_ESCAPE;
        case VK_RETURN: return KEY_ENTER;
        case VK_BACK: return KEY_BACKSPACE;
        default: return 0;
    }
}

int KeyOfCharacter(wchar_t character) {
    switch (character) {
        case 3: return KEY_INTERRUPT;  // Ctrl-C, with the processed input off
        case 12: return KEY_REDRAW;    // Ctrl-L
        default: return character >= 0x20 && character < 0x7F ? int(character) : 0;
    }
}

int KeyOf(const KEY_EVENT_RECORD& key) {
    if (int named = KeyOfVirtualKey(key.wVirtualKeyCode)) return named;
    return KeyOfCharacter(key.uChar.UnicodeChar);
}

// A change of the buffer's size: the window may now be larger or smaller
// than the buffer (the sysop dragged its edge, Windows 10 resized the
// buffer with it); the buffer is fitted to the window again.
void TakeNewSize() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(own_buffer, &info)) return;
    int width = info.srWindow.Right - info.srWindow.Left + 1, height = info.srWindow.Bottom - info.srWindow.Top + 1;
    if (width != info.dwSize.X || height != info.dwSize.Y || info.srWindow.Left || info.srWindow.Top)
        FitBufferToWindow(width, height);
}

int WindowsReadKey() {
    if (repeats_left > 0) {
        --repeats_left;
        return repeated_key;
    }
    for (;;) {
        INPUT_RECORD record;
        DWORD count = 0;
        if (!ReadConsoleInputW(input, &record, 1, &count)) return KEY_GONE;
        if (count == 0) continue;
        if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
            TakeNewSize();
            return KEY_REDRAW;
        }
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
        int key = KeyOf(record.Event.KeyEvent);
        if (!key) continue;
        if (record.Event.KeyEvent.wRepeatCount > 1) {
            repeated_key = key;
            repeats_left = WORD(record.Event.KeyEvent.wRepeatCount - 1);
        }
        return key;
    }
}

// The review's buffer is closed only here, on the review's own thread: the
// handler of console events gives the screen back while this thread may
// still be writing to it.
void WindowsClose() {
    LeaveScreen();
    CloseBuffers();
    std::free(frame);
    frame = nullptr;
    columns = rows = 0;
}

}  // namespace

void LeaveScreen() {
    if (!giving_back_ready) return;
    EnterCriticalSection(&giving_back);
    if (open_now) {
        open_now = false;
        GiveBack();
    }
    LeaveCriticalSection(&giving_back);
}

// The console raises Ctrl-C as an event even with the processed input off
// where it is not Windows' own (Wine's, on a terminal, from the terminal's
// interrupt): while the review's screen is open it becomes the key it is
// there, which ends the review as Q does.
bool TakeInterruptAsKey() {
    if (!giving_back_ready) return false;
    EnterCriticalSection(&giving_back);
    bool taken = false;
    if (open_now) {
        INPUT_RECORD record{};
        record.EventType = KEY_EVENT;
        record.Event.KeyEvent.bKeyDown = TRUE;
        record.Event.KeyEvent.wRepeatCount = 1;
        record.Event.KeyEvent.wVirtualKeyCode = 'C';
        record.Event.KeyEvent.uChar.UnicodeChar = 3;
        record.Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
        DWORD written = 0;
        taken = WriteConsoleInputW(input, &record, 1, &written) && written == 1;
    }
    LeaveCriticalSection(&giving_back);
    return taken;
}

ScreenCalls Screen = {WindowsAvailable, WindowsOpen,    WindowsSize, WindowsDraw,
                      WindowsShow,      WindowsReadKey, WindowsClose};
