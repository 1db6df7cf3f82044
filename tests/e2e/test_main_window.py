"""The main window: target resolution, the boot page's probe and hand-over, the cannot-connect
state and its retry, and the page descriptor seen by service pages."""

import json
import os
import subprocess
import time

import harness
from harness import PRODUCTION_HOST, STAGING_HOST

DESCRIBE = """
var d = window.__ZEL_APP__;
var r = {has: typeof d !== 'undefined', boot: typeof window.__ZEL_BOOT__,
         history: history.length, listed: Object.keys(window).indexOf('__ZEL_APP__') >= 0};
if (r.has) {
  r.keys = Object.keys(d); r.version = d.version; r.platform = d.platform; r.frozen = Object.isFrozen(d);
  try { window.__ZEL_APP__ = 1; } catch (e) {}
  try { d.version = 'x'; } catch (e) {}
  r.deleted = delete window.__ZEL_APP__;
  r.after = window.__ZEL_APP__ === d && d.version;
  r.configurable = Object.getOwnPropertyDescriptor(window, '__ZEL_APP__').configurable;
}
var f = document.createElement('iframe');
f.src = '/framed';
f.onload = function () {
  r.framed = typeof f.contentWindow.__ZEL_APP__;
  r.framed_boot = typeof f.contentWindow.__ZEL_BOOT__;
  report(r);
};
document.body.appendChild(f);
"""


class BootToService(harness.AppTestCase):
    def test_boot_page_probes_then_replaces_itself_with_the_inbox(self):
        self.service.page("/framed", "<title>framed</title>framed")
        self.service.report_page("/inbox", DESCRIBE, title="Inbox")
        app = self.start_app()
        report = self.service.wait_report(timeout=60)
        paths = self.service.paths()
        self.assertLess(paths.index("/icon.svg"), paths.index("/inbox"), paths)
        # The probe the document starts is the one the boot page waits for: one, not two.
        self.assertEqual(paths.count("/icon.svg"), 1, paths)
        probe = next(r for r in self.service.requests() if r.path == "/icon.svg")
        self.assertEqual(probe.host, PRODUCTION_HOST)
        self.assertEqual(report, {
            "has": True, "boot": "undefined", "history": 1, "listed": False,
            "keys": ["version", "platform"], "version": self.version, "platform": "linux", "frozen": True,
            "deleted": False, "after": self.version, "configurable": False,
            "framed": "undefined", "framed_boot": "undefined",
        })
        records = app.records()
        self.assertIn("NAV Allow url=https://%s/inbox" % PRODUCTION_HOST, records)
        self.assertTrue(app.is_mapped(app.window_id()))

    def test_probe_answered_with_an_error_still_forwards(self):
        self.service.route("/icon.svg", "broken", status=500)
        app = self.start_app()
        app.wait_for("PAGE_LOAD url=https://%s/inbox" % PRODUCTION_HOST)

    def test_hidden_start_loads_the_service_without_mapping(self):
        app = self.start_app(args=["--hidden"])
        app.wait_for("PAGE_LOAD url=https://%s/inbox" % PRODUCTION_HOST)
        self.assertEqual(self.display.windows(pid=app.proc.pid, name="^ZEL$"), [])


class DescriptorOnAnotherPort(harness.AppTestCase):
    """The service's hosts on another port are another origin: the engine shows such a page only in
    a frame (the window sends it outside), and there it gets no descriptor. Plain http is never
    shown at all: outside from the window, and refused in a frame of the https page by the engine's
    mixed-content check, so there is nothing to look at there."""

    PORT = 8443
    FRAMED = "report({framed: location.href, has: typeof window.__ZEL_APP__});"
    TOP = """
report({top: location.href, has: typeof window.__ZEL_APP__});
for (const src of SOURCES) {
  const f = document.createElement('iframe');
  f.src = src;
  document.body.appendChild(f);
}
"""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.other_port = harness.Service(cls.machine.pki.server_cert, cls.machine.pki.server_key,
                                         port=cls.PORT)
        cls.other_port.up()
        cls.addClassCleanup(cls.other_port.close)

    def test_frames_on_another_port_get_no_descriptor(self):
        self.other_port.reset()
        self.other_port.report_page("/framed", self.FRAMED)  # reports to its own origin
        sources = ["https://%s:%d/framed" % (host, self.PORT) for host in (PRODUCTION_HOST, STAGING_HOST)]
        self.service.report_page("/inbox", "const SOURCES = %s;\n%s" % (json.dumps(sources), self.TOP),
                                 title="Inbox")
        app = self.start_app()
        self.assertEqual(self.service.wait_report(timeout=60),
                         {"top": "https://%s/inbox" % PRODUCTION_HOST, "has": "object"})
        for source in sources:
            with self.subTest(frame=source):
                try:
                    report = self.other_port.wait_report({"framed": source}, timeout=60)
                except AssertionError as e:
                    raise AssertionError("%s%s" % (e, app.describe()))
                self.assertEqual(report["has"], "undefined")


