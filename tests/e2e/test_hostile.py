"""Attacks on the plumbing under the trust rules, each beside the use that must keep working:
a native function kept from an earlier document, an installer changed while it starts, a print
loop, another user's folders, and a second start from another environment."""

import os
import subprocess
import time
from pathlib import Path

from harness import E2ETestCase, panel_program, variant, wait_until
from test_update import SHARED_TMP, UpdateCase, b64
from testsite import PANEL_HOST, PANEL_PATH, labelled, page


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True, timeout=10)


def visible_windows(proc):
    return xdotool("search", "--onlyvisible", "--pid", proc.pid).stdout.split()


class KeptFunctionTest(E2ETestCase):
    # Where a foreign widget inside the panel sends its child after keeping the child's native
    # function, giving it sandbox="allow-same-origin" (no scripts: the engine makes no new global).
    TARGETS = [
        "https://app.zelvo.test/blank.html",
        "https://app.zelvo.test/pixel.png",
        "zelvo://localhost/",
        "https://a.b.zelvo.test/blank.html",
        "https://app.zelvo.test/csp-sandboxed.html",
    ]

    def test_a_function_kept_from_an_earlier_document_is_refused_and_own_frames_still_call(self):
        self.server.route("/blank.html", "<!doctype html><title>blank</title>")
        self.server.route("/pixel.png", bytes.fromhex("89504e470d0a1a0a"), content_type="image/png")
        self.server.route("/csp-sandboxed.html", "<!doctype html><p>sandboxed",
                          headers={"Content-Security-Policy": "sandbox allow-same-origin"})
        self.server.route("/widget-child.html", "<!doctype html><p>child", host="other.test")
        self.server.route("/widget.html", page("kept-widget.html", targets=self.TARGETS), host="other.test")
        self.server.route(PANEL_PATH, page("kept-panel.html"))
        self.launch(variant("remote"))

        widget = self.server.wait_report(labelled("kept-widget"), timeout=90)["data"]
        for target, answer in zip(self.TARGETS, widget["answers"]):
            with self.subTest(target):
                self.assertEqual("function", answer["kept"])
                self.assertFalse(answer["ok"], answer)
                self.assertIn("not allowed by ACL", answer["text"])
        own = self.server.wait_report(labelled("kept-panel"), timeout=30)["data"]
        for kind in ("srcdoc", "about:blank", "blob"):
            with self.subTest(kind):
                self.assertEqual({"ok": True, "text": '"Zelvo-webdesign"'}, own[kind])


class PrintTest(E2ETestCase):
    PANEL = ("<!doctype html><script src=/report.js></script>"
             "<button id=b style='position:fixed;left:0;top:0;width:400px;height:300px' "
             "onclick='print()'>print</button>"
             "<iframe style='position:fixed;top:320px' src='https://other.test/print-loop.html'></iframe>"
             "<script>report({label: 'panel-loaded'})</script>")

    def test_a_foreign_print_loop_shows_nothing_and_a_press_prints(self):
        self.server.route("/print-loop.html", "<!doctype html><script>"
                          "setInterval(() => { print(); }, 100)</script>", host="other.test")
        self.server.route(PANEL_PATH, self.PANEL)
        proc = self.launch(variant("remote"))
        self.server.wait_report(labelled("panel-loaded"))
        window = proc.window()
        time.sleep(2)
        self.assertEqual([str(window)], visible_windows(proc), "a page's print() without a press showed a dialog")

        # A press on the panel's own button: one print dialog, named after the page's host.
        geo = proc.geometry()
        xdotool("mousemove", geo["x"] + 100, geo["y"] + 100)
        time.sleep(0.1)
        xdotool("click", 1)
        wait_until(lambda: len(visible_windows(proc)) == 2, 10)
        titles = [xdotool("getwindowname", w).stdout.strip() for w in visible_windows(proc) if w != str(window)]
        self.assertEqual(["app.zelvo.test asks to print"], titles)
        time.sleep(1)
        self.assertEqual(2, len(visible_windows(proc)), "the loop opened more dialogs from one press")
        # Close requests reach the window: the page is asked, and the second request ends it.
        proc.close()
        time.sleep(1)
        if proc.running():
            proc.close()
        self.assertEqual(0, proc.wait(10), proc.stderr)

    def test_the_users_print_key_opens_the_print_dialog(self):
        self.server.route(PANEL_PATH, "<!doctype html><script src=/report.js></script><p>x"
                          "<script>report({label: 'panel-loaded'})</script>")
        proc = self.launch(variant("remote"))
        self.server.wait_report(labelled("panel-loaded"))
        window = proc.window()
        xdotool("windowactivate", "--sync", window)
        xdotool("key", "--clearmodifiers", "ctrl+p")
        wait_until(lambda: len(visible_windows(proc)) == 2, 10)
        xdotool("key", "Escape")
        wait_until(lambda: len(visible_windows(proc)) == 1, 10)
        self.assertTrue(proc.running())


