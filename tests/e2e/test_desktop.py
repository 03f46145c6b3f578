"""The panel window as a desktop app: links that leave, downloads, the page for an unreachable
panel, keys, recovery of the page's process, cookies that last and closing that asks the page."""

import os
import signal
import subprocess
import time
from pathlib import Path

from test_shell import is_blank_white
from harness import PAGES_DIR, E2ETestCase, TestServer, _run, build_dir, wait_until

PANEL_PATH = "/app/webdesign"
TITLE = "طراحیِ وب"
LINKS_PAGE = (PAGES_DIR / "desktop-links.html").read_text()
PROBE_PAGE = (PAGES_DIR / "desktop-probe.html").read_text()

# The opener stand-in: one line per run, its arguments.
OPENER = """#!/bin/sh
printf '%s\\n' "$*" >> {log}
"""


def variant(name):
    return build_dir() / "tests" / f"zelvo-e2e-{name}"


def labelled(label):
    return lambda r: isinstance(r["data"], dict) and r["data"].get("label") == label


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True, timeout=10)


class DesktopCase(E2ETestCase):
    def scratch(self):
        folder = Path(os.environ["ZELVO_E2E_WORK"]) / f"desktop.{self.id().rsplit('.', 1)[-1]}.{time.monotonic_ns()}"
        folder.mkdir(parents=True)
        return folder

    def opener(self):
        """A folder holding the recording xdg-open, and its log."""
        folder = self.scratch()
        log = folder / "opener.log"
        (folder / "xdg-open").write_text(OPENER.replace("{log}", str(log)))
        (folder / "xdg-open").chmod(0o755)
        return folder, log

    def click(self, proc, x, y):
        geo = proc.geometry()
        xdotool("mousemove", geo["x"] + x, geo["y"] + y)
        time.sleep(0.1)
        xdotool("click", 1)

    def key(self, *keys):
        xdotool("key", "--clearmodifiers", *keys)

    def panel_requests(self):
        return [r for r in self.server.requests if r[4].startswith(PANEL_PATH)]


class LinksTest(DesktopCase):
    def test_links_that_leave_go_to_the_opener_and_the_panel_stays(self):
        self.server.route(PANEL_PATH, LINKS_PAGE)
        folder, log = self.opener()
        proc = self.launch(variant("remote"), env={"PATH": f"{folder}:{os.environ['PATH']}"})
        self.server.wait_report(labelled("links-loaded"))
        proc.window()
        time.sleep(0.5)
        expected = ["https://other.test/outside.html", "https://app.zelvo.test/blank-own.html",
                    "https://other.test/popup.html", "mailto:help@zelvo.test"]
        for index in range(6):  # the first six blocks; the own sub-domain is clicked last
            with self.subTest(index=index):
                self.click(proc, 170, 45 + 70 * index)
                time.sleep(0.7)
        wait_until(lambda: log.exists() and len(log.read_text().splitlines()) >= len(expected), 10)
        time.sleep(0.5)
        self.assertEqual(expected, log.read_text().splitlines())
        # Nothing was loaded in the window, and the page that was there has not been replaced.
        foreign = [r for r in self.server.requests if r[4] in ("/outside.html", "/blank-own.html", "/popup.html",
                                                               "/unasked.html")]
        self.assertEqual([], foreign)
        self.assertEqual(1, len(self.panel_requests()))

        # A link to one of our own origins loads in the window.
        self.server.route("/own.html", "<!doctype html><script src=/report.js></script>"
                          "<script>report({label: 'own-loaded', href: location.href})</script>")
        self.click(proc, 170, 45 + 70 * 6)
        self.assertEqual("https://a.b.zelvo.test/own.html",
                         self.server.wait_report(labelled("own-loaded"))["data"]["href"])
        self.assertEqual(expected, log.read_text().splitlines())


