// The parts of the platform layer that are the same on every system: the
// table of open files, the waiting rules of a failed open, the notes on
// standard error, and the report file with DOS line ends, which replaces
// the old one only when it is complete.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "platform_internal.h"

int platform_break_countdown = BREAK_LOOK_INTERVAL;

// ---------------------------------------------------------------------------
// Open files

constexpr int MAX_OPEN_FILES = 16;
static PlatformFile open_files[MAX_OPEN_FILES];

PlatformFile* FreeFileSlot() {
    for (PlatformFile& file : open_files)
        if (!file.in_use) return &file;
    return nullptr;
}

PlatformFile* TakeFileSlot(PlatformFile* slot, intptr_t handle, const char* host) {
    slot->in_use = true;
    slot->handle = handle;
    slot->position = 0;
    std::snprintf(slot->host, sizeof slot->host, "%s", host);
    return slot;
}

// Positions are our own: reads are positioned, so there is no seek call.
bool CommonSeek(PlatformFile* file, int32_t offset) {
    if (offset < 0) return false;
    file->position = offset;
    return true;
}

uint32_t CommonTell(PlatformFile* file) { return uint32_t(file->position); }

void* CommonAllocate(size_t bytes) { return std::malloc(bytes); }
void CommonRelease(void* block) { std::free(block); }
void CommonPhase(RunPhase) {}

// Linux's and Windows' locks are refused over any part of a range that
// another process holds, however large the lock.
int CommonMostRecordsPerLock() { return 0; }

// A system call, or a file server's round trip, for each request.
bool CommonReadsCostByTheByte(PlatformFile*) { return false; }

void PlatformCloseAll() {
    for (PlatformFile& file : open_files)
        if (file.in_use) SystemClose(&file);
    CloseTextFile();
}

// ---------------------------------------------------------------------------
// The waiting rules of a failed open, for every system: only what another
// program may stop doing (a sharing mode, a lock) or what passes by itself
// (a busy server, a full handle table) is worth waiting for.

// A switch with no default, so that the compiler names a failure that has
// no rule.
OpenOutcome OutcomeOfFailedOpen(OpenFailure failure) {
    switch (failure) {
        case OpenFailure::no_such_file: return OpenOutcome::missing;
        case OpenFailure::not_a_folder:
        case OpenFailure::a_folder:
        case OpenFailure::access_denied:
        case OpenFailure::name_too_long:
        case OpenFailure::not_a_file: return OpenOutcome::failed;
        case OpenFailure::shared_elsewhere:
        case OpenFailure::busy: return OpenOutcome::refused;
    }
    __builtin_unreachable();
}

bool CommonFind(const char* dos_path, PlatformName* name, OpenOutcome* outcome) {
    ForgetFailure();
    name->dos_path = dos_path;
    OpenFailure failure;
    if (HostPath(dos_path, name->host, sizeof name->host, &failure) == 0) return true;
    *outcome = OutcomeOfFailedOpen(failure);
    return false;
}

// ---------------------------------------------------------------------------
// Notes on standard error

static char failed_host_path[HOST_PATH_SIZE];
static char failed_reason[256];

void ForgetFailure() { failed_reason[0] = '\0'; }

bool HasFailure() { return failed_reason[0] != '\0'; }

void RememberFailure(const char* host_path, const char* reason) {
    std::snprintf(failed_host_path, sizeof failed_host_path, "%s", host_path);
    std::snprintf(failed_reason, sizeof failed_reason, "%s", reason);
}

void RememberError(const char* host_path, unsigned long code) {
    char reason[256];
    DescribeError(code, reason, sizeof reason);
    RememberFailure(host_path, reason);
}

// Standard output first, so that a log of both streams reads in order; how
// standard output fared is told at the end of the run.
static void FlushBeforeNote() {
    char ignored[8];
    PlatformFlushConsole(ignored, sizeof ignored);
}

void Note(const char* host_path, const char* reason) {
    // A byte may become a character of up to three bytes in UTF-8.
    static char shown[3 * HOST_PATH_SIZE];
    ShowAsBoardText(host_path, shown, sizeof shown);
    FlushBeforeNote();
    const char* parts[] = {"varnok: ", shown, ": ", reason, "\n"};
    for (const char* part : parts) SendToStandardError(part, std::strlen(part));
}

