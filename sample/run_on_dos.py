"""Runs VARNOK.EXE on the sample BBS under DOSBox, headless: once for each
key and once with --all, each run's console headed by the command that
repeats it in DOS, then the four report files, each under its name.

    run_on_dos.py SAMPLE_DIR VARNOK.EXE

SAMPLE_DIR is the sample BBS that make_sample.py built; its c folder is
DOSBox's drive C:, so that the main directory stored there, C:\\BBS, is
found as it is.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import dosbox  # noqa: E402

RUNS = [((), "phone numbers"), (("P",), "passwords"), (("B",), "birthdays"), (("--all",), "every key at once")]
REPORTS = [("DUPEPH.OUT", "phone numbers"), ("DUPEPSW.OUT", "passwords"), ("DUPEBD.OUT", "birthdays"),
           ("DUPEALL.OUT", "every key")]


def show(data):
    sys.stdout.write(data.replace(b"\r\n", b"\n").decode("cp437"))
    sys.stdout.flush()


def main():
    sample, program = sys.argv[1:3]
    root = os.path.join(sample, "c")
    node = os.path.join(root, "BBS", "NODE1")
    failed = False
    for words, label in RUNS:
        command = " ".join(("VARNOK",) + words)
        print(f"== {command}: {label}, again in DOS with: CD \\BBS\\NODE1, then D:\\{command}")
        completed = dosbox.run(program, root, node, words)
        show(completed.stdout + completed.stderr)
        if completed.returncode != 0:
            print(f"(exit code {completed.returncode})")
            failed = True
    print(f"== the report files, in {node}")
    for name, label in REPORTS:
        print(f"-- {name} ({label}):")
        with open(os.path.join(node, name), "rb") as f:
            show(f.read())
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
