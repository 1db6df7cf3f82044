"""Load: many notifications and a burst of bridge calls from one service page, with the client's
open descriptors, threads and memory read from /proc before and after."""

import os
import subprocess
import sys
import time

import harness
from test_notifications import ControlCase

# A notification server that answers at once and closes each notification right after it was
# shown, so that the client's worker waiting for it ends; it counts the notifications it took.
FAKE_SERVER = r"""
import os
import sys
from gi.repository import Gio, GLib

XML = '''<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg direction="out" type="as"/></method>
  <method name="GetServerInformation"><arg direction="out" type="s"/><arg direction="out" type="s"/>
    <arg direction="out" type="s"/><arg direction="out" type="s"/></method>
  <method name="Notify"><arg type="s"/><arg type="u"/><arg type="s"/><arg type="s"/><arg type="s"/>
    <arg type="as"/><arg type="a{sv}"/><arg type="i"/><arg direction="out" type="u"/></method>
  <method name="CloseNotification"><arg type="u"/></method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>'''
PATH = "/org/freedesktop/Notifications"
count_file = sys.argv[2]
taken = 0

def closed(conn, nid):
    conn.emit_signal(None, PATH, "org.freedesktop.Notifications", "NotificationClosed",
                     GLib.Variant("(uu)", (nid, 2)))
    return False

def call(conn, sender, path, iface, method, params, invocation):
    global taken
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("fake", "zel-e2e", "1", "1.2")))
    elif method == "Notify":
        taken += 1
        nid = taken
        invocation.return_value(GLib.Variant("(u)", (nid,)))
        with open(count_file + ".new", "w") as f:
            f.write(str(taken))
        os.replace(count_file + ".new", count_file)
        GLib.idle_add(closed, conn, nid)
    else:
        invocation.return_value(None)

conn = Gio.DBusConnection.new_for_address_sync(
    sys.argv[1], Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None, None)
node = Gio.DBusNodeInfo.new_for_xml(XML)
conn.register_object(PATH, node.interfaces[0], call, None, None)
conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
               GLib.Variant("(su)", ("org.freedesktop.Notifications", 4)), GLib.VariantType.new("(u)"),
               Gio.DBusCallFlags.NONE, -1, None)
GLib.MainLoop().run()
"""

# The page: runs the steps the test queues at /cmds and reports each outcome as {step, ...}.
#   {"op": "notify", "n": n, "batch": b}: n notifications one after another, each batch of b sent
#     once the server (/delivered) has taken all before it; reports how many got each answer.
#   {"op": "burst", "n": n}: n calls of a command that answers at once, all sent before any answer;
#     reports how many were answered, how many with the expected value, and the first place in the
#     order of resolution that is not the order of the calls (-1: none).
LOAD_JS = """
async function delivered() {
  return Number(await (await fetch("/delivered", {cache: "no-store"})).text());
}
async function notify(n, batch) {
  const answers = {};
  const start = await delivered();
  for (let i = 0; i < n; i++) {
    if (batch && i % batch === 0) {
      while ((await delivered()) < start + i) await new Promise((ok) => setTimeout(ok, 10));
    }
    let text;
    try { text = JSON.stringify(await window.__ZEL_IPC__.invoke("plugin:zel-app|notify_desktop",
                                                              {title: "load " + i, body: "b", href: "/"})); }
    catch (e) { text = "rejected: " + e; }
    answers[text] = (answers[text] || 0) + 1;
  }
  return {answers};
}
async function burst(n) {
  const order = [];
  const calls = [];
  for (let i = 0; i < n; i++) {
    calls.push(window.__ZEL_IPC__.invoke("plugin:zel-app|permission_status").then((v) => {
      order.push(i);
      return v;
    }));
  }
  const settled = await Promise.allSettled(calls);
  const expected = settled.filter((s) => s.status === "fulfilled" && s.value &&
                                         s.value.notifications === "unknown").length;
  const first_out = order.findIndex((v, i) => v !== i);
  return {answered: order.length, expected, first_out};
}
let done = 0;
async function loop() {
  for (;;) {
    let cmds = [];
    try { cmds = (await (await fetch("/cmds", {cache: "no-store"})).json()).cmds; } catch (e) {}
    while (done < cmds.length) {
      const c = cmds[done++];
      const outcome = c.op === "notify" ? await notify(c.n, c.batch) : await burst(c.n);
      outcome.step = done;
      await report(outcome);
    }
    await new Promise((ok) => setTimeout(ok, 100));
  }
}
window.addEventListener("load", () => { report({ready: location.href}); loop(); });
"""


def sample(pid):
    """The process's open descriptors, threads and resident memory (KiB), from /proc."""
    with open("/proc/%d/status" % pid, encoding="ascii") as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    return {"fds": len(os.listdir("/proc/%d/fd" % pid)), "threads": len(os.listdir("/proc/%d/task" % pid)),
            "rss_kib": rss}


