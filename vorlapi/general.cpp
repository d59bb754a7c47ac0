// Start-up, the BBS's records, and the way out.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "VORLAPI.h"
#include "platform/platform.h"
#include "sfiles.h"

char Node1sMainDirectory[81];

SYSDAT1DATA SysDat1Data;
SYSDAT2DATA SysDat2Data;
USERSDATA UsersData;

PlatformFile* MConfFile = nullptr;
PlatformFile* FAreaFile = nullptr;
PlatformFile* UsersFile = nullptr;
PlatformFile* UsersSupFile = nullptr;

int16_t NumberOfMessageAreas = 0;
int16_t NumberOfFileAreas = 0;
uint16_t SupplementalLength = 0;
int16_t NumberOfUsers = 0;

unsigned char* UsersSupMessages = nullptr;
unsigned char* UsersSupFiles = nullptr;
INDEXENTRY* UsersIndex = nullptr;
INDEXENTRY* AliasIndex = nullptr;

[[noreturn, gnu::format(printf, 1, 2)]] static void DefaultErrorRoutine(const char* format, ...);
VORLERRORROUTINE VorlErrorRoutine = DefaultErrorRoutine;

// The hook never returns. Should a replacement ever do so, stop here rather
// than go on with a stream or buffer that is not there.
[[noreturn]] static void Fail(const char* format, const char* name = nullptr) {
    VorlErrorRoutine(format, name);
    std::abort();
}

[[noreturn]] static void FailToOpen(const char* name) {
    PlatformExplainLastFailure();
    Fail("Unable to open: %s", name);
}

// ---------------------------------------------------------------------------
// Paths

// "<main directory>\<rest>". A path that does not fit is refused, never cut:
// a cut path could open or create some other file.
static void BuildPath(char (&path)[VORL_PATH_SIZE], const char* rest, const char* name) {
    int length = std::snprintf(path, sizeof path, "%.81s\\%s", Node1sMainDirectory, rest);
    if (length < 0 || size_t(length) >= sizeof path) Fail("Main directory too long for: %s", name);
}

static void BuildMworkPath(char (&path)[VORL_PATH_SIZE], const char* name) {
    char rest[32];
    std::snprintf(rest, sizeof rest, "MWORK\\%s", name);
    BuildPath(path, rest, name);
}

// At start-up the files of MWORK are created empty when missing, so that a
// new BBS without them still starts; an existing file is opened as it
// stands.
static PlatformFile* OpenMworkFile(const char* name) {
    char path[VORL_PATH_SIZE];
    BuildMworkPath(path, name);
    PlatformFile* file = fsopen(path, WhenMissing::fail, SH_DENYNO);
    if (!file) file = fsopen(path, WhenMissing::create, SH_DENYNO);
    if (!file) FailToOpen(name);
    return file;
}

// During the run a file that has gone (renamed away by a tool that rebuilds
// it) is never created anew under the nodes: its record cannot be read.
static PlatformFile* ReopenMworkFile(const char* name) {
    char path[VORL_PATH_SIZE];
    BuildMworkPath(path, name);
    OpenOutcome outcome;
    PlatformFile* file = SharedOpen(path, WhenMissing::fail, &outcome);
    if (file) return file;
    if (outcome == OpenOutcome::missing) {
        PlatformExplainLastFailure();
        Fail("Disk read error: %s", name);
    }
    FailToOpen(name);
}

void VorlOpenMCONFDAT() { MConfFile = OpenMworkFile("MCONF.DAT"); }
void VorlOpenFAREADAT() { FAreaFile = OpenMworkFile("FAREA.DAT"); }
static void ForgetWindow();

// A new stream on the user file starts with no window of records.
void VorlOpenUSERSDAT() {
    ForgetWindow();
    UsersFile = OpenMworkFile("USERS.DAT");
}
void VorlOpenUSERSSUP() { UsersSupFile = OpenMworkFile("USERS.SUP"); }

// ---------------------------------------------------------------------------
// Records

