"""The benchmark suite: the client beside the floor (a bare GTK + WebKit window with the client's
engine settings and data folders, bare_webview.cpp) and beside Chromium in app mode (what a user
could run instead), on the sample service, interleaved round by round: every round starts each
program once, in an order that rotates, each with fresh user folders; the first round is a warm-up
and is discarded.

Figures per program and round:
  start → loaded     process start to the service page's load event, as the page reports it to
                     the sample service
  warm start → loaded  the same, started again on the folders the first start left
  start → painted    process start to the first frame drawn after the first page committed (the
                     boot page for the client, the service page for the floor; Chromium unmarked)
  CPU to load        user + system time of the whole process tree up to that moment
  RSS, PSS at load   of the whole process tree (smaps_rollup), when the load is reported
  RSS, PSS settled   the same, ZEL_BENCH_SETTLE_S seconds later (20 by default)
  processes          in the tree at load
  page requested     process start to the service page's request reaching the service
  idle CPU           CPU of the tree and of the X server in the second half of the settle time,
                     the window shown and nothing happening (ms per minute)
and for the client its phases from process start, from its time marks (ZEL_TRACE_STARTUP, which the
floor sets too) and the service's arrivals: main() entered, the application registered, the window
mapped, the boot page committed and painted, the probe and the service page reaching the service,
the service page committed, painted and loaded. The stripped size of the client's executable is
printed beside.

Prints the median and min-max of each, and the client's ratio to the floor and to Chromium (median
and min-max of the per-round ratios). Runs inside the end-to-end harness (private namespace, sample
service, virtual display):
    tools/bench.sh                      (ZEL_BENCH_ROUNDS=7, ZEL_BENCH_SETTLE_S=20)
ZEL_BENCH_QUICK=1 makes one round after the warm-up with a 2-second settle and only checks that
every figure was produced. Nothing here asserts a speed."""

import base64
import hashlib
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402
from harness import UserDirs  # noqa: E402

QUICK = os.environ.get("ZEL_BENCH_QUICK") == "1"
ROUNDS = 1 if QUICK else int(os.environ.get("ZEL_BENCH_ROUNDS", "7"))
SETTLE_S = 2.0 if QUICK else float(os.environ.get("ZEL_BENCH_SETTLE_S", "20"))
HIDDEN_S = 4.0 if QUICK else float(os.environ.get("ZEL_BENCH_HIDDEN_S", "120"))
HIDDEN_ROUNDS = 1 if QUICK else int(os.environ.get("ZEL_BENCH_HIDDEN_ROUNDS", "3"))
HIDDEN_SETTLE_S = 1.0 if QUICK else 5.0
APP_ID = "com.zelora.app"

FIGURES = [  # key, label, unit
    ("load_ms", "start → service page loaded", "ms"),
    ("paint_ms", "start → first page painted", "ms"),
    ("warm_load_ms", "start → loaded, second start on the same folders", "ms"),
    ("cpu_ms", "CPU used up to the load", "ms"),
    ("rss_load", "RSS at load", "MiB"),
    ("pss_load", "PSS at load", "MiB"),
    ("rss_settled", "RSS settled", "MiB"),
    ("pss_settled", "PSS settled", "MiB"),
    ("processes", "processes at load", ""),
    ("request_ms", "start → service page requested", "ms"),
    ("idle_cpu", "CPU while shown and idle (ms/min)", ""),
    ("x_idle_cpu", "X server CPU meanwhile (ms/min)", ""),
]

HIDDEN_FIGURES = [  # key, label (per minute)
    ("hidden_cpu", "CPU of the process tree (ms)"),
    ("hidden_ui_cpu", "CPU of the UI process (ms)"),
    ("hidden_wakeups", "wake-ups of the UI process's threads"),
    ("hidden_x_cpu", "X server CPU (ms)"),
]

PHASES = [  # key, label: the client's marks (ZEL_TRACE_STARTUP) and the service's arrivals
    ("main_ms", "main() entered"),
    ("application_ms", "application registered (single instance settled)"),
    ("mapped_ms", "window mapped"),
    ("boot_committed_ms", "boot page committed"),
    ("boot_painted_ms", "boot page painted"),
    ("probe_ms", "probe reached the service"),
    ("request_ms", "service page requested"),
    ("committed_ms", "service page committed"),
    ("painted_ms", "service page painted"),
    ("load_ms", "service page loaded"),
]
TRACE_MARKS = {"main_ms": "main", "application_ms": "application", "mapped_ms": "window-mapped",
               "boot_committed_ms": "committed zel", "boot_painted_ms": "painted zel",
               "committed_ms": "committed https", "painted_ms": "painted https"}


