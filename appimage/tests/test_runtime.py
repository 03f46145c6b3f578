"""The AppImage runtime on real images: the product's AppImage and tiny ones made here.

    APPIMAGE_RUNTIME   the built runtime (<build>/appimage/runtime)
    ZELVO_APPIMAGE     the AppImage of the build's program (<build>/Zelvo-webdesign-*.AppImage)

Tiny images hold an AppRun that writes down how it was started and exits with its first
argument. Every run gets its own TMPDIR, so that leftover mount points or extracted copies show.
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

RUNTIME = Path(os.environ.get("APPIMAGE_RUNTIME", "build/appimage/runtime"))
PRODUCT = Path(os.environ.get("ZELVO_APPIMAGE", "build/Zelvo-webdesign-1.0.0-x86_64.AppImage"))
APP_ID = "io.zelvo.desktop.webdesign"

RECORDING_APP_RUN = r"""#!/bin/sh
{
  printf 'APPDIR=%s\n' "$APPDIR"
  printf 'APPIMAGE=%s\n' "$APPIMAGE"
  printf 'ARGV0=%s\n' "$ARGV0"
  printf 'OWD=%s\n' "$OWD"
  printf 'PWD=%s\n' "$(pwd)"
  printf 'MOUNT=%s\n' "$(awk -v d="$APPDIR" '$2 == d { print $1, $3 }' /proc/mounts)"
  printf 'MARK=%s\n' "$(cat "$APPDIR/mark")"
  printf 'MODE=%s\n' "$(stat -c %a "$APPDIR")"
  for a in "$@"; do printf 'ARG=%s\n' "$a"; done
} > "$RECORD"
case $1 in
  '' | *[!0-9]*) exit 0 ;;
  *) exit "$1" ;;
esac
"""


def skip_or_fail(reason):
    # Where everything is installed (CI), a test that cannot run is a failure, not a skip.
    if os.environ.get("ZELVO_E2E_NO_SKIP"):
        raise AssertionError(f"cannot run here: {reason}")
    raise unittest.SkipTest(reason)


def wait_until(pred, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not pred():
        if time.monotonic() > deadline:
            raise TimeoutError("condition not met")
        time.sleep(0.02)


def mounted(path):
    with open("/proc/mounts") as mounts:
        return any(line.split()[1] == str(path) for line in mounts)


def elf_end(data):
    """End of the section header table: e_shoff + e_shnum * e_shentsize (64-bit ELF)."""
    shoff = int.from_bytes(data[40:48], "little")
    shentsize = int.from_bytes(data[58:60], "little")
    shnum = int.from_bytes(data[60:62], "little")
    return shoff + shnum * shentsize


def make_image(folder, name, mark="1", desktop="tiny.desktop", extra=None):
    """A tiny AppImage with the recording AppRun, a desktop entry and a file `mark`; `extra`,
    when given, adds to the AppDir before it is packed."""
    work = Path(tempfile.mkdtemp(prefix="tiny-appdir."))
    try:
        appdir = work / "AppDir"
        appdir.mkdir()
        (appdir / "AppRun").write_text(RECORDING_APP_RUN)
        (appdir / "AppRun").chmod(0o755)
        (appdir / desktop).write_text("[Desktop Entry]\nType=Application\nName=Tiny\nExec=tiny\nIcon=tiny\n")
        (appdir / "mark").write_text(mark)
        if extra:
            extra(appdir)
        squashfs = work / "image.squashfs"
        subprocess.run(["mksquashfs", appdir, squashfs, "-root-owned", "-noappend", "-quiet", "-no-progress",
                        "-comp", "zstd"], check=True, stdout=subprocess.DEVNULL)
        image = Path(folder) / name
        image.parent.mkdir(parents=True, exist_ok=True)
        image.write_bytes(RUNTIME.read_bytes() + squashfs.read_bytes())
        image.chmod(0o755)
        return image
    finally:
        shutil.rmtree(work)


class RuntimeCase(unittest.TestCase):
    def setUp(self):
        if not RUNTIME.is_file():
            skip_or_fail(f"{RUNTIME} is not built")
        if not shutil.which("mksquashfs"):
            skip_or_fail("mksquashfs is not installed (squashfs-tools)")
        self.dir = Path(tempfile.mkdtemp(prefix="appimage-test."))
        self.addCleanup(shutil.rmtree, self.dir, True)

    def private_tmp(self):
        tmp = Path(tempfile.mkdtemp(dir=self.dir, prefix="tmp."))
        tmp.chmod(0o777)  # (the runtime's own folders in it are private)
        return tmp

    def run_image(self, argv, env=None, cwd=None, executable=None, tmp=None):
        """Runs to the end; returns (completed process, record dict, TMPDIR)."""
        tmp = tmp or self.private_tmp()
        record = self.dir / "record"
        record.unlink(missing_ok=True)
        full_env = dict(os.environ, TMPDIR=str(tmp), RECORD=str(record))
        full_env.pop("APPIMAGE", None)
        full_env.pop("APPIMAGE_EXTRACT_AND_RUN", None)
        full_env.update(env or {})
        run = subprocess.run([str(a) for a in argv], env=full_env, cwd=cwd or self.dir, executable=executable,
                             capture_output=True, text=True, timeout=60)
        notes = {}
        if record.exists():
            for line in record.read_text().splitlines():
                key, _, value = line.partition("=")
                notes.setdefault(key, []).append(value)
        return run, notes, tmp

    def assert_cleaned_up(self, tmp):
        """No mount point, extracted copy or mount is left in the run's TMPDIR."""
        wait_until(lambda: not [p for p in tmp.iterdir() if p.name.startswith((".mount_", ".extract_"))], 5)
        with open("/proc/mounts") as mounts:
            self.assertNotIn(str(tmp), mounts.read())


