"""The real program, run in temporary BBS trees.

Console output and report files are compared byte for byte (the banner's
second and third lines aside), and every run checks that no byte of an
existing BBS file changed and that no file appeared but those allowed.
The trees are written by tools/bbsfiles.py, field by field at the BBS's own
offsets, independently of the program's record structures.
"""

import os
import shutil
import subprocess
import time
import unittest

from varnok_testing import (BASE_ENV, CR_LF, HAVE_SEAMS, HERE, MASK, ON_DOS, ON_WINDOWS, REPORTS, VARNOK,
                            VARNOK_SEAMS, BbsTestCase, Run, U, bf, command, console, deleted, kept, locked,
                            needs_seams, not_on_dos, pair, posix_only, report_bytes, skipped, snapshot, summary)

# --- the reports ----------------------------------------------------------------

class Reports(BbsTestCase):
    def sample(self):
        with open(os.path.join(HERE, "..", "sample", "users.txt"), encoding="utf-8") as f:
            return self.tree(bf.parse_user_table(f.read()))

    def test_sample_for_each_key(self):
        self.sample()
        names = ["Sam Sysop", "Alice Arden", "Bob Baxter", "Carol Chen", "Dave Dunn", "Eve Evans",
                 "Frank Fisher", "Gina Gold", "Hank Hill", "Ivy Irwin", "Jack Jones", "Kim Kelly"]
        cases = [
            ((), "DUPEPH.OUT",
             ["555-0100", "555-0142", "555-0199", "555-0142", "555-0177", "555-0199", "555-0155"],
             [pair("555-0142", 2, "Alice Arden", 4, "Carol Chen"),
              pair("555-0199", 3, "Bob Baxter", 9, "Hank Hill")]),
            (("P",), "DUPEPSW.OUT", [MASK] * 7,
             [pair(MASK, 3, "Bob Baxter", 5, "Dave Dunn"),
              pair(MASK, 2, "Alice Arden", 10, "Ivy Irwin")]),
            (("B",), "DUPEBD.OUT",
             ["04-12-61", "02-14-70", "11-30-68", "07-04-75", "11-30-68", "09-09-59", "02-14-70"],
             [pair("02-14-70", 2, "Alice Arden", 10, "Ivy Irwin"),
              pair("11-30-68", 3, "Bob Baxter", 5, "Dave Dunn")]),
        ]
        for args, report, keys, pairs in cases:
            with self.subTest(args=args):
                k = iter(keys)
                scan = "".join([
                    kept(1, names[0], next(k)), kept(2, names[1], next(k)), kept(3, names[2], next(k)),
                    kept(4, names[3], next(k)), kept(5, names[4], next(k)), skipped(6, names[5]),
                    deleted(7, names[6]), locked(8, names[7]), kept(9, names[8], next(k)),
                    kept(10, names[9], next(k)), locked(11, names[10]), deleted(12, names[11])])
                run = self.run_varnok(*args)
                self.assertEqual(run.code, 0)
                self.assertEqual(run.body, console(scan, pairs, summary(7, 2, 1, 2, 2)))
                self.assertEqual(run.report(report), report_bytes(pairs))
                self.assertEqual(run.err, "")

    def test_first_character_of_first_argument_selects_the_key(self):
        self.tree([U("Ann", "1", "pw", "01-01-01")])
        cases = [((), "DUPEPH.OUT"), (("#",), "DUPEPH.OUT"), (("",), "DUPEPH.OUT"),
                 (("x",), "DUPEPH.OUT"), (("b",), "DUPEBD.OUT"), (("Birthday",), "DUPEBD.OUT"),
                 (("p",), "DUPEPSW.OUT"), (("PHONE",), "DUPEPSW.OUT"), (("#", "P"), "DUPEPH.OUT"),
                 (("bp", "x"), "DUPEBD.OUT"), (("-",), "DUPEPH.OUT"), (("/",), "DUPEPH.OUT")]
        for args, report in cases:
            with self.subTest(args=args):
                for name in REPORTS:
                    if os.path.exists(os.path.join(self.node, name)):
                        os.unlink(os.path.join(self.node, name))
                run = self.run_varnok(*args)
                self.assertEqual(run.code, 0)
                self.assertEqual(sorted(n for n in os.listdir(self.node) if n.endswith(".OUT")),
                                 [report])

    def test_users_set_aside(self):
        self.tree([
            U("Both", "1", deleted=1, locked=1),   # deleted wins over locked out
            U("LowLocked", "1", level=3, locked=1),  # locked out wins over the level
            U("AtLevel", "1", level=10),
            U("BelowLevel", "1", level=9),
            U("FlagTwo", "1", deleted=2),
            U("FlagMinus", "1", locked=-1),
            U("Negative", "1", level=-5),
            U("Top", "1", level=32767),
        ])
        run = self.run_varnok()
        scan = (deleted(1, "Both") + locked(2, "LowLocked") + kept(3, "AtLevel", "1")
                + skipped(4, "BelowLevel") + deleted(5, "FlagTwo") + locked(6, "FlagMinus")
                + skipped(7, "Negative") + kept(8, "Top", "1"))
        pairs = [pair("1", 3, "AtLevel", 8, "Top")]
        self.assertEqual(run.body, console(scan, pairs, summary(2, 1, 2, 2, 2)))

    def test_new_user_level_at_the_int16_extremes(self):
        users = [U("Lowest", "1", level=-32768), U("Highest", "1", level=32767)]
        cases = [(-32768, summary(2, 1), kept(1, "Lowest", "1") + kept(2, "Highest", "1")),
                 (32767, summary(1, 0, 1), skipped(1, "Lowest") + kept(2, "Highest", "1"))]
        for level, counts, scan in cases:
            with self.subTest(level=level):
                shutil.rmtree(os.path.join(self.root, "BBS"), True)
                self.tree(users, new_user_level=level)
                run = self.run_varnok()
                pairs = [pair("1", 1, "Lowest", 2, "Highest")] if level < 0 else []
                self.assertEqual(run.body, console(scan, pairs, counts))

    def test_key_texts(self):
        self.tree([
            U("Blank1", "   "), U("Blank2", ""),            # blanks alone: the empty key
            U("Pad1", "  555 1  "), U("Pad2", "555 1"),     # outer blanks do not count
            U("Inner", "5551"),                             # an inner blank does
            U("Low1", "abc"), U("Up", "ABC"), U("Low2", "abc"),  # case: together, never a pair
            U("T1", "777"), U("T2", "777"), U("T3", "777"),   # three: two lines
            U("Full1", b"1234567890123"), U("Full2", "123456789012"),  # no NUL: cut to 12
            U(b"N" * 31, "x"), U("Short", "x"),             # a name with no NUL: 30 shown
            U("Und1", "_1"), U("Und2", "_1"), U("Lo1", "a1"), U("Lo2", "a1"),  # folded: a1 before _1
            U("Ab1", "Ab"), U("aB1", "aB"), U("Ab2", "Ab"), U("aB2", "aB"),  # then by case, letter by letter
        ])
        run = self.run_varnok()
        pairs = [pair("", 1, "Blank1", 2, "Blank2"),
                 pair("123456789012", 12, "Full1", 13, "Full2"),
                 pair("555 1", 3, "Pad1", 4, "Pad2"),
                 pair("777", 9, "T1", 10, "T2"),
                 pair("777", 10, "T2", 11, "T3"),
                 pair("a1", 18, "Lo1", 19, "Lo2"),
                 pair("Ab", 20, "Ab1", 22, "Ab2"),
                 pair("aB", 21, "aB1", 23, "aB2"),
                 pair("abc", 6, "Low1", 8, "Low2"),
                 pair("x", 14, "N" * 30, 15, "Short"),
                 pair("_1", 16, "Und1", 17, "Und2")]
        self.assertTrue(run.body.endswith(report_bytes(pairs).decode().replace("\r\n", "\n")
                                          + summary(23, 11)), run.body)
        self.assertEqual(run.report("DUPEPH.OUT"), report_bytes(pairs))

    def test_record_numbers_from_one_digit_to_five(self):
        # The scan counts each record's number on from the one before: a
        # digit more after 9, 99, 999 and 9999, up to the last of 32767.
        named = {9: ("Nine", "555"), 10: ("Ten", "777"), 9999: ("Nines", "777"), 10000: ("Ten Thousand", "555"),
                 32767: ("Last", "777")}
        # The records of no one are users at level 0, below the new-user level.
        self.tree([U(*named[n]) if n in named else bytes(bf.RECORD_SIZE) for n in range(1, 32768)])
        run = self.run_varnok(dos={"timeout": 300})
        self.assertEqual(run.code, 0, run.err)
        scan = "".join(kept(n, *named[n]) if n in named else skipped(n, "") for n in range(1, 32768))
        pairs = [pair("555", 9, "Nine", 10000, "Ten Thousand"),
                 pair("777", 10, "Ten", 9999, "Nines"), pair("777", 9999, "Nines", 32767, "Last")]
        self.assertEqual(run.body, console(scan, pairs, summary(5, 3, skip=32762)))
        self.assertEqual(run.report("DUPEPH.OUT"), report_bytes(pairs))
        # Each line ends as the system's text files end theirs.
        self.assertEqual(run.sent.count(b"\r\n"), run.sent.count(b"\n") if CR_LF else 0)

    def test_board_text_the_console_converts(self):
        # Control bytes become "?" on the console of every build here, and
        # every other byte is shown as stored (in the C locale), wherever
        # it stands among the bytes shown as they are; the report keeps
        # them all, but for a line end.
        names = [b"Evil\x1b[2J\x07", b"\x8e\x99rger M\x94ller", b"Tab\tCR\rLF\nDEL\x7f", b"A" * 26 + b"\x1b" * 4,
                 b"ABC\x01", b"\x01BCD\xff"]
        self.tree([U(name, b"555\x1b1") for name in names])
        run = self.run_varnok()
        self.assertEqual(run.code, 0, run.err)

        def shown(text):
            return bytes(63 if c < 32 or c == 127 else c for c in text).decode("latin-1")

        key = "555?1"
        scan = "".join(kept(n, shown(name), key) for n, name in enumerate(names, 1))
        pairs = [pair(key, n, shown(names[n - 1]), n + 1, shown(names[n])) for n in range(1, len(names))]
        self.assertEqual(run.body, console(scan, pairs, summary(len(names), len(names) - 1)))
        stored = b"".join(b"555\x1b1:  users %d (%s) and %d (%s)\r\n"
                          % (n, names[n - 1], n + 1, names[n]) for n in range(1, len(names)))
        self.assertEqual(run.report("DUPEPH.OUT"), stored.replace(b"CR\rLF\n", b"CR?LF?"))

    def test_no_password_ever_shown(self):
        secrets = ["hunter2", "Hunter2", "  spaced  ", "x" * 16, "Ann"]
        self.tree([U("Ann", password=s) for s in secrets] + [U("Bob", password="hunter2")])
        run = self.run_varnok("P")
        for secret in ["hunter2", "Hunter2", "spaced", "x" * 15]:
            self.assertNotIn(secret, run.body)
            self.assertNotIn(secret.encode(), run.report("DUPEPSW.OUT"))
        self.assertIn(pair(MASK, 1, "Ann", 6, "Bob"), run.body)

    def test_no_users_and_one_user(self):
        for users in ([], [U("Solo", "1")]):
            with self.subTest(users=len(users)):
                shutil.rmtree(os.path.join(self.root, "BBS"), True)
                self.tree(users)
                run = self.run_varnok()
                scan = kept(1, "Solo", "1") if users else ""
                self.assertEqual(run.body, console(scan, [], summary(len(users), 0)))
                self.assertEqual(run.report("DUPEPH.OUT"), b"\r\nNo duplicates found.\r\n")

    def test_table_of_3000(self):
        too_many = "\nERROR: Too many USERS listed, start another BBS...\n"
        for extra in (0, 5):
            with self.subTest(extra=extra):
                shutil.rmtree(os.path.join(self.root, "BBS"), True)
                users = [U("D", "9", deleted=1)] + [U(f"U{n}", f"{n % 2999}") for n in range(3000 + extra)]
                self.tree(users)
                run = self.run_varnok()
                self.assertEqual(run.code, 0)
                scan, _, rest = run.body.partition(too_many)
                self.assertTrue(scan.endswith(kept(3001, "U2999", "0")), scan[-80:])
                self.assertTrue(rest.startswith("\nSorting...\n"), rest[:80])
                self.assertTrue(rest.endswith(summary(3000, 1, 0, 1)), rest[-120:])
                self.assertIn(pair("0", 2, "U0", 3001, "U2999"), rest)

    def test_a_line_end_in_a_name_is_written_as_a_question_mark(self):
        # The report is a text stream of DOS, CR LF at every line end and
        # nowhere else: a CR or a line feed stored in a name would end a line
        # in the middle. The console shows such a byte as "?" too.
        for stored in (b"Ann\nLee", b"Ann\rLee"):
            for words, line in [((), b"1:  users 1 (Ann?Lee) and 2 (Bob)\r\n"),
                                (("--all",), b"users 1 (Ann?Lee) and 2 (Bob) share: password, city\r\n")]:
                with self.subTest(stored=stored, words=words):
                    self.tree([U(stored, "1", "pw"), U("Bob", "1", "pw")])
                    run = self.run_varnok(*words)
                    self.assertEqual(run.code, 0, run.err)
                    report = run.report("DUPEALL.OUT" if words else "DUPEPH.OUT")
                    self.assertTrue(report.startswith(line), report)
                    self.assertNotIn(b"\n", report.replace(b"\r\n", b""))
                    self.assertNotIn(b"\r", report.replace(b"\r\n", b""))
                    self.assertIn("Ann?Lee", run.body)

    def test_a_temporary_name_that_is_taken_is_passed_over(self):
        # Whatever has a temporary name and is no file that a stopped run
        # left (a folder, a link) stays as it is; the next name is used.
        # (A leftover is removed: test_report_files, test_dos.)
        cases = [("a folder", os.mkdir)]
        if not ON_WINDOWS and not ON_DOS:
            cases.append(("a link", lambda path: os.symlink(os.path.join(self.scratch(), "elsewhere"), path)))
        for label, take in cases:
            with self.subTest(label):
                shutil.rmtree(os.path.join(self.root, "BBS"), True)
                self.tree([U("A", "1"), U("B", "1")])
                taken = os.path.join(self.node, "DUPEPH.$00")
                take(taken)
                run = self.run_varnok()
                self.assertEqual(run.code, 0, run.err)
                self.assertEqual(run.report("DUPEPH.OUT"), b"1:  users 1 (A) and 2 (B)\r\n")
                self.assertTrue(os.path.lexists(taken))
                self.assertEqual(sorted(os.listdir(self.node)), ["DUPEPH.$00", "DUPEPH.OUT", "SYSDAT2.DAT"])

    def test_a_report_with_every_temporary_name_taken_is_not_written(self):
        self.tree([U("A", "1"), U("B", "1")])
        for number in range(100):
            os.mkdir(os.path.join(self.node, f"DUPEPH.${number:02d}"))
        run = self.run_varnok()
        self.assertEqual(run.code, 1)
        self.assertTrue(run.body.endswith("Unable to write: DUPEPH.OUT"), run.body)
        self.assertIn("DUPEPH.OUT: no temporary name is free (the last tried: ", run.err)
        self.assertFalse(os.path.exists(os.path.join(self.node, "DUPEPH.OUT")))

    def test_lines_of_the_report_file(self):
        self.tree([U("A", "1"), U("B", "1")])
        with open(os.path.join(self.node, "DUPEPH.OUT"), "wb") as f:
            f.write(b"an old report that is much longer than the new one\r\n" * 10)
        run = self.run_varnok()
        self.assertEqual(run.report("DUPEPH.OUT"), b"1:  users 1 (A) and 2 (B)\r\n")