def read_trace(path, start):
    """{mark: ms after start} of the first line of each mark in a ZEL_TRACE_STARTUP file."""
    marks = {}
    try:
        with open(path) as f:
            for line in f:
                name, _, ns = line.rstrip("\n").rpartition(" ")
                if name and ns.isdigit():
                    marks.setdefault(name, int(ns) / 1e6 - start * 1000)
    except OSError:
        pass
    return marks


def spread(values, fmt):
    """Median (min-max) of the values that were produced."""
    values = sorted(v for v in values if v is not None)
    if not values:
        return "-"
    return "%s (%s-%s)" % (fmt % statistics.median(values), fmt % values[0], fmt % values[-1])


def ratio_spread(results, key, other):
    """The client's per-round ratios to another program."""
    per_round = [c[key] / o[key] for c, o in zip(results["client"], results[other]) if o[key] and c[key] is not None]
    return spread(per_round, "%.2f")


# -- the process tree

def _stat(pid):
    """The fields of /proc/<pid>/stat after the command name: [0] state, [1] ppid, [11] utime,
    [12] stime (clock ticks)."""
    with open("/proc/%s/stat" % pid) as f:
        stat = f.read()
    return stat[stat.rindex(")") + 2:].split()


def cpu_ms(pid):
    fields = _stat(pid)
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def _children():
    out = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                out.setdefault(int(_stat(entry)[1]), []).append(int(entry))
            except OSError:
                continue
    return out


def tree(pid):
    """pid and all its descendants that are alive now."""
    children, found, todo = _children(), [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def sample(pid):
    """{rss, pss (MiB), cpu_ms, processes} of the tree of pid."""
    rss = pss = cpu = 0
    pids = tree(pid)
    for p in pids:
        try:
            cpu += cpu_ms(p)
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except (OSError, ValueError, IndexError):
            continue  # a process that just ended
    return {"rss": rss / 1024, "pss": pss / 1024, "cpu_ms": cpu, "processes": len(pids)}


def thread_switches(pid):
    """{thread id: voluntary context switches} of the process's own threads (its children not
    included). Each switch is a thread going to sleep, so over a stretch of time the count is the
    number of times its threads woke."""
    counts = {}
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return counts
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches"):
                        counts[task] = int(line.split()[1])
        except (OSError, ValueError):
            continue  # a thread that just ended
    return counts


def wakeups_between(before, after):
    """Wake-ups from one thread_switches() sample to a later one; a thread that ended in between
    is not counted, one that started is counted from its start."""
    return sum(count - before.get(tid, 0) for tid, count in after.items())


def stop_tree(pid):
    pids = tree(pid)
    for p in pids:
        try:
            os.kill(p, signal.SIGKILL)
        except ProcessLookupError:
            pass
    for p in pids:
        try:
            os.waitpid(p, 0)
        except ChildProcessError:
            pass


# -- the programs

def spki_hash(cert):
    """Base64 SHA-256 of the certificate's public key: what Chromium's SPKI allow-list takes."""
    key = subprocess.run(["openssl", "x509", "-pubkey", "-noout", "-in", cert], capture_output=True,
                         check=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key, capture_output=True,
                         check=True).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode("ascii")


def stripped_size(path):
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "stripped")
        subprocess.run(["strip", "-o", out, path], check=True)
        return os.path.getsize(out)


