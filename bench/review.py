"""varnok --review on a board, driven without a terminal by the seams'
keys (VARNOK_REVIEW_KEYS) with a DUPEOK.TXT of N cleared pairs (140,000 by
default) and the last report beside it: how soon its first screen comes,
beside the wall time of plain --all with the same files; how long a key
that moves takes to be answered; and a clear (C), each of which rewrites
DUPEOK.TXT and puts it on the disk, and its taking back (U).

    review.py VARNOK VARNOK_SEAMS NODE_DIR [LABEL] [--cleared N]"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = 5
MOVES = ["down"] * 40 + ["pgdn"] * 10 + ["end", "home"] + ["up"] * 5 + ["pgup"] * 2 + ["n"] * 5
CLEARS = ["c", "down"] * 5 + ["u"] * 5


def wall(command, cwd, env):
    began = time.perf_counter()
    subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, env=env, check=False)
    return time.perf_counter() - began


def review(seams, node, keys, env, scratch):
    """The times the seams wrote: the first screen, and each key's answer,
    in ms."""
    keys_path, times_path = os.path.join(scratch, "keys"), os.path.join(scratch, "times")
    with open(keys_path, "w") as f:
        f.write("".join(key + "\n" for key in keys))
    subprocess.run([seams, "--review"], cwd=node, stdout=subprocess.DEVNULL, check=False,
                   env={**env, "VARNOK_REVIEW_KEYS": keys_path, "VARNOK_REVIEW_TIMES": times_path})
    first, answers = None, []
    with open(times_path) as f:
        for line in f:
            words = line.split()
            if words[0] == "first_screen":
                first = float(words[1]) / 1000
            else:
                answers.append((words[1], float(words[2])))
    return first, answers


def figures(answers, label):
    times = [ms for _, ms in answers]
    return (f"    {label:<18} median {statistics.median(times):7.2f} ms, slowest {max(times):7.2f} ms "
            f"over {len(times)} keys")


def main():
    args = sys.argv[1:]
    cleared = 140000
    if "--cleared" in args:
        at = args.index("--cleared")
        cleared = int(args[at + 1])
        del args[at:at + 2]
    varnok, seams, node = args[:3]
    label = args[3] if len(args) > 3 else "the board"
    env = {**os.environ, "LC_ALL": "C"}
    report, ok = os.path.join(node, "DUPEALL.OUT"), os.path.join(node, "DUPEOK.TXT")
    if os.path.exists(ok):
        os.unlink(ok)
    subprocess.run([varnok, "--all"], cwd=node, stdout=subprocess.DEVNULL, env=env, check=False)
    with open(report, "rb") as f:
        last = f.read()
    pairs = [line for line in last.split(b"\r\n") if line.startswith(b"users ")]
    listed = b"".join(line + b"\r\n" for line in pairs[:cleared])
    with open(ok, "wb") as f:
        f.write(listed)

    def as_it_was():
        with open(report, "wb") as f:
            f.write(last)
        with open(ok, "wb") as f:
            f.write(listed)

    with tempfile.TemporaryDirectory() as scratch:
        all_times, firsts, moves, clears = [], [], [], []
        for _ in range(RUNS):
            as_it_was()
            all_times.append(wall([varnok, "--all"], node, env))
            as_it_was()
            first, _ = review(seams, node, ["q"], env, scratch)
            firsts.append(first)
        as_it_was()
        _, moves = review(seams, node, MOVES, env, scratch)
        as_it_was()
        _, answers = review(seams, node, CLEARS, env, scratch)
        clears = [a for a in answers if a[0] == "c"]
        takes_back = [a for a in answers if a[0] == "u"]
        as_it_was()
    best_all, best_first = min(all_times), min(firsts)
    print(f"  {label}: {len(pairs)} pairs, {min(len(pairs), cleared)} of them in DUPEOK.TXT "
          f"({len(listed) / 1e6:.1f} MB), best of {RUNS}:")
    print(f"    --all             {best_all * 1000:8.1f} ms")
    print(f"    --review's first screen {best_first * 1000:8.1f} ms from its start: {best_first / best_all:.2f} x --all")
    print(figures([m for m in moves if m[0] != "q"], "a key that moves"))
    print(figures(clears, "a clear (C)"))
    print(figures(takes_back, "taken back (U)"))


if __name__ == "__main__":
    main()
