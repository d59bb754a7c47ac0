"""varnok --all: one scan, every key, the strongest pairs first.

A few boards have their reports written out by hand; a table of boards
shows each rule of the matching forms at its limits; and random boards are
checked against a small model of the rules written here, apart from the
program. The key runs stay what they were.
"""

import functools
import math
import os
import random
import re
import shutil
import unittest

from varnok_testing import (MASK, ON_DOS, ON_WINDOWS, SEAMS, VARNOK_SEAMS, BbsTestCase, U, console, deleted, ending_message,
                            kept, locked, needs_seams, pair, read, skipped, summary, write)

REPORT = "DUPEALL.OUT"


def collected(n, name):
    """A collected user's progress line in the combined run: no key."""
    return f"\r{n} - {name}"


def report_text(lines):
    return "".join(lines) if lines else "\nNo duplicates found.\n"


# --- a model of the rules, apart from the program -----------------------------------------

KEYS = ("name", "phone", "password", "birthday", "city")
LISTED = KEYS[:4]
TOO_COMMON = 100


def weight_of(holders, collected, share=1):
    """What a form that `holders` of the `collected` users hold weighs:
    log2(collected / holders), `share` of it, rounded down to 1/65536; 0
    where that is below 0."""
    if holders >= collected:
        return 0
    return math.floor(65536 * math.log2(collected / holders) * share)


def field(record, offset, width):
    return record[offset:offset + width - 1].split(b"\0")[0]


def fold(text):
    return bytes(c - 32 if 97 <= c <= 122 else c for c in text)


def lead_bytes(code_page):
    """The bytes of a DOS code page that lead a two-byte character: they
    stand for nothing alone, and for a character with a byte after them."""
    if code_page is None:
        return frozenset()

    def character(data):
        try:
            data.decode(f"cp{code_page}")
            return True
        except UnicodeDecodeError:
            return False

    return frozenset(b for b in range(0x80, 0x100)
                     if not character(bytes([b])) and any(character(bytes([b, t])) for t in range(0x40, 0x100)))


def reduced(text, leads=frozenset()):
    """ASCII letters and digits, a-z folded, and bytes from 0x80 up; a
    two-byte character whole and as it is."""
    kept, i = bytearray(), 0
    while i < len(text):
        c = text[i]
        if c in leads and i + 1 < len(text):
            kept += text[i:i + 2]
            i += 2
            continue
        if chr(c).isascii() and chr(c).isalnum() or c >= 0x80:
            kept += fold(bytes([c]))
        i += 1
    return bytes(kept)


def written(text):
    """Board text as a report writes it: a line end stored in it as "?"."""
    return text.replace(b"\r", b"?").replace(b"\n", b"?")


def key_form(key, text, leads=frozenset()):
    """The matching form of a key's text, or b"" for none. A birthday, which
    the report shows, as the report writes it."""
    if key in ("name", "city"):
        return reduced(text, leads)
    if key == "phone":
        digits = bytes(c for c in text if 48 <= c <= 57)
        return digits if len(digits) >= 7 and len(set(digits)) > 1 else b""
    form = fold(text.strip(b" "))
    if key == "birthday":
        form = written(form)
        if not any(c in b"123456789" for c in form):
            return b""
    return form


def forms_of(record, aliases, leads=frozenset()):
    """Each key's matching forms of one user record."""
    texts = {"name": [field(record, 0, 31)] + ([field(record, 200, 31)] if aliases else []),
             "phone": [field(record, 78, 13)], "password": [field(record, 31, 16)],
             "birthday": [field(record, 91, 9)], "city": [field(record, 47, 31)]}
    return {key: {key_form(key, text, leads) for text in texts[key]} - {b""} for key in KEYS}


# --- similar names, in the model --------------------------------------------------------------

SIMILAR = "similar name"


def name_words(text, leads=frozenset()):
    """A name's words as its reduced form keeps them: a word ends at each
    byte the form drops."""
    words, word, i = [], b"", 0
    while i < len(text):
        width = 2 if text[i] in leads and i + 1 < len(text) else 1
        piece = text[i:i + width]
        if reduced(piece, leads):
            word += reduced(piece, leads)
        elif word:
            words.append(word)
            word = b""
        i += width
    return tuple(words + [word] if word else words)


def letters(form, leads=frozenset()):
    """A form's letters, a two-byte character as one."""
    out, i = [], 0
    while i < len(form):
        width = 2 if form[i] in leads and i + 1 < len(form) else 1
        out.append(form[i:i + width])
        i += width
    return tuple(out)


def edits(a, b):
    """The fewest letters added, dropped, changed or swapped with the next
    that make a into b, where two letters once swapped may have letters put
    between them, or taken from between them before, one edit each (the
    table of Lowrance and Wagner: `last_in_a` holds where each letter was
    last seen in a, `last_match` where in b the letter of a last matched)."""
    far = len(a) + len(b)
    table = [[far] * (len(b) + 2)] + [[far] + list(range(len(b) + 1))]
    table += [[far, i] + [0] * len(b) for i in range(1, len(a) + 1)]
    last_in_a = {}
    for i in range(1, len(a) + 1):
        last_match = 0
        for j in range(1, len(b) + 1):
            k, l = last_in_a.get(b[j - 1], 0), last_match
            same = a[i - 1] == b[j - 1]
            if same:
                last_match = j
            table[i + 1][j + 1] = min(table[i][j] + (not same), table[i + 1][j] + 1, table[i][j + 1] + 1,
                                      table[k][l] + (i - k - 1) + 1 + (j - l - 1))
        last_in_a[a[i - 1]] = i
    return table[len(a) + 1][len(b) + 1]


def names_close(words_a, words_b, leads=frozenset()):
    """One edit from 5 letters, two from 12 (both names); the same words in
    another order; a first word given as its initial."""
    form_a, form_b = b"".join(words_a), b"".join(words_b)
    if not form_a or not form_b or form_a == form_b:
        return False
    letters_a, letters_b = letters(form_a, leads), letters(form_b, leads)
    shorter = min(len(letters_a), len(letters_b))
    allowed = 2 if shorter >= 12 else 1 if shorter >= 5 else 0
    if allowed and edits(letters_a, letters_b) <= allowed:
        return True
    if len(words_a) != len(words_b) or len(words_a) < 2:
        return False
    if sorted(words_a) == sorted(words_b):
        return True
    if words_a[1:] != words_b[1:]:
        return False
    first_a, first_b = letters(words_a[0], leads), letters(words_b[0], leads)
    initial, whole = sorted((first_a, first_b), key=len)
    return len(initial) == 1 and len(whole) > 1 and whole[0] == initial[0]


def names_of(record, aliases, leads=frozenset()):
    """A user's names as words: the name, and the alias where aliases are
    allowed and it is not the name again in the same words."""
    names = [name_words(field(record, 0, 31), leads)]
    if aliases:
        alias = name_words(field(record, 200, 31), leads)
        if alias != names[0]:
            names.append(alias)
    return [words for words in names if words]


def is_collected(record, level):
    deleted_flag = int.from_bytes(record[149:151], "little", signed=True)
    locked_flag = int.from_bytes(record[147:149], "little", signed=True)
    security = int.from_bytes(record[133:135], "little", signed=True)
    return not deleted_flag and not locked_flag and security >= level


MAX_NAME = 30
UTF8_MARK = b"\xef\xbb\xbf"


def text_lines(text):
    """The lines of a text file: each ended by LF, CR LF or CR alone."""
    lines = re.split(rb"\r\n|\r|\n", text)
    return lines[:-1] if lines and not lines[-1] else lines


def record_at(text):
    """(record number, its length) at the start of `text` where "<number> ("
    stands there, else None."""
    found = re.match(rb"(\d{1,5}) \(", text)
    return (int(found.group(1)), len(found.group(1))) if found and 1 <= int(found.group(1)) <= 32767 else None


def pair_splits(names):
    """After "users N (": each place a first name may end, (at, M, where M's
    name begins), where a ")" follows."""
    splits = []
    for found in re.finditer(rb"\) and ", names):
        number = record_at(names[found.end():])
        begins = found.end() + (number[1] + 2 if number else 0)
        if number and b")" in names[begins:]:
            splits.append((found.start(), number[0], begins))
    return splits


def borne(names, n, text):
    """The length of record n's name where `text` begins with it, else None."""
    name = names.get(n)
    return len(name) if name is not None and text.startswith(name) else None


def read_pair(line, names):
    """A pair line's two records, read as the names the board holds confirm:
    the first name as record N names it where the line bears that, else up to
    the first ") and M (" that a ")" follows."""
    first = re.match(rb"users (\d{1,5}) \(", line)
    if not first or not 1 <= int(first.group(1)) <= 32767:
        return None
    n, rest = int(first.group(1)), line[first.end():]
    splits = pair_splits(rest)
    if not splits:
        return None
    length = borne(names, n, rest)
    return n, next((m for at, m, _ in splits if at == length), splits[0][1])


def after_listed_name(rest, close):
    """Where the next listed user's number begins after a name that ends at
    `close`, "last", or None where it cannot end there."""
    after = rest[close + 1:]
    if after in (b"", b" (new)"):
        return "last"
    return close + 3 if after.startswith(b", ") and record_at(after[2:]) else None


def read_list(rest, names, with_names=False):
    """The records " users 2 (Ann), 4 (Bob)" lists, each name as its record
    names it where the line bears that, else up to its first possible end
    (with_names: each as (record, name)); None when it is no list."""
    if not rest.startswith(b" users "):
        return None
    listed, at = [], len(b" users ")
    while True:
        number = record_at(rest[at:])
        if not number:
            return None
        begins = at + number[1] + 2
        length = borne(names, number[0], rest[begins:])
        end = None
        if length is not None and rest[begins + length:begins + length + 1] == b")":
            end = after_listed_name(rest, begins + length)
        if end is None:
            end = next((e for close in range(begins, len(rest)) if rest[close] == ord(")")
                        for e in [after_listed_name(rest, close)] if e is not None), None)
        if end is None:
            return None
        close = len(rest) - len(b" (new)") - 1 if end == "last" and rest.endswith(b" (new)") else (
            len(rest) - 1 if end == "last" else end - 3)
        listed.append((number[0], rest[begins:close]) if with_names else number[0])
        if end == "last":
            return listed
        at = end


def read_form(line):
    """(key, form as written, what follows from " users") of a report's form
    line: the form ends at the first ": users <number> (", since a birthday
    may hold a colon."""
    word = re.match(rb"(name|phone|password|birthday|city) ", line)
    if not word:
        return None
    after = line[word.end():]
    for found in re.finditer(rb": users ", after):
        if record_at(after[found.end():]):
            return word.group(1).decode(), after[:found.start()], after[found.start() + 1:]
    return None


def cleared_form_readings(line, leads):
    """The forms a form line of DUPEOK.TXT may clear, in order: up to its
    first colon; for a birthday, up to the first ": users <number> (" of a
    line copied from the report, else up to each colon in turn."""
    word = re.match(rb"(name|phone|password|birthday|city) ", line)
    if not word or word.group(1) == b"password":
        return []
    key, after = word.group(1).decode(), line[word.end():]
    copied = read_form(line) if key == "birthday" else None
    if copied:
        texts = [copied[1]]
    else:
        colons = [i for i, c in enumerate(after) if c == ord(":")]
        texts = [after[:i] for i in (colons if key == "birthday" else colons[:1])]
    readings = []
    for text in texts:
        form = key_form(key, text, leads) if len(text) <= MAX_NAME else b""
        if form and (key, form) not in readings:
            readings.append((key, form))
    return readings


def cleared_list(text, leads=frozenset()):
    """DUPEOK.TXT read as the model reads it: ([(line, n, [its splits' M],
    the line)], [(line, [(key, form)], [(record, name)] it lists or None)],
    [the numbers of the lines that are neither])."""
    pairs, forms, bad = [], [], []
    # A UTF-8 byte-order mark, as Notepad may save the list with, is nothing.
    if text.startswith(UTF8_MARK):
        text = text[len(UTF8_MARK):]
    for number, line in enumerate(text_lines(text), 1):
        line = line.lstrip(b" \t")
        if not line or line.startswith(b";"):
            continue
        first = record_at(line[len(b"users "):]) if line.startswith(b"users ") else None
        rest = line[len(b"users ") + first[1] + 2:] if first else b""
        readings = cleared_form_readings(line, leads)
        if first and pair_splits(rest):
            seconds = [m for at, m, begins in pair_splits(rest)
                       if at <= MAX_NAME and b")" in rest[begins:begins + MAX_NAME + 1]]
            pairs.append((number, first[0], seconds, line))
        elif readings:
            copied = read_form(line)
            forms.append((number, readings, copied and read_list(copied[2], {}, with_names=True)))
        else:
            bad.append(number)
    return pairs, forms, bad


