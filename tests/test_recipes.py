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
from varnok_testing import BASE_ENV, HERE, ON_DOS, ON_WINDOWS, VARNOK, WINE, BbsTestCase, U, read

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

    def entries(self, dated):
        """The log's entries: (the user, what the head says, the lines
        between it and the line that ends the entry), the head after the
        date where `dated`."""
        lines = self.logged().split("\n")
        self.assertEqual(lines.pop(), "")
        found = []
        while lines:
            head = lines.pop(0)
            match = re.fullmatch((r"\S.* " if dated else "") + r"new user (\S*): (.*)", head)
            self.assertTrue(match, f"not an entry's head: {head!r} in {self.logged()!r}")
            end = f"end of new user {match[1]}"
            self.assertIn(end, lines, self.logged())
            body = lines[:lines.index(end)]
            del lines[:len(body) + 1]
            found.append((match[1], match[2], body))
        return found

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

    @unittest.skipUnless(shutil.which("systemd-analyze"), "needs systemd-analyze")
    def test_the_sweeps_unit_and_timer_are_what_systemd_reads(self):
        folder = self.scratch()
        for name in ("varnok-sweep.service", "varnok-sweep.timer"):
            shutil.copy(os.path.join(EXAMPLES, name), folder)
        checked = subprocess.run(["systemd-analyze", "verify", "--man=no", *(os.path.join(folder, name) for name in
                                  ("varnok-sweep.service", "varnok-sweep.timer"))],
                                 capture_output=True, text=True, timeout=60)
        complaints = [line for line in checked.stderr.splitlines() if "varnok-sweep" in line]
        self.assertEqual(complaints, [])


if __name__ == "__main__":
    unittest.main()
