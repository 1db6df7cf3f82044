"""The client as a native Wayland client, in a headless weston with the same private bus, tray host
and sample service as the X11 cases: start through the boot page to the service page, hiding and
revealing from the tray and from a second launch, and the window state, which on Wayland keeps no
position. The compositor has no seat, so nothing here has the keyboard focus; what it shows is read
from its scene graph."""

import json
import os
import threading
import time

import harness
import test_bridge
import test_resident
from test_resident import INBOX, QUIET_S


NOTIFICATIONS_XML = """<node><interface name="org.freedesktop.Notifications">
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
</interface></node>"""


class NotificationServer:
    """A notification server of the test's own on the bus, as a Wayland desktop has one: a click
    sends the activation token (ActivationToken) before ActionInvoked, as Wayland servers do."""

    def __init__(self, bus):
        from gi.repository import GLib
        self.bus = bus
        self.shown = []  # (id, summary, hints)
        self._context = GLib.MainContext.new()
        self._loop = GLib.MainLoop.new(self._context, False)
        self._ready = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        if not self._ready.wait(20):
            raise RuntimeError("the notification server did not start")

    def _run(self):
        from gi.repository import GLib, Gio
        self._context.push_thread_default()
        self._conn = self.bus.connect()
        node = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML)
        self._conn.register_object("/org/freedesktop/Notifications", node.interfaces[0], self._method, None, None)
        self._conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "RequestName", GLib.Variant("(su)", ("org.freedesktop.Notifications", 4)),
                             GLib.VariantType.new("(u)"), Gio.DBusCallFlags.NONE, 10000, None)
        self._ready.set()
        self._loop.run()

    def _method(self, conn, sender, path, interface, method, params, invocation):
        from gi.repository import GLib
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        elif method == "Notify":
            n = len(self.shown) + 1
            args = params.unpack()
            self.shown.append((n, args[3], args[6]))
            invocation.return_value(GLib.Variant("(u)", (n,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("tests", "zel", "1", "1.2")))
        else:
            invocation.return_value(None)

    def click(self, n, token):
        from gi.repository import GLib

        def emit():
            for signal, value in (("ActivationToken", GLib.Variant("(us)", (n, token))),
                                  ("ActionInvoked", GLib.Variant("(us)", (n, "default")))):
                self._conn.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                       signal, value)
            return False
        self._context.invoke_full(GLib.PRIORITY_DEFAULT, emit)

    def close(self):
        self._loop.quit()
        self._thread.join(10)
        self._conn.close_sync(None)


