#!/usr/bin/env python3
"""The Debian package as apt and a desktop meet it: lintian has nothing to say, its dependencies
were computed from the program's libraries and resolve on this system, its files land where the
desktop looks for them, and the packaged program is a distribution build that answers --version.

    check_deb.py <package.deb> <version>
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

DEB = VERSION = None
ID = "com.zelora.app"


def run(*argv, **kwargs):
    return subprocess.run(list(argv), capture_output=True, text=True, stdin=subprocess.DEVNULL, **kwargs)


def field(name):
    return run("dpkg-deb", "--field", DEB, name).stdout.strip()


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="zel-deb-")
        done = run("dpkg-deb", "-x", DEB, cls.root)
        if done.returncode != 0:
            raise AssertionError("dpkg-deb -x failed: " + done.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_lintian_is_clean(self):
        done = run("lintian", "--fail-on", "error,warning", DEB)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual([l for l in done.stdout.splitlines() if l[:2] in ("E:", "W:")], [])

    def test_control_fields(self):
        self.assertEqual(field("Package"), "zelora")
        self.assertEqual(field("Version"), VERSION)
        self.assertEqual(field("Architecture"), run("dpkg", "--print-architecture").stdout.strip())
        depends = [d.strip().split(" ")[0] for d in field("Depends").split(",")]
        # Computed from the program's libraries (with versions), not listed by hand.
        for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libsodium23", "libsoup-3.0-0", "libarchive13", "libc6"):
            self.assertIn(library, depends)
        self.assertIn(">=", field("Depends"))
        # What the client or the engine runs or loads by name: no library link tells dpkg of these.
        for program in ("libgl1-mesa-dri", "xdg-utils", "libglib2.0-bin", "bubblewrap", "xdg-dbus-proxy"):
            self.assertIn(program, depends)

    def test_files_where_the_desktop_looks(self):
        for rel in ("usr/bin/zelora", "usr/share/applications/%s.desktop" % ID,
                    "usr/share/dbus-1/services/%s.service" % ID, "usr/share/metainfo/%s.metainfo.xml" % ID,
                    "usr/share/icons/hicolor/256x256/apps/%s.png" % ID,
                    "usr/share/icons/hicolor/scalable/apps/%s.svg" % ID, "usr/share/man/man1/zelora.1.gz",
                    "usr/share/doc/zelora/copyright", "usr/share/doc/zelora/changelog.gz"):
            self.assertTrue(os.path.isfile(os.path.join(self.root, rel)), rel)
        with open(os.path.join(self.root, "usr/share/applications/%s.desktop" % ID), encoding="utf-8") as f:
            self.assertIn("Exec=/usr/bin/zelora\n", f.read())
        # A system copy is never replaced by the updater: no self-update mark anywhere.
        for folder, _dirs, files in os.walk(self.root):
            self.assertNotIn("zelora.self-update", files, folder)

    def test_the_packaged_program_runs(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        done = run(os.path.join(self.root, "usr/bin/zelora"), "--version", env=env, timeout=10)
        self.assertEqual((done.returncode, done.stdout), (0, "zelora %s\n" % VERSION), done.stderr)

    @unittest.skipUnless(os.geteuid() == 0, "apt's simulation needs root")
    def test_apt_would_install_it(self):
        done = run("apt-get", "install", "--simulate", "--no-install-recommends", os.path.abspath(DEB))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertRegex(done.stdout, r"(?m)^Inst zelora ")


if __name__ == "__main__":
    DEB, VERSION = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
