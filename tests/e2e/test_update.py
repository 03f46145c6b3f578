"""Self-update end to end: the panel streams an installer in base64 pieces, watches the
progress events, and installs it; the real program under Xvfb writes, launches and exits.

Installers are stand-ins: small sh scripts (an AppImage that runs itself, a recording
`xdg-open` for a .deb) that note how they were started, so argv, mode bits and output
streams show.
"""

import base64
import json
import os
import random
import shutil
import subprocess
import tempfile
import time
from decimal import ROUND_HALF_UP, Decimal
from pathlib import Path

from harness import E2ETestCase, binary, wait_until

PANEL_HOST = "app.zelvo.test"
PANEL_PATH = "/app/webdesign"
PROGRESS = "zelvo://update-progress"
MISSING = "No such file or directory (os error 2)"

# Panel helpers: call() turns an answer into {ok} / {err}; the listener keeps every payload.
PAGE_JS = """
const shell = window.__ZELVO_SHELL__;
const events = [];
const listening = shell.event.listen(%s, (e) => events.push(e.payload));
async function call(cmd, args) {
  try { return {ok: await shell.ipc.invoke(cmd, args)}; }
  catch (e) { return {err: String(e)}; }
}
function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }
// Events travel apart from the answers: wait (a while) until `count` have arrived.
async function settle(count) {
  for (let i = 0; i < 100 && events.length < count; i++) await sleep(50);
  await sleep(200);  // and a moment longer, so that a stray extra event shows too
}
function b64(bytes, wrap) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000)
    s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  const text = btoa(s);
  return wrap ? text.replace(/.{1,76}/g, '$&\\r\\n') : text;  // MIME-style lines
}
// Steps are [cmd, args] pairs; reports every answer and every event. Events are settled
// before an install, so that the report follows an install's answer at once.
async function runSteps(steps) {
  await listening;
  const results = [];
  let accepted = 0;
  for (const [cmd, args] of steps) {
    if (cmd === 'zelvo_update_install') await settle(accepted);
    const result = await call(cmd, args);
    if (cmd === 'zelvo_update_chunk' && 'ok' in result) accepted++;
    results.push(result);
  }
  if (steps[steps.length - 1][0] !== 'zelvo_update_install') await settle(accepted);
  await report({label: 'done', results, events});
}
""" % json.dumps(PROGRESS)


def page(script):
    return ("<!doctype html><meta charset=utf-8><title>panel</title><script src=/report.js></script>"
            f"<script>{PAGE_JS}</script><script>{script}</script>")


def percent(received, total):
    """The shell's rounding: halves away from zero, at most 100; -1 without a total."""
    if total == 0:
        return -1
    return min(100, int(Decimal(received / total * 100).quantize(Decimal(1), ROUND_HALF_UP)))


def b64(data):
    return base64.b64encode(data).decode()


def window_visible(proc):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)],
                         capture_output=True, text=True, timeout=10).stdout
    return bool(out.split())


class UpdateCase(E2ETestCase):
    def panel(self, steps=None, script=None, env=None):
        """Starts the remote panel build on a page that runs `steps` (or `script`)."""
        body = page(script if script is not None else f"runSteps({json.dumps(steps)});")
        self.server.route(PANEL_PATH, body, host=PANEL_HOST)
        return self.launch(binary("ZELVO_E2E_REMOTE", "tests/zelvo-e2e-remote"), env=env)

    def done(self, timeout=60):
        return self.server.wait_reports(["done"], timeout=timeout)["done"]["data"]

    def scratch(self):
        folder = Path(tempfile.mkdtemp(prefix="update.", dir=os.environ.get("ZELVO_E2E_WORK")))
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def installer_path(self, proc, name):
        return str(proc.tmpdir / "zelvo-update" / name)


