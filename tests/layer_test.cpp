// The data-access layer on real files, through the counting platform: every
// retry is driven by refusals scripted on the test's clock, and its pauses
// move that clock instead of waiting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "bbs_tree.h"
#include "platform/platform.h"
#include "test_platform.h"
#include "vorlapi/VORLAPI.h"

namespace {

class Layer : public ::testing::Test {
protected:
    void SetUp() override { InstallTestPlatform(); }
    void TearDown() override { RemoveTrees(); }

    BbsTree ThreeUsers(bool aliases = false) {
        return MakeTree({MakeUser("Ann", "555-1"), MakeUser("Bob", "555-2"), MakeUser("Cy", "555-3")},
                        aliases);
    }
};

// What a child prints after the layer's calls, for the test to compare.
void PrintUser() { PlatformPrint("[%s]", UsersData.Name); }

constexpr uint64_t FOREVER = UINT64_MAX;
// Attempts in a minute of retries: one at once and every FS_LOOK_MS after.
constexpr int LOOKS_PER_MINUTE = FS_ATTEMPTS * int(FS_PAUSE_MS / FS_LOOK_MS);

TEST_F(Layer, RefusedOpenIsTriedSixtyTimesOneSecondApart) {
    BbsTree tree = ThreeUsers();
    script.refuse_open = "SYSDAT1.DAT";
    script.refuse_open_until = FOREVER;
    ChildResult run = RunInChild([&] { StartLayer(tree); });
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "Unable to open: SYSDAT1.DAT");
    EXPECT_EQ(calls->slept_ms, FS_ATTEMPTS * FS_PAUSE_MS);
    EXPECT_EQ(calls->opens, 1 + LOOKS_PER_MINUTE);  // SYSDAT2.DAT, then SYSDAT1.DAT
    EXPECT_EQ(calls->finds, 2);  // each file's host name looked for once, however long the wait
    EXPECT_EQ(calls->creating_opens, 0);
    // Never more than one look at a time.
    EXPECT_EQ(calls->sleeps, LOOKS_PER_MINUTE);
}

TEST_F(Layer, MissingFileIsNotWaitedFor) {
    BbsTree tree = ThreeUsers();
    unlink((tree.main + "/SYSDAT1.DAT").c_str());
    ChildResult run = RunInChild([&] { StartLayer(tree); });
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "Unable to open: SYSDAT1.DAT");
    EXPECT_EQ(calls->sleeps, 0);
    EXPECT_EQ(calls->opens, 2);
}

TEST_F(Layer, OpenThatWaitingCannotMendFailsAtOnceInBothForms) {
    BbsTree tree = ThreeUsers();
    script.fail_open = "USERS.DAT";
    ChildResult run = RunInChild([&] { StartLayer(tree); });
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "Unable to open: USERS.DAT");
    EXPECT_EQ(calls->sleeps, 0);
    EXPECT_EQ(calls->creating_opens, 1);  // after the plain open, once
}

TEST_F(Layer, MworkFileRefusedAMinuteIsOpenedByTheCreatingOpenWithItsContents) {
    BbsTree tree = ThreeUsers();
    std::string before = ReadFile(tree.Mwork("USERS.DAT"));
    script.refuse_open = "USERS.DAT";
    script.refuse_open_until = 61500;  // the whole minute of the plain open, and more
    ChildResult run = RunInChild([&] {
        StartLayer(tree);
        PlatformPrint("%d", NumberOfUsers);
    });
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "3");
    EXPECT_EQ(calls->slept_ms, 61500u);  // opened by the creating open at the first look after
    EXPECT_EQ(ReadFile(tree.Mwork("USERS.DAT")), before);
}

TEST_F(Layer, MworkFileRefusedInBothFormsEndsTheRun) {
    BbsTree tree = ThreeUsers();
    script.refuse_open = "USERS.SUP";
    script.refuse_open_until = FOREVER;
    ChildResult run = RunInChild([&] { StartLayer(tree); });
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "Unable to open: USERS.SUP");
    EXPECT_EQ(Pauses(), 2 * FS_ATTEMPTS);
}

