"""The page-to-native bridge end to end: service pages call commands through __ZEL_IPC__ and report
the answers; the grant table, the refusal texts, argument errors, the launcher badge on the session
bus, start at login, the opener's scope and the restart."""

import json
import os
import subprocess
import threading

import harness
from harness import PRODUCTION_HOST, STAGING_HOST

# Every page gets call(cmd, args) -> {ok, value} | {ok: false, error} and run(list of [cmd, args]).
CALLS_JS = """
async function call(cmd, args) {
  try { return {ok: true, value: await window.__ZEL_IPC__.invoke(cmd, args)}; }
  catch (e) { return {ok: false, error: e}; }
}
async function run(calls) {
  const out = [];
  for (const [cmd, args] of calls) out.push(await call(cmd, args));
  return out;
}
// Waits until the test lets step n begin (GET /go answers {"step": highest allowed}).
async function allowed(n) {
  for (;;) {
    const r = await fetch("/go", {cache: "no-store"});
    if ((await r.json()).step >= n) return;
    await new Promise((ok) => setTimeout(ok, 100));
  }
}
"""

TWELVE = [
    "plugin:zel-app|autostart_set", "plugin:zel-app|autostart_status", "plugin:zel-app|focus_window",
    "plugin:zel-app|notify_desktop", "plugin:zel-app|open_notification_settings",
    "plugin:zel-app|permission_status", "plugin:zel-app|request_notification_permission",
    "plugin:zel-app|set_badge", "plugin:opener|open_url", "plugin:process|restart",
    "plugin:updater|check", "plugin:updater|download_and_install",
]
PUSH = ["push_show", "push_set_context", "push_token", "push_clear", "push_status", "push_take_tap",
        "push_delete_token"]
STORE = ["update_start", "update_status", "update_install", "open_install_settings", "play_update_info"]

UNKNOWN = {"notifications": "unknown"}


def refused(command):
    return {"ok": False, "error": "Command %s not allowed by ACL" % command}


def ok(value=None):
    return {"ok": True, "value": value}


def error(text):
    return {"ok": False, "error": text}


class BridgeCase(harness.AppTestCase):
    BUS = "bare"

    def setUp(self):
        super().setUp()
        self.step = 0
        self.service.handle("/go", lambda _r: harness.Response(json.dumps({"step": self.step}), 200,
                                                               "application/json"))

    def page(self, path, script, host=PRODUCTION_HOST, title="Bridge"):
        return self.service.report_page(path, CALLS_JS + script, title=title, host=host)

    def start_on(self, url, **kwargs):
        env = dict(kwargs.pop("env", {}), ZEL_APP_URL=url)
        return self.start_app(env=env, **kwargs)

    def report(self, match, app, timeout=60):
        try:
            return self.service.wait_report(match, timeout=timeout)
        except AssertionError as e:
            raise AssertionError("%s%s" % (e, app.describe()))


