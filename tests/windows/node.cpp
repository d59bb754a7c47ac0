// Another node of the BBS, for the Windows tests:
//
//   node deny PATH HOLD               opens PATH denying others reading and writing
//   node lock PATH START LENGTH HOLD  locks that range of PATH, to write it
//   node share PATH START LENGTH HOLD locks that range of PATH, to read it
//   node turn PATH HOLD               holds the turn at PATH as a run of
//                                     Varnok does: its lock of byte
//                                     2147483647, let go by the file's close
//
// It says "held" once it holds the file or the range, keeps it until a line
// arrives on its input (or the input ends) and HOLD seconds more, then lets
// go and says "released".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int ac, char** av) {
    if (ac < 4) return 2;
    bool deny = std::strcmp(av[1], "deny") == 0;
    bool turn = std::strcmp(av[1], "turn") == 0;
    DWORD sharing = deny ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | (turn ? FILE_SHARE_DELETE : 0);
    HANDLE file = CreateFileA(av[2], GENERIC_READ | GENERIC_WRITE, sharing, nullptr, turn ? OPEN_ALWAYS : OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("cannot open %s: %lu\n", av[2], static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    DWORD start = turn ? 2147483647 : 0, length = turn ? 1 : 0;
    OVERLAPPED where{};
    if (!deny) {
        if (!turn && ac < 6) return 2;
        if (!turn) {
            start = DWORD(std::strtoul(av[3], nullptr, 10));
            length = DWORD(std::strtoul(av[4], nullptr, 10));
        }
        where.Offset = start;
        DWORD kind = std::strcmp(av[1], "share") == 0 ? 0 : LOCKFILE_EXCLUSIVE_LOCK;
        if (!LockFileEx(file, kind | LOCKFILE_FAIL_IMMEDIATELY, 0, length, 0, &where)) {
            std::printf("cannot lock: %lu\n", static_cast<unsigned long>(GetLastError()));
            return 1;
        }
    }
    std::printf("held\n");
    std::fflush(stdout);
    char line[16];
    std::fgets(line, sizeof line, stdin);
    Sleep(DWORD(std::atof(av[ac - 1]) * 1000));
    if (!deny && !turn) UnlockFileEx(file, 0, length, 0, &where);
    CloseHandle(file);
    std::printf("released\n");
    std::fflush(stdout);
    return 0;
}
