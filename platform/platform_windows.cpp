// The platform layer on Windows, whose file services are the closest living
// kin of DOS's: opens with sharing modes that another process can refuse,
// and byte-range locks that it can refuse.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "platform_internal.h"

struct PlatformFile {
    bool in_use;
    bool read_only;  // this account may not write it: locked for reading
    HANDLE handle;
    int64_t position;
};

// As on DOS, a fixed number of files can be open at once; the layer above
// needs three.
constexpr int MAX_OPEN_FILES = 16;
static PlatformFile open_files[MAX_OPEN_FILES];

static void RememberError(const char* path, DWORD error) {
    char reason[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                  0, reason, sizeof reason, nullptr);
    while (length > 0 && (reason[length - 1] == '\r' || reason[length - 1] == '\n' || reason[length - 1] == '.'))
        reason[--length] = '\0';
    if (length == 0) std::snprintf(reason, sizeof reason, "error %lu", static_cast<unsigned long>(error));
    RememberFailure(path, reason);
}

// Windows paths are DOS paths: used exactly as stored.
int HostPath(const char* dos_path, char* host, size_t size) {
    if (std::strlen(dos_path) >= size) {
        RememberFailure(dos_path, "path too long");
        return ENAMETOOLONG;
    }
    std::strcpy(host, dos_path);
    return 0;
}

static PlatformFile* FreeSlot() {
    for (PlatformFile& file : open_files)
        if (!file.in_use) return &file;
    return nullptr;
}

static DWORD last_open_error;  // of the last open that failed

static HANDLE OpenShared(const char* dos_path, DWORD access, DWORD disposition) {
    return CreateFileA(dos_path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Read and write access, denying nothing to other processes. OPEN_ALWAYS
// creates a missing file and, unlike CREATE_ALWAYS, never empties one. A
// file this account may only read (or a read-only one) is opened for
// reading, with the same sharing; a missing one is not created that way.
static PlatformFile* WindowsOpen(const char* dos_path, bool create, OpenOutcome* outcome) {
    ForgetFailure();
    PlatformFile* file = FreeSlot();
    if (!file) {
        RememberFailure(dos_path, "no free file handle");
        *outcome = OpenOutcome::refused;
        return nullptr;
    }
    HANDLE handle = OpenShared(dos_path, GENERIC_READ | GENERIC_WRITE, create ? OPEN_ALWAYS : OPEN_EXISTING);
    bool read_only = false;
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        handle = OpenShared(dos_path, GENERIC_READ, OPEN_EXISTING);
        read_only = handle != INVALID_HANDLE_VALUE;
        if (!read_only) SetLastError(ERROR_ACCESS_DENIED);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        last_open_error = error;
        RememberError(dos_path, error);
        bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        *outcome = missing ? OpenOutcome::missing : OpenOutcome::refused;
        return nullptr;
    }
    *file = PlatformFile{true, read_only, handle, 0};
    *outcome = OpenOutcome::opened;
    return file;
}

static void WindowsClose(PlatformFile* file) {
    CloseHandle(file->handle);
    *file = PlatformFile{};
}

static OVERLAPPED At(uint64_t offset) {
    OVERLAPPED where{};
    where.Offset = DWORD(offset & 0xFFFFFFFFu);
    where.OffsetHigh = DWORD(offset >> 32);
    return where;
}

// On a file opened for reading only, a shared lock: it still keeps out
// every node that locks the range to write it.
static LockOutcome LockOutcomeOf(DWORD error) {
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING || error == ERROR_SHARING_VIOLATION)
        return LockOutcome::held;
    return LockOutcome::unsupported;  // a file system without locks
}

static LockOutcome WindowsLock(PlatformFile* file, uint32_t start, uint32_t length) {
    OVERLAPPED where = At(start);
    DWORD kind = file->read_only ? 0 : LOCKFILE_EXCLUSIVE_LOCK;
    if (LockFileEx(file->handle, kind | LOCKFILE_FAIL_IMMEDIATELY, 0, length, 0, &where))
        return LockOutcome::locked;
    return LockOutcomeOf(GetLastError());
}

// How often a wait looks again. A lock that does not fail at once would
// wait for ever on a handle opened without FILE_FLAG_OVERLAPPED, and a
// sharing mode cannot be waited on at all: the waits below look again every
// few milliseconds, so that a wait ends at most that long after the other
// program has let go.
constexpr DWORD LOOK_AGAIN_MS = 10;

