"""At the sysop's terminal: names in the reader's own characters, the options
every command has, screen lines that show only their own text, and a log of
both streams in order; and the opens of an account that may only read the
BBS's files, with the errors that waiting cannot mend given at once."""

import errno
import os
import shutil
import subprocess
import unittest

from test_live_nodes import Node, record_range, run_until_let_go
from varnok_testing import (BASE_ENV, ON_WINDOWS, REPORTS, VARNOK, VARNOK_SEAMS, WINE, BbsTestCase, OnTerminal, U,
                            clean_screen, command, console, deleted, kept, locked, pair, read, read_calls, report_bytes,
                            screen, skipped, summary)

posix_build = unittest.skipIf(ON_WINDOWS, "for the POSIX build")

# (VARNOK_CODEPAGE, the name as the BBS stores it, what a UTF-8 reader sees)
NAMES = [
    (None, "Jürgen Möller".encode("cp437"), "Jürgen Möller"),
    ("437", "Jürgen Möller".encode("cp437"), "Jürgen Möller"),
    ("850", "Ståle Ørsted".encode("cp850"), "Ståle Ørsted"),  # Ø is ¥ in 437
    ("866", "Иван Петров".encode("cp866"), "Иван Петров"),
    # Not a DOS code page, but one in which a byte stands for nothing.
    ("1252", b"Odd \x81 Byte", "Odd ? Byte"),
    # Two-byte characters; a lead byte with nothing after it is no character.
    ("932", "日本 太郎".encode("cp932"), "日本 太郎"),
    ("932", "Cut ".encode("cp932") + b"\x93", "Cut ?"),
    # Latin-1 (code page 819; 28591 to Windows) maps 0x9B onto U+009B, the
    # 8-bit CSI, which steers a terminal as ESC [ does.
    ("28591" if ON_WINDOWS else "819", b"Esc \x9b2J", "Esc ?2J"),
]


class CodePages(BbsTestCase):
    def test_names_in_the_readers_characters_and_stored_bytes_in_the_report(self):
        for code_page, stored, shown in NAMES:
            with self.subTest(code_page=code_page):
                self.tree([U(stored, "555"), U("Al", "555")])
                setting = {} if code_page is None else {"VARNOK_CODEPAGE": code_page}
                report = b"555:  users 1 (" + stored + b") and 2 (Al)\r\n"
                for locale in ("C.UTF-8", "C"):
                    run = self.run_varnok(env={**setting, "LC_ALL": locale})
                    self.assertEqual(run.code, 0, run.err)
                    self.assertEqual(run.report("DUPEPH.OUT"), report)
                    if locale == "C" or ON_WINDOWS:  # redirected Windows output keeps the bytes too
                        self.assertIn(b"\r1 - " + stored + b" 555", run.raw)
                        self.assertIn(b"555:  users 1 (" + stored + b") and 2 (Al)\n", run.raw)
                    else:
                        text = run.raw.decode("utf-8")  # fails unless all of it is UTF-8
                        self.assertIn(f"\r1 - {shown} 555", text)
                        self.assertIn(f"555:  users 1 ({shown}) and 2 (Al)\n", text)

    def test_unknown_code_page_stops_before_any_file_is_opened(self):
        self.tree([U("Ann", "1")])
        for setting in ("9999", "abc", "0", "65536", "437x", "-437", " 437", "CP437"):
            with self.subTest(setting=setting):
                run = self.run_varnok(env={"VARNOK_CODEPAGE": setting})
                self.assertEqual(run.code, 1)
                self.assertEqual(run.raw, b"")
                self.assertIn(f"VARNOK_CODEPAGE={setting} is not a code page", run.err)
                self.assertFalse(os.path.exists(os.path.join(self.node, "DUPEPH.OUT")))

    @posix_build
    def test_unknown_code_page_opens_nothing(self):
        self.tree([U("Ann", "1")])
        calls = os.path.join(self.scratch(), "calls.txt")
        run = self.run_varnok(program=VARNOK_SEAMS, env={"VARNOK_CODEPAGE": "9999", "VARNOK_CALLS": calls})
        self.assertEqual(run.code, 1)
        self.assertEqual(read_calls(calls)["open"], 0)


USAGE = "Usage: varnok [# | B | P | --all [--user N] | --review]\n"

