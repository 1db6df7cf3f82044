"""The fixtures themselves: name resolution, trust, the sample service, xdg-open, user folders,
the session buses and process cleanup. None of these need the zelora binary."""

import http.client
import json
import os
import socket
import ssl
import subprocess
import sys
import textwrap

import harness
from harness import PRODUCTION_HOST, SERVICE_HOSTS, SYSTEM_BUNDLE


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def https(host, method="GET", path="/", body=None, headers=None, port=harness.SERVICE_PORT):
    """One request through the machine's trust store as the app sees it: (status, headers, body)."""
    context = ssl.create_default_context(cafile=SYSTEM_BUNDLE)
    conn = http.client.HTTPSConnection(host, port, context=context, timeout=30)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        response = conn.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        conn.close()


def gio_fetch(host, path, port=harness.SERVICE_PORT):
    """GET over GIO's TLS (glib-networking, what WebKit uses); returns the raw response bytes."""
    from gi.repository import Gio
    client = Gio.SocketClient.new()
    client.set_tls(True)
    conn = client.connect_to_host("%s:%d" % (host, port), port, None)
    try:
        request = "GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % (path, host)
        conn.get_output_stream().write_all(request.encode(), None)
        data = b""
        stream = conn.get_input_stream()
        while True:
            chunk = stream.read_bytes(65536, None).get_data()
            if not chunk:
                return data
            data += chunk
    finally:
        conn.close(None)


class NamesAndTrust(harness.AppTestCase):
    BUS = None

    def test_service_hosts_resolve_to_loopback_only(self):
        for host in SERVICE_HOSTS:
            with self.subTest(host=host):
                addresses = {info[4][0] for info in socket.getaddrinfo(host, 443)}
                self.assertEqual(addresses, {"127.0.0.1"})

    def test_private_network_has_loopback_only(self):
        if os.environ.get("ZEL_E2E_PRIVATE_NET") != "1":
            self.skipTest("this kernel gave the run no network namespace of its own")
        self.assertEqual([name for _, name in socket.if_nameindex()], ["lo"])

    def test_network_counts_as_available(self):
        # Pages see this as navigator.onLine; an unavailable network sends the app to its offline page.
        from gi.repository import Gio
        self.assertTrue(Gio.NetworkMonitor.get_default().get_network_available())

    def test_mounts_stay_inside_the_namespace(self):
        outer = "/proc/%d" % os.getppid()
        try:
            outer_ns = os.readlink(outer + "/ns/mnt")
            outer_bundle = read_bytes(outer + "/root" + os.path.realpath(SYSTEM_BUNDLE))
            outer_hosts = read_bytes(outer + "/root/etc/hosts")
        except OSError as e:
            self.skipTest("cannot look at the parent's mount namespace: %s" % e)
        self.assertNotEqual(outer_ns, os.readlink("/proc/self/ns/mnt"))
        ca = read_bytes(self.machine.pki.ca_cert).strip()
        self.assertIn(ca, read_bytes(SYSTEM_BUNDLE))
        self.assertNotIn(ca, outer_bundle)
        self.assertNotEqual(outer_hosts, read_bytes("/etc/hosts"))

    def test_every_host_is_served_with_a_trusted_certificate(self):
        for host in SERVICE_HOSTS:
            with self.subTest(host=host, client="python ssl"):
                status, _, body = https(host, path="/inbox")
                self.assertEqual(status, 200)
                self.assertIn(b"<title>%s</title>" % harness.INBOX_TITLE.encode(), body)
            with self.subTest(host=host, client="gio"):
                raw = gio_fetch(host, "/icon.svg")
                self.assertTrue(raw.startswith(b"HTTP/1.1 200 "), raw[:200])
                self.assertIn(b"Content-Type: image/svg+xml", raw)
        self.assertEqual([r.host for r in self.service.requests()],
                         [h for h in SERVICE_HOSTS for _ in range(2)])

    def test_certificate_from_an_unknown_ca_is_refused(self):
        cert, key = self.machine.pki.untrusted("stranger", [PRODUCTION_HOST])
        stranger = harness.Service(cert, key, port=8443)
        stranger.up()
        self.addCleanup(stranger.close)
        with self.assertRaises(ssl.SSLCertVerificationError):
            https(PRODUCTION_HOST, path="/inbox", port=8443)
        from gi.repository import GLib
        with self.assertRaises(GLib.Error):
            gio_fetch(PRODUCTION_HOST, "/inbox", port=8443)
        self.assertEqual(stranger.requests(), [])
        self.assertTrue(stranger.tls_failures())


