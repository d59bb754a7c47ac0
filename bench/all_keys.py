"""varnok --all beside a key run on the same board: the best wall time of
several runs of each and the peak memory, with the ratio of the two runs.
With --before, also --all of another build (the program as it was before
a change) and the ratio of the two. With --sweep, also the nightly sweep:
--all beside a DUPEOK.TXT of 1,000 cleared pairs (or --cleared N) and the
last report, against plain --all; and --user of a user in a pair, against
the key run.

    all_keys.py VARNOK NODE_DIR [LABEL] [--before VARNOK] [--sweep [--cleared N]]"""

import os
import subprocess
import sys
import tempfile
import time

RUNS = 5


def measure(command, cwd, before=None):
    """(best wall time in seconds, peak resident memory in kB); `before`
    runs ahead of each run, untimed."""
    best, peak = None, 0
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "time.txt")
        for _ in range(RUNS):
            if before:
                before()
            began = time.perf_counter()
            subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out, *command], cwd=cwd,
                           stdout=subprocess.DEVNULL, env={**os.environ, "LC_ALL": "C"}, check=False)
            took = time.perf_counter() - began
            best = took if best is None else min(best, took)
            with open(out) as f:
                peak = max(peak, int(f.read().split()[-1]))
    return best, peak


def remove(path):
    if os.path.exists(path):
        os.unlink(path)


def sweep(varnok, node, key_time, all_time, cleared):
    """The sweep's files made from a plain run's report, which stays as the
    last report of every timed run."""
    report = os.path.join(node, "DUPEALL.OUT")
    with open(report, "rb") as f:
        last = f.read()
    pairs = [line for line in last.split(b"\r\n") if line.startswith(b"users ")]
    with open(os.path.join(node, "DUPEOK.TXT"), "wb") as f:
        f.write(b"".join(line + b"\r\n" for line in pairs[:cleared]))
    one = pairs[0].split(b" ")[1].decode()

    def keep_last():
        with open(report, "wb") as f:
            f.write(last)

    keep_last()
    sweep_time, sweep_peak = measure([varnok, "--all"], node, before=keep_last)
    user_time, user_peak = measure([varnok, "--all", "--user", one], node)
    remove(os.path.join(node, "DUPEOK.TXT"))
    # The last report alone: every line written, and each marked by it.
    last_time, last_peak = measure([varnok, "--all"], node, before=keep_last)
    keep_last()
    print(f"    the sweep         {sweep_time * 1000:8.1f} ms  {sweep_peak / 1024:6.2f} MB peak   "
          f"{sweep_time / all_time:.2f} x plain --all; {min(len(pairs), cleared)} cleared pairs, a last report of "
          f"{len(pairs)} pairs ({len(last) / 1e6:.1f} MB)")
    print(f"    the last report   {last_time * 1000:8.1f} ms  {last_peak / 1024:6.2f} MB peak   "
          f"{last_time / all_time:.2f} x plain --all; no cleared list")
    print(f"    --user {one:<10} {user_time * 1000:8.1f} ms  {user_peak / 1024:6.2f} MB peak   "
          f"{user_time / key_time:.2f} x the key run")


def first_run(varnok, node):
    """--all as a first run: no last report to read back."""
    return measure([varnok, "--all"], node, before=lambda: remove(os.path.join(node, "DUPEALL.OUT")))


def report_lines(node):
    with open(os.path.join(node, "DUPEALL.OUT"), "rb") as f:
        return f.read().count(b"\r\n")


def main():
    args = sys.argv[1:]
    before, cleared = None, 1000
    if "--before" in args:
        at = args.index("--before")
        before = args[at + 1]
        del args[at:at + 2]
    if "--cleared" in args:
        at = args.index("--cleared")
        cleared = int(args[at + 1])
        del args[at:at + 2]
    args = [a for a in args if a != "--sweep"]
    varnok, node = args[:2]
    label = args[2] if len(args) > 2 else "the board"
    remove(os.path.join(node, "DUPEOK.TXT"))
    key_time, key_peak = measure([varnok], node)
    if before:
        before_time, before_peak = first_run(before, node)
        before_lines = report_lines(node)
    all_time, all_peak = first_run(varnok, node)
    lines = report_lines(node)
    print(f"  {label}:")
    print(f"    key run (phone)   {key_time * 1000:8.1f} ms  {key_peak / 1024:6.2f} MB peak")
    print(f"    --all             {all_time * 1000:8.1f} ms  {all_peak / 1024:6.2f} MB peak   "
          f"{all_time / key_time:.2f} x the time, {(all_peak - key_peak) / 1024:+.2f} MB; {lines} report lines")
    if before:
        print(f"    --all before      {before_time * 1000:8.1f} ms  {before_peak / 1024:6.2f} MB peak   "
              f"--all now takes {all_time / before_time:.2f} x this; {before_lines} report lines then")
    if "--sweep" in sys.argv:
        sweep(varnok, node, key_time, all_time, cleared)


if __name__ == "__main__":
    main()
