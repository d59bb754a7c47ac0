// The platform layer on POSIX systems (Linux first): opens that deny
// nothing (POSIX has no sharing modes), open-file-description locks that
// never wait, the pause and the clock of the retries, and the console.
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

#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

static int SystemOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
static int SystemLock(int fd, struct flock* range) { return fcntl(fd, F_OFD_SETLK, range); }

PosixSystemCalls PosixSystem = {SystemOpen, ::close,         ::pread,   ::write,   SystemLock,  ::fstat,
                                ::lstat,    ::nanosleep,     ::clock_gettime,       ::opendir, ::readdir,
                                ::closedir};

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

void DescribeError(unsigned long code, char* reason, size_t size) {
    std::snprintf(reason, size, "%s", std::strerror(int(code)));
}

// ---------------------------------------------------------------------------
// Files

static int Fd(const PlatformFile* file) { return int(file->handle); }

static bool RefusedForLackOfRights(int error) { return error == EACCES || error == EPERM || error == EROFS; }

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

static PlatformFile* PosixOpen(const char* dos_path, bool create, OpenOutcome* outcome) {
    ForgetFailure();
    char host[HOST_PATH_SIZE];
    OpenFailure failure;
    if (HostPath(dos_path, host, sizeof host, &failure) != 0) {
        *outcome = OutcomeOfFailedOpen(failure);
        return nullptr;
    }
    PlatformFile* slot = FreeFileSlot();
    if (!slot) {
        RememberFailure(host, "no free file handle");
        *outcome = OutcomeOfFailedOpen(OpenFailure::busy);
        return nullptr;
    }
    // O_RDWR because POSIX grants an exclusive (write) lock only on a file
    // open for writing; nothing is ever written. No O_TRUNC: creating must
    // never empty an existing file.
    int fd = OpenRetryingInterrupts(host, O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0));
    bool read_only = false;
    if (fd < 0 && RefusedForLackOfRights(errno)) {
        // An account that may only read the BBS's files still reads them,
        // under shared locks. A missing file is not created this way, and
        // the reason kept is the first one unless the second says more.
        int refusal = errno;
        fd = OpenRetryingInterrupts(host, O_RDONLY | O_CLOEXEC);
        read_only = fd >= 0;
        if (fd < 0 && (errno == ENOENT || RefusedForLackOfRights(errno))) errno = refusal;
    }
    if (fd < 0) return Failed(host, errno, outcome);
    *outcome = OpenOutcome::opened;
    return TakeFileSlot(slot, fd, read_only, host);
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
static int SetLock(PlatformFile* file, short type, uint32_t start, uint32_t length) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = off_t(start);
    range.l_len = off_t(length);
    int result;
    do result = PosixSystem.lock(Fd(file), &range);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

// A read lock on a file open for reading only: of the same range, it still
// conflicts with every lock that a writing node takes, as a DOS emulator's
// lock on a read-only handle does.
static LockOutcome PosixLock(PlatformFile* file, uint32_t start, uint32_t length) {
    int error = SetLock(file, file->read_only ? F_RDLCK : F_WRLCK, start, length);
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

// Linux always has its locking, so the sharing support counts as installed.
static bool PosixSharingInstalled() { return true; }

PlatformCalls Platform = {
    PosixOpen,  PosixClose, PosixLock,          PosixUnlock,           PosixRead,      CommonSeek, CommonTell,
    PosixLength, PosixSleep, PosixMilliseconds, PosixSharingInstalled, CommonAllocate, CommonRelease,
};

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

unsigned long CreateHostFile(const char* host_path, intptr_t* handle) {
    int fd = OpenRetryingInterrupts(host_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return unsigned(errno);
    *handle = fd;
    return 0;
}

unsigned long WriteHostFile(intptr_t handle, const char* bytes, size_t count) {
    return WriteWhole(int(handle), bytes, count);
}

unsigned long CloseHostFile(intptr_t handle) { return PosixSystem.close(int(handle)) == 0 ? 0 : unsigned(errno); }

unsigned long SendToConsole(const char* bytes, size_t count) { return WriteWhole(STDOUT_FILENO, bytes, count); }

// ---------------------------------------------------------------------------
// The console: each byte of the board's code page converted once, by the C
// library, to the character set of the reader's locale. Under a locale of
// plain ASCII (C, POSIX) there is nothing to convert to, and the stored
// bytes go out as they are, but for the control bytes, which become "?".

// Kept open for the two-byte characters of a code page that has them.
static iconv_t two_bytes = iconv_t(-1);

static bool IsPlainAscii(const char* codeset) {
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

bool StartConsole(unsigned code_page, bool chosen, ConsoleText (&table)[256], bool* terminal) {
    *terminal = isatty(STDOUT_FILENO) == 1;
    for (unsigned byte = 0; byte < 256; ++byte) table[byte] = StoredByte(byte);
    char board[16];
    std::snprintf(board, sizeof board, "CP%u", code_page);
    // Known or not, whatever the locale: asked of a conversion that exists
    // wherever iconv does.
    iconv_t probe = iconv_open("UTF-8", board);
    if (probe == iconv_t(-1)) return !chosen;
    iconv_close(probe);
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    if (IsPlainAscii(codeset)) return true;
    iconv_t from_board = iconv_open(codeset, board);
    iconv_t from_unicode = iconv_open(codeset, "UTF-8");
    if (from_board != iconv_t(-1) && from_unicode != iconv_t(-1)) {
        for (unsigned byte = 1; byte < 256; ++byte) {
            ConsoleText& text = table[byte];
            bool done;
            if (IsControlByte(byte)) {
                char glyph[4];
                size_t size = EncodeUtf8(DosGlyph(byte), glyph);
                done = Convert(from_unicode, glyph, size, text);
            } else {
                char from = char(byte);
                done = Convert(from_board, &from, 1, text);
            }
            if (done) continue;
            text = StoredByte('?');
            text.lead = byte >= 0x80 && LeadsTwoBytes(from_board, byte);
        }
    }
    if (two_bytes != iconv_t(-1)) iconv_close(two_bytes);
    two_bytes = from_board;
    from_board = iconv_t(-1);
    if (from_unicode != iconv_t(-1)) iconv_close(from_unicode);
    return true;
}
