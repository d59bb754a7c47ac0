#include "review.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "all_keys.h"
#include "cleared.h"
#include "cleared_change.h"
#include "forms.h"
#include "new_marks.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "similar_names.h"
#include "table.h"
#include "vorlapi/VORLAPI.h"
#include "weights.h"

namespace {

// ---------------------------------------------------------------------------
// The list and the clears made in this review

// A pair still to be looked at: its place in the report (part 1's order)
// and the keys it shares now.
struct Entry {
    uint32_t pair;
    uint8_t keys;
};
Table<Entry> list;  // in the report's order
size_t at = 0;      // the current entry
size_t top = 0;     // the first entry on the screen

// A clear, as it can be taken back: the line it added to DUPEOK.TXT, the
// entries that left the list and the keys that others lost.
struct Clear {
    bool of_form;
    SharedForm form;
    AddedLine added;
    Table<char> line;
    Table<Entry> removed;  // as they were
    Table<Entry> changed;  // with the keys they had
};
Table<Clear> clears;  // the last made last

// The most forms two users can share that a form line clears: a name and
// an alias each, a phone, a birthday, a city.
constexpr size_t MAX_SHARED_FORMS = 8;

// ---------------------------------------------------------------------------
// What the screen shows besides the list

enum class Mode { pairs, help, choosing_form, finding };
Mode mode = Mode::pairs;

// The line above the keys: what the last key did, or a question.
char message[512];
size_t message_length = 0;

SharedForm choices[MAX_SHARED_FORMS];
size_t n_choices = 0;

constexpr size_t MAX_FOUND_TEXT = 30;
char found_text[MAX_FOUND_TEXT + 1];
size_t found_length = 0;

// The current pair's two users, read again when the pair becomes current.
USERSDATA first_user, second_user;
uint32_t users_of_pair = UINT32_MAX;  // the pair they are of

[[gnu::format(printf, 1, 2)]] void Say(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    message_length = length < 0 ? 0 : std::min(size_t(length), sizeof message - 1);
}

// Board text (a name, a form) said after what `format` says.
void SayWith(std::string_view board_text, const char* after) {
    size_t room = sizeof message - 1 - message_length;
    size_t taken = std::min(board_text.size(), room);
    std::memcpy(message + message_length, board_text.data(), taken);
    message_length += taken;
    int length = std::snprintf(message + message_length, sizeof message - message_length, "%s", after);
    if (length > 0) message_length = std::min(message_length + size_t(length), sizeof message - 1);
}

// The weight of a pair as the review shows it: the report's, by which it
// stands where it does, while it shares what it shared then; after a form
// it shared is cleared, what the keys it still shares weigh now.
Weight WeightOf(const Entry& entry) {
    ReportedPair pair = ReportedPairAt(entry.pair);
    if (entry.keys == pair.keys) return pair.weight;
    Weight weight = 0;
    for (int key = 0; key <= SIMILAR_NAME; ++key)
        if (entry.keys & (1u << key)) weight += ReportedKeyWeight(entry.pair, key);
    return weight;
}

// ---------------------------------------------------------------------------
// The model of the screen: rows of cells, the frame being made and the one
// on the screen, of which only the rows that changed are drawn again.

struct Frame {
    int columns = 0, rows = 0;
    Table<ScreenCell> cells;
};
Frame next, drawn;
bool draw_all = true;

constexpr ScreenCell BLANK{' ', CellLook::normal};

void StartFrame() {
    Screen.size(&next.columns, &next.rows);
    size_t count = size_t(next.columns) * size_t(next.rows);
    Reserve(next.cells, count);
    next.cells.count = count;
    std::fill(next.cells.items, next.cells.items + count, BLANK);
}

ScreenCell* Row(int row) { return next.cells.items + size_t(row) * size_t(next.columns); }

// The look of a whole row, the blanks in it included.
void LookOfRow(int row, CellLook look) {
    ScreenCell* cells = Row(row);
    for (int c = 0; c < next.columns; ++c) cells[c].look = look;
}

// Text from `column`, at most `width` cells (to the row's end when
// negative); a two-byte character that would not fit whole is "?". Returns
// the column after it. The program's own text is ASCII, which is the same
// bytes in every code page, so board text and the program's go alike.
int Put(int row, int column, std::string_view text, CellLook look, int width = -1) {
    int end = width < 0 ? next.columns : std::min(next.columns, column + width);
    ScreenCell* cells = Row(row);
    for (size_t i = 0; i < text.size() && column < end; ++i) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        if (PlatformLeadsTwoBytes(byte)) {
            if (i + 1 < text.size() && column + 1 < end) {
                cells[column++] = ScreenCell{byte, look};
                cells[column++] = ScreenCell{static_cast<unsigned char>(text[++i]), look};
                continue;
            }
            byte = '?';
            ++i;
        }
        cells[column++] = ScreenCell{byte, look};
    }
    return column;
}

