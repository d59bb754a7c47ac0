"""The DOS build under DOSBox, at DOSBox's fixed 100000 cycles (the
yardstick) and at cycles=max side by side, beside the Linux build, on the
benchmark's board: the best wall time of a few runs of a key run and of
--all, with 64 records per lock and with one, each with SHARE's stand-in
(tests/dos/fakeshar.asm) installed, so that every lock is a DOS call; the
time of a DOSBox that only starts and ends, which every run includes; and
the conventional memory the program keeps while it runs. Each time is the
DOSBox's own life, to the millisecond (tests/dosbox.py waits for it
blocked). Beside VARNOK.EXE, its benchmark build VARBENCH.EXE
(bench/dos_figures.cpp) tells a key run's and --all's time by step, from
the emulated PC's timer chip, and their DOS calls by kind with their trips
to real mode. With BEFORE.EXE,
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
YARDSTICK = "fixed 100000"
CYCLES = (YARDSTICK, "max")
CLEARED = 140_000
STAND_IN = "d:\\FAKESHAR.COM"
HERE = os.path.dirname(os.path.abspath(__file__))


def build_bare_loop(beside):
    program = os.path.join(beside, "BARELOOP.COM")
    subprocess.run(["nasm", "-f", "bin", "-Werror", "-o", program, os.path.join(HERE, "bareloop.asm")], check=True)
    return program


def best_of(run):
    """The least time of a few runs of `run`, which returns the seconds it
    took and its result, and the last result."""
    best = None
    for _ in range(RUNS):
        took, result = run()
        best = took if best is None else min(best, took)
    return best, result


def on_dos(program, root, node, words=(), env=None, before=None, cycles="max"):
    """The DOSBox's own life, from its start to its exit."""
    def run():
        if before:
            before()
        completed = dosbox.run(program, root, node, words, env=env, before=[STAND_IN],
                               settings={"cpu": {"cycles": cycles}}, after=[STAND_IN + " /Q > e:\\SHARE.TXT"],
                               keep=["SHARE.TXT"], timeout=600)
        return completed.seconds, completed
    return best_of(run)


def on_linux(program, node, words=(), env=None, before=None):
    def run():
        if before:
            before()
        began = time.perf_counter()
        completed = subprocess.run([program, *words], cwd=node, stdout=subprocess.DEVNULL,
                                   env={**os.environ, "LC_ALL": "C", **(env or {})}, check=False)
        return time.perf_counter() - began, completed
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


def floor_at(bare_loop, root, node, cycles):
    """A DOSBox's own start (the loop on a file that is not there: a
    program that ends at once), the bare loop's time and its exit code."""
    users = dosbox.dos_path(root, os.path.join(os.path.dirname(node), "MWORK", "USERS.DAT"))
    empty, _ = on_dos(bare_loop, root, node, ["NOSUCH.DAT"], cycles=cycles)
    loop_time, looped = on_dos(bare_loop, root, node, [users], cycles=cycles)
    return empty, loop_time, looped.returncode


RUNS_BESIDE_LOOP = [("one key, 64 records per lock", [], None),
                    ("one key, 1 record per lock", [], {"VARNOK_RECORDS_PER_LOCK": "1"}),
                    ("--all, 64 records per lock", ["--all"], None)]


