"""Self-update end to end: the panel streams an installer in base64 pieces, watches the
progress events, and installs it; the real program under Xvfb writes, launches and exits.

Installers are stand-ins: small sh scripts (an AppImage that runs itself, a recording
`xdg-open` for a .deb) that note how they were started, so argv, mode bits and output
streams show. The panel pages are pages/update-*.html, with their helpers in pages/update.js.
"""

import base64
import os
import random
import shutil
import subprocess
import tempfile
import time
from decimal import ROUND_HALF_UP, Decimal
from pathlib import Path

from harness import REPO_DIR, E2ETestCase, binary, panel_program, wait_until
from testsite import PANEL_HOST, PANEL_PATH, page

MISSING = "No such file or directory (os error 2)"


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
    def panel(self, steps=None, body=None, env=None, program=None):
        """Starts the remote panel build (or `program`) on a page that runs `steps` (or on the page `body`)."""
        body = body if body is not None else page("update-steps.html", steps=steps)
        self.server.route(PANEL_PATH, body, host=PANEL_HOST)
        return self.launch(program or panel_program(), env=env)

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
        # base64, and one piece the shell must refuse without counting or announcing it. The
        # pieces take every way there is: decoded bytes and JSON by fetch, a small JSON piece
        # as an engine message, and a piece from a child frame by a fetch of its own.
        plan = [[2**20, False], [0, False], [5, False], ["AAAA-AAA", False], [2**20, True], [333331, False],
                [100, True], [4096, False, "frame"]]
        plan.append([len(source) - sum(s for s, *_ in plan if isinstance(s, int)), False])
        proc = self.panel(body=page("update-stream.html", plan=plan, events=len(plan) - 1))

        data = self.done()
        path = self.installer_path(proc, "ZelvoSetup2.0.deb")
        self.assertEqual({"ok": path}, data["results"][0])
        expected_results, expected_events, received = [], [], 0
        for size, *_ in plan:
            if isinstance(size, str):
                expected_results.append({"err": "bad base64"})
                continue
            received += size
            expected_results.append({"ok": received})
            expected_events.append({"received": received, "total": len(source),
                                    "percent": percent(received, len(source))})
        self.assertEqual(expected_results, data["results"][1:])
        self.assertEqual(expected_events, data["events"])  # one per accepted piece, in order
        # Each accepted piece's event reached the listener before its call resolved.
        accepted = [n for n, (size, *_) in enumerate(plan) if not isinstance(size, str)]
        self.assertEqual([sum(1 for a in accepted if a <= n) for n in range(len(plan))], data["seen"])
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
        self.assertTrue(proc.running(), "the exit comes after the answer")
        path = self.installer_path(proc, "zelvo_2.0_amd64.deb")
        self.assertEqual({"ok": path}, data["results"][-1])
        self.assertEqual(0, proc.wait(10), proc.stderr)
        wait_until(log.exists, timeout=5)
        self.assertEqual([f"{path}|/dev/null|/dev/null"], log.read_text().splitlines())

    def opener_on_path(self, body):
        """A folder that holds only an `xdg-open` stand-in: it logs "start <path>", runs `body`,
        then logs "end"."""
        folder = self.scratch()
        log = folder / "opener.log"
        (folder / "xdg-open").write_text(
            f"#!/bin/sh\nprintf 'start %s\\n' \"$1\" >> {log}\n{body}\nprintf 'end\\n' >> {log}\n")
        (folder / "xdg-open").chmod(0o755)
        return folder, log

    def test_deb_opener_that_fails_is_the_answer_and_the_shell_stays(self):
        folder, log = self.opener_on_path("exit 3")  # what xdg-open says with no method for the file
        steps = self.install_steps("zelvo_2.0_amd64.deb", b"!<arch>\n") + [["zelvo_update_chunk", {"data": "AAAA"}]]
        proc = self.panel(steps, env={"PATH": folder})

        data = self.done()
        path = self.installer_path(proc, "zelvo_2.0_amd64.deb")
        # The session stays in force, checked: it takes no more pieces, and a second install would
        # open the same bytes again.
        self.assertEqual([{"err": "cannot open the installer: xdg-open exited with 3"}, {"err": "update in progress"}],
                         data["results"][-2:])
        self.assertEqual([f"start {path}"], log.read_text().splitlines())
        time.sleep(2)
        self.assertTrue(proc.running(), proc.stderr)
        self.assertTrue(window_visible(proc))

    def test_deb_opener_still_running_after_the_wait_counts_as_started(self):
        folder, log = self.opener_on_path("/bin/sleep 9")
        proc = self.panel(self.install_steps("zelvo_2.0_amd64.deb", b"!<arch>\n"), env={"PATH": folder})

        data = self.done(timeout=30)
        self.assertTrue(proc.running(), "the exit comes after the answer")
        path = self.installer_path(proc, "zelvo_2.0_amd64.deb")
        self.assertEqual({"ok": path}, data["results"][-1])
        self.assertEqual([f"start {path}"], log.read_text().splitlines(), "answered before the opener ended")
        # The exit follows the answer, and the opener outlives the shell.
        self.assertEqual(0, proc.wait(10), proc.stderr)
        self.assertEqual([f"start {path}"], log.read_text().splitlines())
        wait_until(lambda: log.read_text().splitlines()[-1:] == ["end"], timeout=10)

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


