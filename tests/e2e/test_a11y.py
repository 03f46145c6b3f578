"""What a screen reader and a keyboard user meet of the shell's own parts (dialogs, the find
bar, notices, the unreachable page), read over a real AT-SPI bus as Orca reads it, in the
language that the desktop chose (LANG=C.UTF-8 with LANGUAGE=fa or en).

The bus is this run's own (at-spi-bus-launcher on the run's session bus); the program is
started without NO_AT_BRIDGE, so that GTK and the engine's web process both join it.
"""

import json
import os
import subprocess
import time
from pathlib import Path

import test_sandbox
from harness import E2ETestCase, TestServer, variant, wait_until
from testsite import labelled

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
except (ImportError, ValueError):  # python3-gi or gir1.2-atspi-2.0 missing
    Atspi = None

PANEL_PATH = "/app/webdesign"
BUS_LAUNCHER = Path("/usr/libexec/at-spi-bus-launcher")
SCREENSHOTS = os.environ.get("ZELVO_E2E_SCREENSHOTS")  # a folder: the tests leave pictures there

# A page with a first and a last element, which says where its focus goes.
FOCUS_PAGE = """<!doctype html><html lang=en><meta charset=utf-8><title>Focus</title>
<script src=/report.js></script>
<button id=first>First</button> <p>a word, a word and a word</p> <button id=last>Last</button>
<script>
document.addEventListener('focusin', (e) => report({label: 'focus', id: e.target.id}));
/*EXTRA*/
report({label: 'loaded'});
</script>"""


# Where AT-SPI sees the keys when they come back to the page: the web view (the engine tells
# nothing new of the element that kept the page's focus), its document or one of its elements.
PAGE_FOCUS = {("filler", ""), ("document web", "Focus"), ("push button", "Last"), ("push button", "First")}


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], capture_output=True, timeout=10)


def key(*keys):
    xdotool("key", "--clearmodifiers", *keys)


def pump(seconds=0.0):
    """Runs the loop that AT-SPI events arrive on, for at least `seconds`."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        while context.iteration(False):
            pass
        if time.monotonic() >= end:
            return
        time.sleep(0.02)


def pumped(pred, timeout=10.0, events=None):
    """wait_until, with AT-SPI's events delivered meanwhile; on a timeout, the last events seen."""
    try:
        return wait_until(lambda: (pump(), pred())[1], timeout)
    except TimeoutError:
        raise TimeoutError(f"condition not met; last events:\n{events!r}") from None


def role(obj):
    return obj.get_role_name()


def walk(obj, pages=False, depth=0):
    """The accessibles under obj; those of the page's process only when `pages` is set (a page
    that its own dialog holds cannot answer)."""
    yield obj
    if depth > 40:
        return
    try:
        children = [obj.get_child_at_index(i) for i in range(obj.get_child_count())]
    except GLib.Error:
        return
    for child in children:
        if child is None:
            continue
        if not pages and child.get_process_id() != obj.get_process_id():
            continue
        yield from walk(child, pages, depth + 1)


def related(obj, relation):
    for rel in obj.get_relation_set():
        if rel.get_relation_type() == relation:
            return [rel.get_target(i) for i in range(rel.get_n_targets())]
    return []


class Events:
    """The AT-SPI events of some types, as (type, detail1, role, name, description) in order."""

    def __init__(self, *types):
        self.seen = []
        self._listener = Atspi.EventListener.new(self._on_event)
        for kind in types:
            self._listener.register(kind)
        self._types = types

    def _on_event(self, event):
        try:
            source = event.source
            self.seen.append((event.type, event.detail1, role(source), source.get_name() or "",
                              source.get_description() or ""))
        except GLib.Error:
            pass

    def stop(self):
        for kind in self._types:
            self._listener.deregister(kind)

    def __repr__(self):
        return "\n".join(map(repr, self.seen[-15:]))

    def focused(self):
        """(role, name) of the object that got the focus last."""
        gains = [e for e in self.seen if e[0].startswith("object:state-changed:focused") and e[1] == 1]
        return gains[-1][2:4] if gains else None


_bus = None


