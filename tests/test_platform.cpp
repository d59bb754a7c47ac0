#include "test_platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "vorlapi/VORLAPI.h"

CallLog* calls = nullptr;
Script script;

static PlatformCalls real;
static bool installed = false;

int Pauses() { return int(calls->slept_ms / FS_PAUSE_MS); }
uint64_t Now() { return calls->slept_ms; }

// Which file each open stream is on, to tell the scripted file apart.
struct OpenName {
    PlatformFile* file;
    char name[16];
};
static OpenName names[16];

static void LastComponent(const char* path, char* name, size_t size) {
    const char* last = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') last = p + 1;
    std::snprintf(name, size, "%s", last);
}

static const char* NameOf(PlatformFile* file) {
    for (const OpenName& entry : names)
        if (entry.file == file) return entry.name;
    return "";
}

static bool TestFind(const char* dos_path, PlatformName* found, OpenOutcome* outcome) {
    ++calls->finds;
    return real.find(dos_path, found, outcome);
}

static PlatformFile* TestOpen(const PlatformName* found, bool create, OpenOutcome* outcome) {
    ++(create ? calls->creating_opens : calls->opens);
    char name[16];
    LastComponent(found->dos_path, name, sizeof name);
    if (script.refuse_open == name && Now() < script.refuse_open_until) {
        *outcome = OpenOutcome::refused;
        return nullptr;
    }
    if (script.fail_open == name) {
        *outcome = OpenOutcome::failed;
        return nullptr;
    }
    PlatformFile* file = real.open(found, create, outcome);
    if (file)
        for (OpenName& entry : names)
            if (!entry.file) {
                entry.file = file;
                std::memcpy(entry.name, name, sizeof name);
                break;
            }
    return file;
}

static void TestClose(PlatformFile* file) {
    ++calls->closes;
    for (OpenName& entry : names)
        if (entry.file == file) entry = OpenName{};
    real.close(file);
}

static void Log(char kind, PlatformFile* file, uint32_t start, uint32_t length) {
    if (calls->n_events == int(sizeof calls->events / sizeof calls->events[0])) return;
    FileEvent& event = calls->events[calls->n_events++];
    event.kind = kind;
    std::snprintf(event.file, sizeof event.file, "%s", NameOf(file));
    event.start = start;
    event.length = length;
}

static LockOutcome TestLock(PlatformFile* file, uint32_t start, uint32_t length) {
    ++calls->locks;
    if (script.locks_unsupported) return LockOutcome::unsupported;
    bool overlaps = script.hold_length == 0 ||
                    (start < script.hold_start + script.hold_length && script.hold_start < start + length);
    if (script.hold_lock == NameOf(file) && Now() < script.hold_lock_until && overlaps) {
        Log('H', file, start, length);
        return LockOutcome::held;
    }
    LockOutcome outcome = real.lock(file, start, length);
    if (outcome == LockOutcome::locked) Log('L', file, start, length);
    return outcome;
}

static void TestUnlock(PlatformFile* file, uint32_t start, uint32_t length) {
    ++calls->unlocks;
    Log('U', file, start, length);
    real.unlock(file, start, length);
}

static uint32_t TestRead(PlatformFile* file, void* destination, uint32_t length) {
    ++calls->reads;
    Log('R', file, real.tell(file), length);
    return real.read(file, destination, length);
}

static int32_t TestLength(PlatformFile* file) {
    ++calls->lengths;
    return real.length(file);
}

// The pauses: counted, and over at once, the clock moved by their length.
static void TestSleep(unsigned milliseconds) {
    ++calls->sleeps;
    calls->slept_ms += milliseconds;
    if (script.at_time_do && Now() >= script.at_time) {
        auto action = script.at_time_do;
        script.at_time_do = nullptr;
        action();
    }
}

static uint64_t TestMilliseconds() { return Now(); }

static bool TestSharingInstalled() { return script.sharing_installed; }

static int TestMostRecordsPerLock() { return script.most_records_per_lock; }

static bool TestReadsCostByTheByte(PlatformFile*) { return script.reads_cost_by_the_byte; }

static void* TestAllocate(size_t bytes) {
    if (++calls->allocations == script.fail_allocation) return nullptr;
    return real.allocate(bytes);
}

void InstallTestPlatform() {
    if (!installed) {
        real = Platform;
        void* shared = mmap(nullptr, sizeof(CallLog), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) std::abort();
        calls = static_cast<CallLog*>(shared);
        installed = true;
    }
    *calls = CallLog{};
    script = Script{};
    Platform = real;
    Platform.find = TestFind;
    Platform.open = TestOpen;
    Platform.close = TestClose;
    Platform.lock = TestLock;
    Platform.unlock = TestUnlock;
    Platform.read = TestRead;
    Platform.length = TestLength;
    Platform.sleep = TestSleep;
    Platform.milliseconds = TestMilliseconds;
    Platform.sharing_installed = TestSharingInstalled;
    Platform.most_records_per_lock = TestMostRecordsPerLock;
    Platform.reads_cost_by_the_byte = TestReadsCostByTheByte;
    Platform.allocate = TestAllocate;
}

ChildResult RunInChild(const std::function<void()>& body) {
    std::fflush(nullptr);
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) std::abort();
    // Standard error into a file, read once the child is gone: two pipes
    // read one after the other could each wait for the other.
    std::FILE* errors = std::tmpfile();
    if (!errors) std::abort();
    pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        dup2(pipe_ends[1], STDOUT_FILENO);
        close(pipe_ends[1]);
        dup2(fileno(errors), STDERR_FILENO);
        body();
        std::exit(0);
    }
    close(pipe_ends[1]);
    ChildResult result{-1, "", ""};
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, size_t(got));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    std::rewind(errors);
    while ((got = ssize_t(std::fread(buffer, 1, sizeof buffer, errors))) > 0) result.err.append(buffer, size_t(got));
    std::fclose(errors);
    return result;
}
