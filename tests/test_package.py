"""The Linux package: its manual page renders without a warning; the .deb
that CPack builds passes lintian with neither error nor warning, holds what
Debian asks of a package (a compressed manual page and changelog, a
machine-readable copyright file, a dependency line read off the program)
and, unpacked into a scratch root, a program that runs the sample BBS
exactly as the build's own does."""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from varnok_testing import needs_tool

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(os.environ.get("VARNOK_BUILD", os.path.join(HERE, "..", "build")))
MANUAL = os.path.join(HERE, "..", "doc", "varnok.1")


class ManualPage(unittest.TestCase):
    def test_renders_without_warnings(self):
        rendered = subprocess.run(["groff", "-ww", "-man", "-Tutf8", "-z", MANUAL],
                                  capture_output=True, text=True)
        self.assertEqual((rendered.returncode, rendered.stderr), (0, ""))

    @needs_tool(shutil.which("mandoc"), "mandoc")
    def test_passes_mandoc_lint(self):
        linted = subprocess.run(["mandoc", "-T", "lint", MANUAL], capture_output=True, text=True)
        self.assertEqual((linted.returncode, linted.stdout + linted.stderr), (0, ""))


class DebianPackage(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="varnok-package-")
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def sample_run(self, program):
        bbs = os.path.join(self.scratch, "sample")
        subprocess.run([sys.executable, os.path.join(HERE, "..", "sample", "make_sample.py"), bbs],
                       check=True, capture_output=True)
        env = {**os.environ, "LC_ALL": "C", "VARNOK_DRIVE_C": os.path.join(bbs, "c")}
        env.pop("VARNOK_CODEPAGE", None)
        node = os.path.join(bbs, "c", "BBS", "NODE1")
        return subprocess.run([program, "P"], cwd=node, env=env, capture_output=True)

    def build_package(self):
        subprocess.run(["cpack", "-G", "DEB", "-B", self.scratch], cwd=BUILD, check=True,
                       capture_output=True)
        (deb,) = glob.glob(os.path.join(self.scratch, "varnok_*.deb"))
        return deb

    def test_installed_program_runs_the_sample_bbs(self):
        deb = self.build_package()
        root = os.path.join(self.scratch, "root")
        subprocess.run(["dpkg", "-x", deb, root], check=True)
        for path in ("usr/share/man/man1/varnok.1.gz", "usr/share/doc/varnok/changelog.gz",
                     "usr/share/doc/varnok/copyright", "usr/share/doc/varnok/examples/varnok-sweep.service",
                     "usr/share/doc/varnok/examples/varnok-sweep.timer"):
            self.assertTrue(os.path.isfile(os.path.join(root, path)), path)
        self.assertTrue(os.access(os.path.join(root, "usr/share/doc/varnok/examples/varnok-newuser"), os.X_OK))
        installed = self.sample_run(os.path.join(root, "usr", "bin", "varnok"))
        built = self.sample_run(os.path.join(BUILD, "varnok"))
        self.assertEqual(installed.returncode, 0)
        self.assertEqual(installed.stdout, built.stdout)
        self.assertIn(b"(password):  users 3 (Bob Baxter) and 5 (Dave Dunn)", installed.stdout)

    def test_control_fields(self):
        deb = self.build_package()
        field = lambda name: subprocess.run(["dpkg-deb", "-f", deb, name], check=True, capture_output=True,
                                            text=True).stdout.strip()
        self.assertRegex(field("Depends"), r"^libc6 \(>= 2\.\d+\)$")
        self.assertRegex(field("Maintainer"), r"<[^@>]+@[^>]+\.invalid>$")
        self.assertGreater(len(field("Description").splitlines()), 3)
        self.assertEqual(field("Architecture"), subprocess.run(
            ["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip())

    @needs_tool(shutil.which("lintian"), "lintian")
    def test_passes_lintian(self):
        deb = self.build_package()
        linted = subprocess.run(["lintian", "--no-tag-display-limit", deb], capture_output=True, text=True)
        complaints = [line for line in linted.stdout.splitlines() if line.startswith(("E:", "W:"))]
        self.assertEqual(complaints, [])
        self.assertEqual(linted.returncode, 0, linted.stdout + linted.stderr)


if __name__ == "__main__":
    unittest.main()
