#include "stall_seam.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/platform.h"

namespace {

void (*real_nap)(unsigned milliseconds) = nullptr;
PlatformCalls real;
const char* stall_path = nullptr;
char stall_step[32];
bool stalled = false;  // each run stalls once, at the first time it is there

// The run's steps, by their names in VARNOK_STALL_AT.
const char* const phase_names[] = {"scanning", "sorting", "reading_names", "writing_report", "reading_last_report",
                                   "grouping", "pairing", "ordering_pairs"};
static_assert(sizeof phase_names / sizeof *phase_names == size_t(RunPhase::ordering_pairs) + 1);

bool Exists(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (file) std::fclose(file);
    return file != nullptr;
}

void StallAt(const char* step) {
    if (stalled || std::strcmp(step, stall_step) != 0) return;
    stalled = true;
    Stall(stall_path, step);
}

void PhaseSeam(RunPhase phase) {
    StallAt(phase_names[size_t(phase)]);
    real.phase(phase);
}

PlatformFile* OpenSeam(const PlatformName* name, bool create, OpenOutcome* outcome) {
    if (create) StallAt("creating");
    return real.open(name, create, outcome);
}

// The run pauses only when another process is in its way: its first pause
// is where it begins to wait.
void SleepSeam(unsigned milliseconds) {
    StallAt("waiting");
    real.sleep(milliseconds);
}

// The steps the seam itself finds: its first pause, its first creating open.
const char* const steps[] = {"waiting", "creating"};

bool Known(const char* step, size_t length) {
    auto named = [&](const char* name) { return std::strlen(name) == length && std::strncmp(step, name, length) == 0; };
    return std::any_of(std::begin(phase_names), std::end(phase_names), named) ||
           std::any_of(std::begin(steps), std::end(steps), named);
}

}  // namespace

void Stall(const char* path, const char* word) {
    char part[4096];
    std::snprintf(part, sizeof part, "%s.part", path);
    FILE* out = std::fopen(part, "w");
    if (!out) return;
    std::fprintf(out, "%s\n", word);
    std::fclose(out);
    if (std::rename(part, path) != 0) return;
    for (int i = 0; i < 6000 && Exists(path); ++i) real_nap(10);
}

void InstallStall(void (*nap)(unsigned milliseconds)) {
    real_nap = nap;
    const char* setting = std::getenv("VARNOK_STALL_AT");
    if (!setting) return;
    const char* colon = std::strchr(setting, ':');
    size_t length = colon ? size_t(colon - setting) : 0;
    if (!colon || !Known(setting, length)) {
        std::fprintf(stderr, "varnok_seams: no step named in VARNOK_STALL_AT=%s\n", setting);
        std::exit(2);
    }
    std::memcpy(stall_step, setting, length);
    stall_path = colon + 1;
    real = Platform;
    Platform.phase = PhaseSeam;
    Platform.sleep = SleepSeam;
    Platform.open = OpenSeam;
}
