// The platform layer on DOS itself, on INT 21h: opens with DOS's sharing
// modes (deny none, for reading), the record locks of SHARE or a network
// redirector (AH=5Ch, which has one kind of lock), the BIOS tick for the
// clock and the pause, and the console as DOS has it, in the board's own
// code page. Nothing here waits for another program: DOS refuses an open or
// a lock at once, and the data-access layer decides when to look again.
// Every call goes through the DOS runtime's one real-mode call and its
// buffer below 1 MB (dos/dos.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"
#include "platform.h"
#include "platform_dos.h"
#include "platform_internal.h"

namespace {

// DOS's error codes (INT 21h AH=59h)
enum : uint16_t {
    INVALID_FUNCTION = 0x01,
    FILE_NOT_FOUND = 0x02,
    PATH_NOT_FOUND = 0x03,
    TOO_MANY_OPEN_FILES = 0x04,
    ACCESS_DENIED = 0x05,
    INVALID_HANDLE = 0x06,
    NOT_ENOUGH_MEMORY = 0x08,
    INVALID_DRIVE = 0x0F,
    WRITE_PROTECTED = 0x13,
    NOT_READY = 0x15,
    GENERAL_FAILURE = 0x1F,
    SHARING_VIOLATION = 0x20,
    LOCK_VIOLATION = 0x21,
    FILE_EXISTS = 0x50,
    FAILED_ON_INT_24 = 0x53,
    DISK_FULL = DOS_SHORT_WRITE,  // DOS took fewer bytes than it was given
    NOT_ON_DISK,                  // the file, read back, is shorter than what was written
};

constexpr uint32_t BIOS_TICKS = 0x46C;           // 0040:006C, since midnight
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;
constexpr unsigned MAX_DOS_PATH = 128;

uint32_t TransferLinear() { return uint32_t(TransferSegment()) << 4; }

// A Ctrl-C or Ctrl-Break that DOS met during a call ends the run through
// the normal exit path, which releases the lock held and closes the files;
// while the report file is made, renamed or removed it is kept for the end
// of that change (EndReportChange), so that the two renames that replace a
// report are never cut between them.
// While the full screen is open (screen_dos.cpp) a break is one of its
// keys instead, taken between keys, and never ends the run at a call.
bool break_pending = false;
bool changing_report = false;
bool breaks_are_keys = false;

void EndRunOnBreak() {
    static bool ending = false;
    if (BreakPressed()) break_pending = true;
    if (!break_pending || changing_report || breaks_are_keys || ending) return;
    ending = true;
    std::exit(1);
}

}  // namespace

// Under a DPMI host the timer's handler notes a Ctrl-C (or INT 1Bh a
// Ctrl-Break) but cannot always stop the program where it is: a loop of
// its own that looks for it then ends the run here, as a DOS call would.
void PlatformLookForBreak() { EndRunOnBreak(); }

