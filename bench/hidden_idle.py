#!/usr/bin/python3
"""Hidden idle: the client started hidden (as at login) on the sample service's inbox, left alone
while the wake loop sends the page its wake-up every 45 s; once a minute the client's resident
memory, open descriptors and threads, and the memory of its whole process tree, are sampled.

    bench/hidden_idle.py                 30 minutes
    bench/hidden_idle.py --minutes 5

Runs inside the end-to-end harness (private namespace, sample service, virtual display; root or
passwordless sudo) on build/ci/zelora or ZEL_BINARY. Prints the samples and the change from the
first to the last; nothing here asserts."""

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MINUTES_VARIABLE = "ZEL_BENCH_IDLE_MINUTES"

if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--minutes", type=int, default=30, help="how long to let it idle (default 30)")
    minutes = parser.parse_args().minutes
    if minutes < 1:
        parser.error("--minutes must be at least 1")
    run = os.path.join(HERE, "..", "tests", "e2e", "run.sh")
    os.execve(run, [run, "hidden_idle"], dict(os.environ, PYTHONPATH=HERE, **{MINUTES_VARIABLE: str(minutes)}))

sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402
from suite import sample  # noqa: E402
from harness import PRODUCTION_HOST  # noqa: E402

# The inbox counts the wake-ups it gets, so the table shows the loop at work.
WAKE_JS = """
let wakes = 0;
window.addEventListener("zel:native-wake", () => report({wake: ++wakes}));
"""


def client_sample(pid):
    with open("/proc/%d/status" % pid, encoding="ascii") as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    tree = sample(pid)
    return {"rss": rss, "tree": tree["rss"] * 1024, "processes": tree["processes"],
            "fds": len(os.listdir("/proc/%d/fd" % pid)), "threads": len(os.listdir("/proc/%d/task" % pid))}


class HiddenIdle(harness.AppTestCase):
    def runTest(self):
        minutes = int(os.environ.get(MINUTES_VARIABLE, "30"))
        self.service.report_page("/inbox", WAKE_JS, title="Inbox")
        app = self.start_app(args=["--hidden"])
        app.wait_for("PAGE_LOAD url=https://%s/inbox" % PRODUCTION_HOST, timeout=60)
        start = time.monotonic()
        print("\nhidden on the inbox for %d minutes, a sample every minute" % minutes, flush=True)
        header = "%6s %12s %14s %9s %5s %7s %6s" % ("minute", "RSS (MiB)", "tree (MiB)", "processes",
                                                     "fds", "threads", "wakes")
        print(header, flush=True)
        samples = []
        for minute in range(minutes + 1):
            time.sleep(max(0.0, start + 60 * minute - time.monotonic()))
            if not app.alive():
                raise AssertionError("the client ended%s" % app.describe())
            s = client_sample(app.pid)
            s["wakes"] = sum(1 for r in self.service.reports() if "wake" in r)
            samples.append(s)
            print("%6d %12.1f %14.1f %9d %5d %7d %6d" % (minute, s["rss"] / 1024, s["tree"] / 1024,
                                                         s["processes"], s["fds"], s["threads"], s["wakes"]),
                  flush=True)
        first, last = samples[0], samples[-1]
        print("change: RSS %+.1f MiB, tree %+.1f MiB, fds %+d, threads %+d, %d wake-ups" % (
            (last["rss"] - first["rss"]) / 1024, (last["tree"] - first["tree"]) / 1024,
            last["fds"] - first["fds"], last["threads"] - first["threads"], last["wakes"] - first["wakes"]),
            flush=True)
