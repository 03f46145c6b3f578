"""The panel window as a desktop app: links that leave, downloads, the page for an unreachable
panel, keys, recovery of the page's process, cookies that last and closing that asks the page."""

import os
import signal
import subprocess
import time
from pathlib import Path

from test_shell import is_blank_white
from harness import PAGES_DIR, E2ETestCase, Route, TestServer, _run, build_dir, wait_until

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
        # Nothing was loaded in the window, and the page that was there has not been replaced. The
        # foreign link's request goes out: the engine names the top frame only at the response.
        foreign = [r for r in self.server.requests if r[4] in ("/blank-own.html", "/popup.html", "/unasked.html")]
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


    # A page that starts a slow fetch, then offers the same download as a link with the `download`
    # attribute (top) and as a plain link (below it).
    LINK_PAGE = """<!doctype html><script src=/report.js></script>
<style>a { position: absolute; left: 0; width: 600px; height: 200px; display: block; }</style>
<a href="/dl/linked" download style="top: 0">with the attribute</a>
<a href="/dl/linked" style="top: 300px">plain</a>
<script>
// Reported a moment later: a report sent while the engine stops the page's loads is stopped too.
probe('/slow').then((outcome) => setTimeout(() => report({label: 'slow-fetch', ...outcome}), 500));
// A call with a large body travels as a request to the command scheme; the speech lookup that
// the test stalls keeps it in flight.
const kind = (e) => typeof e === 'string' ? e : `${Object.prototype.toString.call(e)} ${e}`;
window.__ZELVO_SHELL__.ipc.invoke('tts_speak', {text: 'x'.repeat(70000)}).then(
    (value) => ({ok: value}), (error) => ({err: kind(error)})).then(
    (outcome) => setTimeout(() => report({label: 'large-call', ...outcome}), 500));
report({label: 'link-page-loaded'});
</script>"""

    def test_a_fetch_in_flight_survives_a_download_link_with_the_attribute(self):
        root = self.scratch()
        downloads = root / "Downloads"
        downloads.mkdir()
        (root / "config").mkdir()
        (root / "config" / "user-dirs.dirs").write_text(f'XDG_DOWNLOAD_DIR="{downloads}"\n')
        (downloads / "linked.txt").write_bytes(b"the user's own file\n")

        def slow(request, body):
            time.sleep(3)
            return 200, {"Content-Type": "text/plain"}, b"slow answer"

        self.server.route("/slow", slow)
        self.server.route("/dl/linked", b"linked download\n", content_type="text/plain",
                          headers={"Content-Disposition": 'attachment; filename="linked.txt"'})
        self.server.route(PANEL_PATH, self.LINK_PAGE)
        stalled = root / "bin"
        stalled.mkdir()
        (stalled / "which").write_text("#!/bin/sh\nsleep 5\n")  # the speech lookup, ended after 2 s
        (stalled / "which").chmod(0o755)
        proc = self.launch(variant("remote"), env={"XDG_CONFIG_HOME": root / "config",
                                                   "PATH": f"{stalled}:{os.environ['PATH']}"})
        # (where the link is, whether the fetch gets its answer, the files in the folder after it)
        for y, survives, saved in ((100, True, ["linked (1).txt", "linked.txt"]),
                                   (400, False, ["linked (1).txt", "linked (2).txt", "linked.txt"])):
            with self.subTest(download_attribute=survives):
                self.server.wait_report(labelled("link-page-loaded"))
                wait_until(lambda: any(r[4] == "/slow" for r in self.server.requests), 5)
                self.click(proc, 300, y)
                if survives:
                    outcome = self.server.wait_report(labelled("slow-fetch"), timeout=10)["data"]
                    self.assertEqual({"label": "slow-fetch", "ok": True, "status": 200, "body": "slow answer"}, outcome)
                else:  # the plain link ended the fetch, whose promise rejects
                    outcome = self.server.wait_report(labelled("slow-fetch"), timeout=10)["data"]
                    self.assertEqual({"label": "slow-fetch", "ok": False, "error": "TypeError: Load failed"}, outcome)
                # The large call in flight: answered with the shell's text when the page's loads
                # carry on, rejected with the engine's TypeError (an object, not a text) when not.
                call = self.server.wait_report(labelled("large-call"), timeout=10)["data"]
                self.assertEqual({"err": "no tts backend" if survives else "[object Error] TypeError: Load failed"},
                                 {"err": call.get("err")})
                # Saved by the program's rules: in the desktop's download folder, never over a file.
                wait_until(lambda: sorted(p.name for p in downloads.iterdir()) == saved, 10)
                self.assertEqual(b"linked download\n", (downloads / saved[-2]).read_bytes())
                self.assertTrue(proc.running())
                self.server.clear_reports()
                self.server.requests.clear()
                self.key("F5")  # a fresh page and a fresh fetch for the next case
        self.assertEqual(b"the user's own file\n", (downloads / "linked.txt").read_bytes())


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