namespace {

// The extended error's class of a file or record another program holds.
constexpr uint8_t CLASS_LOCKED = 0x0A;

// The error of a failed call, with the extended error (AH=59h, asked at
// once, before any other call) where the code alone is not enough. A
// critical error that INT 24h failed during the call is its cause, whatever
// DOS answered then: MS-DOS "fail" (53h), whose extended error says what
// it was; FreeDOS an error of its own (a drive not ready, whose media check
// failed, is "path not found" to its truename), or "fail" with an extended
// error that names another. FreeDOS's SHARE refuses a file that a node
// holds deny-write or deny-all with "access denied", whose class ("locked")
// tells it from a permission, and it is then the sharing conflict it is.
uint16_t ExplainedError(uint16_t error) {
    // INT 24h's codes 00h to 0Ch are DOS's errors 13h to 1Fh.
    constexpr int LAST_CRITICAL_ERROR = GENERAL_FAILURE - WRITE_PROTECTED;
    int code = TakeCriticalError();
    if (code >= 0 && code <= LAST_CRITICAL_ERROR) return uint16_t(WRITE_PROTECTED + code);
    if (error != FAILED_ON_INT_24 && error != ACCESS_DENIED) return error;
    RealRegisters extended{};
    extended.eax = 0x5900;
    extended.ebx = 0;
    DosCall(extended);
    if (error == ACCESS_DENIED) return uint8_t(extended.ebx >> 8) == CLASS_LOCKED ? uint16_t(SHARING_VIOLATION) : error;
    return uint16_t(extended.eax);
}

// What INT 24h noted at an earlier call, whose error was not asked for, is
// not the cause of the next one's.
void ForgetCriticalError() { TakeCriticalError(); }

// INT 21h: false with the error code in *error when it failed.
bool Dos(RealRegisters& regs, uint16_t* error = nullptr) {
    ForgetCriticalError();
    bool done = DosCall(regs);
    EndRunOnBreak();
    if (!done && error) *error = ExplainedError(uint16_t(regs.eax));
    return done;
}

RealRegisters Ax(uint16_t ax) {
    RealRegisters regs{};
    regs.eax = ax;
    return regs;
}

// A path in the transfer buffer at `at`, as DS:DX (or ES:DI) wants it.
void PutPath(const char* path, size_t at) {
    CopyToLinear(TransferLinear() + at, path, std::strlen(path) + 1);
}

RealRegisters PathCall(uint16_t ax, const char* path) {
    PutPath(path, 0);
    RealRegisters regs = Ax(ax);
    regs.ds = TransferSegment();
    regs.edx = 0;
    return regs;
}

constexpr uint16_t READ_ONLY = 0x01, FOLDER = 0x10;

// The attributes of what the path names, or false when there is nothing.
bool AttributesOf(const char* path, uint16_t* attributes) {
    RealRegisters regs = PathCall(0x4300, path);
    if (!Dos(regs)) return false;
    *attributes = uint16_t(regs.ecx);
    return true;
}

bool IsFolder(const char* path) {
    uint16_t attributes;
    return AttributesOf(path, &attributes) && (attributes & FOLDER);
}

// Where DOS's own file pointer stands after the last read, so that a read
// that goes on from there (the scan's next window) needs no seek before
// it: every DOS call is a trip to real mode and back. Forgotten at every
// other move of the pointer and at every close, after which DOS may give
// the handle's number to another file.
struct ReadPointer {
    bool known;
    uint16_t handle;
    uint32_t at;
};
ReadPointer read_pointer{};

bool CloseHandle(uint16_t handle) {
    read_pointer.known = false;
    RealRegisters regs = Ax(0x3E00);
    regs.ebx = handle;
    return Dos(regs);
}

// IOCTL "get device information": bit 7 set for a device; a console is
// the standard input and output device (bits 0 and 1).
bool DeviceInformation(uint16_t handle, uint16_t* information, uint16_t* error = nullptr) {
    RealRegisters regs = Ax(0x4400);
    regs.ebx = handle;
    if (!Dos(regs, error)) return false;
    *information = uint16_t(regs.edx);
    return true;
}

bool IsDevice(uint16_t handle) {
    uint16_t information;
    return DeviceInformation(handle, &information) && (information & 0x80);
}

OpenFailure DosOpenFailure(uint16_t error, bool folder) {
    switch (error) {
        case FILE_NOT_FOUND: case PATH_NOT_FOUND: case INVALID_DRIVE:
            return OpenFailure::no_such_file;
        case ACCESS_DENIED:
            return folder ? OpenFailure::a_folder : OpenFailure::access_denied;
        case WRITE_PROTECTED:
            return OpenFailure::access_denied;
        case SHARING_VIOLATION: case LOCK_VIOLATION:
            return OpenFailure::shared_elsewhere;
        default:  // no free handle, a drive or network not ready...
            return OpenFailure::busy;
    }
}

// Deny none (40h), read access (0).
constexpr uint16_t OPEN_FOR_READING = 0x3D40;

bool OpenForReading(const char* path, uint16_t* handle, uint16_t* error) {
    RealRegisters regs = PathCall(OPEN_FOR_READING, path);
    if (!Dos(regs, error)) return false;
    *handle = uint16_t(regs.eax);
    return true;
}

// A new file, where there is none: with the extended open (DOS 4 and
// later), whose handle has the access and sharing `mode` asks (AL of
// AH=3Dh); before DOS 4, "create new", whose handle is for reading and
// writing, in compatibility mode.
bool CreateNew(const char* path, uint8_t mode, uint16_t* handle, uint16_t* error) {
    PutPath(path, 0);
    RealRegisters regs = Ax(0x6C00);
    regs.ebx = mode;
    regs.ecx = 0;
    regs.edx = 0x0010;  // create where missing, fail where there is one
    regs.ds = TransferSegment();
    regs.esi = 0;
    bool made = Dos(regs, error);
    if (!made && *error == INVALID_FUNCTION) {
        regs = PathCall(0x5B00, path);
        regs.ecx = 0;
        made = Dos(regs, error);
    }
    if (made) *handle = uint16_t(regs.eax);
    return made;
}

// A missing file made empty, and never a file that another program made
// meanwhile: created only where there is none, with a handle for reading
// that denies nothing, let go at once.
bool CreateMissing(const char* path, uint16_t* error) {
    uint16_t handle;
    if (!CreateNew(path, OPEN_FOR_READING & 0xFF, &handle, error)) return *error == FILE_EXISTS;
    CloseHandle(handle);
    return true;
}

PlatformFile* Failed(const char* host, uint16_t error, OpenOutcome* outcome) {
    RememberError(host, error);
    *outcome = OutcomeOfFailedOpen(DosOpenFailure(error, error == ACCESS_DENIED && IsFolder(host)));
    return nullptr;
}

// A file for reading, denying nothing; a missing one created first where
// asked. A device (NUL, CON, a printer) is no file: a read of it could wait.
PlatformFile* DosOpen(const PlatformName* name, bool create, OpenOutcome* outcome) {
    ForgetFailure();
    PlatformFile* slot = FreeFileSlot();
    if (!slot) {
        RememberFailure(name->host, "no free file handle");
        *outcome = OutcomeOfFailedOpen(OpenFailure::busy);
        return nullptr;
    }
    uint16_t handle, error;
    bool opened = OpenForReading(name->host, &handle, &error);
    if (!opened && create && error == FILE_NOT_FOUND) {
        if (!CreateMissing(name->host, &error)) return Failed(name->host, error, outcome);
        opened = OpenForReading(name->host, &handle, &error);
    }
    if (!opened) return Failed(name->host, error, outcome);
    if (IsDevice(handle)) {
        CloseHandle(handle);
        RememberFailure(name->host, "not a regular file");
        *outcome = OutcomeOfFailedOpen(OpenFailure::not_a_file);
        return nullptr;
    }
    *outcome = OpenOutcome::opened;
    return TakeFileSlot(slot, handle, name->host);
}

uint16_t Handle(const PlatformFile* file) { return uint16_t(file->handle); }

// The one lock this program may hold, so that a run that ends while it is
// held (Ctrl-C during a read) lets go of it before the file is closed.
struct HeldLock {
    PlatformFile* file;
    uint32_t start, length;
};
HeldLock held{};

RealRegisters LockRegisters(uint16_t ax, PlatformFile* file, uint32_t start, uint32_t length) {
    RealRegisters regs = Ax(ax);
    regs.ebx = Handle(file);
    regs.ecx = start >> 16;
    regs.edx = start & 0xFFFF;
    regs.esi = length >> 16;
    regs.edi = length & 0xFFFF;
    return regs;
}

bool LockCall(uint16_t ax, PlatformFile* file, uint32_t start, uint32_t length, uint16_t* error) {
    RealRegisters regs = LockRegisters(ax, file, start, length);
    return Dos(regs, error);
}

RealRegisters SeekRegisters(uint16_t ax, uint16_t handle, uint32_t offset) {
    RealRegisters regs = Ax(ax);
    regs.ebx = handle;
    regs.ecx = offset >> 16;
    regs.edx = offset & 0xFFFF;
    return regs;
}

// A read into the transfer buffer.
RealRegisters ReadRegisters(uint16_t handle, uint32_t count) {
    RealRegisters regs = Ax(0x3F00);
    regs.ebx = handle;
    regs.ecx = count;
    regs.ds = TransferSegment();
    regs.edx = 0;
    return regs;
}

bool ReadPointerAt(const PlatformFile* file, uint32_t at) {
    return read_pointer.known && read_pointer.handle == Handle(file) && read_pointer.at == at;
}

// The read that a lock is for, and the unlock after it, made in the same
// trip to real mode as the lock: the data-access layer locks exactly the
// bytes it reads next, from where the file stands, and lets go of them once
// they are read, so that a window of records, or a record read alone, costs
// one trip where it cost three or four. What the read left in the transfer
// buffer is good until the next trip.
struct ReadAhead {
    bool made;
    const PlatformFile* file;
    uint32_t from, length;
    uint32_t trips;  // DosCallsMade() after it
    bool answered;   // false: the seek or the read failed
    uint32_t got;
};
ReadAhead read_ahead{};

// The range that the lock's own trip let go of once its read was made: the
// unlock that the layer then asks for is made already. The layer reads what
// it locked at once, with no call between (vorlapi/sfiles.cpp), so that its
// read is always the one made under the lock.
HeldLock let_go{};

bool LockAndRead(PlatformFile* file, uint32_t start, uint32_t length, uint16_t* error) {
    RealRegisters calls[4];
    size_t count = 0;
    calls[count++] = LockRegisters(0x5C00, file, start, length);
    if (!ReadPointerAt(file, start)) calls[count++] = SeekRegisters(0x4200, Handle(file), start);
    calls[count++] = ReadRegisters(Handle(file), length);
    calls[count++] = LockRegisters(0x5C01, file, start, length);
    read_pointer.known = false;
    ForgetCriticalError();
    size_t made = DosCalls(calls, count);
    const RealRegisters& last = calls[made - 1];
    if (made == 1 && (last.flags & CARRY_FLAG)) {
        EndRunOnBreak();
        *error = ExplainedError(uint16_t(last.eax));
        return false;
    }
    // The calls stop at the first that fails: the unlock was made only
    // when the read was answered (what it answered is ignored, as any
    // unlock's). A seek or read that failed leaves the lock held, for the
    // layer's unlock to let go of, and for a break to let go of first.
    bool answered = made == count;
    if (answered)
        let_go = HeldLock{file, start, length};
    else
        held = HeldLock{file, start, length};  // before a break can end the run: it is let go then
    const RealRegisters& read = calls[count - 2];
    read_ahead = ReadAhead{true, file, start, length, DosCallsMade(), answered, answered ? read.eax & 0xFFFF : 0};
    EndRunOnBreak();
    return true;
}

// What the lock's own read got, for the read that it was made for.
bool TakeReadAhead(const PlatformFile* file, uint32_t length, ReadAhead* ahead) {
    bool fits = read_ahead.made && read_ahead.file == file && read_ahead.from == uint32_t(file->position) &&
                read_ahead.length == length && read_ahead.trips == DosCallsMade();
    *ahead = read_ahead;
    read_ahead.made = false;
    return fits;
}

LockOutcome DosLock(PlatformFile* file, uint32_t start, uint32_t length) {
    uint16_t error;
    read_ahead.made = false;
    let_go = HeldLock{};
    bool for_read_to_come = length > 0 && length <= TRANSFER_SIZE && start == uint32_t(file->position);
    if (for_read_to_come) {
        if (LockAndRead(file, start, length, &error)) return LockOutcome::locked;
    } else if (LockCall(0x5C00, file, start, length, &error)) {
        held = HeldLock{file, start, length};
        return LockOutcome::locked;
    }
    if (error == LOCK_VIOLATION || error == SHARING_VIOLATION) return LockOutcome::held;
    // No SHARE on this drive after all, or a redirector without locks.
    NoteReadWithoutLocks(file->host, error);
    return LockOutcome::unsupported;
}

void DosUnlock(PlatformFile* file, uint32_t start, uint32_t length) {
    bool made_already = let_go.file == file && let_go.start == start && let_go.length == length;
    let_go = HeldLock{};
    if (made_already) return;
    uint16_t ignored;
    held = HeldLock{};
    LockCall(0x5C01, file, start, length, &ignored);
}

bool SeekTo(uint16_t handle, uint32_t offset, uint16_t ax = 0x4200, uint32_t* at = nullptr) {
    read_pointer.known = false;
    RealRegisters regs = SeekRegisters(ax, handle, offset);
    if (!Dos(regs)) return false;
    if (at) *at = (regs.edx & 0xFFFF) << 16 | (regs.eax & 0xFFFF);
    return true;
}

// Exactly the bytes asked for, from the file's own position, through the
// transfer buffer.
uint32_t DosRead(PlatformFile* file, void* destination, uint32_t length) {
    uint32_t from = uint32_t(file->position);
    ReadAhead ahead;
    if (TakeReadAhead(file, length, &ahead)) {
        CopyFromLinear(destination, TransferLinear(), ahead.got);
        file->position += ahead.got;
        if (ahead.answered) read_pointer = ReadPointer{true, Handle(file), from + ahead.got};
        return ahead.got;
    }
    uint32_t done = 0;
    if (!ReadPointerAt(file, from) && !SeekTo(Handle(file), from)) return 0;
    read_pointer.known = false;
    bool answered = true;
    while (done < length) {
        uint32_t part = length - done < TRANSFER_SIZE ? length - done : TRANSFER_SIZE;
        RealRegisters regs = ReadRegisters(Handle(file), part);
        if (!Dos(regs)) {
            answered = false;
            break;
        }
        uint32_t got = regs.eax & 0xFFFF;
        CopyFromLinear(static_cast<char*>(destination) + done, TransferLinear(), got);
        done += got;
        if (got < part) break;
    }
    file->position += done;
    if (answered) read_pointer = ReadPointer{true, Handle(file), from + done};
    return done;
}

int32_t DosLength(PlatformFile* file) {
    uint32_t end;
    if (!SeekTo(Handle(file), 0, 0x4202, &end)) return -1;
    return end > 0x7FFFFFFFu ? INT32_MAX : int32_t(end);
}

// The BIOS tick, 18.2 a second, made to go only forward across midnight.
uint64_t DosMilliseconds() {
    static uint32_t last;
    static uint64_t days;
    uint32_t now = ReadLinearDword(BIOS_TICKS);
    if (now < last) days += TICKS_PER_DAY;
    last = now;
    return (days + now) * 10000 / 182;
}

// In steps of the tick: a pause of 10 ms lasts until the next one.
void DosSleep(unsigned milliseconds) {
    uint64_t began = DosMilliseconds();
    do DosIdle();
    while (DosMilliseconds() - began < milliseconds);
}

// Days from 1970-01-01 to a date of the Gregorian calendar, counted from
// the March before it, so that a leap day ends its year (in 32 bits, which
// hold every date DOS can have, with no call for a 64-bit division).
constexpr int32_t DaysSince1970(int32_t year, int32_t month, int32_t day) {
    if (month <= 2) {
        year -= 1;
        month += 12;
    }
    return 365 * year + year / 4 - year / 100 + year / 400 + (153 * (month - 3) + 2) / 5 + day - 719469;
}
static_assert(DaysSince1970(1970, 1, 1) == 0 && DaysSince1970(2000, 3, 1) == 11017 &&
              DaysSince1970(2027, 1, 1) == 20819);

// DOS's date (INT 21h AH=2Ah) and time (AH=2Ch). The date is asked again
// after the time: a run at midnight takes the time again with the new date.
int64_t DosWallClock() {
    RealRegisters date, time, again = Ax(0x2A00);
    Dos(again);
    do {
        date = again;
        time = Ax(0x2C00);
        Dos(time);
        again = Ax(0x2A00);
        Dos(again);
    } while ((again.ecx & 0xFFFF) != (date.ecx & 0xFFFF) || (again.edx & 0xFFFF) != (date.edx & 0xFFFF));
    int32_t days = DaysSince1970(int32_t(date.ecx & 0xFFFF), int32_t((date.edx >> 8) & 0xFF), int32_t(date.edx & 0xFF));
    uint32_t seconds = ((time.ecx >> 8) & 0xFF) * 3600 + (time.ecx & 0xFF) * 60 + ((time.edx >> 8) & 0xFF);
    return int64_t(days) * 86400 + seconds;
}

// DOS's maker, as INT 21h AX=3000h tells it in BH.
constexpr uint8_t FREEDOS_OEM = 0xFD;

bool IsFreeDos() {
    RealRegisters regs = Ax(0x3000);
    DosInterrupt(0x21, regs);
    return uint8_t(regs.ebx >> 8) == FREEDOS_OEM;
}

// SHARE's installation check (INT 2Fh AX=1000h): FFh when it is there.
bool DosSharingInstalled() {
    RealRegisters regs = Ax(0x1000);
    DosInterrupt(0x2F, regs);
    return (regs.eax & 0xFF) == 0xFF;
}

// FreeDOS's SHARE misses a lock that lies wholly inside a larger range (it
// compares only the new range's ends), so that a lock over several records
// would be granted over a record a node holds: on FreeDOS a lock covers one.
int DosMostRecordsPerLock() { return IsFreeDos() ? 1 : 0; }

// Each byte is read into the transfer buffer and copied from there, while
// a lock, its read and its unlock are one trip to real mode: so on a local
// drive. A file that a network redirector serves (IOCTL 4400h: bit 15)
// costs its server a round trip for each request, as on any system.
bool DosReadsCostByTheByte(PlatformFile* file) {
    uint16_t information;
    return DeviceInformation(Handle(file), &information) && (information & 0x8000) == 0;
}

void DosClose(PlatformFile* file) { SystemClose(file); }

// Bytes to a handle, "\n" as CR LF when `text`: 0, or an error code.
unsigned long WriteToHandle(uint16_t handle, const char* bytes, size_t count, bool text) {
    ForgetCriticalError();
    uint16_t error = DosWrite(handle, bytes, count, text);
    EndRunOnBreak();
    return error ? ExplainedError(error) : 0;
}

// ---------------------------------------------------------------------------
// Files of the report's own

bool Exists(const char* path) {
    uint16_t attributes;
    return AttributesOf(path, &attributes);
}

unsigned long Rename(const char* from, const char* to) {
    PutPath(from, 0);
    PutPath(to, MAX_DOS_PATH);
    RealRegisters regs = Ax(0x5600);
    regs.ds = regs.es = TransferSegment();
    regs.edx = 0;
    regs.edi = MAX_DOS_PATH;
    uint16_t error;
    return Dos(regs, &error) ? 0 : error;
}

// The name that the old report is moved aside to: the temporary name
// (DUPEPH.$00) with "~" for its "$".
bool AsideName(const char* temporary, char* aside, size_t size) {
    size_t length = std::strlen(temporary);
    if (length < 4 || length >= size || temporary[length - 3] != '$') return false;
    std::memcpy(aside, temporary, length + 1);
    aside[length - 3] = '~';
    return true;
}

bool IsAsideName(const char* name) {
    const char* dot = std::strrchr(name, '.');
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return dot && dot[1] == '~' && digit(dot[2]) && digit(dot[3]) && !dot[4];
}

// The disk transfer area of find first and find next, in the transfer
// buffer after the two paths of a rename.
constexpr uint32_t FOUND_AT = 2 * MAX_DOS_PATH;

// The name (without its folder) of the newest aside that `pattern` finds,
// by the date and time DOS keeps, which a rename leaves as they were.
bool NewestAsideName(const char* pattern, char* name, size_t size) {
    RealRegisters regs = Ax(0x1A00);
    regs.ds = TransferSegment();
    regs.edx = FOUND_AT;
    Dos(regs);
    regs = PathCall(0x4E00, pattern);
    regs.ecx = 0;
    bool any = false;
    uint32_t newest = 0;
    while (Dos(regs)) {
        unsigned char found[43];
        CopyFromLinear(found, TransferLinear() + FOUND_AT, sizeof found);
        found[sizeof found - 1] = 0;
        const char* found_name = reinterpret_cast<const char*>(found + 0x1E);
        uint32_t stamp = uint32_t(found[0x19]) << 24 | uint32_t(found[0x18]) << 16 | uint32_t(found[0x17]) << 8 |
                         found[0x16];  // the date, then the time
        if (IsAsideName(found_name) && (!any || stamp >= newest)) {
            any = true;
            newest = stamp;
            std::snprintf(name, size, "%s", found_name);
        }
        regs = Ax(0x4F00);
    }
    return any;
}

void RemoveHostFile(const char* host_path) {
    RealRegisters regs = PathCall(0x4100, host_path);
    Dos(regs);
}

// 0 when the file holds `expected` bytes, read back from the disk.
unsigned long LengthCheck(const char* path, uint32_t expected) {
    uint16_t handle, error;
    if (!OpenForReading(path, &handle, &error)) return error;
    uint32_t end = 0;
    bool sought = SeekTo(handle, 0, 0x4202, &end);
    CloseHandle(handle);
    return sought && end == expected ? 0 : NOT_ON_DISK;
}

// The file of a turn (below, at the end): released by ReleaseHostFile as
// the files of a report are, and let go before a new file takes its name.
bool IsTurnFile(intptr_t handle);
void LetGoOfTurnFile();
void LetGoOfTurnFileAt(const char* host_path);
bool TurnLetGoAt(const char* host_path);

}  // namespace