class HeldInstallerTest(UpdateCase):
    OPENER = """#!/bin/sh
printf '%s\\n' "$1" >> {log}
cat "$1" >> {log}.bytes
sleep 2
exit 3
"""

    def test_a_page_cannot_change_the_deb_while_its_opener_reads_it(self):
        folder = self.scratch()
        log = folder / "opened"
        (folder / "xdg-open").write_text(self.OPENER.replace("{log}", str(log)))
        (folder / "xdg-open").chmod(0o755)
        self.server.route(PANEL_PATH, page("held-install.html", first=b64(b"checked bytes\n"),
                                           second=b64(b"other bytes\n")), host=PANEL_HOST)
        proc = self.launch(panel_program(), env={"PATH": f"{folder}:{os.environ['PATH']}"})
        data = self.done()
        path = self.installer_path(proc, "zelvo.deb")
        self.assertEqual({
            "begin": {"ok": path}, "chunk": {"ok": 14},
            "begin again": {"err": "update in progress"}, "chunk again": {"err": "update in progress"},
            "install": {"err": "cannot open the installer: xdg-open exited with 3"},
            "install again": {"err": "cannot open the installer: xdg-open exited with 3"},
            "begin after": {"ok": path},
        }, data["results"])
        self.assertEqual([path, path], log.read_text().splitlines())
        self.assertEqual(b"checked bytes\n" * 2, Path(f"{log}.bytes").read_bytes())
        self.assertTrue(proc.running())


class OtherUsersFoldersTest(UpdateCase):
    def test_both_names_taken_by_another_user_lead_to_a_fresh_folder_of_our_own(self):
        work = Path(os.environ["ZELVO_E2E_WORK"])
        steps = [["zelvo_update_begin", {"filename": "zelvo.deb"}],
                 ["zelvo_update_chunk", {"data": b64(b"!<arch>\n")}]]
        self.server.route(PANEL_PATH, page("update-steps.html", steps=steps), host=PANEL_HOST)
        program = Path(panel_program()).resolve()
        keep = program.parts[2] if program.parts[1:2] == ("tmp",) else ""
        own = f"/tmp/zelvo-update-{os.geteuid()}"
        taken = SHARED_TMP.replace('exec "$@"', f"mkdir -m 0700 {own}\nchown 65534:65534 {own}\nexec \"$@\"")
        proc = self.launch("/usr/bin/unshare", "--mount", "--propagation", "private", "sh", "-c", taken,
                           "sh", str(program), env={"TMPDIR": None, "WORK_NAME": work.name, "KEEP_NAME": keep})
        results = self.done()["results"]
        self.assertEqual({"ok": 8}, results[1])
        path = Path(results[0]["ok"])
        self.assertRegex(str(path.parent), rf"^{own}-[A-Za-z0-9]{{6}}$")
        root = Path(f"/proc/{proc.pid}/root")
        folder = os.lstat(root / str(path.parent).lstrip("/"))
        self.assertEqual((os.geteuid(), 0o40700), (folder.st_uid, folder.st_mode))
        self.assertEqual(b"!<arch>\n", (root / str(path).lstrip("/")).read_bytes())


class SecondStartEnvironmentTest(E2ETestCase):
    def test_a_second_start_with_another_runtime_folder_reaches_the_first(self):
        self.server.route(PANEL_PATH, "<!doctype html><script src=/report.js></script>"
                          "<script>report({label: 'panel-loaded'})</script>")
        base = Path(os.environ["ZELVO_E2E_WORK"]) / f"second.{time.monotonic_ns()}"
        runs = [base / "run-a", base / "run-b"]
        for folder in runs:
            folder.mkdir(parents=True, mode=0o700)
        data = base / "data"
        first = self.launch(variant("remote"), env={"XDG_DATA_HOME": data, "XDG_RUNTIME_DIR": runs[0]})
        self.server.wait_report(labelled("panel-loaded"))
        first.window()
        for runtime in (runs[1], None):
            with self.subTest(runtime=str(runtime)):
                second = self.launch(variant("remote"), env={"XDG_DATA_HOME": data, "XDG_RUNTIME_DIR": runtime})
                self.assertEqual(0, second.wait(10), second.stderr)
                self.assertEqual("", second.stderr)
        self.assertTrue(first.running())
