"""Starting zelora: the diagnostic log (ZEL_SMOKE_LOG), the exit timer, ZEL_APP_URL refusals, and
the starts that fail (status 1 and 101)."""

import os
import time

import harness
from harness import PRODUCTION_HOST

# Long enough for a 1 s exit timer to have fired, had it been armed.
QUIET_WAIT_S = 4


def first_records(version):
    return ["START version=%s" % version, "channel=none"]


class DefaultStart(harness.AppTestCase):
    def test_probes_the_icon_then_opens_the_inbox_in_a_focused_window(self):
        app = self.start_app()
        self.service.wait_request("/inbox")
        self.assertEqual(self.service.paths()[:2], ["/icon.svg", "/inbox"])
        self.assertEqual({r.host for r in self.service.requests()}, {PRODUCTION_HOST})
        wid = app.window_id()
        self.assertTrue(app.is_mapped(wid))
        self.assertTrue(app.is_focused(wid))
        self.assertEqual(self.display.title(wid), "ZEL")
        # The class names the desktop entry, so a dock groups the window with its launcher.
        self.assertEqual(self.display.wm_class(wid), ("zelora", "com.zelora.app"))
        self.assertEqual(self.display.icon_sizes(wid), [(s, s) for s in (16, 32, 48, 64, 128, 256)])
        self.assertEqual(app.records()[:2], first_records(self.version))
        # From the boot page's hand-over on, the trail names the inbox, never the boot page again.
        inbox = "https://%s/inbox" % PRODUCTION_HOST
        app.wait_for("PAGE_LOAD url=%s" % inbox)
        self.assertIn("NAV Allow url=%s" % inbox, app.records(), app.describe())
        self.assertEqual(set(app.trail_after("NAV Allow url=%s" % inbox)), {"url=%s" % inbox}, app.describe())


class DiagnosticLog(harness.AppTestCase):
    def test_log_in_missing_folders_is_created_then_appended(self):
        path = os.path.join(self.user.root, "not", "there", "yet", "zelora.log")
        expected = ["%s%s" % (harness.LOG_PREFIX, r) for r in first_records(self.version)]

        first = self.start_app(log=path, env={"ZEL_SMOKE_EXIT_AFTER_S": "1"})
        self.assertEqual(first.wait_exit(), 0, first.describe())
        self.assertTrue(os.path.isfile(path))
        before = harness.read_text(path)
        self.assertEqual(before.splitlines()[:2], expected)

        second = self.start_app(log=path, env={"ZEL_SMOKE_EXIT_AFTER_S": "1"})
        self.assertEqual(second.wait_exit(), 0, second.describe())
        after = harness.read_text(path)
        self.assertTrue(after.startswith(before), "the second run rewrote the log:\n" + after)
        self.assertEqual(after[len(before):].splitlines()[:2], expected)
        self.assertEqual(second.records()[:2], first_records(self.version))

    def test_exit_timer_is_the_last_record_and_the_exit_is_clean(self):
        app = self.start_app(env={"ZEL_SMOKE_EXIT_AFTER_S": "2"})
        self.assertEqual(app.wait_exit(), 0, app.describe())
        records = app.records()
        self.assertEqual(records[:2], first_records(self.version))
        self.assertEqual(records[-1], "EXIT_TIMER")
        self.assertEqual(records.count("EXIT_TIMER"), 1)


class WithoutLog(harness.AppTestCase):
    def assert_runs_without_log(self, app, *left_alone):
        """The app shows its window, outlives a 1 s exit timer, and writes no record anywhere."""
        wid = app.window_id()
        self.assertTrue(app.is_mapped(wid))
        time.sleep(QUIET_WAIT_S)
        self.assertTrue(app.alive(), "zelora left by itself" + app.describe())
        self.assertEqual(harness.files_containing(harness.LOG_PREFIX, self.user.root, *left_alone), [])
        self.assertEqual(os.listdir(self.user.cwd), [])

    def test_no_log_and_no_exit_timer_when_the_variable_is_unset_or_empty(self):
        for name, value in (("unset", None), ("empty", "")):
            with self.subTest(ZEL_SMOKE_LOG=name):
                app = self.start_app(log=False, env={"ZEL_SMOKE_LOG": value, "ZEL_SMOKE_EXIT_AFTER_S": "1"})
                self.assert_runs_without_log(app)
                app.kill()

    def test_unusable_log_path_leaves_the_app_running(self):
        readonly = self.readonly_folder()
        folder = os.path.join(self.user.root, "a-folder")
        os.makedirs(folder)
        plain_file = os.path.join(self.user.root, "plain-file")
        with open(plain_file, "w", encoding="utf-8") as f:
            f.write("not a folder\n")
        cases = [
            ("a folder", folder),
            ("a read-only folder", os.path.join(readonly, "zelora.log")),
            ("a missing folder in a read-only one", os.path.join(readonly, "sub", "zelora.log")),
            ("/proc", "/proc/zel-e2e/zelora.log"),
            ("below a plain file", os.path.join(plain_file, "zelora.log")),
        ]
        for name, path in cases:
            with self.subTest(path=name):
                app = self.start_app(log=path)
                self.assert_runs_without_log(app, readonly)
                app.kill()
                self.assertFalse(os.path.isfile(path))
                self.assertEqual(os.listdir(folder), [])
                self.assertEqual(os.listdir(readonly), ["existing.txt"])
                self.assertEqual(harness.read_text(plain_file), "not a folder\n")


