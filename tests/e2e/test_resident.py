"""Resident mode: single instance, hide on close, the tray (through a StatusNotifierWatcher of our
own), the wake loop, window geometry across runs, the application menu and downloads."""

import json
import os
import re
import signal
import subprocess
import threading
import time

import harness
from harness import PRODUCTION_HOST

INBOX = "https://%s/inbox" % PRODUCTION_HOST
WAKE_SCRIPT_EVENT = "zel:native-wake"
# How long a negative check waits for something that must not happen.
QUIET_S = 3

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


class TrayWatcher:
    """org.kde.StatusNotifierWatcher on the test bus, with a host always present: records the
    items that register (bus name, object path) and reads and clicks them."""

    def __init__(self, bus):
        from gi.repository import GLib
        self.bus = bus
        self.items = []
        self.apps = []  # described when no item registers
        self._lock = threading.Lock()
        self._context = GLib.MainContext.new()
        self._loop = GLib.MainLoop.new(self._context, False)
        self._ready = threading.Event()
        self._error = None
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        if not self._ready.wait(20) or self._error:
            raise RuntimeError("the StatusNotifierWatcher did not start: %s" % self._error)
        self._calls = bus.connect()

    def _run(self):
        from gi.repository import GLib, Gio
        self._context.push_thread_default()
        try:
            self._conn = self.bus.connect()
            node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
            self._conn.register_object("/StatusNotifierWatcher", node.interfaces[0], self._method,
                                       self._property, None)
            reply = self._conn.call_sync(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                GLib.Variant("(su)", ("org.kde.StatusNotifierWatcher", 4)), GLib.VariantType.new("(u)"),
                Gio.DBusCallFlags.NONE, 10000, None)
            if reply.unpack()[0] != 1:
                raise RuntimeError("org.kde.StatusNotifierWatcher is taken")
        except Exception as e:  # reported by the constructor
            self._error = e
            self._ready.set()
            return
        self._ready.set()
        self._loop.run()

    def _method(self, conn, sender, path, interface, method, params, invocation):
        from gi.repository import GLib
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            with self._lock:
                self.items.append(item)
            conn.emit_signal(None, path, interface, "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", ("%s%s" % item,)))
        invocation.return_value(None)

    def _property(self, conn, sender, path, interface, name):
        from gi.repository import GLib
        if name == "RegisteredStatusNotifierItems":
            with self._lock:
                return GLib.Variant("as", ["%s%s" % item for item in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def close(self):
        self._calls.close_sync(None)
        self._loop.quit()
        self._thread.join(10)
        self._conn.close_sync(None)

    # -- items

    def wait_item(self, since=0, timeout=30):
        """The first item registered after the first `since` ones."""
        found = harness.wait_until(lambda: list(self.items[since:]), timeout)
        if not found:
            raise AssertionError("no tray item registered within %ss (watcher name owned by %s)%s"
                                 % (timeout, self._owner(), "".join(a.describe() for a in self.apps)))
        return found[0]

    def _owner(self):
        from gi.repository import GLib, Gio
        try:
            reply = self._calls.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                          "GetNameOwner", GLib.Variant("(s)", ("org.kde.StatusNotifierWatcher",)),
                                          GLib.VariantType.new("(s)"), Gio.DBusCallFlags.NONE, 5000, None)
            return reply.unpack()[0]
        except Exception as e:  # the failure message says why instead
            return "nobody (%s)" % e

    def _call(self, item, interface, method, args, reply_type):
        from gi.repository import GLib, Gio
        reply = self._calls.call_sync(item[0], item[1], interface, method, args,
                                      GLib.VariantType.new(reply_type), Gio.DBusCallFlags.NONE, 10000,
                                      None)
        return reply.unpack()

    def properties(self, item):
        from gi.repository import GLib
        return self._call(item, "org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")[0]

    def menu(self, item):
        """The top-level menu entries: [(id, label, enabled)] in order."""
        from gi.repository import GLib
        menu_path = self.properties(item)["Menu"]
        _, layout = self._call((item[0], menu_path), "com.canonical.dbusmenu", "GetLayout",
                               GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        entries = []
        for child in layout[2]:
            child_id, props, _ = child
            if props.get("visible", True) and props.get("type", "standard") == "standard":
                entries.append((child_id, props.get("label"), props.get("enabled", True)))
        return entries

    def click(self, item, label):
        from gi.repository import GLib
        ids = [entry[0] for entry in self.menu(item) if entry[1] == label]
        if not ids:
            raise AssertionError("no tray menu entry %r in %r" % (label, self.menu(item)))
        menu_path = self.properties(item)["Menu"]
        self._call((item[0], menu_path), "com.canonical.dbusmenu", "Event",
                   GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("i", 0), 0)), "()")


