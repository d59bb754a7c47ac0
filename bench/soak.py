"""Other nodes at work while Varnok runs again and again: N node processes
lock random user records (a classic POSIX lock, held about 1 ms, as a DOS
node under an emulator takes it) and count the locks they were refused,
telling apart those that Varnok held (its locks are open-file-description
locks; a lock test names no node of ours as their holder) from those that
another node held. A refusal whose holder had let go before the lock test
could look is counted against Varnok too: its locks last microseconds, a
node's a millisecond. Every run of Varnok during the soak must print what
it prints on a quiet board. With VARNOK "-", nothing but the nodes runs,
for the rate at which they refuse each other.

    soak.py VARNOK NODE_DIR USERS_DAT NODES SECONDS [NAME=VALUE...]"""

import fcntl
import multiprocessing
import os
import random
import struct
import subprocess
import sys
import time

FLOCK = "hhxxxxqqixxxx"  # struct flock on Linux x86-64: type, whence, start, len, pid
RECORD = 256
HOLD_S = 0.001


def node(path, records, pids, go, deadline, counts, index):
    fd = os.open(path, os.O_RDWR)
    rng = random.Random(index)
    go.wait()
    attempts = by_program = by_node = gone = 0
    others = set(pids) - {os.getpid()}
    while time.monotonic() < deadline:
        start = rng.randrange(records) * RECORD
        attempts += 1
        try:
            fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, RECORD, start, 0)
        except OSError:
            wanted = struct.pack(FLOCK, fcntl.F_WRLCK, 0, start, RECORD, 0)
            kind, _, _, _, holder = struct.unpack(FLOCK, fcntl.fcntl(fd, fcntl.F_GETLK, wanted))
            if kind == fcntl.F_UNLCK:
                gone += 1      # let go before the test could look
            elif holder in others:
                by_node += 1
            else:
                by_program += 1
            continue
        time.sleep(HOLD_S)
        fcntl.lockf(fd, fcntl.LOCK_UN, RECORD, start, 0)
    os.close(fd)
    counts[index * 4:index * 4 + 4] = [attempts, by_program, by_node, gone]


def soak(varnok, node_dir, users_dat, nodes, seconds, env=None):
    """Returns (attempts, refused because of Varnok, refused by nodes,
    refusals whose holder had gone, runs of Varnok, runs whose output
    differed from a run on the quiet board)."""
    env = {**os.environ, "LC_ALL": "C", **(env or {})}
    quiet = None if varnok == "-" else subprocess.run([varnok], cwd=node_dir, capture_output=True, env=env).stdout
    records = os.path.getsize(users_dat) // RECORD
    context = multiprocessing.get_context("fork")
    counts = context.Array("q", 4 * nodes)
    pids = context.Array("i", nodes)
    go = context.Event()
    deadline = time.monotonic() + seconds + 1
    processes = []
    for index in range(nodes):
        process = context.Process(target=node, args=(users_dat, records, pids, go, deadline, counts, index))
        processes.append(process)
    # Each node learns the others' process ids before it starts.
    for index, process in enumerate(processes):
        process.start()
        pids[index] = process.pid
    go.set()
    time.sleep(0.5)
    runs = differed = 0
    while quiet is not None and time.monotonic() < deadline - 0.5:
        out = subprocess.run([varnok], cwd=node_dir, capture_output=True, env=env).stdout
        runs += 1
        differed += out != quiet
    if quiet is None:
        time.sleep(max(0.0, deadline - time.monotonic()))
    for process in processes:
        process.join()
    totals = [sum(counts[i * 4 + k] for i in range(nodes)) for k in range(4)]
    return (*totals, runs, differed)


def describe(label, nodes, seconds, result):
    """One line of figures for a soak's result, as soak() returns it."""
    attempts, by_program, by_node, gone, runs, differed = result
    per_second = attempts / seconds
    return (f"  {nodes:2d} nodes, {label}, {per_second:6.0f} locks/s, {runs:3d} runs: refused because of Varnok "
            f"{1000 * (by_program + gone) / attempts:.3f} per 1000 (seen held {1000 * by_program / attempts:.3f}), "
            f"by other nodes {1000 * by_node / attempts:.3f}; runs that differed from a quiet one: {differed}")


def main():
    varnok, node_dir, users_dat, nodes, seconds = sys.argv[1:6]
    nodes, seconds = int(nodes), float(seconds)
    env = dict(setting.split("=", 1) for setting in sys.argv[6:])
    result = soak(varnok, node_dir, users_dat, nodes, seconds, env)
    if varnok == "-":
        attempts, by_program, by_node, gone, _, _ = result
        print(f"  {nodes:2d} nodes alone, {attempts / seconds:6.0f} locks/s: refused by other nodes "
              f"{1000 * by_node / attempts:.3f} per 1000, let go before seen {1000 * gone / attempts:.3f}, "
              f"held by no node {1000 * by_program / attempts:.3f}")
        return
    print(describe(" ".join(sys.argv[6:]) or "the default settings", nodes, seconds, result))


if __name__ == "__main__":
    main()
