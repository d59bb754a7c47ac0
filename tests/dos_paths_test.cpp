// The DOS path mapping on its own: drive letters, the drive of the current
// directory, and names found whatever their letter case.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_paths.h"

namespace {

DriveMap Drives(std::initializer_list<std::pair<char, const char*>> roots) {
    DriveMap drives{};
    for (auto [letter, root] : roots) drives.roots[letter - 'A'] = root;
    return drives;
}

TEST(DosPaths, MapDrive) {
    DriveMap drives = Drives({{'C', "/srv/c"}, {'D', "/srv/d/"}, {'R', "/"}});
    struct Case {
        const char* dos_path;
        int current_drive;  // -1: no drive holds the current directory
        int error;
        const char* mapped;
    } cases[] = {
        {"C:\\BBS\\MWORK\\USERS.DAT", -1, 0, "/srv/c/BBS/MWORK/USERS.DAT"},
        {"c:\\bbs", -1, 0, "/srv/c/bbs"},
        {"D:\\BBS", -1, 0, "/srv/d/BBS"},
        {"C:BBS", -1, 0, "/srv/c/BBS"},
        {"\\BBS\\SYSDAT1.DAT", 'D' - 'A', 0, "/srv/d/BBS/SYSDAT1.DAT"},  // the drive of the node
        {"\\BBS\\SYSDAT1.DAT", -1, 0, "/BBS/SYSDAT1.DAT"},                // no drive: the host's root
        {"..\\SYSDAT1.DAT", 'C' - 'A', 0, "../SYSDAT1.DAT"},             // relative stays relative
        {"SYSDAT2.DAT", -1, 0, "SYSDAT2.DAT"},
        {"R:\\BBS", -1, 0, "/BBS"},                                       // a drive that is the host's root
        // ".." stops at the root of a drive, as on DOS: no path leaves its drive's folder.
        {"C:\\..\\decoy\\BBS", -1, 0, "/srv/c/decoy/BBS"},
        {"C:\\..", -1, 0, "/srv/c"},
        {"C:\\BBS\\..\\..\\BBS\\.\\MWORK", -1, 0, "/srv/c/BBS/MWORK"},
        {"C:..\\BBS", -1, 0, "/srv/c/BBS"},
        {"\\..\\BBS", 'D' - 'A', 0, "/srv/d/BBS"},
        {"R:\\..\\..", -1, 0, "/"},
        {"C:\\BBS\\\\SYSDAT1.DAT", -1, 0, "/srv/c/BBS/SYSDAT1.DAT"},  // a main directory ending in "\\"
        {"Q:\\BBS", -1, ENOENT, ""},
        {"\\BBS", 'Q' - 'A', ENOENT, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dos_path);
        char mapped[PATH_MAX];
        char reason[128] = "";
        EXPECT_EQ(MapDrive(c.dos_path, drives, c.current_drive, mapped, sizeof mapped, reason, sizeof reason), c.error);
        if (c.error == 0) {
            EXPECT_STREQ(mapped, c.mapped);
        } else {
            EXPECT_STREQ(reason, "drive Q: has no mapping (VARNOK_DRIVE_Q is not set)");
        }
    }
    char small[8];
    char reason[128];
    EXPECT_EQ(MapDrive("C:\\LONGER", drives, -1, small, sizeof small, reason, sizeof reason), ENAMETOOLONG);
}

TEST(DosPaths, DriveHolding) {
    DriveMap drives = Drives({{'C', "/"}, {'D', "/srv/bbs"}, {'E', "/srv/bbs/"}, {'F', "/srv/bbs/node1"}});
    struct Case {
        const char* folder;
        char drive;  // '-' for none
    } cases[] = {
        {"/srv/bbs/node1", 'F'},       // the deepest folder that holds it
        {"/srv/bbs/node1/sub", 'F'},
        {"/srv/bbs/node2", 'D'},       // D and E are the same folder: the first
        {"/srv/bbs", 'D'},
        {"/srv/bbsx", 'C'},            // a name that only begins alike is not held
        {"/home", 'C'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(DriveHolding(drives, c.folder), c.drive == '-' ? -1 : c.drive - 'A');
    }
    EXPECT_EQ(DriveHolding(Drives({{'D', "/srv/bbs"}}), "/home"), -1);
}

class CaseOfNames : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/varnok-paths-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        for (const char* folder : {"/BBS", "/BBS/mwork", "/BBS/Node1"}) mkdir((root + folder).c_str(), 0755);
        for (const char* file : {"/BBS/mwork/users.dat", "/BBS/mwork/Users.Dat", "/BBS/SYSDAT1.DAT", "/BBS/sysdat1.dat"})
            close(open((root + file).c_str(), O_CREAT | O_WRONLY, 0644));
    }
    void TearDown() override { EXPECT_EQ(std::system(("rm -rf " + root).c_str()), 0); }
    std::string root;
};

TEST_F(CaseOfNames, EachComponentIsFoundWhateverItsCase) {
    struct Case {
        const char* mapped;  // below the root
        int error;
        const char* host;
    } cases[] = {
        {"/BBS/MWORK/USERS.DAT", 0, "/BBS/mwork/Users.Dat"},   // the first of two matches by its bytes
        {"/bbs/SYSDAT1.DAT", 0, "/BBS/SYSDAT1.DAT"},           // as written wins
        {"/BBS/MWORK/USERS.IDX", 0, "/BBS/mwork/USERS.IDX"},   // a missing last name stays as written
        {"/BBS/NODE1/../SYSDAT1.DAT", 0, "/BBS/Node1/../SYSDAT1.DAT"},
        {"/BBS/NOWHERE/USERS.DAT", ENOENT, nullptr},            // a missing folder on the way
        {"/BBS/SYSDAT1.DAT/USERS.DAT", 0, "/BBS/SYSDAT1.DAT/USERS.DAT"},  // the open says ENOTDIR
        {"/BBS/SYSDAT1.DAT/MWORK/USERS.DAT", ENOTDIR, nullptr},  // a file on the way
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mapped);
        char host[PATH_MAX];
        char failed_at[PATH_MAX];
        EXPECT_EQ(ResolveCase((root + c.mapped).c_str(), host, sizeof host, failed_at), c.error);
        if (c.host) {
            EXPECT_EQ(std::string(host), root + c.host);
        }
    }
}

}  // namespace
