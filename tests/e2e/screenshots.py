"""Pictures of the shell's own parts for the README: the find bar and a download's notice, in
the default, dark and high-contrast themes and in Persian and English.

    tests/e2e/netns.sh /usr/bin/python3 tests/e2e/screenshots.py docs/screenshots

Each picture is the top right (find bar) or the foot (notice) of the window, cut from a
screenshot of the whole screen (import -window root).
"""

import subprocess
import sys
import tempfile
import time
from pathlib import Path

from harness import ShellProcess, TestServer, variant
from test_a11y import FOCUS_PAGE, key

THEMES = {"default": "Adwaita", "dark": "Adwaita:dark", "high-contrast": "HighContrast"}
LANGUAGES = ("en", "fa")
PAGE = FOCUS_PAGE.replace("/*EXTRA*/", "setTimeout(() => { location.href = '/dl/data'; }, 300);")
# (x, y, width, height) of the screen's 1920 × 1080, window maximized. The find bar is at the
# window's end: the right in English, the left in Persian.
FIND_BAR = {"en": (1420, 15, 500, 75), "fa": (0, 15, 500, 75)}
NOTICE = (560, 960, 800, 110)


def shoot(out, box):
    x, y, w, h = box
    subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", str(out)],
                   check=True, timeout=20)


def main(folder):
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    server = TestServer().start()
    server.route("/app/webdesign", PAGE)
    server.route("/dl/data", b"data\n", content_type="text/plain",
                 headers={"Content-Disposition": 'attachment; filename="data.txt"'})
    try:
        for language in LANGUAGES:
            for name, theme in THEMES.items():
                with tempfile.TemporaryDirectory() as downloads:
                    config = Path(downloads) / "config"
                    config.mkdir()
                    (config / "user-dirs.dirs").write_text(f'XDG_DOWNLOAD_DIR="{downloads}"\n')
                    proc = ShellProcess([variant("remote")],
                                        env={"LANG": "C.UTF-8", "LANGUAGE": language, "GTK_THEME": theme,
                                             "XDG_CONFIG_HOME": config})
                    try:
                        proc.window()
                        time.sleep(2.5)  # the page, its download and the notice have come
                        shoot(folder / f"notice-{language}-{name}.png", NOTICE)
                        key("ctrl+f")
                        time.sleep(0.3)
                        subprocess.run(["xdotool", "type", "--delay", "60", "word"], timeout=10)
                        time.sleep(1.0)
                        shoot(folder / f"find-bar-{language}-{name}.png", FIND_BAR[language])
                    finally:
                        proc.kill()
    finally:
        server.stop()


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "docs/screenshots")