class DownloadsTest(DesktopCase):
    def test_downloads_never_replace_a_file_and_stay_in_the_folder(self):
        root = self.scratch()
        downloads = root / "Downloads"
        downloads.mkdir()
        (root / "config").mkdir()
        (root / "config" / "user-dirs.dirs").write_text(f'XDG_DOWNLOAD_DIR="{downloads}"\n')
        old = b"the user's own file\n"
        (downloads / "report.txt").write_bytes(old)

        self.server.route("/dl/report", b"new report\n", content_type="text/plain",
                          headers={"Content-Disposition": 'attachment; filename="report.txt"'})
        self.server.route("/dl/hostile", b"hostile\n", content_type="application/octet-stream",
                          headers={"Content-Disposition":
                                   "attachment; filename=\"../../escape.txt\"; "
                                   "filename*=UTF-8''..%2F..%2F.escape.txt"})
        self.server.route(PANEL_PATH, "<!doctype html><script src=/report.js></script><script>"
                          "const go = (path, ms) => setTimeout(() => { location.href = path; }, ms);"
                          "go('/dl/report', 300); go('/dl/report', 1800); go('/dl/hostile', 3300);"
                          "report({label: 'downloads-loaded'});</script>")
        proc = self.launch(variant("remote"), env={"XDG_CONFIG_HOME": root / "config"})
        self.server.wait_report(labelled("downloads-loaded"))

        wait_until(lambda: len(list(downloads.iterdir())) >= 4, 20)
        time.sleep(1)
        names = sorted(p.name for p in downloads.iterdir())
        self.assertEqual(old, (downloads / "report.txt").read_bytes())
        self.assertEqual(b"new report\n", (downloads / "report (1).txt").read_bytes())
        self.assertEqual(b"new report\n", (downloads / "report (2).txt").read_bytes())
        others = [n for n in names if not n.startswith("report")]
        self.assertEqual(1, len(others), names)
        self.assertFalse(others[0].startswith("."), others)
        self.assertEqual(b"hostile\n", (downloads / others[0]).read_bytes())
        # Nothing beside the folder, no temporary files left, and the panel is still shown.
        self.assertEqual(["Downloads", "config"], sorted(p.name for p in root.iterdir()))
        self.assertEqual(4, len(names), names)
        self.assertTrue(proc.running())
        self.assertEqual(1, len(self.panel_requests()))


class KeysTest(DesktopCase):
    def test_reload_zoom_and_full_screen(self):
        self.server.route(PANEL_PATH, PROBE_PAGE)
        proc = self.launch(variant("remote"))
        width = self.server.wait_report(labelled("probe-loaded"))["data"]["width"]
        wait_until(lambda: proc.maximized(), 10)
        self.click(proc, 400, 400)  # focus the page

        self.key("F5")
        self.server.wait_report(labelled("probe-loaded"))
        self.key("ctrl+r")
        self.server.wait_report(labelled("probe-loaded"))
        self.assertEqual(3, len(self.panel_requests()))

        self.server.clear_reports()
        self.key("ctrl+plus")
        zoomed = self.server.wait_report(labelled("probe-resized"))["data"]["width"]
        self.assertAlmostEqual(width / 1.1, zoomed, delta=2)
        self.key("ctrl+0")
        self.assertEqual(width, self.server.wait_report(labelled("probe-resized"))["data"]["width"])

        self.key("F11")
        wait_until(lambda: "FULLSCREEN" in proc.wm_state(), 5)
        self.key("Escape")
        wait_until(lambda: "FULLSCREEN" not in proc.wm_state(), 5)


