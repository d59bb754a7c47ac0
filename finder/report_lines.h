// The lines of DUPEALL.OUT read back: from the last report, to tell what is
// new, and from DUPEOK.TXT, where the sysop copies the lines cleared.
//
// Users choose their names, and a name may hold what stands between two
// users in a line (") and 2 (", "), 5 ("). So where a line could be read in
// more than one way, it is read as the names that the board holds confirm:
// in the last report, a name is taken as long as the name of its record
// where the line bears that name, and else up to the first place where it
// could end; of DUPEOK.TXT, every reading is kept, and the names of report
// time confirm at most one.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "forms.h"
#include "platform/platform.h"
#include "table.h"
#include "vorlapi/VORLAPI.h"

// Parts of a text that never throw, as string_view's own substr would past
// its end: this program has no exceptions.
constexpr std::string_view From(std::string_view text, size_t at) {
    text.remove_prefix(at < text.size() ? at : text.size());
    return text;
}
constexpr std::string_view Head(std::string_view text, size_t count) {
    return std::string_view(text.data(), count < text.size() ? count : text.size());
}

// The lines of a text file, ended by LF, CR LF or CR alone, fed a block at
// a time; each(line, number) for each line without its end, numbered from
// 1. Only the line being read is held.
struct LineReader {
    Table<char> line;
    int32_t number = 0;
    bool after_cr = false;  // an LF next ends no line: it is the CR's
};

// Where the first line of `block` ends (its first CR or LF), or its size.
// By memchr, which the runtimes do with the processor's string instructions:
// find_first_of would look each byte up in its set by a call, and a loop
// would cost a few instructions a byte.
inline size_t LineEndIn(std::string_view block) {
    const void* lf = std::memchr(block.data(), '\n', block.size());
    size_t end = lf ? size_t(static_cast<const char*>(lf) - block.data()) : block.size();
    const void* cr = std::memchr(block.data(), '\r', end);
    return cr ? size_t(static_cast<const char*>(cr) - block.data()) : end;
}

template <typename Each>
void FeedLines(LineReader& reader, std::string_view block, Each& each) {
    while (!block.empty()) {
        if (reader.after_cr && block.front() == '\n') block.remove_prefix(1);
        reader.after_cr = false;
        size_t end = LineEndIn(block);
        // A line that began in an earlier block is put together first.
        if (end == block.size() || reader.line.count > 0) {
            if (end > 0) Append(reader.line, block.data(), end);
            if (end == block.size()) return;
        }
        std::string_view line = reader.line.count > 0 ? std::string_view(reader.line.items, reader.line.count)
                                                      : Head(block, end);
        reader.after_cr = block[end] == '\r';
        each(line, ++reader.number);
        reader.line.count = 0;
        block = From(block, end + 1);
    }
}

// The node file `name`, line by line: NodeFile::read when it was read whole.
template <typename Each>
NodeFile ForEachLineOf(const char* name, Each each) {
    struct Context {
        LineReader reader;
        Each& each;
    } context{LineReader{}, each};
    NodeFile outcome = VorlReadNodeFile(
        name,
        [](const char* block, size_t size, void* opaque) {
            Context& in = *static_cast<Context*>(opaque);
            FeedLines(in.reader, std::string_view(block, size), in.each);
        },
        &context);
    LineReader& reader = context.reader;
    if (outcome == NodeFile::read && reader.line.count > 0)
        each(std::string_view(reader.line.items, reader.line.count), ++reader.number);
    Forget(reader.line);
    return outcome;
}

// What the report adds to a line that the last report did not have.
constexpr std::string_view NEW_MARK = " (new)";

// A name as the line may bear it: its length and a hash of its bytes as
// the report writes them (a line end stored in it as its stand-in).
struct NameMark {
    uint32_t hash;
    uint8_t length;
};
constexpr uint32_t HASH_START = 2166136261u;
constexpr uint32_t HashMore(uint32_t hash, std::string_view bytes) {
    for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(WrittenByte(c))) * 16777619u;
    return hash;
}
constexpr NameMark MarkOf(std::string_view name) {
    return NameMark{HashMore(HASH_START, name), uint8_t(name.size())};
}

