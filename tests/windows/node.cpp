// Another node of the BBS, for the Windows tests:
//
//   node deny PATH HOLD               opens PATH denying others reading and writing
//   node lock PATH START LENGTH HOLD  locks that range of PATH, to write it
//   node share PATH START LENGTH HOLD locks that range of PATH, to read it
//   node report PATH HOLD             holds PATH as a run holds the report
//                                     it writes (PATH made anew)
//
// It says "held" once it holds the file or the range, keeps it until a line
// arrives on its input (or the input ends) and HOLD seconds more, then says
// "releasing", lets go and says "released": a run that has what the node
// held can only have it after the first of those words.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int ac, char** av) {
    if (ac < 4) return 2;
    bool report = std::strcmp(av[1], "report") == 0;
    bool deny = report || std::strcmp(av[1], "deny") == 0;
    HANDLE file = report ? CreateFileA(av[2], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr)
                         : CreateFileA(av[2], GENERIC_READ | GENERIC_WRITE,
                                       deny ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("cannot open %s: %lu\n", av[2], static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    DWORD start = 0, length = 0;
    OVERLAPPED where{};
    if (!deny) {
        if (ac < 6) return 2;
        start = DWORD(std::strtoul(av[3], nullptr, 10));
        length = DWORD(std::strtoul(av[4], nullptr, 10));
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
    std::printf("releasing\n");
    std::fflush(stdout);
    if (!deny) UnlockFileEx(file, 0, length, 0, &where);
    CloseHandle(file);
    std::printf("released\n");
    std::fflush(stdout);
    return 0;
}
