// The platform layer on Windows, whose file services are the closest living
// kin of DOS's: opens with sharing modes that another process can refuse,
// and byte-range locks that it can refuse. Neither is ever waited on here:
// an open or a lock that is refused fails at once, and the data-access
// layer decides when to look again.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "platform_internal.h"

void DescribeError(unsigned long code, char* reason, size_t size) {
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(code),
                                  0, reason, DWORD(size), nullptr);
    while (length > 0 && (reason[length - 1] == '\r' || reason[length - 1] == '\n' || reason[length - 1] == '.'))
        reason[--length] = '\0';
    if (length == 0) std::snprintf(reason, size, "error %lu", code);
}

// Windows paths are DOS paths: used exactly as stored.
int HostPath(const char* dos_path, char* host, size_t size, OpenFailure* failure) {
    if (std::strlen(dos_path) >= size) {
        RememberFailure(dos_path, "path too long");
        *failure = OpenFailure::name_too_long;
        return ENAMETOOLONG;
    }
    std::strcpy(host, dos_path);
    return 0;
}

static bool IsFolder(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// What Windows' error of a failed open stands for. A folder where the file
// should be is refused as "access denied"; the caller has looked which.
static OpenFailure WindowsOpenFailure(DWORD error, bool folder) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_BAD_NETPATH: case ERROR_INVALID_DRIVE:
            return OpenFailure::no_such_file;
        case ERROR_DIRECTORY:
            return OpenFailure::not_a_folder;
        case ERROR_ACCESS_DENIED:
            return folder ? OpenFailure::a_folder : OpenFailure::access_denied;
        case ERROR_WRITE_PROTECT:
            return OpenFailure::access_denied;
        case ERROR_FILENAME_EXCED_RANGE: case ERROR_BUFFER_OVERFLOW: case ERROR_INVALID_NAME:
            return OpenFailure::name_too_long;
        case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION:
            return OpenFailure::shared_elsewhere;
        default:  // no free handle, a network that fails for a time...
            return OpenFailure::busy;
    }
}

static HANDLE Handle(const PlatformFile* file) { return reinterpret_cast<HANDLE>(file->handle); }

// For reading only, denying nothing to other processes, not even a rename
// or a delete (another run's report put in place of the last one, which
// this run reads): nothing here is ever written, and a shared lock needs
// no more. OPEN_ALWAYS creates a missing file and, unlike CREATE_ALWAYS,
// never empties one. Anything but a file on a disk (a device, a pipe) is
// refused for good: a read of it could wait.
static PlatformFile* WindowsOpen(const PlatformName* name, bool create, OpenOutcome* outcome) {
    ForgetFailure();
    PlatformFile* slot = FreeFileSlot();
    if (!slot) {
        RememberFailure(name->host, "no free file handle");
        *outcome = OutcomeOfFailedOpen(OpenFailure::busy);
        return nullptr;
    }
    HANDLE handle = CreateFileA(name->host, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        RememberError(name->host, error);
        *outcome = OutcomeOfFailedOpen(WindowsOpenFailure(error, error == ERROR_ACCESS_DENIED && IsFolder(name->host)));
        return nullptr;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        RememberFailure(name->host, "not a regular file");
        *outcome = OutcomeOfFailedOpen(OpenFailure::not_a_file);
        return nullptr;
    }
    *outcome = OpenOutcome::opened;
    return TakeFileSlot(slot, reinterpret_cast<intptr_t>(handle), name->host);
}

void SystemClose(PlatformFile* file) {
    CloseHandle(Handle(file));
    *file = PlatformFile{};
}

static void WindowsClose(PlatformFile* file) { SystemClose(file); }

static OVERLAPPED At(uint64_t offset) {
    OVERLAPPED where{};
    where.Offset = DWORD(offset & 0xFFFFFFFFu);
    where.OffsetHigh = DWORD(offset >> 32);
    return where;
}

// Fails at once when another process holds part of the range: a lock that
// did not would wait for ever on a handle opened without overlapped I/O.
// Shared: it keeps out every node that locks the range to write it, and no
// reader, whose plain reads a Windows lock would otherwise refuse.
static LockOutcome WindowsLock(PlatformFile* file, uint32_t start, uint32_t length) {
    OVERLAPPED where = At(start);
    if (LockFileEx(Handle(file), LOCKFILE_FAIL_IMMEDIATELY, 0, length, 0, &where)) return LockOutcome::locked;
    DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING || error == ERROR_SHARING_VIOLATION)
        return LockOutcome::held;
    // ERROR_NOT_SUPPORTED, ERROR_INVALID_FUNCTION: a file system without
    // byte-range locks.
    NoteReadWithoutLocks(file->host, error);
    return LockOutcome::unsupported;
}

