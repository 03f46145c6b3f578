"""The program itself: exit statuses, the panel window, the start page, who may call what,
and events. Every case drives a real build (tests/CMakeLists.txt) against the test hosts."""

import json
import os
import tempfile
import time
import unittest
from urllib.parse import quote

from harness import REPO_DIR, E2ETestCase, _run, variant, wait_until
from testsite import PAGES_DIR, PANEL_PATH, PANEL_URL, labelled, page

TITLE = "طراحیِ وب"
START_PAGE = (REPO_DIR / "dist-stub" / "index.html").read_bytes()
PROBE_PAGE = (PAGES_DIR / "local-start.html").read_bytes()


def refusal(command):
    return f"Command {command} not allowed by ACL"


def calls_page(**params):
    """calls.html with its case parameters built in (the panel's own address has no room for them)."""
    return page("calls.html", **params)


def chain(cases, then=""):
    """calls.html URLs, each sending the top frame on to the next, the last to `then`:
    [(label, origin)] -> the first URL."""
    url = then
    for label, origin in reversed(cases):
        url = f"{origin}/calls.html?label={quote(label)}" + (f"&next={quote(url, safe='')}" if url else "")
    return url


def is_blank_white(proc):
    """The window's content is one flat white (ImageMagick reads it off the X server)."""
    out = _run("import", "-window", str(proc.window()), "-colorspace", "gray", "-format", "%[min] %[max]",
               "info:").stdout.split()
    return out == ["65535", "65535"] or out == ["255", "255"]


class ExitStatusTest(E2ETestCase):
    CASES = [
        # name, variant, env, status (None: any but 0), stderr must contain, a reason follows
        ("no display", "remote", {"DISPLAY": None}, 101, "display", False),
        ("no display, start page", "local", {"DISPLAY": None}, 101, "display", False),
        ("panel address 'http://'", "badurl", None, None, "invalid ZELVO_PANEL_URL: ", True),
    ]

    def test_start_up_failures(self):
        for name, build, env, status, message, reason in self.CASES:
            with self.subTest(name):
                proc = self.launch(variant(build), env=env)
                code = proc.wait(15)
                if status is None:
                    self.assertNotEqual(0, code)
                else:
                    self.assertEqual(status, code)
                self.assertIn(message, proc.stderr)
                if reason:  # on the same line, after the prefix
                    line = next(l for l in proc.stderr.splitlines() if message in l)
                    self.assertTrue(line.split(message, 1)[1].strip(), line)


class PanelWindowTest(E2ETestCase):
    def test_window_attributes_and_close(self):
        self.server.route(PANEL_PATH, page("other-title.html"))
        proc = self.launch(variant("remote"))

        wait_until(lambda: proc.maximized(), 10)
        self.assertEqual(TITLE, proc.title())  # the document's own title does not replace it
        normal_hints = _run("xprop", "-id", str(proc.window()), "WM_NORMAL_HINTS").stdout
        self.assertIn("program specified minimum size: 480 by 360", normal_hints)

        icon = [int(v) for v in proc._prop("_NET_WM_ICON", "32c").split(",")]
        self.assertEqual([32, 32], icon[:2])
        pixels = icon[2:2 + 32 * 32]
        self.assertEqual(32 * 32, len(pixels))
        self.assertEqual(0, pixels[0] >> 24, "corner pixel is transparent")
        self.assertEqual(255, pixels[16 * 32 + 16] >> 24, "centre pixel is opaque")

        proc.set_maximized(False)
        geo = wait_until(lambda: (g := proc.geometry())["width"] == 1280 and g)
        self.assertEqual((1280, 800), (geo["width"], geo["height"]))

        # Asking for less than the minimum gets the minimum.
        _run("xdotool", "windowsize", str(proc.window()), "200", "100")
        time.sleep(0.5)
        geo = proc.geometry()
        self.assertEqual((480, 360), (geo["width"], geo["height"]))

        proc.close()
        self.assertEqual(0, proc.wait(10), proc.stderr)