class Admission(BridgeCase):
    # Calls that have no lasting effect: the answers show whether the table admitted them.
    ADMITTED = [
        ["plugin:zel-app|permission_status", {}],
        ["plugin:zel-app|request_notification_permission", {"extra": [1, 2]}],
        ["plugin:zel-app|autostart_status", {}],
        ["plugin:zel-app|focus_window", {}],
        ["plugin:zel-app|set_badge", {"count": 0}],
        ["plugin:zel-app|notify_desktop", {"title": "t", "body": "b", "href": "inbox"}],
        ["plugin:opener|open_url", {"url": "mailto:someone@example.org"}],
        ["plugin:zel-app|autostart_set", {"enabled": "yes"}],
        ["plugin:updater|check", {}],
        ["plugin:updater|download_and_install", {}],
    ]
    REFUSED = (["plugin:zel-push|" + c for c in PUSH] + ["plugin:zel-app|" + c for c in STORE]
               + ["plugin:updater|download", "plugin:updater|install", "plugin:process|exit",
                  "plugin:window-state|save_window_state", "plugin:autostart|enable",
                  "plugin:window|show", "plugin:zel-app|Set_badge", "set_badge"])

    SCRIPT = """
window.addEventListener("load", async () => {
  const admitted = await run(%s);
  const refused = await run(%s.map((c) => [c, {}]));
  await report({host: location.host, admitted, refused});
  if (location.host === %s) location.href = %s;
});
"""

    def test_service_pages_reach_the_twelve_and_nothing_else(self):
        staging = "https://%s/calls" % STAGING_HOST
        script = self.SCRIPT % (json.dumps(self.ADMITTED), json.dumps(self.REFUSED),
                                json.dumps(PRODUCTION_HOST), json.dumps(staging))
        self.page("/calls", script, host=STAGING_HOST)
        app = self.start_on(self.page("/calls", script))
        for host in (PRODUCTION_HOST, STAGING_HOST):
            with self.subTest(host=host):
                got = self.report({"host": host}, app)
                admitted = dict(zip([c for c, _ in self.ADMITTED], got["admitted"]))
                self.assertEqual(admitted["plugin:zel-app|permission_status"], ok(UNKNOWN))
                self.assertEqual(admitted["plugin:zel-app|request_notification_permission"], ok(UNKNOWN))
                self.assertEqual(admitted["plugin:zel-app|autostart_status"], ok(False))
                self.assertEqual(admitted["plugin:zel-app|focus_window"], ok(None))
                self.assertEqual(admitted["plugin:zel-app|set_badge"], ok(None))
                self.assertEqual(admitted["plugin:zel-app|notify_desktop"], error("invalid href"))
                self.assertEqual(admitted["plugin:opener|open_url"],
                                 error("Not allowed to open url mailto:someone@example.org"))
                self.assertTrue(admitted["plugin:zel-app|autostart_set"]["error"].startswith(
                    "invalid argument `enabled` of command autostart_set"), admitted)
                # Admitted by the table; the updater's group answers for itself.
                for command in ("plugin:updater|check", "plugin:updater|download_and_install"):
                    self.assertNotEqual(admitted[command], refused(command))
                self.assertEqual(got["refused"], [refused(c) for c in self.REFUSED])
        self.assertEqual(self.xdg_open.calls(), [])

    def test_iframes_are_refused_whatever_their_origin(self):
        frame = """
window.addEventListener("load", async () => {
  const answer = await call("plugin:zel-app|permission_status", {});
  await report({frame: location.href, top: window === window.top, answer});
});
"""
        self.page("/frame", frame, host=PRODUCTION_HOST)
        self.page("/frame", frame, host=STAGING_HOST)
        parent = """
window.addEventListener("load", async () => {
  await report({frame: location.href, top: true, answer: await call("plugin:zel-app|permission_status", {})});
  for (const src of %s) {
    const f = document.createElement("iframe");
    f.src = src;
    document.body.appendChild(f);
  }
  const s = document.createElement("iframe");
  s.srcdoc = "<script>" + %s + "<\\/script><script>" + %s + "<\\/script>";
  document.body.appendChild(s);
});
"""
        frames = ["https://%s/frame" % PRODUCTION_HOST, "https://%s/frame" % STAGING_HOST]
        srcdoc_script = """
(async () => {
  let answer;
  try { answer = {ok: true, value: await window.__ZEL_IPC__.invoke("plugin:zel-app|permission_status", {})}; }
  catch (e) { answer = {ok: false, error: String(e)}; }
  parent.postMessage({srcdoc: answer}, "*");
})();
"""
        script = parent % (json.dumps(frames), json.dumps(harness.REPORT_JS), json.dumps(srcdoc_script))
        script += """
window.addEventListener("message", (e) => {
  if (e.data && e.data.srcdoc) report({frame: "srcdoc", top: false, answer: e.data.srcdoc});
});
"""
        url = self.page("/parent", script)
        app = self.start_on(url)
        self.assertEqual(self.report({"frame": url}, app)["answer"], ok(UNKNOWN))
        for src in frames + ["srcdoc"]:
            with self.subTest(frame=src):
                got = self.report({"frame": src}, app)
                self.assertFalse(got["top"])
                self.assertEqual(got["answer"], refused("plugin:zel-app|permission_status"))