void TakeBreaksAsKeys(bool taken) {
    if (taken == breaks_are_keys) return;
    breaks_are_keys = taken;
    HoldBreaks(taken);
}

bool BreakTakenAsKey() {
    if (BreakPressed()) break_pending = true;
    bool taken = break_pending;
    break_pending = false;
    return taken;
}

void DescribeError(unsigned long code, char* reason, size_t size) {
    const char* words;
    switch (code) {
        case INVALID_FUNCTION: words = "not supported"; break;
        case FILE_NOT_FOUND: words = "file not found"; break;
        case PATH_NOT_FOUND: words = "path not found"; break;
        case TOO_MANY_OPEN_FILES: words = "too many open files"; break;
        case ACCESS_DENIED: words = "access denied"; break;
        case INVALID_HANDLE: words = "invalid handle"; break;
        case NOT_ENOUGH_MEMORY: words = "not enough memory"; break;
        case INVALID_DRIVE: words = "invalid drive"; break;
        case WRITE_PROTECTED: words = "disk write-protected"; break;
        case NOT_READY: words = "drive not ready"; break;
        case GENERAL_FAILURE: words = "general failure"; break;
        case SHARING_VIOLATION: words = "sharing violation"; break;
        case LOCK_VIOLATION: words = "lock violation"; break;
        case DISK_FULL: words = "disk full"; break;
        case NOT_ON_DISK: words = "not all of it reached the disk"; break;
        default: std::snprintf(reason, size, "DOS error %lu", code); return;
    }
    std::snprintf(reason, size, "%s", words);
}

