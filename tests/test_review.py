"""varnok --review in a real pseudo-terminal, its screen read by a terminal
emulator (Debian's python3-pyte, so this module runs on Debian's Python):
the keys and what each writes to DUPEOK.TXT, byte for byte; every way out,
with the terminal's modes, cursor and screen as they were found; a
resize; a name that holds escape sequences; two reviews at once; and no
terminal at all."""

import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unittest

try:
    import pyte
except ImportError as missing:  # a failure, not a skip: tools/install-test-deps brings it
    raise ImportError(f"test_review needs Debian's python3-pyte ({missing}); run tools/install-test-deps") from None

from varnok_testing import (BASE_ENV, VARNOK, VARNOK_SEAMS, BbsTestCase, U, needs_tool, read, read_calls, snapshot,
                            write)

# A key is waited for at most this long: a review answers in milliseconds.
WAIT = 20

DOWN, END, PAGE_DOWN, HOME, ESC = "\x1b[B", "\x1b[F", "\x1b[6~", "\x1b[H", "\x1b"

# The board: three pairs, the first in the last report, the other two new.
USERS = [
    U("Alice Arden", "555-0142", "rose", "02-14-70", city="Springfield"),
    U("Bob Baxter", "555-0199", "tulip", "11-30-68", city="Shelbyville"),
    U("Carol Chen", "555-0142", "rose", "01-01-71", city="Springfield"),
    U("Dave Dunn", "555-0100", "tulip", "11-30-68", city="Shelbyville"),
    U("Hank Hill", "555-0199", "x1", "01-02-60", city="Shelbyville"),
    U("Ivy Irwin", "555-0177", "lily", "03-03-73", city="Ogdenville"),
]
L13 = b"users 1 (Alice Arden) and 3 (Carol Chen) share: phone, password, city"
L24 = b"users 2 (Bob Baxter) and 4 (Dave Dunn) share: password, birthday, city"
L25 = b"users 2 (Bob Baxter) and 5 (Hank Hill) share: phone, city"
PHONE13 = b"phone 5550142: users 1 (Alice Arden), 3 (Carol Chen)"
CITY13 = b"city SPRINGFIELD: users 1 (Alice Arden), 3 (Carol Chen)"
CITY245 = b"city SHELBYVILLE: users 2 (Bob Baxter), 4 (Dave Dunn), 5 (Hank Hill)"
LAST_REPORT = L13 + b"\r\n"


class Emulator(pyte.Screen):
    """pyte's screen with xterm's alternate screen (mode 1049), which pyte
    lacks: entering it keeps the shell's screen and cursor, leaving it
    puts them back."""

    def __init__(self, columns, lines):
        super().__init__(columns, lines)
        self.kept = None
        self.shell_screen = None

    def set_mode(self, *modes, **kwargs):
        if kwargs.get("private") and 1049 in modes:
            self.kept = ({y: dict(line) for y, line in self.buffer.items()}, self.cursor.x, self.cursor.y)
            self.shell_screen = list(self.display)
            self.erase_in_display(2)
        super().set_mode(*modes, **kwargs)

    def reset_mode(self, *modes, **kwargs):
        if kwargs.get("private") and 1049 in modes and self.kept:
            lines, x, y = self.kept
            self.buffer.clear()
            for row, line in lines.items():
                self.buffer[row].update(line)
            self.cursor.x, self.cursor.y = x, y
            self.kept = None
        super().reset_mode(*modes, **kwargs)


def set_size(fd, columns, rows):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


