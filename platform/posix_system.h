// The system calls behind the POSIX platform layer, in one table, so that
// tests can count them and make any one of them fail (EINTR, EIO, a held
// lock, a full disk...) without touching the layer itself. Every call the
// program makes on a file, a folder or the clock goes through it.
#pragma once

#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "platform_internal.h"

struct PosixSystemCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    // fcntl(fd, F_GETFL) and fcntl(fd, F_SETFL, flags): a descriptor's
    // status, and the end of the O_NONBLOCK of an open.
    int (*status_flags)(int fd, int command, int flags);
    ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
    ssize_t (*write)(int fd, const void* buffer, size_t count);
    int (*lock)(int fd, struct flock* range);  // fcntl(fd, F_OFD_SETLK, range): never waits
    int (*fstat)(int fd, struct stat* info);  // a file's kind, and its length
    int (*lstat)(const char* path, struct stat* info);
    int (*nanosleep)(const timespec* wanted, timespec* left);
    int (*clock_gettime)(clockid_t clock, timespec* now);
    // The listing of a directory, to find a name whose letter case differs.
    DIR* (*opendir)(const char* path);
    dirent* (*readdir)(DIR* directory);
    int (*closedir)(DIR* directory);
    // The report, put in place of the old one; what is left of one that failed.
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
    // A link at the report's name, followed; whether this account may write
    // the report that stands there (faccessat with AT_EACCESS).
    ssize_t (*readlink)(const char* path, char* target, size_t size);
    int (*access)(const char* path, int mode);
    // The owner and the rights of the report it replaces, given to a new one.
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fchmod)(int fd, mode_t mode);
    // Whether a report that cannot be renamed over is a mount point.
    int (*statx)(int folder, const char* path, int flags, unsigned mask, struct statx* info);
    // A second descriptor of the report, whose close tells what the first's would.
    int (*dup)(int fd);
};

extern PosixSystemCalls PosixSystem;

// What an errno of a failed open (or of resolving its path) stands for.
OpenFailure PosixOpenFailure(int error);

// Whether the locale's character set (nl_langinfo(CODESET)) is plain ASCII,
// as under the C and POSIX locales: nothing from 0x80 up can be shown.
bool IsPlainAscii(const char* codeset);