def setUpModule():
    """The accessibility bus of this run, on its session bus, once: the AT-SPI client library
    keeps its first connection."""
    global _bus
    if Atspi is None or not BUS_LAUNCHER.is_file() or "ZELVO_E2E_CERT" not in os.environ:
        return
    _bus = subprocess.Popen([str(BUS_LAUNCHER), "--launch-immediately"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    time.sleep(0.5)
    Atspi.set_timeout(3000, 15000)


def tearDownModule():
    if _bus is not None:
        os.killpg(_bus.pid, 9)
        _bus.wait(5)


class A11yCase(E2ETestCase):
    def setUp(self):
        super().setUp()
        if _bus is None:
            self.skipTest("no AT-SPI (packages at-spi2-core, python3-gi, gir1.2-atspi-2.0)")
        self.events = Events("object:state-changed:focused", "object:state-changed:showing",
                             "object:property-change:accessible-description")
        self.addCleanup(self.events.stop)

    def start(self, language, page=None, program="remote", theme=None):
        if page is not None:
            self.server.route(PANEL_PATH, page)
        env = {"NO_AT_BRIDGE": None, "LANG": "C.UTF-8", "LC_ALL": None, "LANGUAGE": language}
        if theme:
            env["GTK_THEME"] = theme
        proc = self.launch(variant(program), env=env)
        proc.window()
        return proc

    def app(self, proc, timeout=15.0):
        def found():
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                child = desktop.get_child_at_index(i)
                if child is not None and child.get_process_id() == proc.pid:
                    return child
            return None
        return pumped(found, timeout)

    def find(self, proc, pred, timeout=10.0):
        """The first of the program's accessibles (outside the page) that pred(obj) takes."""
        return pumped(lambda: next((o for o in walk(self.app(proc)) if pred(o)), None), timeout)

    def focus_report(self, *elements):
        """The page's report that one of `elements` got the focus."""
        return self.server.wait_report(lambda r: labelled("focus")(r) and r["data"]["id"] in elements, timeout=10)

    def shot(self, name):
        if SCREENSHOTS:
            Path(SCREENSHOTS).mkdir(parents=True, exist_ok=True)
            subprocess.run(["import", "-window", "root", str(Path(SCREENSHOTS) / f"{name}.png")], timeout=20)


class DialogTest(A11yCase):
    """Every kind of page dialog, in Persian: a dialog the host speaks, saying the message; a
    prompt's entry labelled by it; the keys back in the page afterwards; no complaint of GLib."""

    def test_each_kind_of_dialog_names_its_host_and_gives_the_keys_back(self):
        extra = """
const kinds = {alert: () => alert('Saved'), confirm: () => confirm('Delete it?'),
               prompt: () => prompt('Your name?', 'Ada')};
let next = 0;
const order = ['alert', 'confirm', 'prompt'];
document.getElementById('first').addEventListener('click', () => {
  const kind = order[next++];
  report({label: 'answer', kind, value: kinds[kind]()});
});"""
        proc = self.start("fa", FOCUS_PAGE.replace("/*EXTRA*/", extra))
        self.server.wait_report(labelled("loaded"))
        self.app(proc)
        cases = [("alert", "Saved", [], None), ("confirm", "Delete it?", [], True),
                 ("prompt", "Your name?", ["ctrl+a", "G", "r", "a", "c", "e"], "Grace")]
        key("Tab")  # the page has the keys from the start: its first element
        self.focus_report("first")
        for kind, message, typed, answer in cases:
            with self.subTest(kind=kind):
                key("Return")
                dialog = self.find(proc, lambda o: role(o) == "dialog" and o.get_description() == message)
                self.assertEqual("app.zelvo.test می‌گوید", dialog.get_name())
                if kind == "prompt":
                    entry = self.find(proc, lambda o: role(o) == "text" and o.get_name() == message)
                    labels = related(entry, Atspi.RelationType.LABELLED_BY)
                    self.assertEqual([message], [label.get_name() for label in labels])
                    self.shot("dialog-prompt-fa")
                for k in typed:
                    key(k)
                key("Return")
                report = self.server.wait_report(labelled("answer"))["data"]
                self.assertEqual((kind, answer), (report["kind"], report.get("value")))
                # The keys are in the page again, where its focus was.
                key("Tab")
                self.focus_report("last")
                key("shift+Tab")
                self.focus_report("first")
        self.assertNotIn("CRITICAL", proc.stderr)
        self.assertNotIn("WARNING", proc.stderr)


def luminance(rgb):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(rgb_a, rgb_b):
    a, b = sorted((luminance(rgb_a), luminance(rgb_b)))
    return (b + 0.05) / (a + 0.05)


def colours(x, y, width, height):
    """The pixels of a part of the screen, as (r, g, b) tuples, read off the X server."""
    out = subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "-depth", "8",
                          "rgb:-"], capture_output=True, timeout=20).stdout
    return [tuple(out[i:i + 3]) for i in range(0, len(out) - 2, 3)]


def text_contrast(obj):
    """The contrast of a label's text with its background: its commonest colour (the
    background) against the one farthest from it (the glyphs' cores)."""
    extents = obj.get_extents(Atspi.CoordType.SCREEN)
    pixels = colours(extents.x, extents.y, extents.width, extents.height)
    background = max(set(pixels), key=pixels.count)
    return max(contrast(background, p) for p in pixels)