static void WindowsUnlock(PlatformFile* file, uint32_t start, uint32_t length) {
    OVERLAPPED where = At(start);
    UnlockFileEx(Handle(file), 0, length, 0, &where);
}

// A positioned read of exactly the bytes asked for: a read that reached
// into a neighbour's record, which another node may hold locked, would fail.
static uint32_t WindowsRead(PlatformFile* file, void* destination, uint32_t length) {
    uint32_t done = 0;
    while (done < length) {
        OVERLAPPED where = At(uint64_t(file->position) + done);
        DWORD got = 0;
        if (!ReadFile(Handle(file), static_cast<char*>(destination) + done, length - done, &got, &where) || got == 0)
            break;
        done += got;
    }
    file->position += done;
    return done;
}

static int32_t WindowsLength(PlatformFile* file) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(Handle(file), &size)) return -1;
    return size.QuadPart > INT32_MAX ? INT32_MAX : int32_t(size.QuadPart);
}

static void WindowsSleep(unsigned milliseconds) { Sleep(milliseconds); }

// GetTickCount (all that Windows XP has) wraps after 49 days: its steps
// are added up in 32 bits, so that the clock only goes forward.
static bool clock_started;
static DWORD last_tick;
static uint64_t ticks;

static uint64_t WindowsMilliseconds() {
    DWORD now = GetTickCount();
    if (!clock_started) {
        clock_started = true;
        last_tick = now;
    }
    ticks += DWORD(now - last_tick);
    last_tick = now;
    return ticks;
}

// The system time counts 100 ns steps from 1601; 1970 began 11644473600
// seconds later.
static int64_t WindowsWallClock() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t steps = uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime;
    return int64_t(steps / 10000000) - 11644473600;
}

// Windows always has its locking, so the sharing support counts as installed.
static bool WindowsSharingInstalled() { return true; }

PlatformCalls Platform = {
    CommonFind,  WindowsOpen,   WindowsClose, WindowsLock,         WindowsUnlock,           WindowsRead,
    CommonSeek,     CommonTell,    WindowsLength, WindowsSleep, WindowsMilliseconds, WindowsWallClock,
    WindowsSharingInstalled, CommonMostRecordsPerLock, CommonReadsCostByTheByte, CommonAllocate, CommonRelease, CommonPhase,
};

// ---------------------------------------------------------------------------
// Random bytes

// The system's: RtlGenRandom, which is ADVAPI32.dll's SystemFunction036,
// there since Windows XP, and looked up when it is wanted, so that the
// program imports nothing but KERNEL32.dll and msvcrt.dll. Should it fail,
// the clocks and the process id, as unknown to a user.
static bool SystemRandomBytes(void* bytes, size_t count) {
    using GenRandom = BOOLEAN(WINAPI*)(PVOID, ULONG);
    HMODULE library = LoadLibraryA("advapi32.dll");
    if (!library) return false;
    // Through a pointer to a function of no arguments, as the compiler
    // wants a cast between function types to be plain.
    auto gen_random = reinterpret_cast<GenRandom>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "SystemFunction036")));
    bool done = gen_random && gen_random(bytes, ULONG(count));
    FreeLibrary(library);
    return done;
}

// The console's handler ends the run wherever a Ctrl-C comes.
void PlatformLookForBreak() {}

void PlatformRandomBytes(void* bytes, size_t count) {
    if (SystemRandomBytes(bytes, count)) return;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    const uint64_t values[] = {uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime,
                               uint64_t(counter.QuadPart) ^ uint64_t(GetCurrentProcessId()) << 48};
    FoldIntoBytes(bytes, count, values, sizeof values / sizeof values[0]);
}

// ---------------------------------------------------------------------------
// Whole writes: the report file and standard output

static unsigned long WriteWhole(HANDLE handle, const char* bytes, size_t count) {
    while (count > 0) {
        DWORD part = count > 65536 ? 65536 : DWORD(count);
        DWORD done = 0;
        if (!WriteFile(handle, bytes, part, &done, nullptr)) return GetLastError();
        if (done == 0) return ERROR_WRITE_FAULT;
        bytes += done;
        count -= done;
    }
    return 0;
}

// A read-only report is refused when it is to be replaced, by the rename.
unsigned long ReportTarget(char*, size_t) { return 0; }