# (words, exit code, what standard output holds, what standard error holds)
OPTIONS = [
    (["--help"], 0, USAGE, ""),
    (["-h"], 0, USAGE, ""),
    (["/?"], 0, USAGE, ""),
    (["P", "--help"], 0, USAGE, ""),
    (["--version"], 0, "varnok 1.2.0\n", None),
    (["--birthday"], 2, "", "varnok: unknown option: --birthday\n" + USAGE),
    (["-p"], 2, "", "varnok: unknown option: -p\n" + USAGE),
    (["B", "-x"], 2, "", "varnok: unknown option: -x\n" + USAGE),
    (["--"], 2, "", "varnok: unknown option: --\n" + USAGE),
    (["--review", "--user", "3"], 2, "", "varnok: --review is of the whole board: --user cannot go with it\n" + USAGE),
]


class Options(BbsTestCase):
    def test_option_table(self):
        self.tree([U("Ann", "1"), U("Bob", "1")])
        for words, code, out, err in OPTIONS:
            with self.subTest(words=words):
                run = self.run_varnok(*words, banner=False)
                out_text = run.raw.decode("latin-1")
                self.assertEqual(run.code, code)
                if out == USAGE:
                    self.assertTrue(out_text.startswith(USAGE), out_text)
                    for word in ("VARNOK_CODEPAGE", "VARNOK_DRIVE_X", "VARNOK_RECORDS_PER_LOCK", "DUPEPH.OUT",
                                 "DUPEPSW.OUT", "DUPEBD.OUT", "DUPEALL.OUT", "--all", "Exit codes", "DUPEOK.TXT",
                                 "--user", "DUPEUSR.OUT", "(new)", "--review"):
                        self.assertIn(word, out_text)
                else:
                    self.assertEqual(out_text, out)
                if err is None or err == "":
                    self.assertEqual(run.err, "")
                else:
                    self.assertTrue(run.err.startswith(err), run.err)
                self.assertEqual([n for n in REPORTS if os.path.exists(os.path.join(self.node, n))], [])

    @posix_build
    def test_an_answer_that_does_not_arrive_is_a_failure(self):
        self.tree([U("Ann", "1")])
        for words in (["--help"], ["--version"]):
            with self.subTest(words=words):
                with open("/dev/full", "wb") as full:
                    completed = subprocess.run(command(VARNOK, *words), cwd=self.node, stdout=full,
                                               stderr=subprocess.PIPE, env=BASE_ENV, timeout=20)
                self.assertEqual(completed.returncode, 1)
                self.assertEqual(completed.stderr.decode(), "varnok: standard output: No space left on device\n")

    @posix_build
    def test_options_open_no_file(self):
        self.tree([U("Ann", "1")])
        calls = os.path.join(self.scratch(), "calls.txt")
        for words, code, _, _ in OPTIONS:
            with self.subTest(words=words):
                run = self.run_varnok(*words, program=VARNOK_SEAMS, env={"VARNOK_CALLS": calls}, banner=False)
                self.assertEqual(run.code, code)
                self.assertEqual(read_calls(calls)["open"], 0)


class BothStreams(BbsTestCase):
    def test_a_log_of_both_streams_reads_in_order(self):
        # varnok >log 2>&1, and the same through one pipe. The message that
        # ends the run is in the log once, at its end; but under Wine, which
        # tells the program no pipe from another, a pipe gets it on standard
        # error too.
        self.tree([U("Ann", "1")])
        os.unlink(self.path("SYSDAT1.DAT"))
        for into in ("a file", "a pipe"):
            with self.subTest(into=into):
                if into == "a pipe":
                    run = self.run_varnok(stderr=subprocess.STDOUT)
                    code, log = run.code, run.raw.decode("latin-1")
                else:
                    path = os.path.join(self.scratch(), "log")
                    if ON_WINDOWS:
                        # As a Windows sysop writes it, to cmd.
                        windows = lambda host: "Z:" + host.replace("/", "\\")
                        code = subprocess.run([*WINE, "cmd", "/c", f"{windows(VARNOK)} > {windows(path)} 2>&1"],
                                              cwd=self.node, env=BASE_ENV, timeout=60).returncode
                    else:
                        with open(path, "wb") as f:
                            code = subprocess.run(command(VARNOK), cwd=self.node, stdout=f, stderr=f, env=BASE_ENV,
                                                  timeout=60).returncode
                    log = read(path).decode("latin-1").replace("\r\n", "\n")
                self.assertEqual(code, 1, log)
                banner_end = log.index("\n\n")
                note = log.index("varnok: ")
                self.assertIn("SYSDAT1.DAT", log[note:].split("\n")[0])
                self.assertLess(banner_end, note)
                end = "\nUnable to open: SYSDAT1.DAT"
                if into == "a pipe" and ON_WINDOWS:
                    end += "varnok: Unable to open: SYSDAT1.DAT\n"
                self.assertTrue(log.endswith(end), log)

    @posix_build
    def test_a_run_whose_standard_output_is_thrown_away_says_why_it_stopped_on_standard_error(self):
        # The nightly run, varnok --all >/dev/null, under cron: standard
        # error is all that is mailed.
        for label, damage, message in (
                ("USERS.IDX cut short", lambda: os.truncate(self.path("MWORK", "USERS.IDX"), 11),
                 "Disk read error: USERS.IDX"),
                ("no SYSDAT2.DAT", lambda: os.unlink(os.path.join(self.node, "SYSDAT2.DAT")),
                 "Unable to open: SYSDAT2.DAT")):
            with self.subTest(label):
                shutil.rmtree(os.path.join(self.root, "BBS"), True)
                self.tree([U("Ann", "1"), U("Bob", "1")])
                damage()
                run = self.run_varnok("-c", 'exec "$0" --all >/dev/null', VARNOK, program="/bin/sh")
                self.assertEqual(run.code, 1)
                self.assertEqual(run.raw, b"")
                self.assertTrue(run.err.endswith(f"varnok: {message}\n"), run.err)


