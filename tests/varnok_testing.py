"""What the end-to-end tests share: BBS trees in temporary folders, runs of
the program that check that no BBS file changed, and the console texts
the program prints."""

import functools
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import tty
import unittest

# The name a report is written under until it is complete: DUPEPH.$00 for
# DUPEPH.OUT, or the next number where that one is taken.
TEMPORARY_NAME = re.compile(r"[^.]*\.\$[0-9][0-9]")

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import bbsfiles as bf  # noqa: E402
import dosbox  # noqa: E402

VARNOK = os.path.abspath(os.environ.get("VARNOK", os.path.join(HERE, "..", "build", "varnok")))
VARNOK_SEAMS = os.path.abspath(os.environ.get(
    "VARNOK_SEAMS", os.path.join(HERE, "..", "build", "tests", "varnok_seams")))
# The Windows build, run under Wine, and the DOS build, run under DOSBox
# (VARNOK.EXE, by DOS's name), are tested with the same cases; their
# consoles end lines with CR LF, which the tests read as LF.
ON_DOS = os.path.basename(VARNOK) == "VARNOK.EXE"
ON_WINDOWS = VARNOK.lower().endswith(".exe") and not ON_DOS
CR_LF = ON_WINDOWS or ON_DOS
posix_only = unittest.skipIf(ON_WINDOWS or ON_DOS, "DOS paths are mapped on POSIX hosts only")
# What DOS cannot be given: an empty word on its command line, a name past 8.3.
not_on_dos = unittest.skipIf(ON_DOS, "DOS has no empty words and no long names")


# Set by ./run-tests once tools/install-test-deps has run: a test left out
# for want of a tool fails instead, naming the tool, since the installer
# brings every one. Skips of another kind (not root, a test for another
# build, a thing of outside that the installer never brings) stay skips.
TOOLS_INSTALLED = os.environ.get("VARNOK_TOOLS_INSTALLED") == "1"


def needs_tool(there, tool):
    """Leaves a test or a class of tests out where `tool` is not there; on a
    machine where the installer ran, fails them instead."""
    if there or not TOOLS_INSTALLED:
        return unittest.skipUnless(there, f"needs {tool}")
    message = f"needs {tool}, which tools/install-test-deps installs, and it is missing"

    def failing(test):
        if isinstance(test, type):
            def set_up(self):
                self.fail(message)
            test.setUp = set_up
            return test

        @functools.wraps(test)
        def fail(self, *args, **kwargs):
            self.fail(message)
        return fail
    return failing


# What every run of the program starts from: the C locale, so that the
# console shows the stored bytes, and none of the program's settings but
# those a test gives.
BASE_ENV = {name: value for name, value in os.environ.items()
            if not name.startswith(("VARNOK_", "LC_")) and name not in ("LANG", "LANGUAGE")}
BASE_ENV["LC_ALL"] = "C"


# A program for another processor runs under an emulator: VARNOK_RUNNER
# names it ("qemu-aarch64-static"), with QEMU_LD_PREFIX in the environment.
RUNNER = os.environ.get("VARNOK_RUNNER", "").split()
# varnok_seams is built for this host alone: the tests that need it are left
# out for a program of another system.
HAVE_SEAMS = not ON_WINDOWS and not ON_DOS and not RUNNER
needs_seams = unittest.skipUnless(HAVE_SEAMS, "varnok_seams is this host's POSIX build")
# The test build beside the program under test, which counts its pauses
# (VARNOK_CALLS) and stalls at a step a test names (VARNOK_STALL_AT): this
# host's varnok_seams, or the Windows build's; a program for another
# processor or for DOS has none.
WINDOWS_SEAMS = os.path.join(os.path.dirname(VARNOK), "tests", "windows", "varnok_seams.exe")
SEAMS = VARNOK_SEAMS if HAVE_SEAMS else WINDOWS_SEAMS if ON_WINDOWS else None
# What qemu-user logs of a program's system calls: a pause is one of them.
PAUSE_CALL = re.compile(r"\b(clock_)?nanosleep\(")


# Wine as Debian builds it has no preloader: it lays out a Windows
# process's memory only once Linux has placed the loader's own heap, which
# Linux puts at random within a gigabyte above the loader. About one 64-bit
# start in several thousand, that heap lies over 0x7ffe0000, the page where
# every Windows process must have the system's shared data, and Wine gives
# up before any of the program has run ("failed to map the shared user data:
# c0000018"; start.exe, through which "wine" starts every 64-bit program,
# then says "Application could not be started"). With Linux's placement at
# random turned off for Wine (setarch -R), the heap begins right above the
# loader, far below that page, every time.
WINE = ["setarch", "-R", "wine"]


def command(program, *args):
    if program.lower().endswith(".exe"):
        return [*WINE, program, *args]
    return RUNNER + [program, *args]


