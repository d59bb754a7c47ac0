#include "cleared_change.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cleared.h"
#include "platform/platform.h"

namespace {

constexpr unsigned TURN_LOOK_MS = 10;

// The file goes through a block at a time: it may be far larger than what
// the DOS build can hold beside the board. The block is had only for a
// change, so that a run that changes nothing (every run but a review's)
// keeps its memory, which a DOS PC may be short of.
constexpr uint32_t BLOCK_SIZE = 65536;
char* block = nullptr;

void EndTurn(PlatformTurn* turn) {
    if (turn) PlatformEndTurn(turn);
    std::free(block);
    block = nullptr;
}

// The turn, and the block to read the file through.
PlatformTurn* TakeTurn(WaitingForTurn waiting, char* reason, size_t size) {
    block = static_cast<char*>(std::malloc(BLOCK_SIZE));
    if (!block) {
        std::snprintf(reason, size, "not enough memory to read %s", CLEARED_LIST);
        return nullptr;
    }
    uint64_t began = Platform.milliseconds();
    for (bool told = false;;) {
        PlatformTurn* turn = nullptr;
        TurnOutcome outcome = PlatformTakeTurn(MainClearedList(), &turn);
        if (outcome == TurnOutcome::taken) return turn;
        if (outcome == TurnOutcome::failed) {
            PlatformDescribeReportFailure(reason, size);
            EndTurn(nullptr);
            return nullptr;
        }
        if (Platform.milliseconds() - began >= TURN_WAIT_MS) {
            std::snprintf(reason, size, "another run has kept %s for %u seconds", CLEARED_LIST, TURN_WAIT_MS / 1000);
            EndTurn(nullptr);
            return nullptr;
        }
        if (!told && waiting) waiting();
        told = true;
        Platform.sleep(TURN_LOOK_MS);
    }
}

// Bytes [from, to) of the turn's file, a block at a time: each(bytes, count,
// offset). False when a read falls short.
template <typename Each>
bool ReadRange(PlatformTurn* turn, uint32_t from, uint32_t to, Each each) {
    for (uint32_t at = from; at < to;) {
        uint32_t wanted = to - at < BLOCK_SIZE ? to - at : BLOCK_SIZE;
        if (PlatformReadTurn(turn, at, block, wanted) != wanted) return false;
        each(static_cast<const char*>(block), size_t(wanted), at);
        at += wanted;
    }
    return true;
}

bool CannotRead(char* reason, size_t size) {
    std::snprintf(reason, size, "%s cannot be read", CLEARED_LIST);
    return false;
}

// The new form of the file, from its temporary name into its place, with
// the pieces put by `write`; false with the reason.
template <typename Write>
bool Replace(Write write, char* reason, size_t size) {
    PlatformTextFile* file = PlatformCreateTextFile(MainClearedList());
    if (!file) {
        PlatformDescribeReportFailure(reason, size);
        return false;
    }
    PlatformKeepThroughPowerCut(file);
    // A file that could not be read whole is never put in place.
    if (!write(file)) {
        PlatformAbandonTextFile(file);
        return CannotRead(reason, size);
    }
    if (PlatformCloseTextFile(file)) return true;
    PlatformDescribeReportFailure(reason, size);
    return false;
}

// The end of the file's first line, as it is written; empty when no line
// has one.
struct LineEnd {
    char bytes[2];
    size_t size;
    bool after_cr;  // the block ended on a CR: an LF may follow
    void See(const char* bytes_seen, size_t count) {
        for (size_t i = 0; i < count && (size == 0 || after_cr); ++i) {
            char c = bytes_seen[i];
            if (after_cr) {
                if (c == '\n') bytes[size++] = '\n';
                after_cr = false;
                return;
            }
            if (c == '\r' || c == '\n') {
                bytes[size++] = c;
                after_cr = c == '\r';
                if (!after_cr) return;
            }
        }
    }
    std::string_view View() const { return size ? std::string_view(bytes, size) : std::string_view("\r\n"); }
};

// Where the last line that is `target` lies, the file read a byte at a
// time: from `start` to `end` (its line end included), and the length of
// the end of the line before it.
struct LastLine {
    std::string_view target;
    bool found = false;
    uint32_t start = 0, end = 0;
    uint8_t end_before = 0;
    // The line being read.
    uint32_t line_start = 0;
    size_t matched = 0;
    bool matching = true;
    uint8_t last_end = 0;  // of the line before the one being read
    bool after_cr = false;
    bool cr_line_matches = false;
    uint32_t cr_line_start = 0;