# A standard stream the program is started without, as some schedulers and
# daemons start their jobs.
CLOSED = {"input": "<&-", "output": ">&-", "error": "2>&-", "all three": "<&- >&- 2>&-"}
NO_OUTPUT = "varnok: standard output: Bad file descriptor\n"


@posix_build
class StandardStreams(BbsTestCase):
    def test_a_closed_standard_stream_never_becomes_a_bbs_file(self):
        # The first file opened would take the lowest free descriptor: were
        # it 1, the console's text would go into USERS.DAT. run_varnok checks
        # that no BBS file changed and none appeared.
        pairs = [pair("1", 1, "A", 2, "B")]
        for board in ("with pairs", "USERS.SUP a folder"):
            for closed, redirection in CLOSED.items():
                with self.subTest(board=board, closed=closed):
                    shutil.rmtree(os.path.join(self.root, "BBS"), True)
                    self.tree([U("A", "1"), U("B", "1")])
                    failing = board != "with pairs"
                    if failing:
                        os.unlink(self.path("MWORK", "USERS.SUP"))
                        os.mkdir(self.path("MWORK", "USERS.SUP"))
                    run = self.run_varnok("-c", f'exec "$0" {redirection}', VARNOK, program="/bin/sh")
                    no_output = closed in ("output", "all three")
                    no_error = closed in ("error", "all three")
                    self.assertEqual(run.code, 1 if failing or no_output else 0, run.err)
                    if no_output:
                        self.assertEqual(run.raw, b"")
                    elif failing:
                        self.assertEqual(run.body, "Unable to open: USERS.SUP")
                    else:
                        self.assertEqual(run.body, console(kept(1, "A", "1") + kept(2, "B", "1"), pairs,
                                                           summary(2, 1)))
                    if no_error:
                        self.assertEqual(run.err, "")
                    elif failing:
                        self.assertIn("USERS.SUP: Is a directory\n", run.err)
                        self.assertEqual(run.err.endswith(NO_OUTPUT), no_output, run.err)
                    else:
                        self.assertEqual(run.err, NO_OUTPUT if no_output else "")
                    if failing:
                        self.assertFalse(os.path.exists(os.path.join(self.node, "DUPEPH.OUT")))
                    else:
                        self.assertEqual(run.report("DUPEPH.OUT"), report_bytes(pairs))


