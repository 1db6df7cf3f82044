"""Frames inside a service page, end to end: a truly cross-site frame's scripts neither move the
window nor open anything outside nor replace the page through window.open, frames fail closed when
the window's content rules cannot be stored, and the asset scheme's pages load in no frame; while
the service page's own script and a real click in the frame still do what they did."""

import json
import time

import harness
from harness import ASSET_SCHEME, EXTERNAL_HOST, PRODUCTION_HOST, STAGING_HOST

# How long a negative check waits for something that must not happen.
QUIET_S = 3

# Addresses on the service's own registrable domain but not on its hosts: the policy hands them to
# the system, and the engine lets a cross-site frame move the window there by script alone (it
# refuses that only for another site).
def sibling(i, path="moved"):
    return "https://n%d.%s/%s?t=SECRET" % (i, PRODUCTION_HOST, path)


def sibling_logged(i, path="moved"):
    return "https://n%d.%s/%s" % (i, PRODUCTION_HOST, path)


# The top page: embeds `frames`, reports once loaded, and titles itself "Still here" when a frame
# says it is done (so the log shows the page is still the one the window shows).
TOP = """
window.addEventListener('message', function (e) {
  if (e.data === 'done') { document.title = 'Still here'; report({top: 'still here'}); }
});
window.addEventListener('load', function () {
  %s.forEach(function (src) {
    var f = document.createElement('iframe');
    f.src = src;
    document.body.appendChild(f);
  });
  report({top: 'loaded'});
});
"""


