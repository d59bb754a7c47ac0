"""What only a platform with real sharing modes can show: varnok.exe under
Wine beside other nodes that are Windows processes of the test's own
(tests/windows/node.cpp) holding a file with a deny-read-write sharing mode
or a record with a byte-range lock, and beside a native Linux process whose
fcntl lock Wine's locks must respect. Wine does not block a plain read of a
locked range, so nothing here relies on that.
"""

import glob
import os
import select
import shutil
import subprocess
import unittest
import zipfile

from test_live_nodes import Node, record_range
from varnok_testing import (BASE_ENV, HERE, ON_WINDOWS, VARNOK, WINDOWS_SEAMS, BbsTestCase, OnTerminal, U, command,
                            console, kept, pair, read, read_calls, summary)

OLD_REPORT = b"last night's report\r\n"
NEW_REPORT = b"1:  users 1 (A) and 2 (B)\r\n"

WINDOWS_BUILD = os.path.dirname(VARNOK)
NODE_EXE = os.path.join(WINDOWS_BUILD, "tests", "windows", "node.exe")
SEAMS_EXE = WINDOWS_SEAMS


class WindowsNode:
    """Another node as a Windows process: `deny` holds a whole file with a
    sharing mode that refuses every other open, `lock` holds a range to
    write it, `share` to read it."""

    def __init__(self, how, path, *arguments, hold=0.0):
        self.process = subprocess.Popen(command(NODE_EXE, how, path, *map(str, arguments), str(hold)),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        assert line.strip() == "held", line

    def release(self):
        """It lets go `hold` seconds after this."""
        self.process.stdin.write("go\n")
        self.process.stdin.flush()

    def has_begun_to_let_go(self):
        """Whether it has said "releasing", which it says before it lets go."""
        return bool(select.select([self.process.stdout], [], [], 0)[0])

    def wait_released(self):
        assert self.process.stdout.readline().strip() == "releasing"
        assert self.process.stdout.readline().strip() == "released"
        self.process.wait(timeout=20)
        self.process.stdin.close()
        self.process.stdout.close()


@unittest.skipUnless(ON_WINDOWS, "for the Windows build under Wine")
class SharingModes(BbsTestCase):
    """Each run is the test build, which says when it begins to wait
    (VARNOK_STALL_AT) and counts its pauses (VARNOK_CALLS): a node lets go
    at a step of the run, never at a moment of a timed one."""

    def three_users(self):
        self.tree([U("A", "1"), U("B", "2"), U("C", "1")])
        self.clean = console(kept(1, "A", "1") + kept(2, "B", "2") + kept(3, "C", "1"),
                             [pair("1", 1, "A", 3, "C")], summary(3, 1))
        self.calls = os.path.join(self.scratch(), "calls.txt")

    def run_waiting_for(self, node):
        """The run on the real clock, beside a node that lets go its hold
        after the run has begun to wait for it: the run ends after that."""
        varnok = self.stalled("waiting", program=SEAMS_EXE, env={"VARNOK_PAUSE_MS": "1000", "VARNOK_CALLS": self.calls})
        node.release()
        varnok.go_on()
        run = varnok.finish()
        self.assertTrue(node.has_begun_to_let_go(), "finished while the node held on")
        node.wait_released()
        self.assertGreater(read_calls(self.calls)["sleep"], 1)
        return run

    def run_let_in_by_the_release(self, node):
        """The run, beside a node that lets go as the run begins to wait for
        it; how many pauses it made, and how long they were."""
        varnok = self.stalled("waiting", program=SEAMS_EXE, env={"VARNOK_CALLS": self.calls})
        node.release()
        node.wait_released()
        run = varnok.finish()
        counted = read_calls(self.calls)
        return run, (counted["sleep"], counted["pause_ms"])

    def run_while_held(self, node):
        """The run, on its own clock, while the node holds on until it ends."""
        run = self.run_varnok(program=SEAMS_EXE, env={"VARNOK_CALLS": self.calls})
        node.release()
        node.wait_released()
        return run, read_calls(self.calls)["pause"]

    def test_configuration_file_held_while_the_run_waits_is_waited_for(self):
        self.three_users()
        node = WindowsNode("deny", self.path("SYSDAT1.DAT"), hold=1.0)
        run = self.run_waiting_for(node)
        self.assertEqual((run.code, run.body), (0, self.clean))

    def test_configuration_file_held_longer_than_the_attempts(self):
        # Sixty attempts a second apart, on the program's clock, run out
        # before the node lets go.
        self.three_users()
        node = WindowsNode("deny", self.path("SYSDAT1.DAT"))
        run, pause = self.run_while_held(node)
        self.assertEqual((run.code, run.body, pause), (1, "Unable to open: SYSDAT1.DAT", 60))

    def test_a_sharing_violation_keeps_its_own_reason_when_the_file_is_read_only(self):
        # The read-only open that follows "access denied" meets the other
        # program's sharing mode: that is what the sysop is told, and what
        # is waited for, never the "access denied" that waiting cannot mend.
        self.three_users()
        os.chmod(self.path("SYSDAT1.DAT"), 0o444)
        node = WindowsNode("deny", self.path("SYSDAT1.DAT"))
        run, pause = self.run_while_held(node)
        self.assertEqual((run.code, run.body, pause), (1, "Unable to open: SYSDAT1.DAT", 60))
        self.assertRegex(run.err.lower(), "shar|used by another")
        self.three_users()
        os.chmod(self.path("SYSDAT1.DAT"), 0o444)
        node = WindowsNode("deny", self.path("SYSDAT1.DAT"), hold=1.0)
        run = self.run_waiting_for(node)
        self.assertEqual((run.code, run.body), (0, self.clean))

    def test_mwork_file_held_past_the_first_cycle_is_opened_by_the_creating_open(self):
        # The node lets go once the first cycle of attempts has run out
        # while it held the file: the creating open has it, and creates and
        # empties nothing.
        self.three_users()
        users = self.path("MWORK", "USERS.DAT")
        before = read(users)
        node = WindowsNode("deny", users)
        varnok = self.stalled("creating", program=SEAMS_EXE, env={"VARNOK_CALLS": self.calls})
        node.release()
        node.wait_released()
        run = varnok.finish()
        self.assertEqual((run.code, run.body), (0, self.clean))
        self.assertEqual(read_calls(self.calls)["pause"], 60)
        self.assertEqual(read(users), before)

    def test_user_record_locked_by_a_windows_process(self):
        self.three_users()
        node = WindowsNode("lock", self.path("MWORK", "USERS.DAT"), *record_range(2), hold=1.0)
        run = self.run_waiting_for(node)
        self.assertEqual((run.code, run.body), (0, self.clean))

    def test_a_record_a_windows_reader_holds_is_not_waited_for(self):
        # The program's lock is shared too: each lets the other read.
        self.three_users()
        node = WindowsNode("share", self.path("MWORK", "USERS.DAT"), *record_range(2))
        run = self.run_varnok(program=SEAMS_EXE, env={"VARNOK_CALLS": self.calls})
        node.release()
        node.wait_released()
        self.assertEqual((run.code, run.body), (0, self.clean))
        self.assertEqual(read_calls(self.calls)["sleep"], 0, "waited for a reader")

    def test_user_record_locked_by_a_linux_process(self):
        # The run's own lock meets the node's fcntl lock, whatever Wine
        # does of a plain read of a locked range.
        self.three_users()
        node = Node(self.path("MWORK", "USERS.DAT"), *record_range(2), kind="classic")
        varnok = self.stalled("waiting", program=SEAMS_EXE)
        node.release()
        node.wait_released()
        run = varnok.finish()
        self.assertEqual((run.code, run.body), (0, self.clean))

    def test_what_another_program_holds_is_had_when_it_lets_go_not_when_the_wait_runs_out(self):
        # The node lets go as the run begins a pause of a second: the run
        # looks again every 10 ms, and has it at its first look.
        for how, path, arguments in (("deny", "SYSDAT1.DAT", ()), ("lock", "MWORK/USERS.DAT", record_range(2))):
            with self.subTest(how):
                self.three_users()
                node = WindowsNode(how, self.path(*path.split("/")), *arguments)
                run, pauses = self.run_let_in_by_the_release(node)
                self.assertEqual((run.code, run.body), (0, self.clean))
                self.assertEqual(pauses, (1, 10), "the wait ran its time out")

    def test_read_only_files_are_read_too(self):
        # A node holds record 2; then every BBS file is made read-only.
        self.three_users()
        node = WindowsNode("lock", self.path("MWORK", "USERS.DAT"), *record_range(2), hold=1.0)
        for folder, _, names in os.walk(self.main):
            for name in names:
                os.chmod(os.path.join(folder, name), 0o444)
        run = self.run_waiting_for(node)
        self.assertEqual((run.code, run.body), (0, self.clean))


@unittest.skipUnless(ON_WINDOWS, "for the Windows build under Wine")
class ReportBesideOtherPrograms(BbsTestCase):
    """The report's rename, and its temporary names, beside Windows
    processes that hold them open."""

    def board(self):
        self.tree([U("A", "1"), U("B", "1")])
        self.report = os.path.join(self.node, "DUPEPH.OUT")
        with open(self.report, "wb") as f:
            f.write(OLD_REPORT)

    def test_a_report_another_program_holds_open_is_replaced_once_it_lets_go(self):
        # The holder lets go once the run has begun to wait for it: the
        # report is replaced.
        self.board()
        node = WindowsNode("deny", self.report)
        varnok = self.stalled("waiting", program=SEAMS_EXE, env={"VARNOK_PAUSE_MS": "1000"})
        node.release()
        node.wait_released()
        run = varnok.finish()
        self.assertEqual((run.code, run.err), (0, ""))
        self.assertEqual(run.report("DUPEPH.OUT"), NEW_REPORT)
        self.assertEqual([name for name in os.listdir(self.node) if ".$" in name], [])

    def test_a_report_held_past_a_minute_of_attempts_is_kept(self):
        # On the test build's own clock the minute of attempts is over at
        # once, while the holder keeps the old report until the run has ended.
        self.board()
        node = WindowsNode("deny", self.report)
        run = self.run_varnok(program=SEAMS_EXE)
        node.release()
        node.wait_released()
        self.assertEqual(run.code, 1)
        self.assertTrue(run.body.endswith("Unable to write: DUPEPH.OUT"), run.body)
        # Wine's word: "access denied"; Windows': a sharing violation.
        self.assertRegex(run.err.lower(), r"^varnok: dupeph.out: not replaced by dupeph.\$00: "
                                          r"(access denied|.*used by another)")
        self.assertEqual(run.report("DUPEPH.OUT"), OLD_REPORT)
        self.assertEqual([name for name in os.listdir(self.node) if ".$" in name], [])

    def test_a_temporary_name_another_run_holds_is_passed_over_and_a_leftover_removed(self):
        # DUPEPH.$00 held as a run holds its report, $01 left by a run that
        # was stopped: the run writes under $01, and $00 stays.
        self.board()
        held = os.path.join(self.node, "DUPEPH.$00")
        with open(os.path.join(self.node, "DUPEPH.$01"), "wb") as f:
            f.write(b"half a report")
        node = WindowsNode("report", held, hold=0.0)
        run = subprocess.run(command(VARNOK), cwd=self.node, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             env=BASE_ENV, timeout=60)
        listed = sorted(os.listdir(self.node))
        node.release()
        node.wait_released()
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        self.assertEqual(listed, ["DUPEPH.$00", "DUPEPH.OUT", "SYSDAT2.DAT"])
        with open(self.report, "rb") as f:
            self.assertEqual(f.read(), NEW_REPORT)


@unittest.skipUnless(ON_WINDOWS, "for the Windows build under Wine")
class BoardTextInAConsoleWindow(BbsTestCase):
    def test_an_escape_sequence_in_a_name_is_shown_never_obeyed(self):
        # On a pseudo-terminal Wine gives the program a console window; the
        # escapes of Wine's own drawing are there, the board's are not.
        self.tree([U(b"Evil\x1b]0;owned\x07\x1b[2J", "555"), U("Al", "555")])
        program, *args = command(VARNOK)
        terminal = OnTerminal(program, self.node, env={"LC_ALL": "C.UTF-8", **{
            name: os.environ[name] for name in ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES") if name in os.environ}},
            args=args)
        code, _ = terminal.finish(encoding="utf-8")
        self.assertEqual(code, 0)
        for steering in (b"\x1b]0;owned", b"\x07", b"\x1b[2J"):
            self.assertNotIn(steering, terminal.seen)
        self.assertIn("Evil\u2190]0;owned\u2022\u2190[2J", terminal.seen.decode("utf-8"))


def imports(program):
    """(DLL, function) of each entry of a program's import table."""
    objdump = shutil.which("x86_64-w64-mingw32-objdump") or "objdump"
    table = subprocess.run([objdump, "-p", program], check=True, capture_output=True, text=True).stdout
    found, dll = set(), None
    for line in table.splitlines():
        if "DLL Name:" in line:
            dll = line.split("DLL Name:")[1].strip()
        elif dll and line.startswith("\t") and len(line.split()) == 3 and line.split()[1].isdigit():
            found.add((dll, line.split()[2]))
        elif not line.strip():
            dll = None if found else dll
    return found


@unittest.skipUnless(ON_WINDOWS, "for the Windows build")
class WhatItNeedsOfWindows(BbsTestCase):
    def test_imports_only_what_windows_xp_has(self):
        with open(os.path.join(HERE, "windows", "allowed-imports.txt")) as f:
            allowed = {tuple(line.split()) for line in f if line.strip() and not line.startswith("#")}
        found = imports(VARNOK)
        self.assertIn(("KERNEL32.dll", "LockFileEx"), found)  # the table was read
        self.assertEqual({dll for dll, _ in found}, {"KERNEL32.dll", "msvcrt.dll"})
        self.assertEqual(sorted(found - allowed), [])


@unittest.skipUnless(ON_WINDOWS, "for the Windows build")
class WindowsZip(BbsTestCase):
    def test_the_zip_runs_where_it_is_unpacked(self):
        (archive,) = glob.glob(os.path.join(WINDOWS_BUILD, "varnok-1.2.0-win*.zip"))
        kind = "win64" if imports(VARNOK) & {("KERNEL32.dll", "__C_specific_handler")} else "win32"
        self.assertEqual(os.path.basename(archive), f"varnok-1.2.0-{kind}.zip")
        unpacked = self.scratch()
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(sorted(z.namelist()), ["EVENT.BAT", "LICENSE", "NEWUSER.BAT", "README.txt", "varnok.exe"])
            z.extractall(unpacked)
        self.assertReadme(os.path.join(unpacked, "README.txt"),
                          (b"SYSDAT2.DAT", b"Unable to open: SYSDAT2.DAT", b"Exit code", b"DUPEPSW.OUT",
                           b"NEWUSER.BAT", b"EVENT.BAT"))
        self.assertReadme(os.path.join(unpacked, "LICENSE"), (b"MIT License",))
        # The batch files that test_recipes runs, in the line ends cmd reads.
        for name, word in (("NEWUSER.BAT", b"IF ERRORLEVEL 4 GOTO PAIR"), ("EVENT.BAT", b"--all")):
            self.assertReadme(os.path.join(unpacked, name), (b"C:\\BBS\\varnok.exe", word))
            self.assertEqual(read(os.path.join(unpacked, name)), read(os.path.join(WINDOWS_BUILD, name)))

        self.tree([U("A", "1"), U("B", "2"), U("C", "1")])
        run = self.run_varnok(program=os.path.join(unpacked, "varnok.exe"))
        self.assertEqual((run.code, run.body), (0, console(kept(1, "A", "1") + kept(2, "B", "2") + kept(3, "C", "1"),
                                                          [pair("1", 1, "A", 3, "C")], summary(3, 1))))


if __name__ == "__main__":
    unittest.main()
