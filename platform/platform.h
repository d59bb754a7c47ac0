// The operating system, as the data-access layer and the finder see it.
//
// Everything that touches files, locks, time or the heap goes through the
// table `Platform`; each operating system fills it in its own implementation
// file, chosen by the build. Nothing here ever waits for another program:
// an open or a lock that another program is in the way of fails at once
// with an outcome that says so, and the data-access layer owns the one loop
// of retries (vorlapi/sfiles.cpp). Tests may replace single entries (to let
// time pass without waiting, or to make the k-th call fail) and call the
// saved originals for the rest.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

// An open file and its position. Opaque above this layer.
struct PlatformFile;

enum class OpenOutcome {
    opened,
    missing,  // the file or a directory on its path does not exist: final
    failed,   // there, but waiting cannot mend what is wrong with it: final
    refused,  // another program's sharing mode, a busy server, no free handle: worth retrying
};

enum class LockOutcome {
    locked,
    held,         // another process holds an overlapping lock: worth retrying
    unsupported,  // this file cannot be locked at all
};

// The longest name of a file on the host, its NUL included: PATH_MAX where
// names are long; a build for a system of short names (DOS) sets less.
#ifndef VARNOK_HOST_PATH_SIZE
#define VARNOK_HOST_PATH_SIZE 4096
#endif
constexpr size_t HOST_PATH_SIZE = VARNOK_HOST_PATH_SIZE;

// A DOS path and the host's name for it, found once for every attempt of
// one wait: on a board on another PC each look at a folder is a request.
struct PlatformName {
    const char* dos_path;  // the caller's, alive while the name is used
    char host[HOST_PATH_SIZE];
};

// Where a run stands, told by the program as it reaches each step. The
// program does nothing at them; a test build replaces `phase` to act at a
// step (a signal, a key, a look at the files), never at a moment of a timed
// run, which a busy machine would move.
enum class RunPhase {
    scanning,        // the user file is being read
    sorting,         // "Sorting..." is shown: the keys are sorted and paired
    reading_names,   // the names of the report are read again
    writing_report,  // the report file is begun, and about to be written
    // The combined run's (--all) own steps, after its scan: told where
    // they begin, which the benchmark build times.
    reading_last_report,  // the last report is read back, to tell what is new
    grouping,             // the users who hold each form are put together
    pairing,              // the pairs are found and weighed, their names compared
    ordering_pairs,       // the cleared pairs taken out, the rest sorted, the new ones marked
};

struct PlatformCalls {
    // Finds the host's name of a DOS path. False, with *outcome set, when a
    // folder on the way is missing or cannot be read.
    bool (*find)(const char* dos_path, PlatformName* name, OpenOutcome* outcome);
    // Opens a file for reading only, denying nothing to other processes:
    // this program never writes a BBS file. With `create`, a missing file is
    // created empty; an existing file is never emptied. Anything but a
    // regular file (a folder, a device, a pipe) fails for good, and an open
    // never waits: one that would (a file under another program's lease)
    // is refused. Sets *outcome; null unless it is `opened`.
    PlatformFile* (*open)(const PlatformName* name, bool create, OpenOutcome* outcome);
    void (*close)(PlatformFile* file);

    // A shared lock of bytes [start, start + length) that never waits. It
    // keeps out every node that locks the range to change it, and never a
    // reader, whether it locks or not. A system with only one kind of lock
    // (DOS) takes that one. A file system that cannot lock the file says so
    // once on standard error, and the outcome is `unsupported`.
    LockOutcome (*lock)(PlatformFile* file, uint32_t start, uint32_t length);
    // Releases exactly a range that lock() took.
    void (*unlock)(PlatformFile* file, uint32_t start, uint32_t length);

    // Reads up to `length` bytes at the file's position and advances it by
    // what was read; fetches nothing beyond those bytes. Returns the bytes
    // read: fewer at the end of the file or on an error.
    uint32_t (*read)(PlatformFile* file, void* destination, uint32_t length);
    // Sets the position; past the end is allowed, a negative one is not.
    bool (*seek)(PlatformFile* file, int32_t offset);
    uint32_t (*tell)(PlatformFile* file);
    // The file's length in bytes, without moving the position; -1 on error.
    int32_t (*length)(PlatformFile* file);

