"""The DOS build under DOSBox, headless: each run is a DOSBox of its own,
started with a configuration written here and ended by its -exit, and
stopped by its process id should it outlive its time.

The drives: C: is the test's BBS tree, D: the folder of VARNOK.EXE and of
the test helpers built beside it (RUN.COM, FAKESHAR.COM), E: a scratch
folder, where RUN.COM leaves the program's standard output, standard error
and exit code, which DOSBox's own shell can neither split nor keep.
"""

import os
import select
import shutil
import signal
import subprocess
import tempfile
import time

DOSBOX = shutil.which("dosbox") or "/usr/bin/dosbox"

# What a test may set of DOSBox's configuration, by section.
DEFAULTS = {
    "dosbox": {"memsize": "16"},
    "cpu": {"core": "auto", "cycles": "max"},
    "dos": {"xms": "true", "ems": "true"},
}


class Completed:
    def __init__(self, returncode, stdout, stderr, log, files, written, seconds):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.log = log
        self.files = files  # what the commands before or after the run left on E:
        self.written = written  # when each of them was last written, by the host's clock
        self.seconds = seconds  # the DOSBox's life, from its start to its exit


def configuration(sections, autoexec):
    lines = ["[sdl]", "output=surface", "[mixer]", "nosound=true", "[speaker]", "pcspeaker=false"]
    for section, settings in sections.items():
        lines.append(f"[{section}]")
        lines += [f"{name}={value}" for name, value in settings.items()]
    lines.append("[autoexec]")
    lines += autoexec
    return "\n".join(lines) + "\n"


def dos_path(root, folder):
    """The DOS path of a folder of the tree mounted as C:."""
    relative = os.path.relpath(folder, root)
    return "C:\\" + ("" if relative == "." else relative.replace("/", "\\"))


def wait(process, timeout):
    """Waits for `process` to end, blocked until it does rather than
    looking every few milliseconds (as Popen.wait with a timeout does, which
    would round each time measured up by as much), and its whole group
    stopped by its process id after `timeout` seconds."""
    ended = os.pidfd_open(process.pid)
    try:
        readable = select.poll()
        readable.register(ended, select.POLLIN)
        if not readable.poll(timeout * 1000):
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            raise subprocess.TimeoutExpired(process.args, timeout)
    finally:
        os.close(ended)
    return process.wait()


def start(sections, autoexec, scratch, timeout):
    """Runs a DOSBox with the configuration `sections` and the commands
    `autoexec`, its own files in `scratch`, until it exits (stopped after
    `timeout` seconds); returns the path of its log and the seconds it ran."""
    conf = os.path.join(scratch, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(configuration(sections, [*autoexec, "exit"]))
    log_path = os.path.join(scratch, "dosbox.log")
    with open(log_path, "wb") as log:
        began = time.perf_counter()
        process = subprocess.Popen([DOSBOX, "-conf", conf, "-exit"], stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True,
                                   env={**os.environ, "SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy"})
        wait(process, timeout)
        seconds = time.perf_counter() - began
    return log_path, seconds


def commands(root, cwd, lines, keep=(), timeout=240):
    """Runs the DOS commands `lines` (a batch file's CALL, say) in `cwd` of
    the tree `root`, mounted as C:, with E: a scratch folder; returns the
    files named in `keep` that they left on E: (None for one not there)."""
    scratch = tempfile.mkdtemp(prefix="varnok-dosbox-")
    try:
        sections = {name: dict(values) for name, values in DEFAULTS.items()}
        start(sections, [f'mount c "{root}"', f'mount e "{scratch}"', "c:", "cd " + dos_path(root, cwd), *lines],
              scratch, timeout)
        kept = {}
        for name in keep:
            path = os.path.join(scratch, name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    kept[name] = f.read()
            else:
                kept[name] = None
        return kept
    finally:
        shutil.rmtree(scratch, True)


def run(program, root, cwd, words=(), env=None, settings=None, before=(), after=(), keep=(), timeout=120,
        console=False):
    """Runs `program` (VARNOK.EXE) in `cwd` of the tree `root`, with the DOS
    environment `env`, the DOS commands `before` it (a TSR, say) and `after`
    it; returns its exit code, standard output and standard error, and the
    files named in `keep` that the commands before or after it wrote to E:
    (with the host's time of their last write). With `console`, standard
    output stays DOSBox's screen, and none is returned."""
    scratch = tempfile.mkdtemp(prefix="varnok-dosbox-")
    try:
        sections = {name: dict(values) for name, values in DEFAULTS.items()}
        for name, values in (settings or {}).items():
            sections.setdefault(name, {}).update(values)
        autoexec = [f'mount c "{root}"', f'mount d "{os.path.dirname(program)}"', f'mount e "{scratch}"', "c:",
                    "cd " + dos_path(root, cwd)]
        autoexec += [f"set {name}={value}" for name, value in (env or {}).items()]
        autoexec += list(before)
        autoexec.append("d:\\RUN.COM " + ("-" if console else "e:\\OUT.TXT") + " e:\\ERR.TXT e:\\CODE.TXT d:\\"
                        + os.path.basename(program)
                        + "".join(" " + word for word in words))
        autoexec += list(after)
        log_path, seconds = start(sections, autoexec, scratch, timeout)

        def read(name):
            path = os.path.join(scratch, name)
            if not os.path.exists(path):
                return b""
            with open(path, "rb") as f:
                return f.read()

        def written(name):
            path = os.path.join(scratch, name)
            return os.stat(path).st_mtime_ns / 1e9 if os.path.exists(path) else None

        code = read("CODE.TXT").strip()
        with open(log_path, "rb") as f:
            log_text = f.read().decode("latin-1")
        return Completed(int(code) if code else -1, read("OUT.TXT"), read("ERR.TXT"), log_text,
                         {name: read(name) for name in keep}, {name: written(name) for name in keep}, seconds)
    finally:
        shutil.rmtree(scratch, True)
