#!/usr/bin/python3
"""Page calls, each one timed on its own, beside the engine's floors, in one run.

    bench/run.sh ipc [--calls N] [--big-calls M] [--rounds R] [--cpus LIST]

The panel page is served cross-origin isolated (COOP same-origin + COEP require-corp), so
performance.now() ticks finely; the page measures the tick it gets and reports it. Each
program loads the same page; the page times every call by itself, the kinds of call
alternating call by call:

  shell  invoke     window.__ZELVO_SHELL__.ipc.invoke('app.name', {}): what the panel uses, an
                    engine message through the program's web-process extension
  shell  fetch      the same POST to zelvo-ipc://localhost/app.name without the page API
  today  invoke     the same invoke in the same program started from a folder without its
                    extension, so that every call is a fetch to the command scheme: today's
                    transport (its `fetch` kind is timed too)
  bare   fetch      the same POST to bench/bare-webview's floor://localhost/echo, answered at
                    once (the custom-scheme floor)
  bare   message    window.webkit.messageHandlers.floor.postMessage({}), a script message
                    whose promise the program answers at once (the script-message floor)
  shell  8 MiB      invoke('app.name', {data: <8 MiB string>}) beside the same body sent to
                    a name that does not exist
  shell  sizes      a body of 1 KiB to 1 MiB (JSON text and bytes) to app.name, as an engine
                    message (the native function of a same-origin frame) and as a fetch, the
                    two alternating: where the page API's message limit belongs

Rounds alternate the programs (shell, today, bare, ...); a figure is the median over the
rounds of each round's median (or p99), and a ratio the median of the per-round ratios."""

import json
import shutil
import tempfile
from pathlib import Path

import os

from benchlib import (Figure, ISOLATED, PANEL_PATH, PANEL_URL, bare_program, machine_text, median, quantile, require,
                      run_benchmark, run_page, shell_program)

UNKNOWN = "no_such_command"

PAGE = """<!doctype html><meta charset=utf-8><title>ipc bench</title>
<script src=/report.js></script>
<script>
const cfg = __CFG__;
// The smallest step of performance.now() seen in a busy loop of 20 ms.
function tick() {
  let step = Infinity, last = performance.now();
  const end = last + 20;
  for (let t = last; t < end; t = performance.now())
    if (t !== last) { step = Math.min(step, t - last); last = t; }
  return step;
}
// What the page API does, without it.
async function viaFetch(url, body) {
  const response = await fetch(url, {method: 'POST', body, headers: {'Content-Type': 'text/plain'},
                                     cache: 'no-store'});
  const text = await response.text();
  let value;
  try { value = JSON.parse(text); } catch (e) { value = text; }
  if (!response.ok) throw value;
  return value;
}
async function settle(promise) {
  try { return {ok: await promise}; } catch (e) { return {error: String(e)}; }
}
async function timeEach(kinds, calls, warm) {
  const times = {};
  for (const name in kinds) {
    times[name] = [];
    for (let i = 0; i < warm; i++) await settle(kinds[name]());
  }
  for (let i = 0; i < calls; i++) {
    for (const name in kinds) {
      const t0 = performance.now();
      await settle(kinds[name]());
      times[name].push(performance.now() - t0);
    }
  }
  return times;
}
(async () => {
  try {
    const shell = window.__ZELVO_SHELL__;
    const floor = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.floor;
    const kinds = shell
        ? {invoke: () => shell.ipc.invoke('app.name', {}),
           fetch: () => viaFetch('zelvo-ipc://localhost/app.name', '{}')}
        : {fetch: () => viaFetch('floor://localhost/echo', '{}'),
           message: () => floor.postMessage({})};
    const answers = {};
    for (const name in kinds) answers[name] = await settle(kinds[name]());
    const out = {label: 'ipc', isolated: self.crossOriginIsolated, tick: tick(), answers,
                 times: await timeEach(kinds, cfg.calls, cfg.warm)};
    if (shell && cfg.sizeCalls > 0) {
      // A same-origin frame keeps the native function (the page API takes the top's).
      const frame = document.createElement('iframe');
      document.body.appendChild(frame);
      const send = frame.contentWindow.__ZELVO_CALL__;
      if (typeof send === 'function') {
        const message = (body) => new Promise((resolve, reject) =>
            send('app.name', body, (ok, text) => ok ? resolve(text) : reject(text)));
        const sized = {};
        for (const size of cfg.sizes) {
          const text = JSON.stringify({pad: 'x'.repeat(size - 10)});
          const bytes = new Uint8Array(size);
          sized['json message ' + size] = () => message(text);
          sized['json fetch ' + size] = () => viaFetch('zelvo-ipc://localhost/app.name', text);
          sized['bytes message ' + size] = () => message(bytes);
          sized['bytes fetch ' + size] = () => viaFetch('zelvo-ipc://localhost/app.name?bytes', bytes);
        }
        out.sizes = await timeEach(sized, cfg.sizeCalls, 20);
      }
    }
    if (shell && cfg.bigCalls > 0) {
      const body = {data: 'x'.repeat(8 << 20)};
      const big = {'app.name': () => shell.ipc.invoke('app.name', body),
                   unknown: () => shell.ipc.invoke(cfg.unknown, body)};
      for (const name in big) answers['8 MiB ' + name] = await settle(big[name]());
      out.big = await timeEach(big, cfg.bigCalls, 2);
    }
    report(out);
  } catch (e) {
    report({label: 'ipc', error: String(e)});
  }
})();
</script>"""