// A drive letter that is only another name for a drive that DOS knows by
// another letter just now (B: on a PC with one floppy drive, while it is
// A:): a touch of it would have DOS ask for its diskette and wait for a
// key. DOS's drive map (IOCTL 440Eh) is asked once for each letter: 0, or
// the letter it is now.
static char OtherNameOfDrive(char letter) {
    static char answers[26];  // 0: not asked yet, '-': its own drive
    if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return 0;
    char& answer = answers[letter - 'A'];
    if (!answer) {
        RealRegisters regs = Ax(0x440E);
        regs.ebx = uint32_t(letter - 'A' + 1);
        unsigned now = Dos(regs) ? (regs.eax & 0xFF) : 0;
        answer = now != 0 && now != unsigned(letter - 'A' + 1) && now <= 26 ? char('A' + now - 1) : '-';
    }
    return answer == '-' ? 0 : answer;
}

// DOS paths are this system's own: used exactly as stored.
int HostPath(const char* dos_path, char* host, size_t size, OpenFailure* failure) {
    if (std::strlen(dos_path) >= MAX_DOS_PATH || std::strlen(dos_path) >= size) {
        RememberFailure(dos_path, "path too long");
        *failure = OpenFailure::name_too_long;
        return PATH_NOT_FOUND;
    }
    if (dos_path[0] && dos_path[1] == ':') {
        if (char now = OtherNameOfDrive(dos_path[0])) {
            char reason[80];
            std::snprintf(reason, sizeof reason, "drive %c: is drive %c: by another name: DOS would ask for its diskette",
                          dos_path[0], now);
            RememberFailure(dos_path, reason);
            *failure = OpenFailure::not_a_file;
            return INVALID_DRIVE;
        }
    }
    std::strcpy(host, dos_path);
    return 0;
}

