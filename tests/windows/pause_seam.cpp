// Linked into the Windows varnok_seams: with VARNOK_PAUSE_MS set, each pause
// of the retries lasts that many milliseconds instead of a second, so that a
// test can see sixty attempts run out in moments.
#include <cstdlib>

#include "platform/platform.h"

namespace {

void (*real_pause)(unsigned) = nullptr;
unsigned pause_ms = 0;

void ShortPause(unsigned) { real_pause(pause_ms); }

bool Install() {
    if (const char* setting = std::getenv("VARNOK_PAUSE_MS")) {
        pause_ms = unsigned(std::strtoul(setting, nullptr, 10));
        real_pause = Platform.pause;
        Platform.pause = ShortPause;
    }
    return true;
}

const bool installed = Install();

}  // namespace
