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

// A form line: its form in old_form_bytes, its users in old_users.
struct OldForm {
    MatchKey key;
    uint8_t length;
    uint32_t form;
    uint32_t users_first, users_count;
};

// A user that a password line of the last report listed: old_forms[form].
struct PasswordHolder {
    int16_t user;
    uint32_t form;
    bool operator<(const PasswordHolder& other) const { return user < other.user; }
};

Table<char> old_form_bytes;
Table<OldPair> old_pairs;
Table<OldForm> old_forms;
Table<int16_t> old_users;
Table<PasswordHolder> password_holders;  // in record order
Table<NameMark> scanned_names;           // [record - 1]

bool ScannedName(int16_t record, NameMark* name) {
    if (record < 1 || size_t(record) > scanned_names.count) return false;
    *name = scanned_names.items[record - 1];
    return true;
}

std::string_view FormOf(const OldForm& old) { return std::string_view(old_form_bytes.items + old.form, old.length); }

// Inline in the sort: a call for each compare would cost more than it.
constexpr auto FormOrder = [](const OldForm& a, const OldForm& b) {
    return a.key != b.key ? a.key < b.key : FormOf(a) < FormOf(b);
};

bool TakeFormLine(std::string_view line) {
    MatchKey key;
    std::string_view form, rest;
    if (!ParseFormLine(line, &key, &form, &rest) || form.size() > MAX_FORM) return false;
    uint32_t first = uint32_t(old_users.count);
    if (!ForEachListedUser(rest, ScannedName, [](int16_t number) { Append(old_users, number); })) {
        old_users.count = first;
        return false;
    }
    std::sort(old_users.items + first, old_users.items + old_users.count);
    Append(old_forms, OldForm{key, uint8_t(form.size()), uint32_t(old_form_bytes.count), first,
                              uint32_t(old_users.count - first)});
    Append(old_form_bytes, form.data(), form.size());
    return true;
}

// A line of the last report's first or second part. Its word that it found
// nothing is not one (a key run's report ends so too), nor are the lines
// at its end that tell of lines of DUPEOK.TXT.
bool TakeLine(std::string_view line) {
    int16_t first, second;
    if (ParsePairLine(line, ScannedName, &first, &second)) {
        Append(old_pairs, OldPair{std::min(first, second), std::max(first, second)});
        return true;
    }
    return TakeFormLine(line);
}

// Each user of each password line, to find the lines a user was in without
// looking at every one.
void IndexPasswordHolders() {
    for (uint32_t f = 0; f < old_forms.count; ++f) {
        const OldForm& old = old_forms.items[f];
        if (old.key != PASSWORD) continue;
        for (uint32_t u = old.users_first; u < old.users_first + old.users_count; ++u)
            Append(password_holders, PasswordHolder{old_users.items[u], f});
    }
    std::sort(password_holders.items, password_holders.items + password_holders.count);
}

bool ListsAll(const OldForm& old, const int16_t* records, size_t count) {
    const int16_t* listed = old_users.items + old.users_first;
    return std::includes(listed, listed + old.users_count, records, records + count);
}

}  // namespace

void NoteScannedName(int16_t record, std::string_view name) {
    // The scan reads every record in order, from the first.
    if (size_t(record) == scanned_names.count + 1) Append(scanned_names, MarkOf(name));
}

bool ReadLastReport(const char* dos_path) {
    int32_t taken = 0;
    NodeFile outcome = ForEachLineOf(dos_path, [&](std::string_view line, int32_t) { taken += TakeLine(line); });
    if (outcome != NodeFile::read) {
        ForgetLastReport();
        return false;
    }
    std::sort(old_pairs.items, old_pairs.items + old_pairs.count);
    std::sort(old_forms.items, old_forms.items + old_forms.count, FormOrder);
    IndexPasswordHolders();
    // Kept beside the board until the report is written: no more than they
    // need.
    Shrink(old_pairs);
    Shrink(old_forms);
    Shrink(old_users);
    Shrink(old_form_bytes);
    return taken > 0;
}

bool PairIsNew(int16_t first, int16_t second) {
    OldPair pair{std::min(first, second), std::max(first, second)};
    return !std::binary_search(old_pairs.items, old_pairs.items + old_pairs.count, pair);
}

bool FormIsNew(MatchKey key, std::string_view form, const int16_t* records, size_t count) {
    if (key == PASSWORD) {
        // Only the lines that listed its first user can have listed all.
        auto [first, last] = std::equal_range(password_holders.items, password_holders.items + password_holders.count,
                                              PasswordHolder{records[0], 0});
        return std::none_of(first, last, [&](const PasswordHolder& holder) {
            return ListsAll(old_forms.items[holder.form], records, count);
        });
    }
    const OldForm* end = old_forms.items + old_forms.count;
    auto key_and_form = [](const OldForm& old) { return std::pair(old.key, FormOf(old)); };
    const std::pair wanted(key, form);
    const OldForm* old = std::lower_bound(static_cast<const OldForm*>(old_forms.items), end, wanted,
                                          [&](const OldForm& o, const auto& w) { return key_and_form(o) < w; });
    for (; old != end && key_and_form(*old) == wanted; ++old)
        if (ListsAll(*old, records, count)) return false;
    return true;
}

void ForgetLastReport() {
    Forget(old_form_bytes);
    Forget(old_pairs);
    Forget(old_forms);
    Forget(old_users);
    Forget(password_holders);
    Forget(scanned_names);
}