void PlatformNoteOnFile(const PlatformFile* file, const char* text) { Note(file->host, text); }

void PlatformExplainLastFailure() {
    if (HasFailure()) Note(failed_host_path, failed_reason);
}

// A reopened file is the same file: its note is not given again.
void NoteReadWithoutLocks(const char* host_path, unsigned long code) {
    constexpr int MAX_NOTES = 16;
    static char noted[MAX_NOTES][HOST_PATH_SIZE];
    static int n_noted = 0;
    for (int i = 0; i < n_noted; ++i)
        if (std::strcmp(noted[i], host_path) == 0) return;
    if (n_noted < MAX_NOTES) std::snprintf(noted[n_noted++], HOST_PATH_SIZE, "%s", host_path);
    char reason[256];
    DescribeError(code, reason, sizeof reason);
    char note[300];
    std::snprintf(note, sizeof note, "read without record locks (%s)", reason);
    Note(host_path, note);
}

// ---------------------------------------------------------------------------
// Bytes that no user can know, where the system has no source of them

void FoldIntoBytes(void* bytes, size_t count, const uint64_t* values, size_t value_count) {
    unsigned char* out = static_cast<unsigned char*>(bytes);
    std::memset(out, 0, count);
    for (size_t at = 0; count > 0 && at < 8 * value_count; ++at)
        out[at % count] ^= static_cast<unsigned char>(values[at / 8] >> (8 * (at % 8)));
}

// ---------------------------------------------------------------------------
// DOS's glyphs for its control bytes, which a DOS screen shows as pictures:
// 0x00 (never shown: it ends a text) to 0x1F, then 0x7F.

static constexpr char32_t DOS_CONTROL_GLYPHS[33] = {
    U' ',     U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    U'\u2302',
};

char32_t DosGlyph(unsigned control_byte) { return DOS_CONTROL_GLYPHS[control_byte == 0x7F ? 32 : control_byte]; }

