"""Round trips from a service page to native code and back, the client beside the floor.

The page makes ZEL_BENCH_RTT_CALLS sequential calls (2,000 by default, after 200 to warm up), each
timed with performance.now(), and reports the median (p50), the 99th percentile (p99) and the mean
to the sample service:
  client   window.__ZEL_IPC__.invoke("plugin:zel-app|permission_status"): the page API, the relay in
           its isolated world, the envelope decoded, the grant table, the command, the reply encoded
           and handed back the same way
  floor    bare_webview --echo: window.webkit.messageHandlers.benchEcho.postMessage(text) with the
           message the relay would post for that call, answered with its own text at once
The page is cross-origin isolated, or the engine's clock would step by 1 ms, more than a round trip.
Interleaved round by round, the order alternating, fresh user folders for every run; round 0 warms
the caches and is discarded (ZEL_BENCH_ROUNDS, 7 by default). Prints medians with min-max and the
client's per-round ratios to the floor. Runs inside the end-to-end harness:
    PYTHONPATH=$PWD/bench ZEL_BINARY=$PWD/build/app/zelora tests/e2e/run.sh bridge_rtt
ZEL_BENCH_QUICK=1: one round after the warm-up and 200 calls. Nothing here asserts a speed."""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402
from harness import UserDirs  # noqa: E402
from suite import APP_ID, stop_tree  # noqa: E402

QUICK = os.environ.get("ZEL_BENCH_QUICK") == "1"
ROUNDS = 1 if QUICK else int(os.environ.get("ZEL_BENCH_ROUNDS", "7"))
CALLS = 200 if QUICK else int(os.environ.get("ZEL_BENCH_RTT_CALLS", "2000"))
WARMUP = 200
COMMAND = "plugin:zel-app|permission_status"  # answers a constant: no state, no I/O

FIGURES = [("p50_us", "round trip p50 (µs)"), ("p99_us", "round trip p99 (µs)"),
           ("mean_us", "round trip mean (µs)")]

# Either program's page: the page API where the client put it, the echo handler where the floor
# did. Every answer is checked, so a timing of calls that failed never reaches the table.
PAGE_JS = """
const CALLS = %(calls)d, WARMUP = %(warmup)d, COMMAND = %(command)s;
const handlers = window.webkit && window.webkit.messageHandlers;
const bridge = window.__ZEL_IPC__, echo = handlers && handlers.benchEcho;

async function bridgeCall() {
  const value = await bridge.invoke(COMMAND, {});
  if (!value || value.notifications !== "unknown") throw new Error("answer: " + JSON.stringify(value));
}
// The message the client's relay would post for the same call (its id, whether the frame is the
// top one and the frame's address, each on a line, then the request), made before the clock starts.
function envelope(i) {
  return JSON.stringify(i) + "\\n" + true + "\\n" + String(location.href) + "\\n" +
         JSON.stringify({id: i, cmd: COMMAND, args: {}});
}
async function echoCall(text) {
  const back = await echo.postMessage(text);
  if (back !== text) throw new Error("echo: " + String(back));
}

async function measure(prepare, call) {
  for (let i = 0; i < WARMUP; i++) await call(prepare(i));
  const times = new Float64Array(CALLS);
  for (let i = 0; i < CALLS; i++) {
    const arg = prepare(WARMUP + i);
    const start = performance.now();
    await call(arg);
    times[i] = performance.now() - start;
  }
  times.sort();
  const at = (q) => times[Math.min(CALLS - 1, Math.max(0, Math.ceil(q * CALLS) - 1))] * 1000;
  let sum = 0, tick = Infinity;
  for (let i = 0; i < CALLS; i++) {
    sum += times[i];
    const step = i > 0 ? times[i] - times[i - 1] : 0;
    if (step > 0.0005) tick = Math.min(tick, step);  // more than rounding
  }
  return {calls: CALLS, p50_us: at(0.5), p99_us: at(0.99), mean_us: sum / CALLS * 1000,
          tick_us: Number.isFinite(tick) ? tick * 1000 : null};
}

addEventListener("load", async () => {
  try {
    if (!self.crossOriginIsolated) throw new Error("not cross-origin isolated: the clock steps by 1 ms");
    if (bridge) {
      report({rtt: Object.assign({mode: "client"}, await measure(() => null, bridgeCall))});
    } else if (echo) {
      report({rtt: Object.assign({mode: "floor"}, await measure(envelope, echoCall))});
    } else {
      report({rtt_error: "neither the page API nor the echo handler is on this page"});
    }
  } catch (e) {
    report({rtt_error: String(e && e.message || e)});
  }
});
"""


