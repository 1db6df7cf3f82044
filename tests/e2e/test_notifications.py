"""Desktop notifications end to end: service pages post them through the bridge, dunst shows them
on the class's session bus, and dunstctl clicks and closes them as a user would.

dunstctl can act only on the oldest notification on screen (position 0), so the cases close
notifications in order to reach the one they click. A notification whose worker waits for the user
holds a bus connection of its own; the app's connection count is how the cases know a worker is
waiting or has ended before they look for what it did or did not do."""

import json
import os
import subprocess
import threading

import harness
from harness import PRODUCTION_HOST, STAGING_HOST

# The control page: it runs the commands the test queues at /cmds, in order, and reports each
# answer as {step, answer}. {"op": "notify", "args": {...}} calls notify_desktop,
# {"op": "call", "cmd": ..., "args": ...} any command, {"op": "go", "url": ...} leaves the page.
CONTROL_JS = """
async function call(cmd, args) {
  try { return {ok: true, value: await window.__ZEL_IPC__.invoke(cmd, args)}; }
  catch (e) { return {ok: false, error: e}; }
}
let done = 0;
async function loop() {
  for (;;) {
    let cmds = [];
    try { cmds = (await (await fetch("/cmds", {cache: "no-store"})).json()).cmds; } catch (e) {}
    while (done < cmds.length) {
      const c = cmds[done++];
      if (c.op === "go") { location.href = c.url; return; }
      const answer = c.op === "notify" ? await call("plugin:zel-app|notify_desktop", c.args)
                                       : await call(c.cmd, c.args || {});
      await report({step: done, answer});
    }
    await new Promise((ok) => setTimeout(ok, 100));
  }
}
window.addEventListener("load", () => { report({ready: location.href}); loop(); });
"""

# A page a notification leads to: it reports where it is.
LANDING_JS = """
window.addEventListener("load", () => report({landed: location.href}));
"""

DUNSTRC = """[global]
    notification_limit = 0
    sort = no
    stack_duplicates = false
    idle_threshold = 0
    history_length = 100
[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[urgency_critical]
    timeout = 0
"""

NULL = {"ok": True, "value": None}
INVALID = {"ok": False, "error": "invalid href"}
UNKNOWN = {"ok": True, "value": {"notifications": "unknown"}}


class Dunst:
    """dunst on the class's bus, with notifications that stay until closed; dunstctl drives it."""

    def __init__(self, folder, bus, display):
        os.makedirs(folder, exist_ok=True)
        config = os.path.join(folder, "dunstrc")
        with open(config, "w", encoding="utf-8") as f:
            f.write(DUNSTRC)
        self.env = {"PATH": "/usr/bin:/bin", "HOME": folder, "DISPLAY": display.name,
                    "DBUS_SESSION_BUS_ADDRESS": bus.address}
        with open(os.path.join(folder, "dunst.log"), "wb") as log:
            self.proc = harness.spawn(["dunst", "-config", config], self.env, stdin=subprocess.DEVNULL,
                                      stdout=log, stderr=log)
        if not harness.wait_until(lambda: "org.freedesktop.Notifications" in bus.names(), 30):
            raise RuntimeError("dunst did not take the bus name:\n" +
                               harness.read_text(os.path.join(folder, "dunst.log")))

    def ctl(self, *args):
        done = subprocess.run(["dunstctl", *args], env=self.env, capture_output=True, text=True,
                              timeout=20)
        if done.returncode != 0:
            raise AssertionError("dunstctl %s: %s" % (" ".join(args), done.stderr))
        return done.stdout.strip()

    def displayed(self):
        return int(self.ctl("count", "displayed"))

    def wait_displayed(self, n):
        got = harness.wait_until(lambda: self.displayed() == n, 30)
        if not got:
            raise AssertionError("dunst shows %d notifications, not %d" % (self.displayed(), n))

    def click_oldest(self):
        self.ctl("action", "0")

    def close_oldest(self):
        self.ctl("close")

    def history(self):
        """Closed notifications as {appname, summary, body}."""
        data = json.loads(self.ctl("history"))["data"]
        return [{k: n[k]["data"] for k in ("appname", "summary", "body")} for n in (data[0] if data else [])]


