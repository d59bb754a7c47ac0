#include "last_report.h"

#include <algorithm>

#include "report_lines.h"
#include "table.h"

namespace {

struct OldPair {
    int16_t first, second;  // the first the lower
    bool operator<(const OldPair& other) const {
        return first != other.first ? first < other.first : second < other.second;
    }
};

// A form line: its form in old_text, its users in old_users.
struct OldForm {
    MatchKey key;
    std::string_view form;
    uint32_t users_first, users_count;
};

Table<char> old_text;
Table<OldPair> old_pairs;
Table<OldForm> old_forms;
Table<int16_t> old_users;

bool FormOrder(const OldForm& a, const OldForm& b) { return a.key != b.key ? a.key < b.key : a.form < b.form; }

bool TakeFormLine(std::string_view line) {
    MatchKey key;
    std::string_view form, rest;
    if (!ParseFormLine(line, &key, &form, &rest)) return false;
    uint32_t first = uint32_t(old_users.count);
    if (!ForEachListedUser(rest, [](int16_t number) { Append(old_users, number); })) {
        old_users.count = first;
        return false;
    }
    std::sort(old_users.items + first, old_users.items + old_users.count);
    Append(old_forms, OldForm{key, form, first, uint32_t(old_users.count - first)});
    return true;
}

// A line of the last report's first or second part. Its word that it found
// nothing is not one (a key run's report ends so too), nor are the lines
// that say a cleared pair no longer matches.
bool TakeLine(std::string_view line) {
    if (line.ends_with(NEW_MARK)) line.remove_suffix(NEW_MARK.size());
    int16_t first, second;
    if (ParsePairLine(line, &first, &second)) {
        Append(old_pairs, OldPair{std::min(first, second), std::max(first, second)});
        return true;
    }
    return TakeFormLine(line);
}

bool ListsAll(const OldForm& old, const int16_t* records, size_t count) {
    const int16_t* listed = old_users.items + old.users_first;
    return std::includes(listed, listed + old.users_count, records, records + count);
}

}  // namespace

bool ReadLastReport(const char* dos_path) {
    char* bytes;
    size_t size;
    if (VorlReadNodeFile(dos_path, &bytes, &size) != NodeFile::read) return false;
    old_text = Table<char>{bytes, size, size};
    int32_t taken = 0;
    ForEachLine(std::string_view(bytes, size), [&](std::string_view line, int32_t) { taken += TakeLine(line); });
    std::sort(old_pairs.items, old_pairs.items + old_pairs.count);
    std::sort(old_forms.items, old_forms.items + old_forms.count, FormOrder);
    return taken > 0;
}

bool PairIsNew(int16_t first, int16_t second) {
    OldPair pair{std::min(first, second), std::max(first, second)};
    return !std::binary_search(old_pairs.items, old_pairs.items + old_pairs.count, pair);
}

bool FormIsNew(MatchKey key, std::string_view form, const int16_t* records, size_t count) {
    const OldForm* begin = old_forms.items;
    const OldForm* end = old_forms.items + old_forms.count;
    if (key == PASSWORD) {
        return std::none_of(begin, end, [&](const OldForm& old) {
            return old.key == PASSWORD && ListsAll(old, records, count);
        });
    }
    auto [first, last] = std::equal_range(begin, end, OldForm{key, form, 0, 0}, FormOrder);
    return std::none_of(first, last, [&](const OldForm& old) { return ListsAll(old, records, count); });
}

void ForgetLastReport() {
    Forget(old_text);
    Forget(old_pairs);
    Forget(old_forms);
    Forget(old_users);
}
