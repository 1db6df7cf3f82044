"""How fast the resident client shows its window when asked: started hidden (as at login) on the
sample service, then revealed by a second launch, a launcher's D-Bus activation, the tray menu's
open entry, or a click on one of its notifications. Each is timed from the moment this program
makes the request (spawning the second launch, sending the D-Bus call, clicking through dunstctl)
to the client's "window-mapped" and "window-painted" marks (ZEL_TRACE_STARTUP), so the figure
includes the path a real request takes: the second process's own start, the bus, the notification
server. Every run starts the client afresh; the triggers rotate round by round; round 0 warms the
caches and is discarded (ZEL_BENCH_ROUNDS, 7). Prints medians (min-max) in ms. Runs inside the
end-to-end harness:
    PYTHONPATH=$PWD/bench ZEL_BINARY=$PWD/build/app/zelora tests/e2e/run.sh reveal
ZEL_BENCH_QUICK=1: one round after the warm-up. Nothing here asserts a speed."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402
from harness import PRODUCTION_HOST  # noqa: E402
from suite import read_trace, spread  # noqa: E402
from test_notifications import CONTROL_JS, LANDING_JS, NotificationCase  # noqa: E402
import test_resident  # noqa: E402
from test_resident import TrayWatcher  # noqa: E402

QUICK = os.environ.get("ZEL_BENCH_QUICK") == "1"
ROUNDS = 1 if QUICK else int(os.environ.get("ZEL_BENCH_ROUNDS", "7"))
TRIGGERS = ["second launch", "launcher (D-Bus activation)", "tray menu", "notification click"]
OPEN_ENTRY = "ZEL 열기"


class Reveal(NotificationCase):
    def setUp(self):
        super().setUp()
        self.watcher = TrayWatcher(self.bus)
        self.addCleanup(self.watcher.close)
        self.service.report_page("/control", CONTROL_JS, title="Control")
        self.service.report_page("/threads/1", LANDING_JS, title="Landing")

    def start_hidden(self, trace):
        with self.lock:
            self.cmds = []  # a new control page runs the queue from its start
        since = len(self.service.reports())
        url = self.service.url("/control", PRODUCTION_HOST)
        app = self.start_app(env={"ZEL_APP_URL": url, "ZEL_TRACE_STARTUP": trace, "NO_AT_BRIDGE": "1"},
                             args=["--hidden"])
        self.service.wait_report({"ready": url}, timeout=60, since=since)
        app.wait_for("TRAY_READY")
        return app

    # What a launcher does for an entry with DBusActivatable=true: the resident tests' own call.
    activate_over_dbus = test_resident.Resident.activate_over_dbus

    def reveal(self, trigger, n):
        """Starts the client hidden, asks for its window by trigger and returns the ms from the
        request to the window mapped and painted."""
        trace = os.path.join(self.user.logs, "trace-%d" % n)
        app = self.start_hidden(trace)
        items = len(self.watcher.items)
        if trigger == "tray menu":
            item = self.watcher.wait_item(since=max(0, items - 1))
        elif trigger == "notification click":
            self.dunst.ctl("close-all")
            since = len(self.service.reports())
            with self.lock:
                self.cmds.append({"op": "notify", "args": {"title": "새 메시지", "body": "안녕하세요",
                                                           "href": "/threads/1"}})
            answer = self.service.wait_report(lambda r: r.get("step") == 1, timeout=60, since=since)
            self.assertEqual(answer["answer"], {"ok": True, "value": None})
            self.dunst.wait_displayed(1)
        asked = time.monotonic()
        if trigger == "second launch":
            second = self.start_app(env={"ZEL_APP_URL": None}, log=False)
        elif trigger == "launcher (D-Bus activation)":
            self.activate_over_dbus()
        elif trigger == "tray menu":
            self.watcher.click(item, OPEN_ENTRY)
        else:
            self.dunst.click_oldest()
        painted = harness.wait_until(lambda: read_trace(trace, asked).get("window-painted"), 30)
        marks = read_trace(trace, asked)
        self.assertTrue(painted, "no window-painted mark after %s%s" % (trigger, app.describe()))
        if trigger == "second launch":
            self.assertEqual(second.wait_exit(), 0, second.describe())
        app.terminate()
        return {"mapped": marks.get("window-mapped"), "painted": painted}

    def test_reveal(self):
        results = {trigger: [] for trigger in TRIGGERS}
        n = 0
        for rnd in range(ROUNDS + 1):  # round 0 warms the caches and is discarded
            order = TRIGGERS[rnd % len(TRIGGERS):] + TRIGGERS[:rnd % len(TRIGGERS)]
            for trigger in order:
                n += 1
                figures = self.reveal(trigger, n)
                if rnd > 0:
                    results[trigger].append(figures)
            sys.stderr.write("reveal round %d of %d done\n" % (rnd, ROUNDS))
        print("\nreveal from a hidden start, ms from the request; %d rounds after a warm-up, medians (min-max)\n"
              % ROUNDS)
        print("| Request | window mapped | window painted |")
        print("|---|---|---|")
        for trigger in TRIGGERS:
            print("| %s | %s | %s |" % (trigger, spread([r["mapped"] for r in results[trigger]], "%.0f"),
                                        spread([r["painted"] for r in results[trigger]], "%.0f")))
        for trigger, runs in results.items():
            self.assertEqual(len(runs), ROUNDS, trigger)
            for figures in runs:
                self.assertTrue(all(v is not None and v > 0 for v in figures.values()), (trigger, figures))