class UpdateStreamTest(UpdateCase):
    def test_streamed_pieces_reach_the_file_and_every_progress_event(self):
        source = random.Random(4).randbytes(3 * 2**20 + 7)
        self.server.route("/installer.bin", source, content_type="application/octet-stream")
        # Piece plan, in file order: sizes of the next source bytes, "wrap" for line-broken
        # base64, and one piece the shell must refuse without counting or announcing it.
        plan = [[2**20, False], [0, False], [5, False], ["AAAA-AAA", False], [2**20, True], [333331, False]]
        plan.append([len(source) - sum(s for s, _ in plan if isinstance(s, int)), False])
        proc = self.panel(script="""
(async () => {
  await listening;
  const source = new Uint8Array(await (await fetch('/installer.bin')).arrayBuffer());
  const results = [await call('zelvo_update_begin', {filename: 'Zelvo Setup 2.0.deb', total: source.length})];
  let at = 0;
  for (const [size, wrap] of %s) {
    if (typeof size === 'string') { results.push(await call('zelvo_update_chunk', {data: size})); continue; }
    results.push(await call('zelvo_update_chunk', {data: b64(source.subarray(at, at + size), wrap)}));
    at += size;
  }
  await settle(%d);
  await report({label: 'done', results, events});
})();
""" % (json.dumps(plan), len(plan) - 1))

        data = self.done()
        path = self.installer_path(proc, "ZelvoSetup2.0.deb")
        self.assertEqual({"ok": path}, data["results"][0])
        expected_results, expected_events, received = [], [], 0
        for size, _ in plan:
            if isinstance(size, str):
                expected_results.append({"err": "bad base64"})
                continue
            received += size
            expected_results.append({"ok": received})
            expected_events.append({"received": received, "total": len(source),
                                    "percent": percent(received, len(source))})
        self.assertEqual(expected_results, data["results"][1:])
        self.assertEqual(expected_events, data["events"])  # one per accepted piece, in order
        self.assertEqual(100, data["events"][-1]["percent"])
        written = Path(path).read_bytes()
        self.assertEqual(len(source), len(written))
        self.assertTrue(written == source, "the written file differs from the source")

    def test_errors_reach_the_page_and_leave_the_session_usable(self):
        steps = [
            ["zelvo_update_chunk", {"data": "AAAA"}],
            ["zelvo_update_install", {}],
            ["zelvo_update_begin", {"filename": "zelvo.deb", "total": 6}],
            ["zelvo_update_install", {}],          # nothing written yet
            ["zelvo_update_chunk", {"data": "AAAA"}],
            ["zelvo_update_chunk", {"data": "AA_A"}],
            ["zelvo_update_install", {}],          # 3 of 6 bytes
        ]
        proc = self.panel(steps)
        data = self.done()

        self.assertEqual([
            {"err": "no download in progress"},
            {"err": "no download in progress"},
            {"ok": self.installer_path(proc, "zelvo.deb")},
            {"err": "incomplete download"},
            {"ok": 3},
            {"err": "bad base64"},
            {"err": "size mismatch"},
        ], data["results"])
        self.assertEqual([{"received": 3, "total": 6, "percent": 50}], data["events"])
        self.assertEqual(b"\0\0\0", Path(self.installer_path(proc, "zelvo.deb")).read_bytes())
        time.sleep(1.5)  # a launch would have ended the shell by now
        self.assertTrue(proc.running(), proc.stderr)


# The AppImage stand-in: notes its mode, argv, the file it was started from and its output
# streams, then outlives the shell. It is started from the checked descriptor, so the shell
# reads the script through /proc/self/fd/3, which names the installer file.
APPIMAGE = """#!/bin/sh
out=$(/usr/bin/readlink /proc/$$/fd/1)
err=$(/usr/bin/readlink /proc/$$/fd/2)
from=$(/usr/bin/readlink /proc/$$/fd/3)
printf '%s\\n' "$(/usr/bin/stat -L -c %a /proc/$$/fd/3)" "$0" "$from" "$#" "$out" "$err" > {marker}.tmp
/bin/mv {marker}.tmp {marker}
/bin/sleep 1.5
: > {marker}.later
"""

# The opener stand-in: one line per run with its argv and output streams.
XDG_OPEN = """#!/bin/sh
printf '%s\\n' "$*|$(/usr/bin/readlink /proc/$$/fd/1)|$(/usr/bin/readlink /proc/$$/fd/2)" >> {log}
"""


