"""The recipes that come with each build, run as the BBS or the sysop's
scheduler runs them: the new-user hook and the nightly sweep, on Linux the
hook script and the systemd unit of the package's examples, on DOS (under
DOSBox) and on Windows (under Wine) NEWUSER.BAT and EVENT.BAT of the zip.
Each is run from a node other than NODE1, and beside runs that fail: a
failure is logged as one, never taken for "nothing found"."""

import configparser
import os
import re
import shlex
import shutil
import subprocess
import unittest

import dosbox
from varnok_testing import BASE_ENV, HERE, ON_DOS, ON_WINDOWS, VARNOK, WINE, BbsTestCase, U, needs_tool, read

SOURCE = os.path.join(HERE, "..")
EXAMPLES = os.path.join(SOURCE, "packaging", "debian", "examples")
BUILD = os.path.dirname(VARNOK)

# User 2 is in a pair (a phone and a city with user 1), user 3 only shares
# a birthday with user 1, user 4 shares nothing.
USERS = [U("Ann", "555-0101", "x1", "01-01-70", city="Aton"), U("Bob", "555-0101", "x2", "02-02-70", city="Aton"),
         U("Cy", "555-0303", "x3", "01-01-70", city="Cton"), U("Di", "555-0404", "x4", "04-04-70", city="Dton")]
PAIR_REPORT = "users 1 (Ann) and 2 (Bob) share: phone, city\n\nphone 5550101: users 1 (Ann), 2 (Bob)\n"
SHARES_REPORT = "birthday 01-01-70: users 1 (Ann), 3 (Cy)\n"

# What each failing run of the hook says, in the log's entry for it.
NO_RECORD = "--user needs a record number from 1 to 4"
CUT_SHORT = "Disk read error: USERS.IDX"
NO_NODE = "Unable to open: SYSDAT2.DAT"


class RecipeCase(BbsTestCase):
    def board(self):
        """The board, with a fourth node beside NODE1, where the recipes run."""
        self.tree(USERS)
        self.node4 = self.path("NODE4")
        os.mkdir(self.node4)
        shutil.copy(os.path.join(self.node, "SYSDAT2.DAT"), self.node4)
        self.log = self.path("SYSOP.LOG")

    def logged(self):
        if not os.path.exists(self.log):
            return ""
        with open(self.log, "rb") as f:
            return f.read().decode("latin-1").replace("\r\n", "\n")

    def entries(self, dated, text=None):
        """The log's entries: (the user, what the head says, the lines
        between it and the line that ends the entry), the head after the
        date where `dated`."""
        text = self.logged() if text is None else text.decode("latin-1").replace("\r\n", "\n")
        lines = [line.rstrip(" ") for line in text.split("\n")]
        self.assertEqual(lines.pop(), "")
        found = []
        while lines:
            head = lines.pop(0)
            match = re.fullmatch((r"\S.* " if dated else "") + r"(?:new user (\S*)|(nightly sweep)): (.*)", head)
            self.assertTrue(match, f"not an entry's head: {head!r} in {text!r}")
            who = match[1] if match[1] is not None else ""
            end = f"end of new user {who}".rstrip(" ") if match[2] is None else "end of nightly sweep"
            self.assertIn(end, lines, text)
            body = lines[:lines.index(end)]
            del lines[:len(body) + 1]
            found.append((who if match[2] is None else match[2], match[3], body))
        return found


