// The test seams of varnok_seams, a build of the program for tests only: it
// is the real program with this file linked in, which wraps the system
// calls of the POSIX platform layer before main runs.
//
//   VARNOK_FAULT=kind:k  the k-th system call (from 1) that `kind` applies to
//                        fails that way; the kinds are listed in `faults`
//   VARNOK_FAULT=kind:k+ the k-th and every later one
//   VARNOK_PAUSE_MS=n    the program's time runs so that each second of its
//                        pauses lasts n milliseconds; without it (or with
//                        0), its pauses are counted and over at once, the
//                        clock moving only by them
//   VARNOK_CALLS=path    at exit, the number of calls of each kind goes there
//   VARNOK_SHARING=0     the platform reports no file-sharing support, so
//                        nothing is locked
//   VARNOK_OPEN_ERRNO=n  every open, of either form, fails with errno n
//   VARNOK_STALL_IN_LOCK=k:path
//                        once the k-th lock is granted, the program writes
//                        "START LENGTH" of its range to `path` and stays
//                        inside that lock until the file is removed (60 s at
//                        most), so that a test can see what others meet
//   VARNOK_STALL_IN_REPORT=path
//                        at the first write to the report's file, the
//                        program writes its name to `path` and waits there
//                        until the file is removed (60 s at most), so that
//                        a test can interrupt it while the report is written
//   VARNOK_STALL_AT=step:path
//                        the same at a step of the run (tests/stall_seam.h)
//   VARNOK_WEIGHTS=path  at exit, the pairs of part 1 of --all as the finder
//                        gives them to the rest of the program, one line
//                        each: "FIRST SECOND WEIGHT SHOWN: KEY WEIGHT, ..."
//   VARNOK_STALL_BEFORE_RENAME=name:path
//                        before a file is renamed onto `name` (DUPEOK.TXT,
//                        say), the program writes the name it renames to
//                        `path` and waits there until the file is removed
//                        (30 s at most): its new form written, the old one
//                        not yet replaced
//   VARNOK_REVIEW_KEYS=path
//                        --review without a terminal: its screen is 80 by
//                        24 and drawn nowhere, its keys are the lines of
//                        `path` (a character, or up, down, pgup, pgdn,
//                        home, end, f1, enter, esc), then Q
//   VARNOK_REVIEW_TIMES=path
//                        at exit, how long the review took to show its first
//                        screen from the program's start, and each key to be
//                        answered (until the next key was asked for), in ms
//   VARNOK_NOW=seconds   the date and time that the program reads
//                        (Platform.wall_clock), in seconds since 1970
//                        began, so that a test can let a day go by
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "finder/all_keys.h"
#include "finder/similar_names.h"
#include "platform/platform.h"
#include "platform/posix_system.h"
#include "platform/screen.h"
#include "stall_seam.h"