# --- the words of the command line ------------------------------------------------

USAGE = "Usage: varnok [# | B | P | --all [--user N] | --review]\n"

# Every option as Unix commands are given them and as DOS commands are:
# --all and /ALL, in either case. A word that begins with - or / and is none
# of them is refused, a lone - or / being a key run's word. (the words, the
# exit code, the report written, how standard output and standard error begin)
WORDS = [
    (["/ALL"], 0, "DUPEALL.OUT", "Varnok", ""),
    (["/all"], 0, "DUPEALL.OUT", "Varnok", ""),
    (["--ALL"], 0, "DUPEALL.OUT", "Varnok", ""),
    (["P", "/All"], 0, "DUPEALL.OUT", "Varnok", ""),
    (["/ALL", "/USER", "1"], 4, "DUPEUSR.OUT", "Varnok", ""),
    (["/user", "2"], 4, "DUPEUSR.OUT", "Varnok", ""),
    (["--USER", "1"], 4, "DUPEUSR.OUT", "Varnok", ""),
    (["/REVIEW"], 1, None, "", "varnok: --review needs a terminal: "),
    (["/HELP"], 0, None, USAGE, ""),
    (["--Help"], 0, None, USAGE, ""),
    (["/VERSION"], 0, None, "varnok 1.2.0\n", ""),
    (["/"], 0, "DUPEPH.OUT", "Varnok", ""),
    (["/B"], 2, None, "", "varnok: unknown option: /B\n" + USAGE),
    (["/ALL", "/Q"], 2, None, "", "varnok: unknown option: /Q\n" + USAGE),
    (["-ALL"], 2, None, "", "varnok: unknown option: -ALL\n" + USAGE),
    (["//ALL"], 2, None, "", "varnok: unknown option: //ALL\n" + USAGE),
    (["/USER=1"], 2, None, "", "varnok: unknown option: /USER=1\n" + USAGE),
    (["/REVIEW", "/USER", "1"], 2, None, "",
     "varnok: --review is of the whole board: --user cannot go with it\n" + USAGE),
    (["/ALL", "/USER", "x"], 2, None, "Varnok", "varnok: --user needs a record number from 1 to 2\n"),
]