MASK = "(password)"
# What a run writes in the node: its reports, and beside DUPEALL.OUT the
# marks of its new lines that last until the sysop has seen them.
REPORTS = ("DUPEPH.OUT", "DUPEPSW.OUT", "DUPEBD.OUT", "DUPEALL.OUT", "DUPEUSR.OUT", "DUPEMARK.DAT")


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


def screen(text):
    """The lines a terminal shows for `text`: a carriage return goes back to
    the start of the line, and what follows writes over what stands there."""
    lines, line, column = [], [], 0
    for ch in text:
        if ch == "\n":
            lines.append("".join(line).rstrip())
            line, column = [], 0
        elif ch == "\r":
            column = 0
        else:
            if column < len(line):
                line[column] = ch
            else:
                line.append(ch)
            column += 1
    if line:
        lines.append("".join(line).rstrip())
    return lines


def clean_screen(text):
    """What `text` ought to leave on a terminal: each line shows only the
    text written last after its carriage returns."""
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()
    return [line.rsplit("\r", 1)[-1].rstrip() for line in lines]


def report_bytes(pairs):
    text = "".join(pairs) if pairs else "\nNo duplicates found.\n"
    return text.replace("\n", "\r\n").encode("latin-1")


# --- running it ----------------------------------------------------------------

# What Wine itself says when it could not start a program at all (a prefix
# not yet whole, in its first minutes): a test that meets it says so, and
# never fails on a wrong banner.
WINE_START_FAILURES = ("Application could not be started", "ShellExecuteEx failed", "wine: could not load",
                       "wine: cannot find", "wine: failed to", "could not exec the wine loader",
                       "wine: created the configuration directory", "wine: configuration in")


def wine_start_failure(*outputs):
    """The line of `outputs` (bytes) in which Wine says it could not start
    the program, or None."""
    for output in outputs:
        for line in (output or b"").decode("latin-1").splitlines():
            if any(failure in line for failure in WINE_START_FAILURES):
                return line.strip()
    return None


class Run:
    def __init__(self, completed, node):
        if ON_WINDOWS:
            failure = wine_start_failure(completed.stdout, completed.stderr)
            if failure:
                raise AssertionError(f"Wine could not start the program: {failure}")
        self.code = completed.returncode
        self.sent = completed.stdout  # as the program wrote it, its line ends too
        self.raw = completed.stdout.replace(b"\r\n", b"\n") if CR_LF else completed.stdout
        out = completed.stdout.decode("latin-1")
        self.err = (completed.stderr or b"").decode("latin-1")
        if CR_LF:
            out = out.replace("\r\n", "\n")
            self.err = self.err.replace("\r\n", "\n")
        lines = out.split("\n", 4)
        self.banner = lines[:4]
        self.body = lines[4] if len(lines) == 5 else ""
        self.node = node

    def report(self, name):
        with open(os.path.join(self.node, name), "rb") as f:
            return f.read()


class Stalled:
    """A run of a test build of the program (varnok_seams) that stops at
    `step` (VARNOK_STALL_AT, tests/stall_seam.h: a step the run tells, or
    "waiting", its first pause for what another process holds) until the
    test lets it go on."""

    def __init__(self, program, cwd, step, folder, env=None, args=(), **popen):
        self.path = os.path.join(folder, "stalled")
        self.step = step
        self.cwd = cwd
        self.process = subprocess.Popen(command(program, *args), cwd=cwd, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, **popen,
                                        env={**BASE_ENV, **(env or {}), "VARNOK_STALL_AT": f"{step}:{self.path}"})

    def wait(self, timeout=60):
        """Until the program is at its step; a failure if it ends first."""
        deadline = time.monotonic() + timeout
        while not os.path.exists(self.path):
            if self.process.poll() is not None:
                run = self.finish()
                raise AssertionError(f"ended with exit code {run.code} before {self.step}: {run.body!r} {run.err!r}")
            if time.monotonic() > deadline:
                self.process.kill()
                self.finish()
                raise AssertionError(f"never reached {self.step}")
            time.sleep(0.01)
        return self

    def go_on(self):
        if os.path.exists(self.path):
            os.unlink(self.path)

    def finish(self, timeout=60):
        """Lets it go on, and its Run once it has ended."""
        self.go_on()
        out, err = self.process.communicate(timeout=timeout)
        return Run(subprocess.CompletedProcess(self.process.args, self.process.returncode, out, err), self.cwd)

    def end(self):
        """Ends it by its process id, where a test failed before it had."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()


class OnTerminal:
    """The program with a terminal for its standard output, so that it shows
    each progress line at once."""

    def __init__(self, program, cwd, env=None, args=()):
        master, slave = pty.openpty()
        tty.setraw(slave)
        self.process = subprocess.Popen([program, *args], cwd=cwd, stdout=slave, stderr=subprocess.PIPE,
                                        env={**BASE_ENV, **(env or {})})
        os.close(slave)
        self.master = master
        self.seen = b""

    def _read(self, deadline):
        ready, _, _ = select.select([self.master], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            return False
        try:
            data = os.read(self.master, 4096)
        except OSError:  # the program has closed the terminal
            return False
        self.seen += data
        return bool(data)

    def wait_for(self, text, timeout=20):
        deadline = time.monotonic() + timeout
        while text.encode() not in self.seen:
            if not self._read(deadline):
                raise AssertionError(f"never printed {text!r}: {self.seen!r}")

    def finish(self, timeout=30, encoding="latin-1"):
        """The exit code, and what the terminal got after the banner."""
        deadline = time.monotonic() + timeout
        while self._read(deadline):
            pass
        self.process.wait(timeout=timeout)
        self.err = self.process.stderr.read().decode("latin-1")
        self.process.stderr.close()
        os.close(self.master)
        return self.process.returncode, self.seen.decode(encoding).split("\n", 4)[4]



def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data, mtime=None):
    """`data` as the file's bytes, and `mtime` as its time when given."""
    with open(path, "wb") as f:
        f.write(data)
    if mtime is not None:
        os.utime(path, (mtime, mtime))


