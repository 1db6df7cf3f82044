"""Fixtures for the end-to-end tests: the real zelora binary on a private X display (or in a headless Wayland compositor).

Every test module imports this and derives its cases from AppTestCase. run.sh has already put
the process in a private mount namespace; here we add, per process, a test CA whose server
certificate covers the service hosts, a CA bundle and a hosts file bind-mounted over the system
ones, and, per test class, Xvfb + openbox, a session bus and an https service on 127.0.0.1:443.
Each test gets a fresh HOME and XDG folders, and a recording xdg-open first on PATH.
README.md shows how a case is written.
"""

import atexit
import contextlib
import ctypes
import errno
import http.server
import json
import os
import pwd
import re
import select
import shutil
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import unittest
import urllib.parse
import uuid
import warnings

# python3-gi's importer trips this on every gi.repository import.
warnings.filterwarnings("ignore", category=ImportWarning)

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

PRODUCTION_HOST = os.environ.get("ZEL_PRODUCTION_HOST") or "app.zelora.app"
STAGING_HOST = os.environ.get("ZEL_STAGING_HOST") or "staging.zelora.app"
UPDATE_HOST = os.environ.get("ZEL_UPDATE_HOST") or "releases.zelora.app"
EXTERNAL_HOST = os.environ.get("ZEL_SMOKE_EXTERNAL_HOST") or "example.com"
# Refused everywhere; served here so that a request that should never be made would be seen.
PREVIEW_HOST = os.environ.get("ZEL_PREVIEW_FEEDBACK_HOST") or "vercel.live"
ASSET_SCHEME = os.environ.get("ZEL_ASSET_SCHEME") or "zel"
SERVICE_HOSTS = (PRODUCTION_HOST, STAGING_HOST, UPDATE_HOST, EXTERNAL_HOST, PREVIEW_HOST)

LOG_PREFIX = "ZEL_SMOKE "
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
HOSTS_FILE = "/etc/hosts"
SERVICE_ADDRESS = "127.0.0.1"
SERVICE_PORT = 443
PORT_WAIT_S = 600
KEEP = os.environ.get("ZEL_E2E_KEEP") == "1"

INBOX_TITLE = "Inbox"
INBOX_HTML = (
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + INBOX_TITLE + "</title></head>"
    "<body><h1>Inbox</h1><p>No new messages.</p></body></html>"
)
ICON_SVG = (
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\">"
    "<rect width=\"64\" height=\"64\" rx=\"12\" fill=\"#2a6df4\"/>"
    "<path d=\"M16 18h32L16 46h32\" stroke=\"#fff\" stroke-width=\"6\" fill=\"none\"/></svg>"
)

# Every process the harness starts carries this variable, and so do their children (WebKit's
# helper processes, services the bus starts); cleanup ends whatever still has it.
_MARK_NAME = "ZEL_E2E_SESSION"
_MARK_VALUE = "%d-%s" % (os.getpid(), uuid.uuid4().hex)

# Variables passed from the test runner to the app, for debugging a run by hand.
_PASSTHROUGH = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "G_DEBUG",
                "G_MESSAGES_DEBUG", "WEBKIT_DEBUG", "WEBKIT_DISABLE_COMPOSITING_MODE",
                "LIBGL_ALWAYS_SOFTWARE")