@posix_build
class ScreenLines(BbsTestCase):
    """What a terminal shows: the program's output read from a pseudo-terminal."""

    def test_each_line_that_stays_shows_only_its_own_text(self):
        for locale, name in (("C", "Jane Smithers-Longname"), ("C.UTF-8", "Jürgen Möller-Schönberg")):
            with self.subTest(locale=locale):
                self.tree([U(name.encode("cp437"), "555-0100-123"), U("Al Bo", "1", deleted=1),
                           U("Christopher Long", "2"), U("Di", "3", locked=1),
                           U("Evangeline Quint", "4", level=3), U("Flo", "5", deleted=1)])
                terminal = OnTerminal(VARNOK, self.node, env={"LC_ALL": locale})
                code, body = terminal.finish(encoding="utf-8" if locale != "C" else "latin-1")
                self.assertEqual(code, 0)
                shown = name if locale != "C" else name.encode("cp437").decode("latin-1")
                scan = (kept(1, shown, "555-0100-123") + deleted(2, "Al Bo") + kept(3, "Christopher Long", "2")
                        + locked(4, "Di") + skipped(5, "Evangeline Quint") + deleted(6, "Flo"))
                expected = console(scan, [], summary(2, 0, skip=1, dele=2, lock=1))
                self.assertEqual(screen(body), clean_screen(expected))
                self.assertIn("2 - Al Bo -- DELETED", screen(body))

    def test_the_closing_message_ends_its_line(self):
        self.tree([U("Ann", "1")])
        os.unlink(self.path("SYSDAT1.DAT"))
        terminal = OnTerminal(VARNOK, self.node)
        code, body = terminal.finish()
        self.assertEqual(code, 1)
        self.assertEqual(body, "Unable to open: SYSDAT1.DAT\n")
        # The sysop has read it on the screen: standard error has only the
        # note of the host path.
        self.assertRegex(terminal.err, "^varnok: [^\n]*SYSDAT1.DAT: No such file or directory\n$")


# --- board text that would steer the terminal ------------------------------------------

# A user who signs up as "Evil", then an escape sequence that sets the
# window's title, a bell, and one that clears the screen.
EVIL = b"Evil\x1b]0;owned\x07\x1b[2J"
# DOS's glyphs for ESC (0x1B) and BEL (0x07).
EVIL_SHOWN = "Evil\u2190]0;owned\u2022\u2190[2J"
EVIL_STORED = "Evil?]0;owned??[2J"


class BoardTextCannotSteer(BbsTestCase):
    def evil_tree(self):
        # Control bytes in a name and in a phone number; a tab and a line
        # end among them.
        self.tree([U(EVIL, "555-1\t2"), U(b"Tab\tand\rCR\x7f", "555-1\t2"), U("Al", "7")])

    def test_control_bytes_are_glyphs_or_question_marks_and_stored_in_the_report(self):
        self.evil_tree()
        for locale in ("C.UTF-8", "C"):
            with self.subTest(locale=locale):
                run = self.run_varnok(env={"LC_ALL": locale})
                self.assertEqual(run.code, 0, run.err)
                # Stored, but for the CR, which would end the report's line.
                self.assertEqual(run.report("DUPEPH.OUT"),
                                 b"555-1\t2:  users 1 (" + EVIL + b") and 2 (Tab\tand?CR\x7f)\r\n")
                for control in b"\x1b\x07\x7f":
                    self.assertNotIn(bytes([control]), run.raw)
                if locale == "C" or ON_WINDOWS:  # bytes as stored: a redirected Windows console too
                    text = run.raw.decode("latin-1")
                    self.assertIn(f"\r1 - {EVIL_STORED} 555-1?2", text)
                    self.assertIn(f"555-1?2:  users 1 ({EVIL_STORED}) and 2 (Tab?and?CR?)\n", text)
                else:
                    text = run.raw.decode("utf-8")
                    self.assertIn(f"\r1 - {EVIL_SHOWN} 555-1\u25cb2", text)
                    self.assertIn(f"555-1\u25cb2:  users 1 ({EVIL_SHOWN}) and 2 (Tab\u25cband\u266aCR\u2302)\n",
                                  text)
                # The program's own tabs and line ends are its own.
                self.assertIn("\n\t1 dupes.\n\t0 skipped.\n", text)

    def test_a_main_directory_that_would_steer_the_terminal_in_a_note(self):
        # The note of a failed open names the host path, which begins with
        # the main directory stored in SYSDAT2.DAT.
        self.tree([U("Al", "7")], main_directory=EVIL)
        for locale in ("C.UTF-8", "C"):
            with self.subTest(locale=locale):
                run = self.run_varnok(env={"LC_ALL": locale})
                self.assertFailsAtStartUp(run, "Unable to open: SYSDAT1.DAT")
                self.assertIn("SYSDAT1.DAT: ", run.err)
                self.assertIn("]0;owned", run.err)
                for control in "\x1b\x07":
                    self.assertNotIn(control, run.err)

    @posix_build
    def test_on_a_terminal(self):
        self.evil_tree()
        for locale in ("C.UTF-8", "C"):
            with self.subTest(locale=locale):
                terminal = OnTerminal(VARNOK, self.node, env={"LC_ALL": locale})
                code, body = terminal.finish(encoding="utf-8" if locale != "C" else "latin-1")
                self.assertEqual(code, 0)
                self.assertNotIn(b"\x1b", terminal.seen)
                self.assertNotIn(b"\x07", terminal.seen)
                shown = EVIL_SHOWN if locale != "C" else EVIL_STORED
                self.assertIn(f"555-1{'?' if locale == 'C' else chr(0x25cb)}2:  users 1 ({shown}) and 2 (",
                              "\n".join(screen(body)))