    // The time of the retries: a pause in which nothing else happens, and a
    // clock that only goes forward.
    void (*sleep)(unsigned milliseconds);
    uint64_t (*milliseconds)();
    // The date and time, in seconds since 1970 began, for what must last
    // from one run to another. On DOS, whose clock keeps the local time,
    // they are counted from the local 1970; only their differences matter.
    int64_t (*wall_clock)();

    // Whether the system's file-sharing support (and so locking) is there.
    bool (*sharing_installed)();
    // How many records (ranges that other programs lock one each) one lock
    // may cover on this system and still be refused over any of them that
    // is held; 0 where its locking has no such limit.
    int (*most_records_per_lock)();
    // Whether a read of `file` costs more by its bytes than by the request
    // (the lock, the read and the unlock): so where every byte read is
    // copied into the program through a buffer of the system's (DOS, below
    // 1 MB) from a local drive, not where a request is a call into the
    // system or a round trip to a file server, each of which costs more
    // than a window of records.
    bool (*reads_cost_by_the_byte)(PlatformFile* file);

    void* (*allocate)(size_t bytes);  // null when it cannot be had
    void (*release)(void* block);

    // The run has reached `phase`. Nothing happens here but in a test build.
    void (*phase)(RunPhase phase);
};

extern PlatformCalls Platform;

// Before any file is opened: a standard stream (input, output, error) that
// the program was started without is opened on the null device, so that no
// BBS file can take its place and receive what is meant for the console. A
// missing standard output is then told at the end of the run, as any
// output that did not arrive is.
void PlatformClaimStandardStreams();

// Closes every file that is still open; a report that was not finished is
// removed, so that the last complete one stays.
void PlatformCloseAll();

// Writes one line to standard error telling which host file the last failed
// open (or report file) was and why it failed, so that a sysop can mend a
// drive mapping or a permission. Standard output is flushed first, so that a
// log of both streams reads in order.
void PlatformExplainLastFailure();

// "varnok: <the file's host name>: <text>" on standard error, standard
// output flushed first: the data-access layer's word on a file it waits for.
void PlatformNoteOnFile(const PlatformFile* file, const char* text);

// A Ctrl-C or Ctrl-Break pending ends the run, as it does at a system call.
// Long loops that make no system call (the sorts, the grouping, the pairs
// and their similar names) call PlatformEndRunOnPendingBreak each time
// round (or once for a pass of `turns` turns): a countdown, and every
// BREAK_LOOK_INTERVAL turns (a few milliseconds of work at most) one look.
// Only DOS under a DPMI host needs it, whose timer cannot stop the program
// where it is; on Linux and Windows a signal or the console's handler ends
// the run, and the look is at once over.
constexpr int BREAK_LOOK_INTERVAL = 4096;
extern int platform_break_countdown;
void PlatformLookForBreak();
inline void PlatformEndRunOnPendingBreak(int turns = 1) {
    platform_break_countdown -= turns;
    if (platform_break_countdown > 0) return;
    platform_break_countdown = BREAK_LOOK_INTERVAL;
    PlatformLookForBreak();
}

// Fills `bytes` with bytes that no user of the board can know: the
// system's random bytes where it has a source of them, else what the PC
// has that changes from run to run (its clocks), folded together. A key
// drawn from them is never shown nor written anywhere.
void PlatformRandomBytes(void* bytes, size_t count);

// ---------------------------------------------------------------------------
// The console
//
// Text printed by the finder and the layer is in the board's DOS code page
// (437 unless VARNOK_CODEPAGE names another). The console writer shows it in
// the reader's own characters; report files keep the stored bytes.

// Standard output: each write shown at once on a terminal, gathered into
// large blocks when redirected; and the conversion from the board's code
// page, prepared once. False when VARNOK_CODEPAGE names no code page this
// system knows.
bool PlatformSetUpConsole();