class Words(BbsTestCase):
    def test_options_in_either_form_and_case_and_words_that_are_none(self):
        # Ann and Bob share a phone and a password.
        self.tree([U("Ann", "555", "pw"), U("Bob", "555", "pw")])
        for words, code, report, out, err in WORDS:
            with self.subTest(words=words):
                for name in REPORTS:
                    if os.path.exists(os.path.join(self.node, name)):
                        os.unlink(os.path.join(self.node, name))
                run = self.run_varnok(*words, banner=False)
                self.assertEqual(run.code, code, run.err)
                self.assertTrue(run.raw.decode("latin-1").startswith(out), run.raw)
                self.assertEqual(run.raw == b"", out == "", run.raw)
                if err:
                    self.assertTrue(run.err.startswith(err), run.err)
                else:
                    self.assertEqual(run.err, "")
                written = [n for n in REPORTS if n.endswith(".OUT") and os.path.exists(os.path.join(self.node, n))]
                self.assertEqual(written, [report] if report else [])


# --- the files of the BBS ------------------------------------------------------------

class BbsFiles(BbsTestCase):
    def test_users_dat_of_1000_bytes_holds_three_users(self):
        self.tree([U("A", "1"), U("B", "2"), U("C", "1")])
        with open(self.path("MWORK", "USERS.DAT"), "ab") as f:
            f.write(U("D", "1")[:232])
        run = self.run_varnok()
        self.assertEqual(run.code, 0)
        self.assertIn(summary(3, 1), run.body)

    def test_missing_files_of_mwork_are_created_empty(self):
        self.tree([U("A", "1"), U("B", "1")])
        for name in ("MCONF.DAT", "FAREA.DAT", "USERS.SUP"):
            os.unlink(self.path("MWORK", name))
        run = self.run_varnok(may_create=[os.path.join("MWORK", n)
                                          for n in ("MCONF.DAT", "FAREA.DAT", "USERS.SUP")])
        self.assertEqual(run.code, 0)
        for name in ("MCONF.DAT", "FAREA.DAT", "USERS.SUP"):
            self.assertEqual(os.path.getsize(self.path("MWORK", name)), 0)

    def test_missing_users_dat_is_created_and_no_index_is_touched(self):
        self.tree([], aliases=1)
        for name in ("USERS.DAT", "USERS.IDX", "ALIAS.IDX", "USERS.SUP"):
            os.unlink(self.path("MWORK", name))
        run = self.run_varnok(may_create=["MWORK/USERS.DAT", "MWORK/USERS.SUP"])
        self.assertEqual(run.code, 0)
        self.assertEqual(run.body, console("", [], summary(0, 0)))
        self.assertFalse(os.path.exists(self.path("MWORK", "USERS.IDX")))
        self.assertFalse(os.path.exists(self.path("MWORK", "ALIAS.IDX")))

    def test_alias_index_only_when_aliases_are_allowed(self):
        self.tree([U("A", "1")], aliases=0)
        run = self.run_varnok()
        self.assertEqual(run.code, 0)
        self.assertFalse(os.path.exists(self.path("MWORK", "ALIAS.IDX")))

    def test_longer_index_is_read_only_as_far_as_the_users_go(self):
        self.tree([U("A", "1")], aliases=1)
        for name in ("USERS.IDX", "ALIAS.IDX"):
            with open(self.path("MWORK", name), "ab") as f:
                f.write(b"\xff" * 100)
        self.assertEqual(self.run_varnok().code, 0)

    @posix_only
    def test_drive_letters_and_letter_case(self):
        self.tree([U("A", "1"), U("B", "1")], main_directory="c:\\bbs")
        # The host keeps these names in lower case; DOS does not care.
        os.rename(self.path("MWORK", "USERS.DAT"), self.path("MWORK", "users.dat"))
        os.rename(self.path("MWORK"), self.path("mwork"))
        self.mwork = self.path("mwork")
        env = {"VARNOK_DRIVE_C": self.root}
        run = self.run_varnok(env=env)
        self.assertEqual(run.code, 0, run.body + run.err)
        self.assertIn(pair("1", 1, "A", 2, "B"), run.body)

    @posix_only
    def test_which_name_a_dos_name_finds(self):
        # Each candidate file holds one user, named after the file.
        cases = [
            (["USERS.DAT", "users.dat"], "USERS.DAT"),   # as written wins
            (["users.dat", "Users.Dat"], "Users.Dat"),   # else the first by its bytes
            (["uSERS.DAT", "users.dat"], "uSERS.DAT"),
        ]
        for names, chosen in cases:
            with self.subTest(names=names):
                shutil.rmtree(os.path.join(self.root, "BBS"), True)
                self.tree([U("x", "1")])
                os.unlink(self.path("MWORK", "USERS.DAT"))
                for name in names:
                    with open(self.path("MWORK", name), "wb") as f:
                        f.write(U(name, "1"))
                run = self.run_varnok()
                self.assertEqual(run.code, 0, run.body)
                self.assertIn(kept(1, chosen, "1"), run.body)

    @posix_only
    def test_main_directory_without_a_drive_lies_on_the_drive_of_the_node(self):
        # "\BBS" is on the drive whose folder holds the node's directory,
        # the deepest such folder where drives nest; where none does, it is
        # the host's own /BBS.
        cases = [
            ("the node's drive", {"VARNOK_DRIVE_D": "{root}"}, True),
            ("the deepest of nested drives", {"VARNOK_DRIVE_C": "/", "VARNOK_DRIVE_E": "{root}/"}, True),
            ("a drive through a link", {"VARNOK_DRIVE_F": "{link}"}, True),
            ("no drive holds the node", {"VARNOK_DRIVE_G": "{scratch}"}, False),
        ]
        link = os.path.join(self.scratch(), "drive")
        os.symlink(self.root, link)
        for label, drives, found in cases:
            with self.subTest(label):
                shutil.rmtree(os.path.join(self.root, "BBS"), True)
                self.tree([U("A", "1"), U("B", "1")], main_directory="\\BBS")
                env = {name: value.format(root=self.root, link=link, scratch=self.scratch())
                       for name, value in drives.items()}
                run = self.run_varnok(env=env)
                if found:
                    self.assertEqual(run.code, 0, run.body + run.err)
                    self.assertIn(pair("1", 1, "A", 2, "B"), run.body)
                else:
                    self.assertFailsAtStartUp(run, "Unable to open: SYSDAT1.DAT")
                    self.assertIn("/BBS/SYSDAT1.DAT", run.err)

    @posix_only
    def test_unmapped_drive_is_a_missing_file_and_says_which_variable(self):
        self.tree([U("A", "1")], main_directory="Q:\\BBS")
        env = dict(BASE_ENV)
        before = snapshot(self.root)
        completed = subprocess.run(command(VARNOK), cwd=self.node, capture_output=True, env=env, timeout=20)
        self.assertEqual(snapshot(self.root), before)
        run = Run(completed, self.node)
        self.assertFailsAtStartUp(run, "Unable to open: SYSDAT1.DAT")
        self.assertIn("VARNOK_DRIVE_Q", run.err)


