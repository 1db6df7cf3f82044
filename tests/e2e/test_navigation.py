"""Navigation policy end to end: what stays in the window, what goes to xdg-open, what is refused,
and the records each decision leaves in the log."""

import json
import os
import time

import harness
from harness import PRODUCTION_HOST, STAGING_HOST, EXTERNAL_HOST, PREVIEW_HOST

# How long a negative check waits for something that must not happen.
QUIET_S = 3

# Clicks each address as a link, one after another, then reports; the page itself stays.
CLICKER = """
var links = %s;
var i = 0;
function next() {
  if (i >= links.length) { report({done: true}); return; }
  var a = document.createElement('a');
  a.href = links[i++];
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(next, 400);
}
window.addEventListener('load', function () { setTimeout(next, 200); });
"""


class Navigation(harness.AppTestCase):
    def start_on(self, path, script):
        url = self.service.report_page(path, script, title="Links")
        return self.start_app(env={"ZEL_APP_URL": url})

    def nav_records(self, app):
        return [r for r in app.records() if r.split(" ")[0] in ("NAV", "NEW_WINDOW", "EXTERNAL_OPEN",
                                                                  "EXTERNAL_OPEN_FAILED")]

    def test_links_are_kept_sent_out_or_refused(self):
        external = "https://%s/zel-smoke?token=SECRET#frag" % EXTERNAL_HOST
        links = [
            "http://%s/inbox?token=SECRET" % PRODUCTION_HOST,
            "mailto:someone@example.org?subject=SECRET",
            "tel:+82101234",
            "about:blank#x",
            "zel://localhost:8080/index.html",
            "https://vercel.live/feedback?token=SECRET",
            "https://user:SECRET@%s/inbox" % PRODUCTION_HOST,
            "data:text/html,SECRET",
            external,
        ]
        app = self.start_on("/links", CLICKER % json.dumps(links))
        self.service.wait_report({"done": True}, timeout=60)
        app.wait_for("EXTERNAL_OPEN url=https://%s/zel-smoke" % EXTERNAL_HOST)
        records = self.nav_records(app)
        expected = [
            "NAV Allow url=zel://localhost/index.html",
            "NAV Allow url=https://%s/links" % PRODUCTION_HOST,
            "NAV OpenExternal url=http://%s/inbox" % PRODUCTION_HOST,
            "EXTERNAL_OPEN url=http://%s/inbox" % PRODUCTION_HOST,
            "NAV OpenExternal url=mailto:",
            "EXTERNAL_OPEN url=mailto:",
            "NAV OpenExternal url=tel:",
            "EXTERNAL_OPEN url=tel:",
            "NAV Block url=about:",
            "NAV Block url=zel://localhost:8080/index.html",
            "NAV Block url=https://vercel.live/feedback",
            "NAV Block url=https://%s/inbox" % PRODUCTION_HOST,
            "NAV Block url=data:",
            "NAV OpenExternal url=https://%s/zel-smoke" % EXTERNAL_HOST,
            "EXTERNAL_OPEN url=https://%s/zel-smoke" % EXTERNAL_HOST,
        ]
        self.assertEqual(records, expected, app.describe())
        self.assertNotIn("SECRET", app.log_text())
        harness.wait_until(lambda: len(self.xdg_open.calls()) >= 4, 10)
        opened = [call[-1] for call in self.xdg_open.calls()]
        self.assertEqual(opened, ["http://%s/inbox?token=SECRET" % PRODUCTION_HOST,
                                  "mailto:someone@example.org?subject=SECRET", "tel:+82101234", external])
        # Nothing left the window: the page that clicked is still the last one loaded.
        self.assertTrue([r for r in app.records() if r.startswith("PAGE_LOAD")][-1].startswith(
            "PAGE_LOAD url=https://%s/links title=" % PRODUCTION_HOST))

    def test_same_external_link_twice_opens_once(self):
        twice = ["https://%s/a" % EXTERNAL_HOST] * 2 + ["https://%s/b" % EXTERNAL_HOST]
        script = (CLICKER % json.dumps(twice)).replace("setTimeout(next, 400)", "setTimeout(next, 100)")
        app = self.start_on("/twice", script)
        self.service.wait_report({"done": True}, timeout=60)
        app.wait_for("EXTERNAL_OPEN url=https://%s/b" % EXTERNAL_HOST)
        opened = [r for r in app.records() if r.startswith("EXTERNAL_OPEN")]
        self.assertEqual(opened, ["EXTERNAL_OPEN url=https://%s/a" % EXTERNAL_HOST,
                                  "EXTERNAL_OPEN url=https://%s/b" % EXTERNAL_HOST])
        harness.wait_until(lambda: len(self.xdg_open.calls()) >= 2, 10)
        self.assertEqual([c[-1] for c in self.xdg_open.calls()],
                         ["https://%s/a" % EXTERNAL_HOST, "https://%s/b" % EXTERNAL_HOST])

    def test_opener_failure_is_reported(self):
        self.xdg_open.fail("no browser here")
        app = self.start_on("/fail", CLICKER % json.dumps(["mailto:x@example.org"]))
        app.wait_for("EXTERNAL_OPEN_FAILED")
        self.assertTrue(any(line.startswith("external open failed: ") for line in app.stderr_lines()),
                        app.describe())

    def test_window_open_loads_in_the_main_window(self):
        target = "https://%s/opened?token=SECRET" % STAGING_HOST
        self.service.page("/opened", "<title>Opened</title>opened")
        app = self.start_on("/opener", "window.addEventListener('load', function () {"
                                       " setTimeout(function () { window.open(%s); }, 200); });"
                            % json.dumps(target))
        app.wait_for("PAGE_LOAD url=https://%s/opened" % STAGING_HOST)
        records = self.nav_records(app)
        self.assertIn("NEW_WINDOW Allow url=https://%s/opened" % STAGING_HOST, records)
        self.assertEqual(len(self.display.windows(pid=app.proc.pid)), 1)
        self.assertNotIn("SECRET", app.log_text())

    def test_window_open_of_an_empty_page_keeps_the_service_page(self):
        self.service.page("/after", "<title>After</title>after")
        app = self.start_on("/blank", "window.addEventListener('load', function () { setTimeout(function () {"
                                      " window.open('about:blank'); window.open();"
                                      " setTimeout(function () { location.href = '/after'; }, 1000); }, 200); });")
        # The page itself is still there to go on to /after.
        app.wait_for("PAGE_LOAD url=https://%s/after" % PRODUCTION_HOST)
        records = self.nav_records(app)
        self.assertIn("NEW_WINDOW Allow url=about:", records)
        self.assertNotIn("NAV Allow url=about:", records)
        self.assertEqual(len(self.display.windows(pid=app.proc.pid)), 1)

    def test_window_open_of_a_foreign_site_by_script_alone_opens_nothing(self):
        app = self.start_on("/foreign", "window.addEventListener('load', function () {"
                                        " setTimeout(function () { window.open('https://%s/w'); }, 200); });"
                            % EXTERNAL_HOST)
        app.wait_for("NEW_WINDOW Block url=https://%s/w" % EXTERNAL_HOST)
        time.sleep(QUIET_S)
        self.assertEqual(self.xdg_open.calls(), [])
        self.assertNotIn("EXTERNAL_OPEN url=https://%s/w" % EXTERNAL_HOST, app.records())