class SampleService(harness.AppTestCase):
    BUS = None

    def test_routes(self):
        svc = self.service
        svc.page("/page", "<title>P</title>")
        svc.json("/data", {"a": [1, 2]}, status=201)
        svc.route("/blob", bytes(range(256)), headers={"X-Kind": "bytes"})
        svc.route("/gone", "gone", status=410, content_type="text/plain")
        svc.redirect("/old", "/page")
        svc.page("/only-staging", "staging", host=harness.STAGING_HOST)
        svc.handle("/echo", lambda r: "%s %s" % (r.method, r.params["q"][0]))
        svc.handle("/broken", lambda r: 1 / 0)
        cases = [
            # host, method, path, status, body, header that must be there
            (PRODUCTION_HOST, "GET", "/page", 200, b"<title>P</title>",
             ("Content-Type", "text/html; charset=utf-8")),
            (PRODUCTION_HOST, "GET", "/data", 201, b'{"a": [1, 2]}', ("Content-Type", "application/json")),
            (PRODUCTION_HOST, "GET", "/blob", 200, bytes(range(256)), ("X-Kind", "bytes")),
            (PRODUCTION_HOST, "GET", "/gone", 410, b"gone", None),
            (PRODUCTION_HOST, "GET", "/old", 302, b"", ("Location", "/page")),
            (harness.STAGING_HOST, "GET", "/only-staging", 200, b"staging", None),
            (PRODUCTION_HOST, "GET", "/only-staging", 404, None, None),
            (PRODUCTION_HOST, "POST", "/echo?q=x%20y", 200, b"POST x y", None),
            (PRODUCTION_HOST, "HEAD", "/inbox", 200, b"", None),
            (PRODUCTION_HOST, "GET", "/nowhere", 404, None, None),
            (PRODUCTION_HOST, "GET", "/broken", 500, None, None),
        ]
        for host, method, path, status, body, header in cases:
            with self.subTest(host=host, method=method, path=path):
                got_status, headers, got_body = https(host, method, path)
                self.assertEqual(got_status, status)
                if body is not None:
                    self.assertEqual(got_body, body)
                if header:
                    self.assertEqual(headers.get(header[0]), header[1])
        self.assertEqual(len(svc.errors), 1)
        self.assertIn("ZeroDivisionError", svc.errors[0])
        svc.reset()
        self.assertEqual(svc.requests(), [])
        self.assertEqual(https(PRODUCTION_HOST, path="/page")[0], 404)

    def test_request_log_keeps_order_query_and_headers(self):
        https(PRODUCTION_HOST, path="/icon.svg?size=64&size=128",
              headers={"X-First": "1", "X-Second": "2", "X-Third": "3"})
        https(harness.UPDATE_HOST, "POST", "/inbox", body=b"payload")
        self.assertEqual(self.service.paths(), ["/icon.svg", "/inbox"])
        icon, inbox = self.service.requests()
        self.assertEqual(icon.query, "size=64&size=128")
        self.assertEqual(icon.params, {"size": ["64", "128"]})
        names = [k for k, _ in icon.headers]
        self.assertLess(names.index("X-First"), names.index("X-Second"))
        self.assertLess(names.index("X-Second"), names.index("X-Third"))
        self.assertEqual(icon.header("x-second"), "2")
        self.assertEqual((inbox.method, inbox.host, inbox.body), ("POST", harness.UPDATE_HOST, b"payload"))
        self.assertIs(self.service.wait_request("/inbox", timeout=1), inbox)
        with self.assertRaises(AssertionError):
            self.service.wait_request("/never", timeout=0.2)

    def test_reports_are_recorded_with_cors(self):
        status, headers, _ = https(harness.STAGING_HOST, "OPTIONS", "/report",
                                   headers={"Origin": "zel://app", "Access-Control-Request-Method": "POST"})
        self.assertEqual(status, 204)
        self.assertEqual(headers.get("Access-Control-Allow-Origin"), "*")
        https(PRODUCTION_HOST, "POST", "/report", body=json.dumps({"step": 1, "ok": True}))
        https(PRODUCTION_HOST, "POST", "/report", body=b"not json")
        https(PRODUCTION_HOST, "POST", "/report", body=json.dumps({"step": 2, "ok": False}))
        self.assertEqual(self.service.wait_report({"step": 2}, timeout=1), {"step": 2, "ok": False})
        self.assertEqual(self.service.reports()[0], {"step": 1, "ok": True})
        self.assertEqual(self.service.reports()[1]["unparsable_report"], "not json")
        with self.assertRaises(AssertionError):
            self.service.wait_report({"step": 3}, timeout=0.2)

    def test_report_page_carries_the_report_function(self):
        url = self.service.report_page("/check", "report({ready: true});", title="Check")
        self.assertEqual(url, "https://%s/check" % PRODUCTION_HOST)
        _, _, body = https(PRODUCTION_HOST, path="/check")
        self.assertIn(b"<title>Check</title>", body)
        self.assertIn(b"function report(value)", body)
        self.assertIn(b"report({ready: true});", body)

    def test_down_refuses_connections_and_cuts_open_ones(self):
        context = ssl.create_default_context(cafile=SYSTEM_BUNDLE)
        kept = http.client.HTTPSConnection(PRODUCTION_HOST, 443, context=context, timeout=30)
        self.addCleanup(kept.close)
        kept.request("GET", "/inbox")
        self.assertEqual(kept.getresponse().read(), harness.INBOX_HTML.encode())
        self.service.down()
        self.assertFalse(self.service.is_up)
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", 443), timeout=10)
        with self.assertRaises((ConnectionError, http.client.HTTPException, ssl.SSLError)):
            kept.request("GET", "/inbox")
            kept.getresponse().read()
        self.service.up()
        self.assertEqual(https(PRODUCTION_HOST, path="/inbox")[0], 200)