TEST_F(Layer, LockedUserRecordIsWaitedForThroughAReopenCycle) {
    BbsTree tree = ThreeUsers();
    ChildResult run = RunInChild([&] {
        StartLayer(tree);
        script.hold_lock = "USERS.DAT";
        script.hold_lock_until = 65000;  // one whole cycle and five seconds more
        int opens_before = calls->opens;
        int creating_before = calls->creating_opens;
        VorlReadUSERSDAT(2);
        PrintUser();
        PlatformPrint(" reopened %d, created %d", calls->opens - opens_before, calls->creating_opens - creating_before);
    });
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "[Bob] reopened 1, created 0");
    EXPECT_EQ(calls->slept_ms, 65000u);
}

// A record held through two whole cycles: after each, a note on standard
// error names the file and the record, and the run reads it once let go.
TEST_F(Layer, RecordHeldThroughWholeCyclesIsNamedAfterEach) {
    BbsTree tree = ThreeUsers();
    ChildResult run = RunInChild([&] {
        StartLayer(tree);
        script.hold_lock = "USERS.DAT";
        script.hold_lock_until = 125000;  // two cycles of a minute, and five seconds more
        VorlReadUSERSDAT(2);
        PrintUser();
    });
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "[Bob]");
    std::string note = ": record 2 (bytes 256 to 511) locked by another program for 60 seconds\n";
    std::string host = tree.Mwork("USERS.DAT");
    EXPECT_EQ(run.err, "varnok: " + host + note + "varnok: " + host + note);
}

// Within a pause the layer looks again every FS_LOOK_MS: a record that the
// other node lets go of 25 ms into the pause is read at the third look,
// with no reopening.
TEST_F(Layer, RecordFreedDuringThePauseIsReadAtTheNextLook) {
    BbsTree tree = ThreeUsers();
    ChildResult run = RunInChild([&] {
        StartLayer(tree);
        script.hold_lock = "USERS.DAT";
        script.hold_lock_until = 25;
        int opens_before = calls->opens;
        int locks_before = calls->locks;
        int events_before = calls->n_events;
        VorlReadUSERSDAT(3);
        PrintUser();
        PlatformPrint(" reopened %d, locks %d, events %d", calls->opens - opens_before,
                    calls->locks - locks_before, calls->n_events - events_before);
    });
    EXPECT_EQ(run.exit_code, 0);
    // At 0, 10 and 20 refused (an event each), at 30 granted: lock, read, unlock.
    EXPECT_EQ(run.out, "[Cy] reopened 0, locks 4, events 6");
    EXPECT_EQ(calls->slept_ms, 30u);
    const FileEvent* last = calls->events + calls->n_events - 3;
    ASSERT_EQ(calls->events[0 + calls->n_events - 4].kind, 'H');
    for (char kind : {'L', 'R', 'U'}) {
        EXPECT_EQ(last->kind, kind);
        EXPECT_EQ(last->start, 512u);
        EXPECT_EQ(last->length, 256u);
        ++last;
    }
}

TEST_F(Layer, LockedConfigurationRecordIsWaitedForThroughAReopenCycle) {
    BbsTree tree = ThreeUsers();
    script.hold_lock = "SYSDAT1.DAT";
    script.hold_lock_until = 121000;  // two whole cycles and a second
    ChildResult run = RunInChild([&] {
        StartLayer(tree);
        PlatformPrint("level %d", SysDat1Data.NewUserSecurityLevel);
    });
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "level 10");
    EXPECT_EQ(calls->slept_ms, 121000u);
}

TEST_F(Layer, IndexLockedAMinuteIsADiskReadError) {
    BbsTree tree = ThreeUsers();
    script.hold_lock = "USERS.IDX";
    script.hold_lock_until = FOREVER;
    ChildResult run = RunInChild([&] { StartLayer(tree); });
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "Disk read error: USERS.IDX");
    EXPECT_EQ(Pauses(), FS_ATTEMPTS);
    EXPECT_EQ(calls->locks, 1 + LOOKS_PER_MINUTE);  // SYSDAT1.DAT, then the index
}