int PutNumber(int row, int column, long number, CellLook look, int width = -1) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", number);
    return Put(row, column, text, look, width);
}

void ShowFrame() {
    bool same_size = next.columns == drawn.columns && next.rows == drawn.rows;
    for (int row = 0; row < next.rows; ++row) {
        const ScreenCell* cells = Row(row);
        bool changed = draw_all || !same_size ||
                       std::memcmp(cells, drawn.cells.items + size_t(row) * size_t(drawn.columns),
                                   size_t(next.columns) * sizeof(ScreenCell)) != 0;
        if (changed) Screen.draw(row, cells, next.columns);
    }
    Screen.show();
    draw_all = false;
    drawn.columns = next.columns;
    drawn.rows = next.rows;
    drawn.cells.count = 0;
    Append(drawn.cells, next.cells.items, next.cells.count);
}

// ---------------------------------------------------------------------------
// The frame

constexpr int TITLE_ROW = 0;
constexpr int LABEL_WIDTH = 12;

bool Aliases() { return SysDat1Data.AllowAliasesFlag != 0; }

// The rows of the current pair: its heading and its fields.
int DetailRows() { return 14 + (Aliases() ? 1 : 0); }

// The rows of the list between the title and the pair.
int ListRows() { return next.rows - 1 - DetailRows() - 2; }

int MessageRow() { return next.rows - 2; }
int KeysRow() { return next.rows - 1; }

ReportedPair PairOf(const Entry& entry) { return ReportedPairAt(entry.pair); }

// "phone, password, city"; the column after it.
int PutKeys(int row, int column, uint8_t keys, CellLook look, int width) {
    int end = column + width;
    const char* separator = "";
    for (int key = 0; key <= SIMILAR_NAME; ++key) {
        if (!(keys & (1u << key))) continue;
        column = Put(row, column, separator, look, end - column);
        column = Put(row, column, key == SIMILAR_NAME ? SIMILAR_NAME_WORDS : KEY_WORDS[key], look, end - column);
        separator = ", ";
    }
    return column;
}

// "* 12345 John Smith             45 Jon Smith          phone, city"
void PutListRow(int row, size_t index) {
    const Entry& entry = list.items[index];
    ReportedPair pair = PairOf(entry);
    CellLook look = index == at ? CellLook::highlighted : CellLook::normal;
    if (look == CellLook::highlighted) LookOfRow(row, look);
    int name_width = std::min(int(sizeof USERSDATA::Name) - 1, (next.columns - 16 - 24) / 2);
    Put(row, 0, pair.is_new ? "*" : " ", look);
    char number[8];
    std::snprintf(number, sizeof number, "%5d", pair.first);
    Put(row, 2, number, look);
    Put(row, 8, ReportedName(pair.first), look, name_width);
    int second = 8 + name_width + 1;
    std::snprintf(number, sizeof number, "%5d", pair.second);
    Put(row, second, number, look);
    Put(row, second + 6, ReportedName(pair.second), look, name_width);
    int keys = second + 6 + name_width + 1;
    PutKeys(row, keys, entry.keys, look, next.columns - keys);
}

void PutTitle() {
    LookOfRow(TITLE_ROW, CellLook::highlighted);
    size_t new_pairs = 0;
    for (size_t i = 0; i < list.count; ++i) new_pairs += PairOf(list.items[i]).is_new;
    char title[160];
    if (list.count == 0)
        std::snprintf(title, sizeof title, " Varnok review: no pairs left; %zu cleared in this review", clears.count);
    else
        std::snprintf(title, sizeof title, " Varnok review: pair %zu of %zu, %zu new (*); %zu cleared in this review",
                      at + 1, list.count, new_pairs, clears.count);
    Put(TITLE_ROW, 0, title, CellLook::highlighted);
}