// The name that a record holds, where it is known: false where it is not.
using NameOfRecord = bool (*)(int16_t record, NameMark* name);

// How many bytes at the start of `text` are the name of `record` where it
// is known and `text` bears it; npos else.
size_t NameBorne(NameOfRecord name_of, int16_t record, std::string_view text);

// A record number of 1 to 32767 at the start of `text`, which is moved past it.
bool TakeRecordNumber(std::string_view& text, int16_t* number);

// "users 12 (": the first record number of a pair line; `line` is moved past.
bool StartPairLine(std::string_view& line, int16_t* first);

// After "users 12 (": each place where the first name may end, a ") and "
// that "<number> (" follows: each(at, second, what follows "<number> (").
template <typename Each>
void ForEachPairSplit(std::string_view names, Each each) {
    constexpr std::string_view AND = ") and ";
    for (size_t at = names.find(AND); at != std::string_view::npos; at = names.find(AND, at + 1)) {
        std::string_view rest = From(names, at + AND.size());
        int16_t second;
        if (TakeRecordNumber(rest, &second) && rest.starts_with(" (")) each(at, second, From(rest, 2));
    }
}

// "users 12 (John Smith) and 45 (Jon Smith) share: phone, city": the two
// record numbers in the order written. The first name is the one record 12
// holds where the line bears it, else it ends at the first ") and
// <number> (" that a ")" follows.
bool ParsePairLine(std::string_view line, NameOfRecord name_of, int16_t* first, int16_t* second);

// "phone 5550142: users 2 (Alice Arden), 4 (Carol Chen)": the key, the form
// as written and what follows it from " users". A birthday may hold a colon:
// the form ends at the first ": users <number> (".
bool ParseFormLine(std::string_view line, MatchKey* key, std::string_view* form, std::string_view* rest);

// A form line's key and what follows its word.
bool StartFormLine(std::string_view line, MatchKey* key, std::string_view* after);

// In " (Alice Arden), 4 (Carol Chen)", after the number of `record`: where
// the next user's number begins, LAST_LISTED when the name ends the line
// (or " (new)" does), npos when it never ends. The name is the one the
// record holds where the line bears it, else it ends at the first ")" that
// ", <number> (" or the line's end follows.
// Where given, `*close` is where the name's ")" stands.
constexpr size_t LAST_LISTED = size_t(-2);
size_t NextListedUser(std::string_view rest, NameOfRecord name_of, int16_t record, size_t* close = nullptr);

// The record numbers that " users 2 (Alice Arden), 4 (Carol Chen)" lists,
// each(number) in turn; false when it is no such list.
template <typename Each>
bool ForEachListedUser(std::string_view rest, NameOfRecord name_of, Each each) {
    constexpr std::string_view USERS = " users ";
    if (!rest.starts_with(USERS)) return false;
    rest.remove_prefix(USERS.size());
    for (;;) {
        int16_t number;
        if (!TakeRecordNumber(rest, &number) || !rest.starts_with(" (")) return false;
        each(number);
        size_t next = NextListedUser(rest, name_of, number);
        if (next == LAST_LISTED) return true;
        if (next == std::string_view::npos) return false;
        rest.remove_prefix(next);
    }
}

// ---------------------------------------------------------------------------
// The lines of DUPEALL.OUT written

// The report's lines put together a piece at a time: the program's own text
// is gathered and goes to the console and the report file at once, before
// each piece of board text and when the gathered text is sent, so that no
// formatting routine runs for each piece and the console takes a few pieces
// a line rather than a dozen. The text is the same bytes as piece by piece.
struct ReportWriter {
    PlatformTextFile* output;  // null: the console alone
    size_t used;
    char text[256];
};
void PutOwnText(ReportWriter& writer, std::string_view text);
// Board text as ReportBoardText writes it, after the own text gathered.
void PutBoardText(ReportWriter& writer, std::string_view text);
// The own text gathered, written now.
void SendOwnText(ReportWriter& writer);