# --- opens that fail, and accounts that may only read ----------------------------------------

WAITING_CANNOT_MEND = ("EACCES", "EPERM", "EROFS", "EISDIR", "ELOOP", "ENAMETOOLONG", "ENXIO", "ENODEV")
PASSING = ("EBUSY", "ETXTBSY", "EMFILE", "ENFILE", "EAGAIN", "ENOMEM", "ESTALE", "EIO")


@posix_build
class OpenErrors(BbsTestCase):
    def test_permanent_errors_at_once_and_passing_ones_for_a_minute(self):
        self.tree([U("Ann", "1")])
        calls = os.path.join(self.scratch(), "calls.txt")
        for name in WAITING_CANNOT_MEND + PASSING:
            with self.subTest(name):
                number = getattr(errno, name)
                run = self.run_varnok(program=VARNOK_SEAMS,
                                      env={"VARNOK_OPEN_ERRNO": str(number), "VARNOK_CALLS": calls})
                self.assertFailsAtStartUp(run, "Unable to open: SYSDAT2.DAT")
                self.assertIn(os.strerror(number), run.err)
                self.assertEqual(read_calls(calls)["pause"], 0 if name in WAITING_CANNOT_MEND else 60)


    def test_a_file_system_without_record_locks_is_read_unlocked_and_said_once_for_each_file(self):
        # ENOLCK from every lock: NFS without its lock service.
        self.tree([U("Ann", "1"), U("Bob", "1"), U("Cy", "2")])
        run = self.run_varnok(program=VARNOK_SEAMS, env={"VARNOK_FAULT": "nolock:1+"})
        self.assertEqual(run.code, 0, run.err)
        scan = kept(1, "Ann", "1") + kept(2, "Bob", "1") + kept(3, "Cy", "2")
        self.assertEqual(run.body, console(scan, [pair("1", 1, "Ann", 2, "Bob")], summary(3, 1)))
        notes = run.err.splitlines()
        self.assertEqual([note.split(": ")[1].rsplit("/", 1)[-1] for note in notes],
                         ["SYSDAT1.DAT", "USERS.IDX", "USERS.DAT"])
        for note in notes:
            self.assertTrue(note.endswith(f": read without record locks ({os.strerror(errno.ENOLCK)})"), note)

    def test_a_pipe_or_a_device_where_a_file_should_be_fails_at_once(self):
        check_what_is_no_file(self, self.tree)

    def test_a_wait_looks_for_the_name_once(self):
        # sysdat2.dat in lower case: finding it lists the node directory,
        # which on a share is a request; the minute of attempts only opens.
        self.tree([U("Ann", "1")])
        os.rename(os.path.join(self.node, "SYSDAT2.DAT"), os.path.join(self.node, "sysdat2.dat"))
        calls = os.path.join(self.scratch(), "calls.txt")
        run = self.run_varnok(program=VARNOK_SEAMS,
                              env={"VARNOK_OPEN_ERRNO": str(errno.EAGAIN), "VARNOK_CALLS": calls})
        self.assertFailsAtStartUp(run, "Unable to open: SYSDAT2.DAT")
        counted = read_calls(calls)
        self.assertEqual(counted["open"], 6000)  # one minute of attempts
        self.assertEqual(counted["opendir"], 1)

    def test_a_folder_that_cannot_be_listed_is_a_failed_open_never_a_missing_name(self):
        # users.dat in lower case: finding it means listing MWORK. A listing
        # that fails must not be taken for "no such name", or USERS.DAT
        # would be created empty beside it.
        cases = [("dir_eacces", errno.EACCES, 0), ("dir_eoverflow", errno.EOVERFLOW, 0),
                 ("dir_eio", errno.EIO, 120)]
        calls = os.path.join(self.scratch(), "calls.txt")
        for fault, number, pauses in cases:
            with self.subTest(fault):
                self.tree([U("Ann", "1")])
                for name in os.listdir(self.mwork):
                    if name in ("USERS.DAT", "users.dat"):
                        os.rename(os.path.join(self.mwork, name), os.path.join(self.mwork, "users.dat"))
                run = self.run_varnok(program=VARNOK_SEAMS, env={"VARNOK_FAULT": f"{fault}:1+", "VARNOK_CALLS": calls})
                self.assertFailsAtStartUp(run, "Unable to open: USERS.DAT")
                self.assertIn(os.strerror(number), run.err)
                self.assertIn("MWORK", run.err)
                self.assertEqual(read_calls(calls)["pause"], pauses)
                self.assertNotIn("USERS.DAT", os.listdir(self.mwork))


