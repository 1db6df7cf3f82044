"""Downloads, end to end: a cross-site frame's scripts alone save nothing, however they try, while
the service page's own script, a real click in the frame and the context menu's save entry still
save; saved names never start with a dot, even when the download folder is the home folder; and a
link in the download folder named like a download never leads the file outside."""

import json
import os
import re
import time

import harness
from harness import EXTERNAL_HOST, PRODUCTION_HOST

# How long a negative check waits for something that must not happen.
QUIET_S = 3

SERVICE = "https://%s" % PRODUCTION_HOST
FOREIGN = "https://%s" % EXTERNAL_HOST


def attachment(name):
    return [("Content-Disposition", 'attachment; filename="%s"' % name)]


# The top page: embeds `frames` once loaded, then runs `steps` (scripts of its own) one after
# another, reporting each; the engine takes one download per navigation, so they are spaced.
TOP = """
var frames = %s, steps = %s;
window.addEventListener('load', function () {
  frames.forEach(function (src) {
    var f = document.createElement('iframe');
    f.src = src;
    f.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:600px;border:0';
    document.body.appendChild(f);
  });
  steps.forEach(function (step, i) {
    setTimeout(function () { eval(step); report({top: i}); }, 500 + i * 1500);
  });
  report({top: 'loaded'});
});
"""

# A link download made and clicked by script alone.
def link_download(href, target=None):
    return ("var a = document.createElement('a'); a.href = %s; a.download = 'x';%s"
            " document.body.appendChild(a); a.click();" % (
                json.dumps(href), " a.target = %s;" % json.dumps(target) if target else ""))