// A run holds its new file open from its making until it is in place or
// removed, sharing only reading and deleting (which its own rename is):
// a run that finds the name taken opens what has it sharing nothing, which
// meets this handle, and removes it only so (RemoveLeftover).
unsigned long CreateHostFile(const char* host_path, const char*, intptr_t* handle) {
    HANDLE file = CreateFileA(host_path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    *handle = reinterpret_cast<intptr_t>(file);
    return 0;
}

// A folder of that name is refused as access denied, and so is a file that
// another run is removing (deleted, but held open a moment more), whose
// attributes are refused too.
bool NameIsTaken(const char* host_path, unsigned long error) {
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return true;
    if (error != ERROR_ACCESS_DENIED) return false;
    return GetFileAttributesA(host_path) != INVALID_FILE_ATTRIBUTES || GetLastError() == ERROR_ACCESS_DENIED;
}

// Opened sharing nothing, which no live run's handle allows, and removed
// as it is closed; a folder, or a read-only file, cannot be so opened.
bool RemoveLeftover(const char* host_path, const char*) {
    HANDLE file = CreateFileA(host_path, DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

// A change of the report's as any other: the console's handler waits for it.
unsigned long WriteHostFile(intptr_t handle, const char* bytes, size_t count) {
    BeginReportChange();
    unsigned long error = WriteWhole(reinterpret_cast<HANDLE>(handle), bytes, count);
    EndReportChange();
    return error;
}

// Windows tells every failed write at the write.
unsigned long FinishHostFile(intptr_t) { return 0; }

// The file of a turn (below): released by ReleaseHostFile as the other
// files are, and let go before a new file takes its name.
static bool IsTurnFile(intptr_t handle);
static void LetGoOfTurnFile();
static void LetGoOfTurnFileAt(const char* host_path);
static bool TurnLetGoAt(const char* host_path);

// Renamed while it is held: the handle shares deleting, which a rename is.
unsigned long ReplaceHostFile(const char* from, const char* to) {
    LetGoOfTurnFileAt(to);
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : GetLastError();
}

// Windows refuses to replace a file that another program holds open, with
// "access denied" (as Wine does where the holder shares no deleting) or a
// sharing violation; "access denied" of a report that is read-only, or of
// a folder, is for good. A turn's file is never tried again once the turn
// let go of it: another run may have had its turn since, and this run's
// change, made from the file as it was, would undo that run's.
bool ReplaceIsRefused(unsigned long error, const char* to) {
    if (TurnLetGoAt(to)) return false;
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
    DWORD attributes = GetFileAttributesA(to);
    return error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
}

void ReleaseHostFile(intptr_t handle) {
    if (IsTurnFile(handle))
        LetGoOfTurnFile();
    else
        CloseHandle(reinterpret_cast<HANDLE>(handle));
}

// Deleted while held, it goes as the handle is closed.
void DiscardHostFile(intptr_t handle, const char* host_path) {
    DeleteFileA(host_path);
    ReleaseHostFile(handle);
}

// ---------------------------------------------------------------------------
// Turns at a file that runs change, and the durable report. The file of a
// turn denies nothing to others, so that they can read it and look for
// their turn. Windows renames no file over one that a program holds open,
// even shared for deleting (MoveFileEx refuses it, "access denied"), so the
// turn's own file is let go, its lock with it, just before the new file
// takes its name (ReplaceHostFile); another run that opens it meanwhile has
// the rename refused, and the change fails whole: nothing that either run
// made is lost.

static struct {
    bool in_turn;  // from OpenForTurn to the close of its handle
    bool open;     // until it is let go
    HANDLE handle;
    char host[HOST_PATH_SIZE];
} turn_file;

static bool IsTurnFile(intptr_t handle) {
    return turn_file.in_turn && reinterpret_cast<intptr_t>(turn_file.handle) == handle;
}

// Its handle is not closed twice: Windows may have given its value to
// another file since.
static void LetGoOfTurnFile() {
    if (turn_file.open) CloseHandle(turn_file.handle);
    turn_file.open = turn_file.in_turn = false;
}

static bool IsTurnAt(const char* host_path) {
    return turn_file.in_turn && std::strcmp(turn_file.host, host_path) == 0;
}

static void LetGoOfTurnFileAt(const char* host_path) {
    if (!IsTurnAt(host_path) || !turn_file.open) return;
    CloseHandle(turn_file.handle);
    turn_file.open = false;
}

static bool TurnLetGoAt(const char* host_path) { return IsTurnAt(host_path) && !turn_file.open; }

unsigned long OpenForTurn(const char* host_path, intptr_t* handle) {
    HANDLE file = CreateFileA(host_path, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    turn_file.in_turn = turn_file.open = true;
    turn_file.handle = file;
    std::snprintf(turn_file.host, sizeof turn_file.host, "%s", host_path);
    *handle = reinterpret_cast<intptr_t>(file);
    return 0;
}

unsigned long LockTurnByte(intptr_t handle, bool* held) {
    OVERLAPPED at = At(TURN_BYTE);
    *held = false;
    if (LockFileEx(reinterpret_cast<HANDLE>(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &at))
        return 0;
    DWORD error = GetLastError();
    *held = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING;
    return *held ? 0 : error;
}

bool StillAtName(intptr_t handle, const char* host_path) {
    BY_HANDLE_FILE_INFORMATION open_file, named;
    HANDLE file = CreateFileA(host_path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool same = GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), &open_file) &&
                GetFileInformationByHandle(file, &named) &&
                open_file.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
                open_file.nFileIndexHigh == named.nFileIndexHigh && open_file.nFileIndexLow == named.nFileIndexLow;
    CloseHandle(file);
    return same;
}

int32_t HostFileLength(intptr_t handle) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle), &size) || size.QuadPart > INT32_MAX) return -1;
    return int32_t(size.QuadPart);
}