NOBODY = 65534

# What may stand where a file should be: opened as a file, a pipe would keep
# the open waiting for a writer for ever, and a device would be read as if
# it held a record.
NOT_FILES = [("a pipe", os.mkfifo), ("a device", lambda path: os.symlink("/dev/zero", path))]


def check_what_is_no_file(case, prepare, as_user=None):
    calls = os.path.join(case.scratch(), "calls.txt")
    os.chmod(os.path.dirname(calls), 0o777)
    for name, folder in (("SYSDAT1.DAT", ()), ("USERS.SUP", ("MWORK",))):
        for kind, make in NOT_FILES:
            with case.subTest(file=name, kind=kind):
                shutil.rmtree(os.path.join(case.root, "BBS"), True)
                prepare([U("Ann", "1"), U("Bob", "1")])
                path = case.path(*folder, name)
                os.unlink(path)
                make(path)
                run = case.run_varnok(program=VARNOK_SEAMS, env={"VARNOK_CALLS": calls}, as_user=as_user)
                case.assertFailsAtStartUp(run, f"Unable to open: {name}")
                case.assertIn(f"{name}: not a regular file\n", run.err)
                case.assertEqual(read_calls(calls)["sleep"], 0, "waited")


@posix_build
@unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "needs root, to run as another user")
class ReadOnlyAccount(BbsTestCase):
    """A sysop's account that may read the BBS's files but not write them;
    only the node directory, where the report goes, is its own."""

    def read_only_tree(self, users):
        self.tree(users)
        for folder, _, names in os.walk(self.root):
            os.chmod(folder, 0o755)
            for name in names:
                os.chmod(os.path.join(folder, name), 0o644)
        os.chown(self.node, NOBODY, NOBODY)

    def writable_scratch(self):
        folder = self.scratch()
        os.chmod(folder, 0o777)
        return folder

    def test_complete_at_once(self):
        self.read_only_tree([U("Ann", "1"), U("Bob", "1"), U("Cy", "2")])
        calls = os.path.join(self.writable_scratch(), "calls.txt")
        run = self.run_varnok(program=VARNOK_SEAMS, env={"VARNOK_CALLS": calls}, as_user=NOBODY)
        self.assertEqual(run.code, 0, run.body + run.err)
        scan = kept(1, "Ann", "1") + kept(2, "Bob", "1") + kept(3, "Cy", "2")
        self.assertEqual(run.body, console(scan, [pair("1", 1, "Ann", 2, "Bob")], summary(3, 1)))
        self.assertEqual(read_calls(calls)["pause"], 0)

    def test_still_waits_for_a_record_another_node_holds(self):
        self.read_only_tree([U("Ann", "1"), U("Bob", "1"), U("Cy", "2")])
        node = Node(self.path("MWORK", "USERS.DAT"), *record_range(2), kind="ofd", hold=1.0)
        run = run_until_let_go(self, node, as_user=NOBODY)
        self.assertEqual(run.code, 0)
        self.assertIn("1:  users 1 (Ann) and 2 (Bob)\n", run.body)

    def test_a_pipe_or_a_device_where_a_file_should_be_fails_at_once(self):
        check_what_is_no_file(self, self.read_only_tree, as_user=NOBODY)

    def test_a_missing_file_still_needs_write_access_to_be_created(self):
        self.read_only_tree([U("Ann", "1")])
        os.unlink(self.path("MWORK", "USERS.SUP"))
        calls = os.path.join(self.writable_scratch(), "calls.txt")
        run = self.run_varnok(program=VARNOK_SEAMS, env={"VARNOK_CALLS": calls}, as_user=NOBODY)
        self.assertFailsAtStartUp(run, "Unable to open: USERS.SUP")
        self.assertIn("Permission denied", run.err)
        self.assertEqual(read_calls(calls)["pause"], 0)


if __name__ == "__main__":
    unittest.main()