class PanelAddressTest(E2ETestCase):
    """What each build's panel address loads."""

    def test_remote_addresses_load_as_given(self):
        self.server.route(PANEL_PATH, calls_page(label="panel"))
        cases = [
            # name, variant, argv, expected href, admitted
            ("https panel", "remote", (), PANEL_URL, True),
            ("arguments change nothing", "remote", ("--url", "https://other.test/", "x"), PANEL_URL, True),
            ("plain http", "http", (), "http://app.zelvo.test/app/webdesign?standalone=1", False),
        ]
        for name, build, argv, href, admitted in cases:
            with self.subTest(name):
                proc = self.launch(variant(build), *argv)
                report = self.server.wait_report(labelled("panel"))
                data = report["data"]
                self.assertEqual(href, data["href"])
                self.assertEqual("function", data["firstApi"])
                self.assertTrue(data["bridge"])
                name_call = data["results"]["app.name"]
                if admitted:
                    self.assertEqual({"ok": True, "value": "Zelvo-webdesign"}, name_call)
                else:
                    self.assertEqual({"ok": False, "error": refusal("app.name")}, name_call)
                proc.kill()

    def test_non_http_addresses_show_the_blank_start_page(self):
        # A coloured panel page shows that the screenshot sees page content at all.
        self.server.route(PANEL_PATH, page("coloured.html"))
        remote = self.launch(variant("remote"))
        self.server.wait_report(labelled("shown"))
        wait_until(lambda: not is_blank_white(remote), 10)

        for build in ("local", "caps"):  # empty address; "HTTPS://..." (the test is case-sensitive)
            with self.subTest(build):
                self.server.clear_reports()
                # Beside the running panel: a data folder of its own, as one runs once per folder.
                data = tempfile.mkdtemp(prefix="data.", dir=os.environ.get("ZELVO_E2E_WORK"))
                proc = self.launch(variant(build), env={"XDG_DATA_HOME": data})
                proc.window()
                time.sleep(2)  # the page has had time to load, and to reach the server if it would
                self.assertTrue(is_blank_white(proc))
                self.assertEqual([], [r for r in self.server.requests if r[4].startswith(PANEL_PATH)])
                self.assertTrue(proc.running())


class StartPageTest(E2ETestCase):
    """The local origin, scripted by a probe page that a test build serves as index.html."""

    def test_local_origin(self):
        proc = self.launch(variant("localprobe"))
        data = self.server.wait_report(labelled("local-probe"))["data"]
        self.assertEqual("zelvo://localhost/index.html", data["href"])
        self.assertEqual("zelvo://localhost", data["origin"])
        self.assertEqual("function", data["firstApi"])
        self.assertTrue(data["bridge"])
        self.assertTrue(data["protoExtensible"])

        # Every path that names no other asset answers index.html; the start page is itself.
        for path, expected in [("/", PROBE_PAGE), ("/index.html", PROBE_PAGE), ("/index", PROBE_PAGE),
                               ("/deeper/path", PROBE_PAGE), ("/deeper/path/", PROBE_PAGE),
                               ("/missing.png", PROBE_PAGE), ("/start.html", START_PAGE), ("/start", START_PAGE),
                               ("zelvo://localhost?x=1", PROBE_PAGE)]:
            with self.subTest(path):
                served = data["served"][path]
                self.assertEqual(200, served.get("status"), served)
                self.assertEqual(expected.decode(), served["body"])
                self.assertTrue(served["type"].startswith("text/html"), served["type"])
                self.assertIsNone(served["csp"])

        text = data["served"]["/start.html"]["body"]
        self.assertTrue(text.startswith("<!doctype html>\n"))
        self.assertTrue(text.endswith("</html>\n") and not text.endswith("\n\n"))
        # The line feed after </html> is parsed into the body, as in any document.
        # The comment before <html> is the page's own text, read as UTF-8 (its dash included).
        comment = START_PAGE.decode().split("<!--", 1)[1].split("-->", 1)[0]
        self.assertEqual({"doctype": "html", "html": "<html><head></head><body>\n</body></html>",
                          "bodyElements": 0, "bodyText": "\n", "title": "", "cspMeta": 0, "charset": "UTF-8",
                          "comment": comment}, data["start"])

        results = data["results"]
        self.assertEqual({"ok": True, "value": "Zelvo-webdesign"}, results["app.name"])
        self.assertTrue(results["tts_available"]["ok"], results["tts_available"])
        self.assertIsInstance(results["tts_available"]["value"], bool)
        self.assertEqual({"ok": False, "error": refusal("window.set_title")}, results["window.set_title"])
        self.assertEqual(TITLE, proc.title())


