// DOS paths on a POSIX host.
//
// "C:\BBS\MWORK\USERS.DAT" becomes "$VARNOK_DRIVE_C/BBS/MWORK/USERS.DAT"; a
// path from the root of no drive ("\BBS") lies on the drive of the current
// directory, as on DOS. DOS names ignore case and host names do not: a
// component that does not exist as written is looked up among its folder's
// entries, folding only a-z.
#pragma once

#include <climits>
#include <cstddef>

constexpr int DOS_DRIVES = 26;

// The host folder of each DOS drive, A: to Z:; null where a drive has none.
struct DriveMap {
    const char* roots[DOS_DRIVES];
};

// The drives as the VARNOK_DRIVE_A to VARNOK_DRIVE_Z settings map them.
DriveMap DrivesFromEnvironment();

// The drive whose folder holds `folder` (both absolute and free of links;
// the folder that holds most of it where several do), or -1 for none.
int DriveHolding(const DriveMap& drives, const char* folder);

// The host path of a DOS path, before any folder is looked at: a drive
// letter becomes its folder, a path from the root of no drive starts at the
// folder of `current_drive` (the host's root when that is -1), and every
// backslash becomes a slash. On a drive, "." is dropped and ".." stops at
// the drive's root, as on DOS, so that no path leaves its drive's folder.
// 0; ENOENT for a drive with no folder, with the reason in `reason`;
// ENAMETOOLONG.
int MapDrive(const char* dos_path, const DriveMap& drives, int current_drive, char* mapped, size_t size,
             char* reason, size_t reason_size);

// Resolves each component of a mapped path with DOS's case rules. If
// several entries match, the one that sorts first by its bytes is taken, so
// the choice never depends on the order a folder lists them in. A missing
// last component stays as written, so that a file to be created gets the
// name it was asked for. 0; ENOENT when a folder on the way is missing; or
// the error that kept a folder on the way from being read. `failed_at` then
// names the folder.
int ResolveCase(const char* mapped, char* host, size_t size, char (&failed_at)[PATH_MAX]);
