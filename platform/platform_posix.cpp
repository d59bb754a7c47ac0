// The platform layer on POSIX systems (Linux first): opens that deny
// nothing (POSIX has no sharing modes), open-file-description locks that
// never wait, the pause and the clock of the retries, and the console.
#include "platform.h"
#include "platform_internal.h"
#include "posix_system.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <iconv.h>
#include <langinfo.h>
#include <sys/random.h>
#include <unistd.h>

static int SystemOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
static int SystemStatusFlags(int fd, int command, int flags) { return fcntl(fd, command, flags); }
static int SystemLock(int fd, struct flock* range) { return fcntl(fd, F_OFD_SETLK, range); }
static int SystemAccess(const char* path, int mode) { return faccessat(AT_FDCWD, path, mode, AT_EACCESS); }

PosixSystemCalls PosixSystem = {SystemOpen, ::close,    SystemStatusFlags, ::pread,  ::write,    SystemLock,
                                ::fstat,    ::lstat,    ::nanosleep,       ::clock_gettime,     ::opendir,
                                ::readdir,  ::closedir, ::rename,          ::unlink, ::readlink, SystemAccess,
                                ::fchown,   ::fchmod,   ::statx,           ::dup};

// ---------------------------------------------------------------------------
// Open errors

OpenFailure PosixOpenFailure(int error) {
    switch (error) {
        case ENOENT: return OpenFailure::no_such_file;
        case ENOTDIR: return OpenFailure::not_a_folder;
        case EISDIR: return OpenFailure::a_folder;
        case EACCES: case EPERM: case EROFS: return OpenFailure::access_denied;
        case ENAMETOOLONG: return OpenFailure::name_too_long;
        case ELOOP: case ENXIO: case ENODEV: case EOVERFLOW: return OpenFailure::not_a_file;
        default: return OpenFailure::busy;  // EBUSY, EMFILE, ENFILE, EAGAIN, ENOMEM, EIO, ESTALE...
    }
}

// ---------------------------------------------------------------------------
// Files

static int Fd(const PlatformFile* file) { return int(file->handle); }

