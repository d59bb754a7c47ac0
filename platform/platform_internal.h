// What the platform implementations share with the parts of the layer that
// are the same everywhere (platform_common.cpp, console.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"

// ---------------------------------------------------------------------------
// Open files

// As on DOS, a fixed number of files can be open at once; the layer above
// needs three. A table instead of the heap means an open file can never be
// leaked memory, whatever path the program leaves by.
struct PlatformFile {
    bool in_use;
    intptr_t handle;  // each system's own: a descriptor, a HANDLE
    int64_t position;
    char host[HOST_PATH_SIZE];  // the host's name of it, for notes
};

// A free entry of the table, null when every one is in use.
PlatformFile* FreeFileSlot();
// Fills a free entry for a file just opened.
PlatformFile* TakeFileSlot(PlatformFile* slot, intptr_t handle, const char* host);

bool CommonSeek(PlatformFile* file, int32_t offset);
uint32_t CommonTell(PlatformFile* file);
void* CommonAllocate(size_t bytes);
void CommonRelease(void* block);
void CommonPhase(RunPhase phase);
int CommonMostRecordsPerLock();
bool CommonReadsCostByTheByte(PlatformFile* file);

// Each system's close of an entry of the table; it frees the entry.
void SystemClose(PlatformFile* file);

// ---------------------------------------------------------------------------
// Why an open failed, in the terms of the waiting rules. Each system maps
// its own error codes onto these; OutcomeOfFailedOpen is the one place that
// says which of them waiting can mend.
enum class OpenFailure {
    no_such_file,      // the file, or a folder on its path, is not there
    not_a_folder,      // a file stands on the path where a folder should be
    a_folder,          // a folder stands where the file should be
    access_denied,     // this account may neither write nor read it
    name_too_long,     // the name, or the whole path, is too long
    not_a_file,        // a device, a pipe, a loop of links or one that leads nowhere, a file too large for this build
    shared_elsewhere,  // another program's sharing mode or lock refuses this open
    busy,              // no free handle, short of memory, a server or disk failing for a time
};

OpenOutcome OutcomeOfFailedOpen(OpenFailure failure);

// ---------------------------------------------------------------------------
// Notes on standard error

// The host's name for a DOS path: 0, or (with the failure remembered) an
// error code of the system: that a folder on the way is missing, or what
// kept the path from being resolved. Each platform implementation defines
// it, with the OpenFailure that its error stands for.
int HostPath(const char* dos_path, char* host, size_t size, OpenFailure* failure);

// Platform.find on every system: HostPath, and its failure as an outcome.
bool CommonFind(const char* dos_path, PlatformName* name, OpenOutcome* outcome);

// The last failed open, for PlatformExplainLastFailure.
void ForgetFailure();
void RememberFailure(const char* host_path, const char* reason);
bool HasFailure();

// What a system without a source of random bytes gathers for
// PlatformRandomBytes (a clock, a counter): the bytes of each value, in
// turn, folded into `bytes` by exclusive or, from its start again once it
// is full.
void FoldIntoBytes(void* bytes, size_t count, const uint64_t* values, size_t value_count);

// Each system's words for one of its error codes.
void DescribeError(unsigned long code, char* reason, size_t size);

// "varnok: <host path>: <reason>" on standard error, standard output
// flushed first. The path is shown as board text: its main directory comes
// from the board, and no byte of it may steer the terminal.
void Note(const char* host_path, const char* reason);
// The host path as the console shows board text.
void ShowAsBoardText(const char* text, char* shown, size_t size);
// RememberFailure with the system's words for `code`.
void RememberError(const char* host_path, unsigned long code);

// Says on standard error, once for each file, that it is read without the
// record locks that its file system cannot give.
void NoteReadWithoutLocks(const char* host_path, unsigned long code);

// ---------------------------------------------------------------------------
// The console's and the report's halves that differ by system

// The text that one byte of board text becomes on the console. In a code
// page of two-byte characters (932, 936, 949, 950) a lead byte stands for
// nothing alone: its character is converted with the byte that follows.
struct ConsoleText {
    char bytes[7];
    unsigned char size : 7;
    unsigned char lead : 1;
};

// Opens the null device in place of each standard stream the program was
// started without. Returns 0, or the error that standard output, had it
// been written, would have met.
unsigned long ClaimStandardStreams();

// Chooses how standard output shows the board's code page and says whether
// it is a terminal: fills `table` with the text of each byte (the glyphs of
// DOS for the control bytes, or "?" where bytes go out as stored, or where
// a byte would become one of the 8-bit terminal controls U+0080 to U+009F),
// and `leads` with the lead bytes of two-byte characters. False when the
// sysop `chose` a code page that this system does not know; the default
// one, where the system cannot convert it (a C library without its
// conversion modules), leaves the stored bytes as they are.
bool StartConsole(unsigned code_page, bool chosen, ConsoleText (&table)[256], bool (&leads)[256], bool* terminal);
// The text of a two-byte character of the board's code page; false when it
// has none.
bool ConvertTwoBytes(unsigned char lead, unsigned char trail, ConsoleText& text);
// Whether standard output is a DOS text stream, whose lines the console
// writer ends in CR LF; asked again once the console is started.
bool ConsoleLinesEndInCrLf();
// Sends bytes of that text to standard output whole, as they stand: 0, or
// an error code.
unsigned long SendToConsole(const char* bytes, size_t count);
// The same for standard error, whose failures nobody could be told of.
void SendToStandardError(const char* bytes, size_t count);
// Whether standard error writes where standard output does (varnok >log
// 2>&1), so that what standard output holds is there already.
bool StandardErrorIsStandardOutput();

