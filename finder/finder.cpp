// Varnok: reports the users of a BBS who share a phone number, a password or
// a birthday.
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "all_keys.h"
#include "cleared.h"
#include "forms.h"
#include "last_report.h"
#include "new_marks.h"
#include "platform/platform.h"
#include "report_text.h"
#include "review.h"
#include "vorlapi/VORLAPI.h"

enum KEY { PHONE_KEY = 0, PASSWORD_KEY = 1, BIRTH_KEY = 2 };

// A user's key in the order of the sort, so that two entries compare as
// plain bytes, with no key folded again at each compare: the key folded to
// upper case (a to z alone), zeros after its end; a bit for each of its
// bytes, from the first, set where the key has a lower-case letter, which
// orders keys equal but for case as their exact bytes do (an upper-case
// letter comes first); the record number, high byte first. The key itself
// is the folded one with those letters lower case again.
constexpr size_t KEY_SIZE = 16;

struct oneuser {
    char folded[KEY_SIZE];
    unsigned char lower_case[KEY_SIZE / 8];
    unsigned char user_num[2];
};
static_assert(sizeof(oneuser) == KEY_SIZE + KEY_SIZE / 8 + 2, "an entry is compared whole, as bytes");

constexpr int16_t MAX_USERS = 3000;

constexpr const char VERSION_LINE[] = "varnok 1.2.0\n";

constexpr const char USAGE[] =
    "Usage: varnok [# | B | P | --all [--user N] | --review]\n"
    "Run it in a node directory, the one that holds SYSDAT2.DAT. It reports every\n"
    "pair of users of the BBS who share a key, on the console and in a report file\n"
    "in that directory:\n"
    "  varnok, varnok #   phone numbers  DUPEPH.OUT\n"
    "  varnok B           birthdays      DUPEBD.OUT\n"
    "  varnok P           passwords      DUPEPSW.OUT (shown as \"(password)\")\n"
    "Only the first character of the first word counts, in either case; any other\n"
    "character selects phone numbers.\n"
    "\n"
    "  varnok --all       every key at once, names (and aliases) and cities too,\n"
    "                     in DUPEALL.OUT: first the pairs of users who share two\n"
    "                     keys or more, strongest first (a key weighs more the\n"
    "                     fewer users hold what they share), a similar name (Jon\n"
    "                     Smith, Smith John, J. Smith for John Smith) counted as\n"
    "                     one beside another key; then every name, phone,\n"
    "                     password and birthday that two users or more share.\n"
    "                     --all may stand in any word; the others are then ignored.\n"
    "                     A line DUPEALL.OUT did not have before ends in (new)\n"
    "                     until --review has shown its pair or a run 20 hours\n"
    "                     after the one that first marked it.\n"
    "                     DUPEOK.TXT, if there is one, holds the lines of\n"
    "                     DUPEALL.OUT that you have cleared, copied from it:\n"
    "                       users 12 (John Smith) and 45 (Jon Smith) share: ...\n"
    "                       phone 5550142: ...\n"
    "                     (or name, birthday, city); ; starts a comment. Those\n"
    "                     pairs and forms are left out while the names match.\n"
    "  varnok --all --user N\n"
    "                     the same for user N (a record number) alone, in\n"
    "                     DUPEUSR.OUT, for a new-user hook: exit code 4 when N is\n"
    "                     in a pair, 3 when N only shares forms, 0 for nothing.\n"
    "  varnok --review    --all, then on a terminal a full screen of the pairs of\n"
    "                     the first part, in the report's order, each pair's two\n"
    "                     users side by side: C clears the pair, F a form they\n"
    "                     share, U takes the last clear back (each at once in\n"
    "                     DUPEOK.TXT), N the next new pair, / finds a user,\n"
    "                     ? shows every key, Q ends.\n"
    "\n"
    "Settings:\n"
    "  VARNOK_CODEPAGE   the BBS's DOS code page, for names on the console (437)\n"
    "  VARNOK_DRIVE_X    the host folder of DOS drive X: (on Linux and other POSIX)\n"
    "  VARNOK_RECORDS_PER_LOCK\n"
    "                    user records read under one lock, 1 to 64 (64)\n"
    "\n"
    "  --help, -h, /?    this text\n"
    "  --version         the version\n"
    "  /ALL, /USER N, /REVIEW, /HELP, /VERSION\n"
    "                    the same, as DOS commands take theirs; any option may\n"
    "                    be given in either case. Any other word that begins\n"
    "                    with - or / (but a lone one) is refused.\n"
    "\n"
    "Exit codes: 0 the report is complete; 1 a BBS file, the report file, standard\n"
    "output, DUPEOK.TXT or a setting failed (the message says which); 2 an unknown\n"
    "option or a wrong --user; 3 and 4 as told for --user.\n";

