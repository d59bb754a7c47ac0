"""What only a platform with real sharing modes can show: varnok.exe under
Wine beside other nodes that are Windows processes of the test's own
(tests/windows/node.cpp) holding a file with a deny-read-write sharing mode
or a record with a byte-range lock, and beside a native Linux process whose
fcntl lock Wine's locks must respect. Wine does not block a plain read of a
locked range, so nothing here relies on that.
"""

import os
import subprocess
import time
import unittest

from test_live_nodes import Node, record_range
from varnok_testing import (ON_WINDOWS, VARNOK, BbsTestCase, U, command, console, kept,
                            pair, summary)

WINDOWS_BUILD = os.path.dirname(VARNOK)
NODE_EXE = os.path.join(WINDOWS_BUILD, "tests", "windows", "node.exe")
SEAMS_EXE = os.path.join(WINDOWS_BUILD, "tests", "windows", "varnok_seams.exe")


class WindowsNode:
    """Another node as a Windows process: `deny` holds a whole file with a
    sharing mode that refuses every other open, `lock` holds a range."""

    def __init__(self, how, path, *arguments, hold):
        self.process = subprocess.Popen(command(NODE_EXE, how, path, *map(str, arguments), str(hold)),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        assert line.strip() == "held", line

    def release(self):
        """It lets go `hold` seconds after this."""
        self.process.stdin.write("go\n")
        self.process.stdin.flush()

    def wait_released(self):
        assert self.process.stdout.readline().strip() == "released"
        self.process.wait(timeout=20)
        self.process.stdin.close()
        self.process.stdout.close()


@unittest.skipUnless(ON_WINDOWS, "for the Windows build under Wine")
class SharingModes(BbsTestCase):
    def three_users(self):
        self.tree([U("A", "1"), U("B", "2"), U("C", "1")])
        self.clean = console(kept(1, "A", "1") + kept(2, "B", "2") + kept(3, "C", "1"),
                             [pair("1", 1, "A", 3, "C")], summary(3, 1))

    def run_beside(self, node, program=VARNOK, env=None):
        started = time.monotonic()
        node.release()
        run = self.run_varnok(program=program, env=env)
        waited = time.monotonic() - started
        node.wait_released()
        return run, waited

    def test_configuration_file_held_for_two_seconds_is_waited_for(self):
        self.three_users()
        node = WindowsNode("deny", self.path("SYSDAT1.DAT"), hold=2.0)
        run, waited = self.run_beside(node)
        self.assertEqual((run.code, run.body), (0, self.clean))
        self.assertGreater(waited, 1.9)

    def test_configuration_file_held_longer_than_the_attempts(self):
        self.three_users()
        node = WindowsNode("deny", self.path("SYSDAT1.DAT"), hold=3.0)
        # Sixty attempts 10 ms apart run out long before the node lets go.
        run, _ = self.run_beside(node, program=SEAMS_EXE, env={"VARNOK_PAUSE_MS": "10"})
        self.assertEqual((run.code, run.body), (1, "Unable to open: SYSDAT1.DAT"))

    def test_mwork_file_held_past_the_first_cycle_is_opened_by_the_creating_open(self):
        self.three_users()
        users = self.path("MWORK", "USERS.DAT")
        with open(users, "rb") as f:
            before = f.read()
        node = WindowsNode("deny", users, hold=2.5)
        # 60 attempts 30 ms apart: the first cycle ends while the file is
        # held, the creating open's cycle after the node has let go.
        run, waited = self.run_beside(node, program=SEAMS_EXE, env={"VARNOK_PAUSE_MS": "30"})
        self.assertEqual((run.code, run.body), (0, self.clean))
        self.assertGreater(waited, 1.8)
        with open(users, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_user_record_locked_by_a_windows_process(self):
        self.three_users()
        node = WindowsNode("lock", self.path("MWORK", "USERS.DAT"), *record_range(2), hold=1.0)
        run, waited = self.run_beside(node)
        self.assertEqual((run.code, run.body), (0, self.clean))
        self.assertGreater(waited, 0.9)

    def test_user_record_locked_by_a_linux_process(self):
        self.three_users()
        # Held past the couple of seconds after which Wine lets a plain read
        # through a lock, so that only the program's own lock can explain
        # a run that ends after the node has let go.
        node = Node(self.path("MWORK", "USERS.DAT"), *record_range(2), kind="classic", hold=3.5)
        node.release()
        run = self.run_varnok()
        ended = time.monotonic()
        self.assertGreater(ended, node.wait_released(), "finished while the record was held")
        self.assertEqual((run.code, run.body), (0, self.clean))

    def test_read_only_files_are_read_under_shared_locks(self):
        # A node holds record 2; then every BBS file is made read-only, so
        # that the program must open them for reading and lock to share.
        self.three_users()
        node = WindowsNode("lock", self.path("MWORK", "USERS.DAT"), *record_range(2), hold=1.0)
        for folder, _, names in os.walk(self.main):
            for name in names:
                os.chmod(os.path.join(folder, name), 0o444)
        run, waited = self.run_beside(node)
        self.assertEqual((run.code, run.body), (0, self.clean))
        self.assertGreater(waited, 0.9)


if __name__ == "__main__":
    unittest.main()
