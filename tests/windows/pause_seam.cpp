// Linked into the Windows varnok_seams: with VARNOK_PAUSE_MS set, each pause
// of the retries (each wait to open a file or to lock a range) lasts that
// many milliseconds instead of a second, so that a test can see sixty
// attempts run out in moments.
#include <cstdlib>

#include "platform/platform.h"

namespace {

PlatformCalls real;
unsigned pause_ms = 0;

LockOutcome ShortWaitForLock(PlatformFile* file, uint32_t start, uint32_t length, unsigned) {
    return real.wait_for_lock(file, start, length, pause_ms);
}

PlatformFile* ShortWaitToOpen(const char* dos_path, bool create, OpenOutcome* outcome, unsigned) {
    return real.wait_to_open(dos_path, create, outcome, pause_ms);
}

bool Install() {
    if (const char* setting = std::getenv("VARNOK_PAUSE_MS")) {
        pause_ms = unsigned(std::strtoul(setting, nullptr, 10));
        real = Platform;
        Platform.wait_for_lock = ShortWaitForLock;
        Platform.wait_to_open = ShortWaitToOpen;
    }
    return true;
}

const bool installed = Install();

}  // namespace
