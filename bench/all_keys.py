"""varnok --all beside a key run on the same board: the best wall time of
several runs of each and the peak memory, with the ratio of the two runs.

    all_keys.py VARNOK NODE_DIR [LABEL]"""

import os
import subprocess
import sys
import tempfile
import time

RUNS = 5


def measure(command, cwd):
    """(best wall time in seconds, peak resident memory in kB)."""
    best, peak = None, 0
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "time.txt")
        for _ in range(RUNS):
            began = time.perf_counter()
            subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out, *command], cwd=cwd,
                           stdout=subprocess.DEVNULL, env={**os.environ, "LC_ALL": "C"}, check=False)
            took = time.perf_counter() - began
            best = took if best is None else min(best, took)
            with open(out) as f:
                peak = max(peak, int(f.read().split()[-1]))
    return best, peak


def main():
    varnok, node = sys.argv[1:3]
    label = sys.argv[3] if len(sys.argv) > 3 else "the board"
    key_time, key_peak = measure([varnok], node)
    all_time, all_peak = measure([varnok, "--all"], node)
    with open(os.path.join(node, "DUPEALL.OUT"), "rb") as f:
        lines = f.read().count(b"\r\n")
    print(f"  {label}:")
    print(f"    key run (phone)   {key_time * 1000:8.1f} ms  {key_peak / 1024:6.2f} MB peak")
    print(f"    --all             {all_time * 1000:8.1f} ms  {all_peak / 1024:6.2f} MB peak   "
          f"{all_time / key_time:.2f} x the time, {(all_peak - key_peak) / 1024:+.2f} MB; {lines} report lines")


if __name__ == "__main__":
    main()