// A tool that rebuilds the user file renames it away while the layer waits
// for a record: the reopen after the cycle must not make a new, empty file
// under the nodes.
TEST_F(Layer, UserFileRenamedAwayWhileWaitingIsNeverCreatedAgain) {
    BbsTree tree = ThreeUsers();
    ChildResult run = RunInChild([&] {
        StartLayer(tree);
        script.hold_lock = "USERS.DAT";
        script.hold_lock_until = FOREVER;
        script.at_time = 30000;
        script.at_time_do = [&] {
            if (rename(tree.Mwork("USERS.DAT").c_str(), tree.Mwork("USERS.OLD").c_str()) != 0) std::abort();
        };
        VorlReadUSERSDAT(2);
    });
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "Disk read error: USERS.DAT");
    EXPECT_EQ(Pauses(), FS_ATTEMPTS);
    EXPECT_FALSE(Exists(tree.Mwork("USERS.DAT")));
    EXPECT_TRUE(Exists(tree.Mwork("USERS.OLD")));
}

// The layer's lock, read and unlock events from the `from`-th on, as
// "L USERS.DAT 0 256"; refused locks too, as "H ...".
std::vector<std::string> Events(int from = 0, bool refused = true) {
    std::vector<std::string> seen;
    for (int i = from; i < calls->n_events; ++i) {
        const FileEvent& event = calls->events[i];
        if (event.kind == 'H' && !refused) continue;
        seen.push_back(std::string(1, event.kind) + " " + event.file + " " + std::to_string(event.start) + " " +
                       std::to_string(event.length));
    }
    return seen;
}

// A lock, its read and its unlock, one after the other.
void ExpectLockedRead(std::vector<std::string>& expected, const char* file, uint32_t start, uint32_t length) {
    for (const char* kind : {"L", "R", "U"})
        expected.push_back(std::string(kind) + " " + file + " " + std::to_string(start) + " " + std::to_string(length));
}

// With one record per lock, each read is of exactly one record (or the
// whole index), under a lock of exactly its bytes that is gone before
// anything else happens; SYSDAT2.DAT, read before start-up, is never locked.
TEST_F(Layer, EachReadHasALockOfExactlyItsBytes) {
    BbsTree tree = ThreeUsers(true);
    ChildResult run = RunInChild([&] {
        RecordsPerLock = 1;
        StartLayer(tree);
        for (int16_t n = 1; n <= NumberOfUsers; ++n) VorlReadUSERSDAT(n);
    });
    ASSERT_EQ(run.exit_code, 0);
    std::vector<std::string> expected = {"R SYSDAT2.DAT 0 256"};
    ExpectLockedRead(expected, "SYSDAT1.DAT", 0, 256);
    ExpectLockedRead(expected, "USERS.IDX", 0, 18);
    ExpectLockedRead(expected, "ALIAS.IDX", 0, 18);
    for (uint32_t start : {0u, 256u, 512u}) ExpectLockedRead(expected, "USERS.DAT", start, 256);
    EXPECT_EQ(Events(), expected);
    EXPECT_EQ(calls->sleeps, 0);
}

// Users numbered by name, "U1" to "U<count>".
BbsTree Numbered(int count) {
    std::vector<USERSDATA> users;
    for (int n = 1; n <= count; ++n) users.push_back(MakeUser(("U" + std::to_string(n)).c_str(), "555"));
    return MakeTree(users);
}

// Reads the records asked for and prints each name it was given.
void ReadAndShow(std::initializer_list<int16_t> records) {
    for (int16_t n : records) {
        VorlReadUSERSDAT(n);
        PlatformPrint("%s ", UsersData.Name);
    }
}