// A field of width N holds at most N - 1 characters of text, terminated or not.
template <size_t N>
constexpr int TextWidth(const char (&)[N]) {
    return int(N - 1);
}

static KEY key;
static int16_t key_len;
static oneuser userlist[MAX_USERS];
// The names of the users in pairs, read again just before the report, in
// record order; each at the index of its entry in userlist.
static char pair_names[MAX_USERS][sizeof USERSDATA::Name];
static int16_t in_record_order[MAX_USERS];
static int16_t n_user;
static int16_t n_skipped;
static int16_t n_deleted;
static int16_t n_locked;
static int16_t n_dupes;
// --all: every key in one run; --user: of one user, the word that follows;
// --review: --all, then the full screen.
static bool all_keys;
static bool one_user;
static bool review;
static const char* one_user_word;
// Whether the last DUPEALL.OUT was read, to mark what is new since.
static bool last_report_read;
// Kept wider than the levels themselves: below the lowest level there is no
// level to set aside, and a 16-bit one would wrap round to the highest.
static int32_t skipped_level;

// A report that did not reach the screen or the file that standard output
// was sent to (a full disk, a closed pipe, no standard output at all) is no
// success.
static void CheckStandardOutput() {
    if (!PlatformStandardOutputArrived()) std::exit(1);
}

[[noreturn]] static void AnswerAndExit(const char* text) {
    PlatformWriteConsole(text);
    CheckStandardOutput();
    std::exit(0);
}

// The long options, each taken as --name and, as DOS commands are given
// theirs, as /name, in either case: a DOS sysop types VARNOK /ALL /USER 431.
// No word of the command line is ever a path, so a word that begins with a
// slash names no file.
enum OPTION { NOT_AN_OPTION, UNKNOWN_OPTION, ALL_OPTION, USER_OPTION, REVIEW_OPTION, HELP_OPTION, VERSION_OPTION };

struct LongOption {
    const char* name;
    OPTION option;
};

constexpr LongOption LONG_OPTIONS[] = {
    {"all", ALL_OPTION},   {"user", USER_OPTION},       {"review", REVIEW_OPTION},
    {"help", HELP_OPTION}, {"version", VERSION_OPTION},
};

// Whether a word is a name, letter case aside (the names are lower case).
static bool IsName(const char* word, const char* name) {
    for (; *word && *name; ++word, ++name) {
        char letter = *word >= 'A' && *word <= 'Z' ? char(*word - 'A' + 'a') : *word;
        if (letter != *name) return false;
    }
    return *word == *name;
}

// A lone - or / is no option: it is a key run's word, as any other is.
static OPTION OptionOf(const char* word) {
    if (std::strcmp(word, "-h") == 0 || std::strcmp(word, "/?") == 0) return HELP_OPTION;
    const char* name = word[0] == '-' && word[1] == '-' ? word + 2 : word[0] == '/' ? word + 1 : nullptr;
    if (name)
        for (const LongOption& option : LONG_OPTIONS)
            if (IsName(name, option.name)) return option.option;
    return (word[0] == '-' || word[0] == '/') && word[1] != '\0' ? UNKNOWN_OPTION : NOT_AN_OPTION;
}

