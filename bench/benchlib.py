"""Shared by the benchmarks: the e2e harness (server, processes), the test site's names, the
programs, a table printer.

Run inside tests/e2e/netns.sh (bench/run.sh does that)."""

import statistics
import sys
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH_DIR.parent / "tests" / "e2e"))

import harness  # noqa: E402
from testsite import PANEL_PATH, PANEL_URL, labelled  # noqa: E402,F401


def shell_program():
    """The shell built for the test hosts: it loads PANEL_URL."""
    return harness.binary("ZELVO_E2E_SHELL", "tests/zelvo-e2e-remote")


def bare_program():
    return harness.bare_webview()


def programs():
    """(name, argv) of the shell and of the bare program loading the same page."""
    return [("shell", [shell_program()]), ("bare", [bare_program(), PANEL_URL])]


def start_server():
    return harness.TestServer().start()


def median(values):
    return statistics.median(values)


def table(headers, rows):
    cells = [[str(h) for h in headers]] + [[str(c) for c in row] for row in rows]
    widths = [max(len(r[i]) for r in cells) for i in range(len(headers))]
    for n, row in enumerate(cells):
        print("  ".join(c.rjust(w) if i else c.ljust(w) for i, (c, w) in enumerate(zip(row, widths))))
        if n == 0:
            print("  ".join("-" * w for w in widths))
