// VORLAPI: access to the BBS's configuration and user files.
//
// The record types below have the exact layout of the files: fields packed in
// file order, no padding, little-endian integers. A record is read as one block
// straight into its structure, so the layout is checked field by field at
// compile time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

struct PlatformFile;

#pragma pack(push, 1)

// SYSDAT2.DAT, in each node's directory.
struct SYSDAT2DATA {
    char Node1sMainDirectory[81];  //   0
    char ReservedDataArea[175];    //  81
};

// SYSDAT1.DAT, in the main directory.
struct SYSDAT1DATA {
    char BoardName[41];                           //   0
    char SysopName[41];                           //  41
    char BoardStartDate[9];                       //  82
    char DefaultArchiveExtension[4];              //  91
    int16_t TotalNodes;                           //  95
    int16_t CallsToday;                           //  97
    int16_t MessagesToday;                        //  99
    int16_t UploadsToday;                         // 101
    int16_t DownloadsToday;                       // 103
    int16_t DefaultDailyTimeLimit;                // 105
    int16_t DefaultDailyLogons;                   // 107
    int16_t DefaultTimePerLogon;                  // 109
    int16_t MinimumSysopSecurityLevel;            // 111
    int16_t NewUserSecurityLevel;                 // 113
    int16_t NewUserTimeTimeLimit;                 // 115
    int16_t UploadTimeCompensationRatio;          // 117
    int16_t MaximumKeyboardIdleTime;              // 119
    int32_t TotalCalls;                           // 121
    int16_t PhoneNumberFlag;                      // 125
    int16_t TestUploadsFlag;                      // 127
    int16_t AutoANSIDetectFlag;                   // 129
    int16_t CheckForWaitingMessagesFlag;          // 131
    char SystemPassword[16];                      // 133
    int16_t ULDLRatioTypeFlag;                    // 149
    int16_t PhoneOnHookDuringMaintenanceFlag;     // 151
    int16_t NoOneWordNamesFlag;                   // 153
    int16_t NoBulletinMenuAtLogonFlag;            // 155
    int16_t AllowAliasesFlag;                     // 157
    int16_t ClearScreenBeforeMenusFlag;           // 159
    int16_t ExactFileNameMatchingForDupesFlag;    // 161
    int16_t DisableNewUserBirthdayPrompt;         // 163
    int16_t DetailedCallerLogFlag;                // 165
    int16_t MajorVersionNumber;                   // 167
    int16_t MinorVersionNumber;                   // 169
    int16_t EnableRIPScripEmulationFlag;          // 171
    int16_t MinimumFileAttachmentSecurityLevel;   // 173
    int16_t MinimumAtVariableSecurityLevel;       // 175
    int16_t FastLogonSecurityLevel;               // 177
    int16_t UseAliasOrRealNamesFlag;              // 179
    int16_t ClearUploadsAndDownloadsFlag;         // 181
    int16_t ClearPrivateMessageAreasFlag;         // 183
    int16_t ClearPrivateFileAreasFlag;            // 185
    char ReservedDataArea[69];                    // 187
};

// One user of USERS.DAT; the record number is the user's number.
struct USERSDATA {
    char Name[31];                          //   0
    char Password[16];                      //  31
    char CityAndState[31];                  //  47
    char PhoneNumber[13];                   //  78
    char Birthday[9];                       //  91
    char DateOfFirstCall[9];                // 100
    char DateAndTimeOfLastCall[15];         // 109
    char DateOfLastFileCheck[9];            // 124
    int16_t SecurityLevel;                  // 133
    int16_t NumberOfCalls;                  // 135
    int16_t TimeLeftForToday;               // 137
    int16_t LastMessageConference;          // 139
    int16_t LastFileArea;                   // 141
    int16_t DefaultProtocol;                // 143
    int16_t ExpertModeFlag;                 // 145
    int16_t LockedOutFlag;                  // 147
    int16_t MarkedForDeletionFlag;          // 149
    int16_t NumberOfCallsToday;             // 151
    int16_t IncludeLOGON1InQWKFlag;         // 153
    int16_t IncludeGOODBYEInQWKFlag;        // 155
    int16_t IncludeBulletinsInQWKFlag;      // 157
    int16_t IncludeNewFilesInQWKFlag;       // 159
    int16_t IncludeNewsletterInQWKFlag;     // 161
    int16_t QWKNetworkNode;                 // 163
    int32_t NumberOfFilesUploaded;          // 165
    int32_t NumberOfFilesDownloaded;        // 169
    int32_t NumberOfKBytesUploaded;         // 173
    int32_t NumberOfKBytesDownloaded;       // 177
    int32_t NumberOfMessagesPosted;         // 181
    int16_t DefaultEditor;                  // 185
    int16_t InitialChatStatus;              // 187
    int16_t CheckForWaitingMessagesFlag;    // 189
    char SubscriptionExpirationDate[9];     // 191
    char Alias[31];                         // 200
    int16_t NumberOfFilesDownloadedToday;   // 231
    int32_t NumberOfBytesDownloadedToday;   // 233
    int16_t ArchiveUsedInQWKFlag;           // 237
    char ReservedDataArea[17];              // 239
};

