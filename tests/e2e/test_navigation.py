"""Navigation policy end to end: what stays in the window, what goes to xdg-open, what is refused,
and the records each decision leaves in the log."""

import json

import harness
from harness import PRODUCTION_HOST, STAGING_HOST, EXTERNAL_HOST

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

    def test_window_open_of_a_foreign_site_goes_to_the_browser(self):
        app = self.start_on("/foreign", "window.addEventListener('load', function () {"
                                        " setTimeout(function () { window.open('https://%s/w'); }, 200); });"
                            % EXTERNAL_HOST)
        app.wait_for("EXTERNAL_OPEN url=https://%s/w" % EXTERNAL_HOST)
        self.assertIn("NEW_WINDOW OpenExternal url=https://%s/w" % EXTERNAL_HOST, self.nav_records(app))


class SmokeNavCase(harness.AppTestCase):
    def test_nav_case_runs_once_on_the_service(self):
        app = self.start_app(env={"ZEL_SMOKE_NAV_CASES": ""})
        app.wait_for("EXTERNAL_OPEN url=https://%s/zel-smoke" % EXTERNAL_HOST)
        records = app.records()
        self.assertIn("NAV OpenExternal url=https://%s/zel-smoke" % EXTERNAL_HOST, records)
        self.assertEqual(sum(1 for r in records if r.startswith("EXTERNAL_OPEN")), 1)
