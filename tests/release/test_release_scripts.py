"""The release scripts' own rules, on small files: which time a build stamps
(scripts/source-date-epoch.sh), the version guard of scripts/release.sh, and how
scripts/verify-release.sh compares a release with a rebuild (signed updates, corrupt downloads,
another build environment, another commit). The rebuild itself is CI's reproducibility step.
"""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
SCRIPTS = REPO / "scripts"
KEYS = REPO / "tests" / "data" / "update-keys"
DEB = "zelvo-webdesign_1.0.0_amd64.deb"
APPIMAGE = "Zelvo-webdesign-1.0.0-x86_64.AppImage"
BUILDINFO = "zelvo-webdesign_1.0.0_amd64.buildinfo"


def run(*command, env=None, cwd=None):
    full_env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    full_env.update(env or {})
    return subprocess.run([str(c) for c in command], capture_output=True, text=True, env=full_env, cwd=cwd,
                          stdin=subprocess.DEVNULL, timeout=120)


def git(repo, *args):
    return subprocess.run(["git", "-C", str(repo), *args], check=True, capture_output=True, text=True).stdout.strip()


def make_repo(root, files, commit_time="1800000000"):
    """A git repository with the given files, committed at commit_time."""
    root.mkdir(parents=True)
    for name, text in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text)
    env = {"GIT_AUTHOR_DATE": f"@{commit_time} +0000", "GIT_COMMITTER_DATE": f"@{commit_time} +0000",
           "GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@t", "GIT_COMMITTER_NAME": "t", "GIT_COMMITTER_EMAIL": "t@t",
           "HOME": str(root)}
    for args in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "fixture"]):
        subprocess.run(["git", "-C", str(root), *args], check=True, capture_output=True,
                       env={**os.environ, **env})
    return root


CHANGELOG = """zelvo-webdesign (1.0.0) stable; urgency=medium

  * A release.

 -- Zelvo <desktop@zelvo.example>  Thu, 31 Dec 2026 12:00:00 +0000
"""


class SourceDateEpochTest(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.tmp)

    def epoch(self, repo, **env):
        return run(SCRIPTS / "source-date-epoch.sh", repo, env=env)

    def test_the_commit_time_unless_set_and_a_set_value_wins(self):
        repo = make_repo(self.tmp / "repo", {"packaging/changelog": CHANGELOG}, commit_time="1800000123")
        # A later clock or another time zone does not move it.
        unset = self.epoch(repo, TZ="Pacific/Kiritimati")
        self.assertEqual((0, "1800000123\n"), (unset.returncode, unset.stdout), unset.stderr)
        given = self.epoch(repo, SOURCE_DATE_EPOCH="1700000000")
        self.assertEqual((0, "1700000000\n"), (given.returncode, given.stdout), given.stderr)
        for bad in ("", "yesterday", "17e8", "-5"):
            with self.subTest(bad=bad):
                refused = self.epoch(repo, SOURCE_DATE_EPOCH=bad)
                self.assertNotEqual(0, refused.returncode)
                self.assertIn("not a number", refused.stderr)

    def test_an_unpacked_source_archive_takes_the_changelog_time(self):
        tree = self.tmp / "unpacked"
        (tree / "packaging").mkdir(parents=True)
        (tree / "packaging" / "changelog").write_text(CHANGELOG)
        got = self.epoch(tree)
        self.assertEqual((0, "1798718400\n"), (got.returncode, got.stdout), got.stderr)

    def test_a_checkout_git_cannot_read_is_an_error_not_another_time(self):
        tree = self.tmp / "broken"
        (tree / "packaging").mkdir(parents=True)
        (tree / "packaging" / "changelog").write_text(CHANGELOG)
        (tree / ".git").write_text("gitdir: /nonexistent\n")
        got = self.epoch(tree)
        self.assertNotEqual(0, got.returncode)
        self.assertEqual("", got.stdout)
        self.assertIn("set SOURCE_DATE_EPOCH", got.stderr)


