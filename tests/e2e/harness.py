"""End-to-end harness: real https test hosts, the program under test, its X window.

Runs inside tests/e2e/netns.sh, which maps the test hosts to 127.0.0.1, trusts a
throwaway CA and provides DISPLAY (Xvfb + openbox).

    TestServer     https on 443 and 8443, plain http on 80, any Host; files from
                   pages/, dynamic routes, POST /report collected for wait_report().
    ShellProcess   one started program: output, exit status, its X window.
    E2ETestCase    unittest base: one shared server, launch() with cleanup.

Host names, the panel's address and the page helpers are in testsite.py.
"""

import ctypes
import ctypes.util
import http.server
import json
import mimetypes
import os
import shutil
import signal
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path
from urllib.parse import urlsplit

from testsite import PAGES_DIR

E2E_DIR = Path(__file__).resolve().parent
REPO_DIR = E2E_DIR.parent.parent


# --------------------------------------------------------------------------- server

class Route:
    """A dynamic answer: a fixed body, or a callable(request) -> (status, headers, body)."""

    def __init__(self, body, content_type="text/html; charset=utf-8", status=200, headers=None):
        self.body = body
        self.content_type = content_type
        self.status = status
        self.headers = dict(headers or {})


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "zelvo-e2e"

    def log_message(self, fmt, *args):  # keep test output readable
        pass

    @property
    def owner(self):
        return self.server.owner

    def host(self):
        return (self.headers.get("Host") or "").lower()

    def _cors(self):
        origin = self.headers.get("Origin")
        return {
            "Access-Control-Allow-Origin": origin or "*",
            "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
            "Access-Control-Allow-Headers": self.headers.get("Access-Control-Request-Headers") or "Content-Type",
            "Access-Control-Max-Age": "600",
            "Vary": "Origin",
        }

    def _send(self, status, headers, body):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _record(self):
        self.owner._log(self.server.scheme, self.server.server_port, self.host(), self.command, self.path,
                        self.headers.get("Origin"))

    def do_OPTIONS(self):
        self._record()
        self._send(204, self._cors(), b"")

    def do_POST(self):
        self._record()
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        path = urlsplit(self.path).path
        if path == "/report":
            try:
                data = json.loads(raw or b"null")
            except ValueError:
                data = {"unparsed": raw.decode(errors="replace")}
            self.owner._add_report({
                "scheme": self.server.scheme, "port": self.server.server_port, "host": self.host(),
                "origin": self.headers.get("Origin"), "data": data,
            })
            self._send(204, self._cors(), b"")
            return
        self._serve(raw)

    def do_GET(self):
        self._record()
        self._serve(None)

    do_HEAD = do_GET

    def _serve(self, body):
        path = urlsplit(self.path).path
        route = self.owner._route(self.host(), path)
        if route is not None:
            if callable(route.body):
                status, headers, data = route.body(self, body)
            else:
                status, data = route.status, route.body
                headers = {"Content-Type": route.content_type, **route.headers}
            self._send(status, {**self._cors(), **headers}, data)
            return
        file = (PAGES_DIR / path.lstrip("/")).resolve()
        if path.endswith("/"):
            file = file / "index.html"
        # Stay inside pages/: a request for "/../x" must not read the repository.
        if PAGES_DIR not in file.parents or not file.is_file():
            self._send(404, {"Content-Type": "text/plain"}, b"not found")
            return
        ctype = mimetypes.guess_type(file.name)[0] or "application/octet-stream"
        if ctype.startswith("text/") or ctype.endswith("javascript"):
            ctype += "; charset=utf-8"
        self._send(200, {**self._cors(), "Content-Type": ctype}, file.read_bytes())


