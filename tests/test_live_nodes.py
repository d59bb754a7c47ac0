"""Varnok beside nodes that are on line: each other node is a real process
that holds a lock (a classic POSIX record lock, as DOS emulators take, or an
open-file-description lock, as dosemu2 and Samba take) until the test lets
it go. The test moves on only when a process has said where it is: the node
prints "locked"; the program, on a terminal, prints each user as it reads.
"""

import os
import re
import shutil
import subprocess
import sys
import time
import unittest

from varnok_testing import (BASE_ENV, VARNOK, VARNOK_SEAMS, BbsTestCase, OnTerminal, U, clean_screen, console, kept, pair,
                            read_calls, screen, summary)

# Another node: locks LENGTH bytes from START of a file, says "locked", and
# keeps the lock until it reads a line (or for HOLD seconds after it). The
# time it reports is taken just before it lets go: a run woken by the
# release may well end before the node could look at the clock again.
NODE = r"""
import fcntl, os, struct, sys, time
path, kind, start, length, hold = sys.argv[1], sys.argv[2], *map(float, sys.argv[3:])
fd = os.open(path, os.O_RDWR)
if kind == "classic":
    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, int(length), int(start), 0)
else:
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK,
                struct.pack("hhxxxxqqixxxx", fcntl.F_WRLCK, 0, int(start), int(length), 0))
print("locked", flush=True)
sys.stdin.readline()
time.sleep(hold)
letting_go = time.monotonic()
os.close(fd)
print("released", letting_go, flush=True)
"""