// One entry of USERS.IDX or ALIAS.IDX.
struct INDEXENTRY {
    uint32_t IndexKey;      // 0
    int16_t RecordNumber;   // 4
};

#pragma pack(pop)

// The integers above are read in place, so the host must store them as the
// files do.
static_assert(std::endian::native == std::endian::little);

#define VORL_CHECK_FIELD(type, field, offset, width)          \
    static_assert(offsetof(type, field) == (offset), #field); \
    static_assert(sizeof(type::field) == (width), #field)

VORL_CHECK_FIELD(SYSDAT2DATA, Node1sMainDirectory, 0, 81);
VORL_CHECK_FIELD(SYSDAT2DATA, ReservedDataArea, 81, 175);
static_assert(sizeof(SYSDAT2DATA) == 256);

VORL_CHECK_FIELD(SYSDAT1DATA, BoardName, 0, 41);
VORL_CHECK_FIELD(SYSDAT1DATA, SysopName, 41, 41);
VORL_CHECK_FIELD(SYSDAT1DATA, BoardStartDate, 82, 9);
VORL_CHECK_FIELD(SYSDAT1DATA, DefaultArchiveExtension, 91, 4);
VORL_CHECK_FIELD(SYSDAT1DATA, TotalNodes, 95, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, CallsToday, 97, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, MessagesToday, 99, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, UploadsToday, 101, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, DownloadsToday, 103, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, DefaultDailyTimeLimit, 105, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, DefaultDailyLogons, 107, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, DefaultTimePerLogon, 109, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, MinimumSysopSecurityLevel, 111, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, NewUserSecurityLevel, 113, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, NewUserTimeTimeLimit, 115, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, UploadTimeCompensationRatio, 117, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, MaximumKeyboardIdleTime, 119, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, TotalCalls, 121, 4);
VORL_CHECK_FIELD(SYSDAT1DATA, PhoneNumberFlag, 125, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, TestUploadsFlag, 127, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, AutoANSIDetectFlag, 129, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, CheckForWaitingMessagesFlag, 131, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, SystemPassword, 133, 16);
VORL_CHECK_FIELD(SYSDAT1DATA, ULDLRatioTypeFlag, 149, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, PhoneOnHookDuringMaintenanceFlag, 151, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, NoOneWordNamesFlag, 153, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, NoBulletinMenuAtLogonFlag, 155, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, AllowAliasesFlag, 157, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, ClearScreenBeforeMenusFlag, 159, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, ExactFileNameMatchingForDupesFlag, 161, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, DisableNewUserBirthdayPrompt, 163, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, DetailedCallerLogFlag, 165, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, MajorVersionNumber, 167, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, MinorVersionNumber, 169, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, EnableRIPScripEmulationFlag, 171, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, MinimumFileAttachmentSecurityLevel, 173, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, MinimumAtVariableSecurityLevel, 175, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, FastLogonSecurityLevel, 177, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, UseAliasOrRealNamesFlag, 179, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, ClearUploadsAndDownloadsFlag, 181, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, ClearPrivateMessageAreasFlag, 183, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, ClearPrivateFileAreasFlag, 185, 2);
VORL_CHECK_FIELD(SYSDAT1DATA, ReservedDataArea, 187, 69);
static_assert(sizeof(SYSDAT1DATA) == 256);

VORL_CHECK_FIELD(USERSDATA, Name, 0, 31);
VORL_CHECK_FIELD(USERSDATA, Password, 31, 16);
VORL_CHECK_FIELD(USERSDATA, CityAndState, 47, 31);
VORL_CHECK_FIELD(USERSDATA, PhoneNumber, 78, 13);
VORL_CHECK_FIELD(USERSDATA, Birthday, 91, 9);
VORL_CHECK_FIELD(USERSDATA, DateOfFirstCall, 100, 9);
VORL_CHECK_FIELD(USERSDATA, DateAndTimeOfLastCall, 109, 15);
VORL_CHECK_FIELD(USERSDATA, DateOfLastFileCheck, 124, 9);
VORL_CHECK_FIELD(USERSDATA, SecurityLevel, 133, 2);
VORL_CHECK_FIELD(USERSDATA, NumberOfCalls, 135, 2);
VORL_CHECK_FIELD(USERSDATA, TimeLeftForToday, 137, 2);
VORL_CHECK_FIELD(USERSDATA, LastMessageConference, 139, 2);
VORL_CHECK_FIELD(USERSDATA, LastFileArea, 141, 2);
VORL_CHECK_FIELD(USERSDATA, DefaultProtocol, 143, 2);
VORL_CHECK_FIELD(USERSDATA, ExpertModeFlag, 145, 2);
VORL_CHECK_FIELD(USERSDATA, LockedOutFlag, 147, 2);
VORL_CHECK_FIELD(USERSDATA, MarkedForDeletionFlag, 149, 2);
VORL_CHECK_FIELD(USERSDATA, NumberOfCallsToday, 151, 2);
VORL_CHECK_FIELD(USERSDATA, IncludeLOGON1InQWKFlag, 153, 2);
VORL_CHECK_FIELD(USERSDATA, IncludeGOODBYEInQWKFlag, 155, 2);
VORL_CHECK_FIELD(USERSDATA, IncludeBulletinsInQWKFlag, 157, 2);
VORL_CHECK_FIELD(USERSDATA, IncludeNewFilesInQWKFlag, 159, 2);
VORL_CHECK_FIELD(USERSDATA, IncludeNewsletterInQWKFlag, 161, 2);
VORL_CHECK_FIELD(USERSDATA, QWKNetworkNode, 163, 2);
VORL_CHECK_FIELD(USERSDATA, NumberOfFilesUploaded, 165, 4);
VORL_CHECK_FIELD(USERSDATA, NumberOfFilesDownloaded, 169, 4);
VORL_CHECK_FIELD(USERSDATA, NumberOfKBytesUploaded, 173, 4);
VORL_CHECK_FIELD(USERSDATA, NumberOfKBytesDownloaded, 177, 4);
VORL_CHECK_FIELD(USERSDATA, NumberOfMessagesPosted, 181, 4);
VORL_CHECK_FIELD(USERSDATA, DefaultEditor, 185, 2);
VORL_CHECK_FIELD(USERSDATA, InitialChatStatus, 187, 2);
VORL_CHECK_FIELD(USERSDATA, CheckForWaitingMessagesFlag, 189, 2);
VORL_CHECK_FIELD(USERSDATA, SubscriptionExpirationDate, 191, 9);
VORL_CHECK_FIELD(USERSDATA, Alias, 200, 31);
VORL_CHECK_FIELD(USERSDATA, NumberOfFilesDownloadedToday, 231, 2);
VORL_CHECK_FIELD(USERSDATA, NumberOfBytesDownloadedToday, 233, 4);
VORL_CHECK_FIELD(USERSDATA, ArchiveUsedInQWKFlag, 237, 2);
VORL_CHECK_FIELD(USERSDATA, ReservedDataArea, 239, 17);
static_assert(sizeof(USERSDATA) == 256);

VORL_CHECK_FIELD(INDEXENTRY, IndexKey, 0, 4);
VORL_CHECK_FIELD(INDEXENTRY, RecordNumber, 4, 2);
static_assert(sizeof(INDEXENTRY) == 6);

#undef VORL_CHECK_FIELD

// Record sizes of the files that are only counted.
constexpr int32_t MCONF_RECORD_SIZE = 256;
constexpr int32_t FAREA_RECORD_SIZE = 1280;
constexpr int32_t USERS_RECORD_SIZE = sizeof(USERSDATA);

// The sharing mode that denies nothing to other processes (DOS's deny-none).
constexpr int16_t SH_DENYNO = 0x40;

// Every path is built in a buffer of this size: 81 characters and the NUL.
constexpr size_t VORL_PATH_SIZE = 82;

using VORLERRORROUTINE = void (*)(const char* format, ...);

// Set by the caller before VorlInitialize.
extern char Node1sMainDirectory[81];

extern SYSDAT1DATA SysDat1Data;
extern SYSDAT2DATA SysDat2Data;
extern USERSDATA UsersData;

extern PlatformFile* MConfFile;
extern PlatformFile* FAreaFile;
extern PlatformFile* UsersFile;
extern PlatformFile* UsersSupFile;

extern int16_t NumberOfMessageAreas;
extern int16_t NumberOfFileAreas;
extern uint16_t SupplementalLength;
extern int16_t NumberOfUsers;

extern unsigned char* UsersSupMessages;
extern unsigned char* UsersSupFiles;
extern INDEXENTRY* UsersIndex;
extern INDEXENTRY* AliasIndex;

// Never returns; every caller relies on that.
extern VORLERRORROUTINE VorlErrorRoutine;

extern int16_t IsShare;

// How many user records one lock and one read may take together (1 to
// MAX_RECORDS_PER_LOCK): on a board whose files are on another PC each
// lock, read and unlock is a round trip, so the records are read in windows
// of this many. 1 reads each record under a lock of its own. At start-up
// it is brought within what the system's locks may cover
// (Platform.most_records_per_lock), unless the sysop chose it.
constexpr int16_t MAX_RECORDS_PER_LOCK = 64;
extern int16_t RecordsPerLock;
// The sysop's number of records, kept whatever the system's limit.
void VorlChooseRecordsPerLock(int16_t count);

// general
void VorlReadSYSDAT2DAT();
void VorlReadSYSDAT1DAT();
void VorlInitialize();
void VorlOpenMCONFDAT();
void VorlOpenFAREADAT();
void VorlOpenUSERSDAT();
void VorlOpenUSERSSUP();
int16_t VorlNumberInMCONFDAT();
int16_t VorlNumberInFAREADAT();
int16_t VorlNumberInUSERSDAT();
void VorlReadUSERSDAT(int16_t record_number);
// A record read again after the scan (the names of the report's users, in
// record order, far apart), with every wait of any record's read: where
// reads of the user file cost by the byte (Platform.reads_cost_by_the_byte),
// on its own, one lock over its bytes and one read of them; elsewhere as
// VorlReadUSERSDAT reads it.
void VorlRereadUSERSDAT(int16_t record_number);
void VorlStripSpaces(char* text);

// A file that the program keeps beside the board in the node directory (the
// sysop's list of what was cleared, the last report), read with the waits
// of every open: each(block, size, context) for each block in turn, so that
// no more than a block of it is held. No lock is taken: no node writes
// these files. A file that cannot be read whole is unreadable, though its
// first blocks may have been handed on.
enum class NodeFile { read, missing, unreadable };
NodeFile VorlReadNodeFile(const char* name, void (*each)(const char* block, size_t size, void* context),
                          void* context);

// sfiles

// What an open does with a file that is not there. Only the first opening
// of a file of MWORK at start-up may create it: a file that goes missing
// while nodes are on line is never made anew under them.
enum class WhenMissing { fail, create };

void VorlCheckForShareExe();
// Every open is for reading only, in binary, with `sharing`: the layer never
// writes a BBS file.
PlatformFile* fsopen(const char* path, WhenMissing when_missing, int16_t sharing);
uint16_t fsread(void* destination, uint16_t item_size, uint16_t item_count, PlatformFile* file);

// Attempts of fsopen and of fsread's lock, one pause apart; within each
// pause the layer looks again every FS_LOOK_MS, so that what another program
// lets go of is had within that time.
constexpr int FS_ATTEMPTS = 60;
constexpr unsigned FS_PAUSE_MS = 1000;
constexpr unsigned FS_LOOK_MS = 10;