void SystemClose(PlatformFile* file) {
    if (held.file == file) DosUnlock(file, held.start, held.length);
    if (let_go.file == file) let_go = HeldLock{};
    CloseHandle(Handle(file));
    *file = PlatformFile{};
}

PlatformCalls Platform = {
    CommonFind,    DosOpen,   DosClose,  DosLock,         DosUnlock,           DosRead,        CommonSeek,
    CommonTell,    DosLength,     DosSleep,     DosMilliseconds, DosWallClock, DosSharingInstalled, DosMostRecordsPerLock,
    DosReadsCostByTheByte, CommonAllocate, CommonRelease, CommonPhase,
};

// ---------------------------------------------------------------------------
// Random bytes

// DOS has no source of them: what the PC has that changes from run to run
// is gathered instead. The date; the BIOS tick, 18.2 a second since
// midnight; how far into that tick the run is, by how often it can look at
// the tick before the next one comes (the timer chip's count, as this
// processor's speed measures it: a tick at most, once a run); and where
// DOS has put the program, which each PC's drivers and resident programs
// decide.
void PlatformRandomBytes(void* bytes, size_t count) {
    RealRegisters date = Ax(0x2A00);
    Dos(date);
    uint32_t tick = ReadLinearDword(BIOS_TICKS);
    // Bounded, should the tick stand still (no timer interrupt comes).
    uint32_t looks = 0;
    while (ReadLinearDword(BIOS_TICKS) == tick && looks < 0x1000000) ++looks;
    const uint64_t values[] = {uint64_t(date.ecx & 0xFFFF) << 48 | uint64_t(date.edx & 0xFFFF) << 32 | tick,
                               uint64_t(looks) << 32 | uint32_t(ProgramSegmentPrefix()) << 16 | TransferSegment()};
    FoldIntoBytes(bytes, count, values, sizeof values / sizeof values[0]);
}

// ---------------------------------------------------------------------------
// The standard streams

