"""The AppImage under Xvfb: the product's own, mounted and extracted, and a self-update from
one AppImage of the shell to another, through the panel's update commands.

    ZELVO_E2E_APPIMAGE  the AppImage to check (CI: scripts/package-appimage.sh's); default
                        <build>/Zelvo-webdesign-1.0.0-x86_64.AppImage
"""

import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from pathlib import Path

from harness import REPO_DIR, E2ETestCase, ShellProcess, _run, binary, build_dir, wait_until

TITLE = "طراحیِ وب"
PANEL_HOST = "app.zelvo.test"
PANEL_PATH = "/app/webdesign"
APPIMAGE_NAME = "Zelvo-webdesign-1.0.0-x86_64.AppImage"


def environ(pid):
    raw = Path(f"/proc/{pid}/environ").read_bytes()
    return dict(item.split("=", 1) for item in raw.decode(errors="replace").split("\0") if "=" in item)


def mount_source(path):
    """(source, type) of the mount at `path`, or None."""
    with open("/proc/mounts") as mounts:
        for line in mounts:
            source, target, kind = line.split()[:3]
            if target == str(path):
                return source, kind
    return None


class Adopted(ShellProcess):
    """A program that the test did not start (the shell that an update started), by its pid."""

    def __init__(self, pid):  # not super().__init__, which starts a process
        self.pid = pid
        self._window = None

    def running(self):
        try:
            return Path(f"/proc/{self.pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    def window(self, timeout=15.0):
        def visible():
            if not self.running():
                raise RuntimeError(f"pid {self.pid} ended before showing a window")
            return [int(w) for w in _run("xdotool", "search", "--onlyvisible", "--pid", str(self.pid)).stdout.split()]

        if not self._window:
            self._window = wait_until(visible, timeout)[0]
        return self._window

    def kill(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


class AppImageCase(E2ETestCase):
    def scratch(self):
        folder = Path(tempfile.mkdtemp(prefix="appimage.", dir=os.environ.get("ZELVO_E2E_WORK")))
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def make_appimage(self, program, output, *extra):
        runtime = build_dir() / "appimage" / "runtime"
        if not runtime.is_file() or not Path(program).is_file():
            self.skipTest(f"{runtime} or {program} is not built")
        if not shutil.which("mksquashfs"):
            self.skipTest("mksquashfs is not installed (squashfs-tools)")
        subprocess.run([REPO_DIR / "appimage" / "make-appimage.sh", runtime, program, output, *extra],
                       check=True, timeout=120)
        return Path(output)

    def assert_gone(self, appdir):
        wait_until(lambda: not Path(appdir).exists() and mount_source(appdir) is None, 10)


class AppImageProductTest(AppImageCase):
    def test_window_opens_and_closes_mounted_and_extracted(self):
        image = binary("ZELVO_E2E_APPIMAGE", APPIMAGE_NAME)
        if not image.is_file():
            self.skipTest(f"{image} is not built")
        if not os.access("/dev/fuse", os.R_OK | os.W_OK):
            self.skipTest("no /dev/fuse")
        for mode, env in (("mounted", {}), ("extract and run", {"APPIMAGE_EXTRACT_AND_RUN": "1"})):
            with self.subTest(mode):
                proc = self.launch(image, env=env)
                wait_until(lambda: proc.title() == TITLE, 20)
                seen = environ(proc.pid)
                self.assertEqual(str(image.resolve()), seen["APPIMAGE"])
                appdir = Path(seen["APPDIR"])
                self.assertEqual(proc.tmpdir, appdir.parent)
                if mode == "mounted":
                    self.assertEqual((str(image.resolve()), "fuse.appimage"), mount_source(appdir))
                else:
                    self.assertIsNone(mount_source(appdir))
                    self.assertTrue((appdir / "AppRun").is_file())
                proc.close()
                self.assertEqual(0, proc.wait(10), proc.stderr)
                self.assert_gone(appdir)


# The panel's side of a self-update: fetch the new AppImage and stream it to the shell.
UPDATE_PAGE = """<!doctype html><meta charset=utf-8><title>panel</title><script src=/report.js></script>
<script>
const shell = window.__ZELVO_SHELL__;
async function call(cmd, args) {
  try { return {ok: await shell.ipc.invoke(cmd, args)}; } catch (e) { return {err: String(e)}; }
}
function b64(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s);
}
(async () => {
  const kind = await call('app.package_kind');
  if (%(first)s) {
    const bytes = new Uint8Array(await (await fetch('/new.AppImage')).arrayBuffer());
    const results = [await call('zelvo_update_begin', {filename: %(name)s, total: bytes.length})];
    for (let at = 0; at < bytes.length; at += 256 * 1024)
      results.push(await call('zelvo_update_chunk', {data: b64(bytes.subarray(at, at + 256 * 1024))}));
    results.push(await call('zelvo_update_install'));
    await report({label: 'installed', kind, results});
  } else {
    await report({label: 'started', kind});
  }
})();
</script>"""


def sign_update(installer, version, output, folder):
    """scripts/sign-update.sh with the test-only key: the signed file the panel would serve."""
    key = REPO_DIR / "tests" / "data" / "update-keys" / "test-only-a.key"
    subprocess.run([REPO_DIR / "scripts" / "sign-update.sh", key, version, installer, output], check=True,
                   timeout=60, env={**os.environ, "TMPDIR": str(folder)})
    return Path(output)


class AppImageUpdateTest(AppImageCase):
    def test_update_replaces_the_running_appimage(self):
        self.update_replaces_the_running_appimage(build_dir() / "tests" / "zelvo-e2e-remote", signed=False)

    def test_signed_update_replaces_the_running_appimage(self):
        # The build with the test-only keys pinned: the new AppImage comes signed as 1.1.0.
        if not shutil.which("minisign"):
            self.skipTest("minisign is not installed")
        self.update_replaces_the_running_appimage(build_dir() / "tests" / "zelvo-e2e-signed", signed=True)

    def test_signed_downgrade_is_refused_and_the_shell_stays(self):
        if not shutil.which("minisign"):
            self.skipTest("minisign is not installed")
        program = build_dir() / "tests" / "zelvo-e2e-signed"
        folder = self.scratch()
        old = self.make_appimage(program, folder.resolve() / "apps" / APPIMAGE_NAME)
        plain = self.make_appimage(program, folder / "plain.AppImage")
        served = sign_update(plain, "0.9.0", folder / "new.AppImage", folder)
        self.server.route("/new.AppImage", served.read_bytes(), content_type="application/octet-stream")
        page = UPDATE_PAGE % {"first": "true", "name": '"Zelvo-webdesign-0.9.0-x86_64.AppImage"'}
        self.server.route(PANEL_PATH, page, host=PANEL_HOST)
        before = old.read_bytes()

        proc = self.launch(old)
        installed = self.server.wait_reports(["installed"], timeout=60)["installed"]["data"]
        self.assertEqual({"err": "update is not newer than 1.0.0: 0.9.0"}, installed["results"][-1])
        self.assertFalse((proc.tmpdir / "zelvo-update" / "Zelvo-webdesign-0.9.0-x86_64.AppImage").exists())
        time.sleep(2)
        self.assertTrue(proc.running(), proc.stderr)
        self.assertTrue(old.read_bytes() == before, "the running AppImage was changed")
        proc.close()
        self.assertEqual(0, proc.wait(10), proc.stderr)

    def update_replaces_the_running_appimage(self, program, signed):
        remote = program
        folder = self.scratch()
        marker = folder / "marker"
        marker.write_text("new\n")
        old = self.make_appimage(remote, folder.resolve() / "apps" / APPIMAGE_NAME)
        old.chmod(0o750)
        new = self.make_appimage(remote, folder / "new.AppImage", f"{marker}=usr/share/zelvo-e2e/marker")
        new_bytes = new.read_bytes()
        self.assertNotEqual(old.read_bytes(), new_bytes)
        served = sign_update(new, "1.1.0", folder / "new.signed", folder) if signed else new
        self.server.route("/new.AppImage", served.read_bytes(), content_type="application/octet-stream")
        # The first panel load streams the update; every later one only says it started.
        loads = []
        lock = threading.Lock()

        def panel(handler, body):
            with lock:
                loads.append(time.monotonic())
                first = len(loads) == 1
            page = UPDATE_PAGE % {"first": "true" if first else "false",
                                  "name": '"Zelvo-webdesign-1.1.0-x86_64.AppImage"'}
            return 200, {"Content-Type": "text/html; charset=utf-8"}, page

        self.server.route(PANEL_PATH, panel, host=PANEL_HOST)

        proc = self.launch(old)
        installed = self.server.wait_reports(["installed"], timeout=60)["installed"]["data"]
        answered = time.monotonic()
        self.assertEqual({"ok": "AppImage"}, installed["kind"])
        downloaded = proc.tmpdir / "zelvo-update" / "Zelvo-webdesign-1.1.0-x86_64.AppImage"
        self.assertEqual({"ok": str(downloaded)}, installed["results"][-1], installed["results"])
        self.assertEqual(0, proc.wait(10), proc.stderr)
        self.assertGreater(time.monotonic() - answered, 0.8)
        self.assertLess(time.monotonic() - answered, 3, "the shell should end about 0.9 s after the install")

        started = self.server.wait_reports(["started"], timeout=30)["started"]["data"]
        self.assertEqual({"ok": "AppImage"}, started["kind"])
        # The new shell: the only other process running the program with our AppImage's name.
        candidates = []
        for entry in Path("/proc").iterdir():
            try:
                if entry.name.isdigit() and int(entry.name) != proc.pid and \
                        os.readlink(entry / "exe").endswith("/usr/bin/zelvo-webdesign") and \
                        environ(entry.name).get("APPIMAGE") == str(old):
                    candidates.append(int(entry.name))
            except OSError:
                continue
        self.assertEqual(1, len(candidates), candidates)
        updated = Adopted(candidates[0])
        self.addCleanup(updated.kill)
        wait_until(lambda: updated.title() == TITLE, 20)
        # It runs from the file that the old one ran from, and that file is now the new image.
        appdir = environ(updated.pid)["APPDIR"]
        self.assertEqual((str(old), "fuse.appimage"), mount_source(appdir))
        self.assertEqual("new\n", (Path(appdir) / "usr/share/zelvo-e2e/marker").read_text())
        self.assertTrue(old.read_bytes() == new_bytes, "the old file is not the new image byte for byte")
        self.assertEqual(0o750, old.stat().st_mode & 0o7777)
        self.assertEqual([APPIMAGE_NAME], [p.name for p in old.parent.iterdir()])

        updated.close()
        wait_until(lambda: not updated.running(), 10)
        self.assert_gone(appdir)
