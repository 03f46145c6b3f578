"""The test site, shared by tests/e2e and bench: host names, the panel's address, panel pages.

The test builds (tests/CMakeLists.txt) load PANEL_URL; netns.sh maps HOSTS to 127.0.0.1 and
certifies them; TestServer (harness.py) serves pages/ on every host. Page scripts live in
pages/; page(name, **params) reads one and puts params where it says /*PARAMS*/, as
`const PARAMS = {...};`. In the pages, report.js gives report() and call() (an answer as
{ok: value} or {err: text}). Keep this module to such names and small helpers.
"""

import json
from pathlib import Path

PAGES_DIR = Path(__file__).resolve().parent / "pages"

HOSTS = ("app.zelvo.test", "a.b.zelvo.test", "zelvo.test", "evilzelvo.test", "other.test")
PANEL_HOST = HOSTS[0]
PANEL_ORIGIN = f"https://{PANEL_HOST}"
PANEL_PATH = "/app/webdesign"
PANEL_URL = f"{PANEL_ORIGIN}{PANEL_PATH}?standalone=1"
REPORT_URL = f"{PANEL_ORIGIN}/report"  # also written in pages/report.js


def page(name, **params):
    """pages/<name> as text, with params in place of /*PARAMS*/."""
    text = (PAGES_DIR / name).read_text()
    if params:
        if "/*PARAMS*/" not in text:
            raise ValueError(f"pages/{name} takes no parameters")
        text = text.replace("/*PARAMS*/", f"const PARAMS = {json.dumps(params)};")
    return text


def labelled(label):
    """A wait_report() predicate: the report whose data has this label."""
    return lambda r: isinstance(r["data"], dict) and r["data"].get("label") == label


if __name__ == "__main__":  # netns.sh reads the host names from here
    print(*HOSTS)