def read_calls(path):
    """The call counts that varnok_seams wrote at exit (VARNOK_CALLS)."""
    with open(path) as f:
        return {name: int(count) for name, count in (line.split() for line in f)}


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

    def run_varnok(self, *args, env=None, may_create=(), cwd=None, program=None, as_user=None,
                   stderr=subprocess.PIPE, banner=True, dos=None):
        """Runs the program (as the user id `as_user`, when given; under
        DOSBox with the further options `dos` of dosbox.run for the DOS
        build); asserts that no existing file changed and that only report
        files and `may_create` (paths below the main directory) appeared."""
        before = snapshot(self.root)
        if ON_DOS:
            completed = dosbox.run(program or VARNOK, self.root, cwd or self.node, args, env=env, **(dos or {}))
        else:
            account = {} if as_user is None else {"user": as_user, "group": as_user, "extra_groups": []}
            completed = subprocess.run(command(program or VARNOK, *args), cwd=cwd or self.node,
                                       stdout=subprocess.PIPE, stderr=stderr, env={**BASE_ENV, **(env or {})},
                                       timeout=60, **account)
        after = snapshot(self.root)
        for name, data in before.items():
            if os.path.basename(name) not in REPORTS:
                self.assertEqual(after.get(name), data, f"{name} changed")
        allowed = {os.path.relpath(self.path(p), self.root) for p in may_create}
        for name in after.keys() - before.keys():
            if os.path.basename(name) not in REPORTS:
                self.assertIn(name, allowed, f"{name} appeared")
        run = Run(completed, cwd or self.node)
        run.files = getattr(completed, "files", {})
        run.written = getattr(completed, "written", {})
        if completed.stdout and banner:
            self.assertEqual(run.banner[0], "Varnok 1.2")
            self.assertEqual(run.banner[3], "")
        return run

    def run_counting_pauses(self, *args, env=None):
        """run_varnok, and how many pauses the run made: counted by the test
        build (SEAMS) where there is one, and in qemu's log of the system
        calls for a program of another processor; None for DOS."""
        log = os.path.join(self.scratch(), "calls.txt")
        if SEAMS:
            run = self.run_varnok(*args, program=SEAMS, env={**(env or {}), "VARNOK_CALLS": log})
            return run, read_calls(log)["sleep"]
        if RUNNER:
            run = self.run_varnok(*args, env={**(env or {}), "QEMU_STRACE": "1", "QEMU_LOG_FILENAME": log})
            with open(log, encoding="latin-1") as f:
                return run, sum(1 for line in f if PAUSE_CALL.search(line))
        return self.run_varnok(*args, env=env), None

    def stalled(self, step, program=None, env=None, args=(), as_user=None):
        """The program (varnok_seams of this host by default) started in the
        node directory, and waited for until it is at `step` (Stalled)."""
        account = {} if as_user is None else {"user": as_user, "group": as_user, "extra_groups": []}
        folder = self.scratch()
        if as_user is not None:
            os.chmod(folder, 0o777)
        stalled = Stalled(program or VARNOK_SEAMS, self.node, step, folder, env=env, args=args, **account)
        self.addCleanup(stalled.end)
        return stalled.wait()

    def assertFailsAtStartUp(self, run, message):
        """The message alone after the banner, with no line end, and exit code 1;
        standard output being no terminal, the message once more as the last
        line of standard error."""
        self.assertEqual(run.code, 1, run.body)
        self.assertEqual(run.body, message)
        self.assertTrue(run.err.endswith(f"varnok: {message}\n"), run.err)

    def assertReadme(self, path, words):
        """A README of a zip: DOS text (CR LF at every line end, the last
        one too) that holds each of `words`."""
        with open(path, "rb") as f:
            readme = f.read()
        lines = readme.split(b"\r\n")
        self.assertEqual(lines[-1], b"")
        self.assertFalse([line for line in lines if b"\n" in line or b"\r" in line])
        for word in words:
            self.assertIn(word, readme)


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