class PermissionTest(E2ETestCase):
    """One panel window, its top frame sent from page to page; each page reports its calls."""

    # label, origin of the top-level page, admitted
    PAGES = [
        ("panel", "https://app.zelvo.test", True),
        ("plain-http", "http://app.zelvo.test", False),
        ("sub-domain", "https://a.b.zelvo.test", True),
        ("product-domain", "https://zelvo.test", False),
        ("other-host", "https://other.test", False),
        ("suffix-host", "https://evilzelvo.test", False),
        ("other-port", "https://app.zelvo.test:8443", False),
        ("panel-host-again", "https://app.zelvo.test", True),
    ]
    # label, the frame document's origin, admitted
    FRAMES = [
        ("frame-cross-origin", "https://other.test", False),
        ("frame-sandboxed", "null", False),
        ("frame-same-origin", "https://app.zelvo.test", True),
    ]
    ANSWERS = {"app.name": "Zelvo-webdesign", "app.version": "1.0.0", "app.identifier": "io.zelvo.desktop.webdesign"}

    def test_who_may_call(self):
        first = chain([(label, origin) for label, origin, _ in self.PAGES[1:]])
        self.server.route(PANEL_PATH, calls_page(label="panel", frames="1", next=first))
        proc = self.launch(variant("remote"))

        labels = [p[0] for p in self.PAGES] + [f[0] for f in self.FRAMES]
        reports = self.server.wait_reports(labels, timeout=60)

        for label, origin, admitted in self.PAGES:
            with self.subTest(label):
                data = reports[label]["data"]
                self.assertEqual(origin, data["origin"])
                # The page API and the bridge are there again in every top-level document.
                self.assertEqual(("object", "function", True), (data["api"], data["firstApi"], data["bridge"]))
                results = data["results"]
                for command, answer in self.ANSWERS.items():
                    expected = {"ok": True, "value": answer} if admitted else {"ok": False, "error": refusal(command)}
                    self.assertEqual(expected, results[command], command)
                if admitted:
                    self.assertTrue(results["tts_available"]["ok"], results["tts_available"])
                    self.assertEqual({"ok": False, "error": "invalid args `text` for command `tts_speak`: "
                                      "command tts_speak missing required key text"}, results["tts_speak"])
                    self.assertEqual({"ok": True, "value": str(proc.tmpdir / "zelvo-update" / f"{label}.deb")},
                                     results["zelvo_update_begin"])
                    self.assertEqual({"ok": False, "error": "bad base64"}, results["zelvo_update_chunk"])
                else:
                    for command in ("tts_available", "tts_speak", "zelvo_update_begin", "zelvo_update_chunk"):
                        self.assertEqual({"ok": False, "error": refusal(command)}, results[command], command)
                # Window-changing commands: refused for every page, the panel included.
                for command in ("window.set_title", "window.close"):
                    self.assertEqual({"ok": False, "error": refusal(command)}, results[command], command)

        for label, origin, admitted in self.FRAMES:
            with self.subTest(label):
                data = reports[label]["data"]
                self.assertEqual(origin, data["origin"])
                self.assertEqual(("undefined", False), (data["api"], data["bridge"]))
                body = '"Zelvo-webdesign"' if admitted else json.dumps(refusal("app.name"))
                self.assertEqual({"ok": True, "status": 200 if admitted else 400, "body": body}, data["raw"])

        # Only admitted pages got as far as making an installer file.
        made = sorted(p.name for p in (proc.tmpdir / "zelvo-update").iterdir())
        self.assertEqual(sorted(f"{label}.deb" for label, _, admitted in self.PAGES if admitted), made)
        self.assertEqual(TITLE, proc.title())
        self.assertTrue(proc.running())


class EventTest(E2ETestCase):
    def test_listen_emit_and_reload(self):
        self.server.route(PANEL_PATH, page("events.html"))
        self.launch(variant("remote"))
        first, second = (self.server.wait_report(labelled(label), timeout=20)["data"]
                         for label in ("events-first", "events-second"))

        payload = {"n": 1, "text": TITLE, "list": [1, {"deep": None}]}
        # Before the first document's first listener the shell knows none, so nothing arrives.
        self.assertEqual([], first["early"])
        self.assertEqual([payload, {"n": 2}], first["got"]["a"])
        self.assertEqual([payload], first["got"]["b"])  # unlistened before {n: 2}
        self.assertEqual([], first["got"]["other"])
        # After the reload the first document's listener ids get nothing...
        self.assertEqual([], second["early"])
        # ...and the new document's listener works.
        self.assertEqual([{"n": 11}], second["got"]["a"])


if __name__ == "__main__":
    unittest.main()
