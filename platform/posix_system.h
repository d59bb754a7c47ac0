// The system calls behind the POSIX platform layer, in one table, so that
// tests can count them and make any one of them fail (EINTR, EIO, a held
// lock...) without touching the layer itself.
#pragma once

#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

struct PosixSystemCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
    int (*lock)(int fd, struct flock* range);  // fcntl(fd, F_OFD_SETLK, range)
    // fcntl(fd, F_OFD_SETLKW, range), cut short after `milliseconds` with
    // EAGAIN: the range is still held.
    int (*lock_wait)(int fd, struct flock* range, unsigned milliseconds);
    int (*fstat)(int fd, struct stat* info);
    int (*nanosleep)(const timespec* wanted, timespec* left);
    // The listing of a directory, to find a name whose letter case differs.
    DIR* (*opendir)(const char* path);
    dirent* (*readdir)(DIR* directory);
};

extern PosixSystemCalls PosixSystem;
