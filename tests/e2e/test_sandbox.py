"""The engine's sandbox: the web process of a normal user runs in a user namespace of its own
under a seccomp filter, and the page still calls, downloads and loads; where bwrap cannot
start, the program says so once and runs without it."""

import os
import pwd
import shutil
import subprocess
import tempfile
from pathlib import Path

from harness import E2ETestCase, variant, wait_until
from testsite import PANEL_PATH, labelled

OFF = "zelvo: the engine's sandbox is off, web pages run with the user's rights: "
PROGRAM_COMM = "zelvo-e2e-remot"  # the kernel keeps 15 characters of a name
WEB_COMM = "WebKitWebProces"


def status(pid, key):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        name, _, value = line.partition(":")
        if name == key:
            return value.strip()
    return None


def descendants(root):
    """{pid: comm} of every process below root."""
    found, todo = {}, [root]
    while todo:
        pid = todo.pop()
        for task in Path(f"/proc/{pid}/task").glob("*"):
            try:
                children = (task / "children").read_text().split()
            except OSError:
                continue
            for child in map(int, children):
                try:
                    found[child] = Path(f"/proc/{child}/comm").read_text().strip()
                except OSError:
                    continue
                todo.append(child)
    return found


def find(root, comm):
    return [pid for pid, name in descendants(root).items() if name == comm]


def namespace(pid, kind):
    return os.readlink(f"/proc/{pid}/ns/{kind}")


class SandboxCase(E2ETestCase):
    def serve_panel(self):
        """A panel that makes a page call, then a download from its own origin."""
        self.server.route("/dl/notes", b"notes\n", content_type="text/plain",
                          headers={"Content-Disposition": 'attachment; filename="notes.txt"'})
        self.server.route(PANEL_PATH, "<!doctype html><script src=/report.js></script><script>"
                          "call('app.name', {}).then(async (name) => {"
                          "  await report({label: 'panel', name});"
                          "  location.href = '/dl/notes'; });</script>")


class NormalUserTest(SandboxCase):
    """A user of this run's own: a line added to copies of /etc/passwd and /etc/group, bound
    over them in the run's mount namespace, so nothing of it outlives the run."""

    def make_user(self):
        work = Path(os.environ["ZELVO_E2E_WORK"])
        taken = {p.pw_uid for p in pwd.getpwall()}
        uid = next(u for u in range(61000, 62000) if u not in taken)
        for name, line in (("passwd", f"zelvo-e2e:x:{uid}:{uid}::/nonexistent:/usr/sbin/nologin\n"),
                           ("group", f"zelvo-e2e:x:{uid}:\n")):
            copy = work / name
            copy.write_text(Path(f"/etc/{name}").read_text() + line)
            copy.chmod(0o644)
            subprocess.run(["mount", "--bind", str(copy), f"/etc/{name}"], check=True)
            self.addCleanup(subprocess.run, ["umount", f"/etc/{name}"])
        # Its home outside the run's scratch folder, which only root may enter.
        home = Path(tempfile.mkdtemp(prefix="zelvo-e2e-user."))
        self.addCleanup(shutil.rmtree, home, True)
        for sub in ("", "run", "cache", "config", "data", "tmp", "Downloads"):
            (home / sub).mkdir(exist_ok=True)
        (home / "run").chmod(0o700)
        (home / "config" / "user-dirs.dirs").write_text(f'XDG_DOWNLOAD_DIR="{home}/Downloads"\n')
        subprocess.run(["chown", "-R", f"{uid}:{uid}", str(home)], check=True)
        return uid, home

    def test_the_web_process_runs_in_a_user_namespace_of_its_own_under_seccomp(self):
        if not Path("/usr/bin/bwrap").is_file():
            self.skipTest("bubblewrap is not installed")
        uid, home = self.make_user()
        self.serve_panel()
        env = {"HOME": home, "XDG_RUNTIME_DIR": home / "run", "XDG_CACHE_HOME": home / "cache",
               "XDG_CONFIG_HOME": home / "config", "XDG_DATA_HOME": home / "data", "TMPDIR": home / "tmp",
               "DBUS_SESSION_BUS_ADDRESS": None, "USER": "zelvo-e2e", "LOGNAME": "zelvo-e2e"}
        # A session bus of the user's own; the program is its child.
        proc = self.launch("/usr/bin/setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--",
                           "dbus-run-session", "--", variant("remote"), env=env)
        panel = self.server.wait_report(labelled("panel"), timeout=30)
        self.assertEqual({"ok": "Zelvo-webdesign"}, panel["data"]["name"])

        program = wait_until(lambda: find(proc.pid, PROGRAM_COMM), 10)[0]
        web = wait_until(lambda: find(program, WEB_COMM), 10)
        self.assertEqual(str(uid), status(program, "Uid").split()[0])
        self.assertNotIn("sandbox is off", proc.stderr)
        for pid in web:
            self.assertEqual("2", status(pid, "Seccomp"), f"web process {pid}")
            self.assertNotEqual(namespace(program, "user"), namespace(pid, "user"), f"web process {pid}")
            self.assertNotEqual(namespace(program, "pid"), namespace(pid, "pid"), f"web process {pid}")
            # What it sees of the user's files: not the download folder, not the cookies.
            seen = Path(f"/proc/{pid}/root")
            for private in (home / "Downloads", home / "data" / "zelvo-webdesign" / "cookies.sqlite"):
                self.assertTrue(private.exists(), private)
                self.assertFalse((seen / private.relative_to("/")).exists(), f"{private} in web process {pid}")
        # The network process, not the sandboxed one, writes the download into the user's folder.
        saved = home / "Downloads" / "notes.txt"
        wait_until(saved.is_file, 15)
        self.assertEqual(b"notes\n", saved.read_bytes())
        self.assertEqual(uid, saved.stat().st_uid)
        self.assertTrue(proc.running())


class NoBwrapTest(SandboxCase):
    def test_a_bwrap_that_cannot_start_is_told_once_and_the_page_runs(self):
        self.serve_panel()
        downloads = Path(tempfile.mkdtemp(prefix="dl.", dir=os.environ["ZELVO_E2E_WORK"]))
        (downloads / "user-dirs.dirs").write_text(f'XDG_DOWNLOAD_DIR="{downloads}"\n')
        # A bwrap that fails as one does where user namespaces are not allowed, in a mount
        # namespace of the program's own; `exec` keeps the program's pid.
        proc = self.launch("/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                           'mount --bind /bin/false /usr/bin/bwrap && exec "$0"', variant("remote"),
                           env={"XDG_CONFIG_HOME": downloads})
        panel = self.server.wait_report(labelled("panel"), timeout=30)
        self.assertEqual({"ok": "Zelvo-webdesign"}, panel["data"]["name"])
        wait_until((downloads / "notes.txt").is_file, 15)
        lines = [line for line in proc.stderr.splitlines() if "sandbox" in line]
        self.assertEqual([OFF + "/usr/bin/bwrap exited with status 1"], lines)
        web = wait_until(lambda: find(proc.pid, WEB_COMM), 10)
        self.assertEqual(["0"] * len(web), [status(pid, "Seccomp") for pid in web])
        self.assertTrue(proc.running())
