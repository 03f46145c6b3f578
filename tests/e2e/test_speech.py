"""Native speech end to end: the panel's zelvo.tts.* messages, the desktop bridge, the
speech commands and the spd-say processes they start.

Most tests put recording stand-ins for `which` and `spd-say` first on PATH; every run
appends its argument vector to a log, so the exact processes and arguments show. One
test drives Debian's real speech-dispatcher with espeak-ng and a silent audio output.
The panel pages are pages/speech-*.html, with their helpers in pages/speech.js.
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from pathlib import Path

from harness import E2ETestCase, panel_program, wait_until
from testsite import PANEL_HOST, PANEL_ORIGIN, PANEL_PATH, page

# Recording stand-in: one JSON line per run, [program, arg1, ...], written in one append.
RECORDER = """#!/usr/bin/python3 -I
import json, os, sys
line = json.dumps([os.path.basename(sys.argv[0])] + sys.argv[1:]) + "\\n"
fd = os.open({log!r}, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
os.write(fd, line.encode())
sys.exit({status})
"""

def speak(**fields):
    return {"post": {"type": "zelvo.tts.speak", **fields}}


STOP = {"post": {"type": "zelvo.tts.stop"}}
WHICH = ["which", "spd-say"]
CANCEL = ["spd-say", "-C"]

# Speak messages as the panel sends them, and the runs each must cause after its own
# `which spd-say` lookup (tts_speak looks the client up on every call).
SPEAK_CASES = [
    # Defaults from the bridge: lang "fa-IR" -> "fa", rate 1.0 -> "0".
    ({"text": "سلام دنیا"}, [CANCEL, ["spd-say", "-r", "0", "-l", "fa", "--", "سلام دنیا"]]),
    # (0.755 - 1) * 100 is exactly -24.5 in 32-bit float, rounded away from zero; a leading
    # hyphen stays text.
    ({"text": "-n hello", "lang": "en_US", "rate": 0.755},
     [CANCEL, ["spd-say", "-r", "-25", "-l", "en", "--", "-n hello"]]),
    # Empty lang is still passed; the bridge trims the blanks around the text.
    ({"text": "  padded\t", "lang": "", "rate": 2}, [CANCEL, ["spd-say", "-r", "100", "-l", "", "--", "padded"]]),
    # The bridge passes 0.05 on; the shell clamps it to 0.1.
    ({"text": "slow", "lang": "de", "rate": 0.05}, [CANCEL, ["spd-say", "-r", "-90", "-l", "de", "--", "slow"]]),
    ({"text": "ب" * 401, "lang": "FA-ir", "rate": 1.2},
     [CANCEL, ["spd-say", "-r", "20", "-l", "FA", "--", "ب" * 400]]),
    # The bridge's cut falls between the halves of an emoji; the lone half arrives as U+FFFD.
    ({"text": "x" * 399 + "\U0001F600"}, [CANCEL, ["spd-say", "-r", "0", "-l", "fa", "--", "x" * 399 + "\ufffd"]]),
    # NEL is Unicode white space but not JavaScript's: the shell finds nothing to say.
    ({"text": "\u0085\u3000"}, []),
    # A NUL cannot reach a process: the cancel runs, the speaking process is never started.
    ({"text": "a\u0000b"}, [CANCEL]),
]


class SpeechCase(E2ETestCase):
    def panel(self):
        return panel_program()

    def stand_ins(self, which_status=0):
        """A bin folder with recording `which` and `spd-say`; returns (env, runs())."""
        folder = Path(tempfile.mkdtemp(prefix="speech.", dir=os.environ.get("ZELVO_E2E_WORK")))
        self.addCleanup(shutil.rmtree, folder, True)
        log = folder / "runs.log"
        log.touch()
        (folder / "bin").mkdir()
        for name, status in (("which", which_status), ("spd-say", 0)):
            script = folder / "bin" / name
            script.write_text(RECORDER.format(log=str(log), status=status))
            script.chmod(0o755)

        def runs():
            return [json.loads(line) for line in log.read_text().splitlines()]

        return {"PATH": f"{folder / 'bin'}:{os.environ['PATH']}"}, runs

    def run_panel(self, steps, env, timeout=30):
        self.server.route(PANEL_PATH, page("speech-steps.html", steps=steps), host=PANEL_HOST)
        self.launch(self.panel(), env=env)
        return self.server.wait_reports(["done"], timeout=timeout)["done"]["data"]["results"]

    def settled_runs(self, runs, count):
        """The log once it holds `count` runs and nothing more arrives for a moment."""
        try:
            wait_until(lambda: len(runs()) >= count, timeout=5)
        except TimeoutError:
            pass
        time.sleep(0.3)
        return runs()


class StandInSpeechTest(SpeechCase):
    def test_protocol_runs_spd_say_with_exact_arguments(self):
        env, runs = self.stand_ins()
        steps = [STOP, {"ping": 3000}, {"ping": 3000}]
        expected = [WHICH]  # the first ping's probe; the second answers from the bridge's cache
        for fields, after in SPEAK_CASES:
            steps.append(speak(**fields))
            expected += [WHICH, *after]
        steps += [speak(text=" \t\n "), STOP]  # blank for the bridge too: nothing is called
        expected += [WHICH, CANCEL]

        results = self.run_panel(steps, env)

        own = {"origin": PANEL_ORIGIN, "fromTarget": True}
        self.assertEqual([own, own], results)
        self.assertEqual(expected, self.settled_runs(runs, len(expected)))

    def test_without_spd_say_no_pong_and_nothing_spoken(self):
        env, runs = self.stand_ins(which_status=1)
        steps = [{"ping": 1500}, speak(text="سلام"), STOP,
                 {"invoke": ["tts_speak", {"text": ""}]},
                 {"invoke": ["tts_stop", {}]},
                 {"invoke": ["tts_available", {}]}]

        results = self.run_panel(steps, env)

        self.assertEqual([None, {"err": "no tts backend"}, {"ok": None}, {"ok": False}], results)
        # Probe, then tts_speak's and tts_stop's own lookups; the page's speak and stop
        # messages call nothing, and tts_available answers from the cache.
        self.assertEqual([WHICH] * 3, self.settled_runs(runs, 3))

    def test_stuck_cancel_is_ended_and_the_window_goes_on(self):
        # speech-dispatcher stalled: every `spd-say -C` hangs after it has been recorded.
        env, runs = self.stand_ins()
        spd_say = Path(env["PATH"].split(":")[0]) / "spd-say"
        spd_say.write_text(spd_say.read_text().replace(
            "sys.exit(", "import time\nif sys.argv[1:2] == ['-C']: time.sleep(120)\nsys.exit("))
        # Each utterance gets the time to record itself before the next call ends it.
        steps = [{"invoke": ["tts_speak", {"text": "one"}]}, {"sleep": 500},
                 {"invoke": ["tts_speak", {"text": "two"}]}, {"sleep": 500},
                 {"invoke": ["tts_stop", {}]},
                 {"invoke": ["tts_available", {}]}]

        results = self.run_panel(steps, env, timeout=60)

        self.assertEqual([{"ok": None}, {"ok": None}, {"ok": None}, {"ok": True}], results)
        expected = [WHICH, CANCEL, ["spd-say", "-r", "0", "--", "one"],
                    WHICH, CANCEL, ["spd-say", "-r", "0", "--", "two"], WHICH, CANCEL, WHICH]
        # A started utterance records itself when it gets to it, so only the set of runs is fixed.
        self.assertCountEqual(expected, self.settled_runs(runs, len(expected)))

    def test_storm_with_a_stalled_server_keeps_one_speaker_and_leaves_nothing(self):
        # speech-dispatcher stalled: every spd-say run, cancel or speech, hangs once recorded.
        env, runs = self.stand_ins()
        spd_say = Path(env["PATH"].split(":")[0]) / "spd-say"
        spd_say.write_text(spd_say.read_text().replace("sys.exit(", "import time\ntime.sleep(120)\nsys.exit("))

        def spd_says():
            """Processes running the stand-in, wherever they are."""
            found = []
            for entry in Path("/proc").iterdir():
                try:
                    if entry.name.isdigit() and str(spd_say).encode() in (entry / "cmdline").read_bytes():
                        found.append(int(entry.name))
                except OSError:
                    pass
            return found

        go = threading.Event()
        self.addCleanup(go.set)

        def answer_go(_request, _body):
            go.wait(60)
            return 200, {"Content-Type": "text/plain"}, b"go"

        self.server.route("/go", answer_go, host=PANEL_HOST)
        self.server.route(PANEL_PATH, page("speech-storm.html", speaks=50), host=PANEL_HOST)
        proc = self.launch(self.panel(), env=env)

        storm = self.server.wait_reports(["storm"], timeout=60)["storm"]["data"]

        # The window answered the trivial call while the first speak's cancel hung.
        self.assertEqual("app.name", storm["order"][0])
        self.assertEqual({"ok": "Zelvo-webdesign"}, storm["name"])
        self.assertEqual([f"speak {i}" for i in range(50)], storm["order"][1:])
        self.assertEqual([{"ok": None}] * 50, storm["answers"])
        last = ["spd-say", "-r", "0", "--", "t49"]
        wait_until(lambda: last in runs(), timeout=10)  # a started run records itself when it gets to it
        speaking = [r for r in runs() if r[:2] == ["spd-say", "-r"]]
        self.assertLessEqual(len(speaking), 3)  # the rest were replaced by the newest
        self.assertEqual(last, speaking[-1])
        self.assertEqual(1, len(spd_says()))  # only the newest speaks

        cancels = len([r for r in runs() if r == CANCEL])
        go.set()
        self.server.wait_reports(["stopping"], timeout=30)
        wait_until(lambda: len([r for r in runs() if r == CANCEL]) > cancels, timeout=10)  # the stop's cancel hangs
        os.kill(proc.pid, signal.SIGTERM)
        self.assertEqual(0, proc.wait(30))
        self.assertEqual([], spd_says())

    def test_child_frames_pong_goes_to_the_trusted_child_only(self):
        env, runs = self.stand_ins()
        # Frames of a.b.zelvo.test, evilzelvo.test and other.test, each pinging its parent.
        self.server.route(PANEL_PATH, page("speech-frames.html"), host=PANEL_HOST)
        self.launch(self.panel(), env=env)

        reports = self.server.wait_reports(["a.b.zelvo.test", "evilzelvo.test", "other.test"], timeout=30)

        self.assertEqual({"origin": PANEL_ORIGIN, "fromTarget": True},
                         reports["a.b.zelvo.test"]["data"]["pong"])
        self.assertIsNone(reports["evilzelvo.test"]["data"]["pong"])  # ends with the domain, no dot
        self.assertIsNone(reports["other.test"]["data"]["pong"])
        self.assertEqual([WHICH], self.settled_runs(runs, 1))

    def test_reload_installs_the_bridge_afresh(self):
        env, runs = self.stand_ins()
        self.server.route(PANEL_PATH, page("speech-reload.html"), host=PANEL_HOST)
        self.launch(self.panel(), env=env)

        reports = self.server.wait_reports(["load1", "load2"], timeout=30)

        for label in ("load1", "load2"):
            self.assertEqual({"label": label, "installed": True, "pong": True}, reports[label]["data"])
        # The new document probes again, but availability is known to the process already.
        self.assertEqual([WHICH], self.settled_runs(runs, 1))


class SpeechDispatcherTest(SpeechCase):
    """The program's real spd-say against a private speech-dispatcher with espeak-ng.

    The server plays through libao's null driver, so no sound card is needed; its log
    at level 5 shows each client command and the text it passed to the output module."""

    def start_server(self):
        server = shutil.which("speech-dispatcher")
        if not server or not shutil.which("spd-say"):
            self.skipTest("speech-dispatcher or spd-say is not installed")
        if not Path("/usr/lib/speech-dispatcher-modules/sd_espeak-ng").exists():
            self.skipTest("speech-dispatcher-espeak-ng is not installed")
        root = Path(tempfile.mkdtemp(prefix="speechd.", dir=os.environ.get("ZELVO_E2E_WORK")))
        self.addCleanup(shutil.rmtree, root, True)
        conf, logs, home = root / "conf", root / "log", root / "home"
        for folder in (conf / "modules", logs, home):
            folder.mkdir(parents=True)
        shutil.copy("/etc/speech-dispatcher/modules/espeak-ng.conf", conf / "modules")
        (conf / "speechd.conf").write_text(
            f'LogLevel 5\nLogDir "{logs}"\nAudioOutputMethod "libao"\n'
            'AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"\nDefaultModule espeak-ng\n')
        (home / ".libao").write_text("default_driver=null\n")
        socket = root / "speechd.sock"
        env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                   XDG_RUNTIME_DIR=str(root))
        out = open(root / "server.out", "wb")
        proc = subprocess.Popen([server, "-s", "-t", "0", "-C", str(conf), "-S", str(socket), "-l", "5",
                                 "-L", str(logs), "-P", str(root / "pid")],
                                env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                start_new_session=True)

        def stop():
            try:
                os.killpg(proc.pid, signal.SIGKILL)  # the server and its module process
            except ProcessLookupError:
                pass
            proc.wait(5)
            out.close()

        self.addCleanup(stop)
        try:
            wait_until(lambda: socket.exists() or proc.poll() is not None, timeout=10)
        except TimeoutError:
            pass
        if not socket.exists():
            self.skipTest("speech-dispatcher did not start here: "
                          + (root / "server.out").read_text(errors="replace")[-500:])
        return f"unix_socket:{socket}", logs / "speech-dispatcher.log"

    def test_speech_server_receives_the_text(self):
        address, log = self.start_server()
        text = "سلام دنیا، این یک آزمایش است"
        steps = [{"ping": 5000}, speak(text=text, lang="fa-IR", rate=1.5)]

        results = self.run_panel(steps, {"SPEECHD_ADDRESS": address})

        self.assertEqual([{"origin": PANEL_ORIGIN, "fromTarget": True}], results)

        def spoken():
            lines = log.read_text(errors="replace").splitlines()
            got = [i for i, line in enumerate(lines) if line.endswith(f"Command sent to output module: "
                                                                     f"|<speak>{text}</speak>| (0)")]
            return got and lines

        lines = wait_until(spoken, timeout=15)
        data = [line.partition(":DATA:|")[2] for line in lines if ":DATA:|" in line]
        for command in ("CANCEL ALL", "SET SELF RATE 50", "SET SELF LANGUAGE fa", text):
            self.assertIn(command, data)
        self.assertLess(data.index("CANCEL ALL"), data.index(text))  # the cancel run comes first
        # espeak-ng turned it into sound: the module's end of speech came back.
        wait_until(lambda: "702 END" in log.read_text(errors="replace"), timeout=15)


if __name__ == "__main__":
    import unittest
    unittest.main()