void PutList() {
    int rows = ListRows();
    if (list.count == 0) {
        Put(1, 2, "No pairs are left to look at. Q ends the review; U takes back the last clear.", CellLook::normal);
        return;
    }
    for (int r = 0; r < rows && top + size_t(r) < list.count; ++r) PutListRow(1 + r, top + size_t(r));
}

template <size_t N>
std::string_view Text(const char (&field)[N]) {
    return FieldText(field);
}

bool SameForm(MatchKey key, std::string_view a, std::string_view b) {
    Form form_a = FormOf(key, a), form_b = FormOf(key, b);
    return form_a.length > 0 && form_a.View() == form_b.View();
}

// One row of the pair: its label, and each user's field.
struct FieldRow {
    int row;
    int first_column, second_column, width;
    void Label(const char* label) const { Put(row, 1, label, CellLook::normal, LABEL_WIDTH - 1); }
    void Both(const char* label, std::string_view a, std::string_view b, bool shared) const {
        Label(label);
        CellLook look = shared ? CellLook::marked : CellLook::normal;
        Put(row, first_column, a, look, width);
        Put(row, second_column, b, look, width);
    }
    void Numbers(const char* label, long a, long b) const {
        Label(label);
        PutNumber(row, first_column, a, CellLook::normal, width);
        PutNumber(row, second_column, b, CellLook::normal, width);
    }
    void Transfers(const char* label, long files_a, long kb_a, long files_b, long kb_b) const {
        Label(label);
        char text[64];
        std::snprintf(text, sizeof text, "%ld files, %ld KB", files_a, kb_a);
        Put(row, first_column, text, CellLook::normal, width);
        std::snprintf(text, sizeof text, "%ld files, %ld KB", files_b, kb_b);
        Put(row, second_column, text, CellLook::normal, width);
    }
};

// The users' names are marked where they share one (a name or an alias of
// one the same form as one of the other's) or the report found them close.
bool NamesShared(const USERSDATA& a, const USERSDATA& b, uint8_t keys) {
    if (keys & (1u << SIMILAR_NAME)) return true;
    if (SameForm(NAME, Text(a.Name), Text(b.Name))) return true;
    return Aliases() && (SameForm(NAME, Text(a.Name), Text(b.Alias)) || SameForm(NAME, Text(a.Alias), Text(b.Name)));
}

bool AliasesShared(const USERSDATA& a, const USERSDATA& b) {
    return SameForm(NAME, Text(a.Alias), Text(b.Alias)) || SameForm(NAME, Text(a.Alias), Text(b.Name)) ||
           SameForm(NAME, Text(a.Name), Text(b.Alias));
}

// The pair's heading: "users 12 and 45   weight 3.00   share: phone, city".
void PutPairHeading(int row, const Entry& entry) {
    for (int c = 0; c < next.columns; ++c) Row(row)[c].byte = '-';
    ReportedPair pair = PairOf(entry);
    char heading[96], weight[WEIGHT_TEXT];
    FormatWeight(WeightOf(entry), weight);
    std::snprintf(heading, sizeof heading, " users %d and %d%s, weight %s, share: ", pair.first, pair.second,
                  pair.is_new ? " (new)" : "", weight);
    int column = Put(row, 2, heading, CellLook::normal);
    column = PutKeys(row, column, entry.keys, CellLook::normal, next.columns - 3 - column);
    Put(row, column, " ", CellLook::normal);
}

void ReadUsersOfCurrentPair() {
    if (list.count == 0 || users_of_pair == list.items[at].pair) return;
    ReportedPair pair = PairOf(list.items[at]);
    VorlReadUSERSDAT(pair.first);
    first_user = UsersData;
    VorlReadUSERSDAT(pair.second);
    second_user = UsersData;
    users_of_pair = list.items[at].pair;
    // Shown side by side, the pair is seen: the next run marks it new no
    // more. Noted at once, so that a review ended by Ctrl-C has noted it.
    if (pair.is_new) NoteSeen(ReportedPairMark(users_of_pair));
}

