"""The DOS build under DOSBox (cycles=max; beside the bare loop, also at a
fixed rate of DOSBox's) beside the Linux build, on the
benchmark's board: the best wall time of a few runs of a key run and of
--all, with 64 records per lock and with one, each with SHARE's stand-in
(tests/dos/fakeshar.asm) installed, so that every lock is a DOS call; the
time of a DOSBox that only starts and ends, which every run includes; and
the conventional memory the program keeps while it runs. With BEFORE.EXE,
also --all of that build (the program before a change) and the ratio of
the two; with --all-only LABEL, only the lines of --all (and before), at
each rate of DOSBox's, for one more board: the fixed rate tells the
program's own cost even while the machine is busy with other work, which
slows a run at cycles=max. With --sweep SWEEP_ROOT SWEEP_NODE_DIR, a
second board (make_big.py --pairs), also the nightly sweep there: --all
beside its last report and a DUPEOK.TXT of 140,000 of its pairs, against
plain --all; and beside the same, varnok --review with 16 MB: its first
screen against the sweep, and how soon each key that moves and each clear
is answered, from the frame before the key to the frame after it (each the
screen when the program asked for a key, kept by KEYS.COM:
tests/dos/keys.asm).

Beside them, the floor: BARELOOP.COM (bench/bareloop.asm, built here
beside VARNOK.EXE) locks, reads and unlocks the user file in blocks of
16 KB, as the key run's windows of 64 records do, and does nothing else.
Each run's time beyond DOSBox's own start (a DOSBox that runs a program
that ends at once) is given as a multiple of the loop's beyond the same,
and VARNOK.EXE's also beyond a run of varnok --version, which takes its
own start-up away too.

    dos.py VARNOK.EXE VARNOK BBS_ROOT NODE_DIR [BEFORE.EXE] [--all-only LABEL]
           [--sweep SWEEP_ROOT SWEEP_NODE_DIR]"""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import dos_keys  # noqa: E402
import dosbox  # noqa: E402

RUNS = 3
# cycles=max, as a sysop would set it, and a fixed rate: a run of a second
# or two under max spends much of it while DOSBox is still raising its rate
# (idle between the emulated milliseconds), which blurs the program's own
# cost; at a fixed rate the time is what the program does.
CYCLES = ("max", "fixed 100000")
CLEARED = 140_000
STAND_IN = "d:\\FAKESHAR.COM"
HERE = os.path.dirname(os.path.abspath(__file__))


def build_bare_loop(beside):
    program = os.path.join(beside, "BARELOOP.COM")
    subprocess.run(["nasm", "-f", "bin", "-Werror", "-o", program, os.path.join(HERE, "bareloop.asm")], check=True)
    return program


def best_of(run):
    best = None
    for _ in range(RUNS):
        began = time.perf_counter()
        result = run()
        took = time.perf_counter() - began
        best = took if best is None else min(best, took)
    return best, result


def on_dos(program, root, node, words=(), env=None, before=None, cycles="max"):
    def run():
        if before:
            before()
        return dosbox.run(program, root, node, words, env=env, before=[STAND_IN], settings={"cpu": {"cycles": cycles}},
                          after=[STAND_IN + " /Q > e:\\SHARE.TXT"], keep=["SHARE.TXT"], timeout=600)
    return best_of(run)


def on_linux(program, node, words=(), env=None, before=None):
    def run():
        if before:
            before()
        return subprocess.run([program, *words], cwd=node, stdout=subprocess.DEVNULL,
                              env={**os.environ, "LC_ALL": "C", **(env or {})}, check=False)
    return best_of(run)


def sweep(dos_program, linux_program, root, node):
    """Plain --all (no last report, no cleared list) beside the sweep, on
    both builds; each sweep reads the same last report."""
    report, cleared = os.path.join(node, "DUPEALL.OUT"), os.path.join(node, "DUPEOK.TXT")

    def plain():
        for path in (report, cleared):
            if os.path.exists(path):
                os.remove(path)

    plain()
    subprocess.run([linux_program, "--all"], cwd=node, stdout=subprocess.DEVNULL, check=True)
    with open(report, "rb") as f:
        last = f.read()
    pairs = [line for line in last.split(b"\r\n") if line.startswith(b"users ")]

    def last_alone():
        plain()
        with open(report, "wb") as f:
            f.write(last)

    def beside_last():
        last_alone()
        with open(cleared, "wb") as f:
            f.write(b"".join(line + b"\r\n" for line in pairs[:CLEARED]))

    times = {}
    for label, before in (("plain --all", plain), ("the last report", last_alone), ("the sweep", beside_last)):
        dos_time, completed = on_dos(dos_program, root, node, ["--all"], before=before)
        linux_time, _ = on_linux(linux_program, node, ["--all"], before=before)
        times[label] = dos_time, linux_time
        print(f"  {label + ', the board of households':<34} {dos_time:>10.2f} s {linux_time:>6.2f} s   "
              f"(exit code {completed.returncode})")
    (dos_plain, linux_plain), (dos_last, linux_last), (dos_sweep, linux_sweep) = times.values()
    print(f"  beside a last report of {len(pairs)} pairs ({len(last) / 1e6:.1f} MB) alone: "
          f"{dos_last / dos_plain:.2f} x plain --all under DOSBox, {linux_last / linux_plain:.2f} x on Linux")
    print(f"  the sweep, with {min(CLEARED, len(pairs))} of them cleared too: "
          f"{dos_sweep / dos_plain:.2f} x plain --all under DOSBox, {linux_sweep / linux_plain:.2f} x on Linux")
    review(dos_program, root, node, beside_last, dos_sweep)
    plain()