def project_version():
    """The version the app must report: CMake passes it; by hand it is read from CMakeLists.txt."""
    if os.environ.get("ZEL_VERSION"):
        return os.environ["ZEL_VERSION"]
    with open(os.path.join(REPO, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"project\(\s*zelora\s+VERSION\s+([0-9.]+)", f.read())
    if not m:
        raise RuntimeError("no project version in CMakeLists.txt; set ZEL_VERSION")
    return m.group(1)


def binary_path():
    """(path, named) — named is True when ZEL_BINARY chose it, so a missing file is an error."""
    if os.environ.get("ZEL_BINARY"):
        return os.environ["ZEL_BINARY"], True
    build = os.environ.get("ZEL_BUILD_DIR") or os.path.join(REPO, "build", "ci")
    return os.path.join(build, "zelora"), False


def wait_until(predicate, timeout, interval=0.05):
    """Calls predicate until it returns something true or timeout seconds pass; returns the last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except (FileNotFoundError, IsADirectoryError, NotADirectoryError):
        return ""


def files_under(*roots):
    """The full paths of every file and folder below the roots."""
    found = set()
    for root in roots:
        for folder, dirs, files in os.walk(root):
            for name in dirs + files:
                found.add(os.path.join(folder, name))
    return found


def files_containing(needle, *roots):
    """Regular files below the roots whose bytes contain needle (str or bytes)."""
    if isinstance(needle, str):
        needle = needle.encode()
    hits = []
    for path in sorted(files_under(*roots)):
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        try:
            with open(path, "rb") as f:
                if needle in f.read():
                    hits.append(path)
        except OSError:
            pass
    return hits


# ---------------------------------------------------------------------------------------------
# Processes

_spawned = []
_spawned_lock = threading.Lock()


def _die_with_parent():
    # PR_SET_PDEATHSIG: the child is killed if the test runner dies without cleaning up.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)


def spawn(argv, env, **kwargs):
    """Starts a process in its own process group, marked so cleanup can find its descendants."""
    env = dict(env)
    env[_MARK_NAME] = _MARK_VALUE
    proc = subprocess.Popen(argv, env=env, start_new_session=True, preexec_fn=_die_with_parent,
                            **kwargs)
    with _spawned_lock:
        _spawned.append(proc)
    return proc


def stop(proc, grace=0.0):
    """Ends a process started by spawn() and everything in its process group."""
    if proc.poll() is None and grace > 0:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGTERM)
        with contextlib.suppress(subprocess.TimeoutExpired):
            proc.wait(grace)
    with contextlib.suppress(ProcessLookupError, PermissionError):
        os.killpg(proc.pid, signal.SIGKILL)
    with contextlib.suppress(subprocess.TimeoutExpired):
        proc.wait(10)


def _marked_pids():
    me = os.getpid()
    marker = ("%s=%s" % (_MARK_NAME, _MARK_VALUE)).encode()
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == me:
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if marker in f.read().split(b"\0"):
                    pids.append(int(entry))
        except OSError:
            pass
    return pids


def reap_all():
    """Kills every process the harness started and any descendant that still carries the mark."""
    with _spawned_lock:
        procs = list(_spawned)
        _spawned.clear()
    for proc in procs:
        stop(proc)
    for _ in range(3):
        pids = _marked_pids()
        if not pids:
            break
        for pid in pids:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        time.sleep(0.1)


def _run(argv, **kwargs):
    """Runs a short helper command; raises with its output when it fails."""
    done = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s%s" % (" ".join(argv), done.returncode, done.stdout,
                                                     done.stderr))
    return done.stdout


def _read_line_from_fd(fd, proc, timeout, what):
    """Reads one line that proc writes to the pipe fd (Xvfb's display, the bus address)."""
    deadline = time.monotonic() + timeout
    data = b""
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            raise RuntimeError("%s: nothing printed within %ss" % (what, timeout))
        ready, _, _ = select.select([fd], [], [], min(left, 0.2))
        if ready:
            chunk = os.read(fd, 256)
            if not chunk:
                raise RuntimeError("%s closed its pipe (status %s)" % (what, proc.poll()))
            data += chunk
        elif proc.poll() is not None:
            raise RuntimeError("%s exited with status %s" % (what, proc.returncode))
    os.close(fd)
    return data.split(b"\n", 1)[0].decode().strip()


# ---------------------------------------------------------------------------------------------
# Certificates, hosts file, mounts (once per process)

def _openssl(folder, *args):
    _run(["openssl", *args], cwd=folder)


class Pki:
    """A test CA and certificates it signs, made with openssl in folder."""

    def __init__(self, folder, hosts):
        os.makedirs(folder, exist_ok=True)
        self.folder = folder
        self.ca_cert, self.ca_key = self.make_ca("ca", "ZEL end-to-end test CA")
        self.server_cert, self.server_key = self.issue("server", hosts)

    def _key(self, name):
        path = os.path.join(self.folder, name + ".key")
        _openssl(self.folder, "genpkey", "-algorithm", "EC", "-pkeyopt",
                 "ec_paramgen_curve:P-256", "-out", path)
        return path

    def make_ca(self, name, common_name):
        """A self-signed CA; only the first one (self.ca_cert) is in the trusted bundle."""
        key = self._key(name)
        cert = os.path.join(self.folder, name + ".pem")
        _openssl(self.folder, "req", "-x509", "-new", "-key", key, "-out", cert, "-days", "30",
                 "-subj", "/CN=" + common_name,
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                 "-addext", "subjectKeyIdentifier=hash")
        return cert, key

    def issue(self, name, hosts, ca=None):
        """A server certificate for hosts (DNS SANs) signed by ca (default: the trusted test CA)."""
        ca_cert, ca_key = ca or (self.ca_cert, self.ca_key)
        key = self._key(name)
        csr = os.path.join(self.folder, name + ".csr")
        cert = os.path.join(self.folder, name + ".pem")
        ext = os.path.join(self.folder, name + ".ext")
        with open(ext, "w", encoding="ascii") as f:
            f.write("[server]\n"
                    "basicConstraints=critical,CA:FALSE\n"
                    "keyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=serverAuth\n"
                    "subjectKeyIdentifier=hash\n"
                    "authorityKeyIdentifier=keyid\n"
                    "subjectAltName=" + ",".join("DNS:" + h for h in hosts) + "\n")
        _openssl(self.folder, "req", "-new", "-key", key, "-out", csr, "-subj", "/CN=" + hosts[0])
        _openssl(self.folder, "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key,
                 "-set_serial", str(int.from_bytes(os.urandom(8), "big")), "-days", "30",
                 "-extfile", ext, "-extensions", "server", "-out", cert)
        return cert, key

    def untrusted(self, name, hosts):
        """A certificate for hosts from a CA that nothing trusts."""
        other = self.make_ca(name + "-ca", "ZEL untrusted CA " + name)
        return self.issue(name, hosts, ca=other)


def _require_private_namespace():
    outer = os.environ.get("ZEL_E2E_OUTER_MNT_NS")
    if not outer:
        raise RuntimeError("the end-to-end tests run through tests/e2e/run.sh, which gives them a "
                           "private mount namespace; do not run the modules directly")
    if os.readlink("/proc/self/ns/mnt") == outer:
        raise RuntimeError("still in the machine's mount namespace; refusing to bind-mount over "
                           "/etc/hosts and the CA bundle")


def bind_mount(source, target, read_only=False):
    _run(["mount", "--bind", source, target])
    if read_only:
        _run(["mount", "-o", "remount,bind,ro", target])


def unmount(target):
    subprocess.run(["umount", "-l", target], capture_output=True)


class Machine:
    """The per-process state: temp root, certificates, the CA bundle and hosts file mounts."""

    def __init__(self):
        _require_private_namespace()
        self.root = tempfile.mkdtemp(prefix="zel-e2e-")
        self.mounts = []
        self.pki = Pki(os.path.join(self.root, "pki"), SERVICE_HOSTS)

        bundle_target = os.path.realpath(SYSTEM_BUNDLE)
        hosts_target = os.path.realpath(HOSTS_FILE)
        for target in (bundle_target, hosts_target):
            if not os.path.isfile(target):
                raise RuntimeError("%s is not a regular file; cannot bind-mount over it" % target)

        bundle = os.path.join(self.root, "ca-certificates.crt")
        with open(bundle, "w", encoding="ascii") as out:
            system = read_text(bundle_target)
            out.write(system if system.endswith("\n") or not system else system + "\n")
            out.write(read_text(self.pki.ca_cert))
        hosts = os.path.join(self.root, "hosts")
        with open(hosts, "w", encoding="ascii") as out:
            out.write("127.0.0.1\tlocalhost\n")
            out.write("::1\tlocalhost ip6-localhost ip6-loopback\n")
            out.write("127.0.1.1\t%s\n" % socket.gethostname())
            for host in SERVICE_HOSTS:
                out.write("%s\t%s\n" % (SERVICE_ADDRESS, host))
        os.chmod(bundle, 0o644)
        os.chmod(hosts, 0o644)
        self.mount(bundle, bundle_target)
        self.mount(hosts, hosts_target)

    def mount(self, source, target, read_only=False):
        bind_mount(source, target, read_only)
        self.mounts.append(target)

    def readonly_folder(self, parent):
        """A folder under parent that even root cannot write (a read-only bind mount of itself)."""
        path = tempfile.mkdtemp(prefix="readonly-", dir=parent)
        with open(os.path.join(path, "existing.txt"), "w", encoding="ascii") as f:
            f.write("left here before the app started\n")
        self.mount(path, path, read_only=True)
        return path

    def close(self):
        for target in reversed(self.mounts):
            unmount(target)
        self.mounts.clear()
        if KEEP:
            sys.stderr.write("zel e2e: kept %s\n" % self.root)
        else:
            shutil.rmtree(self.root, ignore_errors=True)


_machine = None


def machine():
    global _machine
    if _machine is None:
        _machine = Machine()
    return _machine


def _shutdown():
    reap_all()
    if _machine is not None:
        _machine.close()


def _install_exit_handlers():
    atexit.register(_shutdown)

    def on_signal(signum, _frame):
        # unittest would report an exception here as a test error and go on, so clean up and leave.
        _shutdown()
        os._exit(128 + signum)

    for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(signum, on_signal)


_install_exit_handlers()


# ---------------------------------------------------------------------------------------------
# The https service

class Request:
    """One request the service received: method, path, query, headers (in order), body, host."""

    def __init__(self, method, target, headers, body):
        url = urllib.parse.urlsplit(target)
        self.method = method
        self.target = target
        self.path = url.path
        self.query = url.query
        self.params = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        self.headers = list(headers)
        self.body = body
        self.host = (self.header("Host") or "").rsplit(":", 1)[0].lower()

    def header(self, name, default=None):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return default

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def __repr__(self):
        return "<%s https://%s%s>" % (self.method, self.host, self.target)


class Response:
    def __init__(self, body=b"", status=200, content_type=None, headers=(), delay=0.0):
        self.body = body.encode("utf-8") if isinstance(body, str) else bytes(body)
        self.status = status
        self.content_type = content_type
        self.headers = list(headers.items() if isinstance(headers, dict) else headers)
        self.delay = delay


# Pages made by Service.report_page() get this: report(value) posts JSON to /report of the
# service (their own origin when served over https, else the production host).
REPORT_JS = """
function report(value) {
  const base = location.protocol === "https:" ? location.origin : "https://%s";
  return fetch(base + "/report", {method: "POST", mode: "cors", keepalive: true,
                                  headers: {"Content-Type": "text/plain"},
                                  body: JSON.stringify(value)});
}
window.addEventListener("error", (e) => report({uncaught: String(e.message)}));
window.addEventListener("unhandledrejection", (e) => report({unhandled: String(e.reason)}));
""" % PRODUCTION_HOST


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 60

    def log_message(self, *args):
        pass

    def _serve(self):
        service = self.server.service
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        request = Request(self.command, self.path, self.headers.items(), body)
        service._record(request)
        try:
            response = service._respond(request)
        except Exception:  # a broken route must show up in the test, not hang the client
            text = traceback.format_exc()
            service.errors.append(text)
            response = Response(text, 500, "text/plain; charset=utf-8")
        if response.delay:
            time.sleep(response.delay)
        self.send_response(response.status)
        names = {k.lower() for k, _ in response.headers}
        if response.content_type and "content-type" not in names:
            self.send_header("Content-Type", response.content_type)
        if "content-length" not in names:
            self.send_header("Content-Length", str(len(response.body)))
        if "cache-control" not in names:
            self.send_header("Cache-Control", "no-store")
        for key, value in response.headers:
            self.send_header(key, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(response.body)

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = _serve


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, service):
        self.service = service
        super().__init__((service.address, service.port), _Handler)

    def finish_request(self, request, client_address):
        service = self.service
        request.settimeout(15)
        try:
            conn = service.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            service._tls_failure(e)
            return
        conn.settimeout(None)
        with service._lock:
            service._connections.add(conn)
        try:
            self.RequestHandlerClass(conn, client_address, self)
        except (ConnectionError, ssl.SSLError, OSError):
            pass
        finally:
            with service._lock:
                service._connections.discard(conn)
            with contextlib.suppress(OSError, ValueError):
                conn.settimeout(2)
                conn.unwrap().close()  # close_notify first: TLS clients treat its absence as truncation
            with contextlib.suppress(OSError):
                conn.close()


class Service:
    """The sample https service for every host in SERVICE_HOSTS (one certificate, SANs for all).

    Routes are keyed by path (and optionally host); /inbox, /icon.svg and /report are there after
    every reset(). Everything received is kept in order: requests(), reports(), tls_failures().
    """

    def __init__(self, cert, key, address=SERVICE_ADDRESS, port=SERVICE_PORT):
        self.address = address
        self.port = port
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.context.set_alpn_protocols(["http/1.1"])
        self._lock = threading.Condition()
        self._connections = set()
        self._server = None
        self._thread = None
        self.errors = []
        self.reset()

    # -- lifetime

    def up(self, wait_for_port=PORT_WAIT_S):
        """Listens (again) on address:port. Without a private network namespace another run may
        hold the port: then this waits up to wait_for_port seconds for it."""
        if self._server is not None:
            return
        deadline = time.monotonic() + wait_for_port
        told = False
        while True:
            try:
                self._server = _Server(self)
                break
            except OSError as e:
                if e.errno != errno.EADDRINUSE or time.monotonic() >= deadline:
                    raise
                if not told:
                    sys.stderr.write("zel e2e: %s:%d is taken, waiting for it\n" % (self.address, self.port))
                    told = True
                time.sleep(1)
        self._thread = threading.Thread(target=self._server.serve_forever, name="e2e-service",
                                        daemon=True)
        self._thread.start()

    def down(self):
        """Stops listening and cuts open connections: new connections are refused."""
        server, self._server = self._server, None
        if server is None:
            return
        server.shutdown()
        server.server_close()
        self._thread.join(10)
        with self._lock:
            connections = list(self._connections)
        for conn in connections:
            with contextlib.suppress(OSError):
                conn.shutdown(socket.SHUT_RDWR)

    close = down

    @property
    def is_up(self):
        return self._server is not None

    def reset(self):
        """Back to the default routes; forgets requests, reports and TLS failures."""
        with self._lock:
            self._routes = {}
            self._requests = []
            self._reports = []
            self._tls_failures = []
            self.errors = []
        self.page("/inbox", INBOX_HTML)
        self.route("/icon.svg", ICON_SVG, content_type="image/svg+xml")
        self.handle("/report", self._report)

    # -- routes

    def url(self, path="/", host=PRODUCTION_HOST):
        return "https://%s%s" % (host, path)

    def handle(self, path, fn, host=None):
        """fn(Request) -> Response (or a str/bytes body) answers requests for path."""
        with self._lock:
            self._routes[(host.lower() if host else None, path)] = fn

    def route(self, path, body=b"", status=200, content_type="application/octet-stream",
              headers=(), delay=0.0, host=None):
        """A fixed answer: body (str or bytes), status, extra headers, delay in seconds first."""
        response = Response(body, status, content_type, headers, delay)
        self.handle(path, lambda _request: response, host)

    def page(self, path, html, status=200, headers=(), delay=0.0, host=None):
        self.route(path, html, status, "text/html; charset=utf-8", headers, delay, host)

    def json(self, path, value, status=200, headers=(), delay=0.0, host=None):
        self.route(path, json.dumps(value), status, "application/json", headers, delay, host)

    def redirect(self, path, location, status=302, host=None):
        self.route(path, b"", status, None, [("Location", location)], host=host)

    def report_page(self, path, script, title="Report", head="", host=None):
        """An HTML page whose script can call report(value); returns its production URL."""
        html = ("<!doctype html><html><head><meta charset=\"utf-8\"><title>%s</title>%s"
                "<script>%s</script></head><body><script>%s</script></body></html>"
                % (title, head, REPORT_JS, script))
        self.page(path, html, host=host)
        return self.url(path, host or PRODUCTION_HOST)

    def _respond(self, request):
        with self._lock:
            fn = self._routes.get((request.host, request.path)) or self._routes.get(
                (None, request.path))
        if fn is None:
            return Response("not found: %s\n" % request.path, 404, "text/plain; charset=utf-8")
        result = fn(request)
        return result if isinstance(result, Response) else Response(result, 200, "text/plain")

    def _report(self, request):
        cors = [("Access-Control-Allow-Origin", "*"),
                ("Access-Control-Allow-Headers", "Content-Type"),
                ("Access-Control-Allow-Methods", "POST, OPTIONS")]
        if request.method == "OPTIONS":
            return Response(b"", 204, None, cors)
        if request.method != "POST":
            return Response("POST JSON here\n", 405, "text/plain", cors)
        try:
            value = request.json()
        except ValueError as e:
            value = {"unparsable_report": request.body.decode("utf-8", "replace"), "error": str(e)}
        with self._lock:
            self._reports.append(value)
            self._lock.notify_all()
        return Response(b"", 204, None, cors)

    # -- what was received

    def _record(self, request):
        with self._lock:
            self._requests.append(request)
            self._lock.notify_all()

    def _tls_failure(self, error):
        with self._lock:
            self._tls_failures.append(str(error))
            self._lock.notify_all()

    def requests(self):
        with self._lock:
            return list(self._requests)

    def paths(self):
        """Paths of the requests in the order they arrived (query left out)."""
        return [r.path for r in self.requests()]

    def reports(self):
        with self._lock:
            return list(self._reports)

    def tls_failures(self):
        with self._lock:
            return list(self._tls_failures)

    def _wait(self, items, match, timeout, since, what):
        test = _matcher(match)
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for item in items()[since:]:
                    if test(item):
                        return item
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._lock.wait(min(left, 0.2))
        raise AssertionError("no %s matching %r within %ss; got:\n  %s" % (
            what, match, timeout, "\n  ".join(repr(i) for i in items()) or "(nothing)"))

    def wait_request(self, match, timeout=30, since=0):
        """The first request (from index since) whose path is match, or for which match(r) is true."""
        if isinstance(match, str):
            path = match
            match = lambda r: r.path == path  # noqa: E731
        return self._wait(lambda: self._requests, match, timeout, since, "request")

    def wait_report(self, match=None, timeout=30, since=0):
        """The first report (from index since) that match accepts: None = any, a dict = the
        report contains those keys with those values, a callable = predicate."""
        return self._wait(lambda: self._reports, match, timeout, since, "report")


def _matcher(match):
    if match is None:
        return lambda item: True
    if callable(match):
        return match
    if isinstance(match, dict):
        return lambda item: isinstance(item, dict) and all(
            k in item and item[k] == v for k, v in match.items())
    return lambda item: item == match


# ---------------------------------------------------------------------------------------------
# Display, window manager, session bus (once per test class)

def _x(display, *argv):
    """Runs an X client (xdotool, xwininfo, xprop) against display: (status, stdout)."""
    done = subprocess.run(list(argv), env=dict(os.environ, DISPLAY=display), capture_output=True,
                          text=True, timeout=20)
    return done.returncode, done.stdout


class Display:
    """Xvfb on a free display (-displayfd) with openbox managing it."""

    def __init__(self, folder, env):
        os.makedirs(folder, exist_ok=True)
        read_fd, write_fd = os.pipe()
        with open(os.path.join(folder, "xvfb.log"), "wb") as log:
            self.xvfb = spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24",
                               "-nolisten", "tcp", "-noreset"], env, pass_fds=(write_fd,),
                              stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        os.close(write_fd)
        try:
            self.name = ":" + _read_line_from_fd(read_fd, self.xvfb, 30, "Xvfb")
        except RuntimeError as e:
            raise RuntimeError("%s\n%s" % (e, read_text(os.path.join(folder, "xvfb.log"))))
        env = dict(env, DISPLAY=self.name)
        with open(os.path.join(folder, "openbox.log"), "wb") as log:
            self.openbox = spawn(["openbox", "--sm-disable"], env, stdin=subprocess.DEVNULL,
                                 stdout=log, stderr=log)
        if not wait_until(self._managed, 30):
            raise RuntimeError("openbox did not take %s:\n%s" % (
                self.name, read_text(os.path.join(folder, "openbox.log"))))

    def _managed(self):
        status, out = _x(self.name, "xprop", "-root", "_NET_SUPPORTING_WM_CHECK")
        return status == 0 and "window id" in out

    def windows(self, pid=None, name=None, wm_class=None):
        """Visible windows (ids) that match any of: _NET_WM_PID, title regex, WM_CLASS regex."""
        found = []
        searches = []
        if pid is not None:
            searches.append(["--pid", str(pid)])
        if name:
            searches.append(["--name", name])
        if wm_class:
            searches.append(["--class", wm_class])
            searches.append(["--classname", wm_class])
        for search in searches:
            _, out = _x(self.name, "xdotool", "search", "--onlyvisible", *search)
            for line in out.split():
                if line.isdigit() and int(line) not in found:
                    found.append(int(line))
        return found

    def active_window(self):
        status, out = _x(self.name, "xdotool", "getactivewindow")
        return int(out.strip()) if status == 0 and out.strip().isdigit() else None

    def is_mapped(self, wid):
        status, out = _x(self.name, "xwininfo", "-id", str(wid))
        return status == 0 and "Map State: IsViewable" in out

    def title(self, wid):
        status, out = _x(self.name, "xdotool", "getwindowname", str(wid))
        return out.rstrip("\n") if status == 0 else None

    def wm_class(self, wid):
        """WM_CLASS as (instance, class), or None."""
        status, out = _x(self.name, "xprop", "-id", str(wid), "WM_CLASS")
        found = re.findall(r'"([^"]*)"', out) if status == 0 else []
        return tuple(found[:2]) if len(found) >= 2 else None

    def icon_sizes(self, wid):
        """The (width, height) of every image in the window's _NET_WM_ICON, in order."""
        status, out = _x(self.name, "xprop", "-id", str(wid), "-notype", "32c", "_NET_WM_ICON")
        if status != 0 or "=" not in out:
            return []
        values = [int(v) for v in out.split("=", 1)[1].replace("\n", " ").split(",") if v.strip()]
        sizes = []
        while len(values) >= 2:
            w, h = values[0], values[1]
            sizes.append((w, h))
            values = values[2 + w * h:]
        return sizes

    def close(self):
        stop(self.openbox)
        stop(self.xvfb)


_VIEW = re.compile(r"View \d+ \(role xdg_toplevel, PID (\d+), surface ID (\d+), top-level window '(.*)' of (.*), 0x[0-9a-f]+\):")
_POSITION = re.compile(r"position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)")


class Weston:
    """A headless Wayland compositor (weston's headless backend, pixman renderer, desktop shell) on a
    socket of its own under its own XDG_RUNTIME_DIR. What it shows is read from its scene graph
    (weston-debug); a window is identified by its surface's id, a new one each time GTK maps it. The
    headless backend has no seat, so no window ever has the keyboard focus."""

    session = "wayland"

    def __init__(self, folder, env):
        self.runtime = os.path.join(folder, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        self.name = os.path.join(self.runtime, "wayland-zel")  # WAYLAND_DISPLAY takes a path
        self.env = dict(env, XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.name)
        self.env.pop("DISPLAY", None)
        self.log = os.path.join(folder, "weston.log")
        with open(self.log, "wb") as log:
            self.proc = spawn(["weston", "--backend=headless-backend.so", "--use-pixman", "--socket=wayland-zel",
                               "--width=1280", "--height=800", "--idle-time=0", "--debug"], self.env,
                              stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        if not wait_until(lambda: self.proc.poll() is None and os.path.exists(self.name)
                          and self._scene() is not None, 30):
            raise RuntimeError("weston did not start:\n" + read_text(self.log))

    def _scene(self):
        try:
            done = subprocess.run(["weston-debug", "scene-graph"], env=self.env, capture_output=True, text=True,
                                  timeout=20, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            return None
        return done.stdout if done.returncode == 0 and "scene graph" in done.stdout else None

    def toplevels(self):
        """The mapped top-level windows: [{pid, surface, title, app_id, x, y, width, height}]."""
        out, current = [], None
        for line in (self._scene() or "").splitlines():
            view = _VIEW.search(line)
            if view:
                pid, surface, title, app_id = view.groups()
                current = {"pid": int(pid), "surface": int(surface), "title": title, "app_id": app_id}
                out.append(current)
                continue
            position = _POSITION.search(line)
            if current is not None and position and "x" not in current:
                x0, y0, x1, y1 = map(int, position.groups())
                current.update(x=x0, y=y0, width=x1 - x0, height=y1 - y0)
        return out

    def windows(self, pid=None, name=None, wm_class=None):
        return [w["surface"] for w in self.toplevels()
                if (pid is not None and w["pid"] == pid) or (name and re.search(name, w["title"]))
                or (wm_class and re.search(wm_class, w["app_id"]))]

    def window(self, wid):
        return next((w for w in self.toplevels() if w["surface"] == wid), None)

    def is_mapped(self, wid):
        return self.window(wid) is not None

    def active_window(self):
        return None

    def title(self, wid):
        w = self.window(wid)
        return w["title"] if w else None

    def screenshot(self, folder):
        """The compositor's own screenshot of the whole output, written into folder; its path."""
        before = set(os.listdir(folder))
        subprocess.run(["weston-screenshooter"], env=self.env, cwd=folder, check=True, timeout=20,
                       stdin=subprocess.DEVNULL, capture_output=True)
        (made,) = set(os.listdir(folder)) - before
        return os.path.join(folder, made)

    def close(self):
        stop(self.proc)


_BARE_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Bus:
    """A private session bus. activation=True is the desktop's: services such as dunst (the
    notification server) start on demand. activation=False starts nothing, so nobody owns
    org.freedesktop.Notifications unless a test claims it."""

    def __init__(self, folder, env, activation=True):
        os.makedirs(folder, exist_ok=True)
        self.activation = activation
        if activation:
            config = ["--session"]
        else:
            path = os.path.join(folder, "bare-session.conf")
            with open(path, "w", encoding="ascii") as f:
                f.write(_BARE_BUS_CONFIG % folder)
            config = ["--config-file=" + path]
        read_fd, write_fd = os.pipe()
        with open(os.path.join(folder, "dbus.log"), "wb") as log:
            self.proc = spawn(["dbus-daemon", *config, "--nofork", "--nopidfile",
                               "--print-address=%d" % write_fd], env, pass_fds=(write_fd,),
                              stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        os.close(write_fd)
        try:
            self.address = _read_line_from_fd(read_fd, self.proc, 30, "dbus-daemon")
        except RuntimeError as e:
            raise RuntimeError("%s\n%s" % (e, read_text(os.path.join(folder, "dbus.log"))))

    def connect(self):
        """A new Gio.DBusConnection to this bus (python3-gi)."""
        from gi.repository import Gio
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                 | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        return Gio.DBusConnection.new_for_address_sync(self.address, flags, None, None)

    def names(self):
        """The names on the bus now (unique names left out)."""
        from gi.repository import GLib, Gio
        conn = self.connect()
        try:
            reply = conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "ListNames", None,
                                   GLib.VariantType.new("(as)"), Gio.DBusCallFlags.NONE, 10000,
                                   None)
            return sorted(n for n in reply.unpack()[0] if not n.startswith(":"))
        finally:
            conn.close_sync(None)

    def close(self):
        stop(self.proc)


# ---------------------------------------------------------------------------------------------
# Per-test folders, xdg-open, the app

class UserDirs:
    """A fresh HOME with XDG folders (runtime 0700, downloads via user-dirs.dirs), a TMPDIR, a
    working directory and a logs folder, all under root; nothing here existed before the test."""

    def __init__(self, root):
        self.root = root
        self.home = os.path.join(root, "home")
        self.config = os.path.join(self.home, ".config")
        self.data = os.path.join(self.home, ".local", "share")
        self.state = os.path.join(self.home, ".local", "state")
        self.cache = os.path.join(self.home, ".cache")
        self.downloads = os.path.join(self.home, "Downloads")
        self.runtime = os.path.join(root, "runtime")
        self.tmp = os.path.join(root, "tmp")
        self.cwd = os.path.join(root, "cwd")
        self.logs = os.path.join(root, "logs")
        for path in (self.config, self.data, self.state, self.cache, self.downloads, self.tmp,
                     self.cwd, self.logs):
            os.makedirs(path, exist_ok=True)
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        with open(os.path.join(self.config, "user-dirs.dirs"), "w", encoding="utf-8") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')

    def env(self):
        return {
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data,
            "XDG_STATE_HOME": self.state,
            "XDG_CACHE_HOME": self.cache,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_DOWNLOAD_DIR": self.downloads,
            "TMPDIR": self.tmp,
        }

    def app_owned(self):
        """The folders the app may write to (logs and the harness's own files left out)."""
        return [self.home, self.runtime, self.tmp, self.cwd]


_XDG_OPEN = """#!/usr/bin/python3
# Records how the app asked the desktop to open something; fails on demand.
import json, os, sys
with open(%(calls)r, "a", encoding="utf-8") as f:
    f.write(json.dumps(sys.argv[1:]) + "\\n")
if os.path.exists(%(fail)r):
    with open(%(fail)r, encoding="utf-8") as f:
        message = f.read()
    sys.stderr.write(message + "\\n")
    sys.exit(4)
"""


class XdgOpen:
    """The recording xdg-open: calls() lists the argument lists it got, oldest first."""

    def __init__(self, bindir, folder):
        os.makedirs(bindir, exist_ok=True)
        self.calls_path = os.path.join(folder, "xdg-open.calls")
        self.fail_path = os.path.join(folder, "xdg-open.fail")
        self.path = os.path.join(bindir, "xdg-open")
        with open(self.path, "w", encoding="utf-8") as f:
            f.write(_XDG_OPEN % {"calls": self.calls_path, "fail": self.fail_path})
        os.chmod(self.path, 0o755)

    def calls(self):
        return [json.loads(line) for line in read_text(self.calls_path).splitlines() if line]

    def wait_call(self, timeout=30, since=0):
        calls = wait_until(lambda: self.calls()[since:], timeout)
        if not calls:
            raise AssertionError("xdg-open was not called within %ss" % timeout)
        return calls[0]

    def fail(self, message="xdg-open: no method available for opening this"):
        """From now on xdg-open prints message on stderr and exits 4."""
        with open(self.fail_path, "w", encoding="utf-8") as f:
            f.write(message)

    def succeed(self):
        with contextlib.suppress(FileNotFoundError):
            os.unlink(self.fail_path)


class App:
    """A running zelora. records() are the log records it wrote (prefix removed), from this run
    only when the log file already had content."""

    def __init__(self, argv, env, cwd, log_path, out_prefix, display):
        self.argv = argv
        self.env = env
        self.log_path = log_path
        self.display = display
        self.stdout_path = out_prefix + ".stdout"
        self.stderr_path = out_prefix + ".stderr"
        self._log_offset = os.path.getsize(log_path) if log_path and os.path.isfile(
            log_path) else 0
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = spawn(argv, env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=err)
        self.pid = self.proc.pid

    # -- output

    def log_text(self):
        """The whole log file (every run that appended to it)."""
        return read_text(self.log_path) if self.log_path else ""

    def records(self):
        if not self.log_path:
            return []
        try:
            with open(self.log_path, "rb") as f:
                f.seek(self._log_offset)
                text = f.read().decode("utf-8", "replace")
        except (FileNotFoundError, IsADirectoryError):
            return []
        lines = text.split("\n")
        lines.pop()  # the part after the last newline is not a complete record yet
        return [line[len(LOG_PREFIX):] for line in lines if line.startswith(LOG_PREFIX)]

    @property
    def stderr(self):
        return read_text(self.stderr_path)

    @property
    def stdout(self):
        return read_text(self.stdout_path)

    def stderr_lines(self):
        return self.stderr.splitlines()

    def describe(self):
        status = self.proc.poll()
        stderr = self.stderr
        if len(stderr) > 20000:
            stderr = "...\n" + stderr[-20000:]
        return ("\n--- zelora pid %d: %s\n--- log %s:\n%s--- stderr:\n%s--- stdout:\n%s---" % (
            self.pid, "running" if status is None else "exited with %s" % status,
            self.log_path, self.log_text() or "(empty)\n", stderr or "(empty)\n",
            self.stdout[-5000:] or "(empty)\n"))

    # -- waiting

    def wait_for(self, what, timeout=60, since=0):
        """Waits for a record: what is the record itself (or its first word(s), as in "START"
        for "START version=1.2.3"), a compiled regex (searched), or a predicate. Returns the
        record; fails with the whole log and stderr when it does not come."""
        if isinstance(what, str):
            test = lambda r: r == what or r.startswith(what + " ")  # noqa: E731
        elif isinstance(what, re.Pattern):
            test = lambda r: what.search(r) is not None  # noqa: E731
        else:
            test = what
        deadline = time.monotonic() + timeout
        while True:
            exited = self.proc.poll() is not None
            for record in self.records()[since:]:
                if test(record):
                    return record
            if exited:
                raise AssertionError("zelora exited before writing %r%s" % (what, self.describe()))
            if time.monotonic() >= deadline:
                raise AssertionError("no record %r within %ss%s" % (what, timeout, self.describe()))
            time.sleep(0.05)

    def wait_exit(self, timeout=60):
        """The exit status (negative: killed by that signal)."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("zelora still running after %ss%s" % (timeout, self.describe()))

    def alive(self):
        return self.proc.poll() is None

    def kill(self):
        stop(self.proc)

    def terminate(self, grace=5.0):
        """SIGTERM, then SIGKILL after grace seconds."""
        stop(self.proc, grace)

    # -- the window

    def windows(self):
        return self.display.windows(pid=self.pid, name="^ZEL$", wm_class="zelora")

    def window_id(self, timeout=60):
        """The app's visible top-level window (by _NET_WM_PID, title "ZEL" or WM_CLASS zelora)."""
        found = wait_until(lambda: self.windows() or self.proc.poll() is not None, timeout, 0.1)
        if found is True or not found:
            raise AssertionError("no visible zelora window within %ss%s" % (timeout, self.describe()))
        return found[0]

    def is_mapped(self, wid=None):
        return self.display.is_mapped(wid or self.window_id())

    def is_focused(self, wid=None):
        return self.display.active_window() == (wid or self.window_id())


# ---------------------------------------------------------------------------------------------
# The base class of every case

class AppTestCase(unittest.TestCase):
    """Starts Xvfb + openbox, a session bus and the https service once per class; gives every
    test fresh user folders (self.user), a recording xdg-open (self.xdg_open) and start_app().

    BUS = "session": the desktop's session bus (services start on demand, dunst among them);
    "bare": a session bus that starts nothing; None: no bus at all (DBUS_SESSION_BUS_ADDRESS unset).
    """

    BUS = "session"
    SESSION = "x11"  # or "wayland": the client as a native Wayland client of a headless weston
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        m = machine()
        cls.class_dir = tempfile.mkdtemp(prefix=cls.__name__ + "-", dir=m.root)
        cls.machine = m
        cls.version = project_version()
        runtime = os.path.join(cls.class_dir, "runtime")
        os.makedirs(runtime, mode=0o700)
        base_env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": cls.class_dir,
                    "XDG_RUNTIME_DIR": runtime, "LANG": "C.UTF-8"}
        if cls.SESSION == "wayland":
            cls.display = Weston(os.path.join(cls.class_dir, "wayland"), base_env)
            session_env = {"WAYLAND_DISPLAY": cls.display.name}
        else:
            cls.display = Display(os.path.join(cls.class_dir, "x"), base_env)
            session_env = {"DISPLAY": cls.display.name}
        cls.addClassCleanup(cls.display.close)
        cls.bus = None
        if cls.BUS:
            cls.bus = Bus(os.path.join(cls.class_dir, "bus"), dict(base_env, **session_env),
                          activation=(cls.BUS == "session"))
            cls.addClassCleanup(cls.bus.close)
        cls.service = Service(m.pki.server_cert, m.pki.server_key)
        cls.service.up()
        cls.addClassCleanup(cls.service.close)
        cls.addClassCleanup(reap_all)  # runs first: the app and its helpers go before the bus

    def setUp(self):
        super().setUp()
        self.service.reset()
        if not self.service.is_up:
            self.service.up()
        name = re.sub(r"[^A-Za-z0-9_.-]", "_", self.id().rsplit(".", 1)[-1])[:60]
        self.user = UserDirs(tempfile.mkdtemp(prefix=name + "-", dir=self.class_dir))
        self.bindir = os.path.join(self.user.root, "bin")
        self.xdg_open = XdgOpen(self.bindir, self.user.root)
        self.apps = []
        self.addCleanup(self._stop_apps)

    def _stop_apps(self):
        for app in self.apps:
            app.kill()

    def readonly_folder(self):
        """A folder (holding existing.txt) that nobody can write, root included; unmounted with
        the class."""
        return self.machine.readonly_folder(self.user.root)

    def app_env(self):
        """The environment a desktop session gives the app."""
        user = pwd.getpwuid(os.getuid()).pw_name
        env = {
            "PATH": "%s:/usr/local/bin:/usr/bin:/bin" % self.bindir,
            "USER": user,
            "LOGNAME": user,
            "SHELL": "/bin/sh",
            "LANG": "C.UTF-8",
            "XDG_SESSION_TYPE": self.SESSION,
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "XDG_CONFIG_DIRS": "/etc/xdg",
        }
        env["WAYLAND_DISPLAY" if self.SESSION == "wayland" else "DISPLAY"] = self.display.name
        env.update(self.user.env())
        if self.bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        for name in _PASSTHROUGH:
            if name in os.environ:
                env[name] = os.environ[name]
        return env

    def start_app(self, env=None, args=(), log=True, cwd=None, binary=None):
        """Starts zelora. log=True: ZEL_SMOKE_LOG names a fresh file under the test's logs folder;
        a str: that path; False: ZEL_SMOKE_LOG unset. env entries override the desktop
        environment (a value of None removes the variable). binary: another executable to start
        (a copy of the built one). Skips when there is no binary."""
        binary, named = (binary, True) if binary else binary_path()
        if not os.access(binary, os.X_OK):
            if named:
                raise AssertionError("ZEL_BINARY=%s is not an executable file" % binary)
            raise unittest.SkipTest("no zelora binary at %s (build it or set ZEL_BINARY)" % binary)
        full_env = self.app_env()
        n = len(self.apps) + 1
        log_path = None
        if log is True:
            log_path = os.path.join(self.user.logs, "zelora-%d.log" % n)
        elif log:
            log_path = log
        if log_path:
            full_env["ZEL_SMOKE_LOG"] = log_path
        for key, value in (env or {}).items():
            if value is None:
                full_env.pop(key, None)
            else:
                full_env[key] = value
        if "ZEL_SMOKE_LOG" in (env or {}):
            log_path = full_env.get("ZEL_SMOKE_LOG") or None
        app = App([binary, *args], full_env, cwd or self.user.cwd, log_path,
                  os.path.join(self.user.logs, "zelora-%d" % n), self.display)
        self.apps.append(app)
        return app