void PutPair() {
    if (list.count == 0) return;
    const Entry& entry = list.items[at];
    int row = 1 + ListRows();
    PutPairHeading(row++, entry);
    const USERSDATA &a = first_user, &b = second_user;
    int width = (next.columns - LABEL_WIDTH) / 2;
    FieldRow f{row, LABEL_WIDTH, LABEL_WIDTH + width, width - 1};
    ReportedPair pair = PairOf(entry);
    f.Numbers("Record", pair.first, pair.second);
    ++f.row;
    f.Both("Name", Text(a.Name), Text(b.Name), NamesShared(a, b, entry.keys));
    ++f.row;
    if (Aliases()) {
        f.Both("Alias", Text(a.Alias), Text(b.Alias), AliasesShared(a, b));
        ++f.row;
    }
    f.Both("City", Text(a.CityAndState), Text(b.CityAndState), SameForm(CITY, Text(a.CityAndState), Text(b.CityAndState)));
    ++f.row;
    f.Both("Phone", Text(a.PhoneNumber), Text(b.PhoneNumber), SameForm(PHONE, Text(a.PhoneNumber), Text(b.PhoneNumber)));
    ++f.row;
    f.Both("Birthday", Text(a.Birthday), Text(b.Birthday), SameForm(BIRTHDAY, Text(a.Birthday), Text(b.Birthday)));
    ++f.row;
    // Never a password's text: only whether the two are the same.
    bool same_password = SameForm(PASSWORD, Text(a.Password), Text(b.Password));
    f.Label("Password");
    Put(f.row++, f.first_column, same_password ? "the same" : "not the same",
        same_password ? CellLook::marked : CellLook::normal);
    f.Numbers("Security", a.SecurityLevel, b.SecurityLevel);
    ++f.row;
    f.Both("First call", Text(a.DateOfFirstCall), Text(b.DateOfFirstCall), false);
    ++f.row;
    f.Both("Last call", Text(a.DateAndTimeOfLastCall), Text(b.DateAndTimeOfLastCall), false);
    ++f.row;
    f.Numbers("Calls", a.NumberOfCalls, b.NumberOfCalls);
    ++f.row;
    f.Numbers("Messages", a.NumberOfMessagesPosted, b.NumberOfMessagesPosted);
    ++f.row;
    f.Transfers("Uploads", a.NumberOfFilesUploaded, a.NumberOfKBytesUploaded, b.NumberOfFilesUploaded,
                b.NumberOfKBytesUploaded);
    ++f.row;
    f.Transfers("Downloads", a.NumberOfFilesDownloaded, a.NumberOfKBytesDownloaded, b.NumberOfFilesDownloaded,
                b.NumberOfKBytesDownloaded);
}

void PutMessage() {
    int row = MessageRow();
    if (mode == Mode::finding) {
        int column = Put(row, 1, "Find a user (a record number, or part of a name), Enter: ", CellLook::normal);
        column = Put(row, column, std::string_view(found_text, found_length), CellLook::normal);
        Put(row, column, "_", CellLook::highlighted);
        return;
    }
    Put(row, 1, std::string_view(message, message_length), CellLook::normal);
}

constexpr const char KEYS_LINE[] =
    " C clear pair  F clear form  U undo  N next new  / find  ? all keys  Q quit";

void PutKeysLine() {
    LookOfRow(KeysRow(), CellLook::highlighted);
    Put(KeysRow(), 0, KEYS_LINE, CellLook::highlighted);
}

constexpr const char* HELP[] = {
    "The keys of the review",
    "",
    "  Up, Down           the pair before, the pair after",
    "  Page Up, Page Down a screen of pairs back, forward",
    "  Home, End          the first pair, the last",
    "  N                  the next new pair (marked *: not in the last report)",
    "  /                  find a user: a record number, or part of a name",
    "  C                  clear the pair: its line is added to DUPEOK.TXT,",
    "                     and it leaves the list",
    "  F                  clear a form they share (a phone, a birthday, a",
    "                     name, a city; never a password): its line is added",
    "                     to DUPEOK.TXT; pairs that no longer share two keys",
    "                     leave the list. Where they share several, it asks",
    "  U                  take back the last clear of this review: its line",
    "                     leaves DUPEOK.TXT again, its pairs come back",
    "  ? or F1            these keys",
    "  Q, Esc or Ctrl-C   end the review; every clear is on the disk already",
    "",
    "A marked field is one the two users share. Any key goes back.",
};

void PutHelp() {
    for (int r = 0; r < int(std::size(HELP)) && r < next.rows; ++r) Put(r, 2, HELP[r], r == 0 ? CellLook::marked : CellLook::normal);
}

