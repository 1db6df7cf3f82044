#!/usr/bin/env python3
"""The installed client as the desktop finds it: `cmake --install` of a build into a DESTDIR under
another prefix puts every file in its standard place, the files pass the desktop's validators, and
the installed program answers --version and --help without a display.

    check_install.py <build folder> <version>
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

BUILD = VERSION = None
PREFIX = "/opt/zel test"  # a space on purpose: Exec lines must quote it
ID = "com.zelora.app"
SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)


def run(*argv, **kwargs):
    return subprocess.run(list(argv), capture_output=True, text=True, stdin=subprocess.DEVNULL, **kwargs)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.destdir = tempfile.mkdtemp(prefix="zel-install-")
        done = run("cmake", "--install", BUILD, "--prefix", PREFIX, env=dict(os.environ, DESTDIR=cls.destdir))
        if done.returncode != 0:
            raise AssertionError("cmake --install failed:\n" + done.stdout + done.stderr)
        cls.root = cls.destdir + PREFIX

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.destdir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def test_every_file_in_its_standard_place(self):
        expected = ["bin/zelora", "share/applications/%s.desktop" % ID, "share/dbus-1/services/%s.service" % ID,
                    "share/metainfo/%s.metainfo.xml" % ID, "share/man/man1/zelora.1.gz",
                    "share/doc/zelora/copyright", "share/icons/hicolor/scalable/apps/%s.svg" % ID]
        expected += ["share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, ID) for s in SIZES]
        for rel in expected:
            self.assertTrue(os.path.isfile(self.path(rel)), rel)
        self.assertTrue(os.access(self.path("bin/zelora"), os.X_OK))
        for s in SIZES:
            self.assertEqual(png_size(self.path("share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, ID))), (s, s))
        # Nothing outside the prefix.
        self.assertEqual(os.listdir(self.destdir), [PREFIX.strip("/").split("/")[0]])

    def test_the_entry_and_the_service_start_the_installed_program(self):
        with open(self.path("share/applications/%s.desktop" % ID), encoding="utf-8") as f:
            entry = f.read().splitlines()
        with open(self.path("share/dbus-1/services/%s.service" % ID), encoding="utf-8") as f:
            service = f.read().splitlines()
        program = os.path.join(PREFIX, "bin", "zelora")
        self.assertIn("Exec=\"%s\"" % program, entry)
        self.assertIn("DBusActivatable=true", entry)
        self.assertIn("StartupWMClass=%s" % ID, entry)
        self.assertIn("Icon=%s" % ID, entry)
        # The launcher's quit: a D-Bus launcher activates the application's "quit" action, any
        # other runs the line, which asks the running client for the same.
        self.assertIn("Actions=quit;", entry)
        action = entry[entry.index("[Desktop Action quit]") + 1:]
        self.assertEqual(action, ["Name=Quit", "Name[ko]=완전히 종료", "Exec=gapplication action %s quit" % ID])
        self.assertIn("Name=%s" % ID, service)
        self.assertIn("Exec=\"%s\" --gapplication-service" % program, service)

    def test_the_validators_have_nothing_to_say(self):
        desktop = run("desktop-file-validate", self.path("share/applications/%s.desktop" % ID),
                      os.path.join(BUILD, "packaging", "release", "%s.desktop" % ID))
        self.assertEqual((desktop.returncode, desktop.stdout + desktop.stderr), (0, ""))
        meta = run("appstreamcli", "validate", "--no-net", "--pedantic", "--no-color",
                   self.path("share/metainfo/%s.metainfo.xml" % ID))
        self.assertEqual(meta.returncode, 0, meta.stdout + meta.stderr)
        self.assertNotIn("W:", meta.stdout)
        man = run("sh", "-c", "zcat \"$1\" | groff -man -ww -z -K utf8", "sh",
                  self.path("share/man/man1/zelora.1.gz"))
        self.assertEqual((man.returncode, man.stderr), (0, ""))

    def test_the_installed_program_answers_without_a_display(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY",
                                                                   "DBUS_SESSION_BUS_ADDRESS")}
        version = run(self.path("bin/zelora"), "--version", env=env, timeout=10)
        self.assertEqual((version.returncode, version.stdout, version.stderr), (0, "zelora %s\n" % VERSION, ""))
        helped = run(self.path("bin/zelora"), "--help", env=env, timeout=10)
        self.assertEqual(helped.returncode, 0, helped.stderr)
        self.assertIn("--hidden", helped.stdout)


if __name__ == "__main__":
    BUILD, VERSION = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