class ControlCase(harness.AppTestCase):
    """The app on a control page that runs the commands the test queues."""

    def setUp(self):
        super().setUp()
        self.cmds = []
        self.lock = threading.Lock()
        self.service.handle("/cmds", self._cmds)

    def _cmds(self, _request):
        with self.lock:
            body = json.dumps({"cmds": self.cmds})
        return harness.Response(body, 200, "application/json")

    def start_on(self, host, hidden=True):
        """The app on the control page of host; returns it once the page runs."""
        self.service.report_page("/control", CONTROL_JS, title="Control")
        url = self.service.url("/control", host)
        app = self.start_app(env={"ZEL_APP_URL": url, "NO_AT_BRIDGE": "1"},
                             args=["--hidden"] if hidden else [])
        self.report({"ready": url}, app)
        return app

    def run_step(self, app, cmd):
        """Queues cmd for the control page and returns its answer."""
        with self.lock:
            self.cmds.append(cmd)
            step = len(self.cmds)
        return self.report({"step": step}, app)["answer"]

    def notify(self, app, title="t", body="b", href="/"):
        return self.run_step(app, {"op": "notify", "args": {"title": title, "body": body, "href": href}})

    def report(self, match, app, timeout=60):
        try:
            return self.service.wait_report(match, timeout=timeout)
        except AssertionError as e:
            raise AssertionError("%s%s" % (e, app.describe()))

    def connections(self, app):
        """The app's own connections to the session bus."""
        from gi.repository import GLib, Gio
        conn = self.bus.connect()

        def bus(method, args, reply):
            return conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  method, args, GLib.VariantType.new(reply), Gio.DBusCallFlags.NONE,
                                  10000, None).unpack()[0]
        try:
            count = 0
            for name in bus("ListNames", None, "(as)"):
                if not name.startswith(":"):
                    continue
                try:
                    count += bus("GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)") == app.pid
                except GLib.Error:
                    pass  # gone meanwhile
            return count
        finally:
            conn.close_sync(None)

    def wait_connections(self, app, n):
        if not harness.wait_until(lambda: self.connections(app) == n, 30):
            raise AssertionError("the app holds %d bus connections, not %d%s" % (
                self.connections(app), n, app.describe()))

    def landing(self, path, host=None):
        self.service.report_page(path, LANDING_JS, title="Landing", host=host)

    def requested(self, path):
        return [r for r in self.service.requests() if r.path == path]


class NotificationCase(ControlCase):
    BUS = "session"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dunst = Dunst(os.path.join(cls.class_dir, "dunst"), cls.bus, cls.display)

    def setUp(self):
        super().setUp()
        self.dunst.ctl("close-all")


class Click(NotificationCase):
    def assert_click_opens(self, host):
        self.landing("/threads/7")
        app = self.start_on(host)
        base = self.connections(app)
        self.assertEqual(self.notify(app, "새 메시지", "안녕하세요", "/threads/7?x=1#m"), NULL)
        self.dunst.wait_displayed(1)
        self.wait_connections(app, base + 1)
        self.assertEqual(app.windows(), [], "the window is still hidden")

        self.dunst.click_oldest()
        self.report({"landed": "https://%s/threads/7?x=1#m" % host}, app)
        wid = app.window_id()
        self.assertTrue(app.is_mapped(wid))
        self.assertTrue(harness.wait_until(lambda: app.is_focused(wid), 30), app.describe())
        self.assertEqual({r.host for r in self.requested("/threads/7")}, {host})
        app.wait_for("NAV Allow url=https://%s/threads/7" % host)
        self.wait_connections(app, base)

    def test_click_shows_the_hidden_window_on_the_page_on_production(self):
        self.assert_click_opens(PRODUCTION_HOST)

    def test_click_stays_on_staging(self):
        self.assert_click_opens(STAGING_HOST)

    def test_click_while_the_boot_page_shows_does_nothing(self):
        self.landing("/threads/9")
        app = self.start_on(PRODUCTION_HOST)
        base = self.connections(app)
        self.assertEqual(self.notify(app, href="/threads/9"), NULL)
        self.dunst.wait_displayed(1)
        self.wait_connections(app, base + 1)

        # Back to the boot page, whose probe gets no answer in time, so it stays there.
        self.service.route("/icon.svg", harness.ICON_SVG, content_type="image/svg+xml", delay=20)
        since = len(app.records())
        with self.lock:
            self.cmds.append({"op": "go", "url": "%s://localhost/index.html" % harness.ASSET_SCHEME})
        app.wait_for("OFFLINE", since=since)

        self.dunst.click_oldest()
        self.wait_connections(app, base)  # the worker has taken the click and ended
        self.assertEqual(app.windows(), [], "the window stays hidden")
        self.assertEqual(self.requested("/threads/9"), [])
        self.assertFalse([r for r in app.records() if "/threads/9" in r], app.describe())


