"""Where the user looks on the desktop: the badge's count on the tray icon, the launcher entry's
quit, the note a close gives where no tray icon shows, and the desktop's dark style (a Settings
portal of our own) reaching the pages."""

import json
import os
import shlex
import subprocess
import threading
import time

import harness
from test_resident import QUIET_S, TrayCase, geometry, key, x

PLAIN = "zel-tray"
THEME_SIZES = (16, 22, 24, 32, 48)


class BusService:
    """An object under a well-known name on the test bus, served from a thread of its own: every
    method call is recorded as (method, arguments) and answered by `answer(method, args)`, which
    returns a GLib.Variant (or None for no value); an answer that is the string "hold" waits
    until release()."""

    def __init__(self, bus, name, path, xml, answer):
        from gi.repository import GLib
        self.bus, self.name, self.path, self.answer = bus, name, path, answer
        self.calls = []
        self.held = []
        self._node_xml = xml
        self._context = GLib.MainContext.new()
        self._loop = GLib.MainLoop.new(self._context, False)
        self._ready = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        if not self._ready.wait(20):
            raise RuntimeError("%s did not start" % name)

    def _run(self):
        from gi.repository import GLib, Gio
        self._context.push_thread_default()
        self._conn = self.bus.connect()
        node = Gio.DBusNodeInfo.new_for_xml(self._node_xml)
        self._conn.register_object(self.path, node.interfaces[0], self._method, None, None)
        self._conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "RequestName", GLib.Variant("(su)", (self.name, 4)), GLib.VariantType.new("(u)"),
                             Gio.DBusCallFlags.NONE, 10000, None)
        self._ready.set()
        self._loop.run()

    def _method(self, conn, sender, path, interface, method, params, invocation):
        args = params.unpack()
        self.calls.append((method, args))
        value = self.answer(method, args)
        if isinstance(value, str) and value == "hold":
            self.held.append((method, args, invocation))
        else:
            invocation.return_value(value)

    def release(self, answer):
        """Answers the held calls with answer(method, args)."""
        from gi.repository import GLib

        def reply():
            while self.held:
                method, args, invocation = self.held.pop(0)
                invocation.return_value(answer(method, args))
            return False
        self._context.invoke_full(GLib.PRIORITY_DEFAULT, reply)

    def emit(self, interface, signal, value):
        from gi.repository import GLib

        def send():
            self._conn.emit_signal(None, self.path, interface, signal, value)
            return False
        self._context.invoke_full(GLib.PRIORITY_DEFAULT, send)

    def close(self):
        self._loop.quit()
        self._thread.join(10)
        self._conn.close_sync(None)


def pixbuf(path):
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    return GdkPixbuf.Pixbuf.new_from_file(path)


def pixel(image, px, py):
    """(r, g, b, a) of one pixel."""
    data = image.get_pixels()
    at = py * image.get_rowstride() + px * image.get_n_channels()
    return tuple(data[at:at + 4])


# A page that sets the badge to each count the test posts at /badge, and reports each answer.
BADGE_JS = """
let done = 0;
async function loop() {
  for (;;) {
    const counts = (await (await fetch("/badge", {cache: "no-store"})).json()).counts;
    while (done < counts.length) {
      const count = counts[done++];
      try { await window.__ZEL_IPC__.invoke("plugin:zel-app|set_badge", {count}); report({set: done}); }
      catch (e) { report({set: done, error: String(e)}); }
    }
    await new Promise((ok) => setTimeout(ok, 100));
  }
}
window.addEventListener("load", () => { report({ready: true}); loop(); });
"""


