"""The development build: a panel on the developer's own server, with its own certificate, can
call the shell; the same page in a standard build cannot; the Web Inspector is the development
build's only."""

import subprocess
import time

from harness import E2ETestCase, TestServer, _run, variant, wait_until
from testsite import PANEL_PATH, labelled, page

DEV_HTTP = 5173   # the dev origins of the zelvo-e2e-dev build (tests/CMakeLists.txt)
DEV_HTTPS = 9444
REFUSED = "Command {} not allowed by ACL"


class DevServerCase(E2ETestCase):
    """A dev server on localhost, http and https, with a self-signed certificate of its own that
    no CA of the test network vouches for."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        work = cls.server_dir = subprocess.run(["mktemp", "-d"], capture_output=True, text=True).stdout.strip()
        cls.cert, key = f"{work}/dev.pem", f"{work}/dev.key"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost", "-keyout", key, "-out", cls.cert],
                       check=True, capture_output=True)
        cls.dev = TestServer(https_ports=(DEV_HTTPS,), http_ports=(DEV_HTTP,), cert=cls.cert, key=key).start()

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()
        subprocess.run(["rm", "-rf", cls.server_dir])
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.dev.clear_routes()
        self.dev.clear_reports()
        for label in ("dev-https", "dev-http", "standard-http", "standard-https"):
            self.dev.route(f"/{label}.html", page("dev-panel.html", label=label))


class DevelopmentBuildTest(DevServerCase):
    def test_a_dev_panel_with_its_own_certificate_calls_the_shell(self):
        proc = self.launch(variant("dev"), env={"ZELVO_DEV_PANEL_URL": f"https://localhost:{DEV_HTTPS}/dev-https.html",
                                                "ZELVO_DEV_CERT": self.cert})
        data = self.dev.wait_report(labelled("dev-https"), timeout=30)["data"]
        self.assertEqual(f"https://localhost:{DEV_HTTPS}", data["origin"])
        self.assertEqual({"ok": "Zelvo-webdesign"}, data["name"])
        self.assertIsInstance(data["tts"].get("ok"), bool, data["tts"])
        # A refusal keeps its answer; the console says why.
        self.assertEqual({"err": REFUSED.format("app.nmae")}, data["misspelt"])
        self.assertIn("[zelvo development build] the call app.nmae was refused: no grant names the command app.nmae",
                      data["warned"])
        self.assertTrue(proc.title().endswith("(development)"), proc.title())
        lines = [l for l in proc.stderr.splitlines() if "development build" in l]
        self.assertEqual(["zelvo: development build: these origins have the panel's grants: "
                          f"http://localhost:{DEV_HTTP}, https://localhost:{DEV_HTTPS}"], lines)

    def test_without_the_certificate_the_dev_server_is_refused(self):
        proc = self.launch(variant("dev"), env={"ZELVO_DEV_PANEL_URL": f"https://localhost:{DEV_HTTPS}/dev-https.html"})
        proc.window()
        time.sleep(3)
        self.assertEqual([], [r for r in self.dev.requests if r[4].startswith("/dev-https")])

    def test_the_same_page_in_a_standard_build_is_refused(self):
        # The standard build reads no environment: its panel sends the window to the dev server.
        self.server.route(PANEL_PATH, f"<script>location.href = 'http://localhost:{DEV_HTTP}/standard-http.html';</script>")
        proc = self.launch(variant("remote"), env={"ZELVO_DEV_PANEL_URL": f"http://localhost:{DEV_HTTP}/x.html",
                                                   "ZELVO_DEV_CERT": self.cert})
        data = self.dev.wait_report(labelled("standard-http"), timeout=30)["data"]
        self.assertEqual({"err": REFUSED.format("app.name")}, data["name"])
        self.assertEqual({"err": REFUSED.format("tts_available")}, data["tts"])
        self.assertEqual([], data["warned"])
        self.assertFalse(proc.title().endswith("(development)"))
        self.assertNotIn("development", proc.stderr)


def windows_of(proc):
    return _run("xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)).stdout.split()


SIZE_PAGE = """<!doctype html><script src="/report.js"></script><script>
addEventListener('load', () => report({label: 'size', height: innerHeight}));
addEventListener('resize', () => report({label: 'resized', height: innerHeight}));
</script>"""


class InspectorTest(E2ETestCase):
    def press(self, proc, *keys):
        proc.window()
        for key in keys:
            _run("xdotool", "key", "--clearmodifiers", key)
            time.sleep(0.3)

    def inspector_opened(self, proc, before):
        """A window of its own, or docked: the page's view gets smaller."""
        if len(windows_of(proc)) > before:
            return True
        try:
            self.server.wait_report(labelled("resized"), timeout=0.2)
            return True
        except Exception:
            return False

    def test_the_inspector_opens_in_a_development_build_only(self):
        for name, keys, opens in (("dev", ["F12"], True), ("dev", ["ctrl+shift+i"], True),
                                  ("remote", ["F12", "ctrl+shift+i"], False)):
            with self.subTest(build=name, keys=keys):
                self.server.clear_reports()
                self.server.route(PANEL_PATH, SIZE_PAGE)
                proc = self.launch(variant(name))
                self.server.wait_report(labelled("size"), timeout=30)
                time.sleep(0.5)
                before = len(windows_of(proc))
                self.press(proc, *keys)
                try:
                    opened = wait_until(lambda: self.inspector_opened(proc, before), timeout=8 if opens else 3)
                except TimeoutError:
                    opened = False
                self.assertEqual(opens, bool(opened))
                proc.kill()