class SignIn(harness.AppTestCase):
    def test_the_services_cookies_outlive_the_process(self):
        def inbox(request):
            return harness.Response("<!doctype html><title>Inbox</title>inbox", 200, "text/html; charset=utf-8",
                                    headers={"Set-Cookie": "session=kept; Max-Age=86400; Path=/; Secure; HttpOnly"})
        self.service.handle("/inbox", inbox)
        first = self.start_app()
        first.wait_for("PAGE_LOAD url=https://%s/inbox" % PRODUCTION_HOST)
        first.terminate()
        self.assertEqual(first.proc.returncode, 0, first.describe())
        since = len(self.service.requests())
        second = self.start_app()
        second.wait_for("PAGE_LOAD url=https://%s/inbox" % PRODUCTION_HOST)
        signed_in = [r for r in self.service.requests()[since:] if r.path == "/inbox"]
        self.assertEqual([r.header("Cookie") for r in signed_in], ["session=kept"], second.describe())
        self.assertTrue(os.path.isfile(os.path.join(self.user.data, "com.zelora.app", "cookies.sqlite")))


class Override(harness.AppTestCase):
    def test_refusals_end_with_status_2_before_any_window(self):
        cases = [
            ("http://%s/" % PRODUCTION_HOST, "origin not allowed"),
            ("https://%s:8443/" % PRODUCTION_HOST, "origin not allowed"),
            ("https://user@%s/" % PRODUCTION_HOST, "origin not allowed"),
            ("https://evil%s/" % PRODUCTION_HOST, "origin not allowed"),
            ("https://%s./" % PRODUCTION_HOST, "origin not allowed"),
            ("not a url", "invalid URL"),
        ]
        for value, reason in cases:
            with self.subTest(ZEL_APP_URL=value):
                app = self.start_app(env={"ZEL_APP_URL": value})
                self.assertEqual(app.wait_exit(), 2, app.describe())
                self.assertEqual(app.stderr_lines(), ["ZEL_APP_URL rejected: " + reason])
                self.assertEqual(app.records(), ["START version=" + self.version, "channel=none"])

    def test_accessibility_bus_is_used_where_the_desktop_offers_one(self):
        # The session bus starts org.a11y.Bus on demand (at-spi2-core); the client's toolkit asks for it.
        app = self.start_app()
        app.wait_for("PAGE_LOAD url=https://%s/inbox" % PRODUCTION_HOST)
        self.assertTrue(harness.wait_until(lambda: "org.a11y.Bus" in self.bus.names(), 30), self.bus.names())
        self.assertEqual(app.stderr_lines(), [])

    def test_staging_with_blanks_and_bypass_parameters(self):
        self.service.page("/p", "<title>P</title>p", host=STAGING_HOST)
        app = self.start_app(env={"ZEL_APP_URL": "  https://%s/p?keep=1#frag \t" % STAGING_HOST,
                                  "ZEL_VERCEL_BYPASS": "a b"})
        request = self.service.wait_request(lambda r: r.path == "/p", timeout=60)
        self.assertEqual(request.host, STAGING_HOST)
        self.assertEqual(request.query,
                         "keep=1&x-vercel-protection-bypass=a+b&x-vercel-set-bypass-cookie=true")
        probe = next(r for r in self.service.requests() if r.path == "/icon.svg")
        self.assertEqual(probe.query, "")
        app.wait_for("PAGE_LOAD url=https://%s/p" % STAGING_HOST)
        self.assertNotIn("a+b", app.log_text())

    def test_bypass_is_ignored_on_production_and_when_empty(self):
        for env in ({"ZEL_APP_URL": "https://%s/inbox?x=1" % PRODUCTION_HOST, "ZEL_VERCEL_BYPASS": "t"},
                    {"ZEL_APP_URL": "https://%s/inbox?x=1" % STAGING_HOST, "ZEL_VERCEL_BYPASS": ""}):
            with self.subTest(env=env):
                since = len(self.service.requests())
                app = self.start_app(env=env)
                request = self.service.wait_request("/inbox", timeout=60, since=since)
                self.assertEqual(request.query, "x=1")
                app.kill()


