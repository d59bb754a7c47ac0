// Living beside the BBS's on-line nodes: shared opens, locked reads, and the
// one-second retries when another process is in the way.
#include "VORLAPI.h"

#include <cstring>

#include "platform/platform.h"

int16_t IsShare = 0;
int16_t ReadRefusedByLock = 0;

void VorlCheckForShareExe() { IsShare = Platform.sharing_installed() ? 1 : 0; }

// The creating open is asked for with "a+b": read and write, created when
// missing, contents kept. The layer never writes, so appending never happens.
static bool CreatesWhenMissing(const char* mode) { return mode[0] == 'a'; }

// Every open in this layer denies nothing to other processes; a platform
// without sharing modes needs nothing more for that. Each attempt that is
// refused is followed by a pause of a second, in which the platform may
// open the file the moment another program lets it go.
PlatformFile* fsopen(const char* path, const char* mode, int16_t sharing) {
    (void)sharing;
    bool create = CreatesWhenMissing(mode);
    for (int attempt = 1; attempt <= FS_ATTEMPTS; ++attempt) {
        OpenOutcome outcome;
        PlatformFile* file = Platform.open(path, create, &outcome);
        if (file) return file;
        // A missing file will not appear by waiting for it, nor will a
        // permission or a folder where a file should be change.
        if (outcome != OpenOutcome::refused) return nullptr;
        file = Platform.wait_to_open(path, create, &outcome, FS_PAUSE_MS);
        if (file) return file;
    }
    return nullptr;
}

// Locks the region for the read to come. False when another process kept it
// locked through every attempt; a file that cannot be locked at all is read
// without a lock, since waiting would never help. The pause after a refused
// attempt is spent waiting on the lock itself, so that a record is read the
// moment the node that held it lets go; nothing is held while waiting.
static bool LockForRead(PlatformFile* file, uint32_t start, uint32_t length, bool* locked) {
    *locked = false;
    for (int attempt = 1; attempt <= FS_ATTEMPTS; ++attempt) {
        LockOutcome outcome = Platform.lock(file, start, length);
        if (outcome == LockOutcome::held) outcome = Platform.wait_for_lock(file, start, length, FS_PAUSE_MS);
        if (outcome == LockOutcome::locked) {
            *locked = true;
            return true;
        }
        if (outcome == LockOutcome::unsupported) return true;
    }
    return false;
}

// The lock covers exactly the bytes read and is held only for the read, so
// this process never keeps a node waiting longer than one transfer.
uint16_t fsread(void* destination, uint16_t item_size, uint16_t item_count, PlatformFile* file) {
    ReadRefusedByLock = 0;
    if (item_size == 0) return 0;
    uint32_t start = Platform.tell(file);
    uint32_t length = uint32_t(item_size) * item_count;
    bool locked = false;
    if (IsShare == 1 && length != 0 && !LockForRead(file, start, length, &locked)) {
        ReadRefusedByLock = 1;
        return 0;
    }
    uint32_t bytes = Platform.read(file, destination, length);
    if (locked) Platform.unlock(file, start, length);
    return uint16_t(bytes / item_size);
}
