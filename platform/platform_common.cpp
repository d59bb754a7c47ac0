// The parts of the platform layer that are the same on every system: the
// table of open files, the waiting rules of a failed open, the notes on
// standard error, and the report file with DOS line ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "platform_internal.h"

// ---------------------------------------------------------------------------
// Open files

constexpr int MAX_OPEN_FILES = 16;
static PlatformFile open_files[MAX_OPEN_FILES];

PlatformFile* FreeFileSlot() {
    for (PlatformFile& file : open_files)
        if (!file.in_use) return &file;
    return nullptr;
}

PlatformFile* TakeFileSlot(PlatformFile* slot, intptr_t handle, bool read_only, const char* host) {
    slot->in_use = true;
    slot->read_only = read_only;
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

void PlatformCloseAll() {
    for (PlatformFile& file : open_files)
        if (file.in_use) SystemClose(&file);
    CloseTextFile();
}

// ---------------------------------------------------------------------------
// The waiting rules of a failed open, for every system: only what another
// program may stop doing (a sharing mode, a lock) or what passes by itself
// (a busy server, a full handle table) is worth waiting for.

struct OpenRule {
    OpenFailure failure;
    OpenOutcome outcome;
};

constexpr OpenRule OPEN_RULES[] = {
    {OpenFailure::no_such_file, OpenOutcome::missing},
    {OpenFailure::not_a_folder, OpenOutcome::failed},
    {OpenFailure::a_folder, OpenOutcome::failed},
    {OpenFailure::access_denied, OpenOutcome::failed},
    {OpenFailure::name_too_long, OpenOutcome::failed},
    {OpenFailure::not_a_file, OpenOutcome::failed},
    {OpenFailure::shared_elsewhere, OpenOutcome::refused},
    {OpenFailure::busy, OpenOutcome::refused},
};

OpenOutcome OutcomeOfFailedOpen(OpenFailure failure) {
    for (const OpenRule& rule : OPEN_RULES)
        if (rule.failure == failure) return rule.outcome;
    return OpenOutcome::refused;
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

void PlatformExplainLastFailure() {
    if (!HasFailure()) return;
    FlushBeforeNote();
    std::fprintf(stderr, "varnok: %s: %s\n", failed_host_path, failed_reason);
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
    FlushBeforeNote();
    std::fprintf(stderr, "varnok: %s: read without record locks (%s)\n", host_path, reason);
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
// the host's own line end is. Gathered into blocks, written whole.

struct PlatformTextFile {
    bool open;
    intptr_t handle;
    unsigned long error;  // the first error, 0 while all went well
    size_t used;
    char block[8192];
};
static PlatformTextFile text_file;
static char text_file_host[HOST_PATH_SIZE];

PlatformTextFile* PlatformCreateTextFile(const char* dos_path) {
    ForgetFailure();
    OpenFailure ignored;
    if (text_file.open || HostPath(dos_path, text_file_host, sizeof text_file_host, &ignored) != 0) return nullptr;
    intptr_t handle;
    if (unsigned long error = CreateHostFile(text_file_host, &handle)) {
        RememberError(text_file_host, error);
        return nullptr;
    }
    text_file.open = true;
    text_file.handle = handle;
    text_file.error = 0;
    text_file.used = 0;
    return &text_file;
}

static void Drain(PlatformTextFile* file) {
    if (file->used && !file->error) file->error = WriteHostFile(file->handle, file->block, file->used);
    file->used = 0;
}

static void Put(PlatformTextFile* file, const char* bytes, size_t count) {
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

void PlatformWriteText(PlatformTextFile* file, const char* text) {
    while (*text) {
        size_t line = std::strcspn(text, "\n");
        Put(file, text, line);
        text += line;
        if (*text == '\n') {
            Put(file, "\r\n", 2);
            ++text;
        }
    }
}

void CloseTextFile() {
    if (text_file.open) CloseHostFile(text_file.handle);
    text_file.open = false;
}

bool PlatformCloseTextFile(PlatformTextFile* file) {
    Drain(file);
    unsigned long error = file->error;
    unsigned long close_error = CloseHostFile(file->handle);
    if (!error) error = close_error;
    file->open = false;
    if (error) RememberError(text_file_host, error);
    return error == 0;
}