class ReleaseVersionGuardTest(unittest.TestCase):
    """release.sh stops before building when the version texts disagree."""

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.tmp)

    def files(self, program="1.0.0"):
        return {
            "scripts/release.sh": (SCRIPTS / "release.sh").read_text(),
            "scripts/source-date-epoch.sh": (SCRIPTS / "source-date-epoch.sh").read_text(),
            "packaging/changelog": CHANGELOG,
            "CMakeLists.txt": "project(zelvo_webdesign VERSION 1.0.0 LANGUAGES C CXX)\n",
            "src/core/config.h": f'inline constexpr std::string_view kVersion = "{program}";\n',
            "packaging/io.zelvo.desktop.webdesign.metainfo.xml": '<releases>\n<release version="1.0.0" date="x"/>\n',
        }

    def test_a_program_version_that_differs_from_the_package_stops_the_release(self):
        repo = make_repo(self.tmp / "repo", self.files(program="1.0.1"))
        for script in ("release.sh", "source-date-epoch.sh"):
            (repo / "scripts" / script).chmod(0o755)
        got = run("bash", repo / "scripts" / "release.sh", self.tmp / "out")
        self.assertNotEqual(0, got.returncode)
        self.assertIn("the versions disagree", got.stderr)
        self.assertIn("kVersion '1.0.1'", got.stderr)
        self.assertFalse((self.tmp / "out").exists())

    def test_a_release_goes_into_an_empty_folder(self):
        out = self.tmp / "out"
        out.mkdir()
        (out / "SHA256SUMS.minisig").write_text("an old signature\n")
        got = run(SCRIPTS / "release.sh", out)
        self.assertNotEqual(0, got.returncode)
        self.assertIn("is not empty", got.stderr)