// A handle the program was started without is opened on NUL, which takes
// the lowest free handle: that one.
unsigned long ClaimStandardStreams() {
    unsigned long output_error = 0;
    for (uint16_t handle = 0; handle <= 2; ++handle) {
        uint16_t information, error = 0;
        if (DeviceInformation(handle, &information, &error) || error != INVALID_HANDLE) continue;
        RealRegisters regs = PathCall(handle == 0 ? 0x3D40 : 0x3D41, "NUL");
        if (Dos(regs) && uint16_t(regs.eax) != handle) CloseHandle(uint16_t(regs.eax));
        if (handle == 1) output_error = INVALID_HANDLE;
    }
    return output_error;
}

// ---------------------------------------------------------------------------
// The console: DOS's screen is in the board's own code page, so the bytes go
// out as stored, but for the control bytes (ANSI.SYS would act on an
// escape), which become "?". The lead bytes of two-byte characters are the
// ranges DOS tells (INT 21h AX=6300h), for comparing text.

static void ReadLeadBytes(bool (&leads)[256]) {
    RealRegisters regs = Ax(0x6300);
    DosInterrupt(0x21, regs);
    // A DOS without the call leaves DS as it was given: 0.
    if ((regs.eax & 0xFF) != 0 || (regs.flags & CARRY_FLAG) || regs.ds == 0) return;
    uint32_t table = (uint32_t(regs.ds) << 4) + (regs.esi & 0xFFFF);
    for (int range = 0; range < 8; ++range, table += 2) {
        unsigned char bounds[2];
        CopyFromLinear(bounds, table, 2);
        if (bounds[0] == 0 && bounds[1] == 0) return;
        for (unsigned byte = bounds[0]; byte <= bounds[1] && byte < 256; ++byte) leads[byte] = true;
    }
}

bool StartConsole(unsigned, bool, ConsoleText (&table)[256], bool (&leads)[256], bool* terminal) {
    for (unsigned byte = 0; byte < 256; ++byte) table[byte] = StoredByte(byte);
    ReadLeadBytes(leads);
    uint16_t information;
    *terminal = DeviceInformation(1, &information) && (information & 0x82) == 0x82;
    return true;
}

bool ConvertTwoBytes(unsigned char, unsigned char, ConsoleText&) { return false; }

bool ConsoleLinesEndInCrLf() { return true; }

unsigned long SendToConsole(const char* bytes, size_t count) { return WriteToHandle(1, bytes, count, false); }

void SendToStandardError(const char* bytes, size_t count) { WriteToHandle(2, bytes, count, true); }

// COMMAND.COM redirects standard output alone: standard error stays on the
// screen.
bool StandardErrorIsStandardOutput() { return false; }

// ---------------------------------------------------------------------------
// The report file
//
// Written under a temporary name that this run made (DUPEPH.$00, or $01,
// ...). DOS renames only onto a free name, so the old report is first moved
// aside, under the temporary name with "~" for its "$" (DUPEPH.~00): a
// name that stays this run's own for as long as its temporary file does.
//
// Where SHARE or a network server keeps sharing modes, a run holds its
// temporary file open from its making until it is renamed, and its aside
// from before it lets go of the temporary file until both renames are
// done; another run's open of either that denies all is refused meanwhile,
// and that tells a live run's files from what a stopped run left. DOS
// renames and removes only a file that no one holds open, so each is let
// go just before. On plain DOS without SHARE, where one program runs at a
// time, every such file is a stopped run's.

// The report being written: its handle, while it is written; the handle
// that holds it from then until it is renamed; its temporary name, and the
// bytes DOS took, which its close holds against the file on the disk.
struct ReportBeingWritten {
    intptr_t handle;
    intptr_t hold;
    uint32_t written;
    char temporary[HOST_PATH_SIZE];
};
static ReportBeingWritten report = {-1, -1, 0, ""};

// Whether a live run holds the file: an open that denies all is refused.
// What cannot be opened for another reason but that it is missing (a
// folder, a drive not ready) counts as held: nothing is done to it.
static bool HeldByARun(const char* path) {
    uint16_t error;
    RealRegisters regs = PathCall(0x3D10, path);  // read access, deny all
    if (Dos(regs, &error)) {
        CloseHandle(uint16_t(regs.eax));
        return false;
    }
    return error != FILE_NOT_FOUND && error != PATH_NOT_FOUND;
}

// The temporary name that an aside stands beside: "~" back to "$".
static bool TemporaryOfAside(const char* aside, char* temporary, size_t size) {
    size_t length = std::strlen(aside);
    if (length < 4 || length >= size) return false;
    std::memcpy(temporary, aside, length + 1);
    temporary[length - 3] = '$';
    return true;
}

// Whether the aside is a live run's: its temporary file is held, or it is
// (looked at in that order, the order in which a run lets go of them).
static bool AsideHeld(const char* aside) {
    char temporary[HOST_PATH_SIZE];
    return !TemporaryOfAside(aside, temporary, sizeof temporary) || HeldByARun(temporary) || HeldByARun(aside);
}

// The newest aside of the report `host_path`, with its folder.
static bool NewestAside(const char* host_path, char* aside, size_t size) {
    const char* base = BaseName(host_path);
    int folder = int(base - host_path);
    char pattern[HOST_PATH_SIZE], found[13];
    std::snprintf(pattern, sizeof pattern, "%.*s%.*s.~??", folder, host_path, int(std::strcspn(base, ".")), base);
    if (!NewestAsideName(pattern, found, sizeof found)) return false;
    std::snprintf(aside, size, "%.*s%s", folder, host_path, found);
    return true;
}

// A read-only report is refused when it is to be replaced, not here. A run
// that stopped between its two renames (the PC switched off) left the
// old report under its aside name only: where the report's name is free,
// the newest aside of it is put back, unless a live run holds it (a run
// between its renames, whose second puts its report there).
unsigned long ReportTarget(char* host_path, size_t) {
    if (Exists(host_path)) return 0;
    char aside[HOST_PATH_SIZE];
    if (NewestAside(host_path, aside, sizeof aside) && !AsideHeld(aside)) Rename(aside, host_path);
    return 0;
}

// For writing, denying others writing.
constexpr uint8_t WRITING_DENYING_WRITES = 0x21;

