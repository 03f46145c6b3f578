"""The folders the program makes for the engine: the user's alone (0700), also when an older run
left them open to others."""

import os
import shutil
import tempfile
from pathlib import Path

from harness import E2ETestCase, variant, wait_until


class EngineFoldersTest(E2ETestCase):
    def test_cache_and_data_folders_are_private(self):
        for name, existing in (("made here", None), ("left open before", 0o755)):
            with self.subTest(name):
                home = Path(tempfile.mkdtemp(prefix="home.", dir=os.environ.get("ZELVO_E2E_WORK")))
                self.addCleanup(shutil.rmtree, home, True)
                cache, data = home / "cache" / "zelvo-webdesign", home / "share" / "zelvo-webdesign"
                if existing is not None:
                    for folder in (cache, data):
                        folder.mkdir(parents=True)
                        folder.chmod(existing)
                proc = self.launch(variant("local"), env={"XDG_CACHE_HOME": home / "cache",
                                                          "XDG_DATA_HOME": home / "share"})
                proc.window()
                # The engine writes into them: they are the folders it uses.
                wait_until(lambda: any(cache.iterdir()) and any(data.iterdir()), timeout=15)
                for folder in (cache, data):
                    self.assertEqual(oct(0o700), oct(folder.stat().st_mode & 0o7777), folder)
                if existing is None:  # the parents it had to make as well
                    self.assertEqual(oct(0o700), oct((home / "cache").stat().st_mode & 0o7777))
                proc.kill()


if __name__ == "__main__":
    import unittest
    unittest.main()
