// The full screen on DOS: the text screen of the mode the PC is in, as
// the BIOS data area tells it (25, 43 or 50 rows, 40, 80 or more columns,
// colour or monochrome), written straight into video memory, and the keys
// of the BIOS (INT 16h). A DOS screen shows every byte as a glyph, so a
// cell's byte goes to video memory as it is: nothing a name holds can steer
// it.
//
// What the screen showed, and the cursor's shape and place, are kept at
// `open` and given back by LeaveScreen, which every way out runs: close,
// exit (atexit), and a message written to the console. Ctrl-C and
// Ctrl-Break, which end a run at once elsewhere, are keys while the screen
// is open (platform_dos.h).
//
// Video memory is slow under an emulator, and on a PC too beside the
// processor's own: only the cells that changed since the last `show` are
// written.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"
#include "platform_dos.h"
#include "platform_internal.h"
#include "screen.h"

namespace {

// The BIOS data area (segment 40h)
constexpr uint32_t BIOS_MODE = 0x449;
constexpr uint32_t BIOS_COLUMNS = 0x44A;
constexpr uint32_t BIOS_PAGE_OFFSET = 0x44E;  // of the active page, in video memory
constexpr uint32_t BIOS_ACTIVE_PAGE = 0x462;
constexpr uint32_t BIOS_ROWS_LESS_ONE = 0x484;  // EGA and later; 0 before them
constexpr uint32_t BIOS_KEYBOARD_TYPE = 0x496;  // bit 4: a keyboard of 101 keys, with the enhanced functions
constexpr uint32_t BIOS_KEYS_HEAD = 0x41A;      // and the tail after it

constexpr uint8_t MONOCHROME_MODE = 7;
constexpr uint32_t COLOUR_CELLS = 0xB8000, MONOCHROME_CELLS = 0xB0000;
constexpr uint32_t VIDEO_WINDOW = 0x8000;  // of each, where a text page can lie

// The looks: light grey on black, black on light grey, white on black;
// the same on a monochrome screen (normal, reverse, intense).
constexpr uint8_t ATTRIBUTES[] = {0x07, 0x70, 0x0F};
constexpr uint16_t BLANK = 0x0720;
constexpr uint16_t HIDDEN_CURSOR = 0x2000;
constexpr uint16_t ZERO_FLAG = 0x0040;

// A cell as video memory holds it: its byte, then its attribute.
using Cell = uint16_t;

struct Geometry {
    int columns, rows;
    uint8_t page;
    uint32_t cells;  // the linear address of the page's first cell
};

bool open_now = false;
Geometry screen;
// What the screen showed at `open`, what it shows now, and what has been
// drawn for the next `show`.
Cell* found = nullptr;
Cell* shown = nullptr;
Cell* drawn = nullptr;
bool changed_rows[256];  // the rows drawn since the last show
bool rewrite = false;    // the next show writes every row drawn whole
uint16_t found_cursor_shape, found_cursor_place;
bool enhanced_keys = false;

uint8_t BiosByte(uint32_t at) {
    uint8_t value;
    CopyFromLinear(&value, at, 1);
    return value;
}

uint16_t BiosWord(uint32_t at) {
    uint16_t value;
    CopyFromLinear(&value, at, 2);
    return value;
}

// The standard modes 04h to 06h and 08h to 13h are graphics, where video
// memory holds pixels. Those above are a card's own; the text modes among
// them (132 columns) keep the data area as the standard ones do.
bool IsTextMode(uint8_t mode) { return mode <= 3 || mode == MONOCHROME_MODE || mode > 0x13; }

// A BIOS before the EGA keeps no count of rows: it has 25.
Geometry GeometryNow() {
    Geometry now{};
    uint8_t mode = BiosByte(BIOS_MODE);
    uint8_t rows_less_one = BiosByte(BIOS_ROWS_LESS_ONE);
    now.columns = BiosWord(BIOS_COLUMNS);
    now.rows = rows_less_one ? rows_less_one + 1 : 25;
    now.page = BiosByte(BIOS_ACTIVE_PAGE);
    uint32_t offset = BiosWord(BIOS_PAGE_OFFSET) % VIDEO_WINDOW;
    now.cells = (mode == MONOCHROME_MODE ? MONOCHROME_CELLS : COLOUR_CELLS) + offset;
    // No more rows than the window holds below the page.
    if (now.columns > 0) {
        int fit = int((VIDEO_WINDOW - offset) / 2 / uint32_t(now.columns));
        if (now.rows > fit) now.rows = fit;
    }
    return now;
}

// IOCTL "get device information" (INT 21h AX=4400h): a device (bit 7)
// that is the console's input (bit 0) or output (bit 1).
bool IsConsole(uint16_t handle, uint16_t bit) {
    RealRegisters regs{};
    regs.eax = 0x4400;
    regs.ebx = handle;
    return DosCall(regs) && (regs.edx & (0x80 | bit)) == (0x80 | bit);
}

bool Fails(char* reason, size_t size, const char* words) {
    std::snprintf(reason, size, "%s", words);
    return false;
}

bool DosAvailable(char* reason, size_t size) {
    bool input = IsConsole(0, 0x01), output = IsConsole(1, 0x02);
    if (!input || !output)
        return Fails(reason, size, !input && !output ? "neither standard input nor standard output is the console"
                                   : !input          ? "standard input is not the console"
                                                     : "standard output is not the console");
    uint8_t mode = BiosByte(BIOS_MODE);
    if (!IsTextMode(mode)) {
        std::snprintf(reason, size, "the screen is in a graphics mode (%02Xh), not a text mode", mode);
        return false;
    }
    if (GeometryNow().columns == 0) return Fails(reason, size, "the BIOS tells no size of the screen");
    return true;
}

RealRegisters Video(uint16_t ax) {
    RealRegisters regs{};
    regs.eax = ax;
    regs.ebx = uint32_t(screen.page) << 8;
    return regs;
}

void SetCursor(uint16_t shape, uint16_t place) {
    RealRegisters regs = Video(0x0200);
    regs.edx = place;
    DosInterrupt(0x10, regs);
    regs = Video(0x0100);
    regs.ecx = shape;
    DosInterrupt(0x10, regs);
}

void Release() {
    std::free(found);
    std::free(shown);
    std::free(drawn);
    found = shown = drawn = nullptr;
}

size_t CellCount() { return size_t(screen.columns) * size_t(screen.rows); }

// What was typed before the review began (during the scan) is not taken
// for its keys: the BIOS's buffer is emptied, its head put at its tail.
void ForgetTypedAhead() {
    uint16_t tail = BiosWord(BIOS_KEYS_HEAD + 2);
    CopyToLinear(BIOS_KEYS_HEAD, &tail, 2);
}

bool DosOpen(char* reason, size_t size) {
    if (open_now) return true;
    if (!DosAvailable(reason, size)) return false;
    screen = GeometryNow();
    size_t bytes = CellCount() * sizeof(Cell);
    found = static_cast<Cell*>(std::malloc(bytes));
    shown = static_cast<Cell*>(std::malloc(bytes));
    drawn = static_cast<Cell*>(std::malloc(bytes));
    if (!found || !shown || !drawn) {
        Release();
        return Fails(reason, size, "not enough memory for a copy of the screen");
    }
    CopyFromLinear(found, screen.cells, bytes);
    std::memcpy(shown, found, bytes);
    std::memcpy(drawn, found, bytes);
    std::memset(changed_rows, 0, sizeof changed_rows);
    RealRegisters cursor = Video(0x0300);
    DosInterrupt(0x10, cursor);
    found_cursor_shape = uint16_t(cursor.ecx);
    found_cursor_place = uint16_t(cursor.edx);
    static bool left_at_exit = false;
    if (!left_at_exit) left_at_exit = std::atexit(LeaveScreen) == 0;
    TakeBreaksAsKeys(true);
    ForgetTypedAhead();
    enhanced_keys = (BiosByte(BIOS_KEYBOARD_TYPE) & 0x10) != 0;
    rewrite = false;
    open_now = true;
    SetCursor(HIDDEN_CURSOR, found_cursor_place);
    return true;
}

void DosSize(int* columns, int* rows) {
    *columns = open_now ? screen.columns : 0;
    *rows = open_now ? screen.rows : 0;
}

void DosDraw(int row, const ScreenCell* cells, int count) {
    if (!open_now || row < 0 || row >= screen.rows || row >= int(sizeof changed_rows)) return;
    Cell* line = drawn + size_t(row) * size_t(screen.columns);
    if (count > screen.columns) count = screen.columns;
    for (int i = 0; i < count; ++i) line[i] = Cell(cells[i].byte | ATTRIBUTES[int(cells[i].look)] << 8);
    for (int i = count < 0 ? 0 : count; i < screen.columns; ++i) line[i] = BLANK;
    changed_rows[row] = true;
}

// Each row drawn, from its first cell that changed to its last.
void DosShow() {
    if (!open_now) return;
    size_t columns = size_t(screen.columns);
    for (int row = 0; row < screen.rows && row < int(sizeof changed_rows); ++row) {
        if (!changed_rows[row]) continue;
        changed_rows[row] = false;
        size_t start = size_t(row) * columns;
        size_t first = 0, end = columns;
        if (!rewrite) {
            while (first < end && drawn[start + first] == shown[start + first]) ++first;
            while (end > first && drawn[start + end - 1] == shown[start + end - 1]) --end;
        }
        if (first == end) continue;
        CopyToLinear(screen.cells + uint32_t(start + first) * sizeof(Cell), drawn + start + first,
                     (end - first) * sizeof(Cell));
        std::memcpy(shown + start + first, drawn + start + first, (end - first) * sizeof(Cell));
    }
    rewrite = false;
}

// The BIOS's word for a key: its scan code, then its character; 0 for a
// character of an extended key (E0h for a grey key of the enhanced
// functions), and the whole word 0 for Ctrl-Break.
int KeyOf(uint16_t word) {
    uint8_t character = uint8_t(word), scan = uint8_t(word >> 8);
    if (word == 0) return KEY_INTERRUPT;
    if (character == 0 || (character == 0xE0 && scan != 0)) {
        switch (scan) {
            case 0x48: return KEY_UP;
            case 0x50: return KEY_DOWN;
            case 0x49: return KEY_PAGE_UP;
            case 0x51: return KEY_PAGE_DOWN;
            case 0x47: return KEY_HOME;
            case 0x4F: return KEY_END;
            case 0x3B: return KEY_F1;
            default: return 0;
        }
    }
    switch (character) {
        case 3: return KEY_INTERRUPT;
        case '\r': case '\n': return KEY_ENTER;  // Ctrl-Enter gives LF
        case 8: case 0x7F: return KEY_BACKSPACE;
        case 0x1B: return KEY_ESCAPE;
        case 12: return KEY_REDRAW;  // Ctrl-L
        default: return character >= 0x20 && character < 0x7F ? character : 0;
    }
}

// INT 16h: the enhanced functions (10h, 11h) where the BIOS has them,
// which tell the grey keys apart, else the plain ones (00h, 01h).
bool KeyWaiting() {
    RealRegisters regs{};
    regs.eax = enhanced_keys ? 0x1100 : 0x0100;
    DosInterrupt(0x16, regs);
    return (regs.flags & ZERO_FLAG) == 0;
}

uint16_t TakeKey() {
    RealRegisters regs{};
    regs.eax = enhanced_keys ? 0x1000 : 0x0000;
    DosInterrupt(0x16, regs);
    return uint16_t(regs.eax);
}

// Between keys the processor is given away (DosIdle) until the next
// interrupt, a key's among them. A Ctrl-C that the runtime took out of the
// keyboard's buffer, or Ctrl-Break, comes as a break. (One that the runtime
// takes between a key's look and its read leaves the read waiting for the
// next key, the break noted for after it.)
int DosReadKey() {
    if (!open_now) return KEY_GONE;
    for (;;) {
        if (BreakTakenAsKey()) return KEY_INTERRUPT;
        if (!KeyWaiting()) {
            DosIdle();
            continue;
        }
        int key = KeyOf(TakeKey());
        // Ctrl-Break is noted by the runtime too (INT 1Bh), and is one key.
        if (key == KEY_INTERRUPT) BreakTakenAsKey();
        // Drawn whole again: something else (a resident program, DOS's own
        // "^C") may have written on the screen.
        if (key == KEY_REDRAW) rewrite = true;
        if (key) return key;
    }
}

}  // namespace

// The screen whole as it was found, then the cursor's place and, last, its
// shape. A break that came while the screen was open is the review's,
// which it has ended or is ending: it ends nothing more.
void LeaveScreen() {
    if (!open_now) return;
    open_now = false;
    CopyToLinear(screen.cells, found, CellCount() * sizeof(Cell));
    SetCursor(found_cursor_shape, found_cursor_place);
    Release();
    BreakTakenAsKey();
    TakeBreaksAsKeys(false);
}

ScreenCalls Screen = {DosAvailable, DosOpen, DosSize, DosDraw, DosShow, DosReadKey, LeaveScreen};
