// Inside the data-access layer: the opens and reads of sfiles.cpp with the
// outcome that fsopen and fsread do not pass on, for the layer's own
// decisions (whether a record is worth another cycle, whether a file that
// has gone is missing or refused).
#pragma once

#include <cstdint>

#include "VORLAPI.h"
#include "platform/platform.h"

// fsopen, with how its last attempt ended.
PlatformFile* SharedOpen(const char* path, WhenMissing when_missing, OpenOutcome* outcome);

enum class ReadOutcome {
    complete,         // every byte asked for
    refused_by_lock,  // another process kept the region locked through every attempt: nothing read
    short_read,       // fewer bytes: the end of the file, or an error
};

// fsread of `length` bytes at the file's position; *bytes is what was read.
ReadOutcome LockedRead(void* destination, uint32_t length, PlatformFile* file, uint32_t* bytes);

// The same with a single attempt at the lock: refused_by_lock at once when
// another process holds any part of the region.
ReadOutcome LockedReadOnce(void* destination, uint32_t length, PlatformFile* file, uint32_t* bytes);
