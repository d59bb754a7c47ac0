#include "bbs_tree.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

USERSDATA MakeUser(const char* name, const char* phone, int16_t level) {
    USERSDATA user{};
    std::snprintf(user.Name, sizeof user.Name, "%s", name);
    std::snprintf(user.PhoneNumber, sizeof user.PhoneNumber, "%s", phone);
    user.SecurityLevel = level;
    return user;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

template <typename Record>
static std::string Bytes(const Record& record) {
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

static std::vector<std::string> made;

void RemoveTrees() {
    for (const std::string& dir : made) std::filesystem::remove_all(dir);
    made.clear();
}

BbsTree MakeTree(const std::vector<USERSDATA>& users, bool aliases) {
    char dir[] = "/tmp/varnok-test-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    made.push_back(dir);
    BbsTree tree{dir, std::string(dir) + "/NODE1"};
    mkdir(tree.node.c_str(), 0777);
    mkdir((tree.main + "/MWORK").c_str(), 0777);

    SYSDAT2DATA sysdat2{};
    std::snprintf(sysdat2.Node1sMainDirectory, sizeof sysdat2.Node1sMainDirectory, "%s", dir);
    WriteFile(tree.node + "/SYSDAT2.DAT", Bytes(sysdat2));
    SYSDAT1DATA sysdat1{};
    sysdat1.NewUserSecurityLevel = 10;
    sysdat1.AllowAliasesFlag = aliases ? 1 : 0;
    WriteFile(tree.main + "/SYSDAT1.DAT", Bytes(sysdat1));

    WriteFile(tree.Mwork("MCONF.DAT"), std::string(256, '\0'));
    WriteFile(tree.Mwork("FAREA.DAT"), std::string(1280, '\0'));
    std::string all_users, index;
    for (size_t n = 0; n < users.size(); ++n) {
        all_users += Bytes(users[n]);
        index += Bytes(INDEXENTRY{uint32_t(100 + n), int16_t(n + 1)});
    }
    WriteFile(tree.Mwork("USERS.DAT"), all_users);
    WriteFile(tree.Mwork("USERS.IDX"), index);
    if (aliases) WriteFile(tree.Mwork("ALIAS.IDX"), index);
    WriteFile(tree.Mwork("USERS.SUP"), std::string(12 * users.size(), '\0'));
    return tree;
}

void StartLayer(const BbsTree& tree) {
    if (chdir(tree.node.c_str()) != 0) std::abort();
    VorlReadSYSDAT2DAT();
    std::memcpy(Node1sMainDirectory, SysDat2Data.Node1sMainDirectory, sizeof Node1sMainDirectory);
    VorlInitialize();
}