def beside_bare_loop(dos_program, linux_program, root, node, bare_loop):
    """The table of the runs beside the bare loop, at each rate of DOSBox's
    side by side, each beyond DOSBox's own start (the loop on a file that is
    not there: a DOSBox that runs a program that ends at once); returns the
    most conventional memory a run kept."""
    empty, loop = "a DOSBox that only starts and ends", "the bare loop (BARELOOP.COM)"
    rows = {empty: {}, "varnok --version": {}, loop: {}}
    rows.update({label: {} for label, _, _ in RUNS_BESIDE_LOOP})
    linux, codes, kept = {}, {}, 0
    for cycles in CYCLES:
        rows[empty][cycles], rows[loop][cycles], codes[loop] = floor_at(bare_loop, root, node, cycles)
        rows["varnok --version"][cycles], _ = on_dos(dos_program, root, node, ["--version"], cycles=cycles)
        for label, words, env in RUNS_BESIDE_LOOP:
            rows[label][cycles], completed = on_dos(dos_program, root, node, words, env, cycles=cycles)
            codes[label] = completed.returncode
            found = re.search(rb"free before (\d+) bytes, during (\d+) bytes", completed.files["SHARE.TXT"])
            kept = max(kept, int(found.group(1)) - int(found.group(2)))
    for label, words, env in RUNS_BESIDE_LOOP:
        linux[label], _ = on_linux(linux_program, node, words, env)
    print(f"  {'':<36}" + "".join(f"{'cycles=' + cycles:^33}" for cycles in CYCLES) + f"{'Linux':>9}")
    print(f"  {'run':<36}" + f"{'DOSBox':>10} {'beyond start':>13} {'/ loop':>7} " * len(CYCLES))
    for label, times in rows.items():
        line = f"  {label:<36}"
        for cycles in CYCLES:
            start = rows[empty][cycles]
            floor = rows[loop][cycles] - start
            beyond = times[cycles] - start
            ratio = f"{beyond / floor:6.2f}x" if floor > 0 and label in linux else ""
            line += f"{times[cycles]:>8.3f} s {beyond:>11.3f} s {ratio:>7} "
        if label in linux:
            line += f"{linux[label] * 1000:>6.1f} ms"
        if label in codes:
            line += f"   (exit code {codes[label]})"
        print(line.rstrip())
    return kept


# The DOS calls by kind: INT 21h's functions by AH.
DOS_FUNCTIONS = {0x1A: "set the DTA", 0x2A: "date", 0x2C: "time", 0x30: "DOS version", 0x3C: "create", 0x3D: "open", 0x3E: "close",
                 0x3F: "read", 0x40: "write", 0x41: "delete", 0x42: "seek", 0x43: "attributes", 0x44: "IOCTL",
                 0x4E: "find first", 0x4F: "find next", 0x56: "rename", 0x59: "extended error",
                 0x5B: "create new", 0x5C: "lock, unlock", 0x63: "lead bytes", 0x68: "commit",
                 0x6C: "extended open"}


def figures(stderr):
    """VARBENCH.EXE's figures (bench/dos_figures.cpp): its steps in the
    order reached, {step: (ms, trips)}; its calls, {kind: count}; and its
    trips, (all, those of more than one call)."""
    phases, calls, trips = {}, {}, (0, 0)
    for line in stderr.decode("latin-1").splitlines():
        fields = line.split("\t")
        if fields[0] != "varbench":
            continue
        if fields[1] == "phase":
            phases[fields[2]] = float(fields[3]), int(fields[4])
        elif fields[1] == "call":
            calls[fields[2]] = int(fields[3])
        elif fields[1] == "trips":
            trips = int(fields[2]), int(fields[3])
    return phases, calls, trips


def call_label(kind):
    found = re.fullmatch(r"INT 21h AH=([0-9A-F]{2})h", kind)
    name = DOS_FUNCTIONS.get(int(found.group(1), 16)) if found else None
    return f"{kind} ({name})" if name else kind


def least_by_step(bench_program, root, node, words, cycles):
    """{step: (ms, trips)}, the least of a few runs for each step, and the
    calls and trips of the last run (the same in every run)."""
    best = {}
    for _ in range(RUNS):
        _, completed = on_dos(bench_program, root, node, words, cycles=cycles)
        phases, calls, trips = figures(completed.stderr)
        for step, figure in phases.items():
            best[step] = min(best.get(step, figure), figure)
    return best, calls, trips