class FindBarTest(A11yCase):
    """The find bar in English and in the default, dark and high-contrast themes."""

    def test_the_find_bar_names_its_parts_and_its_count_describes_the_entry(self):
        for theme in ("Adwaita", "Adwaita:dark", "HighContrast"):
            with self.subTest(theme=theme):
                self.server.clear_reports()
                proc = self.start("en", FOCUS_PAGE.replace("/*EXTRA*/", ""), theme=theme)
                try:
                    self.check_find_bar(proc, theme)
                finally:
                    proc.kill()  # a second start would hand over to it

    def check_find_bar(self, proc, theme):
        self.server.wait_report(labelled("loaded"))
        self.app(proc)
        key("ctrl+f")
        entry = self.find(proc, lambda o: role(o) == "text" and o.get_name() == "Find")
        pumped(lambda: self.events.focused() == ("text", "Find"))
        for name in ("Previous match", "Next match", "Close find bar"):
            self.find(proc, lambda o, name=name: role(o) == "push button" and o.get_name() == name)
        for k in "word":
            key(k)
        # The count is the entry's description, which a screen reader speaks when it changes.
        pumped(lambda: entry.get_description() == "3 matches")
        self.assertIn(("object:property-change:accessible-description", "text", "Find", "3 matches"),
                      [(e[0], e[2], e[3], e[4]) for e in self.events.seen])
        count = related(entry, Atspi.RelationType.DESCRIBED_BY)
        self.assertEqual(["3 matches"], [c.get_name() for c in count])
        time.sleep(0.5)
        self.assertGreaterEqual(text_contrast(count[0]), 4.5)
        self.shot(f"find-bar-en-{theme.replace(':', '-').lower()}")
        # Escape gives the keys back to the page.
        key("Escape")
        key("Tab")
        self.focus_report("first")


class NoticeTest(A11yCase):
    """A download's notice: announced as the first notice of the run, reached by F6 and by Tab
    from the page's last element, kept while the keys are in it, and the zoom level beside it."""

    def test_the_first_notice_is_announced_and_the_keys_reach_it_and_come_back(self):
        self.server.route("/dl/data", b"data\n", content_type="text/plain",
                          headers={"Content-Disposition": 'attachment; filename="data.txt"'})
        downloads = Path(os.environ["ZELVO_E2E_WORK"]) / f"a11y-downloads.{time.monotonic_ns()}"
        downloads.mkdir()
        config = downloads / "config"
        config.mkdir()
        (config / "user-dirs.dirs").write_text(f'XDG_DOWNLOAD_DIR="{downloads}"\n')
        extra = "document.getElementById('last').addEventListener('click', () => { location.href = '/dl/data'; });"
        self.server.route(PANEL_PATH, FOCUS_PAGE.replace("/*EXTRA*/", extra))
        proc = self.launch(variant("remote"), env={"NO_AT_BRIDGE": None, "LANG": "C.UTF-8", "LC_ALL": None,
                                                   "LANGUAGE": "en", "XDG_CONFIG_HOME": config})
        proc.window()
        self.server.wait_report(labelled("loaded"))
        self.app(proc)
        key("Tab")
        self.focus_report("first")
        key("Tab")
        self.focus_report("last")
        key("Return")
        announced = ("object:state-changed:showing", 1, "notification", "Downloaded: data.txt")
        pumped(lambda: announced in [e[:4] for e in self.events.seen], 15)
        self.shot("notice-en")

        # Tab from the page's last element reaches the notice's first button, and stays there.
        key("Tab")
        pumped(lambda: self.events.focused() == ("push button", "Open folder"), events=self.events)
        pump(1.0)
        self.assertEqual(("push button", "Open folder"), self.events.focused())
        # F6 goes between the page and the notice.
        key("F6")
        pumped(lambda: self.events.focused() in PAGE_FOCUS, events=self.events)
        # The page goes on from where Tab left it, after its last element.
        key("shift+Tab")
        self.focus_report("last")
        key("F6")
        pumped(lambda: self.events.focused() == ("push button", "Open folder"), events=self.events)

        # The zoom level shows in a notice of its own; the download's stays.
        key("ctrl+plus")
        pumped(lambda: ("object:state-changed:showing", 1, "notification", "Zoom 110 %")
               in [e[:4] for e in self.events.seen])
        notices = lambda: {o.get_name() for o in walk(self.app(proc)) if role(o) == "notification"
                           and o.get_state_set().contains(Atspi.StateType.SHOWING)}
        self.assertIn("Downloaded: data.txt", pumped(notices))

        # While the keys are in it, it stays past its twelve seconds.
        pump(13)
        self.assertIn("Downloaded: data.txt", notices())
        # Closed with the keys in it: they go back to the page.
        key("Tab")
        pumped(lambda: self.events.focused() == ("push button", "Close notice"))
        key("Return")
        pumped(lambda: "Downloaded: data.txt" not in notices())
        pumped(lambda: self.events.focused() in PAGE_FOCUS, events=self.events)
        key("shift+Tab")  # and the next key goes to the page
        self.focus_report("first", "last")