# Counts the keys that an earlier run left, then writes 103 of its own.
STORAGE_PAGE = """<!doctype html><script src=/report.js></script><script>
const kept = Object.keys(localStorage).filter((k) => k.startsWith('key-')).length;
for (let i = 0; i < 103; i++) localStorage.setItem('key-' + i, 'value ' + i + ' '.repeat(100));
report({label: 'storage', kept});
</script>"""


def active_window():
    out = _run("xprop", "-root", "_NET_ACTIVE_WINDOW").stdout
    return int(out.rsplit(" ", 1)[-1], 16) if "#" in out else None


def viewable(window):
    return "IsViewable" in _run("xwininfo", "-id", str(window)).stdout


class SecondStartTest(DesktopCase):
    def test_a_second_start_shows_the_running_window_and_local_storage_lasts(self):
        self.server.route(PANEL_PATH, STORAGE_PAGE)
        env = {"XDG_DATA_HOME": self.scratch()}
        first = self.launch(variant("remote"), env=env)
        self.assertEqual(0, self.server.wait_report(labelled("storage"))["data"]["kept"])
        window = first.window()
        xdotool("windowminimize", "--sync", window)
        wait_until(lambda: not viewable(window), 5)
        self.assertNotEqual(window, active_window())

        second = self.launch(variant("remote"), env=env)
        self.assertEqual(0, second.wait(10), second.stderr)
        self.assertEqual("", second.stderr)
        wait_until(lambda: viewable(window) and active_window() == window, 5)
        self.assertTrue(first.running())
        self.assertEqual(1, len(self.panel_requests()), "the second start loaded the panel")

        # Another data folder is another program's, which starts as usual beside the first.
        other = self.launch(variant("remote"), env={"XDG_DATA_HOME": self.scratch()})
        self.assertEqual(0, self.server.wait_report(labelled("storage"))["data"]["kept"])
        self.assertNotEqual(window, other.window())
        self.assertTrue(other.running())
        other.kill()

        first.close()
        self.assertEqual(0, first.wait(10), first.stderr)
        again = self.launch(variant("remote"), env=env)
        self.assertEqual(103, self.server.wait_report(labelled("storage"))["data"]["kept"])
        again.kill()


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
        # The page's question names the page, the window keeps the program's title.
        self.assertEqual({TITLE, "app.zelvo.test says"}, titles)

        proc.proc.send_signal(signal.SIGTERM)
        self.assertEqual(0, proc.wait(10), proc.stderr)


def pixel(proc, x, y):
    """(r, g, b) of the window's pixel at (x, y), 8 bits each, read off the X server."""
    out = _run("import", "-window", str(proc.window()), "-crop", f"1x1+{x}+{y}", "+repage", "-depth", "8",
               "txt:-").stdout
    # "0,0: (53,53,53)  #353535  srgb(53,53,53)"
    values = out.splitlines()[-1].split("(", 1)[1].split(")", 1)[0].split(",")
    return tuple(round(float(v)) for v in values[:3])


def centre(proc):
    geo = proc.geometry()
    return geo["width"] // 2, geo["height"] // 2


def delayed(seconds, body, content_type="text/html; charset=utf-8"):
    """A route body that answers after `seconds`."""
    def answer(request, _):
        time.sleep(seconds)
        return 200, {"Content-Type": content_type}, body
    return answer


# Adwaita's dark variant draws windows in this colour (its theme_bg_color).
DARK_WINDOW = (53, 53, 53)


class DarkThemeTest(DesktopCase):
    def test_before_its_first_paint_the_window_has_the_themes_colour(self):
        # The document comes after 2 s; its stylesheet, which the first paint waits for, 1.5 s later.
        self.server.route("/dark.css", delayed(1.5, "html { background: #08c }", "text/css"))
        self.server.route(PANEL_PATH, delayed(2, "<!doctype html><link rel=stylesheet href=/dark.css><p>panel"))
        proc = self.launch(variant("remote"), env={"GTK_THEME": "Adwaita:dark"})
        wait_until(lambda: proc.maximized(), 10)
        time.sleep(1)
        self.assertEqual(DARK_WINDOW, pixel(proc, *centre(proc)))
        # The document is there and asks for its stylesheet.
        wait_until(lambda: any(r[4] == "/dark.css" for r in self.server.requests), 10)
        time.sleep(0.5)
        self.assertEqual(DARK_WINDOW, pixel(proc, *centre(proc)), "the document came, its first paint did not")
        wait_until(lambda: pixel(proc, *centre(proc)) == (0, 136, 204), 10)

        # After that a page without a background colour is white, as in a browser.
        self.server.route("/plain.html", "<!doctype html><p>plain</p><script src=/report.js></script>"
                          "<script>report({label: 'plain'})</script>")
        self.server.clear_reports()
        self.server.route(PANEL_PATH, "<!doctype html><script>location.href = '/plain.html'</script>")
        self.key("F5")
        self.server.wait_report(labelled("plain"))
        wait_until(lambda: pixel(proc, *centre(proc)) == (255, 255, 255), 5)

    def test_the_unreachable_page_follows_a_dark_theme(self):
        for theme, dark in (("Adwaita:dark", True), ("Adwaita", False)):
            with self.subTest(theme=theme):
                proc = self.launch(variant("late"), env={"GTK_THEME": theme})
                wait_until(lambda: proc.maximized(), 10)
                time.sleep(2)  # the first load has failed
                r, g, b = pixel(proc, 10, 10)
                self.assertEqual(dark, r + g + b < 3 * 96, (r, g, b))
                proc.kill()


