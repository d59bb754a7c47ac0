"""varnok --review of the Windows build under Wine, on a pseudo-terminal of
which Wine makes the program's console: Wine's console draws the screen
buffer that is shown with VT sequences and reads the terminal's keys as a
Windows console's input records, so that the program's own console code
(screen_windows.cpp) is what the test drives, its screen read by pyte as
test_review reads a terminal (on Debian's Python, which has python3-pyte).

What Wine's console cannot do is reached through the seams of the Windows
varnok_seams: Ctrl-Break and a closed console window (VARNOK_CONSOLE_EVENT),
a window resized while the review runs (VARNOK_CONSOLE_SIZE: Wine's
console keeps the size its terminal had), the cells written where Wine's
terminal cannot show them as a Windows console would, a character of a
two-byte code page (VARNOK_SCREEN_CELLS), the keys the review took
(VARNOK_KEYS_TAKEN), and the stall at the first pause of a wait for a turn
(VARNOK_STALL_AT), so that a wait never depends on the speed of the machine.
"""

import os
import pty
import subprocess
import tempfile
import termios
import time
import unittest

from test_review import (DOWN, END, ESC, KEYS, L13, L24, L25, WAIT, Review, ReviewTestCase)
from test_windows import SEAMS_EXE, WindowsNode
from varnok_testing import BASE_ENV, ON_WINDOWS, VARNOK, U, command, read, snapshot

# Wine's console writes the terminal's characters in UTF-8 only under a
# UTF-8 locale; the program shows board text in the board's code page
# whatever the locale.
WINE_ENV = {"LC_ALL": "C.UTF-8"}

# The attributes the review gives the sysop's grey on black, Wine's console's
# own: normal, highlighted (reversed), marked (bright).
NORMAL, HIGHLIGHTED, MARKED = 0x07, 0x70, 0x0F
LEADING, TRAILING = 0x0100, 0x0200


class OnWine(Review):
    """The Windows program on a terminal of its own, as Review runs the
    Linux one; every byte the terminal got is kept in `raw`."""

    def __init__(self, node, program=VARNOK, env=None, **options):
        self.raw = b""
        self.reading = False
        wine, *args = command(program, "--review")
        super().__init__(node, args=args, program=wine, env={**WINE_ENV, **(env or {})}, **options)
        feed = self.stream.feed

        def keep(data):
            self.raw += data
            feed(data)

        self.stream.feed = keep

    def press(self, *keys):
        """Each key once Wine's console has made its terminal raw, which it
        does when the program first reads a key: before then the terminal
        would echo it and hold it for a line end."""
        deadline = time.monotonic() + WAIT
        while keys and not self.reading and termios.tcgetattr(self.slave)[3] & termios.ICANON:
            if time.monotonic() > deadline:
                raise AssertionError("Wine's console never read the keys")
            time.sleep(0.01)
        self.reading = self.reading or bool(keys)
        super().press(*keys)


def read_cells(path, shown=lambda rows: True, what="a wait for a key"):
    """The rows of the screen that VARNOK_SCREEN_CELLS wrote at the
    review's last wait for a key, once they are `shown`: (character,
    attributes) for each cell."""
    deadline = time.monotonic() + WAIT
    while True:
        rows = []
        if os.path.exists(path):
            for line in read(path).decode().splitlines():
                rows.append([(chr(int(c, 16)), int(a, 16)) for c, a in (cell.split(":") for cell in line.split())])
            if shown(rows):
                return rows
        if time.monotonic() > deadline:
            raise AssertionError(f"the screen never showed {what}:\n" + "\n".join(map(row_text, rows)))
        time.sleep(0.01)


def row_text(row):
    return "".join(character for character, _ in row)


def wait_for_file(path):
    deadline = time.monotonic() + WAIT
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise AssertionError(f"never made {path}")
        time.sleep(0.01)


def stop(node):
    """A node that a failed test left holding its file lets go of it."""
    if node.process.poll() is None:
        node.process.kill()
        node.process.wait()
    node.process.stdin.close()
    node.process.stdout.close()