class Wayland(test_resident.TrayCase):
    SESSION = "wayland"

    def test_boot_page_then_the_service_page_in_a_window_named_after_the_application(self):
        app = self.start()
        self.assertEqual(app.records()[:3], ["START version=%s" % self.version, "channel=none", "TRAY_READY"])
        app.wait_for("PAGE_LOAD url=%s" % INBOX, timeout=60)
        self.assertIn("NAV Allow url=zel://localhost/index.html", app.records())
        window = self.display.window(app.window_id())
        # The app id is the desktop entry's name, so a dock finds the launcher.
        self.assertEqual((window["app_id"], window["pid"]), ("com.zelora.app", app.pid))
        self.assertEqual(self.service.paths()[:2], ["/icon.svg", "/inbox"])

    def test_close_hides_and_the_tray_brings_back_the_same_page(self):
        app = self.start(env={"ZEL_SMOKE_CLOSE_AFTER_S": "4"})
        app.wait_for("PAGE_LOAD url=%s" % INBOX, timeout=60)
        wid = app.window_id()
        app.wait_for("CLOSE_HIDDEN", timeout=30)
        self.assertTrue(harness.wait_until(lambda: not self.display.is_mapped(wid), 10), app.describe())
        self.assertTrue(app.alive())
        self.watcher.click(self.watcher.wait_item(), "ZEL 열기")
        # Shown again as a new surface (GTK makes one per mapping); the same page shows in it.
        app.window_id(timeout=10)
        time.sleep(QUIET_S)
        self.assertEqual(len(self.page_loads()), 1, "the page was loaded again")

    def test_a_second_launch_reveals_a_hidden_start_and_exits_0(self):
        first = self.start(args=["--hidden"])
        first.wait_for("PAGE_LOAD url=%s" % INBOX, timeout=60)
        self.assertEqual(first.windows(), [])
        second = self.start_app(args=["--hidden"])
        self.assertEqual(second.wait_exit(), 0, second.describe())
        first.wait_for("SECOND_INSTANCE")
        first.window_id(timeout=10)
        self.assertEqual(self.display.windows(pid=second.pid), [])
        time.sleep(QUIET_S)
        self.assertEqual(len(self.page_loads()), 1, "the second launch reached the page")

    def test_size_and_maximised_state_come_back_and_the_x11_position_stays(self):
        os.makedirs(os.path.dirname(self.state_file()))
        with open(self.state_file(), "w", encoding="utf-8") as f:
            json.dump({"main": {"width": 900, "height": 600, "x": 333, "y": 222, "maximized": False}}, f)
        app = self.start()
        app.wait_for("PAGE_LOAD url=%s" % INBOX, timeout=60)
        window = self.display.window(app.window_id())
        # The client draws its own frame and shadow around the restored content.
        self.assertGreaterEqual((window["width"], window["height"]), (900, 600))
        self.assertLess(window["width"], 1000)
        self.watcher.click(self.watcher.wait_item(), "완전히 종료")
        self.assertEqual(app.wait_exit(), 0, app.describe())
        with open(self.state_file(), encoding="utf-8") as f:
            saved = json.load(f)["main"]
        self.assertEqual((saved["width"], saved["height"], saved["x"], saved["y"], saved["maximized"]),
                         (900, 600, 333, 222, False))

        saved["maximized"] = True
        with open(self.state_file(), "w", encoding="utf-8") as f:
            json.dump({"main": saved}, f)
        again = self.start()
        again.wait_for("PAGE_LOAD url=%s" % INBOX, timeout=60)
        self.assertTrue(harness.wait_until(lambda: self.display.window(again.window_id())["width"] == 1280, 10),
                        self.display.toplevels())
        self.watcher.click(self.watcher.wait_item(since=1), "완전히 종료")
        self.assertEqual(again.wait_exit(), 0, again.describe())
        with open(self.state_file(), encoding="utf-8") as f:
            saved = json.load(f)["main"]
        self.assertEqual((saved["width"], saved["height"], saved["x"], saved["y"], saved["maximized"]),
                         (900, 600, 333, 222, True))

    def test_a_notification_click_with_its_activation_token_reveals_the_page_it_names(self):
        server = NotificationServer(self.bus)
        self.addCleanup(server.close)
        self.service.report_page("/second", "report({page: '/second'});", title="Second")
        self.service.report_page("/notify", "window.addEventListener('load', () => window.__ZEL_IPC__.invoke("
                                 "'plugin:zel-app|notify_desktop', {title: 'news', body: 'b', href: '/second'}));",
                                 title="Notify")
        app = self.start(args=["--hidden"], env={"ZEL_APP_URL": self.service.url("/notify")})
        self.assertTrue(harness.wait_until(lambda: server.shown, 30), app.describe())
        n, summary, hints = server.shown[0]
        self.assertEqual((summary, hints.get("desktop-entry")), ("news", "com.zelora.app"))
        self.assertEqual(app.windows(), [])
        server.click(n, "token-from-the-server")
        self.service.wait_report({"page": "/second"}, timeout=30)
        app.window_id(timeout=10)
        app.wait_for("PAGE_LOAD url=https://%s/second" % harness.PRODUCTION_HOST)

    def test_downloads_are_numbered_and_never_overwrite(self):
        self.service.route("/files/report.pdf", b"%PDF-1.4 zel\n", content_type="application/pdf")
        self.service.report_page("/downloads", """window.addEventListener('load', () => {
  // One after another, as a user clicks: the engine takes one download per navigation.
  for (let n = 0; n < 3; n++) {
    setTimeout(() => {
      const a = document.createElement('a');
      a.href = '/files/report.pdf';
      a.download = 'report.pdf';
      document.body.appendChild(a);
      a.click();
    }, n * 1500);
  }
});""", title="Downloads")
        app = self.start(env={"ZEL_APP_URL": self.service.url("/downloads")})
        downloads = self.user.downloads
        done = harness.wait_until(lambda: len(os.listdir(downloads)) == 3 and all(
            os.path.getsize(os.path.join(downloads, f)) > 0 for f in os.listdir(downloads)), 30)
        self.assertTrue(done, "%s%s" % (os.listdir(downloads), app.describe()))
        self.assertEqual(sorted(os.listdir(downloads)), ["report (1).pdf", "report (2).pdf", "report.pdf"])


class BadgeOnWayland(test_bridge.Badge):
    SESSION = "wayland"
