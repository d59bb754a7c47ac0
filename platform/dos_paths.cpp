// DOS paths on a POSIX host: drive letters, the drive of the current
// directory, and names found whatever their letter case.
#include "dos_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "platform_internal.h"
#include "posix_system.h"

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

// ---------------------------------------------------------------------------
// Drives

DriveMap DrivesFromEnvironment() {
    DriveMap drives{};
    char variable[] = "VARNOK_DRIVE_?";
    for (int drive = 0; drive < DOS_DRIVES; ++drive) {
        variable[sizeof variable - 2] = char('A' + drive);
        const char* root = std::getenv(variable);
        drives.roots[drive] = (root && *root) ? root : nullptr;
    }
    return drives;
}

// A root of "/srv/bbs/" holds "/srv/bbs" and "/srv/bbs/node1", not "/srv/bbsx".
static size_t LengthHeld(const char* root, const char* folder) {
    size_t length = std::strlen(root);
    while (length > 1 && root[length - 1] == '/') --length;
    if (std::strncmp(root, folder, length) != 0) return 0;
    if (length == 1 || folder[length] == '\0' || folder[length] == '/') return length;
    return 0;
}

int DriveHolding(const DriveMap& drives, const char* folder) {
    int best = -1;
    size_t best_length = 0;
    for (int drive = 0; drive < DOS_DRIVES; ++drive) {
        if (!drives.roots[drive]) continue;
        size_t length = LengthHeld(drives.roots[drive], folder);
        if (length > best_length) {
            best = drive;
            best_length = length;
        }
    }
    return best;
}

static int DriveLetter(const char* dos_path) {
    char letter = FoldDos(dos_path[0]);
    if (letter >= 'A' && letter <= 'Z' && dos_path[1] == ':') return letter - 'A';
    return -1;
}

// The rest of a path on a drive, after its folder in `mapped`: "." is
// dropped, and ".." takes back the name before it, but never the drive's
// root, where DOS stops it. So no path leaves the folder of its drive.
static int AppendOnDrive(char* mapped, size_t size, const char* rest) {
    const size_t root = std::strlen(mapped);
    while (*rest) {
        size_t length = std::strcspn(rest, "\\/");
        const char* name = rest;
        rest += length;
        rest += std::strspn(rest, "\\/");
        if (length == 0 || (length == 1 && name[0] == '.')) continue;
        if (length == 2 && name[0] == '.' && name[1] == '.') {
            char* last = std::strrchr(mapped + root, '/');
            if (last) *last = '\0';
            continue;
        }
        size_t used = std::strlen(mapped);
        if (used + 1 + length >= size) return ENAMETOOLONG;
        mapped[used] = '/';
        std::memcpy(mapped + used + 1, name, length);
        mapped[used + 1 + length] = '\0';
    }
    if (!mapped[0]) std::strcpy(mapped, "/");  // the root of a drive that is the host's root
    return 0;
}

int MapDrive(const char* dos_path, const DriveMap& drives, int current_drive, char* mapped, size_t size,
             char* reason, size_t reason_size) {
    mapped[0] = '\0';
    const char* rest = dos_path;
    int drive = DriveLetter(dos_path);
    if (drive >= 0) {
        rest = dos_path + 2;
    } else if (dos_path[0] == '\\' || dos_path[0] == '/') {
        drive = current_drive;
    }
    if (drive >= 0) {
        const char* root = drives.roots[drive];
        if (!root) {
            std::snprintf(reason, reason_size, "drive %c: has no mapping (VARNOK_DRIVE_%c is not set)",
                          'A' + drive, 'A' + drive);
            return ENOENT;
        }
        size_t length = std::strlen(root);
        while (length > 0 && root[length - 1] == '/') --length;  // "/" itself becomes ""
        if (length + 1 >= size) return ENAMETOOLONG;
        std::memcpy(mapped, root, length);
        mapped[length] = '\0';
        return AppendOnDrive(mapped, size, rest);
    }
    // A relative path, or one from the host's root: as it stands.
    size_t at = 0;
    for (; *rest; ++rest) {
        if (at + 1 >= size) return ENAMETOOLONG;
        mapped[at++] = (*rest == '\\') ? '/' : *rest;
    }
    mapped[at] = '\0';
    return 0;
}

// ---------------------------------------------------------------------------
// Names whatever their case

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
    if (PosixSystem.closedir(dir) != 0 && !error) error = errno;
    if (error) return error;
    return any ? 0 : ENOENT;
}

// 0 when the path is there as written, ENOENT when it is not, or the error
// that kept it from being looked at.
static int Look(const char* path) {
    struct stat info;
    return PosixSystem.lstat(path, &info) == 0 ? 0 : errno;
}

int ResolveCase(const char* mapped, char* host, size_t size, char (&failed_at)[PATH_MAX]) {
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

        int error = Look(host);
        if (error != ENOENT) {
            if (error == 0 || last) continue;  // the open that follows meets the same error
            std::snprintf(failed_at, sizeof failed_at, "%s", host);
            return error;
        }

        host[start] = '\0';
        std::snprintf(failed_at, sizeof failed_at, "%s", start == 0 ? "." : host);
        char found[NAME_MAX + 1];
        error = FindDosName(failed_at, component, found, sizeof found);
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

// ---------------------------------------------------------------------------
// The host path of a DOS path

// The drive of the current directory, looked up afresh for each path: the
// drive folders and the current directory are compared free of links.
static int CurrentDrive(const DriveMap& drives) {
    char folder[PATH_MAX];
    if (!getcwd(folder, sizeof folder)) return -1;
    DriveMap real{};
    static char resolved[DOS_DRIVES][PATH_MAX];
    for (int drive = 0; drive < DOS_DRIVES; ++drive)
        if (drives.roots[drive] && realpath(drives.roots[drive], resolved[drive])) real.roots[drive] = resolved[drive];
    return DriveHolding(real, folder);
}

int HostPath(const char* dos_path, char* host, size_t size, OpenFailure* failure) {
    DriveMap drives = DrivesFromEnvironment();
    char mapped[PATH_MAX];
    char reason[128];
    // Looked for only where it is needed: it reads the current directory
    // and every drive's folder.
    bool from_root = dos_path[0] == '\\' || dos_path[0] == '/';
    int current_drive = from_root ? CurrentDrive(drives) : -1;
    int error = MapDrive(dos_path, drives, current_drive, mapped, sizeof mapped, reason, sizeof reason);
    if (error == ENOENT) {
        RememberFailure(dos_path, reason);
    } else if (error) {
        RememberFailure(dos_path, "path too long");
    } else {
        char failed_at[PATH_MAX];
        error = ResolveCase(mapped, host, size, failed_at);
        if (error == ENAMETOOLONG) std::snprintf(failed_at, sizeof failed_at, "%s", mapped);
        if (error) RememberFailure(failed_at, std::strerror(error));
    }
    *failure = PosixOpenFailure(error);
    return error;
}
