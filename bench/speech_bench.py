#!/usr/bin/python3
"""Speech round trips as the panel sees them, beside the page-call floor, in one run.

    ZELVO_E2E_BUILD=<build dir> bench/speech_bench.py [--iterations N] [--documents D]

Runs the end-to-end build of the program (tests/zelvo-e2e-remote) inside
tests/e2e/netns.sh (it re-executes itself there; needs root), with `which` and `spd-say`
stand-ins that exit at once, so the figures are the shell's and the bridge's own cost
plus process start-up, not speech. Measured in the panel window, interleaved round by round:

    app.name         the trivial page call: page API, permission check, answer (the floor)
    tts_available    a page call answered from the process's availability cache
    ping -> pong     steady state: the bridge answers from its per-document cache
    tts_speak        which + waited cancel run + started speaking process
    tts_stop         which + waited cancel run
and single first calls: the very first ping of the process (its probe runs the one
`which` lookup), the first ping of later documents (a probe answered from the cache) and,
for comparison, the first app.name of a document.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
E2E = HERE.parent / "tests" / "e2e"

BENCH_JS = r"""
// performance.now() is coarsened to whole milliseconds here, so steady-state figures time
// BATCH calls back to back and count each batch as one iteration (its mean).
const N = %(iterations)d, DOCS = %(documents)d, BATCH = %(batch)d, WARMUP = 20;
function ping(ms) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => done(false), ms);
    function on(ev) { if (ev.data && ev.data.type === 'zelvo.tts.pong') done(true); }
    function done(v) { clearTimeout(timer); removeEventListener('message', on); resolve(v); }
    addEventListener('message', on);
    window.postMessage({type: 'zelvo.tts.ping'}, '*');
  });
}
const pong = () => ping(5000).then((ok) => { if (!ok) throw new Error('no pong'); });
const invoke = (cmd, args) => window.__ZELVO_SHELL__.ipc.invoke(cmd, args);
const KINDS = {
  'app.name': () => invoke('app.name', {}),
  'tts_available': () => invoke('tts_available', {}),
  'ping -> pong': pong,
  'tts_speak': () => invoke('tts_speak', {text: 'سلام', lang: 'fa-IR', rate: 1.0}),
  'tts_stop': () => invoke('tts_stop', {}),
};
function keep(key, value) {
  const list = JSON.parse(sessionStorage.getItem(key) || '[]');
  list.push(value);
  sessionStorage.setItem(key, JSON.stringify(list));
}
(async () => {
  try {
    // Documents alternate their first page call: a ping (whose probe is the document's
    // first tts_available) or app.name, to tell the probe from a document's first call.
    const load = Number(sessionStorage.getItem('load') || 0) + 1;
    sessionStorage.setItem('load', load);
    const firstIsPing = load %% 2 === 1;
    let t = performance.now();
    await (firstIsPing ? pong() : KINDS['app.name']());
    keep(firstIsPing ? 'firstPing' : 'firstCall', performance.now() - t);
    if (load < 2 * DOCS) { location.reload(); return; }

    const samples = {};
    for (const name in KINDS) {
      samples[name] = [];
      for (let i = 0; i < WARMUP; i++) await KINDS[name]();
    }
    for (let i = 0; i < N; i++) {
      for (const name in KINDS) {
        t = performance.now();
        for (let k = 0; k < BATCH; k++) await KINDS[name]();
        samples[name].push((performance.now() - t) / BATCH);
      }
    }
    await report({label: 'bench', samples, firstPing: JSON.parse(sessionStorage.getItem('firstPing')),
                  firstCall: JSON.parse(sessionStorage.getItem('firstCall'))});
  } catch (e) {
    await report({label: 'bench', error: String(e)});
  }
})();
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--iterations", type=int, default=500)
    parser.add_argument("--batch", type=int, default=20, help="calls timed together as one iteration")
    parser.add_argument("--documents", type=int, default=30,
                        help="documents (reloads) whose first ping is timed, and as many whose first app.name is")
    opts = parser.parse_args()

    if "ZELVO_E2E_CERT" not in os.environ:  # not yet inside the test namespace
        os.environ.setdefault("ZELVO_E2E_BUILD", str(HERE.parent / "build"))
        os.execv(str(E2E / "netns.sh"), [str(E2E / "netns.sh"), sys.executable, __file__, *sys.argv[1:]])

    sys.path.insert(0, str(E2E))
    from harness import ShellProcess, TestServer, panel_program
    from testsite import PANEL_HOST, PANEL_PATH

    program = panel_program()
    if not program.is_file():
        sys.exit(f"{program} is not built")

    stand_ins = Path(tempfile.mkdtemp(prefix="bench-bin.", dir=os.environ.get("ZELVO_E2E_WORK")))
    for name in ("which", "spd-say"):
        (stand_ins / name).write_text("#!/bin/sh\nexit 0\n")
        (stand_ins / name).chmod(0o755)

    server = TestServer().start()
    page = ("<!doctype html><meta charset=utf-8><script src=/report.js></script><script>"
            + BENCH_JS % {"iterations": opts.iterations, "documents": opts.documents,
                         "batch": opts.batch} + "</script>")
    server.route(PANEL_PATH, page, host=PANEL_HOST)
    proc = ShellProcess([program], env={"PATH": f"{stand_ins}:{os.environ['PATH']}"})
    try:
        data = server.wait_report(lambda r: r["data"].get("label") == "bench", timeout=600)["data"]
    finally:
        proc.kill()
        server.stop()
        shutil.rmtree(stand_ins, ignore_errors=True)
    if "error" in data:
        sys.exit("benchmark page failed: " + data["error"])

    def row(name, values):
        p95 = statistics.quantiles(values, n=20)[18] if len(values) > 1 else values[0]
        return name, len(values), statistics.median(values), statistics.fmean(values), p95

    rows = [row(name, values) for name, values in data["samples"].items()]
    # Single calls in whole milliseconds: the mean says more than the median here.
    rows += [row("first ping, process", data["firstPing"][:1]),
             row("first ping, document", data["firstPing"][1:]),
             row("first app.name, document", data["firstCall"])]
    floor = rows[0][2]

    print(f"speech round trips in the panel window ({program.name}; which/spd-say stand-ins exit at once)")
    print(f"steady state: {opts.iterations} iterations of {opts.batch} calls each, interleaved; "
          f"first calls: one per document, 1 ms clock")
    print(f"{'measure':26} {'n':>5} {'median ms':>10} {'mean ms':>8} {'p95 ms':>8} {'median/floor':>13}")
    for name, n, median, mean, p95 in rows:
        print(f"{name:26} {n:5d} {median:10.3f} {mean:8.3f} {p95:8.3f} {median / floor:13.2f}")


if __name__ == "__main__":
    main()
