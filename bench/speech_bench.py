#!/usr/bin/python3
"""Speech: from the panel's posted window message to the start of `spd-say`, beside the
engine's floor, in one run.

    bench/run.sh speech [--speaks N] [--rounds R] [--cpus LIST]

`spd-say` on PATH is bench/spd-say-stamp, which stamps the wall-clock time of its start
(and its arguments) into a file. The page (served cross-origin isolated, so its clock ticks
finely) posts {type: 'zelvo.tts.speak', text, lang, rate} to itself, as the panel does, and
notes performance.timeOrigin + performance.now() just before; a test-server route then
waits for the stamp of that speech, which ends the call; the next message follows.

  shell  the desktop bridge answers the message: tts_speak through the page API, the
         shell's permission check and the command, which runs `which spd-say` and
         `spd-say -C` and then starts the speaking `spd-say` (the figure: its start)
  bare   the floor: a listener on the same message posts it to bench/bare-webview's
         "spawn" script message handler, which starts `spd-say` with the same arguments

The first message of a document (it also asks tts_available) is not timed. Rounds
alternate the programs; a figure is the median over rounds of each round's median (p99)."""

import json
import os
import shutil
import tempfile
import time
from pathlib import Path

from benchlib import (Figure, ISOLATED, PANEL_PATH, PANEL_URL, bare_program, median, quantile, require,
                      run_benchmark, run_page, shell_program, stamp_program)

PAGE = """<!doctype html><meta charset=utf-8><title>speech bench</title>
<script src=/report.js></script>
<script>
const cfg = __CFG__;
const message = {type: 'zelvo.tts.speak', text: 'سلام دنیا', lang: 'fa-IR', rate: 1.0};
if (!window.__ZELVO_SHELL__) {
  // The floor's own bridge: the same message, straight to a process start.
  addEventListener('message', (ev) => {
    if (!ev.data || ev.data.type !== 'zelvo.tts.speak') return;
    window.webkit.messageHandlers.spawn.postMessage(['spd-say', '-r', '0', '-l', 'fa', '--', ev.data.text]);
  });
}
async function speakOnce(n) {
  const posted = performance.timeOrigin + performance.now();
  window.postMessage(message, '*');
  const response = await fetch('/bench-stamp?n=' + n, {cache: 'no-store'});
  if (!response.ok) throw new Error('no spd-say start for message ' + n + ': ' + await response.text());
  return posted;
}
(async () => {
  try {
    await speakOnce(1);
    const posted = [];
    for (let i = 0; i < cfg.speaks; i++) posted.push(await speakOnce(i + 2));
    report({label: 'speech', isolated: self.crossOriginIsolated, posted});
  } catch (e) {
    report({label: 'speech', error: String(e)});
  }
})();
</script>"""


def add_args(parser):
    parser.add_argument("--speaks", type=int, default=200, help="timed messages per round")
    parser.add_argument("--rounds", type=int, default=5)


def speaking_starts(path):
    """Wall-clock ms of each speaking start (a `spd-say -C` cancel run is not one)."""
    starts = []
    try:
        lines = Path(path).read_text().splitlines()
    except FileNotFoundError:
        return starts
    for line in lines:
        stamp, _, args = line.partition(" ")
        if args.split(" ")[:1] != ["-C"]:
            starts.append(int(stamp) / 1e6)
    return starts


def stamp_route(path_of_run):
    """GET /bench-stamp?n=N answers once the current run's stamp file holds N speaking starts."""
    def answer(request, _body):
        n = int(request.path.partition("n=")[2] or 0)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if len(speaking_starts(path_of_run())) >= n:
                return 200, {"Content-Type": "text/plain"}, b"ok"
            time.sleep(0.0005)
        return 504, {"Content-Type": "text/plain"}, f"{len(speaking_starts(path_of_run()))} starts".encode()
    return answer


def measure(server, opts):
    require(shell_program(), bare_program(), stamp_program())
    work = Path(tempfile.mkdtemp(prefix="speech-bench.", dir=os.environ.get("ZELVO_E2E_WORK")))
    bin_dir = work / "bin"
    bin_dir.mkdir()
    shutil.copy(stamp_program(), bin_dir / "spd-say")
    current = {"stamps": work / "none"}
    server.route(PANEL_PATH, PAGE.replace("__CFG__", json.dumps({"speaks": opts.speaks})), headers=ISOLATED)
    server.route("/bench-stamp", stamp_route(lambda: current["stamps"]))
    delays = {"shell": [], "bare": []}  # per round: list of ms
    try:
        for n in range(opts.rounds):
            for name, argv in (("shell", [shell_program()]), ("bare", [bare_program(), PANEL_URL])):
                current["stamps"] = work / f"stamps.{name}.{n}"
                server.clear_reports()
                env = {"PATH": f"{bin_dir}:{os.environ['PATH']}", "ZELVO_BENCH_STAMPS": current["stamps"]}
                data = run_page(server, argv, "speech", timeout=300, env=env)
                starts = speaking_starts(current["stamps"])[1:]  # the first message is not timed
                if len(starts) != len(data["posted"]):
                    raise SystemExit(f"{name}: {len(starts)} speaking starts for {len(data['posted'])} messages")
                delays[name].append([s - p for s, p in zip(starts, data["posted"])])
    finally:
        server.clear_routes()
        shutil.rmtree(work, ignore_errors=True)

    def p99(values):
        return quantile(values, 0.99)

    print(f"\nSpeech: posted message → start of spd-say; {opts.speaks} messages per round, {opts.rounds} rounds")
    for name, rounds in delays.items():
        print(f"  {name:5}: per-round medians ms " + " ".join(f"{median(r):.2f}" for r in rounds)
              + "; p99 " + " ".join(f"{p99(r):.2f}" for r in rounds)
              + f"; smallest {min(min(r) for r in rounds):.2f}")
    return [Figure("speech, posted message → spd-say start, median", "ms", [median(r) for r in delays["shell"]],
                   "message → script message → spawn (bare)", [median(r) for r in delays["bare"]], digits=2),
            Figure("speech, posted message → spd-say start, p99", "ms", [p99(r) for r in delays["shell"]],
                   "message → script message → spawn (bare)", [p99(r) for r in delays["bare"]], digits=2)]


def main():
    run_benchmark(__doc__, add_args, measure)


if __name__ == "__main__":
    main()