uint32_t ReadHostFile(intptr_t handle, uint32_t offset, void* destination, uint32_t length) {
    PlatformFile file{};
    file.handle = handle;
    file.position = offset;
    return WindowsRead(&file, destination, length);
}

unsigned long SyncHostFile(intptr_t handle) {
    return FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) ? 0 : GetLastError();
}

// NTFS keeps its folders' changes in its own journal.
void SyncFolderOf(const char*) {}

// ---------------------------------------------------------------------------
// The console: text shown in a console window is written as wide
// characters, so that it reads right whatever code page the window is set
// to: each byte's text is prepared once, as UTF-8 for the table, from the
// board's code page with DOS's glyphs for the control bytes. Redirected
// output keeps the stored bytes, with "?" for the control bytes.

static HANDLE console_window;  // null when standard output is redirected
static HANDLE standard_output;

static UINT board_code_page;

static bool IsConsoleWindow(HANDLE handle) {
    DWORD mode;
    return handle != INVALID_HANDLE_VALUE && handle && GetConsoleMode(handle, &mode);
}

// Ctrl-C, Ctrl-Break and a closed console window end the run from a thread
// of their own: the review's screen is given back (a Ctrl-C while it is
// open is one of its keys instead), the report it leaves unfinished is
// removed, never while the run is making, writing, renaming or removing it,
// and then the system's own handler ends the run as the event ends any
// program. The handler keeps the report to itself to the end: the run's own
// thread, which goes on until the process ends, never writes to the handle
// it closed, nor makes another report.
static CRITICAL_SECTION report_change;
static const bool report_change_ready = (InitializeCriticalSection(&report_change), true);

static BOOL WINAPI EndOnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    if (event == CTRL_C_EVENT && TakeInterruptAsKey()) return TRUE;
    LeaveScreen();
    EnterCriticalSection(&report_change);
    RemoveUnfinishedReport();
    return FALSE;
}

void BeginReportChange() { EnterCriticalSection(&report_change); }
void EndReportChange() { LeaveCriticalSection(&report_change); }

static void HandleConsoleEvents() {
    if (report_change_ready) SetConsoleCtrlHandler(EndOnConsoleEvent, TRUE);
}

// Windows has no numbered descriptors for a file to take the place of a
// standard stream: one that is missing is only told at the end.
unsigned long ClaimStandardStreams() {
    HandleConsoleEvents();
    standard_output = GetStdHandle(STD_OUTPUT_HANDLE);
    return standard_output == INVALID_HANDLE_VALUE || !standard_output ? ERROR_INVALID_HANDLE : 0;
}

bool ConvertTwoBytes(unsigned char lead, unsigned char trail, ConsoleText& text) {
    char pair[2] = {char(lead), char(trail)};
    wchar_t wide[2] = {};
    if (MultiByteToWideChar(board_code_page, MB_ERR_INVALID_CHARS, pair, 2, wide, 2) != 1) return false;
    text.size = static_cast<unsigned char>(EncodeUtf8(char32_t(wide[0]), text.bytes)) & 0x7F;
    return true;
}

// The glyph Windows gives a byte of the code page, as UTF-8; "?" where it
// has none, and where it is one of the 8-bit terminal controls U+0080 to
// U+009F. Where it gives no glyph for a control byte, DOS's own is taken.
static ConsoleText Glyph(unsigned value) {
    char from = char(value);
    wchar_t wide = 0;
    int count = MultiByteToWideChar(board_code_page, MB_USEGLYPHCHARS, &from, 1, &wide, 1);
    char32_t code_point = count == 1 ? char32_t(wide) : U'?';
    if (IsControlByte(value) && code_point == char32_t(value)) code_point = DosGlyph(value);
    if (code_point >= 0x80 && code_point <= 0x9F) code_point = U'?';
    ConsoleText text{};
    text.size = static_cast<unsigned char>(EncodeUtf8(code_point, text.bytes)) & 0x7F;
    text.lead = IsDBCSLeadByteEx(board_code_page, BYTE(value)) != 0;
    return text;
}