void PutTooSmall() {
    char size[64];
    std::snprintf(size, sizeof size, "this one is %d by %d.", next.columns, next.rows);
    char needed[64];
    std::snprintf(needed, sizeof needed, "The review needs %d by %d;", SCREEN_MIN_COLUMNS, SCREEN_MIN_ROWS);
    const char* lines[] = {needed, size, "Make it larger,", "or press Q to end."};
    for (int r = 0; r < 4 && r < next.rows; ++r) Put(r, 0, lines[r], CellLook::normal);
}

bool TooSmall() { return next.columns < SCREEN_MIN_COLUMNS || next.rows < SCREEN_MIN_ROWS; }

void KeepCurrentOnScreen() {
    size_t rows = size_t(std::max(1, ListRows()));
    if (list.count == 0) {
        at = top = 0;
        return;
    }
    at = std::min(at, list.count - 1);
    if (at < top) top = at;
    if (at >= top + rows) top = at - rows + 1;
    if (top + rows > list.count) top = list.count > rows ? list.count - rows : 0;
}

void Draw() {
    StartFrame();
    if (TooSmall()) {
        PutTooSmall();
    } else if (mode == Mode::help) {
        PutHelp();
        PutKeysLine();
    } else {
        KeepCurrentOnScreen();
        ReadUsersOfCurrentPair();
        PutTitle();
        PutList();
        PutPair();
        PutMessage();
        PutKeysLine();
    }
    ShowFrame();
}

// ---------------------------------------------------------------------------
// Clears

// A line of DUPEOK.TXT is one line: a name or a form that holds a line
// end cannot be cleared by one (the rest would be read as a line of its
// own, which is none).
bool IsOneLine(const Table<char>& line) {
    return !std::memchr(line.items, '\n', line.count) && !std::memchr(line.items, '\r', line.count);
}

void ShowWaitingForTurn() {
    Say("Another run is changing %s: waiting for it (%u seconds at most)...", CLEARED_LIST, TURN_WAIT_MS / 1000);
    Draw();
}

bool AddLine(Clear& clear) {
    char reason[400];
    if (!IsOneLine(clear.line)) {
        Say("Not cleared: a name or form of it holds a line end, which no line of %s can hold", CLEARED_LIST);
        return false;
    }
    if (!AddClearedLine(std::string_view(clear.line.items, clear.line.count), &clear.added, ShowWaitingForTurn,
                        reason, sizeof reason)) {
        Say("Not cleared, %s is as it was: %s", CLEARED_LIST, reason);
        return false;
    }
    return true;
}

void ForgetClear(Clear& clear) {
    Forget(clear.line);
    Forget(clear.removed);
    Forget(clear.changed);
}

size_t PlaceOf(uint32_t pair) {
    const Entry* end = list.items + list.count;
    return size_t(std::lower_bound(static_cast<const Entry*>(list.items), end, pair,
                                   [](const Entry& e, uint32_t p) { return e.pair < p; }) -
                  list.items);
}

void ClearPair() {
    if (list.count == 0) return;
    Clear clear{};
    PairLine(list.items[at].pair, clear.line);
    if (!AddLine(clear)) {
        ForgetClear(clear);
        return;
    }
    Append(clear.removed, list.items[at]);
    std::memmove(list.items + at, list.items + at + 1, (list.count - at - 1) * sizeof(Entry));
    --list.count;
    ReportedPair pair = ReportedPairAt(clear.removed.items[0].pair);
    Say("Cleared in %s: users %d and %d (U takes it back)", CLEARED_LIST, pair.first, pair.second);
    Append(clears, clear);
}

// The list once `form` pairs no one: pairs that no longer share two keys
// leave it, others lose the key, each kept in `clear` as it was.
void TakeOutForm(Clear& clear) {
    uint32_t current = list.items[at].pair;
    size_t kept = 0;
    for (size_t i = 0; i < list.count; ++i) {
        Entry entry = list.items[i];
        if (PairHoldsForm(entry.pair, clear.form)) {
            uint8_t keys = KeysSharedBy(entry.pair);
            if (std::popcount(unsigned(keys)) < 2) {
                Append(clear.removed, entry);
                continue;
            }
            if (keys != entry.keys) Append(clear.changed, entry);
            entry.keys = keys;
        }
        list.items[kept++] = entry;
    }
    list.count = kept;
    at = PlaceOf(current);
}

