"""The client in its real window against the tests' sample service: the whole path from the boot
page to a service page, on any machine. Not a test (no test_ prefix); run it with tools/demo.sh.

ZEL_DEMO_SHOTS=<folder> takes screenshots of the boot page connecting, its cannot-connect state,
the service page, and the window with its icon beside a notification of the service (as the
notification server shows it) instead of running until interrupted."""

import os
import subprocess
import time

import harness
from harness import PRODUCTION_HOST

INBOX = """<!doctype html><html lang="ko"><head><meta charset="utf-8"><title>받은 편지함 — ZEL</title>
<style>body{font-family:system-ui,sans-serif;margin:0;background:#f5f7fb;color:#182230}
header{background:#182230;color:white;padding:16px 24px;font-weight:700}
main{padding:24px}li{background:white;margin:8px 0;padding:12px 16px;border-radius:8px;list-style:none}
ul{padding:0}</style></head><body><header>ZEL · 받은 편지함 (sample service)</header><main>
<p id="descriptor"></p><ul><li>환영합니다: the sample service of the end-to-end tests</li>
<li><a href="https://%s/zel-smoke">A link to another site opens in the system browser</a></li>
<li><a href="/inbox?again=1">A link to the service stays in this window</a></li></ul></main>
<script>var d = window.__ZEL_APP__; document.getElementById('descriptor').textContent =
d ? 'Running in ZEL ' + d.version + ' on ' + d.platform : 'Not in the desktop client';</script>
</body></html>""" % harness.EXTERNAL_HOST


def screenshot(display, path):
    """The whole virtual screen as a PNG (GDK over the test display)."""
    script = ("import gi, sys; gi.require_version('Gdk', '3.0'); from gi.repository import Gdk;"
              "d = Gdk.Display.open(sys.argv[1]); w = d.get_default_screen().get_root_window();"
              "Gdk.pixbuf_get_from_window(w, 0, 0, w.get_width(), w.get_height()).savev(sys.argv[2], 'png', [], [])")
    subprocess.run(["/usr/bin/python3", "-c", script, display, path], check=True)


class Demo(harness.AppTestCase):
    # ZEL_DEMO_SESSION=wayland: in the headless Wayland compositor, one shot by its own screenshooter.
    SESSION = os.environ.get("ZEL_DEMO_SESSION") or "x11"

    def app_env(self):
        env = super().app_env()
        outer = os.environ.get("ZEL_DEMO_OUTER_DISPLAY")
        if outer and not os.environ.get("ZEL_DEMO_SHOTS"):
            env["DISPLAY"] = outer
        return env

    def runTest(self):
        shots = os.environ.get("ZEL_DEMO_SHOTS")
        self.service.page("/inbox", INBOX)
        if not shots:
            app = self.start_app()
            print("\nZEL is running against the sample service on https://%s/inbox (display %s)."
                  % (PRODUCTION_HOST, self.app_env().get("DISPLAY") or self.app_env().get("WAYLAND_DISPLAY")))
            print("Diagnostic log: %s\nPress Ctrl-C to stop." % app.log_path, flush=True)
            while app.alive():
                time.sleep(0.5)
            return
        os.makedirs(shots, exist_ok=True)
        if self.SESSION == "wayland":
            app = self.start_app()
            app.wait_for("PAGE_LOAD url=https://%s/inbox" % PRODUCTION_HOST, timeout=60)
            time.sleep(1.5)
            os.replace(self.display.screenshot(shots), os.path.join(shots, "wayland-service-page.png"))
            app.kill()
            return
        # Connecting: the probe is held for a while so the state can be seen.
        self.service.route("/icon.svg", harness.ICON_SVG, content_type="image/svg+xml", delay=6)
        app = self.start_app()
        app.wait_for("TITLE url=zel://localhost/index.html title=ZEL — 연결 중")
        time.sleep(1.5)
        screenshot(self.display.name, os.path.join(shots, "boot-connecting.png"))
        app.wait_for("PAGE_LOAD url=https://%s/inbox" % PRODUCTION_HOST, timeout=60)
        time.sleep(1.5)
        screenshot(self.display.name, os.path.join(shots, "service-page.png"))
        app.kill()
        self.service.down()
        app = self.start_app()
        app.wait_for("OFFLINE", timeout=60)
        time.sleep(1.5)
        screenshot(self.display.name, os.path.join(shots, "boot-cannot-connect.png"))
        app.kill()
        # The service notifies: the desktop's notification server shows it beside the window.
        self.service.up()
        notify = INBOX.replace("</body>", "<script>window.addEventListener('load', () => setTimeout(() =>"
                               " window.__ZEL_IPC__.invoke('plugin:zel-app|notify_desktop', {title: '새 메시지',"
                               " body: '김지우: 회의 자료를 올렸어요', href: '/inbox'}), 500));</script></body>")
        self.service.page("/notify", notify)
        app = self.start_app(env={"ZEL_APP_URL": self.service.url("/notify")})
        app.wait_for("PAGE_LOAD url=https://%s/notify" % PRODUCTION_HOST, timeout=60)
        time.sleep(3)
        screenshot(self.display.name, os.path.join(shots, "window-and-notification.png"))
        app.kill()