def as_root_without_fuse(argv):
    """argv run in a private mount namespace whose /dev/fuse is the null device."""
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            'mount --bind /dev/null /dev/fuse && exec "$@"', "sh", *argv]


def as_user_with_fuse(folder):
    """A wrapper that runs argv as the user nobody, in a private mount namespace whose /dev/fuse
    anybody may open (as on a desktop), so that the mount goes through fusermount3."""
    node = Path(folder) / "fuse"
    if not node.exists():
        os.mknod(node, 0o666 | stat.S_IFCHR, os.makedev(10, 229))
        node.chmod(0o666)

    def wrap(argv):
        return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                f'mount --bind {node} /dev/fuse && exec setpriv --reuid=65534 --regid=65534 --clear-groups "$@"',
                "sh", *argv]
    return wrap


class RuntimeFormatTest(RuntimeCase):
    def test_magic_offset_and_squashfs_image(self):
        for image in (PRODUCT, make_image(self.dir, "tiny.AppImage")):
            with self.subTest(image.name):
                if not image.is_file():
                    skip_or_fail(f"{image} is not built")
                data = image.read_bytes()
                self.assertEqual(b"\x7fELF", data[:4])
                self.assertEqual(b"AI\x02", data[8:11])
                run = subprocess.run([image, "--appimage-offset"], capture_output=True, text=True, timeout=10)
                self.assertEqual(0, run.returncode, run.stderr)
                offset = int(run.stdout)
                self.assertEqual(elf_end(data), offset)
                self.assertEqual(RUNTIME.stat().st_size, offset)
                self.assertEqual(b"hsqs", data[offset:offset + 4])

    def test_help_and_version(self):
        image = make_image(self.dir, "tiny.AppImage")
        for option, expected in (("--appimage-help", ["--appimage-extract", "--appimage-offset",
                                                     "--appimage-version", "APPIMAGE_EXTRACT_AND_RUN"]),
                                 ("--appimage-version", ["1.0.0"])):
            with self.subTest(option):
                run, notes, tmp = self.run_image([image, option])
                self.assertEqual(0, run.returncode, run.stderr)
                for text in expected:
                    self.assertIn(text, run.stdout)
                self.assertEqual({}, notes, "the option must not start AppRun")