def x(display, *argv):
    status, out = harness._x(display.name, *argv)
    if status != 0:
        raise AssertionError("%s failed (%s): %s" % (argv, status, out))
    return out


def geometry(display, wid):
    """(x, y, width, height) of the client window, and whether it is maximised."""
    info = x(display, "xwininfo", "-id", str(wid))
    values = {k: int(v) for k, v in re.findall(r"^\s*(Absolute upper-left [XY]|Width|Height):\s*(-?\d+)", info,
                                                  re.M)}
    state = x(display, "xprop", "-id", str(wid), "_NET_WM_STATE")
    maximized = "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state
    return ((values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"], values["Height"]),
            maximized)


def set_maximized(display, wid, maximized):
    """Asks the window manager to maximise or restore the window, as a taskbar would: an EWMH
    _NET_WM_STATE client message."""
    script = (
        "import sys, gi\n"
        "gi.require_version('Gdk', '3.0'); gi.require_version('GdkX11', '3.0')\n"
        "from gi.repository import Gdk, GdkX11\n"
        "display = Gdk.Display.open(sys.argv[1])\n"
        "window = GdkX11.X11Window.foreign_new_for_display(display, int(sys.argv[2]))\n"
        "window.maximize() if sys.argv[3] == '1' else window.unmaximize()\n"
        "display.flush()\n")
    subprocess.run(["/usr/bin/python3", "-c", script, display.name, str(wid), "1" if maximized else "0"],
                   check=True, timeout=30, env=dict(os.environ, DISPLAY=display.name))


def key(display, *keys, wid=None):
    args = ["xdotool", "key"]
    if wid is not None:
        args += ["--window", str(wid)]
    x(display, *args, *keys)


# A service page that reports each load and each wake event, and acts on a few keys.
PAGE_SCRIPT = """
const page = location.pathname;
report({page: page, load: true, history: history.length});
window.addEventListener("pageshow", (e) => { if (e.persisted) report({page: page, shown: true}); });
window.addEventListener("%s", () => report({page: page, wake: Math.round(performance.now())}));
document.addEventListener("keydown", (e) => {
  if (e.key === "n") location.href = "/second";
  if (e.key === "d") document.getElementById("get").click();
  if (e.key === "x") {  // two downloads of the same name at once, from two frames
    for (const q of ["a", "b"]) document.body.insertAdjacentHTML("beforeend", '<iframe src="/attach/report.pdf?' + q + '"></iframe>');
  }
});
document.body.insertAdjacentHTML("beforeend", '<a id="get" download href="/files/report.pdf">report</a>');
""" % WAKE_SCRIPT_EVENT


class TrayCase(harness.AppTestCase):
    """The client with a tray host on the session bus, on a reporting /inbox."""

    BUS = "bare"

    def setUp(self):
        super().setUp()
        self.watcher = TrayWatcher(self.bus)
        self.watcher.apps = self.apps
        self.addCleanup(self.watcher.close)
        self.service.report_page("/inbox", PAGE_SCRIPT, title="Inbox")

    def start(self, **kwargs):
        app = self.start_app(**kwargs)
        app.wait_for("TRAY_READY")
        return app

    def page_loads(self, path="/inbox"):
        return [r for r in self.service.requests() if r.path == path]

    def state_file(self):
        return os.path.join(self.user.config, "com.zelora.app", "window-state.json")


class Resident(TrayCase):
    """The resident client on X11."""

    def setUp(self):
        super().setUp()
        self.service.report_page("/second", PAGE_SCRIPT, title="Second")
        self.service.route("/files/report.pdf", b"%PDF-1.4 zel\n", content_type="application/pdf")
        self.service.route("/attach/report.pdf", b"%PDF-1.4 zel\n", content_type="application/pdf",
                           headers={"Content-Disposition": "attachment"})

    def saved_state(self):
        with open(self.state_file(), encoding="utf-8") as f:
            return json.load(f)["main"]

    def focus_page(self, wid):
        """Clicks into the page so that keys reach it."""
        (left, top, width, height), _ = geometry(self.display, wid)
        x(self.display, "xdotool", "mousemove", str(left + width // 2), str(top + height // 2), "click", "1")

    # -- the tray

    def test_tray_item_names_its_icon_and_offers_open_and_quit(self):
        app = self.start()
        item = self.watcher.wait_item()
        props = self.watcher.properties(item)
        self.assertEqual(props["Id"], "zel")
        self.assertEqual(props["Title"], "ZEL")
        self.assertEqual(props["Status"], "Active")
        icon = os.path.join(props["IconThemePath"], props["IconName"] + ".png")
        with open(icon, "rb") as f, open(os.path.join(harness.REPO, "icons", "tray.png"), "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertTrue(icon.startswith(self.user.runtime + "/"), icon)
        self.assertEqual(os.stat(os.path.dirname(icon)).st_mode & 0o777, 0o700)
        self.assertEqual([(label, enabled) for _, label, enabled in self.watcher.menu(item)],
                         [("ZEL 열기", True), ("완전히 종료", True)])
        records = app.records()
        self.assertEqual(records[:3], ["START version=%s" % self.version, "channel=none", "TRAY_READY"])
        self.assertEqual(records.count("TRAY_READY"), 1)

    def test_close_hides_and_the_tray_brings_back_the_same_page_focused(self):
        app = self.start()
        self.service.wait_report({"page": "/inbox", "load": True})
        wid = app.window_id()
        before = geometry(self.display, wid)
        x(self.display, "xdotool", "windowactivate", "--sync", str(wid))
        # The window manager acts on the focused window: the key goes only once it has the focus.
        self.assertTrue(harness.wait_until(lambda: self.display.active_window() == wid, 10), app.describe())
        # openbox's close: the window manager asks the window to close. A synthetic key sent while
        # openbox is still re-grabbing its bindings after the focus change can be lost on Xvfb;
        # then it is pressed again (the window, once hidden, no longer gets keys, and CLOSE_HIDDEN is
        # counted once below).
        for _attempt in range(3):
            key(self.display, "alt+F4")
            if harness.wait_until(lambda: "CLOSE_HIDDEN" in app.records(), 10):
                break
        app.wait_for("CLOSE_HIDDEN")
        self.assertTrue(harness.wait_until(lambda: not self.display.is_mapped(wid), 10))
        self.assertTrue(app.alive())
        saved = self.saved_state()
        self.assertEqual((saved["width"], saved["height"]), before[0][2:])

        item = self.watcher.wait_item()
        self.watcher.click(item, "ZEL 열기")
        self.assertTrue(harness.wait_until(lambda: self.display.is_mapped(wid), 10), app.describe())
        self.assertTrue(harness.wait_until(lambda: self.display.active_window() == wid, 10))
        time.sleep(QUIET_S)
        self.assertEqual(len(self.page_loads()), 1, "the page was loaded again")
        self.assertEqual(app.records().count("CLOSE_HIDDEN"), 1)

    def test_tray_quit_with_the_window_visible(self):
        app = self.start()
        wid = app.window_id()
        self.watcher.click(self.watcher.wait_item(), "완전히 종료")
        self.assertEqual(app.wait_exit(), 0, app.describe())
        self.assertNotIn("CLOSE_HIDDEN", app.records())
        self.assertFalse(self.display.is_mapped(wid))
        self.assertTrue(os.path.isfile(self.state_file()))

    def test_the_desktops_quit_and_sigterm_save_the_window_and_exit_0(self):
        """Every way out saves the window state, also those that do not start from a menu."""
        for way in ("the desktop's quit action", "SIGTERM"):
            if os.path.exists(self.state_file()):
                os.remove(self.state_file())
            app = self.start()
            wid = app.window_id()
            x(self.display, "xdotool", "windowsize", "--sync", str(wid), "900", "610")
            self.assertTrue(harness.wait_until(lambda: geometry(self.display, wid)[0][2:] == (900, 610), 10))
            if way == "SIGTERM":
                app.proc.send_signal(signal.SIGTERM)
            else:
                # What a dock's "Quit" and `gapplication action com.zelora.app quit` send.
                from gi.repository import GLib, Gio
                conn = self.bus.connect()
                try:
                    conn.call_sync("com.zelora.app", "/com/zelora/app", "org.freedesktop.Application",
                                   "ActivateAction", GLib.Variant("(sava{sv})", ("quit", [], {})), None,
                                   Gio.DBusCallFlags.NONE, 10000, None)
                finally:
                    conn.close_sync(None)
            self.assertEqual(app.wait_exit(), 0, way + ": " + app.describe())
            self.assertNotIn("CLOSE_HIDDEN", app.records(), way)
            saved = self.saved_state()
            self.assertEqual((saved["width"], saved["height"]), (900, 610), way)

    # -- the smoke-test close timer

    def test_close_timer_hides_after_tray_ready(self):
        app = self.start(env={"ZEL_SMOKE_CLOSE_AFTER_S": "0"})
        app.wait_for("CLOSE_HIDDEN")
        records = app.records()
        self.assertLess(records.index("TRAY_READY"), records.index("CLOSE_HIDDEN"))
        time.sleep(QUIET_S)
        self.assertTrue(app.alive())
        self.assertEqual(app.windows(), [])
        self.watcher.click(self.watcher.wait_item(), "ZEL 열기")
        wid = app.window_id(timeout=10)
        self.assertTrue(harness.wait_until(lambda: self.display.active_window() == wid, 10))

    def test_close_timer_on_a_hidden_start(self):
        app = self.start(args=["--hidden"], env={"ZEL_SMOKE_CLOSE_AFTER_S": "0", "ZEL_SMOKE_EXIT_AFTER_S": "3"})
        self.assertEqual(app.wait_exit(), 0, app.describe())
        records = app.records()
        self.assertEqual(records.count("CLOSE_HIDDEN"), 1, records)
        self.assertLess(records.index("TRAY_READY"), records.index("CLOSE_HIDDEN"))
        self.assertEqual(records[-1], "EXIT_TIMER")

    def test_close_timer_then_exit_timer(self):
        app = self.start(env={"ZEL_SMOKE_CLOSE_AFTER_S": "2", "ZEL_SMOKE_EXIT_AFTER_S": "5"})
        self.assertEqual(app.wait_exit(), 0, app.describe())
        records = app.records()
        self.assertEqual(records[-1], "EXIT_TIMER")
        self.assertLess(records.index("TRAY_READY"), records.index("CLOSE_HIDDEN"))
        self.assertEqual(records.count("CLOSE_HIDDEN"), 1)

    # -- a second launch

    def test_second_launch_reveals_the_minimised_window_and_exits_0(self):
        first = self.start()
        self.service.wait_report({"page": "/inbox", "load": True})
        wid = first.window_id()
        x(self.display, "xdotool", "windowminimize", "--sync", str(wid))
        self.assertTrue(harness.wait_until(lambda: not self.display.is_mapped(wid), 10))
        # The first instance's own item, which may register after its page has loaded.
        self.watcher.wait_item()
        requests = len(self.service.requests())

        second = self.start_app(args=["--hidden"])
        self.assertEqual(second.wait_exit(), 0, second.describe())
        first.wait_for("SECOND_INSTANCE")
        self.assertTrue(harness.wait_until(lambda: self.display.is_mapped(wid), 10), first.describe())
        self.assertTrue(harness.wait_until(lambda: self.display.active_window() == wid, 10))
        self.assertEqual(self.display.windows(pid=second.pid), [])
        self.assertEqual(second.records(), ["START version=%s" % self.version, "channel=none"])
        time.sleep(QUIET_S)
        self.assertEqual(len(self.watcher.items), 1, "the second launch added a tray item")
        self.assertEqual(len(self.service.requests()), requests, "the second launch reached the page")

    # -- the wake loop

    def test_hidden_page_is_woken_every_45_seconds_and_a_visible_one_not(self):
        started = time.monotonic()
        app = self.start(args=["--hidden"])
        self.service.wait_report({"page": "/inbox", "load": True})
        first = self.service.wait_report(lambda r: "wake" in r, timeout=90)
        first_at = time.monotonic() - started
        count = len(self.service.reports())
        second = self.service.wait_report(lambda r: "wake" in r, timeout=90, since=count)
        second_at = time.monotonic() - started
        # The loop counts from setup, which comes after the start: never earlier than 45 and 90 s.
        self.assertGreaterEqual(first_at, 45)
        self.assertGreaterEqual(second_at, 90)
        self.assertGreater(second["wake"], first["wake"])

        self.watcher.click(self.watcher.wait_item(), "ZEL 열기")
        app.window_id(timeout=10)
        count = len(self.service.reports())
        # The third tick (135 s from setup) finds the window visible.
        time.sleep(max(0, 140 - (time.monotonic() - started)))
        self.assertEqual([r for r in self.service.reports()[count:] if "wake" in r], [])
        self.assertTrue(app.alive())

    # -- window geometry across runs

    def test_size_position_and_maximised_state_come_back(self):
        first = self.start()
        wid = first.window_id()
        x(self.display, "xdotool", "windowsize", "--sync", str(wid), "1000", "650")
        x(self.display, "xdotool", "windowmove", "--sync", str(wid), "140", "90")
        moved = harness.wait_until(lambda: geometry(self.display, wid)[0][2:] == (1000, 650) and geometry(
            self.display, wid), 10)
        self.assertTrue(moved)
        normal = moved[0]
        self.watcher.click(self.watcher.wait_item(since=0), "완전히 종료")
        self.assertEqual(first.wait_exit(), 0, first.describe())
        saved = self.saved_state()
        self.assertEqual((saved["width"], saved["height"], saved["maximized"]), (1000, 650, False))

        second = self.start()
        wid = second.window_id()
        self.assertTrue(harness.wait_until(lambda: geometry(self.display, wid) == (normal, False), 10),
                        (geometry(self.display, wid), normal))
        set_maximized(self.display, wid, True)
        self.assertTrue(harness.wait_until(lambda: geometry(self.display, wid)[1], 10))
        self.watcher.click(self.watcher.wait_item(since=1), "완전히 종료")
        self.assertEqual(second.wait_exit(), 0, second.describe())
        saved = self.saved_state()
        self.assertEqual((saved["width"], saved["height"], saved["maximized"]), (1000, 650, True))

        third = self.start()
        wid = third.window_id()
        self.assertTrue(harness.wait_until(lambda: geometry(self.display, wid)[1], 10))
        set_maximized(self.display, wid, False)
        self.assertTrue(harness.wait_until(lambda: geometry(self.display, wid) == (normal, False), 10),
                        (geometry(self.display, wid), normal))

    # -- the application menu

    def test_menu_shortcuts_reload_go_back_and_forward(self):
        app = self.start()
        self.service.wait_report({"page": "/inbox", "load": True})
        wid = app.window_id()
        self.focus_page(wid)
        # Back right after start: the boot page is not in the history, so nothing happens.
        key(self.display, "super+bracketleft")
        time.sleep(QUIET_S)
        self.assertEqual(len(self.page_loads()), 1)
        self.assertEqual(len(self.service.reports()), 1)

        key(self.display, "n")
        self.service.wait_report({"page": "/second", "load": True, "history": 2})
        count = len(self.service.reports())
        key(self.display, "super+bracketleft")
        self.service.wait_report(lambda r: r.get("page") == "/inbox", since=count)
        count = len(self.service.reports())
        key(self.display, "super+bracketright")
        self.service.wait_report(lambda r: r.get("page") == "/second", since=count)

        loads = len(self.page_loads("/second"))
        count = len(self.service.reports())
        key(self.display, "ctrl+r")
        self.service.wait_report({"page": "/second", "load": True}, since=count)
        self.assertEqual(len(self.page_loads("/second")), loads + 1)

        # The tray's items are not the menu's.
        loads = len(self.service.requests())
        self.watcher.click(self.watcher.wait_item(), "ZEL 열기")
        time.sleep(QUIET_S)
        self.assertEqual(len(self.service.requests()), loads)
        self.assertTrue(app.alive())

    def activate_over_dbus(self):
        """What a launcher does for an entry with DBusActivatable=true."""
        from gi.repository import GLib, Gio
        conn = self.bus.connect()
        try:
            conn.call_sync("com.zelora.app", "/com/zelora/app", "org.freedesktop.Application", "Activate",
                           GLib.Variant("(a{sv})", ({},)), None, Gio.DBusCallFlags.NONE, 10000, None)
        finally:
            conn.close_sync(None)

    def test_a_launchers_dbus_activation_reveals_the_hidden_window(self):
        app = self.start_app(args=["--hidden"], env={"ZEL_APP_URL": self.service.url("/inbox")})
        app.wait_for("PAGE_LOAD url=%s" % INBOX)
        self.assertEqual(app.windows(), [])
        self.activate_over_dbus()
        wid = app.window_id(timeout=10)
        self.assertTrue(harness.wait_until(lambda: self.display.active_window() == wid, 10))
        self.assertEqual(app.stderr_lines_beyond_a_bare_bus(), [])

    def test_started_by_the_bus_for_a_launcher_it_opens_its_window(self):
        # What the D-Bus service file runs when a launcher activates a client that is not running.
        app = self.start_app(args=["--gapplication-service"], env={"ZEL_APP_URL": self.service.url("/inbox")})
        self.assertTrue(harness.wait_until(lambda: "com.zelora.app" in self.bus.names(), 30), app.describe())
        self.assertEqual(app.windows(), [])
        self.activate_over_dbus()
        app.wait_for("PAGE_LOAD url=%s" % INBOX)
        wid = app.window_id(timeout=10)
        self.assertTrue(app.is_mapped(wid))
        self.assertEqual(app.records().count("TRAY_READY"), 1)
        self.assertEqual(app.stderr_lines_beyond_a_bare_bus(), [])

    def test_a_page_that_loops_alert_can_still_be_quit_from_the_tray(self):
        self.service.report_page("/alerts", "report({alerting: true});"
                                 " setTimeout(function again() { alert('again'); setTimeout(again, 0); }, 100);",
                                 title="Alerts")
        app = self.start_app(env={"ZEL_APP_URL": self.service.url("/alerts")})
        app.window_id()
        self.service.wait_report({"alerting": True}, timeout=60)
        time.sleep(QUIET_S)
        self.watcher.click(self.watcher.wait_item(), "완전히 종료")
        self.assertEqual(app.wait_exit(), 0, app.describe())

    def test_default_menu_close_hides_and_quit_ends_at_once(self):
        app = self.start()
        wid = app.window_id()
        x(self.display, "xdotool", "windowactivate", "--sync", str(wid))
        key(self.display, "ctrl+w")
        app.wait_for("CLOSE_HIDDEN")
        self.assertTrue(harness.wait_until(lambda: not self.display.is_mapped(wid), 10))

        self.watcher.click(self.watcher.wait_item(), "ZEL 열기")
        self.assertTrue(harness.wait_until(lambda: self.display.active_window() == wid, 10))
        x(self.display, "xdotool", "windowsize", "--sync", str(wid), "900", "600")
        self.assertTrue(harness.wait_until(lambda: geometry(self.display, wid)[0][2:] == (900, 600), 10))
        # The platform's quit is never cancelled, and the geometry is saved on the way out.
        key(self.display, "ctrl+q")
        self.assertEqual(app.wait_exit(), 0, app.describe())
        self.assertEqual(app.records().count("CLOSE_HIDDEN"), 1)
        saved = self.saved_state()
        self.assertEqual((saved["width"], saved["height"]), (900, 600))

    # -- downloads

    def test_downloads_are_numbered_and_never_overwrite(self):
        app = self.start()
        self.service.wait_report({"page": "/inbox", "load": True})
        self.focus_page(app.window_id())
        downloads = self.user.downloads
        expected = ["report.pdf", "report (1).pdf", "report (2).pdf"]
        for n in range(1, 4):
            key(self.display, "d")
            self.assertTrue(harness.wait_until(lambda: len(os.listdir(downloads)) == n and all(
                os.path.getsize(os.path.join(downloads, f)) > 0 for f in os.listdir(downloads)), 20),
                os.listdir(downloads))
        self.assertEqual(sorted(os.listdir(downloads)), sorted(expected))
        # Two at once: both kept, under names of their own.
        key(self.display, "x")
        self.assertTrue(harness.wait_until(lambda: len(os.listdir(downloads)) == 5, 20), os.listdir(downloads))
        time.sleep(1)
        names = sorted(os.listdir(downloads))
        self.assertEqual(names, sorted(expected + ["report (3).pdf", "report (4).pdf"]))
        for name in names:
            with open(os.path.join(downloads, name), "rb") as f:
                self.assertEqual(f.read(), b"%PDF-1.4 zel\n", name)


class WithoutSessionBus(harness.AppTestCase):
    BUS = None

    def test_starts_alone_with_its_tray_step(self):
        app = self.start_app(env={"ZEL_SMOKE_EXIT_AFTER_S": "3"})
        app.wait_for("TRAY_READY")
        self.assertTrue(app.is_mapped(app.window_id()))
        self.assertEqual(app.wait_exit(), 0, app.describe())


if __name__ == "__main__":
    raise SystemExit("run through run.sh")
