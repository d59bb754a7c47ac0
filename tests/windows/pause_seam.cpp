// Linked into the Windows varnok_seams: with VARNOK_PAUSE_MS set, the
// program's time runs so that each second of its retries lasts that many
// milliseconds, so that a test can see sixty attempts run out in moments.
#include <cstdint>
#include <cstdlib>

#include "platform/platform.h"

namespace {

PlatformCalls real;
uint64_t pause_ms = 0;
uint64_t started = 0;

void ScaledSleep(unsigned milliseconds) { real.sleep(unsigned(milliseconds * pause_ms / 1000)); }

uint64_t ScaledClock() { return (real.milliseconds() - started) * 1000 / pause_ms; }

bool Install() {
    if (const char* setting = std::getenv("VARNOK_PAUSE_MS")) {
        pause_ms = std::strtoull(setting, nullptr, 10);
        if (pause_ms == 0) return true;
        real = Platform;
        started = real.milliseconds();
        Platform.sleep = ScaledSleep;
        Platform.milliseconds = ScaledClock;
    }
    return true;
}

const bool installed = Install();

}  // namespace