class UpdateInstallTest(UpdateCase):
    def install_steps(self, name, content):
        return [["zelvo_update_begin", {"filename": name, "total": len(content)}],
                ["zelvo_update_chunk", {"data": b64(content)}],
                ["zelvo_update_install", {}]]

    def test_appimage_is_made_executable_started_and_the_shell_exits_later(self):
        marker = self.scratch() / "started"
        script = APPIMAGE.replace("{marker}", str(marker)).encode()
        proc = self.panel(self.install_steps("Zelvo-2.0.AppImage", script))
        proc.window()

        data = self.done()
        answered = time.monotonic()
        path = self.installer_path(proc, "Zelvo-2.0.AppImage")
        self.assertEqual({"ok": path}, data["results"][-1])
        last_seen = answered
        while proc.running() and time.monotonic() - answered < 10:
            if window_visible(proc):
                last_seen = time.monotonic()
            time.sleep(0.02)
        status = proc.wait(1)
        exited = time.monotonic()

        self.assertEqual(0, status, proc.stderr)
        self.assertGreaterEqual(exited - answered, 0.8)
        self.assertLess(exited - answered, 3, "the shell should end about 0.9 s after the install answer")
        self.assertGreaterEqual(last_seen - answered, 0.7, "the window went before the grace period ended")
        wait_until(marker.exists, timeout=5)
        self.assertEqual(["755", "/proc/self/fd/3", path, "0", "/dev/null", "/dev/null"],
                         marker.read_text().splitlines())
        self.assertEqual(script, Path(path).read_bytes())
        # Not waited for and not taken down: it finishes after the shell has gone.
        self.assertFalse(Path(f"{marker}.later").exists())
        wait_until(Path(f"{marker}.later").exists, timeout=5)

    def test_deb_goes_to_the_opener_found_on_path(self):
        folder = self.scratch()
        log = folder / "opener.log"
        (folder / "xdg-open").write_text(XDG_OPEN.replace("{log}", str(log)))
        (folder / "xdg-open").chmod(0o755)
        # The program itself needs nothing from PATH; only the opener is there.
        proc = self.panel(self.install_steps("zelvo_2.0_amd64.deb", b"!<arch>\n"), env={"PATH": folder})

        data = self.done()
        path = self.installer_path(proc, "zelvo_2.0_amd64.deb")
        self.assertEqual({"ok": path}, data["results"][-1])
        self.assertEqual(0, proc.wait(10), proc.stderr)
        wait_until(log.exists, timeout=5)
        self.assertEqual([f"{path}|/dev/null|/dev/null"], log.read_text().splitlines())

    def test_deb_goes_through_the_real_opener_to_the_desktop_default_handler(self):
        opener = shutil.which("xdg-open", path="/usr/bin")
        if opener is None:
            self.skipTest("xdg-utils is not installed")
        folder = self.scratch()
        log = folder / "handler.log"
        content = b"!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n"
        # The type the opener will see for the written file, asked of the same tool.
        sample = folder / "zelvo_2.0_amd64.deb"
        sample.write_bytes(content)
        mime = subprocess.run(["xdg-mime", "query", "filetype", str(sample)], capture_output=True,
                              text=True, timeout=30, env={"PATH": "/usr/bin:/bin"}).stdout.strip()
        self.assertTrue(mime, "xdg-mime found no type")
        # A private desktop: one handler, the default for that type.
        (folder / "data" / "applications").mkdir(parents=True)
        (folder / "config").mkdir()
        handler = folder / "handler"
        handler.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$#|$1\" >> {log}\n")
        handler.chmod(0o755)
        (folder / "data" / "applications" / "zelvo-test-handler.desktop").write_text(
            f"[Desktop Entry]\nType=Application\nName=Handler\nExec={handler} %f\nMimeType={mime};\n")
        (folder / "config" / "mimeapps.list").write_text(
            f"[Default Applications]\n{mime}=zelvo-test-handler.desktop\n")
        env = {"PATH": "/usr/bin:/bin", "XDG_DATA_HOME": folder / "data", "XDG_CONFIG_HOME": folder / "config",
               "XDG_CURRENT_DESKTOP": None, "DESKTOP_SESSION": None,
               "BROWSER": None}
        proc = self.panel(self.install_steps("zelvo_2.0_amd64.deb", content), env=env)

        data = self.done()
        path = self.installer_path(proc, "zelvo_2.0_amd64.deb")
        self.assertEqual({"ok": path}, data["results"][-1])
        self.assertEqual(0, proc.wait(10), proc.stderr)
        wait_until(log.exists, timeout=10)
        self.assertEqual([f"1|{path}"], log.read_text().splitlines())

    def test_missing_opener_answers_the_system_error_and_the_shell_stays(self):
        empty = self.scratch()
        steps = self.install_steps("zelvo.deb", b"!<arch>\n") + [["zelvo_update_install", {}]]
        proc = self.panel(steps, env={"PATH": empty})

        data = self.done()
        # The session stays in force: a second try checks the file again and fails the same way.
        self.assertEqual([{"err": MISSING}] * 2, data["results"][-2:])
        time.sleep(2)
        self.assertTrue(proc.running(), proc.stderr)
        self.assertTrue(window_visible(proc))


if __name__ == "__main__":
    import unittest
    unittest.main()