// The words every command knows answer at once and open no BBS file; any
// other word that looks like an option is refused rather than taken for a
// key. Returns only when the run goes on.
static void AnswerOptions(int ac, char** av) {
    all_keys = one_user = review = false;
    one_user_word = nullptr;
    for (int i = 1; i < ac; ++i) {
        const char* word = av[i];
        switch (OptionOf(word)) {
            case NOT_AN_OPTION: break;
            case UNKNOWN_OPTION:
                std::fprintf(stderr, "varnok: unknown option: %s\n%s", word, USAGE);
                std::exit(2);
            case ALL_OPTION: all_keys = true; break;
            case USER_OPTION:
                all_keys = one_user = true;
                one_user_word = i + 1 < ac ? av[++i] : nullptr;
                break;
            case REVIEW_OPTION: all_keys = review = true; break;
            case HELP_OPTION: AnswerAndExit(USAGE);
            case VERSION_OPTION: AnswerAndExit(VERSION_LINE);
        }
    }
    if (review && one_user) {
        std::fprintf(stderr, "varnok: --review is of the whole board: --user cannot go with it\n%s", USAGE);
        std::exit(2);
    }
}

// Known before any file is touched: a review that cannot have its screen
// stops the run before the scan, having written nothing.
static void CheckScreen() {
    char reason[160];
    if (!review || ReviewCanHaveScreen(reason, sizeof reason)) return;
    std::fprintf(stderr, "varnok: --review needs a terminal: %s\n", reason);
    std::exit(1);
}

// The review of part 1, once the report and the summary are out.
static void Review() {
    CheckStandardOutput();
    if (ReportedPairs() == 0) {
        PlatformPrint("\nNo pairs to review.\n");
        return;
    }
    char reason[160];
    if (RunReview(reason, sizeof reason)) return;
    std::fprintf(stderr, "varnok: --review: %s\n", reason);
    std::exit(1);
}

// Read before any file is opened: a setting that is wrong stops the run
// before it has touched the board.
static void ChooseRecordsPerLock() {
    const char* setting = std::getenv("VARNOK_RECORDS_PER_LOCK");
    if (!setting || !*setting) return;
    size_t length = std::strlen(setting);
    if (length <= 2 && std::strspn(setting, "0123456789") == length) {
        int number = std::atoi(setting);
        if (number >= 1 && number <= MAX_RECORDS_PER_LOCK) {
            VorlChooseRecordsPerLock(int16_t(number));
            return;
        }
    }
    std::fprintf(stderr, "varnok: VARNOK_RECORDS_PER_LOCK=%s is not a number of records from 1 to %d\n", setting,
                 MAX_RECORDS_PER_LOCK);
    std::exit(1);
}

// Only a code page the sysop chose can be unknown.
static void SetUpConsole() {
    if (PlatformSetUpConsole()) return;
    const char* setting = std::getenv("VARNOK_CODEPAGE");
    std::fprintf(stderr, "varnok: VARNOK_CODEPAGE=%s is not a code page known here (437, 850, 852, 866...)\n",
                 setting ? setting : "");
    std::exit(1);
}

static void DisplayWelcome() {
    PlatformPrint("%s\n", "Varnok 1.2");
    PlatformPrint("Lists the users who share a phone number, a password or a birthday.\n");
    PlatformPrint("With thanks to the author of the VORLAPI BBS data library.\n\n");
}

// The main directory must fit its field with its terminator; a cut one would
// point somewhere else.
static void CopyMainDirectory() {
    const char* field = SysDat2Data.Node1sMainDirectory;
    if (!std::memchr(field, '\0', sizeof SysDat2Data.Node1sMainDirectory)) {
        VorlErrorRoutine("Main directory too long in: %s", "SYSDAT2.DAT");
        return;
    }
    std::memcpy(Node1sMainDirectory, field, sizeof Node1sMainDirectory);
}

static void ChooseKey(int ac, char** av) {
    key = PHONE_KEY;
    key_len = sizeof UsersData.PhoneNumber;
    if (ac < 2) return;
    char first = av[1][0];
    if (first >= 'a' && first <= 'z') first = char(first - 'a' + 'A');
    if (first == '#') {
        key = PHONE_KEY;
        key_len = sizeof UsersData.PhoneNumber;
    } else if (first == 'B') {
        key = BIRTH_KEY;
        key_len = sizeof UsersData.Birthday;
    } else if (first == 'P') {
        key = PASSWORD_KEY;
        key_len = sizeof UsersData.Password;
    }
}

static const char* KeyField() {
    switch (key) {
        case PASSWORD_KEY: return UsersData.Password;
        case BIRTH_KEY: return UsersData.Birthday;
        case PHONE_KEY: break;
    }
    return UsersData.PhoneNumber;
}