def still_named(line, names):
    """The two records of a cleared pair line where it begins with them as
    the board names them now, else None."""
    first = record_at(line[len(b"users "):])
    n = first[0]
    rest = line[len(b"users ") + first[1] + 2:]
    if n not in names or not rest.startswith(names[n] + b") and "):
        return None
    rest = rest[len(names[n]) + len(b") and "):]
    second = record_at(rest)
    if second and second[0] in names and rest[second[1] + 2:].startswith(names[second[0]] + b")"):
        return n, second[0]
    return None


def pair_readings(line):
    """Each reading of a pair line: (first record, second, first name,
    second name), no name longer than a field's."""
    first = record_at(line[len(b"users "):])
    rest = line[len(b"users ") + first[1] + 2:]
    return [(first[0], m, rest[:at], rest[begins:begins + close])
            for at, m, begins in pair_splits(rest) if at <= MAX_NAME
            for close in range(len(rest) - begins) if rest[begins + close] == ord(")") and close <= MAX_NAME]


def held_cleared_forms(form_lines, holders, names):
    """Of DUPEOK.TXT's form lines, the forms cleared (each line's one reading
    that two users or more hold, and every reading that one user holds): for
    everyone, {(key, form)}, where the line lists no one, else for each
    listed user who holds it and whose record bears the name written,
    {(key, form, record)}; and the lines of which they hold more than one,
    [(line, [(key, form)])]."""
    cleared, cleared_for, ambiguous = set(), set(), []
    for number, readings, listed in form_lines:
        chosen = [(key, form) for key, form in readings if len(holders[key].get(form, [])) == 1]
        held = [(key, form) for key, form in readings if len(holders[key].get(form, [])) >= 2]
        if len(held) == 1:
            chosen.append(held[0])
        elif held:
            ambiguous.append((number, held))
        for key, form in chosen:
            if listed is None:
                cleared.add((key, form))
            for record, name in listed or []:
                # Where the record no longer bears the name (the user file
                # packed), the one holder who bears it.
                bearers = [n for n in holders[key][form] if names.get(n) == name]
                if record in bearers:
                    cleared_for.add((key, form, record))
                elif len(bearers) == 1:
                    cleared_for.add((key, form, bearers[0]))
    return cleared, cleared_for, ambiguous


def last_report(text, names):
    """The last DUPEALL.OUT as the model reads it, with the names the board
    holds: (its pairs, its form lines as (key, form, users)), or None when no
    line of it is one."""
    pairs, forms, taken = set(), [], 0
    for line in text_lines(text):
        pair, form_line = read_pair(line, names), read_form(line)
        listed = read_list(form_line[2], names) if form_line and len(form_line[1]) <= MAX_NAME else None
        if pair:
            pairs.add(tuple(sorted(pair)))
        elif listed:
            forms.append((form_line[0], form_line[1], set(listed)))
        else:
            continue
        taken += 1
    return (pairs, forms) if taken else None


def model_report(records, aliases=False, level=10, code_page=None, cleared=None, last=None, one_user=None,
                 weights=None):
    """What the combined run writes: the bytes of DUPEALL.OUT (DUPEUSR.OUT
    with `one_user`), its number of lines, of lines marked new (None where
    there is no last report to mark them by) and of lines cleared (None
    without a DUPEOK.TXT). `cleared` is DUPEOK.TXT, `last` the last
    DUPEALL.OUT. A list as `weights` is given the pairs of part 1 in their
    order, each (first, second, [(key, its weight), ...])."""
    leads = lead_bytes(code_page)
    cleared_pairs, cleared_form_lines, _ = cleared_list(cleared or b"", leads)
    users = [(n, forms_of(r, aliases, leads)) for n, r in enumerate(records, 1) if is_collected(r, level)]
    words = {n: names_of(records[n - 1], aliases, leads) for n, _ in users}
    # The names as the report writes them, as it reads them back.
    stored_names = {n: written(field(r, 0, 31)) for n, r in enumerate(records, 1)}
    old = last_report(last, stored_names) if last is not None and one_user is None else None
    forms_of_user = dict(users)
    holders = {key: {} for key in KEYS}
    for n, forms in users:
        for key in KEYS:
            for form in forms[key]:
                holders[key].setdefault(form, []).append(n)
    cleared_forms, cleared_for, ambiguous_forms = held_cleared_forms(cleared_form_lines, holders, stored_names)
    # A form cleared for every one of its holders is as one cleared for all.
    cleared_forms |= {(key, form) for key in KEYS for form, members in holders[key].items()
                      if all((key, form, n) in cleared_for for n in members)}

    def shown(n):
        return b"%d (" % n + stored_names[n] + b")"

    def pairs_on(key, form, a=None, b=None):
        return (len(holders[key][form]) <= TOO_COMMON and (key, form) not in cleared_forms
                and not {(key, form, a), (key, form, b)} <= cleared_for)

    def compared_as_name(words):
        form = b"".join(words)
        return len(holders["name"][form]) <= TOO_COMMON and ("name", form) not in cleared_forms

    def close_names_held(a, b):
        """How many users hold each two close names of a and b, together."""
        return [len(holders["name"][b"".join(x)]) + len(holders["name"][b"".join(y)])
                for x in words[a] for y in words[b]
                if compared_as_name(x) and compared_as_name(y) and names_close(x, y, leads)]

    def weight(key, a, b):
        """What a key that a and b share weighs: the rarest of the forms
        they share, of the two close names with the fewest holders."""
        if key == SIMILAR:
            return max(weight_of(held, len(users), share=0.5) for held in close_names_held(a, b))
        shared = [form for form in forms_of_user[a][key] & forms_of_user[b][key] if pairs_on(key, form, a, b)]
        return max(weight_of(len(holders[key][form]), len(users)) for form in shared)

    def involves(*numbers):
        return one_user is None or one_user in numbers

    def pair_cleared(a, b):
        return (a, b) in moved or any(set(still_named(line, stored_names) or ()) == {a, b}
                                      for _, _, _, line in cleared_pairs)

    def shared_keys(a, b):
        forms_a, forms_b = forms_of_user[a], forms_of_user[b]
        shared = [key for key in KEYS if any(pairs_on(key, form, a, b) for form in forms_a[key] & forms_b[key])]
        if shared and "name" not in shared and close_names_held(a, b):
            shared.append(SIMILAR)
        return shared

    # A pair line that names no pair by its records any more (the user file
    # packed) clears the one pair of the report whose users bear its names.
    candidates = [(a, b) for i, (a, _) in enumerate(users) for b, _ in users[i + 1:]
                  if len(shared_keys(a, b)) >= 2 and involves(a, b)]
    moved, matched_lines = set(), set()
    for number, n, seconds, line in cleared_pairs:
        if still_named(line, stored_names) or not (one_user is None or seconds and involves(n, *seconds)):
            continue
        named = {(a, b) for a, b in candidates for first, second, x, y in pair_readings(line)
                 if (stored_names[a], stored_names[b]) == ((x, y) if first < second else (y, x))}
        if len(named) == 1:
            moved |= named
            matched_lines.add(number)

    def every_pair_cleared(key, form, members):
        return all({(key, form, a), (key, form, b)} <= cleared_for or pair_cleared(a, b)
                   for i, a in enumerate(members) for b in members[i + 1:])

    cleared_count = new_count = 0
    part_1 = []
    for i, (a, forms_a) in enumerate(users):
        for b, forms_b in users[i + 1:]:
            shared = [key for key in KEYS if any(pairs_on(key, form, a, b) for form in forms_a[key] & forms_b[key])]
            if shared and "name" not in shared and close_names_held(a, b):
                shared.append(SIMILAR)
            if len(shared) < 2 or not involves(a, b):
                continue
            if pair_cleared(a, b):
                cleared_count += 1
                continue
            is_new = old is not None and (a, b) not in old[0]
            new_count += is_new
            weighed = [(key, weight(key, a, b)) for key in shared]
            strength = sum(w for _, w in weighed)
            part_1.append((-strength, -len(shared), a, b, weighed,
                           b"users " + shown(a) + b" and " + shown(b) + b" share: " + ", ".join(shared).encode()
                           + (b" (new)" if is_new else b"") + b"\n"))
    part_2 = []
    for key in LISTED:
        for form in sorted(holders[key]):
            members = holders[key][form]
            if len(members) < 2 or not involves(*members):
                continue
            if (key, form) in cleared_forms or every_pair_cleared(key, form, members):
                cleared_count += 1
                continue
            if old is None:
                is_new = False
            elif key == "password":
                is_new = not any(k == key and set(members) <= listed for k, _, listed in old[1])
            else:
                is_new = not any(k == key and f == form and set(members) <= listed for k, f, listed in old[1])
            new_count += is_new
            text = MASK.encode() if key == "password" else form
            part_2.append(key.encode() + b" " + text + b": users " + b", ".join(map(shown, members))
                          + (b" (new)" if is_new else b"") + b"\n")
    part_1.sort()
    lines = [line for *_, line in part_1]
    if weights is not None:
        weights += [(a, b, weighed) for _, _, a, b, weighed, _ in part_1]
    if lines and part_2:
        lines.append(b"\n")
    lines += part_2
    collected = {n for n, _ in users}
    if one_user is not None and one_user not in collected:
        body = b"user " + shown(one_user) + b" is set aside: " + set_aside_why(records[one_user - 1], level) + b"\n"
    else:
        body = b"".join(lines) if lines else b"\nNo duplicates found.\n"
    stale = sorted([(number, b"cleared pair no longer matches: DUPEOK.TXT line %d\n" % number)
                    for number, n, seconds, line in cleared_pairs
                    if (one_user is None or seconds and involves(n, *seconds)) and not still_named(line, stored_names)
                    and number not in matched_lines]
                   + [(number, b"cleared form is ambiguous: DUPEOK.TXT line %d\n" % number)
                      for number, held in ambiguous_forms
                      if any(involves(*holders[key][form]) for key, form in held)])
    stale = [text for _, text in stale]
    if stale:
        body += b"\n" + b"".join(stale)
    # A name may end in "(new" too: the marks are counted as made.
    new_lines = new_count if old is not None else None
    return (body.replace(b"\n", b"\r\n"), len(part_1) + len(part_2), new_lines,
            cleared_count if cleared is not None else None)


def set_aside_why(record, level):
    if int.from_bytes(record[149:151], "little", signed=True):
        return b"deleted"
    if int.from_bytes(record[147:149], "little", signed=True):
        return b"locked out"
    return b"below the new-user level"


# --- the tests ---------------------------------------------------------------------------------

def C(name, phone="", password="", birthday="", city="", **more):
    """A user with a city of its own unless one is given."""
    return U(name, phone, password, birthday, city=city, **more)


def forty_two_users():
    """1 to 40 share a birthday, 1 to 30 a city and 1 to 20 a password; 41
    and 42 a phone and a password that no one else has."""
    users = [C(f"U{n}", password="pw" if n <= 20 else f"p{n}", birthday="01-01-70" if n <= 40 else "",
               city="Rome" if n <= 30 else f"Town {n}") for n in range(1, 41)]
    return users + [C(f"U{n}", "555-0142", "secret", city=f"Town {n}") for n in (41, 42)]


# Boards where the weight of what pairs share and its count disagree: (what
# it shows, the users, aliases allowed, part 1 in its order).
WEIGHED_BOARDS = [
    # 5 users: a name and a city that two hold weigh 2 x log2(5/2), 2.64; a
    # phone, a password and a birthday that four hold 3 x log2(5/4), 0.97.
    ("a rare name and city above three keys that four users share",
     [C("Ann Lee", "555-0100", "pw", "01-01-70", "Rome"), C("Bob", "555-0100", "pw", "01-01-70"),
      C("Cy", "555-0100", "pw", "01-01-70"), C("Dee", "555-0100", "pw", "01-01-70"),
      C("ann lee", city="ROME")], 0,
     ["users 1 (Ann Lee) and 5 (ann lee) share: name, city",
      "users 1 (Ann Lee) and 2 (Bob) share: phone, password, birthday",
      "users 1 (Ann Lee) and 3 (Cy) share: phone, password, birthday",
      "users 1 (Ann Lee) and 4 (Dee) share: phone, password, birthday",
      "users 2 (Bob) and 3 (Cy) share: phone, password, birthday",
      "users 2 (Bob) and 4 (Dee) share: phone, password, birthday",
      "users 3 (Cy) and 4 (Dee) share: phone, password, birthday"]),
    # 4 users: the same name of two weighs log2(4/2), 1; a similar name of
    # one each half of that.
    ("the same name above a similar one",
     [C("Jon Smith", birthday="01-01-70"), C("John Smith", birthday="01-01-70"),
      C("Ann Lee", birthday="02-02-70"), C("ann lee", birthday="02-02-70")], 0,
     ["users 3 (Ann Lee) and 4 (ann lee) share: name, birthday",
      "users 1 (Jon Smith) and 2 (John Smith) share: birthday, similar name"]),
    # 7 users: 4 and 5 share two names, one that four hold and one that two
    # hold: the rarer counts, log2(7/2), above the name of 1 and 2 that
    # three hold.
    ("of two names they share, the rarer counts",
     [C("Cy Cole", birthday="02-02-70"), C("cy cole", birthday="02-02-70"), C("CY COLE"),
      C("Ann Arbor", birthday="03-03-70", Alias="Bo Dee"), C("Bo Dee", birthday="03-03-70", Alias="Ann Arbor"),
      C("Ann Arbor"), C("ann arbor")], 1,
     ["users 4 (Ann Arbor) and 5 (Bo Dee) share: name, birthday",
      "users 1 (Cy Cole) and 2 (cy cole) share: name, birthday"]),
    # 16 users: a phone of two weighs 3, a password of four 2, a birthday of
    # eight 1, a city of two 3: three pairs of 6.
    ("at equal weights more keys first, then the record numbers",
     [C("A", "555-0101", city="Rome"), C("B", "555-0101", city="Rome"),
      C("C", "555-0102", "pw", "01-01-70"), C("D", "555-0102", "pw", "01-01-70"),
      C("E", "555-0103", city="Oslo"), C("F", "555-0103", city="Oslo"),
      C("G", password="pw"), C("H", password="pw")]
     + [C(f"I{n}", birthday="01-01-70") for n in range(9, 15)] + [C("O"), C("P")], 0,
     ["users 3 (C) and 4 (D) share: phone, password, birthday",
      "users 1 (A) and 2 (B) share: phone, city",
      "users 5 (E) and 6 (F) share: phone, city"]),
]