# Moves, then clears, then one clear taken back.
MOVES = ["down"] * 10 + ["up"] * 3 + ["page down"] * 5 + ["page up"] * 2 + ["end", "home"]
CLEARS = ["c"] * 5
REVIEW_KEYS = MOVES + CLEARS + ["u", "q"]


def review(dos_program, root, node, prepare, sweep_time):
    """The review beside the sweep's files: each key's answer by the host's
    clock, from the frame of the ask before it to the frame of the next."""
    prepare()
    began = time.time()
    completed = dos_keys.run(dos_program, root, node, ["--review"], REVIEW_KEYS, timeout=1200)
    frames = completed.at_keys()
    if len(frames) != len(REVIEW_KEYS):
        print(f"  the review: {len(frames)} screens of {len(REVIEW_KEYS)} keys (exit code {completed.returncode})")
        return
    answers = [after.written - before.written for before, after in zip(frames, frames[1:])]
    first = frames[0].written - began
    print(f"  the review, DOSBox with {dosbox.DEFAULTS['dosbox']['memsize']} MB: its first screen "
          f"{first:.2f} s, {first / sweep_time:.2f} x the sweep (exit code {completed.returncode}; "
          f"{frames[0].title()})")
    for label, keys in (("a key that moves", MOVES), ("a clear (C)", CLEARS), ("a clear taken back (U)", ["u"])):
        start = REVIEW_KEYS.index(keys[0])
        times = answers[start:start + len(keys)]
        print(f"  {label:<34} mean {sum(times) / len(times):.3f} s, at most {max(times):.3f} s "
              f"over {len(times)}")


def beside_bare_loop(dos_program, linux_program, root, node, bare_loop, cycles):
    """The table of the runs beside the bare loop at one rate of DOSBox's;
    returns the most conventional memory a run kept."""
    started, _ = on_dos(dos_program, root, node, ["--version"], cycles=cycles)
    users = dosbox.dos_path(root, os.path.join(os.path.dirname(node), "MWORK", "USERS.DAT"))
    loop_time, looped = on_dos(bare_loop, root, node, [users], cycles=cycles)
    # The loop on a file that is not there: DOSBox's start with a program
    # that ends at once, which VARNOK.EXE's own start-up (the load of its
    # image, the switch to protected mode) comes on top of.
    empty, _ = on_dos(bare_loop, root, node, ["NOSUCH.DAT"], cycles=cycles)
    floor = loop_time - empty
    print(f"  a DOSBox that only runs a program that ends at once: {empty:.2f} s; varnok --version: {started:.2f} s")
    print(f"  the bare loop (BARELOOP.COM, 16 KB blocks): {loop_time:.2f} s, {floor:.2f} s beyond DOSBox's start"
          f"   (exit code {looped.returncode}); beyond varnok --version: {loop_time - started:.2f} s")
    print(f"  {'run':<34} {'DOS (DOSBox)':>12} {'Linux':>8} {'DOS beyond --version, / loop':>30}"
          f" {'beyond DOSBox, / loop':>22}")
    kept = 0
    for label, words, env in [("one key, 64 records per lock", [], None),
                              ("one key, 1 record per lock", [], {"VARNOK_RECORDS_PER_LOCK": "1"}),
                              ("--all, 64 records per lock", ["--all"], None)]:
        dos_time, completed = on_dos(dos_program, root, node, words, env, cycles=cycles)
        linux_time, _ = on_linux(linux_program, node, words, env)
        found = re.search(rb"free before (\d+) bytes, during (\d+) bytes", completed.files["SHARE.TXT"])
        kept = max(kept, int(found.group(1)) - int(found.group(2)))
        ratio = (dos_time - started) / floor if floor > 0 else float("nan")
        whole = (dos_time - empty) / floor if floor > 0 else float("nan")
        print(f"  {label:<34} {dos_time:>10.2f} s {linux_time:>6.2f} s {dos_time - started:>16.2f} s {ratio:>8.1f} x"
              f" {dos_time - empty:>12.2f} s {whole:>5.1f} x   (exit code {completed.returncode})")
    return kept


def all_before(before, root, node, now, cycles="max"):
    before_time, completed = on_dos(before, root, node, ["--all"], cycles=cycles)
    print(f"  {'--all before':<34} {before_time:>10.2f} s            (exit code {completed.returncode}); "
          f"--all now takes {now / before_time:.2f} x this")


def main():
    args = sys.argv[1:]
    label, swept = None, None
    if "--sweep" in args:
        at = args.index("--sweep")
        swept = args[at + 1:at + 3]
        del args[at:at + 3]
    if "--all-only" in args:
        at = args.index("--all-only")
        label = args[at + 1]
        del args[at:at + 2]
    dos_program, linux_program, root, node = args[:4]
    before = args[4] if len(args) > 4 else None
    if label:
        print(f"  {label}:")
        linux_time, _ = on_linux(linux_program, node, ["--all"])
        for cycles in CYCLES:
            dos_time, completed = on_dos(dos_program, root, node, ["--all"], cycles=cycles)
            print(f"  {'--all, cycles=' + cycles:<34} {dos_time:>10.2f} s {linux_time:>6.2f} s   "
                  f"(exit code {completed.returncode})")
            if before:
                all_before(before, root, node, dos_time, cycles)
        return
    bare_loop = build_bare_loop(os.path.dirname(dos_program))
    kept = 0
    for cycles in CYCLES:
        print(f"  DOSBox's cycles={cycles}:")
        kept = max(kept, beside_bare_loop(dos_program, linux_program, root, node, bare_loop, cycles))
    if before:
        all_before(before, root, node, on_dos(dos_program, root, node, ["--all"])[0])
    print(f"  conventional memory kept during a run: {kept / 1024:.1f} KB")
    if swept:
        sweep(dos_program, linux_program, *swept)


if __name__ == "__main__":
    main()
