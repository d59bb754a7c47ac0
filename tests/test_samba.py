"""Boards whose nodes run on other PCs and reach the BBS's files over an SMB
share that Samba serves from this host, where the sysop runs Varnok.

Each test starts a real smbd of its own on 127.0.0.1 and a high port, with
its configuration, state, lock and pid directories in a temporary folder,
in a process group of its own, and stops it by its process id. The other
node is a real SMB2 client (smb_node.py) that opens USERS.DAT denying
nothing and locks and reads records as the test asks.

The share is set up as a sysop should set up a BBS share: POSIX locking on
(Samba's default), so that a client's byte-range lock becomes a lock on the
host that Varnok sees, and no oplocks, under which a client could keep its
locks to itself.
"""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from varnok_testing import (BASE_ENV, HERE, ON_WINDOWS, VARNOK, VARNOK_SEAMS, BbsTestCase, U, console, kept,
                            needs_tool, pair, summary)

SMBD = shutil.which("smbd") or "/usr/sbin/smbd"
SMBPASSWD = shutil.which("smbpasswd") or "/usr/bin/smbpasswd"
# The client runs on Debian's Python, which has python3-impacket.
CLIENT_PYTHON = "/usr/bin/python3"
USER, PASSWORD = "root", "varnok-test"  # an account of the test's own server, in its own passdb


def have_client():
    if not os.path.exists(CLIENT_PYTHON):
        return False
    probe = subprocess.run([CLIENT_PYTHON, "-c", "import impacket.smbconnection"], capture_output=True)
    return probe.returncode == 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


CONF = """[global]
  server role = standalone server
  interfaces = 127.0.0.1
  bind interfaces only = yes
  smb ports = {port}
  disable netbios = yes
  pid directory = {d}/pid
  lock directory = {d}/lock
  state directory = {d}/state
  cache directory = {d}/cache
  private dir = {d}/private
  ncalrpc dir = {d}/ncalrpc
  log file = {d}/log/log.%m
  passdb backend = tdbsam:{d}/private/passdb.tdb
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
[bbs]
  path = {share}
  read only = no
  posix locking = yes
  oplocks = no
"""