    bool Whole() const { return matching && matched == target.size(); }
    void NewLine(uint32_t at) {
        line_start = at;
        matched = 0;
        matching = true;
    }
    void Ended(uint32_t from, uint32_t to, uint8_t end_size, bool matches) {
        if (matches) {
            found = true;
            start = from;
            end = to;
            end_before = last_end;
        }
        last_end = end_size;
    }
    void See(const char* bytes, size_t count, uint32_t offset) {
        for (size_t i = 0; i < count; ++i) {
            char c = bytes[i];
            uint32_t at = offset + uint32_t(i);
            if (after_cr) {
                after_cr = false;
                if (c == '\n') {
                    Ended(cr_line_start, at + 1, 2, cr_line_matches);
                    NewLine(at + 1);
                    continue;
                }
                Ended(cr_line_start, at, 1, cr_line_matches);
            }
            if (c == '\r') {
                after_cr = true;
                cr_line_start = line_start;
                cr_line_matches = Whole();
                NewLine(at + 1);
            } else if (c == '\n') {
                Ended(line_start, at + 1, 1, Whole());
                NewLine(at + 1);
            } else if (matching) {
                matching = matched < target.size() && target[matched] == c;
                matched += matching;
            }
        }
    }
    void Finish(uint32_t length) {
        if (after_cr)
            Ended(cr_line_start, length, 1, cr_line_matches);
        else if (line_start < length)
            Ended(line_start, length, 0, Whole());
    }
};

}  // namespace

bool AddClearedLine(std::string_view line, AddedLine* added, WaitingForTurn waiting, char* reason, size_t size) {
    PlatformTurn* turn = TakeTurn(waiting, reason, size);
    if (!turn) return false;
    int32_t length = PlatformTurnLength(turn);
    bool done = length >= 0 && Replace(
                                   [&](PlatformTextFile* file) {
                                       LineEnd end{};
                                       char last = '\n';
                                       bool read = ReadRange(turn, 0, uint32_t(length), [&](const char* bytes, size_t count, uint32_t) {
                                           end.See(bytes, count);
                                           last = bytes[count - 1];
                                           PlatformWriteBytes(file, bytes, count);
                                       });
                                       std::string_view ending = end.View();
                                       added->ended_last_line = last != '\n' && last != '\r';
                                       if (added->ended_last_line) PlatformWriteBytes(file, ending.data(), ending.size());
                                       PlatformWriteBytes(file, line.data(), line.size());
                                       PlatformWriteBytes(file, ending.data(), ending.size());
                                       return read;
                                   },
                                   reason, size);
    if (length < 0) CannotRead(reason, size);
    EndTurn(turn);
    return done;
}

bool RemoveClearedLine(std::string_view line, AddedLine added, WaitingForTurn waiting, bool* found, char* reason,
                       size_t size) {
    *found = false;
    PlatformTurn* turn = TakeTurn(waiting, reason, size);
    if (!turn) return false;
    int32_t length = PlatformTurnLength(turn);
    LastLine last{};
    last.target = line;
    bool done = length >= 0 && ReadRange(turn, 0, uint32_t(length), [&](const char* bytes, size_t count, uint32_t at) {
        last.See(bytes, count, at);
    });
    if (!done) CannotRead(reason, size);
    if (done) last.Finish(uint32_t(length));
    *found = done && last.found;
    if (*found) {
        uint32_t cut = last.start;
        if (added.ended_last_line && last.end == uint32_t(length)) cut -= last.end_before;
        done = Replace(
            [&](PlatformTextFile* file) {
                auto write = [&](const char* bytes, size_t count, uint32_t) { PlatformWriteBytes(file, bytes, count); };
                return ReadRange(turn, 0, cut, write) && ReadRange(turn, last.end, uint32_t(length), write);
            },
            reason, size);
    }
    EndTurn(turn);
    return done;
}
