"""Varnok on a board on another PC: the benchmark's BBS served through
latency_fs (a FUSE passthrough that answers each request after a fixed
delay and caches nothing), at 0.5 and 2 ms a request. For each delay it
prints the whole run with the default windows (and, at 0.5 ms, with one
record per lock, as before), checks that the console and the report are
byte for byte those of a local run, and soaks the share with nodes.

Needs root and /dev/fuse; says so and does nothing where either is
missing. The file system is unmounted by its mount point and stopped by
its process id.

    share.py LATENCY_FS VARNOK BBS_ROOT [--one-by-one] [--soak SECONDS]"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

from soak import describe, soak

DELAYS_US = (500, 2000)


class Share:
    """The folder `root` served through latency_fs at `mount`."""

    def __init__(self, latency_fs, root, delay_us):
        self.mount = tempfile.mkdtemp(prefix="varnok-share-")
        self.process = subprocess.Popen([latency_fs, root, self.mount, str(delay_us), "-f", "-o", "allow_other"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.ismount(self.mount):
            if time.monotonic() > deadline or self.process.poll() is not None:
                self.close()
                raise RuntimeError("latency_fs did not mount")
            time.sleep(0.05)

    def close(self):
        if os.path.ismount(self.mount):
            subprocess.run(["fusermount3", "-u", self.mount], check=False)
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=10)
        os.rmdir(self.mount)


def run(varnok, node_dir, env):
    began = time.perf_counter()
    completed = subprocess.run([varnok], cwd=node_dir, capture_output=True, env=env)
    took = time.perf_counter() - began
    with open(os.path.join(node_dir, "DUPEPH.OUT"), "rb") as f:
        return took, completed.stdout, f.read()


def main():
    latency_fs, varnok, root = sys.argv[1:4]
    one_by_one = "--one-by-one" in sys.argv
    soak_seconds = float(sys.argv[sys.argv.index("--soak") + 1]) if "--soak" in sys.argv else 0
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse") or not shutil.which("fusermount3"):
        print("  (left out: the share needs root, /dev/fuse and fusermount3)")
        return
    env = {**os.environ, "LC_ALL": "C"}
    # The node's own folder, for the report, stays local; the BBS is on the share.
    local_node = os.path.join(root, "BBS", "NODE1")
    _, local_out, local_report = run(varnok, local_node, env)
    for delay_us in DELAYS_US:
        share = Share(latency_fs, root, delay_us)
        try:
            node = os.path.join(share.mount, "BBS", "NODE1")
            settings = [("64 records per lock", {})]
            if one_by_one and delay_us == DELAYS_US[0]:
                settings.append(("one record per lock", {"VARNOK_RECORDS_PER_LOCK": "1"}))
            for label, setting in settings:
                took, out, report = run(varnok, node, {**env, **setting})
                same = "the same as a local run" if (out, report) == (local_out, local_report) else "DIFFERENT"
                print(f"  {delay_us / 1000:.1f} ms a request, {label}: {took:6.2f} s; console and report {same}")
            if soak_seconds and delay_us == DELAYS_US[0]:
                users_dat = os.path.join(share.mount, "BBS", "MWORK", "USERS.DAT")
                for nodes in (4, 16):
                    result = soak(varnok, node, users_dat, nodes, soak_seconds)
                    print(describe("on the share", nodes, soak_seconds, result))
        finally:
            share.close()


if __name__ == "__main__":
    main()