class Review:
    """The program on a terminal of its own, whose controlling terminal it
    is (so that a resize sends SIGWINCH and a hang-up SIGHUP), in modes set
    as a shell might leave them."""

    def __init__(self, node, args=("--review",), env=None, program=VARNOK, columns=80, rows=24):
        self.master, self.slave = pty.openpty()
        set_size(self.slave, columns, rows)
        modes = termios.tcgetattr(self.slave)
        modes[0] &= ~termios.IXON  # a sysop who turned flow control off
        modes[6][termios.VKILL] = b"\x0b"
        termios.tcsetattr(self.slave, termios.TCSANOW, modes)
        self.modes_before = termios.tcgetattr(self.slave)
        self.screen = Emulator(columns, rows)
        self.stream = pyte.ByteStream(self.screen)
        # Standard error in a file, not a pipe: under Wine a process that
        # the program's start brings up (the desktop's explorer.exe) may
        # inherit it and live on after the program, and a pipe would then
        # never reach its end.
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [program, *args], cwd=node, stdin=self.slave, stdout=self.slave, stderr=self.errors,
            env={**BASE_ENV, "TERM": "xterm", **(env or {})}, start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))

    def _take(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:  # the program has gone, and the terminal with it
            return False
        self.stream.feed(data)
        return bool(data)

    def text(self):
        return "\n".join(self.screen.display)

    def wait_until(self, shown, what):
        deadline = time.monotonic() + WAIT
        while not shown():
            if time.monotonic() > deadline or not self._take(max(0, deadline - time.monotonic())):
                raise AssertionError(f"the screen never showed {what}:\n{self.text()}")

    def wait_for(self, words):
        self.wait_until(lambda: words in self.text(), repr(words))

    def press(self, *keys):
        for key in keys:
            os.write(self.master, key.encode("latin-1"))

    def answered(self):
        """Every key pressed has been answered: the help screen, asked for
        after them, is shown; it is left again."""
        self.press("?")
        self.wait_for("The keys of the review")
        self.press(" ")
        self.wait_for("Varnok review:")

    def resize(self, columns, rows):
        self.screen.resize(rows, columns)
        set_size(self.master, columns, rows)

    def end(self, *keys):
        """Presses `keys` and waits for the program to end: its exit code."""
        self.press(*keys)
        deadline = time.monotonic() + WAIT
        while self.process.poll() is None and time.monotonic() < deadline:
            self._take(0.05)
        while self._take(0.05):
            pass
        code = self.process.wait(timeout=WAIT)
        self.errors.seek(0)
        self.err = self.errors.read().decode("latin-1")
        return code

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.errors.close()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


class ReviewTestCase(BbsTestCase):
    def board(self, users=USERS, cleared=None, **options):
        self.tree(users, **options)
        write(os.path.join(self.node, "DUPEALL.OUT"), LAST_REPORT)
        # Last night's report alone: no marks kept from a review before.
        if os.path.exists(os.path.join(self.node, "DUPEMARK.DAT")):
            os.unlink(os.path.join(self.node, "DUPEMARK.DAT"))
        if cleared is not None:
            write(self.cleared_path(), cleared)
        elif os.path.exists(self.cleared_path()):
            os.unlink(self.cleared_path())

    def cleared_path(self):
        # The review writes the main directory's list, which every node reads.
        return os.path.join(self.main, "DUPEOK.TXT")

    def cleared(self):
        path = self.cleared_path()
        return read(path) if os.path.exists(path) else None

    def review(self, **options):
        review = Review(self.node, **options)
        self.addCleanup(review.close)
        review.wait_for("Varnok review:")
        return review

    def assertNoTemporaryFile(self):
        for folder in (self.node, self.main):
            self.assertEqual([n for n in os.listdir(folder) if ".$" in n], [])


# (keys, DUPEOK.TXT before (None: none), DUPEOK.TXT after)
KEYS = [
    ("C", None, L13 + b"\r\n"),
    (DOWN + "C", b"; mine\n", b"; mine\n" + L24 + b"\n"),
    (END + "C", b"; mine\r\nphone 5550100:", b"; mine\r\nphone 5550100:\r\n" + L25 + b"\r\n"),
    ("N" + "C", b"; a\r; b\r", b"; a\r; b\r" + L24 + b"\r"),
    ("/5\r" + "C", None, L25 + b"\r\n"),
    ("/dUn\r" + "C", None, L24 + b"\r\n"),
    (PAGE_DOWN + "C", None, L25 + b"\r\n"),
    (DOWN + HOME + "C", None, L13 + b"\r\n"),
    ("CC", None, L13 + b"\r\n" + L24 + b"\r\n"),
    ("CCU", None, L13 + b"\r\n"),
    ("CU", b"; mine\r\n; no end", b"; mine\r\n; no end"),
    ("F1U", b"; mine\n", b"; mine\n"),
    ("F1", None, PHONE13 + b"\r\n"),
    ("F2", b"", CITY13 + b"\r\n"),
    # The city of 2, 4 and 5: pair 2-5 keeps only a phone and leaves the
    # list, pair 2-4 keeps two keys and stays, the current one now.
    (END + "F2" + "C", None, CITY245 + b"\r\n" + L24 + b"\r\n"),
    ("F" + ESC, None, None),
    ("U", None, None),
]


class Keys(ReviewTestCase):
    def test_each_key_and_what_it_writes(self):
        for keys, before, after in KEYS:
            with self.subTest(keys=keys, before=before):
                self.board(cleared=before)
                review = self.review()
                review.press(*keys)
                review.answered()
                self.assertEqual(review.end("q"), 0, review.err)
                self.assertEqual(self.cleared(), after)
                self.assertNoTemporaryFile()

    def test_a_clear_is_read_by_the_next_sweep(self):
        self.board()
        review = self.review()
        review.press("C", DOWN, "F1")
        review.answered()
        self.assertEqual(review.end("q"), 0, review.err)
        for line in self.cleared().split(b"\r\n")[:-1]:
            self.assertIn(line, read(os.path.join(self.node, "DUPEALL.OUT")))
        run = self.run_varnok("--all")
        self.assertEqual(run.code, 0, run.err)
        self.assertEqual(run.report("DUPEALL.OUT").split(b"\r\n\r\n")[0], L24)
        # The pair and the phone, and the part-2 lines of the pair alone.
        self.assertIn("\t4 left out as cleared in DUPEOK.TXT.\n", run.body)


# The calls that put a clear on the disk, and the review's answers.
DURABLE = re.compile(r'^(openat|fsync|rename|renameat2?|read|write)\((.*)\)\s+= (-?\d+)')


@needs_tool(shutil.which("strace"), "strace")
class OnTheDisk(ReviewTestCase):
    def test_a_clear_is_on_the_disk_before_its_key_is_answered(self):
        # Seen from outside: the new DUPEOK.TXT written and put on the disk,
        # renamed over the old one, the rename put on the disk with its
        # folder, and only then the screen's answer to C. LeakSanitizer
        # cannot work under ptrace.
        self.board(cleared=b"; mine\r\n")
        log = os.path.join(self.scratch(), "trace.txt")
        review = self.review(program=shutil.which("strace"), env={"ASAN_OPTIONS": "detect_leaks=0"},
                             args=("-qq", "-s0", "-o", log, "-e", "trace=openat,fsync,rename,renameat,renameat2,read,write",
                                   VARNOK, "--review"))
        review.press("C")
        review.wait_for("Cleared in DUPEOK.TXT: users 1 and 3")
        self.assertEqual(review.end("q"), 0, review.err)
        with open(log, encoding="latin-1") as f:
            calls = [m.groups() for m in map(DURABLE.match, f) if m]
        # What each call did, by the name of the file it was made on.
        names, done = {}, []
        for call, arguments, result in calls:
            if call == "openat":
                names[int(result)] = arguments
            elif call == "fsync":
                done.append(("synced", names[int(arguments)]))
            elif call.startswith("rename"):
                done.append(("renamed to", os.path.basename(re.findall(r'"([^"]*)"', arguments)[-1])))
            elif call == "read" and arguments.startswith("0,"):
                done.append(("key read", ""))
            elif call == "write" and arguments.startswith("1,"):
                done.append(("answered", ""))
        renamed = done.index(("renamed to", "DUPEOK.TXT"))
        self.assertEqual(done[renamed - 1][0], "synced")
        self.assertIn("DUPEOK.$", done[renamed - 1][1])
        self.assertEqual(done[renamed + 1][0], "synced")
        self.assertIn("O_DIRECTORY", done[renamed + 1][1])
        key = max(i for i in range(renamed) if done[i][0] == "key read")
        self.assertNotIn(("answered", ""), done[key:renamed + 2])
        self.assertIn(("answered", ""), done[renamed + 2:])
        self.assertEqual(self.cleared(), b"; mine\r\n" + L13 + b"\r\n")

    def test_a_pair_shown_is_new_no_more_at_the_next_run(self):
        self.board()
        review = self.review()
        self.assertIn("pair 1 of 3, 2 new", review.text())
        # Bob and Dave, side by side; Bob and Hank only in the list.
        review.press(DOWN)
        review.answered()
        self.assertEqual(review.end("q"), 0, review.err)
        run = self.run_varnok("--all")
        self.assertEqual(run.code, 0, run.err)
        part_1 = run.report("DUPEALL.OUT").split(b"\r\n\r\n")[0]
        self.assertEqual(part_1, b"\r\n".join([L13, L24, L25 + b" (new)"]))
        self.assertIn("pair 1 of 3, 1 new", self.review().text())


class TheScreen(ReviewTestCase):
    def test_what_it_shows(self):
        self.board()
        review = self.review()
        text = review.text()
        self.assertIn("pair 1 of 3, 2 new", text)
        lines = review.screen.display
        self.assertRegex(lines[1], r"^  +1 Alice Arden +3 Carol Chen +phone, password, city")
        self.assertRegex(lines[2], r"^\* +2 Bob Baxter +4 Dave Dunn +password, birthday, city")
        self.assertTrue(all(review.screen.buffer[1][x].reverse for x in range(80)))
        self.assertFalse(review.screen.buffer[2][10].reverse)
        self.assertIn("users 1 and 3, weight 4.75, share: phone, password, city", text)
        phone = next(y for y, line in enumerate(lines) if line.startswith(" Phone"))
        self.assertTrue(lines[phone].startswith(" Phone      555-0142"))
        self.assertTrue(review.screen.buffer[phone][12].bold)
        self.assertIn("Password   the same", text)
        self.assertNotIn("rose", text.lower())
        self.assertNotIn("Alias", text)
        self.assertTrue(lines[23].startswith(" C clear pair  F clear form  U undo  N next new  / find  ? all keys  Q quit"))
        self.assertTrue(review.screen.cursor.hidden)
        # A pair's records are read again as it becomes current.
        with open(self.path("MWORK", "USERS.DAT"), "r+b") as users:
            users.seek(3 * 256 + 78)
            users.write(b"555-0123\0")
        review.press(DOWN)
        review.wait_for("users 2 and 4 (new)")
        self.assertRegex(review.text(), r"\n Phone +555-0199 +555-0123 *\n")
        self.assertIn("Password   the same", review.text())
        review.press("F2")
        review.wait_for("city SHELBYVILLE (1 left the list, 1 lost it")
        self.assertIn("pair 2 of 2", review.text())
        # What the pair still shares weighs now: a password and a birthday
        # that two of the six users hold, log2(3) each.
        self.assertIn("users 2 and 4 (new), weight 3.16, share: password, birthday", review.text())
        self.assertRegex(review.text(), r"\n\* +2 Bob Baxter +4 Dave Dunn +password, birthday +\n")
        self.assertEqual(review.end("q"), 0)

    def test_aliases_where_the_board_allows_them(self):
        self.board([U("Ann", "555-0142", "a", Alias="Annie"), U("Bo", "555-0142", "a", Alias="Annie")], aliases=1)
        review = self.review()
        self.assertRegex(review.text(), r"\n Alias +Annie +Annie")
        self.assertEqual(review.end("q"), 0)


# (what ends it, exit code): a key, a signal, or an error of the data-access layer
WAYS_OUT = [
    ("q", 0), ("Q", 0), (ESC, 0), ("\x03", 0),
    (signal.SIGTERM, -signal.SIGTERM), (signal.SIGHUP, -signal.SIGHUP), (signal.SIGINT, -signal.SIGINT),
    ("records gone", 1),
]


class WaysOut(ReviewTestCase):
    def test_the_terminal_is_left_as_it_was_found(self):
        for way, code in WAYS_OUT:
            with self.subTest(way=way):
                self.board()
                review = self.review()
                review.press("C")
                review.answered()
                if isinstance(way, signal.Signals):
                    review.process.send_signal(way)
                    ended = review.end()
                elif way == "records gone":
                    os.truncate(self.path("MWORK", "USERS.DAT"), 256)
                    ended = review.end(DOWN)
                else:
                    ended = review.end(way)
                self.assertEqual(ended, code, review.err)
                self.assertEqual(termios.tcgetattr(review.slave), review.modes_before)
                self.assertFalse(review.screen.cursor.hidden)
                shown = [line.rstrip() for line in review.screen.display]
                shell = [line.rstrip() for line in review.screen.shell_screen]
                if code == 1:
                    at = next(y for y, line in enumerate(shown) if "Disk read error: USERS.DAT" in line)
                    # The message begins where the shell's next line would
                    # have, below the last line it showed: a full screen has
                    # scrolled its first lines away by then.
                    end = max(y for y, line in enumerate(shell) if line) + 1
                    self.assertEqual(shown[:at], shell[end - at:end])
                else:
                    self.assertEqual(shown, shell)
                self.assertIn("Total number of real users -- 6", "\n".join(shown))
                self.assertEqual(self.cleared(), L13 + b"\r\n")
                self.assertNoTemporaryFile()

    def test_a_lost_terminal_ends_it_with_its_clears_kept(self):
        self.board()
        review = self.review()
        review.press("C")
        review.answered()
        os.close(review.master)
        self.assertEqual(review.process.wait(timeout=WAIT), -signal.SIGHUP)
        self.assertEqual(self.cleared(), L13 + b"\r\n")


class Resize(ReviewTestCase):
    def test_drawn_again_at_each_size(self):
        self.board()
        review = self.review()
        review.resize(100, 30)
        review.wait_until(lambda: review.screen.display[29].startswith(" C clear pair"), "the keys at row 30")
        self.assertTrue(review.screen.display[0].startswith(" Varnok review: pair 1 of 3"))
        review.resize(60, 20)
        review.wait_for("this one is 60 by 20.")
        self.assertIn("The review needs 80 by 24;", review.text())
        review.resize(80, 24)
        review.wait_for("C clear pair")
        self.assertEqual(review.end("q"), 0)


class BoardText(ReviewTestCase):
    def test_a_name_with_escape_sequences_changes_nothing(self):
        name = b"\x1b]0;owned\x07\x1b[2J\x9bEve"
        for locale, shown in (("C.UTF-8", "\u2190]0;owned\u2022\u2190[2J\u00a2Eve"), ("C", "?]0;owned??[2J?Eve")):
            with self.subTest(locale=locale):
                self.board([U(name, "555-0142"), U("Al", "555-0142"), U("Cy", "555-0142")])
                review = self.review(env={"LC_ALL": locale})
                self.assertIn(shown, review.text())
                self.assertEqual(review.screen.title, "")
                self.assertTrue(review.screen.display[0].startswith(" Varnok review: pair 1 of"))
                self.assertEqual(review.end("q"), 0)


class TwoAtOnce(ReviewTestCase):
    def test_each_clear_is_kept(self):
        self.board()
        stall = os.path.join(self.scratch(), "stall")
        first = self.review(program=VARNOK_SEAMS, env={"VARNOK_STALL_BEFORE_RENAME": f"DUPEOK.TXT:{stall}"})
        second = self.review()
        first.press("C")
        deadline = time.monotonic() + WAIT
        while not os.path.exists(stall):
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)
        # The first has its new form written, not yet in place: the second
        # waits for its turn, then adds to what the first put there.
        second.press(DOWN, "C")
        second.wait_for("Another run is changing DUPEOK.TXT: waiting")
        os.unlink(stall)
        second.wait_for("Cleared in DUPEOK.TXT: users 2 and 4")
        first.answered()
        self.assertEqual(first.end("q"), 0, first.err)
        self.assertEqual(second.end("q"), 0, second.err)
        self.assertEqual(self.cleared(), L13 + b"\r\n" + L24 + b"\r\n")