@unittest.skipUnless(ON_WINDOWS, "for the Windows build under Wine")
class WindowsReviewTestCase(ReviewTestCase):
    def review(self, **options):
        """The review once its first screen is whole: Wine's console draws
        it a row at a time, the keys last."""
        review = OnWine(self.node, **options)
        self.addCleanup(review.close)
        review.wait_for("Varnok review:")
        review.wait_for("? all keys  Q quit")
        return review

    def assertGivenBack(self, review):
        """The sysop's own screen buffer is shown again, with its cursor:
        the console of the scan, not the review."""
        self.assertFalse(review.screen.cursor.hidden)
        text = review.text()
        self.assertIn("Total number of real users -- 6", text)
        self.assertNotIn("Varnok review:", text)
        self.assertNotIn("C clear pair", text)


class Keys(WindowsReviewTestCase):
    def test_each_key_and_what_it_writes(self):
        # The table of the Linux review: the keys as a terminal sends them,
        # input records once Wine's console has read them. Wine's console
        # reads a key's sequence from one read of its terminal, with no wait
        # for the rest: each case's keys go in one write. It takes an Esc
        # with a key close behind it for that key with Alt, as a terminal's
        # Meta sends them: an Esc is seen answered before any key follows it.
        for keys, before, after in KEYS:
            with self.subTest(keys=keys, before=before):
                self.board(cleared=before)
                review = self.review()
                review.press(keys)
                if keys.endswith(ESC):
                    review.wait_for("Nothing cleared")
                review.answered()
                shown = review.text()
                self.assertEqual(review.end("q"), 0, review.err)
                self.assertEqual(self.cleared(), after, shown)
                self.assertNoTemporaryFile()


class TheScreen(WindowsReviewTestCase):
    def test_what_it_shows(self):
        self.board()
        cells = os.path.join(self.scratch(), "cells")
        review = self.review(program=SEAMS_EXE, env={"VARNOK_SCREEN_CELLS": cells})
        lines = review.screen.display
        self.assertIn("pair 1 of 3, 2 new", lines[0])
        self.assertRegex(lines[1], r"^  +1 Alice Arden +3 Carol Chen +phone, password, city")
        self.assertRegex(lines[2], r"^\* +2 Bob Baxter +4 Dave Dunn +password, birthday, city")
        phone = next(y for y, line in enumerate(lines) if line.startswith(" Phone"))
        self.assertTrue(lines[phone].startswith(" Phone      555-0142"))
        self.assertIn("Password   the same", review.text())
        self.assertNotIn("rose", review.text().lower())
        self.assertTrue(lines[23].startswith(" C clear pair  F clear form  U undo  N next new  / find"))
        self.assertTrue(review.screen.cursor.hidden)
        # The looks as attributes of the sysop's grey on black: the current
        # pair reversed, whole; what they share bright.
        shown = read_cells(cells)
        self.assertEqual((len(shown), len(shown[0])), (24, 80))
        self.assertEqual({attributes for _, attributes in shown[1]}, {HIGHLIGHTED})
        self.assertEqual(shown[2][8], ("B", NORMAL))
        self.assertEqual(shown[phone][12], ("5", MARKED))
        self.assertEqual(review.end("q"), 0, review.err)

    def test_the_consoles_own_size(self):
        for columns, rows in ((100, 30), (60, 20)):
            with self.subTest(columns=columns, rows=rows):
                self.board()
                review = OnWine(self.node, columns=columns, rows=rows)
                self.addCleanup(review.close)
                if columns >= 80:
                    review.wait_until(lambda: review.screen.display[rows - 1].startswith(" C clear pair"),
                                      f"the keys at row {rows}")
                    self.assertTrue(review.screen.display[0].startswith(" Varnok review: pair 1 of 3"))
                else:
                    review.wait_for(f"this one is {columns} by {rows}.")
                    self.assertIn("The review needs 80 by 24;", review.text())
                self.assertEqual(review.end("q"), 0, review.err)


