// Living beside the BBS's on-line nodes: shared opens, locked reads, and the
// one loop of retries for everything another process can be in the way of.
#include "sfiles.h"

#include <algorithm>
#include <cstdio>

int16_t IsShare = 0;

void VorlCheckForShareExe() { IsShare = Platform.sharing_installed() ? 1 : 0; }

// ---------------------------------------------------------------------------
// Waiting
//
// The platform never waits: an attempt that another process is in the way
// of fails at once. The rules of waiting are all here: FS_ATTEMPTS attempts
// one FS_PAUSE_MS pause apart (a pause follows the last one too), nothing
// held while waiting, and within each pause a look again every FS_LOOK_MS,
// so that a record or file is had within about that long of its release.
// No signal, timer or other hidden state takes part: a run started with
// every signal blocked waits exactly as any other.

enum class Attempt { done, again };

// Runs `attempt` until it is done; false when the attempts ran out.
template <typename AttemptOnce>
static bool KeepTrying(AttemptOnce attempt) {
    for (int n = 1; n <= FS_ATTEMPTS; ++n) {
        if (attempt() == Attempt::done) return true;
        uint64_t pause_began = Platform.milliseconds();
        for (;;) {
            uint64_t passed = Platform.milliseconds() - pause_began;
            if (passed >= FS_PAUSE_MS) break;
            Platform.sleep(unsigned(std::min<uint64_t>(FS_LOOK_MS, FS_PAUSE_MS - passed)));
            if (Platform.milliseconds() - pause_began >= FS_PAUSE_MS) break;
            if (attempt() == Attempt::done) return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Opening

// A missing file will not appear by waiting for it, nor will a permission
// or a folder where a file should be change: only a refusal is tried again.
// The host's name of the file is found once; the attempts after it only
// open, since on a board on another PC every look at a folder is a request.
PlatformFile* SharedOpen(const char* path, WhenMissing when_missing, OpenOutcome* outcome) {
    bool create = when_missing == WhenMissing::create;
    PlatformName name;
    bool found = false;
    PlatformFile* file = nullptr;
    KeepTrying([&] {
        if (!found) found = Platform.find(path, &name, outcome);
        if (found) file = Platform.open(&name, create, outcome);
        return *outcome == OpenOutcome::refused ? Attempt::again : Attempt::done;
    });
    return file;
}

// Every open in this layer denies nothing to other processes; a platform
// without sharing modes needs nothing more for that.
PlatformFile* fsopen(const char* path, WhenMissing when_missing, int16_t sharing) {
    (void)sharing;
    OpenOutcome outcome;
    return SharedOpen(path, when_missing, &outcome);
}

// ---------------------------------------------------------------------------
// Reading

// One attempt to lock the region for the read to come: done when it is
// locked, or when the file cannot be locked at all (it is read without a
// lock, since waiting would never help).
static Attempt LockAttempt(PlatformFile* file, uint32_t start, uint32_t length, bool* locked) {
    LockOutcome outcome = Platform.lock(file, start, length);
    *locked = outcome == LockOutcome::locked;
    return outcome == LockOutcome::held ? Attempt::again : Attempt::done;
}

// A region still locked after a whole cycle of attempts is said on standard
// error after each cycle, so that a run that waits on (for a record that a
// node holds for ever) tells the sysop what it waits for. A read of one
// record is named by its number.
static void NoteStillLocked(PlatformFile* file, uint32_t start, uint32_t length) {
    char text[160];
    unsigned long first = start, last = start + (length - 1);
    unsigned seconds = FS_ATTEMPTS * FS_PAUSE_MS / 1000;
    if (start % length == 0)
        std::snprintf(text, sizeof text, "record %lu (bytes %lu to %lu) locked by another program for %u seconds",
                      first / length + 1, first, last, seconds);
    else
        std::snprintf(text, sizeof text, "bytes %lu to %lu locked by another program for %u seconds", first, last,
                      seconds);
    PlatformNoteOnFile(file, text);
}

// The lock covers exactly the bytes read and is held only for the read, so
// this process never keeps a node waiting longer than one transfer.
static ReadOutcome ReadUnderLock(void* destination, uint32_t length, PlatformFile* file, uint32_t* bytes,
                                 bool wait) {
    *bytes = 0;
    uint32_t start = Platform.tell(file);
    bool locked = false;
    if (IsShare == 1 && length != 0) {
        auto attempt = [&] { return LockAttempt(file, start, length, &locked); };
        bool had = wait ? KeepTrying(attempt) : attempt() == Attempt::done;
        if (!had && wait) NoteStillLocked(file, start, length);
        if (!had) return ReadOutcome::refused_by_lock;
    }
    *bytes = Platform.read(file, destination, length);
    if (locked) Platform.unlock(file, start, length);
    return *bytes == length ? ReadOutcome::complete : ReadOutcome::short_read;
}

ReadOutcome LockedRead(void* destination, uint32_t length, PlatformFile* file, uint32_t* bytes) {
    return ReadUnderLock(destination, length, file, bytes, true);
}

ReadOutcome LockedReadOnce(void* destination, uint32_t length, PlatformFile* file, uint32_t* bytes) {
    return ReadUnderLock(destination, length, file, bytes, false);
}

uint16_t fsread(void* destination, uint16_t item_size, uint16_t item_count, PlatformFile* file) {
    if (item_size == 0) return 0;
    uint32_t bytes;
    LockedRead(destination, uint32_t(item_size) * item_count, file, &bytes);
    return uint16_t(bytes / item_size);
}
