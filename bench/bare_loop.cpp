// The floor the benchmark measures Varnok against: every record of a user
// file read under a lock of its own (lock, read, unlock), and nothing else.
//
//   bare_loop USERS.DAT
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

static int Lock(int fd, short type, off_t start) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = 256;
    return fcntl(fd, F_OFD_SETLK, &range);
}

int main(int ac, char** av) {
    if (ac != 2) return 2;
    int fd = open(av[1], O_RDWR);
    if (fd < 0) return 1;
    char record[256];
    long records = 0;
    for (off_t at = 0;; at += 256) {
        if (Lock(fd, F_WRLCK, at) != 0) return 1;
        ssize_t got = pread(fd, record, sizeof record, at);
        Lock(fd, F_UNLCK, at);
        if (got != ssize_t(sizeof record)) break;
        ++records;
    }
    std::printf("%ld\n", records);
    return 0;
}