// The records of a scan are read in windows: one lock over up to 64
// records' bytes, one read, the unlock, and the next records from the
// window; the last window stops at the last record.
TEST_F(Layer, RecordsAreReadInWindowsOfSixtyFourUpToTheLast) {
    BbsTree tree = Numbered(70);
    ChildResult run = RunInChild([&] {
        StartLayer(tree);
        int from = calls->n_events;
        for (int16_t n = 1; n <= NumberOfUsers; ++n) VorlReadUSERSDAT(n);
        PlatformPrint("%s", UsersData.Name);
        std::vector<std::string> expected;
        ExpectLockedRead(expected, "USERS.DAT", 0, 64 * 256);
        ExpectLockedRead(expected, "USERS.DAT", 64 * 256, 6 * 256);
        EXPECT_EQ(Events(from), expected);
    });
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "U70");
}

// The windows keep within what the system's locks may cover (FreeDOS's
// SHARE: one record), unless the sysop chose how many records a lock
// takes; a limit above the layer's own changes nothing.
TEST_F(Layer, WindowsKeepWithinTheSystemsLocksUnlessChosen) {
    struct Case {
        const char* label;
        int limit;
        int16_t chosen;  // 0: not chosen
        std::vector<uint32_t> windows;
    };
    for (const Case& c : std::vector<Case>{{"no limit", 0, 0, {5}},
                                           {"one record", 1, 0, {1, 1, 1, 1, 1}},
                                           {"two records", 2, 0, {2, 2, 1}},
                                           {"above the layer's", 100, 0, {5}},
                                           {"chosen over the limit", 1, 3, {3, 2}}}) {
        SCOPED_TRACE(c.label);
        InstallTestPlatform();
        script.most_records_per_lock = c.limit;
        BbsTree tree = Numbered(5);
        ChildResult run = RunInChild([&] {
            if (c.chosen) VorlChooseRecordsPerLock(c.chosen);
            StartLayer(tree);
            int from = calls->n_events;
            for (int16_t n = 1; n <= NumberOfUsers; ++n) VorlReadUSERSDAT(n);
            std::vector<std::string> expected;
            uint32_t start = 0;
            for (uint32_t records : c.windows) {
                ExpectLockedRead(expected, "USERS.DAT", start, records * 256);
                start += records * 256;
            }
            EXPECT_EQ(Events(from), expected);
        });
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out, "");  // where the child tells what it did not expect
    }
}

// Served from a window only going forward: a record at or before the last
// one asked for is read from the file again, so that the report's second
// reads show the names as they are then.
TEST_F(Layer, AWindowIsServedOnlyGoingForward) {
    BbsTree tree = Numbered(10);
    ChildResult run = RunInChild([&] {
        StartLayer(tree);
        int from = calls->n_events;
        ReadAndShow({2, 5});
        // Another node renames user 3 and user 7.
        std::string records = ReadFile(tree.Mwork("USERS.DAT"));
        records.replace(2 * 256, 2, "X3");
        records.replace(6 * 256, 2, "X7");
        FILE* file = std::fopen(tree.Mwork("USERS.DAT").c_str(), "r+b");
        std::fwrite(records.data(), 1, records.size(), file);
        std::fclose(file);
        ReadAndShow({7, 3, 3, 4});
        std::vector<std::string> expected;
        ExpectLockedRead(expected, "USERS.DAT", 256, 9 * 256);      // 2 to 10, then 5 from it
        ExpectLockedRead(expected, "USERS.DAT", 2 * 256, 8 * 256);  // 3: back, afresh
        ExpectLockedRead(expected, "USERS.DAT", 2 * 256, 8 * 256);  // 3 again: not forward
        EXPECT_EQ(Events(from), expected);
    });
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "U2 U5 U7 X3 X3 U4 ");  // 7 and 4 from windows read before the renames
}

