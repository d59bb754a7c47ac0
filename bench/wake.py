"""How soon a record that another node holds is read once the node lets go.

For each hold, this script takes an open-file-description write lock on
record 6 of USERS.DAT (the kind dosemu2 and Samba take) before the run
starts, lets it go after the hold, and prints how long the run went on after
the release. A second, traced run of the same hold counts the system calls
the program made from the lock attempt that was refused to the one that was
granted, both included.

    wake.py VARNOK NODE_DIR USERS_DAT"""

import fcntl
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HOLDS_MS = (50, 300, 700)
RECORD = 6


def hold_record(path):
    fd = os.open(path, os.O_RDWR)
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK,
                struct.pack("hhxxxxqqixxxx", fcntl.F_WRLCK, 0, (RECORD - 1) * 256, 256, 0))
    return fd


def run_beside_holder(command, node, users, hold_ms):
    """The time from the release to the end of the run, in milliseconds."""
    fd = hold_record(users)
    program = subprocess.Popen(command, cwd=node, stdout=subprocess.DEVNULL, env={**os.environ, "LC_ALL": "C"})
    time.sleep(hold_ms / 1000)
    os.close(fd)
    released = time.monotonic()
    program.wait()
    return (time.monotonic() - released) * 1000


def calls_while_waiting(varnok, node, users, hold_ms):
    log = os.path.join(tempfile.mkdtemp(prefix="varnok-wake-"), "trace.txt")
    try:
        run_beside_holder(["strace", "-qq", "-o", log, varnok], node, users, hold_ms)
        with open(log, encoding="latin-1") as f:
            calls = [line for line in f if not line.startswith(("---", "+++"))]
    finally:
        shutil.rmtree(os.path.dirname(log), True)
    # The windows around the held record are narrowed without waiting; the
    # wait is that of the record alone, under a lock of its own 256 bytes.
    alone = f"l_start={(RECORD - 1) * 256}, l_len=256"
    refused = next(i for i, line in enumerate(calls) if alone in line and "EAGAIN" in line)
    granted = next(i for i, line in enumerate(calls) if i > refused and alone in line
                   and "F_UNLCK" not in line and line.rstrip().endswith("= 0"))
    return granted - refused + 1


def main():
    varnok, node, users = sys.argv[1:4]
    print(f"record {RECORD} of USERS.DAT held by another process from before the start:")
    print("  hold    ended after the release    system calls while waiting")
    for hold in HOLDS_MS:
        after = min(run_beside_holder([varnok], node, users, hold) for _ in range(3))
        waiting = calls_while_waiting(varnok, node, users, hold)
        print(f"  {hold:4d} ms  {after:8.1f} ms (best of 3)       {waiting:6d}")


if __name__ == "__main__":
    main()