def mount_tmpfs(case, folder, options):
    """A small tmpfs at `folder`, in the test namespace only, taken away after the test."""
    subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(folder)], check=True, timeout=10)
    case.addCleanup(subprocess.run, ["umount", "-l", str(folder)], timeout=10)


def used_bytes(folder):
    st = os.statvfs(folder)
    return (st.f_blocks - st.f_bfree) * st.f_frsize


# The program in a mount namespace of its own whose /tmp is a fresh tmpfs, with the display's
# sockets, the run's scratch folder and, when the build lies under /tmp (a checkout there), the
# build's top folder bound back in; TMPDIR is unset. Before it starts,
# /tmp/zelvo-update is made for the user nobody, as another user of the machine would.
SHARED_TMP = """
set -e
exec 3</tmp
mount -t tmpfs -o size=8m,mode=1777 tmpfs /tmp
for name in .X11-unix "$WORK_NAME" $KEEP_NAME; do
  mkdir "/tmp/$name"
  # Not canonicalized: the name is read through the old /tmp, not the new one over it.
  mount --no-canonicalize --rbind "/proc/self/fd/3/$name" "/tmp/$name"
done
exec 3<&-
mkdir -m 0755 /tmp/zelvo-update
chown 65534:65534 /tmp/zelvo-update
exec "$@"
"""


class UpdateFolderFaultTest(UpdateCase):
    def test_full_disk_removes_the_partial_file_and_ends_the_session(self):
        tmp = self.scratch() / "small"
        tmp.mkdir()
        mount_tmpfs(self, tmp, "size=256k,mode=0755")
        empty = used_bytes(tmp)
        steps = [
            ["zelvo_update_begin", {"filename": "zelvo.deb"}],
            ["zelvo_update_chunk", {"data": b64(bytes(100_000))}],
            ["zelvo_update_chunk", {"data": b64(bytes(300_000))}],  # more than is left
            ["zelvo_update_chunk", {"data": b64(b"abc")}],
            ["zelvo_update_install", {}],
            ["zelvo_update_begin", {"filename": "zelvo.deb"}],      # room again
            ["zelvo_update_chunk", {"data": b64(bytes(200_000))}],
        ]
        proc = self.panel(steps, env={"TMPDIR": tmp})
        data = self.done()
        path = str(tmp / "zelvo-update" / "zelvo.deb")
        self.assertEqual([
            {"ok": path},
            {"ok": 100_000},
            {"err": "No space left on device (os error 28)"},
            {"err": "no download in progress"},
            {"err": "no download in progress"},
            {"ok": path},
            {"ok": 200_000},
        ], data["results"])
        self.assertEqual([100_000, 200_000], [e["received"] for e in data["events"]])
        # With the program gone only the new download is on the disk: the part that filled it went.
        proc.close()
        self.assertEqual(0, proc.wait(15), proc.stderr)
        self.assertEqual(["zelvo.deb"], os.listdir(tmp / "zelvo-update"))
        self.assertEqual(200_000, Path(path).stat().st_size)
        self.assertLess(used_bytes(tmp) - empty, 200_000 + 16 * 1024)

    def test_another_users_folder_in_shared_tmp_leads_to_a_folder_of_our_own(self):
        work = Path(os.environ["ZELVO_E2E_WORK"])
        self.assertEqual(Path("/tmp"), work.parent)
        steps = [["zelvo_update_begin", {"filename": "zelvo.deb"}],
                 ["zelvo_update_chunk", {"data": b64(b"!<arch>\n")}]]
        self.server.route(PANEL_PATH, page("update-steps.html", steps=steps), host=PANEL_HOST)
        program = Path(panel_program()).resolve()
        keep = program.parts[2] if program.parts[1:2] == ("tmp",) else ""
        proc = self.launch("/usr/bin/unshare", "--mount", "--propagation", "private", "sh", "-c", SHARED_TMP,
                           "sh", str(program), env={"TMPDIR": None, "WORK_NAME": work.name, "KEEP_NAME": keep})
        data = self.done()
        own = f"/tmp/zelvo-update-{os.geteuid()}"
        self.assertEqual([{"ok": f"{own}/zelvo.deb"}, {"ok": 8}], data["results"])
        # The program's /tmp, seen through the program itself.
        root = Path(f"/proc/{proc.pid}/root")
        folder = os.lstat(root / own.lstrip("/"))
        self.assertEqual((os.geteuid(), 0o40700), (folder.st_uid, folder.st_mode))
        self.assertEqual(b"!<arch>\n", (root / own.lstrip("/") / "zelvo.deb").read_bytes())
        theirs = os.lstat(root / "tmp/zelvo-update")
        self.assertEqual((65534, []), (theirs.st_uid, os.listdir(root / "tmp/zelvo-update")))

    def test_noexec_folder_says_so_when_the_installer_cannot_start(self):
        tmp = self.scratch() / "noexec"
        tmp.mkdir()
        mount_tmpfs(self, tmp, "size=1m,mode=0755,noexec")
        script = APPIMAGE.replace("{marker}", str(self.scratch() / "started")).encode()
        steps = [["zelvo_update_begin", {"filename": "Zelvo-2.0.AppImage"}],
                 ["zelvo_update_chunk", {"data": b64(script)}],
                 ["zelvo_update_install", {}]]
        proc = self.panel(steps, env={"TMPDIR": tmp})
        folder = tmp / "zelvo-update"
        self.assertEqual({"err": f"Permission denied (os error 13): {folder} is on a file system mounted noexec"},
                         self.done()["results"][-1])
        self.assertTrue((folder / "Zelvo-2.0.AppImage").exists(), "a file that did not start stays")
        time.sleep(1.5)
        self.assertTrue(proc.running(), proc.stderr)


