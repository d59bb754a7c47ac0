#include "new_marks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "report_lines.h"
#include "table.h"

namespace {

struct NewMark {
    uint64_t mark;
    uint32_t since;  // when a run first marked the line new, seconds since 1970
    bool seen;       // shown by the review
};

int MarkOrder(const void* a, const void* b) {
    uint64_t x = static_cast<const NewMark*>(a)->mark, y = static_cast<const NewMark*>(b)->mark;
    return x < y ? -1 : x > y;
}

Table<NewMark> read_marks;  // DUPEMARK.DAT as read, in hash order
Table<NewMark> run_marks;   // this run's new lines, in report order
int64_t now;

// "0123456789abcdef 1798761600 new" (or "seen").
bool ParseMark(std::string_view line, NewMark* parsed) {
    uint64_t mark = 0;
    size_t at = 0;
    for (; at < 16 && at < line.size(); ++at) {
        char c = line[at];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        mark = mark << 4 | uint64_t(digit);
    }
    if (at != 16 || at >= line.size() || line[at++] != ' ') return false;
    int64_t since = 0;
    size_t digits = 0;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9' && digits < 11; ++at, ++digits)
        since = since * 10 + (line[at] - '0');
    if (digits == 0 || since > int64_t(UINT32_MAX)) return false;
    std::string_view state = From(line, at);
    if (state != " new" && state != " seen") return false;
    *parsed = NewMark{mark, uint32_t(since), state == " seen"};
    return true;
}

// DUPEMARK.DAT into `marks`, sorted; false (and `marks` empty) when it is
// missing, unreadable or not wholly of its lines.
bool ReadMarksInto(Table<NewMark>& marks) {
    marks.count = 0;
    bool whole = true;
    NodeFile outcome = ForEachLineOf(MARKS_FILE, [&](std::string_view line, int32_t) {
        NewMark parsed;
        if (whole && ParseMark(line, &parsed))
            Append(marks, parsed);
        else
            whole = false;
    });
    if (outcome != NodeFile::read || !whole) {
        marks.count = 0;
        return false;
    }
    SortTable(marks, MarkOrder);
    return true;
}

NewMark* Find(Table<NewMark>& marks, uint64_t mark) {
    NewMark* end = marks.items + marks.count;
    NewMark* found = std::lower_bound(marks.items, end, mark, [](const NewMark& m, uint64_t x) { return m.mark < x; });
    return found != end && found->mark == mark ? found : nullptr;
}

// By hand: not every C library of the builds prints 64 bits, and a
// formatting routine for each of a sweep's thousands of lines would cost
// more than the rest of its work. With its CR LF; the length.
size_t FormatMark(const NewMark& m, char (&line)[48]) {
    char* at = line;
    for (int shift = 60; shift >= 0; shift -= 4) *at++ = "0123456789abcdef"[(m.mark >> shift) & 0xF];
    *at++ = ' ';
    char digits[20];
    int count = 0;
    uint32_t since = m.since;
    do digits[count++] = char('0' + since % 10);
    while ((since /= 10) != 0 && count < 19);
    while (count > 0) *at++ = digits[--count];
    std::string_view state = m.seen ? " seen\r\n" : " new\r\n";
    std::memcpy(at, state.data(), state.size());
    return size_t(at - line) + state.size();
}

bool WriteMarks(const Table<NewMark>& marks) {
    PlatformTextFile* file = PlatformCreateTextFile(MARKS_FILE);
    if (!file) return false;
    for (size_t k = 0; k < marks.count; ++k) {
        char line[48];
        PlatformWriteBytes(file, line, FormatMark(marks.items[k], line));
    }
    return PlatformCloseTextFile(file);
}

}  // namespace

void ReadNewMarks() {
    now = std::clamp<int64_t>(Platform.wall_clock(), 0, UINT32_MAX);
    ReadMarksInto(read_marks);
}

bool StaysNew(uint64_t mark, bool new_since_last_report) {
    NewMark line{mark, uint32_t(now), false};
    bool is_new = new_since_last_report;
    if (const NewMark* kept = Find(read_marks, mark)) {
        // A clock set back starts the hours again from its new time.
        line.since = std::min(kept->since, line.since);
        is_new = !kept->seen && now - line.since < NEWS_LASTS_SECONDS;
    }
    if (is_new) Append(run_marks, line);
    return is_new;
}

bool WriteNewMarks() {
    Forget(read_marks);
    bool written = WriteMarks(run_marks);
    Forget(run_marks);
    return written;
}

void NoteSeen(uint64_t mark) {
    // Read again, so that what another run of this node wrote since stays.
    ReadMarksInto(read_marks);
    NewMark* line = Find(read_marks, mark);
    if (line && !line->seen) {
        line->seen = true;
        WriteMarks(read_marks);
    }
    Forget(read_marks);
}

void ForgetNewMarks() {
    Forget(read_marks);
    Forget(run_marks);
    now = 0;
}
