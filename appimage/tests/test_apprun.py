"""The AppDir's AppRun, taken from the product's AppImage, with a recording stand-in for the
program: what it hands over, and what it says on a host without WebKitGTK 4.1.

    ZELVO_APPIMAGE     the AppImage of the build's program (<build>/Zelvo-webdesign-*.AppImage)
"""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from test_runtime import PRODUCT, skip_or_fail

# Stands in for usr/bin/zelvo-webdesign: writes its arguments, working folder and environment,
# each a list of NUL-terminated items.
RECORDER = """#!/bin/sh
printf '%s\\0' "$@" > "$RECORD.argv"
/bin/pwd > "$RECORD.cwd"
/usr/bin/env -0 > "$RECORD.env"
"""

# Variables a shell may set or export of its own accord.
SHELL_VARIABLES = {"PWD", "OLDPWD", "SHLVL", "_"}

# ID and ID_LIKE of /etc/os-release -> the package that the message names
HOSTS = {
    'ID=debian': "libwebkit2gtk-4.1-0",
    'ID=ubuntu\nID_LIKE=debian': "libwebkit2gtk-4.1-0",
    'ID=fedora': "webkit2gtk4.1",
    'ID="opensuse-tumbleweed"\nID_LIKE="opensuse suse"': "libwebkit2gtk-4_1-0",
    'ID=arch': "webkit2gtk-4.1",
}


class AppRunTest(unittest.TestCase):
    def setUp(self):
        if not PRODUCT.is_file():
            skip_or_fail(f"{PRODUCT} is not built")
        self.dir = Path(tempfile.mkdtemp(prefix="apprun-test."))
        self.addCleanup(shutil.rmtree, self.dir, True)
        subprocess.run([PRODUCT, "--appimage-extract"], cwd=self.dir, check=True, capture_output=True, timeout=60)
        self.root = self.dir / "squashfs-root"
        program = self.root / "usr/bin/zelvo-webdesign"
        program.write_text(RECORDER)
        program.chmod(0o755)

    def test_hands_over_arguments_folder_and_environment_unchanged(self):
        elsewhere = self.dir / "elsewhere"
        elsewhere.mkdir()
        link = self.dir / "zelvo"
        link.symlink_to(self.root / "AppRun")
        record = self.dir / "record"
        env = {"PATH": os.environ["PATH"], "HOME": str(self.dir), "RECORD": str(record), "APPDIR": str(self.root),
               "APPIMAGE": "/x/Zelvo.AppImage", "ARGV0": "zelvo", "OWD": str(elsewhere), "TMPDIR": "/tmp"}
        for name, app_run in (("AppRun", self.root / "AppRun"), ("a link to AppRun", link)):
            with self.subTest(name):
                run = subprocess.run([app_run, "a", "two words", ""], cwd=elsewhere, env=env,
                                     capture_output=True, text=True, timeout=30)
                self.assertEqual((0, ""), (run.returncode, run.stderr))
                items = {part: Path(f"{record}.{part}").read_text().split("\0")[:-1] for part in ("argv", "env")}
                self.assertEqual(["a", "two words", ""], items["argv"])
                self.assertEqual(str(elsewhere), Path(f"{record}.cwd").read_text().strip())
                seen = dict(item.split("=", 1) for item in items["env"])
                seen = {k: v for k, v in seen.items() if k not in SHELL_VARIABLES}
                self.assertEqual(env, seen, "AppRun must add or change no variable")

    def test_without_webkitgtk_names_the_package_and_exits_127(self):
        if os.geteuid() != 0 or not shutil.which("unshare"):
            skip_or_fail("needs root and unshare (an overlay hides the library)")
        libdir = Path("/usr/lib/x86_64-linux-gnu")
        if not (libdir / "libwebkit2gtk-4.1.so.0").exists():
            self.skipTest(f"WebKitGTK 4.1 is not in {libdir}")
        upper, work = self.dir / "upper", self.dir / "work"
        upper.mkdir()
        work.mkdir()
        os.mknod(upper / "libwebkit2gtk-4.1.so.0", 0o600 | 0o020000, os.makedev(0, 0))  # overlay whiteout
        empty = self.dir / "empty"
        empty.write_text("")
        os_release = self.dir / "os-release"
        hide = (f"mount -t overlay overlay -o lowerdir={libdir},upperdir={upper},workdir={work} {libdir}"
                f" && mount --bind {empty} /etc/ld.so.cache && mount --bind {os_release} /etc/os-release")
        for host, package in HOSTS.items():
            with self.subTest(host):
                os_release.write_text(host + "\n")
                run = subprocess.run(["unshare", "--mount", "sh", "-c", f'{hide} && exec "$@"', "sh",
                                      self.root / "AppRun"], capture_output=True, text=True, timeout=30)
                self.assertEqual(127, run.returncode, run.stderr)
                self.assertEqual(1, len(run.stderr.splitlines()), run.stderr)
                self.assertIn("WebKitGTK 4.1", run.stderr)
                self.assertTrue(run.stderr.rstrip().endswith(f"install the package {package}"), run.stderr)


if __name__ == "__main__":
    unittest.main()
