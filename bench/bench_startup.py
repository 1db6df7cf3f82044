"""Start-up benchmark: process start to the service page loaded, and the memory of the whole
process tree at that moment, for the client and for a bare GTK + WebKit window (the floor).

Runs inside the end-to-end harness (private namespace, sample service):
    tools/bench.sh [runs]
Prints medians; nothing here asserts a time."""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402
from harness import PRODUCTION_HOST  # noqa: E402

RUNS = int(os.environ.get("ZEL_BENCH_RUNS", "5"))


def tree_rss_kib(pid):
    """Resident memory of pid and all its descendants (WebKit's web and network processes)."""
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid=,rss="], capture_output=True, text=True).stdout
    children, rss = {}, {}
    for line in out.split("\n"):
        if line.strip():
            p, pp, r = (int(x) for x in line.split())
            children.setdefault(pp, []).append(p)
            rss[p] = r
    total, todo, count = 0, [pid], 0
    while todo:
        p = todo.pop()
        total += rss.get(p, 0)
        count += 1
        todo.extend(children.get(p, []))
    return total, count


class Startup(harness.AppTestCase):
    def measure_client(self):
        start = time.monotonic()
        app = self.start_app()
        app.wait_for("PAGE_LOAD url=https://%s/inbox" % PRODUCTION_HOST, timeout=60)
        elapsed = time.monotonic() - start
        rss, procs = tree_rss_kib(app.proc.pid)
        app.kill()
        return elapsed, rss, procs

    def measure_bare(self, binary):
        env = self.app_env()
        start = time.monotonic()
        proc = subprocess.Popen([binary, "https://%s/inbox" % PRODUCTION_HOST], env=env, stdout=subprocess.PIPE,
                                text=True)
        line = proc.stdout.readline()
        elapsed = time.monotonic() - start
        rss, procs = tree_rss_kib(proc.pid)
        proc.kill()
        proc.wait()
        if line.strip() != "loaded":
            raise AssertionError("the bare web view did not load the page")
        return elapsed, rss, procs

    def runTest(self):
        bare = os.path.join(os.path.dirname(harness.binary_path()[0]), "bench", "bare_webview")
        rows = []
        for name, measure in (("bare GTK + WebKit", lambda: self.measure_bare(bare)), ("zelora", self.measure_client)):
            measure()  # warm the caches once
            runs = [measure() for _ in range(RUNS)]
            rows.append((name, statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs),
                         runs[0][2]))
        print("\n%-20s %14s %12s %10s" % ("", "start→loaded", "RSS (MiB)", "processes"))
        for name, t, rss, procs in rows:
            print("%-20s %11.0f ms %12.0f %10d" % (name, t * 1000, rss / 1024, procs))
        print("client overhead: %+.0f ms, %+.0f MiB" % ((rows[1][1] - rows[0][1]) * 1000, (rows[1][2] - rows[0][2]) / 1024))
