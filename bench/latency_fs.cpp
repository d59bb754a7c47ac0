// A file share, for the benchmark: a FUSE file system that passes every
// request on to a folder of this machine after a fixed delay, as a file
// server on the network answers each request a round trip later. Nothing
// is cached (every read, lock and look-up is a request), and byte-range
// locks are passed on to the folder's files, so that a lock taken through
// the share conflicts with one taken beside it, and two taken through it
// conflict with each other.
//
//   latency_fs FOLDER MOUNTPOINT DELAY_US [FUSE options]   (as root)
//
// A lock test (F_GETLK) through the share names the process that holds the
// conflicting lock, as the host would, so that the soak can tell which
// refusals the program caused.
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string folder;
long delay_us = 0;

// One request's round trip.
void RoundTrip() {
    if (delay_us <= 0) return;
    timespec wait{delay_us / 1000000, (delay_us % 1000000) * 1000};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

std::string Real(const char* path) { return folder + path; }

// The locks granted through the share, with the process that took each.
struct Held {
    uint64_t fh;
    off_t start, length;  // length 0: to the end of the file
    pid_t pid;
};
std::mutex held_mutex;
std::vector<Held> held;

bool Overlap(off_t a_start, off_t a_length, off_t b_start, off_t b_length) {
    off_t a_end = a_length == 0 ? LLONG_MAX : a_start + a_length;
    off_t b_end = b_length == 0 ? LLONG_MAX : b_start + b_length;
    return a_start < b_end && b_start < a_end;
}

void Forget(uint64_t fh, off_t start, off_t length) {
    std::lock_guard<std::mutex> guard(held_mutex);
    std::vector<Held> kept;
    for (const Held& lock : held)
        if (lock.fh != fh || !Overlap(lock.start, lock.length, start, length)) kept.push_back(lock);
    held.swap(kept);
}

int Getattr(const char* path, struct stat* info, fuse_file_info* fi) {
    RoundTrip();
    int result = fi ? fstat(int(fi->fh), info) : lstat(Real(path).c_str(), info);
    return result == 0 ? 0 : -errno;
}

int Readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    RoundTrip();
    DIR* dir = opendir(Real(path).c_str());
    if (!dir) return -errno;
    while (dirent* entry = readdir(dir)) fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags(0));
    closedir(dir);
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    RoundTrip();
    int fd = open(Real(path).c_str(), fi->flags & ~O_CREAT);
    if (fd < 0) return -errno;
    fi->fh = uint64_t(fd);
    fi->direct_io = 1;  // no page cache: every read is a request
    return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
    RoundTrip();
    int fd = open(Real(path).c_str(), fi->flags | O_CREAT, mode);
    if (fd < 0) return -errno;
    fi->fh = uint64_t(fd);
    fi->direct_io = 1;
    return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    RoundTrip();
    ssize_t got = pread(int(fi->fh), buffer, size, offset);
    return got < 0 ? -errno : int(got);
}

int Write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    RoundTrip();
    ssize_t done = pwrite(int(fi->fh), buffer, size, offset);
    return done < 0 ? -errno : int(done);
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
    RoundTrip();
    int result = fi ? ftruncate(int(fi->fh), size) : truncate(Real(path).c_str(), size);
    return result == 0 ? 0 : -errno;
}

int Flush(const char*, fuse_file_info*) { return 0; }

int Release(const char*, fuse_file_info* fi) {
    Forget(fi->fh, 0, 0);
    close(int(fi->fh));
    return 0;
}

// Each open through the share is an open of the folder's file of its own,
// so its locks are open-file-description locks there: they conflict with
// every other open's, through the share or not.
int Lock(const char*, fuse_file_info* fi, int cmd, struct flock* range) {
    RoundTrip();
    int fd = int(fi->fh);
    if (cmd == F_GETLK) {
        if (fcntl(fd, F_OFD_GETLK, range) != 0) return -errno;
        if (range->l_type == F_UNLCK) return 0;
        // A lock taken through the share: say whose it is.
        std::lock_guard<std::mutex> guard(held_mutex);
        for (const Held& lock : held)
            if (lock.fh != fi->fh && Overlap(lock.start, lock.length, range->l_start, range->l_len)) {
                range->l_pid = lock.pid;
                break;
            }
        return 0;
    }
    struct flock copy = *range;
    copy.l_pid = 0;
    if (fcntl(fd, cmd == F_SETLKW ? F_OFD_SETLKW : F_OFD_SETLK, &copy) != 0) return -errno;
    if (range->l_type == F_UNLCK) {
        Forget(fi->fh, range->l_start, range->l_len);
    } else {
        std::lock_guard<std::mutex> guard(held_mutex);
        held.push_back({fi->fh, range->l_start, range->l_len, fuse_get_context()->pid});
    }
    return 0;
}

void* Init(fuse_conn_info*, fuse_config* config) {
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->direct_io = 1;
    config->kernel_cache = 0;
    config->use_ino = 1;
    return nullptr;
}

}  // namespace

int main(int ac, char** av) {
    if (ac < 4) {
        std::fprintf(stderr, "usage: latency_fs FOLDER MOUNTPOINT DELAY_US [FUSE options]\n");
        return 2;
    }
    char real[PATH_MAX];
    if (!realpath(av[1], real)) {
        std::perror(av[1]);
        return 2;
    }
    folder = real;
    delay_us = std::strtol(av[3], nullptr, 10);
    fuse_operations operations{};
    operations.getattr = Getattr;
    operations.readdir = Readdir;
    operations.open = Open;
    operations.create = Create;
    operations.read = Read;
    operations.write = Write;
    operations.truncate = Truncate;
    operations.flush = Flush;
    operations.release = Release;
    operations.lock = Lock;
    operations.init = Init;
    // FUSE's own arguments: the program name, the mount point, then ours.
    std::vector<char*> arguments = {av[0], av[2]};
    for (int i = 4; i < ac; ++i) arguments.push_back(av[i]);
    return fuse_main(int(arguments.size()), arguments.data(), &operations, nullptr);
}