def rtt_page(service, path="/rtt", calls=CALLS, warmup=WARMUP):
    """Serves the round-trip page on the production host; returns its address. The page is
    cross-origin isolated: only then does this engine's performance.now() step by 20 µs rather
    than by 1 ms, which is longer than a round trip."""
    script = PAGE_JS % {"calls": calls, "warmup": warmup, "command": json.dumps(COMMAND)}
    html = ("<!doctype html><html><head><meta charset=\"utf-8\"><title>Round trips</title>"
            "<script>%s</script></head><body><script>%s</script></body></html>" % (harness.REPORT_JS, script))
    service.page(path, html, headers=[("Cross-Origin-Opener-Policy", "same-origin"),
                                      ("Cross-Origin-Embedder-Policy", "require-corp")])
    return service.url(path)


def programs(url):
    """[(name, argv_for(user), extra environment)]: the floor with its echo handler, the client."""
    build = os.path.dirname(harness.binary_path()[0])
    floor = os.path.join(build, "bench", "bare_webview")

    def floor_argv(user):
        return [floor, "--echo", url, os.path.join(user.data, APP_ID), os.path.join(user.cache, APP_ID)]

    def client_argv(_user):
        return [harness.binary_path()[0]]

    return [("floor", floor_argv, {}), ("client", client_argv, {"ZEL_APP_URL": url})]


def measure_rtt(case, argv_for, name, env=None, timeout=120):
    """Starts one program with fresh user folders on the round-trip page (rtt_page) and returns
    what the page reported: {mode, calls, p50_us, p99_us, mean_us, tick_us}. case: the running
    harness.AppTestCase; name: "floor" or "client", which the page must have measured."""
    user = UserDirs(tempfile.mkdtemp(prefix="rtt-", dir=case.class_dir))
    full_env = case.app_env()
    full_env.update(user.env())
    full_env.update(env or {})
    since = len(case.service.reports())
    stderr_path = os.path.join(user.logs, "stderr")
    with open(stderr_path, "wb") as stderr:
        proc = harness.spawn(argv_for(user), full_env, cwd=user.cwd, stdout=subprocess.DEVNULL, stderr=stderr)
    try:
        got = case.service.wait_report(lambda r: "rtt" in r or "rtt_error" in r, timeout=timeout, since=since)
    except AssertionError as e:
        raise AssertionError("%s: no figures (its stderr: %s)\n%s" % (name, stderr_path, e)) from None
    finally:
        stop_tree(proc.pid)
        harness.stop(proc)
    if "rtt_error" in got:
        raise AssertionError("%s: %s (its stderr: %s)" % (name, got["rtt_error"], stderr_path))
    shutil.rmtree(user.root, ignore_errors=True)
    figures = got["rtt"]
    if figures.get("mode") != name:
        raise AssertionError("%s: the page measured %r" % (name, figures.get("mode")))
    return figures


class BridgeRoundTrip(harness.AppTestCase):
    def runTest(self):
        url = rtt_page(self.service)
        runs = programs(url)
        results = {name: [] for name, *_ in runs}
        for rnd in range(ROUNDS + 1):  # round 0 warms the caches and is discarded
            order = runs if rnd % 2 == 0 else runs[::-1]
            for name, argv_for, env in order:
                figures = measure_rtt(self, argv_for, name, env)
                if rnd > 0:
                    results[name].append(figures)
            sys.stderr.write("round %d of %d done\n" % (rnd, ROUNDS))
        self.report(results)
        for name, figures in results.items():
            self.assertEqual(len(figures), ROUNDS, name)
            for f in figures:
                self.assertEqual(f["calls"], CALLS, (name, f))
                self.assertTrue(0 < f["p50_us"] <= f["p99_us"], (name, f))

    @staticmethod
    def report(results):
        def spread(values, fmt):
            values = sorted(values)
            return "%s (%s-%s)" % (fmt % statistics.median(values), fmt % values[0], fmt % values[-1])

        def ratios(key):
            per_round = [c[key] / f[key] for c, f in zip(results["client"], results["floor"]) if f[key]]
            return spread(per_round, "%.2f") if per_round else "-"

        ticks = [f["tick_us"] for runs in results.values() for f in runs if f.get("tick_us")]
        print("\n%d rounds after a warm-up, %d calls each after %d to warm up; medians (min-max)\n"
              % (ROUNDS, CALLS, WARMUP))
        print("| Figure | floor | client | client / floor |")
        print("|---|---|---|---|")
        for key, label in FIGURES:
            print("| %s | %s | %s | %s |" % (label, spread([f[key] for f in results["floor"]], "%.0f"),
                                            spread([f[key] for f in results["client"]], "%.0f"), ratios(key)))
        if ticks:
            print("\nsmallest step of the page's clock: %.1f µs" % min(ticks))
