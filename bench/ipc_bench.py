"""Round trip of a trivial page call, beside the engine's floor, in one run.

    bench/run.sh ipc [--calls N] [--rounds R]

The same page (served as the panel page) makes N sequential calls after a warm-up and reports
each call's time (performance.now()):
  shell  invoke  window.__ZELVO_SHELL__.ipc.invoke('app.name')  - what the panel uses
  shell  fetch   the same POST to zelvo-ipc://localhost/app.name, without the page API
  bare   floor   the same POST to floor://localhost/echo of bench/bare-webview, which answers at once
  bare   floor-read  the same to floor://localhost/discard, which reads the body first, as the shell does
performance.now() is coarse in the engine (1 ms), so each sample is the mean of a batch of 50
calls. Programs alternate, R rounds; the figures are medians over the rounds of each run's median."""

import argparse

from benchlib import PANEL_PATH, harness, labelled, median, programs, start_server, table

PAGE = """<!doctype html><meta charset=utf-8><title>ipc bench</title>
<script src=/report.js></script>
<script>
const N = %(calls)d, WARM = 200;
const INIT = {method: 'POST', body: '{}', headers: {'Content-Type': 'text/plain'}, cache: 'no-store'};
async function viaFetch(url) {
  const response = await fetch(url, INIT);
  const value = JSON.parse(await response.text());
  if (!response.ok) throw value;
  return value;
}
// performance.now() is coarse here (1 ms), so calls are timed in batches of BATCH and each
// batch gives the mean round trip of its calls; N calls make N / BATCH samples.
const BATCH = 50;
async function measure(call) {
  for (let i = 0; i < WARM; i++) await call();
  const times = [];
  for (let b = 0; b < N / BATCH; b++) {
    const t0 = performance.now();
    for (let i = 0; i < BATCH; i++) await call();
    times.push((performance.now() - t0) / BATCH);
  }
  return times;
}
(async () => {
  const shell = window.__ZELVO_SHELL__;
  const modes = shell
      ? {invoke: () => shell.ipc.invoke('app.name', {}), fetch: () => viaFetch('zelvo-ipc://localhost/app.name')}
      : {floor: () => viaFetch('floor://localhost/echo'), 'floor-read': () => viaFetch('floor://localhost/discard')};
  const out = {};
  for (const [mode, call] of Object.entries(modes)) {
    const check = await call();
    out[mode] = {check, times: await measure(call)};
  }
  report({label: 'ipc', out});
})();
</script>"""


def quantile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=5000)
    parser.add_argument("--rounds", type=int, default=3)
    opts = parser.parse_args()

    server = start_server()
    server.route(PANEL_PATH, PAGE % {"calls": opts.calls})
    per_mode = {}  # (program, mode) -> [per-round stats]
    try:
        for round_no in range(opts.rounds):
            for name, argv in programs():
                server.clear_reports()
                proc = harness.ShellProcess(argv)
                try:
                    data = server.wait_report(labelled("ipc"), timeout=120)["data"]
                finally:
                    proc.kill()
                for mode, result in data["out"].items():
                    times = result["times"]
                    per_mode.setdefault((name, mode), []).append(
                        {"median": median(times), "p90": quantile(times, 0.9), "mean": sum(times) / len(times),
                         "check": result["check"]})
    finally:
        server.stop()

    floor = median([r["median"] for r in per_mode[("bare", "floor")]])
    rows = []
    for (name, mode), runs in per_mode.items():
        med = median([r["median"] for r in runs])
        rows.append([f"{name} {mode}", f"{med * 1000:.0f}", f"{median([r['p90'] for r in runs]) * 1000:.0f}",
                     f"{median([r['mean'] for r in runs]) * 1000:.0f}",
                     " ".join(f"{r['median'] * 1000:.0f}" for r in runs), f"{med / floor:.2f}",
                     repr(runs[0]["check"])])
    print(f"\nIPC round trip: {opts.calls} sequential calls per run, {opts.rounds} alternating runs per program")
    print("(microseconds per call; samples are batches of 50 calls; median = median over runs of each run's median)\n")
    table(["program call", "median", "p90", "mean", "per-run medians", "x floor", "answer"], rows)
    print("\ntarget: shell invoke <= 1.30 x floor")


if __name__ == "__main__":
    main()
