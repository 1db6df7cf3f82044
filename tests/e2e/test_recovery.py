"""A client kept running for weeks heals itself: a web content process killed, crashed, stopped or
grown past its memory ceiling comes back through the boot page to the service page, shown or hidden;
a crash loop ends in the boot page's stopped state; a reload while the service is down shows the
boot page's cannot-connect state, which finds the service again by itself; the machine's resume
reaches the hidden page at once."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

import harness
from harness import PRODUCTION_HOST

INBOX = "https://%s/inbox" % PRODUCTION_HOST

# Reports each load with a bridge call's answer, and each wake event.
PAGE_SCRIPT = """
const page = location.pathname;
window.__ZEL_IPC__.invoke("plugin:zel-app|permission_status", {}).then(
    (v) => report({page: page, load: true, bridge: v}),
    (e) => report({page: page, load: true, bridge_error: String(e)}));
window.addEventListener("zel:native-wake", () => report({page: page, wake: true}));
"""

# Allocates until the engine ends the process; never more than about 1.5 GiB of its own.
HUNGRY_SCRIPT = """
report({page: "/hungry", load: true});
const kept = [];
const grow = () => {
  if (kept.length >= 1536) return;
  const block = new Uint8Array(1 << 20);
  for (let i = 0; i < block.length; i += 4096) block[i] = 1;
  kept.push(block);
  setTimeout(grow, 2);
};
grow();
"""


def x(display, *argv):
    status, out = harness._x(display.name, *argv)
    if status != 0:
        raise AssertionError("%s failed (%s): %s" % (argv, status, out))
    return out


class Recovery(harness.AppTestCase):
    BUS = "bare"

    def setUp(self):
        super().setUp()
        self.service.report_page("/inbox", PAGE_SCRIPT, title="Inbox")
        self.service.report_page("/hungry", HUNGRY_SCRIPT, title="Hungry")

    def loads(self):
        return [r for r in self.service.reports() if r.get("page") == "/inbox" and r.get("load")]

    def wait_loads(self, count, timeout=60):
        got = harness.wait_until(lambda: len(self.loads()) >= count, timeout)
        self.assertTrue(got, "the service page was loaded %d times, not %d" % (len(self.loads()), count))
        return self.loads()

    def kill_web_process(self, app, signum):
        pids = harness.wait_until(lambda: harness.web_processes(app), 20)
        self.assertTrue(pids, "no web process%s" % app.describe())
        for pid in pids:
            if signum == signal.SIGSEGV:
                # A real segfault: the engine's own fault handlers see a jump to address 0, not a
                # signal sent from outside (which they may take for one of theirs).
                subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "set $pc = 0", "-ex", "detach"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=False)
            else:
                os.kill(pid, signum)
        return pids

    def test_a_killed_or_crashed_page_comes_back_shown_or_hidden(self):
        for hidden, signum in ((False, signal.SIGKILL), (True, signal.SIGSEGV), (False, signal.SIGABRT)):
            with self.subTest(hidden=hidden, signal=signum):
                before = len(self.loads())
                app = self.start_app(args=["--hidden"] if hidden else [])
                try:
                    app.wait_for("PAGE_LOAD url=%s" % INBOX)
                    self.wait_loads(before + 1)
                    since = len(app.records())
                    self.kill_web_process(app, signum)
                    app.wait_for("WEB_PROCESS_ENDED reason=crashed", since=since)
                    app.wait_for("RECOVER", since=since)
                    app.wait_for("PAGE_LOAD url=%s" % INBOX, since=since)
                    loads = self.wait_loads(before + 2)
                    self.assertEqual(loads[-1].get("bridge"), {"notifications": "unknown"}, app.describe())
                    # Shown or hidden as it was.
                    self.assertEqual(app.windows() == [], hidden, app.describe())
                finally:
                    app.kill()
                    app.wait_exit()

    def test_the_sign_in_is_private(self):
        app = self.start_app()
        app.wait_for("PAGE_LOAD url=%s" % INBOX)
        data = os.path.join(self.user.data, "com.zelora.app")
        self.assertEqual(os.stat(data).st_mode & 0o777, 0o700)
        self.assertEqual(os.stat(os.path.join(self.user.cache, "com.zelora.app")).st_mode & 0o777, 0o700)
        self.assertEqual(os.stat(os.path.join(data, "cookies.sqlite")).st_mode & 0o777, 0o600)

    def test_recovery_leads_back_to_the_page_the_user_was_on(self):
        # The start address moves on to the inbox: the inbox is the page the user is on.
        self.service.report_page("/start", 'report({page: "/start", load: true}); location.replace("/inbox");')
        app = self.start_app(env={"ZEL_APP_URL": self.service.url("/start")})
        app.wait_for("PAGE_LOAD url=%s" % INBOX)
        self.wait_loads(1)
        since = len(app.records())
        self.kill_web_process(app, signal.SIGKILL)
        app.wait_for("PAGE_LOAD url=%s" % INBOX, since=since)
        self.wait_loads(2)
        starts = [r for r in self.service.reports() if r.get("page") == "/start"]
        self.assertEqual(len(starts), 1, app.describe())

    def test_the_boot_page_leads_only_to_service_addresses(self):
        # A page can open the boot page with any address to lead to: only a service address counts.
        evil = "zel://localhost/index.html?to=" + "https%3A%2F%2Fexample.com%2Fzel-smoke"
        self.service.report_page("/start", 'report({page: "/start", load: true});'
                                 'if (!sessionStorage.getItem("went")) {'
                                 '  sessionStorage.setItem("went", "1"); location.href = "%s"; }' % evil)
        app = self.start_app(env={"ZEL_APP_URL": self.service.url("/start")})
        app.wait_for("PAGE_LOAD url=https://%s/start" % PRODUCTION_HOST)
        got = harness.wait_until(
            lambda: len([r for r in self.service.reports() if r.get("page") == "/start"]) >= 2, 30)
        self.assertTrue(got, "the boot page did not lead back to the start address%s" % app.describe())
        self.assertNotIn("example.com", " ".join(app.records()))
        self.assertEqual(self.xdg_open.calls(), [])

    def test_a_crash_loop_ends_in_the_stopped_state_without_more_reloads(self):
        app = self.start_app()
        app.wait_for("PAGE_LOAD url=%s" % INBOX)
        self.wait_loads(1)
        for n in range(3):
            since = len(app.records())
            self.kill_web_process(app, signal.SIGKILL)
            app.wait_for("RECOVER", since=since)
            app.wait_for("PAGE_LOAD url=%s" % INBOX, since=since)
        since = len(app.records())
        self.kill_web_process(app, signal.SIGKILL)
        app.wait_for("RECOVER_GIVE_UP", since=since)
        app.wait_for("TITLE url=zel://localhost/index.html title=ZEL — 페이지가 멈췄습니다", since=since)
        # The boot page's own process ending changes nothing either.
        since = len(app.records())
        self.kill_web_process(app, signal.SIGKILL)
        app.wait_for("RECOVER_GIVE_UP", since=since)
        loads = len(self.loads())
        time.sleep(3)
        self.assertEqual(len(self.loads()), loads, "the page was loaded again after giving up")
        self.assertNotIn("RECOVER", app.records()[since:])
        self.assertEqual(harness.web_processes(app), [], "a web process was started again")
        self.assertTrue(app.alive())
        # The user's reload always tries again, and the bound starts afresh.
        since = len(app.records())
        wid = app.window_id()
        x(self.display, "xdotool", "windowactivate", "--sync", str(wid))
        x(self.display, "xdotool", "key", "ctrl+r")
        app.wait_for("PAGE_LOAD url=%s" % INBOX, since=since, timeout=30)
        self.wait_loads(loads + 1)
        since = len(app.records())
        self.kill_web_process(app, signal.SIGKILL)
        app.wait_for("RECOVER", since=since)
        app.wait_for("PAGE_LOAD url=%s" % INBOX, since=since)

    def test_a_hung_page_is_ended_after_its_time_and_comes_back(self):
        app = self.start_app()
        app.wait_for("PAGE_LOAD url=%s" % INBOX)
        self.wait_loads(1)
        since = len(app.records())
        pids = self.kill_web_process(app, signal.SIGSTOP)
        self.addCleanup(lambda: [os.kill(p, signal.SIGKILL) for p in pids if os.path.exists("/proc/%d" % p)])
        # The engine finds out when it next waits for the page: input does that (XTEST input to the
        # focused window; GTK ignores events sent to a window).
        wid = app.window_id()
        x(self.display, "xdotool", "windowactivate", "--sync", str(wid))
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and "PAGE_UNRESPONSIVE" not in app.records()[since:]:
            x(self.display, "xdotool", "mousemove", "--window", str(wid), "60", "60", "click", "1", "key", "a")
            time.sleep(1)
        unresponsive_at = time.monotonic()
        app.wait_for("PAGE_UNRESPONSIVE", since=since, timeout=5)
        app.wait_for("PAGE_HUNG", since=since, timeout=45)
        self.assertGreaterEqual(time.monotonic() - unresponsive_at, 25)
        app.wait_for("WEB_PROCESS_ENDED reason=ended", since=since)
        app.wait_for("PAGE_LOAD url=%s" % INBOX, since=since)
        self.wait_loads(2)

    def test_a_page_past_the_memory_ceiling_is_ended_and_recovered(self):
        app = self.start_app(env={"ZEL_APP_URL": self.service.url("/hungry"), "ZEL_WEB_MEMORY_LIMIT_MB": "256"})
        app.wait_for("PAGE_LOAD url=https://%s/hungry" % PRODUCTION_HOST)
        app.wait_for("WEB_PROCESS_ENDED reason=memory", timeout=90)
        app.wait_for("RECOVER")
        got = harness.wait_until(
            lambda: len([r for r in self.service.reports() if r.get("page") == "/hungry"]) >= 2, 60)
        self.assertTrue(got, app.describe())

    def test_a_reload_while_the_service_is_down_finds_it_again_by_itself(self):
        app = self.start_app()
        app.wait_for("PAGE_LOAD url=%s" % INBOX)
        self.wait_loads(1)
        self.service.down()
        since = len(app.records())
        wid = app.window_id()
        x(self.display, "xdotool", "windowactivate", "--sync", str(wid))
        x(self.display, "xdotool", "key", "ctrl+r")
        app.wait_for("LOAD_UNREACHABLE url=%s" % INBOX, since=since)
        app.wait_for("TITLE url=zel://localhost/index.html title=ZEL — 연결할 수 없습니다", since=since)
        self.assertFalse([r for r in app.records()[since:] if "Could not connect" in r])
        self.service.up()
        app.wait_for("PAGE_LOAD url=%s" % INBOX, since=since, timeout=30)
        self.wait_loads(2)


class Resume(harness.AppTestCase):
    """A test logind on a private system bus tells the client the machine woke."""
    BUS = "bare"

    def setUp(self):
        super().setUp()
        self.service.report_page("/inbox", PAGE_SCRIPT, title="Inbox")
        # A short folder: the bus's socket lives there, and socket paths are short.
        folder = tempfile.mkdtemp(prefix="system-bus-", dir="/tmp")
        self.addCleanup(shutil.rmtree, folder, True)
        self.system = harness.Bus(folder, {"PATH": "/usr/bin:/bin"}, activation=False)
        self.addCleanup(self.system.close)

    def test_the_resume_reaches_the_hidden_page_at_once(self):
        from gi.repository import GLib, Gio
        logind = self.system.connect()
        self.addCleanup(logind.close_sync, None)
        logind.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                         GLib.Variant("(su)", ("org.freedesktop.login1", 0)), None, Gio.DBusCallFlags.NONE,
                         10000, None)
        app = self.start_app(args=["--hidden"], env={"DBUS_SYSTEM_BUS_ADDRESS": self.system.address})
        app.wait_for("PAGE_LOAD url=%s" % INBOX)
        harness.wait_until(lambda: [r for r in self.service.reports() if r.get("load")], 30)
        since = len(app.records())

        def woken():
            return [r for r in self.service.reports() if r.get("wake")]

        # The subscription is made without waiting at start: the signal is sent until it is heard.
        deadline = time.monotonic() + 20
        while not woken() and time.monotonic() < deadline:
            logind.emit_signal(None, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                               "PrepareForSleep", GLib.Variant("(b)", (False,)))
            logind.flush_sync(None)
            time.sleep(0.5)
        self.assertTrue(woken(), "no wake event within 20 s of the resume%s" % app.describe())
        app.wait_for("WAKE reason=resume", since=since)
        # Going to sleep is not a wake.
        count = len(woken())
        logind.emit_signal(None, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                           GLib.Variant("(b)", (True,)))
        logind.flush_sync(None)
        time.sleep(2)
        self.assertEqual(len(woken()), count)

    def test_the_networks_return_reaches_the_hidden_page_at_once(self):
        if os.environ.get("ZEL_E2E_PRIVATE_NET") != "1":
            self.skipTest("needs the tests' own network namespace")
        app = self.start_app(args=["--hidden"])
        app.wait_for("PAGE_LOAD url=%s" % INBOX)
        harness.wait_until(lambda: [r for r in self.service.reports() if r.get("load")], 30)
        # Without a default route GLib's network monitor says the network is gone.
        subprocess.run(["ip", "route", "del", "default", "dev", "lo"], check=True)
        self.addCleanup(subprocess.run, ["ip", "route", "replace", "default", "dev", "lo"], check=True)
        time.sleep(2)
        since = len(app.records())
        subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)
        app.wait_for("WAKE reason=network", since=since, timeout=20)
        got = harness.wait_until(lambda: [r for r in self.service.reports() if r.get("wake")], 20)
        self.assertTrue(got, app.describe())


class DisplayGone(harness.AppTestCase):
    """The end of the desktop session under the client: its display goes away."""
    BUS = "bare"

    def test_the_window_state_is_kept_and_the_client_ends_with_0(self):
        self.service.report_page("/inbox", PAGE_SCRIPT, title="Inbox")
        app = self.start_app()
        app.wait_for("PAGE_LOAD url=%s" % INBOX)
        wid = app.window_id()
        x(self.display, "xdotool", "windowsize", "--sync", str(wid), "880", "600")
        size = lambda: x(self.display, "xwininfo", "-id", str(wid))  # noqa: E731
        self.assertTrue(harness.wait_until(lambda: "Width: 880" in size() and "Height: 600" in size(), 10))
        time.sleep(0.5)  # the window's own configure event, which the client keeps
        self.display.close()
        self.assertEqual(app.wait_exit(), 0, app.describe())
        self.assertIn("SESSION_END", app.records())
        state = os.path.join(self.user.config, "com.zelora.app", "window-state.json")
        with open(state, encoding="utf-8") as f:
            saved = json.load(f)["main"]
        self.assertEqual((saved["width"], saved["height"]), (880, 600), app.describe())


class CompositorGone(harness.AppTestCase):
    """The same on Wayland: the compositor goes away."""
    BUS = "bare"
    SESSION = "wayland"

    def test_the_window_state_is_written_and_the_client_ends_with_0(self):
        self.service.report_page("/inbox", PAGE_SCRIPT, title="Inbox")
        app = self.start_app()
        app.wait_for("PAGE_LOAD url=%s" % INBOX)
        self.display.close()
        self.assertEqual(app.wait_exit(), 0, app.describe())
        self.assertIn("SESSION_END", app.records())
        state = os.path.join(self.user.config, "com.zelora.app", "window-state.json")
        with open(state, encoding="utf-8") as f:
            self.assertIn("main", json.load(f))
