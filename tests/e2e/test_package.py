"""What a packager and a newcomer meet: the desktop files, the installed .deb, the demo panel.

    ZELVO_E2E_DEB   path of the .deb that CI installed beforehand (apt-get install ./...deb);
                    without it the installed-program test is skipped.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import REPO_DIR, E2ETestCase, build_dir, wait_until

APP_ID = "io.zelvo.desktop.webdesign"
PACKAGING = REPO_DIR / "packaging"
TITLE = "طراحیِ وب"


class PackageDesktopFilesTest(unittest.TestCase):
    VALIDATORS = {
        f"{APP_ID}.desktop": ["desktop-file-validate"],
        f"{APP_ID}.metainfo.xml": ["appstreamcli", "validate", "--no-net", "--pedantic"],
    }

    NEWER_THAN_THE_VALIDATOR = ('value "1.5" for key "Version"', 'key "SingleMainWindow"')

    def test_validators_accept_the_files(self):
        for name, command in self.VALIDATORS.items():
            with self.subTest(name):
                if not shutil.which(command[0]):
                    self.skipTest(f"{command[0]} is not installed")
                run = subprocess.run([*command, PACKAGING / name], capture_output=True, text=True, timeout=60)
                if command[0] == "desktop-file-validate":
                    # Debian 12's validator knows the format up to version 1.4 and fails the
                    # entry, which is of 1.5 for SingleMainWindow: those two errors are all it
                    # may say.
                    said = [line for line in (run.stdout + run.stderr).splitlines()
                            if not any(known in line for known in self.NEWER_THAN_THE_VALIDATOR)]
                    self.assertEqual([], said)
                else:
                    self.assertEqual(0, run.returncode, run.stdout + run.stderr)


class PackageInstalledTest(E2ETestCase):
    INSTALLED = [
        "/usr/bin/zelvo-webdesign",
        f"/usr/share/applications/{APP_ID}.desktop",
        f"/usr/share/metainfo/{APP_ID}.metainfo.xml",
        *(f"/usr/share/icons/hicolor/{size}/apps/{APP_ID}.png" for size in ("32x32", "128x128", "256x256", "512x512")),
        "/usr/share/doc/zelvo-webdesign/copyright",
        "/usr/share/doc/zelvo-webdesign/page-api.md",
        "/usr/share/zelvo-webdesign/page-api.d.ts",
    ]

    def test_installed_program_opens_its_window(self):
        deb = os.environ.get("ZELVO_E2E_DEB")
        if not deb:
            self.skipTest("ZELVO_E2E_DEB names no installed .deb")
        want = subprocess.run(["dpkg-deb", "-f", deb, "Version"], capture_output=True, text=True).stdout.strip()
        have = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "zelvo-webdesign"],
                              capture_output=True, text=True).stdout.strip()
        self.assertEqual(want, have, "the .deb is not the installed package")
        for path in self.INSTALLED:
            self.assertTrue(Path(path).is_file(), path)
        for installed, committed in (("/usr/share/doc/zelvo-webdesign/page-api.md", "page-api.md"),
                                     ("/usr/share/zelvo-webdesign/page-api.d.ts", "page-api.d.ts")):
            self.assertEqual((REPO_DIR / "docs" / committed).read_bytes(), Path(installed).read_bytes(), installed)

        proc = self.launch("/usr/bin/zelvo-webdesign")
        wait_until(lambda: proc.title() == TITLE, 20)
        proc.close()
        self.assertEqual(0, proc.wait(10), proc.stderr)


# Stand-ins that the shell finds first on PATH: each appends its argv, tab-separated, to calls.log.
STAND_IN = """#!/bin/sh
{{ printf '%s' "{name}"; for a in "$@"; do printf '\\t%s' "$a"; done; printf '\\n'; }} >> "{log}"
"""

# Window coordinates of the demo's controls; demo/demo.css keeps them in a fixed column.
SPEECH_TEXT = (300, 160)
SPEAK = (94, 224)
STOP = (246, 224)
UPDATE = (94, 380)
TAMPERED_UPDATE = (246, 380)


class PackageDemoPanelTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.demo = build_dir() / "zelvo-webdesign-demo"
        self.dir = Path(tempfile.mkdtemp(prefix="demo.", dir=os.environ.get("ZELVO_E2E_WORK")))
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.home = self.dir / "home"
        self.home.mkdir()
        bin_dir = self.dir / "bin"
        bin_dir.mkdir()
        self.log = self.dir / "calls.log"
        for name in ("which", "spd-say"):
            script = bin_dir / name
            script.write_text(STAND_IN.format(name=name, log=self.log))
            script.chmod(0o755)
        self.env = {"PATH": f"{bin_dir}:{os.environ['PATH']}", "HOME": self.home}

    def calls(self):
        text = self.log.read_text() if self.log.exists() else ""
        return [line.split("\t") for line in text.splitlines()]

    def start(self):
        proc = self.launch(self.demo, env=self.env)
        self.window = proc.window()
        # The page pings the bridge as soon as it runs, which looks spd-say up once.
        wait_until(lambda: ["which", "spd-say"] in self.calls(), 20)
        return proc

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], check=True, timeout=10)

    def click(self, at):
        self.xdotool("mousemove", "--window", self.window, *at, "click", "1")

    def test_speak_and_stop_reach_speech_dispatcher(self):
        self.start()
        text = "Hello from the package test"
        self.click(SPEECH_TEXT)
        self.xdotool("key", "--clearmodifiers", "ctrl+a")
        self.xdotool("type", "--delay", "15", text)

        self.click(SPEAK)
        spoken = wait_until(lambda: [c for c in self.calls() if c[0] == "spd-say" and c[-1] == text], 10)
        self.assertEqual(["-l", "fa", "--", text], spoken[0][3:], spoken)  # the demo's default fa-IR
        self.assertEqual("-r", spoken[0][1])
        calls = self.calls()
        # Earlier speech is cancelled before the new text starts.
        self.assertEqual(["spd-say", "-C"], calls[calls.index(spoken[0]) - 1])

        cancels = calls.count(["spd-say", "-C"])
        self.click(STOP)
        wait_until(lambda: self.calls().count(["spd-say", "-C"]) == cancels + 1, 10)

    def test_update_streams_and_starts_the_sample_then_exits(self):
        proc = self.start()
        self.click(UPDATE)
        self.assertEqual(0, proc.wait(30), proc.stderr)

        installer = proc.tmpdir / "zelvo-update" / "zelvo-demo-sample.AppImage"
        self.assertEqual(0o755, installer.stat().st_mode & 0o777)
        installer_log = self.home / "zelvo-demo-installer.log"
        line = wait_until(lambda: installer_log.exists() and installer_log.read_text(), 10)
        self.assertRegex(line, re.compile(r"^zelvo demo installer ran at .+\n$"))

    def test_tampered_sample_is_refused_and_the_signed_one_then_starts(self):
        # The demo build pins the demo-only key; its sample is signed with it at build time.
        proc = self.start()
        self.click(TAMPERED_UPDATE)
        installer = proc.tmpdir / "zelvo-update" / "zelvo-demo-sample.AppImage"
        wait_until(installer.exists, 10)
        wait_until(lambda: not installer.exists(), 20)  # refused: the file goes, the shell stays
        time.sleep(1.5)
        self.assertTrue(proc.running(), proc.stderr)
        installer_log = self.home / "zelvo-demo-installer.log"
        self.assertFalse(installer_log.exists())

        self.click(UPDATE)
        self.assertEqual(0, proc.wait(30), proc.stderr)
        line = wait_until(lambda: installer_log.exists() and installer_log.read_text(), 10)
        self.assertRegex(line, re.compile(r"^zelvo demo installer ran at .+\n$"))


if __name__ == "__main__":
    unittest.main()
