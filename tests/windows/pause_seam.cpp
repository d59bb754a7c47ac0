// Linked into the Windows varnok_seams, as tests/seams.cpp is into the POSIX
// one:
//
//   VARNOK_PAUSE_MS=n    the program's time runs so that each second of its
//                        pauses lasts n milliseconds, so that a test can see
//                        sixty attempts run out in moments; without it (or
//                        with 0), its pauses are counted and over at once,
//                        the clock moving only by them
//   VARNOK_CALLS=path    at exit, the number of the program's pauses goes
//                        there ("sleep"), and their length in whole seconds
//                        ("pause") and in milliseconds ("pause_ms")
//   VARNOK_STALL_AT=step:path
//                        a stall at a step of the run (tests/stall_seam.h)
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "tests/stall_seam.h"

namespace {

PlatformCalls real;
uint64_t pause_ms = 0;  // 0: time passes only by the pauses, at once
uint64_t started = 0;
uint64_t virtual_now = 0;
uint64_t slept = 0;  // milliseconds of the program's pauses
long sleeps = 0;
const char* calls_path = nullptr;

void SeamSleep(unsigned milliseconds) {
    ++sleeps;
    slept += milliseconds;
    if (pause_ms == 0)
        virtual_now += milliseconds;
    else
        real.sleep(unsigned(milliseconds * pause_ms / 1000));
}

uint64_t SeamClock() {
    if (pause_ms == 0) return virtual_now;
    return (real.milliseconds() - started) * 1000 / pause_ms;
}

void WriteCounts() {
    if (!calls_path) return;
    FILE* out = std::fopen(calls_path, "w");
    if (!out) return;
    std::fprintf(out, "sleep %ld\npause %llu\npause_ms %llu\n", sleeps, static_cast<unsigned long long>(slept / 1000),
                 static_cast<unsigned long long>(slept));
    std::fclose(out);
}

bool Install() {
    real = Platform;
    if (const char* setting = std::getenv("VARNOK_PAUSE_MS")) pause_ms = std::strtoull(setting, nullptr, 10);
    started = real.milliseconds();
    Platform.sleep = SeamSleep;
    Platform.milliseconds = SeamClock;
    calls_path = std::getenv("VARNOK_CALLS");
    InstallStall(real.sleep);
    std::atexit(WriteCounts);
    return true;
}

const bool installed = Install();

}  // namespace