def settled(pid, timeout=30):
    """A sample once the process is idle: descriptors and threads unchanged and memory within
    1 MiB over the last four samples a quarter of a second apart (the last one after timeout)."""
    recent = []
    deadline = time.monotonic() + timeout
    while True:
        recent = (recent + [sample(pid)])[-4:]
        rss = [s["rss_kib"] for s in recent]
        if (len(recent) == 4 and all(s["fds"] == recent[0]["fds"] and s["threads"] == recent[0]["threads"]
                                     for s in recent) and max(rss) - min(rss) < 1024) \
                or time.monotonic() >= deadline:
            return recent[-1]
        time.sleep(0.25)


class Load(ControlCase):
    BUS = "bare"  # the fake server is the only notification server

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.delivered_file = os.path.join(cls.class_dir, "notifications-taken")
        harness.spawn([sys.executable, "-c", FAKE_SERVER, cls.bus.address, cls.delivered_file],
                      {"PATH": "/usr/bin:/bin"}, stdin=subprocess.DEVNULL)
        if not harness.wait_until(lambda: "org.freedesktop.Notifications" in cls.bus.names(), 30):
            raise RuntimeError("the fake notification server did not take its name")

    def setUp(self):
        super().setUp()
        self.service.handle("/delivered", lambda _request: str(self.delivered()))

    def delivered(self):
        return int(harness.read_text(self.delivered_file) or 0)

    def start_load_page(self):
        url = self.service.report_page("/load", LOAD_JS, title="Load")
        app = self.start_app(env={"ZEL_APP_URL": url, "NO_AT_BRIDGE": "1"}, args=["--hidden"])
        self.report({"ready": url}, app)
        return app

    def step(self, app, cmd, timeout=120):
        with self.lock:
            self.cmds.append(cmd)
            step = len(self.cmds)
        outcome = self.report({"step": step}, app, timeout=timeout)
        del outcome["step"]
        return outcome

    def notify(self, app, n):
        """n notifications, answered and taken by the server, and every worker gone again."""
        before = self.delivered()
        # In batches of 16, each sent once the server has taken the last: at most 64 workers run
        # at once, and a page in a tight loop would otherwise be told "too many tasks at once".
        self.assertEqual(self.step(app, {"op": "notify", "n": n, "batch": 16}), {"answers": {"null": n}})
        if not harness.wait_until(lambda: self.delivered() == before + n, 60):
            raise AssertionError("the server took %d of %d notifications%s" % (
                self.delivered() - before, n, app.describe()))
        self.wait_connections(app, self.base_connections)

    def test_2000_notifications_leave_descriptors_and_threads_flat(self):
        app = self.start_load_page()
        self.base_connections = self.connections(app)
        self.notify(app, 200)  # warm-up: what is made once (the bus's shared worker thread) exists
        warm = settled(app.pid)
        self.notify(app, 1800)
        after = settled(app.pid)
        # Slack for what the engine opens on its own clock, not per notification: its memory
        # pressure monitor opens /proc/meminfo, /proc/zoneinfo, the process's cgroup and that
        # cgroup's memory files (7 here) once, some seconds after start; and a thread of GLib's
        # or the engine's pools may come or go.
        # Each notification has a thread and a bus connection of its own, so a leak of either
        # would show as hundreds.
        self.assertLessEqual(after["fds"], warm["fds"] + 8, (warm, after))
        self.assertLessEqual(after["threads"], warm["threads"] + 2, (warm, after))

    def test_10000_bridge_calls_are_answered_in_order_and_memory_returns(self):
        app = self.start_load_page()
        self.assertEqual(self.step(app, {"op": "burst", "n": 1000}),
                         {"answered": 1000, "expected": 1000, "first_out": -1})
        warm = settled(app.pid)
        self.assertEqual(self.step(app, {"op": "burst", "n": 10000}),
                         {"answered": 10000, "expected": 10000, "first_out": -1})
        after = settled(app.pid)
        # While the 10,000 calls are in flight the process holds about 12 MiB more (their messages
        # and answers); once they are answered it is back within a few hundred KiB of the warm-up.
        # 16 MiB leaves room for an allocator that keeps that peak; anything of 1.7 KiB or more
        # kept per call goes over it. A sanitizer build holds freed memory back on purpose (its
        # quarantine) and finds leaks itself, so the bound means nothing there.
        if not os.environ.get("ZEL_SANITIZE"):
            self.assertLessEqual(after["rss_kib"], warm["rss_kib"] + 16 * 1024, (warm, after))


if __name__ == "__main__":
    raise SystemExit("run through run.sh")