static const char* ReportFileName() {
    switch (key) {
        case PASSWORD_KEY: return "DUPEPSW.OUT";
        case BIRTH_KEY: return "DUPEBD.OUT";
        case PHONE_KEY: break;
    }
    return "DUPEPH.OUT";
}

static int NameWidth() { return TextWidth(UsersData.Name); }

static int16_t UserNumber(const oneuser& entry) { return int16_t(entry.user_num[0] << 8 | entry.user_num[1]); }

// The key as it was collected, NUL-terminated.
static void KeyOf(const oneuser& entry, char (&text)[KEY_SIZE + 1]) {
    for (size_t i = 0; i < KEY_SIZE; ++i) {
        bool lower = entry.lower_case[i / 8] & (0x80 >> i % 8);
        text[i] = lower ? char(entry.folded[i] - 'A' + 'a') : entry.folded[i];
    }
    text[KEY_SIZE] = '\0';
}

// Every line of the scan and of the report is built in place, piece by
// piece. Board text on the console goes through the board-text writer, so
// that no byte of a name or a key can steer the sysop's terminal; the
// program's own text around it is copied as it is.
static void ShowProgress(const DecimalCount& cur_user) {
    PlatformLineOver();
    PlatformLineText(cur_user.text, cur_user.length);
    PlatformLineText(" - ");
    PlatformLineBoardText(UsersData.Name, size_t(NameWidth()));
}

// What the console shows for a key: never a password.
static void ShowKey(const char* key_str) {
    if (key == PASSWORD_KEY)
        PlatformLineText(PASSWORD_MASK);
    else
        PlatformLineBoardText(key_str, KEY_SIZE);
}

static void FillEntry(oneuser& entry, int16_t cur_user, const char* key_str) {
    std::memset(&entry, 0, sizeof entry);
    for (size_t i = 0; i < KEY_SIZE && key_str[i]; ++i) {
        char c = key_str[i];
        bool lower = c >= 'a' && c <= 'z';
        entry.folded[i] = lower ? char(c - 'a' + 'A') : c;
        if (lower) entry.lower_case[i / 8] = static_cast<unsigned char>(entry.lower_case[i / 8] | 0x80 >> i % 8);
    }
    entry.user_num[0] = static_cast<unsigned char>(cur_user >> 8);
    entry.user_num[1] = static_cast<unsigned char>(cur_user);
}

static void CollectUser(int16_t cur_user) {
    static_assert(sizeof UsersData.PhoneNumber <= KEY_SIZE + 1 && sizeof UsersData.Password <= KEY_SIZE + 1 &&
                  sizeof UsersData.Birthday <= KEY_SIZE + 1);
    // Shown as a field of KEY_SIZE bytes: those after the key are zeros.
    char key_str[KEY_SIZE + 1] = {};
    std::memcpy(key_str, KeyField(), size_t(key_len));
    key_str[key_len - 1] = '\0';
    VorlStripSpaces(key_str);
    FillEntry(userlist[n_user], cur_user, key_str);
    // " %s%20.20s" with the key and an empty text: the key and 20 blanks.
    PlatformLineText(" ");
    ShowKey(key_str);
    PlatformLineText("                    ");
}

static void ReadUsers() {
    Platform.phase(RunPhase::scanning);
    // Counted in a wider integer: with 32767 records a 16-bit counter could
    // never pass the last one.
    DecimalCount shown_number;
    PlatformStartCount(shown_number, 1);
    for (int32_t cur_user = 1; cur_user <= NumberOfUsers; ++cur_user, PlatformCountOn(shown_number)) {
        VorlReadUSERSDAT(int16_t(cur_user));
        if (all_keys && !one_user) NoteScannedName(int16_t(cur_user), FieldText(UsersData.Name));
        ShowProgress(shown_number);
        if (UsersData.MarkedForDeletionFlag != 0) {
            ++n_deleted;
            PlatformLineText(" -- DELETED");
            PlatformLineEnd();
            SetAsideFromAllKeys(int16_t(cur_user), "deleted");
        } else if (UsersData.LockedOutFlag != 0) {
            ++n_locked;
            PlatformLineText(" -- LOCKED OUT");
            PlatformLineEnd();
            SetAsideFromAllKeys(int16_t(cur_user), "locked out");
        } else if (UsersData.SecurityLevel <= skipped_level) {
            ++n_skipped;
            PlatformLineText(" -- SKIPPED");
            SetAsideFromAllKeys(int16_t(cur_user), "below the new-user level");
        } else if (all_keys) {
            // Every active user, with no table to fill: a user file holds
            // at most 32767 records.
            CollectAllKeys(int16_t(cur_user));
            ++n_user;
        } else {
            CollectUser(int16_t(cur_user));
            if (++n_user == MAX_USERS) {
                PlatformPrint("\nERROR: Too many USERS listed, start another BBS...\n");
                break;
            }
        }
        PlatformShowLine();
    }
    PlatformPrint("\nSorting...");
    Platform.phase(RunPhase::sorting);
}

