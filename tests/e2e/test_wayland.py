"""The client as a native Wayland client, in a headless weston with the same private bus, tray host
and sample service as the X11 cases: start through the boot page to the service page, hiding and
revealing from the tray and from a second launch, and the window state, which on Wayland keeps no
position. The compositor has no seat, so nothing here has the keyboard focus; what it shows is read
from its scene graph."""

import json
import os
import time

import harness
from test_resident import INBOX, PAGE_SCRIPT, QUIET_S, TrayWatcher


class Wayland(harness.AppTestCase):
    SESSION = "wayland"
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

    def state_file(self):
        return os.path.join(self.user.config, "com.zelora.app", "window-state.json")

    def page_loads(self):
        return [r for r in self.service.requests() if r.path == "/inbox"]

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