// Writes the program's own text to standard output. On a terminal a line
// that is written over ("\r") or ended ("\n") is first blanked out to the
// width the line before it reached, so that no tail of a longer line stays
// on the screen.
void PlatformWriteConsole(const char* text);
[[gnu::format(printf, 1, 2)]] void PlatformPrint(const char* format, ...);
[[gnu::format(printf, 1, 0)]] void PlatformVPrint(const char* format, va_list arguments);

// Writes text that came from the board (a name, a key): at most `limit`
// bytes, up to its NUL, from a field whose `limit` bytes may all be read
// (what follows its NUL is never shown). None of its bytes can steer the terminal: a control
// byte (below 0x20, or 0x7F; a tab, a line end and an escape among them)
// is shown as the glyph that DOS shows for it, or as "?" where the bytes go
// out as they are stored.
void PlatformWriteBoardText(const char* text, size_t limit);

// A line built in place, piece by piece, straight into the console's block,
// for the lines written once for every user (the scan's, the report's):
// the same text and the same blanking on a terminal as the writers above
// give, with nothing formatted and every run of bytes copied whole. The
// program's own text in a piece is printable ASCII, with no line control: a
// line is begun over itself and ended apart. PlatformShowLine, once a
// line's pieces are in, shows them at once on a terminal; nothing of it is
// sent before but a full block.
//
// Where the console is no terminal and the program's own text is its own
// text on it, as it nearly always is, the pieces are stored in the block
// here with no call, a piece of a known length by the compiler's own
// moves. Only the console's writer (platform/console.cpp) sets `straight`
// and changes what the block holds otherwise.
struct ConsoleBlock {
    char bytes[16384];
    size_t used;
    bool straight;   // no columns to keep, own text stored as it is
    bool cr_lf;      // a line ends in "\r\n" as it is sent
};
extern ConsoleBlock console_block;
void PlatformLineTextApart(const char* text, size_t length);
void PlatformLineControlApart(char control);

inline void PlatformLineText(const char* text, size_t length) {
    if (console_block.straight && length <= sizeof console_block.bytes - console_block.used) {
        std::memcpy(console_block.bytes + console_block.used, text, length);
        console_block.used += length;
        return;
    }
    PlatformLineTextApart(text, length);
}
template <size_t N>
inline void PlatformLineText(const char (&text)[N]) {
    PlatformLineText(text, N - 1);
}
// Board text, as PlatformWriteBoardText writes it.
void PlatformLineBoardText(const char* text, size_t limit);
inline void PlatformLineOver() {  // "\r"
    if (console_block.straight && console_block.used < sizeof console_block.bytes) {
        console_block.bytes[console_block.used++] = '\r';
        return;
    }
    PlatformLineControlApart('\r');
}
inline void PlatformLineEnd() {  // "\n"
    if (console_block.straight && console_block.used + 2 <= sizeof console_block.bytes) {
        if (console_block.cr_lf) console_block.bytes[console_block.used++] = '\r';
        console_block.bytes[console_block.used++] = '\n';
        return;
    }
    PlatformLineControlApart('\n');
}
void PlatformShowLine();

// A number counted up by one at a time as its decimal text, for the scan's
// record numbers: it shows the `length` bytes at `text`.
struct DecimalCount {
    char digits[10];
    const char* text;
    size_t length;
};
void PlatformStartCount(DecimalCount& count, uint32_t number);
void PlatformCountOn(DecimalCount& count);
// The decimal text of a number at the end of `digits`: where it begins.
char* PlatformDecimalText(uint32_t number, char (&digits)[10]);

// On a terminal, ends a line left open (by a message that has no line end),
// so that the shell's prompt starts on a line of its own.
void PlatformEndConsoleLine();

// Sends what is gathered to standard output. False, with the reason in
// `reason`, when anything written to standard output since the start did
// not arrive (a full disk, a closed pipe, none there at the start).
bool PlatformFlushConsole(char* reason, size_t size);

// PlatformFlushConsole, and when standard output did not take everything,
// "varnok: standard output: <reason>" on standard error.
bool PlatformStandardOutputArrived();

// A message that ends the run, told once more on standard error as
// "varnok: <message>" when standard output is not a terminal: a nightly run
// whose standard output goes to a log or to nothing still says why it
// stopped where cron, systemd or the sysop looks. Not where standard error
// writes where standard output does, which holds the message already.
void PlatformRepeatFatalMessage(const char* message);

