// The test seams of varnok_seams, a build of the program for tests only: it
// is the real program with this file linked in, which wraps the system
// calls of the POSIX platform layer before main runs.
//
//   VARNOK_FAULT=kind:k  the k-th system call (from 1) that `kind` applies to
//                        fails that way; the kinds are listed in `faults`
//   VARNOK_FAULT=kind:k+ the k-th and every later one
//   VARNOK_PAUSE_MS=n    each pause lasts n milliseconds instead of a second,
//                        and so does each wait on a held lock (without it,
//                        both are counted and over at once, the lock still
//                        held)
//   VARNOK_CALLS=path    at exit, the number of calls of each kind goes there
//   VARNOK_SHARING=0     the platform reports no file-sharing support, so
//                        nothing is locked
//   VARNOK_OPEN_ERRNO=n  every open, of either form, fails with errno n
//   VARNOK_STALL_IN_LOCK=k:path
//                        once the k-th lock is granted, the program writes
//                        "START LENGTH" of its range to `path` and stays
//                        inside that lock until the file is removed (30 s at
//                        most), so that a test can see what others meet
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_system.h"

namespace {

enum Call { OPEN, CREATING_OPEN, CLOSE, LOCK, UNLOCK, READ, LENGTH, PAUSE, LOCK_WAIT, OPENDIR, READDIR, CALL_KINDS };
const char* const call_names[CALL_KINDS] = {"open",  "creating_open", "close",     "lock",    "unlock", "read",
                                            "length", "pause",        "lock_wait", "opendir", "readdir"};

struct Fault {
    const char* name;
    unsigned calls;  // the calls it applies to, one bit per Call
    int error;       // errno it sets; 0 for a short read
};
constexpr unsigned Bit(Call call) { return 1u << call; }
const Fault faults[] = {
    {"refused", Bit(OPEN) | Bit(CREATING_OPEN), EACCES},
    {"missing", Bit(OPEN) | Bit(CREATING_OPEN), ENOENT},
    {"held", Bit(LOCK), EAGAIN},
    {"nolock", Bit(LOCK), ENOLCK},
    {"short", Bit(READ), 0},
    {"eio", Bit(READ) | Bit(LENGTH) | Bit(CLOSE), EIO},
    {"eintr", Bit(OPEN) | Bit(CREATING_OPEN) | Bit(LOCK) | Bit(UNLOCK) | Bit(READ) | Bit(PAUSE), EINTR},
    // A folder that cannot be listed: its rights, a failing disk, or a
    // 32-bit build without large-file support on a large file system.
    {"dir_eacces", Bit(OPENDIR), EACCES},
    {"dir_eio", Bit(OPENDIR) | Bit(READDIR), EIO},
    {"dir_eoverflow", Bit(READDIR), EOVERFLOW},
};

PosixSystemCalls real;
int counts[CALL_KINDS];
const Fault* fault = nullptr;
long fault_at = 0;       // which applicable call fails
bool fault_lasts = false;  // ...and every one after it
long applicable = 0;     // applicable calls so far
long pause_ms = -1;      // -1: count pauses, do not wait
const char* calls_path = nullptr;
int open_errno = 0;      // every open fails with it when not 0
long stall_at = 0;       // the granted lock to stall in, from 1; 0 for none
const char* stall_path = nullptr;
long granted = 0;        // locks granted so far

// Counts the call; true when it is the one that must fail.
bool Count(Call call) {
    ++counts[call];
    if (!fault || !(fault->calls & Bit(call))) return false;
    ++applicable;
    return applicable == fault_at || (fault_lasts && applicable > fault_at);
}

int Fail() {
    errno = fault->error;
    return -1;
}

int SeamOpen(const char* path, int flags, mode_t mode) {
    if (Count((flags & O_CREAT) ? CREATING_OPEN : OPEN)) return Fail();
    if (open_errno) {
        errno = open_errno;
        return -1;
    }
    return real.open(path, flags, mode);
}

int SeamClose(int fd) {
    bool fails = Count(CLOSE);
    int result = real.close(fd);  // the descriptor is gone either way
    return fails ? Fail() : result;
}

// Says where it stalls, then waits for the test to say go on.
void StallInLock(const struct flock* range) {
    FILE* out = std::fopen(stall_path, "w");
    if (!out) return;
    std::fprintf(out, "%lld %lld\n", static_cast<long long>(range->l_start), static_cast<long long>(range->l_len));
    std::fclose(out);
    timespec look{0, 10 * 1000000L};
    for (int i = 0; i < 3000 && access(stall_path, F_OK) == 0; ++i) real.nanosleep(&look, nullptr);
}

int SeamLock(int fd, struct flock* range) {
    if (Count(range->l_type == F_UNLCK ? UNLOCK : LOCK)) return Fail();
    int result = real.lock(fd, range);
    if (result == 0 && range->l_type != F_UNLCK && ++granted == stall_at) StallInLock(range);
    return result;
}

int SeamLockWait(int fd, struct flock* range, unsigned milliseconds) {
    (void)milliseconds;
    if (Count(LOCK_WAIT)) return Fail();
    if (pause_ms < 0) {
        errno = EAGAIN;
        return -1;
    }
    int result = real.lock_wait(fd, range, unsigned(pause_ms));
    if (result == 0 && ++granted == stall_at) StallInLock(range);
    return result;
}

ssize_t SeamPread(int fd, void* buffer, size_t count, off_t offset) {
    if (!Count(READ)) return real.pread(fd, buffer, count, offset);
    if (fault->error) return Fail();
    return real.pread(fd, buffer, count / 2, offset);
}

int SeamFstat(int fd, struct stat* info) {
    if (Count(LENGTH)) return Fail();
    return real.fstat(fd, info);
}

int SeamNanosleep(const timespec* wanted, timespec* left) {
    if (Count(PAUSE)) {
        if (left) *left = *wanted;
        return Fail();
    }
    if (pause_ms < 0) return 0;
    timespec shortened{pause_ms / 1000, (pause_ms % 1000) * 1000000L};
    return real.nanosleep(&shortened, nullptr);
}

DIR* SeamOpendir(const char* path) {
    if (Count(OPENDIR)) {
        errno = fault->error;
        return nullptr;
    }
    return real.opendir(path);
}

dirent* SeamReaddir(DIR* directory) {
    if (Count(READDIR)) {
        errno = fault->error;
        return nullptr;
    }
    return real.readdir(directory);
}

bool NoSharing() { return false; }

void WriteCounts() {
    if (!calls_path) return;
    FILE* out = std::fopen(calls_path, "w");
    if (!out) return;
    for (int call = 0; call < CALL_KINDS; ++call) std::fprintf(out, "%s %d\n", call_names[call], counts[call]);
    std::fclose(out);
}

void ChooseFault(const char* setting) {
    const char* colon = std::strchr(setting, ':');
    if (!colon) return;
    for (const Fault& candidate : faults)
        if (std::strncmp(setting, candidate.name, size_t(colon - setting)) == 0 &&
            std::strlen(candidate.name) == size_t(colon - setting))
            fault = &candidate;
    char* end = nullptr;
    fault_at = std::strtol(colon + 1, &end, 10);
    fault_lasts = end && *end == '+';
    if (!fault) {
        std::fprintf(stderr, "varnok_seams: no fault named in %s\n", setting);
        std::exit(2);
    }
}

bool Install() {
    real = PosixSystem;
    PosixSystem = {SeamOpen,  SeamClose,     SeamPread,    SeamLock,   SeamLockWait,
                   SeamFstat, SeamNanosleep, SeamOpendir,  SeamReaddir};
    if (const char* setting = std::getenv("VARNOK_FAULT")) ChooseFault(setting);
    if (const char* setting = std::getenv("VARNOK_PAUSE_MS")) pause_ms = std::strtol(setting, nullptr, 10);
    calls_path = std::getenv("VARNOK_CALLS");
    if (const char* setting = std::getenv("VARNOK_OPEN_ERRNO")) open_errno = int(std::strtol(setting, nullptr, 10));
    if (const char* setting = std::getenv("VARNOK_STALL_IN_LOCK"); setting && std::strchr(setting, ':')) {
        stall_at = std::strtol(setting, nullptr, 10);
        stall_path = std::strchr(setting, ':') + 1;
    }
    if (const char* setting = std::getenv("VARNOK_SHARING"); setting && std::strcmp(setting, "0") == 0)
        Platform.sharing_installed = NoSharing;
    std::atexit(WriteCounts);
    return true;
}

const bool installed = Install();

}  // namespace
