// Another node of the BBS, for the Windows tests:
//
//   node deny PATH HOLD               opens PATH denying others reading and writing
//   node lock PATH START LENGTH HOLD  locks that range of PATH, to write it
//   node share PATH START LENGTH HOLD locks that range of PATH, to read it
//   node report PATH HOLD             holds PATH as a run holds the report
//                                     it writes (PATH made anew)
//   node turn PATH HOLD               holds the turn at PATH as a run of
//                                     Varnok does: its lock of byte
//                                     2147483647, let go by the file's close
//
// It says "held" once it holds the file or the range, keeps it until a line
// arrives on its input (or the input ends) and HOLD seconds more, then says
// "releasing", lets go and says "released": a run that has what the node
// held can only have it after the first of those words.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

HANDLE OpenAsAsked(const char* kind, const char* path) {
    if (std::strcmp(kind, "report") == 0)
        return CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    bool deny = std::strcmp(kind, "deny") == 0;
    bool turn = std::strcmp(kind, "turn") == 0;
    DWORD sharing = deny ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | (turn ? FILE_SHARE_DELETE : 0);
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, sharing, nullptr, turn ? OPEN_ALWAYS : OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int main(int ac, char** av) {
    if (ac < 4) return 2;
    bool turn = std::strcmp(av[1], "turn") == 0;
    bool locks = turn || std::strcmp(av[1], "lock") == 0 || std::strcmp(av[1], "share") == 0;
    HANDLE file = OpenAsAsked(av[1], av[2]);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("cannot open %s: %lu\n", av[2], static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    DWORD start = turn ? 2147483647 : 0, length = turn ? 1 : 0;
    OVERLAPPED where{};
    if (locks) {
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
    std::printf("releasing\n");
    std::fflush(stdout);
    if (locks && !turn) UnlockFileEx(file, 0, length, 0, &where);
    CloseHandle(file);
    std::printf("released\n");
    std::fflush(stdout);
    return 0;
}
