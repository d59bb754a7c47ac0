#include "cleared.h"

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "report_lines.h"

bool have_cleared_list = false;
Table<ClearedPair> cleared_pairs;
Table<ClearedForm> cleared_forms;
static Table<char> cleared_list_text;

// A password form cannot be written (the report never shows one), and a
// form line whose text holds no form of its key clears nothing.
static bool TakeLine(std::string_view line, int32_t number) {
    int16_t first, second;
    if (ParsePairLine(line, &first, &second)) {
        Append(cleared_pairs, ClearedPair{number, first, second, line});
        return true;
    }
    MatchKey key;
    std::string_view text, rest;
    if (!ParseFormLine(line, &key, &text, &rest) || key == PASSWORD) return false;
    Form form = FormOf(key, text);
    if (form.length == 0) return false;
    Append(cleared_forms, ClearedForm{key, form});
    return true;
}

static bool IsBlankOrComment(std::string_view line) {
    size_t first = line.find_first_not_of(" \t");
    return first == std::string_view::npos || line[first] == ';';
}

void ReadClearedList() {
    char* bytes;
    size_t size;
    switch (VorlReadNodeFile(CLEARED_LIST, &bytes, &size)) {
        case NodeFile::read: break;
        case NodeFile::missing: return;
        case NodeFile::unreadable:
            PlatformExplainLastFailure();
            std::fprintf(stderr, "varnok: %s cannot be read\n", CLEARED_LIST);
            std::exit(1);
    }
    have_cleared_list = true;
    cleared_list_text = Table<char>{bytes, size, size};
    bool every_line_taken = true;
    // Every line that is none is named, so that all can be mended at once.
    ForEachLine(std::string_view(bytes, size), [&](std::string_view line, int32_t number) {
        if (IsBlankOrComment(line)) return;
        line.remove_prefix(line.find_first_not_of(" \t"));
        if (TakeLine(line, number)) return;
        std::fprintf(stderr, "varnok: %s line %d: not a pair or a form of DUPEALL.OUT\n", CLEARED_LIST, int(number));
        every_line_taken = false;
    });
    if (!every_line_taken) std::exit(1);
}

bool StillNames(const ClearedPair& pair, std::string_view first_name, std::string_view second_name) {
    char numbers[2][8];
    std::snprintf(numbers[0], sizeof numbers[0], "%d", pair.first);
    std::snprintf(numbers[1], sizeof numbers[1], "%d", pair.second);
    const std::string_view parts[] = {"users ", numbers[0], " (", first_name, ") and ", numbers[1], " (",
                                      second_name, ")"};
    std::string_view line = pair.text;
    for (std::string_view part : parts) {
        if (!line.starts_with(part)) return false;
        line.remove_prefix(part.size());
    }
    return true;
}

void ForgetClearedList() {
    Forget(cleared_pairs);
    Forget(cleared_forms);
    Forget(cleared_list_text);
    have_cleared_list = false;
}
