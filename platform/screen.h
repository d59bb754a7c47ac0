// The full screen of varnok --review, as the finder sees it: rows of cells
// and the keys the sysop presses, the same on every system.
//
// What the review shows and does is plain code in the finder over a model
// of the screen (finder/review.cpp); each system gives only what it must,
// through the table `Screen`, in its own file, which the build picks:
// screen_posix.cpp (a terminal: termios and VT100/xterm sequences),
// screen_windows.cpp (a Windows console: the console API) and
// screen_dos.cpp (the text screen of DOS: video memory and the BIOS
// keyboard).
//
// A cell holds one byte of the board's code page: board text as it is
// stored (a name, a city), or the program's own ASCII. The system shows it
// as the console shows board text (platform/console.cpp): converted to the
// reader's characters, a control byte as the glyph DOS shows for it or as
// "?", a two-byte character of code pages 932, 936, 949 and 950 from its
// two cells, lead byte first. So no byte of a name can steer the terminal,
// whatever it holds: the system writes only its own sequences.
#pragma once

#include <cstddef>
#include <cstdint>

// How a cell is shown. Every screen has these three, in colour or in
// monochrome: on a terminal plain, reverse video and bold; on a DOS text
// screen attributes 07h, 70h and 0Fh.
enum class CellLook : uint8_t {
    normal,
    highlighted,  // the current pair, the title and the keys at the bottom
    marked,       // what two users share
};

struct ScreenCell {
    unsigned char byte;  // of the board's code page
    CellLook look;
};

// A key as the review takes it. A printable ASCII character (0x20 to 0x7E)
// is itself, in the case typed; the rest are these, whatever sequence or
// scan code each system receives for them.
enum ScreenKey : int {
    KEY_INTERRUPT = 3,  // Ctrl-C (on DOS Ctrl-Break too): the review ends as Q ends it
    KEY_BACKSPACE = 8,
    KEY_ENTER = 13,
    KEY_ESCAPE = 27,  // the Esc key alone, told apart from the start of a sequence
    KEY_UP = 0x100,
    KEY_DOWN,
    KEY_PAGE_UP,
    KEY_PAGE_DOWN,
    KEY_HOME,
    KEY_END,
    KEY_F1,
    KEY_REDRAW,  // the screen's size changed, or it must be drawn again whole (Ctrl-L)
    KEY_GONE,    // no key will ever come: the terminal is gone
};

// A screen never smaller than this is drawn; the review says so on a
// smaller one, and goes on once it has grown.
constexpr int SCREEN_MIN_COLUMNS = 80;
constexpr int SCREEN_MIN_ROWS = 24;

struct ScreenCalls {
    // Whether this run can have a full screen, asked before any file is
    // touched and changing nothing: false, with the reason in `reason`
    // ("standard output is not a terminal").
    bool (*available)(char* reason, size_t size);
    // Takes the screen: what it shows, its modes and the cursor are kept,
    // for `close` to give back exactly; keys come one at a time as they are
    // pressed, unechoed, Ctrl-C among them; the cursor is hidden. On every
    // way out that the program can see (an exit, a signal that ends it, a
    // message written to the console) the screen is given back too. False,
    // with the reason, when it cannot be had; nothing is changed then.
    bool (*open)(char* reason, size_t size);
    // The size of the screen now, in character cells.
    void (*size)(int* columns, int* rows);
    // Row `row` (from 0 at the top) from its first column: `count` cells,
    // no more than the width; the rest of the row is blank. Shown at the
    // next `show`.
    void (*draw)(int row, const ScreenCell* cells, int count);
    // Shows what has been drawn since the last show, in one piece (one
    // write to a terminal).
    void (*show)();
    // Waits for the next key.
    int (*read_key)();
    // Gives the screen back as `open` found it; nothing when it is not open.
    void (*close)();
};

extern ScreenCalls Screen;