class Samba:
    """A Samba server of the test's own, sharing `share` as "bbs"."""

    def __init__(self, share):
        self.folder = tempfile.mkdtemp(prefix="varnok-samba-")
        for name in ("pid", "lock", "state", "cache", "private", "ncalrpc", "log"):
            os.mkdir(os.path.join(self.folder, name))
        self.port = free_port()
        self.conf = os.path.join(self.folder, "smb.conf")
        with open(self.conf, "w") as f:
            f.write(CONF.format(port=self.port, d=self.folder, share=share))
        subprocess.run([SMBPASSWD, "-c", self.conf, "-a", "-s", USER], input=f"{PASSWORD}\n{PASSWORD}\n",
                       text=True, check=True, capture_output=True)
        self.log = open(os.path.join(self.folder, "log", "smbd.out"), "w")
        self.process = subprocess.Popen([SMBD, "--foreground", "--no-process-group", "-s", self.conf, "-d", "1",
                                         "--debug-stdout"], stdout=self.log, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, start_new_session=True)
        self.wait_listening()

    def wait_listening(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError(f"smbd ended: {open(self.log.name).read()}")
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", self.port)) == 0:
                    return
            time.sleep(0.05)
        raise AssertionError("smbd did not listen")

    def stop(self):
        """By its process id: the group it leads holds it and its children."""
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(timeout=10)
        self.log.close()
        shutil.rmtree(self.folder, True)


class SmbNode:
    """Another node on another PC: an SMB client with USERS.DAT open."""

    def __init__(self, samba, path):
        self.process = subprocess.Popen(
            [CLIENT_PYTHON, os.path.join(HERE, "smb_node.py"), str(samba.port), USER, PASSWORD, "bbs", path],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        assert line == "open\n", line

    def ask(self, verb, start, length):
        self.process.stdin.write(f"{verb} {start} {length}\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().split()

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=20)
        self.process.stdout.close()


def record(n):
    return (n - 1) * 256, 256


@unittest.skipIf(ON_WINDOWS, "Samba serves the share from a POSIX host")
@needs_tool(os.path.exists(SMBD), f"Samba ({SMBD})")
@needs_tool(os.path.exists(SMBPASSWD), f"Samba's {SMBPASSWD}")
@needs_tool(have_client(), f"python3-impacket for {CLIENT_PYTHON}")
@unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "smbd needs root")
class SambaShare(BbsTestCase):
    def setUp(self):
        super().setUp()
        self.tree([U("A", "1"), U("B", "2"), U("C", "1")])
        self.clean = console(kept(1, "A", "1") + kept(2, "B", "2") + kept(3, "C", "1"),
                             [pair("1", 1, "A", 3, "C")], summary(3, 1))
        samba = Samba(self.main)
        self.addCleanup(samba.stop)
        self.node_on_another_pc = SmbNode(samba, "MWORK\\USERS.DAT")
        self.addCleanup(self.node_on_another_pc.close)

    def test_a_record_a_client_holds_is_waited_for(self):
        # With records read in windows (the default) and one by one.
        # The client lets go once the run has begun to wait for it, which it
        # goes on doing on the real clock.
        client = self.node_on_another_pc
        for setting in ({}, {"VARNOK_RECORDS_PER_LOCK": "1"}):
            with self.subTest(setting=setting):
                self.assertEqual(client.ask("lock", *record(2)), ["ok"])
                varnok = self.stalled("waiting", env={**setting, "VARNOK_PAUSE_MS": "1000"})
                varnok.go_on()
                word, released = client.ask("unlock", *record(2))
                self.assertEqual(word, "released")
                run = varnok.finish()
                self.assertGreater(time.monotonic(), float(released))
                self.assertEqual(run.code, 0)
                self.assertEqual(run.body, self.clean)

    def test_a_client_meets_the_lock_of_the_record_being_read(self):
        # Locks granted: SYSDAT1.DAT, USERS.IDX, record 1, then record 2.
        self.client_meets_the_lock(4, {"VARNOK_RECORDS_PER_LOCK": "1"}, record(2), record(3))

    def test_a_client_meets_the_lock_of_the_window_being_read(self):
        # Locks granted: SYSDAT1.DAT, USERS.IDX, then records 1 to 3 in one.
        self.client_meets_the_lock(3, {}, (0, 768), None)

    def client_meets_the_lock(self, stall_at, setting, stalled_range, free_record):
        """The program stalls inside its `stall_at`-th granted lock: the
        client's exclusive lock of record 2 in it is refused, but its plain
        read and its shared lock, a reader's, are not; a record outside it
        (`free_record`) locks fine."""
        client = self.node_on_another_pc
        stall = os.path.join(self.scratch(), "stalled")
        varnok = subprocess.Popen([VARNOK_SEAMS], cwd=self.node, stdout=subprocess.PIPE,
                                  env={**BASE_ENV, **setting, "VARNOK_STALL_IN_LOCK": f"{stall_at}:{stall}"})
        deadline = time.monotonic() + 20
        while not os.path.exists(stall) and time.monotonic() < deadline:
            time.sleep(0.01)
        with open(stall) as f:
            self.assertEqual(f.read().split(), [str(n) for n in stalled_range])
        self.assertEqual(client.ask("lock", *record(2)), ["STATUS_LOCK_NOT_GRANTED"])
        self.assertEqual(client.ask("read", *record(2)), ["ok", "256"])
        self.assertEqual(client.ask("share", *record(2)), ["ok"])
        self.assertEqual(client.ask("unlock", *record(2))[0], "released")
        if free_record:
            self.assertEqual(client.ask("lock", *free_record), ["ok"])
            self.assertEqual(client.ask("unlock", *free_record)[0], "released")
        os.unlink(stall)
        out, _ = varnok.communicate(timeout=30)
        self.assertEqual(varnok.returncode, 0)
        self.assertEqual(out.decode("latin-1").split("\n", 4)[4], self.clean)
        # Once the program has let go, the record is the client's to lock.
        self.assertEqual(client.ask("lock", *record(2)), ["ok"])

if __name__ == "__main__":
    unittest.main()