class Arguments(BridgeCase):
    CASES = [
        # JavaScript has no 3.0: it is the number 3, an integer on the wire.
        ["plugin:zel-app|set_badge", {"count": 3.0}, ok(None)],
        ["plugin:zel-app|set_badge", {"count": 3.5}, "count"],
        ["plugin:zel-app|set_badge", {"count": 1e21}, "count"],
        ["plugin:zel-app|set_badge", {"count": -1}, "count"],
        ["plugin:zel-app|set_badge", {"count": 4294967296}, "count"],
        ["plugin:zel-app|set_badge", {"count": "1"}, "count"],
        ["plugin:zel-app|set_badge", {}, "count"],
        ["plugin:zel-app|set_badge", {"count": 0, "ignored": {"x": 1}}, ok(None)],
        ["plugin:zel-app|autostart_set", {"enabled": 1}, "enabled"],
        ["plugin:zel-app|autostart_set", {"enabled": "true"}, "enabled"],
        ["plugin:zel-app|notify_desktop", {"title": "t", "body": "b"}, "href"],
        ["plugin:zel-app|notify_desktop", {"body": "b", "href": "/"}, "title"],
        ["plugin:zel-app|notify_desktop", {"title": "t", "body": 7, "href": 9}, "body"],
        # Half a surrogate pair, as cutting a string between the halves of an emoji leaves it: the
        # call is refused, and the refusal reaches it.
        ["plugin:zel-app|set_badge", {"count": 1, "note": "\ud83d"}, error("invalid call")],
    ]

    def test_argument_errors_name_the_key_and_the_command(self):
        # First a request nested 100000 deep, sent the way a frame can send anything: the client
        # refuses it and lives on to answer the rest.
        script = """
window.addEventListener("load", async () => {
  const deep = '{"id":0,"cmd":"plugin:zel-app|permission_status","args":' + "[".repeat(100000) +
               "]".repeat(100000) + "}";
  document.dispatchEvent(new CustomEvent("zel:ipc-call", {detail: deep}));
  report({answers: await run(%s)});
});
""" % json.dumps([[c, a] for c, a, _ in self.CASES])
        app = self.start_on(self.page("/args", script))
        answers = self.report(lambda r: "answers" in r, app)["answers"]
        for (command, args, expected), got in zip(self.CASES, answers):
            with self.subTest(command=command, args=args):
                if isinstance(expected, dict):
                    self.assertEqual(got, expected)
                else:
                    name = command.split("|")[1]
                    self.assertFalse(got["ok"])
                    self.assertTrue(got["error"].startswith(
                        "invalid argument `%s` of command %s: " % (expected, name)), got)
        missing = answers[[i for i, c in enumerate(self.CASES) if c[1] == {}][0]]
        self.assertEqual(missing["error"],
                         "invalid argument `count` of command set_badge: command set_badge requires this key")


class Badge(BridgeCase):
    def listen(self):
        """Collects the LauncherEntry Update signals on the test bus, in a thread of its own."""
        from gi.repository import Gio, GLib
        signals = []
        ready = threading.Event()
        context = GLib.MainContext.new()
        loop = GLib.MainLoop.new(context, False)

        def on_signal(_conn, sender, path, interface, member, params):
            signals.append(params.unpack())

        def serve():
            context.push_thread_default()
            conn = self.bus.connect()
            conn.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None, None,
                                  Gio.DBusSignalFlags.NONE, on_signal)
            # A round trip: the match rule is in place before the app starts.
            conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetId", None, None, Gio.DBusCallFlags.NONE, 10000, None)
            ready.set()
            loop.run()
            conn.close_sync(None)
            context.pop_thread_default()

        thread = threading.Thread(target=serve, daemon=True)
        thread.start()
        self.assertTrue(ready.wait(30))

        def stop():
            context.invoke_full(GLib.PRIORITY_DEFAULT, loop.quit)
            thread.join(10)
        self.addCleanup(stop)
        return signals

    def test_badge_counts_reach_the_launcher_entry_while_hidden(self):
        signals = self.listen()
        counts = [0, 1, 998, 999, 1000, 4294967295]
        script = """
window.addEventListener("load", async () => {
  const answers = [];
  for (const count of %s) answers.push(await call("plugin:zel-app|set_badge", {count}));
  report({answers});
});
""" % json.dumps(counts)
        app = self.start_on(self.page("/badge", script), args=["--hidden"])
        answers = self.report(lambda r: "answers" in r, app)["answers"]
        self.assertEqual(answers, [ok(None)] * len(counts))
        got = harness.wait_until(lambda: len(signals) >= len(counts) and signals, 30)
        self.assertTrue(got, "no badge signals%s" % app.describe())
        uri = "application://com.zelora.app.desktop"
        self.assertEqual(signals, [
            (uri, {"count": 0, "count-visible": False}),
            (uri, {"count": 1, "count-visible": True}),
            (uri, {"count": 998, "count-visible": True}),
            (uri, {"count": 999, "count-visible": True}),
            (uri, {"count": 999, "count-visible": True}),
            (uri, {"count": 999, "count-visible": True}),
        ])
        self.assertEqual(app.windows(), [], "setting the badge must not show the window")