// A record is read again, after its file has been opened anew, for as long as
// another process keeps it locked. Any other failure gets one such cycle too
// (a stale handle on a network drive recovers that way); a second one in a
// row means the record is not there to be read (the file is too short, has
// shrunk, or the disk fails), and more cycles would never end.
static bool WorthAnotherCycle(ReadOutcome outcome, int* unexplained_failures) {
    if (outcome == ReadOutcome::refused_by_lock) {
        *unexplained_failures = 0;
        return true;
    }
    return ++*unexplained_failures < 2;
}

static void ReadConfigurationRecord(const char* path, const char* name, void* record) {
    int unexplained_failures = 0;
    for (;;) {
        PlatformFile* file = fsopen(path, WhenMissing::fail, SH_DENYNO);
        if (!file) FailToOpen(name);
        uint32_t bytes;
        ReadOutcome outcome = LockedRead(record, 256, file, &bytes);
        Platform.close(file);
        if (outcome == ReadOutcome::complete) return;
        if (!WorthAnotherCycle(outcome, &unexplained_failures)) Fail("Disk read error: %s", name);
    }
}

// Read before start-up, while IsShare is still 0: without a lock.
void VorlReadSYSDAT2DAT() { ReadConfigurationRecord("SYSDAT2.DAT", "SYSDAT2.DAT", &SysDat2Data); }

void VorlReadSYSDAT1DAT() {
    char path[VORL_PATH_SIZE];
    BuildPath(path, "SYSDAT1.DAT", "SYSDAT1.DAT");
    ReadConfigurationRecord(path, "SYSDAT1.DAT", &SysDat1Data);
}

// One record under a lock of its own, waited for as long as a node holds it.
static void ReadOneUserRecord(int16_t record_number) {
    int32_t offset = int32_t(int16_t(record_number - 1)) * USERS_RECORD_SIZE;
    int unexplained_failures = 0;
    for (;;) {
        ReadOutcome outcome = ReadOutcome::short_read;
        uint32_t bytes;
        if (Platform.seek(UsersFile, offset)) outcome = LockedRead(&UsersData, sizeof UsersData, UsersFile, &bytes);
        if (outcome == ReadOutcome::complete) return;
        if (!WorthAnotherCycle(outcome, &unexplained_failures)) Fail("Disk read error: %s", "USERS.DAT");
        Platform.close(UsersFile);
        UsersFile = nullptr;
        UsersFile = ReopenMworkFile("USERS.DAT");
    }
}

// ---------------------------------------------------------------------------
// Windows of user records
//
// Each lock, read and unlock of a board on another PC is a round trip, so
// records are read RecordsPerLock at a time: one lock over their bytes, one
// read, the unlock, and the records that follow are served from the window.
// A window is only ever served going forward: a read of a record at or
// before the last one asked for reads the file afresh (the report's second
// reads, after the scan, where they are not read alone: VorlRereadUSERSDAT).
// A window whose lock another process is in the way of is halved, without
// waiting, until it locks or the record asked for stands alone; that record
// is then read on its own, with every wait, as any record is. So a held
// record keeps back only itself, never the records around it, and no lock
// is held between calls.

int16_t RecordsPerLock = MAX_RECORDS_PER_LOCK;
static bool records_per_lock_chosen = false;

void VorlChooseRecordsPerLock(int16_t count) {
    RecordsPerLock = count;
    records_per_lock_chosen = true;
}

// Where the system would grant a lock over several records around one that
// a node holds, a window takes no more records than its locks may cover,
// unless the sysop chose how many (VARNOK_RECORDS_PER_LOCK).
static void KeepWindowsWithinTheSystemsLocks() {
    if (!IsShare || records_per_lock_chosen) return;
    int most = Platform.most_records_per_lock();
    if (most > 0 && most < RecordsPerLock) RecordsPerLock = int16_t(most);
}

static USERSDATA window[MAX_RECORDS_PER_LOCK];
static int32_t window_first = 0;  // record number of window[0]
static int32_t window_count = 0;  // 0 when there is no window
static int32_t last_asked = 0;

static void ForgetWindow() { window_first = window_count = last_asked = 0; }

static bool InWindow(int32_t record_number) {
    return record_number > last_asked && record_number >= window_first &&
           record_number < window_first + window_count;
}

