"""How the desktop knows the window: the Wayland app id and both fields of the X11 class are the
desktop entry's id, so docks match the window to its launcher, while the folders where sign-ins and
caches live keep their names."""

import json
import os
import pwd
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from harness import PAGES_DIR, REPO_DIR, E2ETestCase, _run, shell_binary, variant, wait_until
from testsite import PANEL_PATH, labelled

APP_ID = "io.zelvo.desktop.webdesign"
DATA_FOLDER = "zelvo-webdesign"
PROBE_PAGE = (PAGES_DIR / "desktop-probe.html").read_text()

# Runs "$@" as the given user, known by name only inside a mount namespace of its own.
AS_USER = ('mount --bind "$1" /etc/passwd && mount --bind "$2" /etc/group && uid=$3 && shift 3 && '
           'exec setpriv --reuid="$uid" --regid="$uid" --clear-groups -- "$@"')


class X11ClassTest(E2ETestCase):
    def test_wm_class_is_the_desktop_entry_id_and_the_folders_keep_their_names(self):
        entry = (REPO_DIR / "packaging" / f"{APP_ID}.desktop").read_text()
        self.assertIn(f"\nStartupWMClass={APP_ID}\n", entry)

        root = Path(tempfile.mkdtemp(dir=os.environ["ZELVO_E2E_WORK"]))
        env = {f"XDG_{kind.upper()}_HOME": root / kind for kind in ("data", "cache", "config")}
        self.server.route(PANEL_PATH, PROBE_PAGE)
        proc = self.launch(variant("remote"), env=env)
        self.server.wait_report(labelled("probe-loaded"))
        out = _run("xprop", "-id", str(proc.window()), "WM_CLASS").stdout.strip()
        self.assertEqual(f'WM_CLASS(STRING) = "{APP_ID}", "{APP_ID}"', out)
        # The spell-checker is set up a moment after the page has loaded, and makes its folder then.
        wait_until(lambda: (root / "config" / "enchant").is_dir(), 15)
        proc.close()
        self.assertEqual(0, proc.wait(10), proc.stderr)

        # Every folder the engine made is named as before the program name changed.
        made = sorted(str(p.relative_to(root)) for p in root.rglob("*") if len(p.relative_to(root).parts) <= 2)
        # The spell-checker's library keeps its own user settings folder, named after itself.
        self.assertEqual(["cache", f"cache/{DATA_FOLDER}", "config", "config/enchant", "data", f"data/{DATA_FOLDER}"],
                         made)
        # The folder whose lock the program held is the one the engine wrote into.
        for name in ("cookies.sqlite", "hsts-storage.sqlite", "storage", "instance.lock"):
            self.assertTrue((root / "data" / DATA_FOLDER / name).exists(), name)
        self.assertTrue((root / "cache" / DATA_FOLDER / "WebKitCache").is_dir())
        for kind in ("data", "cache"):
            self.assertEqual(0o700, (root / kind / DATA_FOLDER).stat().st_mode & 0o7777, kind)


class WaylandAppIdTest(E2ETestCase):
    def test_app_id_is_the_desktop_entry_id_under_a_wayland_compositor(self):
        if not shutil.which("sway"):
            self.skipTest("sway is not installed")
        # sway refuses to run as root: a user of its own, with a home outside the root-only work folder.
        uid = next(u for u in range(4200, 4300) if not _known_uid(u))
        home = Path(tempfile.mkdtemp(prefix="zelvo-sway."))
        self.addCleanup(shutil.rmtree, home, True)
        runtime = home / "run"
        runtime.mkdir(mode=0o700)
        (home / "sway.conf").write_text("# nothing but the compositor\n")
        passwd = home / "passwd"
        passwd.write_text(Path("/etc/passwd").read_text() + f"zelvo-e2e:x:{uid}:{uid}::{home}:/bin/sh\n")
        group = home / "group"
        group.write_text(Path("/etc/group").read_text() + f"zelvo-e2e:x:{uid}:\n")
        for path in (home, runtime, home / "sway.conf"):
            os.chown(path, uid, uid)
        as_user = [shutil.which("unshare"), "--mount", "--propagation", "private", "sh", "-c", AS_USER, "sh", passwd, group, uid]
        session = {"HOME": home, "XDG_RUNTIME_DIR": runtime, "DISPLAY": None, "DBUS_SESSION_BUS_ADDRESS": None,
                   "XDG_DATA_HOME": None, "XDG_CACHE_HOME": None, "XDG_CONFIG_HOME": None, "TMPDIR": home}

        sway = self.launch(as_user[0], *as_user[1:], "sway", "-c", home / "sway.conf",
                           env={**session, "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman",
                                "WLR_LIBINPUT_NO_DEVICES": "1"})
        sockets = wait_until(lambda: [p for p in runtime.glob("wayland-*") if p.is_socket()] or
                             self._alive(sway), 15)
        ipc = wait_until(lambda: list(runtime.glob("sway-ipc.*.sock")) or self._alive(sway), 15)[0]

        program = self.launch(as_user[0], *as_user[1:], "dbus-run-session", "--", shell_binary(),
                              env={**session, "WAYLAND_DISPLAY": sockets[0].name, "GDK_BACKEND": "wayland"})

        def app_ids():
            if not program.running():
                raise AssertionError(f"the program ended: {program.stderr}")
            tree = json.loads(_run("swaymsg", "-s", str(ipc), "-t", "get_tree").stdout or "{}")
            return [node.get("app_id") for node in _views(tree)]

        found = wait_until(app_ids, 30)
        self.assertEqual([APP_ID], found)
        program.kill()
        sway.kill()

    def _alive(self, proc):
        if not proc.running():
            raise AssertionError(f"sway ended with {proc.proc.returncode}: {proc.stderr}")
        time.sleep(0.05)
        return None


def _known_uid(uid):
    try:
        pwd.getpwuid(uid)
        return True
    except KeyError:
        return False


def _views(node):
    """The windows in a sway tree: the nodes that carry a client's pid."""
    if node.get("pid"):
        yield node
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        yield from _views(child)