TEST_KEY = REPO_DIR / "tests" / "data" / "update-keys" / "test-only-a.key"


def sign_update(installer, version, folder):
    """The signed file that scripts/sign-update.sh makes of `installer` with the test-only key."""
    (folder / "unsigned").write_bytes(installer)
    subprocess.run([REPO_DIR / "scripts" / "sign-update.sh", TEST_KEY, version, folder / "unsigned",
                    folder / "signed"], check=True, timeout=60, env={**os.environ, "TMPDIR": folder})
    return (folder / "signed").read_bytes()


class SignedUpdateTest(UpdateCase):
    """The remote build with the two test-only keys pinned."""

    def setUp(self):
        super().setUp()
        self.program = binary("ZELVO_E2E_SIGNED", "tests/zelvo-e2e-signed")
        if not self.program.is_file():
            self.skipTest(f"{self.program} is not built")
        if not shutil.which("minisign"):
            self.skipTest("minisign is not installed")

    def steps(self, name, content, piece=64 * 1024):
        pieces = [["zelvo_update_chunk", {"data": b64(content[at:at + piece])}] for at in range(0, len(content), piece)]
        return [["zelvo_update_begin", {"filename": name, "total": len(content)}], *pieces, ["zelvo_update_install", {}]]

    def test_signed_update_starts_without_its_trailer_and_the_shell_exits(self):
        folder = self.scratch()
        marker = folder / "started"
        # Large enough that most of it is hashed while it streams.
        script = APPIMAGE.replace("{marker}", str(marker)).encode() + b"#" * 300000 + b"\n"
        signed = sign_update(script, "1.1.0", folder)
        proc = self.panel(self.steps("Zelvo-1.1.0.AppImage", signed), program=self.program)

        data = self.done()
        path = self.installer_path(proc, "Zelvo-1.1.0.AppImage")
        self.assertEqual({"ok": path}, data["results"][-1], data["results"])
        self.assertEqual(0, proc.wait(10), proc.stderr)
        wait_until(marker.exists, timeout=5)
        self.assertEqual("755", marker.read_text().splitlines()[0])
        self.assertTrue(Path(path).read_bytes() == script, "the started file is not the signed installer")

    def test_tampered_update_is_refused_and_the_shell_stays(self):
        folder = self.scratch()
        marker = folder / "started"
        script = APPIMAGE.replace("{marker}", str(marker)).encode()
        tampered = bytearray(sign_update(script, "1.1.0", folder))
        tampered[40] ^= 1
        steps = self.steps("Zelvo-1.1.0.AppImage", bytes(tampered)) + [
            ["zelvo_update_chunk", {"data": "AAAA"}],
            ["zelvo_update_install", {}],
        ]
        proc = self.panel(steps, program=self.program)

        data = self.done()
        self.assertEqual([{"err": "update signature does not match the file"}, {"err": "no download in progress"},
                          {"err": "no download in progress"}], data["results"][-3:])
        self.assertFalse(Path(self.installer_path(proc, "Zelvo-1.1.0.AppImage")).exists())
        time.sleep(2)
        self.assertTrue(proc.running(), proc.stderr)
        self.assertTrue(window_visible(proc))
        self.assertFalse(marker.exists())


if __name__ == "__main__":
    import unittest
    unittest.main()