class Failures(ReviewTestCase):
    def test_a_change_that_fails_is_shown_and_leaves_the_file(self):
        # The third rename is DUPEOK.TXT's, the first DUPEALL.OUT's, the
        # second DUPEMARK.DAT's (the first pair, on screen, is not new).
        self.board(cleared=b"; mine\r\n")
        review = self.review(program=VARNOK_SEAMS, env={"VARNOK_FAULT": "crossed:3"})
        review.press("C")
        review.wait_for("Not cleared, DUPEOK.TXT is as it was:")
        self.assertIn("pair 1 of 3", review.text())
        self.assertEqual(review.end("q"), 0)
        self.assertEqual(self.cleared(), b"; mine\r\n")
        self.assertNoTemporaryFile()

    def test_no_terminal(self):
        for stdin, stdout, which in (("null", "terminal", "standard input is not a terminal"),
                                     ("terminal", "pipe", "standard output is not a terminal"),
                                     ("null", "pipe", "neither standard input nor standard output is a terminal")):
            with self.subTest(which=which):
                self.board()
                before = snapshot(self.root)
                calls = os.path.join(self.scratch(), "calls.txt")
                master, slave = pty.openpty()
                self.addCleanup(os.close, master)
                with open(os.devnull, "rb") as null:
                    completed = subprocess.run(
                        [VARNOK_SEAMS, "--review"], cwd=self.node, stdin=null if stdin == "null" else slave,
                        stdout=subprocess.PIPE if stdout == "pipe" else slave, stderr=subprocess.PIPE,
                        env={**BASE_ENV, "VARNOK_CALLS": calls}, timeout=WAIT)
                os.close(slave)
                self.assertEqual(completed.returncode, 1)
                self.assertEqual(completed.stderr.decode(), f"varnok: --review needs a terminal: {which}\n")
                if stdout == "pipe":
                    self.assertEqual(completed.stdout, b"")
                self.assertEqual(read_calls(calls)["open"], 0)
                self.assertEqual(snapshot(self.root), before)


if __name__ == "__main__":
    unittest.main()