FRAME_PANEL = ("<!doctype html><meta charset=utf-8><body style='margin:0'>"
               "<iframe src='https://other.test/frame-attack.html' "
               "style='position:absolute; left:0; top:0; width:400px; height:300px; border:0'></iframe>"
               "<a href='https://other.test/outside.html' style='position:absolute; left:0; top:400px; "
               "width:300px; height:100px; background:#cde'>outside</a>")


class ForeignFrameTest(DesktopCase):
    """A foreign frame in the panel, as an attacker would use it: without a click it reaches
    neither the desktop's opener nor the download folder; a click in it moves the frame."""

    def test_a_foreign_frame_gets_nothing_native_without_a_press(self):
        root = self.scratch()
        downloads = root / "Downloads"
        downloads.mkdir()
        (root / "config").mkdir()
        (root / "config" / "user-dirs.dirs").write_text(f'XDG_DOWNLOAD_DIR="{downloads}"\n')
        self.server.route("/dl/frame", b"frame file\n", content_type="application/octet-stream",
                          headers={"Content-Disposition": 'attachment; filename="frame.txt"'})
        self.server.route(PANEL_PATH, FRAME_PANEL)
        folder, log = self.opener()
        proc = self.launch(variant("remote"), env={"PATH": f"{folder}:{os.environ['PATH']}",
                                                   "XDG_CONFIG_HOME": root / "config"})
        self.server.wait_report(labelled("attack-done"))
        time.sleep(1)
        opened = log.read_text().splitlines() if log.exists() else []
        self.assertEqual([], opened, "the frame reached the desktop's opener without a click")
        self.assertEqual([], sorted(p.name for p in downloads.iterdir()), "the frame saved files without a click")

        # A click on the frame's own link moves the frame on, as in a browser.
        proc.window()
        self.click(proc, 100, 50)
        data = self.server.wait_report(labelled("frame-next"))["data"]
        self.assertEqual("https://other.test/frame-next.html", data["href"])
        self.assertTrue(data["top"], "the frame's page replaced the panel")
        # A click on a foreign link of the top document goes to the desktop's browser, once.
        self.click(proc, 100, 450)
        wait_until(lambda: log.exists() and log.read_text().strip(), 10)
        time.sleep(0.5)
        self.assertEqual(["https://other.test/outside.html"], log.read_text().splitlines())
        self.assertEqual(1, len(self.panel_requests()))
        self.assertTrue(proc.running())


class PageCloseTest(DesktopCase):
    def test_a_foreign_frames_dialog_loop_names_the_page_and_cannot_keep_the_window(self):
        self.server.route("/alert-loop.html", "<!doctype html><script>"
                          "setTimeout(() => { for (;;) alert('Your licence expired'); }, 300)</script>",
                          host="other.test")
        self.server.route(PANEL_PATH, "<!doctype html><script src=/report.js></script>"
                          "<iframe src='https://other.test/alert-loop.html'></iframe>"
                          "<script>report({label: 'panel-loaded'})</script>")
        proc = self.launch(variant("remote"))
        self.server.wait_report(labelled("panel-loaded"))
        wait_until(lambda: len(xdotool("search", "--onlyvisible", "--pid", proc.pid).stdout.split()) == 2, 10)
        windows = xdotool("search", "--onlyvisible", "--pid", proc.pid).stdout.split()
        titles = {w: xdotool("getwindowname", w).stdout.strip() for w in windows}
        # The engine names no frame for a dialog: the top document's host speaks, not the program.
        self.assertEqual(sorted([TITLE, "app.zelvo.test says"]), sorted(titles.values()))
        # The user closes the program's window, not the dialog.
        proc._window = int(next(w for w, t in titles.items() if t == TITLE))
        proc.close()
        time.sleep(1)
        proc.close()
        self.assertEqual(0, proc.wait(10), proc.stderr)

    def test_window_close_of_a_page_reached_by_a_redirect_is_ignored(self):
        self.server.route(PANEL_PATH, Route(b"", status=302, headers={"Location": "https://other.test/closer.html"}))
        self.server.route("/closer.html", "<!doctype html><script src='https://app.zelvo.test/report.js'></script>"
                          "<script>report({label: 'closer'}).then(() => window.close());"
                          "setTimeout(() => window.close(), 500)</script>", host="other.test")
        proc = self.launch(variant("remote"))
        self.server.wait_report(labelled("closer"))
        time.sleep(2)
        self.assertTrue(proc.running(), "a page's window.close() ended the program")
        proc.close()
        self.assertEqual(0, proc.wait(10), proc.stderr)
