"""What the end-to-end tests share: BBS trees in temporary folders, runs of
the program that check that no BBS file changed, and the console texts
the program prints."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import bbsfiles as bf  # noqa: E402

VARNOK = os.path.abspath(os.environ.get("VARNOK", os.path.join(HERE, "..", "build", "varnok")))
VARNOK_SEAMS = os.path.abspath(os.environ.get(
    "VARNOK_SEAMS", os.path.join(HERE, "..", "build", "tests", "varnok_seams")))
# The Windows build, run under Wine, is tested with the same cases; its
# console ends lines with CR LF, which the tests read as LF.
ON_WINDOWS = VARNOK.lower().endswith(".exe")
posix_only = unittest.skipIf(ON_WINDOWS, "DOS paths are mapped on POSIX hosts only")


def command(program, *args):
    return (["wine", program] if program.lower().endswith(".exe") else [program]) + list(args)


MASK = "(password)"
REPORTS = ("DUPEPH.OUT", "DUPEPSW.OUT", "DUPEBD.OUT")


# --- what the console shows --------------------------------------------------

def kept(n, name, key):
    return f"\r{n} - {name} {key}" + " " * 20


def deleted(n, name):
    return f"\r{n} - {name} -- DELETED\n"


def locked(n, name):
    return f"\r{n} - {name} -- LOCKED OUT\n"


def skipped(n, name):
    return f"\r{n} - {name} -- SKIPPED"


def pair(key, n1, name1, n2, name2):
    return f"{key}:  users {n1} ({name1}) and {n2} ({name2})\n"


def summary(users, dupes, skip=0, dele=0, lock=0):
    return (f"\nTotal number of real users -- {users}\n\t{dupes} dupes.\n\t{skip} skipped.\n"
            f"\t{dele} deleted.\n\t{lock} locked-out.\n")


def console(scan, pairs, counts):
    report = "".join(pairs) if pairs else "\nNo duplicates found.\n"
    return scan + "\nSorting...\n" + report + counts


def report_bytes(pairs):
    text = "".join(pairs) if pairs else "\nNo duplicates found.\n"
    return text.replace("\n", "\r\n").encode("latin-1")


# --- running it ----------------------------------------------------------------

class Run:
    def __init__(self, completed, node):
        self.code = completed.returncode
        out = completed.stdout.decode("latin-1")
        self.err = completed.stderr.decode("latin-1")
        if ON_WINDOWS:
            out = out.replace("\r\n", "\n")
            self.err = self.err.replace("\r\n", "\n")
        lines = out.split("\n", 4)
        self.banner = lines[:4]
        self.body = lines[4] if len(lines) == 5 else ""
        self.node = node

    def report(self, name):
        with open(os.path.join(self.node, name), "rb") as f:
            return f.read()


def snapshot(root):
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                files[os.path.relpath(path, root)] = f.read()
    return files


class BbsTestCase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="varnok-e2e-")
        self.addCleanup(shutil.rmtree, self.root, True)

    def scratch(self):
        """A folder outside the BBS tree, for the test's own files."""
        folder = tempfile.mkdtemp(prefix="varnok-scratch-")
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def tree(self, users, **options):
        self.node = bf.make_tree(self.root, users, **options)
        self.main = os.path.join(self.root, "BBS")
        self.mwork = os.path.join(self.main, "MWORK")
        return self.node

    def path(self, *parts):
        return os.path.join(self.main, *parts)

    def run_varnok(self, *args, env=None, may_create=(), cwd=None, program=None):
        """Runs the program; asserts that no existing file changed and that
        only report files and `may_create` (paths below the main directory)
        appeared."""
        before = snapshot(self.root)
        completed = subprocess.run(command(program or VARNOK, *args), cwd=cwd or self.node, capture_output=True,
                                   env={**os.environ, **(env or {})}, timeout=60)
        after = snapshot(self.root)
        for name, data in before.items():
            if os.path.basename(name) not in REPORTS:
                self.assertEqual(after.get(name), data, f"{name} changed")
        allowed = {os.path.relpath(self.path(p), self.root) for p in may_create}
        for name in after.keys() - before.keys():
            if os.path.basename(name) not in REPORTS:
                self.assertIn(name, allowed, f"{name} appeared")
        run = Run(completed, cwd or self.node)
        if completed.stdout:
            self.assertEqual(run.banner[0], "Varnok 1.2")
            self.assertEqual(run.banner[3], "")
        return run

    def assertFailsAtStartUp(self, run, message):
        """The message alone after the banner, with no line end, and exit code 1."""
        self.assertEqual(run.code, 1, run.body)
        self.assertEqual(run.body, message)


def U(name, phone="", password="", birthday="", level=10, **more):
    return bf.user(name, password=password, phone=phone, birthday=birthday, level=level, **more)




BBS_FILES = ("SYSDAT2.DAT", "SYSDAT1.DAT", "MCONF.DAT", "FAREA.DAT", "USERS.DAT", "USERS.IDX",
             "ALIAS.IDX", "USERS.SUP")

# Every message with which a run may end.
MESSAGES = tuple(
    [f"Unable to open: {name}" for name in BBS_FILES]
    + [f"Disk read error: {name}" for name in BBS_FILES]
    + [f"Too many records in: {name}" for name in ("MCONF.DAT", "FAREA.DAT", "USERS.DAT")]
    + [f"Main directory too long for: {name}" for name in BBS_FILES[1:]]
    + ["Main directory too long in: SYSDAT2.DAT", "Not enough memory!"]
    + [f"Unable to write: {name}" for name in REPORTS])


def ending_message(body):
    """The message a failed run ended with, or None."""
    return next((m for m in MESSAGES if body.endswith(m)), None)