class DesktopSession(harness.AppTestCase):
    BUS = "session"

    def run_in_session(self, *argv):
        return subprocess.run(list(argv), env=self.app_env(), cwd=self.user.cwd,
                              capture_output=True, text=True, timeout=60)

    def test_xdg_open_records_calls_and_fails_on_demand(self):
        done = self.run_in_session("xdg-open", "https://example.com/a b", "--extra")
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.xdg_open.fail("no handler for this link")
        done = self.run_in_session("xdg-open", "mailto:x@example.com")
        self.assertEqual(done.returncode, 4)
        self.assertEqual(done.stderr, "no handler for this link\n")
        self.xdg_open.succeed()
        self.assertEqual(self.run_in_session("xdg-open", "file:///tmp").returncode, 0)
        self.assertEqual(self.xdg_open.calls(), [["https://example.com/a b", "--extra"],
                                                 ["mailto:x@example.com"], ["file:///tmp"]])
        self.assertEqual(self.xdg_open.wait_call(timeout=1, since=2), ["file:///tmp"])

    def test_user_folders_are_fresh_and_seen_by_glib(self):
        env = self.app_env()
        for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"):
            self.assertTrue(env[name].startswith(self.user.root + "/"), name)
        # The runtime folder is the test's own too, with a path short enough for the engine's
        # sandbox sockets below it.
        self.assertEqual(env["XDG_RUNTIME_DIR"], self.user.runtime)
        self.assertLessEqual(len(env["XDG_RUNTIME_DIR"]), 79)
        self.assertEqual(os.stat(env["XDG_RUNTIME_DIR"]).st_mode & 0o777, 0o700)
        self.assertEqual(harness.files_containing("ZEL_SMOKE", *self.user.app_owned()), [])
        script = textwrap.dedent("""
            import json
            from gi.repository import GLib
            print(json.dumps([GLib.get_home_dir(), GLib.get_user_config_dir(), GLib.get_user_runtime_dir(),
                              GLib.get_user_special_dir(GLib.UserDirectory.DIRECTORY_DOWNLOAD)]))
        """)
        done = self.run_in_session("/usr/bin/python3", "-c", script)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(json.loads(done.stdout), [self.user.home, self.user.config, self.user.runtime,
                                                   self.user.downloads])

    def test_notification_server_starts_on_demand(self):
        self.assertNotIn("org.freedesktop.Notifications", self.bus.names())
        reply = notify(self.bus, "e2e")
        self.assertGreater(reply, 0)
        self.assertIn("org.freedesktop.Notifications", self.bus.names())

    def test_readonly_folder_refuses_root(self):
        folder = self.readonly_folder()
        self.assertTrue(os.path.isfile(os.path.join(folder, "existing.txt")))
        with self.assertRaises(OSError):
            open(os.path.join(folder, "new.txt"), "w").close()

    def test_cleanup_ends_detached_descendants(self):
        # A child that spawns a grandchild in a new session, then leaves without cleaning up: the
        # harness's exit handler must still end the grandchild.
        script = textwrap.dedent("""
            import subprocess, sys
            import harness
            proc = harness.spawn(["sh", "-c", "setsid sleep 600 >/dev/null 2>&1 & echo $!"], {"PATH": "/usr/bin:/bin"},
                                 stdout=subprocess.PIPE, text=True)
            print(proc.stdout.readline().strip(), flush=True)
            proc.wait()
            sys.exit(0)
        """)
        done = subprocess.run(["/usr/bin/python3", "-c", script], cwd=harness.HERE, capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        pid = int(done.stdout.strip())
        gone = harness.wait_until(lambda: not os.path.exists("/proc/%d" % pid) or
                                  "State:\tZ" in harness.read_text("/proc/%d/status" % pid), 10)
        self.assertTrue(gone, "sleep %d outlived the harness" % pid)


class BareSession(harness.AppTestCase):
    BUS = "bare"

    def test_nothing_is_started_on_demand(self):
        from gi.repository import GLib
        with self.assertRaises(GLib.Error) as caught:
            notify(self.bus, "e2e")
        self.assertIn("ServiceUnknown", caught.exception.message + str(caught.exception))
        self.assertNotIn("org.freedesktop.Notifications", self.bus.names())


def notify(bus, summary):
    """org.freedesktop.Notifications.Notify on bus; returns the notification id."""
    from gi.repository import GLib, Gio
    conn = bus.connect()
    try:
        reply = conn.call_sync(
            "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "Notify",
            GLib.Variant("(susssasa{sv}i)", ("e2e", 0, "", summary, "body", [], {}, 1000)),
            GLib.VariantType.new("(u)"), Gio.DBusCallFlags.NONE, 30000, None)
        return reply.unpack()[0]
    finally:
        conn.close_sync(None)


if __name__ == "__main__":
    sys.exit("run through run.sh")