class StartAtLogin(BridgeCase):
    SCRIPT = """
window.addEventListener("load", async () => {
  const first = await run([["plugin:zel-app|autostart_set", {enabled: true}],
                           ["plugin:zel-app|autostart_status", {}]]);
  await report({step: 1, answers: first});
  await allowed(2);
  const second = await run([["plugin:zel-app|autostart_status", {}],
                            ["plugin:zel-app|autostart_set", {enabled: false}],
                            ["plugin:zel-app|autostart_set", {enabled: false}],
                            ["plugin:zel-app|autostart_status", {}]]);
  await report({step: 2, answers: second});
});
"""

    def test_on_writes_the_entry_and_status_follows_the_file(self):
        app = self.start_on(self.page("/autostart", self.SCRIPT))
        self.assertEqual(self.report({"step": 1}, app)["answers"], [ok(True), ok(True)])
        entry = os.path.join(self.user.config, "autostart", "ZEL.desktop")
        with open(entry, encoding="utf-8") as f:
            lines = f.read().splitlines()
        program = os.path.realpath(app.argv[0])
        self.assertIn("Exec=%s --hidden" % program, lines)
        self.assertIn("Type=Application", lines)
        self.assertEqual(lines[0], "[Desktop Entry]")
        validate = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual(validate.returncode, 0, validate.stdout + validate.stderr)

        os.unlink(entry)
        self.step = 2
        self.assertEqual(self.report({"step": 2}, app)["answers"], [ok(False), ok(False), ok(False), ok(False)])
        self.assertFalse(os.path.exists(entry))

    def test_unwritable_config_folder_gives_the_error_text(self):
        readonly = self.readonly_folder()
        script = """
window.addEventListener("load", async () => report({answers: await run([
  ["plugin:zel-app|autostart_set", {enabled: true}], ["plugin:zel-app|autostart_status", {}]])}));
"""
        app = self.start_on(self.page("/readonly", script), env={"XDG_CONFIG_HOME": readonly})
        answers = self.report(lambda r: "answers" in r, app)["answers"]
        self.assertEqual(answers[0], error("cannot create %s/autostart: Read-only file system" % readonly))
        self.assertEqual(answers[1], ok(False))


class Opener(BridgeCase):
    def test_https_opens_and_other_schemes_are_refused_by_scope(self):
        addresses = ["https://example.org/help?q=1", "http://example.org/", "mailto:a@example.org",
                     "tel:+82101234"]
        script = """
window.addEventListener("load", async () => report({answers: await run(%s.map((url) => ["plugin:opener|open_url", {url}]))}));
""" % json.dumps(addresses)
        app = self.start_on(self.page("/open", script))
        answers = self.report(lambda r: "answers" in r, app)["answers"]
        self.assertEqual(answers, [ok(None)] + [error("Not allowed to open url " + a) for a in addresses[1:]])
        self.assertEqual(self.xdg_open.wait_call(), ["https://example.org/help?q=1"])
        self.assertEqual(self.xdg_open.calls(), [["https://example.org/help?q=1"]])


class Restart(BridgeCase):
    def test_restart_runs_the_same_executable_with_the_same_arguments(self):
        runs = []

        def restart_page(_request):
            runs.append(1)
            if len(runs) == 1:
                body = "call('plugin:process|restart', {}).then((a) => report({restart: a}));"
            else:
                body = "report({again: location.pathname});"
            return harness.Response(
                "<!doctype html><title>R</title><script>%s%s</script><script>%s</script>"
                % (harness.REPORT_JS, CALLS_JS, body), 200, "text/html; charset=utf-8")

        self.service.handle("/restart", restart_page)
        app = self.start_on(self.service.url("/restart"), args=["--hidden"])
        self.report({"again": "/restart"}, app, timeout=90)
        starts = [r for r in app.records() if r.startswith("START ")]
        self.assertEqual(len(starts), 2, app.describe())
        self.assertTrue(app.alive())
        with open("/proc/%d/cmdline" % app.pid, "rb") as f:
            argv = f.read().split(b"\0")[:-1]
        self.assertEqual([a.decode() for a in argv], [app.argv[0], "--hidden"])
        self.assertEqual(app.windows(), [], "the restarted client keeps its launch arguments")