# --- records read in windows -------------------------------------------------------

class RecordsPerLock(BbsTestCase):
    def board(self, count):
        """Users who share phones, passwords and birthdays in runs, with
        some set aside among them."""
        self.tree([U(f"User {n}", f"555-{n % 7}", f"pw{n % 5}", f"0{n % 9 + 1}-01-70",
                     deleted=int(n % 11 == 0), locked=int(n % 13 == 0), level=3 if n % 17 == 0 else 10)
                   for n in range(1, count + 1)])

    def test_the_same_output_with_every_number_of_records_per_lock(self):
        self.board(150)
        for key, report in (("#", "DUPEPH.OUT"), ("P", "DUPEPSW.OUT"), ("B", "DUPEBD.OUT")):
            runs = {}
            for setting in ("1", "2", "7", "64", ""):
                with self.subTest(key=key, records_per_lock=setting):
                    run = self.run_varnok(key, env={"VARNOK_RECORDS_PER_LOCK": setting})
                    self.assertEqual(run.code, 0, run.err)
                    runs[setting] = (run.raw, run.report(report))
            self.assertEqual(len(set(runs.values())), 1, f"{key}: output differs with the records per lock")

    def test_a_setting_that_is_no_number_of_records_stops_before_any_file_is_opened(self):
        self.tree([U("Ann", "1")])
        settings = ["0", "65", "100", "-1", "abc", " 8", "1.5", "064"]
        if not ON_DOS:  # DOSBox's SET drops a value's trailing blanks
            settings.append("8 ")
        for setting in settings:
            with self.subTest(setting=setting):
                run = self.run_varnok(env={"VARNOK_RECORDS_PER_LOCK": setting})
                self.assertEqual(run.code, 1)
                self.assertEqual(run.raw, b"")
                self.assertEqual(run.err.replace("\r\n", "\n"),
                                 f"varnok: VARNOK_RECORDS_PER_LOCK={setting} is not a number of records "
                                 "from 1 to 64\n")
                self.assertFalse(os.path.exists(os.path.join(self.node, "DUPEPH.OUT")))