// Never empties a file that another run is writing. A name whose aside
// name is taken is passed over as a taken one.
unsigned long CreateHostFile(const char* host_path, const char*, intptr_t* handle) {
    uint16_t made, error;
    if (!CreateNew(host_path, WRITING_DENYING_WRITES, &made, &error)) return error;
    char aside[HOST_PATH_SIZE];
    if (!AsideName(host_path, aside, sizeof aside) || Exists(aside)) {
        CloseHandle(made);
        RemoveHostFile(host_path);
        return FILE_EXISTS;
    }
    *handle = made;
    report = ReportBeingWritten{made, -1, 0, ""};
    std::snprintf(report.temporary, sizeof report.temporary, "%s", host_path);
    return 0;
}

// DOS answers "file exists" for a file; for a folder, "access denied" (or,
// under DOSBox, "file not found"): whatever the answer, a name that has
// attributes is taken.
bool NameIsTaken(const char* host_path, unsigned long error) {
    return error == FILE_EXISTS || Exists(host_path);
}

// What a stopped run left: its temporary file, and an aside beside a
// report that is there (where the report is missing, the aside is the old
// report itself, which ReportTarget puts back). What a live run holds, and
// what DOS will not remove (a read-only file, a folder), stays.
bool RemoveLeftover(const char* host_path, const char* replaces) {
    char aside[HOST_PATH_SIZE];
    if (!AsideName(host_path, aside, sizeof aside)) return false;
    if (Exists(aside)) {
        if (!Exists(replaces) || AsideHeld(aside)) return false;
        RemoveHostFile(aside);
        if (Exists(aside)) return false;
    }
    if (!Exists(host_path)) return true;
    if (HeldByARun(host_path)) return false;
    RemoveHostFile(host_path);
    return !Exists(host_path);
}

// A Ctrl-C that comes meanwhile ends the run once the change is whole.
void BeginReportChange() {
    changing_report = true;
    HoldBreaks(true);
}

void EndReportChange() {
    changing_report = false;
    HoldBreaks(false);
    EndRunOnBreak();
}

unsigned long WriteHostFile(intptr_t handle, const char* bytes, size_t count) {
    unsigned long error = WriteToHandle(uint16_t(handle), bytes, count, false);
    if (!error && handle == report.handle) report.written += uint32_t(count);
    return error;
}

// The temporary file held for reading, denying nothing (not even this
// run's own opens of it): once it is closed for writing, and again after a
// rename that was refused.
static void HoldTemporaryFile() {
    uint16_t hold, error;
    if (report.hold < 0 && OpenForReading(report.temporary, &hold, &error)) report.hold = hold;
}

static void LetGoOfTemporaryFile() {
    if (report.hold < 0) return;
    CloseHandle(uint16_t(report.hold));
    report.hold = -1;
}

// DOS may answer as done a write that never reaches the disk (an emulator
// over a full host disk, a redirector that writes behind): the report, once
// closed, is opened again for its length.
unsigned long FinishHostFile(intptr_t handle) {
    if (handle != report.handle) return INVALID_HANDLE;
    HoldTemporaryFile();
    report.handle = -1;
    if (!CloseHandle(uint16_t(handle))) return INVALID_HANDLE;
    return LengthCheck(report.temporary, report.written);
}

void ReleaseHostFile(intptr_t handle) {
    if (IsTurnFile(handle)) {
        LetGoOfTurnFile();
        return;
    }
    LetGoOfTemporaryFile();
    if (handle != report.handle) return;
    report.handle = -1;
    CloseHandle(uint16_t(handle));
}

// The old report is moved aside first, so that a rename that fails puts it
// back: for a moment there is no DUPEPH.OUT, but a report is never lost.
// What could not be removed once moved aside (a folder, a read-only file)
// is left where it is, and the new report is refused its name. A report
// that is missing while another run holds its aside (between its two
// renames) is waited for, as one that another program holds open: that
// run's report goes in first. Another run's report that takes the name
// between this run's renames is newer than the one moved aside, which is
// removed; the replacing is then tried again, over that report.
unsigned long ReplaceHostFile(const char* from, const char* to) {
    HoldTemporaryFile();
    uint16_t attributes;
    bool there = AttributesOf(to, &attributes);
    if (there && (attributes & (READ_ONLY | FOLDER))) return ACCESS_DENIED;
    char aside[HOST_PATH_SIZE];
    if (!AsideName(from, aside, sizeof aside)) return INVALID_FUNCTION;
    char other[HOST_PATH_SIZE];
    if (!there && NewestAside(to, other, sizeof other) && AsideHeld(other)) return SHARING_VIOLATION;
    LetGoOfTurnFileAt(to);
    bool moved_aside = there && Rename(to, aside) == 0;
    uint16_t aside_hold = 0, ignored;
    bool aside_held = moved_aside && OpenForReading(aside, &aside_hold, &ignored);
    LetGoOfTemporaryFile();
    unsigned long error = Rename(from, to);
    if (aside_held) CloseHandle(aside_hold);
    if (!moved_aside) return error;
    if (!error) {
        RemoveHostFile(aside);
        return 0;
    }
    if (Rename(aside, to) == 0 || !Exists(to)) return error;
    RemoveHostFile(aside);
    return SHARING_VIOLATION;
}

// Another program holds the report open: SHARE refuses its rename, or that
// of the old one aside, with a sharing violation or "access denied" (which
// of a read-only report or a folder is for good). A turn's file is never
// tried again once the turn let go of it: another run may have had its
// turn since, and this run's change, made from the file as it was, would
// go over that run's.
bool ReplaceIsRefused(unsigned long error, const char* to) {
    if (TurnLetGoAt(to)) return false;
    if (error == SHARING_VIOLATION || error == LOCK_VIOLATION) return true;
    uint16_t attributes;
    return error == ACCESS_DENIED && AttributesOf(to, &attributes) && !(attributes & (READ_ONLY | FOLDER));
}

void DiscardHostFile(intptr_t handle, const char* host_path) {
    ReleaseHostFile(handle);
    RemoveHostFile(host_path);
}

