"""Reads an strace log of one run and prints the figures of the benchmark:
user records read (the bytes read from USERS.DAT, in records), the lock,
read and unlock calls on USERS.DAT for each of them (each a request across
the network on a board on another PC), and the largest single read asked
of each BBS file.

    summarize.py TRACE BOARD_RECORDS PEAK_KB   (with the peak memory of the run)
    summarize.py TRACE BOARD_RECORDS --calls-only"""

import re
import sys

trace = sys.argv[1]
board_records = int(sys.argv[2])
calls_only = sys.argv[3:] == ["--calls-only"]

CALL = re.compile(r"^(\w+)\((\d+)?(.*)\)\s+=\s+(-?\d+)")
OPEN = re.compile(r'^openat\(AT_FDCWD, "([^"]+)".*= (\d+)$')

names = {}          # fd -> file name while it is open
calls = {}          # file name -> number of system calls on it after its open
requests = 0        # lock, read and unlock calls on USERS.DAT
largest = {}        # file name -> largest read asked for
records = 0
for line in open(trace, encoding="latin-1"):
    line = line.rstrip("\n")
    opened = OPEN.match(line)
    if opened:
        name = opened.group(1).rsplit("/", 1)[-1]
        if name.upper().endswith((".DAT", ".IDX", ".SUP")):
            names[int(opened.group(2))] = name
        continue
    match = CALL.match(line)
    if not match or match.group(2) is None:
        continue
    fd = int(match.group(2))
    name = names.get(fd)
    if name is None:
        continue
    calls[name] = calls.get(name, 0) + 1
    # Locks and reads; not the end of an open's O_NONBLOCK (F_GETFL, F_SETFL).
    is_lock = match.group(1) == "fcntl" and "SETLK" in match.group(3)
    if name == "USERS.DAT" and (match.group(1) in ("pread64", "read") or is_lock):
        requests += 1
    if match.group(1) in ("pread64", "read"):
        size = int(re.search(r", (\d+)(?:, \d+)?$", match.group(3)).group(1))
        largest[name] = max(largest.get(name, 0), size)
        if name == "USERS.DAT":
            records += int(match.group(4)) // 256
    if match.group(1) == "close":
        names.pop(fd, None)

if not calls_only:
    peak_kb = int(sys.argv[3])
    print(f"peak resident memory   {peak_kb / 1024:.2f} MB")
print(f"records read           {records} of USERS.DAT")
users_calls = calls.get("USERS.DAT", 0) - 1  # its close at exit
print(f"system calls / record  {users_calls / max(records, 1):.3f}")
print(f"lock, read and unlock calls / record read            {requests / max(records, 1):.3f}")
print(f"lock, read and unlock calls of the run / board record  {requests / max(board_records, 1):.3f}")
for name in sorted(largest):
    print(f"largest read           {largest[name]:6d} bytes of {name}")
