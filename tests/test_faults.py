"""A fault at every system call of a whole run.

varnok_seams is the program with its system calls wrapped. A first run
counts the calls; then, for each kind of fault and each call it applies to,
one run has exactly that call fail. Every run must end without waiting,
either with the report of the run without faults (the fault is one that the
program retries through) or with one of its messages and exit code 1 (on
standard error when standard output is what failed); and in every case no
BBS file changed, no file appeared, and the report is either the new one,
whole, or last night's, untouched. The calls are every one the program
makes on a file, a folder or its pauses: the BBS files' and the report's
opens, reads, writes, renames and closes, their locks, the lookups of
names (lstat, and a folder's listing), and the pauses.
Under the sanitizers the same runs also prove that nothing leaked.
"""

import collections
import os
import shutil
import unittest

from varnok_testing import TEMPORARY_NAME, VARNOK_SEAMS, BbsTestCase, U, ending_message, read_calls

# The calls each kind of fault applies to (as in tests/seams.cpp).
FAULTS = {
    "refused": ("open", "creating_open", "report_open"),
    "missing": ("open", "creating_open"),
    "held": ("lock", "report_lock"),
    "nolock": ("lock", "report_lock"),
    "short": ("read",),
    "eio": ("read", "fstat", "close", "fcntl", "write", "lstat", "report_open", "rename", "unlink", "access"),
    "crossed": ("rename",),
    "busy": ("rename",),
    "leased": ("open", "creating_open"),
    "full": ("write",),
    "nofd": ("dup",),
    "eintr": ("open", "creating_open", "report_open", "lock", "unlock", "read", "write", "sleep"),
    "dir_eacces": ("opendir",),
    "dir_eio": ("opendir", "readdir", "closedir"),
    "dir_eoverflow": ("readdir",),
}

# What a run that could not show its output says.
STANDARD_OUTPUT = "varnok: standard output: "
# ...and one that could not read DUPEOK.TXT, which --all looks for first.
CLEARED_LIST_UNREAD = "varnok: DUPEOK.TXT cannot be read"
MAIN_LIST_UNREAD = "\\DUPEOK.TXT cannot be read"


class FaultAtEveryCall(BbsTestCase):
    def test_every_fault_at_every_call(self):
        # A key run, and the combined run, whose scan and second reads are
        # its own.
        for words, report in (((), "DUPEPH.OUT"), (("--all",), "DUPEALL.OUT")):
            with self.subTest(words=words):
                self.sweep(words, report)

    def sweep(self, words, report_name):
        shutil.rmtree(os.path.join(self.root, "BBS"), True)
        self.tree([U("Ann", "1"), U("Bob", "2"), U("Cy", "1"), U("Dee", "1", deleted=1),
                   U("Eve", "2", level=3), U("Fay", "2")], aliases=1)
        calls_file = os.path.join(self.scratch(), "calls.txt")
        # Each run starts as the counted one did, with last night's report,
        # so that the k-th call is the same call in every run.
        report = os.path.join(self.node, report_name)
        old_report = b"last night's report\r\n"

        def run_with(env):
            with open(report, "wb") as f:
                f.write(old_report)
            run = self.run_varnok(*words, program=VARNOK_SEAMS, env=env)
            self.assertEqual([name for name in os.listdir(self.node) if TEMPORARY_NAME.fullmatch(name)], [])
            return run

        clean = run_with({"VARNOK_CALLS": calls_file})
        self.assertEqual(clean.code, 0)
        calls = read_calls(calls_file)
        clean_report = clean.report(report_name)
        self.assertNotEqual(clean_report, old_report)

        outcomes = collections.Counter()
        for fault, kinds in FAULTS.items():
            for k in range(1, sum(calls[kind] for kind in kinds) + 1):
                with self.subTest(fault=fault, k=k):
                    run = run_with({"VARNOK_FAULT": f"{fault}:{k}"})
                    if run.code == 0:
                        self.assertEqual(run.body, clean.body)
                        self.assertEqual(run.report(report_name), clean_report)
                        outcomes["the report of the clean run"] += 1
                    elif run.raw == b"" and CLEARED_LIST_UNREAD in run.err:
                        # The sysop's list, read before any BBS file is opened.
                        self.assertEqual(run.code, 1)
                        self.assertEqual(run.report(report_name), old_report)
                        outcomes[CLEARED_LIST_UNREAD] += 1
                    elif run.body == "" and MAIN_LIST_UNREAD in run.err:
                        # The main directory's list, read once SYSDAT2.DAT
                        # has named that directory, before any file of MWORK.
                        self.assertEqual(run.code, 1)
                        self.assertEqual(run.report(report_name), old_report)
                        outcomes[MAIN_LIST_UNREAD] += 1
                    elif STANDARD_OUTPUT in run.err:
                        self.assertEqual(run.code, 1)
                        self.assertEqual(run.err.count(STANDARD_OUTPUT), 1, run.err)
                        self.assertIn(run.report(report_name), (clean_report, old_report))
                        outcomes[run.err[run.err.index(STANDARD_OUTPUT):].strip()] += 1
                    else:
                        message = ending_message(run.body)
                        self.assertEqual(run.code, 1, run.body + run.err)
                        self.assertIsNotNone(message, repr(run.body))
                        self.assertEqual(run.report(report_name), old_report)
                        outcomes[message] += 1
        total = sum(outcomes.values())
        command = " ".join(("varnok",) + words)
        print(f"\nfault runs of {command}: {total} ({len(FAULTS)} kinds over {sum(calls.values())} calls)")
        for outcome, count in outcomes.most_common():
            print(f"  {count:4d}  {outcome}")
        self.assertGreater(outcomes["the report of the clean run"], 0)


if __name__ == "__main__":
    unittest.main()
