"""varnok --all: one scan, every key, the users who share most first.

A few boards have their reports written out by hand; a table of boards
shows each rule of the matching forms at its limits; and random boards are
checked against a small model of the rules written here, apart from the
program. The key runs stay what they were.
"""

import os
import random
import unittest

from varnok_testing import (MASK, ON_WINDOWS, BbsTestCase, U, console, deleted, kept, locked, pair, skipped,
                            summary)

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


def forms_of(record, aliases, leads=frozenset()):
    """Each key's matching forms of one user record."""
    name = {reduced(field(record, 0, 31), leads)}
    if aliases:
        name.add(reduced(field(record, 200, 31), leads))
    digits = bytes(c for c in field(record, 78, 13) if 48 <= c <= 57)
    phone = {digits} if len(digits) >= 7 and len(set(digits)) > 1 else set()
    password = {fold(field(record, 31, 16).strip(b" "))}
    birthday = fold(field(record, 91, 9).strip(b" "))
    return {
        "name": name - {b""},
        "phone": phone,
        "password": password - {b""},
        "birthday": {birthday} if any(c in b"123456789" for c in birthday) else set(),
        "city": {reduced(field(record, 47, 31), leads)} - {b""},
    }


def is_collected(record, level):
    deleted_flag = int.from_bytes(record[149:151], "little", signed=True)
    locked_flag = int.from_bytes(record[147:149], "little", signed=True)
    security = int.from_bytes(record[133:135], "little", signed=True)
    return not deleted_flag and not locked_flag and security >= level


def model_report(records, aliases=False, level=10, code_page=None):
    """The bytes of DUPEALL.OUT, and its number of lines."""
    leads = lead_bytes(code_page)
    users = [(n, forms_of(r, aliases, leads), field(r, 0, 31)) for n, r in enumerate(records, 1)
             if is_collected(r, level)]
    holders = {key: {} for key in KEYS}
    for n, forms, _ in users:
        for key in KEYS:
            for form in forms[key]:
                holders[key].setdefault(form, []).append(n)
    names = {n: name for n, _, name in users}

    def shown(n):
        return b"%d (" % n + names[n] + b")"

    part_1 = []
    for i, (a, forms_a, _) in enumerate(users):
        for b, forms_b, _ in users[i + 1:]:
            shared = [key for key in KEYS
                      if any(len(holders[key][form]) <= TOO_COMMON for form in forms_a[key] & forms_b[key])]
            if len(shared) >= 2:
                part_1.append((-len(shared), a, b, b"users " + shown(a) + b" and " + shown(b) + b" share: "
                               + ", ".join(shared).encode() + b"\n"))
    part_2 = []
    for key in LISTED:
        for form in sorted(holders[key]):
            members = holders[key][form]
            if len(members) >= 2:
                text = MASK.encode() if key == "password" else form
                part_2.append(key.encode() + b" " + text + b": users " + b", ".join(map(shown, members)) + b"\n")
    lines = [line for *_, line in sorted(part_1)]
    if lines and part_2:
        lines.append(b"\n")
    lines += part_2
    body = b"".join(lines) if lines else b"\nNo duplicates found.\n"
    return body.replace(b"\n", b"\r\n"), len(part_1) + len(part_2)


# --- the tests ---------------------------------------------------------------------------------

def C(name, phone="", password="", birthday="", city="", **more):
    """A user with a city of its own unless one is given."""
    return U(name, phone, password, birthday, city=city, **more)


class AllKeys(BbsTestCase):
    def run_all(self, users, *words, aliases=0, code_page=None, **options):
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
        self.assertEqual(run.body, console(scan, lines, summary(9, 12, skip=1, dele=1, lock=1)))
        self.assertEqual(run.report(REPORT), report_text(lines).replace("\n", "\r\n").encode())
        self.assertNotIn(b"rose", run.raw.lower())
        self.assertNotIn(b"password:", run.raw.lower())
        self.assertEqual(model_report(users), (run.report(REPORT), 12))

    def test_no_line_in_either_part_is_what_the_key_runs_write(self):
        run = self.run_all([C("Ann", "555-0001", "a", "01-01-01", "A"), C("Bob", "555-0002", "b", "02-02-02", "B")])
        self.assertEqual(run.body, console(collected(1, "Ann") + collected(2, "Bob"), [], summary(2, 0)))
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
        users = [
            C("Ann", "555-0001", "p1", "01-01-70", "X"),   # 1 and 4 share phone, password, birthday
            C("Bob", "555-0002", "p2", "02-02-70", "Y"),   # 2 and 3 share phone and city
            C("Cy", "555-0002", "p3", "03-03-70", "Y"),
            C("Dee", "555-0001", "p1", "01-01-70", "Z"),
            C("Ed", "555-0009", "p2", "02-02-70", "W"),    # 2 and 5 share password and birthday
            C("Flo", "555-0009", "p9", "09-09-70", "Y"),   # with 2, 3 and 5 one key each: no pair
        ]
        run = self.run_all(users)
        self.assertEqual(run.report(REPORT).decode().split("\r\n"), [
            "users 1 (Ann) and 4 (Dee) share: phone, password, birthday",
            "users 2 (Bob) and 3 (Cy) share: phone, city",
            "users 2 (Bob) and 5 (Ed) share: password, birthday",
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

    def test_random_boards_against_the_model(self):
        rng = random.Random(1994)
        # Every third board in code page 932, with names of two-byte characters.
        two_byte_names = [n.encode("cp932").decode("latin-1") for n in ("ソニー", "ゼニー", "ｿﾆｰ", "日本")]
        for board in range(12):
            code_page = "932" if board % 3 == 2 else None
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
                expected, lines = model_report(users, aliases=bool(aliases), code_page=code_page)
                self.assertEqual(run.report(REPORT), expected)
                self.assertIn(f"\t{lines} dupes.\n", run.body)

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


if __name__ == "__main__":
    unittest.main()