class Limits(NotificationCase):
    def test_href_table(self):
        cases = [
            ("/", NULL),
            ("/받은편지함", NULL),
            ("/" + "a" * 511, NULL),  # 512 bytes
            ("/" + "a" * 512, INVALID),  # 513 bytes
            ("가" * 200, INVALID),  # 600 bytes
            ("/" + "가" * 199, INVALID),  # 598 bytes
            ("", INVALID),
            ("inbox", INVALID),
            ("//x", INVALID),
            ("/a\\b", INVALID),
            ("/x?u=https://e.com", INVALID),
            ("/a\tb", INVALID),
            ("/a\nb", INVALID),
            ("/a\u0085b", INVALID),
        ]
        app = self.start_on(PRODUCTION_HOST)
        for href, expected in cases:
            with self.subTest(href=href[:20], length=len(href.encode())):
                self.assertEqual(self.notify(app, "href", "", href), expected)
        # Only the accepted ones were shown.
        self.dunst.wait_displayed(3)

    def test_title_and_body_are_cut_by_characters(self):
        title = "t" * 119 + "가나"  # 121 characters
        body = "b" * 199 + "다"  # 200 characters: shown whole
        app = self.start_on(PRODUCTION_HOST)
        self.assertEqual(self.notify(app, title, body, "/"), NULL)
        self.dunst.wait_displayed(1)
        self.dunst.close_oldest()
        shown = [h for h in self.dunst.history() if h["summary"].startswith("ttt")]
        self.assertEqual(shown, [{"appname": "ZEL", "summary": "t" * 119 + "가", "body": body}])

    def test_four_wait_the_fifth_does_not_and_a_closed_one_makes_room(self):
        for n in range(1, 7):
            self.landing("/n/%d" % n)
        app = self.start_on(PRODUCTION_HOST)
        base = self.connections(app)
        for n in range(1, 6):
            self.assertEqual(self.notify(app, "n%d" % n, "", "/n/%d" % n), NULL)
            self.dunst.wait_displayed(n)
            self.wait_connections(app, base + min(n, 4))

        self.dunst.close_oldest()  # n1: its worker ends
        self.wait_connections(app, base + 3)
        self.assertEqual(self.notify(app, "n6", "", "/n/6"), NULL)
        self.dunst.wait_displayed(5)
        self.wait_connections(app, base + 4)  # n6 waits

        for _ in range(3):  # n2, n3, n4
            self.dunst.close_oldest()
        self.wait_connections(app, base + 1)
        self.dunst.click_oldest()  # n5: nobody waits for it
        self.dunst.close_oldest()
        self.dunst.click_oldest()  # n6
        self.report({"landed": "https://%s/n/6" % PRODUCTION_HOST}, app)
        self.wait_connections(app, base)
        self.assertEqual([p for p in self.service.paths() if p.startswith("/n/")], ["/n/6"])


class WithoutServer(ControlCase):
    BUS = "bare"  # nobody owns org.freedesktop.Notifications

    def test_notify_still_answers_null_and_the_app_keeps_working(self):
        app = self.start_on(PRODUCTION_HOST)
        base = self.connections(app)
        for n in range(6):
            self.assertEqual(self.notify(app, "t%d" % n, "b", "/"), NULL)
        self.wait_connections(app, base)  # no worker is left waiting
        permission = {"op": "call", "cmd": "plugin:zel-app|permission_status"}
        self.assertEqual(self.run_step(app, permission), UNKNOWN)
        self.assertTrue(app.alive())

    def test_permission_answers_are_fixed_and_settings_open_the_desktops_panel(self):
        app = self.start_on(PRODUCTION_HOST)
        for cmd in ("permission_status", "request_notification_permission",
                    "request_notification_permission"):
            self.assertEqual(self.run_step(app, {"op": "call", "cmd": "plugin:zel-app|" + cmd}), UNKNOWN)

        # GNOME's panel comes first when the session names no desktop; the one in bindir is found
        # before any the machine has.
        settings = {"op": "call", "cmd": "plugin:zel-app|open_notification_settings"}
        panel = os.path.join(self.bindir, "gnome-control-center")
        with open(panel, "w", encoding="utf-8") as f:
            f.write("#!/nonexistent/sh\n")
        os.chmod(panel, 0o755)
        answer = self.run_step(app, settings)
        self.assertFalse(answer["ok"])
        self.assertIn(panel, answer["error"])  # the start error's text

        calls = os.path.join(self.user.root, "settings.calls")
        with open(panel, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$*\" >> %s\nsleep 600\n" % calls)
        self.assertEqual(self.run_step(app, settings), NULL)  # answered while the panel still runs
        self.assertTrue(harness.wait_until(lambda: harness.read_text(calls), 30))
        self.assertEqual(harness.read_text(calls), "notifications\n")
