#!/usr/bin/python3
"""Page calls, each one timed on its own, beside the engine's floors, in one run.

    bench/run.sh ipc [--calls N] [--big-calls M] [--rounds R] [--cpus LIST]

The panel page is served cross-origin isolated (COOP same-origin + COEP require-corp), so
performance.now() ticks finely; the page measures the tick it gets and reports it. Each
program loads the same page; the page times every call by itself, the kinds of call
alternating call by call:

  shell  invoke     window.__ZELVO_SHELL__.ipc.invoke('app.name', {}): what the panel uses
  shell  fetch      the same POST to zelvo-ipc://localhost/app.name without the page API
  bare   fetch      the same POST to bench/bare-webview's floor://localhost/echo, answered at
                    once (the custom-scheme floor)
  bare   message    window.webkit.messageHandlers.floor.postMessage({}), a script message
                    whose promise the program answers at once (the script-message floor)
  shell  8 MiB      invoke('app.name', {data: <8 MiB string>}) beside the same body sent to
                    a name that does not exist

Rounds alternate the programs (shell, bare, shell, bare, ...); a figure is the median over
the rounds of each round's median (or p99), and a ratio the median of the per-round ratios."""

import json

from benchlib import (Figure, ISOLATED, PANEL_PATH, PANEL_URL, bare_program, median, quantile, require,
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
    parser.add_argument("--rounds", type=int, default=5)


def measure(server, opts):
    """Runs the rounds; prints the details; returns the figures."""
    require(shell_program(), bare_program())
    cfg = {"calls": opts.calls, "warm": 200, "bigCalls": opts.big_calls, "unknown": UNKNOWN}
    server.route(PANEL_PATH, PAGE.replace("__CFG__", json.dumps(cfg)), headers=ISOLATED)
    rounds = []  # per round: {"shell": data, "bare": data}
    for _ in range(opts.rounds):
        here = {}
        for name, argv in (("shell", [shell_program()]), ("bare", [bare_program(), PANEL_URL])):
            server.clear_reports()
            here[name] = run_page(server, argv, "ipc", timeout=600)
        rounds.append(here)
    server.clear_routes()

    def per_round(program, kind, stat, group="times"):
        return [stat(r[program][group][kind]) for r in rounds]

    def p99(values):
        return quantile(values, 0.99)

    first = rounds[0]
    print(f"\nPage calls: {opts.calls} calls of each kind per round, each timed by itself; {opts.rounds} rounds")
    for program in ("shell", "bare"):
        d = first[program]
        print(f"  {program}: cross-origin isolated {d['isolated']}, performance.now() tick {d['tick'] * 1000:.0f} µs; "
              f"answers {json.dumps(d['answers'], ensure_ascii=False)[:300]}")
    print(f"\n{'program kind':18} {'median µs':>10} {'p99 µs':>8} {'per-round medians µs'}")
    for program, kind in (("shell", "invoke"), ("shell", "fetch"), ("bare", "fetch"), ("bare", "message")):
        meds = per_round(program, kind, median)
        print(f"{program + ' ' + kind:18} {median(meds) * 1000:10.0f} {median(per_round(program, kind, p99)) * 1000:8.0f} "
              + " ".join(f"{m * 1000:.0f}" for m in meds))
    if opts.big_calls > 0:
        for kind in ("app.name", "unknown"):
            meds = per_round("shell", kind, median, "big")
            print(f"{'shell 8 MiB ' + kind:18} {median(meds):10.1f} ms  per round: " + " ".join(f"{m:.1f}" for m in meds))

    figures = []
    for stat, label in ((median, "small call, median"), (p99, "small call, p99")):
        shell = [v * 1000 for v in per_round("shell", "invoke", stat)]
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