class AllKeys(BbsTestCase):
    def run_all(self, users, *words, aliases=0, code_page=None, **options):
        """A first run on a board: no last report, no cleared list."""
        shutil.rmtree(os.path.join(self.root, "BBS"), True)
        self.tree(users, aliases=aliases, **options)
        run = self.run_varnok(*(words or ("--all",)), env={} if code_page is None else {"VARNOK_CODEPAGE": code_page})
        self.assertEqual(run.code, 0, run.body + run.err)
        return run

    def test_a_board_written_out_by_hand(self):
        users = [
            C("Sam Sysop", "555-0100", "sysop", "01-01-60", "Capital City"),
            C("Alice Arden", "555-0142", "rose", "02-14-70", "Springfield, IL"),
            C("Bob Baxter", "(555) 0199", "PASSWORD", "11-30-68", "Shelbyville"),
            C("Carol Chen", "555 0142", "Rose ", "07-04-76", "SPRINGFIELD IL"),
            C("Dave Dunn", "555-0111", "password", "11-30-68", "Ogdenville"),
            C("Eve Evans", "555-0142", "eve", "02-14-70", "Springfield", level=3),
            C("Frank Fisher", "555-0199", "rose", "02-14-70", "Springfield, IL", deleted=1),
            C("Gina Gold", "555-0123", "gold", "05-05-55", "North Haverbrook", locked=1),
            C("Hank Hill", "555-0199", "propane", "09-09-59", "Shelbyville"),
            C("Ivy Irwin", "555-0177", "ROSE", "02-14-70", "Springfield,IL"),
            C("JOHN  SMITH", "000-000-0000", "x1", "00-00-00", "Brockway"),
            C("john smith", "555-5555", "x2", "", "Cypress Creek"),
        ]
        run = self.run_all(users)
        lines = [
            "users 2 (Alice Arden) and 4 (Carol Chen) share: phone, password, city\n",
            "users 2 (Alice Arden) and 10 (Ivy Irwin) share: password, birthday, city\n",
            "users 3 (Bob Baxter) and 5 (Dave Dunn) share: password, birthday\n",
            "users 3 (Bob Baxter) and 9 (Hank Hill) share: phone, city\n",
            "users 4 (Carol Chen) and 10 (Ivy Irwin) share: password, city\n",
            "\n",
            "name JOHNSMITH: users 11 (JOHN  SMITH), 12 (john smith)\n",
            "phone 5550142: users 2 (Alice Arden), 4 (Carol Chen)\n",
            "phone 5550199: users 3 (Bob Baxter), 9 (Hank Hill)\n",
            f"password {MASK}: users 3 (Bob Baxter), 5 (Dave Dunn)\n",
            f"password {MASK}: users 2 (Alice Arden), 4 (Carol Chen), 10 (Ivy Irwin)\n",
            "birthday 02-14-70: users 2 (Alice Arden), 10 (Ivy Irwin)\n",
            "birthday 11-30-68: users 3 (Bob Baxter), 5 (Dave Dunn)\n",
        ]
        names = [u[:31].split(b"\0")[0].decode() for u in users]
        scan = "".join(
            deleted(n, name) if n == 7 else locked(n, name) if n == 8 else skipped(n, name) if n == 6
            else collected(n, name) for n, name in enumerate(names, 1))
        self.assertEqual(run.body, console(scan, lines, sweep_summary(9, lines, skip=1, dele=1, lock=1)))
        self.assertEqual(run.report(REPORT), report_text(lines).replace("\n", "\r\n").encode())
        self.assertNotIn(b"rose", run.raw.lower())
        self.assertNotIn(b"password:", run.raw.lower())
        self.assertEqual(model_report(users)[:2], (run.report(REPORT), 12))

    def test_no_line_in_either_part_is_what_the_key_runs_write(self):
        run = self.run_all([C("Ann", "555-0001", "a", "01-01-01", "A"), C("Bob", "555-0002", "b", "02-02-02", "B")])
        self.assertEqual(run.body, console(collected(1, "Ann") + collected(2, "Bob"), [], sweep_summary(2, [])))
        self.assertEqual(run.report(REPORT), b"\r\nNo duplicates found.\r\n")

    def test_part_two_alone_has_no_empty_line_before_it(self):
        run = self.run_all([C("Ann", "555-0001", city="A"), C("Bob", "555-0001", city="B")])
        self.assertEqual(run.report(REPORT), b"phone 5550001: users 1 (Ann), 2 (Bob)\r\n")

    def test_each_rule_of_the_matching_forms(self):
        # (what it shows, the users, aliases allowed, the lines of the report)
        cases = [
            ("six digits are no phone", [C("A", "555-012"), C("B", "555012")], 0, []),
            ("seven digits are", [C("A", "555-0123"), C("B", "5550123")], 0,
             ["phone 5550123: users 1 (A), 2 (B)\n"]),
            ("one digit over and over is no phone", [C("A", "555-5555"), C("B", "(555) 55-55")], 0, []),
            ("a birthday of zeros is no date", [C("A", birthday="00-00-00"), C("B", birthday="00/00/00")], 0, []),
            ("a birthday is trimmed and folded", [C("A", birthday=" jan 1"), C("B", birthday="JAN 1 ")], 0,
             ["birthday JAN 1: users 1 (A), 2 (B)\n"]),
            ("a password is trimmed and folded, never shown",
             [C("A", password=" Secret"), C("B", password="sECRET ")], 0, [f"password {MASK}: users 1 (A), 2 (B)\n"]),
            ("a password keeps its inner blanks", [C("A", password="a b"), C("B", password="ab")], 0, []),
            ("a name keeps letters and digits only", [C("Jo-Ann O'Neil 2nd"), C("JOANN ONEIL 2ND")], 0,
             ["name JOANNONEIL2ND: users 1 (Jo-Ann O'Neil 2nd), 2 (JOANN ONEIL 2ND)\n"]),
            ("a name of punctuation alone is no name", [C("--"), C("..")], 0, []),
            ("an alias is not a name with aliases off", [C("Ann Arbor"), C("Zed", Alias="ann arbor")], 0, []),
            ("an alias is a name with aliases on", [C("Ann Arbor"), C("Zed", Alias="ann arbor")], 1,
             ["name ANNARBOR: users 1 (Ann Arbor), 2 (Zed)\n"]),
            ("a user whose alias is the name is named once",
             [C("Ann", Alias="ANN"), C("ann", Alias="Other")], 1, ["name ANN: users 1 (Ann), 2 (ann)\n"]),
            ("a city never counts on its own", [C("A", city="Ogdenville"), C("B", city="OGDENVILLE")], 0, []),
            ("a city with another key makes a pair",
             [C("A", "555-0123", city="Ogdenville"), C("B", "555-0123", city="ogden ville")], 0,
             ["users 1 (A) and 2 (B) share: phone, city\n", "\n", "phone 5550123: users 1 (A), 2 (B)\n"]),
            ("bytes from 0x80 up are kept in a name, and not folded",
             [C(b"J\x81rgen"), C(b"j\x81RGEN"), C(b"J\x9argen")], 0,
             ["name J\x81RGEN: users 1 (J\x81rgen), 2 (j\x81RGEN)\n"]),
        ]
        for label, users, aliases, lines in cases:
            with self.subTest(label):
                run = self.run_all(users, aliases=aliases)
                expected = report_text(lines).replace("\n", "\r\n").encode("latin-1")
                self.assertEqual(run.report(REPORT), expected)
                self.assertEqual(model_report(users, aliases=bool(aliases))[0], expected)

    @unittest.skipIf(ON_DOS, "DOS takes the board's code page from DOS itself, not from VARNOK_CODEPAGE")
    def test_two_byte_characters_are_compared_whole(self):
        # In code page 932 the second byte of a character may be an ASCII
        # sign or letter: ソ is 83 5C ("\\"), ゼ is 83 5B ("["), ニ is 83 6A
        # ("j"). Dropped or folded as ASCII, ソニー and ゼニー would be one name.
        sony, zeny = "ソニー".encode("cp932"), "ゼニー".encode("cp932")
        cases = [
            ("932", [C(sony), C(zeny)], []),
            ("932", [C(sony), C(b"  " + sony)], [b"name " + sony + b": users 1 (" + sony + b"), 2 (  " + sony + b")\n"]),
            # Where the code page has no such characters, the bytes are bytes.
            ("437", [C(b"\x83\\"), C(b"\x83")], [b"name \x83: users 1 (\x83\\), 2 (\x83)\n"]),
        ]
        for code_page, users, lines in cases:
            with self.subTest(code_page=code_page, users=[u[:8] for u in users]):
                run = self.run_all(users, code_page=code_page)
                expected = (b"".join(lines) if lines else b"\nNo duplicates found.\n").replace(b"\n", b"\r\n")
                self.assertEqual(run.report(REPORT), expected)
                self.assertEqual(model_report(users, code_page=code_page)[0], expected)

    def test_a_form_held_by_more_than_a_hundred_users_pairs_no_one(self):
        # Every user shares the password and the birthday; two share a phone.
        for count, paired in ((100, True), (101, False)):
            with self.subTest(users=count):
                users = [C(f"U{n}", "555-0100" if n <= 2 else f"555-{1000 + n}", "PASSWORD", "01-01-70")
                         for n in range(1, count + 1)]
                run = self.run_all(users)
                report = run.report(REPORT).decode()
                first = report.split("\r\n")[0]
                if paired:
                    self.assertEqual(first, "users 1 (U1) and 2 (U2) share: phone, password, birthday")
                    self.assertEqual(report.count(" share: "), 100 * 99 // 2)
                else:
                    self.assertEqual(first, "phone 5550100: users 1 (U1), 2 (U2)")
                    self.assertEqual(report.count(" share: "), 0)
                # Part 2 still lists the common forms whole.
                self.assertIn(f"password {MASK}: users 1 (U1), 2 (U2), 3 (U3)", report)
                self.assertIn(f", {count} (U{count})\r\nbirthday 01-01-70: users 1 (U1), ", report)
                self.assertEqual(model_report(users)[0], run.report(REPORT))

    def test_the_order_of_both_parts(self):
        # Of 6 users, a form that two hold weighs log2(6/2), 1.58, one that
        # three hold log2(6/3), 1.
        users = [
            C("Ann", "555-0001", "p1", "01-01-70", "X"),   # 1 and 4 share phone, password, birthday: 4.75
            C("Bob", "555-0002", "p2", "02-02-70", "Y"),   # 2 and 3 share phone and city: 2.58
            C("Cy", "555-0002", "p3", "03-03-70", "Y"),
            C("Dee", "555-0001", "p1", "01-01-70", "Z"),
            C("Ed", "555-0009", "p2", "02-02-70", "W"),    # 2 and 5 share password and birthday: 3.16
            C("Flo", "555-0009", "p9", "09-09-70", "Y"),   # with 2, 3 and 5 one key each: no pair
        ]
        run = self.run_all(users)
        self.assertEqual(run.report(REPORT).decode().split("\r\n"), [
            "users 1 (Ann) and 4 (Dee) share: phone, password, birthday",
            "users 2 (Bob) and 5 (Ed) share: password, birthday",
            "users 2 (Bob) and 3 (Cy) share: phone, city",
            "",
            "phone 5550001: users 1 (Ann), 4 (Dee)",
            "phone 5550002: users 2 (Bob), 3 (Cy)",
            "phone 5550009: users 5 (Ed), 6 (Flo)",
            f"password {MASK}: users 1 (Ann), 4 (Dee)",
            f"password {MASK}: users 2 (Bob), 5 (Ed)",
            "birthday 01-01-70: users 1 (Ann), 4 (Dee)",
            "birthday 02-02-70: users 2 (Bob), 5 (Ed)",
            "",
        ])
        self.assertEqual(model_report(users)[0], run.report(REPORT))

    def test_the_strongest_pair_first(self):
        users = forty_two_users()
        run = self.run_all(users)
        report = run.report(REPORT).decode().split("\r\n")
        self.assertEqual(report[:2], ["users 41 (U41) and 42 (U42) share: phone, password",
                                      "users 1 (U1) and 2 (U2) share: password, birthday, city"])
        self.assertEqual(model_report(users)[0], run.report(REPORT))

    def test_pairs_are_ordered_by_weight_not_by_count(self):
        # And the report of the first user of part 1 (--user): its pairs,
        # in the same order.
        for label, users, aliases, lines in WEIGHED_BOARDS:
            with self.subTest(label):
                run = self.run_all(users, aliases=aliases)
                self.assertEqual(pair_lines(run.report(REPORT)), [line.encode() for line in lines])
                self.assertEqual(model_report(users, aliases=bool(aliases))[0], run.report(REPORT))
                one = int(lines[0].split()[1])
                mine = [line.encode() for line in lines if f"users {one} (" in line or f" and {one} (" in line]
                run = self.run_varnok("--all", "--user", str(one))
                self.assertEqual(run.code, 4, run.body + run.err)
                self.assertEqual(pair_lines(run.report("DUPEUSR.OUT")), mine)
                self.assertEqual(model_report(users, aliases=bool(aliases), one_user=one)[0],
                                 run.report("DUPEUSR.OUT"))

    @needs_seams
    def test_each_pairs_weight_as_the_finder_gives_it(self):
        # What another part of the program (the review) reads of part 1:
        # its pairs in their order, the weight of each, shown with two
        # decimals, and the weight of each of its keys; on the boards above
        # and on random boards of names close and the same, with aliases.
        rng = random.Random(29)
        names = ["Jon Smith", "John Smith", "JOHN SMITH", "Jhon Smith", "Ann Lee", "Anne Lee", "ann lee", "Bo Li"]

        def random_users(count):
            return [C(rng.choice(names), rng.choice(["555-0100", "555-0101", ""]), rng.choice(["pw", "x", ""]),
                      rng.choice(["01-01-70", "02-02-70", ""]), rng.choice(["Rome", "Oslo", ""]),
                      Alias=rng.choice(["", "Jon Smith", "Anne Lee", "Zed"])) for _ in range(count)]

        boards = [(forty_two_users(), 0)] + [(users, aliases) for _, users, aliases, _ in WEIGHED_BOARDS]
        boards += [(random_users(rng.randrange(20, 80)), board % 2) for board in range(6)]
        for number, (users, aliases) in enumerate(boards):
            with self.subTest(board=number):
                shutil.rmtree(os.path.join(self.root, "BBS"), True)
                self.tree(users, aliases=aliases)
                given = os.path.join(self.root, "weights.txt")
                run = self.run_varnok("--all", program=VARNOK_SEAMS, env={"VARNOK_WEIGHTS": given},
                                      may_create=["../weights.txt"])
                self.assertEqual(run.code, 0, run.body + run.err)
                weighed = []
                model_report(users, aliases=bool(aliases), weights=weighed)
                expected = []
                for a, b, keys in weighed:
                    total = sum(w for _, w in keys)
                    hundredths = total * 100 // 65536
                    expected.append(f"{a} {b} {total} {hundredths // 100}.{hundredths % 100:02d}: "
                                    + ", ".join(f"{key} {w}" for key, w in keys) + "\n")
                with open(given) as f:
                    self.assertEqual(f.readlines(), expected)
                os.remove(given)
                self.assertTrue(expected)

    def test_random_boards_against_the_model(self):
        rng = random.Random(1994)
        # Every third board in code page 932, with names of two-byte characters
        # (but on DOS, whose code page is DOS's own).
        two_byte_names = [n.encode("cp932").decode("latin-1") for n in ("ソニー", "ゼニー", "ｿﾆｰ", "日本")]
        for board in range(12):
            code_page = "932" if board % 3 == 2 and not ON_DOS else None
            with self.subTest(board=board, code_page=code_page):
                aliases = board % 2
                users = []
                firsts = ["Ann", "ann", "Bob", "BOB ", "Cy", "Dee-Dee", "Ed", "J\x81rgen"]
                if code_page:
                    firsts += two_byte_names
                for n in range(1, rng.randrange(2, 150)):
                    first = rng.choice(firsts)
                    users.append(U(f"{first} {rng.choice(['Lee', 'lee', 'Li', 'O. Le'])}".encode("latin-1"),
                                   rng.choice(["555-0100", "5550100", "(555) 0101", "555-01", "777-7777", ""]),
                                   rng.choice(["pw", "PW ", " pass", "x", "", "Pw"]),
                                   rng.choice(["01-01-70", "01-01-70 ", "00-00-00", "02-03-71", ""]),
                                   level=rng.choice([10, 10, 10, 3]), deleted=int(rng.random() < 0.1),
                                   locked=int(rng.random() < 0.1), city=rng.choice(["Rome", "ROME", "Paris", ""]),
                                   Alias=rng.choice(["", "ann lee", "Zed", "Bob Li"])))
                run = self.run_all(users, aliases=aliases, code_page=code_page)
                expected, _, _, _ = model_report(users, aliases=bool(aliases), code_page=code_page)
                self.assertEqual(run.report(REPORT), expected)
                self.assertIn(combined_counts(expected), run.body)

    def test_every_active_user_is_collected_with_no_table_to_fill(self):
        users = [C(f"U{n}", f"555-{n:04d}") for n in range(1, 3003)] + [C("Last", "555-0001")]
        run = self.run_all(users)
        self.assertNotIn("Too many USERS", run.body)
        self.assertIn("\nTotal number of real users -- 3003\n", run.body)
        self.assertEqual(run.report(REPORT), b"phone 5550001: users 1 (U1), 3003 (Last)\r\n")

    def test_all_may_stand_in_any_word_and_the_others_are_ignored(self):
        users = [C("Ann", "555-0001", "p"), C("Bob", "555-0001", "p")]
        for words in (("--all",), ("P", "--all"), ("--all", "B"), ("x", "y", "--all")):
            with self.subTest(words=words):
                run = self.run_all(users, *words)
                self.assertTrue(run.body.startswith(collected(1, "Ann") + collected(2, "Bob") + "\nSorting...\n"))
                self.assertEqual(run.report(REPORT).split(b"\r\n")[0], b"users 1 (Ann) and 2 (Bob) share: phone, password")
                for report in ("DUPEPH.OUT", "DUPEPSW.OUT", "DUPEBD.OUT"):
                    self.assertFalse(os.path.exists(os.path.join(self.node, report)))

    def test_the_key_runs_are_unchanged(self):
        users = [C("Ann", "555-0001", "p", "01-01-70"), C("Bob", "555-0001", "p", "01-01-70")]
        cases = (("#", "DUPEPH.OUT", "555-0001"), ("P", "DUPEPSW.OUT", MASK), ("B", "DUPEBD.OUT", "01-01-70"))
        for word, report, key in cases:
            with self.subTest(key=word):
                run = self.run_all(users, word)
                shown = key if word != "P" else MASK
                self.assertEqual(run.body, console(kept(1, "Ann", shown) + kept(2, "Bob", shown),
                                                   [pair(key, 1, "Ann", 2, "Bob")], summary(2, 1)))
                self.assertFalse(os.path.exists(os.path.join(self.node, REPORT)))

    def test_control_bytes_of_board_text_are_shown_safely_and_stored_in_the_file(self):
        evil = b"Evil\x1b[2J"
        users = [C(evil, "555-0001", birthday="1\x07-1"), C("Al", "555-0001", birthday="1\x07-1")]
        run = self.run_all(users)
        self.assertNotIn(b"\x1b", run.raw)
        self.assertNotIn(b"\x07", run.raw)
        self.assertIn(b"users 1 (Evil?[2J) and 2 (Al) share: phone, birthday\n", run.raw)
        self.assertIn(b"birthday 1?-1: users 1 (Evil?[2J), 2 (Al)\n", run.raw)
        self.assertEqual(run.report(REPORT), model_report(users)[0])
        self.assertIn(b"(" + evil + b")", run.report(REPORT))

    @unittest.skipIf(ON_WINDOWS, "the help text is the same on every build")
    def test_help_names_it(self):
        self.tree([C("Ann")])
        run = self.run_varnok("--help", banner=False)
        self.assertIn(b"--all", run.raw)
        self.assertIn(b"DUPEALL.OUT", run.raw)
        self.assertIn(b"a similar name", run.raw)
        self.assertIn(b"strongest first", run.raw)


# --- similar names: the same person under a name spelt another way -------------------------

# Code page 932: ソ is 83 5C, ゼ 83 5B, 日 93 FA, 英 89 70.
SONY, ZENY = "ソニー".encode("cp932"), "ゼニー".encode("cp932")
NIHONGO_DESU, EIHONGO_DESU = "日本語です".encode("cp932"), "英本語です".encode("cp932")

# (one name, the other, what the pair shares beside its birthday: "similar
# name", "name" when the forms are the same, None when it is no pair)
NAME_PAIRS = [
    # One edit, from 5 letters (digits count, blanks do not).
    ("Ann Lee", "Anne Lee", SIMILAR),
    ("Ann Lee", "Dan Lee", None),
    ("Bo Li", "Bo Lu", None),
    ("Bo Lin", "Bo Lim", SIMILAR),
    ("Bo Li", "Bo Lin", None),
    ("Jon Smith", "John Smith", SIMILAR),
    ("Jhon Smith", "john smith", SIMILAR),
    ("oJhn Smith", "John Smith", SIMILAR),
    ("John Smiht", "John Smith", SIMILAR),
    ("Bobby1", "Bobby2", SIMILAR),
    ("Bob 1", "Bob 2", None),
    # Two edits, from 12 letters.
    ("Maria Garcia", "Mario Garcio", None),
    ("Marian Garcia", "Marion Garcio", SIMILAR),
    ("Marian Garcia", "Morion Garcio", None),
    ("Marian Garcia", "Marian Garc", None),
    ("Maximilian Kolbe", "Maximilian Kobxle", SIMILAR),  # a swap, then a letter put between
    # The same words in another order; a first word given as its initial.
    ("Smith John", "John Smith", SIMILAR),
    ("Mary Ann Smith", "Smith, Mary Ann", SIMILAR),
    ("Li Bo", "Bo Li", SIMILAR),
    ("J Smith", "John Smith", SIMILAR),
    ("J. Smith", "John Smith", SIMILAR),
    ("JSmith", "John Smith", None),
    ("J. Smyth", "John Smith", None),
    # The same form is the key `name`.
    ("J. Smith", "J Smith", "name"),
    ("JohnSmith", "JOHN SMITH", "name"),
]
TWO_BYTE_NAME_PAIRS = [
    (SONY, ZENY, None),  # three letters of two bytes each
    (NIHONGO_DESU, EIHONGO_DESU, SIMILAR),  # five letters, one changed in both its bytes
    (SONY + b" " + NIHONGO_DESU, NIHONGO_DESU + b" " + SONY, SIMILAR),
]


def birthday_of(row):
    return f"{1 + row // 28:02d}-{1 + row % 28:02d}-70"


def name_pairs_board(rows):
    """Each row's two users, sharing a birthday of their own."""
    return [C(name, birthday=birthday_of(row)) for row, names in enumerate(rows) for name in names[:2]]


def pair_lines(report):
    return [line for line in report.split(b"\r\n") if line.startswith(b"users ")]


class SimilarNames(BbsTestCase):
    def run_all(self, users, *words, code=0, aliases=0, code_page=None, cleared=None, last=None):
        shutil.rmtree(os.path.join(self.root, "BBS"), True)
        self.tree(users, aliases=aliases)
        for name, data in (("DUPEOK.TXT", cleared), (REPORT, last)):
            if data is not None:
                with open(os.path.join(self.node, name), "wb") as f:
                    f.write(data)
        run = self.run_varnok(*(words or ("--all",)), env={} if code_page is None else {"VARNOK_CODEPAGE": code_page})
        self.assertEqual(run.code, code, run.body + run.err)
        return run

    def assert_pairs_of_rows(self, rows, code_page=None):
        users = name_pairs_board(rows)
        run = self.run_all(users, code_page=code_page)
        expected = []
        for row, (a, b, shared) in enumerate(rows):
            a, b = (n.encode("latin-1") if isinstance(n, str) else n for n in (a, b))
            keys = {SIMILAR: b"birthday, similar name", "name": b"name, birthday"}.get(shared)
            if keys:
                expected.append(b"users %d (%s) and %d (%s) share: %s" % (2 * row + 1, a, 2 * row + 2, b, keys))
        # Which rows pair; the model orders them by weight.
        self.assertEqual(sorted(pair_lines(run.report(REPORT))), sorted(expected))
        self.assertEqual(model_report(users, code_page=code_page)[0], run.report(REPORT))

    def test_a_table_of_name_pairs(self):
        self.assert_pairs_of_rows(NAME_PAIRS)

    @unittest.skipIf(ON_DOS, "DOS takes the board's code page from DOS itself, not from VARNOK_CODEPAGE")
    def test_a_two_byte_character_is_one_letter(self):
        self.assert_pairs_of_rows(TWO_BYTE_NAME_PAIRS, code_page="932")

    def test_an_alias_is_compared_where_the_board_allows_aliases(self):
        birthday = "01-01-70"
        users = [C("Zed Zorn", birthday=birthday, Alias="Jon Smith"), C("John Smith", birthday=birthday),  # alias, name
                 C("Quinn", "555-0001", Alias="Bobby Tables"), C("Roy", "555-0001", Alias="Boby Tables"),  # aliases
                 # Names the same: the key `name`, though the aliases are close.
                 C("Sam Hill", "555-0002", Alias="Jo Ann Ray"), C("Hill Sam", "555-0002", Alias="sam hill"),
                 # An alias that is the name in other words: its words count,
                 # whichever of the two is the name.
                 C("JohnSmith", "555-0003", Alias="John Smith"), C("Smith John", "555-0003"),
                 C("John Smith", "555-0004", Alias="JohnSmith"), C("Smith John", "555-0004")]
        # The same name weighs more than a similar one.
        for aliases, lines in ((1, [b"users 5 (Sam Hill) and 6 (Hill Sam) share: name, phone",
                                    b"users 3 (Quinn) and 4 (Roy) share: phone, similar name",
                                    b"users 1 (Zed Zorn) and 2 (John Smith) share: birthday, similar name",
                                    b"users 7 (JohnSmith) and 8 (Smith John) share: phone, similar name",
                                    b"users 9 (John Smith) and 10 (Smith John) share: phone, similar name"]),
                               (0, [b"users 5 (Sam Hill) and 6 (Hill Sam) share: phone, similar name",
                                    b"users 9 (John Smith) and 10 (Smith John) share: phone, similar name"])):
            with self.subTest(aliases=aliases):
                run = self.run_all(users, aliases=aliases)
                self.assertEqual(pair_lines(run.report(REPORT)), lines)
                self.assertEqual(model_report(users, aliases=bool(aliases))[0], run.report(REPORT))

    def test_only_beside_another_key_and_counted_as_one(self):
        users = [
            C("Ann Lee", "555-0001", "pw", "01-01-70"),      # 1 and 2: phone, birthday
            C("Bob Baxter", "555-0001", "x", "01-01-70"),
            C("Carol Chen", birthday="02-02-70"),             # 3 and 4: birthday, similar name
            C("Carole Chen", birthday="02-02-70"),
            C("Dave Dunn", "555-0005", "pw"),                 # 5 and 6: phone, password, similar name
            C("Dave Dunne", "555-0005", "PW"),
            C("Eve Evans", city="Rome"), C("Eva Evans", city="ROME"),  # 7 and 8: city, similar name
            C("Hank Hill"), C("Hank Hil"),                    # 9 and 10: a similar name alone is no pair
        ]
        run = self.run_all(users)
        self.assertEqual(pair_lines(run.report(REPORT)), [
            b"users 5 (Dave Dunn) and 6 (Dave Dunne) share: phone, password, similar name",
            b"users 1 (Ann Lee) and 2 (Bob Baxter) share: phone, birthday",
            b"users 3 (Carol Chen) and 4 (Carole Chen) share: birthday, similar name",
            b"users 7 (Eve Evans) and 8 (Eva Evans) share: city, similar name",
        ])
        # Part 2 lists identical forms only.
        self.assertNotIn(b"similar", run.report(REPORT).split(b"\r\n\r\n")[1])
        self.assertEqual(model_report(users)[0], run.report(REPORT))
        self.assertIn(combined_counts(run.report(REPORT)), run.body)

    def test_a_name_that_pairs_no_one_is_compared_with_no_one(self):
        # A name that the sysop has cleared, or that more than a hundred
        # users hold, tells no more when it is nearly the same.
        smiths = [C("John Smith", f"555-{1000 + n}") for n in range(100)]
        cases = [
            ("cleared", [C("John Smith", "555-0001"), C("Jon Smith", "555-0001")], b"name JOHNSMITH:\r\n", []),
            ("held by 100", smiths + [C("Jon Smith", "555-1000")], None,
             [b"users 1 (John Smith) and 101 (Jon Smith) share: phone, similar name"]),
            ("held by 101", smiths + [C("John Smith"), C("Jon Smith", "555-1000")], None, []),
        ]
        for label, users, cleared, lines in cases:
            with self.subTest(label):
                run = self.run_all(users, cleared=cleared)
                self.assertEqual(pair_lines(run.report(REPORT)), lines)
                self.assertEqual(model_report(users, cleared=cleared)[0], run.report(REPORT))

    def test_the_hundred_users_rule_holds_on_a_board_of_close_names(self):
        # Names of 13 letters that differ in their last two: each close to
        # every other. Every user shares the birthday.
        def board(count):
            return [C(f"Marian Garc{chr(65 + n // 26)}{chr(65 + n % 26)}", birthday="01-01-70") for n in range(count)]
        for count, pairs in ((100, 100 * 99 // 2), (101, 0)):
            with self.subTest(users=count):
                run = self.run_all(board(count))
                self.assertEqual(len(pair_lines(run.report(REPORT))), pairs)
                if pairs:
                    self.assertEqual(pair_lines(run.report(REPORT))[0],
                                     b"users 1 (Marian GarcAA) and 2 (Marian GarcAB) share: birthday, similar name")

    def test_cleared_marked_new_and_one_user(self):
        users = [C("Jon Smith", "555-0001"), C("John Smith", "555-0001"), C("Ann Lee", "555-0002")]
        pair_12 = b"users 1 (Jon Smith) and 2 (John Smith) share: phone, similar name"
        phone = b"phone 5550001: users 1 (Jon Smith), 2 (John Smith)"
        run = self.run_all(users, last=b"phone 5550001: users 1 (Jon Smith), 2 (John Smith)\r\n")
        self.assertEqual(run.report(REPORT), pair_12 + b" (new)\r\n\r\n" + phone + b"\r\n")
        self.assertEqual(model_report(users, last=phone + b"\r\n")[0], run.report(REPORT))
        run = self.run_all(users, cleared=pair_12 + b"\r\n")
        self.assertEqual(run.report(REPORT), b"\r\nNo duplicates found.\r\n")
        self.assertIn("\t2 left out as cleared in DUPEOK.TXT.\n", run.body)
        run = self.run_all(users, "--all", "--user", "2", code=4)
        self.assertEqual(run.report("DUPEUSR.OUT"), pair_12 + b"\r\n\r\n" + phone + b"\r\n")
        self.assertEqual(model_report(users, one_user=2)[0], run.report("DUPEUSR.OUT"))

    def test_random_boards_of_close_names_against_the_model(self):
        rng = random.Random(24)
        firsts = ["Jon", "John", "Jhon", "J.", "j", "Joan", "Smith"]
        lasts = ["Smith", "Smyth", "Smiht", "John", "Smith Jr"]
        for board in range(6):
            with self.subTest(board=board):
                aliases = board % 2
                users = [U(f"{rng.choice(firsts)} {rng.choice(lasts)}", rng.choice(["555-0100", "555-0101", ""]),
                           rng.choice(["pw", "x", ""]), rng.choice(["01-01-70", "02-03-71", ""]),
                           city=rng.choice(["Rome", "Paris", ""]),
                           Alias=rng.choice(["", "Ann Lee", "Anne Lee", "Lee Ann", "A. Lee", "John Smith"]))
                         for _ in range(rng.randrange(2, 60))]
                run = self.run_all(users, aliases=aliases)
                expected, _, _, _ = model_report(users, aliases=bool(aliases))
                self.assertEqual(run.report(REPORT), expected)
                self.assertIn(combined_counts(expected), run.body)
                self.assertIn(b"similar name", expected)

    def test_random_sweeps_of_close_names_against_the_model(self):
        # Last night's report, some of its lines cleared, tonight's board
        # with some users renamed; and one user's report.
        rng = random.Random(2024)
        names = ["Jon Smith", "John Smith", "Smith John", "J. Smith", "Jhon Smith", "Ann Lee", "Anne Lee", "Lee Ann"]

        def random_users(count):
            return [U(rng.choice(names), rng.choice(["555-0100", "555-0101", ""]), rng.choice(["pw", "x", ""]),
                      rng.choice(["01-01-70", ""]), city=rng.choice(["Rome", ""])) for _ in range(count)]
        for board in range(5):
            with self.subTest(board=board):
                yesterday = random_users(rng.randrange(3, 30))
                tonight = [rng.choice([u, u, u] + random_users(1)) for u in yesterday] + random_users(rng.randrange(0, 5))
                last = model_report(yesterday)[0]
                chosen = [line for line in last.split(b"\r\n") if line.startswith(b"users ") and rng.random() < 0.3]
                cleared = b"".join(line + b"\r\n" for line in chosen)
                run = self.run_all(tonight, cleared=cleared, last=last)
                expected, _, new, cleared_count = model_report(tonight, cleared=cleared, last=last)
                self.assertEqual(run.report(REPORT), expected)
                self.assertIn(combined_counts(expected, new, cleared_count), run.body)
                number = rng.randrange(1, len(tonight) + 1)
                expected_one, one_lines, _, _ = model_report(tonight, cleared=cleared, one_user=number)
                code = 4 if b" share: " in expected_one else 3 if one_lines else 0
                one = self.run_all(tonight, "--user", str(number), code=code, cleared=cleared)
                self.assertEqual(one.report("DUPEUSR.OUT"), expected_one)


# --- the nightly sweep: what the sysop cleared, what is new, one user -----------------------

def counted(report):
    """The pairs of part 1 and the shared forms of part 2 in a report: its
    lines, or its bytes."""
    lines = report.decode("latin-1").splitlines() if isinstance(report, bytes) else report
    return (sum(line.startswith("users ") for line in lines),
            sum(line.startswith(("name ", "phone ", "password ", "birthday ")) for line in lines))


def combined_counts(report, new=None, cleared=None):
    """What the combined run's summary counts of a report: its pairs and its
    shared forms apart, its lines marked new after a last report, the lines
    cleared beside a DUPEOK.TXT."""
    pairs, forms = counted(report)
    shared = "name, phone, password or birthday" if forms == 1 else "names, phones, passwords or birthdays"
    return (f"\t{pairs} {'pair' if pairs == 1 else 'pairs'} sharing two keys or more.\n\t{forms} {shared} shared.\n"
            + (f"\t{new} new since the last report.\n" if new is not None else "")
            + (f"\t{cleared} left out as cleared in DUPEOK.TXT.\n" if cleared is not None else ""))


def sweep_summary(users, report, new=None, cleared=None, skip=0, dele=0, lock=0):
    """The combined run's summary of a report (its lines, or its bytes)."""
    return (f"\nTotal number of real users -- {users}\n" + combined_counts(report, new, cleared)
            + f"\t{skip} skipped.\n\t{dele} deleted.\n\t{lock} locked-out.\n")


# Five users: 1 and 3 share phone, password and city; 2 and 4 password and
# birthday; 2 and 5 phone and city.
BOARD = [
    C("Ann Arden", "555-0142", "rose", "02-14-70", "Springfield"),
    C("Bob Baxter", "555-0199", "pw1", "11-30-68", "Shelbyville"),
    C("Carol Chen", "555 0142", "ROSE", "07-04-76", "Springfield"),
    C("Dave Dunn", "555-0111", "pw1", "11-30-68", "Ogdenville"),
    C("Hank Hill", "(555) 0199", "propane", "09-09-59", "Shelbyville"),
]
PAIR_13 = "users 1 (Ann Arden) and 3 (Carol Chen) share: phone, password, city\n"
PAIR_24 = "users 2 (Bob Baxter) and 4 (Dave Dunn) share: password, birthday\n"
PAIR_25 = "users 2 (Bob Baxter) and 5 (Hank Hill) share: phone, city\n"
PHONE_13 = "phone 5550142: users 1 (Ann Arden), 3 (Carol Chen)\n"
PHONE_25 = "phone 5550199: users 2 (Bob Baxter), 5 (Hank Hill)\n"
PASSWORD_24 = f"password {MASK}: users 2 (Bob Baxter), 4 (Dave Dunn)\n"
PASSWORD_13 = f"password {MASK}: users 1 (Ann Arden), 3 (Carol Chen)\n"
BIRTHDAY_24 = "birthday 11-30-68: users 2 (Bob Baxter), 4 (Dave Dunn)\n"
PART_2 = [PHONE_13, PHONE_25, PASSWORD_24, PASSWORD_13, BIRTHDAY_24]
# The lines of the board's report, of both parts.
BOARD_REPORT = [PAIR_13, PAIR_24, PAIR_25] + PART_2
PART_2_BUT_13 = [PHONE_25, PASSWORD_24, BIRTHDAY_24]


def lines_of(*parts):
    """The report of parts 1 and 2, with the empty line between them."""
    part_1, part_2 = parts if len(parts) == 2 else (parts[0], [])
    return part_1 + (["\n"] if part_1 and part_2 else []) + part_2


class Sweep(BbsTestCase):
    def board(self, users=BOARD, cleared=None, last=None, aliases=0):
        shutil.rmtree(os.path.join(self.root, "BBS"), True)
        self.tree(users, aliases=aliases)
        for name, data in (("DUPEOK.TXT", cleared), (REPORT, last)):
            if data is not None:
                with open(os.path.join(self.node, name), "wb") as f:
                    f.write(data if isinstance(data, bytes) else data.encode("latin-1"))

    def sweep(self, *words, code=0):
        run = self.run_varnok(*(words or ("--all",)))
        self.assertEqual(run.code, code, run.err)
        return run

    def test_what_the_sysop_has_cleared(self):
        stale = "\ncleared pair no longer matches: DUPEOK.TXT line 1\n"
        # (what it shows, DUPEOK.TXT, the lines of the report, what the
        # summary counts as cleared)
        cases = [
            # With the pair, its phone and password lines go: they list no
            # other pair.
            ("a cleared pair", PAIR_13, lines_of([PAIR_24, PAIR_25], PART_2_BUT_13), 3),
            ("the pair written the other way round, CR LF and a comment",
             "; Ann and Carol are mother and daughter\r\nusers 3 (Carol Chen) and 1 (Ann Arden)\r\n",
             lines_of([PAIR_24, PAIR_25], PART_2_BUT_13), 3),
            ("a cleared phone, which no longer pairs 2 and 5", PHONE_25,
             lines_of([PAIR_13, PAIR_24], [PHONE_13, PASSWORD_24, PASSWORD_13, BIRTHDAY_24]), 1),
            ("a phone written as the board holds it", "  phone (555) 0199:\n",
             lines_of([PAIR_13, PAIR_24], [PHONE_13, PASSWORD_24, PASSWORD_13, BIRTHDAY_24]), 1),
            ("a cleared birthday", "birthday 11-30-68: two of them\n",
             lines_of([PAIR_13, PAIR_25], [PHONE_13, PHONE_25, PASSWORD_24, PASSWORD_13]), 1),
            ("a cleared city, which is never listed", "city SHELBYVILLE:\n",
             lines_of([PAIR_13, PAIR_24], PART_2), 0),
            ("a pair whose user file was packed since", "users 2 (Bob Baxter) and 4 (Dee Dunn) share: x\n",
             lines_of([PAIR_13, PAIR_24, PAIR_25], PART_2) + [stale], 0),
            ("a pair of a record the file no longer holds", "users 4 (Dave Dunn) and 9 (Ivy Irwin)\n",
             lines_of([PAIR_13, PAIR_24, PAIR_25], PART_2) + [stale], 0),
            ("comments and blank lines alone", "; nothing yet\n\n   \t\n", lines_of([PAIR_13, PAIR_24, PAIR_25], PART_2), 0),
            ("a list saved with a byte-order mark, as Notepad may save it", "\xef\xbb\xbf" + PAIR_13,
             lines_of([PAIR_24, PAIR_25], PART_2_BUT_13), 3),
            ("the mark before a comment", "\xef\xbb\xbf; Ann and Carol\r\n" + PHONE_25,
             lines_of([PAIR_13, PAIR_24], [PHONE_13, PASSWORD_24, PASSWORD_13, BIRTHDAY_24]), 1),
        ]
        for label, cleared, lines, count in cases:
            with self.subTest(label):
                self.board(cleared=cleared)
                run = self.sweep()
                self.assertEqual(run.report(REPORT), report_text(lines).replace("\n", "\r\n").encode())
                self.assertTrue(run.body.endswith(report_text(lines) + sweep_summary(5, lines, cleared=count)),
                                run.body)
                report, _, _, cleared_count = model_report(BOARD, cleared=cleared.encode("latin-1"))
                self.assertEqual((report, cleared_count), (run.report(REPORT), count))

    def test_a_later_holder_of_a_cleared_form(self):
        # The family's phone was cleared as the one line that lists the four;
        # a fifth account on that phone is paired with each of them, and its
        # line, which the last report did not have, is marked new.
        family = [C(name, "555-0777", city="Springfield") for name in ("Ann Moe", "Kenneth Moe", "Josephine Moe", "Bud Moe")]
        others = [C("Gus Gray", password="rose", birthday="01-02-60"), C("Hal Hunt", password="rose", birthday="01-02-60")]
        phone = "phone 5550777: users 1 (Ann Moe), 2 (Kenneth Moe), 3 (Josephine Moe), 4 (Bud Moe)\r\n"
        self.board(family + others, cleared=phone)
        last = self.sweep().report(REPORT)
        self.assertNotIn(b"5550777", last)
        tonight = family + others + [C("Fay Foe", "555-0777", city="Springfield")]
        self.board(tonight, cleared=phone, last=last)
        run = self.sweep()
        report = run.report(REPORT)
        for n, name in enumerate(("Ann Moe", "Kenneth Moe", "Josephine Moe", "Bud Moe"), 1):
            self.assertIn(f"users {n} ({name}) and 7 (Fay Foe) share: phone, city (new)\r\n".encode(), report)
        self.assertIn(b"phone 5550777: users 1 (Ann Moe), 2 (Kenneth Moe), 3 (Josephine Moe), 4 (Bud Moe), 7 (Fay Foe) (new)\r\n",
                      report)
        self.assertNotIn(b"users 1 (Ann Moe) and 2", report)
        self.assertEqual(report, model_report(tonight, cleared=phone.encode(), last=last)[0])
        self.assertIn("\t5 new since the last report.\n", run.body)
        one = self.sweep("--user", "7", code=4)
        self.assertEqual(one.report("DUPEUSR.OUT").count(b"and 7 (Fay Foe) share: phone, city\r\n"), 4)
        # A line that lists no one still clears the form for everyone.
        self.board(tonight, cleared="phone 5550777: the family's line\r\n")
        self.assertNotIn(b"5550777", self.sweep().report(REPORT))

    def test_a_part_two_line_whose_pairs_are_all_cleared_is_left_out(self):
        # A couple and the sysop's test account, each cleared as a pair: their
        # phone, birthday and password lines go too. A line that lists one
        # pair more stays, and so does a pair no longer named as cleared.
        users = [C("Sam Sysop", "555-0100", "secret", "01-01-50", "Urbana"),
                 C("Test User", "555-0101", "secret", "02-02-52", "Urbana"),
                 C("Amy Rowe", "217-555-0777", "amy1", "06-15-58", "Champaign"),
                 C("Rob Rowe", "217-555-0777", "rob2", "06-15-58", "Champaign"),
                 C("Kim Kerr", "555-0200", "bird", "03-03-63", "Peoria"),
                 C("Lou Lamb", "555-0201", "bird", "04-04-64", "Peoria"),
                 C("Max Mohr", "555-0202", "bird", "05-05-65", "Peoria")]
        cleared = ("users 1 (Sam Sysop) and 2 (Test User) share: password, city\r\n"
                   "users 3 (Amy Rowe) and 4 (Rob Rowe) share: phone, birthday, city\r\n"
                   "users 5 (Kim Kerr) and 6 (Lou Lamb) share: password, city\r\n"
                   "users 6 (Lou Lamb) and 7 (Max Moore) share: password, city\r\n")
        self.board(users, cleared=cleared)
        run = self.sweep()
        expected = ("users 5 (Kim Kerr) and 7 (Max Mohr) share: password, city\r\n"
                    "users 6 (Lou Lamb) and 7 (Max Mohr) share: password, city\r\n\r\n"
                    f"password {MASK}: users 5 (Kim Kerr), 6 (Lou Lamb), 7 (Max Mohr)\r\n\r\n"
                    "cleared pair no longer matches: DUPEOK.TXT line 4\r\n").encode()
        self.assertEqual(run.report(REPORT), expected)
        self.assertEqual(model_report(users, cleared=cleared.encode())[::3], (expected, 6))
        self.assertIn(combined_counts(expected, cleared=6), run.body)
        one = self.sweep("--user", "4", code=0)
        self.assertEqual(one.report("DUPEUSR.OUT"), b"\r\nNo duplicates found.\r\n")

    def test_one_list_in_the_main_directory_serves_every_node(self):
        # Node 3's hook reads the main directory's DUPEOK.TXT (where the
        # review writes) and its own, its lines added; a line of either that
        # no longer matches is named by its file.
        self.board()
        node_3 = os.path.join(self.main, "NODE3")
        os.mkdir(node_3)
        shutil.copy(os.path.join(self.node, "SYSDAT2.DAT"), node_3)
        with open(os.path.join(self.main, "DUPEOK.TXT"), "wb") as f:
            f.write(("; every node's\r\n" + PAIR_13 + "users 2 (Bob Baxter) and 4 (Dee Dunn)\r\n").encode())
        with open(os.path.join(node_3, "DUPEOK.TXT"), "wb") as f:
            f.write(PAIR_25.encode())
        run = self.run_varnok("--all", "--user", "1", cwd=node_3)
        self.assertEqual((run.code, run.report("DUPEUSR.OUT")), (0, b"\r\nNo duplicates found.\r\n"))
        run = self.run_varnok("--all", cwd=node_3)
        self.assertEqual(run.code, 0, run.err)
        expected = lines_of([PAIR_24], [PASSWORD_24, BIRTHDAY_24]) + [
            "\n", "cleared pair no longer matches: ..\\DUPEOK.TXT line 3\n"]
        self.assertEqual(run.report(REPORT), report_text(expected).replace("\n", "\r\n").encode())

    def test_clears_follow_their_users_through_a_pack(self):
        # Record 3, deleted, is packed away: every user above it moves down
        # one. The cleared pairs and the family's phone follow their users
        # by the names their lines give; a clear that fits no one is still
        # named.
        before = [C("Amy Adams", "555-0001", city="Rome"), C("Ben Brown", "555-0001", city="Rome"),
                  C("Del Gone", "555-0003", deleted=1),
                  C("Cal Cole", "555-0004", city="Oslo"), C("Dan Dole", "555-0004", city="Oslo"),
                  C("Eve Eden", "555-0006", city="Kiev"), C("Fay Fenn", "555-0006", city="Kiev"),
                  C("Gil Gray", "555-0006", city="Kiev"),
                  C("Hal Hope", "555-0009", city="Lima"), C("Ida Isle", "555-0009", city="Lima")]
        cleared = ("users 1 (Amy Adams) and 2 (Ben Brown) share: phone, city\r\n"
                   "users 4 (Cal Cole) and 5 (Dan Dole) share: phone, city\r\n"
                   "phone 5550006: users 6 (Eve Eden), 7 (Fay Fenn), 8 (Gil Gray)\r\n"
                   "users 11 (Zed Zorn) and 12 (Yan Yu) share: phone, city\r\n")
        hal_and_ida = ["users 9 (Hal Hope) and 10 (Ida Isle) share: phone, city\n", "\n",
                       "phone 5550009: users 9 (Hal Hope), 10 (Ida Isle)\n"]
        stale = ["\n", "cleared pair no longer matches: DUPEOK.TXT line 4\n"]
        packed = before[:2] + before[3:]
        for label, users, lines in [("before", before, hal_and_ida + stale),
                                    ("packed", packed, [line.replace("9 (Hal", "8 (Hal").replace("10 (Ida", "9 (Ida")
                                                        for line in hal_and_ida] + stale)]:
            with self.subTest(label):
                self.board(users, cleared=cleared)
                run = self.sweep()
                expected = report_text(lines).replace("\n", "\r\n").encode()
                self.assertEqual(run.report(REPORT), expected)
                self.assertIn("\t5 left out as cleared in DUPEOK.TXT.\n", run.body)
                self.assertEqual(model_report(users, cleared=cleared.encode())[::3], (expected, 5))
        # Where the names point to two pairs, the line clears neither.
        twins = [C("Cal Cole", "555-0004", city="Oslo"), C("Zoe Zee")] + packed
        self.board(twins, cleared=cleared)
        self.assertIn(b"cleared pair no longer matches: DUPEOK.TXT line 2\r\n", self.sweep().report(REPORT))

    def test_a_name_cleared_with_its_alias(self):
        users = [C("John Smith", "555-0001"), C("Jon Smith", "555-0001", Alias="john smith")]
        self.board(users, cleared="name JOHNSMITH: users 1 (John Smith), 2 (Jon Smith)\n", aliases=1)
        run = self.sweep()
        self.assertEqual(run.report(REPORT), b"phone 5550001: users 1 (John Smith), 2 (Jon Smith)\r\n")
        self.assertIn(sweep_summary(2, ["phone 5550001: users 1 (John Smith), 2 (Jon Smith)\n"], cleared=1), run.body)

    def test_every_line_that_is_neither_a_pair_nor_a_form_is_named(self):
        cleared = "\n".join([
            "users 1 (Ann Arden) and 3 (Carol Chen)",   # 1: a pair
            "; a comment",                              # 2
            "",                                         # 3
            "users one (Ann Arden) and 3 (Carol Chen)",  # 4: no record number
            f"password {MASK}: users 2 (Bob Baxter), 4 (Dave Dunn)",  # 5: a password is never shown
            "phone 555-01: too few digits",             # 6
            "phone 5550142",                            # 7: no colon
            "birthday 00-00-00: no date",               # 8
            "users 0 (Ann Arden) and 3 (Carol Chen)",   # 9: no record 0
            "Users 1 (Ann Arden) and 3 (Carol Chen)",   # 10: not as the report writes it
            "Ann and Carol are fine",                   # 11
            "name --: no letter",                       # 12
            "city Springfield Springfield Springfield:",  # 13: longer than any field
        ]) + "\r\n"
        self.board(cleared=cleared, last="users 1 (Ann Arden) and 3 (Carol Chen) share: phone\r\n")
        run = self.sweep(code=1)
        self.assertEqual(run.raw, b"")
        self.assertEqual(run.err.splitlines(), [f"varnok: DUPEOK.TXT line {n}: not a pair or a form of DUPEALL.OUT"
                                                for n in range(4, 14)])
        self.assertEqual(run.report(REPORT), b"users 1 (Ann Arden) and 3 (Carol Chen) share: phone\r\n")
        self.assertEqual(cleared_list(cleared.encode())[2], list(range(4, 14)))

    def test_a_cleared_list_that_cannot_be_read_stops_the_run(self):
        # A link that leads to no file is no missing list: the sysop's list
        # is gone from where it was, and every pair on it would come back.
        cases = [("a folder", os.mkdir)]
        if not ON_WINDOWS and not ON_DOS:
            cases.append(("a link that leads nowhere",
                          lambda path: os.symlink(os.path.join(self.scratch(), "DUPEOK.TXT"), path)))
        for label, make in cases:
            with self.subTest(label):
                self.board()
                make(os.path.join(self.node, "DUPEOK.TXT"))
                run = self.sweep(code=1)
                self.assertEqual(run.raw, b"")
                self.assertIn("DUPEOK.TXT: ", run.err)
                self.assertTrue(run.err.endswith("varnok: DUPEOK.TXT cannot be read\n"), run.err)
                self.assertFalse(os.path.exists(os.path.join(self.node, REPORT)))

    def test_what_is_new_since_the_last_report(self):
        self.board()
        first = self.sweep()
        self.assertNotIn("(new)", first.body)
        self.assertTrue(first.body.endswith(sweep_summary(5, BOARD_REPORT)), first.body)
        last = first.report(REPORT)

        # Ivy signs up on Ann and Carol's phone line, with Ann's birthday;
        # Dave's birthday is mended, so 2 and 4 are a pair no more.
        users = BOARD[:3] + [C("Dave Dunn", "555-0111", "pw1", "12-01-68", "Ogdenville"), BOARD[4],
                             C("Ivy Irwin", "555-0142", "ivy", "02-14-70", "Springfield")]
        self.board(users, last=last)
        second = self.sweep()
        lines = lines_of([
            PAIR_13,
            "users 1 (Ann Arden) and 6 (Ivy Irwin) share: phone, birthday, city (new)\n",
            PAIR_25,
            "users 3 (Carol Chen) and 6 (Ivy Irwin) share: phone, city (new)\n",
        ], [
            "phone 5550142: users 1 (Ann Arden), 3 (Carol Chen), 6 (Ivy Irwin) (new)\n",
            PHONE_25, PASSWORD_24, PASSWORD_13,
            "birthday 02-14-70: users 1 (Ann Arden), 6 (Ivy Irwin) (new)\n",
        ])
        self.assertEqual(second.report(REPORT), report_text(lines).replace("\n", "\r\n").encode())
        self.assertTrue(second.body.endswith(report_text(lines) + sweep_summary(6, lines, new=4)), second.body)
        self.assertEqual(model_report(users, last=last)[::2], (second.report(REPORT), 4))

        # The same board again: what was new last night is not new tonight,
        # though the marks stand in the last report.
        self.board(users, last=second.report(REPORT))
        third = self.sweep()
        self.assertNotIn("(new)", third.body)
        self.assertTrue(third.body.endswith(sweep_summary(6, lines, new=0)), third.body)

    def marked(self, run):
        """The lines of the run's report marked new, without the mark."""
        return [line[:-len(" (new)")] for line in run.report(REPORT).decode("latin-1").split("\r\n")
                if line.endswith(" (new)")]

    def at(self, seconds, *words):
        """A run at that time of the test seams' wall clock; a run now
        where the build has none (DOS): the two come seconds apart."""
        if SEAMS is None:
            return self.sweep(*words)
        run = self.run_varnok(*(words or ("--all",)), program=SEAMS, env={"VARNOK_NOW": str(seconds)})
        self.assertEqual(run.code, 0, run.err)
        return run

    def test_a_new_line_stays_new_until_the_sysop_has_seen_it(self):
        # Last night's report lacks the pair of 2 and 4 and their birthday.
        last = lines_of([PAIR_13, PAIR_25], [PHONE_13, PHONE_25, PASSWORD_24, PASSWORD_13])
        self.board(last=report_text(last))
        news = [PAIR_24.rstrip("\n"), BIRTHDAY_24.rstrip("\n")]
        night = 1798761600
        first = self.at(night)
        self.assertEqual(self.marked(first), news)
        marks = read(os.path.join(self.node, "DUPEMARK.DAT"))
        self.assertRegex(marks.decode(), r"^([0-9a-f]{16} \d+ new\r\n){2}$")
        # A run for the summary, or a key run's or one user's between,
        # mark them still: the sysop has not seen them yet.
        self.run_varnok()
        self.run_varnok("--all", "--user", "2")
        self.assertEqual(read(os.path.join(self.node, "DUPEMARK.DAT")), marks)
        again = self.at(night + 60)
        self.assertEqual(self.marked(again), news)
        self.assertTrue(again.body.endswith(sweep_summary(5, again.report("DUPEALL.OUT"), new=2)), again.body)
        if SEAMS is None:
            return
        self.assertEqual(self.marked(self.at(night + 20 * 3600 - 1)), news)
        # The next night: seen.
        self.assertEqual(self.marked(self.at(night + 20 * 3600)), [])
        self.assertEqual(read(os.path.join(self.node, "DUPEMARK.DAT")), b"")
        self.assertEqual(self.marked(self.at(night + 40 * 3600)), [])

    @unittest.skipIf(SEAMS is None, "sets the clock through the test seams")
    def test_the_hours_count_from_the_run_that_first_marked_a_line(self):
        last = lines_of([PAIR_13, PAIR_25], [PHONE_13, PHONE_25, PASSWORD_24, PASSWORD_13])
        self.board(last=report_text(last))
        night = 1798761600
        earlier = [PAIR_24.rstrip("\n"), BIRTHDAY_24.rstrip("\n")]
        self.assertEqual(self.marked(self.at(night)), earlier)
        # Ivy signs up in the morning with Hank's password and birthday.
        self.tree(BOARD + [C("Ivy Irwin", "555-0123", "propane", "09-09-59", "Capital City")])
        later = ["users 5 (Hank Hill) and 6 (Ivy Irwin) share: password, birthday",
                 f"password {MASK}: users 5 (Hank Hill), 6 (Ivy Irwin)",
                 "birthday 09-09-59: users 5 (Hank Hill), 6 (Ivy Irwin)"]
        self.assertEqual(sorted(self.marked(self.at(night + 10 * 3600))), sorted(earlier + later))
        self.assertEqual(sorted(self.marked(self.at(night + 20 * 3600))), sorted(later))
        # A clock set back a day starts Ivy's hours again from its time.
        self.assertEqual(sorted(self.marked(self.at(night - 4 * 3600))), sorted(later))
        self.assertEqual(sorted(self.marked(self.at(night + 15 * 3600))), sorted(later))
        self.assertEqual(self.marked(self.at(night + 16 * 3600)), [])

    def test_a_damaged_or_missing_file_of_marks_leaves_the_last_reports_own(self):
        last = lines_of([PAIR_13, PAIR_25], [PHONE_13, PHONE_25, PASSWORD_24, PASSWORD_13])
        for label, damage in (("missing", None), ("not its lines", b"my notes\r\n"),
                              ("a line cut short", b"0123456789abcdef 17987\r\n0123")):
            with self.subTest(label):
                self.board(last=report_text(last))
                self.assertEqual(len(self.marked(self.sweep())), 2)
                marks = os.path.join(self.node, "DUPEMARK.DAT")
                if damage is None:
                    os.unlink(marks)
                else:
                    write(marks, damage)
                # The report of the first run is the last report now.
                self.assertEqual(self.marked(self.sweep()), [])
                self.assertEqual(read(marks), b"")

    def test_marks_that_cannot_be_written_end_the_run(self):
        last = lines_of([PAIR_13, PAIR_25], [PHONE_13, PHONE_25, PASSWORD_24, PASSWORD_13])
        self.board(last=report_text(last))
        os.mkdir(os.path.join(self.node, "DUPEMARK.DAT"))
        run = self.run_varnok("--all")
        self.assertEqual(run.code, 1)
        self.assertEqual(ending_message(run.body), "Unable to write: DUPEMARK.DAT")
        self.assertTrue(os.path.isdir(os.path.join(self.node, "DUPEMARK.DAT")))
        # The last report stays, to mark tomorrow's news against.
        self.assertEqual(run.report(REPORT), report_text(last).encode("latin-1"))

    def test_a_last_report_that_is_not_one_of_this_run_marks_nothing(self):
        self.board()
        key_run = self.run_varnok()
        for label, last in (("edited by hand", b"my notes on last night\r\nAnn is fine\r\n"),
                            ("a key run's", key_run.report("DUPEPH.OUT")),
                            ("empty", b"")):
            with self.subTest(label):
                self.board(last=last)
                run = self.sweep()
                self.assertNotIn("(new)", run.body)
                self.assertTrue(run.body.endswith(sweep_summary(5, BOARD_REPORT)), run.body)

    def test_one_user(self):
        users = BOARD + [C("Zed Zorn", "555-0111", "zz", "01-01-01", "Zenith"),   # 6: Dave's phone only
                         C("Solo Sam", "555-0777", "ss", "02-02-02", "Nowhere"),  # 7: nothing shared
                         C("Del Dee", "555-0142", "rose", "02-14-70", "Springfield", deleted=1),
                         C("Lock Lee", "555-0142", locked=1), C("Low Lou", "555-0142", level=3)]
        last_night = b"last night's report\r\n"
        # (the user, the exit code, the lines of DUPEUSR.OUT)
        cases = [
            (1, 4, lines_of([PAIR_13], [PHONE_13, PASSWORD_13])),
            (2, 4, lines_of([PAIR_24, PAIR_25], [PHONE_25, PASSWORD_24, BIRTHDAY_24])),
            (6, 3, ["phone 5550111: users 4 (Dave Dunn), 6 (Zed Zorn)\n"]),
            (7, 0, []),
            (8, 0, ["user 8 (Del Dee) is set aside: deleted\n"]),
            (9, 0, ["user 9 (Lock Lee) is set aside: locked out\n"]),
            (10, 0, ["user 10 (Low Lou) is set aside: below the new-user level\n"]),
        ]
        for number, code, lines in cases:
            with self.subTest(user=number):
                self.board(users, last=last_night)
                run = self.sweep("--all", "--user", str(number), code=code)
                text = "".join(lines) if lines else "\nNo duplicates found.\n"
                self.assertEqual(run.report("DUPEUSR.OUT"), text.replace("\n", "\r\n").encode())
                self.assertTrue(run.body.endswith(text + sweep_summary(7, lines, skip=1, dele=1, lock=1)), run.body)
                self.assertNotIn("(new)", run.body)
                self.assertEqual(run.report(REPORT), last_night)
                self.assertEqual(model_report(users, one_user=number)[0], run.report("DUPEUSR.OUT"))

    def test_one_user_beside_what_the_sysop_cleared(self):
        # The password line lists the cleared pair alone: the hook finds nothing.
        self.board(cleared=PAIR_13 + PHONE_13)
        run = self.sweep("--user", "1", code=0)
        self.assertEqual(run.report("DUPEUSR.OUT"), b"\r\nNo duplicates found.\r\n")
        self.assertIn(sweep_summary(5, [], cleared=3), run.body)

    def test_a_user_that_is_no_record_of_the_file(self):
        self.board()
        for words in (["--user", "0"], ["--user", "-1"], ["--user", "6"], ["--user", "x"], ["--user", ""],
                      ["--user", "99999"], ["--all", "--user"]):
            with self.subTest(words=words):
                run = self.run_varnok("--all", *words)
                self.assertEqual(run.code, 2)
                self.assertEqual(run.err, "varnok: --user needs a record number from 1 to 5\n")
                self.assertFalse(os.path.exists(os.path.join(self.node, "DUPEUSR.OUT")))
                self.assertFalse(os.path.exists(os.path.join(self.node, REPORT)))

    def test_lines_that_look_like_other_lines(self):
        # Users choose their names: one may hold what stands between two
        # users of a line. Each line is read as the names the board holds
        # confirm, and a birthday's form may hold colons.
        pair_name, list_name = "Ann) and 2 (Bob", "Ann), 2 (Bob"

        def trio(first, second_joins, phone_only=False):
            """1 and 3 share a phone (and a password); 2 shares them too
            where it joins."""
            password = "" if phone_only else "pw"
            bob = ("555-0001", password) if second_joins else ("555-0002", "")
            return [C(first, "555-0001", password), C("Bob", *bob), C("Cy", "555-0001", password)]

        def dates(*birthdays):
            return [C(f"U{n}", birthday=b) for n, b in enumerate(birthdays, 1)]

        phone_34 = [C("P3", "555-0009"), C("P4", "555-0009")]
        pair_13 = f"users 1 ({pair_name}) and 3 (Cy) share: phone, password\n"
        pair_12_new = f"users 1 ({pair_name}) and 2 (Bob) share: phone, password (new)\n"
        birthday_12 = "birthday 12:25:70: users 1 (U1), 2 (U2)\n"
        joined = f"phone 5550001: users 1 ({list_name}), 2 (Bob), 3 (Cy) (new)\n"
        # (what it shows, last night's board (None: no last report), tonight's
        # board, DUPEOK.TXT, how the files end their lines, the lines of the
        # report, the exit code)
        cases = [
            ("a name holding ') and 2 (' is one pair, not new", trio(pair_name, False), trio(pair_name, False), None,
             "\r\n", lines_of([pair_13], [f"phone 5550001: users 1 ({pair_name}), 3 (Cy)\n",
                                         f"password {MASK}: users 1 ({pair_name}), 3 (Cy)\n"]), 0),
            ("the pair it seemed to be is new when it comes", trio(pair_name, False), trio(pair_name, True), None,
             "\r\n", lines_of([pair_12_new, pair_13, "users 2 (Bob) and 3 (Cy) share: phone, password (new)\n"],
                               [f"phone 5550001: users 1 ({pair_name}), 2 (Bob), 3 (Cy) (new)\n",
                                f"password {MASK}: users 1 ({pair_name}), 2 (Bob), 3 (Cy) (new)\n"]), 0),
            ("and it is cleared as it stands", None, trio(pair_name, True), pair_13, "\n",
             lines_of([pair_12_new.replace(" (new)", ""), "users 2 (Bob) and 3 (Cy) share: phone, password\n"],
                      [f"phone 5550001: users 1 ({pair_name}), 2 (Bob), 3 (Cy)\n",
                       f"password {MASK}: users 1 ({pair_name}), 2 (Bob), 3 (Cy)\n"]), 0),
            ("a name holding '), 2 (' lists no user 2", trio(list_name, False, True), trio(list_name, True, True),
             None, "\r\n", [joined], 0),
            ("nor does it tonight", trio(list_name, True, True), trio(list_name, True, True), None, "\r\n",
             [joined.replace(" (new)", "")], 0),
            ("a birthday holding colons is not new", dates("12:25:70", "12:25:70") + phone_34,
             dates("12:25:70", "12:25:70") + phone_34, None, "\r\n",
             ["phone 5550009: users 3 (P3), 4 (P4)\n", birthday_12], 0),
            ("and is cleared whole", None, dates("12:25:70", "12:25:70", "12", "12"), birthday_12, "\r\n",
             ["birthday 12: users 3 (U3), 4 (U4)\n"], 0),
            ("a form written by hand is the one the board holds", None, dates("12:25:70", "12:25:70", "12"),
             "birthday 12:25:70: the date they typed\n", "\n", ["\nNo duplicates found.\n"], 0),
            ("where it holds two, neither is cleared", None, dates("12:25:70", "12:25:70", "12", "12"),
             "birthday 12:25:70: the date they typed\n", "\n",
             ["birthday 12: users 3 (U3), 4 (U4)\n", birthday_12, "\n",
              "cleared form is ambiguous: DUPEOK.TXT line 1\n"], 0),
            ("a cleared list of CR alone", None, BOARD, "; Ann and Carol\n" + PAIR_13, "\r",
             lines_of([PAIR_24, PAIR_25], PART_2_BUT_13), 0),
            ("its lines are each read", None, BOARD, "; Ann and Carol\n" + PAIR_13 + "Carol is fine\n", "\r",
             None, 1),
            # The list is read 8192 bytes at a time: a CR LF across two blocks
            # ends one line.
            ("a CR LF across the reader's blocks", None, BOARD,
             "; " + "x" * 8189 + "\n" + PAIR_13 + "Carol is fine\n", "\r\n", None, 1),
            ("a last report of CR alone", BOARD, BOARD, None, "\r", lines_of([PAIR_13, PAIR_24, PAIR_25], PART_2), 0),
            ("of LF", BOARD, BOARD, None, "\n", lines_of([PAIR_13, PAIR_24, PAIR_25], PART_2), 0),
        ]
        for label, yesterday, tonight, cleared, ends, lines, code in cases:
            with self.subTest(label):
                last = None
                if yesterday:
                    self.board(yesterday)
                    last = self.sweep().report(REPORT).replace(b"\r\n", ends.encode())
                cleared = cleared and cleared.replace("\n", ends).encode("latin-1")
                self.board(tonight, cleared=cleared, last=last)
                run = self.sweep(code=code)
                if code:
                    self.assertEqual(run.err, "varnok: DUPEOK.TXT line 3: not a pair or a form of DUPEALL.OUT\n")
                    self.assertEqual(cleared_list(cleared)[2], [3])
                    continue
                expected = report_text(lines).replace("\n", "\r\n").encode("latin-1")
                self.assertEqual(run.report(REPORT), expected)
                self.assertEqual(model_report(tonight, cleared=cleared, last=last)[0], expected)

    def test_each_line_the_run_wrote_reads_back_as_that_line(self):
        # A line end stored in a name or a birthday is written as "?": each
        # line of the report is one line, which the next night reads as the
        # line it was, and which, copied into DUPEOK.TXT, clears what it says.
        cases = [("a CR in a name", b"Ann\rLee", b"01-01-70"),
                 ("a line feed in a name", b"Ann\nLee", b"01-01-70"),
                 ("both, one after the other", b"Ann\r\nLee", b"01-01-70"),
                 ("a CR in a birthday", b"Ann Lee", b"01\r01-70"),
                 ("a line feed in a birthday", b"Ann Lee", b"1-1\n70")]
        for label, name, birthday in cases:
            with self.subTest(label):
                users = [C(name, "555-0001", birthday=birthday), C("Bob", "555-0001", birthday=birthday)]
                self.board(users)
                report = self.sweep().report(REPORT)
                self.assertEqual(report, model_report(users)[0])
                self.assertTrue(report.startswith(b"users 1 (" + written(name) + b") and 2 (Bob) share: phone, birthday\r\n"),
                                report)
                self.assertEqual(len(report.split(b"\r\n")), 5, report)
                self.board(users, last=report)
                night = self.sweep()
                self.assertEqual(night.report(REPORT), report)
                self.assertIn("\t0 new since the last report.\n", night.body)
                pair_line, _, phone_line, birthday_line, _ = report.split(b"\r\n")
                for cleared, left, count in [(pair_line, [], 3),
                                             (phone_line + b"\r\n" + birthday_line, [], 2)]:
                    self.board(users, cleared=cleared)
                    run = self.sweep()
                    expected = b"".join(line + b"\r\n" for line in left) or b"\r\nNo duplicates found.\r\n"
                    self.assertEqual(run.report(REPORT), expected)
                    self.assertIn(f"\t{count} left out as cleared in DUPEOK.TXT.\n", run.body)
                    self.assertEqual(model_report(users, cleared=cleared)[::3], (expected, count))

    def test_a_cleared_pair_no_other_name_passes_for(self):
        # The pair is cleared while user 45 bears the name its line gives, and
        # under no name made to match what confirms it: not under one whose
        # 32-bit FNV-1a hash of the two names (joined by a NUL) is the same.
        def fnv_1a_32(data):
            hash = 2166136261
            for byte in data:
                hash = (hash ^ byte) * 16777619 % 2**32
            return hash

        forged = "Mallory tnrBIR"
        self.assertEqual(fnv_1a_32(b"John Smith\0" + forged.encode()), fnv_1a_32(b"John Smith\0Jane Smith"))
        cleared = "users 12 (John Smith) and 45 (Jane Smith) share: phone, city\r\n"
        for name, count in [("Jane Smith", 2), (forged, 0), ("Mallory tnrBIS", 0)]:
            with self.subTest(name):
                users = [C(f"U{n}") for n in range(1, 46)]
                users[11] = C("John Smith", "555-0001", city="Springfield")
                users[44] = C(name, "555-0001", city="Springfield")
                self.board(users, cleared=cleared)
                run = self.sweep()
                expected, _, _, cleared_count = model_report(users, cleared=cleared.encode())
                self.assertEqual((run.report(REPORT), cleared_count), (expected, count))
                self.assertIn(f"\t{count} left out as cleared in DUPEOK.TXT.\n", run.body)
                self.assertEqual(b"cleared pair no longer matches: DUPEOK.TXT line 1" in expected, count == 0)

    def test_random_sweeps_against_the_model(self):
        rng = random.Random(2026)
        for board in range(10):
            with self.subTest(board=board):
                def random_users(count):
                    return [U(f"{rng.choice(['Ann', 'Bob', 'Cy', 'Dee'])} {rng.choice(['Lee', 'Li'])}",
                              rng.choice(["555-0100", "555-0101", "555-0102", ""]),
                              rng.choice(["pw", "PW", "x", ""]), rng.choice(["01-01-70", "02-03-71", ""]),
                              level=rng.choice([10, 10, 3]), deleted=int(rng.random() < 0.1),
                              city=rng.choice(["Rome", "Paris", ""])) for _ in range(count)]
                yesterday = random_users(rng.randrange(3, 40))
                # Tonight: some users renamed or changed, some new.
                tonight = [rng.choice([u, u, u] + random_users(1)) for u in yesterday] + random_users(rng.randrange(0, 8))
                last, _, _, _ = model_report(yesterday)
                chosen = [line for line in last.split(b"\r\n") if line and rng.random() < 0.3]
                cleared = b"; chosen last night\r\n" + b"\r\n".join(chosen) + b"\r\n"
                cleared = cleared.replace(b"password (password): users", b"; password (password): users")
                self.board(tonight, cleared=cleared, last=last)
                run = self.sweep()
                expected, _, new, cleared_count = model_report(tonight, cleared=cleared, last=last)
                self.assertEqual(run.report(REPORT), expected)
                self.assertIn(combined_counts(expected, new, cleared_count), run.body)
                number = rng.randrange(1, len(tonight) + 1)
                one = self.run_varnok("--user", str(number))
                expected_one, one_lines, _, _ = model_report(tonight, cleared=cleared, one_user=number)
                self.assertEqual(one.report("DUPEUSR.OUT"), expected_one)
                pairs = b" share: " in expected_one
                self.assertEqual(one.code, 4 if pairs else 3 if one_lines else 0)


    def test_random_sweeps_with_names_that_look_like_lines(self):
        # Names that hold what stands between users, renamed between nights,
        # birthdays with colons, files of every line end: against the model.
        rng = random.Random(22)
        names = ["Ann", "Bob", "Ann) and 2 (Bob", "Bob) and 1 (Ann", "Cy), 2 (Bob", "Ann), 3 (Cy) (new",
                 "Dee) (new", "Ed) share: phone, city", "Flo), 1 (Ann), 2 (Bob"]
        for board in range(10):
            with self.subTest(board=board):
                def random_users(count):
                    return [U(rng.choice(names), rng.choice(["555-0100", "555-0101", ""]), rng.choice(["pw", "x", ""]),
                              rng.choice(["12:25:70", "12", "12:25", ""]), city=rng.choice(["Rome", ""]))
                            for _ in range(count)]
                yesterday = random_users(rng.randrange(3, 25))
                tonight = [rng.choice([u, u] + random_users(1)) for u in yesterday] + random_users(rng.randrange(0, 4))
                ends = rng.choice([b"\r\n", b"\n", b"\r"])
                last = model_report(yesterday)[0].replace(b"\r\n", ends)
                chosen = [line for line in last.split(ends) if line and rng.random() < 0.3
                          and not line.startswith(b"password")]
                cleared = ends.join([b"; chosen"] + chosen + [b"birthday 12:25:70: by hand", b""])
                self.board(tonight, cleared=cleared, last=last)
                run = self.sweep()
                expected, _, new, cleared_count = model_report(tonight, cleared=cleared, last=last)
                self.assertEqual(run.report(REPORT), expected)
                self.assertIn(combined_counts(expected, new, cleared_count), run.body)

if __name__ == "__main__":
    unittest.main()