class AppUrlRefused(harness.AppTestCase):
    def test_refused_app_url_exits_with_status_2_and_one_line(self):
        cases = [
            ("http://%s/" % PRODUCTION_HOST, "origin not allowed"),
            ("not a url", "invalid URL"),
        ]
        for url, reason in cases:
            for log in (True, False):
                with self.subTest(url=url, log=log):
                    app = self.start_app(log=log, env={"ZEL_APP_URL": url})
                    self.assertEqual(app.wait_exit(), 2, app.describe())
                    self.assertEqual(app.stderr_lines(), ["ZEL_APP_URL rejected: " + reason])
                    if log:
                        self.assertEqual(app.records(), first_records(self.version))
        self.assertEqual(self.service.requests(), [])


class StartFails(harness.AppTestCase):
    def assert_ends_with(self, app, status, prefix, *parts):
        """app exits with status after one line on stderr that starts with prefix and names parts,
        having logged only the start."""
        self.assertEqual(app.wait_exit(), status, app.describe())
        lines = app.stderr_lines()
        self.assertEqual(len(lines), 1, app.describe())
        self.assertTrue(lines[0].startswith(prefix), lines)
        for part in parts:
            self.assertIn(part, lines[0])
        self.assertEqual(app.records(), first_records(self.version))

    def test_setup_that_fails_ends_with_status_1_and_one_line(self):
        """The tray's icon has nowhere private to go: the start is given up, the reason named, and
        the icon is not written."""
        base = harness.short_folder()  # runtime folders, where the engine's sandbox puts its sockets

        def read_only_runtime():
            runtime = self.machine.readonly_folder(base)
            return runtime, "cannot create %s/com.zelora.app" % runtime

        def read_only_icon_folder():
            folder = os.path.join(base, "runtime-ro", "com.zelora.app")
            os.makedirs(folder, mode=0o700)
            self.machine.mount(folder, folder, read_only=True)
            return os.path.dirname(folder), "Failed to create file “%s/zel-tray.png." % folder

        def shared_icon_folder():
            folder = os.path.join(base, "runtime-shared", "com.zelora.app")
            os.makedirs(folder)
            os.chmod(folder, 0o770)
            return os.path.dirname(folder), "%s is not a private folder" % folder

        def linked_icon_folder():
            elsewhere = os.path.join(base, "elsewhere")
            os.makedirs(elsewhere, mode=0o700)
            runtime = os.path.join(base, "runtime-linked")
            os.makedirs(runtime, mode=0o700)
            os.symlink(elsewhere, os.path.join(runtime, "com.zelora.app"))
            return runtime, "%s/com.zelora.app is not a private folder" % runtime

        for case in (read_only_runtime, read_only_icon_folder, shared_icon_folder, linked_icon_folder):
            with self.subTest(case.__name__):
                runtime, reason = case()
                app = self.start_app(env={"XDG_RUNTIME_DIR": runtime})
                self.assert_ends_with(app, 1, "Failed to setup app: tray icon: ", reason)
                self.assertFalse(os.path.exists(os.path.join(runtime, "com.zelora.app", "zel-tray.png")))

    def test_application_that_cannot_register_ends_with_status_101_and_one_line(self):
        """A session whose bus lets nobody own the application's name (a confined session's
        policy): the application cannot be registered, so nothing starts."""
        bus = harness.Bus(os.path.join(self.class_dir, "confined-bus"), self.app_env(), activation=False,
                          refused_names=("com.zelora.app",))
        self.addCleanup(bus.close)
        app = self.start_app(env={"DBUS_SESSION_BUS_ADDRESS": bus.address})
        self.assert_ends_with(app, 101, "error while building ZEL: ", "AccessDenied", '"com.zelora.app"')
        self.assertEqual(self.service.requests(), [])


class Answers(harness.AppTestCase):
    """--help and --version answer without a display, a bus name or a log."""
    BUS = "bare"

    def test_help_and_version_answer_and_exit_0(self):
        for args, expected in ((["--version"], "zelora %s\n" % self.version), (["--help"], "Usage:")):
            with self.subTest(args=args):
                app = self.start_app(args=args, env={"DISPLAY": None})
                self.assertEqual(app.wait_exit(), 0, app.describe())
                self.assertIn(expected, app.stdout)
                self.assertEqual(app.stderr_lines(), [])
                self.assertEqual(app.records(), [])
                self.assertNotIn("com.zelora.app", self.bus.names())
        self.assertIn("--hidden", app.stdout)


if __name__ == "__main__":
    raise SystemExit("run through run.sh")
