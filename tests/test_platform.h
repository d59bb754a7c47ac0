// A platform for tests: the real POSIX one underneath, with every call
// counted, the pauses of the retries counted instead of waited, and
// scripted refusals.
//
// The counts live in shared memory so that a test can read what a forked
// child did before it exited.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// A lock ('L'), read ('R') or unlock ('U') of a range of a file.
struct FileEvent {
    char kind;
    char file[16];
    uint32_t start;
    uint32_t length;
};

struct CallLog {
    int opens;
    int creating_opens;
    int closes;
    int locks;
    int unlocks;
    int reads;
    int lengths;
    int pauses;
    int allocations;
    int n_events;
    FileEvent events[512];
};

// What to refuse. A file is named by its last path component.
struct Script {
    std::string refuse_open;        // opens of this file are refused...
    int refuse_open_times = 0;      // ...this many times (both kinds of open)
    std::string fail_open;          // opens of this file fail for good
    std::string hold_lock;          // locks on this file are held by "another node"...
    int hold_lock_times = 0;        // ...for this many attempts
    bool freed_while_waiting = false;  // the wait after a held attempt gets the lock
    bool locks_unsupported = false;
    bool sharing_installed = true;
    int fail_allocation = 0;        // the n-th allocation (from 1) fails
};

extern CallLog* calls;
extern Script script;

// Installs the counting platform and clears the log and the script.
void InstallTestPlatform();

struct ChildResult {
    int exit_code;     // -1 when the child did not exit normally
    std::string out;   // everything it wrote to standard output
};

// Runs `body` in a forked child (so that each run starts with fresh
// globals), then exits it with 0 through the normal exit path.
ChildResult RunInChild(const std::function<void()>& body);