class UnreachableTest(A11yCase):
    """The unreachable page in Persian keeps the focus on Retry while it asks, on its own, whether
    the panel answers; it goes to the panel once it does."""

    def test_retry_keeps_the_focus_until_the_panel_answers(self):
        proc = self.start("fa", program="late")
        app = self.app(proc)

        def document():
            return next((o for o in walk(app, pages=True) if role(o) == "document web"), None)
        doc = pumped(lambda: (d := document()) is not None and d.get_name() == "پنل در دسترس نیست" and d, 15)
        key("Tab")
        pumped(lambda: self.events.focused() == ("push button", "تلاش دوباره"))
        mark = len(self.events.seen)
        # The first automatic tries come and go (about two, then four seconds).
        pump(7)
        moved = [e for e in self.events.seen[mark:] if e[0].startswith("object:state-changed:focused")]
        self.assertEqual([], moved)
        self.assertEqual("پنل در دسترس نیست", doc.get_name())

        late = TestServer(https_ports=(9443,), http_ports=()).start()
        self.addCleanup(late.stop)
        late.route(PANEL_PATH, "<!doctype html><script src='https://app.zelvo.test/report.js'></script>"
                               "<script>report({label: 'panel-back'})</script>")
        self.server.wait_report(labelled("panel-back"), timeout=40)


# Run as the normal user, on that user's own session and accessibility buses: the program, and
# what a screen reader reads of its page's document, from the engine's sandboxed web process.
USER_PROBE = r"""
import json, os, subprocess, sys, time
import gi
from gi.repository import Gio, GLib
# Without the display: the bus launcher would write its address on the display's root window,
# where every later program on it (the other tests' too) would look first.
quiet = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
bus = subprocess.Popen([sys.argv[2], "--launch-immediately"], env=quiet, start_new_session=True)
time.sleep(0.5)
session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                            GLib.VariantType.new("(s)"), Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
os.environ["AT_SPI_BUS_ADDRESS"] = address
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
env = {k: v for k, v in os.environ.items() if k != "NO_AT_BRIDGE"}
program = subprocess.Popen([sys.argv[1]], env=env, stdout=subprocess.DEVNULL, start_new_session=True)
Atspi.set_timeout(3000, 15000)
found = None
def walk(obj, depth=0):
    yield obj
    if depth < 40:
        for i in range(obj.get_child_count()):
            child = obj.get_child_at_index(i)
            if child is not None:
                yield from walk(child, depth + 1)
try:
    for _ in range(150):
        desktop = Atspi.get_desktop(0)
        apps = [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]
        for app in apps:
            if app is not None and app.get_process_id() == program.pid:
                for o in walk(app):
                    if o.get_role_name() == "document web" and o.get_name():
                        found = {"name": o.get_name(), "web_pid": o.get_process_id(), "pid": program.pid}
        if found:
            break
        time.sleep(0.2)
finally:
    os.killpg(program.pid, 9)
    os.killpg(bus.pid, 9)
print(json.dumps(found))
"""


class NormalUserTest(A11yCase):
    """A normal user's program, with the engine's sandbox on: its page's document is read over the
    user's own accessibility bus."""

    make_user = test_sandbox.NormalUserTest.make_user

    def test_a_screen_reader_reads_the_sandboxed_page(self):
        if not Path("/usr/bin/bwrap").is_file():
            self.skipTest("bubblewrap is not installed")
        uid, home = self.make_user()
        self.server.route(PANEL_PATH, FOCUS_PAGE.replace("/*EXTRA*/", ""))
        probe = home / "probe.py"
        probe.write_text(USER_PROBE)
        env = {"HOME": home, "XDG_RUNTIME_DIR": home / "run", "XDG_CACHE_HOME": home / "cache",
               "XDG_CONFIG_HOME": home / "config", "XDG_DATA_HOME": home / "data", "TMPDIR": home / "tmp",
               "DBUS_SESSION_BUS_ADDRESS": None, "NO_AT_BRIDGE": None, "USER": "zelvo-e2e",
               "LOGNAME": "zelvo-e2e", "LANG": "C.UTF-8", "LANGUAGE": "fa"}
        proc = self.launch("/usr/bin/setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--",
                           "dbus-run-session", "--", "/usr/bin/python3", probe, variant("remote"), BUS_LAUNCHER,
                           env=env)
        self.assertEqual(0, proc.wait(60), proc.stderr)
        self.assertNotIn("sandbox is off", proc.stderr)
        found = json.loads(proc.stdout.strip().splitlines()[-1])
        self.assertIsNotNone(found, proc.stderr)
        self.assertEqual("Focus", found["name"])
        self.assertNotEqual(found["pid"], found["web_pid"], "the document comes from the web process")
