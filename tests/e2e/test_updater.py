"""Signed self-update end to end: a copy of the built client installed in a folder of its own, the
update host served by the harness on the update host name, packages signed at test time with the
real minisign and the test-only key. Service pages drive the updater through the bridge; between
two calls a page asks the test (GET /select?case=n) to serve the next case, which is also when the
test photographs the installed folder."""

import base64
import hashlib
import io
import json
import os
import selectors
import shutil
import signal
import socket
import stat
import subprocess
import tarfile
import tempfile
import threading
import time

import harness
from harness import PRODUCTION_HOST, UPDATE_HOST

FIXTURES = os.path.join(harness.REPO, "tests", "fixtures", "updater")
TEST_KEY = os.path.join(FIXTURES, "test-only.key")
MANIFEST = "/app/manifest.json"
MARK = "zelora.self-update"
TARGETS = ["linux-x86_64-tar", "linux-x86_64"]
FETCH_ERROR = "Could not fetch a valid release JSON from the remote"
PUB_DATE = "2024-05-01T12:00:00Z"

CALLS_JS = """
async function call(cmd, args) {
  try { return {ok: true, value: await window.__ZEL_IPC__.invoke(cmd, args)}; }
  catch (e) { return {ok: false, error: e}; }
}
async function select(n) { await fetch("/select?case=" + n, {cache: "no-store"}); }
// check, then download_and_install of what it offers; the channel's messages as the page had them
// when the answer came.
async function update(install, extra) {
  const out = {check: await call("plugin:updater|check", {})};
  if (install && out.check.ok && out.check.value) {
    const events = [];
    const onEvent = new window.__ZEL_IPC__.Channel((m) => events.push(m));
    out.install = await call("plugin:updater|download_and_install",
                             Object.assign({rid: out.check.value.rid, onEvent}, extra || {}));
    out.events = events.slice();
  }
  return out;
}
"""

# Runs every case in order: select it, check, install when the case says so; then reports.
CASES_JS = """
window.addEventListener("load", async () => {
  const installs = %s;
  const results = [];
  for (let i = 0; i < installs.length; i++) {
    await select(i);
    results.push(await update(installs[i]));
  }
  await select(installs.length);
  report({results});
});
"""


def ok(value=None):
    return {"ok": True, "value": value}


def error(text):
    return {"ok": False, "error": text}