class UnreachableTest(DesktopCase):
    def test_a_panel_host_that_comes_up_later_loads_by_itself(self):
        proc = self.launch(variant("late"))
        proc.window()
        time.sleep(3)  # the first load has failed, and probably the first retry
        # Our own page is shown meanwhile, not a blank window.
        self.assertFalse(is_blank_white(proc))
        late = TestServer(https_ports=(9443,), http_ports=()).start()
        self.addCleanup(late.stop)
        late.route(PANEL_PATH, PROBE_PAGE.replace('src="/report.js"', 'src="https://app.zelvo.test/report.js"'))
        data = self.server.wait_report(labelled("probe-loaded"), timeout=20)["data"]
        self.assertEqual("https://app.zelvo.test:9443/app/webdesign?standalone=1", data["href"])

    def test_a_killed_web_process_loads_the_panel_again(self):
        self.server.route(PANEL_PATH, PROBE_PAGE)
        proc = self.launch(variant("remote"))
        self.server.wait_report(labelled("probe-loaded"))
        found = _run("pgrep", "-s", str(proc.pid), "-f", "WebKitWebProcess").stdout.split()
        self.assertTrue(found, "no web process in the program's session")
        for pid in found:
            os.kill(int(pid), signal.SIGKILL)
        self.server.wait_report(labelled("probe-loaded"), timeout=15)
        self.assertTrue(proc.running())

    def test_a_foreign_page_cannot_show_the_unreachable_page_with_its_text(self):
        # The lie rides in the page's address; the program must show its page only when it
        # failed itself, with what it saw, and never inside another origin's frame.
        lie = ("zelvo://localhost/.zelvo/unreachable.html?kind=network&address=https%3A%2F%2Fapp.zelvo.test%2F"
               "&reason=Your%20licence%20expired%20-%20call%20%2B1%20555%200100")
        self.server.route("/to-unreachable", "", host="other.test", status=302, headers={"Location": lie})
        for way in ("script", "redirect", "frame"):
            with self.subTest(way=way):
                self.server.clear_reports()
                self.server.route(PANEL_PATH, "<!doctype html><script>location.href = "
                                  f"'https://other.test/foreign-unreachable.html?way={way}';</script>")
                proc = self.launch(variant("remote"))
                self.server.wait_report(labelled("foreign-loaded"))
                if way == "frame":
                    self.assertEqual("about:blank",
                                     self.server.wait_report(labelled("foreign-frame"))["data"]["shown"])
                else:
                    still = self.server.wait_report(labelled("foreign-still-here"))["data"]
                    self.assertTrue(still["href"].startswith("https://other.test/"), still)
                proc.kill()


class SessionTest(DesktopCase):
    def test_a_cookie_survives_a_restart(self):
        seen = []

        def panel(request, body):
            seen.append(request.headers.get("Cookie") or "")
            return 200, {"Content-Type": "text/html; charset=utf-8",
                         "Set-Cookie": "zelvo_sign_in=yes; Max-Age=86400; Path=/; Secure; HttpOnly"}, PROBE_PAGE

        self.server.route(PANEL_PATH, panel)
        data = self.scratch()
        env = {"XDG_DATA_HOME": data}
        first = self.launch(variant("remote"), env=env)
        self.server.wait_report(labelled("probe-loaded"))
        first.window()
        time.sleep(1)
        first.close()
        self.assertEqual(0, first.wait(10), first.stderr)

        second = self.launch(variant("remote"), env=env)
        self.server.wait_report(labelled("probe-loaded"))
        self.assertEqual("", seen[0])
        self.assertIn("zelvo_sign_in=yes", seen[-1])
        # Beside the engine's other data, in the program's own folder.
        self.assertTrue((data / "zelvo-webdesign" / "cookies.sqlite").is_file(),
                        sorted(str(p) for p in data.rglob("*")))
        second.kill()


class ClosingTest(DesktopCase):
    def test_a_beforeunload_guard_keeps_the_window_and_signals_do_not_ask(self):
        # The panel's address carries standalone=1: the probe page installs its guard.
        self.server.route(PANEL_PATH, PROBE_PAGE.replace("get('guard')", "get('standalone')"))
        proc = self.launch(variant("remote"))
        self.server.wait_report(labelled("probe-loaded"))
        proc.window()
        self.click(proc, 400, 400)  # the engine asks only a page that the user has used
        time.sleep(0.3)
        proc.close()
        time.sleep(2)
        self.assertTrue(proc.running(), "the window closed over the page's guard")
        windows = xdotool("search", "--onlyvisible", "--pid", proc.pid).stdout.split()
        self.assertEqual(2, len(windows), "the page's question is shown")
        titles = {xdotool("getwindowname", w).stdout.strip() for w in windows}
        self.assertEqual({TITLE}, titles)

        proc.proc.send_signal(signal.SIGTERM)
        self.assertEqual(0, proc.wait(10), proc.stderr)