size_t EncodeUtf8(char32_t code_point, char* out) {
    if (code_point < 0x80) {
        out[0] = char(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = char(0xC0 | (code_point >> 6));
        out[1] = char(0x80 | (code_point & 0x3F));
        return 2;
    }
    out[0] = char(0xE0 | (code_point >> 12));
    out[1] = char(0x80 | ((code_point >> 6) & 0x3F));
    out[2] = char(0x80 | (code_point & 0x3F));
    return 3;
}

// ---------------------------------------------------------------------------
// The report: a text file of the DOS world, CR LF at every line end, whatever
// the host's own line end is. Gathered into blocks, written whole, under a
// temporary name of its own until it is complete.

struct PlatformTextFile {
    bool open;
    bool durable;  // synced to the disk before its rename, and its folder after
    intptr_t handle;
    unsigned long error;  // the first error, 0 while all went well
    size_t used;
    char block[8192];
    char host[HOST_PATH_SIZE];       // the report's name, or the file a link there leads to
    char temporary[HOST_PATH_SIZE];  // the name it is written under
};
static PlatformTextFile text_file;

// Why the report failed, kept apart from the failed opens: the layer may
// open a file between the failure and its message. A reason may name the
// temporary file.
constexpr size_t REPORT_REASON_SIZE = HOST_PATH_SIZE + 300;
static char report_failed_host[HOST_PATH_SIZE];
static char report_failed_reason[REPORT_REASON_SIZE];

static void RememberReportFailure(const char* host_path, const char* reason) {
    std::snprintf(report_failed_host, sizeof report_failed_host, "%s", host_path);
    std::snprintf(report_failed_reason, sizeof report_failed_reason, "%s", reason);
}

void RememberReportError(const char* host_path, unsigned long code) {
    char reason[256];
    DescribeError(code, reason, sizeof reason);
    RememberReportFailure(host_path, reason);
}

void PlatformExplainReportFailure() {
    if (report_failed_reason[0]) Note(report_failed_host, report_failed_reason);
}

void ForgetReportFailure() { report_failed_reason[0] = '\0'; }

void PlatformDescribeReportFailure(char* text, size_t size) {
    if (!report_failed_reason[0]) {
        text[0] = '\0';
        return;
    }
    std::snprintf(text, size, "%s: %s", report_failed_host, report_failed_reason);
}

// "DUPEPH.OUT" is written as "DUPEPH.$00", or "DUPEPH.$01" when that name
// is taken, and so on: DOS names, as DOS programs name the file they work
// on, beside the report (beside the file a link leads to), so that the
// rename stays on one disk. Two runs in one node directory each take a
// name of their own; a file that a stopped run left under a name is
// removed when the name is wanted, and anything that is no such leftover
// (another run's, a folder) is passed over.
constexpr int TEMPORARY_NAMES = 100;
// A leftover removed, its name may be taken by another run at that very
// moment: it is tried a few times before the next name.
constexpr int TRIES_OF_A_NAME = 3;

const char* BaseName(const char* path) {
    const char* base = path;
    for (const char* at = path; *at; ++at)
        if (*at == '/' || *at == '\\' || *at == ':') base = at + 1;
    return base;
}

static bool TemporaryName(const char* target, const char* dos_path, int number, char* name, size_t size) {
    const char* base = BaseName(target);
    const char* dos_name = BaseName(dos_path);
    int stem = int(std::strcspn(dos_name, "."));
    int length = std::snprintf(name, size, "%.*s%.*s.$%02d", int(base - target), target, stem, dos_name, number);
    return length > 0 && size_t(length) < size;
}

static bool FindReportTarget(const char* dos_path) {
    OpenFailure ignored;
    ForgetFailure();
    if (HostPath(dos_path, text_file.host, sizeof text_file.host, &ignored) != 0) {
        RememberReportFailure(failed_host_path, failed_reason);
        return false;
    }
    if (unsigned long error = ReportTarget(text_file.host, sizeof text_file.host)) {
        RememberReportError(text_file.host, error);
        return false;
    }
    return true;
}

// Made under the first temporary name that no file has, or only a leftover.
static bool CreateTemporaryFile(const char* dos_path) {
    for (int number = 0; number < TEMPORARY_NAMES; ++number) {
        if (!TemporaryName(text_file.host, dos_path, number, text_file.temporary, sizeof text_file.temporary)) {
            RememberReportFailure(text_file.host, "path too long");
            return false;
        }
        for (int tries = 0; tries < TRIES_OF_A_NAME; ++tries) {
            intptr_t handle;
            BeginReportChange();
            unsigned long error = CreateHostFile(text_file.temporary, text_file.host, &handle);
            if (!error) {
                text_file.handle = handle;
                text_file.open = true;
            }
            EndReportChange();
            if (!error) return true;
            if (!NameIsTaken(text_file.temporary, error)) {
                RememberReportError(text_file.temporary, error);
                return false;
            }
            if (!RemoveLeftover(text_file.temporary, text_file.host)) break;
        }
    }
    char reason[REPORT_REASON_SIZE];
    std::snprintf(reason, sizeof reason, "no temporary name is free (the last tried: %s)", text_file.temporary);
    RememberReportFailure(text_file.host, reason);
    return false;
}

PlatformTextFile* PlatformCreateTextFile(const char* dos_path) {
    report_failed_reason[0] = '\0';
    if (text_file.open || !FindReportTarget(dos_path) || !CreateTemporaryFile(dos_path)) return nullptr;
    text_file.error = 0;
    text_file.used = 0;
    text_file.durable = false;
    return &text_file;
}

static void Drain(PlatformTextFile* file) {
    if (file->used && !file->error) file->error = WriteHostFile(file->handle, file->block, file->used);
    file->used = 0;
}

static void Keep(PlatformTextFile* file, const char* bytes, size_t count) {
    while (count > 0) {
        if (file->used == sizeof file->block) Drain(file);
        size_t room = sizeof file->block - file->used;
        size_t part = count < room ? count : room;
        std::memcpy(file->block + file->used, bytes, part);
        file->used += part;
        bytes += part;
        count -= part;
    }
}

// Runs of the stored bytes kept whole, each line end among them (in a name)
// taken out for its stand-in; text with none, as nearly all is, kept whole
// once the string searches have found none.
void PlatformWriteStoredBytes(PlatformTextFile* file, const char* bytes, size_t count) {
    if (!std::memchr(bytes, '\n', count) && !std::memchr(bytes, '\r', count)) {
        Keep(file, bytes, count);
        return;
    }
    size_t run = 0;
    for (size_t at = 0; at < count; ++at) {
        if (WrittenByte(bytes[at]) == bytes[at]) continue;
        Keep(file, bytes + run, at - run);
        Keep(file, &LINE_END_STAND_IN, 1);
        run = at + 1;
    }
    Keep(file, bytes + run, count - run);
}

// A large piece goes out at once, not copied a block at a time.
void PlatformWriteBytes(PlatformTextFile* file, const char* bytes, size_t count) {
    if (count < sizeof file->block) {
        Keep(file, bytes, count);
        return;
    }
    Drain(file);
    if (!file->error) file->error = WriteHostFile(file->handle, bytes, count);
}

void PlatformKeepThroughPowerCut(PlatformTextFile* file) { file->durable = true; }

// The program's own text: each "\n" a line end.
void PlatformWriteText(PlatformTextFile* file, const char* text) {
    for (const char* end; (end = std::strchr(text, '\n')); text = end + 1) {
        Keep(file, text, size_t(end - text));
        Keep(file, "\r\n", 2);
    }
    Keep(file, text, std::strlen(text));
}

void RemoveUnfinishedReport() {
    if (!text_file.open) return;
    DiscardHostFile(text_file.handle, text_file.temporary);
    text_file.open = false;
}

// A report left half written (the run stopped) is removed: the old one stays.
void CloseTextFile() {
    BeginReportChange();
    RemoveUnfinishedReport();
    EndReportChange();
}

void PlatformAbandonTextFile(PlatformTextFile*) { CloseTextFile(); }

// "DUPEPH.OUT: not replaced by DUPEPH.$00: <reason>"
static void RememberReplaceError(const PlatformTextFile* file, unsigned long code) {
    char error[256], reason[REPORT_REASON_SIZE];
    DescribeError(code, error, sizeof error);
    std::snprintf(reason, sizeof reason, "not replaced by %s: %s", file->temporary, error);
    RememberReportFailure(file->host, reason);
}

// Another program that holds the old report open keeps a rename from
// replacing it on Windows, on DOS under SHARE and on a network file system:
// the rename is tried again, every 10 ms for a minute as an open is, in the
// platform's own time. An interruption may end the run while it waits.
constexpr uint64_t REPLACE_WAIT_MS = 60000;
constexpr unsigned REPLACE_LOOK_MS = 10;

static unsigned long ReplaceOnceLetGo(const PlatformTextFile* file) {
    uint64_t began = Platform.milliseconds();
    for (;;) {
        unsigned long error = ReplaceHostFile(file->temporary, file->host);
        if (!error || !ReplaceIsRefused(error, file->host) || Platform.milliseconds() - began >= REPLACE_WAIT_MS)
            return error;
        EndReportChange();
        Platform.sleep(REPLACE_LOOK_MS);
        BeginReportChange();
    }
}

bool PlatformCloseTextFile(PlatformTextFile* file) {
    Drain(file);
    unsigned long error = file->error;
    if (!error && file->durable) error = SyncHostFile(file->handle);
    BeginReportChange();
    if (!error) error = FinishHostFile(file->handle);
    unsigned long replace_error = error ? 0 : ReplaceOnceLetGo(file);
    if (error || replace_error)
        DiscardHostFile(file->handle, file->temporary);
    else
        ReleaseHostFile(file->handle);
    if (!error && !replace_error && file->durable) SyncFolderOf(file->host);
    file->open = false;
    EndReportChange();
    if (error) RememberReportError(file->temporary, error);
    if (replace_error) RememberReplaceError(file, replace_error);
    return !error && !replace_error;
}