def minisign(*args):
    done = subprocess.run(["minisign", *args], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError("minisign %s failed: %s%s" % (args, done.stdout, done.stderr))


def comment_for(version):
    return "timestamp:1714557600\tfile:zelora-%s.tar.gz\tversion:%s" % (version, version)


def sign(path, comment, key=TEST_KEY, legacy=False):
    """The Base64 of the whole minisign signature file, as a manifest carries it."""
    signature = path + ".minisig"
    minisign("-S", "-s", key, "-m", path, "-x", signature, "-t", comment, *(["-l"] if legacy else []))
    with open(signature, "rb") as f:
        return base64.b64encode(f.read()).decode("ascii")


def make_package(path, folder, top="zelora-0.4.2", extra=()):
    """A gzip tar of folder under the name top, then the (name, bytes) entries of extra as given."""
    with tarfile.open(path, "w:gz", compresslevel=1) as tar:
        tar.add(folder, arcname=top)
        for name, data in extra:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = 0o644
            tar.addfile(info, io.BytesIO(data))


def build_dir():
    return os.environ.get("ZEL_BUILD_DIR") or os.path.join(harness.REPO, "build", "ci")


def release_binary(version):
    """The client built with a later version (tests/e2e/CMakeLists.txt), to be packaged as that release."""
    releases = os.environ.get("ZEL_RELEASES_DIR") or os.path.join(build_dir(), "releases")
    return os.path.join(releases, version, "zelora")


def release_tool(*args):
    """packaging/release.py, the release tooling, as a release is made with it."""
    done = subprocess.run(["/usr/bin/python3", os.path.join(harness.REPO, "packaging", "release.py"), *args],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError("release.py %s failed: %s%s" % (args[0], done.stdout, done.stderr))


def release_package(path, version):
    """The release package of that version, made by the release tooling; returns its bytes."""
    release_tool("package", "--binary", release_binary(version), "--version", version,
                 "--desktop", os.path.join(build_dir(), "packaging", "release", "com.zelora.app.desktop"),
                 "--icons", os.path.join(build_dir(), "packaging", "icons", "hicolor"), "--out", path)
    with open(path, "rb") as f:
        return f.read()


def unpacked(package, into):
    """The application folder a package holds, unpacked under into."""
    with tarfile.open(package) as tar:
        tar.extractall(into)  # our own tooling made it
    (top,) = os.listdir(into)
    return os.path.join(into, top)


def snapshot(root):
    """Everything under root, links not followed: path -> (kind, executable, sha256 or target)."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                out[rel] = ("link", False, os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                out[rel] = ("dir", True, "")
            else:
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                out[rel] = ("file", bool(st.st_mode & stat.S_IXUSR), digest)
    return out


class TunnelProxy:
    """An HTTP proxy on a port of its own that only tunnels (CONNECT) and records each tunnel's
    target ("host:port"); the target's name is looked up in the test's hosts file."""

    def __init__(self):
        self.targets = []
        self._lock = threading.Lock()
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.url = "http://127.0.0.1:%d" % self._listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self._listener.close()

    def tunnels(self):
        with self._lock:
            return list(self.targets)

    def _accept(self):
        while True:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._tunnel, args=(client,), daemon=True).start()

    def _tunnel(self, client):
        with client:
            head = b""
            while b"\r\n\r\n" not in head and len(head) < 65536:
                chunk = client.recv(4096)
                if not chunk:
                    return
                head += chunk
            head, rest = head.split(b"\r\n\r\n", 1)
            method, target = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ")[:2]
            if method != "CONNECT":
                client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            with self._lock:
                self.targets.append(target)
            host, port = target.rsplit(":", 1)
            try:
                upstream = socket.create_connection((host, int(port)), timeout=10)
            except OSError:
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            with upstream:
                upstream.settimeout(None)
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if rest:
                    upstream.sendall(rest)
                with selectors.DefaultSelector() as selector:
                    selector.register(client, selectors.EVENT_READ, upstream)
                    selector.register(upstream, selectors.EVENT_READ, client)
                    while True:
                        for key, _ in selector.select():
                            try:
                                data = key.fileobj.recv(65536)
                                if data:
                                    key.data.sendall(data)
                            except OSError:
                                data = b""
                            if not data:
                                return


class UpdaterCase(harness.AppTestCase):
    BUS = "bare"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        binary, _named = harness.binary_path()
        cls.built = binary
        cls.work = tempfile.mkdtemp(prefix="packages-", dir=cls.class_dir)
        if not all(os.access(p, os.X_OK) for p in (binary, release_binary("0.4.2"), release_binary("0.4.3"))):
            return
        cls.package = os.path.join(cls.work, "zelora-0.4.2.tar.gz")
        cls.package_bytes = release_package(cls.package, "0.4.2")
        cls.release_dir = unpacked(cls.package, os.path.join(cls.work, "release"))

    def setUp(self):
        super().setUp()
        missing = [p for p in (self.built, release_binary("0.4.2"), release_binary("0.4.3"))
                   if not os.access(p, os.X_OK)]
        if missing:
            if harness.binary_path()[1]:
                self.fail("the build left no program at %s" % ", ".join(missing))
            self.skipTest("no program at %s" % ", ".join(missing))
        # The installed application: a copy of the built client in a folder of its own.
        self.apps_root = os.path.join(self.user.root, "opt")
        self.app_dir = os.path.join(self.apps_root, "zelora")
        os.makedirs(self.app_dir)
        shutil.copy2(self.built, os.path.join(self.app_dir, "zelora"))
        open(os.path.join(self.app_dir, MARK), "w").close()
        self.installed = snapshot(self.app_dir)
        self.cases = []
        self.current = 0
        self.photos = {}
        self.step = 0
        self.service.handle("/select", self.select, host=PRODUCTION_HOST)
        self.service.handle(MANIFEST, self.manifest, host=UPDATE_HOST)
        self.service.handle("/go", lambda _r: harness.Response(json.dumps({"step": self.step}), 200,
                                                               "application/json"))

    # -- what the update host serves

    def select(self, request):
        """The page is done with case n - 1: photograph what it left, then serve case n."""
        n = int(request.params["case"][0])
        # photos[-1]: before the first case.
        self.photos[n - 1] = (snapshot(self.app_dir), sorted(os.listdir(self.apps_root)),
                              sorted(os.listdir(self.user.tmp)))
        self.current = n
        return harness.Response(b"", 204)

    def manifest(self, _request):
        case = self.cases[self.current] if self.current < len(self.cases) else None
        if case is None:
            return harness.Response(b"", 204)
        response = case["serve"]
        if isinstance(response, harness.Response):
            return response
        return harness.Response(json.dumps(response), 200, "application/json")

    def publish(self, name, data):
        """Serves data as a package; returns its address."""
        self.service.route("/pkg/" + name, data, host=UPDATE_HOST)
        return "https://%s/pkg/%s" % (UPDATE_HOST, name)

    def signed(self, name, data, comment=None, version="0.4.2", **sign_args):
        """Writes, signs and serves a package; (address, signature)."""
        path = os.path.join(self.user.root, name)
        with open(path, "wb") as f:
            f.write(data)
        signature = sign(path, comment or comment_for(version), **sign_args)
        return self.publish(name, data), signature

    def published_release(self, name, data, version="0.4.2"):
        """Serves a package and gives the manifest the release tooling signs and writes for it."""
        path = os.path.join(self.user.root, name)
        with open(path, "wb") as f:
            f.write(data)
        manifest = os.path.join(self.user.root, name + ".manifest.json")
        release_tool("sign", "--key", TEST_KEY, "--package", path, "--version", version,
                     "--url", self.publish(name, data), "--manifest", manifest, "--target", TARGETS[0])
        with open(manifest, encoding="utf-8") as f:
            return json.load(f)

    @staticmethod
    def release(version, url, signature, key=TARGETS[0], **extra):
        return dict({"version": version, "platforms": {key: {"url": url, "signature": signature}}}, **extra)

    # -- running

    def start_installed(self, path="/update", script=None, env=None, **kwargs):
        if script is not None:
            self.service.report_page(path, CALLS_JS + script)
        return self.start_app(env=dict({"ZEL_APP_URL": self.service.url(path)}, **(env or {})),
                              binary=os.path.join(self.app_dir, "zelora"), **kwargs)

    def run_cases(self, cases, timeout=180, env=None):
        """Serves the cases one after another to one page; returns its results."""
        self.cases = cases
        script = CASES_JS % json.dumps([bool(c.get("install")) for c in cases])
        app = self.start_installed(script=script, env=env)
        try:
            return app, self.service.wait_report(lambda r: "results" in r, timeout=timeout)["results"]
        except AssertionError as e:
            raise AssertionError("%s%s" % (e, app.describe()))

    def package_requests(self):
        return [r for r in self.service.requests() if r.host == UPDATE_HOST and r.path.startswith("/pkg/")]


class Check(UpdaterCase):
    def test_check_answers(self):
        url, signature = self.signed("kindless.tar.gz", self.package_bytes)
        # The kind-less entry's package is not there: the download's status shows which one was used.
        self.service.route("/pkg/kindless.tar.gz", b"gone", status=404, host=UPDATE_HOST)
        notes = "Faster start, fewer bugs."
        offered = self.release("v0.4.2", url, signature, notes=notes, pub_date=PUB_DATE, extra={"kept": [1, 2]})
        other_os = {"version": "0.4.2", "platforms": {
            k: {"url": url, "signature": signature} for k in ("darwin-x86_64-app", "darwin-x86_64", "windows-x86_64")}}
        cases = [
            {"what": "lower version", "serve": self.release("0.3.9", url, signature), "expect": ok(None)},
            {"what": "v0.4.2", "serve": offered},
            {"what": "the running version", "serve": self.release("0.4.1", url, signature), "expect": ok(None)},
            {"what": "204", "serve": harness.Response(b"", 204), "expect": ok(None)},
            {"what": "404", "serve": harness.Response(b"{}", 404, "application/json"), "expect": error(FETCH_ERROR)},
            {"what": "broken JSON", "serve": harness.Response(b'{"version": "0.4.2",', 200, "application/json"),
             "expect": error(FETCH_ERROR)},
            {"what": "only the kind-less key", "serve": self.release("0.4.2", url, signature, key=TARGETS[1]),
             "install": True},
            {"what": "only another OS's keys", "serve": other_os,
             "expect": error(" None of the fallback platforms `%s` were found in the response `platforms` object"
                             % json.dumps(TARGETS, separators=(", ", ":")))},
        ]
        app, results = self.run_cases(cases)
        self.assertEqual(len(results), len(cases))
        for case, got in zip(cases, results):
            with self.subTest(case["what"]):
                if "expect" in case:
                    self.assertEqual(got["check"], case["expect"])
        answer = results[1]["check"]["value"]
        self.assertIsInstance(answer["rid"], int)
        self.assertEqual({k: v for k, v in answer.items() if k != "rid"}, {
            "currentVersion": self.version, "version": "0.4.2", "date": PUB_DATE, "body": notes,
            "rawJson": offered})
        kindless = results[6]
        self.assertTrue(kindless["check"]["ok"] and kindless["check"]["value"]["version"] == "0.4.2", kindless)
        self.assertEqual(kindless["install"], error("Download request failed with status: 404"))
        self.assertEqual([r.path for r in self.package_requests()], ["/pkg/kindless.tar.gz"])

        manifests = [r for r in self.service.requests() if r.host == UPDATE_HOST and r.path == MANIFEST]
        self.assertEqual(len(manifests), len(cases))
        for r in manifests + self.package_requests():
            self.assertEqual(r.header("User-Agent"), "zel-updater/" + self.version)
        self.assertEqual({r.header("Accept") for r in manifests}, {"application/json"})
        self.assertEqual(self.package_requests()[0].header("Accept"), "application/octet-stream")
        self.assertEqual(snapshot(self.app_dir), self.installed)
        self.assertTrue(app.alive(), app.describe())


class Proxy(UpdaterCase):
    def test_the_check_goes_through_the_proxy_the_session_names(self):
        """No proxy argument: the check uses GLib's proxy resolver, as the pages do. In a session without
        desktop proxy settings that resolver reads https_proxy."""
        proxy = TunnelProxy()
        self.addCleanup(proxy.close)
        url, signature = self.signed("proxied.tar.gz", self.package_bytes)
        app, results = self.run_cases([{"serve": self.release("0.4.2", url, signature)}],
                                      env={"https_proxy": proxy.url})
        self.assertEqual(len(results), 1)
        check = results[0]["check"]
        self.assertTrue(check["ok"] and check["value"]["version"] == "0.4.2", check)
        manifests = [r for r in self.service.requests() if r.host == UPDATE_HOST and r.path == MANIFEST]
        self.assertEqual([r.header("User-Agent") for r in manifests], ["zel-updater/" + self.version])
        tunnels = proxy.tunnels()
        self.assertIn("%s:443" % UPDATE_HOST, tunnels)
        # The page came through the same proxy: the engine and the updater agree.
        self.assertIn("%s:443" % PRODUCTION_HOST, tunnels)
        self.assertTrue(app.alive(), app.describe())


class Refusals(UpdaterCase):
    def test_refused_packages_leave_the_installed_folder_as_it_was(self):
        other = os.path.join(self.user.root, "other")
        os.makedirs(other)
        other_key = os.path.join(other, "other.key")
        minisign("-G", "-W", "-p", os.path.join(other, "other.pub"), "-s", other_key)
        good = self.package_bytes
        make_package(os.path.join(self.user.root, "climbing.tar.gz"), self.release_dir,
                     extra=[("../evil", b"outside")])
        with open(os.path.join(self.user.root, "climbing.tar.gz"), "rb") as f:
            climbing = f.read()

        def case(what, text, name, data=good, serve_data=None, signature=None, **sign_args):
            url, real = self.signed(name, data, **sign_args)
            if serve_data is not None:
                self.publish(name, serve_data)
            return {"what": what, "error": text, "install": True,
                    "serve": self.release("0.4.2", url, signature or real)}

        cases = [
            case("signed with another key", "The signature was created with a different key than the one provided",
                 "other-key.tar.gz", key=other_key),
            case("changed after signing", "The signature verification failed", "changed.tar.gz",
                 serve_data=good + b"\0"),
            case("legacy signature", "StreamVerifier only supports non-legacy mode signatures", "legacy.tar.gz",
                 legacy=True),
            case("no version in the trusted comment",
                 "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
                 "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.",
                 "unversioned.tar.gz", comment="timestamp:1714557600\tfile:zelora-0.4.2.tar.gz"),
            case("signed for 0.4.3, announced 0.4.2",
                 "The update was signed for version 0.4.3 but the update endpoint announced version 0.4.2. The "
                 "endpoint response may have been tampered with to force installing a different release.",
                 "wrong-version.tar.gz", comment=comment_for("0.4.3")),
            case("signature not Base64",
                 "failed to decode base64 signature: the `signature` field must contain the contents of the .sig "
                 "file produced by the release build, as a string", "not-base64.tar.gz",
                 signature="%%% not base64 %%%"),
            case("archive with ../", "the update archive holds an unsafe entry: ../evil", "climbing.tar.gz",
                 data=climbing),
        ]
        app, results = self.run_cases(cases)
        tmp_before = self.photos[-1][2]
        self.assertEqual(len(results), len(cases))
        for n, (c, got) in enumerate(zip(cases, results)):
            with self.subTest(c["what"]):
                self.assertTrue(got["check"]["ok"] and got["check"]["value"], got)
                self.assertEqual(got["install"], error(c["error"]))
                installed, beside, tmp = self.photos[n]
                self.assertEqual(installed, self.installed)
                self.assertEqual(beside, ["zelora"], "nothing left beside the installed folder")
                self.assertEqual(tmp, tmp_before, "nothing left in the temporary folder")
        # Refused before a byte is fetched, except where only the bytes can tell.
        fetched = [r.path for r in self.package_requests()]
        self.assertEqual(fetched, ["/pkg/changed.tar.gz", "/pkg/climbing.tar.gz"])
        self.assertFalse(os.path.exists(os.path.join(self.apps_root, "evil")))
        self.assertFalse(os.path.exists(os.path.join(self.user.root, "evil")))
        downloaded = results[1]["events"]
        self.assertEqual(downloaded[0], {"event": "Started", "data": {"contentLength": len(good) + 1}})
        self.assertEqual(downloaded[-1], {"event": "Finished"})
        self.assertTrue(app.alive(), app.describe())


class Install(UpdaterCase):
    def page_for_runs(self, request):
        """First run (0.4.1): install 0.4.2 without restart, report, wait for step 2, restart. Second run
        (0.4.2): install 0.4.3 asking for the restart. Third (0.4.3): report that it runs."""
        self.runs += 1
        if self.runs == 1:
            body = """
const got = await update(true);
await report({run: 1, got});
for (;;) {
  const r = await fetch("/go", {cache: "no-store"});
  if ((await r.json()).step >= 2) break;
  await new Promise((ok) => setTimeout(ok, 100));
}
await report({run: 1, restart: await call("plugin:process|restart", {})});
"""
        elif self.runs == 2:
            body = "await update(true, {restartAfterInstall: true});"
        else:
            body = "await report({run: %d});" % self.runs
        html = ("<!doctype html><title>U</title><script>%s%s</script><script>"
                "window.addEventListener('load', async () => {%s});</script>" % (harness.REPORT_JS, CALLS_JS, body))
        return harness.Response(html, 200, "text/html; charset=utf-8")

    def exe_of(self, pid):
        return os.readlink("/proc/%d/exe" % pid)

    def test_install_replaces_the_folder_and_a_restart_runs_the_new_one(self):
        # 0.4.2 installs 0.4.3 in its turn, so each start says which program runs.
        second_package = os.path.join(self.user.root, "zelora-0.4.3.tar.gz")
        second_bytes = release_package(second_package, "0.4.3")
        second_dir = unpacked(second_package, os.path.join(self.user.root, "second"))
        self.cases = [{"serve": self.published_release("zelora-0.4.2.tar.gz", self.package_bytes)},
                      {"serve": self.published_release("zelora-0.4.3.tar.gz", second_bytes, "0.4.3")}]
        self.runs = 0
        self.service.handle("/update", self.page_for_runs)
        app = self.start_installed()
        old_exe = self.exe_of(app.pid)
        self.assertEqual(old_exe, os.path.join(self.app_dir, "zelora"))

        first = self.service.wait_report(lambda r: r.get("run") == 1 and "got" in r, timeout=120)["got"]
        self.assertEqual(first["install"], ok(None), app.describe())
        events = first["events"]
        self.assertEqual(events[0], {"event": "Started", "data": {"contentLength": len(self.package_bytes)}})
        self.assertEqual(events[-1], {"event": "Finished"})
        progress = events[1:-1]
        self.assertTrue(progress and all(e["event"] == "Progress" for e in progress), events)
        self.assertEqual(sum(e["data"]["chunkLength"] for e in progress), len(self.package_bytes))

        self.assertEqual(snapshot(self.app_dir), snapshot(self.release_dir))
        self.assertEqual(sorted(os.listdir(self.apps_root)), ["zelora"])
        # Without restartAfterInstall the old program keeps running; its folder is gone.
        self.assertTrue(app.alive(), app.describe())
        self.assertTrue(self.exe_of(app.pid).endswith(" (deleted)"), self.exe_of(app.pid))
        self.assertEqual(len([r for r in app.records() if r.startswith("START ")]), 1)

        self.current = 1
        self.step = 2
        # The second run's answer may not get out before the restart it asks for; its effects show.
        self.service.wait_report({"run": 3}, timeout=180)
        self.assertEqual(snapshot(self.app_dir), snapshot(second_dir))
        self.assertEqual(sorted(os.listdir(self.apps_root)), ["zelora"])
        # Each restart ran the program that the install before it put in place.
        self.assertEqual([r for r in app.records() if r.startswith("START ")],
                         ["START version=" + v for v in (self.version, "0.4.2", "0.4.3")])
        self.assertEqual(self.exe_of(app.pid), os.path.join(self.app_dir, "zelora"))
        self.assertEqual(os.stat("/proc/%d/exe" % app.pid).st_ino,
                         os.stat(os.path.join(self.app_dir, "zelora")).st_ino)


class Interrupted(UpdaterCase):
    SCRIPT = """
window.addEventListener("load", async () => {
  const onEvent = new window.__ZEL_IPC__.Channel((m) => {
    if (m.event === "Finished") fetch("/finished", {cache: "no-store"});
  });
  const check = await call("plugin:updater|check", {});
  await call("plugin:updater|download_and_install", {rid: check.value.rid, onEvent});
});
"""

    def test_kill_during_install_leaves_a_whole_application(self):
        self.cases = [{"serve": self.published_release("zelora-0.4.2.tar.gz", self.package_bytes)}]
        new = snapshot(self.release_dir)
        target = {}

        def finished(_request):
            time.sleep(target["delay"])
            os.kill(target["app"].pid, signal.SIGKILL)
            return harness.Response(b"", 204)

        self.service.handle("/finished", finished)
        # The kill lands at different moments of verifying, unpacking and swapping; whichever it
        # hits, the folder must be one whole application, and the next start must clear the rest.
        for delay in (0.0, 0.05, 0.3):
            with self.subTest(delay=delay):
                target["delay"] = delay
                target["app"] = app = self.start_installed(script=self.SCRIPT)
                status = app.wait_exit(120)
                self.assertEqual(status, -signal.SIGKILL, app.describe())
                app.kill()
                self.assertIn(snapshot(self.app_dir), (self.installed, new))
                again = self.start_installed(path="/inbox")
                again.wait_for("START")
                self.assertEqual(sorted(os.listdir(self.apps_root)), ["zelora"], again.describe())
                self.assertTrue(again.alive(), again.describe())
                again.kill()
                self.assertIn(snapshot(self.app_dir), (self.installed, new))