class Resize(WindowsReviewTestCase):
    def test_drawn_again_when_the_window_changes_size(self):
        # The seams resize the console's buffer and window at the first and
        # the third wait for a key, as a sysop drags the window's edge. The
        # cells tell what the program drew: Wine's console, which draws on
        # its terminal when it can, may never draw the first screen there.
        self.board()
        cells = os.path.join(self.scratch(), "cells")
        review = OnWine(self.node, program=SEAMS_EXE,
                        env={"VARNOK_SCREEN_CELLS": cells, "VARNOK_CONSOLE_SIZE": "1:60x20,3:100x30"})
        self.addCleanup(review.close)
        small = read_cells(cells, lambda rows: len(rows) == 20, "60 by 20")
        self.assertEqual(len(small[0]), 60)
        self.assertEqual(row_text(small[1]).rstrip(), "this one is 60 by 20.")
        review.press("x")
        large = read_cells(cells, lambda rows: len(rows) == 30, "100 by 30")
        self.assertEqual(len(large[0]), 100)
        self.assertTrue(row_text(large[0]).startswith(" Varnok review: pair 1 of 3"))
        self.assertTrue(row_text(large[29]).startswith(" C clear pair"))
        self.assertEqual(review.end("q"), 0, review.err)


# (what ends it, exit code, the last key the review took): a key (Ctrl-C,
# which Wine's console raises as an event whatever the input mode, among
# them), an error of the data-access layer, or an event of the console
# through the seams (its exit code Wine's: none is asserted).
KEY_DOWN = 0x101
WAYS_OUT = [("q", 0, ord("q")), ("Q", 0, ord("Q")), (ESC, 0, 27), ("\x03", 0, 3), ("records gone", 1, KEY_DOWN),
            ("break", None, ord("C")), ("close", None, ord("C"))]


class WaysOut(WindowsReviewTestCase):
    def test_the_sysops_screen_is_given_back(self):
        for way, code, last_key in WAYS_OUT:
            with self.subTest(way=way):
                self.board()
                keys = os.path.join(self.scratch(), "keys")
                env = {"VARNOK_KEYS_TAKEN": keys}
                if code is None:
                    # The second wait for a key: once C has been answered.
                    env["VARNOK_CONSOLE_EVENT"] = f"2:{way}"
                review = self.review(program=SEAMS_EXE, env=env)
                review.press("C")
                if code is None:
                    ended = review.end()
                elif way == "records gone":
                    review.answered()
                    os.truncate(self.path("MWORK", "USERS.DAT"), 256)
                    ended = review.end(DOWN)
                else:
                    review.answered()
                    ended = review.end(way)
                if code is not None:
                    self.assertEqual(ended, code, review.err)
                self.assertGivenBack(review)
                if way == "records gone":
                    self.assertIn("Disk read error: USERS.DAT", review.text())
                self.assertEqual(read(keys).split()[-1], str(last_key).encode())
                self.assertEqual(self.cleared(), L13 + b"\r\n")
                self.assertNoTemporaryFile()


class TwoAtOnce(WindowsReviewTestCase):
    def test_each_clear_is_kept(self):
        # Each reads DUPEOK.TXT again, in its turn, before it changes it.
        self.board()
        first, second = self.review(), self.review()
        first.press("C")
        first.wait_for("Cleared in DUPEOK.TXT: users 1 and 3")
        second.press(DOWN, "C")
        second.wait_for("Cleared in DUPEOK.TXT: users 2 and 4")
        first.press(END, "C")
        first.wait_for("Cleared in DUPEOK.TXT: users 2 and 5")
        self.assertEqual(first.end("q"), 0, first.err)
        self.assertEqual(second.end("q"), 0, second.err)
        self.assertEqual(self.cleared(), L13 + b"\r\n" + L24 + b"\r\n" + L25 + b"\r\n")

    def test_a_turn_that_another_run_holds(self):
        # The node lets go while the review is at its first pause for its
        # turn (VARNOK_STALL_AT); or never, and the 5 seconds of the wait,
        # on the test build's own clock, run out at once.
        for let_go, shown, after in (
                (True, "Cleared in DUPEOK.TXT: users 1 and 3", b"; mine\r\n" + L13 + b"\r\n"),
                (False, "Not cleared, DUPEOK.TXT is as it was: another run has kept", b"; mine\r\n")):
            with self.subTest(let_go=let_go):
                self.board(cleared=b"; mine\r\n")
                node = WindowsNode("turn", self.cleared_path(), hold=0)
                self.addCleanup(stop, node)
                stall = os.path.join(self.scratch(), "stalled")
                review = self.review(program=SEAMS_EXE, env={"VARNOK_STALL_AT": f"waiting:{stall}"} if let_go else {})
                review.press("C")
                review.wait_for("Another run is changing DUPEOK.TXT: waiting")
                if let_go:
                    wait_for_file(stall)
                    node.release()
                    node.wait_released()
                    os.unlink(stall)
                review.wait_for(shown)
                self.assertEqual(review.end("q"), 0, review.err)
                if not let_go:
                    node.release()
                    node.wait_released()
                self.assertEqual(self.cleared(), after)
                self.assertNoTemporaryFile()