class _TLSServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, owner, port, context):
        self.owner = owner
        self.context = context
        self.scheme = "https" if context else "http"
        super().__init__(("127.0.0.1", port), _Handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        if self.context:
            # Handshake in the handler thread, so a stalled client blocks nobody else.
            sock = self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, addr


class TestServer:
    """https test hosts for every name in testsite.HOSTS (they all resolve to 127.0.0.1)."""

    def __init__(self, https_ports=(443, 8443), http_ports=(80,), cert=None, key=None):
        cert = cert or os.environ["ZELVO_E2E_CERT"]
        key = key or os.environ["ZELVO_E2E_KEY"]
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self._lock = threading.Condition()
        self._routes = {}
        self._reports = []
        self.requests = []  # (scheme, port, host, method, path, origin), in arrival order
        self._servers = [_TLSServer(self, p, context) for p in https_ports]
        self._servers += [_TLSServer(self, p, None) for p in http_ports]
        self._threads = []

    def start(self):
        for server in self._servers:
            thread = threading.Thread(target=server.serve_forever, daemon=True)
            thread.start()
            self._threads.append(thread)
        return self

    def stop(self):
        for server in self._servers:
            server.shutdown()
            server.server_close()

    # -- routes
    def route(self, path, body, host=None, **kw):
        """Answer `path` (on `host`, or on every host) with `body` (str, bytes or callable)."""
        route = body if isinstance(body, Route) else Route(body, **kw)
        with self._lock:
            self._routes[(host.lower() if host else None, path)] = route

    def clear_routes(self):
        with self._lock:
            self._routes.clear()

    def _route(self, host, path):
        with self._lock:
            name = host.rsplit(":", 1)[0] if not host.startswith("[") else host
            return self._routes.get((name, path)) or self._routes.get((None, path))

    # -- reports
    def _add_report(self, report):
        with self._lock:
            self._reports.append(report)
            self._lock.notify_all()

    def _log(self, *entry):
        with self._lock:
            self.requests.append(entry)

    def wait_report(self, pred=None, timeout=15.0):
        """Take the first report matching pred(report) (a dict: scheme, port, host, origin, data).

        Reports that do not match stay queued for later calls. Raises TimeoutError."""
        pred = pred or (lambda r: True)
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for i, report in enumerate(self._reports):
                    if pred(report):
                        return self._reports.pop(i)
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no matching report within {timeout}s; queued: {self._reports!r}")
                self._lock.wait(left)

    def wait_reports(self, labels, timeout=15.0, key="label"):
        """Reports whose data[key] is each of labels, as {label: report}."""
        deadline = time.monotonic() + timeout
        found = {}
        for label in labels:
            found[label] = self.wait_report(
                lambda r: isinstance(r["data"], dict) and r["data"].get(key) == label,
                max(0.0, deadline - time.monotonic()))
        return found

    def clear_reports(self):
        with self._lock:
            self._reports.clear()
            self.requests.clear()


# --------------------------------------------------------------------------- X11

class _X11:
    """The two client messages xdotool 3.2016 cannot send: close and maximize via the WM."""

    class _ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("l", ctypes.c_long * 5)]

    class _Event(ctypes.Union):  # XEvent: 24 longs
        pass

    _Event._fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]

    def __init__(self):
        lib = ctypes.util.find_library("X11")
        self.x = ctypes.CDLL(lib or "libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XInternAtom.restype = ctypes.c_ulong
        self.x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                      ctypes.c_void_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    def send_to_wm(self, window, message, *data):
        dpy = self.x.XOpenDisplay(None)
        if not dpy:
            raise RuntimeError("cannot open display " + os.environ.get("DISPLAY", ""))
        try:
            ev = self._Event()
            cm = ev.xclient
            cm.type = 33  # ClientMessage
            cm.send_event = 1
            cm.display = dpy
            cm.window = window
            cm.message_type = self.x.XInternAtom(dpy, message.encode(), 0)
            cm.format = 32
            for i, value in enumerate(data):
                cm.l[i] = self.x.XInternAtom(dpy, value.encode(), 0) if isinstance(value, str) else value
            mask = (1 << 19) | (1 << 20)  # SubstructureNotify | SubstructureRedirect
            self.x.XSendEvent(dpy, self.x.XDefaultRootWindow(dpy), 0, mask, ctypes.byref(ev))
            self.x.XFlush(dpy)
        finally:
            self.x.XCloseDisplay(dpy)


_x11 = None


def _x():
    global _x11
    if _x11 is None:
        _x11 = _X11()
    return _x11


def _run(*argv):
    return subprocess.run(argv, capture_output=True, text=True, timeout=10)


# --------------------------------------------------------------------------- process

class ShellProcess:
    """A started program with its own TMPDIR; output goes to files so it can never block."""

    def __init__(self, argv, env=None, tmpdir=None):
        self.argv = [str(a) for a in argv]
        self.dir = Path(tempfile.mkdtemp(prefix="proc.", dir=os.environ.get("ZELVO_E2E_WORK")))
        self.tmpdir = Path(tmpdir) if tmpdir else self.dir / "tmp"
        self.tmpdir.mkdir(parents=True, exist_ok=True)
        full_env = dict(os.environ, TMPDIR=str(self.tmpdir))
        for name, value in (env or {}).items():
            if value is None:
                full_env.pop(name, None)  # env={"DISPLAY": None} starts without a display
            else:
                full_env[name] = str(value)
        self._out = open(self.dir / "stdout", "wb")
        self._err = open(self.dir / "stderr", "wb")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(self.argv, env=full_env, stdin=subprocess.DEVNULL,
                                     stdout=self._out, stderr=self._err, start_new_session=True)
        self.pid = self.proc.pid
        self._window = None

    # -- life
    @property
    def stdout(self):
        return (self.dir / "stdout").read_text(errors="replace")

    @property
    def stderr(self):
        return (self.dir / "stderr").read_text(errors="replace")

    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout=10.0):
        """Exit status; raises subprocess.TimeoutExpired."""
        return self.proc.wait(timeout)

    def kill(self):
        """Ends the program and whatever it started (its session), by pid."""
        if self.proc.poll() is None:
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait(5)
        else:
            try:  # helpers the program left behind in its session (e.g. WebKit processes)
                os.killpg(self.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        self._out.close()
        self._err.close()

    # -- window
    def window(self, timeout=15.0):
        """Id of the program's visible top-level window (by _NET_WM_PID)."""
        if self._window:
            return self._window
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self.running():
                raise RuntimeError(f"exited with {self.proc.returncode} before showing a window:\n{self.stderr}")
            out = _run("xdotool", "search", "--onlyvisible", "--pid", str(self.pid)).stdout.split()
            if out:
                self._window = int(out[0])
                return self._window
            time.sleep(0.05)
        raise TimeoutError(f"no window for pid {self.pid}")

    def _prop(self, name, fmt):
        out = _run("xprop", "-id", str(self.window()), "-notype", "-f", name, fmt, name).stdout
        _, _, value = out.partition("=")
        return value.strip() if "=" in out else None

    def title(self):
        """_NET_WM_NAME as text (read as bytes, so any UTF-8 survives xprop's locale)."""
        value = self._prop("_NET_WM_NAME", "8x")
        if not value:
            return None
        return bytes(int(b, 16) for b in value.split(", ")).decode()

    def wm_state(self):
        """Set of _NET_WM_STATE atoms without the prefix, e.g. {"MAXIMIZED_VERT", "FOCUSED"}."""
        value = self._prop("_NET_WM_STATE", "32a") or ""
        return {a.strip().removeprefix("_NET_WM_STATE_") for a in value.split(",") if a.strip()}

    def maximized(self):
        return {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"} <= self.wm_state()

    def geometry(self):
        """Client area {x, y, width, height} in screen pixels (xwininfo)."""
        out = _run("xwininfo", "-id", str(self.window())).stdout
        keys = {"Absolute upper-left X": "x", "Absolute upper-left Y": "y", "Width": "width", "Height": "height"}
        geo = {}
        for line in out.splitlines():
            name, _, value = line.strip().partition(":")
            if name in keys:
                geo[keys[name]] = int(value)
        return geo

    def close(self):
        """Ask the window manager to close the window (it sends WM_DELETE_WINDOW), as a user would."""
        _x().send_to_wm(self.window(), "_NET_CLOSE_WINDOW", 0, 2)

    def set_maximized(self, on, timeout=5.0):
        """Maximize or restore through the window manager, and wait for the state to show."""
        _x().send_to_wm(self.window(), "_NET_WM_STATE", 1 if on else 0,
                        "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ", 2)
        return wait_until(lambda: self.maximized() == on, timeout)

    def toggle_maximize(self, timeout=5.0):
        return self.set_maximized(not self.maximized(), timeout)


def wait_until(pred, timeout=10.0, interval=0.05):
    """pred()'s first truthy value, or raises TimeoutError."""
    deadline = time.monotonic() + timeout
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError("condition not met")
        time.sleep(interval)


# --------------------------------------------------------------------------- binaries

def build_dir():
    return Path(os.environ.get("ZELVO_E2E_BUILD", REPO_DIR / "build"))


def binary(env_name, relative):
    """Path of a built program: $env_name if set, else <build dir>/relative."""
    return Path(os.environ.get(env_name) or build_dir() / relative)


def bare_webview():
    return binary("ZELVO_E2E_BARE", "bench/bare-webview")


def shell_binary():
    """The program under test; ZELVO_E2E_SHELL names a variant built for the test hosts."""
    return binary("ZELVO_E2E_SHELL", "zelvo-webdesign")


def variant(name):
    """A build of the program for the test hosts (tests/CMakeLists.txt): zelvo-e2e-<name>."""
    return build_dir() / "tests" / f"zelvo-e2e-{name}"


def panel_program():
    """The build that loads testsite.PANEL_URL; ZELVO_E2E_REMOTE names another."""
    return binary("ZELVO_E2E_REMOTE", "tests/zelvo-e2e-remote")


# --------------------------------------------------------------------------- unittest

_server = None
_server_lock = threading.Lock()


def shared_server():
    """One TestServer for the whole run (the ports exist once per namespace)."""
    global _server
    with _server_lock:
        if _server is None:
            if "ZELVO_E2E_CERT" not in os.environ:
                raise unittest.SkipTest("not inside tests/e2e/netns.sh")
            _server = TestServer().start()
        return _server


class E2ETestCase(unittest.TestCase):
    """Starts the server with the first test; every test begins with no routes and no reports."""

    server: TestServer

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server = shared_server()

    def skipTest(self, reason):
        # Where everything is installed (CI), a test that cannot run is a failure, not a skip.
        if os.environ.get("ZELVO_E2E_NO_SKIP"):
            self.fail(f"cannot run here: {reason}")
        super().skipTest(reason)

    def setUp(self):
        super().setUp()
        self.server.clear_routes()
        self.server.clear_reports()

    def launch(self, program, *args, env=None, require=True):
        """Start program; it is killed at the end of the test, and its stderr is shown on failure."""
        program = Path(program)
        if not program.is_file():
            if require:
                self.skipTest(f"{program} is not built")
        proc = ShellProcess([program, *args], env=env)
        self.addCleanup(self._finish, proc)
        return proc

    def _finish(self, proc):
        proc.kill()
        outcome = getattr(self, "_outcome", None)
        failed = outcome is not None and not outcome.success
        if failed and proc.stderr.strip():
            print(f"\n--- stderr of {proc.argv[0]} (pid {proc.pid}) ---\n{proc.stderr[-4000:]}")
        shutil.rmtree(proc.dir, ignore_errors=True)