class TrayCount(TrayCase):
    """The badge's count drawn on the tray icon, as a StatusNotifierItem host sees it."""

    def setUp(self):
        super().setUp()
        self.counts = []
        self.service.handle("/badge", lambda _r: harness.Response(
            '{"counts": %s}' % self.counts, 200, "application/json"))
        self.url = self.service.report_page("/badge-page", BADGE_JS, title="Badge")

    def set_badge(self, count):
        self.counts.append(count)
        self.service.wait_report({"set": len(self.counts)}, timeout=30)

    def icon(self, item, since):
        """The item's icon name once it is no longer `since`."""
        got = harness.wait_until(lambda: self.watcher.properties(item)["IconName"] != since
                                 and self.watcher.properties(item)["IconName"], 10, 0.1)
        self.assertTrue(got, "the icon stayed %s" % since)
        return got

    def files(self, folder, name):
        return [os.path.join(folder, name + ".png")] + [
            os.path.join(folder, "hicolor", "%dx%d" % (s, s), "apps", name + ".png") for s in THEME_SIZES]

    def test_the_count_is_drawn_on_the_icon_and_zero_brings_the_plain_one_back(self):
        app = self.start(args=["--hidden"], env={"ZEL_APP_URL": self.url})
        item = self.watcher.wait_item()
        self.service.wait_report({"ready": True}, timeout=60)
        props = self.watcher.properties(item)
        self.assertEqual(props["IconName"], PLAIN)
        folder = props["IconThemePath"]
        plain = {s: pixbuf(f) for s, f in zip((32,) + THEME_SIZES, self.files(folder, PLAIN))}
        for size, image in plain.items():
            self.assertEqual((image.get_width(), image.get_height()), (size, size))

        self.set_badge(3)
        self.assertEqual(self.icon(item, PLAIN), PLAIN + "-3")
        self.assertEqual(self.watcher.properties(item)["IconAccessibleDesc"], "ZEL (3)")
        for size, path in zip((32,) + THEME_SIZES, self.files(folder, PLAIN + "-3")):
            image = pixbuf(path)
            self.assertEqual((image.get_width(), image.get_height()), (size, size), path)
            # A red disc in the top right corner with a white number in it; the rest is the icon.
            rim = max(1.0, size / 24)
            radius = round(size * 0.625) / 2
            cx, cy = size - rim - radius, rim + radius
            r, g, b, a = pixel(image, int(cx - 0.65 * radius), int(cy))
            self.assertTrue(r > 150 and g < 90 and b < 90 and a == 255, (path, r, g, b, a))
            digit = [pixel(image, px, py) for px in range(int(cx - radius / 3), int(cx + radius / 3) + 1)
                     for py in range(int(cy - radius / 2), int(cy + radius / 2) + 1)]
            self.assertTrue(any(min(p[:3]) > 200 for p in digit), (path, "no digit"))
            self.assertEqual(pixel(image, 1, size - 2), pixel(plain[size], 1, size - 2), path)

        self.set_badge(1000)  # shown as the launcher badge shows it
        self.assertEqual(self.icon(item, PLAIN + "-3"), PLAIN + "-999")
        self.assertTrue(all(os.path.isfile(f) for f in self.files(folder, PLAIN + "-999")))
        self.assertFalse(any(os.path.exists(f) for f in self.files(folder, PLAIN + "-3")))

        self.set_badge(0)
        self.assertEqual(self.icon(item, PLAIN + "-999"), PLAIN)
        self.assertEqual(self.watcher.properties(item)["IconAccessibleDesc"], "ZEL")
        self.assertFalse(any(os.path.exists(f) for f in self.files(folder, PLAIN + "-999")))
        with open(os.path.join(folder, PLAIN + ".png"), "rb") as f, \
                open(os.path.join(harness.REPO, "icons", "tray.png"), "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertEqual(app.windows(), [], "setting the badge must not show the window")

    def test_a_count_left_by_an_earlier_run_is_not_shown_again(self):
        stale = os.path.join(self.user.runtime, "com.zelora.app", PLAIN + "-7.png")
        os.makedirs(os.path.dirname(stale), mode=0o700)
        with open(stale, "wb") as f:
            f.write(b"left over")
        self.start(args=["--hidden"])
        item = self.watcher.wait_item()
        self.assertEqual(self.watcher.properties(item)["IconName"], PLAIN)
        self.assertFalse(os.path.exists(stale))


def entry_action_exec():
    """The quit action's Exec line of the built launcher entry, as a list of arguments."""
    build = os.environ.get("ZEL_BUILD_DIR") or os.path.dirname(os.path.abspath(harness.binary_path()[0]))
    path = os.path.join(build, "packaging", "release", "com.zelora.app.desktop")
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    group = lines[lines.index("[Desktop Action quit]") + 1:]
    return shlex.split(next(line for line in group if line.startswith("Exec="))[len("Exec="):])


class LauncherQuit(TrayCase):
    def test_the_launchers_quit_saves_the_window_and_exits_0(self):
        for way in ("the entry's Exec line", "org.gtk.Actions.Activate"):
            state = self.state_file()
            if os.path.exists(state):
                os.remove(state)
            app = self.start()
            wid = app.window_id()
            x(self.display, "xdotool", "windowsize", "--sync", str(wid), "880", "620")
            self.assertTrue(harness.wait_until(lambda: geometry(self.display, wid)[0][2:] == (880, 620), 10))
            if way == "org.gtk.Actions.Activate":
                from gi.repository import GLib, Gio
                conn = self.bus.connect()
                try:
                    conn.call_sync("com.zelora.app", "/com/zelora/app", "org.gtk.Actions", "Activate",
                                   GLib.Variant("(sava{sv})", ("quit", [], {})), None, Gio.DBusCallFlags.NONE,
                                   10000, None)
                finally:
                    conn.close_sync(None)
            else:
                done = subprocess.run(entry_action_exec(), capture_output=True, text=True, timeout=30,
                                      env={"PATH": "/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS": self.bus.address})
                self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(app.wait_exit(), 0, way + ": " + app.describe())
            self.assertNotIn("CLOSE_HIDDEN", app.records(), way)
            with open(state, encoding="utf-8") as f:
                saved = json.load(f)["main"]
            self.assertEqual((saved["width"], saved["height"]), (880, 620), way)


NOTIFICATIONS_XML = """<node><interface name="org.freedesktop.Notifications">
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
</interface></node>"""


def notification_answer(method, args):
    from gi.repository import GLib
    if method == "GetCapabilities":
        return GLib.Variant("(as)", (["body"],))
    if method == "Notify":
        return GLib.Variant("(u)", (7,))
    if method == "GetServerInformation":
        return GLib.Variant("(ssss)", ("tests", "zel", "1", "1.2"))
    return None


def close_with_the_window_manager(case, app, wid):
    """openbox's close (alt+F4 on the focused window), pressed again while a synthetic key is lost
    to openbox re-grabbing its bindings after the focus change."""
    closes = app.records().count("CLOSE_HIDDEN")
    x(case.display, "xdotool", "windowactivate", "--sync", str(wid))
    case.assertTrue(harness.wait_until(lambda: case.display.active_window() == wid, 10), app.describe())
    for _attempt in range(3):
        key(case.display, "alt+F4")
        if harness.wait_until(lambda: app.records().count("CLOSE_HIDDEN") > closes, 10):
            return
    case.fail("the window did not close" + app.describe())


class HiddenWindowNotice(harness.AppTestCase):
    """A desktop with no tray host: a notification server of our own, and no StatusNotifierWatcher."""

    BUS = "bare"

    def setUp(self):
        super().setUp()
        self.server = BusService(self.bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                 NOTIFICATIONS_XML, notification_answer)
        self.addCleanup(self.server.close)

    def notes(self):
        return [args for method, args in self.server.calls if method == "Notify"]

    def test_the_first_hiding_close_tells_how_to_come_back_and_quit_once(self):
        app = self.start_app(env={"ZEL_SMOKE_CLOSE_AFTER_S": "2"})
        app.wait_for("CLOSE_HIDDEN")
        self.assertTrue(harness.wait_until(lambda: self.notes(), 15), app.describe())
        app_name, _replaces, _icon, summary, body, _actions, hints, _timeout = self.notes()[0]
        self.assertEqual(app_name, "ZEL")
        self.assertEqual(summary, "ZEL이 백그라운드에서 실행 중입니다")
        self.assertIn("앱 목록에서 ZEL을 다시 실행", body)
        self.assertIn("Ctrl+Q", body)
        self.assertIn("완전히 종료", body)
        self.assertEqual(hints.get("desktop-entry"), "com.zelora.app")
        marker = os.path.join(self.user.config, "com.zelora.app", "hidden-window-notice")
        self.assertTrue(os.path.isfile(marker))
        self.assertEqual(app.windows(), [], "the note must not show the window")

        # Brought back as the note says, and closed again: nothing more.
        second = self.start_app()
        self.assertEqual(second.wait_exit(), 0, second.describe())
        wid = app.window_id(timeout=10)
        close_with_the_window_manager(self, app, wid)
        time.sleep(QUIET_S)
        self.assertEqual(len(self.notes()), 1)
        app.terminate()

        # Nor in a later run.
        later = self.start_app(env={"ZEL_SMOKE_CLOSE_AFTER_S": "2"})
        later.wait_for("CLOSE_HIDDEN")
        time.sleep(QUIET_S)
        self.assertEqual(len(self.notes()), 1)
        self.assertTrue(later.alive())


class NoNoticeWithATray(TrayCase):
    def test_a_close_with_the_tray_shown_tells_nothing(self):
        server = BusService(self.bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                            NOTIFICATIONS_XML, notification_answer)
        self.addCleanup(server.close)
        app = self.start()
        self.watcher.wait_item()
        close_with_the_window_manager(self, app, app.window_id())
        time.sleep(QUIET_S)
        self.assertEqual([c for c in server.calls if c[0] == "Notify"], [])
        self.assertFalse(os.path.exists(os.path.join(self.user.config, "com.zelora.app", "hidden-window-notice")))


PORTAL_XML = """<node><interface name="org.freedesktop.portal.Settings">
<method name="ReadAll"><arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/></method>
<method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
<method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
<signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
<property name="version" type="u" access="read"/>
</interface></node>"""

# Reports the page's colour scheme at load and at every change.
SCHEME_JS = """
const dark = matchMedia("(prefers-color-scheme: dark)");
window.addEventListener("load", () => report({at: "load", dark: dark.matches}));
dark.addEventListener("change", () => report({at: "change", dark: dark.matches}));
"""


class DarkStyle(harness.AppTestCase):
    """The desktop's colour scheme from a Settings portal of our own on the session bus."""

    BUS = "bare"

    def portal(self, answer):
        portal = BusService(self.bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                            PORTAL_XML, answer)
        self.addCleanup(portal.close)
        return portal

    def scheme(self, value):
        from gi.repository import GLib
        return GLib.Variant("(v)", (GLib.Variant("u", value),))

    def changed(self, portal, value):
        from gi.repository import GLib
        portal.emit("org.freedesktop.portal.Settings", "SettingChanged",
                    GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme", GLib.Variant("u", value))))

    def start_on_scheme_page(self):
        url = self.service.report_page("/scheme", SCHEME_JS, title="Scheme")
        return self.start_app(env={"ZEL_APP_URL": url})

    def test_a_dark_desktop_makes_the_page_dark_at_start_and_changes_follow(self):
        portal = self.portal(lambda method, args: self.scheme(1) if method == "ReadOne" else None)
        app = self.start_on_scheme_page()
        self.assertEqual(self.service.wait_report({"at": "load"}, timeout=60)["dark"], True, app.describe())
        self.assertEqual(portal.calls[0], ("ReadOne", ("org.freedesktop.appearance", "color-scheme")))
        since = len(self.service.reports())
        self.changed(portal, 2)  # prefer light
        self.assertEqual(self.service.wait_report({"at": "change"}, timeout=10, since=since)["dark"], False)
        since = len(self.service.reports())
        self.changed(portal, 1)
        self.assertEqual(self.service.wait_report({"at": "change"}, timeout=10, since=since)["dark"], True)

    def test_a_portal_that_does_not_answer_holds_nothing_up(self):
        portal = self.portal(lambda method, args: "hold")
        app = self.start_on_scheme_page()
        self.assertEqual(self.service.wait_report({"at": "load"}, timeout=60)["dark"], False, app.describe())
        self.assertTrue(portal.held, "the client never asked")
        since = len(self.service.reports())
        portal.release(lambda method, args: self.scheme(1))
        self.assertEqual(self.service.wait_report({"at": "change"}, timeout=10, since=since)["dark"], True)

    def test_no_portal_leaves_the_page_light(self):
        app = self.start_on_scheme_page()
        self.assertEqual(self.service.wait_report({"at": "load"}, timeout=60)["dark"], False, app.describe())
        self.assertNotIn("org.freedesktop.portal.Desktop", self.bus.names())
