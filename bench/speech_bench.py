#!/usr/bin/python3
"""Speech: from the panel's posted window message to the start of `spd-say`, beside the
engine's floor, in one run.

    bench/run.sh speech [--speaks N] [--rounds R] [--storm-speaks N] [--storm-calls M] [--cpus LIST]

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
alternate the programs; a figure is the median over rounds of each round's median (p99).

The storm (--storm-speaks N, 0 leaves it out): `spd-say` on PATH hangs on every run, as when
speech-dispatcher has stalled. In one shell run per round the page times --storm-calls
trivial calls (invoke('app.name')) each by itself twice: once with no speech going on, and
once right after it has sent N tts_speak calls without waiting for them (the storm); the two
phases swap places from round to round. The figure is the storm's median (p99) against the
quiet one's, the ratio taken in each round. The page also tells how many speaks had been
answered when the timed calls of the storm were done (they should be few: the calls ran
during the storm)."""

import json
import os
import shutil
import signal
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


STORM_PAGE = """<!doctype html><meta charset=utf-8><title>speech storm bench</title>
<script src=/report.js></script>
<script>
const cfg = __CFG__;
const shell = window.__ZELVO_SHELL__;
async function timeCalls() {
  const times = [];
  for (let i = 0; i < cfg.calls; i++) {
    const t0 = performance.now();
    await shell.ipc.invoke('app.name', {});
    times.push(performance.now() - t0);
  }
  return times;
}
async function storm() {
  let answered = 0;
  const speaks = [];
  for (let i = 0; i < cfg.speaks; i++)
    speaks.push(shell.ipc.invoke('tts_speak', {text: 'storm ' + i}).finally(() => { answered++; }));
  const times = await timeCalls();
  const answeredDuring = answered;
  const answers = await Promise.allSettled(speaks);
  return {times, answeredDuring, failed: answers.filter((a) => a.status !== 'fulfilled').length};
}
(async () => {
  try {
    for (let i = 0; i < 50; i++) await shell.ipc.invoke('app.name', {});  // warm
    const out = {label: 'storm', isolated: self.crossOriginIsolated};
    if (cfg.stormFirst) { out.storm = await storm(); out.quiet = await timeCalls(); }
    else { out.quiet = await timeCalls(); out.storm = await storm(); }
    report(out);
  } catch (e) {
    report({label: 'storm', error: String(e)});
  }
})();
</script>"""

# spd-say of a stalled speech-dispatcher: every run hangs.
STALLED_SPD_SAY = "#!/bin/sh\nexec /bin/sleep 120\n"


def add_args(parser):
    parser.add_argument("--speaks", type=int, default=200, help="timed messages per round")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--storm-speaks", type=int, default=1000, help="speaks of the storm (0: no storm)")
    parser.add_argument("--storm-calls", type=int, default=300, help="timed trivial calls per phase and round")


def end_gracefully(proc):
    """SIGTERM, as a desktop session ends the program: it ends its speech runs on the way out."""
    os.kill(proc.pid, signal.SIGTERM)
    proc.wait(30)


def measure_storm(server, opts):
    work = Path(tempfile.mkdtemp(prefix="speech-storm.", dir=os.environ.get("ZELVO_E2E_WORK")))
    (work / "bin").mkdir()
    stalled = work / "bin" / "spd-say"
    stalled.write_text(STALLED_SPD_SAY)
    stalled.chmod(0o755)
    env = {"PATH": f"{work / 'bin'}:{os.environ['PATH']}"}
    rounds = []
    try:
        for n in range(opts.rounds):
            cfg = {"speaks": opts.storm_speaks, "calls": opts.storm_calls, "stormFirst": n % 2 == 1}
            server.route(PANEL_PATH, STORM_PAGE.replace("__CFG__", json.dumps(cfg)), headers=ISOLATED)
            server.clear_reports()
            rounds.append(run_page(server, [shell_program()], "storm", timeout=300, env=env, keep=end_gracefully))
    finally:
        server.clear_routes()
        shutil.rmtree(work, ignore_errors=True)

    def p99(values):
        return quantile(values, 0.99)

    print(f"\nSpeech storm: {opts.storm_calls} app.name calls, each timed, during {opts.storm_speaks} tts_speak "
          f"calls with a stalled spd-say and without; {opts.rounds} rounds")
    for name, pick in (("quiet", lambda r: r["quiet"]), ("storm", lambda r: r["storm"]["times"])):
        print(f"  {name}: per-round medians µs " + " ".join(f"{median(pick(r)) * 1000:.0f}" for r in rounds)
              + "; p99 " + " ".join(f"{p99(pick(r)) * 1000:.0f}" for r in rounds))
    print("  speaks answered when the storm's timed calls were done: "
          + " ".join(str(r["storm"]["answeredDuring"]) for r in rounds)
          + f" of {opts.storm_speaks}; failed speaks: " + " ".join(str(r["storm"]["failed"]) for r in rounds))
    figures = []
    for stat, label in ((median, "median"), (p99, "p99")):
        figures.append(Figure(f"trivial call during {opts.storm_speaks} speaks, stalled spd-say, {label}", "µs",
                              [stat(r["storm"]["times"]) * 1000 for r in rounds], "the same call, no speech",
                              [stat(r["quiet"]) * 1000 for r in rounds]))
    return figures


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
    figures = [Figure("speech, posted message → spd-say start, median", "ms", [median(r) for r in delays["shell"]],
                      "message → script message → spawn (bare)", [median(r) for r in delays["bare"]], digits=2),
               Figure("speech, posted message → spd-say start, p99", "ms", [p99(r) for r in delays["shell"]],
                      "message → script message → spawn (bare)", [p99(r) for r in delays["bare"]], digits=2)]
    if opts.storm_speaks > 0:
        figures += measure_storm(server, opts)
    return figures


def main():
    run_benchmark(__doc__, add_args, measure)


if __name__ == "__main__":
    main()
