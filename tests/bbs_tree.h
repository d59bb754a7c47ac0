// A small BBS in a temporary directory, written with the program's own
// record structures (the Python fixtures write the same files field by
// field, independently of them).
#pragma once

#include <string>
#include <vector>

#include "vorlapi/VORLAPI.h"

struct BbsTree {
    std::string main;  // the main directory (absolute)
    std::string node;  // node 1's directory, holding SYSDAT2.DAT

    std::string Mwork(const char* name) const { return main + "/MWORK/" + name; }
};

USERSDATA MakeUser(const char* name, const char* phone, int16_t level = 10);

// Users, one conference and one file area, aliases as asked.
BbsTree MakeTree(const std::vector<USERSDATA>& users, bool aliases = false);
// Removes every tree made so far.
void RemoveTrees();

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

// Enters the node directory and starts the data-access layer, as the
// program does.
void StartLayer(const BbsTree& tree);