class Suite(harness.AppTestCase):
    def programs(self, url):
        build = os.path.dirname(harness.binary_path()[0])
        floor = os.path.join(build, "bench", "bare_webview")
        client = harness.binary_path()[0]
        spki = spki_hash(self.machine.pki.server_cert)

        def floor_argv(user, hidden=False):
            return [floor] + (["--hidden"] if hidden else []) + [
                url, os.path.join(user.data, APP_ID), os.path.join(user.cache, APP_ID)]

        def client_argv(_user, hidden=False):
            return [client] + (["--hidden"] if hidden else [])

        def chromium_argv(user):
            return ["chromium", "--app=" + url, "--user-data-dir=" + os.path.join(user.root, "chromium"),
                    "--no-first-run", "--no-default-browser-check", "--password-store=basic",
                    "--ignore-certificate-errors-spki-list=" + spki, "--window-size=1280,860"] + (
                        ["--no-sandbox"] if os.getuid() == 0 else [])

        return [("floor", floor_argv), ("Chromium", chromium_argv), ("client", client_argv)]

    def measure(self, argv_for, url, name):
        user = UserDirs(tempfile.mkdtemp(prefix="bench-", dir=self.class_dir))
        trace = os.path.join(user.logs, "trace")
        since, requests_since = len(self.service.reports()), len(self.service.requests())
        start = time.monotonic()
        proc = self.start(argv_for(user), url, user, ZEL_TRACE_STARTUP=trace)
        try:
            self.service.wait_report(lambda r: "loaded" in r, timeout=60, since=since)
            load_ms = (time.monotonic() - start) * 1000
            at_load = sample(proc.pid)
            time.sleep(SETTLE_S / 2)
            idle_from, x_from = sample(proc.pid), cpu_ms(self.display.xvfb.pid)
            time.sleep(SETTLE_S / 2)
            settled, x_to = sample(proc.pid), cpu_ms(self.display.xvfb.pid)
        finally:
            stop_tree(proc.pid)
            proc.wait()
        requests = self.service.requests()[requests_since:]

        def arrived(path):
            times = [r.at for r in requests if r.path == path]
            return (min(times) - start) * 1000 if times else None

        marks = read_trace(trace, start)
        # The first page the window shows: the boot page for the client, the service page for the
        # floor; Chromium is not marked.
        first_paint = marks.get("painted zel" if name == "client" else "painted https")
        figures = {"load_ms": load_ms, "paint_ms": first_paint, "cpu_ms": at_load["cpu_ms"],
                   "rss_load": at_load["rss"], "pss_load": at_load["pss"], "rss_settled": settled["rss"],
                   "pss_settled": settled["pss"], "processes": at_load["processes"],
                   "request_ms": arrived("/bench"),
                   "idle_cpu": (settled["cpu_ms"] - idle_from["cpu_ms"]) * 60 / (SETTLE_S / 2),
                   "x_idle_cpu": (x_to - x_from) * 60 / (SETTLE_S / 2)}
        if name == "client":
            figures["phases"] = {key: marks.get(mark) for key, mark in TRACE_MARKS.items()}
            figures["phases"].update(probe_ms=arrived("/icon.svg"), request_ms=figures["request_ms"],
                                     load_ms=load_ms)
        figures["warm_load_ms"] = self.warm_start(argv_for, url, user)
        shutil.rmtree(user.root, ignore_errors=True)
        return figures

    def warm_start(self, argv_for, url, user):
        """Start → loaded again on the folders the first run left: the everyday start."""
        since = len(self.service.reports())
        start = time.monotonic()
        proc = self.start(argv_for(user), url, user)
        try:
            self.service.wait_report(lambda r: "loaded" in r, timeout=60, since=since)
            return (time.monotonic() - start) * 1000
        finally:
            stop_tree(proc.pid)
            proc.wait()

    def start(self, argv, url, user, **extra_env):
        env = self.app_env()
        env.update(user.env())
        env["ZEL_APP_URL"] = url
        env.update(extra_env)
        with open(os.path.join(user.logs, "stderr"), "wb") as stderr:
            return subprocess.Popen(argv, env=env, cwd=user.cwd, stdout=subprocess.DEVNULL, stderr=stderr)

    def test_hidden_idle(self):
        """The floor and the client started hidden (as at login) on the sample service, then left
        alone: CPU of the process tree and of the UI process, and the wake-ups of the UI process's
        own threads, over ZEL_BENCH_HIDDEN_S (120) after a 5-second settle, per minute; rounds
        interleaved (ZEL_BENCH_HIDDEN_ROUNDS, 3), the order alternating. Chromium has no hidden
        start."""
        url = self.service.report_page("/hidden", 'addEventListener("load", () => report({hidden: location.href}));',
                                       title="Hidden")
        programs = [p for p in self.programs(url) if p[0] != "Chromium"]
        results = {name: [] for name, _ in programs}
        for rnd in range(HIDDEN_ROUNDS):
            for name, argv_for in (programs if rnd % 2 == 0 else programs[::-1]):
                user = UserDirs(tempfile.mkdtemp(prefix="hidden-", dir=self.class_dir))
                since = len(self.service.reports())
                proc = self.start(argv_for(user, hidden=True), url, user)
                try:
                    self.service.wait_report(lambda r: "hidden" in r, timeout=60, since=since)
                    time.sleep(HIDDEN_SETTLE_S)
                    before = (sample(proc.pid), cpu_ms(proc.pid), thread_switches(proc.pid), cpu_ms(self.display.xvfb.pid))
                    time.sleep(HIDDEN_S)
                    after = (sample(proc.pid), cpu_ms(proc.pid), thread_switches(proc.pid), cpu_ms(self.display.xvfb.pid))
                finally:
                    stop_tree(proc.pid)
                    proc.wait()
                shutil.rmtree(user.root, ignore_errors=True)
                per_min = 60 / HIDDEN_S
                results[name].append({
                    "hidden_cpu": (after[0]["cpu_ms"] - before[0]["cpu_ms"]) * per_min,
                    "hidden_ui_cpu": (after[1] - before[1]) * per_min,
                    "hidden_wakeups": wakeups_between(before[2], after[2]) * per_min,
                    "hidden_x_cpu": (after[3] - before[3]) * per_min})
            sys.stderr.write("hidden round %d of %d done\n" % (rnd + 1, HIDDEN_ROUNDS))
        print("\nhidden and idle for %.0f s, %d rounds; medians (min-max), per minute\n" % (HIDDEN_S, HIDDEN_ROUNDS))
        print("| Figure | floor | client | client / floor |")
        print("|---|---|---|---|")
        for key, label in HIDDEN_FIGURES:
            print("| %s | %s | %s | %s |" % (label, spread([r[key] for r in results["floor"]], "%.0f"),
                                             spread([r[key] for r in results["client"]], "%.0f"),
                                             ratio_spread(results, key, "floor")))
        for name, runs in results.items():
            self.assertEqual(len(runs), HIDDEN_ROUNDS, name)
            for figures in runs:
                self.assertEqual(set(figures), {key for key, _ in HIDDEN_FIGURES}, name)
                self.assertTrue(all(v >= 0 for v in figures.values()), (name, figures))
                self.assertGreater(figures["hidden_wakeups"], 0, (name, figures))

    def test_start_to_load(self):
        url = self.service.report_page("/bench", 'addEventListener("load", () => report({loaded: location.href}));',
                                       title="Bench")
        programs = self.programs(url)
        results = {name: [] for name, _ in programs}
        for rnd in range(ROUNDS + 1):  # round 0 warms the caches and is discarded
            order = programs[rnd % len(programs):] + programs[:rnd % len(programs)]
            for name, argv_for in order:
                figures = self.measure(argv_for, url, name)
                if rnd > 0:
                    results[name].append(figures)
            sys.stderr.write("round %d of %d done\n" % (rnd, ROUNDS))
        self.report(results)
        size = stripped_size(harness.binary_path()[0])
        print("\nstripped client executable: %.2f MB" % (size / 1e6))
        self.assertGreater(size, 0)
        for name, runs in results.items():
            self.assertEqual(len(runs), ROUNDS, name)
            for figures in runs:
                phases = figures.pop("phases", None)
                self.assertEqual(set(figures), {key for key, *_ in FIGURES}, name)
                # Chromium's first paint is not marked; every other figure is produced.
                produced = {k: v for k, v in figures.items() if not (name == "Chromium" and k == "paint_ms")}
                self.assertTrue(all(v is not None and v >= 0 for v in produced.values()), (name, figures))
                self.assertTrue(all(produced[k] > 0 for k in ("load_ms", "warm_load_ms", "cpu_ms", "rss_load",
                                                             "pss_load", "request_ms")), (name, figures))
                if name == "client":
                    self.assertTrue(phases and all((phases[key] or 0) > 0 for key, _ in PHASES), phases)

    @staticmethod
    def report(results):
        def ratios(key, other):
            return ratio_spread(results, key, other)

        print("\nthe client's phases, ms from process start: medians (min-max)\n")
        print("| Phase | ms |")
        print("|---|---|")
        for key, label in PHASES:
            print("| %s | %s |" % (label, spread([r["phases"][key] for r in results["client"]], "%.0f")))
        print("\n%d rounds after a warm-up; medians (min-max)\n" % ROUNDS)
        print("| Figure | floor | Chromium | client | client / floor | client / Chromium |")
        print("|---|---|---|---|---|---|")
        for key, label, unit in FIGURES:
            fmt = "%.0f" if unit != "MiB" else "%.1f"
            cells = [spread([r[key] for r in results[name]], fmt) for name in ("floor", "Chromium", "client")]
            print("| %s%s | %s | %s | %s | %s | %s |" % (label, " (%s)" % unit if unit else "", *cells,
                                                        ratios(key, "floor"), ratios(key, "Chromium")))
