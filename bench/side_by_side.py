"""Varnok beside the bare loop (every record under a lock of its own, and
nothing else: bare_loop.cpp) over the same user file, locally: the best of
several runs of each, redirected, in the C and the UTF-8 locale, with one
record per lock and with the default windows; and a key run and --all
beside one `cat` of the user file, which reads it once and does nothing
else.

    side_by_side.py VARNOK BARE_LOOP NODE_DIR USERS_DAT"""

import os
import subprocess
import sys
import time

RUNS = 7


def best(command, cwd, env):
    times = []
    for _ in range(RUNS):
        began = time.perf_counter()
        subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL, check=False)
        times.append(time.perf_counter() - began)
    return min(times)


def main():
    varnok, bare_loop, node_dir, users_dat = sys.argv[1:5]
    base = {name: value for name, value in os.environ.items() if not name.startswith(("LC_", "VARNOK_"))}
    bare = best([bare_loop, users_dat], node_dir, {**base, "LC_ALL": "C"})
    print(f"  bare loop (lock, read, unlock each record)   {bare * 1000:7.1f} ms")
    for setting, label in (("1", "one record per lock"), ("", "64 records per lock")):
        for locale in ("C", "C.UTF-8"):
            took = best([varnok], node_dir, {**base, "LC_ALL": locale, "VARNOK_RECORDS_PER_LOCK": setting})
            print(f"  varnok, {label}, {locale:8s}      {took * 1000:7.1f} ms  {took / bare:5.2f} x the bare loop")
    env = {**base, "LC_ALL": "C"}
    read_once = best(["cat", users_dat], node_dir, env)
    print(f"  {'one cat of USERS.DAT (the file read once)':<46}{read_once * 1000:7.1f} ms")
    for words, label in (([], "a key run"), (["--all"], "--all")):
        took = best([varnok, *words], node_dir, env)
        print(f"  {'varnok, ' + label + ', C':<46}{took * 1000:7.1f} ms  {took / read_once:5.2f} x one cat")


if __name__ == "__main__":
    main()
