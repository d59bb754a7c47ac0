"""What only the DOS build shows, under DOSBox: the waits beside SHARE (its
test stand-in, FAKESHAR.COM, since DOSBox has none), the memory the loader
finds and the conventional memory the program keeps, and varnok --review
on the text screen, with its keys typed by KEYS.COM.

FAKESHAR refuses the locks of one byte range (of every file, or of one),
or the opens of one file, up to a BIOS tick, and keeps the first lock requests it was asked; with /F the
tick runs faster, so that a minute of attempts passes in seconds.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

import dos_keys
import dosbox
from varnok_testing import BASE_ENV, ON_DOS, VARNOK, BbsTestCase, U, bf, console, kept, pair, read, summary, write

HERE = os.path.dirname(os.path.abspath(__file__))
LINUX_BUILD = os.path.join(HERE, "..", "build", "varnok")
sys.path.insert(0, os.path.join(HERE, "..", "bench"))

dos_only = unittest.skipUnless(ON_DOS, "for the DOS build under DOSBox")

# What the stand-in tells: "refused N", the free memory before and during a
# run, and a line for each lock request kept: L (granted) or H (held).
QUERY = {"after": ["d:\\FAKESHAR.COM /Q > e:\\SHARE.TXT"], "keep": ["SHARE.TXT"]}
BEFORE_AND_DURING = re.compile(rb"free before (\d+) bytes, during (\d+) bytes")


def stand_in(*options):
    return {"before": ["d:\\FAKESHAR.COM " + " ".join(options)], **QUERY}


def refused(run):
    return int(re.search(rb"refused (\d+)", run.files["SHARE.TXT"]).group(1))


def lock_requests(run):
    return [line.decode() for line in run.files["SHARE.TXT"].split(b"\r\n") if line[:2] in (b"L ", b"H ")]


USERS = [U(f"User {n}", f"555-{n % 3}") for n in range(1, 13)]


def clean_run():
    scan = "".join(kept(n, f"User {n}", f"555-{n % 3}") for n in range(1, 13))
    pairs = [pair(f"555-{k}", a, f"User {a}", b, f"User {b}") for k in range(3)
             for a, b in zip(range(k or 3, 13, 3), range((k or 3) + 3, 13, 3))]
    return console(scan, pairs, summary(12, 9))


@dos_only
class BesideShare(BbsTestCase):
    def test_a_record_held_a_few_seconds_is_read_once_let_go(self):
        self.tree(USERS)
        began = time.monotonic()
        run = self.run_varnok(dos=stand_in("/L", "256", "256", "36"))  # record 2, two seconds
        took = time.monotonic() - began
        self.assertEqual(run.code, 0, run.err)
        self.assertEqual(run.body, clean_run())
        self.assertGreater(refused(run), 0)
        self.assertGreater(took, 2.0)

    def test_a_window_around_a_held_record_is_halved(self):
        # Record 4 held: the window of all twelve records and its halves are
        # refused at once, until records 1 to 3 lock; 4 stands alone, and is
        # waited for; 5 to 12 then lock as one.
        self.tree(USERS)
        run = self.run_varnok(dos=stand_in("/L", "768", "256", "18"))
        self.assertEqual(run.body, clean_run())
        requests = lock_requests(run)
        self.assertEqual(requests[:9], ["L 0 256", "L 0 72", "H 0 3072", "H 0 1536", "L 0 768", "H 768 2304",
                                        "H 768 1024", "H 768 512", "H 768 256"])
        waited = requests[9:]
        held = len(waited) - waited[::-1].index("H 768 256")
        self.assertEqual(waited[held:held + 2], ["L 768 256", "L 1024 2048"])
        self.assertEqual(set(waited[:held]), {"H 768 256"})

    def test_the_names_are_read_again_a_record_a_lock_and_a_held_one_is_waited_for(self):
        # Record 4 held from the second reading on, for half a second: after
        # the scan's one window, each record is locked alone, in record
        # order, and record 4 is refused until it is let go, then read.
        self.tree(USERS)
        run = self.run_varnok(program=SEAMS, dos=stand_in("/L", "768", "256", "9", "/P",
                                                          str(STEPS.index("reading_names"))))
        self.assertEqual((run.code, run.body), (0, clean_run()))
        requests = lock_requests(run)
        again = requests[requests.index("L 0 3072") + 1:]
        refusals = again.count("H 768 256")
        self.assertGreater(refusals, 0)
        self.assertEqual(again, [f"L {256 * n} 256" for n in range(3)] + ["H 768 256"] * refusals
                         + [f"L {256 * n} 256" for n in range(3, 12)])

    def test_the_names_are_read_again_alone_from_a_local_drive_and_in_a_window_from_a_server(self):
        # Every user is in a pair. From a local drive each record is locked
        # alone; where a redirector serves the file, each request is a
        # round trip to its server, and one window of the twelve records
        # serves them all, as on any other system.
        self.tree(USERS)
        for label, options, expected in (
                ("local", (), [f"L {256 * n} 256" for n in range(12)]),
                ("served", ("/W",), ["L 0 3072"])):
            with self.subTest(label):
                run = self.run_varnok(dos=stand_in(*options))
                self.assertEqual((run.code, run.body), (0, clean_run()))
                requests = lock_requests(run)
                self.assertEqual(requests[requests.index("L 0 3072") + 1:], expected)

    def test_what_is_held_past_its_attempts_ends_the_run_with_its_message(self):
        # The tick twenty times as fast: each pause of a second is over at
        # the first tick, so that the sixty attempts are sixty refusals.
        cases = [("the user index", ("/L", "0", "72", "99999", "/N", "USERS.IDX"),
                  "Disk read error: USERS.IDX"),
                 ("SYSDAT1.DAT", ("/O", "SYSDAT1.DAT", "99999"), "Unable to open: SYSDAT1.DAT")]
        for label, options, message in cases:
            with self.subTest(label):
                shutil.rmtree(os.path.join(self.root, "BBS"), True)
                self.tree(USERS)
                run = self.run_varnok(dos=stand_in("/F", "20", *options))
                self.assertEqual(run.code, 1)
                self.assertTrue(run.body.endswith(message), run.body)
                self.assertEqual(refused(run), 60)

    def test_without_share_records_are_read_without_locks_and_the_run_is_the_same(self):
        self.tree(USERS)
        with_share = self.run_varnok(dos=stand_in())
        without = self.run_varnok()
        self.assertEqual(with_share.body, clean_run())
        self.assertEqual(without.body, clean_run())
        self.assertIn("L 0 3072", lock_requests(with_share))


FREEDOS = ("/D", "253")  # the OEM number FreeDOS gives (INT 21h AX=3000h)


@dos_only
class FreeDosAndItsShare(BbsTestCase):
    """FreeDOS's SHARE misses a lock wholly inside a larger one, and refuses
    a file held deny-write with "access denied" of the class "locked"; a
    PC with one floppy drive knows it as A: and B:. The stand-in says each."""

    def test_on_freedos_records_are_locked_one_at_a_time_unless_chosen(self):
        self.tree(USERS)
        for label, env, windows in [("by default", None, ["L 0 256", "L 256 256", "L 512 256"]),
                                    ("chosen", {"VARNOK_RECORDS_PER_LOCK": "12"}, ["L 0 3072"])]:
            with self.subTest(label):
                run = self.run_varnok(env=env, dos=stand_in(*FREEDOS))
                self.assertEqual((run.code, run.body), (0, clean_run()))
                self.assertEqual(lock_requests(run)[2:2 + len(windows)], windows)

    def test_a_file_refused_as_locked_is_waited_for(self):
        self.tree(USERS)
        run = self.run_varnok(dos=stand_in(*FREEDOS, "/O", "SYSDAT1.DAT", "36", "/A"))  # two seconds
        self.assertEqual((run.code, run.body), (0, clean_run()))
        self.assertGreater(refused(run), 0)

    def test_a_floppy_drive_that_cannot_be_read_is_named_with_the_true_reason(self):
        # B: as another name for A:, never touched; or B: a drive not ready,
        # which FreeDOS answers "path not found" once INT 24h has failed.
        # (the stand-in's words, the reason on standard error)
        cases = [("another name for A:", ("/B",), "drive B: is drive A: by another name: DOS would ask for its "
                                                  "diskette"),
                 ("not ready, on FreeDOS", (*FREEDOS, "/R", "/F", "20"), "drive not ready")]
        self.tree(USERS, main_directory="B:\\BBS")
        for label, options, reason in cases:
            with self.subTest(label):
                run = self.run_varnok(dos=stand_in(*options))
                self.assertFailsAtStartUp(run, "Unable to open: SYSDAT1.DAT")
                self.assertIn(f"varnok: B:\\BBS\\SYSDAT1.DAT: {reason}\n", run.err)


@dos_only
class Memory(BbsTestCase):
    # DOSBox's settings for each kind of memory the loader may find.
    KINDS = {
        "XMS": {},
        "extended memory without HIMEM": {"dos": {"xms": "false", "ems": "false"}},
        "conventional memory alone": {"dos": {"xms": "false", "ems": "true"}},
    }

    def test_every_kind_of_memory(self):
        for kind, settings in self.KINDS.items():
            with self.subTest(kind):
                shutil.rmtree(os.path.join(self.root, "BBS"), True)
                self.tree(USERS)
                run = self.run_varnok(dos={"settings": settings})
                self.assertEqual((run.code, run.body), (0, clean_run()))

    def test_conventional_memory_alone_holds_the_image_once(self):
        # Moved into the memory it came in, the image leaves its heap room
        # for the combined run over 400 users; there twice, it left too
        # little after about a hundred.
        self.tree([U(f"User {n}", f"555-{n // 2:04d}", f"pw{n // 2}") for n in range(400)])
        run = self.run_varnok("--all", dos={"settings": self.KINDS["conventional memory alone"], "timeout": 300})
        self.assertEqual(run.code, 0, run.body[-200:])
        self.assertIn("\t200 pairs sharing two keys or more.\n", run.body)

    def test_a_ram_disk_that_holds_extended_memory_from_1_mb_up_is_left_alone(self):
        # Without HIMEM: the memory above the RAM disk, from the top down;
        # or, where the RAM disk leaves too little, conventional memory.
        for memsize, held_kb in [("4", 1024), ("2", 960)]:
            with self.subTest(memsize=memsize, held_kb=held_kb):
                shutil.rmtree(os.path.join(self.root, "BBS"), True)
                self.tree(USERS)
                run = self.run_varnok(dos={
                    "settings": {"dos": {"xms": "false", "ems": "false"}, "dosbox": {"memsize": memsize}},
                    "before": [f"d:\\FAKEVDSK.COM {held_kb}"], "after": ["d:\\FAKEVDSK.COM /Q > e:\\VDISK.TXT"],
                    "keep": ["VDISK.TXT"]})
                self.assertEqual((run.code, run.body), (0, clean_run()))
                self.assertEqual(run.files["VDISK.TXT"], b"intact\r\n")

    def test_the_heap_is_in_extended_memory(self):
        # Every one of 32767 users compared: megabytes of heap, which XMS
        # has on a machine of 16 MB and not on one of 2.
        import make_big
        node = bf.make_tree(self.root, [bf.user(f"User {n}", "PASSWORD", f"555-{n:05d}", "01-01-70", level=20,
                                                city=f"Town {n % 5000}") for n in range(1, make_big.COUNT + 1)])
        self.node = node
        run = self.run_varnok("--all", dos={"timeout": 300})
        self.assertEqual(run.code, 0, run.body[-200:])
        self.assertIn("\nTotal number of real users -- 32767\n", run.body)
        os.remove(os.path.join(node, "DUPEALL.OUT"))  # its lines would be read back
        small = self.run_varnok("--all", dos={"settings": {"dosbox": {"memsize": "2"}}, "timeout": 300})
        self.assertEqual(small.code, 1)
        self.assertTrue(small.body.endswith("Not enough memory!"), small.body[-200:])

    def test_the_sweep_beside_a_last_report_of_12_mb_in_16_mb(self):
        # 32767 users in households: about 146,000 pairs, a DUPEALL.OUT of
        # about 15 MB. Each night reads the last one back beside the board,
        # and DUPEOK.TXT with half of its pairs cleared.
        self.node = node = os.path.join(self.root, "BBS", "NODE1")
        with open(os.devnull, "w") as quiet:
            subprocess.run([sys.executable, os.path.join(HERE, "..", "bench", "make_big.py"), self.root, "--pairs"],
                           stdout=quiet, check=True)
        first = self.run_varnok("--all", dos={"timeout": 600})
        self.assertEqual(first.code, 0, first.body[-200:])
        report = first.report("DUPEALL.OUT")
        self.assertGreater(len(report), 12_000_000)
        pairs = [line for line in report.split(b"\r\n") if line.startswith(b"users ")]
        self.assertGreater(len(pairs), 140_000)
        with open(os.path.join(node, "DUPEOK.TXT"), "wb") as f:
            f.write(b"".join(line + b"\r\n" for line in pairs[::2]))
        for night in ("second", "third"):
            with self.subTest(night):
                run = self.run_varnok("--all", dos={"timeout": 600})
                self.assertEqual(run.code, 0, run.body[-200:])
                self.assertIn(f"\t0 new since the last report.\n\t{len(pairs[::2])} left out as cleared in DUPEOK.TXT.\n",
                              run.body)

    def test_conventional_memory_kept_is_at_most_64_kb(self):
        self.tree(USERS)
        run = self.run_varnok(dos=stand_in())
        before, during = map(int, BEFORE_AND_DURING.search(run.files["SHARE.TXT"]).groups())
        self.assertLessEqual(before - during, 64 * 1024)


def small_disk(test, kilobytes):
    """A tmpfs of that size, unmounted (by its mount point) when the test
    ends; the test is left out where this account cannot mount one."""
    folder = tempfile.mkdtemp(prefix="varnok-disk-")
    test.addCleanup(os.rmdir, folder)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={kilobytes}k", "tmpfs", folder],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if mounted.returncode != 0:
        test.skipTest("cannot mount a tmpfs here")
    test.addCleanup(subprocess.run, ["umount", folder], check=True)
    return folder


def fill(folder):
    """Writes a file into `folder` until its disk is full."""
    with open(os.path.join(folder, "FILL.BIN"), "wb", buffering=0) as f:
        try:
            while True:
                f.write(b"\0" * 512)
        except OSError:
            pass


@dos_only
class ReportOnTheDisk(BbsTestCase):
    """DOSBox answers a write to a full host disk as done though nothing
    reaches it; and a run that stops between the renames that replace a
    report (moved aside as DUPEPH.~00, the new one to its name) leaves
    the old report under its aside name only."""

    def on_small_disk(self):
        self.root = small_disk(self, 256)
        self.tree(USERS)

    def test_a_report_that_did_not_reach_a_full_disk_leaves_the_old_one(self):
        self.on_small_disk()
        first = self.run_varnok("--all")
        self.assertEqual(first.code, 0, first.body)
        old_report = first.report("DUPEALL.OUT")
        fill(self.root)
        run = self.run_varnok("--all")
        self.assertEqual(run.code, 1)
        self.assertTrue(run.body.endswith("\nUnable to write: DUPEALL.OUT"), run.body[-200:])
        self.assertIn("DUPEALL.$00: not all of it reached the disk", run.err)
        self.assertEqual(read(os.path.join(self.node, "DUPEALL.OUT")), old_report)
        # The marks of its new lines (none: the first run had no last report).
        self.assertEqual(sorted(os.listdir(self.node)), ["DUPEALL.OUT", "DUPEMARK.DAT", "SYSDAT2.DAT"])

    def test_ctrl_c_between_the_renames_leaves_a_report_under_its_name(self):
        # The stand-in presses Ctrl-C during the first rename (the old
        # report to DUPEPH.~00): the second one follows all the same.
        self.tree(USERS)
        write(os.path.join(self.node, "DUPEPH.OUT"), b"last night's report\r\n")
        run = dosbox.run(VARNOK, self.root, self.node, before=["d:\\FAKESHAR.COM /C"])
        self.assertEqual(run.returncode, 1)
        self.assertEqual(sorted(os.listdir(self.node)), ["DUPEPH.OUT", "SYSDAT2.DAT"])
        self.assertIn(b"users 3 (User 3) and 6 (User 6)", read(os.path.join(self.node, "DUPEPH.OUT")))

    def test_an_old_report_left_aside_is_put_back_where_its_name_is_free(self):
        old, older = b"last night's report\r\n", b"the night before's\r\n"
        # (what a stopped run left beside the node, whether the disk is then
        # full, the exit code, what DUPEPH.OUT then holds (None: the new
        # report), the node's files afterwards). A stopped run's temporary
        # file, and an aside beside a report that is there, are leftovers:
        # removed where their number is wanted.
        cases = [
            ("an aside and the stopped run's new report", {"DUPEPH.~00": old, "DUPEPH.$00": b"new"}, False, 0, None,
             ["DUPEPH.OUT"]),
            ("an aside beside a report", {"DUPEPH.~00": old, "DUPEPH.OUT": older}, False, 0, None, ["DUPEPH.OUT"]),
            ("an aside, on a full disk", {"DUPEPH.~00": old}, True, 1, old, ["DUPEPH.OUT"]),
            # The older one, beside the report put back, is removed: that
            # makes room for the new report.
            ("the newest of two asides, on a full disk", {"DUPEPH.~03": old, "DUPEPH.~00": older}, True, 0, None,
             ["DUPEPH.OUT"]),
        ]
        for label, left, full, code, report, files in cases:
            with self.subTest(label):
                self.on_small_disk()
                new_report = self.run_varnok().report("DUPEPH.OUT")
                os.remove(os.path.join(self.node, "DUPEPH.OUT"))
                for n, (name, data) in enumerate(left.items()):
                    write(os.path.join(self.node, name), data, mtime=time.time() - 3600 * (n + 1))
                if full:
                    fill(self.root)
                run = dosbox.run(VARNOK, self.root, self.node)
                self.assertEqual(run.returncode, code, run.stderr)
                self.assertEqual(read(os.path.join(self.node, "DUPEPH.OUT")), report or new_report)
                self.assertEqual(sorted(os.listdir(self.node)), sorted(files + ["SYSDAT2.DAT"]))
                for name in set(files) & set(left):
                    if name != "DUPEPH.OUT":
                        self.assertEqual(read(os.path.join(self.node, name)), left[name])


@dos_only
class BesideAnotherRun(BbsTestCase):
    """Another run, which DOSBox cannot run beside, stood for by the
    stand-in: it holds that run's file as SHARE would (it refuses every
    open of the name, as SHARE does the open that denies all of a file a
    run holds), for so many opens or for good, its ticks fifty times
    faster, so that the program's minute of attempts passes in about a
    second."""

    def node_with(self, files, held=None, times=0):
        """The node's files, and the stand-in's options that hold `held`."""
        self.tree(USERS)
        for n, (name, data) in enumerate(files.items()):
            write(os.path.join(self.node, name), data, mtime=time.time() - 3600 * (n + 1))
        options = ["/F 50"]
        if held:
            options += [f"/O {held} 65535"] + ([f"/K {times}"] if times else [])
        return stand_in(*options)

    def node_files(self):
        return {name: read(os.path.join(self.node, name)) for name in os.listdir(self.node) if name != "SYSDAT2.DAT"}

    def test_a_run_between_its_renames_keeps_its_aside_and_the_report_waits_for_it(self):
        # The other run has moved the old report aside as DUPEPH.~00 and
        # holds DUPEPH.$00, its new one: the aside is not put back, and
        # this run's report goes in once that run has let go, or not at all
        # once a minute has passed.
        old = b"last night's report\r\n"
        left = {"DUPEPH.~00": old, "DUPEPH.$00": b"the other run's report"}
        # (the opens the stand-in refuses, 0 for all; the exit code): the
        # first refusal keeps the aside from being put back, the second
        # and the next ones the report from going in.
        for label, times, code in (("let go after five looks", 5, 0), ("held past a minute", 0, 1)):
            with self.subTest(label):
                shutil.rmtree(os.path.join(self.root, "BBS"), True)
                options = self.node_with(left, "DUPEPH.$00", times)
                run = dosbox.run(VARNOK, self.root, self.node, **options)
                self.assertEqual(run.returncode, code, run.stderr)
                if times:
                    self.assertEqual(refused(run), times)
                else:
                    self.assertGreater(refused(run), 10)
                files = self.node_files()
                if code == 0:
                    self.assertEqual(files.pop("DUPEPH.OUT")[:30], b"555-0:  users 3 (User 3) and 6")
                else:
                    self.assertTrue(run.stdout.endswith(b"Unable to write: DUPEPH.OUT"), run.stdout[-100:])
                    self.assertEqual(run.stderr,
                                     b"varnok: DUPEPH.OUT: not replaced by DUPEPH.$01: sharing violation\r\n"
                                     b"varnok: Unable to write: DUPEPH.OUT\r\n")
                self.assertEqual(files, left)

    def test_leftovers_are_removed_where_their_names_are_wanted_and_a_held_name_is_passed_over(self):
        leftover = b"half a report"
        every_name = [f"DUPEPH.${n:02d}" for n in range(100)]
        # (the names the stand-in holds for another run; those that stay)
        for label, held, staying in (("a leftover under every name", None, every_name[1:]),
                                     ("the first held by another run", "DUPEPH.$00",
                                      every_name[:1] + every_name[2:])):
            with self.subTest(label):
                shutil.rmtree(os.path.join(self.root, "BBS"), True)
                options = self.node_with({name: leftover for name in every_name}, held)
                run = dosbox.run(VARNOK, self.root, self.node, **options)
                self.assertEqual((run.returncode, run.stderr), (0, b""))
                files = self.node_files()
                self.assertEqual(files.pop("DUPEPH.OUT")[:30], b"555-0:  users 3 (User 3) and 6")
                self.assertEqual(files, {name: leftover for name in staying})


# What PROBE.COM tells before and after a run: the BIOS tick, the free XMS
# and the A20 line.
PROBE = "d:\\PROBE.COM > e:\\{}"
TICKS_PER_SECOND = 1193182 / 65536
TICKS_PER_DAY = 0x1800B0


def probed(run, name):
    return probe_lines(run.files[name])


def probe_lines(text):
    return dict(line.split(" ", 1) for line in text.decode().split("\r\n") if line)


def long_combined_run(test):
    """32767 users in 100 groups of a phone: seconds of scan, of sorting and
    pairing in protected mode with no DOS call, and of the report."""
    test.node = bf.make_tree(test.root, [
        bf.user(f"User {n}", f"pw{n}", f"555-{n % 100:04d}",
                f"{1 + n % 12:02d}-{1 + n // 12 % 28:02d}-{50 + n // 336}", level=20)
        for n in range(1, 32768)])


@dos_only
class DosClock(BbsTestCase):
    def test_the_dos_clock_keeps_time_across_a_long_combined_run(self):
        # Each timer tick must be served as it comes. A first run of the
        # program beforehand takes DOSBox's own pause at the first switch to
        # protected mode out of the measure; eight runs of --all between the
        # probes (each after the first reads the last one's report back)
        # make the measure seconds long on either core, however quick the
        # program and the machine, so that one tick is well under 2% of it.
        long_combined_run(self)
        for core in ("normal", "dynamic"):
            with self.subTest(core=core):
                run = self.run_varnok("--all", dos={
                    "settings": {"cpu": {"core": core}}, "timeout": 300,
                    "before": ["d:\\VARNOK.EXE --warm-up > NUL", PROBE.format("BEFORE.TXT")]
                    + ["d:\\VARNOK.EXE --all > NUL"] * 7,
                    "after": [PROBE.format("AFTER.TXT")], "keep": ["BEFORE.TXT", "AFTER.TXT"]})
                self.assertEqual(run.code, 0, run.body[-200:])
                ticks = (int(probed(run, "AFTER.TXT")["ticks"]) - int(probed(run, "BEFORE.TXT")["ticks"])) \
                    % TICKS_PER_DAY
                wall = run.written["AFTER.TXT"] - run.written["BEFORE.TXT"]
                self.assertGreater(wall, 5.0)
                self.assertAlmostEqual(ticks / TICKS_PER_SECOND / wall, 1.0, delta=0.02)


# VARSEAMS.EXE: the program that tells each step of its run to CTRLC.COM
# (tests/dos/seams.cpp), whose key is pressed at a step, never at a moment
# of a timed run, which a busy machine would move.
SEAMS = os.path.join(os.path.dirname(VARNOK), "VARSEAMS.EXE")
STEPS = ("scanning", "sorting", "reading_names", "writing_report")  # RunPhase's order


def at_step(step, reads=0):
    """CTRLC.COM's words for a key at `step` of the run, or at the file
    read `reads` after it."""
    return f"/P {STEPS.index(step)} {reads}"


# Where Ctrl-C is pressed (CTRLC.COM's words: a step of the run, or the
# first write to the report), and the end of the console it has reached
# then. The 100th read of the scan comes well before the last of 32767
# records; the sorting and pairing go on for seconds.
SCAN = re.compile(rb"\A(?!.*Sorting).*\r\d+ - User \d+", re.S)
IN_THE_SCAN = ("the scan", at_step("scanning", 100), SCAN)
IN_THE_SORTING = ("the sorting", at_step("sorting"), re.compile(rb"\nSorting\.\.\.$"))
IN_THE_REPORT = ("the report", "/W", re.compile(rb"\nSorting\.\.\.\n.*\(User \d+\)", re.S))
BREAK_IN_THE_SCAN = ("Ctrl-Break in the scan", at_step("scanning", 100) + " /B", SCAN)
# A key typed before the Ctrl-C waits in the BIOS's buffer ahead of it.
BEHIND_A_KEY = ("Ctrl-C behind another key, in the sorting", at_step("sorting") + " /K",
                re.compile(rb"\nSorting\.\.\.$"))


def assert_ctrl_c_ends_the_run_at_once(test, phases, host=()):
    """In each phase, the run ends within a second of the key with exit
    code 1, the old report byte for byte, no file beside it, and the free
    XMS, the A20 line and the interrupt vectors as they were (`host`: the
    commands that start a DPMI host first)."""
    long_combined_run(test)
    whole = test.run_varnok("--all", dos={"timeout": 300, "before": list(host)})
    test.assertEqual(whole.code, 0)
    report = os.path.join(test.node, "DUPEALL.OUT")
    with open(report, "rb") as f:
        old_report = f.read()
    files = sorted(os.listdir(test.node))
    for phase, key, console_end in phases:
        with test.subTest(phase):
            run = test.run_varnok("--all", banner=False, program=SEAMS, dos={
                "timeout": 300, "before": [*host, f"d:\\CTRLC.COM {key}", PROBE.format("BEFORE.TXT")],
                "after": [PROBE.format("AFTER.TXT"), "d:\\CTRLC.COM /Q > e:\\KEY.TXT"],
                "keep": ["BEFORE.TXT", "AFTER.TXT", "KEY.TXT"]})
            test.assertEqual(run.code, 1)
            test.assertTrue(console_end.search(run.raw), run.raw[-200:])
            key_told = re.match(rb"pressed (\d+) ended (\d+)", run.files["KEY.TXT"])
            test.assertTrue(key_told, run.files["KEY.TXT"])
            pressed, ended = map(int, key_told.groups())
            test.assertLessEqual(ended - pressed, 18, "ended more than a second after the key")
            before, after = probed(run, "BEFORE.TXT"), probed(run, "AFTER.TXT")
            # A resident host (HDPMI32) hooks the hardware interrupts again
            # above a TSR loaded after it, and keeps them so.
            unchanged = ("xms", "a20") if host else ("xms", "a20", "vectors")
            test.assertEqual([after[name] for name in unchanged], [before[name] for name in unchanged])
            with open(report, "rb") as f:
                test.assertEqual(f.read(), old_report)
            test.assertEqual(sorted(os.listdir(test.node)), files)


@dos_only
class CtrlC(BbsTestCase):
    def test_ctrl_c_ends_the_run_at_once_in_every_phase_and_leaves_nothing_behind(self):
        assert_ctrl_c_ends_the_run_at_once(self, [IN_THE_SCAN, IN_THE_SORTING, IN_THE_REPORT, BREAK_IN_THE_SCAN,
                                                  BEHIND_A_KEY])

    def test_a_break_no_interrupt_brings_ends_the_sorting_at_the_programs_own_look(self):
        # Under a DPMI host whose timer cannot stop the program, its long
        # loops look for a break noted: here one noted at the sorting with
        # the processor's interrupts off, so that nothing else ends the run
        # before the names are read again (a DOS call), after "Sorting...".
        # 3000 users make the sorts and the grouping far longer than the
        # loops' count between two looks. The key run sorts in the C
        # library's sort; --all --user, whose sorting begins with no DOS
        # call, in the program's own loops.
        self.node = bf.make_tree(self.root, [
            bf.user(f"User {n}", f"pw{n}", f"555-{n % 100:04d}",
                    f"{1 + n % 12:02d}-{1 + n // 12 % 28:02d}-{50 + n // 336}", level=20)
            for n in range(1, 3001)])
        files = sorted(os.listdir(self.node))
        for words in (["P"], ["--all", "--user", "5"]):
            with self.subTest(words=words):
                run = self.run_varnok(*words, banner=False, program=SEAMS,
                                      env={"VARNOK_UNSEEN_BREAK": str(STEPS.index("sorting"))}, dos={"timeout": 120})
                self.assertEqual(run.code, 1)
                self.assertTrue(re.search(rb"\nSorting\.\.\.\Z", run.raw), run.raw[-20:])
                self.assertEqual(sorted(os.listdir(self.node)), files)


# A DPMI host to run the program under, where one is at hand (none is part
# of this project): its path and the words that make it stay resident, as
# VARNOK_TEST_DPMI_HOST="/path/HDPMI32.EXE -r" or ".../CWSDPMI.EXE -p".
DPMI_HOST = os.environ.get("VARNOK_TEST_DPMI_HOST", "")


def host_commands():
    host, *words = DPMI_HOST.split()
    return [f'mount f "{os.path.dirname(host)}"', " ".join([f"f:\\{os.path.basename(host)}", *words])]


@dos_only
@unittest.skipUnless(DPMI_HOST, "needs a DPMI host: VARNOK_TEST_DPMI_HOST")
class UnderDpmiHost(BbsTestCase):
    # DOSBox's processor is in real mode: a host that is there is used
    # nonetheless, and it makes the PSP's environment a selector.
    def run_under_host(self, env=None):
        return self.run_varnok(env=env, dos={"before": [*host_commands(), PROBE.format("BEFORE.TXT")],
                                             "after": [PROBE.format("AFTER.TXT")],
                                             "keep": ["BEFORE.TXT", "AFTER.TXT"]})

    def test_a_run_and_a_setting_refused_as_on_plain_dos(self):
        self.tree(USERS)
        run = self.run_under_host()
        self.assertEqual((run.code, run.body), (0, clean_run()))
        self.assertEqual(probed(run, "AFTER.TXT")["xms"], probed(run, "BEFORE.TXT")["xms"])
        refused = self.run_under_host(env={"VARNOK_RECORDS_PER_LOCK": "999"})
        self.assertEqual(refused.code, 1)
        self.assertEqual(refused.err.replace("\r\n", "\n"),
                         "varnok: VARNOK_RECORDS_PER_LOCK=999 is not a number of records from 1 to 64\n")

    def test_ctrl_c_ends_the_run_in_every_phase_and_leaves_nothing_behind(self):
        assert_ctrl_c_ends_the_run_at_once(
            self, [IN_THE_SCAN, IN_THE_SORTING, IN_THE_REPORT, BREAK_IN_THE_SCAN], host_commands())


# A bootable floppy image of a DOS whose CONFIG.SYS loads a memory manager
# that puts the processor in V86 mode and offers VCPI, with no DPMI host
# (FreeDOS with JEMMEX, say; none is part of this project), to run the
# program on under qemu-system-i386: VARNOK_TEST_VCPI_DISK=/path/DOS.IMG.
# The board goes on a hard disk made with mtools.
VCPI_DISK = os.environ.get("VARNOK_TEST_VCPI_DISK", "")
PARTITION = 63 * 512


def hard_disk(path, tree):
    """A 16 MB disk with one FAT partition holding the folder `tree`."""
    cylinders, heads, sectors = 32, 16, 63
    total = cylinders * heads * sectors
    with open(path, "wb") as f:
        f.truncate(total * 512)
        f.seek(446)
        f.write(bytes([0x80, 1, 1, 0, 6, heads - 1, 0xFF, 0xFF]) + (63).to_bytes(4, "little")
                + (total - 63).to_bytes(4, "little"))
        f.seek(510)
        f.write(b"\x55\xaa")
    image = f"{path}@@{PARTITION}"
    subprocess.run(["mformat", "-i", image, "-T", str(total - 63), "-h", str(heads), "-s", str(sectors),
                    "-H", "63", "::"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["mcopy", "-s", "-i", image, *[os.path.join(tree, name) for name in os.listdir(tree)], "::/"],
                   check=True)


def under_qemu(test, commands, timeout=240, others=(), megabytes=32):
    """Boots VCPI_DISK on a PC of `megabytes` of memory with its
    AUTOEXEC.BAT made of `commands` and the program, the test helpers and
    the files `others` beside it on A:, the BBS tree on C:; returns C:
    afterwards, as a folder."""
    work = test.scratch()
    floppy, disk = os.path.join(work, "A.IMG"), os.path.join(work, "C.IMG")
    shutil.copy(VCPI_DISK, floppy)
    autoexec = os.path.join(work, "AUTOEXEC.BAT")
    with open(autoexec, "wb") as f:
        f.write("".join(line + "\r\n" for line in ["@ECHO OFF", *commands, "ECHO DONE > COM1"]).encode())
    helpers = [os.path.join(os.path.dirname(VARNOK), name)
               for name in ("VARSEAMS.EXE", "PROBE.COM", "RUN.COM", "CTRLC.COM", "FAKESHAR.COM")]
    subprocess.run(["mcopy", "-o", "-i", floppy, autoexec, VARNOK, *helpers, *others, "::/"], check=True)
    hard_disk(disk, test.root)
    serial = os.path.join(work, "serial.txt")
    qemu = subprocess.Popen(["qemu-system-i386", "-m", str(megabytes), "-display", "none", "-no-reboot", "-boot", "a",
                             "-drive", f"file={floppy},if=floppy,format=raw",
                             "-drive", f"file={disk},if=ide,format=raw", "-serial", f"file:{serial}"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and qemu.poll() is None:
            if os.path.exists(serial) and b"DONE" in read(serial):
                break
            time.sleep(0.5)
        else:
            test.fail("the DOS under qemu did not finish")
    finally:
        qemu.kill()
        qemu.wait()
    after = os.path.join(work, "C")
    os.mkdir(after)
    subprocess.run(["mcopy", "-s", "-n", "-i", f"{disk}@@{PARTITION}", "::/*", after], check=True)
    return after


def run_line(name, *words, program="VARNOK.EXE"):
    return " ".join(["A:\\RUN.COM", *[f"C:\\{name}.{kind}" for kind in ("OUT", "ERR", "COD")], f"A:\\{program}",
                     *words])


@dos_only
@unittest.skipUnless(VCPI_DISK, "needs a DOS with a VCPI server: VARNOK_TEST_VCPI_DISK")
class BesideVcpiServer(BbsTestCase):
    def test_runs_ctrl_c_and_a_setting_as_on_plain_dos_leaving_everything_as_it_was(self):
        self.tree(USERS)
        plain = self.scratch()
        shutil.copytree(os.path.join(self.root, "BBS"), os.path.join(plain, "BBS"))
        plain_node = os.path.join(plain, "BBS", "NODE1")
        probe = "A:\\PROBE.COM > C:\\{}.TXT"
        c = under_qemu(self, ["C:", "CD \\BBS\\NODE1", probe.format("P0"), run_line("KEY"), run_line("ALL", "--all"),
                              probe.format("P1"), "SET VARNOK_RECORDS_PER_LOCK=999", run_line("SET"),
                              "SET VARNOK_RECORDS_PER_LOCK=", "A:\\CTRLC.COM /W", probe.format("P2"),
                              run_line("BREAK", "--all"), probe.format("P3"), "A:\\CTRLC.COM /Q > C:\\KEY.TXT"])

        def out(name):
            return read(os.path.join(c, name))
        node = os.path.join(c, "BBS", "NODE1")
        for name, words, report in [("KEY", (), "DUPEPH.OUT"), ("ALL", ("--all",), "DUPEALL.OUT")]:
            with self.subTest(words=words):
                dos = dosbox.run(VARNOK, plain, plain_node, words)
                self.assertEqual((out(name + ".COD"), out(name + ".OUT")), (b"0", dos.stdout))
                self.assertEqual(read(os.path.join(node, report)), read(os.path.join(plain_node, report)))
        self.assertEqual((out("SET.COD"), out("SET.ERR").replace(b"\r\n", b"\n")),
                         (b"1", b"varnok: VARNOK_RECORDS_PER_LOCK=999 is not a number of records from 1 to 64\n"))
        # Ctrl-C at the report's first write: the old report and nothing beside it.
        self.assertEqual(out("BREAK.COD"), b"1")
        pressed, ended = map(int, re.match(rb"pressed (\d+) ended (\d+)", out("KEY.TXT")).groups())
        self.assertLessEqual(ended - pressed, 18, "ended more than a second after the key")
        self.assertEqual(read(os.path.join(node, "DUPEALL.OUT")), read(os.path.join(plain_node, "DUPEALL.OUT")))
        self.assertEqual(sorted(os.listdir(node)), ["DUPEALL.OUT", "DUPEPH.OUT", "SYSDAT2.DAT"])
        # The free XMS and conventional memory, the A20 line, the PICs'
        # masks and the vectors as they were (CTRLC.COM is resident).
        for before, after in [("P0", "P1"), ("P2", "P3")]:
            with self.subTest(after=after):
                probes = [probe_lines(out(name + ".TXT")) for name in (before, after)]
                for probe in probes:
                    del probe["ticks"]
                self.assertEqual(probes[1], probes[0])

    def test_conventional_memory_kept_is_at_most_64_kb_beside_64_mb_of_xms(self):
        # An arena of 64 MB, the most the loader takes, on a PC of 96 MB,
        # needs 16 page tables, and --all over 32767 users megabytes of it.
        # FAKESHAR notes the largest free block at the first step that
        # VARSEAMS.EXE tells, and leaves SHARE to FreeDOS.
        long_combined_run(self)
        c = under_qemu(self, ["A:\\FAKESHAR.COM /S", "C:", "CD \\BBS\\NODE1",
                              run_line("ALL", "--all", program="VARSEAMS.EXE"),
                              "A:\\FAKESHAR.COM /Q > C:\\SHARE.TXT"], megabytes=96)
        self.assertEqual(read(os.path.join(c, "ALL.COD")), b"0")
        self.assertIn(b"\r\nTotal number of real users -- 32767\r\n", read(os.path.join(c, "ALL.OUT")))
        before, during = map(int, BEFORE_AND_DURING.search(read(os.path.join(c, "SHARE.TXT"))).groups())
        self.assertLessEqual(before - during, 64 * 1024)


@dos_only
@unittest.skipUnless(DPMI_HOST and VCPI_DISK, "needs a DPMI host and a DOS with a VCPI server: VARNOK_TEST_DPMI_HOST, "
                     "VARNOK_TEST_VCPI_DISK")
class UnderDpmiHostBesideVcpiServer(BbsTestCase):
    def test_a_ctrl_c_that_dos_meets_in_the_scan_ends_the_run(self):
        # FreeDOS takes a Ctrl-C out of the keyboard buffer at a file call
        # and calls INT 23h, which the host passes to protected mode.
        long_combined_run(self)
        host, *words = DPMI_HOST.split()
        probe = "A:\\PROBE.COM > C:\\{}.TXT"
        c = under_qemu(self, [" ".join([f"A:\\{os.path.basename(host)}", *words]), "C:", "CD \\BBS\\NODE1",
                              f"A:\\CTRLC.COM {IN_THE_SCAN[1]}", probe.format("P0"),
                              run_line("BREAK", "--all", program="VARSEAMS.EXE"), probe.format("P1"),
                              "A:\\CTRLC.COM /Q > C:\\KEY.TXT"], others=[host])
        self.assertEqual(read(os.path.join(c, "BREAK.COD")), b"1")
        console_text = read(os.path.join(c, "BREAK.OUT"))
        self.assertTrue(SCAN.search(console_text), console_text[-200:])
        pressed, ended = map(int, re.match(rb"pressed (\d+) ended (\d+)", read(os.path.join(c, "KEY.TXT"))).groups())
        self.assertLessEqual(ended - pressed, 18, "ended more than a second after the key")
        self.assertEqual(os.listdir(os.path.join(c, "BBS", "NODE1")), ["SYSDAT2.DAT"])
        before, after = (probe_lines(read(os.path.join(c, name + ".TXT"))) for name in ("P0", "P1"))
        self.assertEqual([after[name] for name in ("xms", "a20")], [before[name] for name in ("xms", "a20")])


# ---------------------------------------------------------------------------
# varnok --review on DOS's text screen, its keys typed by KEYS.COM, which
# keeps the screen at each step (dos_keys.py).

HIDDEN_CURSOR = 0x2000
HIGHLIGHTED, MARKED = 0x70, 0x0F


# Twelve households of two, each sharing a phone and a password; every
# third shares a birthday too, every fourth a town.
NAMES = ["Ann Arden", "Bob Baxter", "Cyd Colter", "Dot Dunmore", "Eve Ellison", "Fay Fontaine", "Gil Granger",
         "Hal Hopkins", "Ida Ingram", "Jon Jarvis", "Kit Kendall", "Lou Lambert", "Max Mercer", "Ned Norwood",
         "Oda Osborne", "Pat Pemberton", "Quin Quarles", "Ray Redding", "Sue Sinclair", "Tom Thornton",
         "Uma Underhill", "Val Vickers", "Wes Whitaker", "Xan Xavier"]


def household(n):
    home = (n - 1) // 2 + 1
    birthday = f"{home:02d}-01-60" if home % 3 == 0 else f"{n % 12 + 1:02d}-{n:02d}-7{n % 10}"
    town = f"Town {home}" if home % 4 == 0 else f"Town {n}x"
    return U(NAMES[n - 1], f"555-01{home:02d}", f"pw{home}", birthday, level=20, city=town)


HOUSEHOLDS = [household(n) for n in range(1, len(NAMES) + 1)]
PAIR_HEADING = re.compile(r"-- users (\d+) and (\d+)")


def current_pair(frame):
    """The record numbers of the pair the frame shows beside the list."""
    for row in range(frame.rows):
        found = PAIR_HEADING.match(frame.text(row))
        if found:
            return tuple(map(int, found.groups()))
    raise AssertionError("no pair on the screen:\n" + frame.all_text())


def report_line(test, start, *users):
    """The line of DUPEALL.OUT that starts so and names the users, as a
    line of DUPEOK.TXT holds it (without its mark " (new)")."""
    for line in read(os.path.join(test.node, "DUPEALL.OUT")).split(b"\r\n"):
        if line.startswith(start) and all(f"{user} (".encode() in line for user in users):
            return line.removesuffix(b" (new)")
    raise AssertionError(f"no line {start} of users {users} in DUPEALL.OUT")


def pair_line(test, pair):
    return report_line(test, f"users {pair[0]} (".encode(), pair[1])


def review(test, keys, **options):
    return dos_keys.run(VARNOK, test.root, test.node, ["--review"], keys, timeout=60, **options)


def assert_given_back(test, run):
    """The screen, the cursor's place and its shape after the review as
    before it; the cursor hidden in between."""
    shapes = [frame for frame in run.frames if frame.tag in "BA"]
    test.assertGreaterEqual(len(shapes), 4, "the cursor's shape was not changed and changed back")
    first, last = shapes[0], shapes[-1]
    test.assertEqual(shapes[1].shape, HIDDEN_CURSOR)
    test.assertEqual(last.given_back(), first.given_back(),
                     "given back:\n" + last.all_text() + "\nfound:\n" + first.all_text())


# A cursor's shape that is none of the BIOS's own (a block), to be given back.
BLOCK_CURSOR = 7


@dos_only
class ReviewOnTheTextScreen(BbsTestCase):
    def setUp(self):
        super().setUp()
        self.tree(HOUSEHOLDS)

    def test_each_text_mode_is_drawn_to_its_size_and_given_back(self):
        # (the machine DOSBox is, the BIOS mode set before the run and
        # whether with the 8x8 font, the size the review then has)
        cases = [
            ("25 rows in colour", "svga_s3", 3, False, 80, 25),
            ("50 rows of a VGA", "vgaonly", 3, True, 80, 50),
            ("43 rows of an EGA", "ega", 3, True, 80, 43),
            ("monochrome", "hercules", 7, False, 80, 25),
        ]
        for label, machine, mode, font, columns, rows in cases:
            with self.subTest(label):
                for path in (os.path.join(self.main, "DUPEOK.TXT"), os.path.join(self.node, "DUPEALL.OUT")):
                    if os.path.exists(path):
                        os.remove(path)
                screen = f"d:\\KEYS.COM /M {mode}{' /8' if font else ''} /S {BLOCK_CURSOR}"
                run = review(self, ["down", "c", "q"], settings={"dosbox": {"machine": machine}}, screen=[screen])
                self.assertEqual((run.returncode, run.stderr), (0, b""))
                first, second, cleared = run.at_keys()
                for frame in (first, second, cleared):
                    self.assertEqual((frame.mode, frame.columns, frame.rows), (mode, columns, rows))
                self.assertRegex(first.title(), r"^Varnok review: pair 1 of 12\b")
                self.assertRegex(second.title(), r"^Varnok review: pair 2 of 12\b")
                self.assertRegex(cleared.title(), r"^Varnok review: pair 2 of 11, .*1 cleared")
                self.assertEqual(first.looks(0), {HIGHLIGHTED})
                self.assertTrue(first.text(rows - 1).startswith(" C clear pair"), first.all_text())
                self.assertEqual(first.looks(rows - 1), {HIGHLIGHTED})
                self.assertIn(MARKED, set(first.cells[1::2]))
                # The pair that C cleared: its line, in a new file, with CR LF.
                self.assertEqual(read(os.path.join(self.main, "DUPEOK.TXT")),
                                 pair_line(self, current_pair(second)) + b"\r\n")
                self.assertEqual(run.frames[0].shape, BLOCK_CURSOR)
                assert_given_back(self, run)

    def test_every_key_in_turn_the_same_with_the_enhanced_functions_and_the_plain_ones(self):
        # Each key, and what the screen then shows: the title's place in
        # the list, or a line that the screen then holds.
        steps = [("down", "pair 2 of 12"), ("down", "pair 3 of 12"), ("up", "pair 2 of 12"),
                 ("end", "pair 12 of 12"), ("home", "pair 1 of 12"), ("page down", "pair 9 of 12"),
                 ("page up", "pair 1 of 12"), ("F1", "The keys of the review"), ("x", "pair 1 of 12"),
                 ("?", "The keys of the review"), ("esc", "pair 1 of 12"), ("/", "Find a user"),
                 ("J", "Find a user"), ("a", "Find a user"), ("r", "Find a user"), ("x", ": Jarx_"),
                 ("backspace", ": Jar_"), ("v", ": Jarv_"), ("enter", "-- users 9 and 10"),
                 ("c", "Cleared in DUPEOK.TXT: users 9 and 10"), ("n", "No pair in the list is new"),
                 ("u", "Taken back: its line has left DUPEOK.TXT again"), ("f", "Cleared in DUPEOK.TXT: phone"),
                 ("q", None)]
        own = b"; our own notes, as we write them\n"
        seen = {}
        for keyboard, options in [("enhanced", ""), ("plain", "/P")]:
            with self.subTest(keyboard):
                write(os.path.join(self.main, "DUPEOK.TXT"), own)
                run = review(self, [key for key, _ in steps], options=options)
                self.assertEqual((run.returncode, run.stderr), (0, b""))
                frames = run.at_keys()
                self.assertEqual(len(frames), len(steps))
                for (key, shown), after in zip(steps, frames[1:]):
                    self.assertIn(shown, after.all_text(), f"after {key}:\n" + after.all_text())
                self.assertEqual(current_pair(frames[-2]), (9, 10))  # where U put it back
                # The sysop's own line as it was, LF and all; the phone that
                # F cleared after it, with the file's own line end.
                self.assertEqual(read(os.path.join(self.main, "DUPEOK.TXT")),
                                 own + report_line(self, b"phone ", 9, 10) + b"\n")
                self.assertEqual((run.typed["after"], run.typed[keyboard] > 0), (0, True))
                self.assertEqual(run.typed["plain" if keyboard == "enhanced" else "enhanced"], 0)
                seen[keyboard] = [frame.cells for frame in frames]
        self.assertEqual(seen["plain"], seen["enhanced"])

    def test_q_esc_ctrl_c_and_ctrl_break_end_it_alike_with_the_clear_kept(self):
        for ending in ("q", "esc", "ctrl-c", "ctrl-break", "ctrl-c met by DOS"):
            with self.subTest(ending):
                write(os.path.join(self.main, "DUPEOK.TXT"), b"")
                run = review(self, ["c", ending])
                self.assertEqual((run.returncode, run.stderr), (0, b""))
                first, cleared = run.at_keys()
                self.assertIn("1 cleared", cleared.title())
                self.assertEqual(read(os.path.join(self.main, "DUPEOK.TXT")),
                                 pair_line(self, current_pair(first)) + b"\r\n")
                self.assertEqual(run.typed["after"], 0)
                assert_given_back(self, run)

    def test_an_error_of_the_user_file_gives_the_screen_back_before_its_message(self):
        # The user file cut to nothing after the first key: going back and
        # forth between two pairs reads one of them afresh, and fails.
        run = review(self, ["down", "up", "down", "q"], options="/T 2 C:\\BBS\\MWORK\\USERS.DAT",
                     after=["d:\\KEYS.COM /D"])
        self.assertEqual(run.returncode, 1)
        assert_given_back(self, run)
        after_run = run.frames[-1]
        self.assertEqual(after_run.tag, "D")
        self.assertIn("Disk read error: USERS.DAT", after_run.all_text())

    def test_without_the_console_or_a_text_screen_it_says_so_and_writes_nothing(self):
        # (whether standard output stays the console, the words after
        # --review, the commands that set the screen first)
        cases = [("standard output is not the console", False, (), ()),
                 ("standard input is not the console", True, ("< NUL",), ()),
                 ("neither standard input nor standard output is the console", False, ("< NUL",), ()),
                 ("the screen is in a graphics mode (12h), not a text mode", True, (), ("d:\\KEYS.COM /M 18",))]
        for reason, console_output, redirected, screen in cases:
            with self.subTest(reason):
                run = dosbox.run(VARNOK, self.root, self.node, ["--review", *redirected], console=console_output,
                                 before=screen)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stderr, f"varnok: --review needs a terminal: {reason}\r\n".encode())
                self.assertEqual(os.listdir(self.node), ["SYSDAT2.DAT"])

    def test_beside_share_a_clear_is_made_in_the_runs_turn_or_not_at_all(self):
        # (SHARE's stand-in, what the screen then says, what DUPEOK.TXT
        # then holds: None for the line of the pair, and what was asked of
        # TURN_BYTE's lock)
        turn_byte = f"{2**31 - 1} 1"
        cases = [("SHARE renames no open file", ("/H",), "Cleared in DUPEOK.TXT", None, ["L " + turn_byte]),
                 ("another run keeps its turn", ("/F", "20", "/L", turn_byte, "99999"),
                  "Not cleared, DUPEOK.TXT is as it was: another run has kept DUPEOK.TXT for 5", b"",
                  ["H " + turn_byte])]
        for label, options, said, dupeok, asked in cases:
            with self.subTest(label):
                write(os.path.join(self.main, "DUPEOK.TXT"), b"")
                run = review(self, ["c", "q"], before=["d:\\FAKESHAR.COM " + " ".join(options)],
                             after=QUERY["after"], keep=QUERY["keep"])
                self.assertEqual((run.returncode, run.stderr), (0, b""))
                first, after_c = run.at_keys()
                self.assertIn(said, after_c.all_text())
                self.assertEqual(read(os.path.join(self.main, "DUPEOK.TXT")),
                                 pair_line(self, current_pair(first)) + b"\r\n" if dupeok is None else dupeok)
                requests = [request for request in lock_requests(run) if request.endswith(" " + turn_byte)]
                self.assertEqual(set(requests), set(asked))

    def test_a_turn_at_a_missing_file_beside_its_aside_waits_for_the_run_that_holds_it_or_puts_it_back(self):
        # DUPEOK.TXT moved aside by a run between its two renames: where
        # that run holds the aside (its first open by another refused, as
        # SHARE refuses an open that denies all), the turn waits; where no
        # run does (it stopped), the aside is the file, put back before the
        # clear. Either way the sysop's lines stay, and the file is never
        # made anew. (SHARE's stand-in, the opens of the aside it refused)
        cases = [("a run that stopped between its renames", (), 0),
                 ("a run between its renames", ("/O", "DUPEOK.~00", "99999", "/K", "1"), 1)]
        own = b"; our own notes, as we write them\n"
        for label, options, refusals in cases:
            with self.subTest(label):
                for path in (os.path.join(self.main, "DUPEOK.TXT"), os.path.join(self.node, "DUPEALL.OUT")):
                    if os.path.exists(path):
                        os.remove(path)
                write(os.path.join(self.main, "DUPEOK.~00"), own)
                run = review(self, ["c", "q"], before=["d:\\FAKESHAR.COM " + " ".join(options)],
                             after=QUERY["after"], keep=QUERY["keep"])
                self.assertEqual((run.returncode, run.stderr), (0, b""))
                first, after_c = run.at_keys()
                self.assertIn("Cleared in DUPEOK.TXT", after_c.all_text())
                self.assertEqual(read(os.path.join(self.main, "DUPEOK.TXT")),
                                 own + pair_line(self, current_pair(first)) + b"\n")
                self.assertNotIn("DUPEOK.~00", os.listdir(self.main))
                self.assertEqual(refused(run), refusals)


@dos_only
class DosZip(BbsTestCase):
    def test_the_zip_runs_where_it_is_unpacked(self):
        archive = os.path.join(os.path.dirname(VARNOK), "varnok-1.2.0-dos.zip")
        unpacked = self.scratch()
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(sorted(z.namelist()), ["EVENT.BAT", "LICENSE", "NEWUSER.BAT", "README.TXT", "VARNOK.EXE"])
            z.extractall(unpacked)
        self.assertReadme(os.path.join(unpacked, "README.TXT"), (b"Varnok 1.2.0 for DOS", b"SYSDAT2.DAT",
                          b"NEWUSER.BAT", b"EVENT.BAT", b"Not enough memory!", b"DUPEPH.~00", b"not been tried"))
        self.assertReadme(os.path.join(unpacked, "LICENSE"), (b"MIT License",))
        # The batch files that test_recipes runs, in the line ends COMMAND.COM reads.
        for name, word in (("NEWUSER.BAT", b"IF ERRORLEVEL 4 GOTO PAIR"), ("EVENT.BAT", b"--all")):
            self.assertReadme(os.path.join(unpacked, name), (b"C:\\BBS\\VARNOK.EXE", word))
            self.assertEqual(read(os.path.join(unpacked, name)), read(os.path.join(os.path.dirname(VARNOK), name)))

        # RUN.COM, which keeps the run's exit code, beside it for the test.
        shutil.copy(os.path.join(os.path.dirname(VARNOK), "RUN.COM"), unpacked)
        self.tree(USERS)
        run = self.run_varnok(program=os.path.join(unpacked, "VARNOK.EXE"))
        self.assertEqual((run.code, run.body), (0, clean_run()))


@dos_only
@unittest.skipUnless(os.path.exists(LINUX_BUILD), "needs the Linux build, build/varnok, to compare with")
class SampleBoard(BbsTestCase):
    def test_the_sample_gives_the_linux_builds_console_and_reports(self):
        sample = self.scratch()
        subprocess.run([sys.executable, os.path.join(HERE, "..", "sample", "make_sample.py"), sample],
                       check=True, stdout=subprocess.DEVNULL)
        root = os.path.join(sample, "c")
        node = os.path.join(root, "BBS", "NODE1")
        for words, report in [((), "DUPEPH.OUT"), (("P",), "DUPEPSW.OUT"), (("B",), "DUPEBD.OUT"),
                              (("--all",), "DUPEALL.OUT")]:
            with self.subTest(words=words):
                linux = subprocess.run([LINUX_BUILD, *words], cwd=node, stdout=subprocess.PIPE, timeout=60,
                                       env={**BASE_ENV, "VARNOK_DRIVE_C": root})
                with open(os.path.join(node, report), "rb") as f:
                    linux_report = f.read()
                os.remove(os.path.join(node, report))
                dos = dosbox.run(VARNOK, root, node, words)
                self.assertEqual((dos.returncode, dos.stdout.replace(b"\r\n", b"\n")), (0, linux.stdout))
                with open(os.path.join(node, report), "rb") as f:
                    self.assertEqual(f.read(), linux_report)


if __name__ == "__main__":
    unittest.main()