// ---------------------------------------------------------------------------
// Turns at a file that runs change, and the durable report
//
// A turn is the lock of TURN_BYTE that SHARE or a network redirector gives
// (AH=5Ch). Where nothing can lock (no SHARE: DOS answers "invalid
// function"), no other program runs beside this one, and the turn is had.
// DOS renames no file that a program holds open (SHARE and servers refuse
// it, and plain DOS leaves the result undefined), so the turn's own file
// is let go, its lock with it, just before it is moved aside for the new
// file (ReplaceHostFile, as a report is replaced); another run that opens
// it meanwhile has the rename refused, and the change fails whole, never
// tried again: nothing that either run made is lost. Between the two
// renames the file is missing, and its aside held: another run that finds
// it so waits for its turn as behind a lock, and never makes the file anew
// (it would be empty, and the run that moved it aside would find its name
// taken); an aside that no run holds is the file itself, left by a run
// that stopped between its renames, and is put back first.

namespace {

// Read and write (2), denying nothing (40h).
constexpr uint16_t OPEN_FOR_TURN = 0x3D42;

// From OpenForTurn to the release of its handle; `open` until it is let
// go. `between_renames`: the file was missing while another run held its
// aside, and nothing was opened.
struct TurnFile {
    bool in_turn;
    bool open;
    bool locked;
    bool between_renames;
    uint16_t handle;
    char host[HOST_PATH_SIZE];
};
TurnFile turn_file{};

// The handle of a turn that opened nothing: no DOS handle has that number.
constexpr uint16_t NO_HANDLE = 0xFFFF;

RealRegisters TurnByteRegisters(uint16_t ax, uint16_t handle) {
    RealRegisters regs = Ax(ax);
    regs.ebx = handle;
    regs.ecx = TURN_BYTE >> 16;
    regs.edx = TURN_BYTE & 0xFFFF;
    regs.esi = 0;
    regs.edi = 1;
    return regs;
}

// The turn's file closed, its lock let go first: a lock that a close
// leaves behind is undefined in DOS.
void CloseTurnFile() {
    if (turn_file.locked) {
        RealRegisters regs = TurnByteRegisters(0x5C01, turn_file.handle);
        Dos(regs);
    }
    CloseHandle(turn_file.handle);
    turn_file.open = turn_file.locked = false;
}

bool IsTurnFile(intptr_t handle) { return turn_file.in_turn && intptr_t(turn_file.handle) == handle; }

// Its handle is not closed twice: DOS may have given its number to
// another file since.
void LetGoOfTurnFile() {
    if (turn_file.open) CloseTurnFile();
    turn_file.in_turn = false;
}

bool IsTurnAt(const char* host_path) { return turn_file.in_turn && std::strcmp(turn_file.host, host_path) == 0; }

void LetGoOfTurnFileAt(const char* host_path) {
    if (IsTurnAt(host_path) && turn_file.open) CloseTurnFile();
}

bool TurnLetGoAt(const char* host_path) { return IsTurnAt(host_path) && !turn_file.open; }

// The file missing, and another run between its two renames: its aside
// held. A stopped run's aside is put back (ReportTarget).
bool BetweenRenames(const char* host_path) {
    char aside[HOST_PATH_SIZE];
    if (NewestAside(host_path, aside, sizeof aside) && AsideHeld(aside)) return true;
    char target[HOST_PATH_SIZE];
    std::snprintf(target, sizeof target, "%s", host_path);
    ReportTarget(target, sizeof target);
    return false;
}

}  // namespace

unsigned long OpenForTurn(const char* host_path, intptr_t* handle) {
    uint16_t error;
    RealRegisters regs = PathCall(OPEN_FOR_TURN, host_path);
    bool opened = Dos(regs, &error);
    bool between_renames = false;
    if (!opened && error == FILE_NOT_FOUND) {
        between_renames = BetweenRenames(host_path);
        if (!between_renames) {
            if (!CreateMissing(host_path, &error)) return error;
            regs = PathCall(OPEN_FOR_TURN, host_path);
            opened = Dos(regs, &error);
        }
    }
    if (!opened && !between_renames) return error;
    turn_file = TurnFile{true, opened, false, between_renames, opened ? uint16_t(regs.eax) : NO_HANDLE, ""};
    std::snprintf(turn_file.host, sizeof turn_file.host, "%s", host_path);
    *handle = intptr_t(turn_file.handle);
    return 0;
}

unsigned long LockTurnByte(intptr_t handle, bool* held) {
    *held = IsTurnFile(handle) && turn_file.between_renames;
    if (*held) return 0;
    uint16_t error;
    RealRegisters regs = TurnByteRegisters(0x5C00, uint16_t(handle));
    if (Dos(regs, &error)) {
        turn_file.locked = true;
        return 0;
    }
    if (error == LOCK_VIOLATION || error == SHARING_VIOLATION) {
        *held = true;
        return 0;
    }
    return error == INVALID_FUNCTION ? 0 : error;
}

// While this run holds the file open, DOS gives its name to no other
// file (SHARE and servers rename and remove no open file), and without
// them no other program runs.
bool StillAtName(intptr_t, const char*) { return true; }

int32_t HostFileLength(intptr_t handle) {
    uint32_t end;
    if (!SeekTo(uint16_t(handle), 0, 0x4202, &end)) return -1;
    return end > 0x7FFFFFFFu ? -1 : int32_t(end);
}

uint32_t ReadHostFile(intptr_t handle, uint32_t offset, void* destination, uint32_t length) {
    PlatformFile file{};
    file.handle = handle;
    file.position = offset;
    return DosRead(&file, destination, length);
}

// Commit (AH=68h, DOS 3.3 and later), or before it the close of a copy of
// the handle, which writes the file's buffers and its entry; then a disk
// reset (AH=0Dh), which a cache that writes behind (SMARTDRV) honours too.
unsigned long SyncHostFile(intptr_t handle) {
    RealRegisters regs = Ax(0x6800);
    regs.ebx = uint16_t(handle);
    uint16_t error;
    if (!Dos(regs, &error)) {
        if (error != INVALID_FUNCTION) return error;
        regs = Ax(0x4500);
        regs.ebx = uint16_t(handle);
        if (!Dos(regs, &error)) return error;
        if (!CloseHandle(uint16_t(regs.eax))) return INVALID_HANDLE;
    }
    regs = Ax(0x0D00);
    Dos(regs);
    return 0;
}

// DOS writes a folder's entry at the rename itself; a cache that writes
// behind is made to write it now.
void SyncFolderOf(const char*) {
    RealRegisters regs = Ax(0x0D00);
    Dos(regs);
}