bool StartConsole(unsigned code_page, bool chosen, ConsoleText (&table)[256], bool (&leads)[256], bool* terminal) {
    bool known = IsValidCodePage(code_page) != 0;
    if (!known && chosen) return false;
    board_code_page = known ? code_page : CP_OEMCP;
    standard_output = GetStdHandle(STD_OUTPUT_HANDLE);
    bool window = IsConsoleWindow(standard_output);
    console_window = window ? standard_output : nullptr;
    *terminal = window;
    for (unsigned value = 0; value < 256; ++value) {
        leads[value] = IsDBCSLeadByteEx(board_code_page, BYTE(value)) != 0;
        table[value] = window ? Glyph(value) : StoredByte(value);
    }
    return true;
}

// Standard error, redirected, is a DOS text stream: CR LF at each line end.
// (The console writer makes standard output's itself.)
static unsigned long SendAsText(HANDLE handle, const char* bytes, size_t count) {
    if (handle == INVALID_HANDLE_VALUE || !handle) return ERROR_INVALID_HANDLE;
    char text[16384];
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
        if (used + 2 > sizeof text) {
            if (unsigned long error = WriteWhole(handle, text, used)) return error;
            used = 0;
        }
        if (bytes[i] == '\n') text[used++] = '\r';
        text[used++] = bytes[i];
    }
    return used ? WriteWhole(handle, text, used) : 0;
}

// The console's own text is UTF-8: written as wide characters, so that it
// reads right whatever code page the window is set to. Blocks hold whole
// characters, so a part never splits one.
static unsigned long SendToWindow(HANDLE window, const char* bytes, size_t count) {
    while (count > 0) {
        int part = count < 4096 ? int(count) : 4096;
        while (part < int(count) && (static_cast<unsigned char>(bytes[part]) & 0xC0) == 0x80) --part;
        wchar_t wide[4096];
        int n_wide = MultiByteToWideChar(CP_UTF8, 0, bytes, part, wide, 4096);
        DWORD written = 0;
        if (n_wide > 0 && !WriteConsoleW(window, wide, DWORD(n_wide), &written, nullptr)) return GetLastError();
        bytes += part;
        count -= size_t(part);
    }
    return 0;
}

// A console window takes "\n" alone; redirected, standard output is a DOS
// text stream, and so it is before the console is started.
bool ConsoleLinesEndInCrLf() { return !console_window; }

unsigned long SendToConsole(const char* bytes, size_t count) {
    if (console_window) return SendToWindow(console_window, bytes, count);
    if (standard_output == INVALID_HANDLE_VALUE || !standard_output) return ERROR_INVALID_HANDLE;
    return WriteWhole(standard_output, bytes, count);
}

// Notes hold board text as the console's table shows it: UTF-8 where
// standard output is a console window.
void SendToStandardError(const char* bytes, size_t count) {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (console_window && IsConsoleWindow(error))
        SendToWindow(error, bytes, count);
    else
        SendAsText(error, bytes, count);
}

// One handle for both (as a program that starts another often gives), or
// one file or pipe through two (cmd's 2>&1 duplicates the handle). Where
// the system tells no index of the file (a pipe, on some systems), the two
// are taken to differ: the message is then told twice rather than lost.
bool StandardErrorIsStandardOutput() {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE), error = GetStdHandle(STD_ERROR_HANDLE);
    if (output == INVALID_HANDLE_VALUE || !output) return false;
    if (output == error) return true;
    DWORD kind = GetFileType(output);
    if ((kind != FILE_TYPE_DISK && kind != FILE_TYPE_PIPE) || GetFileType(error) != kind) return false;
    BY_HANDLE_FILE_INFORMATION of_output, of_error;
    if (!GetFileInformationByHandle(output, &of_output) || !GetFileInformationByHandle(error, &of_error))
        return false;
    if (of_output.nFileIndexHigh == 0 && of_output.nFileIndexLow == 0) return false;
    return of_output.dwVolumeSerialNumber == of_error.dwVolumeSerialNumber &&
           of_output.nFileIndexHigh == of_error.nFileIndexHigh && of_output.nFileIndexLow == of_error.nFileIndexLow;
}
