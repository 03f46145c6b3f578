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

# Stands in for a dialog program: appends its name and arguments, tab-separated and ended by a
# NUL, to a log.
STAND_IN = """#!/bin/sh
{{ printf '%s' "{name}"; for a in "$@"; do printf '\\t%s' "$a"; done; printf '\\0'; }} >> "{log}"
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

    def without_webkit(self):
        """A command that runs argv in a mount namespace where WebKitGTK 4.1 and the loader's cache
        are hidden and /etc/os-release is self.os_release."""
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
        self.os_release = self.dir / "os-release"
        self.os_release.write_text("ID=debian\n")
        hide = (f"/bin/mount -t overlay overlay -o lowerdir={libdir},upperdir={upper},workdir={work} {libdir}"
                f" && /bin/mount --bind {empty} /etc/ld.so.cache && /bin/mount --bind {self.os_release} /etc/os-release")
        return [shutil.which("unshare"), "--mount", "/bin/sh", "-c", f'{hide} && exec "$@"', "sh", self.root / "AppRun"]

    def test_without_webkitgtk_names_the_package_and_exits_127(self):
        command = self.without_webkit()
        for host, package in HOSTS.items():
            with self.subTest(host):
                self.os_release.write_text(host + "\n")
                run = subprocess.run(command, capture_output=True, text=True, timeout=30)
                self.assertEqual(127, run.returncode, run.stderr)
                self.assertEqual(1, len(run.stderr.splitlines()), run.stderr)
                self.assertIn("WebKitGTK 4.1", run.stderr)
                self.assertTrue(run.stderr.rstrip().endswith(f"install the package {package}"), run.stderr)

    def test_without_webkitgtk_the_message_is_in_the_users_language(self):
        command = self.without_webkit()
        if not shutil.which("gettext"):
            skip_or_fail("needs gettext's program (package gettext-base)")
        # The image's own catalogue, where the program finds it too.
        self.assertTrue((self.root / "usr/share/locale/fa/LC_MESSAGES/zelvo-webdesign.mo").is_file())
        for language, expected in (("fa", "بستهٔ libwebkit2gtk-4.1-0 را نصب کنید"),
                                   ("en", "install the package libwebkit2gtk-4.1-0")):
            with self.subTest(language):
                env = {"PATH": os.environ["PATH"], "LANG": "C.UTF-8", "LANGUAGE": language}
                run = subprocess.run(command, env=env, capture_output=True, text=True, timeout=30)
                self.assertEqual(127, run.returncode, run.stderr)
                self.assertTrue(run.stderr.rstrip().endswith(expected), run.stderr)

    # programs on PATH, display variables -> the one that shows the message (None: none does)
    DIALOGS = [
        (("zenity", "kdialog", "xmessage", "notify-send"), {"DISPLAY": ":9"}, "zenity"),
        (("kdialog", "xmessage", "notify-send"), {"WAYLAND_DISPLAY": "wayland-0"}, "kdialog"),
        (("xmessage", "notify-send"), {"DISPLAY": ":9", "WAYLAND_DISPLAY": "wayland-0"}, "xmessage"),
        (("xmessage", "notify-send"), {"WAYLAND_DISPLAY": "wayland-0"}, "notify-send"),
        (("notify-send",), {"DISPLAY": ":9"}, "notify-send"),
        ((), {"DISPLAY": ":9"}, None),
        (("zenity", "kdialog", "xmessage", "notify-send"), {}, None),
    ]

    def test_without_webkitgtk_the_desktop_shows_the_message_too(self):
        command = self.without_webkit()
        # PATH holds the stand-ins and only the tools AppRun itself uses.
        tools = self.dir / "tools"
        tools.mkdir()
        for tool in ("grep", "readlink"):
            (tools / tool).symlink_to(shutil.which(tool))
        for present, display, shown in self.DIALOGS:
            with self.subTest(present=present, display=display):
                bin_dir = Path(tempfile.mkdtemp(dir=self.dir))
                log = bin_dir / "calls.log"
                for name in present:
                    (bin_dir / name).write_text(STAND_IN.format(name=name, log=log))
                    (bin_dir / name).chmod(0o755)
                env = {"PATH": f"{bin_dir}:{tools}", "HOME": str(self.dir), **display}
                run = subprocess.run(command, env=env, capture_output=True, text=True, timeout=30)
                self.assertEqual(127, run.returncode, run.stderr)
                self.assertEqual(1, len(run.stderr.splitlines()), run.stderr)
                message = run.stderr.strip()
                self.assertIn("install the package libwebkit2gtk-4.1-0", message)
                calls = log.read_text().split("\0")[:-1] if log.exists() else []
                if shown is None:
                    self.assertEqual([], calls)
                    continue
                self.assertEqual(1, len(calls), calls)
                name, *args = calls[0].split("\t")
                self.assertEqual(shown, name)
                # The whole text is one argument (zenity's is part of --text=; xmessage's has two lines).
                text = args[-1].removeprefix("--text=").replace("\n", " ")
                self.assertEqual(message, text, args)

if __name__ == "__main__":
    unittest.main()