namespace {

enum Call {
    OPEN, CREATING_OPEN, REPORT_OPEN, CLOSE, FCNTL, LOCK, WRITE_LOCK, UNLOCK, READ, WRITE, FSTAT, LSTAT, PAUSE,
    OPENDIR, READDIR, CLOSEDIR, RENAME, UNLINK, ACCESS, DUP, REPORT_LOCK, CALL_KINDS
};
// WRITE_LOCK counts the locks that would keep out a reader of a BBS file:
// there must be none. REPORT_LOCK counts the run's hold on its own report
// file (a file it opened with write access), which LOCK leaves out.
const char* const call_names[CALL_KINDS] = {"open",   "creating_open", "report_open", "close",   "fcntl",
                                            "lock",   "write_lock",    "unlock",      "read",    "write",
                                            "fstat",  "lstat",         "sleep",       "opendir", "readdir",
                                            "closedir", "rename",      "unlink",      "access",  "dup",
                                            "report_lock"};

struct Fault {
    const char* name;
    unsigned calls;  // the calls it applies to, one bit per Call
    int error;       // errno it sets; 0 for a short read
};
constexpr unsigned Bit(Call call) { return 1u << call; }
const Fault faults[] = {
    {"refused", Bit(OPEN) | Bit(CREATING_OPEN) | Bit(REPORT_OPEN), EACCES},
    {"missing", Bit(OPEN) | Bit(CREATING_OPEN), ENOENT},
    {"held", Bit(LOCK) | Bit(REPORT_LOCK), EAGAIN},
    {"nolock", Bit(LOCK) | Bit(REPORT_LOCK), ENOLCK},
    {"short", Bit(READ), 0},
    {"eio", Bit(READ) | Bit(FSTAT) | Bit(CLOSE) | Bit(FCNTL) | Bit(WRITE) | Bit(LSTAT) | Bit(REPORT_OPEN) |
                Bit(RENAME) | Bit(UNLINK) | Bit(ACCESS), EIO},
    // A report whose rename cannot be done (another disk, say).
    {"crossed", Bit(RENAME), EXDEV},
    // A report that a program of a file server's holds open (SMB's sharing
    // violation, as Linux's client tells it).
    {"busy", Bit(RENAME), EBUSY},
    // A file under another program's lease, whose open would wait for its break.
    {"leased", Bit(OPEN) | Bit(CREATING_OPEN), EWOULDBLOCK},
    {"full", Bit(WRITE), ENOSPC},
    {"eintr", Bit(OPEN) | Bit(CREATING_OPEN) | Bit(REPORT_OPEN) | Bit(LOCK) | Bit(UNLOCK) | Bit(READ) | Bit(WRITE) |
                  Bit(PAUSE), EINTR},
    // No free descriptor.
    {"nofd", Bit(DUP), EMFILE},
    // A folder that cannot be listed: its rights, a failing disk, or a
    // 32-bit build without large-file support on a large file system.
    {"dir_eacces", Bit(OPENDIR), EACCES},
    {"dir_eio", Bit(OPENDIR) | Bit(READDIR) | Bit(CLOSEDIR), EIO},
    {"dir_eoverflow", Bit(READDIR), EOVERFLOW},
};

PosixSystemCalls real;
int counts[CALL_KINDS];
const Fault* fault = nullptr;
long fault_at = 0;       // which applicable call fails
bool fault_lasts = false;  // ...and every one after it
long applicable = 0;     // applicable calls so far
long pause_ms = 0;       // 0: time passes only by the pauses, at once
const char* calls_path = nullptr;
int open_errno = 0;      // every open of a BBS file fails with it when not 0
long stall_at = 0;       // the granted lock to stall in, from 1; 0 for none
const char* stall_path = nullptr;
const char* report_stall_path = nullptr;
char rename_stall_name[256];
const char* rename_stall_path = nullptr;
int report_fd = -1;  // the report's file, until its first write
char report_path[4096];
// The descriptors opened with write access: the report's own files.
constexpr int MAX_FD = 4096;
bool writable_fd[MAX_FD];
long granted = 0;        // locks granted so far

// The program's clock, in nanoseconds: moved by its pauses alone, or the
// real one run faster so that a second lasts pause_ms.
int64_t virtual_now = 0;
int64_t slept = 0;  // nanoseconds of the program's pauses
int64_t real_start = 0;

constexpr int64_t NS = 1000000000;

int64_t RealNow() {
    timespec now{};
    real.clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * NS + now.tv_nsec;
}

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

// Only the report is opened for writing: an open of a BBS file with write
// access would count as one of the report's.
Call KindOfOpen(int flags) {
    if ((flags & O_ACCMODE) != O_RDONLY) return REPORT_OPEN;
    return (flags & O_CREAT) ? CREATING_OPEN : OPEN;
}

int SeamOpen(const char* path, int flags, mode_t mode) {
    Call kind = KindOfOpen(flags);
    if (Count(kind)) return Fail();
    if (open_errno && kind != REPORT_OPEN) {
        errno = open_errno;
        return -1;
    }
    int fd = real.open(path, flags, mode);
    if (fd >= 0 && fd < MAX_FD) writable_fd[fd] = kind == REPORT_OPEN;
    if (kind == REPORT_OPEN && fd >= 0 && report_stall_path && !report_path[0]) {
        report_fd = fd;
        std::snprintf(report_path, sizeof report_path, "%s", path);
    }
    return fd;
}

int SeamClose(int fd) {
    bool fails = Count(CLOSE);
    int result = real.close(fd);  // the descriptor is gone either way
    return fails ? Fail() : result;
}

void StallInLock(const struct flock* range) {
    char where[64];
    std::snprintf(where, sizeof where, "%lld %lld", static_cast<long long>(range->l_start),
                  static_cast<long long>(range->l_len));
    Stall(stall_path, where);
}

int SeamStatusFlags(int fd, int command, int flags) {
    if (Count(FCNTL)) return Fail();
    return real.status_flags(fd, command, flags);
}

int SeamLock(int fd, struct flock* range) {
    bool report = fd >= 0 && fd < MAX_FD && writable_fd[fd];
    if (range->l_type == F_WRLCK && !report) ++counts[WRITE_LOCK];
    if (Count(range->l_type == F_UNLCK ? UNLOCK : report ? REPORT_LOCK : LOCK)) return Fail();
    int result = real.lock(fd, range);
    if (result == 0 && range->l_type != F_UNLCK && !report && ++granted == stall_at) StallInLock(range);
    return result;
}

ssize_t SeamPread(int fd, void* buffer, size_t count, off_t offset) {
    if (!Count(READ)) return real.pread(fd, buffer, count, offset);
    if (fault->error) return Fail();
    return real.pread(fd, buffer, count / 2, offset);
}

ssize_t SeamWrite(int fd, const void* buffer, size_t count) {
    if (Count(WRITE)) return Fail();
    if (fd == report_fd) {
        report_fd = -1;
        Stall(report_stall_path, report_path);
    }
    return real.write(fd, buffer, count);
}

int SeamFstat(int fd, struct stat* info) {
    if (Count(FSTAT)) return Fail();
    return real.fstat(fd, info);
}

int SeamLstat(const char* path, struct stat* info) {
    if (Count(LSTAT)) return Fail();
    return real.lstat(path, info);
}

int SeamNanosleep(const timespec* wanted, timespec* left) {
    if (Count(PAUSE)) {
        if (left) *left = *wanted;
        return Fail();
    }
    int64_t length = int64_t(wanted->tv_sec) * NS + wanted->tv_nsec;
    slept += length;
    if (pause_ms <= 0) {
        virtual_now += length;
        return 0;
    }
    int64_t real_length = length / 1000 * pause_ms;
    timespec shortened{time_t(real_length / NS), long(real_length % NS)};
    return real.nanosleep(&shortened, nullptr);
}

int SeamClockGettime(clockid_t clock, timespec* now) {
    int64_t at = pause_ms <= 0 ? virtual_now : (RealNow() - real_start) / pause_ms * 1000;
    (void)clock;
    now->tv_sec = time_t(at / NS);
    now->tv_nsec = long(at % NS);
    return 0;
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

int SeamClosedir(DIR* directory) {
    bool fails = Count(CLOSEDIR);
    int result = real.closedir(directory);
    return fails ? Fail() : result;
}

const char* BaseOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int SeamRename(const char* from, const char* to) {
    if (Count(RENAME)) return Fail();
    if (rename_stall_path && std::strcmp(BaseOf(to), rename_stall_name) == 0) {
        Stall(rename_stall_path, from);
        rename_stall_path = nullptr;
    }
    return real.rename(from, to);
}

int SeamUnlink(const char* path) {
    if (Count(UNLINK)) return Fail();
    return real.unlink(path);
}

int SeamAccess(const char* path, int mode) {
    if (Count(ACCESS)) return Fail();
    return real.access(path, mode);
}

int SeamDup(int fd) {
    if (Count(DUP)) return Fail();
    return real.dup(fd);
}

bool NoSharing() { return false; }

// The stall's own pauses, on the real clock.
void Nap(unsigned milliseconds) {
    timespec length{0, long(milliseconds) * 1000000L};
    real.nanosleep(&length, nullptr);
}

// ---------------------------------------------------------------------------
// The review driven without a terminal, for the benchmark

struct KeyName {
    const char* word;
    int key;
};
const KeyName key_names[] = {{"up", KEY_UP},     {"down", KEY_DOWN}, {"pgup", KEY_PAGE_UP}, {"pgdn", KEY_PAGE_DOWN},
                             {"home", KEY_HOME}, {"end", KEY_END},   {"f1", KEY_F1},        {"enter", KEY_ENTER},
                             {"esc", KEY_ESCAPE}};

constexpr int MAX_REVIEW_KEYS = 4096;
int review_keys[MAX_REVIEW_KEYS];
char review_key_words[MAX_REVIEW_KEYS][16];
int n_review_keys = 0, next_review_key = 0;
int64_t answer_ns[MAX_REVIEW_KEYS];
int64_t first_screen_ns = -1, key_given_ns = 0;
const char* review_times_path = nullptr;

void ReadReviewKeys(const char* path) {
    FILE* in = std::fopen(path, "r");
    if (!in) return;
    char line[64];
    while (n_review_keys < MAX_REVIEW_KEYS && std::fgets(line, sizeof line, in)) {
        line[std::strcspn(line, "\r\n")] = '\0';
        if (!line[0]) continue;
        int key = static_cast<unsigned char>(line[0]);
        for (const KeyName& name : key_names)
            if (std::strcmp(line, name.word) == 0) key = name.key;
        std::snprintf(review_key_words[n_review_keys], sizeof review_key_words[0], "%.15s", line);
        review_keys[n_review_keys++] = key;
    }
    std::fclose(in);
}

bool FedAvailable(char*, size_t) { return true; }
void FedSize(int* columns, int* rows) {
    *columns = SCREEN_MIN_COLUMNS;
    *rows = SCREEN_MIN_ROWS;
}
void FedDraw(int, const ScreenCell*, int) {}
void FedShow() {
    if (first_screen_ns < 0) first_screen_ns = RealNow() - real_start;
}
void FedClose() {}

// A key is answered once the review asks for the next one.
int FedReadKey() {
    int64_t now = RealNow();
    if (next_review_key > 0) answer_ns[next_review_key - 1] = now - key_given_ns;
    key_given_ns = now;
    if (next_review_key >= n_review_keys) return 'q';
    return review_keys[next_review_key++];
}

void WriteReviewTimes() {
    if (!review_times_path) return;
    FILE* out = std::fopen(review_times_path, "w");
    if (!out) return;
    std::fprintf(out, "first_screen %.3f\n", double(first_screen_ns) / 1e6);
    for (int k = 0; k < next_review_key; ++k)
        std::fprintf(out, "key %s %.3f\n", review_key_words[k], double(answer_ns[k]) / 1e6);
    std::fclose(out);
}

void FeedTheReview(const char* keys_path) {
    ReadReviewKeys(keys_path);
    Screen = ScreenCalls{FedAvailable, FedAvailable, FedSize, FedDraw, FedShow, FedReadKey, FedClose};
    review_times_path = std::getenv("VARNOK_REVIEW_TIMES");
    std::atexit(WriteReviewTimes);
}

void WriteCounts() {
    if (!calls_path) return;
    FILE* out = std::fopen(calls_path, "w");
    if (!out) return;
    for (int call = 0; call < CALL_KINDS; ++call) std::fprintf(out, "%s %d\n", call_names[call], counts[call]);
    // Whole seconds of the program's pauses (the pauses of its retries), and
    // their milliseconds.
    std::fprintf(out, "pause %lld\n", static_cast<long long>(slept / NS));
    std::fprintf(out, "pause_ms %lld\n", static_cast<long long>(slept / 1000000));
    std::fclose(out);
}

const char* weights_path = nullptr;

void WriteWeights() {
    if (!weights_path) return;
    FILE* out = std::fopen(weights_path, "w");
    if (!out) return;
    for (size_t k = 0; k < ReportedPairs(); ++k) {
        ReportedPair pair = ReportedPairAt(k);
        char shown[WEIGHT_TEXT];
        FormatWeight(pair.weight, shown);
        std::fprintf(out, "%d %d %u %s:", pair.first, pair.second, unsigned(pair.weight), shown);
        const char* separator = " ";
        for (int key = 0; key <= SIMILAR_NAME; ++key) {
            if (!(pair.keys & (1u << key))) continue;
            std::fprintf(out, "%s%s %u", separator, key == SIMILAR_NAME ? SIMILAR_NAME_WORDS : KEY_WORDS[key],
                         unsigned(ReportedKeyWeight(k, key)));
            separator = ", ";
        }
        std::fprintf(out, "\n");
    }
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

long long now_setting = 0;

int64_t SeamWallClock() { return now_setting; }

bool Install() {
    real = PosixSystem;
    PosixSystem = {SeamOpen,      SeamClose,        SeamStatusFlags, SeamPread,   SeamWrite,    SeamLock,
                   SeamFstat,     SeamLstat,        SeamNanosleep,   SeamClockGettime, SeamOpendir, SeamReaddir,
                   SeamClosedir,  SeamRename,       SeamUnlink,      real.readlink, SeamAccess,
                   real.fchown,   real.fchmod,      real.statx,      SeamDup};
    real_start = RealNow();
    if (const char* setting = std::getenv("VARNOK_FAULT")) ChooseFault(setting);
    if (const char* setting = std::getenv("VARNOK_PAUSE_MS")) pause_ms = std::strtol(setting, nullptr, 10);
    calls_path = std::getenv("VARNOK_CALLS");
    if (const char* setting = std::getenv("VARNOK_OPEN_ERRNO")) open_errno = int(std::strtol(setting, nullptr, 10));
    if (const char* setting = std::getenv("VARNOK_STALL_IN_LOCK"); setting && std::strchr(setting, ':')) {
        stall_at = std::strtol(setting, nullptr, 10);
        stall_path = std::strchr(setting, ':') + 1;
    }
    report_stall_path = std::getenv("VARNOK_STALL_IN_REPORT");
    if (const char* setting = std::getenv("VARNOK_STALL_BEFORE_RENAME"); setting && std::strchr(setting, ':')) {
        std::snprintf(rename_stall_name, sizeof rename_stall_name, "%.*s", int(std::strchr(setting, ':') - setting),
                      setting);
        rename_stall_path = std::strchr(setting, ':') + 1;
    }
    if (const char* setting = std::getenv("VARNOK_REVIEW_KEYS")) FeedTheReview(setting);
    if (const char* setting = std::getenv("VARNOK_NOW")) {
        now_setting = std::strtoll(setting, nullptr, 10);
        Platform.wall_clock = SeamWallClock;
    }
    if (const char* setting = std::getenv("VARNOK_SHARING"); setting && std::strcmp(setting, "0") == 0)
        Platform.sharing_installed = NoSharing;
    InstallStall(Nap);
    std::atexit(WriteCounts);
    weights_path = std::getenv("VARNOK_WEIGHTS");
    std::atexit(WriteWeights);
    return true;
}

const bool installed = Install();

}  // namespace