@unittest.skipUnless(shutil.which("minisign"), "minisign is not installed")
class VerifyReleaseTest(unittest.TestCase):
    """A release made of small stand-in installers, checked against a stand-in rebuild."""

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.tmp)
        self.head = git(REPO, "rev-parse", "HEAD")
        self.rebuilt = self.tmp / "rebuilt"
        self.rebuilt.mkdir()
        (self.rebuilt / DEB).write_bytes(b"!<arch>\n" + bytes(range(256)) * 40)
        (self.rebuilt / APPIMAGE).write_bytes(b"\x7fELF" + os.urandom(5000) + b"ZVMINSI")
        (self.rebuilt / BUILDINFO).write_text(self.buildinfo(["gcc-12 (= 12.2.0-14+deb12u1)"]))

    def buildinfo(self, packages, commit=None):
        lines = ["Source: zelvo-webdesign", "Version: 1.0.0", f"Commit: {commit or self.head}",
                 "Source-Date-Epoch: 1800000000", "Build-Architecture: amd64", "Installed-Build-Depends:"]
        return "\n".join(lines + [f" {p}," for p in packages[:-1]] + [f" {packages[-1]}"]) + "\n"

    def release(self, signed=True):
        """The layout of scripts/release.sh: the installers as built, the .buildinfo, and with
        signing the signed updates in updates/."""
        out = self.tmp / "release"
        out.mkdir()
        for name in (DEB, APPIMAGE, BUILDINFO):
            shutil.copy(self.rebuilt / name, out / name)
        if signed:
            (out / "updates").mkdir()
            for name in (DEB, APPIMAGE):
                self.sign_update(self.rebuilt / name, out / "updates" / name)
        self.sums(out)
        return out

    def sign_update(self, installer, output, key="test-only-a.key"):
        output.unlink(missing_ok=True)
        done = run(SCRIPTS / "sign-update.sh", KEYS / key, "1.0.0", installer, output)
        self.assertEqual(0, done.returncode, done.stderr)

    def sums(self, out, key="test-only-a.key"):
        names = [DEB, APPIMAGE, BUILDINFO]
        if (out / "updates").is_dir():
            names += [f"updates/{DEB}", f"updates/{APPIMAGE}"]
        sums = run("sha256sum", *names, cwd=out).stdout
        (out / "SHA256SUMS").write_text(sums)
        (out / "SHA256SUMS.minisig").unlink(missing_ok=True)
        signed = run("minisign", "-S", "-s", KEYS / key, "-m", out / "SHA256SUMS", "-x", out / "SHA256SUMS.minisig")
        self.assertEqual(0, signed.returncode, signed.stderr)

    PLAIN = [f"match      {DEB}", f"match      {APPIMAGE}", f"match      {BUILDINFO}"]
    UPDATES = [f"match      updates/{DEB} (signed update)", f"match      updates/{APPIMAGE} (signed update)"]

    def verify(self, release, *options):
        return run(SCRIPTS / "verify-release.sh", *options, "--rebuilt", self.rebuilt, release)

    def lines(self, got):
        return [line.split(":")[0].rstrip() for line in got.stdout.splitlines() if not line.startswith("  ")]

    def test_signed_updates_match_their_rebuild_with_the_trailer_cut_off(self):
        release = self.release()
        # The trailer is really there: the signed update is not the rebuilt file.
        self.assertNotEqual((release / "updates" / DEB).read_bytes(), (self.rebuilt / DEB).read_bytes())
        for options in ([], ["--pubkey", KEYS / "test-only-a.pub"]):
            with self.subTest(options=options):
                got = self.verify(release, *options)
                self.assertEqual(0, got.returncode, got.stdout + got.stderr)
                want = self.PLAIN + self.UPDATES
                if options:
                    want = [f"signed     SHA256SUMS (SHA256SUMS.minisig, by {KEYS / 'test-only-a.pub'})"] + want
                self.assertEqual(want, got.stdout.splitlines())

    def test_another_key_is_refused_for_the_sums_and_for_an_update(self):
        release = self.release()
        got = self.verify(release, "--pubkey", KEYS / "test-only-b.pub")
        self.assertEqual(1, got.returncode)
        self.assertIn("UNSIGNED   SHA256SUMS", got.stdout)
        # The sums and the AppImage signed by b, the .deb by a: the .deb's signature is refused.
        self.sign_update(self.rebuilt / APPIMAGE, release / "updates" / APPIMAGE, key="test-only-b.key")
        self.sums(release, key="test-only-b.key")
        got = self.verify(release, "--pubkey", KEYS / "test-only-b.pub")
        self.assertEqual(1, got.returncode)
        self.assertEqual([f"signed     SHA256SUMS (SHA256SUMS.minisig, by {KEYS / 'test-only-b.pub'})",
                          *self.PLAIN, f"BAD SIG    updates/{DEB}", f"match      updates/{APPIMAGE} (signed update)"],
                         self.lines(got))

    def test_an_installer_not_built_from_this_source_differs(self):
        release = self.release()
        # One byte of the installer changed, signed and listed as such: the signatures and the
        # sums are in order, but the source does not give these bytes.
        tampered = bytearray((self.rebuilt / DEB).read_bytes())
        tampered[100] ^= 1
        (release / DEB).write_bytes(bytes(tampered))
        self.sign_update(release / DEB, release / "updates" / DEB)
        self.sums(release)
        got = self.verify(release, "--pubkey", KEYS / "test-only-a.pub")
        self.assertEqual(1, got.returncode)
        self.assertEqual([f"signed     SHA256SUMS (SHA256SUMS.minisig, by {KEYS / 'test-only-a.pub'})",
                          f"DIFFERS    {DEB}", f"match      {APPIMAGE}", f"match      {BUILDINFO}",
                          f"DIFFERS    updates/{DEB} (signed update)", f"match      updates/{APPIMAGE} (signed update)"],
                         self.lines(got))

    def test_a_download_that_is_not_the_listed_file_is_corrupt(self):
        release = self.release(signed=False)
        with open(release / APPIMAGE, "ab") as f:
            f.write(b"\0")
        got = self.verify(release)
        self.assertEqual(1, got.returncode)
        self.assertEqual([f"match      {DEB}", f"CORRUPT    {APPIMAGE}", f"match      {BUILDINFO}"], self.lines(got))

    def test_a_malformed_trailer_is_not_cut(self):
        release = self.release()
        # The magic at the end, with a length that reaches before the file's start.
        with open(release / "updates" / DEB, "ab") as f:
            f.write((0xFFFF).to_bytes(4, "little") + b"ZVMINSIG")
        self.sums(release)
        got = self.verify(release)
        self.assertEqual(1, got.returncode)
        self.assertIn(f"DIFFERS    updates/{DEB}: malformed update signature", got.stdout)

    def test_files_missing_beside_the_sums_are_checked_by_their_line(self):
        release = self.release()
        for name in (DEB, APPIMAGE, f"updates/{DEB}"):
            (release / name).unlink()
        got = self.verify(release)
        self.assertEqual(1, got.returncode)
        self.assertEqual([*self.PLAIN, f"MISSING    updates/{DEB}", f"match      updates/{APPIMAGE} (signed update)"],
                         self.lines(got))
        (self.rebuilt / APPIMAGE).unlink()
        got = self.verify(release)
        self.assertEqual(1, got.returncode)
        self.assertIn(f"NOT BUILT  {APPIMAGE}", got.stdout)

    def test_another_build_environment_is_named_and_the_installers_decide(self):
        release = self.release()
        (self.rebuilt / BUILDINFO).write_text(self.buildinfo(["gcc-12 (= 12.2.0-14+deb12u2)"]))
        got = self.verify(release)
        self.assertEqual(0, got.returncode, got.stdout + got.stderr)
        self.assertIn(f"OTHER ENV  {BUILDINFO}", got.stdout)
        self.assertIn("  release:  gcc-12 (= 12.2.0-14+deb12u1)", got.stdout)
        self.assertIn("  here:     gcc-12 (= 12.2.0-14+deb12u2)", got.stdout)

    def test_a_release_of_another_commit_is_not_rebuilt_here(self):
        release = self.release()
        (release / BUILDINFO).write_text(self.buildinfo(["gcc-12 (= 1)"], commit="0" * 40))
        got = self.verify(release)
        self.assertEqual(1, got.returncode)
        self.assertIn("built from commit " + "0" * 40, got.stderr)
        self.assertEqual("", got.stdout)


if __name__ == "__main__":
    unittest.main()