void ClearForm(SharedForm form) {
    Clear clear{};
    clear.of_form = true;
    clear.form = form;
    FormLine(form, clear.line);
    if (!AddLine(clear)) {
        ForgetClear(clear);
        return;
    }
    SetFormCleared(form, true);
    TakeOutForm(clear);
    Say("Cleared in %s: %s ", CLEARED_LIST, KEY_WORDS[form.key]);
    char after[120];
    std::snprintf(after, sizeof after, " (%zu left the list, %zu lost it; U takes it back)",
                  clear.removed.count, clear.changed.count);
    SayWith(FormText(form), after);
    Append(clears, clear);
}

// "Clear which form?  1 phone 5550142  2 city SPRINGFIELDIL  (Esc: none)"
void AskWhichForm() {
    Say("Clear which form? ");
    for (size_t i = 0; i < n_choices; ++i) {
        char choice[32];
        std::snprintf(choice, sizeof choice, " %zu %s ", i + 1, KEY_WORDS[choices[i].key]);
        SayWith("", choice);
        SayWith(FormText(choices[i]), " ");
    }
    SayWith("", " (Esc: none)");
    mode = Mode::choosing_form;
}

void ChooseForm() {
    if (list.count == 0) return;
    n_choices = FormsSharedBy(list.items[at].pair, choices, MAX_SHARED_FORMS);
    if (n_choices == 0) {
        Say("They share no form that a line clears (a password never: clear the pair with C)");
        return;
    }
    if (n_choices == 1) {
        ClearForm(choices[0]);
        return;
    }
    AskWhichForm();
}

void Reinsert(const Entry& entry) {
    size_t place = PlaceOf(entry.pair);
    Append(list, entry);
    std::memmove(list.items + place + 1, list.items + place, (list.count - 1 - place) * sizeof(Entry));
    list.items[place] = entry;
}

void TakeBack() {
    if (clears.count == 0) {
        Say("Nothing to take back: no clear has been made in this review");
        return;
    }
    Clear& clear = clears.items[clears.count - 1];
    char reason[400];
    bool found = false;
    if (!RemoveClearedLine(std::string_view(clear.line.items, clear.line.count), clear.added, ShowWaitingForTurn,
                           &found, reason, sizeof reason)) {
        Say("Not taken back, %s is as it was: %s", CLEARED_LIST, reason);
        return;
    }
    if (clear.of_form) SetFormCleared(clear.form, false);
    for (size_t i = 0; i < clear.removed.count; ++i) Reinsert(clear.removed.items[i]);
    for (size_t i = 0; i < clear.changed.count; ++i) list.items[PlaceOf(clear.changed.items[i].pair)] = clear.changed.items[i];
    if (clear.removed.count || clear.changed.count)
        at = PlaceOf(clear.removed.count ? clear.removed.items[0].pair : clear.changed.items[0].pair);
    if (found)
        Say("Taken back: its line has left %s again", CLEARED_LIST);
    else
        Say("Taken back here; its line was no longer in %s", CLEARED_LIST);
    ForgetClear(clear);
    --clears.count;
}

// ---------------------------------------------------------------------------
// Moving

void NextNew() {
    for (size_t step = 1; step <= list.count; ++step) {
        size_t i = (at + step) % list.count;
        if (PairOf(list.items[i]).is_new) {
            at = i;
            Say(" ");
            return;
        }
    }
    Say("No pair in the list is new");
}

