"""The report file when the world around a run is untidy: two runs at once
in one node directory, a signal or a closed pipe while the report is
written, a link at the report's name, a report the sysop protected.

A report is written under a temporary name of its own (DUPEPH.$00, or the
next free number) and renamed over the old one only when complete; these
tests hold the program to that from outside, with real processes.
"""

import os
import resource
import shutil
import signal
import socket
import stat
import subprocess
import time
import unittest

from varnok_testing import (BASE_ENV, ON_WINDOWS, TEMPORARY_NAME, VARNOK, VARNOK_SEAMS, BbsTestCase, U, command,
                            needs_seams, posix_only, read, read_calls, write)

NOBODY = 65534
AS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0
OLD_REPORT = b"last night's report\r\n"
# The message that ends the run, once more on standard error after the notes.
WRITE_FAILED = "varnok: Unable to write: DUPEPH.OUT\n"

# Every signal whose default action ends a program and that a handler may
# catch, but SIGPIPE and SIGXFSZ, which the program ignores: from outside,
# as kill sends them, and those of the faults alike.
ENDING_SIGNALS = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGILL, signal.SIGTRAP, signal.SIGABRT,
                  signal.SIGBUS, signal.SIGFPE, signal.SIGUSR1, signal.SIGSEGV, signal.SIGUSR2, signal.SIGALRM,
                  signal.SIGTERM, signal.SIGSTKFLT, signal.SIGXCPU, signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO,
                  signal.SIGPWR, signal.SIGSYS]
ENDING_SIGNALS += range(signal.SIGRTMIN, signal.SIGRTMAX + 1)


def signal_name(number):
    if signal.SIGRTMIN < number <= signal.SIGRTMAX:
        return f"SIGRTMIN+{number - signal.SIGRTMIN}"
    return signal.Signals(number).name


# The sanitizers' own handlers of the faults' signals left out.
SIGNALS_OURS = ":".join([os.environ.get("ASAN_OPTIONS", ""), "handle_segv=0", "handle_sigbus=0",
                         "handle_sigfpe=0", "handle_sigill=0", "handle_abort=0"]).lstrip(":")


def temporary_files(folder):
    return sorted(name for name in os.listdir(folder) if TEMPORARY_NAME.fullmatch(name))


def make_socket(path):
    with socket.socket(socket.AF_UNIX) as listening:
        listening.bind(path)


def sign_up_board(count=3000):
    """Users who pair by twos: 2k-1 and 2k share a name and a phone; every
    tenth user shares nothing, so that --user gives two of its exit codes."""
    users = []
    for n in range(1, count + 1):
        group = (n + 1) // 2
        if n % 10 == 0:
            users.append(U(f"Loner {n}", f"9{n:06d}", city=f"Town {n}"))
        else:
            users.append(U(f"User {group}", f"{group:07d}"))
    return users