// Keys that are equal but for case sort together; within them, identical
// keys must stand side by side or they would never be reported, so the exact
// bytes decide next, and the record number last: the order of the entries'
// bytes.
static void SortUsers() {
    std::sort(userlist, userlist + n_user, [](const oneuser& a, const oneuser& b) {
        PlatformEndRunOnPendingBreak();
        return std::memcmp(&a, &b, sizeof a) < 0;
    });
}

// "%s:  users %d (%s) " with the key (or the mask), the number and the name.
static void ReportFirstOfPair(PlatformTextFile* output, int i) {
    const oneuser& first = userlist[i];
    if (key == PASSWORD_KEY) {
        ReportOwnText(output, PASSWORD_MASK);
    } else {
        char key_str[KEY_SIZE + 1];
        KeyOf(first, key_str);
        ReportBoardText(output, key_str, KEY_SIZE);
    }
    ReportOwnText(output, ":  users ");
    ReportNumber(output, uint32_t(UserNumber(first)));
    ReportOwnText(output, " (");
    ReportBoardText(output, pair_names[i], size_t(NameWidth()));
    ReportOwnText(output, ") ");
}

// "and %d (%s)\n" with the number and the name.
static void ReportSecondOfPair(PlatformTextFile* output, int i) {
    ReportOwnText(output, "and ");
    ReportNumber(output, uint32_t(UserNumber(userlist[i])));
    ReportOwnText(output, " (");
    ReportBoardText(output, pair_names[i], size_t(NameWidth()));
    ReportOwnText(output, ")");
    ReportLineEnd(output);
}

// The key and the case of each of its letters.
static bool SameKey(int i, int j) {
    return std::memcmp(&userlist[i], &userlist[j], offsetof(oneuser, user_num)) == 0;
}

static bool InAPair(int i) { return (i > 0 && SameKey(i - 1, i)) || (i + 1 < n_user && SameKey(i, i + 1)); }

// The names are read again at report time, as the report is about to be
// written, but in record order rather than pair by pair: where the layer
// reads records again in windows (on a board on another PC each lock is a
// round trip), records that follow each other come from one read.
static void ReadNamesOfPairs() {
    int count = 0;
    for (int i = 0; i < n_user; ++i)
        if (InAPair(i)) in_record_order[count++] = int16_t(i);
    std::sort(in_record_order, in_record_order + count,
              [](int16_t a, int16_t b) { return UserNumber(userlist[a]) < UserNumber(userlist[b]); });
    for (int k = 0; k < count; ++k) {
        int i = in_record_order[k];
        VorlRereadUSERSDAT(UserNumber(userlist[i]));
        std::memcpy(pair_names[i], UsersData.Name, sizeof pair_names[i]);
    }
}

// Returns false when the report file could not be created or written; the
// console report is complete either way. The names are read before the
// report file is begun, so that a read that fails leaves the last report
// as it was.
static bool DumpDups() {
    PlatformPrint("\n");
    Platform.phase(RunPhase::reading_names);
    ReadNamesOfPairs();
    PlatformTextFile* output = PlatformCreateTextFile(ReportFileName());
    Platform.phase(RunPhase::writing_report);
    for (int i = 0; i < n_user - 1; ++i) {
        if (!SameKey(i, i + 1)) continue;
        ReportFirstOfPair(output, i);
        ReportSecondOfPair(output, i + 1);
        ++n_dupes;
    }
    if (n_dupes == 0) ReportText(output, "\nNo duplicates found.\n");
    return output && PlatformCloseTextFile(output);
}

