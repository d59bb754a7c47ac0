// The platform layer on POSIX systems (Linux first).
//
// DOS paths are mapped onto the host's directories, opens deny nothing
// (POSIX has no sharing modes), and locks are open-file-description locks.
#include "platform.h"
#include "platform_internal.h"
#include "posix_system.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

static int SystemOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
static int SystemLock(int fd, struct flock* range) { return fcntl(fd, F_OFD_SETLK, range); }

// The wait on a lock that another process holds: the kernel grants the lock
// the moment the range is free, and a timer's signal ends the wait when the
// time is up. The handler does nothing and is installed without SA_RESTART,
// so that the signal only makes the waiting fcntl return EINTR; the timer
// fires only while fcntl waits here, so no other call can meet it.
static void EndLockWait(int) {}

static bool InstallLockWaitHandler() {
    struct sigaction action {};
    action.sa_handler = EndLockWait;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    return sigaction(SIGRTMIN, &action, nullptr) == 0;
}

static int64_t MonotonicMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A timer that raises SIGRTMIN once `milliseconds` have passed, then every
// millisecond after: should the first signal come before fcntl has begun to
// wait, the next one still ends the wait.
static bool StartWaitTimer(unsigned milliseconds, timer_t* timer) {
    sigevent event {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGRTMIN;
    if (timer_create(CLOCK_MONOTONIC, &event, timer) != 0) return false;
    itimerspec when {};
    when.it_value = {time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    when.it_interval = {0, 1000000L};
    if (timer_settime(*timer, 0, &when, nullptr) == 0) return true;
    timer_delete(*timer);
    return false;
}

static int SystemLockWait(int fd, struct flock* range, unsigned milliseconds) {
    static const bool handler_installed = InstallLockWaitHandler();
    int64_t deadline = MonotonicMilliseconds() + milliseconds;
    timer_t timer;
    if (!handler_installed || milliseconds == 0 || !StartWaitTimer(milliseconds, &timer))
        return fcntl(fd, F_OFD_SETLK, range);
    int result;
    do result = fcntl(fd, F_OFD_SETLKW, range);
    while (result != 0 && errno == EINTR && MonotonicMilliseconds() < deadline);
    int error = (result != 0 && errno == EINTR) ? EAGAIN : errno;  // the time is up: still held
    timer_delete(timer);
    errno = error;
    return result;
}

PosixSystemCalls PosixSystem = {SystemOpen, ::close,  ::pread,     SystemLock, SystemLockWait,
                                ::fstat,    ::nanosleep, ::opendir, ::readdir};

struct PlatformFile {
    bool in_use;
    bool read_only;  // this account may not write it: locked for reading
    int fd;
    int64_t position;
};

// As on DOS, a fixed number of files can be open at once; the layer above
// needs three. A table instead of the heap means an open file can never be
// leaked memory, whatever path the program leaves by.
constexpr int MAX_OPEN_FILES = 16;
static PlatformFile open_files[MAX_OPEN_FILES];

// ---------------------------------------------------------------------------
// DOS paths on the host
//
// "C:\BBS\MWORK\USERS.DAT" becomes "$VARNOK_DRIVE_C/BBS/MWORK/USERS.DAT".
// DOS names ignore case, host names do not: a component that does not exist
// as written is looked up among its directory's entries, folding only a-z.
// If several entries match, the one that sorts first by its bytes is taken,
// so the choice never depends on the order the directory lists them in.

static char FoldDos(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

static bool SameDosName(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (FoldDos(*a) != FoldDos(*b)) return false;
    return *a == *b;
}

static bool Append(char* path, size_t size, const char* text) {
    size_t used = std::strlen(path);
    size_t more = std::strlen(text);
    if (used + more >= size) return false;
    std::memcpy(path + used, text, more + 1);
    return true;
}

// Finds `name` in `directory` with DOS's case rules: 0, or ENOENT when no
// entry matches, or the error that kept the directory from being listed. A
// directory that cannot be read is never taken for one without the name:
// a file would then be created beside the one that is there.
static int FindDosName(const char* directory, const char* name, char* found, size_t size) {
    DIR* dir = PosixSystem.opendir(directory);
    if (!dir) return errno;
    bool any = false;
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = PosixSystem.readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        if (!SameDosName(entry->d_name, name)) continue;
        if (any && std::strcmp(entry->d_name, found) >= 0) continue;
        if (std::strlen(entry->d_name) >= size) continue;
        std::strcpy(found, entry->d_name);
        any = true;
    }
    closedir(dir);
    if (error) return error;
    return any ? 0 : ENOENT;
}

// Replaces a leading drive letter by its host directory and turns every
// backslash into a slash. False when the drive has no mapping.
static bool MapDrive(const char* dos_path, char* mapped, size_t size) {
    mapped[0] = '\0';
    const char* rest = dos_path;
    bool has_drive = ((dos_path[0] | 0x20) >= 'a' && (dos_path[0] | 0x20) <= 'z') && dos_path[1] == ':';
    if (has_drive) {
        char variable[] = "VARNOK_DRIVE_?";
        variable[sizeof variable - 2] = FoldDos(dos_path[0]);
        const char* root = std::getenv(variable);
        if (!root || !*root) {
            char reason[64];
            std::snprintf(reason, sizeof reason, "drive %c: has no mapping (%s is not set)",
                          variable[sizeof variable - 2], variable);
            RememberFailure(dos_path, reason);
            return false;
        }
        if (!Append(mapped, size, root) || !Append(mapped, size, "/")) return false;
        rest = dos_path + 2;
    }
    size_t at = std::strlen(mapped);
    for (; *rest; ++rest) {
        if (at + 1 >= size) return false;
        mapped[at++] = (*rest == '\\') ? '/' : *rest;
    }
    mapped[at] = '\0';
    return true;
}

// Resolves each component of a mapped path with DOS's case rules. A missing
// last component stays as written, so that a file to be created gets the
// name it was asked for. 0, or ENOENT when a directory on the way is
// missing, or the error that kept a directory on the way from being read;
// `failed_at` then names the directory.
static int ResolveCase(const char* mapped, char* host, size_t size, char (&failed_at)[PATH_MAX]) {
    host[0] = '\0';
    if (mapped[0] == '/') std::strcpy(host, "/");
    char component[NAME_MAX + 1];
    const char* at = mapped;
    while (*at) {
        while (*at == '/') ++at;
        if (!*at) break;
        size_t length = std::strcspn(at, "/");
        if (length > NAME_MAX) return ENAMETOOLONG;
        std::memcpy(component, at, length);
        component[length] = '\0';
        at += length;
        bool last = (std::strspn(at, "/") == std::strlen(at));

        size_t base = std::strlen(host);
        bool needs_slash = base > 0 && host[base - 1] != '/';
        if (needs_slash && !Append(host, size, "/")) return ENAMETOOLONG;
        size_t start = std::strlen(host);
        if (!Append(host, size, component)) return ENAMETOOLONG;

        struct stat info;
        if (lstat(host, &info) == 0 || errno != ENOENT) continue;

        host[start] = '\0';
        std::snprintf(failed_at, sizeof failed_at, "%s", start == 0 ? "." : host);
        char found[NAME_MAX + 1];
        int error = FindDosName(failed_at, component, found, sizeof found);
        if (error == 0) {
            if (!Append(host, size, found)) return ENAMETOOLONG;
        } else if (error == ENOENT && last) {
            if (!Append(host, size, component)) return ENAMETOOLONG;
        } else {
            if (error == ENOENT) std::snprintf(failed_at, sizeof failed_at, "%s", mapped);
            return error;
        }
    }
    if (!host[0]) std::strcpy(host, ".");
    return 0;
}

int HostPath(const char* dos_path, char* host, size_t size) {
    char mapped[PATH_MAX];
    if (!MapDrive(dos_path, mapped, sizeof mapped)) {
        if (HasFailure()) return ENOENT;  // a drive without a mapping
        RememberFailure(dos_path, "path too long");
        return ENAMETOOLONG;
    }
    char failed_at[PATH_MAX];
    int error = ResolveCase(mapped, host, size, failed_at);
    if (error == ENAMETOOLONG) std::snprintf(failed_at, sizeof failed_at, "%s", mapped);
    if (error) RememberFailure(failed_at, std::strerror(error));
    return error;
}

// ---------------------------------------------------------------------------
// Files

static PlatformFile* FreeSlot() {
    for (PlatformFile& file : open_files)
        if (!file.in_use) return &file;
    return nullptr;
}

// Linux has no sharing modes: nothing about an open changes by waiting but
// for these, which a busy system or a network file system gives for a time.
static bool WorthWaitingFor(int error) {
    switch (error) {
        case EACCES: case EPERM: case EROFS:   // the account's rights, the mount
        case EISDIR: case ELOOP: case ENAMETOOLONG:
        case ENXIO: case ENODEV:               // not a file that can be opened
        case EOVERFLOW:                        // too large for this build to look at
            return false;
        default:                               // EBUSY, EMFILE, ENFILE, EAGAIN, ENOMEM, EIO, ESTALE...
            return true;
    }
}

static OpenOutcome OutcomeOfFailedOpen(int error) {
    if (error == ENOENT || error == ENOTDIR) return OpenOutcome::missing;
    return WorthWaitingFor(error) ? OpenOutcome::refused : OpenOutcome::failed;
}

static bool RefusedForLackOfRights(int error) { return error == EACCES || error == EPERM || error == EROFS; }

static int OpenRetryingInterrupts(const char* host, int flags) {
    int fd;
    do fd = PosixSystem.open(host, flags, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

static PlatformFile* PosixOpen(const char* dos_path, bool create, OpenOutcome* outcome) {
    ForgetFailure();
    char host[PATH_MAX];
    if (int error = HostPath(dos_path, host, sizeof host)) {
        *outcome = OutcomeOfFailedOpen(error);
        return nullptr;
    }
    PlatformFile* file = FreeSlot();
    if (!file) {
        RememberFailure(host, "no free file handle");
        *outcome = OpenOutcome::refused;
        return nullptr;
    }
    // O_RDWR because POSIX grants an exclusive (write) lock only on a file
    // open for writing; nothing is ever written. No O_TRUNC: creating must
    // never empty an existing file.
    int fd = OpenRetryingInterrupts(host, O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0));
    bool read_only = false;
    if (fd < 0 && RefusedForLackOfRights(errno)) {
        // An account that may only read the BBS's files still reads them,
        // under shared locks. A missing file is not created this way.
        int refusal = errno;
        fd = OpenRetryingInterrupts(host, O_RDONLY | O_CLOEXEC);
        read_only = fd >= 0;
        if (fd < 0 && (errno == ENOENT || RefusedForLackOfRights(errno))) errno = refusal;
    }
    if (fd < 0) {
        int error = errno;
        RememberFailure(host, std::strerror(error));
        *outcome = OutcomeOfFailedOpen(error);
        return nullptr;
    }
    *file = PlatformFile{true, read_only, fd, 0};
    *outcome = OpenOutcome::opened;
    return file;
}

// Not retried on EINTR: on Linux the descriptor is gone whatever close says.
static void PosixClose(PlatformFile* file) {
    PosixSystem.close(file->fd);
    *file = PlatformFile{};
}

// Open-file-description locks, not classic POSIX record locks: classic ones
// belong to the process and vanish when any descriptor of the file is
// closed, and they do not conflict with each other within one process. OFD
// locks conflict with both kinds held by other processes: the classic locks
// of DOS emulators, and the OFD locks that dosemu2 and Samba take (Samba
// takes classic ones only with "smbd force process locks").
static struct flock Range(short type, uint32_t start, uint32_t length) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = off_t(start);
    range.l_len = off_t(length);
    return range;
}

static int SetLock(PlatformFile* file, short type, uint32_t start, uint32_t length) {
    struct flock range = Range(type, start, length);
    int result;
    do result = PosixSystem.lock(file->fd, &range);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

static LockOutcome LockOutcomeOf(int error) {
    if (error == 0) return LockOutcome::locked;
    if (error == EAGAIN || error == EACCES) return LockOutcome::held;
    // ENOLCK, EINVAL, EOPNOTSUPP...: a file system without locks.
    return LockOutcome::unsupported;
}

// A read lock on a file open for reading only: of the same range, it still
// conflicts with every lock that a writing node takes, as a DOS emulator's
// lock on a read-only handle does.
static short LockType(const PlatformFile* file) { return file->read_only ? F_RDLCK : F_WRLCK; }

static LockOutcome PosixLock(PlatformFile* file, uint32_t start, uint32_t length) {
    return LockOutcomeOf(SetLock(file, LockType(file), start, length));
}

static LockOutcome PosixWaitForLock(PlatformFile* file, uint32_t start, uint32_t length, unsigned milliseconds) {
    struct flock range = Range(LockType(file), start, length);
    if (PosixSystem.lock_wait(file->fd, &range, milliseconds) == 0) return LockOutcome::locked;
    return LockOutcomeOf(errno == EINTR ? EAGAIN : errno);
}

static void PosixUnlock(PlatformFile* file, uint32_t start, uint32_t length) {
    SetLock(file, F_UNLCK, start, length);
}

// pread at our own position: no read-ahead past the bytes asked for (which
// could meet another node's lock) and no separate seek call per record.
static uint32_t PosixRead(PlatformFile* file, void* destination, uint32_t length) {
    uint32_t done = 0;
    while (done < length) {
        ssize_t got = PosixSystem.pread(file->fd, static_cast<char*>(destination) + done, length - done,
                            off_t(file->position + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += uint32_t(got);
    }
    file->position += done;
    return done;
}

static bool PosixSeek(PlatformFile* file, int32_t offset) {
    if (offset < 0) return false;
    file->position = offset;
    return true;
}

static uint32_t PosixTell(PlatformFile* file) { return uint32_t(file->position); }

static int32_t PosixLength(PlatformFile* file) {
    struct stat info;
    if (PosixSystem.fstat(file->fd, &info) != 0) return -1;
    return info.st_size > INT32_MAX ? INT32_MAX : int32_t(info.st_size);
}

static void PosixPause(unsigned milliseconds) {
    timespec left{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    while (PosixSystem.nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Linux has no sharing modes: no other program's open can be what refused
// this one, so there is nothing to watch for but the time.
static PlatformFile* PosixWaitToOpen(const char*, bool, OpenOutcome* outcome, unsigned milliseconds) {
    PosixPause(milliseconds);
    *outcome = OpenOutcome::refused;
    return nullptr;
}

// Linux always has its locking, so the sharing support counts as installed.
static bool PosixSharingInstalled() { return true; }

static void* PosixAllocate(size_t bytes) { return std::malloc(bytes); }
static void PosixRelease(void* block) { std::free(block); }

PlatformCalls Platform = {
    PosixOpen,     PosixClose,   PosixLock,           PosixUnlock,   PosixWaitForLock,
    PosixWaitToOpen, PosixRead,  PosixSeek,           PosixTell,     PosixLength,
    PosixSharingInstalled, PosixAllocate, PosixRelease,
};

void PlatformCloseAll() {
    for (PlatformFile& file : open_files)
        if (file.in_use) PosixClose(&file);
    CloseTextFile();
}

// ---------------------------------------------------------------------------
// The console: the board's code page converted by the C library to the
// character set of the reader's locale. Under a locale of plain ASCII (C,
// POSIX) there is nothing to convert to, and the stored bytes go out as
// they are.

static iconv_t to_locale = iconv_t(-1);

static bool IsPlainAscii(const char* codeset) {
    return std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0 ||
           std::strcmp(codeset, "US-ASCII") == 0;
}

bool StartConsole(unsigned code_page, bool chosen, bool* terminal) {
    *terminal = isatty(STDOUT_FILENO) == 1;
    if (to_locale != iconv_t(-1)) iconv_close(to_locale);
    to_locale = iconv_t(-1);
    char board[16];
    std::snprintf(board, sizeof board, "CP%u", code_page);
    // Known or not, whatever the locale: asked of a conversion that exists
    // wherever iconv does.
    iconv_t probe = iconv_open("UTF-8", board);
    if (probe == iconv_t(-1)) return !chosen;
    iconv_close(probe);
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    if (!IsPlainAscii(codeset)) to_locale = iconv_open(codeset, board);
    return true;
}

static size_t CountCharacters(const char* bytes, size_t length) {
    std::mbstate_t state{};
    size_t count = 0;
    while (length > 0) {
        size_t size = std::mbrlen(bytes, length, &state);
        if (size == 0 || size > length) size = 1;
        bytes += size;
        length -= size;
        ++count;
    }
    return count;
}

size_t EmitConsoleText(const char* text, size_t length) {
    if (to_locale == iconv_t(-1)) {
        std::fwrite(text, 1, length, stdout);
        return length;
    }
    char* in = const_cast<char*>(text);
    size_t in_left = length;
    size_t shown = 0;
    while (in_left > 0) {
        char converted[512];
        char* out = converted;
        size_t out_left = sizeof converted;
        if (iconv(to_locale, &in, &in_left, &out, &out_left) == size_t(-1) && errno != E2BIG && out_left > 0) {
            // A byte with no equivalent in the reader's character set.
            *out++ = '?';
            --out_left;
            ++in;
            --in_left;
        }
        size_t bytes = size_t(out - converted);
        shown += CountCharacters(converted, bytes);
        std::fwrite(converted, 1, bytes, stdout);
    }
    iconv(to_locale, nullptr, nullptr, nullptr, nullptr);
    return shown;
}
