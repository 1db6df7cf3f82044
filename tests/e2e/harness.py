"""Fixtures for the end-to-end tests: the real zelora binary on a private X display (or in a headless Wayland compositor).

Every test module imports this and derives its cases from AppTestCase. run.sh has already put
the process in a private mount namespace; the fixtures add, per process, a test CA whose server
certificate covers the service hosts, a CA bundle and a hosts file bind-mounted over the system
ones, and, per test class, Xvfb + openbox, a session bus and an https service on 127.0.0.1:443.
Each test gets a fresh HOME and XDG folders, and a recording xdg-open first on PATH.
README.md shows how a case is written.

The fixtures live in the fixtures package, one module each; this module gathers the names the
tests use. Importing it installs the exit handlers that end every process the harness started.
"""

from fixtures.common import (HERE, REPO, files_containing, files_under, read_text, reap_all,  # noqa: F401
                             spawn, stop, wait_until)
from fixtures.machine import (HOSTS_FILE, KEEP, SYSTEM_BUNDLE, Machine, Pki, bind_mount,  # noqa: F401
                              machine, unmount)
from fixtures.service import (EXTERNAL_HOST, ICON_SVG, INBOX_HTML, INBOX_TITLE, PORT_WAIT_S,  # noqa: F401
                              PREVIEW_HOST, PRODUCTION_HOST, REPORT_JS, SERVICE_ADDRESS, SERVICE_HOSTS,
                              SERVICE_PORT, STAGING_HOST, UPDATE_HOST, Request, Response, Service)
from fixtures.display import Display, Weston, _x  # noqa: F401
from fixtures.bus import Bus  # noqa: F401
from fixtures.processes import web_processes  # noqa: F401
from fixtures.user import UserDirs, XdgOpen, short_folder  # noqa: F401
from fixtures.app import (ASSET_SCHEME, LOG_PREFIX, App, AppTestCase, binary_path,  # noqa: F401
                          project_version)