def add_args(parser):
    parser.add_argument("--calls", type=int, default=2000, help="timed calls of each kind per round")
    parser.add_argument("--big-calls", type=int, default=15, help="timed 8 MiB calls of each name per round")
    parser.add_argument("--size-calls", type=int, default=200, help="timed calls of each body size and way per round")
    parser.add_argument("--rounds", type=int, default=5)


SIZES = [1 << 10, 4 << 10, 16 << 10, 64 << 10, 256 << 10, 1 << 20]


def program_without_extension(folder):
    """The shell copied into a folder where it finds no web-process extension: every call of
    its page API is a fetch to the command scheme, today's transport."""
    copy = Path(folder) / Path(shell_program()).name
    shutil.copy2(shell_program(), copy)
    return str(copy)


def measure(server, opts):
    """Runs the rounds; prints the details; returns the figures."""
    require(shell_program(), bare_program())
    cfg = {"calls": opts.calls, "warm": 200, "bigCalls": opts.big_calls, "unknown": UNKNOWN,
           "sizeCalls": opts.size_calls, "sizes": SIZES}
    server.route(PANEL_PATH, PAGE.replace("__CFG__", json.dumps(cfg)), headers=ISOLATED)
    today_cfg = dict(cfg, bigCalls=0, sizeCalls=0)
    rounds = []  # per round: {"shell": data, "today": data, "bare": data}
    with tempfile.TemporaryDirectory(prefix="zelvo-ipc-bench.") as folder:
        today = program_without_extension(folder)
        for _ in range(opts.rounds):
            here = {}
            for name, argv, page_cfg in (("shell", [shell_program()], cfg), ("today", [today], today_cfg),
                                         ("bare", [bare_program(), PANEL_URL], cfg)):
                server.route(PANEL_PATH, PAGE.replace("__CFG__", json.dumps(page_cfg)), headers=ISOLATED)
                server.clear_reports()
                here[name] = run_page(server, argv, "ipc", timeout=600)
            rounds.append(here)
    server.clear_routes()

    def per_round(program, kind, stat, group="times"):
        return [stat(r[program][group][kind]) for r in rounds]

    def p99(values):
        return quantile(values, 0.99)

    first = rounds[0]
    print("\n" + machine_text(sorted(os.sched_getaffinity(0))))
    print(f"\nPage calls: {opts.calls} calls of each kind per round, each timed by itself; {opts.rounds} rounds")
    for program in ("shell", "today", "bare"):
        d = first[program]
        print(f"  {program}: cross-origin isolated {d['isolated']}, performance.now() tick {d['tick'] * 1000:.0f} µs; "
              f"answers {json.dumps(d['answers'], ensure_ascii=False)[:300]}")
    print(f"\n{'program kind':18} {'median µs':>10} {'p99 µs':>8} {'per-round medians µs'}")
    for program, kind in (("shell", "invoke"), ("shell", "fetch"), ("today", "invoke"), ("today", "fetch"),
                          ("bare", "fetch"), ("bare", "message")):
        meds = per_round(program, kind, median)
        print(f"{program + ' ' + kind:18} {median(meds) * 1000:10.0f} {median(per_round(program, kind, p99)) * 1000:8.0f} "
              + " ".join(f"{m * 1000:.0f}" for m in meds))
    if opts.big_calls > 0:
        for kind in ("app.name", "unknown"):
            meds = per_round("shell", kind, median, "big")
            print(f"{'shell 8 MiB ' + kind:18} {median(meds):10.1f} ms  per round: " + " ".join(f"{m:.1f}" for m in meds))

    if opts.size_calls > 0 and "sizes" in first["shell"]:
        print(f"\nBody sizes to app.name, {opts.size_calls} calls of each per round: median µs (message / fetch)")
        for body in ("json", "bytes"):
            cells = []
            for size in SIZES:
                m = median(per_round("shell", f"{body} message {size}", median, "sizes"))
                f = median(per_round("shell", f"{body} fetch {size}", median, "sizes"))
                cells.append(f"{size >> 10} KiB {m * 1000:.0f}/{f * 1000:.0f} ({m / f:.2f}x)")
            print(f"  {body:5} " + "  ".join(cells))

    figures = []
    for stat, label in ((median, "small call, median"), (p99, "small call, p99")):
        shell = [v * 1000 for v in per_round("shell", "invoke", stat)]
        figures.append(Figure(label, "µs", shell, "today's transport: the page API over the command scheme",
                              [v * 1000 for v in per_round("today", "invoke", stat)]))
        figures.append(Figure(label, "µs", shell, "custom-scheme fetch (bare floor://)",
                              [v * 1000 for v in per_round("bare", "fetch", stat)]))
        figures.append(Figure(label, "µs", shell, "script message with reply (bare)",
                              [v * 1000 for v in per_round("bare", "message", stat)]))
        figures.append(Figure(label, "µs", shell, "the shell's own fetch without the page API",
                              [v * 1000 for v in per_round("shell", "fetch", stat)]))
    if opts.big_calls > 0:
        figures.append(Figure("8 MiB JSON body to app.name", "ms", per_round("shell", "app.name", median, "big"),
                              f"the same body to an unknown name ({UNKNOWN})",
                              per_round("shell", "unknown", median, "big"), digits=1))
    return figures


def main():
    run_benchmark(__doc__, add_args, measure)


if __name__ == "__main__":
    main()