// The report file on the host: written under a temporary name beside the
// report, finished, then renamed over the old report (or removed when
// anything failed). Each gives 0 or an error code. A file written so is
// held by its run from its making until it is in place or removed, so that
// another run tells it from a leftover: a file that a run stopped by a
// power cut or SIGKILL left under a temporary name, which no run holds.
//
// Where the report of `host_path` is made: the name itself, or on a system
// of links the file that a link there leads to, which `host_path` becomes.
// An error where the run may not write the report that stands there, as
// it could not have written it in place.
unsigned long ReportTarget(char* host_path, size_t size);
// A new file, made and held only where no file of that name is: never one
// that another run is writing, nor anything a run left. Where the system
// has owners and rights, it takes those of `replaces`, the file it is to
// replace, as far as this account may give them.
unsigned long CreateHostFile(const char* host_path, const char* replaces, intptr_t* handle);
// CreateHostFile failed because something (a file, a folder) has that name.
bool NameIsTaken(const char* host_path, unsigned long error);
// What has that name is removed where it is a leftover: a file that no
// live run holds. True when the name may be tried again; false for what a
// live run holds, and for anything this system cannot tell so (a folder,
// a link, a file it cannot lock), which another name is tried for.
bool RemoveLeftover(const char* host_path, const char* replaces);
unsigned long WriteHostFile(intptr_t handle, const char* bytes, size_t count);
// Everything written is where it goes, as far as a close would tell; the
// file stays held.
unsigned long FinishHostFile(intptr_t handle);
unsigned long ReplaceHostFile(const char* from, const char* to);
// The rename failed because another program holds `to` open (a run that
// reads it as its last report, a batch file that types it), which it may
// stop doing: worth trying again.
bool ReplaceIsRefused(unsigned long error, const char* to);
// Lets go of the file once it is in place.
void ReleaseHostFile(intptr_t handle);
// Removes the file while it is still held, then lets go of it: the file
// it removes is always this run's own. Safe in a signal handler.
void DiscardHostFile(intptr_t handle, const char* host_path);

// The name of a file without its folder (after the last "/", "\\" or ":").
const char* BaseName(const char* path);

// Why the report (or a turn) failed, kept for PlatformExplainReportFailure
// and PlatformDescribeReportFailure; forgotten when a new one begins.
void RememberReportError(const char* host_path, unsigned long code);
void ForgetReportFailure();

// Closes a report that a run left open when it stopped half way.
void CloseTextFile();

// An interruption that ends the run (a signal, Ctrl-C, a console window
// closed) removes the report it leaves unfinished. Between these two calls
// none is taken: it waits, so that the making of the temporary file and its
// renaming or removal are never cut in two, and so that the file it
// removes is always this run's own.
void BeginReportChange();
void EndReportChange();
// From an interruption, on its way out: the unfinished report, if there is
// one, is closed and removed. Safe in a signal handler.
void RemoveUnfinishedReport();

// A byte that would steer a terminal: below 0x20, and 0x7F.
constexpr bool IsControlByte(unsigned value) { return value < 0x20 || value == 0x7F; }

// A byte as it is stored, but for a control byte, which becomes "?": what
// the console shows where nothing is converted.
constexpr ConsoleText StoredByte(unsigned value) {
    ConsoleText text{};
    text.bytes[0] = IsControlByte(value) ? '?' : char(value);
    text.size = 1;
    return text;
}

// The text of one byte of board text on this console, from the table the
// console writer prepared (a lead byte's is "?": its character is taken
// with the byte after it by ConvertTwoBytes).
const ConsoleText& ConsoleTextOf(unsigned char byte);

// The glyph that DOS shows for a control byte, as a Unicode code point.
char32_t DosGlyph(unsigned control_byte);
// `code_point` in UTF-8; returns its size.
size_t EncodeUtf8(char32_t code_point, char* out);

// ---------------------------------------------------------------------------
// The full screen (screen.h)

// Gives back the screen of --review, when it is open, as it was found: on
// every way out (exit, a signal that ends the run) and before any text is
// written to the console, so that a message is seen on the sysop's own
// screen. Safe in a signal handler.
void LeaveScreen();
// Windows (screen_windows.cpp): a Ctrl-C that the console raised as an
// event while the review's screen is open is put among its keys, where it
// ends the review as Q does; false when the screen is not open.
bool TakeInterruptAsKey();

// ---------------------------------------------------------------------------
// Turns at a file that runs change, and the durable report, on the host.
// Each gives 0 or an error code where it says so.

// Opened for reading and writing, denying nothing to other processes;
// created empty where missing, never emptied.
unsigned long OpenForTurn(const char* host_path, intptr_t* handle);
// One attempt at the exclusive lock of TURN_BYTE, which never waits:
// `*held` when another process holds it.
unsigned long LockTurnByte(intptr_t handle, bool* held);
// Whether the file open at `handle` is still the one `host_path` names.
bool StillAtName(intptr_t handle, const char* host_path);
int32_t HostFileLength(intptr_t handle);
uint32_t ReadHostFile(intptr_t handle, uint32_t offset, void* destination, uint32_t length);
// What was written to the file is on the disk.
unsigned long SyncHostFile(intptr_t handle);
// The folder's entries (a file renamed into it) are on the disk; on a
// system whose folders need nothing for it, nothing.
void SyncFolderOf(const char* host_path);