class Node:
    """Another node holding a lock on part of a file."""

    def __init__(self, path, start, length, kind="classic", hold=0.0):
        self.process = subprocess.Popen(
            [sys.executable, "-c", NODE, path, kind, str(start), str(length), str(hold)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline() == "locked\n"

    def release(self):
        self.process.stdin.write("go\n")
        self.process.stdin.flush()

    def wait_released(self):
        """When the node began to let go, on the clock of time.monotonic()."""
        word, when = self.process.stdout.readline().split()
        assert word == "released"
        self.process.wait(timeout=10)
        self.process.stdin.close()
        self.process.stdout.close()
        return float(when)


def record_range(n):
    return (n - 1) * 256, 256


class LiveNodes(BbsTestCase):
    def users_dat(self):
        return self.path("MWORK", "USERS.DAT")

    def test_run_waits_for_a_record_another_node_holds(self):
        for kind in ("classic", "ofd"):
            with self.subTest(kind):
                shutil.rmtree(os.path.join(self.root, "BBS"), True)
                self.tree([U("A", "1"), U("B", "2"), U("C", "1")])
                node = Node(self.users_dat(), *record_range(2), kind=kind, hold=1.0)
                varnok = subprocess.Popen([VARNOK], cwd=self.node, stdout=subprocess.PIPE, env=BASE_ENV)
                node.release()
                out, _ = varnok.communicate(timeout=30)
                ended = time.monotonic()
                self.assertGreater(ended, node.wait_released(), "finished while the record was held")
                self.assertEqual(varnok.returncode, 0)
                body = out.decode("latin-1").split("\n", 4)[4]
                scan = kept(1, "A", "1") + kept(2, "B", "2") + kept(3, "C", "1")
                self.assertEqual(body, console(scan, [pair("1", 1, "A", 3, "C")], summary(3, 1)))

    def test_a_held_record_is_read_when_it_is_let_go_not_when_the_wait_runs_out(self):
        # Each wait may last five seconds here; the node lets go after about
        # one, so a run that ends well before the wait's time is up was woken
        # by the release itself.
        for kind in ("classic", "ofd"):
            with self.subTest(kind):
                shutil.rmtree(os.path.join(self.root, "BBS"), True)
                self.tree([U("A", "1"), U("B", "2"), U("C", "1")])
                calls = os.path.join(self.scratch(), "calls.txt")
                node = Node(self.users_dat(), *record_range(2), kind=kind, hold=1.0)
                varnok = subprocess.Popen([VARNOK_SEAMS], cwd=self.node, stdout=subprocess.PIPE,
                                          env={**BASE_ENV, "VARNOK_PAUSE_MS": "5000", "VARNOK_CALLS": calls})
                node.release()
                varnok.communicate(timeout=30)
                ended = time.monotonic()
                released = node.wait_released()
                self.assertEqual(varnok.returncode, 0)
                self.assertGreater(ended, released, "finished while the record was held")
                self.assertLess(ended - released, 4.0, "the wait ran its time out")
                self.assertEqual(read_calls(calls)["lock_wait"], 1)

    def test_index_held_longer_than_its_attempts(self):
        # Sixty waits of 20 ms, and of 1 ms, where the timer that ends each
        # wait may well fire before the wait has begun.
        for pause_ms in ("20", "1"):
            with self.subTest(pause_ms=pause_ms):
                shutil.rmtree(os.path.join(self.root, "BBS"), True)
                self.tree([U("A", "1"), U("B", "1")])
                calls = os.path.join(self.scratch(), "calls.txt")
                node = Node(self.path("MWORK", "USERS.IDX"), 0, 6, kind="ofd")
                run = self.run_varnok(program=VARNOK_SEAMS, env={"VARNOK_PAUSE_MS": pause_ms, "VARNOK_CALLS": calls})
                node.release()
                node.wait_released()
                self.assertEqual(run.code, 1)
                self.assertEqual(run.body, "Disk read error: USERS.IDX")
                self.assertEqual(read_calls(calls)["lock_wait"], 60)

    def change_during_run(self, held_record, seen, change):
        """Runs the program while a node holds one record; once the program
        has printed `seen`, `change` alters the files and the node lets go."""
        node = Node(self.users_dat(), *record_range(held_record))
        varnok = OnTerminal(VARNOK, self.node)
        varnok.wait_for(seen)
        change()
        node.release()
        code, body = varnok.finish()
        node.wait_released()
        return code, body

    def test_a_rename_between_scan_and_report_shows_in_the_report(self):
        self.tree([U("Ann", "1"), U("Bob", "1"), U("Cy", "2")])

        def rename_ann():
            with open(self.users_dat(), "r+b") as f:
                f.write(b"Annette".ljust(31, b"\0"))

        # Scanned 1 and 2, waiting for 3: the names are read again later.
        code, body = self.change_during_run(3, "\r2 - Bob", rename_ann)
        self.assertEqual(code, 0)
        scan = kept(1, "Ann", "1") + kept(2, "Bob", "1") + kept(3, "Cy", "2")
        self.assertEqual(screen(body), clean_screen(console(scan, [pair("1", 1, "Annette", 2, "Bob")], summary(3, 1))))

    def test_records_appended_during_the_run_are_not_read(self):
        self.tree([U("Ann", "1"), U("Bob", "2"), U("Cy", "1")])

        def append_two():
            with open(self.users_dat(), "ab") as f:
                f.write(U("Dee", "2") + U("Eve", "1"))

        code, body = self.change_during_run(2, "\r1 - Ann", append_two)
        self.assertEqual(code, 0)
        scan = kept(1, "Ann", "1") + kept(2, "Bob", "2") + kept(3, "Cy", "1")
        self.assertEqual(screen(body), clean_screen(console(scan, [pair("1", 1, "Ann", 3, "Cy")], summary(3, 1))))

    def test_user_file_cut_short_during_the_run(self):
        self.tree([U("Ann", "1"), U("Bob", "2"), U("Cy", "1")])
        code, body = self.change_during_run(
            2, "\r1 - Ann", lambda: os.truncate(self.users_dat(), 256))
        self.assertEqual(code, 1)
        # On a terminal the message ends its line.
        self.assertEqual(body, kept(1, "Ann", "1") + "Disk read error: USERS.DAT\n")


# --- what the program does to the files, seen from outside -------------------------

TRACED = re.compile(r"^(openat|pread64|fcntl|write|pwrite64|ftruncate|close)\((.*)\)\s+= (-?\d+)")
BBS_NAME = re.compile(r"\.(DAT|IDX|SUP)$", re.I)


@unittest.skipUnless(shutil.which("strace"), "needs strace")
class SeenFromOutside(BbsTestCase):
    def trace(self, *args):
        log = os.path.join(self.scratch(), "trace.txt")
        # LeakSanitizer cannot work under ptrace; the other tests check leaks.
        run = self.run_varnok("-s0", "-qq", "-o", log, VARNOK, *args, program=shutil.which("strace"),
                              env={"ASAN_OPTIONS": "detect_leaks=0"})
        self.assertEqual(run.code, 0, run.err)
        with open(log, encoding="latin-1") as f:
            return [m.groups() for m in map(TRACED.match, f) if m]

    def test_each_lock_covers_one_read_and_nothing_is_written(self):
        self.tree([U("Ann", "1"), U("Bob", "1"), U("Cy", "2")], aliases=1)
        names = {}
        held = None   # (fd, start, length) of the lock in force
        reads = []
        for call, arguments, result in self.trace():
            parts = [p.strip() for p in arguments.split(",")]
            if call == "openat":
                name = parts[1].strip('"').rsplit("/", 1)[-1]
                if BBS_NAME.search(name):
                    self.assertNotIn("O_TRUNC", arguments)
                    names[int(result)] = name
                continue
            fd = int(parts[0])
            if fd not in names:
                continue
            name = names[fd]
            self.assertNotIn(call, ("write", "pwrite64", "ftruncate"), f"{call} on {name}")
            if call == "close":
                self.assertIsNone(held)
                del names[fd]
            elif call == "fcntl":
                lock = re.search(r"l_type=(F_WRLCK|F_UNLCK).*l_start=(\d+), l_len=(\d+)", arguments)
                self.assertIn("F_OFD_SETLK", arguments)
                kind, start, length = lock.group(1), int(lock.group(2)), int(lock.group(3))
                if kind == "F_WRLCK":
                    self.assertIsNone(held, "a second lock while one is held")
                    held = (fd, start, length)
                else:
                    self.assertEqual(held, (fd, start, length), "unlock of another range")
                    held = None
            elif call == "pread64":
                length, offset = int(parts[-2]), int(parts[-1])
                reads.append((name, offset, length))
                if name == "SYSDAT2.DAT":
                    self.assertIsNone(held)
                else:
                    self.assertEqual(held, (fd, offset, length), f"read of {name} not under its lock")
        self.assertIsNone(held)
        self.assertEqual(reads, [
            ("SYSDAT2.DAT", 0, 256), ("SYSDAT1.DAT", 0, 256), ("USERS.IDX", 0, 18),
            ("ALIAS.IDX", 0, 18), ("USERS.DAT", 0, 256), ("USERS.DAT", 256, 256),
            ("USERS.DAT", 512, 256), ("USERS.DAT", 0, 256), ("USERS.DAT", 256, 256)])


if __name__ == "__main__":
    unittest.main()