char Folded(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool NameHolds(std::string_view name, std::string_view part) {
    if (part.size() > name.size()) return false;
    for (size_t i = 0; i + part.size() <= name.size(); ++i) {
        size_t j = 0;
        while (j < part.size() && Folded(name[i + j]) == Folded(part[j])) ++j;
        if (j == part.size()) return true;
    }
    return false;
}

// The next pair, after the current one and round again, of the user with
// that record number, or with a name that holds the text (a-z in either
// case).
void Find() {
    std::string_view text(found_text, found_length);
    if (text.empty() || list.count == 0) return;
    bool by_number = text.find_first_not_of("0123456789") == std::string_view::npos && text.size() <= 5;
    int number = by_number ? std::atoi(found_text) : 0;
    for (size_t step = 1; step <= list.count; ++step) {
        size_t i = (at + step) % list.count;
        ReportedPair pair = PairOf(list.items[i]);
        bool found = by_number ? pair.first == number || pair.second == number
                               : NameHolds(ReportedName(pair.first), text) || NameHolds(ReportedName(pair.second), text);
        if (found) {
            at = i;
            Say(" ");
            return;
        }
    }
    if (by_number)
        Say("No pair in the list has user %d", number);
    else
        Say("No pair in the list has a name that holds \"%.*s\"", int(text.size()), text.data());
}

void Move(long by) {
    if (list.count == 0) return;
    long place = std::clamp(long(at) + by, 0L, long(list.count) - 1);
    at = size_t(place);
}

void Page(long by) {
    long rows = std::max(1, ListRows());
    top = size_t(std::clamp(long(top) + by * rows, 0L, std::max(0L, long(list.count) - rows)));
    Move(by * rows);
}

bool Ends(int key) { return key == 'q' || key == 'Q' || key == KEY_ESCAPE || key == KEY_INTERRUPT || key == KEY_GONE; }

// False when the key ends the review.
bool TakeListKey(int key) {
    if (Ends(key)) return false;
    message_length = 0;
    switch (key) {
        case KEY_UP: Move(-1); break;
        case KEY_DOWN: Move(1); break;
        case KEY_PAGE_UP: Page(-1); break;
        case KEY_PAGE_DOWN: Page(1); break;
        case KEY_HOME: Move(-long(list.count)); break;
        case KEY_END: Move(long(list.count)); break;
        case 'c': case 'C': ClearPair(); break;
        case 'f': case 'F': ChooseForm(); break;
        case 'u': case 'U': TakeBack(); break;
        case 'n': case 'N': NextNew(); break;
        case '/':
            found_length = 0;
            mode = Mode::finding;
            break;
        case '?': case KEY_F1: mode = Mode::help; break;
        default: break;
    }
    return true;
}

bool TakeFindingKey(int key) {
    if (key == KEY_INTERRUPT || key == KEY_GONE) return false;
    if (key == KEY_ESCAPE) {
        mode = Mode::pairs;
    } else if (key == KEY_ENTER) {
        mode = Mode::pairs;
        Find();
    } else if (key == KEY_BACKSPACE) {
        found_length -= found_length > 0;
    } else if (key >= 0x20 && key < 0x7F && found_length < MAX_FOUND_TEXT) {
        found_text[found_length++] = char(key);
        found_text[found_length] = '\0';
    }
    return true;
}

bool TakeChoosingKey(int key) {
    if (key == KEY_INTERRUPT || key == KEY_GONE) return false;
    mode = Mode::pairs;
    if (key >= '1' && key < '1' + int(n_choices))
        ClearForm(choices[key - '1']);
    else
        Say("Nothing cleared");
    return true;
}

// False when the key ends the review.
bool TakeKey(int key) {
    if (key == KEY_REDRAW) {
        draw_all = true;
        return true;
    }
    // On a screen too small to show the pairs, no key acts on one unseen.
    if (TooSmall()) return !Ends(key);
    switch (mode) {
        case Mode::help:
            if (key == KEY_INTERRUPT || key == KEY_GONE) return false;
            mode = Mode::pairs;
            return true;
        case Mode::finding: return TakeFindingKey(key);
        case Mode::choosing_form: return TakeChoosingKey(key);
        case Mode::pairs: break;
    }
    return TakeListKey(key);
}

void StartList() {
    Forget(list);
    size_t count = ReportedPairs();
    Reserve(list, count);
    for (size_t k = 0; k < count; ++k) Append(list, Entry{uint32_t(k), ReportedPairAt(k).keys});
    at = top = 0;
    users_of_pair = UINT32_MAX;
    mode = Mode::pairs;
    draw_all = true;
    drawn.columns = drawn.rows = 0;
    Say("Up and Down go from pair to pair; ? shows every key");
}

}  // namespace

bool ReviewCanHaveScreen(char* reason, size_t size) { return Screen.available(reason, size); }

bool RunReview(char* reason, size_t size) {
    StartList();
    if (!Screen.open(reason, size)) return false;
    for (;;) {
        Draw();
        if (!TakeKey(Screen.read_key())) break;
    }
    Screen.close();
    for (size_t i = 0; i < clears.count; ++i) ForgetClear(clears.items[i]);
    Forget(clears);
    Forget(list);
    Forget(next.cells);
    Forget(drawn.cells);
    return true;
}