// True while fewer than `milliseconds` have passed since `started`; sleeps
// until the next look.
static bool NextLook(DWORD started, unsigned milliseconds) {
    DWORD passed = GetTickCount() - started;
    if (passed >= milliseconds) return false;
    DWORD left = milliseconds - passed;
    Sleep(left < LOOK_AGAIN_MS ? left : LOOK_AGAIN_MS);
    return true;
}

static LockOutcome WindowsWaitForLock(PlatformFile* file, uint32_t start, uint32_t length, unsigned milliseconds) {
    DWORD started = GetTickCount();
    LockOutcome outcome = LockOutcome::held;
    while (outcome == LockOutcome::held && NextLook(started, milliseconds))
        outcome = WindowsLock(file, start, length);
    return outcome;
}

// A sharing violation ends when the other program closes the file; any
// other refusal is waited out.
static PlatformFile* WindowsWaitToOpen(const char* dos_path, bool create, OpenOutcome* outcome,
                                       unsigned milliseconds) {
    *outcome = OpenOutcome::refused;
    if (last_open_error != ERROR_SHARING_VIOLATION) {
        Sleep(milliseconds);
        return nullptr;
    }
    DWORD started = GetTickCount();
    while (NextLook(started, milliseconds)) {
        PlatformFile* file = WindowsOpen(dos_path, create, outcome);
        if (file || *outcome != OpenOutcome::refused) return file;
    }
    *outcome = OpenOutcome::refused;
    return nullptr;
}

static void WindowsUnlock(PlatformFile* file, uint32_t start, uint32_t length) {
    OVERLAPPED where = At(start);
    UnlockFileEx(file->handle, 0, length, 0, &where);
}

// A positioned read of exactly the bytes asked for: a read that reached
// into a neighbour's record, which another node may hold locked, would fail.
static uint32_t WindowsRead(PlatformFile* file, void* destination, uint32_t length) {
    uint32_t done = 0;
    while (done < length) {
        OVERLAPPED where = At(uint64_t(file->position) + done);
        DWORD got = 0;
        if (!ReadFile(file->handle, static_cast<char*>(destination) + done, length - done, &got, &where) || got == 0)
            break;
        done += got;
    }
    file->position += done;
    return done;
}

static bool WindowsSeek(PlatformFile* file, int32_t offset) {
    if (offset < 0) return false;
    file->position = offset;
    return true;
}

static uint32_t WindowsTell(PlatformFile* file) { return uint32_t(file->position); }

static int32_t WindowsLength(PlatformFile* file) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file->handle, &size)) return -1;
    return size.QuadPart > INT32_MAX ? INT32_MAX : int32_t(size.QuadPart);
}

// Windows always has its locking, so the sharing support counts as installed.
static bool WindowsSharingInstalled() { return true; }

static void* WindowsAllocate(size_t bytes) { return std::malloc(bytes); }
static void WindowsRelease(void* block) { std::free(block); }

PlatformCalls Platform = {
    WindowsOpen,     WindowsClose,      WindowsLock,  WindowsUnlock, WindowsWaitForLock,
    WindowsWaitToOpen, WindowsRead,     WindowsSeek,  WindowsTell,   WindowsLength,
    WindowsSharingInstalled, WindowsAllocate, WindowsRelease,
};

void PlatformCloseAll() {
    for (PlatformFile& file : open_files)
        if (file.in_use) WindowsClose(&file);
    CloseTextFile();
}

// ---------------------------------------------------------------------------
// The console: text shown in a console window is converted from the board's
// code page and written as wide characters, so that it reads right whatever
// code page the window is set to. Redirected output keeps the stored bytes.

static UINT board_code_page;
static HANDLE console_window;  // null when standard output is redirected

bool StartConsole(unsigned code_page, bool chosen, bool* terminal) {
    bool known = IsValidCodePage(code_page) != 0;
    if (!known && chosen) return false;
    board_code_page = known ? code_page : CP_OEMCP;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    console_window = (out != INVALID_HANDLE_VALUE && out && GetConsoleMode(out, &mode)) ? out : nullptr;
    *terminal = console_window != nullptr;
    return true;
}

size_t EmitConsoleText(const char* text, size_t length) {
    if (!console_window) {
        std::fwrite(text, 1, length, stdout);
        return length;
    }
    size_t shown = 0;
    while (length > 0) {
        int chunk = length < 256 ? int(length) : 256;
        wchar_t wide[512];
        int count = MultiByteToWideChar(board_code_page, 0, text, chunk, wide, 512);
        if (count <= 0) {
            wide[0] = L'?';
            count = 1;
        }
        DWORD written = 0;
        WriteConsoleW(console_window, wide, DWORD(count), &written, nullptr);
        shown += size_t(count);
        text += chunk;
        length -= size_t(chunk);
    }
    return shown;
}