static int OpenRetryingInterrupts(const char* host, int flags) {
    int fd;
    do fd = PosixSystem.open(host, flags, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

static PlatformFile* Failed(const char* host, int error, OpenOutcome* outcome) {
    RememberError(host, unsigned(error));
    *outcome = OutcomeOfFailedOpen(PosixOpenFailure(error));
    return nullptr;
}

// 0 when the descriptor is a regular file, reads of which will not wait;
// else the error, with the reason remembered.
static int CheckRegularFile(int fd, const char* host) {
    struct stat info;
    if (PosixSystem.fstat(fd, &info) != 0) return errno;
    if (S_ISREG(info.st_mode)) return 0;
    if (S_ISDIR(info.st_mode)) return EISDIR;
    RememberFailure(host, "not a regular file");
    return ENXIO;
}

static int EndNonBlocking(int fd) {
    int flags = PosixSystem.status_flags(fd, F_GETFL, 0);
    if (flags < 0 || PosixSystem.status_flags(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
    return 0;
}

static bool IsLink(const char* host) {
    struct stat info;
    return PosixSystem.lstat(host, &info) == 0 && S_ISLNK(info.st_mode);
}

// A link that leads to no file is there, and is no file that was never
// made: what it led to has gone (moved away, on a disk not mounted), which
// no wait mends.
static PlatformFile* FailedToOpen(const char* host, int error, OpenOutcome* outcome) {
    if (error != ENOENT || !IsLink(host)) return Failed(host, error, outcome);
    RememberFailure(host, "a symbolic link that leads to no file");
    *outcome = OutcomeOfFailedOpen(OpenFailure::not_a_file);
    return nullptr;
}

// For reading only: nothing here is ever written, and a shared lock needs
// no more. O_NONBLOCK, because an open can wait: a FIFO for a writer, a
// file under another program's lease (as Samba's kernel oplocks take) for
// its break. Such a file is refused (EWOULDBLOCK) or not a regular file.
// No O_TRUNC: creating must never empty an existing file.
static PlatformFile* PosixOpen(const PlatformName* name, bool create, OpenOutcome* outcome) {
    ForgetFailure();
    PlatformFile* slot = FreeFileSlot();
    if (!slot) {
        RememberFailure(name->host, "no free file handle");
        *outcome = OutcomeOfFailedOpen(OpenFailure::busy);
        return nullptr;
    }
    int fd = OpenRetryingInterrupts(name->host, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0));
    if (fd < 0) return FailedToOpen(name->host, errno, outcome);
    int error = CheckRegularFile(fd, name->host);
    if (!error) error = EndNonBlocking(fd);
    if (error) {
        PosixSystem.close(fd);
        if (!HasFailure()) RememberError(name->host, unsigned(error));
        *outcome = OutcomeOfFailedOpen(PosixOpenFailure(error));
        return nullptr;
    }
    *outcome = OpenOutcome::opened;
    return TakeFileSlot(slot, fd, name->host);
}

// Not retried on EINTR: on Linux the descriptor is gone whatever close says.
void SystemClose(PlatformFile* file) {
    PosixSystem.close(Fd(file));
    *file = PlatformFile{};
}

static void PosixClose(PlatformFile* file) { SystemClose(file); }

// Open-file-description locks, not classic POSIX record locks: classic ones
// belong to the process and vanish when any descriptor of the file is
// closed, and they do not conflict with each other within one process. OFD
// locks conflict with both kinds held by other processes: the classic locks
// of DOS emulators, and the OFD locks that dosemu2 and Samba take (Samba
// takes classic ones only with "smbd force process locks").
static int SetLockOn(int fd, short type, uint32_t start, uint32_t length) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = off_t(start);
    range.l_len = off_t(length);
    int result;
    do result = PosixSystem.lock(fd, &range);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

static int SetLock(PlatformFile* file, short type, uint32_t start, uint32_t length) {
    return SetLockOn(Fd(file), type, start, length);
}

// A read lock: it conflicts with every lock that a node takes to write the
// range, and with none that a reader takes, so no other reader ever meets
// this program in its way.
static LockOutcome PosixLock(PlatformFile* file, uint32_t start, uint32_t length) {
    int error = SetLock(file, F_RDLCK, start, length);
    if (error == 0) return LockOutcome::locked;
    if (error == EAGAIN || error == EACCES) return LockOutcome::held;
    // ENOLCK (NFS without its lock service), EINVAL, EOPNOTSUPP: a file
    // system without byte-range locks.
    NoteReadWithoutLocks(file->host, unsigned(error));
    return LockOutcome::unsupported;
}

static void PosixUnlock(PlatformFile* file, uint32_t start, uint32_t length) {
    SetLock(file, F_UNLCK, start, length);
}

// pread at our own position: no read-ahead past the bytes asked for (which
// could meet another node's lock) and no separate seek call per record.
static uint32_t PosixRead(PlatformFile* file, void* destination, uint32_t length) {
    uint32_t done = 0;
    while (done < length) {
        ssize_t got = PosixSystem.pread(Fd(file), static_cast<char*>(destination) + done, length - done,
                                        off_t(file->position + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += uint32_t(got);
    }
    file->position += done;
    return done;
}

static int32_t PosixLength(PlatformFile* file) {
    struct stat info;
    if (PosixSystem.fstat(Fd(file), &info) != 0) return -1;
    return info.st_size > INT32_MAX ? INT32_MAX : int32_t(info.st_size);
}

static void PosixSleep(unsigned milliseconds) {
    timespec left{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    while (PosixSystem.nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

static uint64_t PosixMilliseconds() {
    timespec now{};
    PosixSystem.clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

static int64_t PosixWallClock() {
    timespec now{};
    PosixSystem.clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec);
}

// Linux always has its locking, so the sharing support counts as installed.
static bool PosixSharingInstalled() { return true; }

PlatformCalls Platform = {
    CommonFind,  PosixOpen,   PosixClose, PosixLock,          PosixUnlock,           PosixRead,      CommonSeek,
    CommonTell,     PosixLength,   PosixSleep,  PosixMilliseconds, PosixWallClock, PosixSharingInstalled,
    CommonMostRecordsPerLock, CommonReadsCostByTheByte, CommonAllocate, CommonRelease, CommonPhase,
};

// A signal ends the run wherever it comes (EndOnSignal).
void PlatformLookForBreak() {}

// ---------------------------------------------------------------------------
// Random bytes

// The kernel's (getrandom: no file to open, and never short for so few
// bytes once its pool is ready, as it is long before a board's nightly
// run). Where the call is refused (a kernel before 3.17, a sandbox), the
// clocks to the nanosecond and the process id, as unknown to a user.
void PlatformRandomBytes(void* bytes, size_t count) {
    unsigned char* out = static_cast<unsigned char*>(bytes);
    size_t done = 0;
    while (done < count) {
        ssize_t got = getrandom(out + done, count - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += size_t(got);
    }
    if (done == count) return;
    timespec now{}, since_boot{};
    PosixSystem.clock_gettime(CLOCK_REALTIME, &now);
    PosixSystem.clock_gettime(CLOCK_MONOTONIC, &since_boot);
    const uint64_t values[] = {uint64_t(now.tv_sec) << 32 ^ uint64_t(now.tv_nsec),
                               uint64_t(since_boot.tv_nsec) << 32 ^ uint64_t(getpid())};
    FoldIntoBytes(bytes, count, values, sizeof values / sizeof values[0]);
}

// ---------------------------------------------------------------------------
// The standard streams

// The signals that end a run (all whose default action ends a program, but
// SIGKILL and SIGSTOP, which cannot be handled, and SIGPIPE and SIGXFSZ,
// which are ignored): sent from outside, and those of a fault alike. One
// that comes while the report is written removes its temporary file first,
// and then ends the run as it would have. Only those that would end the
// run are taken: one that the run was started ignoring (nohup) stays
// ignored, and one that the process already handles (a fuzzer's timer, a
// profiler's, a sanitizer's fault handler) stays its handler's.
constexpr int ENDING_SIGNALS[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS, SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// ...and the real-time signals, whose number the C library tells at run time.
template <typename Each>
void ForEachEndingSignal(Each each) {
    for (int signal : ENDING_SIGNALS) each(signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) each(signal);
}

static sigset_t EndingSignals() {
    sigset_t set;
    sigemptyset(&set);
    ForEachEndingSignal([&](int signal) { sigaddset(&set, signal); });
    return set;
}

extern "C" void EndOnSignal(int signal) {
    RemoveUnfinishedReport();
    LeaveScreen();
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(signal);
}

static void HandleEndingSignals() {
    sigset_t all = EndingSignals();
    ForEachEndingSignal([&](int signal) {
        struct sigaction before;
        if (sigaction(signal, nullptr, &before) != 0 || (before.sa_flags & SA_SIGINFO) ||
            before.sa_handler != SIG_DFL)
            return;
        struct sigaction handler = {};
        handler.sa_handler = EndOnSignal;
        handler.sa_mask = all;
        sigaction(signal, &handler, nullptr);
    });
    // A closed pipe is an output failure like any other, told at the end of
    // a run that goes on to finish its report, not the end of the run; and
    // a report past the size this account may write is a write that fails.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

// The mask as it was before the change: a signal that the run was started
// with blocked stays blocked after it, as it was through the whole run.
static sigset_t mask_before_change;
static int changes_begun = 0;

void BeginReportChange() {
    sigset_t set = EndingSignals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &set, &before);
    if (changes_begun++ == 0) mask_before_change = before;
}

void EndReportChange() {
    if (--changes_begun == 0) sigprocmask(SIG_SETMASK, &mask_before_change, nullptr);
}

// A descriptor that is closed is opened on /dev/null, so that the lowest
// free descriptor, which the next open takes, is never 0, 1 or 2: a BBS
// file there would receive the console's text.
unsigned long ClaimStandardStreams() {
    HandleEndingSignals();
    unsigned long output_error = 0;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (PosixSystem.status_flags(fd, F_GETFL, 0) >= 0 || errno != EBADF) continue;
        int opened = OpenRetryingInterrupts("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) PosixSystem.close(opened);
        if (fd == STDOUT_FILENO) output_error = EBADF;
    }
    return output_error;
}

// ---------------------------------------------------------------------------
// Whole writes: the report file and standard output

static unsigned long WriteWhole(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        ssize_t done = PosixSystem.write(fd, bytes, count);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return done < 0 ? unsigned(errno) : unsigned(EIO);
        bytes += done;
        count -= size_t(done);
    }
    return 0;
}

// A link at the report's name is followed (into a web folder, say), so that
// its target is what the new report replaces; a report that this account
// could not have written in place (read-only to it) is refused, as it was
// when reports were written in place. Only a regular file is replaced:
// what stands there else (a device, a pipe, a socket, a folder) is never
// made a report.
//
// A link is followed only where the kernel's protected links would follow
// it in a sticky folder, but in every folder, on the report's name and on
// every folder on the way to its target: when this account owns it, or the
// owner of the folder that holds it. Else anyone who may make a link in a
// node directory, or in a folder on the way, could have the report of an
// account that may write more (root's nightly run) replace any file. And
// a link of the folder's owner, where that is another account (but root),
// leads only to a file that account owns, or to a name not yet taken in a
// folder it owns: the owner of a node directory cannot have root's run
// replace what it could not write itself either.
constexpr int MAX_LINKS = 40;

// The words of this layer's own reasons, past errno's numbers.
constexpr unsigned long NOT_A_REGULAR_FILE = 0x10000, LINK_NOT_OURS = 0x10001, MOUNT_POINT = 0x10002,
                        NOT_THE_LINKS_OWNERS = 0x10003;

void DescribeError(unsigned long code, char* reason, size_t size) {
    switch (code) {
        case NOT_A_REGULAR_FILE: std::snprintf(reason, size, "not a regular file"); return;
        case LINK_NOT_OURS:
            std::snprintf(reason, size, "a link owned by neither this account nor the owner of its folder: not followed");
            return;
        case NOT_THE_LINKS_OWNERS:
            std::snprintf(reason, size, "what another account's link leads to, which that account does not own: "
                                        "not followed");
            return;
        case MOUNT_POINT: std::snprintf(reason, size, "it is a mount point (%s)", std::strerror(EBUSY)); return;
        default: std::snprintf(reason, size, "%s", std::strerror(int(code)));
    }
}

// `path` with `part` added as its next component.
static bool Join(char* path, size_t size, const char* folder, const char* part, size_t part_length) {
    size_t length = std::strlen(folder);
    bool slash = length > 0 && folder[length - 1] != '/';
    int made = std::snprintf(path, size, "%s%s%.*s", folder, slash ? "/" : "", int(part_length), part);
    return made >= 0 && size_t(made) < size;
}

// `folder` (of HOST_PATH_SIZE bytes) without its last component: exactly
// its parent, since no component of it is a link. False when the parent of
// the current directory's parents is too long a name.
static bool GoUp(char* folder) {
    char* slash = std::strrchr(folder, '/');
    const char* last = slash ? slash + 1 : folder;
    if (!*folder || std::strcmp(last, "..") == 0) {
        if (std::strlen(folder) + 4 > HOST_PATH_SIZE) return false;
        std::strcat(folder, *folder ? "/.." : "..");
    } else if (slash == folder) {
        folder[1] = '\0';  // the root's parent is the root
    } else if (slash) {
        *slash = '\0';
    } else {
        folder[0] = '\0';
    }
    return true;
}

// The owner of `folder` ("" for the current directory).
static unsigned long FolderOwner(const char* folder, uid_t* owner) {
    struct stat holder;
    if (PosixSystem.lstat(*folder ? folder : ".", &holder) != 0) return unsigned(errno);
    *owner = holder.st_uid;
    return 0;
}

// The account whose links, followed, bound what the run may replace to
// what it owns; none while only this account's and root's are followed.
struct LinkedBy {
    bool another;
    uid_t owner;
};

// Whether this account may follow the link that `info` is, which stands
// in `folder`.
static unsigned long MayFollow(const char* folder, const struct stat& info, LinkedBy* linked_by) {
    if (info.st_uid == geteuid()) return 0;
    uid_t owner = 0;
    if (unsigned long error = FolderOwner(folder, &owner)) return error;
    if (owner != info.st_uid || (linked_by->another && linked_by->owner != owner)) return LINK_NOT_OURS;
    if (owner != 0) *linked_by = LinkedBy{true, owner};
    return 0;
}

// Whether what the links led to, in `folder`, is the own of the account
// whose links led there: the file (`found`, with its `info`), or its folder.
static unsigned long OwnedByLinker(const LinkedBy& linked_by, const char* folder, bool found,
                                   const struct stat& info) {
    if (!linked_by.another) return 0;
    uid_t owner = info.st_uid;
    if (!found)
        if (unsigned long error = FolderOwner(folder, &owner)) return error;
    return owner == linked_by.owner ? 0 : NOT_THE_LINKS_OWNERS;
}

// `host_path` becomes the file that the links there lead to, every folder
// on its way a folder and no link; `*found` whether anything is there, with
// its `info`. On a failure, `host_path` is where it failed.
static unsigned long FollowLinks(char* host_path, size_t size, struct stat* info, bool* found) {
    char folder[HOST_PATH_SIZE] = "", rest[HOST_PATH_SIZE], path[HOST_PATH_SIZE];
    if (std::strlen(host_path) >= sizeof rest) return ENAMETOOLONG;
    std::strcpy(rest, host_path);
    if (rest[0] == '/') std::strcpy(folder, "/");
    int links = 0;
    LinkedBy linked_by{};
    for (size_t at = 0;;) {
        while (rest[at] == '/') ++at;
        size_t length = std::strcspn(rest + at, "/");
        const char* part = rest + at;
        at += length;
        size_t after = at;
        while (rest[after] == '/') ++after;
        bool last = rest[after] == '\0';
        if (length == 0 || (length == 1 && part[0] == '.')) {
            if (last) return EISDIR;
            continue;
        }
        if (length == 2 && part[0] == '.' && part[1] == '.') {
            if (last) return EISDIR;
            if (!GoUp(folder)) return ENAMETOOLONG;
            continue;
        }
        if (!Join(path, sizeof path, folder, part, length) || std::strlen(path) >= size) return ENAMETOOLONG;
        std::strcpy(host_path, path);
        *found = PosixSystem.lstat(path, info) == 0;
        if (!*found) return errno == ENOENT && last ? OwnedByLinker(linked_by, folder, false, *info) : unsigned(errno);
        if (S_ISLNK(info->st_mode)) {
            if (++links > MAX_LINKS) return ELOOP;
            if (unsigned long error = MayFollow(folder, *info, &linked_by)) return error;
            char target[HOST_PATH_SIZE];
            ssize_t target_length = PosixSystem.readlink(path, target, sizeof target);
            if (target_length < 0) return unsigned(errno);
            if (size_t(target_length) >= sizeof target) return ENAMETOOLONG;
            // The rest of the way follows what the link holds, from its
            // folder, or from the root.
            char joined[HOST_PATH_SIZE];
            int made = std::snprintf(joined, sizeof joined, "%.*s/%s", int(target_length), target, rest + at);
            if (made < 0 || size_t(made) >= sizeof joined) return ENAMETOOLONG;
            std::strcpy(rest, joined);
            at = 0;
            if (target[0] == '/') std::strcpy(folder, "/");
            continue;
        }
        if (last) return OwnedByLinker(linked_by, folder, true, *info);
        if (!S_ISDIR(info->st_mode)) return ENOTDIR;
        std::strcpy(folder, path);
    }
}

unsigned long ReportTarget(char* host_path, size_t size) {
    struct stat info;
    bool found = false;
    if (unsigned long error = FollowLinks(host_path, size, &info, &found)) return error;
    if (!found) return 0;
    if (S_ISDIR(info.st_mode)) return EISDIR;
    if (!S_ISREG(info.st_mode)) return NOT_A_REGULAR_FILE;
    if (PosixSystem.access(host_path, W_OK) != 0) return unsigned(errno);
    return 0;
}

// The new file takes the owner, the group and the rights of the one it
// replaces, as far as this account may give them (root's report of a web
// folder stays root:www-data 0640; a sysop's chosen rights survive the
// nightly run). Where the group is not this account's to give, its rights
// are not given to another.
static void KeepOwnerAndMode(int fd, const char* replaces) {
    struct stat old;
    if (PosixSystem.lstat(replaces, &old) != 0 || !S_ISREG(old.st_mode)) return;
    bool group_kept = PosixSystem.fchown(fd, old.st_uid, old.st_gid) == 0 ||
                      PosixSystem.fchown(fd, uid_t(-1), old.st_gid) == 0;
    mode_t mode = old.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
    PosixSystem.fchmod(fd, group_kept ? mode : mode & ~mode_t(S_IRWXG));
}

// Whether the descriptor's file is what `host_path` names: 0, ENOENT when
// the name is gone or another file's, or the error of a look that failed.
static int NamesIt(int fd, const char* host_path) {
    struct stat held, named;
    if (PosixSystem.fstat(fd, &held) != 0 || PosixSystem.lstat(host_path, &named) != 0) return errno;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino ? 0 : ENOENT;
}

// A run holds its new file by a write lock of the whole of it (an OFD
// lock, which lasts as long as this descriptor), and a run that finds the
// name taken removes what has it only once it has a lock of its own there
// (RemoveLeftover): a live run's file is never taken for a leftover. Such
// a run may have removed the file between its making and this lock, and
// another made one of that name since: the name is looked at again once
// the lock is had, and a name that is no longer this file's counts as
// taken. Where the file system has no locks, nothing is removed either.
static unsigned long HoldAsOurs(int fd, const char* host_path) {
    int error = SetLockOn(fd, F_WRLCK, 0, 0);
    // Another run has it locked, to see whether it is a leftover.
    if (error == EAGAIN || error == EACCES) error = ENOENT;
    else error = NamesIt(fd, host_path);
    if (error == ENOENT) {
        PosixSystem.close(fd);
        return EEXIST;
    }
    // The file made a moment ago, that could not be looked at: no other
    // run can have found it unlocked in between but in that moment.
    if (error) DiscardHostFile(fd, host_path);
    return unsigned(error);
}

unsigned long CreateHostFile(const char* host_path, const char* replaces, intptr_t* handle) {
    int fd = OpenRetryingInterrupts(host_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return unsigned(errno);
    if (unsigned long error = HoldAsOurs(fd, host_path)) return error;
    KeepOwnerAndMode(fd, replaces);
    *handle = fd;
    return 0;
}

bool NameIsTaken(const char*, unsigned long error) { return error == EEXIST; }

// A regular file that this run can lock, and that its name still names
// once locked, is no live run's: it is removed. O_NONBLOCK, so that a FIFO
// of that name, or a file under another program's lease, never keeps the
// open waiting.
bool RemoveLeftover(const char* host_path, const char*) {
    int fd = OpenRetryingInterrupts(host_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    bool removed = PosixSystem.fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                   SetLockOn(fd, F_RDLCK, 0, 0) == 0 && NamesIt(fd, host_path) == 0 &&
                   PosixSystem.unlink(host_path) == 0;
    PosixSystem.close(fd);
    return removed;
}

unsigned long WriteHostFile(intptr_t handle, const char* bytes, size_t count) {
    return WriteWhole(int(handle), bytes, count);
}

// What a close would tell (a write that a network file system's server
// refused), told by the close of a second descriptor: the first keeps the
// lock until the file is in place.
unsigned long FinishHostFile(intptr_t handle) {
    int copy = PosixSystem.dup(int(handle));
    if (copy < 0) return unsigned(errno);
    return PosixSystem.close(copy) == 0 ? 0 : unsigned(errno);
}

// Not retried on EINTR: on Linux the descriptor is gone whatever close says.
void ReleaseHostFile(intptr_t handle) { PosixSystem.close(int(handle)); }

// A file bound over the report's name (a bind mount) cannot be replaced:
// rename says only that it is busy.
static bool IsMountPoint(const char* path) {
    struct statx info;
    return PosixSystem.statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, 0, &info) == 0 &&
           (info.stx_attributes_mask & info.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

unsigned long ReplaceHostFile(const char* from, const char* to) {
    if (PosixSystem.rename(from, to) == 0) return 0;
    int error = errno;
    return error == EBUSY && IsMountPoint(to) ? MOUNT_POINT : unsigned(error);
}

// A network file system's word for a file that a program of the server's
// holds (SMB's sharing violation).
bool ReplaceIsRefused(unsigned long error, const char*) { return error == EBUSY; }

void DiscardHostFile(intptr_t handle, const char* host_path) {
    PosixSystem.unlink(host_path);
    PosixSystem.close(int(handle));
}

// ---------------------------------------------------------------------------
// Turns at a file that runs change, and the durable report

unsigned long OpenForTurn(const char* host_path, intptr_t* handle) {
    int fd = OpenRetryingInterrupts(host_path, O_RDWR | O_CREAT | O_CLOEXEC);
    if (fd < 0) return unsigned(errno);
    *handle = fd;
    return 0;
}

// An open-file-description lock, as the record locks are: it belongs to
// this open of the file, and another run's conflicts with it as another
// process's would, whichever descriptors either closes meanwhile.
unsigned long LockTurnByte(intptr_t handle, bool* held) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = off_t(TURN_BYTE);
    range.l_len = 1;
    int result;
    do result = PosixSystem.lock(int(handle), &range);
    while (result != 0 && errno == EINTR);
    *held = result != 0 && (errno == EAGAIN || errno == EACCES);
    return result == 0 || *held ? 0 : unsigned(errno);
}

bool StillAtName(intptr_t handle, const char* host_path) {
    struct stat open_file, named;
    return PosixSystem.fstat(int(handle), &open_file) == 0 && ::stat(host_path, &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

int32_t HostFileLength(intptr_t handle) {
    struct stat info;
    if (PosixSystem.fstat(int(handle), &info) != 0) return -1;
    return info.st_size > INT32_MAX ? -1 : int32_t(info.st_size);
}

uint32_t ReadHostFile(intptr_t handle, uint32_t offset, void* destination, uint32_t length) {
    PlatformFile file{};
    file.handle = handle;
    file.position = offset;
    return PosixRead(&file, destination, length);
}

unsigned long SyncHostFile(intptr_t handle) {
    int result;
    do result = ::fsync(int(handle));
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : unsigned(errno);
}

// A rename is on the disk once its folder is.
void SyncFolderOf(const char* host_path) {
    const char* slash = std::strrchr(host_path, '/');
    char folder[HOST_PATH_SIZE];
    std::snprintf(folder, sizeof folder, "%.*s", slash ? int(slash - host_path) + (slash == host_path) : 1,
                  slash ? host_path : ".");
    int fd = OpenRetryingInterrupts(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    SyncHostFile(fd);
    PosixSystem.close(fd);
}

bool ConsoleLinesEndInCrLf() { return false; }

unsigned long SendToConsole(const char* bytes, size_t count) { return WriteWhole(STDOUT_FILENO, bytes, count); }

void SendToStandardError(const char* bytes, size_t count) { WriteWhole(STDERR_FILENO, bytes, count); }

bool StandardErrorIsStandardOutput() {
    struct stat output, error;
    if (fstat(STDOUT_FILENO, &output) != 0 || fstat(STDERR_FILENO, &error) != 0) return false;
    return output.st_dev == error.st_dev && output.st_ino == error.st_ino;
}

// ---------------------------------------------------------------------------
// The console: each byte of the board's code page converted once, by the C
// library, to the character set of the reader's locale. Under a locale of
// plain ASCII (C, POSIX) there is nothing to convert to, and the stored
// bytes go out as they are, but for the control bytes, which become "?".

// Kept open for the two-byte characters of a code page that has them.
static iconv_t two_bytes = iconv_t(-1);

bool IsPlainAscii(const char* codeset) {
    return std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0 ||
           std::strcmp(codeset, "US-ASCII") == 0;
}


// One character through a conversion; false when it has no equivalent.
static bool Convert(iconv_t conversion, const char* from, size_t size, ConsoleText& text) {
    iconv(conversion, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(from);
    char* out = text.bytes;
    size_t out_left = sizeof text.bytes;
    if (iconv(conversion, &in, &size, &out, &out_left) == size_t(-1) || size != 0) return false;
    if (iconv(conversion, nullptr, nullptr, &out, &out_left) == size_t(-1)) return false;
    text.size = static_cast<unsigned char>(out - text.bytes) & 0x7F;
    return text.size > 0;
}

// A byte that converts with some byte after it but not alone leads a
// two-byte character.
static bool LeadsTwoBytes(iconv_t conversion, unsigned byte) {
    for (unsigned trail = 0x40; trail < 0x100; ++trail) {
        char pair[2] = {char(byte), char(trail)};
        ConsoleText ignored{};
        if (Convert(conversion, pair, 2, ignored)) return true;
    }
    return false;
}

bool ConvertTwoBytes(unsigned char lead, unsigned char trail, ConsoleText& text) {
    if (two_bytes == iconv_t(-1)) return false;
    char pair[2] = {char(lead), char(trail)};
    return Convert(two_bytes, pair, 2, text);
}

// A character that the 8-bit terminal controls U+0080 to U+009F stand for
// in UTF-8 (C2 80 to C2 9F): the CSI among them steers a terminal as ESC [
// does.
static bool IsEightBitControl(const ConsoleText& utf8) {
    return utf8.size == 2 && static_cast<unsigned char>(utf8.bytes[0]) == 0xC2 &&
           static_cast<unsigned char>(utf8.bytes[1]) <= 0x9F;
}

// Which bytes of the board's code page lead a two-byte character, and which
// stand for an 8-bit control; from its conversion to UTF-8, which does not
// depend on the locale.
static void ReadCodePage(iconv_t to_utf8, bool (&leads)[256], bool (&controls)[256]) {
    for (unsigned byte = 0x80; byte < 256; ++byte) {
        char from = char(byte);
        ConsoleText utf8{};
        if (Convert(to_utf8, &from, 1, utf8))
            controls[byte] = IsEightBitControl(utf8);
        else
            leads[byte] = LeadsTwoBytes(to_utf8, byte);
    }
}

bool StartConsole(unsigned code_page, bool chosen, ConsoleText (&table)[256], bool (&leads)[256], bool* terminal) {
    *terminal = isatty(STDOUT_FILENO) == 1;
    for (unsigned byte = 0; byte < 256; ++byte) table[byte] = StoredByte(byte);
    char board[16];
    std::snprintf(board, sizeof board, "CP%u", code_page);
    // Known or not, whatever the locale: asked of a conversion that exists
    // wherever iconv does.
    iconv_t to_utf8 = iconv_open("UTF-8", board);
    if (to_utf8 == iconv_t(-1)) return !chosen;
    bool controls[256] = {};
    ReadCodePage(to_utf8, leads, controls);
    iconv_close(to_utf8);
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    if (IsPlainAscii(codeset)) return true;
    iconv_t from_board = iconv_open(codeset, board);
    iconv_t from_unicode = iconv_open(codeset, "UTF-8");
    if (from_board != iconv_t(-1) && from_unicode != iconv_t(-1)) {
        for (unsigned byte = 1; byte < 256; ++byte) {
            ConsoleText& text = table[byte];
            bool done = false;
            if (IsControlByte(byte)) {
                char glyph[4];
                size_t size = EncodeUtf8(DosGlyph(byte), glyph);
                done = Convert(from_unicode, glyph, size, text);
            } else if (!controls[byte]) {
                char from = char(byte);
                done = Convert(from_board, &from, 1, text);
            }
            if (done) continue;
            text = StoredByte('?');
            text.lead = leads[byte];
        }
    }
    if (two_bytes != iconv_t(-1)) iconv_close(two_bytes);
    two_bytes = from_board;
    from_board = iconv_t(-1);
    if (from_unicode != iconv_t(-1)) iconv_close(from_unicode);
    return true;
}