// A window of up to RecordsPerLock records from `first` (never past the
// last record counted at start-up), narrowed while its lock is refused.
// False when only the record itself is left to read.
static bool ReadWindow(int32_t first) {
    window_first = window_count = 0;
    int32_t count = std::min<int32_t>(RecordsPerLock, int32_t(NumberOfUsers) - first + 1);
    for (; count > 1; count /= 2) {
        if (!Platform.seek(UsersFile, (first - 1) * USERS_RECORD_SIZE)) return false;
        uint32_t bytes;
        ReadOutcome outcome = LockedReadOnce(window, uint32_t(count) * USERS_RECORD_SIZE, UsersFile, &bytes);
        if (outcome == ReadOutcome::refused_by_lock) continue;
        // A file cut short during the run: the records that are whole.
        int32_t whole = int32_t(bytes / USERS_RECORD_SIZE);
        if (whole == 0) return false;
        window_first = first;
        window_count = whole;
        return true;
    }
    return false;
}

void VorlReadUSERSDAT(int16_t record_number) {
    bool in_window = InWindow(record_number);
    last_asked = record_number;
    // A record number before the first gives no window: its offset is
    // negative, and no seek takes it.
    if (in_window || ReadWindow(record_number)) {
        UsersData = window[record_number - window_first];
        return;
    }
    ReadOneUserRecord(record_number);
}

// The records read again are far apart (some ten records between them on
// a big board): where reads of the user file cost by the byte (a local
// drive under DOS) each is read alone, and elsewhere as any record, in a
// window from it, which costs one request where it may serve a few of
// them.
static bool rereads_alone = false;

void VorlRereadUSERSDAT(int16_t record_number) {
    if (rereads_alone)
        ReadOneUserRecord(record_number);
    else
        VorlReadUSERSDAT(record_number);
}

// The counts are 16-bit, like every record number: a file with more records
// than that is refused rather than counted wrong.
static int16_t CountRecords(PlatformFile* file, int32_t record_size, const char* name) {
    int32_t length = Platform.length(file);
    if (length < 0) Fail("Disk read error: %s", name);
    int32_t count = length / record_size;
    if (count > INT16_MAX) Fail("Too many records in: %s", name);
    return int16_t(count);
}

int16_t VorlNumberInMCONFDAT() { return CountRecords(MConfFile, MCONF_RECORD_SIZE, "MCONF.DAT"); }
int16_t VorlNumberInFAREADAT() { return CountRecords(FAreaFile, FAREA_RECORD_SIZE, "FAREA.DAT"); }
int16_t VorlNumberInUSERSDAT() { return CountRecords(UsersFile, USERS_RECORD_SIZE, "USERS.DAT"); }

void VorlStripSpaces(char* text) {
    size_t leading = std::strspn(text, " ");
    if (leading) std::memmove(text, text + leading, std::strlen(text + leading) + 1);
    size_t length = std::strlen(text);
    while (length > 1 && text[length - 1] == ' ') text[--length] = '\0';
}

// ---------------------------------------------------------------------------
// Start-up and exit

// Sized in full: the counts go up to 32767, so a 16-bit size would wrap.
static void* Allocate(size_t bytes) {
    void* block = Platform.allocate(bytes);
    if (!block) Fail("Not enough memory!");
    return block;
}

// One locked read of the first NumberOfUsers entries.
static void LoadIndex(const char* name, INDEXENTRY* entries) {
    PlatformFile* file = OpenMworkFile(name);
    uint16_t items = fsread(entries, sizeof(INDEXENTRY), uint16_t(NumberOfUsers), file);
    Platform.close(file);
    if (items < uint16_t(NumberOfUsers)) Fail("Disk read error: %s", name);
}

static void ExitCleanup();

