"""What a page can ask of the desktop: camera and microphone behind the client's own prompt, a
context menu fit for one window, and script dialogs that hold nothing else up."""

import json
import os
import re
import time

import harness
from harness import PRODUCTION_HOST, EXTERNAL_HOST

QUIET_S = 3

# Asks for the camera and the microphone once loaded and reports what it got.
CALL_PAGE = """
window.addEventListener('load', function () {
  navigator.mediaDevices.getUserMedia({video: true, audio: true}).then(function (stream) {
    report({granted: stream.getTracks().map(function (t) { return t.kind; }).sort()});
  }, function (e) { report({refused: e.name}); });
});
"""


class Permissions(harness.AppTestCase):
    def start_call(self):
        url = self.service.report_page("/call", CALL_PAGE, title="Call")
        return self.start_app(env={"ZEL_APP_URL": url + "?room=SECRET"})

    def prompt(self, app, timeout=60):
        """The prompt window: the client's own, titled with the service's host."""
        found = harness.wait_until(lambda: self.display.windows(name=re.escape(PRODUCTION_HOST)),
                                   timeout, 0.1)
        self.assertTrue(found, app.describe())
        return found[0]

    def keys(self, wid, *keys):
        """Keys typed into the prompt, as a user would (events sent to one window, GTK ignores)."""
        harness._x(self.display.name, "xdotool", "windowactivate", "--sync", str(wid))
        for k in keys:
            harness._x(self.display.name, "xdotool", "key", k)

    def test_allow_remembered_applies_on_the_next_start_without_a_prompt(self):
        app = self.start_call()
        wid = self.prompt(app)
        self.assertIsNone(next((r for r in self.service.reports() if "granted" in r or "refused" in r), None))
        self.keys(wid, "alt+r", "alt+a")
        self.assertEqual(self.service.wait_report(lambda r: "granted" in r or "refused" in r, timeout=30),
                         {"granted": ["audio", "video"]})
        app.wait_for("PERMISSION camera,microphone Allow asked url=https://%s/call" % PRODUCTION_HOST)
        self.assertNotIn("SECRET", app.log_text())
        with open(os.path.join(self.user.data, "com.zelora.app", "permissions.json"), encoding="utf-8") as f:
            saved = json.load(f)
        self.assertEqual(saved, {"https://%s" % PRODUCTION_HOST: {"camera": "allow", "microphone": "allow"}})
        app.terminate()

        since = len(self.service.reports())
        second = self.start_call()
        report = self.service.wait_report(lambda r: "granted" in r or "refused" in r, timeout=60, since=since)
        self.assertEqual(report, {"granted": ["audio", "video"]})
        second.wait_for("PERMISSION camera,microphone Allow remembered url=https://%s/call" % PRODUCTION_HOST)
        self.assertEqual(self.display.windows(name=re.escape(PRODUCTION_HOST)), [])

    def test_deny_rejects_and_is_asked_again_next_time(self):
        app = self.start_call()
        self.keys(self.prompt(app), "alt+d")
        self.assertEqual(self.service.wait_report(lambda r: "granted" in r or "refused" in r, timeout=30),
                         {"refused": "NotAllowedError"})
        app.wait_for("PERMISSION camera,microphone Deny asked url=https://%s/call" % PRODUCTION_HOST)
        self.assertFalse(os.path.exists(os.path.join(self.user.data, "com.zelora.app", "permissions.json")))


class ContextMenu(harness.AppTestCase):
    def test_a_links_menu_opens_in_the_browser_once_and_has_only_the_clients_entries(self):
        page = ("<!doctype html><title>Links</title><style>body{margin:0} a{position:fixed;left:0;top:0;"
                "display:block;width:300px;height:200px}</style><a href='https://%s/doc?x=1'>doc</a>" % EXTERNAL_HOST)
        self.service.page("/links", page)
        app = self.start_app(env={"ZEL_APP_URL": self.service.url("/links")})
        wid = app.window_id()
        app.wait_for("PAGE_LOAD url=https://%s/links" % PRODUCTION_HOST)
        harness._x(self.display.name, "xdotool", "windowactivate", "--sync", str(wid))
        harness._x(self.display.name, "xdotool", "mousemove", "--window", str(wid), "100", "100", "click", "3")
        menu = app.wait_for(lambda r: r.startswith("CONTEXT_MENU entries="))
        entries = menu.split("entries=", 1)[1].split(",")
        # Nothing of the engine's own for a link: a second window, "Open Link" (a click does that),
        # "Download Linked File" and its copy entry are gone; what is left (the inspector, where
        # developer extras are on) carries the client's label.
        self.assertEqual(entries[:2], ["open-in-browser", "copy-link-address"])
        for entry in entries[2:]:
            self.assertIn(entry, ("separator", "inspect"), entries)
        time.sleep(0.5)
        harness._x(self.display.name, "xdotool", "key", "Down", "Return")
        harness.wait_until(lambda: self.xdg_open.calls(), 15)
        time.sleep(QUIET_S)
        self.assertEqual([c[-1] for c in self.xdg_open.calls()], ["https://%s/doc?x=1" % EXTERNAL_HOST], app.describe())
        self.assertIn("EXTERNAL_OPEN url=https://%s/doc" % EXTERNAL_HOST, app.records())