# Each frame reports that it loaded, from wherever it ended up.
FRAME_REPORT = "report({frame: %s, at: location.href});"
TOP_WITH_FRAMES = """
function frame(src) {
  var f = document.createElement('iframe');
  f.src = src;
  document.body.appendChild(f);
}
window.addEventListener('load', function () {
  %s.forEach(frame);
  setTimeout(function () { document.title = 'After frames'; report({top: 'done'}); }, 4000);
});
"""


class Frames(harness.AppTestCase):
    def frame_page(self, path, name, host=EXTERNAL_HOST, script=""):
        self.service.report_page(path, script + FRAME_REPORT % json.dumps(name), title=name, host=host)

    def test_frames_load_in_their_frame_and_open_nothing(self):
        self.frame_page("/embed", "foreign")
        self.frame_page("/same", "same", host=PRODUCTION_HOST)
        self.frame_page("/landed", "landed")
        self.service.report_page("/hop", "setTimeout(function () { location.href = 'https://%s/landed?t=SECRET'; }, 100);"
                                 % EXTERNAL_HOST)
        self.frame_page("/popper", "popper",
                        script="for (var i = 0; i < 20; i++) window.open('https://%s/pop?' + i);" % EXTERNAL_HOST)
        self.service.page("/feedback", "<title>feedback</title>feedback", host=PREVIEW_HOST)
        frames = ["https://%s/embed?t=SECRET" % EXTERNAL_HOST, "/same", "/hop",
                  "https://%s/popper" % EXTERNAL_HOST, "https://%s/feedback" % PREVIEW_HOST]
        url = self.service.report_page("/top", TOP_WITH_FRAMES % json.dumps(frames), title="Top")
        app = self.start_app(env={"ZEL_APP_URL": url})
        for name in ("foreign", "same", "landed", "popper"):
            report = self.service.wait_report(lambda r, name=name: r.get("frame") == name, timeout=60)
            self.assertNotIn("uncaught", report)
        self.service.wait_report({"top": "done"}, timeout=60)
        app.wait_for("TITLE url=https://%s/top title=After frames" % PRODUCTION_HOST)
        time.sleep(QUIET_S)

        self.assertEqual(self.xdg_open.calls(), [])
        self.assertEqual([r.path for r in self.service.requests() if r.host == PREVIEW_HOST], [])
        records = app.records()
        self.assertEqual([r for r in records if r.startswith("EXTERNAL_OPEN")], [])
        # What the window shows is the top page throughout, from its own NAV Allow on.
        top = "https://%s/top" % PRODUCTION_HOST
        self.assertEqual(set(app.trail_after("NAV Allow url=%s" % top)), {"url=%s" % top}, app.describe())
        titles = [r for r in records if r.startswith("TITLE")]
        self.assertEqual(titles[-2:], ["TITLE url=https://%s/top title=Top" % PRODUCTION_HOST,
                                       "TITLE url=https://%s/top title=After frames" % PRODUCTION_HOST])
        self.assertEqual([r for r in records if r.startswith("PAGE_LOAD")][-1],
                         "PAGE_LOAD url=https://%s/top title=Top" % PRODUCTION_HOST)
        for line in ("NAV_FRAME Allow url=https://%s/embed" % EXTERNAL_HOST,
                     "NAV Allow url=https://%s/same" % PRODUCTION_HOST,
                     "NAV_FRAME Allow url=https://%s/landed" % EXTERNAL_HOST,
                     "NAV_FRAME Allow url=https://%s/popper" % EXTERNAL_HOST,
                     "NAV Block url=https://%s/feedback" % PREVIEW_HOST):
            self.assertIn(line, records)
        self.assertEqual(records.count("NEW_WINDOW Block url=https://%s/pop" % EXTERNAL_HOST), 20)
        self.assertNotIn("SECRET", app.log_text())

    def test_rules_compiled_once_are_loaded_by_later_starts_and_old_ones_removed(self):
        self.frame_page("/embed", "foreign")
        url = self.service.report_page("/top", TOP_WITH_FRAMES % json.dumps(["https://%s/embed" % EXTERNAL_HOST]),
                                       title="Top")
        rules = os.path.join(self.user.cache, "com.zelora.app", "content-rules")

        def stored():
            return {name: (st.st_ino, st.st_mtime_ns) for name in os.listdir(rules)
                    for st in [os.stat(os.path.join(rules, name))]}

        def start():
            since = len(self.service.reports())
            app = self.start_app(env={"ZEL_APP_URL": url})
            self.service.wait_report(lambda r: r.get("frame") == "foreign", timeout=60, since=since)
            app.wait_for("NAV_FRAME Allow url=https://%s/embed" % EXTERNAL_HOST)
            return app

        start().terminate()
        [compiled] = stored()
        # As an earlier version left them: compiled under the old name, none under the current one.
        old = os.path.join(rules, "ContentRuleList-frames")
        os.rename(os.path.join(rules, compiled), old)
        app = start()
        self.assertTrue(harness.wait_until(lambda: set(stored()) == {compiled}, 10), "%s%s" % (stored(), app.describe()))
        app.terminate()
        first = stored()
        start().terminate()
        self.assertEqual(stored(), first, "a later start compiled the rules again")

    def click(self, wid, x, y):
        harness._x(self.display.name, "xdotool", "mousemove", "--window", str(wid), str(x), str(y), "click", "1")

    def test_clicks_open_new_window_links_of_frames_and_links_of_the_page(self):
        self.service.page("/clickme", "<!doctype html><style>body{margin:0} a{display:block;height:300px}</style>"
                                      "<a target=_blank href='https://%s/outside?x=1'>outside</a>" % EXTERNAL_HOST,
                          host=EXTERNAL_HOST)
        top = ("<!doctype html><title>Top</title><style>body{margin:0} iframe,a{position:fixed;left:0;width:400px;"
               "border:0;display:block} iframe{top:0;height:300px} a{top:320px;height:100px}</style>"
               "<iframe src='https://%s/clickme'></iframe><a href='https://%s/top-link'>top</a>"
               % (EXTERNAL_HOST, EXTERNAL_HOST))
        self.service.page("/top", top)
        app = self.start_app(env={"ZEL_APP_URL": self.service.url("/top")})
        wid = app.window_id()
        app.wait_for("PAGE_LOAD url=https://%s/top" % PRODUCTION_HOST)
        self.service.wait_request(lambda r: r.path == "/clickme", timeout=30)
        app.wait_for("NAV_FRAME Allow url=https://%s/clickme" % EXTERNAL_HOST)

        self.click(wid, 100, 100)
        harness.wait_until(lambda: self.xdg_open.calls(), 15)
        self.assertEqual([c[-1] for c in self.xdg_open.calls()], ["https://%s/outside?x=1" % EXTERNAL_HOST],
                         app.describe())
        self.assertIn("NEW_WINDOW OpenExternal url=https://%s/outside" % EXTERNAL_HOST, app.records())

        self.click(wid, 100, 350)
        harness.wait_until(lambda: len(self.xdg_open.calls()) >= 2, 15)
        self.assertEqual([c[-1] for c in self.xdg_open.calls()][1:], ["https://%s/top-link" % EXTERNAL_HOST])
        self.assertIn("NAV OpenExternal url=https://%s/top-link" % EXTERNAL_HOST, app.records())
        time.sleep(QUIET_S)
        self.assertEqual(len(self.xdg_open.calls()), 2)
        # The foreign page was never asked for, and the window still shows the top page.
        self.assertNotIn("/top-link", self.service.paths())
        self.assertEqual([r for r in app.records() if r.startswith("PAGE_LOAD")][-1],
                         "PAGE_LOAD url=https://%s/top title=Top" % PRODUCTION_HOST)


class SmokeNavCase(harness.AppTestCase):
    def test_nav_case_runs_once_on_the_service(self):
        app = self.start_app(env={"ZEL_SMOKE_NAV_CASES": ""})
        app.wait_for("EXTERNAL_OPEN url=https://%s/zel-smoke" % EXTERNAL_HOST)
        records = app.records()
        self.assertIn("NAV OpenExternal url=https://%s/zel-smoke" % EXTERNAL_HOST, records)
        self.assertEqual(sum(1 for r in records if r.startswith("EXTERNAL_OPEN")), 1)