class RuntimeExtractTest(RuntimeCase):
    def test_extract_gives_the_appdir(self):
        if not PRODUCT.is_file():
            skip_or_fail(f"{PRODUCT} is not built")
        run, _, _ = self.run_image([PRODUCT, "--appimage-extract"])
        self.assertEqual(0, run.returncode, run.stderr)
        root = self.dir / "squashfs-root"
        app_run = root / "AppRun"
        self.assertTrue(app_run.is_file() and os.access(app_run, os.X_OK))
        self.assertTrue(os.access(root / "usr/bin/zelvo-webdesign", os.X_OK))
        desktop = root / f"{APP_ID}.desktop"
        if shutil.which("desktop-file-validate"):
            check = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
            # Debian 12's validator knows the format up to version 1.4 and fails the entry, which
            # is of 1.5 for SingleMainWindow: those two errors are all it may say.
            newer = ('value "1.5" for key "Version"', 'key "SingleMainWindow"')
            said = [line for line in (check.stdout + check.stderr).splitlines()
                    if not any(known in line for known in newer)]
            self.assertEqual([], said)
        elif os.environ.get("ZELVO_E2E_NO_SKIP"):
            self.fail("desktop-file-validate is not installed")
        self.assertIn(f"Icon={APP_ID}\n", desktop.read_text())
        icon = root / f"{APP_ID}.png"
        self.assertEqual(b"\x89PNG", icon.read_bytes()[:4])
        self.assertEqual(icon.read_bytes(), (root / ".DirIcon").read_bytes())
        for path in (f"usr/share/metainfo/{APP_ID}.metainfo.xml", f"usr/share/applications/{APP_ID}.desktop",
                     *(f"usr/share/icons/hicolor/{s}/apps/{APP_ID}.png" for s in ("32x32", "128x128", "256x256", "512x512"))):
            self.assertTrue((root / path).is_file(), path)
        # Every path written is named on standard output.
        listed = {line.removeprefix("squashfs-root/") for line in run.stdout.splitlines()}
        on_disk = {str(p.relative_to(root)) for p in root.rglob("*")}
        self.assertEqual(on_disk, listed)

    def test_pattern_extracts_matches_with_their_folders(self):
        if not PRODUCT.is_file():
            skip_or_fail(f"{PRODUCT} is not built")
        run, _, _ = self.run_image([PRODUCT, "--appimage-extract", "*.desktop"])
        self.assertEqual(0, run.returncode, run.stderr)
        root = self.dir / "squashfs-root"
        files = sorted(str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir())
        self.assertEqual([f"{APP_ID}.desktop", f"usr/share/applications/{APP_ID}.desktop"], files)


    def test_sparse_files_keep_their_holes(self):
        size = 2**30

        def sparse(appdir):  # 1 GiB with data at the start, in the middle and at the end
            with open(appdir / "sparse.img", "wb") as f:
                for at in (0, size // 2, size - 5):
                    f.seek(at)
                    f.write(b"data!")
        image = make_image(self.dir, "sparse.AppImage", extra=sparse)
        self.assertLess(image.stat().st_size, 2**20)
        run, _, _ = self.run_image([image, "--appimage-extract"])
        self.assertEqual(0, run.returncode, run.stderr)
        out = self.dir / "squashfs-root" / "sparse.img"
        st = out.stat()
        self.assertEqual(size, st.st_size)
        self.assertLess(st.st_blocks * 512, 2**20, "the holes were written out")
        with open(out, "rb") as f:
            for at in (0, size // 2, size - 5):
                f.seek(at)
                self.assertEqual(b"data!", f.read(5))
            f.seek(size // 4)
            self.assertEqual(bytes(4096), f.read(4096))


# name -> how to damage the bytes of an AppImage, given its squashfs offset
DAMAGE = {
    "cut inside the squashfs image": lambda b, o: b[:o + (len(b) - o) // 2],
    "cut inside the superblock": lambda b, o: b[:o + 40],
    "cut right after the runtime": lambda b, o: b[:o],
    "squashfs magic overwritten": lambda b, o: b[:o] + b"XXXX" + b[o + 4:],
    "section headers beyond the end": lambda b, o: b[:40] + (len(b) + 1).to_bytes(8, "little") + b[48:],
    "garbage over the file data": lambda b, o: b[:o + 4096] + bytes(64 * 1024) + b[o + 4096 + 64 * 1024:],
}


class RuntimeDamageTest(RuntimeCase):
    def test_damaged_images_are_refused_with_one_line(self):
        if not PRODUCT.is_file():
            skip_or_fail(f"{PRODUCT} is not built")
        data = PRODUCT.read_bytes()
        offset = elf_end(data)
        for name, damage in DAMAGE.items():
            # Each image gets its own file: one still being run cannot be rewritten (ETXTBSY).
            image = self.dir / (name.replace(" ", "-") + ".AppImage")
            image.write_bytes(damage(data, offset))
            image.chmod(0o755)
            for how, argv, env in (("mounted", [image], {}),
                                   ("extract and run", [image], {"APPIMAGE_EXTRACT_AND_RUN": "1"}),
                                   ("--appimage-extract", [image, "--appimage-extract"], {})):
                with self.subTest(name, run=how):
                    cwd = Path(tempfile.mkdtemp(dir=self.dir))
                    run, _, tmp = self.run_image(argv, env=env, cwd=cwd)
                    self.assertGreater(run.returncode, 0, run.stderr)  # an exit status, not a signal
                    self.assertEqual(1, len(run.stderr.strip().splitlines()), run.stderr)
                    if name != "garbage over the file data" or how != "mounted":
                        # (mounted, the read error reaches the shell that runs AppRun instead)
                        self.assertIn(f"{image}: damaged AppImage: ", run.stderr)
                    self.assert_cleaned_up(tmp)


class RuntimeRunTest(RuntimeCase):
    CASES = {
        "status and arguments": ["3", "a", "b"],
        "empty, spaced and glob arguments": ["0", "", "two words", "*"],
        "runtime options after the first argument": ["0", "--appimage-extract", "--appimage-offset"],
        "unknown runtime option": ["--appimage-unknown", "x"],
        "highest status": ["255"],
    }

    def modes(self):
        modes = {"mounted": (None, {}), "extract and run": (None, {"APPIMAGE_EXTRACT_AND_RUN": "1"})}
        if os.geteuid() == 0 and shutil.which("unshare") and shutil.which("setpriv"):
            modes["FUSE unusable"] = (as_root_without_fuse, {})
            # The folders of the run must be open to that user.
            self.dir.chmod(0o777)
            modes["mounted by a user, through fusermount3"] = (as_user_with_fuse(self.dir), {})
        elif os.environ.get("ZELVO_E2E_NO_SKIP"):
            self.fail("the runs without FUSE and as a user need root, unshare and setpriv")
        return modes

    def test_arguments_environment_and_status_pass_through(self):
        image = make_image(self.dir, "tiny.AppImage")
        for mode, (wrap, env) in self.modes().items():
            for name, args in self.CASES.items():
                with self.subTest(mode=mode, case=name):
                    argv = [image, *args]
                    run, notes, tmp = self.run_image(wrap(argv) if wrap else argv, env=env)
                    expected_status = int(args[0]) if args[0].isdigit() else 0
                    self.assertEqual(expected_status, run.returncode, run.stderr)
                    self.assertEqual(args, notes.get("ARG"))
                    self.assertEqual([str(image)], notes["APPIMAGE"])
                    self.assertEqual([str(image)], notes["ARGV0"])
                    self.assertEqual([str(self.dir)] * 2, notes["OWD"] + notes["PWD"])
                    appdir = Path(notes["APPDIR"][0])
                    self.assertEqual(tmp, appdir.parent)
                    if mode.startswith("mounted"):
                        self.assertEqual([f"{image} fuse.appimage"], notes["MOUNT"])
                    else:
                        self.assertEqual([""], notes["MOUNT"])
                        self.assertEqual(["700"], notes["MODE"], "the extracted copy is private")
                    self.assert_cleaned_up(tmp)
                    self.assertFalse(appdir.exists())

    def test_image_is_found_through_proc_not_argv0(self):
        image = make_image(self.dir, "tiny.AppImage")
        link = self.dir / "link-to-tiny"
        link.symlink_to(image)
        starts = {
            "through a link, with another argv[0]": ([ "some name", "4"], {"executable": link}),
            # As a program that checked the file through a descriptor starts it: fexecve(3).
            "from a descriptor": ([sys.executable, "-c",
                                   "import os, sys; fd = os.open(sys.argv[1], os.O_RDONLY);"
                                   " os.execve(fd, ['some name', '4'], os.environ)", image], {}),
        }
        for name, (argv, kw) in starts.items():
            with self.subTest(name):
                run, notes, tmp = self.run_image(argv, **kw)
                self.assertEqual(4, run.returncode, run.stderr)
                self.assertEqual([str(image)], notes["APPIMAGE"])
                self.assertEqual(["some name"], notes["ARGV0"])
                self.assert_cleaned_up(tmp)


class RuntimeReplaceTest(RuntimeCase):
    """An image started from $TMPDIR/zelvo-update/ puts itself in place of $APPIMAGE."""

    def setUp(self):
        super().setUp()
        self.tmp = self.private_tmp()
        self.updates = self.tmp / "zelvo-update"
        self.new = make_image(self.updates, "Zelvo-2.0.AppImage", mark="new")
        self.apps = self.dir / "apps"
        self.old = make_image(self.apps, "Zelvo.AppImage", mark="old")
        self.old.chmod(0o750)

    def start_new(self, image=None, appimage=None, env=None, wrap=None):
        image = image or self.new
        argv = [image, "7"]
        env = {"APPIMAGE": str(appimage or self.old), **(env or {})}
        run, notes, _ = self.run_image(wrap(argv) if wrap else argv, env=env, tmp=self.tmp)
        self.assertEqual(7, run.returncode, run.stderr)
        self.assertEqual("", run.stderr)
        return notes

    def assert_untouched(self, notes, before, ran_from=None):
        self.assertEqual(before, self.old.read_bytes())
        self.assertEqual([str(ran_from or self.new)], notes["APPIMAGE"])
        self.assertEqual(["Zelvo.AppImage"], sorted(p.name for p in self.apps.iterdir()))

    def test_replaces_the_appimage_that_started_the_update(self):
        new_bytes = self.new.read_bytes()
        notes = self.start_new()
        self.assertEqual(new_bytes, self.old.read_bytes())
        self.assertEqual(0o750, self.old.stat().st_mode & 0o7777)
        self.assertEqual([str(self.old)], notes["APPIMAGE"], "the new image runs as the replaced file")
        self.assertEqual(["new"], notes["MARK"])
        self.assertEqual(["Zelvo.AppImage"], sorted(p.name for p in self.apps.iterdir()))
        self.assertTrue(self.new.exists())

    def test_set_user_and_set_group_bits_are_dropped(self):
        if os.geteuid() != 0:
            skip_or_fail("needs root to give a file set-user and set-group bits")
        old_bytes, new_bytes = self.old.read_bytes(), self.new.read_bytes()
        for mode, expected in ((0o6755, 0o755), (0o4750, 0o750), (0o2711, 0o711), (0o1755, 0o1755)):
            with self.subTest(oct(mode)):
                self.old.unlink()  # a new file: the last round may still run the old one
                self.old.write_bytes(old_bytes)
                os.chmod(self.old, mode)
                self.start_new()
                self.assertEqual(new_bytes, self.old.read_bytes())
                self.assertEqual(oct(expected), oct(self.old.stat().st_mode & 0o7777))

    def test_leaves_everything_else_alone(self):
        before = self.old.read_bytes()
        elsewhere = make_image(self.tmp / "elsewhere", "Zelvo-2.0.AppImage", mark="new")
        other_app = make_image(self.dir / "other", "Other.AppImage", desktop="other.desktop")
        plain = self.dir / "plain.txt"
        plain.write_text("not an AppImage")
        cases = {
            "started outside the update folder": dict(image=elsewhere),
            "APPIMAGE names another application": dict(appimage=other_app),
            "APPIMAGE names a file that is not an AppImage": dict(appimage=plain),
            "APPIMAGE names the new image itself": dict(appimage=self.new),
        }
        for name, kw in cases.items():
            with self.subTest(name):
                notes = self.start_new(**kw)
                self.assertEqual(before, self.old.read_bytes())
                self.assertEqual([str(kw.get("image", self.new))], notes["APPIMAGE"])
                self.assertEqual(["Zelvo.AppImage"], sorted(p.name for p in self.apps.iterdir()))
        self.assertEqual("not an AppImage", plain.read_text())
        self.assertEqual(["1"], self.start_new(image=other_app, appimage=other_app)["MARK"])

    def test_a_failed_replacement_keeps_the_old_file_whole(self):
        if os.geteuid() != 0 or not shutil.which("unshare"):
            skip_or_fail("needs root and unshare (a bind mount makes the rename fail)")
        before = self.old.read_bytes()

        def pinned(argv):  # the old file is a mount point: renaming over it fails with EBUSY
            return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                    f'mount --bind "{self.old}" "{self.old}" && exec "$@"', "sh", *argv]

        notes = self.start_new(wrap=pinned)
        self.assert_untouched(notes, before)
        self.assertEqual(["new"], notes["MARK"])

    def test_empty_tmpdir_means_tmp(self):
        updates = Path("/tmp/zelvo-update")
        made = not updates.exists()
        updates.mkdir(exist_ok=True)
        new = updates / f"test-{os.getpid()}-{time.monotonic_ns()}.AppImage"
        shutil.copyfile(self.new, new)
        new.chmod(0o755)
        try:
            self.start_new(image=new, env={"TMPDIR": ""})
            self.assertEqual(self.new.read_bytes(), self.old.read_bytes())
        finally:
            new.unlink()
            if made:
                updates.rmdir()

    def test_own_folder_in_shared_tmp(self):
        # Where the program writes when another user holds /tmp/zelvo-update.
        updates = Path(f"/tmp/zelvo-update-{os.geteuid()}")
        made = not updates.exists()
        updates.mkdir(mode=0o700, exist_ok=True)
        new = updates / f"test-{os.getpid()}-{time.monotonic_ns()}.AppImage"
        shutil.copyfile(self.new, new)
        new.chmod(0o755)
        try:
            before = self.old.read_bytes()
            self.start_new(image=new, env={"TMPDIR": str(self.tmp)})
            self.assertEqual(before, self.old.read_bytes(), "with TMPDIR set it is no update folder")
            self.start_new(image=new, env={"TMPDIR": ""})
            self.assertEqual(self.new.read_bytes(), self.old.read_bytes())
        finally:
            new.unlink()
            if made:
                updates.rmdir()


if __name__ == "__main__":
    unittest.main()