@unittest.skipIf(ON_DOS or ON_WINDOWS, "the Linux recipes")
class LinuxRecipes(RecipeCase):
    dated = True

    def setUp(self):
        super().setUp()
        self.board()
        # The program found as an installed one is: on the PATH the hook
        # extends, here only through the build's folder.
        self.bin = self.scratch()
        os.symlink(VARNOK, os.path.join(self.bin, "varnok"))

    def hook(self, *args, cwd=None, path=None):
        env = {**BASE_ENV, "PATH": f"{path or self.bin}:/usr/bin:/bin", "VARNOK_DRIVE_C": self.root,
               "VARNOK_LOG": self.log}
        return subprocess.run([os.path.join(EXAMPLES, "varnok-newuser"), *args], cwd=cwd or self.node4, env=env,
                              capture_output=True, timeout=60)

    def assertHookLogs(self, run_hook, dated):
        """The hook run for a pair, for forms, for nothing, and for each
        failure, from NODE4: what it logged for each, and that its report
        is NODE4's."""
        for user, found in (("2", PAIR_REPORT), ("3", SHARES_REPORT)):
            with self.subTest(user=user):
                run_hook(user)
                entries = self.entries(dated)
                self.assertEqual(len(entries), 1, entries)
                self.assertEqual(entries[0][0], user)
                self.assertRegex(entries[0][1], "pair" if user == "2" else "shares")
                self.assertEqual("\n".join(entries[0][2]) + "\n", found)
                with open(os.path.join(self.node4, "DUPEUSR.OUT"), "rb") as f:
                    self.assertEqual(f.read().decode().replace("\r\n", "\n"), found)
                self.assertFalse(os.path.exists(os.path.join(self.node, "DUPEUSR.OUT")))
                os.unlink(self.log)
        with self.subTest(user="4"):
            run_hook("4")
            self.assertEqual(self.logged(), "")

    def assertFailureLogged(self, user, message, code=None):
        """The log's one entry says the user was not checked and why."""
        entries = self.entries(self.dated)
        self.assertEqual(len(entries), 1, (entries, self.logged()))
        shown, head, lines = entries[0]
        self.assertEqual(shown, user)
        self.assertIn("not checked", head)
        if code is not None:
            self.assertIn(f"exit code {code}", head)
        self.assertTrue(any(message in line for line in lines), (message, lines))
        os.unlink(self.log)

    def test_the_hook_logs_what_the_new_user_shares_dated_and_entry_by_entry(self):
        def run_hook(user):
            done = self.hook(user)
            self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        self.assertHookLogs(run_hook, dated=True)
        run_hook("2")
        run_hook("3")
        self.assertEqual([entry[0] for entry in self.entries(dated=True)], ["2", "3"])
        self.assertRegex(self.logged(), r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d new user 2: ")
        with open(self.log, "rb") as f:
            self.assertNotRegex(f.read(), rb"[^\r]\n", "a line end that is not DOS's")

    def test_the_hook_logs_a_failure_as_one_and_ends_with_its_code(self):
        def cut_short():
            os.truncate(self.path("MWORK", "USERS.IDX"), 11)
        cases = [("record 999", ("999",), None, 2, NO_RECORD),
                 ("no argument", (), None, 2, "--user needs a record number"),
                 ("outside a node", ("2",), self.main, 1, NO_NODE),
                 ("USERS.IDX cut short", ("2",), None, 1, CUT_SHORT),
                 ("no varnok on the PATH", ("2",), None, 127, "not found")]
        if shutil.which("varnok", path="/usr/local/bin:/usr/bin:/bin"):
            cases.pop()  # an installed varnok is found there
        for label, args, cwd, code, message in cases:
            with self.subTest(label):
                saved = read(self.path("MWORK", "USERS.IDX"))
                if label == "USERS.IDX cut short":
                    cut_short()
                done = self.hook(*args, cwd=cwd, path=self.scratch() if code == 127 else None)
                with open(self.path("MWORK", "USERS.IDX"), "wb") as f:
                    f.write(saved)
                self.assertEqual(done.returncode, code, done.stderr)
                self.assertFailureLogged(args[0] if args else "", message, code)

    def test_the_sweeps_unit_runs_as_the_boards_account_and_keeps_what_the_run_says(self):
        unit = configparser.ConfigParser(interpolation=None)
        unit.optionxform = str
        unit.read(os.path.join(EXAMPLES, "varnok-sweep.service"))
        service = unit["Service"]
        self.assertNotIn(service.get("User", "root"), ("root", "0", ""))
        self.assertTrue(os.path.isabs(service["WorkingDirectory"]))
        self.assertNotIn("StandardOutput", service)
        environment = dict(word.split("=", 1) for word in shlex.split(service["Environment"]))
        self.assertEqual(set(environment), {"VARNOK_DRIVE_C"})
        words = shlex.split(service["ExecStart"])
        self.assertTrue(os.path.isabs(words[0]))
        timer = configparser.ConfigParser(interpolation=None)
        timer.read(os.path.join(EXAMPLES, "varnok-sweep.timer"))
        self.assertEqual(timer["Timer"]["OnCalendar"], "*-*-* 03:15")

        # ExecStart as systemd starts it: in the working directory (NODE4
        # here), with the unit's environment and systemd's own PATH, on
        # which varnok is found wherever it was installed.
        def sweep():
            env = {**BASE_ENV, "VARNOK_DRIVE_C": self.root, "PATH": f"/usr/local/sbin:{self.bin}:/usr/bin"}
            return subprocess.run(words, cwd=self.node4, env=env, capture_output=True, timeout=60)
        done = sweep()
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        with open(os.path.join(self.node4, "DUPEALL.LOG"), "rb") as f:
            self.assertIn(b"users 1 (Ann) and 2 (Bob) share: phone, city", f.read())
        self.assertTrue(os.path.exists(os.path.join(self.node4, "DUPEALL.OUT")))
        os.truncate(self.path("MWORK", "USERS.IDX"), 11)
        done = sweep()
        self.assertEqual(done.returncode, 1)
        self.assertTrue(done.stderr.endswith(f"varnok: {CUT_SHORT}\n".encode()), done.stderr)
        with open(os.path.join(self.node4, "DUPEALL.LOG"), "rb") as f:
            self.assertTrue(f.read().endswith(CUT_SHORT.encode()))

    @needs_tool(shutil.which("systemd-analyze"), "systemd-analyze")
    def test_the_sweeps_unit_and_timer_are_what_systemd_reads(self):
        folder = self.scratch()
        for name in ("varnok-sweep.service", "varnok-sweep.timer"):
            shutil.copy(os.path.join(EXAMPLES, name), folder)
        checked = subprocess.run(["systemd-analyze", "verify", "--man=no", *(os.path.join(folder, name) for name in
                                  ("varnok-sweep.service", "varnok-sweep.timer"))],
                                 capture_output=True, text=True, timeout=60)
        complaints = [line for line in checked.stderr.splitlines() if "varnok-sweep" in line]
        self.assertEqual(complaints, [])


# The batch files' cases, each in one session of DOSBox or of Wine's cmd:
# (label, the folder it runs in under C:\, the batch file, its argument, the
# commands before it and after it). BAD is a copy of the board whose
# USERS.IDX is cut short.
BATCH_CASES = [
    ("pair", r"BBS\NODE4", "NEWUSER", "2", (), ()),
    ("shares", r"BBS\NODE4", "NEWUSER", "3", (), ()),
    ("nothing", r"BBS\NODE4", "NEWUSER", "4", (), ()),
    ("record 999", r"BBS\NODE4", "NEWUSER", "999", (), ()),
    ("no argument", r"BBS\NODE4", "NEWUSER", "", (), ()),
    ("outside a node", "BBS", "NEWUSER", "2", (), ()),
    ("USERS.IDX cut short", r"BAD\NODE4", "NEWUSER", "2", (), ()),
    ("no program", r"BBS\NODE4", "NEWUSER", "2", ("REN C:\\BBS\\{exe} VARNOK.BAK",),
     ("REN C:\\BBS\\VARNOK.BAK {exe}",)),
    ("sweep", r"BBS\NODE4", "EVENT", "", (), ()),
    ("sweep failing", r"BAD\NODE4", "EVENT", "", (), ()),
    ("sweep with no program", r"BBS\NODE4", "EVENT", "", ("REN C:\\BBS\\{exe} VARNOK.BAK",),
     ("REN C:\\BBS\\VARNOK.BAK {exe}",)),
]


class BatchRecipes(RecipeCase):
    """NEWUSER.BAT and EVENT.BAT of the build's zip, copied into C:\\BBS beside
    the program, as README.TXT and README.txt say."""

    exe = None  # the program's name in C:\\BBS
    recipes = None  # where the build put its batch files

    def setUp(self):
        super().setUp()
        self.board()
        shutil.copy(VARNOK, os.path.join(self.main, self.exe))
        for name in ("NEWUSER.BAT", "EVENT.BAT"):
            shutil.copy(os.path.join(self.recipes, name), self.main)
        self.bad = os.path.join(self.root, "BAD")
        shutil.copytree(self.main, self.bad, ignore=shutil.ignore_patterns("*.BAT", self.exe))
        os.truncate(os.path.join(self.bad, "MWORK", "USERS.IDX"), 11)
        with open(os.path.join(self.bad, "NODE4", "DUPEALL.OUT"), "wb") as f:
            f.write(b"last night's sweep\r\n")

    def session(self, scratch_drive):
        """The commands of every case, each leaving on the scratch drive
        (`scratch_drive`) the folder it ended in, the log and the reports."""
        lines = []
        for n, (_, folder, batch, argument, before, after) in enumerate(BATCH_CASES):
            e = f"{scratch_drive}\\{chr(ord('A') + n)}"
            lines += [line.format(exe=self.exe) for line in before]
            lines += ["C:", f"CD \\{folder}", f"CALL C:\\BBS\\{batch}.BAT {argument}".rstrip(), *self.after_call(e),
                      f"CD > {e}CWD.TXT", f"COPY C:\\BBS\\SYSOP.LOG {e}LOG.TXT", "DEL C:\\BBS\\SYSOP.LOG",
                      f"COPY DUPEUSR.OUT {e}REP.TXT", f"COPY DUPEALL.LOG {e}ALL.TXT", f"COPY DUPEALL.OUT {e}OUT.TXT"]
            lines += [line.format(exe=self.exe) for line in after]
        return lines

    def after_call(self, e):
        return []

    def check(self, left):
        """What each case left (a dictionary by case of the files' names)."""
        for n, (label, folder, batch, argument, _, _) in enumerate(BATCH_CASES):
            kept = left[n]
            with self.subTest(label):
                self.assertEqual(kept["CWD"].decode("latin-1").strip(), "C:\\" + folder)
                log = kept["LOG"]
                entries = self.entries(self.dated, log) if log is not None else []
                if label in ("pair", "shares"):
                    report = PAIR_REPORT if label == "pair" else SHARES_REPORT
                    self.assertEqual(kept["REP"].decode().replace("\r\n", "\n"), report)
                    self.assertEqual(len(entries), 1, log)
                    user, head, body = entries[0]
                    self.assertEqual(user, argument)
                    self.assertIn("pair" if label == "pair" else "shares", head)
                    self.assertEqual("\n".join(body) + "\n", report)
                elif label in ("nothing", "sweep"):
                    self.assertIsNone(log)
                    if label == "sweep":
                        self.assertIn(b"users 1 (Ann) and 2 (Bob) share: phone, city", kept["ALL"])
                        self.assertIn(b"users 1 (Ann) and 2 (Bob) share: phone, city", kept["OUT"])
                else:
                    self.assertEqual(len(entries), 1, log)
                    who, head, body = entries[0]
                    self.assertEqual(who, "nightly sweep" if batch == "EVENT" else argument)
                    self.assertRegex(head, "not (checked|run)" if batch == "NEWUSER" or "program" in label
                                     else "failed")
                    said = "\n".join([head, *body])
                    self.assertIn(self.failure_words(label), said)
                    if label == "sweep failing":
                        self.assertTrue(kept["ALL"].endswith(CUT_SHORT.encode()), kept["ALL"])
                        self.assertEqual(kept["OUT"], b"last night's sweep\r\n")
                self.check_code(kept, label)

    def check_code(self, kept, label):
        pass

    def keep(self):
        return [f"{chr(ord('A') + n)}{name}.TXT" for n in range(len(BATCH_CASES)) for name in self.kept_names]

    kept_names = ("CWD", "LOG", "REP", "ALL", "OUT")

    def by_case(self, files):
        return [{name: files[f"{chr(ord('A') + n)}{name}.TXT"] for name in self.kept_names}
                for n in range(len(BATCH_CASES))]


@unittest.skipUnless(ON_DOS, "the DOS recipes, under DOSBox")
class DosRecipes(BatchRecipes):
    dated = False  # DOS's shell gives a batch file no date to write
    exe = "VARNOK.EXE"
    recipes = BUILD

    def failure_words(self, label):
        return {"record 999": "no such record number", "no argument": "no such record number",
                "outside a node": NO_NODE, "USERS.IDX cut short": CUT_SHORT, "sweep failing": "DUPEALL.LOG says why",
                "no program": "is not there", "sweep with no program": "is not there"}[label]

    def test_the_hook_and_the_event_log_what_they_find_and_every_failure_from_the_node_they_run_in(self):
        files = dosbox.commands(self.root, self.root, self.session("E:"), keep=self.keep())
        self.check(self.by_case(files))


@unittest.skipUnless(ON_WINDOWS, "the Windows recipes, under Wine")
class WindowsRecipes(BatchRecipes):
    dated = True
    exe = "varnok.exe"
    recipes = BUILD
    kept_names = ("CWD", "LOG", "REP", "ALL", "OUT", "CODE")

    def setUp(self):
        # C:\BBS of Wine's prefix is the test's board, for as long as the test runs.
        drive_c = os.path.join(os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine")), "drive_c")
        super().setUp()
        for name, folder in (("BBS", self.main), ("BAD", self.bad)):
            link = os.path.join(drive_c, name)
            if os.path.islink(link):  # left by a test run that was stopped
                os.unlink(link)
            self.assertFalse(os.path.lexists(link), f"{link} is there already")
            os.symlink(folder, link)
            self.addCleanup(os.unlink, link)

    def after_call(self, e):
        return [f"> {e}CODE.TXT ECHO %ERRORLEVEL%"]

    def check_code(self, kept, label):
        failing = label not in ("pair", "shares", "nothing", "sweep")
        self.assertEqual(kept["CODE"].decode().strip(), "1" if failing else "0")

    def failure_words(self, label):
        return {"record 999": f"varnok: {NO_RECORD}", "no argument": "varnok: --user needs a record number",
                "outside a node": f"varnok: {NO_NODE}", "USERS.IDX cut short": f"varnok: {CUT_SHORT}",
                "sweep failing": f"varnok: {CUT_SHORT}", "no program": "is not there",
                "sweep with no program": "is not there"}[label]

    def test_the_hook_and_the_task_log_what_they_find_and_every_failure_from_the_node_they_run_in(self):
        scratch = self.scratch()
        host = lambda path: "Z:" + path.replace("/", "\\")
        driver = os.path.join(scratch, "DRIVER.BAT")
        with open(driver, "wb") as f:
            f.write("".join(f"{line}\r\n" for line in ["@ECHO OFF", *self.session(host(scratch))]).encode())
        done = subprocess.run([*WINE, "cmd", "/c", host(driver)], env=BASE_ENV, capture_output=True, timeout=240)
        files = {}
        for name in self.keep():
            path = os.path.join(scratch, name)
            files[name] = read(path) if os.path.exists(path) else None
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.check(self.by_case(files))


if __name__ == "__main__":
    unittest.main()