class TwoRunsAtOnce(BbsTestCase):
    """Two sign-ups at the same moment in one node directory."""

    def start(self, *args):
        return subprocess.Popen(command(VARNOK, *args), cwd=self.node, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, env=BASE_ENV)

    def alone(self, *args, report):
        """A run's exit code and report, with no other run beside it."""
        run = subprocess.run(command(VARNOK, *args), cwd=self.node, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, env=BASE_ENV, timeout=60)
        self.assertEqual(run.stderr, b"")
        return run.returncode, read(os.path.join(self.node, report))

    def test_each_run_ends_with_its_own_code_and_every_report_is_one_runs_whole(self):
        self.tree(sign_up_board())
        # (arguments, report): a pair (4), nothing (0), a pair, and the sweep.
        runs = [(("--all", "--user", "1"), "DUPEUSR.OUT"), (("--all", "--user", "10"), "DUPEUSR.OUT"),
                (("--all", "--user", "2997"), "DUPEUSR.OUT"), (("--all",), "DUPEALL.OUT")]
        expected = {args: self.alone(*args, report=report) for args, report in runs}
        self.assertEqual([expected[args][0] for args, _ in runs], [4, 0, 4, 0])
        # Each round starts two runs together, and the pairs of runs change from round to round.
        for round_number in range(24):
            first, second = runs[round_number % 4], runs[(round_number + 1 + round_number // 4) % 4]
            started = [self.start(*first[0]), self.start(*second[0])]
            for (args, report), process in zip((first, second), started):
                _, err = process.communicate(timeout=60)
                with self.subTest(round=round_number, args=args):
                    self.assertEqual(err, b"")
                    self.assertEqual(process.returncode, expected[args][0])
            for args, report in (first, second):
                # The later replacement wins: the report is one whole run's.
                whole = {expected[a][1] for a, r in runs if r == report}
                self.assertIn(read(os.path.join(self.node, report)), whole)
            self.assertEqual(temporary_files(self.node), [])


class LeftoverTemporaryFiles(BbsTestCase):
    """What a run that was stopped by a power cut or SIGKILL left under a
    temporary name, which no live run holds, is removed when its name is
    wanted; anything else there is passed over."""

    def board(self):
        self.tree([U("Ann", "1"), U("Bob", "1")])
        write(os.path.join(self.node, "DUPEPH.OUT"), OLD_REPORT)
        return b"1:  users 1 (Ann) and 2 (Bob)\r\n"

    def run_beside_leftovers(self):
        """A run that may remove what it finds in the node directory, which
        run_varnok would take for a file it changed."""
        return subprocess.run(command(VARNOK), cwd=self.node, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              env=BASE_ENV, timeout=60)

    def test_leftovers_are_removed_where_their_names_are_wanted_and_nothing_else_is(self):
        leftover = b"half a report"
        every_name = [f"DUPEPH.${n:02d}" for n in range(100)]
        # (what stands under temporary names, what stays of it afterwards)
        cases = [("a leftover under every name", {name: leftover for name in every_name}, every_name[1:]),
                 ("a folder of that name", {"DUPEPH.$00": None}, ["DUPEPH.$00"])]
        if not ON_WINDOWS:
            cases.append(("a link of that name", {"DUPEPH.$00": "SYSDAT2.DAT"}, ["DUPEPH.$00"]))
        for label, left, staying in cases:
            with self.subTest(label):
                new_report = self.board()
                for name in temporary_files(self.node):
                    path = os.path.join(self.node, name)
                    os.rmdir(path) if os.path.isdir(path) and not os.path.islink(path) else os.unlink(path)
                for name, what in left.items():
                    path = os.path.join(self.node, name)
                    if what is None:
                        os.mkdir(path)
                    elif isinstance(what, str):
                        os.symlink(what, path)
                    else:
                        write(path, what)
                run = self.run_beside_leftovers()
                self.assertEqual((run.returncode, run.stderr), (0, b""))
                self.assertEqual(read(os.path.join(self.node, "DUPEPH.OUT")), new_report)
                self.assertEqual(temporary_files(self.node), staying)
                for name in staying:
                    if isinstance(left[name], bytes):
                        self.assertEqual(read(os.path.join(self.node, name)), left[name])

    @needs_seams
    def test_a_live_runs_temporary_file_is_never_taken_for_a_leftover(self):
        # One run stays in the first write of its report; another, beside
        # it, writes its own under the next name. Then the first goes on.
        new_report = self.board()
        stall = os.path.join(self.scratch(), "stall")
        first = subprocess.Popen([VARNOK_SEAMS], cwd=self.node, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 env={**BASE_ENV, "VARNOK_STALL_IN_REPORT": stall})
        deadline = time.monotonic() + 20
        while not os.path.exists(stall):
            self.assertLess(time.monotonic(), deadline, "never wrote its report")
            time.sleep(0.01)
        second = self.run_beside_leftovers()
        self.assertEqual((second.returncode, second.stderr), (0, b""))
        self.assertEqual(temporary_files(self.node), ["DUPEPH.$00"])
        self.assertEqual(read(os.path.join(self.node, "DUPEPH.$00")), b"")
        os.unlink(stall)
        _, err = first.communicate(timeout=20)
        self.assertEqual((first.returncode, err), (0, b""))
        self.assertEqual(read(os.path.join(self.node, "DUPEPH.OUT")), new_report)
        self.assertEqual(temporary_files(self.node), [])


@needs_seams
class ReportHeldOpen(BbsTestCase):
    def test_a_report_another_program_holds_open_is_replaced_once_it_lets_go(self):
        # A file server's program holds the old report (Linux's SMB client
        # says EBUSY) for the renames that the fault names: the rename is
        # tried again every 10 ms of the program's time, for a minute.
        calls = os.path.join(self.scratch(), "calls.txt")
        # (the renames refused, the pauses made, whether the report is replaced)
        for fault, pauses, replaced in (("busy:1", 1, True), ("busy:1+", 6000, False)):
            with self.subTest(fault):
                self.tree([U("Ann", "1"), U("Bob", "1")])
                report = os.path.join(self.node, "DUPEPH.OUT")
                write(report, OLD_REPORT)
                run = self.run_varnok(program=VARNOK_SEAMS, env={"VARNOK_FAULT": fault, "VARNOK_CALLS": calls})
                self.assertEqual(read_calls(calls)["sleep"], pauses)
                if replaced:
                    self.assertEqual((run.code, run.err), (0, ""))
                    self.assertEqual(read(report), b"1:  users 1 (Ann) and 2 (Bob)\r\n")
                else:
                    self.assertEqual(run.code, 1)
                    self.assertTrue(run.body.endswith("Unable to write: DUPEPH.OUT"), run.body)
                    self.assertEqual(run.err, "varnok: DUPEPH.OUT: not replaced by DUPEPH.$00: "
                                              "Device or resource busy\n" + WRITE_FAILED)
                    self.assertEqual(read(report), OLD_REPORT)
                self.assertEqual(temporary_files(self.node), [])


@needs_seams
class Interruptions(BbsTestCase):
    """A signal while the report is written: its temporary file goes, the old
    report stays, and the run ends as the signal ends a program."""

    def stalled_in_the_report(self):
        """A run that stays inside the first write of its report."""
        self.tree([U(f"User {n}", str(n % 3)) for n in range(1, 11)])
        write(os.path.join(self.node, "DUPEPH.OUT"), OLD_REPORT)
        stall = os.path.join(self.scratch(), "stall")
        # A signal that dumps core leaves no core file behind; under the
        # sanitizers the faults' signals are the program's, not theirs.
        process = subprocess.Popen([VARNOK_SEAMS], cwd=self.node, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE,
                                   env={**BASE_ENV, "VARNOK_STALL_IN_REPORT": stall, "ASAN_OPTIONS": SIGNALS_OURS},
                                   preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
        deadline = time.monotonic() + 20
        while not os.path.exists(stall) or not read(stall):
            self.assertLess(time.monotonic(), deadline, "never wrote its report")
            time.sleep(0.01)
        self.assertEqual(temporary_files(self.node), ["DUPEPH.$00"])
        return process, stall

    def test_each_ending_signal_removes_the_unfinished_report(self):
        for sent in ENDING_SIGNALS:
            with self.subTest(signal=signal_name(sent)):
                process, stall = self.stalled_in_the_report()
                process.send_signal(sent)
                process.communicate(timeout=20)
                self.assertEqual(process.returncode, -sent)
                self.assertEqual(temporary_files(self.node), [])
                self.assertEqual(read(os.path.join(self.node, "DUPEPH.OUT")), OLD_REPORT)

    def test_a_signal_the_run_was_started_ignoring_stays_ignored(self):
        process, stall = None, None
        # nohup's way: SIGHUP ignored before the program starts.
        previous = signal.signal(signal.SIGHUP, signal.SIG_IGN)
        try:
            process, stall = self.stalled_in_the_report()
        finally:
            signal.signal(signal.SIGHUP, previous)
        process.send_signal(signal.SIGHUP)
        time.sleep(0.2)
        os.unlink(stall)
        process.communicate(timeout=20)
        self.assertEqual(process.returncode, 0)
        self.assertNotEqual(read(os.path.join(self.node, "DUPEPH.OUT")), OLD_REPORT)
        self.assertEqual(temporary_files(self.node), [])

    def test_a_signal_the_run_was_started_with_blocked_and_pending_waits_for_its_end(self):
        # A SIGTERM sent before the program started, which it inherits
        # blocked and pending, stays blocked: the run writes its report.
        self.tree([U("Ann", "1"), U("Bob", "1")])
        write(os.path.join(self.node, "DUPEPH.OUT"), OLD_REPORT)

        def blocked_and_pending():
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
            os.kill(os.getpid(), signal.SIGTERM)

        run = subprocess.run(command(VARNOK), cwd=self.node, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=BASE_ENV, timeout=60, preexec_fn=blocked_and_pending)
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        self.assertEqual(read(os.path.join(self.node, "DUPEPH.OUT")), b"1:  users 1 (Ann) and 2 (Bob)\r\n")
        self.assertEqual(temporary_files(self.node), [])


@posix_only
class OutputThatCannotGoOut(BbsTestCase):
    def test_a_closed_pipe_is_an_output_failure_and_the_report_is_finished(self):
        self.tree([U(f"User {n}", str(n % 2)) for n in range(1, 300)])
        write(os.path.join(self.node, "DUPEPH.OUT"), OLD_REPORT)
        reader, writer = os.pipe()
        os.close(reader)
        try:
            run = subprocess.run(command(VARNOK), cwd=self.node, stdout=writer, stderr=subprocess.PIPE,
                                 env=BASE_ENV, timeout=60)
        finally:
            os.close(writer)
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stderr, b"varnok: standard output: Broken pipe\n")
        report = read(os.path.join(self.node, "DUPEPH.OUT"))
        self.assertTrue(report.startswith(b"0:  users "), report[:40])
        self.assertEqual(report.count(b"\r\n"), 297)
        self.assertEqual(temporary_files(self.node), [])


    def test_a_report_past_the_size_this_account_may_write_is_a_write_that_fails(self):
        self.tree([U(f"User {n}", str(n % 2)) for n in range(1, 300)])
        write(os.path.join(self.node, "DUPEPH.OUT"), OLD_REPORT)
        run = subprocess.run(command(VARNOK), cwd=self.node, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=BASE_ENV, timeout=60,
                             preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096)))
        self.assertEqual(run.returncode, 1)
        self.assertTrue(run.stdout.endswith(b"Unable to write: DUPEPH.OUT"))
        self.assertEqual(run.stderr, b"varnok: DUPEPH.$00: File too large\n" + WRITE_FAILED.encode())
        self.assertEqual(read(os.path.join(self.node, "DUPEPH.OUT")), OLD_REPORT)
        self.assertEqual(temporary_files(self.node), [])