void VorlInitialize() {
    VorlCheckForShareExe();
    KeepWindowsWithinTheSystemsLocks();
    VorlReadSYSDAT1DAT();

    VorlOpenMCONFDAT();
    NumberOfMessageAreas = VorlNumberInMCONFDAT();
    Platform.close(MConfFile);
    MConfFile = nullptr;

    VorlOpenFAREADAT();
    NumberOfFileAreas = VorlNumberInFAREADAT();
    Platform.close(FAreaFile);
    FAreaFile = nullptr;

    // Kept in 16 bits, as the BBS keeps it; nothing here uses it.
    SupplementalLength = uint16_t(10 * NumberOfMessageAreas + 2 * NumberOfFileAreas);
    if (NumberOfMessageAreas != 0)
        UsersSupMessages = static_cast<unsigned char*>(Allocate(10 * size_t(NumberOfMessageAreas)));
    if (NumberOfFileAreas != 0)
        UsersSupFiles = static_cast<unsigned char*>(Allocate(2 * size_t(NumberOfFileAreas)));

    VorlOpenUSERSDAT();
    NumberOfUsers = VorlNumberInUSERSDAT();
    rereads_alone = Platform.reads_cost_by_the_byte(UsersFile);

    if (NumberOfUsers != 0) {
        bool aliases = SysDat1Data.AllowAliasesFlag != 0;
        size_t index_bytes = sizeof(INDEXENTRY) * size_t(NumberOfUsers);
        UsersIndex = static_cast<INDEXENTRY*>(Allocate(index_bytes));
        if (aliases) AliasIndex = static_cast<INDEXENTRY*>(Allocate(index_bytes));
        LoadIndex("USERS.IDX", UsersIndex);
        if (aliases) LoadIndex("ALIAS.IDX", AliasIndex);
    }

    VorlOpenUSERSSUP();
    std::atexit(ExitCleanup);
}

static void FreeBuffer(void* block) {
    if (block) Platform.release(block);
}

NodeFile VorlReadNodeFile(const char* name, void (*each)(const char* block, size_t size, void* context),
                          void* context) {
    // A block at a time: the last report of a big board is larger than
    // what the DOS build may hold beside the board.
    static char block[8192];
    OpenOutcome outcome;
    PlatformFile* file = SharedOpen(name, WhenMissing::fail, &outcome);
    if (!file) return outcome == OpenOutcome::missing ? NodeFile::missing : NodeFile::unreadable;
    int32_t length = Platform.length(file);
    bool whole = length >= 0;
    for (int32_t left = length; whole && left > 0;) {
        uint32_t wanted = uint32_t(std::min<int32_t>(left, int32_t(sizeof block)));
        whole = Platform.read(file, block, wanted) == wanted;
        if (whole) each(block, wanted, context);
        left -= int32_t(wanted);
    }
    Platform.close(file);
    return whole ? NodeFile::read : NodeFile::unreadable;
}

static void ExitCleanup() {
    PlatformCloseAll();
    MConfFile = FAreaFile = UsersFile = UsersSupFile = nullptr;
    FreeBuffer(UsersSupMessages);
    FreeBuffer(UsersSupFiles);
    FreeBuffer(UsersIndex);
    FreeBuffer(AliasIndex);
    UsersSupMessages = UsersSupFiles = nullptr;
    UsersIndex = AliasIndex = nullptr;
}

// The message goes out exactly as formatted, with no line end (on a
// terminal the line is then ended, so that the prompt does not follow it).
// A message that standard output could not show is told on standard error.
// Without its buffer, or when the message would not fit it, it is printed
// straight from its format: the sysop must always see why the run stopped.
// Where standard output is no terminal, the message is told on standard
// error too (cut short there should it not fit a line of its own).
static void DefaultErrorRoutine(const char* format, ...) {
    constexpr size_t MESSAGE_SIZE = 1024;
    char* message = static_cast<char*>(Platform.allocate(MESSAGE_SIZE));
    char repeated[256];
    va_list arguments;
    va_start(arguments, format);
    bool formatted = false;
    if (message) {
        va_list copy;
        va_copy(copy, arguments);
        int length = std::vsnprintf(message, MESSAGE_SIZE, format, copy);
        va_end(copy);
        formatted = length >= 0 && size_t(length) < MESSAGE_SIZE;
    }
    if (!formatted) {
        va_list copy;
        va_copy(copy, arguments);
        if (std::vsnprintf(repeated, sizeof repeated, format, copy) < 0) repeated[0] = '\0';
        va_end(copy);
    }
    if (formatted)
        PlatformWriteConsole(message);
    else
        PlatformVPrint(format, arguments);
    va_end(arguments);
    PlatformEndConsoleLine();
    PlatformRepeatFatalMessage(formatted ? message : repeated);
    FreeBuffer(message);
    PlatformStandardOutputArrived();
    std::exit(1);
}