class FrameSafety(harness.AppTestCase):
    def start_with_frames(self, frames, env=None, top_script=""):
        url = self.service.report_page("/top", (TOP % json.dumps(frames)) + top_script, title="Top")
        return self.start_app(env=dict({"ZEL_APP_URL": url}, **(env or {})))

    def frame(self, path, script, host=EXTERNAL_HOST, head=""):
        self.service.report_page(path, script, title="Frame", host=host, head=head)
        return "https://%s%s" % (host, path)

    def assert_page_stays(self, app):
        top = "https://%s/top" % PRODUCTION_HOST
        self.assertEqual(set(app.trail_after("NAV Allow url=%s" % top)), {"url=%s" % top}, app.describe())
        self.assertTrue([r for r in app.records() if r.startswith("PAGE_LOAD")][-1].startswith(
            "PAGE_LOAD url=%s title=" % top), app.describe())

    def test_script_moves_of_the_window_by_a_cross_site_frame_open_nothing_and_move_nothing(self):
        self.service.page("/moved", "<title>Moved</title>moved")
        script = """
var targets = %s, errors = [];
function move(i) {
  if (i === targets.length) { report({frame: 'done', errors: errors}); parent.postMessage('done', '*'); return; }
  try { top.location = targets[i]; } catch (e) { errors.push(String(e)); }
  setTimeout(function () { move(i + 1); }, 400);
}
window.addEventListener('load', function () { setTimeout(function () { move(0); }, 300); });
""" % json.dumps([sibling(i) for i in range(10)] + ["https://%s/moved?t=SECRET" % PRODUCTION_HOST])
        app = self.start_with_frames([self.frame("/mover", script)])
        done = self.service.wait_report(lambda r: r.get("frame") == "done", timeout=60)
        # The engine let every move through: what stopped them is the client's policy.
        self.assertEqual(done["errors"], [])
        self.service.wait_report({"top": "still here"}, timeout=30)
        app.wait_for("TITLE url=https://%s/top title=Still here" % PRODUCTION_HOST)
        time.sleep(QUIET_S)

        self.assertEqual(self.xdg_open.calls(), [])
        records = app.records()
        self.assertEqual([r for r in records if r.startswith("EXTERNAL_OPEN")], [])
        for i in range(10):
            self.assertIn("NAV Block url=%s reason=frame" % sibling_logged(i), records)
        self.assertIn("NAV Block url=https://%s/moved reason=frame" % PRODUCTION_HOST, records)
        self.assertNotIn("NAV Allow url=https://%s/moved" % PRODUCTION_HOST, records)
        # The window learns that the move is the main frame's only when the engine asks for its
        # document, so the request may be out by then; it goes as the frame's, never as typed.
        self.assertEqual({r.header("Sec-Fetch-Site") for r in self.service.requests() if r.path == "/moved"} - {"cross-site"},
                         set())
        self.assert_page_stays(app)
        self.assertNotIn("SECRET", app.log_text())

    def test_window_open_by_a_cross_site_frames_script_alone_does_nothing(self):
        self.service.page("/opened", "<title>Opened</title>opened")
        self.service.page("/opened", "<title>Opened</title>opened", host=STAGING_HOST)
        script = """
window.addEventListener('load', function () {
  setTimeout(function () {
    window.open('https://%s/opened?t=SECRET');
    window.open('https://%s/opened');
    window.open('%s');
    report({frame: 'done'});
    parent.postMessage('done', '*');
  }, 300);
});
""" % (PRODUCTION_HOST, STAGING_HOST, sibling(1, "popup"))
        app = self.start_with_frames([self.frame("/opener", script)])
        self.service.wait_report({"frame": "done"}, timeout=60)
        app.wait_for("TITLE url=https://%s/top title=Still here" % PRODUCTION_HOST)
        time.sleep(QUIET_S)

        records = app.records()
        self.assertIn("NEW_WINDOW Block url=https://%s/opened reason=frame" % PRODUCTION_HOST, records)
        self.assertIn("NEW_WINDOW Block url=https://%s/opened reason=frame" % STAGING_HOST, records)
        self.assertIn("NEW_WINDOW Block url=%s" % sibling_logged(1, "popup"), records)
        self.assertEqual([r for r in records if r.startswith("NEW_WINDOW Allow")], [])
        self.assertNotIn("/opened", self.service.paths())
        self.assertEqual(self.xdg_open.calls(), [])
        self.assertEqual(len(self.display.windows(pid=app.proc.pid)), 1)
        self.assert_page_stays(app)
        self.assertNotIn("SECRET", app.log_text())

    def test_frames_fail_closed_when_the_content_rules_cannot_be_stored(self):
        embed = self.frame("/embed", "report({frame: 'embed'});")
        # Neither the cache folder nor a temporary folder can be written: the rules cannot be stored.
        app = self.start_with_frames([embed + "?t=SECRET"],
                                     env={"XDG_CACHE_HOME": self.readonly_folder(), "TMPDIR": self.readonly_folder()})
        self.service.wait_report({"top": "loaded"}, timeout=60)
        time.sleep(QUIET_S)

        self.assertEqual(self.xdg_open.calls(), [])
        app.wait_for("NAV Block url=%s reason=rules" % embed)
        records = app.records()
        self.assertEqual(records.count("FRAME_RULES_FAILED frames=closed"), 1, app.describe())
        self.assertEqual([r for r in records if r.startswith("EXTERNAL_OPEN")], [])
        self.assertEqual([r.path for r in self.service.requests() if r.host == EXTERNAL_HOST], [])
        self.assertIn("frame rules failed: ", app.stderr)
        self.assert_page_stays(app)
        self.assertNotIn("SECRET", app.log_text())

    def test_the_boot_page_loads_in_no_frame(self):
        self.check_the_boot_page_loads_in_no_frame({})

    def test_the_boot_page_loads_in_no_frame_without_the_content_rules(self):
        # The page's own frame only: without the rules no cross-site frame loads to nest one.
        self.check_the_boot_page_loads_in_no_frame({"XDG_CACHE_HOME": self.readonly_folder(),
                                                    "TMPDIR": self.readonly_folder()}, ("direct",))

    def check_the_boot_page_loads_in_no_frame(self, env, frames=("direct", "nested")):
        boot = "%s://localhost/index.html" % ASSET_SCHEME
        # A frame whose document is reachable from its parent is still the empty page it started as;
        # a document of another origin (the boot page) is not.
        probe = """
function probe(src, name) {
  var f = document.createElement('iframe');
  f.src = src;
  document.body.appendChild(f);
  setTimeout(function () {
    var doc = null;
    try { doc = f.contentDocument; } catch (e) {}
    report({frame: name, shown: doc ? doc.URL : 'another origin'});
  }, 2500);
}
"""
        self.frame("/nest", probe + "probe(%s, 'nested');" % json.dumps(boot))
        app = self.start_with_frames(["https://%s/nest" % EXTERNAL_HOST], env=env,
                                     top_script=probe + "probe(%s, 'direct');" % json.dumps(boot))
        for name in frames:
            got = self.service.wait_report(lambda r, name=name: r.get("frame") == name, timeout=60)
            self.assertNotEqual(got["shown"], "another origin", (name, app.describe()))
            self.assertFalse(got["shown"].startswith(ASSET_SCHEME + ":"), (name, got))
        records = app.records()
        after_top = records[records.index("NAV Allow url=https://%s/top" % PRODUCTION_HOST):]
        self.assertNotIn("NAV Allow url=%s" % boot, after_top, app.describe())
        if env:
            self.assertIn("NAV Block url=%s reason=rules" % boot, after_top, app.describe())
        self.assertEqual(self.xdg_open.calls(), [])
        self.assert_page_stays(app)

    def test_the_pages_own_script_opens_an_outside_address_once(self):
        # A cross-site frame in the page does not take the page's own moves for its own.
        embed = self.frame("/embed", "report({frame: 'embed'});")
        top_script = "setTimeout(function () { location.href = %s; }, 2500);" % json.dumps(sibling(7, "own"))
        app = self.start_with_frames([embed], top_script=top_script)
        self.service.wait_report({"frame": "embed"}, timeout=60)
        app.wait_for("EXTERNAL_OPEN url=%s" % sibling_logged(7, "own"))
        harness.wait_until(lambda: self.xdg_open.calls(), 10)
        time.sleep(QUIET_S)
        self.assertEqual([c[-1] for c in self.xdg_open.calls()], [sibling(7, "own")])
        self.assertIn("NAV OpenExternal url=%s" % sibling_logged(7, "own"), app.records())
        self.assert_page_stays(app)

    def click(self, wid, x, y):
        harness._x(self.display.name, "xdotool", "mousemove", "--window", str(wid), str(x), str(y), "click", "1")

    def test_a_click_on_a_link_in_the_cross_site_frame_opens_it_once(self):
        self.service.page("/links", "<!doctype html><style>body{margin:0} a{display:block;height:300px}</style>"
                                    "<a target=_top href='%s'>outside</a>" % sibling(3, "clicked"),
                          host=EXTERNAL_HOST)
        top = ("<!doctype html><title>Top</title><style>body{margin:0} iframe{position:fixed;left:0;top:0;"
               "width:400px;height:300px;border:0;display:block}</style>"
               "<iframe src='https://%s/links'></iframe>" % EXTERNAL_HOST)
        self.service.page("/top", top)
        app = self.start_app(env={"ZEL_APP_URL": self.service.url("/top")})
        wid = app.window_id()
        app.wait_for("PAGE_LOAD url=https://%s/top" % PRODUCTION_HOST)
        app.wait_for("NAV_FRAME Allow url=https://%s/links" % EXTERNAL_HOST)

        self.click(wid, 100, 100)
        harness.wait_until(lambda: self.xdg_open.calls(), 15)
        time.sleep(QUIET_S)
        self.assertEqual([c[-1] for c in self.xdg_open.calls()], [sibling(3, "clicked")], app.describe())
        self.assertIn("NAV OpenExternal url=%s" % sibling_logged(3, "clicked"), app.records())
        self.assertEqual([r for r in app.records() if r.startswith("PAGE_LOAD")][-1],
                         "PAGE_LOAD url=https://%s/top title=Top" % PRODUCTION_HOST)
