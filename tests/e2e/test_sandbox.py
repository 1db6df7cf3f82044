"""Page content runs in the engine's sandbox: its web process has namespaces of its own and sees
nothing of the home folder but what the engine binds in. Where the machine cannot run the sandbox
the client says so once, in its log and on standard error, and works as before."""
import os
import tempfile

import harness
from harness import PRODUCTION_HOST

INBOX = "https://%s/inbox" % PRODUCTION_HOST
NAMESPACES = ("mnt", "pid", "net")


def namespaces(pid):
    return {kind: os.readlink("/proc/%d/ns/%s" % (pid, kind)) for kind in NAMESPACES}


class Contained:
    """The sandbox's own checks, for each kind of session."""

    def start_on_inbox(self, env=None):
        self.service.report_page("/inbox", "report({page: 'inbox', bridge: !!window.__ZEL_IPC__});", title="Inbox")
        app = self.start_app(env=env)
        self.assertEqual(self.service.wait_report(lambda r: r.get("page") == "inbox", timeout=60),
                         {"page": "inbox", "bridge": True})
        app.wait_for("TITLE url=%s title=Inbox" % INBOX)
        pids = harness.wait_until(lambda: harness.web_processes(app), 20)
        self.assertTrue(pids, app.describe())
        return app, pids

    def test_the_web_process_is_contained(self):
        marker = os.path.join(self.user.home, "marker.txt")
        with open(marker, "w", encoding="ascii") as f:
            f.write("private\n")
        app, pids = self.start_on_inbox()
        client = namespaces(app.pid)
        for pid in pids:
            theirs = namespaces(pid)
            for kind in NAMESPACES:
                self.assertNotEqual(theirs[kind], client[kind], "%s namespace shared by %d" % (kind, pid))
            # What the process sees as its file system: the home folder's own files are not there.
            self.assertFalse(os.path.exists("/proc/%d/root%s" % (pid, marker)), pid)
            self.assertTrue(os.path.exists("/proc/%d/root/usr/lib" % pid), pid)
        self.assertFalse([r for r in app.records() if r.startswith("SANDBOX_OFF")])
        self.assertFalse([line for line in app.stderr_lines() if "sandbox" in line])
        app.terminate()
        self.assertEqual(app.wait_exit(), 0, app.describe())


class Sandbox(Contained, harness.AppTestCase):
    def test_a_machine_that_cannot_run_it_is_told_once_and_the_client_works(self):
        # A runtime folder too long for the sandbox's sockets, and a launcher that cannot be run.
        long_runtime = os.path.join(self.user.root, "r" * 90)
        os.makedirs(long_runtime, mode=0o700)
        unrunnable = tempfile.NamedTemporaryFile(dir=self.user.root, delete=False)
        unrunnable.close()
        cases = [("long runtime folder", {"XDG_RUNTIME_DIR": long_runtime}, "the runtime folder's path is too long"),
                 ("no launcher", None, "bubblewrap (/usr/bin/bwrap) cannot be run")]
        for name, env, reason in cases:
            with self.subTest(name):
                if env is None:
                    harness.bind_mount(unrunnable.name, "/usr/bin/bwrap", read_only=True)
                try:
                    app, pids = self.start_on_inbox(env)
                    off = [r for r in app.records() if r.startswith("SANDBOX_OFF")]
                    self.assertEqual(len(off), 1, app.describe())
                    self.assertIn(reason, off[0])
                    said = [line for line in app.stderr_lines() if "sandbox" in line]
                    self.assertEqual(len(said), 1, app.describe())
                    self.assertTrue(said[0].startswith("zelora: web content runs without its sandbox: "), said)
                    client = namespaces(app.pid)
                    self.assertEqual([namespaces(pid) for pid in pids], [client] * len(pids))
                    app.terminate()
                    self.assertEqual(app.wait_exit(), 0, app.describe())
                finally:
                    if env is None:
                        harness.unmount("/usr/bin/bwrap")


class WaylandSandbox(Contained, harness.AppTestCase):
    SESSION = "wayland"