class DownloadSafety(harness.AppTestCase):
    def setUp(self):
        super().setUp()
        self.served = {}

    def file(self, path, host=PRODUCTION_HOST, attach=False, body=None):
        """Serves a file at path on host (as an attachment when asked); returns its address."""
        body = body if body is not None else ("%s%s\n" % (host, path)).encode()
        self.served[(host, path)] = body
        self.service.route(path, body, content_type="application/octet-stream",
                           headers=attachment(os.path.basename(path)) if attach else (), host=host)
        return "https://%s%s" % (host, path)

    def frame(self, path, script="", body=""):
        """A page of the other site whose script runs once it has loaded, then reports."""
        self.service.report_page(path, "document.write(%s);\nwindow.addEventListener('load', function () {"
                                       " setTimeout(function () { %s; report({frame: %s}); }, 300); });"
                                 % (json.dumps(body), script, json.dumps(path)),
                                 title="Frame", host=EXTERNAL_HOST,
                                 head="<style>body{margin:0} a{display:block;height:280px}</style>")
        return FOREIGN + path

    def start(self, frames=(), steps=(), env=None):
        url = self.service.report_page("/top", TOP % (json.dumps(list(frames)), json.dumps(list(steps))),
                                       title="Top")
        app = self.start_app(env=dict({"ZEL_APP_URL": url}, **(env or {})))
        self.service.wait_report({"top": "loaded"}, timeout=60)
        return app

    def wait_saved(self, app, folder, names, timeout=30):
        """Waits until folder holds exactly `names`, each file with its bytes (links as they are)."""
        def complete():
            present = sorted(os.listdir(folder))
            paths = [os.path.join(folder, n) for n in present]
            return present == sorted(names) and all(os.path.islink(p) or os.path.getsize(p) > 0 for p in paths)
        self.assertTrue(harness.wait_until(complete, timeout), "%s%s" % (os.listdir(folder), app.describe()))

    def downloads(self, app):
        return [r for r in app.records() if r.startswith("DOWNLOAD ")]

    def click(self, app, x, y, button="1"):
        harness._x(self.display.name, "xdotool", "mousemove", "--window", str(app.window_id()), str(x), str(y),
                   "click", button)

    # -- a cross-site frame, by script alone

    def test_a_cross_site_frames_scripts_alone_save_nothing(self):
        blocked = [self.file("/ext/link.bin", EXTERNAL_HOST), self.file("/ext/self.bin", EXTERNAL_HOST, attach=True),
                   self.file("/attach/service.bin", attach=True), self.file("/attach/nested.bin", attach=True)]
        many = [self.file("/ext/many-%d.bin" % i, EXTERNAL_HOST) for i in range(5)]
        frames = [
            self.frame("/f-link", link_download("/ext/link.bin")),
            self.frame("/f-self", "location.href = '/ext/self.bin'"),
            self.frame("/f-service", "location.href = %s" % json.dumps(SERVICE + "/attach/service.bin")),
            self.frame("/f-nested", "var f = document.createElement('iframe'); f.src = %s;"
                                    " document.body.appendChild(f)" % json.dumps(SERVICE + "/attach/nested.bin")),
            # Any number of them: one after another, as the engine takes one download per navigation.
            self.frame("/f-many", "".join("setTimeout(function () { %s }, %d);" % (
                link_download("/ext/many-%d.bin" % i), i * 500) for i in range(5))),
        ]
        app = self.start(frames=frames)
        for address in blocked + many:
            app.wait_for("DOWNLOAD Block url=%s reason=other-origin" % address, timeout=60)
        time.sleep(QUIET_S)

        self.assertEqual(os.listdir(self.user.downloads), [], app.describe())
        self.assertEqual([r for r in self.downloads(app) if not r.endswith("reason=other-origin")], [],
                         app.describe())
        self.assertEqual(len(self.downloads(app)), len(blocked) + len(many), app.describe())

    def test_a_cross_site_frame_moving_the_window_to_a_file_saves_nothing(self):
        # Refused by whichever rule comes first: the frame may not move the window by script alone,
        # and the file was asked for from another site.
        top_file = self.file("/attach/top.bin", attach=True)
        self.file("/ext/link-top.bin", EXTERNAL_HOST)
        app = self.start(frames=[self.frame("/f-top", "top.location = %s" % json.dumps(top_file)),
                                 self.frame("/f-link-top", link_download("/ext/link-top.bin", "_top"))])
        self.service.wait_report({"frame": "/f-top"}, timeout=30)
        self.service.wait_report({"frame": "/f-link-top"}, timeout=30)
        time.sleep(QUIET_S)
        self.assertEqual(os.listdir(self.user.downloads), [], app.describe())
        self.assertEqual([r for r in self.downloads(app) if "Allow" in r], [], app.describe())

    # -- the service page's own script

    def test_the_service_pages_own_script_saves(self):
        link = self.file("/files/report.bin")
        own = self.file("/attach/own.bin", attach=True)
        framed = self.file("/attach/framed.bin", attach=True)
        app = self.start(steps=[
            link_download("/files/report.bin"),
            "location.href = '/attach/own.bin'",
            "var f = document.createElement('iframe'); f.src = '/attach/framed.bin'; document.body.appendChild(f)",
        ])
        self.wait_saved(app, self.user.downloads, ["report.bin", "own.bin", "framed.bin"])
        for name, address in (("report.bin", link), ("own.bin", own), ("framed.bin", framed)):
            app.wait_for("DOWNLOAD Allow url=%s reason=service-page" % address)
            with open(os.path.join(self.user.downloads, name), "rb") as f:
                self.assertEqual(f.read(), self.served[(PRODUCTION_HOST, address[len(SERVICE):])])
        self.assertEqual(len(self.downloads(app)), 3, app.describe())

    # -- a user's click in the cross-site frame, and the context menu

    def test_a_click_in_the_cross_site_frame_saves(self):
        clicked = self.file("/ext/click.bin", EXTERNAL_HOST)
        redirected = self.file("/ext/after-redirect.bin", EXTERNAL_HOST, attach=True)
        self.service.redirect("/ext/redirect", redirected, host=EXTERNAL_HOST)
        frame = self.frame("/f-click", "", body="<a download href='/ext/click.bin'>save</a>"
                                                "<a href='/ext/redirect'>save after a redirect</a>")
        app = self.start(frames=[frame])
        self.service.wait_report({"frame": "/f-click"}, timeout=30)
        self.click(app, 100, 100)
        app.wait_for("DOWNLOAD Allow url=%s reason=user-action" % clicked, timeout=30)
        self.wait_saved(app, self.user.downloads, ["click.bin"])
        # The engine keeps the click across the redirect to the file.
        self.click(app, 100, 400)
        app.wait_for("DOWNLOAD Allow url=%s reason=user-action" % redirected, timeout=30)
        self.wait_saved(app, self.user.downloads, ["click.bin", "after-redirect.bin"])
        self.assertEqual(len(self.downloads(app)), 2, app.describe())

    def test_the_context_menus_save_entry_saves_an_image_of_another_site(self):
        png = bytes.fromhex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489"
                            "0000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082")
        self.service.route("/pic.png", png, content_type="image/png", host=EXTERNAL_HOST)
        app = self.start(steps=["document.body.insertAdjacentHTML('beforeend', '<img src=\"%s/pic.png\""
                                " style=\"position:fixed;left:0;top:0;width:300px;height:300px\">')" % FOREIGN])
        self.service.wait_request(lambda r: r.host == EXTERNAL_HOST and r.path == "/pic.png", timeout=30)
        time.sleep(1)
        self.click(app, 100, 100, "3")
        app.wait_for(re.compile(r"^CONTEXT_MENU entries=save-image,"), timeout=30)
        time.sleep(0.5)
        harness._x(self.display.name, "xdotool", "key", "Down", "Return")  # the first entry: save the image
        app.wait_for("DOWNLOAD Allow url=%s/pic.png reason=user-action" % FOREIGN, timeout=30)
        self.wait_saved(app, self.user.downloads, ["pic.png"])

    # -- names

    def test_a_leading_dot_is_saved_as_an_underscore(self):
        self.file("/files/.bash_profile")
        self.file("/attach/.hidden.cfg", attach=True)
        app = self.start(steps=[link_download("/files/.bash_profile"), "location.href = '/attach/.hidden.cfg'"])
        self.wait_saved(app, self.user.downloads, ["_bash_profile", "_hidden.cfg"])
        app.wait_for("DOWNLOAD Allow url=%s/files/.bash_profile reason=service-page" % SERVICE)

    def test_a_download_folder_that_is_the_home_folder_gets_no_dotfile(self):
        home = self.user.home
        with open(os.path.join(self.user.config, "user-dirs.dirs"), "w", encoding="utf-8") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME"\n')
        self.file("/files/.bash_profile")
        self.file("/ext/.bash_profile", EXTERNAL_HOST)
        self.file("/ext/.profile", EXTERNAL_HOST)
        frames = [self.frame("/f-script", link_download("/ext/.bash_profile")),
                  self.frame("/f-click", "", body="<a download href='/ext/.profile'>save</a>")]
        app = self.start(frames=frames, steps=[link_download("/files/.bash_profile")],
                         env={"XDG_DOWNLOAD_DIR": home})
        app.wait_for("DOWNLOAD Allow url=%s/files/.bash_profile reason=service-page" % SERVICE)
        app.wait_for("DOWNLOAD Block url=%s/ext/.bash_profile reason=other-origin" % FOREIGN, timeout=30)
        self.service.wait_report({"frame": "/f-click"}, timeout=30)
        self.click(app, 100, 100)
        app.wait_for("DOWNLOAD Allow url=%s/ext/.profile reason=user-action" % FOREIGN, timeout=30)
        self.assertTrue(harness.wait_until(lambda: all(
            os.path.isfile(os.path.join(home, n)) and os.path.getsize(os.path.join(home, n)) > 0
            for n in ("_bash_profile", "_profile")), 30), "%s%s" % (os.listdir(home), app.describe()))
        time.sleep(QUIET_S)
        for name in (".bash_profile", ".profile"):
            self.assertFalse(os.path.lexists(os.path.join(home, name)), name)
        with open(os.path.join(home, "_bash_profile"), "rb") as f:
            self.assertEqual(f.read(), self.served[(PRODUCTION_HOST, "/files/.bash_profile")])

    # -- links in the download folder

    def test_a_link_named_like_the_download_never_leads_outside(self):
        downloads = self.user.downloads
        outside = os.path.join(self.user.root, "outside")
        os.makedirs(outside)
        with open(os.path.join(outside, "report.bin"), "w") as f:
            f.write("outside\n")
        os.symlink(os.path.join(outside, "report.bin"), os.path.join(downloads, "report.bin"))  # to a file
        os.symlink(os.path.join(outside, "new.bin"), os.path.join(downloads, "new.bin"))  # dangling
        os.symlink(outside, os.path.join(downloads, "notes.txt"))  # to a folder
        for name in ("report.bin", "new.bin", "notes.txt"):
            self.file("/files/" + name)
        app = self.start(steps=[link_download("/files/" + n) for n in ("report.bin", "new.bin", "notes.txt")])
        saved = ["report (1).bin", "new (1).bin", "notes (1).txt"]
        self.wait_saved(app, downloads, ["report.bin", "new.bin", "notes.txt"] + saved)
        for name in saved:
            path = os.path.join(downloads, name)
            self.assertFalse(os.path.islink(path), name)
            self.assertEqual(os.path.dirname(os.path.realpath(path)), os.path.realpath(downloads))
        self.assertEqual(sorted(os.listdir(outside)), ["report.bin"])
        with open(os.path.join(outside, "report.bin")) as f:
            self.assertEqual(f.read(), "outside\n")
        for name in ("report.bin", "new.bin", "notes.txt"):
            self.assertTrue(os.path.islink(os.path.join(downloads, name)), name)

    def test_a_download_folder_given_through_a_link_is_the_folder_it_names(self):
        real = os.path.join(self.user.home, "disk", "Downloads")
        os.makedirs(real)
        link = os.path.join(self.user.home, "dl")
        os.symlink(real, link)
        with open(os.path.join(self.user.config, "user-dirs.dirs"), "w", encoding="utf-8") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/dl"\n')
        self.file("/files/report.bin")
        app = self.start(steps=[link_download("/files/report.bin")], env={"XDG_DOWNLOAD_DIR": link})
        self.wait_saved(app, real, ["report.bin"])
        self.assertTrue(os.path.islink(link))
        self.assertEqual(os.listdir(self.user.downloads), [])


if __name__ == "__main__":
    raise SystemExit("run through run.sh")