class BoardText(WindowsReviewTestCase):
    def test_a_name_with_control_bytes_changes_nothing(self):
        self.board([U(b"\x1b]0;owned\x07\x1b[2J\x9bEve", "555-0142"), U("Al", "555-0142"), U("Cy", "555-0142")])
        review = self.review()
        self.assertIn("\u2190]0;owned\u2022\u2190[2J\u00a2Eve", review.text())
        self.assertEqual(review.screen.title, "")
        self.assertTrue(review.screen.display[0].startswith(" Varnok review: pair 1 of"))
        for steering in (b"\x1b]0;owned", b"\x07", b"\x1b[2J", "\u009b".encode()):
            self.assertNotIn(steering, review.raw)
        self.assertEqual(review.end("q"), 0, review.err)

    def test_a_two_byte_character_takes_its_two_cells(self):
        # Code page 932: "日本" in Shift JIS, and a lead byte with no trail
        # byte at the end of a name. Wine's console draws each cell of a
        # wide character as a character of its own on its terminal (where
        # the title scrolls away): the cells are read as written.
        self.board([U(b"\x93\xfa\x96\x7b", "555-0142", "pw"), U(b"Al\x93", "555-0142", "pw")])
        cells = os.path.join(self.scratch(), "cells")
        review = OnWine(self.node, program=SEAMS_EXE, env={"VARNOK_SCREEN_CELLS": cells, "VARNOK_CODEPAGE": "932"})
        self.addCleanup(review.close)
        name_row = read_cells(cells)[1]
        self.assertEqual(name_row[8:13], [("\u65e5", HIGHLIGHTED | LEADING), ("\u65e5", HIGHLIGHTED | TRAILING),
                                          ("\u672c", HIGHLIGHTED | LEADING), ("\u672c", HIGHLIGHTED | TRAILING),
                                          (" ", HIGHLIGHTED)])
        self.assertIn("Al? ", row_text(name_row))
        self.assertEqual(review.end("q"), 0, review.err)


@unittest.skipUnless(ON_WINDOWS, "for the Windows build under Wine")
class NoConsole(ReviewTestCase):
    def test_standard_streams_that_are_no_console(self):
        for stdin, stdout, which in (("null", "terminal", "standard input is not a console"),
                                     ("terminal", "pipe", "standard output is not a console"),
                                     ("null", "pipe", "neither standard input nor standard output is a console")):
            with self.subTest(which=which):
                self.board()
                before = snapshot(self.root)
                master, slave = pty.openpty()
                self.addCleanup(os.close, master)
                # Files, not pipes: a process that Wine brings up for the
                # program (the desktop's explorer.exe) may inherit them and
                # live on after it.
                with open(os.devnull, "rb") as null, tempfile.TemporaryFile() as out, \
                        tempfile.TemporaryFile() as err:
                    completed = subprocess.run(
                        command(VARNOK, "--review"), cwd=self.node, stdin=null if stdin == "null" else slave,
                        stdout=out if stdout == "pipe" else slave, stderr=err, env={**BASE_ENV, **WINE_ENV},
                        timeout=WAIT)
                    out.seek(0)
                    err.seek(0)
                    written, said = out.read(), err.read()
                os.close(slave)
                self.assertEqual(completed.returncode, 1)
                self.assertEqual(said.decode().replace("\r\n", "\n"), f"varnok: --review needs a terminal: {which}\n")
                if stdout == "pipe":
                    self.assertEqual(written, b"")
                self.assertEqual(snapshot(self.root), before)


if __name__ == "__main__":
    unittest.main()