// After the scan, records far apart are read again (the report's names):
// where reads cost by the byte, each alone, under a lock of its own bytes,
// a record held by a node waited for as any record is; elsewhere in
// windows from them, which serve the records that follow (the window from
// record 2 halved until it keeps clear of the held record 9). Each gives
// the record as it is then.
TEST_F(Layer, RecordsReadAgainAreReadAloneWhereReadsCostByTheByte) {
    struct Case {
        const char* label;
        bool by_the_byte;
        std::vector<std::pair<uint32_t, uint32_t>> reads;  // first record, count
    };
    for (const Case& c : std::vector<Case>{{"by the byte", true, {{2, 1}, {5, 1}, {9, 1}, {10, 1}}},
                                           {"by the request", false, {{2, 4}, {9, 1}, {10, 1}}}}) {
        SCOPED_TRACE(c.label);
        InstallTestPlatform();
        script.reads_cost_by_the_byte = c.by_the_byte;
        BbsTree tree = Numbered(10);
        ChildResult run = RunInChild([&] {
            StartLayer(tree);
            for (int16_t n = 1; n <= 8; ++n) VorlReadUSERSDAT(n);
            std::string records = ReadFile(tree.Mwork("USERS.DAT"));
            records.replace(4 * 256, 2, "X5");
            FILE* file = std::fopen(tree.Mwork("USERS.DAT").c_str(), "r+b");
            std::fwrite(records.data(), 1, records.size(), file);
            std::fclose(file);
            script.hold_lock = "USERS.DAT";
            script.hold_start = 8 * 256;
            script.hold_length = 256;
            script.hold_lock_until = Now() + 2500;
            int from = calls->n_events;
            for (int16_t n : std::initializer_list<int16_t>{2, 5, 9}) {
                VorlRereadUSERSDAT(n);
                PlatformPrint("%s ", UsersData.Name);
            }
            VorlRereadUSERSDAT(10);
            PlatformPrint("%s at %d", UsersData.Name, int(Now()));
            std::vector<std::string> expected;
            for (auto [first, count] : c.reads) ExpectLockedRead(expected, "USERS.DAT", (first - 1) * 256, count * 256);
            EXPECT_EQ(Events(from, false), expected);
        });
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out, "U2 X5 U9 U10 at 2500");
    }
}

// A node holds record 6. The window from record 1 is halved, without a
// wait, until it locks (1 to 5); the window from 6 is halved until record 6
// stands alone, which is then read the way every record is, with its own
// lock and its waits; the records after it go on in windows. Nothing around
// record 6 waited, and only one lock is ever held.
TEST_F(Layer, AHeldRecordKeepsBackOnlyItself) {
    BbsTree tree = Numbered(10);
    ChildResult run = RunInChild([&] {
        StartLayer(tree);
        script.hold_lock = "USERS.DAT";
        script.hold_start = 5 * 256;
        script.hold_length = 256;
        script.hold_lock_until = 2500;
        int from = calls->n_events;
        for (int16_t n = 1; n <= 5; ++n) VorlReadUSERSDAT(n);
        PlatformPrint("%s at %d, ", UsersData.Name, int(Now()));
        for (int16_t n = 6; n <= 10; ++n) VorlReadUSERSDAT(n);
        PlatformPrint("%s at %d", UsersData.Name, int(Now()));
        std::vector<std::string> granted;
        ExpectLockedRead(granted, "USERS.DAT", 0, 5 * 256);
        ExpectLockedRead(granted, "USERS.DAT", 1280, 256);  // after its waits
        ExpectLockedRead(granted, "USERS.DAT", 1536, 4 * 256);
        EXPECT_EQ(Events(from, false), granted);
        std::vector<std::string> all = Events(from);
        std::vector<std::string> first_seven(all.begin(), all.begin() + 7);
        EXPECT_EQ(first_seven, (std::vector<std::string>{
                                   "H USERS.DAT 0 2560", "L USERS.DAT 0 1280", "R USERS.DAT 0 1280",
                                   "U USERS.DAT 0 1280", "H USERS.DAT 1280 1280", "H USERS.DAT 1280 512",
                                   "H USERS.DAT 1280 256"}));
    });
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "U5 at 0, U10 at 2500");
}