# --- every way to fail ----------------------------------------------------------------------

def symlink_to_nowhere(path):
    """A file that neither open can open, at once: its target's folder is missing."""
    os.unlink(path)
    os.symlink("/nonexistent-varnok-folder/file", path)


class Failures(BbsTestCase):
    def users(self):
        return self.tree([U("A", "1"), U("B", "1")])

    def test_each_file_that_cannot_be_opened(self):
        cases = [
            ("SYSDAT2.DAT", lambda: os.unlink(os.path.join(self.node, "SYSDAT2.DAT"))),
            ("SYSDAT1.DAT", lambda: os.unlink(self.path("SYSDAT1.DAT"))),
            ("MCONF.DAT", lambda: shutil.rmtree(self.path("MWORK"))),
            ("FAREA.DAT", lambda: symlink_to_nowhere(self.path("MWORK", "FAREA.DAT"))),
            ("USERS.DAT", lambda: symlink_to_nowhere(self.path("MWORK", "USERS.DAT"))),
            ("USERS.IDX", lambda: symlink_to_nowhere(self.path("MWORK", "USERS.IDX"))),
            ("ALIAS.IDX", lambda: symlink_to_nowhere(self.path("MWORK", "ALIAS.IDX"))),
            ("USERS.SUP", lambda: symlink_to_nowhere(self.path("MWORK", "USERS.SUP"))),
        ]
        for name, damage in cases:
            with self.subTest(name=name):
                shutil.rmtree(os.path.join(self.root, "BBS"), True)
                self.tree([U("A", "1")], aliases=1)
                damage()
                run = self.run_varnok()
                self.assertFailsAtStartUp(run, f"Unable to open: {name}")
                # The host path that was tried, and why it failed, for the sysop:
                # on POSIX, a link that leads nowhere is told as such.
                link = name not in ("SYSDAT2.DAT", "SYSDAT1.DAT", "MCONF.DAT")
                reason = ("" if ON_WINDOWS else "(file|path) not found" if ON_DOS
                          else "a symbolic link that leads to no file" if link else "No such file or directory")
                self.assertRegex(run.err, f"^varnok: .*{name}: {reason}.*\nvarnok: Unable to open: {name}\n$")

    def test_what_waiting_cannot_mend_ends_the_run_at_once_on_every_build(self):
        # A folder where a file should be, or a file where a folder should
        # be: no minute of retries, on Linux and under Windows alike.
        def folder_for(name):
            path = self.path("MWORK", name)
            os.unlink(path)
            os.mkdir(path)

        def file_for_mwork():
            shutil.rmtree(self.path("MWORK"))
            with open(self.path("MWORK"), "wb") as f:
                f.write(b"not a folder")

        cases = [
            ("USERS.SUP", lambda: folder_for("USERS.SUP")),
            ("SYSDAT1.DAT", lambda: (os.unlink(self.path("SYSDAT1.DAT")), os.mkdir(self.path("SYSDAT1.DAT")))),
            ("MCONF.DAT", file_for_mwork),
        ]
        for name, damage in cases:
            with self.subTest(name=name):
                shutil.rmtree(os.path.join(self.root, "BBS"), True)
                self.tree([U("A", "1")])
                damage()
                began = time.monotonic()
                run, pauses = self.run_counting_pauses()
                took = time.monotonic() - began
                if pauses is not None:
                    self.assertEqual(pauses, 0, "waited for what waiting cannot mend")
                else:
                    # DOS has no test build: the run must end well within the
                    # minute that its attempts would take.
                    self.assertLess(took, 30, "waited for what waiting cannot mend")
                self.assertFailsAtStartUp(run, f"Unable to open: {name}")
                self.assertIn(name if name != "MCONF.DAT" else "MWORK", run.err)

    def test_bbs_files_that_are_too_short_or_too_long(self):
        big = 32768 * bf.RECORD_SIZE
        cases = [
            ("USERS.IDX", lambda: os.truncate(self.path("MWORK", "USERS.IDX"), 11),
             "Disk read error: USERS.IDX", ()),
            ("USERS.IDX missing", lambda: os.unlink(self.path("MWORK", "USERS.IDX")),
             "Disk read error: USERS.IDX", ("MWORK/USERS.IDX",)),
            ("ALIAS.IDX missing", lambda: os.unlink(self.path("MWORK", "ALIAS.IDX")),
             "Disk read error: ALIAS.IDX", ("MWORK/ALIAS.IDX",)),
            ("SYSDAT1.DAT", lambda: os.truncate(self.path("SYSDAT1.DAT"), 255),
             "Disk read error: SYSDAT1.DAT", ()),
            ("SYSDAT2.DAT", lambda: os.truncate(os.path.join(self.node, "SYSDAT2.DAT"), 0),
             "Disk read error: SYSDAT2.DAT", ()),
            ("USERS.DAT", lambda: os.truncate(self.path("MWORK", "USERS.DAT"), big),
             "Too many records in: USERS.DAT", ()),
            ("MCONF.DAT", lambda: os.truncate(self.path("MWORK", "MCONF.DAT"), big),
             "Too many records in: MCONF.DAT", ()),
            ("FAREA.DAT", lambda: os.truncate(self.path("MWORK", "FAREA.DAT"), 32768 * 1280),
             "Too many records in: FAREA.DAT", ()),
        ]
        for label, damage, message, created in cases:
            with self.subTest(label):
                shutil.rmtree(os.path.join(self.root, "BBS"), True)
                self.tree([U("A", "1"), U("B", "1")], aliases=1)
                damage()
                run = self.run_varnok(may_create=created)
                self.assertFailsAtStartUp(run, message)
                for path in created:
                    self.assertEqual(os.path.getsize(self.path(path)), 0)

    def test_32767_users_are_read(self):
        self.tree([U("A", "1"), U("B", "1")])
        os.truncate(self.path("MWORK", "USERS.DAT"), 32767 * bf.RECORD_SIZE)
        with open(self.path("MWORK", "USERS.IDX"), "wb") as f:
            f.write(bf.index_file(32767))
        run = self.run_varnok()
        self.assertEqual(run.code, 0)
        # The zero-filled records are users at level 0, below the new-user level.
        self.assertTrue(run.body.endswith(summary(2, 1, 32765)), run.body[-200:])

    @not_on_dos
    def test_main_directory_that_does_not_fit_its_paths(self):
        # Relative main directories of a chosen length, each holding SYSDAT1.DAT.
        cases = [
            (65, None),
            (66, "Main directory too long for: MCONF.DAT"),
            (69, "Main directory too long for: MCONF.DAT"),
            (70, "Main directory too long for: SYSDAT1.DAT"),
            (80, "Main directory too long for: SYSDAT1.DAT"),
            (81, "Main directory too long in: SYSDAT2.DAT"),
        ]
        for length, message in cases:
            with self.subTest(length=length):
                shutil.rmtree(os.path.join(self.root, "BBS"), True)
                main = "../" + "d" * (length - 3)
                self.tree([U("A", "1")], main_directory=main)
                target = os.path.normpath(os.path.join(self.node, main))
                if length <= 80:
                    shutil.copytree(self.main, target, ignore=shutil.ignore_patterns("NODE1"))
                run = self.run_varnok()
                if message:
                    self.assertFailsAtStartUp(run, message)
                    self.assertFalse(os.path.exists(os.path.join(self.node, "DUPEPH.OUT")))
                else:
                    self.assertEqual(run.code, 0, run.body)

    @posix_only
    def test_standard_output_that_does_not_arrive_is_a_failure(self):
        # varnok > /dev/full: the report file is whole, but the sysop saw
        # nothing; the run must not end as a success.
        self.tree([U("A", "1"), U("B", "1")])
        with open("/dev/full", "wb") as full:
            completed = subprocess.run(command(VARNOK), cwd=self.node, stdout=full, stderr=subprocess.PIPE,
                                       env=BASE_ENV, timeout=20)
        self.assertEqual(completed.returncode, 1)
        self.assertEqual(completed.stderr.decode(), "varnok: standard output: No space left on device\n")

    @needs_seams
    def test_a_read_that_fails_at_report_time_leaves_the_last_report(self):
        # The reads: SYSDAT2.DAT, SYSDAT1.DAT, USERS.IDX, the scan's window,
        # then the report's own window of names, from which on every read
        # comes short.
        self.tree([U("A", "1"), U("B", "1")])
        report = os.path.join(self.node, "DUPEPH.OUT")
        with open(report, "wb") as f:
            f.write(b"last night's report\r\n")
        run = self.run_varnok(program=VARNOK_SEAMS, env={"VARNOK_FAULT": "short:5+"})
        self.assertEqual(run.code, 1)
        self.assertTrue(run.body.endswith("Sorting...\nDisk read error: USERS.DAT"), run.body)
        self.assertEqual(run.report("DUPEPH.OUT"), b"last night's report\r\n")
        self.assertEqual(sorted(os.listdir(self.node)), ["DUPEPH.OUT", "SYSDAT2.DAT"])

    def test_report_file_that_cannot_be_written(self):
        # The old report stays as it was, and nothing of the new one is left.
        old_report = b"last night's report\r\n"

        def old_file(path):
            with open(path, "wb") as f:
                f.write(old_report)

        # (what is wrong, what stands in its place, the program, its settings,
        # the file the message names and why): a failure to create or write
        # names the temporary file.
        cases = [("a folder", os.mkdir, VARNOK, {}, "DUPEPH.OUT: ")]
        if HAVE_SEAMS:
            cases += [("a full disk", old_file, VARNOK_SEAMS, {"VARNOK_FAULT": "full:1"},
                       "DUPEPH.$00: No space left on device"),
                      # The eighth open, after the seven of the BBS files.
                      ("refused", old_file, VARNOK_SEAMS, {"VARNOK_FAULT": "refused:8"},
                       "DUPEPH.$00: Permission denied"),
                      # A failure to replace names both.
                      ("a rename that fails", old_file, VARNOK_SEAMS, {"VARNOK_FAULT": "crossed:1"},
                       "DUPEPH.OUT: not replaced by DUPEPH.$00: Invalid cross-device link")]
        for label, block, program, env, reason in cases:
            with self.subTest(label):
                shutil.rmtree(os.path.join(self.root, "BBS"), True)
                self.tree([U("A", "1"), U("B", "1")])
                report = os.path.join(self.node, "DUPEPH.OUT")
                block(report)
                run = self.run_varnok(program=program, env=env)
                expected = console(kept(1, "A", "1") + kept(2, "B", "1"),
                                   [pair("1", 1, "A", 2, "B")], summary(2, 1))
                self.assertEqual(run.code, 1)
                self.assertEqual(run.body, expected + "Unable to write: DUPEPH.OUT")
                self.assertIn(reason, run.err)
                if os.path.isfile(report):
                    self.assertEqual(run.report("DUPEPH.OUT"), old_report)
                self.assertEqual(sorted(os.listdir(self.node)), ["DUPEPH.OUT", "SYSDAT2.DAT"])

if __name__ == "__main__":
    unittest.main()