// Whether a byte of the board's code page leads a two-byte character (as in
// code pages 932, 936, 949 and 950), whatever the console shows: text is
// compared character by character.
bool PlatformLeadsTwoBytes(unsigned char byte);

// A DOS text file being written: every "\n" of the program's own text
// becomes CR LF in the file.
struct PlatformTextFile;

// Starts the file, to replace the one of that name only once it is
// complete: until then it is written under a name of its own (DUPEPH.$00
// for DUPEPH.OUT), so that a run that fails leaves the last report as it
// was. Null when that fails.
PlatformTextFile* PlatformCreateTextFile(const char* dos_path);
void PlatformWriteText(PlatformTextFile* file, const char* text);
// Board text, as stored, but for a line end stored in it (a CR or a line
// feed in a name), which would end the report's line in the middle: that
// byte is written as LINE_END_STAND_IN, so that each line of the report
// reads back as the line it was. What reads a report back takes the stand-in
// for it (WrittenByte) wherever it compares board text with the report's.
constexpr char LINE_END_STAND_IN = '?';
constexpr char WrittenByte(char c) { return c == '\r' || c == '\n' ? LINE_END_STAND_IN : c; }
void PlatformWriteStoredBytes(PlatformTextFile* file, const char* bytes, size_t count);
// Finishes the file and puts it in place of the old one. False when
// anything written to it, its close or its renaming failed; the old file
// then stays as it was, and nothing of the new one is left.
bool PlatformCloseTextFile(PlatformTextFile* file);
// Writes to standard error why the report file could not be written.
void PlatformExplainReportFailure();

// Bytes exactly as given, line ends and all: a file of the sysop's own that
// is written anew with its lines as they were (DUPEOK.TXT).
void PlatformWriteBytes(PlatformTextFile* file, const char* bytes, size_t count);
// The file, once closed, is on the disk before it takes the old one's place,
// and the folder's new entry after: a power cut leaves the old file or the
// new one, never a file cut short. For a file that holds what the sysop did.
void PlatformKeepThroughPowerCut(PlatformTextFile* file);
// Closes the file and removes it, unfinished: the old one stays as it was.
void PlatformAbandonTextFile(PlatformTextFile* file);
// Why the report file (or a turn, below) failed, as one line of text:
// "<host path>: <reason>"; empty when nothing failed.
void PlatformDescribeReportFailure(char* text, size_t size);

// ---------------------------------------------------------------------------
// Turns at a file that runs change (DUPEOK.TXT, which --review adds to)
//
// Two runs that change one file at once would each write their own new form
// of it, and the later would lose what the earlier added. So they take
// turns: a turn is an exclusive lock of one byte far past any end the file
// may have (TURN_BYTE), which no reader ever meets (a sweep reads the file
// without a lock), on the file that has the name once the lock is had: a
// run whose turn ended has put a new file in its place, and a lock on the
// old one keeps out no one. Within its turn a run reads the file as it
// stands, then writes its new form as a report is written
// (PlatformCreateTextFile, PlatformWriteBytes, PlatformKeepThroughPowerCut,
// PlatformCloseTextFile), and ends its turn after the new file is in place.

constexpr uint32_t TURN_BYTE = 0x7FFFFFFF;

struct PlatformTurn;

enum class TurnOutcome {
    taken,
    held,    // another run has the turn: worth trying again
    failed,  // the reason is kept for PlatformDescribeReportFailure
};

// One attempt, which never waits. A missing file is created empty, to be
// locked; an existing one is never changed here.
TurnOutcome PlatformTakeTurn(const char* dos_path, PlatformTurn** turn);
// The file's length as it stands, -1 on an error; and up to `length` of its
// bytes from `offset`: the bytes read, fewer at its end or on an error.
int32_t PlatformTurnLength(PlatformTurn* turn);
uint32_t PlatformReadTurn(PlatformTurn* turn, uint32_t offset, void* destination, uint32_t length);
void PlatformEndTurn(PlatformTurn* turn);