// The combined run's report has lines of two kinds, and a count of both
// as dupes would read as that many users with two accounts: its summary
// counts the pairs and the shared forms apart, then its lines marked new
// when there was a last report to compare with, and the lines cleared when
// there is a list.
static void PrintCombinedCounts(const AllKeysCounts& combined) {
    int pairs = int(ReportedPairs());
    int forms = int(combined.lines) - pairs;
    if (pairs == 1)
        PlatformPrint("\t%d pair sharing two keys or more.\n", pairs);
    else
        PlatformPrint("\t%d pairs sharing two keys or more.\n", pairs);
    if (forms == 1)
        PlatformPrint("\t%d name, phone, password or birthday shared.\n", forms);
    else
        PlatformPrint("\t%d names, phones, passwords or birthdays shared.\n", forms);
    if (last_report_read) PlatformPrint("\t%d new since the last report.\n", int(combined.new_lines));
    if (have_cleared_list) PlatformPrint("\t%d left out as cleared in DUPEOK.TXT.\n", int(combined.cleared));
}

static void PrintSummary(int32_t dupes, const AllKeysCounts* combined) {
    PlatformPrint("\nTotal number of real users -- %d\n", n_user);
    if (combined)
        PrintCombinedCounts(*combined);
    else
        PlatformPrint("\t%d dupes.\n", int(dupes));
    PlatformPrint("\t%d skipped.\n", n_skipped);
    PlatformPrint("\t%d deleted.\n", n_deleted);
    PlatformPrint("\t%d locked-out.\n", n_locked);
}

// What the sysop keeps beside the combined run: the list of what was
// cleared, read before any BBS file is opened; the last report (for the
// whole board), to tell what is new, is read after the scan. A run starts
// from neither, where one process makes more than one run (the fuzz
// target).
static void ReadSweepFiles() {
    ForgetClearedList();
    ForgetLastReport();
    ForgetNewMarks();
    last_report_read = false;
    if (!all_keys) return;
    ReadClearedList();
}

// Known once the user file is counted: a record number of it.
static void ChooseOneUser() {
    if (!one_user) return;
    const char* word = one_user_word ? one_user_word : "";
    size_t length = std::strlen(word);
    int number = length >= 1 && length <= 5 && std::strspn(word, "0123456789") == length ? std::atoi(word) : 0;
    if (number < 1 || number > NumberOfUsers) {
        char ignored[8];
        PlatformFlushConsole(ignored, sizeof ignored);
        std::fprintf(stderr, "varnok: --user needs a record number from 1 to %d\n", NumberOfUsers);
        std::exit(2);
    }
    CheckOneUser(int16_t(number));
}

int main(int ac, char** av) {
    PlatformClaimStandardStreams();
    AnswerOptions(ac, av);
    CheckScreen();
    ChooseRecordsPerLock();
    SetUpConsole();
    ReadSweepFiles();
    DisplayWelcome();
    VorlReadSYSDAT2DAT();
    CopyMainDirectory();
    if (all_keys) ReadMainClearedList();
    VorlInitialize();
    ChooseKey(ac, av);
    skipped_level = int32_t(SysDat1Data.NewUserSecurityLevel) - 1;
    n_user = n_skipped = n_deleted = n_locked = n_dupes = 0;
    ForgetAllKeys();
    ChooseOneUser();
    ReadUsers();
    bool report_written;
    AllKeysCounts combined{};
    if (all_keys) {
        // Read once the scan has noted the names that tell how to read it.
        Platform.phase(RunPhase::reading_last_report);
        last_report_read = !one_user && ReadLastReport(ALL_KEYS_REPORT);
        if (last_report_read) ReadNewMarks();
        report_written = ReportAllKeys(last_report_read, &combined);
        PrintSummary(combined.lines, &combined);
    } else {
        SortUsers();
        report_written = DumpDups();
        PrintSummary(n_dupes, nullptr);
    }
    if (!report_written) {
        PlatformExplainReportFailure();
        VorlErrorRoutine("Unable to write: %s", all_keys ? combined.unwritten : ReportFileName());
    }
    if (review) Review();
    CheckStandardOutput();
    // A new-user hook acts on what the check of one user found.
    return one_user ? combined.found : 0;
}