@posix_only
class LinkedAndProtectedReports(BbsTestCase):
    def board(self):
        """Two users who pair, and nothing at the report's name."""
        self.tree([U("Ann", "1"), U("Bob", "1")])
        self.new_report = b"1:  users 1 (Ann) and 2 (Bob)\r\n"
        report = os.path.join(self.node, "DUPEPH.OUT")
        if os.path.isdir(report) and not os.path.islink(report):
            os.rmdir(report)
        elif os.path.lexists(report):
            os.unlink(report)
        return report

    def test_a_link_is_followed_and_its_target_replaced_beside_it(self):
        # (how the link is written, whether its target is there first)
        for label, relative, target_exists in [("absolute", False, True), ("relative", True, True),
                                               ("to a file not yet made", False, False)]:
            with self.subTest(label):
                report = self.board()
                web = self.scratch()
                target = os.path.join(web, "dupes.txt")
                if target_exists:
                    write(target, OLD_REPORT)
                os.symlink(os.path.relpath(target, self.node) if relative else target, report)
                run = self.run_varnok()
                self.assertEqual(run.code, 0, run.err)
                self.assertTrue(os.path.islink(report))
                self.assertEqual(read(target), self.new_report)
                self.assertEqual(os.listdir(web), ["dupes.txt"])
                self.assertEqual(temporary_files(self.node), [])
                os.unlink(report)

    def test_a_chain_of_links_that_never_ends_is_refused(self):
        report = self.board()
        os.symlink("DUPEPH.OUT", report)
        run = self.run_varnok()
        self.assertEqual(run.code, 1)
        self.assertTrue(run.body.endswith("Unable to write: DUPEPH.OUT"))
        self.assertIn("DUPEPH.OUT: Too many levels of symbolic links\n", run.err)

    def test_a_link_to_anything_but_a_regular_file_is_refused(self):
        # (what stands at the link's end, how it is made, how it is known
        # again; whether a link leads there or it stands at the name itself)
        cases = [("a folder", os.mkdir, stat.S_ISDIR, True, "Is a directory"),
                 ("a FIFO", os.mkfifo, stat.S_ISFIFO, True, "not a regular file"),
                 ("a socket", make_socket, stat.S_ISSOCK, True, "not a regular file"),
                 ("a FIFO at the name itself", os.mkfifo, stat.S_ISFIFO, False, "not a regular file")]
        if AS_ROOT:
            # The null device itself, made where nothing outside the test can change.
            cases.append(("a device", lambda path: os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3)),
                          stat.S_ISCHR, True, "not a regular file"))
        for label, make, kind, linked, reason in cases:
            with self.subTest(label):
                report = self.board()
                target = os.path.join(self.scratch(), "dupes") if linked else report
                make(target)
                if linked:
                    os.symlink(target, report)
                run = self.run_varnok()
                self.assertEqual(run.code, 1)
                self.assertTrue(run.body.endswith("Unable to write: DUPEPH.OUT"), run.body)
                self.assertEqual(run.err, f"varnok: {target if linked else 'DUPEPH.OUT'}: {reason}\n" + WRITE_FAILED)
                self.assertTrue(kind(os.lstat(target).st_mode))
                if linked:
                    self.assertEqual(os.listdir(os.path.dirname(target)), [os.path.basename(target)])
                self.assertEqual(temporary_files(self.node), [])

    @unittest.skipUnless(AS_ROOT, "needs root, to make links of other accounts and to run as another user")
    def test_a_link_is_followed_only_when_this_account_or_the_owner_of_its_folder_owns_it(self):
        # (the owner of the link at the report's name, of the node
        # directory, of a link to a folder on the target's way (None: no
        # such link), of the file it leads to, the account that runs
        # Varnok; whether it is followed, or the reason why not)
        not_ours = "a link owned by neither this account nor the owner of its folder: not followed"
        not_its = "what another account's link leads to, which that account does not own: not followed"
        cases = [("nobody's link, root's folder, root runs", NOBODY, 0, None, 0, 0, not_ours),
                 ("nobody's link in nobody's folder to nobody's file, root runs", NOBODY, NOBODY, None, NOBODY, 0,
                  True),
                 ("nobody's link in nobody's folder to root's file, root runs", NOBODY, NOBODY, None, 0, 0, not_its),
                 ("root's link in root's folder, nobody runs", 0, 0, None, 0, NOBODY, True),
                 ("another's link, root's folder, nobody runs", NOBODY - 1, 0, None, 0, NOBODY, not_ours),
                 ("nobody's own link in root's folder, nobody runs", NOBODY, 0, None, 0, NOBODY, True),
                 ("nobody's link to a folder on the way, root runs", 0, 0, NOBODY, 0, 0, not_ours)]
        for label, link_owner, folder_owner, way_owner, target_owner, runner, followed in cases:
            with self.subTest(label):
                report = self.board()
                self.open_to_everyone()
                os.chown(self.node, folder_owner, folder_owner)
                web = self.scratch()
                os.chmod(web, 0o777)
                target = os.path.join(web, "dupes.txt")
                write(target, OLD_REPORT)
                os.chown(target, target_owner, target_owner)
                os.chmod(target, 0o600 if runner == 0 else 0o666)
                if way_owner is not None:
                    way = os.path.join(self.scratch(), "web")
                    os.chmod(os.path.dirname(way), 0o755)
                    os.symlink(web, way)
                    os.lchown(way, way_owner, way_owner)
                    target = os.path.join(way, "dupes.txt")
                os.symlink(target, report)
                os.lchown(report, link_owner, link_owner)
                run = self.run_varnok(as_user=runner or None)
                if followed is True:
                    self.assertEqual(run.code, 0, run.err)
                    self.assertEqual(read(target), self.new_report)
                else:
                    refused = way if way_owner is not None else "DUPEPH.OUT" if followed == not_ours else target
                    self.assertEqual(run.code, 1)
                    self.assertTrue(run.body.endswith("Unable to write: DUPEPH.OUT"), run.body)
                    self.assertEqual(run.err, f"varnok: {refused}: {followed}\n" + WRITE_FAILED)
                    self.assertEqual(read(target), OLD_REPORT)
                    self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o600 if runner == 0 else 0o666)
                self.assertEqual(os.listdir(web), ["dupes.txt"])
                self.assertTrue(os.path.islink(report))

    @unittest.skipUnless(AS_ROOT, "needs root, to give files to other accounts and to run as another user")
    def test_the_new_report_keeps_the_owner_group_and_mode_of_the_one_it_replaces(self):
        # (whether a link leads to the report, the account that runs
        # Varnok, the old report's owner, group and mode; what the new one
        # has). The run's own umask would give 0600.
        www = 33
        cases = [("behind a link, root runs", True, 0, (0, www, 0o640), (0, www, 0o640)),
                 ("in place, root runs", False, 0, (1000, www, 0o664), (1000, www, 0o664)),
                 ("read-only to its owner, root runs", False, 0, (1000, 1000, 0o444), (1000, 1000, 0o444)),
                 ("in place, nobody runs", False, NOBODY, (NOBODY, NOBODY, 0o644), (NOBODY, NOBODY, 0o644)),
                 # A group that nobody is not in is not its to give: nor are that group's rights.
                 ("of a group nobody is not in", True, NOBODY, (NOBODY, www, 0o660), (NOBODY, NOBODY, 0o600))]
        for label, linked, runner, before, after in cases:
            with self.subTest(label):
                report = self.board()
                self.open_to_everyone()
                target = report
                if linked:
                    web = self.scratch()
                    os.chmod(web, 0o777)
                    target = os.path.join(web, "dupes.txt")
                    os.symlink(target, report)
                write(target, OLD_REPORT)
                os.chown(target, before[0], before[1])
                os.chmod(target, before[2])
                umask = os.umask(0o077)
                try:
                    run = self.run_varnok(as_user=runner or None)
                finally:
                    os.umask(umask)
                self.assertEqual(run.code, 0, run.err)
                self.assertEqual(read(target), self.new_report)
                info = os.stat(target)
                self.assertEqual((info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)), after)

    @unittest.skipUnless(AS_ROOT and shutil.which("unshare"), "needs root and unshare, to mount in a namespace")
    def test_a_report_that_is_a_mount_point_is_said_to_be_one(self):
        # A file bound over the report in a mount namespace of the run's
        # own: nothing outside it is ever mounted.
        report = self.board()
        write(report, OLD_REPORT)
        bound = os.path.join(self.scratch(), "bound.txt")
        write(bound, b"the bound file\r\n")
        run = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                              'mount --bind "$1" DUPEPH.OUT && exec "$2"', "sh", bound, VARNOK],
                             cwd=self.node, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=BASE_ENV, timeout=60)
        self.assertEqual(run.returncode, 1)
        self.assertTrue(run.stdout.endswith(b"Unable to write: DUPEPH.OUT"), run.stdout[-100:])
        self.assertEqual(run.stderr, b"varnok: DUPEPH.OUT: not replaced by DUPEPH.$00: it is a mount point "
                                     b"(Device or resource busy)\n" + WRITE_FAILED.encode())
        self.assertEqual((read(report), read(bound)), (OLD_REPORT, b"the bound file\r\n"))
        self.assertEqual(temporary_files(self.node), [])

    def open_to_everyone(self):
        """The BBS tree readable to every account, the node directory writable."""
        for folder, _, names in os.walk(self.root):
            os.chmod(folder, 0o755)
            for name in names:
                os.chmod(os.path.join(folder, name), 0o644)
        os.chmod(self.node, 0o777)

    @unittest.skipUnless(AS_ROOT, "needs root, to run as another user")
    def test_a_report_this_account_could_not_write_is_refused_and_kept(self):
        # The sysop's report, read-only and root's, in a node directory that
        # the account running Varnok may write; directly or behind a link.
        for label, linked in [("in place", False), ("behind a link", True)]:
            with self.subTest(label):
                report = self.board()
                self.open_to_everyone()
                protected = os.path.join(self.scratch(), "dupes.txt") if linked else report
                write(protected, OLD_REPORT)
                os.chmod(protected, 0o444)
                if linked:
                    os.chmod(os.path.dirname(protected), 0o777)
                    os.symlink(protected, report)
                run = self.run_varnok(as_user=NOBODY)
                self.assertEqual(run.code, 1)
                self.assertTrue(run.body.endswith("Unable to write: DUPEPH.OUT"), run.body)
                self.assertIn(f"{os.path.basename(protected)}: Permission denied\n", run.err)
                self.assertEqual(read(protected), OLD_REPORT)
                self.assertEqual(temporary_files(os.path.dirname(protected)), [])
                os.unlink(report)


if __name__ == "__main__":
    unittest.main()
