// The full screen on a POSIX terminal: termios for the keys, VT100 and
// xterm sequences for the screen (xterm and its kin, the Linux console,
// tmux and screen, PuTTY), and no library but the C library's.
//
// What is changed is kept and given back by one routine, LeaveScreen, that
// every way out runs: close, exit (atexit), a signal that ends the run
// (platform_posix.cpp's handler), and a message written to the console.
// The modes of the terminal are those of standard input, which are the
// keys'; output needs none changed, since every row is placed by its own
// cursor address and no line end is ever written.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform_internal.h"
#include "posix_system.h"
#include "screen.h"

namespace {

// The sequences, each written whole: the alternate screen, which xterm
// and its kin keep apart from the shell's (and leave with the cursor where
// it stood), the cursor hidden and shown, the looks of cells.
constexpr char ENTER[] = "\x1b[?1049h\x1b[?25l";
// An escape first: a frame cut short by a signal may have left a sequence
// open, which the escape ends.
constexpr char LEAVE[] = "\x1b\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr const char* LOOKS[] = {"\x1b[0m", "\x1b[0;7m", "\x1b[0;1m"};
constexpr char CLEAR_TO_END[] = "\x1b[K";

// A lone Esc is told from the start of a key's sequence by waiting this
// long for the rest of it; a sequence arrives in one piece, even over SSH.
constexpr int ESCAPE_WAIT_MS = 100;

// Written from the signal handler that ends the run: plain globals.
volatile sig_atomic_t open_now = 0;
termios found;
struct sigaction found_on_resize;
sigset_t found_mask;

volatile sig_atomic_t resized = 0;

// Under a locale of plain ASCII nothing is converted: bytes from 0x80 up
// are shown as "?", for no terminal of that locale can show them.
bool plain_ascii = false;

// The frame being gathered, sent whole by show().
char* frame = nullptr;
size_t frame_used = 0, frame_room = 0;

// Keys read but not yet taken: a sequence may come with the next key.
unsigned char typed[64];
size_t n_typed = 0;

extern "C" void NoteResize(int) { resized = 1; }

void Gather(const char* bytes, size_t count) {
    if (frame_used + count > frame_room) {
        size_t room = frame_room * 2 > frame_used + count ? frame_room * 2 : frame_used + count + 16384;
        char* grown = static_cast<char*>(std::realloc(frame, room));
        if (!grown) return;  // the frame is cut short; the next full one mends it
        frame = grown;
        frame_room = room;
    }
    std::memcpy(frame + frame_used, bytes, count);
    frame_used += count;
}

void GatherText(const char* text) { Gather(text, std::strlen(text)); }

bool TerminalReason(bool input, bool output, char* reason, size_t size) {
    if (input && output) return true;
    std::snprintf(reason, size, "%s", !input && !output ? "neither standard input nor standard output is a terminal"
                                      : !input          ? "standard input is not a terminal"
                                                        : "standard output is not a terminal");
    return false;
}

bool PosixAvailable(char* reason, size_t size) {
    return TerminalReason(isatty(STDIN_FILENO) == 1, isatty(STDOUT_FILENO) == 1, reason, size);
}

// Raw keys: no echo, no line editing, no signals from Ctrl-C or Ctrl-Z (the
// review takes Ctrl-C as a key), no flow control, 8-bit bytes as they come.
termios RawModes(const termios& modes) {
    termios raw = modes;
    raw.c_iflag &= ~tcflag_t(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_lflag &= ~tcflag_t(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

// A change of size is noted by the handler and taken while the keys are
// waited for: the signal is let in only there (ppoll), so none is lost
// between a look at the flag and the wait.
void CatchResize() {
    struct sigaction on_resize = {};
    on_resize.sa_handler = NoteResize;
    sigemptyset(&on_resize.sa_mask);
    sigaction(SIGWINCH, &on_resize, &found_on_resize);
    sigset_t resize;
    sigemptyset(&resize);
    sigaddset(&resize, SIGWINCH);
    sigprocmask(SIG_BLOCK, &resize, &found_mask);
}

bool PosixOpen(char* reason, size_t size) {
    if (open_now) return true;
    if (!PosixAvailable(reason, size)) return false;
    if (tcgetattr(STDIN_FILENO, &found) != 0) {
        std::snprintf(reason, size, "the terminal's modes cannot be read: %s", std::strerror(errno));
        return false;
    }
    plain_ascii = IsPlainAscii(nl_langinfo(CODESET));
    static bool left_at_exit = false;
    if (!left_at_exit) left_at_exit = std::atexit(LeaveScreen) == 0;
    CatchResize();
    open_now = 1;
    // What was typed ahead during the scan is not taken for keys of the review.
    termios raw = RawModes(found);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
    SendToConsole(ENTER, sizeof ENTER - 1);
    resized = 0;
    n_typed = 0;
    return true;
}

void PosixSize(int* columns, int* rows) {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
        *columns = SCREEN_MIN_COLUMNS;
        *rows = SCREEN_MIN_ROWS;
        return;
    }
    *columns = size.ws_col;
    *rows = size.ws_row;
}

// A cell's text as the console shows board text: a control byte as its
// glyph (or "?"), a byte from 0x80 up converted, or "?" where the locale is
// plain ASCII.
void GatherByte(unsigned char byte) {
    const ConsoleText& text = ConsoleTextOf(byte);
    if (plain_ascii && byte >= 0x80) {
        Gather("?", 1);
        return;
    }
    Gather(text.bytes, text.size);
}

void PosixDraw(int row, const ScreenCell* cells, int count) {
    char at[24];
    std::snprintf(at, sizeof at, "\x1b[%d;1H", row + 1);
    GatherText(at);
    CellLook look = CellLook::normal;
    GatherText(LOOKS[0]);
    for (int i = 0; i < count; ++i) {
        if (cells[i].look != look) {
            look = cells[i].look;
            GatherText(LOOKS[int(look)]);
        }
        unsigned char byte = cells[i].byte;
        if (plain_ascii || !PlatformLeadsTwoBytes(byte)) {
            GatherByte(byte);
            continue;
        }
        // A two-byte character takes its two cells, as on a DOS screen.
        ConsoleText pair{};
        if (i + 1 == count)
            Gather("?", 1);
        else if (ConvertTwoBytes(byte, cells[++i].byte, pair))
            Gather(pair.bytes, pair.size);
        else
            Gather("??", 2);
    }
    GatherText(LOOKS[0]);
    GatherText(CLEAR_TO_END);
}

void PosixShow() {
    if (frame_used) SendToConsole(frame, frame_used);
    frame_used = 0;
}

// Waits up to `milliseconds` (-1: for as long as it takes) for bytes, and
// takes what came. False when the wait ended without any: a signal, the
// time, or the end of the terminal (`*gone`).
bool TakeTyped(int milliseconds, bool* gone) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    timespec wait{milliseconds / 1000, long(milliseconds % 1000) * 1000000L};
    sigset_t everything_but_resize = found_mask;
    sigdelset(&everything_but_resize, SIGWINCH);
    int ready = ppoll(&input, 1, milliseconds < 0 ? nullptr : &wait, &everything_but_resize);
    if (ready <= 0) return false;
    ssize_t got = read(STDIN_FILENO, typed + n_typed, sizeof typed - n_typed);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    if (got <= 0) {
        *gone = true;
        return false;
    }
    n_typed += size_t(got);
    return true;
}

void Drop(size_t count) {
    std::memmove(typed, typed + count, n_typed - count);
    n_typed -= count;
}

// The keys of the sequences that terminals send: CSI (ESC [) with a final
// letter or a number and "~", SS3 (ESC O) with a letter, and the Linux
// console's ESC [ [ A for F1.
int KeyOfFinal(unsigned char final) {
    switch (final) {
        case 'A': return KEY_UP;
        case 'B': return KEY_DOWN;
        case 'H': return KEY_HOME;
        case 'F': return KEY_END;
        case 'P': return KEY_F1;
        default: return 0;
    }
}

int KeyOfNumber(int number) {
    switch (number) {
        case 1: case 7: return KEY_HOME;
        case 4: case 8: return KEY_END;
        case 5: return KEY_PAGE_UP;
        case 6: return KEY_PAGE_DOWN;
        case 11: return KEY_F1;
        default: return 0;
    }
}

// The length of the sequence at the start of `typed` (an escape first),
// with its key in `*key` (0 for one that is no key here); 0 while it is
// not yet whole.
size_t Sequence(int* key) {
    *key = 0;
    if (n_typed < 2) return 0;
    unsigned char kind = typed[1];
    if (kind == 'O') {
        if (n_typed < 3) return 0;
        *key = KeyOfFinal(typed[2]);
        return 3;
    }
    if (kind != '[') return 1;  // an escape alone, another key after it
    if (n_typed >= 3 && typed[2] == '[') {
        if (n_typed < 4) return 0;
        if (typed[3] == 'A') *key = KEY_F1;
        return 4;
    }
    int number = 0;
    for (size_t i = 2; i < n_typed; ++i) {
        unsigned char byte = typed[i];
        if (byte >= '0' && byte <= '9') {
            number = number < 1000 ? number * 10 + (byte - '0') : number;
        } else if (byte >= 0x40 && byte <= 0x7E) {
            *key = byte == '~' ? KeyOfNumber(number) : KeyOfFinal(byte);
            return i + 1;
        } else if (byte < 0x20 || byte > 0x3F) {
            return i;  // no sequence after all: what came is dropped
        }
    }
    return 0;
}

int KeyOfByte(unsigned char byte) {
    switch (byte) {
        case 3: return KEY_INTERRUPT;
        case '\r': case '\n': return KEY_ENTER;
        case 8: case 0x7F: return KEY_BACKSPACE;
        case 12: return KEY_REDRAW;  // Ctrl-L
        default: return byte >= 0x20 && byte < 0x7F ? byte : 0;
    }
}

int PosixReadKey() {
    for (;;) {
        if (resized) {
            resized = 0;
            return KEY_REDRAW;
        }
        bool gone = false;
        if (n_typed == sizeof typed) n_typed = 0;  // no key is that long: what came is dropped
        if (n_typed == 0) {
            if (!TakeTyped(-1, &gone) && gone) return KEY_GONE;
            continue;
        }
        if (typed[0] != 0x1b) {
            int key = KeyOfByte(typed[0]);
            Drop(1);
            if (key) return key;
            continue;
        }
        int key;
        size_t length = Sequence(&key);
        if (length == 0 && TakeTyped(ESCAPE_WAIT_MS, &gone)) continue;
        if (length == 0) {
            // Nothing more came: an Esc pressed alone, or a sequence cut
            // short, which is dropped whole.
            bool alone = n_typed == 1;
            n_typed = 0;
            if (alone) return KEY_ESCAPE;
            if (gone) return KEY_GONE;
            continue;
        }
        if (length == 1) {
            Drop(1);
            return KEY_ESCAPE;
        }
        Drop(length);
        if (key) return key;
    }
}

}  // namespace

void LeaveScreen() {
    if (!open_now) return;
    open_now = 0;
    SendToConsole(LEAVE, sizeof LEAVE - 1);
    tcsetattr(STDIN_FILENO, TCSADRAIN, &found);
    sigaction(SIGWINCH, &found_on_resize, nullptr);
    if (!sigismember(&found_mask, SIGWINCH)) {
        sigset_t resize;
        sigemptyset(&resize);
        sigaddset(&resize, SIGWINCH);
        sigprocmask(SIG_UNBLOCK, &resize, nullptr);
    }
}

ScreenCalls Screen = {PosixAvailable, PosixOpen, PosixSize, PosixDraw, PosixShow, PosixReadKey, LeaveScreen};
