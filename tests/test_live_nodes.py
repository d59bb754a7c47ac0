"""Varnok beside nodes that are on line: each other node is a real process
that holds a lock (a classic POSIX record lock, as DOS emulators take, or an
open-file-description lock, as dosemu2 and Samba take) until the test lets
it go. The test moves on only when a process has said where it is: the node
prints "locked"; the program, on a terminal, prints each user as it reads.
"""

import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import time
import unittest

from varnok_testing import (BASE_ENV, TEMPORARY_NAME, VARNOK, VARNOK_SEAMS, BbsTestCase, OnTerminal, U, clean_screen,
                            console, kept, needs_tool, pair, read_calls, screen, summary)

# Another node: locks LENGTH bytes from START of a file, says "locked", and
# keeps the lock until it reads a line (or for HOLD seconds after it): to
# write the range (KIND classic or ofd) or only to read it (classic-reader,
# ofd-reader), with a classic POSIX lock or an open-file-description one. The
# time it reports is taken just before it lets go: a run woken by the
# release may well end before the node could look at the clock again.
NODE = r"""
import fcntl, os, struct, sys, time
path, kind, start, length, hold = sys.argv[1], sys.argv[2], *map(float, sys.argv[3:])
fd = os.open(path, os.O_RDWR)
reader = kind.endswith("-reader")
if kind.startswith("classic"):
    fcntl.lockf(fd, (fcntl.LOCK_SH if reader else fcntl.LOCK_EX) | fcntl.LOCK_NB, int(length), int(start), 0)
else:
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhxxxxqqixxxx", fcntl.F_RDLCK if reader else fcntl.F_WRLCK,
                                                   0, int(start), int(length), 0))
print("locked", flush=True)
sys.stdin.readline()
time.sleep(hold)
letting_go = time.monotonic()
os.close(fd)
print("released", letting_go, flush=True)
"""


