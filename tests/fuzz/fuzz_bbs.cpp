// libFuzzer target: one input is laid out as the BBS files of a run, and the
// whole program runs on them.
//
// Input: byte 0 chooses the key (bits 0-1: none, "#", "P", "B"), whether
// the main directory of SYSDAT2.DAT is taken from the input (bit 2) and
// whether the run is the combined one, --all (bit 3); byte 1
// says which of the eight BBS files exist (bit i for file i below); then,
// for each file that exists, a 16-bit little-endian length and its bytes.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_system.h"
#include "vorlapi/VORLAPI.h"

int VarnokMain(int ac, char** av);  // the program's main, renamed for this build

namespace {

const char* const files[] = {"NODE1/SYSDAT2.DAT", "SYSDAT1.DAT",     "MWORK/MCONF.DAT",
                             "MWORK/FAREA.DAT",   "MWORK/USERS.DAT", "MWORK/USERS.IDX",
                             "MWORK/ALIAS.IDX",   "MWORK/USERS.SUP"};

std::string main_directory;
std::jmp_buf run_ended;

// The error routine's message is not needed; the run just stops here.
void EndRun(const char*, ...) { std::longjmp(run_ended, 1); }

// Nothing else holds the files: the retries need not wait, so time moves
// only by their pauses, at once.
uint64_t clock_ms = 0;
void NoWait(unsigned milliseconds) { clock_ms += milliseconds; }
uint64_t Clock() { return clock_ms; }

// A main directory from the input is kept only when it cannot name a place
// outside the test's own tree: no separators, no drive.
bool StaysInTree(const char* field) {
    for (size_t i = 0; i < sizeof SYSDAT2DATA::Node1sMainDirectory && field[i]; ++i)
        if (field[i] == '/' || field[i] == '\\' || field[i] == ':') return false;
    return true;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size, bool is_sysdat2, bool own_dir) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (is_sysdat2 && !(own_dir && bytes.size() >= 81 && StaysInTree(bytes.data()))) {
        bytes.resize(std::max<size_t>(bytes.size(), 3));
        std::memcpy(bytes.data(), "..", 3);
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

void LayOut(const uint8_t* data, size_t size) {
    uint8_t options = size > 0 ? data[0] : 0;
    uint8_t present = size > 1 ? data[1] : 0;
    size_t at = 2;
    for (int i = 0; i < 8; ++i) {
        std::string path = main_directory + "/" + files[i];
        if (!(present & (1 << i))) {
            unlink(path.c_str());
            continue;
        }
        size_t length = at + 1 < size ? size_t(data[at] | data[at + 1] << 8) : 0;
        at = std::min(at + 2, size);
        length = std::min(length, size - at);
        WriteFile(path, data + at, length, i == 0, options & 4);
        at += length;
    }
}

ssize_t (*real_write)(int, const void*, size_t);

ssize_t WriteButNotToStandardError(int fd, const void* buffer, size_t count) {
    return fd == STDERR_FILENO ? ssize_t(count) : real_write(fd, buffer, count);
}

// What a process end would do, so that the next run starts afresh.
void ResetLayer() {
    PlatformCloseAll();
    for (void* block : {static_cast<void*>(UsersSupMessages), static_cast<void*>(UsersSupFiles),
                        static_cast<void*>(UsersIndex), static_cast<void*>(AliasIndex)})
        if (block) Platform.release(block);
    UsersSupMessages = UsersSupFiles = nullptr;
    UsersIndex = AliasIndex = nullptr;
    MConfFile = FAreaFile = UsersFile = UsersSupFile = nullptr;
    IsShare = 0;
    NumberOfMessageAreas = NumberOfFileAreas = NumberOfUsers = 0;
    SupplementalLength = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char root[] = "/tmp/varnok-fuzz-XXXXXX";
    if (!mkdtemp(root)) std::abort();
    main_directory = std::string(root);
    for (const char* folder : {"/NODE1", "/MWORK"})
        if (mkdir((main_directory + folder).c_str(), 0777) != 0) std::abort();
    if (chdir((main_directory + "/NODE1").c_str()) != 0) std::abort();
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    // The program's notes on standard error would drown the fuzzer's own
    // lines: its writes to descriptor 2 are dropped. libFuzzer and the
    // sanitizers write there themselves, not through the program's table,
    // so both are still seen.
    stderr = std::fopen("/dev/null", "w");
    real_write = PosixSystem.write;
    PosixSystem.write = WriteButNotToStandardError;
    VorlErrorRoutine = EndRun;
    Platform.sleep = NoWait;
    Platform.milliseconds = Clock;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LayOut(data, size);
    static char program[] = "varnok";
    static char keys[][2] = {"#", "P", "B"};
    static char all[] = "--all";
    uint8_t key = size > 0 ? data[0] & 3 : 0;
    bool all_keys = size > 0 && (data[0] & 8);
    char* av[] = {program, key ? keys[key - 1] : nullptr, nullptr, nullptr};
    int ac = key ? 2 : 1;
    if (all_keys) av[ac++] = all;
    if (setjmp(run_ended) == 0) VarnokMain(ac, av);
    ResetLayer();
    return 0;
}
