"""The benchmark suite: the client beside the floor (a bare GTK + WebKit window with the client's
engine settings and data folders, bare_webview.cpp) and beside Chromium in app mode (what a user
could run instead), on the sample service, interleaved round by round: every round starts each
program once, in an order that rotates, each with fresh user folders; the first round is a warm-up
and is discarded.

Figures per program and round:
  start → loaded     process start to the service page's load event, as the page reports it to
                     the sample service
  CPU to load        user + system time of the whole process tree up to that moment
  RSS, PSS at load   of the whole process tree (smaps_rollup), when the load is reported
  RSS, PSS settled   the same, ZEL_BENCH_SETTLE_S seconds later (20 by default)
  processes          in the tree at load

Prints the median and min-max of each, and the client's ratio to the floor and to Chromium (median
and min-max of the per-round ratios). Runs inside the end-to-end harness (private namespace, sample
service, virtual display):
    tools/bench.sh                      (ZEL_BENCH_ROUNDS=7, ZEL_BENCH_SETTLE_S=20)
ZEL_BENCH_QUICK=1 makes one round after the warm-up with a 2-second settle and only checks that
every figure was produced. Nothing here asserts a speed."""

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
APP_ID = "com.zelora.app"

FIGURES = [  # key, label, unit, scale
    ("load_ms", "start → service page loaded", "ms", 1),
    ("cpu_ms", "CPU used up to the load", "ms", 1),
    ("rss_load", "RSS at load", "MiB", 1),
    ("pss_load", "PSS at load", "MiB", 1),
    ("rss_settled", "RSS settled", "MiB", 1),
    ("pss_settled", "PSS settled", "MiB", 1),
    ("processes", "processes at load", "", 1),
]


# -- the process tree

def _children():
    out = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        out.setdefault(int(fields[1]), []).append(int(entry))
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
    ticks = os.sysconf("SC_CLK_TCK")
    rss = pss = cpu = 0
    pids = tree(pid)
    for p in pids:
        try:
            with open("/proc/%d/stat" % p) as f:
                stat = f.read()
            fields = stat[stat.rindex(")") + 2:].split()
            cpu += int(fields[11]) + int(fields[12])  # utime, stime
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except (OSError, ValueError, IndexError):
            continue  # a process that just ended
    return {"rss": rss / 1024, "pss": pss / 1024, "cpu_ms": cpu * 1000 / ticks, "processes": len(pids)}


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
    digest = subprocess.run(["openssl", "dgst", "-sha256", "-binary"], input=der, capture_output=True,
                            check=True).stdout
    return subprocess.run(["base64", "-w0"], input=digest, capture_output=True, check=True).stdout.decode()


class Suite(harness.AppTestCase):
    def programs(self, url):
        build = os.path.dirname(harness.binary_path()[0])
        floor = os.path.join(build, "bench", "bare_webview")
        client = harness.binary_path()[0]
        spki = spki_hash(self.machine.pki.server_cert)

        def floor_argv(user):
            return [floor, url, os.path.join(user.data, APP_ID), os.path.join(user.cache, APP_ID)]

        def client_argv(_user):
            return [client]

        def chromium_argv(user):
            return ["chromium", "--app=" + url, "--user-data-dir=" + os.path.join(user.root, "chromium"),
                    "--no-first-run", "--no-default-browser-check", "--password-store=basic",
                    "--ignore-certificate-errors-spki-list=" + spki, "--window-size=1280,860"] + (
                        ["--no-sandbox"] if os.getuid() == 0 else [])

        return [("floor", floor_argv), ("Chromium", chromium_argv), ("client", client_argv)]

    def measure(self, argv_for, url):
        user = UserDirs(tempfile.mkdtemp(prefix="bench-", dir=self.class_dir))
        env = self.app_env()
        env.update(user.env())
        env["ZEL_APP_URL"] = url
        since = len(self.service.reports())
        start = time.monotonic()
        with open(os.path.join(user.logs, "stderr"), "wb") as stderr:
            proc = subprocess.Popen(argv_for(user), env=env, cwd=user.cwd, stdout=subprocess.DEVNULL,
                                    stderr=stderr)
        try:
            self.service.wait_report(lambda r: "loaded" in r, timeout=60, since=since)
            load_ms = (time.monotonic() - start) * 1000
            at_load = sample(proc.pid)
            time.sleep(SETTLE_S)
            settled = sample(proc.pid)
        finally:
            stop_tree(proc.pid)
            proc.wait()
        shutil.rmtree(user.root, ignore_errors=True)
        return {"load_ms": load_ms, "cpu_ms": at_load["cpu_ms"], "rss_load": at_load["rss"],
                "pss_load": at_load["pss"], "rss_settled": settled["rss"], "pss_settled": settled["pss"],
                "processes": at_load["processes"]}

    def runTest(self):
        url = self.service.report_page("/bench", 'addEventListener("load", () => report({loaded: location.href}));',
                                       title="Bench")
        programs = self.programs(url)
        results = {name: [] for name, _ in programs}
        for rnd in range(ROUNDS + 1):  # round 0 warms the caches and is discarded
            order = programs[rnd % len(programs):] + programs[:rnd % len(programs)]
            for name, argv_for in order:
                figures = self.measure(argv_for, url)
                if rnd > 0:
                    results[name].append(figures)
            sys.stderr.write("round %d of %d done\n" % (rnd, ROUNDS))
        self.report(results)
        for name, runs in results.items():
            self.assertEqual(len(runs), ROUNDS, name)
            for figures in runs:
                self.assertEqual(set(figures), {key for key, *_ in FIGURES}, name)
                self.assertTrue(all(v > 0 for v in figures.values()), (name, figures))

    @staticmethod
    def report(results):
        def spread(values, fmt):
            values = sorted(values)
            return "%s (%s-%s)" % (fmt % statistics.median(values), fmt % values[0], fmt % values[-1])

        def ratios(key, other):
            per_round = [c[key] / o[key] for c, o in zip(results["client"], results[other]) if o[key]]
            return spread(per_round, "%.2f") if per_round else "-"

        print("\n%d rounds after a warm-up; medians (min-max)\n" % ROUNDS)
        print("| Figure | floor | Chromium | client | client / floor | client / Chromium |")
        print("|---|---|---|---|---|---|")
        for key, label, unit, _ in FIGURES:
            fmt = "%.0f" if unit != "MiB" else "%.1f"
            cells = [spread([r[key] for r in results[name]], fmt) for name in ("floor", "Chromium", "client")]
            print("| %s%s | %s | %s | %s | %s | %s |" % (label, " (%s)" % unit if unit else "", *cells,
                                                        ratios(key, "floor"), ratios(key, "Chromium")))