class CannotConnect(harness.AppTestCase):
    def press_retry(self, app):
        wid = app.window_id()
        env = dict(os.environ, DISPLAY=self.display.name)
        subprocess.run(["xdotool", "windowactivate", "--sync", str(wid)], env=env, check=False)
        # XTEST input to the focused window: GTK ignores events sent with --window.
        subprocess.run(["xdotool", "key", "--delay", "200", "Tab", "space"], env=env, check=True)

    def test_service_down_then_retry_forwards(self):
        self.service.down()
        app = self.start_app()
        app.wait_for("OFFLINE", timeout=60)
        self.assertIn("TITLE url=zel://localhost/index.html title=ZEL — 연결할 수 없습니다", app.records())
        self.service.up()
        self.press_retry(app)
        app.wait_for("PAGE_LOAD url=https://%s/inbox" % PRODUCTION_HOST, timeout=60)
        self.assertEqual(self.service.paths().count("/icon.svg"), 1)

    def test_offline_at_start_waits_for_the_network_without_a_request(self):
        # Without a default route GLib's network monitor, and so navigator.onLine, says offline.
        subprocess.run(["ip", "route", "del", "default", "dev", "lo"], check=True)
        self.addCleanup(subprocess.run, ["ip", "route", "replace", "default", "dev", "lo"], check=True)
        app = self.start_app()
        app.wait_for("OFFLINE", timeout=60)
        time.sleep(1)
        self.assertNotIn("/icon.svg", self.service.paths())
        # The network comes back: the "online" event probes, no click needed.
        subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)
        app.wait_for("PAGE_LOAD url=https://%s/inbox" % PRODUCTION_HOST, timeout=60)
        self.assertEqual(self.service.paths().count("/icon.svg"), 1)

    def test_two_quick_retries_probe_once(self):
        self.service.down()
        app = self.start_app()
        app.wait_for("OFFLINE", timeout=60)
        self.service.up()
        # A slow answer keeps the first probe open while the second press comes.
        self.service.route("/icon.svg", harness.ICON_SVG, content_type="image/svg+xml", delay=2.0)
        wid = app.window_id()
        env = dict(os.environ, DISPLAY=self.display.name)
        subprocess.run(["xdotool", "windowactivate", "--sync", str(wid)], env=env, check=False)
        subprocess.run(["xdotool", "key", "--delay", "100", "Tab", "space", "space", "Return"], env=env,
                       check=True)
        app.wait_for("PAGE_LOAD url=https://%s/inbox" % PRODUCTION_HOST, timeout=60)
        self.assertEqual(self.service.paths().count("/icon.svg"), 1)

    def test_reload_on_the_cannot_connect_page_probes_again(self):
        self.service.down()
        app = self.start_app()
        app.wait_for("OFFLINE", timeout=60)
        self.service.up()
        wid = app.window_id()
        env = dict(os.environ, DISPLAY=self.display.name)
        subprocess.run(["xdotool", "windowactivate", "--sync", str(wid)], env=env, check=False)
        subprocess.run(["xdotool", "key", "ctrl+r"], env=env, check=True)
        app.wait_for("PAGE_LOAD url=https://%s/inbox" % PRODUCTION_HOST, timeout=60)
        self.assertEqual(self.service.paths().count("/icon.svg"), 1)


class OverrideWithoutAccessibilityBus(harness.AppTestCase):
    """A server or minimal installation: the session bus offers no accessibility bus, and standard
    error still holds only the client's own lines."""
    BUS = "bare"

    test_refusals_end_with_status_2_before_any_window = Override.test_refusals_end_with_status_2_before_any_window
