// A platform for tests: the real POSIX one underneath, with every call
// counted, a clock that moves only by the layer's pauses (so that a minute
// of retries is over at once), and refusals scripted by that clock.
//
// The counts live in shared memory so that a test can read what a forked
// child did before it exited.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// A lock ('L'), read ('R') or unlock ('U') of a range of a file, or a lock
// refused because "another node" holds part of it ('H').
struct FileEvent {
    char kind;
    char file[16];
    uint32_t start;
    uint32_t length;
};

struct CallLog {
    int finds;  // host names looked for
    int opens;
    int creating_opens;
    int closes;
    int locks;
    int unlocks;
    int reads;
    int lengths;
    int sleeps;
    uint64_t slept_ms;  // on the test's clock: FS_PAUSE_MS for each pause
    int allocations;
    int n_events;
    FileEvent events[512];
};

// What to refuse, until the test's clock (in milliseconds from the start)
// reaches a time. A file is named by its last path component.
struct Script {
    std::string refuse_open;          // opens of this file are refused (both kinds)...
    uint64_t refuse_open_until = 0;   // ...until then
    std::string fail_open;            // opens of this file fail for good
    std::string hold_lock;            // locks on this file are held by "another node"...
    uint64_t hold_lock_until = 0;     // ...until then...
    uint32_t hold_start = 0;          // ...where they overlap these bytes (0 bytes: the whole file)
    uint32_t hold_length = 0;
    bool locks_unsupported = false;
    bool sharing_installed = true;
    int most_records_per_lock = 0;    // the system's limit on one lock (0: none)
    bool reads_cost_by_the_byte = false;
    int fail_allocation = 0;          // the n-th allocation (from 1) fails
    // Run once when the clock first reaches `at_time` (a node that renames a
    // file away while the layer waits).
    uint64_t at_time = 0;
    std::function<void()> at_time_do;
};

// Seconds of pauses that the layer waited, on the test's clock.
int Pauses();
// The test's clock, in milliseconds from the start.
uint64_t Now();

extern CallLog* calls;
extern Script script;

// Installs the counting platform and clears the log and the script.
void InstallTestPlatform();

struct ChildResult {
    int exit_code;     // -1 when the child did not exit normally
    std::string out;   // everything it wrote to standard output
    std::string err;   // and to standard error
};

// Runs `body` in a forked child (so that each run starts with fresh
// globals), then exits it with 0 through the normal exit path.
ChildResult RunInChild(const std::function<void()>& body);