# Another program with a write lease on a file (F_SETLEASE): an open of it
# by anyone else starts a break of the lease, which this one lets go of only
# HOLD seconds after it reads a line.
LEASE = r"""
import fcntl, os, signal, sys, time
F_SETLEASE = 1024
signal.signal(signal.SIGIO, signal.SIG_IGN)  # told of a break: it keeps its lease a while
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.fcntl(fd, F_SETLEASE, fcntl.F_WRLCK)
print("leased", flush=True)
sys.stdin.readline()
time.sleep(float(sys.argv[2]))
letting_go = time.monotonic()
fcntl.fcntl(fd, F_SETLEASE, fcntl.F_UNLCK)
print("released", letting_go, flush=True)
os.close(fd)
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


def run_until_let_go(case, node, env=None, as_user=None):
    """The test build, on the real clock, beside `node`, which lets go its
    hold a while after the run has begun to wait for it: the run, checked to
    have ended after the node let go."""
    varnok = case.stalled("waiting", env={**(env or {}), "VARNOK_PAUSE_MS": "1000"}, as_user=as_user)
    node.release()
    varnok.go_on()
    run = varnok.finish()
    ended = time.monotonic()
    case.assertGreater(ended, node.wait_released(), "finished while the record was held")
    return run


def record_range(n):
    return (n - 1) * 256, 256


# Records read in windows under one lock (the default), and each under a
# lock of its own: the output must be the same.
RECORDS_PER_LOCK = ({}, {"VARNOK_RECORDS_PER_LOCK": "1"})


class LiveNodes(BbsTestCase):
    def users_dat(self):
        return self.path("MWORK", "USERS.DAT")

    def each_setting(self, users, kinds=("classic",)):
        """A fresh tree of `users` for each setting of the records per lock
        and each kind of node lock; yields (the setting, the kind)."""
        for setting in RECORDS_PER_LOCK:
            for kind in kinds:
                with self.subTest(records_per_lock=setting.get("VARNOK_RECORDS_PER_LOCK", "64"), kind=kind):
                    shutil.rmtree(os.path.join(self.root, "BBS"), True)
                    self.tree(users)
                    yield setting, kind

    def test_run_waits_for_a_record_another_node_holds(self):
        # The node lets go a second after the run has begun to wait for it,
        # on the real clock, so that the run can only end after the release.
        calls = os.path.join(self.scratch(), "calls.txt")
        for setting, kind in self.each_setting([U("A", "1"), U("B", "2"), U("C", "1")], ("classic", "ofd")):
            node = Node(self.users_dat(), *record_range(2), kind=kind, hold=1.0)
            run = run_until_let_go(self, node, env={**setting, "VARNOK_CALLS": calls})
            self.assertEqual(run.code, 0)
            scan = kept(1, "A", "1") + kept(2, "B", "2") + kept(3, "C", "1")
            self.assertEqual(run.body, console(scan, [pair("1", 1, "A", 3, "C")], summary(3, 1)))
            self.assertGreater(read_calls(calls)["sleep"], 1)

    def test_a_node_that_locks_a_record_only_to_read_it_is_never_in_the_way(self):
        # Both read: the program's lock is shared, so neither waits.
        calls = os.path.join(self.scratch(), "calls.txt")
        users = [U("A", "1"), U("B", "2"), U("C", "1")]
        for setting, kind in self.each_setting(users, ("classic-reader", "ofd-reader")):
            node = Node(self.users_dat(), *record_range(2), kind=kind)
            run = self.run_varnok(program=VARNOK_SEAMS, env={**setting, "VARNOK_CALLS": calls})
            node.release()
            node.wait_released()
            self.assertEqual(run.code, 0)
            scan = kept(1, "A", "1") + kept(2, "B", "2") + kept(3, "C", "1")
            self.assertEqual(run.body, console(scan, [pair("1", 1, "A", 3, "C")], summary(3, 1)))
            counted = read_calls(calls)
            self.assertEqual(counted["pause"], 0)
            self.assertEqual(counted["write_lock"], 0)
            self.assertEqual(counted["report_open"], 1)  # the only open with write access

    def test_a_file_under_another_programs_lease_is_waited_for(self):
        # A lease (as Samba takes for its kernel oplocks) would keep an open
        # waiting inside the system until it is broken; the program's open
        # never waits there, and its own loop tries again.
        self.tree([U("A", "1"), U("B", "2"), U("C", "1")])
        holder = subprocess.Popen([sys.executable, "-c", LEASE, self.users_dat(), "1.0"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        self.assertEqual(holder.stdout.readline(), "leased\n")
        calls = os.path.join(self.scratch(), "calls.txt")
        # The waiting is the program's own: its open was refused, and is
        # tried again after its pauses, on the real clock, until the holder
        # lets go a second after the run began to wait.
        varnok = self.stalled("waiting", env={"VARNOK_PAUSE_MS": "1000", "VARNOK_CALLS": calls})
        holder.stdin.write("go\n")
        holder.stdin.flush()
        varnok.go_on()
        run = varnok.finish()
        ended = time.monotonic()
        word, released = holder.stdout.readline().split()
        holder.wait(timeout=10)
        holder.stdin.close()
        holder.stdout.close()
        self.assertEqual(word, "released")
        self.assertGreater(ended, float(released), "opened while the lease was held")
        self.assertGreater(read_calls(calls)["sleep"], 1)
        self.assertEqual(run.code, 0)
        scan = kept(1, "A", "1") + kept(2, "B", "2") + kept(3, "C", "1")
        self.assertEqual(run.body, console(scan, [pair("1", 1, "A", 3, "C")], summary(3, 1)))

    def test_a_held_record_is_read_when_it_is_let_go_not_at_the_next_attempt(self):
        # The node lets go as the run begins its first pause of a second;
        # the layer looks again every 10 ms, so the run has the record after
        # one look instead of at the next whole second.
        calls = os.path.join(self.scratch(), "calls.txt")
        for setting, kind in self.each_setting([U("A", "1"), U("B", "2"), U("C", "1")], ("classic", "ofd")):
            node = Node(self.users_dat(), *record_range(2), kind=kind)
            varnok = self.stalled("waiting", env={**setting, "VARNOK_CALLS": calls})
            node.release()
            node.wait_released()
            run = varnok.finish()
            self.assertEqual(run.code, 0)
            counted = read_calls(calls)
            self.assertEqual((counted["sleep"], counted["pause_ms"]), (1, 10), "waited for the next attempt")

    def test_index_held_longer_than_its_attempts(self):
        # However the program was started: a parent may leave every signal
        # blocked, or give it no queue for signals; no signal takes part in
        # waiting, so each run waits alike. Counted on the program's own
        # clock (one attempt at once, then one every 10 ms for 60 pauses),
        # and once for real with pauses of 20 ms.
        def block_every_signal():
            signal.pthread_sigmask(signal.SIG_BLOCK, range(1, signal.NSIG))

        def no_signal_queue():
            resource.setrlimit(resource.RLIMIT_SIGPENDING, (0, 0))

        starts = {"as usual": None, "every signal blocked": block_every_signal, "no signal queue": no_signal_queue}
        for pause_ms in ("", "20"):
            for start, preexec in starts.items():
                with self.subTest(pause_ms=pause_ms, start=start):
                    shutil.rmtree(os.path.join(self.root, "BBS"), True)
                    self.tree([U("A", "1"), U("B", "1")])
                    calls = os.path.join(self.scratch(), "calls.txt")
                    node = Node(self.path("MWORK", "USERS.IDX"), 0, 6, kind="ofd")
                    began = time.monotonic()
                    completed = subprocess.run([VARNOK_SEAMS], cwd=self.node, capture_output=True, timeout=60,
                                               preexec_fn=preexec,
                                               env={**BASE_ENV, "VARNOK_PAUSE_MS": pause_ms, "VARNOK_CALLS": calls})
                    took = time.monotonic() - began
                    node.release()
                    node.wait_released()
                    self.assertEqual(completed.returncode, 1)
                    self.assertTrue(completed.stdout.endswith(b"\n\nDisk read error: USERS.IDX"), completed.stdout)
                    counted = read_calls(calls)
                    if pause_ms:
                        self.assertGreater(took, 60 * 0.020 * 0.9)
                    else:
                        self.assertEqual(counted["pause"], 60)
                        self.assertEqual(counted["lock"], 1 + 6000)  # SYSDAT1.DAT, then the index

    def test_user_file_renamed_away_while_the_run_waits_is_never_made_anew(self):
        # A tool that rebuilds USERS.DAT renames it away while the program
        # waits for a record a node holds: the reopen after the cycle finds
        # no file, and must not create one under the nodes.
        self.tree([U("Ann", "1"), U("Bob", "2"), U("Cy", "1")])
        node = Node(self.users_dat(), *record_range(2))
        varnok = self.stalled("waiting")
        os.rename(self.users_dat(), self.path("MWORK", "USERS.OLD"))
        run = varnok.finish()
        node.release()
        node.wait_released()
        self.assertEqual(run.code, 1)
        self.assertTrue(run.body.endswith("Disk read error: USERS.DAT"), run.body)
        self.assertEqual(sorted(os.listdir(self.mwork)),
                         ["FAREA.DAT", "MCONF.DAT", "USERS.IDX", "USERS.OLD", "USERS.SUP"])

    def change_during_run(self, held_record, seen, change, setting):
        """Runs the program while a node holds one record; once the program
        has printed `seen`, `change` alters the files and the node lets go."""
        node = Node(self.users_dat(), *record_range(held_record))
        varnok = OnTerminal(VARNOK, self.node, env=setting)
        varnok.wait_for(seen)
        change()
        node.release()
        code, body = varnok.finish()
        node.wait_released()
        return code, body

    def test_a_rename_between_scan_and_report_shows_in_the_report(self):
        def rename_ann():
            with open(self.users_dat(), "r+b") as f:
                f.write(b"Annette".ljust(31, b"\0"))

        for setting, _ in self.each_setting([U("Ann", "1"), U("Bob", "1"), U("Cy", "2")]):
            # Scanned 1 and 2, waiting for 3: the names are read again later.
            code, body = self.change_during_run(3, "\r2 - Bob", rename_ann, setting)
            self.assertEqual(code, 0)
            scan = kept(1, "Ann", "1") + kept(2, "Bob", "1") + kept(3, "Cy", "2")
            self.assertEqual(screen(body),
                             clean_screen(console(scan, [pair("1", 1, "Annette", 2, "Bob")], summary(3, 1))))

    def test_each_step_the_run_tells_is_where_it_says(self):
        # The steps that tests act at (Platform.phase): user 1 renamed while
        # the run is at a step shows in its report until the names have
        # been read again, and the temporary report is there only once it
        # is begun. For a key run and for --all.
        steps = [("scanning", True, False), ("sorting", True, False), ("reading_names", True, False),
                 ("writing_report", False, True)]
        for args, report in (((), "DUPEPH.OUT"), (("--all",), "DUPEALL.OUT")):
            for step, renamed_shows, begun in steps:
                with self.subTest(args=args, step=step):
                    shutil.rmtree(os.path.join(self.root, "BBS"), True)
                    self.tree([U("Ann", "555-0101"), U("Bob", "555-0101"), U("Cy", "555-0199")])
                    varnok = self.stalled(step, args=args)
                    self.assertEqual([name for name in os.listdir(self.node) if TEMPORARY_NAME.fullmatch(name)],
                                     [report.replace(".OUT", ".$00")] if begun else [])
                    with open(self.users_dat(), "r+b") as f:
                        f.write(b"Annette".ljust(31, b"\0"))
                    run = varnok.finish()
                    self.assertEqual(run.code, 0, run.err)
                    self.assertEqual(b"(Annette)" in run.report(report), renamed_shows, run.report(report))

    def test_records_appended_during_the_run_are_not_read(self):
        def append_two():
            with open(self.users_dat(), "ab") as f:
                f.write(U("Dee", "2") + U("Eve", "1"))

        for setting, _ in self.each_setting([U("Ann", "1"), U("Bob", "2"), U("Cy", "1")]):
            code, body = self.change_during_run(2, "\r1 - Ann", append_two, setting)
            self.assertEqual(code, 0)
            scan = kept(1, "Ann", "1") + kept(2, "Bob", "2") + kept(3, "Cy", "1")
            self.assertEqual(screen(body),
                             clean_screen(console(scan, [pair("1", 1, "Ann", 3, "Cy")], summary(3, 1))))

    def test_user_file_cut_short_during_the_run(self):
        for setting, _ in self.each_setting([U("Ann", "1"), U("Bob", "2"), U("Cy", "1")]):
            code, body = self.change_during_run(
                2, "\r1 - Ann", lambda: os.truncate(self.users_dat(), 256), setting)
            self.assertEqual(code, 1)
            # On a terminal the message ends its line.
            self.assertEqual(body, kept(1, "Ann", "1") + "Disk read error: USERS.DAT\n")


# --- what the program does to the files, seen from outside -------------------------

TRACED = re.compile(r"^(openat|pread64|fcntl|write|pwrite64|ftruncate|close)\((.*)\)\s+= (-?\d+)")
BBS_NAME = re.compile(r"\.(DAT|IDX|SUP)$", re.I)


@needs_tool(shutil.which("strace"), "strace")
class SeenFromOutside(BbsTestCase):
    def trace(self, *args, env=None):
        log = os.path.join(self.scratch(), "trace.txt")
        # LeakSanitizer cannot work under ptrace; the other tests check leaks.
        run = self.run_varnok("-s0", "-qq", "-o", log, VARNOK, *args, program=shutil.which("strace"),
                              env={"ASAN_OPTIONS": "detect_leaks=0", **(env or {})})
        self.assertEqual(run.code, 0, run.err)
        with open(log, encoding="latin-1") as f:
            return [m.groups() for m in map(TRACED.match, f) if m]

    def test_each_lock_covers_one_read_and_nothing_is_written(self):
        # One record per lock: each record's bytes under a lock of their own.
        # By default: the scan's records in one window, and the report's
        # second reads (of users 1 and 2) in one window again.
        users = [("USERS.DAT", 0, 256), ("USERS.DAT", 256, 256), ("USERS.DAT", 512, 256),
                 ("USERS.DAT", 0, 256), ("USERS.DAT", 256, 256)]
        windows = [("USERS.DAT", 0, 768), ("USERS.DAT", 0, 768)]
        for setting, reads_of_users in (({"VARNOK_RECORDS_PER_LOCK": "1"}, users), ({}, windows)):
            with self.subTest(setting=setting):
                self.tree([U("Ann", "1"), U("Bob", "1"), U("Cy", "2")], aliases=1)
                self.assertEqual(self.locked_reads(setting), [
                    ("SYSDAT2.DAT", 0, 256), ("SYSDAT1.DAT", 0, 256), ("USERS.IDX", 0, 18),
                    ("ALIAS.IDX", 0, 18)] + reads_of_users)

    def test_the_scan_and_the_second_reads_take_their_records_in_windows(self):
        # 100 users of one phone: 99 pairs name all of them. In windows of
        # 64: two locks for the scan, two for the second reads; one by one:
        # one a record each time.
        self.tree([U(f"User {n}", "555-0100") for n in range(1, 101)])
        calls = os.path.join(self.scratch(), "calls.txt")
        for setting, user_locks in (("", 2 + 2), ("1", 100 + 100), ("50", 2 + 2), ("33", 4 + 4)):
            with self.subTest(records_per_lock=setting):
                run = self.run_varnok(program=VARNOK_SEAMS, env={"VARNOK_RECORDS_PER_LOCK": setting,
                                                                 "VARNOK_CALLS": calls})
                self.assertEqual(run.code, 0, run.err)
                self.assertIn("\t99 dupes.\n", run.body)
                counted = read_calls(calls)
                self.assertEqual(counted["lock"], 2 + user_locks)  # SYSDAT1.DAT and USERS.IDX first
                self.assertEqual(counted["unlock"], counted["lock"])

    def locked_reads(self, setting):
        """The reads of BBS files of a run, each checked to be under a shared
        lock of exactly its bytes (but SYSDAT2.DAT's), with every BBS file
        opened for reading only and no write at all."""
        names = {}
        held = None   # (fd, start, length) of the lock in force
        reads = []
        for call, arguments, result in self.trace(env=setting):
            parts = [p.strip() for p in arguments.split(",")]
            if call == "openat":
                name = parts[1].strip('"').rsplit("/", 1)[-1]
                if BBS_NAME.search(name):
                    # For reading only, and never to wait.
                    self.assertRegex(arguments, r"O_RDONLY\|O_NONBLOCK")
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
            elif call == "fcntl" and re.search(r"F_[GS]ETFL", arguments):
                self.assertIsNone(held)  # the end of the open's O_NONBLOCK
            elif call == "fcntl":
                # Shared locks only: no reader is ever in this program's way.
                lock = re.search(r"l_type=(F_RDLCK|F_UNLCK).*l_start=(\d+), l_len=(\d+)", arguments)
                self.assertIn("F_OFD_SETLK", arguments)
                self.assertIsNotNone(lock, arguments)
                kind, start, length = lock.group(1), int(lock.group(2)), int(lock.group(3))
                if kind == "F_RDLCK":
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
        return reads


if __name__ == "__main__":
    unittest.main()