def by_phase(bench_program, root, node):
    """The benchmark build's time by step, from the emulated PC's timer
    chip (at the fixed rate the program's own work, which a busy machine
    does not change), at each rate; and the DOS calls of a run by kind,
    with its trips to real mode."""
    runs = {"a key run": [], "--all": ["--all"]}
    steps = {(label, cycles): least_by_step(bench_program, root, node, words, cycles)
             for label, words in runs.items() for cycles in CYCLES}
    print(f"  time by step (VARBENCH.EXE, the emulated PC's timer chip; the least of {RUNS} runs each), "
          f"and the trips to real mode of each:")
    for label in runs:
        print(f"  {label:<36}" + "".join(f"{'cycles=' + cycles:>20}" for cycles in CYCLES) + f"{'trips':>8}")
        for step, (_, trips) in steps[label, YARDSTICK][0].items():
            times = [steps[label, cycles][0].get(step, (float("nan"), 0))[0] for cycles in CYCLES]
            print(f"    {step:<34}" + "".join(f"{ms:>17.1f} ms" for ms in times) + f"{trips:>8}")
        totals = [sum(ms for ms, _ in steps[label, cycles][0].values()) for cycles in CYCLES]
        print(f"    {'all of them':<34}" + "".join(f"{ms:>17.1f} ms" for ms in totals))
    calls = {label: steps[label, YARDSTICK][1] for label in runs}
    trips = {label: steps[label, YARDSTICK][2] for label in runs}
    print("  the DOS calls by kind:")
    print(f"  {'':<36}" + "".join(f"{label:>12}" for label in runs))
    kinds = list(dict.fromkeys(kind for label in runs for kind in calls[label]))
    for kind in kinds:
        print(f"    {call_label(kind):<34}" + "".join(f"{calls[label].get(kind, 0):>12}" for label in runs))
    for text, counts in (("calls in all", [sum(calls[label].values()) for label in runs]),
                         ("trips to real mode", [trips[label][0] for label in runs]),
                         ("of them more than one call", [trips[label][1] for label in runs])):
        print(f"    {text:<34}" + "".join(f"{count:>12}" for count in counts))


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
    bare_loop = build_bare_loop(os.path.dirname(dos_program))
    if label:
        print(f"  {label}:")
        linux_time, _ = on_linux(linux_program, node, ["--all"])
        for cycles in CYCLES:
            empty, loop_time, _ = floor_at(bare_loop, root, node, cycles)
            floor = loop_time - empty
            dos_time, completed = on_dos(dos_program, root, node, ["--all"], cycles=cycles)
            ratio = (dos_time - empty) / floor if floor > 0 else float("nan")
            print(f"  {'--all, cycles=' + cycles:<34} {dos_time:>8.3f} s, {dos_time - empty:.3f} s beyond DOSBox's"
                  f" start, {ratio:.2f} x the bare loop; Linux {linux_time * 1000:.1f} ms"
                  f"   (exit code {completed.returncode})")
            if before:
                all_before(before, root, node, dos_time, cycles)
        return
    # Each --all beside the last report of the one before, as a nightly run
    # finds it.
    subprocess.run([linux_program, "--all"], cwd=node, stdout=subprocess.DEVNULL, check=False)
    print(f"  DOSBox at a fixed rate (the yardstick) and at cycles=max, each beyond DOSBox's own start and"
          f" as a multiple of the bare loop's beyond the same:")
    kept = beside_bare_loop(dos_program, linux_program, root, node, bare_loop)
    bench_program = os.path.join(os.path.dirname(dos_program), "VARBENCH.EXE")
    if os.path.exists(bench_program):
        by_phase(bench_program, root, node)
    else:
        print(f"  (time by step and calls by kind left out: no {bench_program})")
    if before:
        all_before(before, root, node, on_dos(dos_program, root, node, ["--all"])[0])
    print(f"  conventional memory kept during a run: {kept / 1024:.1f} KB")
    if swept:
        sweep(dos_program, linux_program, *swept)


if __name__ == "__main__":
    main()