// Without sharing support nothing is even tried; a file that cannot be
// locked is read at once, without waiting for a lock that will never come.
TEST_F(Layer, ReadsWithoutALockWhenNoneCanBeHad) {
    struct Case {
        const char* label;
        bool sharing_installed;
        bool locks_unsupported;
        int16_t record;
        const char* shown;
    } cases[] = {
        {"no sharing support", false, false, 3, "[Cy]"},
        {"locks unsupported", true, true, 1, "[Ann]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        InstallTestPlatform();
        BbsTree tree = ThreeUsers();
        script.sharing_installed = c.sharing_installed;
        script.locks_unsupported = c.locks_unsupported;
        ChildResult run = RunInChild([&] {
            StartLayer(tree);
            VorlReadUSERSDAT(c.record);
            PrintUser();
        });
        EXPECT_EQ(run.out, c.shown);
        EXPECT_EQ(calls->unlocks, 0);
        EXPECT_EQ(calls->sleeps, 0);
        if (!c.sharing_installed) {
            EXPECT_EQ(calls->locks, 0);
        }
    }
}

TEST_F(Layer, RecordThatHasLeftTheFileIsADiskReadErrorNotAnEndlessLoop) {
    BbsTree tree = ThreeUsers();
    ChildResult run = RunInChild([&] {
        StartLayer(tree);
        if (truncate(tree.Mwork("USERS.DAT").c_str(), 256) != 0) std::abort();
        VorlReadUSERSDAT(1);
        PrintUser();
        VorlReadUSERSDAT(3);
    });
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "[Ann]Disk read error: USERS.DAT");
    EXPECT_EQ(calls->sleeps, 0);
}

TEST_F(Layer, EachAllocationThatFailsIsNotEnoughMemory) {
    // With aliases: supplemental messages, files, users index, alias index.
    for (int failing = 1; failing <= 4; ++failing) {
        SCOPED_TRACE(failing);
        InstallTestPlatform();
        BbsTree tree = ThreeUsers(true);
        // Were USERS.IDX opened, the creating open would bring it back.
        unlink(tree.Mwork("USERS.IDX").c_str());
        script.fail_allocation = failing;
        ChildResult run = RunInChild([&] { StartLayer(tree); });
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, "Not enough memory!");
        // Both index buffers are had before either index file is opened.
        EXPECT_FALSE(Exists(tree.Mwork("USERS.IDX")));
    }
}

TEST_F(Layer, ErrorRoutineShowsItsMessageEvenWithoutItsBuffer) {
    script.fail_allocation = 1;
    ChildResult run = RunInChild([] { VorlErrorRoutine("Unable to open: %s", "USERS.SUP"); });
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "Unable to open: USERS.SUP");
}

TEST_F(Layer, ErrorRoutineShowsAMessageLongerThanItsBufferWhole) {
    std::string long_text(3000, 'x');
    ChildResult run = RunInChild([&] { VorlErrorRoutine("%s!", long_text.c_str()); });
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, long_text + "!");
}

TEST_F(Layer, ErrorRoutineDoesNotReadItsMessageAsAFormatAgain) {
    ChildResult run = RunInChild([] { VorlErrorRoutine("%s", "100%s done"); });
    EXPECT_EQ(run.out, "100%s done");
}

TEST(StripSpaces, RemovesOnlyLeadingAndTrailingBlanks) {
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {
        {"  ab c  ", "ab c"}, {"   ", ""},       {"", ""},         {"x", "x"},
        {"\tab ", "\tab"},    {"a  b", "a  b"}, {" x", "x"},      {"x ", "x"},
    };
    for (const Case& c : cases) {
        char text[32];
        std::snprintf(text, sizeof text, "%s", c.before);
        VorlStripSpaces(text);
        EXPECT_STREQ(text, c.after) << "from \"" << c.before << "\"";
    }
}

}  // namespace
